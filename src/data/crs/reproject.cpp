/*
 * Runs one coordinate rule over a list, a list of lists or a whole geometry. Three small function
 * objects supply the rule, a few templates do the walking, and the exported functions pair one
 * with the other. A rule answers every coordinate, giving a NaN pair where the transform has no
 * result, so lengths and positions stay aligned with the input. Only the feature conversion at the
 * end acts on those NaN values, by dropping the geometry that holds them and counting it.
 */
#include "data/crs/reproject.hpp"

#include <bit>
#include <cstdint>
#include <optional>

#include "data/dataset.hpp"

namespace orvella::data {

namespace {

using geom::Coord;

// Built from its bits so that sign and payload are fixed. A NaN is unequal even to itself, so look
// for it with a finiteness test and not with ==.
constexpr double kFailedValue = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

// Sets both components, so a failed coordinate shows up whichever of the two is tested.
Coord or_failed(const std::optional<Coord>& c) {
    return c ? *c : Coord{kFailedValue, kFailedValue};
}

// The three per-coordinate rules. Each is a small value type so the list and
// geometry walks below are written once.
struct ToLonLat {
    const CrsTransform& t;
    Coord operator()(Coord c) const { return or_failed(t.to_lonlat(c.x, c.y)); }
};

struct FromLonLat {
    const CrsTransform& t;
    Coord operator()(Coord c) const { return or_failed(t.from_lonlat(c.x, c.y)); }
};

struct AxisOrdered {
    bool swap;
    // Borrowed, and null when no conversion is wanted. The rule object is a temporary that ends
    // with the call that built it.
    const CrsTransform* t;
    Coord operator()(Coord c) const {
        // The swap comes first so the transform always sees easting (or
        // longitude) before northing (or latitude).
        if (swap) c = Coord{c.y, c.x};
        // Without a transform an infinite component stays infinite here; the NaN pair is written
        // only on the path below.
        if (!t) return c;
        return or_failed(t->to_lonlat(c.x, c.y));
    }
};

template <class Op>
std::vector<Coord> convert_list(const std::vector<Coord>& in, const Op& op) {
    std::vector<Coord> out;
    out.reserve(in.size());
    for (const Coord& c : in) out.push_back(op(c));
    return out;
}

// An empty inner list gives an empty inner list, so index i of the result still belongs to index i
// of the input.
template <class Op>
std::vector<std::vector<Coord>> convert_lists(const std::vector<std::vector<Coord>>& in,
                                              const Op& op) {
    std::vector<std::vector<Coord>> out;
    out.reserve(in.size());
    for (const auto& list : in) out.push_back(convert_list(list, op));
    return out;
}

template <class Op>
void convert_in_place(std::vector<Coord>& list, const Op& op) {
    for (Coord& c : list) c = op(c);
}

// Takes the geometry by value and edits the alternative it holds through a pointer into the
// variant. A value holding none of the four alternatives tested here is returned as it came.
template <class Op>
geom::Geometry convert_geometry(geom::Geometry g, const Op& op) {
    if (auto* p = std::get_if<geom::Point>(&g.value)) {
        p->c = op(p->c);
    } else if (auto* mp = std::get_if<geom::MultiPoint>(&g.value)) {
        convert_in_place(mp->points, op);
    } else if (auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
        for (auto& line : ml->lines) convert_in_place(line, op);
    } else if (auto* mpoly = std::get_if<geom::MultiPolygon>(&g.value)) {
        for (auto& polygon : mpoly->polygons)
            for (auto& ring : polygon) convert_in_place(ring, op);
    }
    return g;
}

}  // namespace

double failed_coordinate_value() {
    return kFailedValue;
}

std::vector<Coord> coords_to_lonlat(const std::vector<Coord>& coords, const CrsTransform& t) {
    return convert_list(coords, ToLonLat{t});
}

std::vector<Coord> coords_from_lonlat(const std::vector<Coord>& coords, const CrsTransform& t) {
    return convert_list(coords, FromLonLat{t});
}

std::vector<Coord> coords_to_lonlat_axis_ordered(const std::vector<Coord>& coords, bool swap,
                                                 const CrsTransform* t) {
    return convert_list(coords, AxisOrdered{swap, t});
}

std::vector<std::vector<Coord>> coord_lists_to_lonlat(const std::vector<std::vector<Coord>>& lists,
                                                      const CrsTransform& t) {
    return convert_lists(lists, ToLonLat{t});
}

std::vector<std::vector<Coord>> coord_lists_from_lonlat(
    const std::vector<std::vector<Coord>>& lists, const CrsTransform& t) {
    return convert_lists(lists, FromLonLat{t});
}

std::vector<std::vector<Coord>> coord_lists_to_lonlat_axis_ordered(
    const std::vector<std::vector<Coord>>& lists, bool swap, const CrsTransform* t) {
    return convert_lists(lists, AxisOrdered{swap, t});
}

geom::Geometry geometry_to_lonlat(geom::Geometry g, const CrsTransform& t) {
    return convert_geometry(std::move(g), ToLonLat{t});
}

geom::Geometry geometry_from_lonlat(geom::Geometry g, const CrsTransform& t) {
    return convert_geometry(std::move(g), FromLonLat{t});
}

geom::Geometry geometry_to_lonlat_axis_ordered(geom::Geometry g, bool swap, const CrsTransform* t) {
    return convert_geometry(std::move(g), AxisOrdered{swap, t});
}

std::uint64_t features_to_lonlat(std::span<Feature> features, const CrsTransform& t) {
    std::uint64_t failed = 0;
    for (Feature& f : features) {
        // A feature that had no geometry to begin with is not counted as failed.
        if (!f.geometry) continue;
        // The move leaves the optional engaged with a moved-from geometry, so both branches below
        // have to write to it: one stores the result, the other resets it. One failed vertex among
        // a hundred drops the whole geometry and adds 1 to the count.
        geom::Geometry g = geometry_to_lonlat(std::move(*f.geometry), t);
        bool finite = true;
        g.all_finite(finite);
        if (finite) {
            f.geometry = std::move(g);
        } else {
            f.geometry.reset();
            ++failed;
        }
    }
    return failed;
}

}  // namespace orvella::data
