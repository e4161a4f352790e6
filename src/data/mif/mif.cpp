/*
 * Turns the bytes of a .mif and an optional .mid into one dataset with notes. The input is decoded
 * to text and cut into tokens, then parsed in a fixed order: header, objects, attribute rows,
 * coordinate conversion, features. Tokens are views, so the decoded text and the token list must
 * outlive every step that uses them. The position of an object in the geometry list is also its
 * .mid row, which is why objects without a usable geometry still take a slot. A broken column
 * list, a missing DATA word or too large a table fails the read; an unusable coordinate system or
 * an unreadable object only leaves a note.
 */
#include "data/mif/mif.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/codepage.hpp"
#include "data/crs/crs.hpp"
#include "data/crs/reproject.hpp"
#include "data/mif/coordsys.hpp"
#include "data/mif/steps.hpp"
#include "data/read/limits.hpp"
#include "data/read/rings.hpp"
#include "data/read/rules.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::mif {

namespace {

namespace text = base::text;
using geom::Coord;
using geom::Geometry;

// Charset names that stand for windows-1252 text when the bytes are not UTF-8.
constexpr std::string_view kLatinCharsets[] = {"neutral", "iso8859_1", "windowslatin1", ""};

// Header words that end a CoordSys clause.
constexpr std::string_view kClauseEnds[] = {"DATA",    "INDEX",   "UNIQUE",    "COLUMNS",
                                            "CHARSET", "VERSION", "TRANSFORM", "DELIMITER"};

bool is_word(std::string_view token, std::string_view upper_word) {
    return text::eq_ignore_ascii_case(token, upper_word);
}

// A count: ASCII digits with one optional leading "+", within 64 bits.
std::optional<std::uint64_t> count_of(std::string_view token) {
    return base::parse_u64(token, true);
}

// The column type a type word gives.
FieldType column_type(std::string_view type_token) {
    // Matched as prefixes because a size may be written straight onto the word: "Decimal(10,2)" is
    // one token and still gives Double. Type words outside this table become Text.
    constexpr std::pair<std::string_view, FieldType> kPrefixes[] = {
        {"INTEGER", FieldType::Integer},  {"SMALLINT", FieldType::Integer},
        {"LARGEINT", FieldType::Integer}, {"FLOAT", FieldType::Double},
        {"DECIMAL", FieldType::Double},
    };
    for (const auto& [prefix, ty] : kPrefixes) {
        if (text::starts_with_ignore_case(type_token, prefix)) return ty;
    }
    return FieldType::Text;
}

// Kinds that give no geometry, such as Arc and Text, are still told apart, because each has its
// own number of tokens to step over and each takes up a .mid row.
enum class Kind {
    None,
    Point,
    Line,
    Pline,
    Region,
    Rect,
    RoundRect,
    Ellipse,
    MultiPoint,
    Arc,
    Text,
    Collection
};

// Compared as whole words, so "PLINE" isn't taken for "LINE". A word that isn't here, such as a
// Pen or Brush option, is stepped over by the object loop in parse().
constexpr std::pair<std::string_view, Kind> kObjectWords[] = {
    {"NONE", Kind::None},
    {"POINT", Kind::Point},
    {"LINE", Kind::Line},
    {"PLINE", Kind::Pline},
    {"REGION", Kind::Region},
    {"RECT", Kind::Rect},
    {"ROUNDRECT", Kind::RoundRect},
    {"ELLIPSE", Kind::Ellipse},
    {"MULTIPOINT", Kind::MultiPoint},
    {"ARC", Kind::Arc},
    {"TEXT", Kind::Text},
    {"COLLECTION", Kind::Collection},
};

std::optional<Kind> object_kind(std::string_view token) {
    for (const auto& [word, kind] : kObjectWords) {
        if (is_word(token, word)) return kind;
    }
    return std::nullopt;
}

// What one object gave: a geometry, none, or nothing readable.
struct Unreadable {};

// Reads the objects of the data section one token at a time.
class ObjectReader {
  public:
    // The tokens are borrowed from the caller. The start may equal the token count, which means no
    // objects, but must not exceed it: pass_over() subtracts the cursor from the size.
    ObjectReader(std::span<const std::string_view> tokens, std::size_t at)
        : tokens_(tokens), at_(at) {}

    // Must be false before token() is called, which indexes without a check.
    bool done() const { return at_ >= tokens_.size(); }
    std::string_view token() const { return tokens_[at_]; }
    void skip() { ++at_; }

    // The object started by the current keyword token, the cursor left after it.
    std::variant<std::optional<Geometry>, Unreadable> read(Kind kind) {
        // An empty optional means the object was understood but has no geometry, so it keeps its
        // row; Unreadable means the start of the next object is unknown. On Unreadable the cursor
        // may stand inside the object, so the caller has to stop there.
        ++at_;
        switch (kind) {
            case Kind::None:
                return std::optional<Geometry>();
            case Kind::Point: {
                auto p = points(1);
                if (!p) return Unreadable{};
                return std::optional<Geometry>(Geometry(geom::Point{p->front()}));
            }
            case Kind::Line: {
                auto p = points(2);
                if (!p) return Unreadable{};
                // A plain line becomes a multi-line of one part, the same shape that pline()
                // gives.
                return std::optional<Geometry>(Geometry(geom::MultiLineString{{std::move(*p)}}));
            }
            case Kind::Pline:
                return pline();
            case Kind::Region:
                return region();
            case Kind::Rect:
            case Kind::RoundRect: {
                auto p = points(2);
                if (!p) return Unreadable{};
                // The corner radius of a rounded rectangle is passed over: the
                // corners stay square.
                if (kind == Kind::RoundRect) pass_over(1);
                const Coord a = (*p)[0];
                const Coord b = (*p)[1];
                // The two opposite corners are expanded to a closed ring: (0,0) and (4,2) give
                // (0,0), (4,0), (4,2), (0,2), (0,0).
                std::vector<std::vector<Coord>> rings{{a, {b.x, a.y}, b, {a.x, b.y}, a}};
                return polygons(std::move(rings));
            }
            case Kind::Ellipse: {
                auto p = points(2);
                if (!p) return Unreadable{};
                // The two points are opposite corners of the box around the ellipse, not a centre
                // and radii.
                geom::Polygon polygon{ellipse_ring((*p)[0].x, (*p)[0].y, (*p)[1].x, (*p)[1].y)};
                Geometry g(geom::MultiPolygon{{std::move(polygon)}});
                // Finite corners may still give a ring beyond the double range.
                bool finite = true;
                g.all_finite(finite);
                if (!finite) return Unreadable{};
                return std::optional<Geometry>(std::move(g));
            }
            case Kind::MultiPoint: {
                auto n = count(kMaxPoints);
                if (!n) return Unreadable{};
                auto p = points(*n);
                if (!p) return Unreadable{};
                return std::optional<Geometry>(Geometry(geom::MultiPoint{std::move(*p)}));
            }
            case Kind::Arc:
                // Four box coordinates and two angles. An arc gives no geometry but is still an
                // object with its own row.
                pass_over(6);
                return std::optional<Geometry>();
            case Kind::Text:
                // The string and four box coordinates. The tokenizer makes a quoted string one
                // token, so stepping over it here keeps a label reading "Point" from being taken
                // for an object keyword.
                pass_over(5);
                return std::optional<Geometry>();
            case Kind::Collection:
                // The parts of a collection are introduced by object keywords themselves. Stepping
                // over just this word would count them as separate objects and shift every later
                // .mid row.
                return Unreadable{};
        }
        return Unreadable{};
    }

  private:
    // Reads a count no larger than the limit. The cursor moves only on success.
    std::optional<std::uint64_t> count(std::uint64_t limit) {
        if (done()) return std::nullopt;
        auto n = count_of(token());
        if (!n || *n > limit) return std::nullopt;
        ++at_;
        return n;
    }

    // `n` pairs from the following tokens. The list grows only as far as the
    // tokens present allow, never from the declared count alone.
    std::optional<std::vector<Coord>> points(std::uint64_t n) {
        auto p = coordinate_pairs(tokens_, at_, static_cast<std::size_t>(n));
        // Two tokens per pair: three points move the cursor by six. On failure it stays where it
        // was.
        if (p) at_ += 2 * static_cast<std::size_t>(n);
        return p;
    }

    // Clamped to the tokens left: with 10 tokens and the cursor at 8, passing over 5 moves it by
    // 2. This keeps the cursor from going beyond the token count.
    void pass_over(std::size_t n) { at_ += std::min(n, tokens_.size() - at_); }

    // Without the word Multiple there is one section, and the next token is its point count. With
    // it, a section count comes first and each section brings its own point count.
    std::variant<std::optional<Geometry>, Unreadable> pline() {
        std::uint64_t sections = 1;
        if (!done() && is_word(token(), "MULTIPLE")) {
            ++at_;
            auto s = count(kMaxSections);
            if (!s) return Unreadable{};
            sections = *s;
        }
        geom::MultiLineString lines;
        for (std::uint64_t k = 0; k < sections; ++k) {
            auto n = count(kMaxPoints);
            if (!n) return Unreadable{};
            auto p = points(*n);
            if (!p) return Unreadable{};
            // A section with fewer than two points is no line and is dropped, but its tokens have
            // been consumed, so the following section is still read from the right place.
            if (p->size() >= 2) lines.lines.push_back(std::move(*p));
        }
        // No usable section means an object without a geometry, not an unreadable one: its row is
        // kept and reading goes on.
        if (lines.lines.empty()) return std::optional<Geometry>();
        return std::optional<Geometry>(Geometry(std::move(lines)));
    }

    // Rings are listed flat, with nothing in this syntax saying which are holes, so they are all
    // gathered before polygons() sorts them into outer rings and holes.
    std::variant<std::optional<Geometry>, Unreadable> region() {
        auto r = count(kMaxRings);
        if (!r) return Unreadable{};
        std::vector<std::vector<Coord>> rings;
        for (std::uint64_t k = 0; k < *r; ++k) {
            auto n = count(kMaxPoints);
            if (!n) return Unreadable{};
            auto p = points(*n);
            if (!p) return Unreadable{};
            rings.push_back(std::move(*p));
        }
        return polygons(std::move(rings));
    }

    static std::optional<Geometry> polygons(std::vector<std::vector<Coord>> rings) {
        auto nested = nest_rings_into_polygons(std::move(rings));
        // A failed nesting gives no geometry instead of Unreadable: the object's tokens are
        // already consumed, so the next object can still be found.
        if (!nested) return std::nullopt;
        return Geometry(std::move(*nested));
    }

    std::span<const std::string_view> tokens_;
    std::size_t at_;
};

}  // namespace

// Works on the raw bytes because the name is needed before the text can be decoded. It takes the
// first quoted string after the first "charset" in the window, in lower case: Charset
// "WindowsLatin1" gives windowslatin1. Without a closing quote the rest of the window is taken.
std::string sniff_charset_declaration(std::span<const std::uint8_t> mif) {
    const std::string_view window = text::as_chars(mif.first(std::min(mif.size(), kCharsetWindow)));
    // Decoded lossily since the window may end in the middle of a character.
    const std::string lowered = text::ascii_lowercase(text::decode_lossy(window));
    const std::size_t word = lowered.find("charset");
    if (word == std::string::npos) return {};
    const std::size_t open = lowered.find('"', word);
    if (open == std::string::npos) return {};
    const std::size_t close = lowered.find('"', open + 1);
    return lowered.substr(open + 1,
                          close == std::string::npos ? std::string::npos : close - open - 1);
}

// Valid UTF-8 wins over the declared charset, so the name matters only for other bytes. A name
// outside the Latin list falls through to lossy decoding.
std::string decode_mif_text(std::span<const std::uint8_t> bytes, std::string_view charset) {
    const std::string_view chars = text::as_chars(bytes);
    if (text::is_valid_utf8(chars)) return std::string(chars);
    const std::string name = text::ascii_lowercase(charset);
    for (std::string_view latin : kLatinCharsets) {
        if (name == latin) {
            std::string out;
            windows1252_to_text(bytes, out);
            return out;
        }
    }
    return text::decode_lossy(chars);
}

// Splits text at white space and removes quotes. Tokens point into the given text, or into
// `joined` when a quote splits a token, so the text must outlive the result and strings in
// `joined` must stay put as it grows. For example, ab"cd ef" becomes the single token abcd ef,
// while "cd"ef becomes cd and ef.
TokenList tokenize(std::string_view s) {
    constexpr std::string_view kBomChar = "\xEF\xBB\xBF";  // U+FEFF
    while (s.starts_with(kBomChar)) s.remove_prefix(kBomChar.size());
    TokenList out;
    // The token being built: the bytes [begin, end) of the text, or `buffer`
    // once a quote has split it.
    bool building = false, buffered = false;
    std::size_t begin = 0, end = 0;
    std::string buffer;
    // Adjacent bytes just extend the range without copying. In ab"cd" the range ends at 2 but c is
    // at 3, so ab is copied to the buffer and the rest is appended there.
    auto append = [&](std::size_t pos, std::size_t len) {
        if (!building) {
            building = true;
            begin = pos;
            end = pos + len;
        } else if (!buffered && end == pos) {
            end += len;
        } else {
            if (!buffered) buffer.assign(s.substr(begin, end - begin));
            buffered = true;
            buffer.append(s.substr(pos, len));
        }
    };
    auto emit = [&]() {
        if (buffered) {
            out.tokens.push_back(out.joined.emplace_back(std::move(buffer)));
            buffer.clear();
        } else {
            // Nothing is being built when the quotes were empty; the empty token still counts, so
            // that fixed token counts such as the five of a Text object hold.
            out.tokens.push_back(building ? s.substr(begin, end - begin) : std::string_view());
        }
        building = buffered = false;
    };
    bool quoted = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // An opening quote doesn't end a token in progress. One that is never closed takes the
        // rest of the text, white space included, into a single token.
        if (b == '"') {
            // A closing quote ends the token at once, even an empty one.
            if (quoted) emit();
            quoted = !quoted;
            ++i;
            continue;
        }
        std::size_t len = 1;
        bool space = false;
        if (b < 0x80) {
            space = base::text::is_ascii_white_space(b);
        } else {
            // Multi-byte characters are stepped over whole, so that white space beyond ASCII can
            // separate tokens too. Invalid bytes aren't white space and stay in the token.
            const text::Decoded d = text::decode_one(s.substr(i));
            len = d.len;
            space = d.valid && text::is_white_space(d.cp);
        }
        if (!space || quoted) {
            append(i, len);
        } else if (building) {
            emit();
        }
        i += len;
    }
    if (building) emit();
    return out;
}

base::Outcome<TableRead, DataError> read(std::span<const std::uint8_t> mif,
                                         std::optional<std::span<const std::uint8_t>> mid,
                                         std::string_view name) {
    // The declaration in the .mif also governs the .mid, which is decoded with the same name
    // below.
    const std::string charset = sniff_charset_declaration(mif);
    const std::string mif_text = decode_mif_text(mif, charset);
    if (!mid) return parse(mif_text, std::nullopt, name);
    const std::string mid_text = decode_mif_text(*mid, charset);
    return parse(mif_text, std::string_view(mid_text), name);
}

base::Outcome<TableRead, DataError> parse(std::string_view mif_text,
                                          std::optional<std::string_view> mid_text,
                                          std::string_view name) {
    const TokenList list = tokenize(mif_text);
    const std::vector<std::string_view>& tokens = list.tokens;
    std::vector<std::string> notes;

    // ---- header ----
    std::vector<Field> fields;
    char delimiter = '\t';
    // The system of the last clause that named one; registered only once the
    // header is read, so that clauses replaced later take no room in the
    // registry.
    std::optional<ClauseCrs> file_crs;
    std::size_t file_crs_note_at = 0;
    std::optional<std::size_t> data_at;
    std::size_t i = 0;
    while (i < tokens.size() && !data_at) {
        const std::string_view t = tokens[i];
        if (is_word(t, "COLUMNS")) {
            ++i;
            const auto count = i < tokens.size() ? count_of(tokens[i]) : std::nullopt;
            // Checked before the loop so that a huge declared count can't drive it.
            if (!count || *count > kMaxColumns) return DataError::message("a bad COLUMNS count");
            ++i;
            for (std::uint64_t c = 0; c < *count; ++c) {
                if (i >= tokens.size()) return DataError::message("columns cut short");
                // Names are consumed here, so a column called Data or Delimiter isn't mistaken for
                // a header word.
                Field field{std::string(tokens[i++]), FieldType::Text, std::nullopt};
                if (i < tokens.size()) field.ty = column_type(tokens[i++]);
                // A size group such as "(10)" or "(12, 2)" after the type.
                if (i < tokens.size() && tokens[i].starts_with('(')) {
                    // "(12, 2)" is two tokens and closes on the second. "( 12, 2 )" is four: three
                    // are taken by the loop and the last by the step after it. The bound keeps an
                    // unclosed group from swallowing the rest of the header.
                    bool closed = false;
                    for (int k = 0; k < 3 && i < tokens.size() && !closed; ++k)
                        closed = tokens[i++].ends_with(')');
                    if (!closed && i < tokens.size()) ++i;
                }
                fields.push_back(std::move(field));
            }
        } else if (is_word(t, "DELIMITER")) {
            ++i;
            // Reset first, so an unusable delimiter means a tab and not the one from an earlier
            // clause. A tab or space in quotes arrives intact, as the tokenizer keeps quoted white
            // space.
            delimiter = '\t';
            if (i < tokens.size()) {
                // Only a one-byte character can split the rows: the first
                // byte of a longer one would cut characters in two.
                if (!tokens[i].empty() && static_cast<unsigned char>(tokens[i].front()) < 0x80)
                    delimiter = tokens[i].front();
                ++i;
            }
        } else if (is_word(t, "COORDSYS")) {
            // The clause runs up to the next header word, which is left for the main loop to
            // handle. The span may be empty when the text ends here.
            const std::size_t start = ++i;
            auto ends_clause = [](std::string_view token) {
                for (std::string_view word : kClauseEnds) {
                    if (is_word(token, word)) return true;
                }
                return false;
            };
            while (i < tokens.size() && !ends_clause(tokens[i])) ++i;
            auto crs = coordsys_to_crs(std::span(tokens).subspan(start, i - start));
            if (crs) {
                // A clause that is read but names no system clears the earlier one; a clause that
                // fails leaves the earlier one in force and adds a note.
                file_crs = std::move(*crs);
                // Suppose one note exists when this clause is read, so the position is 1, and a
                // later clause fails and adds its note at 1. If registration then fails, its
                // message is inserted at 1 and the later note moves to 2.
                file_crs_note_at = notes.size();
            } else {
                notes.push_back(std::move(crs.error()));
            }
        } else if (is_word(t, "DATA")) {
            // The position just after the word; setting it also ends the header loop.
            data_at = ++i;
        } else {
            ++i;
        }
    }
    if (!data_at) return DataError::message("not a MIF file (no DATA section)");
    std::optional<Crs> system;
    if (file_crs) {
        auto registered = file_crs->to_crs();
        if (registered) {
            system = *registered;
        } else {
            // Told where the clause's own note would stand.
            notes.insert(notes.begin() + static_cast<std::ptrdiff_t>(file_crs_note_at),
                         std::move(registered.error()));
        }
    }

    // ---- objects ----
    std::vector<std::optional<Geometry>> geometries;
    ObjectReader objects(tokens, *data_at);
    while (!objects.done()) {
        const auto kind = object_kind(objects.token());
        if (!kind) {
            objects.skip();
            continue;
        }
        // Copied before read() moves the cursor past the keyword; the note needs it.
        const std::string keyword = text::ascii_uppercase(objects.token());
        auto object = objects.read(*kind);
        if (std::holds_alternative<Unreadable>(object)) {
            notes.push_back("object " + std::to_string(geometries.size() + 1) + " (" + keyword +
                            ") couldn't be read; the objects after it are left out");
            // Going on could miscount objects, and then attributes would land on the wrong
            // geometries.
            break;
        }
        // Empty geometries are stored too, keeping index k equal to .mid row k.
        geometries.push_back(std::move(std::get<0>(object)));
    }

    // Every object gets one value per column, .mid or not: counted before
    // they are made.
    const std::uint64_t input_bytes = mif_text.size() + (mid_text ? mid_text->size() : 0);
    if (auto e = table_cells_error(geometries.size(), fields.size(), input_bytes)) {
        return DataError::message("MIF: " + *e);
    }

    // ---- attributes ----
    std::vector<std::vector<std::string>> rows;
    if (mid_text) {
        // Rows past the last object are never used: only counted for the note.
        csv::TextRows mid = read_mid_rows(*mid_text, delimiter, fields.size(), geometries.size());
        rows = std::move(mid.rows);
        // A mismatch isn't an error: surplus rows are dropped, and objects without a row get empty
        // attributes.
        if (mid.total != geometries.size()) {
            notes.push_back("the .mid has " + std::to_string(mid.total) + " rows for " +
                            std::to_string(geometries.size()) + " objects");
        }
    } else if (!fields.empty()) {
        notes.push_back("no .mid file next to the .mif: the attributes are empty");
    }

    // ---- coordinates ----
    std::optional<CrsTransform> transform;
    // Longitude/latitude needs no conversion, and without a known system there is nothing to
    // convert from. In both cases the coordinates pass through unchanged.
    if (system && system->kind() != CrsKind::LonLat) {
        auto made = CrsTransform::make(*system);
        if (made) {
            transform = std::move(*made);
        } else {
            notes.push_back("the coordinate system: " + made.error() +
                            "; coordinates are kept as they are");
        }
    }

    // ---- features ----
    Dataset dataset(std::string(name), geom::GeometryType::None, fields);
    std::size_t failed = 0;
    for (std::size_t k = 0; k < geometries.size(); ++k) {
        std::optional<Geometry> g = std::move(geometries[k]);
        if (g && transform) {
            g = geometry_to_lonlat(std::move(*g), *transform);
            bool finite = true;
            g->all_finite(finite);
            // A point the projection can't convert spoils the whole geometry. The feature stays,
            // with its attributes but no geometry, so the feature count still matches the objects.
            if (!finite) {
                g.reset();
                ++failed;
            }
        }
        // A null row stands for an object beyond the end of the .mid, or for a missing .mid.
        dataset.push_feature(std::move(g),
                             row_values(fields, k < rows.size() ? &rows[k] : nullptr, 0));
    }
    // Set last, because the dataset was created with type None and the kind is judged from the
    // finished features.
    dataset.geometry_type = majority_layer_kind(dataset.features());
    if (failed > 0)
        notes.push_back(std::to_string(failed) +
                        " objects couldn't be converted to longitude/latitude");

    return TableRead{std::move(dataset), std::move(notes), failed};
}

}  // namespace orvella::data::mif
