/*
 * Reads JSON text through a cursor, pos_, that moves forward over the input, and words the
 * messages that describe JSON values and errors. read_value builds a document and skip_value
 * passes over one; both keep open containers on a heap stack, so deep nesting does not use up the
 * call stack. Strings and numbers go through read_string and read_number, and a failure carries a
 * line and column worked out by place. parse joins the steps: one value, then finish to refuse
 * anything after it. The describe functions and quote_debug turn values into short text for
 * messages.
 */
#include "base/json.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "base/numtext.hpp"
#include "base/text.hpp"

namespace orvella::base::json {

namespace {

using namespace messages;

// Keeps the kind the reader chose, so an integer stays an integer in the document and only a Float
// becomes a double.
nlohmann::json number_value(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            return nlohmann::json(n.u);
        case Number::Kind::Signed:
            return nlohmann::json(n.i);
        case Number::Kind::Float:
            break;
    }
    return nlohmann::json(n.f);
}

}  // namespace

Position position_at(std::string_view text, std::size_t index) {
    index = std::min(index, text.size());
    const std::string_view before = text.substr(0, index);
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    Position p;
    p.line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    p.column = index - line_start;
    return p;
}

// The limit is clamped to at least 1, which admits scalars but no container, and to kMaxDepthLimit
// at most.
Reader::Reader(std::string_view text, int depth_limit)
    : text_(text), remaining_(std::clamp(depth_limit, 1, kMaxDepthLimit)) {}

// origin says where this text begins inside a larger one, so that errors are placed in the larger
// text; place applies it.
Reader::Reader(std::string_view text, int depth_limit, Position origin)
    : text_(text), remaining_(std::clamp(depth_limit, 1, kMaxDepthLimit)), origin_(origin) {}

// Moves the known point forward to index, counting only the line feeds in between, so place can
// later start from there. It never moves back, and repeated calls with growing indices scan the
// text once in all.
void Reader::note_prefix(std::size_t index) {
    index = std::min(index, text_.size());
    if (index <= known_index_) return;
    const std::string_view span = text_.substr(known_index_, index - known_index_);
    const std::size_t lines = static_cast<std::size_t>(std::count(span.begin(), span.end(), '\n'));
    if (lines > 0) {
        known_line_ += lines;
        // rfind is relative to the span, so the known index is added back; the line starts just
        // after that line feed.
        known_line_start_ = known_index_ + span.rfind('\n') + 1;
    }
    known_index_ = index;
}

Position Reader::place(std::size_t index) const {
    Position p;
    // From the known point only the rest needs scanning. With no line feed in it, the line is
    // still the one that began at known_line_start_.
    if (index >= known_index_) {
        const std::string_view after =
            text_.substr(known_index_, std::min(index, text_.size()) - known_index_);
        const std::size_t nl = after.rfind('\n');
        p.line =
            known_line_ + static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n'));
        const std::size_t line_start =
            nl == std::string_view::npos ? known_line_start_ : known_index_ + nl + 1;
        p.column = std::min(index, text_.size()) - line_start;
    } else {
        // An index before the known point cannot use the saved counts, so the text is scanned from
        // its beginning.
        p = position_at(text_, index);
    }
    if (p.line == 1) p.column += origin_.column;
    p.line += origin_.line - 1;
    return p;
}

std::optional<unsigned char> Reader::peek() const {
    if (pos_ >= text_.size()) return std::nullopt;
    return static_cast<unsigned char>(text_[pos_]);
}

namespace {

// Eight bytes at a time, for the runs that dominate indented documents: the
// indentation after a line feed and the bytes of a string.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;

// The caller makes sure eight bytes are there. memcpy allows any alignment, and byte order does
// not matter because the tests on the word ask only whether some byte matches.
std::uint64_t load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether one of the eight bytes is a quote, a backslash or a control
// character: the bytes a string's plain run stops at. Exact for the question
// (never misses one), though not for which byte it is.
bool stops_plain_run(std::uint64_t w) {
    // XOR turns a matching byte into 0, and subtracting 1 from it sets its top bit. The & ~ terms
    // drop bytes whose own top bit was set, so UTF-8 bytes do not stop the run. For control
    // characters 0x20 is subtracted instead: 0x0A gives 0xEA, top bit set, while "A" gives 0x21
    // and passes.
    const std::uint64_t q = w ^ (kOnes * '"');
    const std::uint64_t b = w ^ (kOnes * '\\');
    return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kSpaces) & ~w)) & kHighs;
}

// The end of the plain run of a string's bytes from `from`: the index of the
// first quote, backslash or control character (or the text's end). `high`
// collects the top bit of every byte passed, so a caller knows whether any
// byte above ASCII went by.
std::size_t plain_run_end(std::string_view text, std::size_t from, unsigned& high) {
    const std::size_t n = text.size();
    const char* d = text.data();
    std::size_t i = from;
    while (n - i >= 8) {
        const std::uint64_t w = load8(d + i);
        // The word only tells that a stop is near; the byte loop below finds where, and also
        // handles the last bytes when fewer than eight remain.
        if (stops_plain_run(w)) break;
        high |= (w & kHighs) ? 0x80u : 0u;
        i += 8;
    }
    while (i < n) {
        const auto c = static_cast<unsigned char>(d[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        // The whole byte is merged in, so callers must test only bit 0x80 of high.
        high |= c;
        ++i;
    }
    return i;
}

}  // namespace

std::optional<unsigned char> Reader::skip_whitespace_then_peek() {
    const std::size_t n = text_.size();
    const char* d = text_.data();
    // One space byte must match before the eight-byte jumps are tried, so compact text with no
    // white space never pays for them. pos_ stays at or below n, which keeps n - pos_ from
    // wrapping.
    while (pos_ < n && is_space(static_cast<unsigned char>(d[pos_]))) {
        ++pos_;
        while (n - pos_ >= 8 && load8(d + pos_) == kSpaces) pos_ += 8;
    }
    return peek();
}

// For a fault in a byte already consumed: pos_ is just past it, so the zero-based count of bytes
// before pos_ is that byte's column counted from 1.
std::string Reader::error(std::string_view message) const {
    const Position p = place(pos_);
    std::string out(message);
    out += " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
    return out;
}

std::string Reader::peek_error(std::string_view message) const {
    // The byte at fault has been looked at but not consumed, so one is added to point at it as
    // error would. At the end of the text there is no such byte and the position stays at the end.
    const Position p = place(std::min(text_.size(), pos_ + 1));
    std::string out(message);
    out += " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
    return out;
}

Result<void> Reader::enter_level() {
    // A limit of N allows N - 1 nested containers: with 3, two brackets bring remaining_ to 1 and
    // the third is refused. Each success must be matched by leave_level when the container closes.
    if (remaining_ <= 1) return fail(peek_error(kRecursionLimit));
    --remaining_;
    return {};
}

// The first letter has been consumed by the caller, which passes "ull" after an "n". Each byte is
// consumed before it is compared, so the error points at the one that differs.
Result<void> Reader::read_literal(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return fail(error(kEofValue));
        const char c = text_[pos_++];
        if (c != expected) return fail(error(kExpectedIdent));
    }
    return {};
}

Result<std::uint16_t> Reader::read_hex4() {
    if (text_.size() - pos_ < 4) {
        // Moving to the end makes the error name the place where the text broke off, not the start
        // of the digits.
        pos_ = text_.size();
        return fail(error(kEofString));
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = text::hex_digit(text_[pos_]);
        ++pos_;
        if (v < 0) return fail(error(kInvalidEscape));
        // Each digit shifts the earlier ones up by four bits: "00e9" ends as 0x00E9. A letter of
        // either case that hex_digit accepts counts the same.
        n = static_cast<std::uint16_t>((n << 4) | v);
    }
    return n;
}

// After the backslash; appends the decoded character to the scratch buffer.
Result<void> Reader::read_escape() {
    if (pos_ >= text_.size()) return fail(error(kEofString));
    const char c = text_[pos_++];
    switch (c) {
        case '"':
            scratch_.push_back('"');
            return {};
        case '\\':
            scratch_.push_back('\\');
            return {};
        case '/':
            scratch_.push_back('/');
            return {};
        case 'b':
            scratch_.push_back('\b');
            return {};
        case 'f':
            scratch_.push_back('\f');
            return {};
        case 'n':
            scratch_.push_back('\n');
            return {};
        case 'r':
            scratch_.push_back('\r');
            return {};
        case 't':
            scratch_.push_back('\t');
            return {};
        case 'u':
            break;
        default:
            return fail(error(kInvalidEscape));
    }
    auto first = read_hex4();
    if (!first) return fail(std::move(first.error()));
    const std::uint16_t n1 = *first;
    // A trailing surrogate has no meaning without a leading one before it, and encoding it alone
    // would put invalid UTF-8 into the scratch buffer.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(error(kLoneSurrogate));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        text::append_utf8(scratch_, n1);
        return {};
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return fail(error(kEofString));
        if (text_[pos_++] != expected) return fail(error(kUnexpectedEndOfHex));
    }
    auto second = read_hex4();
    if (!second) return fail(std::move(second.error()));
    const std::uint16_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error(kLoneSurrogate));
    // Each half gives ten bits, counted from 0x10000. For D83D and DE00 these are 0x3D and 0x200,
    // so 0xF400 | 0x200 = 0xF600, and the sum is 0x1F600.
    const std::uint32_t cp =
        ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u;
    text::append_utf8(scratch_, cp);
    return {};
}

// Starts after the opening quote. A string without escapes is returned as a view into the text;
// one with escapes is put together in scratch_. The next read_string clears that buffer, so a
// caller that keeps the result must copy it first.
Result<std::string_view> Reader::read_string() {
    scratch_.clear();
    bool copied = false;
    std::size_t start = pos_;
    const std::size_t n = text_.size();
    // Whether any byte above ASCII went by: only then is the text checked
    // for UTF-8 (most strings of a document are short ASCII keys).
    unsigned high = 0;
    for (;;) {
        pos_ = plain_run_end(text_, pos_, high);
        if (pos_ >= n) return fail(error(kEofString));
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            std::string_view out;
            if (copied) {
                // Adds the plain run after the last escape; earlier runs were added when each
                // escape was met.
                scratch_.append(text_.substr(start, pos_ - start));
                out = scratch_;
            } else {
                out = text_.substr(start, pos_ - start);
            }
            ++pos_;
            // The whole result is checked at once, after the closing quote, so a bad byte is
            // reported at the string's end. Escapes need no check, as read_escape appends only
            // encoded code points, and so they do not touch high.
            if ((high & 0x80) && !text::is_valid_utf8(out)) return fail(error(kInvalidCodePoint));
            return out;
        }
        if (c == '\\') {
            // The run before the backslash must go in before the decoded character, or the two
            // would change places.
            scratch_.append(text_.substr(start, pos_ - start));
            copied = true;
            ++pos_;
            if (auto r = read_escape(); !r) return fail(std::move(r.error()));
            start = pos_;
            continue;
        }
        ++pos_;
        return fail(error(kControlCharacter));
    }
}

Result<Number> Reader::read_number() {
    // The sign is consumed here, and read_number_after_sign relies on it being the byte just
    // before pos_.
    if (peek() == static_cast<unsigned char>('-')) {
        eat();
        return read_number_after_sign(false);
    }
    return read_number_after_sign(true);
}

Result<Number> Reader::read_number_after_sign(bool positive) {
    const std::size_t n = text_.size();
    // Steps back over the sign so that from_chars later sees it and returns a negative value
    // itself.
    const std::size_t lexeme_start = positive ? pos_ : pos_ - 1;
    if (pos_ >= n) return fail(error(kEofValue));
    const auto first = static_cast<unsigned char>(text_[pos_++]);

    std::uint64_t significand = 0;
    bool too_long = false;       // more integer digits than 64 bits hold
    bool nonzero = false;        // any nonzero digit in the integer or fraction part
    std::size_t int_digits = 0;  // integer digits after leading zeros
    if (first == '0') {
        // JSON forbids leading zeros, so "01" is an error. peek_error is used because the second
        // digit has not been consumed.
        if (pos_ < n && text::is_ascii_digit(text_[pos_])) return fail(peek_error(kInvalidNumber));
    } else if (first >= '1' && first <= '9') {
        significand = first - '0';
        nonzero = true;
        int_digits = 1;
        while (pos_ < n && text::is_ascii_digit(text_[pos_])) {
            const unsigned d = static_cast<unsigned char>(text_[pos_]) - '0';
            // Tests for overflow before multiplying. With 1844674407370955161 so far, a 5 still
            // fits and gives the largest 64-bit value, while a 6 sets too_long. The digits are
            // still counted afterwards, since the magnitude test below needs int_digits.
            if (!too_long && significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                too_long = true;
            if (!too_long) significand = significand * 10 + d;
            ++int_digits;
            ++pos_;
        }
    } else {
        return fail(error(kInvalidNumber));
    }

    // An integer too long for 64 bits is not refused but read as a double, with the precision a
    // double has.
    bool is_float = too_long;
    std::size_t fraction_zeros = 0;  // zeros after the point before the first nonzero digit
    bool fraction_nonzero_seen = false;
    if (pos_ < n && text_[pos_] == '.') {
        ++pos_;
        std::size_t digits = 0;
        while (pos_ < n && text::is_ascii_digit(text_[pos_])) {
            if (text_[pos_] != '0') {
                nonzero = true;
                fraction_nonzero_seen = true;
            } else if (!fraction_nonzero_seen) {
                ++fraction_zeros;
            }
            ++digits;
            ++pos_;
        }
        // A point needs at least one digit after it. The message tells a wrong byte from a text
        // that ended.
        if (digits == 0) return fail(peek_error(pos_ < n ? kInvalidNumber : kEofValue));
        is_float = true;
    }
    long long exponent = 0;
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        bool exp_positive = true;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) {
            exp_positive = text_[pos_] == '+';
            ++pos_;
        }
        if (pos_ >= n) return fail(error(kEofValue));
        const auto e0 = static_cast<unsigned char>(text_[pos_++]);
        if (!text::is_ascii_digit(e0)) return fail(error(kInvalidNumber));
        int exp = e0 - '0';
        while (pos_ < n && text::is_ascii_digit(text_[pos_])) {
            const int d = static_cast<unsigned char>(text_[pos_]) - '0';
            ++pos_;
            // Checked before the step, so exp never overflows: from 214748364 a 7 gives
            // 2147483647, the largest int, and an 8 ends up here.
            if (exp > (INT_MAX - d) / 10) {
                // An exponent beyond 32 bits: a nonzero number with it cannot be
                // held; zero, or a negative exponent, gives zero.
                if (nonzero && exp_positive) return fail(error(kNumberOutOfRange));
                while (pos_ < n && text::is_ascii_digit(text_[pos_])) ++pos_;
                Number z;
                z.kind = Number::Kind::Float;
                z.f = positive ? 0.0 : -0.0;
                return z;
            }
            exp = exp * 10 + d;
        }
        exponent = exp_positive ? exp : -static_cast<long long>(exp);
        is_float = true;
    }

    Number out;
    if (!is_float) {
        if (positive) {
            out.kind = Number::Kind::Unsigned;
            out.u = significand;
        } else if (significand == 0) {
            // An integer cannot hold a negative zero, so "-0" becomes a double to keep its sign.
            out.kind = Number::Kind::Float;
            out.f = -0.0;
        } else if (significand <= (std::uint64_t{1} << 63)) {
            out.kind = Number::Kind::Signed;
            // The lowest 64-bit value is set by name, because its magnitude, 9223372036854775808,
            // does not fit a signed integer and could not be negated there.
            out.i = significand == (std::uint64_t{1} << 63)
                        ? std::numeric_limits<std::int64_t>::min()
                        : -static_cast<std::int64_t>(significand);
        } else {
            // Below the signed range the value is kept approximately as a double, like the
            // positive integers that are too long.
            out.kind = Number::Kind::Float;
            out.f = -static_cast<double>(significand);
        }
        return out;
    }

    out.kind = Number::Kind::Float;
    double v = 0.0;
    const char* b = text_.data() + lexeme_start;
    const char* e = text_.data() + pos_;
    // from_chars ignores the locale, so the decimal point is a point whatever the program's
    // settings.
    const auto r = std::from_chars(b, e, v);
    if (r.ec == std::errc::result_out_of_range) {
        // Decimal order of magnitude of the first nonzero digit decides between
        // a number too large (refused) and one too small (zero).
        const long long magnitude = int_digits > 0
                                        ? static_cast<long long>(int_digits) - 1 + exponent
                                        : exponent - static_cast<long long>(fraction_zeros) - 1;
        // from_chars reports too large and too small alike. "1e400" has one integer digit, so the
        // magnitude is 400 and it is refused. "0.001e-400" has none and two zeros after the point,
        // so it is -400 - 2 - 1 = -403 and becomes zero with the number's sign.
        if (magnitude >= 0) return fail(error(kNumberOutOfRange));
        out.f = positive ? 0.0 : -0.0;
        return out;
    }
    if (r.ec != std::errc() || r.ptr != e) return fail(error(kInvalidNumber));
    out.f = v;
    return out;
}

// Turns exceptions thrown while the document is being built into failures, so a caller handles one
// kind of error. bad_alloc comes first because it is itself a std::exception and the second
// handler would take it.
Result<nlohmann::json> Reader::read_value() {
    try {
        return read_value_unguarded();
    } catch (const std::bad_alloc&) {
        return fail("out of memory while reading JSON");
    } catch (const std::exception& e) {
        return fail(std::string("JSON reading failed: ") + e.what());
    }
}

Result<nlohmann::json> Reader::read_value_unguarded() {
    // An explicit stack instead of recursion: the depth limit bounds the
    // stack's size, the call stack stays flat whatever the limit.
    struct Frame {
        // An open container with, for an object, the key whose value is being read. The key waits
        // here because the value may be a whole container of its own.
        nlohmann::json value;
        bool object;
        std::string key;
    };
    std::vector<Frame> stack;
    stack.reserve(8);
    nlohmann::json done;

    // Reads a member's key (the opening quote is next) and the colon after it.
    auto read_key = [this]() -> Result<std::string> {
        eat();
        auto key = read_string();
        if (!key) return fail(std::move(key.error()));
        // Copied at once: the view may lie in scratch_, which the next string overwrites.
        std::string k(*key);
        const auto c = peek_after_whitespace();
        if (!c) return fail(peek_error(kEofObject));
        if (*c != ':') return fail(peek_error(kExpectedColon));
        eat();
        return k;
    };

    for (;;) {
        const auto c = peek_after_whitespace();
        if (!c) return fail(peek_error(kEofValue));
        // Stays true when the step leaves a finished value in done, and becomes false when it
        // opened a container that has contents.
        bool complete = true;
        switch (*c) {
            case 'n':
            case 't':
            case 'f': {
                eat();
                const std::string_view rest = *c == 'n' ? "ull" : *c == 't' ? "rue" : "alse";
                if (auto r = read_literal(rest); !r) return fail(std::move(r.error()));
                if (*c == 'n') {
                    done = nullptr;
                } else {
                    done = *c == 't';
                }
                break;
            }
            case '"': {
                eat();
                auto s = read_string();
                if (!s) return fail(std::move(s.error()));
                done = std::string(*s);
                break;
            }
            case '[': {
                // Called before the bracket is consumed, so a nesting error points at the bracket
                // itself.
                if (auto r = enter_level(); !r) return fail(std::move(r.error()));
                eat();
                const auto p = peek_after_whitespace();
                if (!p) return fail(peek_error(kEofList));
                if (*p == ']') {
                    eat();
                    leave_level();
                    // An empty container never goes onto the stack; its level is given back at
                    // once and it counts as a finished value.
                    done = nlohmann::json::array();
                } else {
                    stack.push_back(Frame{nlohmann::json::array(), false, {}});
                    complete = false;
                }
                break;
            }
            case '{': {
                if (auto r = enter_level(); !r) return fail(std::move(r.error()));
                eat();
                const auto p = peek_after_whitespace();
                if (!p) return fail(peek_error(kEofObject));
                if (*p == '}') {
                    eat();
                    leave_level();
                    done = nlohmann::json::object();
                } else if (*p != '"') {
                    return fail(peek_error(kKeyMustBeString));
                } else {
                    // The first key is read here and the later ones after each comma, so a frame
                    // on the stack always has its key ready when the value arrives.
                    auto key = read_key();
                    if (!key) return fail(std::move(key.error()));
                    stack.push_back(Frame{nlohmann::json::object(), true, std::move(*key)});
                    complete = false;
                }
                break;
            }
            default: {
                if (*c == '-' || text::is_ascii_digit(*c)) {
                    auto num = read_number();
                    if (!num) return fail(std::move(num.error()));
                    done = number_value(*num);
                    break;
                }
                return fail(peek_error(kExpectedValue));
            }
        }
        // The container just pushed needs its first value before there is anything to hand over.
        if (!complete) continue;

        // Hand the finished value to the open containers, closing those that end.
        for (;;) {
            // With no container open the finished value is the whole document. Text after it is
            // left for finish to judge.
            if (stack.empty()) return done;
            Frame& top = stack.back();
            if (top.object) {
                // A repeated key keeps its last value.
                top.value.get_ref<nlohmann::json::object_t&>().insert_or_assign(std::move(top.key),
                                                                                std::move(done));
            } else {
                top.value.push_back(std::move(done));
            }
            const unsigned char close = top.object ? '}' : ']';
            const auto p = peek_after_whitespace();
            if (!p) return fail(peek_error(top.object ? kEofObject : kEofList));
            if (*p == close) {
                eat();
                leave_level();
                // The closed container becomes the finished value in its turn and goes to the one
                // around it. For "[[1]]" this inner loop runs three times: 1 into the inner array,
                // that array into the outer one, then the return.
                done = std::move(top.value);
                stack.pop_back();
                continue;
            }
            if (*p != ',')
                return fail(
                    peek_error(top.object ? kExpectedObjectCommaOrEnd : kExpectedListCommaOrEnd));
            eat();
            const auto q = peek_after_whitespace();
            if (!q) return fail(peek_error(kEofValue));
            // Looking past the comma here lets "[1,]" be reported as a trailing comma; at the top
            // of the outer loop it would only be an unexpected byte.
            if (*q == close) return fail(peek_error(kTrailingComma));
            if (top.object) {
                if (*q != '"') return fail(peek_error(kKeyMustBeString));
                auto key = read_key();
                if (!key) return fail(std::move(key.error()));
                top.key = std::move(*key);
            }
            break;
        }
    }
}

// Starts after the opening quote and copies nothing. Bad UTF-8 and lone surrogates pass here,
// though read_string would refuse them.
Result<void> Reader::skip_string() {
    const std::size_t n = text_.size();
    unsigned high = 0;  // the bytes are not judged here
    for (;;) {
        pos_ = plain_run_end(text_, pos_, high);
        if (pos_ >= n) return fail(error(kEofString));
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c != '\\') return fail(error(kControlCharacter));
        ++pos_;
        // A backslash may be the last byte of the text, and the byte after it must not be searched
        // for a stop: in \" the quote does not end the string.
        if (pos_ >= n) return fail(error(kEofString));
        const char e = text_[pos_++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                // Only the syntax counts here: the code unit is not judged.
                if (auto r = read_hex4(); !r) return fail(std::move(r.error()));
                break;
            default:
                return fail(error(kInvalidEscape));
        }
    }
}

// Follows the same grammar as read_number but computes no value, so "1e999" passes here and is
// refused there.
Result<void> Reader::skip_number() {
    const std::size_t n = text_.size();
    auto digit_next = [&] { return pos_ < n && text::is_ascii_digit(text_[pos_]); };
    if (pos_ < n && text_[pos_] == '-') ++pos_;
    // At the end of the text 0 stands in for the missing byte; it is no digit, so the branches
    // below refuse it.
    const unsigned char first = pos_ < n ? static_cast<unsigned char>(text_[pos_++]) : 0;
    if (first == '0') {
        if (digit_next()) return fail(peek_error(kInvalidNumber));
    } else if (first >= '1' && first <= '9') {
        while (digit_next()) ++pos_;
    } else {
        return fail(error(kInvalidNumber));
    }
    if (pos_ < n && text_[pos_] == '.') {
        ++pos_;
        if (!digit_next()) return fail(peek_error(kInvalidNumber));
        while (digit_next()) ++pos_;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        const unsigned char e0 = pos_ < n ? static_cast<unsigned char>(text_[pos_++]) : 0;
        if (!text::is_ascii_digit(e0)) return fail(error(kInvalidNumber));
        while (digit_next()) ++pos_;
    }
    return {};
}

// Reads past one value without building it. Unchecked, only the syntax is tested; checked, strings
// and numbers are read in full and the depth limit applies, as in read_value.
Result<void> Reader::skip_value(bool checked) {
    // A string or number read over: only its syntax, or, checked, read whole.
    auto string_over = [&]() -> Result<void> {
        eat();
        if (!checked) return skip_string();
        if (auto r = read_string(); !r) return fail(std::move(r.error()));
        return {};
    };
    // Open brackets of the value being skipped, innermost last.
    std::string open;
    for (;;) {
        const auto c = peek_after_whitespace();
        if (!c) return fail(peek_error(kEofValue));
        bool opened = false;
        switch (*c) {
            case 'n':
                eat();
                if (auto r = read_literal("ull"); !r) return r;
                break;
            case 't':
                eat();
                if (auto r = read_literal("rue"); !r) return r;
                break;
            case 'f':
                eat();
                if (auto r = read_literal("alse"); !r) return r;
                break;
            case '"':
                if (auto r = string_over(); !r) return r;
                break;
            case '[':
            case '{':
                // Checked, the nesting counts as if the value were read.
                if (checked && remaining_ - static_cast<int>(open.size()) <= 1) {
                    return fail(peek_error(kRecursionLimit));
                }
                eat();
                open.push_back(static_cast<char>(*c));
                opened = true;
                break;
            default:
                if (*c == '-' || text::is_ascii_digit(*c)) {
                    if (checked) {
                        if (auto r = read_number(); !r) return fail(std::move(r.error()));
                    } else if (auto r = skip_number(); !r) {
                        return r;
                    }
                    break;
                }
                return fail(peek_error(kExpectedValue));
        }
        // A scalar at the top level is the whole value, and open.back() below needs at least one
        // open bracket.
        if (open.empty()) return {};

        // After an opening bracket the container may close at once; after a
        // value it closes or a comma leads to the next member.
        bool accept_comma = !opened;
        for (;;) {
            const char frame = open.back();
            const auto p = peek_after_whitespace();
            if (!p) return fail(peek_error(frame == '[' ? kEofList : kEofObject));
            // Directly after an opening bracket a comma is not taken, so "[,1]" falls through to
            // the top of the loop and fails there for want of a value.
            if (*p == ',' && accept_comma) {
                eat();
                if (checked) {
                    // As when the value is read: nothing, or the closing
                    // bracket, after a comma.
                    const auto q = peek_after_whitespace();
                    if (!q) return fail(peek_error(kEofValue));
                    if (*q == (frame == '[' ? ']' : '}')) return fail(peek_error(kTrailingComma));
                }
                // Unchecked, a comma before the closing bracket is still refused, only with
                // another message: the bracket is then met where a value or a key must stand.
                break;
            }
            if ((*p == ']' && frame == '[') || (*p == '}' && frame == '{')) {
                eat();
                open.pop_back();
                if (open.empty()) return {};
                // The container just closed is itself a finished value for the one around it, so a
                // comma may now follow.
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                return fail(
                    peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
            }
            break;
        }
        // Each member of an object passes its key and colon here, both after the opening brace and
        // after a comma. The next round then skips the member's value.
        if (open.back() == '{') {
            const auto k = peek_after_whitespace();
            if (!k) return fail(peek_error(kEofObject));
            if (*k != '"') return fail(peek_error(kKeyMustBeString));
            if (auto r = string_over(); !r) return r;
            const auto colon = peek_after_whitespace();
            if (!colon) return fail(peek_error(kEofObject));
            if (*colon != ':') return fail(peek_error(kExpectedColon));
            eat();
        }
    }
}

Result<void> Reader::finish() {
    // White space may follow the value; any other byte is an error, placed at that byte.
    if (peek_after_whitespace()) return fail(peek_error(kTrailingCharacters));
    return {};
}

Result<nlohmann::json> parse(std::string_view text, int depth_limit) {
    Reader reader(text, depth_limit);
    auto value = reader.read_value();
    if (!value) return value;
    // Checked after the value has been read, so "1 2" fails even though the 1 was complete.
    if (auto end = reader.finish(); !end) return fail(std::move(end.error()));
    return value;
}

namespace {

// Characters that a quoted text in a message shows as an escape: those that do
// not print by themselves and those that would merge into the one before.
bool shows_as_escape(char32_t cp) {
    // ASCII is settled without asking ICU, and it keeps the ordinary space plain although the
    // space separators above ASCII are escaped.
    if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            // Combining marks such as U+0301 would attach to the character or quote before them
            // and be hard to see.
            return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

}  // namespace

std::string describe_float(double v) {
    std::string out = "floating point `";
    append_json_float(out, v);  // "NaN", "inf" and "-inf" for the non-finite
    out += '`';
    return out;
}

std::string describe_integer(std::int64_t v) {
    return "integer `" + std::to_string(v) + "`";
}
std::string describe_integer(std::uint64_t v) {
    return "integer `" + std::to_string(v) + "`";
}

std::string describe_string(std::string_view s) {
    // Cut by characters before quoting, so neither a UTF-8 sequence nor an escape is split. The
    // mark for the cut stands outside the closing quote and so cannot be taken for part of the
    // text.
    const std::string_view shown = text::first_chars(s, kDescribedChars);
    std::string out = "string " + quote_debug(shown);
    if (shown.size() < s.size()) out += "…";
    return out;
}

std::string quote_debug(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    while (!s.empty()) {
        // Runs of plain printable ASCII go over in one piece.
        std::size_t run = 0;
        while (run < s.size()) {
            const auto b = static_cast<unsigned char>(s[run]);
            if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
            ++run;
        }
        out.append(s.data(), run);
        s.remove_prefix(run);
        if (s.empty()) break;
        // The run stopped at a byte that needs a decision, and the whole character is decoded
        // because the choice depends on its code point.
        const text::Decoded d = text::decode_one(s);
        s.remove_prefix(d.len);
        switch (d.cp) {
            case U'"':
                out += "\\\"";
                // Inside the switch, continue goes on with the outer while loop and so passes over
                // the general case below.
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (shows_as_escape(d.cp)) {
            char hex[8];
            const auto r =
                std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(d.cp), 16);
            out += "\\u{";
            out.append(hex, r.ptr);
            out += '}';
        } else {
            text::append_utf8(out, d.cp);
        }
    }
    out += '"';
    return out;
}

std::string describe(const nlohmann::json& v) {
    using Json = nlohmann::json;
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            return describe_integer(v.get<std::int64_t>());
        // Kept apart from the signed case because values above the signed 64-bit maximum would
        // come out negative there.
        case Json::value_t::number_unsigned:
            return describe_integer(v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return describe_float(v.get<double>());
        case Json::value_t::string:
            return describe_string(v.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

// Counts the containers around the deepest value: a scalar gives 0, "[]" gives 1 and "[[1]]" gives
// 2. A list of pending values takes the place of recursion, so the document's depth cannot exhaust
// the call stack.
std::size_t nesting_depth(const nlohmann::json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&value, 0}};
    while (!todo.empty()) {
        // Copied out before pop_back removes the entry, since the loop below adds to the same
        // vector. The pointers refer to the document, which must not change meanwhile.
        const auto [v, depth] = todo.back();
        todo.pop_back();
        if (!v->is_array() && !v->is_object()) {
            deepest = std::max(deepest, depth);
            continue;
        }
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
    }
    return deepest;
}

}  // namespace orvella::base::json
