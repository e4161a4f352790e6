/*
 * Reads well-known text, with or without an SRID= prefix, into geometries. The text is lexed
 * twice: tokenize first checks it from end to end, then Tokens yields one token at a time through
 * peek and advance, so the parse functions can take a missing token as the end of the text. Those
 * functions descend recursively, each consuming the tokens of its own part and passing errors up.
 * The coordinate count kept in Tokens is shared by the whole parse, collections included. A single
 * line or polygon comes out as a multi geometry with one member, and EMPTY as a success holding no
 * geometry.
 */
#include "data/wkt_geometry.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "geom/numparse.hpp"
#include "geom/text.hpp"

namespace orvella::data::wkt {

namespace {

using geom::Coord;
using geom::fail;
using geom::Geometry;
using geom::Result;

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_num_char(char c) {
    return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The number grammar of geometry text: [sign] (digits [. [digits]] | . digits)
// [(e|E) [sign] digits]. Every text it admits reads as a double (too large a
// magnitude reads as infinity and is refused later as a coordinate).
bool number_grammar(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // do not.
    std::size_t digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < n && is_digit(s[i])) ++i;
        // An exponent needs a digit of its own: "1e" and "1e+" end here.
        if (i == start) return false;
    }
    // Leftover characters refuse the text: for "1-2" i stops at 1 while n is 3.
    return i == n;
}

// Reads the token that starts at or after `at` (white space skipped). Gives
// false at the end of the text; an error for a bad number or a character that
// starts no token. With `check_only` the token's kind is found and checked but
// its word and number are not filled in.
Result<bool> lex(std::string_view text, std::size_t& at, Token& out, bool check_only) {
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
        // Only bytes from 0x80 up reach this decode. White space is skipped by its full encoded
        // length; anything else leaves the loop and ends in the error at the bottom.
        const auto d = geom::text::decode_one(text.substr(at));
        if (!d.valid || !geom::text::is_white_space(d.cp)) break;
        at += d.len;
    }
    if (at >= text.size()) return false;
    const char c = text[at];
    switch (c) {
        // Round and square brackets give the same kind, so the parser cannot tell them apart.
        case '(':
        case '[':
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
    if (is_ascii_letter(c)) {
        const std::size_t start = at;
        while (at < text.size() && is_ascii_letter(text[at])) ++at;
        out.kind = Token::Kind::Word;
        // The check pass needs only the kind, so it builds no string here.
        if (check_only) return true;
        out.word.clear();
        // Upper case here is what lets the parser compare keywords exactly and still accept
        // "point" or "Point".
        for (std::size_t i = start; i < at; ++i) out.word.push_back(geom::text::ascii_upper(text[i]));
        return true;
    }
    // An exponent letter cannot start a number, because the word branch above has already taken
    // every letter.
    if (is_digit(c) || c == '+' || c == '-' || c == '.') {
        const std::size_t start = at;
        while (at < text.size() && is_num_char(text[at])) ++at;
        // The whole run of number characters is one token, so "1-2" is reported as one bad number
        // and not read as 1 and -2.
        const std::string_view digits = text.substr(start, at - start);
        if (check_only) {
            if (!number_grammar(digits)) return fail("a bad number '" + std::string(digits) + "'");
            out.kind = Token::Kind::Num;
            return true;
        }
        geom::NumberOptions opt;
        opt.allow_plus = true;
        opt.allow_inf_nan = false;
        // "1e999" becomes infinity here and passes as a token; coordinate refuses it when it
        // stands for x or y.
        opt.overflow_to_inf = true;
        const auto v = geom::parse_f64(digits, opt);
        // Cannot fail after the check pass; kept as a guard all the same.
        if (!v) return fail("a bad number '" + std::string(digits) + "'");
        out.kind = Token::Kind::Num;
        out.num = *v;
        return true;
    }
    // Decodes the full character so that the message shows a multi-byte one whole and not just its
    // first byte.
    const auto d = geom::text::decode_one(text.substr(at));
    std::string shown;
    geom::text::append_utf8(shown, d.cp);
    return fail("an unexpected '" + shown + "'");
}

// Accepts null, so callers can pass peek() directly even at the end of the text.
bool is_word(const Token* t, std::string_view w) {
    return t && t->kind == Token::Kind::Word && t->word == w;
}

// Consumes the token only when it has the wanted kind. The message knows just two cases, so a call
// with a kind other than Open or Close would need a new text.
Result<void> expect(Tokens& t, Token::Kind kind) {
    const Token* n = t.peek();
    if (!n || n->kind != kind) return fail(kind == Token::Kind::Open ? "expected Open" : "expected Close");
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
        // The closing bracket is consumed here, so a list function must not expect it again after
        // a false. For "(1 2, 3 4)" the first call eats the comma and the second the bracket.
        t.advance();
        return false;
    }
    return fail("expected ',' or ')'");
}

// Reads numbers until another kind of token comes, which is left for the caller. A coordinate thus
// has no brackets of its own, and a call that finds no number at all fails.
Result<Coord> coordinate(Tokens& t) {
    double v[4] = {0, 0, 0, 0};
    std::size_t n = 0;
    for (const Token* k = t.peek(); k && k->kind == Token::Kind::Num; k = t.peek()) {
        // The check comes before the store, since a fifth number would be written past the end of
        // v.
        if (n == 4) return fail("a coordinate needs two to four numbers");
        v[n++] = k->num;
        t.advance();
    }
    // The count is never reset between lists or collection members, so the limit holds for the
    // whole text and not for each geometry.
    if (++t.coordinates > kMaxCoordinates) return fail("too many coordinates");
    // Only x and y must be finite. The third and fourth numbers are read and then dropped: "1 2 3
    // 4" gives (1, 2).
    if (n < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) {
        return fail("a coordinate needs two to four numbers");
    }
    return Coord{v[0], v[1]};
}

// Needs at least one coordinate: "()" fails because coordinate finds no number before the bracket.
// An empty geometry is spelled EMPTY, which parse_wkt handles before it comes here.
Result<std::vector<Coord>> coordinate_list(Tokens& t) {
    if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
    std::vector<Coord> out;
    for (;;) {
        auto c = coordinate(t);
        if (!c) return fail(std::move(c.error()));
        out.push_back(*c);
        auto more = list_continues(t);
        if (!more) return fail(std::move(more.error()));
        if (!*more) return out;
    }
}

// Reads one polygon's body, a bracketed list of coordinate lists. Rings keep their order in the
// text, and neither their length nor their closure is looked at.
Result<geom::Polygon> ring_list(Tokens& t) {
    if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
    geom::Polygon out;
    for (;;) {
        auto ring = coordinate_list(t);
        if (!ring) return fail(std::move(ring.error()));
        out.push_back(std::move(*ring));
        auto more = list_continues(t);
        if (!more) return fail(std::move(more.error()));
        if (!*more) return out;
    }
}

Result<geom::MultiPoint> multipoint_body(Tokens& t) {
    if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
    geom::MultiPoint out;
    for (;;) {
        const Token* n = t.peek();
        // Decided anew for each point, so "(1 2, (3 4))" is read as two points just like "((1 2),
        // (3 4))".
        const bool wrapped = n && n->kind == Token::Kind::Open;
        if (wrapped) t.advance();
        auto c = coordinate(t);
        if (!c) return fail(std::move(c.error()));
        if (wrapped) {
            // A wrapped point must close its own bracket before list_continues looks for the comma
            // or the end of the outer list.
            if (auto r = expect(t, Token::Kind::Close); !r) return fail(std::move(r.error()));
        }
        out.points.push_back(*c);
        auto more = list_continues(t);
        if (!more) return fail(std::move(more.error()));
        if (!*more) return out;
    }
}

// Strips a suffix glued to the type word, as in POINTZ. No type name known to parse_wkt ends in Z
// or M, so a plain name comes back whole.
std::string without_dimension_suffix(std::string word) {
    // ZM has to be tested first: the single-letter branch would turn "POINTZM" into "POINTZ",
    // which matches no type.
    if (word.size() >= 2 && word.ends_with("ZM")) {
        word.resize(word.size() - 2);
    } else if (!word.empty() && (word.back() == 'Z' || word.back() == 'M')) {
        word.pop_back();
    }
    return word;
}

}  // namespace

// Refills current_ in place, so whatever is needed from a peeked token has to be copied out before
// this call.
void Tokens::advance() {
    auto r = lex(text_, at_, current_, false);
    // The whole text was checked by tokenize, so a failure cannot happen here;
    // should it, the text simply ends.
    has_current_ = r.has_value() && *r;
}

// The check pass comes first because advance has no way to report an error. A bad character
// anywhere therefore fails the text before any geometry is built.
Result<Tokens> tokenize(std::string_view text) {
    std::size_t at = 0;
    Token scratch;
    for (;;) {
        auto r = lex(text, at, scratch, true);
        if (!r) return fail(std::move(r.error()));
        if (!*r) break;
    }
    Tokens t(text);
    // Loads the first token, so the parser can start with peek.
    t.advance();
    return t;
}

// Reads one geometry and stops right after it; what follows is the caller's to judge, because a
// collection member may be followed by a comma. The result is an error, a geometry, or a success
// without one.
Result<std::optional<Geometry>> parse_wkt(Tokens& t, unsigned level) {
    // Bounds the recursion that nested collections cause. The outermost geometry has level 0.
    if (level > kMaxCollectionLevel) return fail("geometry collections nested too deep");
    const Token* first = t.peek();
    if (!first || first->kind != Token::Kind::Word) return fail("expected a geometry type");
    std::string type = without_dimension_suffix(first->word);
    t.advance();
    // The suffix may also stand as a word of its own: "POINT Z (1 2 3)" reads the same as "POINTZ
    // (1 2 3)".
    if (const Token* n = t.peek(); is_word(n, "Z") || is_word(n, "M") || is_word(n, "ZM")) t.advance();
    if (is_word(t.peek(), "EMPTY")) {
        t.advance();
        return std::optional<Geometry>();
    }

    if (type == "POINT") {
        if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
        auto c = coordinate(t);
        if (!c) return fail(std::move(c.error()));
        // A point takes exactly one coordinate: "POINT (1 2, 3 4)" fails here on the comma.
        if (auto r = expect(t, Token::Kind::Close); !r) return fail(std::move(r.error()));
        return std::optional<Geometry>(Geometry(geom::Point{*c}));
    }
    if (type == "LINESTRING") {
        auto line = coordinate_list(t);
        if (!line) return fail(std::move(line.error()));
        // Stored as a one-line multi geometry; write_geometry turns that shape back into
        // LINESTRING.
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
        return std::optional<Geometry>(Geometry(std::move(m)));
    }
    if (type == "GEOMETRYCOLLECTION") {
        if (auto r = expect(t, Token::Kind::Open); !r) return fail(std::move(r.error()));
        std::optional<Geometry> chosen;
        for (;;) {
            // Each member is parsed in full even after one has been chosen, so an error in a later
            // member still fails the collection and its coordinates still count.
            auto member = parse_wkt(t, level + 1);
            if (!member) return fail(std::move(member.error()));
            // The first member with a geometry wins and the others are dropped:
            // "GEOMETRYCOLLECTION (POINT EMPTY, POINT (1 2), POINT (3 4))" gives the point (1, 2).
            // If all are empty, so is the result.
            if (!chosen && *member) chosen = std::move(*member);
            auto more = list_continues(t);
            if (!more) return fail(std::move(more.error()));
            if (!*more) break;
        }
        return chosen;
    }
    return fail("'" + type + "' geometries aren't read");
}

Result<Ewkt> parse_ewkt(std::string_view text) {
    std::string_view body = geom::text::trim(text);
    Ewkt out;
    if (body.size() >= 5 && geom::text::eq_ignore_ascii_case(body.substr(0, 5), "SRID=")) {
        const std::size_t semi = body.find(';');
        if (semi == std::string_view::npos) return fail("an SRID= without the ';' before its geometry");
        // The five prefix characters hold no ';', so semi is at least 5 and the length cannot
        // wrap. In "SRID=4326;POINT (1 2)" semi is 9, the number is the 4 characters from 5, and
        // the body starts at 10.
        const std::string_view number = geom::text::trim(body.substr(5, semi - 5));
        const auto srid = geom::parse_u64(number, true);
        // Compared at 64 bits before narrowing; otherwise 4294967296 would be cut to 0.
        if (!srid || *srid > std::numeric_limits<std::uint32_t>::max()) return fail("a bad SRID");
        out.srid = static_cast<std::uint32_t>(*srid);
        body = body.substr(semi + 1);
    }
    auto tokens = tokenize(body);
    if (!tokens) return fail(std::move(tokens.error()));
    auto g = parse_wkt(*tokens, 0);
    if (!g) return fail(std::move(g.error()));
    // Exactly one geometry is allowed: "POINT (1 2) POINT (3 4)" fails here.
    if (tokens->peek()) return fail("text after the geometry");
    out.geometry = std::move(*g);
    return out;
}

}  // namespace orvella::data::wkt
