// WKT tree reading, the WKT2-to-WKT1 rewrite and the lookups both share.
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/crs/wkt.hpp"

namespace orvella::data::wkt {

namespace {

using base::fail;
using base::Result;
using base::text::eq_ignore_ascii_case;

constexpr double kDegree = 0.017453292519943295;    // radians per degree
constexpr double kArcSecond = 4.84813681109536e-6;  // radians per arc-second

// Digits and underscores count at any position, even the first. parse_wkt_node therefore checks
// for a letter itself before it reads a child as a word or node.
bool is_keyword_char(char c) {
    return base::text::is_ascii_letter(c) || base::text::is_ascii_digit(c) || c == '_';
}
// Only bounds the run of characters handed to parse_f64, which decides whether the run is a
// number. A sign is allowed anywhere in the run so that exponents such as 1e-5 stay in one piece.
bool is_number_char(char c) {
    return base::text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' ||
           c == 'E';
}
// Other control characters, a vertical tab for instance, don't count as white space and make
// parse_wkt_node report unexpected text.
bool is_wkt_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool keyword_is(const WktNode& n, std::string_view kw) {
    return eq_ignore_ascii_case(n.keyword, kw);
}

bool keyword_in(const WktNode& n, std::span<const std::string_view> kws) {
    for (auto kw : kws)
        if (keyword_is(n, kw)) return true;
    return false;
}

// Scans direct children in document order, so the order of kws gives no priority: with DATUM
// listed before ENSEMBLE, an ENSEMBLE that comes first in the text still wins. The result points
// into the caller's children and is valid only while they stay in place.
const WktNode* first_child(std::span<const WktValue> children,
                           std::span<const std::string_view> kws) {
    for (const auto& c : children)
        if (const WktNode* n = c.as_node(); n && keyword_in(*n, kws)) return n;
    return nullptr;
}

// The one-element span refers to the local kw, which outlives the inner call. The returned pointer
// refers to the tree, never to kw.
const WktNode* first_child(std::span<const WktValue> children, std::string_view kw) {
    return first_child(children, std::span<const std::string_view>(&kw, 1));
}

// The number may be non-finite. Callers that can't accept that must test it or use
// first_finite_number.
const double* first_number(std::span<const WktValue> children) {
    for (const auto& c : children)
        if (const double* d = c.as_number()) return d;
    return nullptr;
}

// The number child after the first one.
const double* second_number(std::span<const WktValue> children) {
    // Texts, words and nodes in between aren't counted. In
    // ELLIPSOID["x",6378137,298.25,LENGTHUNIT["metre",1]] the result is 298.25, as the 1 belongs
    // to the nested unit.
    bool seen = false;
    for (const auto& c : children)
        if (const double* d = c.as_number()) {
            if (seen) return d;
            seen = true;
        }
    return nullptr;
}

// Zero, negative and non-finite factors are refused because callers multiply and divide by the
// factor.
bool usable_factor(double f) {
    return std::isfinite(f) && f > 0;
}

// The usable factor of a unit node (its first number), if any.
std::optional<double> unit_factor(const WktNode* unit) {
    // Accepting null lets callers pass a lookup result straight in, so an absent unit and an
    // unusable one look the same to them. Only the first number is considered; a later one never
    // stands in for a bad first.
    if (!unit) return std::nullopt;
    const double* f = first_number(unit->children);
    if (!f || !usable_factor(*f)) return std::nullopt;
    return *f;
}

// The reference must not be zero. The tolerance absorbs the rounding of printed factors:
// 0.0174532925199433 is about 3e-16 away from kDegree and counts as equal, while the shorter
// 0.01745329252 is about 3e-12 away and counts as different.
bool differs_relative(double factor, double reference) {
    return std::abs((factor - reference) / reference) > 1e-12;
}

// Degrees from a value in a unit of `w` radians.
double to_degrees(double v, double w) {
    // A value already in degrees is returned untouched, so that multiplying and dividing can't
    // disturb its last digits. With w = 0.015707963267948967 (a grad), 50 becomes 45.
    return differs_relative(w, kDegree) ? v * w / kDegree : v;
}

WktValue text_value(std::string_view s) {
    return WktValue::text(std::string(s));
}

// ---- Projection method and parameter tables ----

struct MethodRow {
    // Must be spelled as normalize_wkt_name would return it, upper case with single underscores,
    // because find_row compares it exactly.
    std::string_view wkt2;
    // Compared with the EPSG code in the node's ID before names are looked at.
    std::uint32_t code;
    std::string_view wkt1;
};
// Several rows share a WKT1 name, so the name written to PROJECTION can't be traced back to one
// row. A WKT2 name may also repeat under another code, as the spherical equidistant cylindrical
// does with 1029 and 9823. Keep the array size equal to the number of rows: a larger size would
// silently add blank rows.
constexpr std::array<MethodRow, 17> kMethods{{
    {"TRANSVERSE_MERCATOR", 9807, "Transverse_Mercator"},
    {"MERCATOR_VARIANT_A", 9804, "Mercator_1SP"},
    {"MERCATOR_VARIANT_B", 9805, "Mercator_2SP"},
    {"POPULAR_VISUALISATION_PSEUDO_MERCATOR", 1024, "Popular_Visualisation_Pseudo_Mercator"},
    {"LAMBERT_CONIC_CONFORMAL_1SP", 9801, "Lambert_Conformal_Conic_1SP"},
    {"LAMBERT_CONIC_CONFORMAL_2SP", 9802, "Lambert_Conformal_Conic_2SP"},
    {"ALBERS_EQUAL_AREA", 9822, "Albers_Conic_Equal_Area"},
    {"LAMBERT_AZIMUTHAL_EQUAL_AREA", 9820, "Lambert_Azimuthal_Equal_Area"},
    {"LAMBERT_AZIMUTHAL_EQUAL_AREA_SPHERICAL", 1027, "Lambert_Azimuthal_Equal_Area"},
    {"POLAR_STEREOGRAPHIC_VARIANT_A", 9810, "Polar_Stereographic"},
    {"POLAR_STEREOGRAPHIC_VARIANT_B", 9829, "Polar_Stereographic"},
    {"OBLIQUE_STEREOGRAPHIC", 9809, "Oblique_Stereographic"},
    {"EQUIDISTANT_CYLINDRICAL", 1028, "Equirectangular"},
    {"EQUIDISTANT_CYLINDRICAL_SPHERICAL", 1029, "Equirectangular"},
    {"EQUIDISTANT_CYLINDRICAL_SPHERICAL", 9823, "Equirectangular"},
    {"LAMBERT_CYLINDRICAL_EQUAL_AREA", 9835, "Cylindrical_Equal_Area"},
    {"LAMBERT_CYLINDRICAL_EQUAL_AREA_SPHERICAL", 9834, "Cylindrical_Equal_Area"},
}};

// Selects which unit nodes convert_parameter looks at and what the value is converted to: degrees
// for angles, the projected system's own linear unit for lengths, a plain ratio for scales.
enum class ParamKind { Angle, Length, Scale, Unknown };

struct ParamRow {
    std::string_view wkt2;
    std::uint32_t code;
    std::string_view wkt1;
    // A wrong kind would not fail; it would scale the value against the wrong reference.
    ParamKind kind;
};
// Natural-origin, false-origin and projection-centre variants fold onto shared WKT1 names: 8806,
// 8826 and 8816 all become False_Easting. The lookup rules are those of kMethods, so the WKT2
// names must be in normalized form here too.
constexpr std::array<ParamRow, 18> kParams{{
    {"LATITUDE_OF_NATURAL_ORIGIN", 8801, "Latitude_Of_Origin", ParamKind::Angle},
    {"LONGITUDE_OF_NATURAL_ORIGIN", 8802, "Central_Meridian", ParamKind::Angle},
    {"SCALE_FACTOR_AT_NATURAL_ORIGIN", 8805, "Scale_Factor", ParamKind::Scale},
    {"FALSE_EASTING", 8806, "False_Easting", ParamKind::Length},
    {"FALSE_NORTHING", 8807, "False_Northing", ParamKind::Length},
    {"LATITUDE_OF_FALSE_ORIGIN", 8821, "Latitude_Of_Origin", ParamKind::Angle},
    {"LONGITUDE_OF_FALSE_ORIGIN", 8822, "Central_Meridian", ParamKind::Angle},
    {"LATITUDE_OF_1ST_STANDARD_PARALLEL", 8823, "Standard_Parallel_1", ParamKind::Angle},
    {"LATITUDE_OF_2ND_STANDARD_PARALLEL", 8824, "Standard_Parallel_2", ParamKind::Angle},
    {"EASTING_AT_FALSE_ORIGIN", 8826, "False_Easting", ParamKind::Length},
    {"NORTHING_AT_FALSE_ORIGIN", 8827, "False_Northing", ParamKind::Length},
    {"LATITUDE_OF_STANDARD_PARALLEL", 8832, "Standard_Parallel_1", ParamKind::Angle},
    {"LONGITUDE_OF_ORIGIN", 8833, "Central_Meridian", ParamKind::Angle},
    {"LATITUDE_OF_PROJECTION_CENTRE", 8811, "Latitude_Of_Center", ParamKind::Angle},
    {"LONGITUDE_OF_PROJECTION_CENTRE", 8812, "Longitude_Of_Center", ParamKind::Angle},
    {"SCALE_FACTOR_ON_INITIAL_LINE", 8815, "Scale_Factor", ParamKind::Scale},
    {"EASTING_AT_PROJECTION_CENTRE", 8816, "False_Easting", ParamKind::Length},
    {"NORTHING_AT_PROJECTION_CENTRE", 8817, "False_Northing", ParamKind::Length},
}};

// Transformation methods whose rotations follow the coordinate-frame
// convention; TOWGS84 uses the position-vector one.
constexpr std::array<std::uint32_t, 8> kCoordinateFrameMethods{1032, 1056, 1057, 1066,
                                                               1133, 1140, 1149, 9607};

// Shared by the method and parameter tables, which both have wkt2 and code members. The result
// points into a constexpr table at namespace scope, so it stays valid, and null means that neither
// code nor name is known.
template <class Row, std::size_t N>
const Row* find_row(const std::array<Row, N>& table, std::span<const WktValue> children,
                    std::string_view name) {
    // The code is tried against the whole table before the name, so it wins where the two
    // disagree. A code the table doesn't hold falls through to the name.
    if (auto code = epsg_id(children))
        for (const auto& r : table)
            if (r.code == *code) return &r;
    // Normalizing lets spelled-out names match: "Lambert Conic Conformal (2SP)" turns into
    // LAMBERT_CONIC_CONFORMAL_2SP.
    const std::string norm = normalize_wkt_name(name);
    for (const auto& r : table)
        if (r.wkt2 == norm) return &r;
    return nullptr;
}

// A projection parameter value brought into the units WKT1 expects.
double convert_parameter(const WktNode& param, double v, ParamKind kind, double z) {
    static constexpr std::string_view kAnyUnit[] = {"UNIT", "LENGTHUNIT", "SCALEUNIT", "ANGLEUNIT"};
    const WktNode* angle_unit = first_child(param.children, "ANGLEUNIT");
    const WktNode* length_unit = first_child(param.children, "LENGTHUNIT");
    const WktNode* any_unit = first_child(param.children, kAnyUnit);

    // An angle without a usable unit is taken to be in degrees already; the unit of the
    // surrounding system isn't consulted.
    auto as_angle = [&](const WktNode* unit) {
        auto w = unit_factor(unit);
        return w ? to_degrees(v, *w) : v;
    };
    // Goes through metres into the projected system's unit, z metres long. A false easting of
    // 500000 with unit factor 1 and z = 0.3048 becomes about 1640419.95. When both units agree the
    // number is kept exactly as read. z must be positive, which the caller ensures.
    auto as_length = [&](const WktNode* unit) {
        auto x = unit_factor(unit);
        return (x && differs_relative(*x, z)) ? v * *x / z : v;
    };
    // A unit of the specific keyword is preferred over whichever unit comes first; the fallback is
    // what lets a plain UNIT work for angles and lengths.
    switch (kind) {
        case ParamKind::Angle:
            return as_angle(angle_unit ? angle_unit : any_unit);
        case ParamKind::Length:
            return as_length(length_unit ? length_unit : any_unit);
        case ParamKind::Scale: {
            auto y = unit_factor(any_unit);
            // A factor of 1 leaves the value bit for bit; a percentage with factor 0.01 turns
            // 99.96 into about 0.9996.
            return (y && std::abs(*y - 1) > 1e-12) ? v * *y : v;
        }
        // With no table row to tell what the value measures, only a unit keyword that names its
        // kind is acted on. A plain UNIT or a SCALEUNIT leaves the value alone.
        case ParamKind::Unknown:
            if (angle_unit) return as_angle(angle_unit);
            if (length_unit) return as_length(length_unit);
            return v;
    }
    return v;
}

// Unlike first_number it passes over non-finite numbers and goes on to the next one.
const double* first_finite_number(std::span<const WktValue> children) {
    for (const auto& c : children)
        if (const double* d = c.as_number(); d && std::isfinite(*d)) return d;
    return nullptr;
}

// Builds the children in the order name, GEOGCS, PROJECTION, PARAMETERs, UNIT, AUTHORITY. Only an
// unsupported axis, an absent base system or a failure in geogcrs_to_geogcs stops it; other absent
// parts are left out or given defaults.
Result<WktNode> projected_to_projcs(const WktNode& node) {
    const auto children = std::span<const WktValue>(node.children);
    // No AXIS is copied to the result, so a west or south direction would be lost without notice.
    // Such a system is accepted only if its own EPSG code is one that Crs::from_code resolves.
    if (has_west_or_south_axis(children)) {
        auto code = epsg_id(children);
        if (!code || !Crs::from_code(*code))
            return fail("axes pointing west or south aren't supported");
    }
    static constexpr std::string_view kBase[] = {"BASEGEOGCRS", "BASEGEODCRS"};
    const WktNode* base = first_child(children, kBase);
    if (!base) return fail("the projected system has no base geographic system");

    WktNode out{"PROJCS", {}};
    out.children.push_back(text_value(node_name(node)));
    // Passing false leaves out the base system's identifier; the only AUTHORITY added here is that
    // of the projected system, at the end.
    auto geogcs = geogcrs_to_geogcs(base->children, false);
    if (!geogcs) return fail(std::move(geogcs.error()));
    out.children.push_back(WktValue::node(std::move(*geogcs)));

    static constexpr std::string_view kLinear[] = {"LENGTHUNIT", "UNIT"};
    // These defaults hold when no linear unit is found. A unit with an unusable factor keeps its
    // name but is given a factor of 1.
    std::string unit_name = "metre";
    double z = 1;
    if (const WktNode* unit = find_unit_node(children, kLinear)) {
        unit_name = std::string(node_name(*unit));
        z = unit_factor(unit).value_or(1.0);
    }

    // A system without a CONVERSION is still rewritten, just without PROJECTION and PARAMETER
    // nodes.
    if (const WktNode* conversion = first_child(children, "CONVERSION")) {
        static constexpr std::string_view kMethod[] = {"METHOD", "PROJECTION"};
        std::string method_name;
        if (const WktNode* method = first_child(conversion->children, kMethod)) {
            const auto name = node_name(*method);
            const MethodRow* row = find_row(kMethods, method->children, name);
            // An unknown method keeps the spelling of the input instead of causing a failure.
            method_name = row ? std::string(row->wkt1) : std::string(name);
        }
        // The empty vector is spelled out to pick the overload that adds only the name, giving a
        // PROJECTION with a single child.
        out.children.push_back(
            WktValue::node(named_node("PROJECTION", method_name, std::vector<WktValue>{})));
        for (const auto& c : conversion->children) {
            const WktNode* p = c.as_node();
            if (!p || !keyword_is(*p, "PARAMETER")) continue;
            const double* v = first_finite_number(p->children);
            // A parameter without a finite number is dropped, since there is nothing to convert.
            if (!v) continue;
            const auto name = node_name(*p);
            const ParamRow* row = find_row(kParams, p->children, name);
            // Lengths are expressed in units of z here, and the same z is written to UNIT below.
            // The two must stay in step, or false eastings and northings would be read at the
            // wrong scale.
            const double value = convert_parameter(*p, *v, row ? row->kind : ParamKind::Unknown, z);
            out.children.push_back(WktValue::node(
                named_node("PARAMETER", row ? row->wkt1 : name, WktValue::number(value))));
        }
    }
    out.children.push_back(WktValue::node(named_node("UNIT", unit_name, WktValue::number(z))));
    if (auto auth = authority_node(children))
        out.children.push_back(WktValue::node(std::move(*auth)));
    return out;
}

}  // namespace

// ---- Values ----

const std::string* WktValue::as_text() const {
    // Null for a bare word as well as for numbers and nodes: quoted text and words are distinct
    // alternatives, so "EAST" in quotes is not the word EAST.
    const auto* t = std::get_if<WktText>(&v);
    return t ? &t->value : nullptr;
}
const double* WktValue::as_number() const {
    return std::get_if<double>(&v);
}
const std::string* WktValue::as_word() const {
    const auto* w = std::get_if<WktWord>(&v);
    return w ? &w->value : nullptr;
}
const WktNode* WktValue::as_node() const {
    return std::get_if<WktNode>(&v);
}
// The mutable overload is what lets read_bound_crs append to a DATUM inside a finished tree.
WktNode* WktValue::as_node() {
    return std::get_if<WktNode>(&v);
}

void WktCursor::skip_white_space() {
    while (pos < text.size() && is_wkt_space(text[pos])) ++pos;
}

// ---- Tree reading ----

std::string_view read_wkt_keyword(WktCursor& cursor) {
    // Skips no white space first, so the cursor must already stand on the keyword. If it doesn't,
    // the result is empty and the cursor stays put. The view refers to the cursor's text and is
    // valid no longer than that.
    const std::size_t start = cursor.pos;
    while (!cursor.at_end() && is_keyword_char(cursor.peek())) ++cursor.pos;
    return cursor.text.substr(start, cursor.pos - start);
}

// Expects the cursor on the keyword and leaves it just behind the closing bracket; whatever
// follows there is for the caller to check. After a failure the cursor stands wherever reading
// stopped. Nested nodes are read by recursion with depth + 1, and the limit keeps hostile nesting
// from using up the stack.
Result<WktNode> parse_wkt_node(WktCursor& cursor, int depth) {
    if (depth >= kMaxNodeDepth) return fail("the coordinate system is nested too deeply");
    const std::string_view keyword = read_wkt_keyword(cursor);
    if (keyword.empty()) return fail("the coordinate system isn't WKT");
    cursor.skip_white_space();
    if (cursor.at_end() || (cursor.peek() != '[' && cursor.peek() != '('))
        return fail("expected '[' after " + std::string(keyword));
    // Either bracket style is allowed, but a node must close with the style it opened with. Nested
    // nodes choose theirs independently.
    const char close = cursor.peek() == '[' ? ']' : ')';
    ++cursor.pos;

    WktNode node{std::string(keyword), {}};
    auto unexpected = [&] { return fail("unexpected text in " + node.keyword); };
    bool after_comma = false;
    for (;;) {
        cursor.skip_white_space();
        if (cursor.at_end()) return unexpected();
        const char c = cursor.peek();
        // Accepts an empty node such as A[]. A bracket right after a comma, as in A["x",], doesn't
        // qualify and ends up as unexpected text below.
        if (c == close && node.children.empty() && !after_comma) {
            ++cursor.pos;
            return node;
        }
        if (c == '"') {
            ++cursor.pos;
            std::string value;
            bool closed = false;
            while (!cursor.at_end()) {
                const char ch = cursor.peek();
                ++cursor.pos;
                if (ch == '"') {
                    // A doubled quote stands for one quote inside the text: "a""b" is read as a"b.
                    // A single quote ends the text, and append_text doubles quotes again when
                    // writing.
                    if (!cursor.at_end() && cursor.peek() == '"') {
                        value.push_back('"');
                        ++cursor.pos;
                        continue;
                    }
                    closed = true;
                    break;
                }
                value.push_back(ch);
            }
            if (!closed) return fail("a quoted name isn't closed");
            node.children.push_back(WktValue::text(std::move(value)));
        } else if (base::text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
            // The whole run is taken before parsing, so the error message can quote all of it and
            // not just the part up to the first bad character.
            const std::size_t start = cursor.pos;
            while (!cursor.at_end() && is_number_char(cursor.peek())) ++cursor.pos;
            const std::string_view run = cursor.text.substr(start, cursor.pos - start);
            base::NumberOptions opt;
            opt.allow_inf_nan = false;
            auto v = base::parse_f64(run, opt);
            if (!v) return fail("'" + base::text::quoted_prefix(run) + "' isn't a number");
            node.children.push_back(WktValue::number(*v));
        } else if (base::text::is_ascii_letter(c)) {
            // A word and a node both begin with letters and differ only in the bracket that
            // follows, with white space allowed before it. In AXIS["Easting",EAST,ORDER[1]] EAST
            // becomes a word and ORDER a node.
            const std::size_t start = cursor.pos;
            const std::string_view word = read_wkt_keyword(cursor);
            cursor.skip_white_space();
            if (!cursor.at_end() && (cursor.peek() == '[' || cursor.peek() == '(')) {
                // Goes back to the first letter because the recursive call reads the keyword
                // itself.
                cursor.pos = start;
                auto child = parse_wkt_node(cursor, depth + 1);
                if (!child) return child;
                node.children.push_back(WktValue::node(std::move(*child)));
            } else {
                node.children.push_back(WktValue::word(std::string(word)));
            }
        } else {
            return unexpected();
        }

        // After a value only a comma or this node's own closing bracket may follow, so two values
        // separated by mere white space are an error, as is a bracket of the other style.
        cursor.skip_white_space();
        if (cursor.at_end()) return fail("expected ',' in " + node.keyword);
        const char next = cursor.peek();
        if (next == ',') {
            ++cursor.pos;
            after_comma = true;
            continue;
        }
        if (next == close) {
            ++cursor.pos;
            return node;
        }
        return fail("expected ',' in " + node.keyword);
    }
}

// ---- Rewriting ----

Result<WktNode> read_wkt(WktNode node, int depth) {
    // Counts the steps through compound and bound systems, separately from the nesting limit of
    // the parser. read_bound_crs passes its depth back in, so the two functions share one count.
    if (depth >= kMaxRewriteDepth) return fail("the coordinate system is nested too deeply");
    static constexpr std::string_view kProjected[] = {"PROJCRS", "PROJECTEDCRS"};
    static constexpr std::string_view kGeographic[] = {"GEOGCRS", "GEODCRS", "GEODETICCRS",
                                                       "GEOGRAPHICCRS"};
    static constexpr std::string_view kCompound[] = {"COMPOUNDCRS", "COMPD_CS"};
    if (keyword_in(node, kProjected)) return projected_to_projcs(node);
    if (keyword_in(node, kGeographic)) return geogcrs_to_geogcs(node.children, true);
    // Only the first horizontal member is kept, in WKT1 compounds as well as WKT2 ones; a vertical
    // part is dropped. That member may itself be a bound or WKT2 system, hence the recursion.
    if (keyword_in(node, kCompound)) {
        const WktNode* horizontal = horizontal_part(node.children);
        if (!horizontal) return fail("the compound coordinate system has no horizontal part");
        return read_wkt(*horizontal, depth + 1);
    }
    if (keyword_is(node, "BOUNDCRS")) return read_bound_crs(node.children, depth);
    // WKT1 systems arrive here and pass unchanged, and so does any keyword not handled above.
    // Success therefore doesn't mean that the node is a GEOGCS or PROJCS.
    return node;
}

// Takes children rather than a node so that it serves a BASEGEOGCRS as well as a full system.
// Writes name, DATUM, PRIMEM, UNIT and AUTHORITY in that order, leaving out those it has no data
// for.
Result<WktNode> geogcrs_to_geogcs(std::span<const WktValue> children, bool keep_authority) {
    // The name of a geographic system is its first child when that is a text;
    // the children here are those of the system itself.
    std::string_view name;
    if (!children.empty())
        if (const std::string* t = children.front().as_text()) name = *t;

    // A geodetic system can also be geocentric, for example with CS[Cartesian,3], and a GEOGCS
    // can't express that. A system without a CS node is let through.
    if (const WktNode* cs = first_child(children, "CS"); cs && !cs->children.empty())
        if (const std::string* w = cs->children.front().as_word();
            w && !eq_ignore_ascii_case(*w, "ellipsoidal"))
            return fail(*w + " coordinate systems aren't supported");

    static constexpr std::string_view kAngular[] = {"ANGLEUNIT", "UNIT"};
    // Used twice: as the fallback unit of the prime meridian and as the UNIT written at the end.
    const WktNode* angle_unit = find_unit_node(children, kAngular);

    WktNode out{"GEOGCS", {}};
    out.children.push_back(text_value(name));

    static constexpr std::string_view kDatum[] = {"DATUM", "TRF", "ENSEMBLE", "GEODETICDATUM"};
    if (const WktNode* datum = first_child(children, kDatum)) {
        WktNode d{"DATUM", {}};
        d.children.push_back(text_value(node_name(*datum)));
        static constexpr std::string_view kEllipsoid[] = {"SPHEROID", "ELLIPSOID"};
        if (const WktNode* e = first_child(datum->children, kEllipsoid)) {
            static constexpr std::string_view kLength[] = {"UNIT", "LENGTHUNIT"};
            // The semi-major axis is written in metres, so 6378.137 with a unit factor of 1000
            // becomes 6378137. Without a usable unit it is taken as metres.
            const double length_factor =
                unit_factor(first_child(e->children, kLength)).value_or(1.0);
            const double* a = first_number(e->children);
            // An ellipsoid without a finite first number is an error, whereas a datum without any
            // ellipsoid is written with its name alone.
            if (!a || !std::isfinite(*a))
                return fail("the ellipsoid " + std::string(node_name(*e)) +
                            " has no semi-major axis");
            std::vector<WktValue> sph;
            sph.push_back(WktValue::number(*a * length_factor));
            // The inverse flattening is a ratio and so isn't scaled by the length unit. If it is
            // absent or non-finite, SPHEROID gets only the axis.
            if (const double* rf = second_number(e->children); rf && std::isfinite(*rf))
                sph.push_back(WktValue::number(*rf));
            d.children.push_back(
                WktValue::node(named_node("SPHEROID", node_name(*e), std::move(sph))));
        }
        out.children.push_back(WktValue::node(std::move(d)));
    }

    static constexpr std::string_view kPrimem[] = {"PRIMEM", "PRIMEMERIDIAN"};
    const WktNode* pm = first_child(children, kPrimem);
    // A meridian placed directly in the system takes precedence; one inside the datum node is used
    // only when there is none.
    if (!pm) {
        static constexpr std::string_view kPmHolder[] = {"TRF", "GEODETICDATUM", "DATUM"};
        if (const WktNode* holder = first_child(children, kPmHolder))
            pm = first_child(holder->children, kPrimem);
    }
    if (pm) {
        static constexpr std::string_view kPmUnit[] = {"UNIT", "ANGLEUNIT"};
        // The meridian's own unit comes first, then the system's angular unit. With neither, the
        // longitude is kept as written. In grads, 2.5969213 becomes about 2.3372292 degrees.
        auto w = unit_factor(first_child(pm->children, kPmUnit));
        if (!w) w = unit_factor(angle_unit);
        const double* lon = first_number(pm->children);
        std::vector<WktValue> pm_children;
        // Without a finite longitude the PRIMEM is still written, holding only its name.
        if (lon && std::isfinite(*lon))
            pm_children.push_back(WktValue::number(w ? to_degrees(*lon, *w) : *lon));
        out.children.push_back(
            WktValue::node(named_node("PRIMEM", node_name(*pm), std::move(pm_children))));
    }

    // A usable factor implies that angle_unit isn't null, so dereferencing it is fine here.
    // Without one no UNIT is written.
    if (auto a = unit_factor(angle_unit))
        out.children.push_back(
            WktValue::node(named_node("UNIT", node_name(*angle_unit), WktValue::number(*a))));
    if (keep_authority)
        if (auto auth = authority_node(children))
            out.children.push_back(WktValue::node(std::move(*auth)));
    return out;
}

// Rewrites the source system and records the transformation as a TOWGS84 in its datum. When the
// transformation can't be expressed that way, the rewritten source is returned without it rather
// than failing.
Result<WktNode> read_bound_crs(std::span<const WktValue> children, int depth) {
    const WktNode* source_holder = nullptr;
    const WktNode* transformation = nullptr;
    // There is no early exit, so the last node of each keyword wins, unlike with first_child.
    for (const auto& c : children) {
        const WktNode* n = c.as_node();
        if (!n) continue;
        if (keyword_is(*n, "SOURCECRS")) source_holder = n;
        if (keyword_is(*n, "ABRIDGEDTRANSFORMATION")) transformation = n;
    }
    // The system is the first node inside SOURCECRS; texts, numbers and words before it are
    // skipped.
    const WktNode* source = nullptr;
    if (source_holder)
        for (const auto& c : source_holder->children)
            if ((source = c.as_node())) break;
    if (!source) return fail("the bound coordinate system has no source");

    auto s = read_wkt(*source, depth + 1);
    if (!s || !transformation) return s;

    bool coordinate_frame = false;
    // The convention is recognised by code or, failing that, by the method's name containing
    // COORDINATE_FRAME once normalized. This decides the sign of the rotations below.
    if (const WktNode* method = first_child(transformation->children, "METHOD")) {
        auto code = epsg_id(method->children);
        for (auto cf : kCoordinateFrameMethods)
            if (code && *code == cf) coordinate_frame = true;
        if (!coordinate_frame)
            coordinate_frame = normalize_wkt_name(node_name(*method)).find("COORDINATE_FRAME") !=
                               std::string::npos;
    }

    const auto tc = std::span<const WktValue>(transformation->children);
    auto tx = bound_parameter(tc, 8605, "X_AXIS_TRANSLATION", BoundConversion::Metres);
    auto ty = bound_parameter(tc, 8606, "Y_AXIS_TRANSLATION", BoundConversion::Metres);
    auto tz = bound_parameter(tc, 8607, "Z_AXIS_TRANSLATION", BoundConversion::Metres);
    // A shift needs all three translations. If one is absent or non-finite, no TOWGS84 is written,
    // even when rotations are given.
    if (!tx || !ty || !tz) return s;
    auto rx = bound_parameter(tc, 8608, "X_AXIS_ROTATION", BoundConversion::ArcSeconds);
    auto ry = bound_parameter(tc, 8609, "Y_AXIS_ROTATION", BoundConversion::ArcSeconds);
    auto rz = bound_parameter(tc, 8610, "Z_AXIS_ROTATION", BoundConversion::ArcSeconds);
    auto ds = bound_parameter(tc, 8611, "SCALE_DIFFERENCE", BoundConversion::PartsPerMillion);

    // TOWGS84 gets either three values or seven. One rotation or the scale being present is enough
    // for seven, with zeros filling in the others.
    std::vector<double> values{*tx, *ty, *tz};
    if (rx || ry || rz || ds) {
        // 0 - r rather than -r: a zero rotation stays +0 and is written 0.
        for (const auto& r : {rx, ry, rz}) {
            const double v = r.value_or(0.0);
            // The two conventions differ only in the sign of the rotations: 0.5 in a
            // coordinate-frame method is written as -0.5. Translations and scale are the same in
            // both.
            values.push_back(coordinate_frame ? 0.0 - v : v);
        }
        values.push_back(ds.value_or(0.0));
    }

    // Points into s, which is changed in place before it is returned. The GEOGCS is either the
    // result itself or a direct child of it, as in the PROJCS built above.
    WktNode* g = nullptr;
    if (keyword_is(*s, "GEOGCS")) {
        g = &*s;
    } else {
        for (auto& c : s->children)
            if (WktNode* n = c.as_node(); n && keyword_is(*n, "GEOGCS")) {
                g = n;
                break;
            }
    }
    // A result without a GEOGCS, or a GEOGCS without a DATUM, is returned as it is, since there is
    // no place for the shift.
    if (!g) return s;
    for (auto& c : g->children)
        if (WktNode* d = c.as_node(); d && keyword_is(*d, "DATUM")) {
            d->children.push_back(WktValue::node(WktNode{"TOWGS84", number_nodes(values)}));
            break;
        }
    return s;
}

// ---- Lookups ----

std::string normalize_wkt_name(std::string_view name) {
    // Each run of characters other than ASCII letters and digits becomes one underscore, written
    // only when another letter or digit follows, so none stands at either end. "Mercator (variant
    // A)" gives MERCATOR_VARIANT_A, and a name already in this form comes back unchanged.
    std::string out;
    out.reserve(name.size());
    bool pending_gap = false;
    for (char c : name) {
        if (base::text::is_ascii_letter(c) || base::text::is_ascii_digit(c)) {
            if (pending_gap && !out.empty()) out.push_back('_');
            pending_gap = false;
            out.push_back(base::text::ascii_upper(c));
        } else {
            pending_gap = true;
        }
    }
    return out;
}

std::string_view node_name(const WktNode& node) {
    // The view refers to text stored in the node and must not outlive it. It is empty when the
    // first child isn't quoted text.
    if (!node.children.empty())
        if (const std::string* t = node.children.front().as_text()) return *t;
    return {};
}

std::optional<std::uint32_t> id_code(std::span<const WktValue> children) {
    // The code is expected in second place, after the authority's name, and may be quoted or a
    // plain number: both ID["EPSG",9807] and AUTHORITY["EPSG","9807"] give 9807.
    if (children.size() < 2) return std::nullopt;
    const WktValue& v = children[1];
    if (const std::string* t = v.as_text()) {
        auto n = base::parse_u64(base::text::trim(*t), true);
        if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(*n);
    }
    if (const double* d = v.as_number()) {
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        // The range must be checked before the cast, as converting an out-of-range double to an
        // integer is undefined. Fractions are refused, not rounded.
        if (!(*d >= 1 && *d <= 4294967295.0) || std::floor(*d) != *d) return std::nullopt;
        return static_cast<std::uint32_t>(*d);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> epsg_id(std::span<const WktValue> children) {
    // Looks only at the first ID child. An AUTHORITY node isn't considered, and if the first ID
    // names another authority, later ones aren't tried.
    const WktNode* id = first_child(children, "ID");
    if (!id || id->children.empty()) return std::nullopt;
    const std::string* auth = id->children.front().as_text();
    if (!auth || !eq_ignore_ascii_case(*auth, "EPSG")) return std::nullopt;
    return id_code(id->children);
}

bool has_west_or_south_axis(std::span<const WktValue> children) {
    for (const auto& c : children) {
        const WktNode* axis = c.as_node();
        if (!axis || !keyword_is(*axis, "AXIS")) continue;
        // On an axis with a MERIDIAN the direction is relative to that meridian, as in polar
        // systems, so SOUTH there doesn't mean a south-pointing grid axis.
        if (first_child(axis->children, "MERIDIAN")) continue;
        // Only bare words count as directions; an axis whose quoted name is "West" isn't matched.
        for (const auto& a : axis->children)
            if (const std::string* w = a.as_word();
                w && (eq_ignore_ascii_case(*w, "WEST") || eq_ignore_ascii_case(*w, "SOUTH")))
                return true;
    }
    return false;
}

const WktNode* find_unit_node(std::span<const WktValue> children,
                              std::span<const std::string_view> keywords) {
    // A unit given for the whole system wins over units inside axes. Otherwise the first axis that
    // carries a fitting unit speaks for all of them; differing units on later axes aren't noticed.
    if (const WktNode* n = first_child(children, keywords)) return n;
    for (const auto& c : children)
        if (const WktNode* axis = c.as_node(); axis && keyword_is(*axis, "AXIS"))
            if (const WktNode* n = first_child(axis->children, keywords)) return n;
    return nullptr;
}

std::optional<WktNode> authority_node(std::span<const WktValue> children) {
    static constexpr std::string_view kIds[] = {"AUTHORITY", "ID"};
    const WktNode* id = first_child(children, kIds);
    if (!id) return std::nullopt;
    WktNode out{"AUTHORITY", {}};
    // Copies just the authority's name and the code, so ID["EPSG",4326,URI["x"]] becomes
    // AUTHORITY["EPSG",4326]. The code keeps its kind, number or text.
    for (std::size_t i = 0; i < id->children.size() && i < 2; ++i)
        out.children.push_back(id->children[i]);
    return out;
}

const WktNode* horizontal_part(std::span<const WktValue> children) {
    // BOUNDCRS belongs here because read_wkt resolves it in its next step. As with any first_child
    // lookup, the position in the text decides, not the order of this list.
    static constexpr std::string_view kHorizontal[] = {
        "GEOGCS",   "PROJCS",      "GEOGCRS",      "GEODCRS",      "PROJCRS",
        "BOUNDCRS", "GEODETICCRS", "PROJECTEDCRS", "GEOGRAPHICCRS"};
    return first_child(children, kHorizontal);
}

// Returns the value in the unit TOWGS84 uses for it: metres, arc-seconds or parts per million.
// normalized_name must be in the form normalize_wkt_name produces.
std::optional<double> bound_parameter(std::span<const WktValue> children, std::uint32_t epsg_code,
                                      std::string_view normalized_name,
                                      BoundConversion conversion) {
    const WktNode* param = nullptr;
    for (const auto& c : children) {
        const WktNode* p = c.as_node();
        if (!p || !keyword_is(*p, "PARAMETER")) continue;
        auto code = epsg_id(p->children);
        // Code and name are tested together on each parameter, so the first one that fits either
        // way is taken, even if its code is a different one.
        if ((code && *code == epsg_code) || normalize_wkt_name(node_name(*p)) == normalized_name) {
            param = p;
            break;
        }
    }
    if (!param) return std::nullopt;
    const double* v = first_number(param->children);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    static constexpr std::string_view kUnits[] = {"UNIT", "SCALEUNIT", "ANGLEUNIT", "LENGTHUNIT"};
    const auto f = unit_factor(first_child(param->children, kUnits));
    switch (conversion) {
        case BoundConversion::Metres:
            return f ? *v * *f : *v;
        case BoundConversion::ArcSeconds:
            // A unit factor gives radians, which are divided back into arc-seconds. Without a unit
            // the value is taken to be in arc-seconds already.
            return f ? *v * *f / kArcSecond : *v;
        case BoundConversion::PartsPerMillion: {
            double r;
            // Brings the value to a plain ratio. Without a unit, a number within 0.01 of 1 is read
            // as a full scale factor and anything else as parts per million, so 1.0000025 is kept
            // and 2.5 becomes 0.0000025.
            if (f)
                r = *v * *f;
            else
                r = std::abs(*v - 1) < 0.01 ? *v : *v * 1e-6;
            // Both ways of stating the scale meet here: 1.0000025 loses its 1, and 0.0000025 is
            // already a difference. Either one ends up as 2.5 parts per million.
            const double d = std::abs(r - 1) < 0.01 ? r - 1 : r;
            // Rounds to six decimals of a part per million, which removes the noise left by
            // subtracting 1 from a number close to it.
            return std::round(d * 1e12) / 1e6;  // std::round rounds halves away from zero
        }
    }
    return std::nullopt;
}

// ---- Parameter and node steps ----

std::vector<ParameterEntry> parameters(std::span<const WktValue> children) {
    // Keeps document order and duplicates. Values are returned as written, with no unit applied,
    // unlike those convert_parameter produces.
    std::vector<ParameterEntry> out;
    for (const auto& c : children) {
        const WktNode* p = c.as_node();
        if (!p || !keyword_is(*p, "PARAMETER")) continue;
        // A non-finite number (an overflowing literal) is passed over, not
        // taken for the parameter's value.
        const double* v = first_finite_number(p->children);
        if (!v) continue;
        out.push_back({normalize_wkt_name(node_name(*p)), *v});
    }
    return out;
}

std::optional<double> parameter_value(std::span<const ParameterEntry> entries,
                                      std::span<const std::string_view> alternatives) {
    // The order of alternatives sets the priority, not the order of entries; among entries of the
    // same name the first wins. Names are compared exactly, so alternatives must be in normalized
    // form.
    for (auto alt : alternatives)
        for (const auto& e : entries)
            if (e.name == alt) return e.value;
    return std::nullopt;
}

std::vector<double> numbers(std::span<const WktValue> values) {
    std::vector<double> out;
    // Takes direct number children only and doesn't filter out non-finite ones.
    for (const auto& v : values)
        if (const double* d = v.as_number()) out.push_back(*d);
    return out;
}

std::vector<WktValue> number_nodes(std::span<const double> values) {
    std::vector<WktValue> out;
    out.reserve(values.size());
    for (double v : values) out.push_back(WktValue::number(v));
    return out;
}

WktNode named_node(std::string_view keyword, std::string_view name, WktValue child) {
    WktNode n{std::string(keyword), {}};
    n.children.push_back(text_value(name));
    n.children.push_back(std::move(child));
    return n;
}

WktNode named_node(std::string_view keyword, std::string_view name,
                   std::vector<WktValue> children) {
    WktNode n{std::string(keyword), {}};
    n.children.reserve(children.size() + 1);
    n.children.push_back(text_value(name));
    // The vector was passed by value, so its elements can be moved from without touching the
    // caller's data.
    for (auto& c : children) n.children.push_back(std::move(c));
    return n;
}

namespace {
// Iterative so that a deep tree built in code cannot exhaust the stack.
void append_text(std::string& out, const WktNode& root) {
    // One open node and the index of its next child to write. The nodes are only pointed to, so
    // the tree must not change while it is written.
    struct Frame {
        const WktNode* node;
        std::size_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    out += root.keyword;
    out.push_back('[');
    while (!stack.empty()) {
        // This reference is invalid once something is pushed onto the stack. That is why the index
        // is advanced before the push, and why nothing uses f after it.
        Frame& f = stack.back();
        // The closing bracket is written only when a node's children are used up, which also
        // handles nodes without any.
        if (f.next == f.node->children.size()) {
            out.push_back(']');
            stack.pop_back();
            continue;
        }
        const WktValue& v = f.node->children[f.next];
        if (f.next++ > 0) out.push_back(',');
        if (const std::string* t = v.as_text()) {
            out.push_back('"');
            for (char c : *t) {
                if (c == '"') out.push_back('"');
                out.push_back(c);
            }
            out.push_back('"');
        } else if (const double* d = v.as_number()) {
            base::append_plain_number(out, *d);
        } else if (const std::string* w = v.as_word()) {
            out += *w;
        } else if (const WktNode* n = v.as_node()) {
            out += n->keyword;
            out.push_back('[');
            // Only the opening part is written here. The loop goes on with the child's frame and
            // returns to the parent at the index already advanced.
            stack.push_back({n, 0});
        }
    }
}
}  // namespace

// Output always uses square brackets and has no white space between values, whatever the input
// looked like: AXIS( "E" , EAST ) comes back as AXIS["E",EAST].
std::string to_text(const WktNode& node) {
    std::string out;
    append_text(out, node);
    return out;
}

}  // namespace orvella::data::wkt
