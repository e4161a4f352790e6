/*
 * Turns a geometry column stored as separate x and y number columns into one optional geometry per
 * row. An encoding name gives an encoding, its list depth picks the two coordinate leaves, and a
 * walk of the schema gives the definition levels that mark a present row and a filled list. The
 * assembly step then walks the slots of both columns together and builds each row in a nest three
 * lists deep. When the next row starts, the nest is pruned and turned into a geometry, so single
 * lines and polygons come out as multi-geometries with one member.
 */
#include "data/parquet/geoarrow.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "data/parquet/reader.hpp"

namespace orvella::data::parquet {

namespace {

// The names are in lower case because the lookup lowers the given name and compares it with these
// as they stand.
constexpr std::pair<std::string_view, GeometryEncoding> kEncodings[] = {
    {"wkb", GeometryEncoding::Wkb},
    {"point", GeometryEncoding::Point},
    {"linestring", GeometryEncoding::LineString},
    {"polygon", GeometryEncoding::Polygon},
    {"multipoint", GeometryEncoding::MultiPoint},
    {"multilinestring", GeometryEncoding::MultiLineString},
    {"multipolygon", GeometryEncoding::MultiPolygon},
};

// The coordinates of a row, always three lists deep (polygons, rings,
// points): an encoding with fewer lists fills the outer ones with a single
// member.
using Nest = std::vector<std::vector<std::vector<geom::Coord>>>;

// The number value `i` of a column of doubles or floats.
double number_at(const ColumnValues& v, std::size_t i) {
    // Any type but Float reads the doubles, so a caller must first rule out other types, as the
    // count check in assemble_geometries does.
    if (v.type == PhysicalType::Float) return static_cast<double>(v.floats[i]);
    return v.doubles[i];
}

// A column that is neither Float nor Double counts as 0 numbers, which makes its count differ from
// its value count as soon as it holds a value.
std::size_t number_count(const ColumnValues& v) {
    if (v.type == PhysicalType::Float) return v.floats.size();
    if (v.type == PhysicalType::Double) return v.doubles.size();
    return 0;
}

std::optional<geom::Geometry> geometry_of(GeometryEncoding encoding, Nest nest) {
    // Lines, rings and polygons without coordinates are no part of anything.
    for (auto& polygon : nest) {
        std::erase_if(polygon, [](const std::vector<geom::Coord>& r) { return r.empty(); });
    }
    // Polygons are pruned after their rings, since a polygon may become empty through the step
    // above. What remains has at least one coordinate at front().front().front().
    std::erase_if(nest, [](const auto& polygon) { return polygon.empty(); });
    if (nest.empty()) return std::nullopt;
    switch (encoding) {
        case GeometryEncoding::Point:
            return geom::Geometry(geom::Point{nest.front().front().front()});
        case GeometryEncoding::MultiPoint:
            return geom::Geometry(geom::MultiPoint{std::move(nest.front().front())});
        case GeometryEncoding::LineString:
        case GeometryEncoding::MultiLineString:
            return geom::Geometry(geom::MultiLineString{std::move(nest.front())});
        case GeometryEncoding::Polygon:
        case GeometryEncoding::MultiPolygon: {
            geom::MultiPolygon out;
            out.polygons.reserve(nest.size());
            for (auto& polygon : nest) out.polygons.push_back(std::move(polygon));
            return geom::Geometry(std::move(out));
        }
        case GeometryEncoding::Wkb:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<GeometryEncoding> geometry_encoding_of_name(std::string_view name) {
    const std::string lower = base::text::ascii_lowercase(name);
    for (const auto& [n, e] : kEncodings)
        if (lower == n) return e;
    return std::nullopt;
}

// The depth alone does not name the shape: LineString and MultiPoint are both 1, so geometry_of
// still needs the encoding.
int list_depth(GeometryEncoding encoding) {
    switch (encoding) {
        case GeometryEncoding::Wkb:
        case GeometryEncoding::Point:
            return 0;
        case GeometryEncoding::LineString:
        case GeometryEncoding::MultiPoint:
            return 1;
        case GeometryEncoding::Polygon:
        case GeometryEncoding::MultiLineString:
            return 2;
        case GeometryEncoding::MultiPolygon:
            return 3;
    }
    return 0;
}

// Each optional or repeated element on the path adds one definition level. For an optional
// geometry, a repeated list, a required struct and a required x, the level runs 1, 2, 2, 2, which
// gives present 1 and element {2}.
std::optional<NestedLevels> nested_levels(std::span<const SchemaElement> schema,
                                          std::size_t schema_index) {
    if (schema_index == 0 || schema_index >= schema.size()) return std::nullopt;
    // The elements from below the root down to the leaf: a walk of the tree
    // with the children each open group still has.
    struct Open {
        std::size_t index;
        std::int64_t children;
    };
    std::vector<Open> open{{0, schema[0].num_children.value_or(0)}};
    for (std::size_t i = 1; i < schema.size(); ++i) {
        while (!open.empty() && open.back().children <= 0) open.pop_back();
        // Every group has its children already, so this element belongs to no parent and the
        // schema is malformed.
        if (open.empty()) return std::nullopt;
        --open.back().children;
        if (i == schema_index) {
            if (schema[i].num_children.value_or(0) > 0) return std::nullopt;
            NestedLevels out;
            std::int16_t def = 0;
            // Entry 0 of the stack is the root, which adds no level. The last round takes the leaf
            // itself, which is not on the stack.
            for (std::size_t k = 1; k <= open.size(); ++k) {
                const SchemaElement& e = schema[k < open.size() ? open[k].index : i];
                const Repetition r = e.repetition.value_or(Repetition::Required);
                if (r != Repetition::Required) ++def;
                if (r == Repetition::Repeated) out.element.push_back(def);
                // The first element below the root is the geometry column. If it is required,
                // present is 0 and each row counts as present.
                if (k == 1) out.present = def;
            }
            return out;
        }
        const std::int64_t children = schema[i].num_children.value_or(0);
        if (children > 0) open.push_back({i, children});
    }
    return std::nullopt;
}

std::optional<CoordinateLeaves> coordinate_leaves(std::span<const LeafColumn> leaves,
                                                  std::string_view name, int depth) {
    std::optional<std::size_t> x, y;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const LeafColumn& leaf = leaves[i];
        // A coordinate leaf lies inside a struct, so its path has at least the column name and its
        // own.
        if (leaf.path.size() < 2 || leaf.path.front() != name) continue;
        if (leaf.max_repetition_level != depth) continue;
        if (leaf.type != PhysicalType::Double && leaf.type != PhysicalType::Float) continue;
        if (leaf.path.back() == "x" && !x) x = i;
        if (leaf.path.back() == "y" && !y) y = i;
    }
    if (!x || !y) return std::nullopt;
    // The two sit side by side in one struct.
    const auto& px = leaves[*x].path;
    const auto& py = leaves[*y].path;
    // Compares the paths without their last names: geometry.list.element.x pairs with
    // geometry.list.element.y, but not with a y in another group.
    if (px.size() != py.size() || !std::equal(px.begin(), px.end() - 1, py.begin()))
        return std::nullopt;
    return CoordinateLeaves{*x, *y};
}

// Take a line string with present 1, element {2} and full level 2. The slots (repetition,
// definition) (0,2), (1,2), (0,0), (0,1) give three rows: a line of two points, none for the null
// and none for the empty list.
std::variant<std::vector<std::optional<geom::Geometry>>, std::string> assemble_geometries(
    GeometryEncoding encoding, const NestedLevels& levels, const ColumnValues& x,
    const ColumnValues& y) {
    const int depth = list_depth(encoding);
    if (encoding == GeometryEncoding::Wkb || static_cast<int>(levels.element.size()) != depth)
        return std::string("the geometry column's lists do not match its encoding");
    if (x.definition_levels != y.definition_levels || x.repetition_levels != y.repetition_levels ||
        number_count(x) != number_count(y) || x.max_definition_level != y.max_definition_level ||
        x.slot_count() != y.slot_count())
        return std::string("the x and y columns of the geometry disagree");
    if (number_count(x) != x.value_count())
        return std::string("the geometry's coordinates are not numbers");
    if (depth > 0 && x.repetition_levels.size() != x.slot_count())
        return std::string("the geometry column's lists have no levels");

    std::vector<std::optional<geom::Geometry>> out;
    const std::size_t slots = x.slot_count();
    const auto& def = x.definition_levels;
    const auto& rep = x.repetition_levels;
    const std::int16_t full = x.max_definition_level;
    // How many outer lists the encoding lacks: 2 for a line string, 1 for a polygon, 0 for a
    // multipolygon. List k of the encoding is level k + pad of the nest.
    const int pad = 3 - depth;
    Nest nest;
    bool row_open = false;
    bool row_ok = false;
    // Closes the row in progress. Before the first row it does nothing, so it can be called at
    // each row start.
    auto finish = [&] {
        if (!row_open) return;
        out.push_back(row_ok ? geometry_of(encoding, std::move(nest)) : std::nullopt);
        nest.clear();
        row_open = false;
    };
    // Values are stored just for slots at the full definition level, so this index moves apart
    // from the slot index.
    std::size_t next = 0;  // the next defined value
    for (std::size_t s = 0; s < slots; ++s) {
        const std::int16_t d = def.empty() ? full : def[s];
        const int r = rep.empty() ? 0 : rep[s];
        if (r > depth) return std::string("a repetition level deeper than the geometry's lists");
        if (r == 0) {
            finish();
            row_open = true;
            row_ok = d >= levels.present;
            // The outer lists an encoding with fewer lists lacks.
            if (pad >= 1) nest.emplace_back();
            if (pad >= 2) nest.back().emplace_back();
        } else if (!row_open) {
            return std::string("the geometry column's first slot continues a row");
        }
        if (!row_ok) {
            // The values of a row given up must still be passed over, or later rows would take
            // them as their own.
            if (d == full) ++next;
            continue;
        }
        // The new element of the list at depth r (a new row at 0), and the
        // first elements of the lists it opens.
        bool coordinate = depth == 0;
        // In a polygon column a repetition level of 1 starts a ring and its first coordinate,
        // while 2 adds a coordinate to the ring already open.
        for (int k = std::max(r, 1); k <= depth; ++k) {
            // The list at this depth has no element here, so nothing deeper can have one either.
            if (d < levels.element[static_cast<std::size_t>(k - 1)]) break;
            const int at = k + pad;
            // A list continued before any was opened.
            if ((at >= 2 && nest.empty()) || (at == 3 && nest.back().empty()))
                return std::string("the geometry column's levels contradict each other");
            if (at == 1) nest.emplace_back();
            if (at == 2) nest.back().emplace_back();
            if (at == 3) coordinate = true;
        }
        if (!coordinate) continue;
        if (d != full || next >= number_count(x)) {
            // A coordinate slot without its values.
            row_ok = false;
            if (d == full) ++next;
            continue;
        }
        const geom::Coord c{number_at(x, next), number_at(y, next)};
        ++next;
        if (depth == 0) {
            nest = Nest{{{c}}};
        } else {
            nest.back().back().push_back(c);
        }
    }
    // No later slot starts a row after the last one, so it is closed here.
    finish();
    return out;
}

}  // namespace orvella::data::parquet
