#pragma once
// Geometry text: one geometry written as well-known text, optionally led by an
// EWKT "SRID=<n>;" prefix, read into the system's Geometry. Z and M values are
// read and dropped; a single line or polygon becomes a one-part multi-geometry.
// Curves (circular strings, compound curves, curve polygons, multi-curves and
// multi-surfaces) are drawn as straight segments the way geom/arcs.hpp draws
// them. A geometry collection keeps every member: the parts of all members
// gather by kind as geom/parts.hpp says, and the parts of the kinds not kept
// are counted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"
#include "geom/parts.hpp"

namespace orvella::data::wkt {

// At most this many coordinates in one text, and this many collections around
// a geometry.
inline constexpr std::size_t kMaxCoordinates = 5'000'000;
inline constexpr unsigned kMaxCollectionLevel = 8;

struct Token {
    enum class Kind : std::uint8_t { Word, Num, Open, Close, Comma };
    Kind kind = Kind::Word;
    std::string word;  // Word: its letters, upper-cased
    double num = 0.0;  // Num: its value
};

// The tokens of one geometry text with the reading state: the next token and
// the number of coordinates read so far. Tokens are made one at a time from
// the text (which must outlive this object), so a long text never becomes a
// long token list; `tokenize` has checked the whole text beforehand.
class Tokens {
  public:
    // The next token, or null at the end of the text.
    const Token* peek() const { return has_current_ ? &current_ : nullptr; }
    // Moves past the next token.
    void advance();

    std::size_t coordinates = 0;

  private:
    friend base::Result<Tokens> tokenize(std::string_view text);
    explicit Tokens(std::string_view text) : text_(text) {}

    std::string_view text_;
    std::size_t at_ = 0;
    Token current_;
    bool has_current_ = false;
};

// Checks that the geometry text (without the SRID prefix) splits into tokens
// and gives them positioned at the first one; the first character that starts
// no token, or a number that does not read, is the error.
base::Result<Tokens> tokenize(std::string_view text);

// Reads one geometry at the current position and moves past it; `level` is the
// number of collections around it (0 at the top). None means EMPTY (or a
// collection of empty members). `notes` (when given) says whether arcs were
// linearised and how many parts of a mixed collection were left out.
base::Result<std::optional<geom::Geometry>> parse_wkt(Tokens& tokens, unsigned level,
                                                      geom::ReadNotes* notes = nullptr);

struct Ewkt {
    std::optional<geom::Geometry> geometry;  // none for an empty geometry
    std::optional<std::uint32_t> srid;       // present when the text had the prefix
    geom::ReadNotes notes;                   // what reading did besides reading
};

// The whole text: trimmed, its prefix read, tokenized, one geometry read and
// every token used.
base::Result<Ewkt> parse_ewkt(std::string_view text);

}  // namespace orvella::data::wkt
