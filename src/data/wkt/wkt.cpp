/*
 * Turns geometry text into a Geometry by one of two routes. parse_ewkt strips an optional SRID
 * prefix and tries the quick reader, which works on raw characters. If that yields nothing,
 * tokenize checks the text and parse_wkt reads it from the start by recursive descent, looking one
 * token ahead. Simple kinds are built directly, while curves and collections push their parts into
 * one PartSink that geom::finish_parts turns into the result. A Tokens object is the state the
 * token functions share: its position only moves forward, and its coordinate count bounds read and
 * drawn positions together.
 */
#include "data/wkt/wkt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "geom/arcs.hpp"

namespace orvella::data::wkt {

namespace {

using base::fail;
using base::Result;
using geom::Coord;
using geom::Geometry;

// Says which characters a number run may hold, not whether the run is a number: both readers take
// the longest such run and judge it whole. So "1-2" is one run, which number_grammar refuses
// because it stops at the '-' with i = 1 and n = 3.
bool is_num_char(char c) {
    return base::text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' ||
           c == 'E';
}

// The number grammar of geometry text: [sign] (digits [. [digits]] | . digits)
// [(e|E) [sign] digits]. Every text it admits reads as a double (too large a
// magnitude reads as infinity and is refused later as a coordinate).
bool number_grammar(std::string_view s) {
    // For "-1.5e3" the sign takes i to 1, the digits and point to 4 and the exponent to 6, which
    // equals n, so the text passes.
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && base::text::is_ascii_digit(s[i])) ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && base::text::is_ascii_digit(s[i])) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass with one digit each,
    // while "." and a lone sign stop here.
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < n && base::text::is_ascii_digit(s[i])) ++i;
        // An exponent mark needs at least one digit of its own: "1e" and "1e+" are refused.
        if (i == start) return false;
    }
    // Anything left over makes the run bad: "1.2.3" stops at the second point with i = 3 and n =
    // 5.
    return i == n;
}

// Reads the token that starts at or after `at` (white space skipped). Gives
// false at the end of the text; an error for a bad number or a character that
// starts no token. With `check_only` the token's kind is found and checked but
// its word and number are not filled in.
Result<bool> lex(std::string_view text, std::size_t& at, Token& out, bool check_only) {
    // Bytes below 0x80 are settled by a plain comparison, and only the others are decoded. The
    // loop leaves `at` on the first byte of a token or at the end of the text.
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            // ASCII white space: tab to carriage return and space.
            if (b == ' ' || (b >= 0x09 && b <= 0x0d)) {
                ++at;
                continue;
            }
            break;
        }
        const auto d = base::text::decode_one(text.substr(at));
        if (!d.valid || !base::text::is_white_space(d.cp)) break;
        // White space outside ASCII takes several bytes in UTF-8, so the step is the decoded
        // length and not one.
        at += d.len;
    }
    if (at >= text.size()) return false;
    const char c = text[at];
    switch (c) {
        case '(':
        case '[':
            // Round and square brackets give the same kind, so the parser never learns which style
            // was written.
            out.kind = Token::Kind::Open;
            ++at;
            return true;
        case ')':
        case ']':
            out.kind = Token::Kind::Close;
            ++at;
            return true;
        case ',':
            out.kind = Token::Kind::Comma;
            ++at;
            return true;
        default:
            break;
    }
    if (base::text::is_ascii_letter(c)) {
        const std::size_t start = at;
        while (at < text.size() && base::text::is_ascii_letter(text[at])) ++at;
        out.kind = Token::Kind::Word;
        // `at` is already past the word here, so the check pass saves only the copying and both
        // passes move alike.
        if (check_only) return true;
        out.word.clear();
        // Upper-casing here lets the type, dimension and EMPTY words be compared exactly later
        // while the text may use either case.
        for (std::size_t i = start; i < at; ++i)
            out.word.push_back(base::text::ascii_upper(text[i]));
        return true;
    }
    if (base::text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        const std::size_t start = at;
        while (at < text.size() && is_num_char(text[at])) ++at;
        const std::string_view digits = text.substr(start, at - start);
        if (check_only) {
            if (!number_grammar(digits))
                return fail("a bad number '" + base::text::quoted_prefix(digits) + "'");
            out.kind = Token::Kind::Num;
            return true;
        }
        base::NumberOptions opt;
        opt.allow_plus = true;
        opt.allow_inf_nan = false;
        // A magnitude too large for a double must not fail here, since the check pass has admitted
        // its text. "1e999" becomes infinity, and coordinate() decides whether that matters.
        opt.overflow_to_inf = true;
        const auto v = base::parse_f64(digits, opt);
        // Cannot fail after the check pass; kept as a guard all the same.
        if (!v) return fail("a bad number '" + base::text::quoted_prefix(digits) + "'");
        out.kind = Token::Kind::Num;
        out.num = *v;
        return true;
    }
    // The whole character is decoded so that the message does not show just the first byte of a
    // longer sequence.
    const auto d = base::text::decode_one(text.substr(at));
    std::string shown;
    base::text::append_utf8(shown, d.cp);
    return fail("an unexpected '" + base::text::quoted_prefix(shown) + "'");
}

// The kind is tested before the word because lex leaves the last word in the token when it fills
// in a bracket, comma or number. A null token, meaning the end of the text, matches no word.
bool is_word(const Token* t, std::string_view w) {
    return t && t->kind == Token::Kind::Word && t->word == w;
}

// Consumes the token only when it has the wanted kind; on failure the position stays where it was.
// Callers ask for Open or Close only, which is why two messages are enough.
Result<void> expect(Tokens& t, Token::Kind kind) {
    const Token* n = t.peek();
    if (!n || n->kind != kind)
        return fail(kind == Token::Kind::Open ? "expected Open" : "expected Close");
    t.advance();
    return {};
}

// After a list element: true when a comma continues the list, false when a
// closing bracket ended it.
Result<bool> list_continues(Tokens& t) {
    const Token* n = t.peek();
    if (n && n->kind == Token::Kind::Comma) {
        t.advance();
        return true;
    }
    if (n && n->kind == Token::Kind::Close) {
        t.advance();
        return false;
    }
    return fail("expected ',' or ')'");
}

// Takes numbers until some other token comes, and keeps the first two. No comma or bracket is
// consumed, so the caller decides what may follow the coordinate.
Result<Coord> coordinate(Tokens& t) {
    double v[4] = {0, 0, 0, 0};
    std::size_t n = 0;
    for (const Token* k = t.peek(); k && k->kind == Token::Kind::Num; k = t.peek()) {
        // Reached on a fifth number, before it could be written past the end of v.
        if (n == 4) return fail("a coordinate needs two to four numbers");
        v[n++] = k->num;
        t.advance();
    }
    // The count lives in Tokens, so it runs across all lists and members of the text. The
    // 5,000,000th coordinate is accepted and the next one refused.
    if (++t.coordinates > kMaxCoordinates) return fail("too many coordinates");
    // Only x and y must be finite. The third and fourth numbers are dropped, so an infinite one
    // there does no harm.
    if (n < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) {
        return fail("a coordinate needs two to four numbers");
    }
    return Coord{v[0], v[1]};
}

// A successful result holds at least one coordinate, since "()" already fails in coordinate().
// line_body relies on this when it looks at the first element.
Result<std::vector<Coord>> coordinate_list(Tokens& t) {
    if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
    std::vector<Coord> out;
    for (;;) {
        auto c = coordinate(t);
        if (!c) return fail(std::move(c.error()));
        out.push_back(*c);
        auto more = list_continues(t);
        if (!more) return fail(std::move(more.error()));
        if (!*more) {
            out.shrink_to_fit();
            return out;
        }
    }
}

// Reads the bracketed list of rings, each a coordinate list with brackets of its own. As with
// coordinates, success means at least one ring.
Result<geom::Polygon> ring_list(Tokens& t) {
    if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
    geom::Polygon out;
    for (;;) {
        auto ring = coordinate_list(t);
        if (!ring) return fail(std::move(ring.error()));
        out.push_back(std::move(*ring));
        auto more = list_continues(t);
        if (!more) return fail(std::move(more.error()));
        if (!*more) {
            out.shrink_to_fit();
            return out;
        }
    }
}

// Accepts both spellings of a point list, "(1 2, 3 4)" and "((1 2), (3 4))". The choice is made
// anew for each element, so a list may mix them.
Result<geom::MultiPoint> multipoint_body(Tokens& t) {
    if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
    geom::MultiPoint out;
    for (;;) {
        const Token* n = t.peek();
        const bool wrapped = n && n->kind == Token::Kind::Open;
        if (wrapped) t.advance();
        auto c = coordinate(t);
        if (!c) return fail(std::move(c.error()));
        if (wrapped) {
            if (auto r = expect(t, Token::Kind::Close); !r) return fail(std::move(r.error()));
        }
        out.points.push_back(*c);
        auto more = list_continues(t);
        if (!more) return fail(std::move(more.error()));
        if (!*more) {
            out.points.shrink_to_fit();
            return out;
        }
    }
}

// Handles a dimension written onto the type word: "POINTZM" and "POINTZ" both become "POINT". "ZM"
// has to be tested first, or "POINTZM" would lose only its last letter. None of the type names
// read here ends in Z or M, so a bare name comes through unchanged.
std::string without_dimension_suffix(std::string word) {
    if (word.size() >= 2 && word.ends_with("ZM")) {
        word.resize(word.size() - 2);
    } else if (!word.empty() && (word.back() == 'Z' || word.back() == 'M')) {
        word.pop_back();
    }
    return word;
}

// The quick reader of the usual geometry text: one of the six simple kinds
// without dimension words or EMPTY, ASCII white space, plain decimal numbers.
// It reads each number once, straight into coordinates, and gives up (nothing)
// on anything else, which then takes the token reader; so both give the same.
namespace quick {

// A position in the raw characters, with `end` one past the last. Each step checks p against `end`
// before reading, so the text needs no terminator.
struct Cursor {
    const char* p;
    const char* end;
    void ws() {
        while (p < end && (*p == ' ' || (*p >= 0x09 && *p <= 0x0d))) ++p;
    }
    // When no bracket follows, only white space has been skipped. The caller may therefore use
    // this as a test and go on reading from the same place, as the MULTIPOINT branch does.
    bool open() {
        ws();
        if (p < end && (*p == '(' || *p == '[')) {
            ++p;
            return true;
        }
        return false;
    }
    // After a list element: 1 when a comma continues the list, 0 when a
    // closing bracket ended it, -1 otherwise.
    int more() {
        ws();
        if (p >= end) return -1;
        if (*p == ',') {
            ++p;
            return 1;
        }
        if (*p == ')' || *p == ']') {
            ++p;
            return 0;
        }
        return -1;
    }
};

// Each entry is exactly representable as a double, 1e22 being the last power of ten that is. The
// lookup in number() stays far inside the table, as at most 14 of its 15 digits can follow the
// point.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// One number token. At most 15 digits in all, with an optional fraction, make
// an exact integer and an exact power of ten, so one correctly rounded division
// gives the value the full scanner gives; other runs go to that scanner.
bool number(Cursor& c, double& out) {
    const char* start = c.p;
    while (c.p < c.end && is_num_char(*c.p)) ++c.p;
    const char* q = start;
    bool negative = false;
    // Steps over either sign but remembers only a minus.
    if (q < c.p && (*q == '+' || *q == '-')) negative = *q++ == '-';
    std::uint64_t sig = 0;
    int digits = 0, fraction = 0;
    bool simple = q < c.p && base::text::is_ascii_digit(*q);
    while (simple && q < c.p && base::text::is_ascii_digit(*q)) {
        sig = sig * 10 + std::uint64_t(*q++ - '0');
        // Fifteen digits stay below 10^15, under the 2^53 up to which a double holds every
        // integer. The sixteenth digit ends the short way, long before sig could overflow its 64
        // bits.
        if (++digits > 15) simple = false;
    }
    if (simple && q < c.p && *q == '.') {
        ++q;
        while (simple && q < c.p && base::text::is_ascii_digit(*q)) {
            sig = sig * 10 + std::uint64_t(*q++ - '0');
            ++fraction;
            if (++digits > 15) simple = false;
        }
    }
    // The short way counts only if it consumed the whole run. "-12.5" gives sig = 125 and fraction
    // = 1, so 125 / 10 = 12.5, then negated. "1e3" stops at the 'e' and ".5" never starts, so both
    // go to the full scanner.
    if (simple && q == c.p) {
        const double v = double(sig) / kPow10[fraction];
        out = negative ? -v : v;
        return true;
    }
    if (c.p == start) return false;
    // These are the same options lex uses, so a run gets the same value whichever reader handles
    // it.
    base::NumberOptions opt;
    opt.allow_plus = true;
    opt.allow_inf_nan = false;
    opt.overflow_to_inf = true;
    const auto v = base::parse_f64(std::string_view(start, std::size_t(c.p - start)), opt);
    if (!v) return false;
    out = *v;
    return true;
}

// Reads lists through one cursor and counts coordinates against the same limit as the token
// reader. The count is its own, so a text that falls back to tokens starts again from zero. A
// false result carries no message, because the token reader will produce it.
struct Reader {
    Cursor c;
    std::size_t coordinates = 0;

    bool coordinate(Coord& out) {
        double v[4];
        int n = 0;
        for (;;) {
            c.ws();
            // Tests the first character more strictly than is_num_char does: an 'e' may occur
            // inside a number but cannot start one.
            if (c.p >= c.end ||
                !(base::text::is_ascii_digit(*c.p) || *c.p == '+' || *c.p == '-' || *c.p == '.'))
                break;
            // The n == 4 test comes first, so a fifth number is never written into v.
            if (n == 4 || !number(c, v[n])) return false;
            ++n;
        }
        if (++coordinates > kMaxCoordinates) return false;
        // v starts uninitialised, so n < 2 must be tested before v[0] and v[1] are looked at.
        if (n < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) return false;
        out = Coord{v[0], v[1]};
        return true;
    }
    // Collects into the caller's scratch buffer and fills `out` only after the closing bracket.
    // Scratch keeps its capacity from list to list, so growth is rarely paid for, and `out` is
    // filled when its length is known.
    bool coordinate_list(std::vector<Coord>& scratch, std::vector<Coord>& out) {
        if (!c.open()) return false;
        scratch.clear();
        for (;;) {
            Coord k;
            if (!coordinate(k)) return false;
            scratch.push_back(k);
            const int m = c.more();
            if (m < 0) return false;
            if (m == 0) break;
        }
        out.assign(scratch.begin(), scratch.end());
        return true;
    }
    bool ring_list(std::vector<Coord>& scratch, geom::Polygon& out) {
        if (!c.open()) return false;
        for (;;) {
            std::vector<Coord> ring;
            if (!coordinate_list(scratch, ring)) return false;
            out.push_back(std::move(ring));
            const int m = c.more();
            if (m < 0) return false;
            if (m == 0) break;
        }
        out.shrink_to_fit();
        return true;
    }
};

// Compares whole words without regard to ASCII case; `upper` must already be in upper case. The
// length test keeps "POINTZ" from matching "POINT", which sends dimension suffixes to the token
// reader.
bool word_is(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (base::text::ascii_upper(word[i]) != upper[i]) return false;
    }
    return true;
}

// Nothing returned means "not read here", not "bad text": the caller then runs the token reader
// over the same text. That covers "POINT Z (1 2 3)" and "POINT EMPTY", where open() meets a
// letter, as well as real errors.
std::optional<Geometry> geometry(std::string_view text) {
    Reader r{Cursor{text.data(), text.data() + text.size()}};
    r.c.ws();
    const char* w = r.c.p;
    while (r.c.p < r.c.end && base::text::is_ascii_letter(*r.c.p)) ++r.c.p;
    const std::string_view word(w, std::size_t(r.c.p - w));
    // One buffer per thread, kept between calls so its capacity is reused. coordinate_list clears
    // it before each use, so nothing carries over from an earlier text.
    thread_local std::vector<Coord> scratch;
    std::optional<Geometry> out;
    if (word_is(word, "POINT")) {
        Coord k;
        // more() must give 0, a closing bracket; a comma would mean a second position, which a
        // POINT cannot have.
        if (!r.c.open() || !r.coordinate(k) || r.c.more() != 0) return std::nullopt;
        out = Geometry(geom::Point{k});
    } else if (word_is(word, "LINESTRING")) {
        geom::MultiLineString m;
        m.lines.emplace_back();
        if (!r.coordinate_list(scratch, m.lines.back())) return std::nullopt;
        out = Geometry(std::move(m));
    } else if (word_is(word, "POLYGON")) {
        geom::MultiPolygon m;
        m.polygons.emplace_back();
        if (!r.ring_list(scratch, m.polygons.back())) return std::nullopt;
        out = Geometry(std::move(m));
    } else if (word_is(word, "MULTIPOINT")) {
        geom::MultiPoint m;
        if (!r.c.open()) return std::nullopt;
        for (;;) {
            const bool wrapped = r.c.open();
            Coord k;
            if (!r.coordinate(k)) return std::nullopt;
            // A wrapped point must close right after its one position. The more() below then reads
            // the separator of the outer list.
            if (wrapped && r.c.more() != 0) return std::nullopt;
            m.points.push_back(k);
            const int more = r.c.more();
            if (more < 0) return std::nullopt;
            if (more == 0) break;
        }
        m.points.shrink_to_fit();
        out = Geometry(std::move(m));
    } else if (word_is(word, "MULTILINESTRING")) {
        geom::MultiLineString m;
        if (!r.c.open()) return std::nullopt;
        for (;;) {
            std::vector<Coord> line;
            if (!r.coordinate_list(scratch, line)) return std::nullopt;
            m.lines.push_back(std::move(line));
            const int more = r.c.more();
            if (more < 0) return std::nullopt;
            if (more == 0) break;
        }
        m.lines.shrink_to_fit();
        out = Geometry(std::move(m));
    } else if (word_is(word, "MULTIPOLYGON")) {
        geom::MultiPolygon m;
        if (!r.c.open()) return std::nullopt;
        for (;;) {
            geom::Polygon poly;
            if (!r.ring_list(scratch, poly)) return std::nullopt;
            m.polygons.push_back(std::move(poly));
            const int more = r.c.more();
            if (more < 0) return std::nullopt;
            if (more == 0) break;
        }
        m.polygons.shrink_to_fit();
        out = Geometry(std::move(m));
    } else {
        return std::nullopt;
    }
    r.c.ws();
    // Anything but white space after the geometry rejects the whole result, and the token reader
    // then reports it.
    if (r.c.p != r.c.end) return std::nullopt;
    return out;
}

}  // namespace quick

}  // namespace

// Overwrites current_ in place. A pointer taken from peek() earlier then shows the new token, so
// callers copy what they need first and peek again afterwards.
void Tokens::advance() {
    auto r = lex(text_, at_, current_, false);
    // The whole text was checked by tokenize, so a failure cannot happen here;
    // should it, the text simply ends.
    has_current_ = r.has_value() && *r;
}

// Runs lex over the whole text once without keeping anything, so a bad character near the end is
// reported before any geometry is built. Empty text passes; it is read_tag that then misses a
// geometry type.
Result<Tokens> tokenize(std::string_view text) {
    std::size_t at = 0;
    Token scratch;
    for (;;) {
        auto r = lex(text, at, scratch, true);
        if (!r) return fail(std::move(r.error()));
        if (!*r) break;
    }
    Tokens t(text);
    // Loads the first token, without which peek() would report the end of the text.
    t.advance();
    return t;
}

namespace {

// The type word of a geometry with its dimension words read; `empty` when
// EMPTY followed.
struct Tag {
    // In upper case as lex made it, with a Z, M or ZM suffix removed.
    std::string type;
    bool empty = false;
};

Result<Tag> read_tag(Tokens& t) {
    const Token* first = t.peek();
    if (!first || first->kind != Token::Kind::Word) return fail("expected a geometry type");
    Tag tag;
    // The word has to be taken before advance(), which overwrites the token that `first` points
    // to.
    tag.type = without_dimension_suffix(first->word);
    t.advance();
    // Handles a dimension written as a separate word, as in "POINT ZM (1 2 3 4)". It is not kept,
    // since coordinate() goes by how many numbers it finds.
    if (const Token* n = t.peek(); is_word(n, "Z") || is_word(n, "M") || is_word(n, "ZM"))
        t.advance();
    if (is_word(t.peek(), "EMPTY")) {
        t.advance();
        tag.empty = true;
    }
    return tag;
}

// The six simple kinds after their tag, as they are written; none for any
// other type.
Result<std::optional<Geometry>> simple_body(Tokens& t, const std::string& type) {
    // Each branch starts at the token after the tag. An EMPTY tag must be handled by the caller,
    // because every branch here expects an opening bracket.
    if (type == "POINT") {
        if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
        auto c = coordinate(t);
        if (!c) return fail(std::move(c.error()));
        if (auto r = expect(t, Token::Kind::Close); !r) return fail(std::move(r.error()));
        return std::optional<Geometry>(Geometry(geom::Point{*c}));
    }
    if (type == "LINESTRING") {
        auto line = coordinate_list(t);
        if (!line) return fail(std::move(line.error()));
        geom::MultiLineString m;
        m.lines.push_back(std::move(*line));
        return std::optional<Geometry>(Geometry(std::move(m)));
    }
    if (type == "POLYGON") {
        auto poly = ring_list(t);
        if (!poly) return fail(std::move(poly.error()));
        geom::MultiPolygon m;
        m.polygons.push_back(std::move(*poly));
        return std::optional<Geometry>(Geometry(std::move(m)));
    }
    if (type == "MULTIPOINT") {
        auto m = multipoint_body(t);
        if (!m) return fail(std::move(m.error()));
        return std::optional<Geometry>(Geometry(std::move(*m)));
    }
    if (type == "MULTILINESTRING") {
        if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
        geom::MultiLineString m;
        for (;;) {
            auto line = coordinate_list(t);
            if (!line) return fail(std::move(line.error()));
            m.lines.push_back(std::move(*line));
            auto more = list_continues(t);
            if (!more) return fail(std::move(more.error()));
            if (!*more) break;
        }
        m.lines.shrink_to_fit();
        return std::optional<Geometry>(Geometry(std::move(m)));
    }
    if (type == "MULTIPOLYGON") {
        if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
        geom::MultiPolygon m;
        for (;;) {
            auto poly = ring_list(t);
            if (!poly) return fail(std::move(poly.error()));
            m.polygons.push_back(std::move(*poly));
            auto more = list_continues(t);
            if (!more) return fail(std::move(more.error()));
            if (!*more) break;
        }
        m.polygons.shrink_to_fit();
        return std::optional<Geometry>(Geometry(std::move(m)));
    }
    // No token has been consumed for another type, so the caller can still hand the body to
    // gather_body.
    return std::optional<Geometry>();
}

std::string unread_type(const std::string& type) {
    return "'" + base::text::quoted_prefix(type) + "' geometries aren't read";
}

// Counts the positions linearising added against the text's budget: arcs
// turn a few positions into many.
Result<void> count_drawn(Tokens& t, std::size_t before, std::size_t after, std::size_t read) {
    // coordinate() has already counted the positions read, so only the surplus is added. Three
    // positions drawn as 33 add 30. The comparison also keeps the unsigned subtraction from
    // wrapping when drawing added no more than was read.
    const std::size_t added = after - before;
    if (added > read) t.coordinates += added - read;
    if (t.coordinates > kMaxCoordinates) return fail("too many coordinates");
    return {};
}

// The positions of a circular string appended to `out` as straight segments.
Result<void> arc_body(Tokens& t, geom::PartSink& sink, std::vector<Coord>& out) {
    auto points = coordinate_list(t);
    if (!points) return fail(std::move(points.error()));
    // `out` may already hold earlier pieces of a compound curve, so its size is noted to measure
    // only what this arc adds.
    const std::size_t before = out.size();
    if (!geom::linearise_arc_chain(*points, out))
        return fail("a circular string needs an odd number of positions, at least 3");
    ++sink.curves;
    return count_drawn(t, before, out.size(), points->size());
}

// A line string's positions appended to `out`, a joint it shares with the
// end of `out` kept once.
Result<void> line_body(Tokens& t, std::vector<Coord>& out) {
    auto piece = coordinate_list(t);
    if (!piece) return fail(std::move(piece.error()));
    // Worth 0 or 1. If `out` ends at (1 1) and the piece is (1 1, 2 2), only (2 2) is appended.
    // With an empty `out` the whole piece goes in.
    const std::size_t skip = !out.empty() && out.back() == piece->front();
    out.insert(out.end(), piece->begin() + static_cast<std::ptrdiff_t>(skip), piece->end());
    return {};
}

// Declared early because curve and compound_body call each other. The recursion is shallow: with
// in_compound set, a further COMPOUNDCURVE is refused.
Result<bool> curve(Tokens& t, geom::PartSink& sink, std::vector<Coord>& out, bool in_compound);

// A compound curve's pieces (line strings, bare or tagged, and circular
// strings) appended to `out` as one run of positions.
Result<void> compound_body(Tokens& t, geom::PartSink& sink, std::vector<Coord>& out) {
    if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
    for (;;) {
        // The true or false inside the result is not needed here: an EMPTY piece has appended
        // nothing and the run simply goes on.
        if (auto r = curve(t, sink, out, true); !r) return fail(std::move(r.error()));
        auto more = list_continues(t);
        if (!more) return fail(std::move(more.error()));
        if (!*more) return {};
    }
}

// One curve, bare positions being a line string, appended to `out`; false
// when it is EMPTY. Inside a compound curve only line and circular strings
// are pieces.
Result<bool> curve(Tokens& t, geom::PartSink& sink, std::vector<Coord>& out, bool in_compound) {
    const Token* n = t.peek();
    // An opening bracket without a type word means plain positions. The bracket is left in place,
    // because line_body expects to consume it.
    if (n && n->kind == Token::Kind::Open) {
        if (auto r = line_body(t, out); !r) return fail(std::move(r.error()));
        return true;
    }
    auto tag = read_tag(t);
    if (!tag) return fail(std::move(tag.error()));
    const bool known = tag->type == "LINESTRING" || tag->type == "CIRCULARSTRING" ||
                       (!in_compound && tag->type == "COMPOUNDCURVE");
    if (!known) {
        if (in_compound) return fail("a compound curve has line strings and circular strings");
        return fail("expected a curve");
    }
    // The type was checked first, so EMPTY does not excuse a type that is not allowed here.
    if (tag->empty) return false;
    Result<void> r = tag->type == "LINESTRING"       ? line_body(t, out)
                     : tag->type == "CIRCULARSTRING" ? arc_body(t, sink, out)
                                                     : compound_body(t, sink, out);
    if (!r) return fail(std::move(r.error()));
    return true;
}

// A curve polygon's rings (any curves) as one polygon of `sink`.
Result<void> curve_polygon_body(Tokens& t, geom::PartSink& sink) {
    if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
    geom::Polygon poly;
    for (;;) {
        geom::Ring ring;
        auto read = curve(t, sink, ring, false);
        if (!read) return fail(std::move(read.error()));
        if (*read) poly.push_back(std::move(ring));
        auto more = list_continues(t);
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
    }
    // If every ring was EMPTY there is no polygon, and none is added to the sink.
    if (!poly.empty()) sink.polygons.push_back(std::move(poly));
    return {};
}

// Appends the parts of a simple geometry to the lists of their kinds.
void add_parts(Geometry&& g, geom::PartSink& sink) {
    // Lines and polygons are moved out of g, which must not be used afterwards. Points are small
    // and are copied.
    if (auto* p = std::get_if<geom::Point>(&g.value)) {
        sink.points.push_back(p->c);
    } else if (auto* mp = std::get_if<geom::MultiPoint>(&g.value)) {
        sink.points.insert(sink.points.end(), mp->points.begin(), mp->points.end());
    } else if (auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
        for (auto& l : ml->lines) sink.lines.push_back(std::move(l));
    } else if (auto* ma = std::get_if<geom::MultiPolygon>(&g.value)) {
        for (auto& a : ma->polygons) sink.polygons.push_back(std::move(a));
    }
}

// Declared early because a collection's members go back through gather, which in turn calls
// gather_body.
Result<void> gather(Tokens& t, unsigned level, geom::PartSink& sink);

// The body of a geometry of `type` after its tag, its parts into `sink`.
Result<void> gather_body(Tokens& t, unsigned level, const std::string& type, geom::PartSink& sink) {
    // Handles the gathered types first and leaves the simple ones to simple_body at the end. EMPTY
    // has been dealt with by the callers. On an error the sink may hold parts already read;
    // parse_wkt then discards it.
    if (type == "CIRCULARSTRING" || type == "COMPOUNDCURVE") {
        geom::Line line;
        auto r = type == "CIRCULARSTRING" ? arc_body(t, sink, line) : compound_body(t, sink, line);
        if (!r) return fail(std::move(r.error()));
        sink.lines.push_back(std::move(line));
        return {};
    }
    if (type == "CURVEPOLYGON") return curve_polygon_body(t, sink);
    const bool multicurve = type == "MULTICURVE", multisurface = type == "MULTISURFACE";
    if (multicurve || multisurface || type == "GEOMETRYCOLLECTION") {
        if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
        for (;;) {
            // Starts as success. Each branch below stores only a failure, so an EMPTY member
            // passes through and leaves nothing in the sink.
            Result<void> member;
            if (multicurve) {
                geom::Line line;
                auto read = curve(t, sink, line, false);
                if (read && *read) sink.lines.push_back(std::move(line));
                if (!read) member = fail(std::move(read.error()));
            } else if (multisurface) {
                const Token* n = t.peek();
                // Inside MULTISURFACE a bare bracket starts an ordinary polygon, just as a bare
                // bracket inside MULTICURVE starts a line string.
                if (n && n->kind == Token::Kind::Open) {
                    auto poly = ring_list(t);
                    if (poly) sink.polygons.push_back(std::move(*poly));
                    if (!poly) member = fail(std::move(poly.error()));
                } else if (auto tag = read_tag(t); !tag) {
                    member = fail(std::move(tag.error()));
                } else if (tag->type != "POLYGON" && tag->type != "CURVEPOLYGON") {
                    member = fail("expected a surface");
                } else if (!tag->empty) {
                    // The level stays the same because only POLYGON and CURVEPOLYGON get this far,
                    // and neither of them can hold a further collection.
                    member = gather_body(t, level, tag->type, sink);
                }
            } else {
                // Only GEOMETRYCOLLECTION raises the level, since its members may be collections
                // themselves.
                member = gather(t, level + 1, sink);
            }
            if (!member) return fail(std::move(member.error()));
            auto more = list_continues(t);
            if (!more) return fail(std::move(more.error()));
            if (!*more) return {};
        }
    }
    auto simple = simple_body(t, type);
    if (!simple) return fail(std::move(simple.error()));
    if (!*simple) return fail(unread_type(type));
    add_parts(std::move(**simple), sink);
    return {};
}

// One geometry at `level` with its tag, its parts into `sink`.
Result<void> gather(Tokens& t, unsigned level, geom::PartSink& sink) {
    // Tested before the tag is read, so the depth of recursion is bounded whatever the text holds.
    // With the outermost collection at level 0, a member at level 8 is read and one at level 9 is
    // refused.
    if (level > kMaxCollectionLevel) return fail("geometry collections nested too deep");
    auto tag = read_tag(t);
    if (!tag) return fail(std::move(tag.error()));
    if (tag->empty) return {};
    return gather_body(t, level, tag->type, sink);
}

}  // namespace

Result<std::optional<Geometry>> parse_wkt(Tokens& t, unsigned level, geom::ReadNotes* notes) {
    // Cleared before anything can fail, so the caller never sees notes from an earlier read, even
    // after an error, an EMPTY or a simple kind.
    if (notes) *notes = {};
    if (level > kMaxCollectionLevel) return fail("geometry collections nested too deep");
    auto tag = read_tag(t);
    if (!tag) return fail(std::move(tag.error()));
    if (tag->empty) return std::optional<Geometry>();
    // The simple kinds keep the shape they are written in; curves and
    // collections gather their parts.
    auto simple = simple_body(t, tag->type);
    if (!simple) return fail(std::move(simple.error()));
    // A filled value means simple_body has read the geometry to its end. Otherwise the tokens
    // still stand at the body, ready for gather_body.
    if (*simple) return simple;
    // Must name every type gather_body handles itself; a type added there but not here would be
    // refused below before reaching it.
    static constexpr std::string_view kGathered[] = {"GEOMETRYCOLLECTION", "CIRCULARSTRING",
                                                     "COMPOUNDCURVE",      "CURVEPOLYGON",
                                                     "MULTICURVE",         "MULTISURFACE"};
    if (std::find(std::begin(kGathered), std::end(kGathered), tag->type) == std::end(kGathered))
        return fail(unread_type(tag->type));
    geom::PartSink sink;
    // One sink serves all nested levels, so finish_parts sees the parts of the whole geometry at
    // once.
    if (auto r = gather_body(t, level, tag->type, sink); !r) return fail(std::move(r.error()));
    return geom::finish_parts(sink, notes);
}

Result<Ewkt> parse_ewkt(std::string_view text) {
    std::string_view body = base::text::trim(text);
    Ewkt out;
    if (base::text::starts_with_ignore_case(body, "SRID=")) {
        const std::size_t semi = body.find(';');
        if (semi == std::string_view::npos)
            return fail("an SRID= without the ';' before its geometry");
        // 5 is the length of "SRID=". In "SRID=4326;POINT(1 2)" the ';' is at index 9, so four
        // characters are taken and the geometry starts at index 10.
        const std::string_view number = base::text::trim(body.substr(5, semi - 5));
        const auto srid = base::parse_u64(number, true);
        // The range is tested on the 64-bit value, before the cast could cut it down: 4294967295
        // is accepted and 4294967296 refused.
        if (!srid || *srid > std::numeric_limits<std::uint32_t>::max()) return fail("a bad SRID");
        out.srid = static_cast<std::uint32_t>(*srid);
        body = body.substr(semi + 1);
    }
    // The quick reader handles no arcs or collections, so the notes rightly keep their default
    // values on this path.
    if (auto g = quick::geometry(body)) {
        out.geometry = std::move(*g);
        return out;
    }
    auto tokens = tokenize(body);
    if (!tokens) return fail(std::move(tokens.error()));
    auto g = parse_wkt(*tokens, 0, &out.notes);
    if (!g) return fail(std::move(g.error()));
    // parse_wkt stops after one geometry, so any token still waiting is an error. For the quick
    // reader the matching test is inside geometry().
    if (tokens->peek()) return fail("text after the geometry");
    out.geometry = std::move(*g);
    return out;
}

}  // namespace orvella::data::wkt
