#pragma once
// Reading JSON text that comes from outside: files, servers, command
// parameters. The grammar is strict JSON; every fault is reported in the
// system's wording followed by " at line {} column {}". Nesting is bounded while
// reading, so hostile input can neither exhaust the stack nor build unbounded
// trees.
//
// Run-time values are nlohmann::json (objects are ordered maps: members in
// ascending byte order of their keys). Only the forward declarations are pulled
// in here; include <nlohmann/json.hpp> in the .cpp that uses the values.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orvella::base::json {

// The nesting counter's start for every whole-text reading. Entering an array
// or object takes one from it; entering one when it stands at 1 fails with
// "recursion limit exceeded". So 128 lets 127 levels nest, the outermost value
// counting as the first.
inline constexpr int kDepthLimit = 128;
// Larger limits are lowered to this, so that no caller can ask for trees deeper
// than the rest of the program (printing, copying) is prepared to walk.
inline constexpr int kMaxDepthLimit = 4096;

// The white space between JSON tokens: space, tab, line feed, carriage return.
constexpr bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

namespace messages {
// The reader's messages, for every reader that speaks the same words. They
// reach users after the caller's own prefix, so their words are fixed.
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace messages

// Line (from 1) and column of a byte index. The column counts bytes from the
// start of the line up to the index, so it is 0 before the first byte of a line.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};
Position position_at(std::string_view text, std::size_t index);

// Reads exactly one JSON value from the text; white space (space, tab, line
// feed, carriage return) may surround it. A repeated object key keeps its last
// value. Integers within 64 bits stay integers (unsigned when not negative,
// signed when negative); every other number is a 64-bit float, and a number
// beyond the float range is refused ("number out of range").
Result<nlohmann::json> parse(std::string_view text, int depth_limit = kDepthLimit);

// Nesting depth of a value already built: 0 for a scalar, 1 for an array or
// object of scalars, and so on. Walks without recursion.
std::size_t nesting_depth(const nlohmann::json& value);

// A value as "invalid type" messages name it: "null", "boolean `true`",
// "integer `7`", "floating point `0.5`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

// The pieces of those descriptions, for readers that meet values without
// building them. A float is written shortest with ".0" when whole ("floating
// point `1e300`", "floating point `-0.0`"), "NaN", "inf" or "-inf" when not
// finite.
std::string describe_float(double v);
std::string describe_integer(std::int64_t v);
std::string describe_integer(std::uint64_t v);
// "string " and the text in double quotes: quote and backslash get a
// backslash; tab, carriage return, line feed and NUL read \t \r \n \0; every
// other character that does not print (controls, format characters, separators
// other than the space, unassigned code points) or that combines with the one
// before it is written \u{hex} with lower-case digits and no leading zeros.
// Bytes that are not valid UTF-8 read as U+FFFD. Only the first 100
// characters are quoted, "…" after the quote telling that more followed: a
// message never carries a whole hostile text.
inline constexpr std::size_t kDescribedChars = 100;
std::string describe_string(std::string_view s);
// The quoted part of `describe_string` alone: the text in double quotes with
// those escapes.
std::string quote_debug(std::string_view s);

// A number as written: an integer that fits 64 bits keeps its integer kind.
struct Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;

    // The number as a 64-bit float, whatever kind it was written as.
    double as_double() const {
        switch (kind) {
            case Kind::Unsigned:
                return static_cast<double>(u);
            case Kind::Signed:
                return static_cast<double>(i);
            case Kind::Float:
                break;
        }
        return f;
    }
};

// One forward pass over a JSON text, for readers that build their records
// straight from the bytes. All errors come back as finished texts (message and
// position). The position conventions: `error` reports the place after the last
// byte taken, `peek_error` the place of the next byte (the text's last byte at
// its end).
class Reader {
  public:
    explicit Reader(std::string_view text, int depth_limit = kDepthLimit);
    // A reader of a piece of a larger document that starts at `origin` in it:
    // the messages give positions in the whole document.
    Reader(std::string_view text, int depth_limit, Position origin);

    std::string_view text() const { return text_; }
    std::size_t index() const { return pos_; }
    int remaining_depth() const { return remaining_; }

    // Skips white space and shows the next byte without taking it.
    std::optional<unsigned char> peek_after_whitespace() {
        // Most calls stand at a token already: that answer needs no call.
        if (pos_ < text_.size() && !is_space(static_cast<unsigned char>(text_[pos_])))
            return static_cast<unsigned char>(text_[pos_]);
        return skip_whitespace_then_peek();
    }
    std::optional<unsigned char> peek() const;
    void eat() { ++pos_; }
    // Takes `literal` when the text goes on with exactly those bytes.
    bool take_literal(std::string_view literal) {
        if (text_.substr(pos_, literal.size()) != literal) return false;
        pos_ += literal.size();
        return true;
    }

    // Counts the lines of the text before `index` (at or before the reading
    // place) once, so that positions of later faults are found without
    // looking at those bytes again: the owner of the text may then give them
    // back.
    void note_prefix(std::size_t index);

    std::string error(std::string_view message) const;
    std::string peek_error(std::string_view message) const;

    // Entering an array or object (before its bracket is taken) and leaving it.
    Result<void> enter_level();
    void leave_level() { ++remaining_; }

    // The rest of true, false or null after its first letter was taken.
    Result<void> read_literal(std::string_view rest);
    // A string after its opening quote was taken; escapes are decoded. The view
    // stays valid until the next call that reads a string.
    Result<std::string_view> read_string();
    // A number starting at the next byte (a minus sign or a digit).
    Result<Number> read_number();
    // Any JSON value, arrays and objects counted against the nesting limit.
    Result<nlohmann::json> read_value();
    // Reads over one complete value, checking its syntax, keeping nothing.
    // Nesting inside it is not counted against the limit. `checked` reads it
    // over as `read_value` would, without building it: the nesting counts,
    // strings and numbers are read whole (escapes, UTF-8, number range) and
    // a comma before a closing bracket is a "trailing comma".
    Result<void> skip_value(bool checked = false);
    // Only white space may follow.
    Result<void> finish();

  private:
    std::optional<unsigned char> skip_whitespace_then_peek();
    Result<nlohmann::json> read_value_unguarded();
    Result<Number> read_number_after_sign(bool positive);
    Result<void> read_escape();
    Result<std::uint16_t> read_hex4();
    Result<void> skip_string();
    Result<void> skip_number();

    Position place(std::size_t index) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_ = kDepthLimit;
    Position origin_;
    std::string scratch_;
    // Lines counted so far: the text before `known_index_` holds
    // `known_line_` - 1 line feeds, the last of them before `known_line_start_`.
    std::size_t known_index_ = 0;
    std::size_t known_line_ = 1;
    std::size_t known_line_start_ = 0;
};

}  // namespace orvella::base::json
