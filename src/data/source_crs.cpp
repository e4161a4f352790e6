/*
 * Pairs a coordinate system with its transform as a SourceCrs and uses the pair to carry boxes and
 * geometries to and from longitude/latitude. from_code looks up a code and hands over to
 * transform; when either cannot use the system, it adds a warning and returns a default SourceCrs.
 * The conversions return their input unchanged when identity() holds. Otherwise boxes go through
 * edge_bounds, which samples their edges.
 */
#include "data/source_crs.hpp"

#include <algorithm>
#include <variant>

#include "base/text.hpp"
#include "data/crs/reproject.hpp"

namespace orvella::data::source_crs {

namespace {

constexpr int kEdgeSteps = 16;  // 17 points along each edge

// The box around the points of 17 per edge of `box` that `convert` maps.
template <class Convert>
geom::Extent edge_bounds(const geom::Extent& box, Convert&& convert) {
    geom::Extent out;
    auto take = [&](double x, double y) {
        // A point that `convert` cannot map is left out, so the result covers only the part of the
        // edges that has an image.
        if (auto c = convert(x, y)) out.include(*c);
    };
    const double w = box.max_x - box.min_x;
    const double h = box.max_y - box.min_y;
    // Straight edges can bend under a projection, so corners alone could miss the widest point. A
    // box 32 wide is sampled every 2 units; the interior is not visited.
    for (int i = 0; i <= kEdgeSteps; ++i) {
        const double f = static_cast<double>(i) / kEdgeSteps;
        const double x = box.min_x + w * f;
        const double y = box.min_y + h * f;
        take(x, box.min_y);
        take(x, box.max_y);
        take(box.min_x, y);
        take(box.max_x, y);
    }
    return out;
}

}  // namespace

bool SourceCrs::identity() const {
    return std::holds_alternative<CrsTransform::Identity>(transform.variant());
}

SourceCrs transform(const Crs& crs, std::vector<std::string>& warnings) {
    if (crs.kind() == CrsKind::LonLat) return SourceCrs{};
    auto made = CrsTransform::make(crs);
    if (!made) {
        warnings.push_back(made.error() + "; read as longitude/latitude");
        return SourceCrs{};
    }
    return SourceCrs{crs, std::move(*made)};
}

SourceCrs from_code(bool has_code, std::uint32_t code, std::vector<std::string>& warnings) {
    // Code 0 counts as no code given and brings no warning.
    if (!has_code || code == 0) return SourceCrs{};
    const std::optional<Crs> crs = Crs::from_code(code);
    if (!crs) {
        warnings.push_back("unknown coordinate system EPSG:" + std::to_string(code) +
                           "; read as longitude/latitude");
        return SourceCrs{};
    }
    return transform(*crs, warnings);
}

geom::Extent clamp_lonlat(const geom::Extent& box) {
    // Latitude stops short of the poles, where projections such as Mercator run to infinity.
    return geom::Extent{std::clamp(box.min_x, -180.0, 180.0), std::clamp(box.min_y, -89.9, 89.9),
                        std::clamp(box.max_x, -180.0, 180.0), std::clamp(box.max_y, -89.9, 89.9)};
}

geom::Extent box_from_lonlat(const SourceCrs& crs, const geom::Extent& box) {
    if (crs.identity()) return box;
    const geom::Extent clamped = clamp_lonlat(box);
    // NaN stays NaN through the clamps and leaves the box unordered.
    if (clamped.is_empty()) return geom::Extent::empty();
    return edge_bounds(clamped,
                       [&](double x, double y) { return crs.transform.from_lonlat(x, y); });
}

geom::Extent extent_to_lonlat(const SourceCrs& crs, const geom::Extent& extent) {
    if (crs.identity()) return extent;
    // Written as a negation so that NaN bounds, which fail every comparison, also give the empty
    // box.
    if (!(extent.min_x <= extent.max_x && extent.min_y <= extent.max_y))
        return geom::Extent::empty();
    return edge_bounds(extent, [&](double x, double y) { return crs.transform.to_lonlat(x, y); });
}

std::optional<geom::Geometry> geometry_to_lonlat(const SourceCrs& crs, geom::Geometry geometry) {
    if (crs.identity()) return geometry;
    geom::Geometry out = data::geometry_to_lonlat(std::move(geometry), crs.transform);
    bool finite = true;
    out.all_finite(finite);
    // A geometry that is not finite throughout is dropped whole, not trimmed.
    if (!finite) return std::nullopt;
    return out;
}

base::Outcome<std::uint32_t, DataError> option_srid(std::string_view option) {
    if (auto crs = Crs::parse(option)) {
        switch (crs->kind()) {
            case CrsKind::LonLat:
                return std::uint32_t{4326};
            case CrsKind::WebMercator:
                return std::uint32_t{3857};
            case CrsKind::Epsg:
                // A zero code leaves the switch and ends in the same error as a custom system.
                if (crs->epsg_code() != 0) return std::uint32_t{crs->epsg_code()};
                break;
            case CrsKind::Custom:
                break;
        }
    }
    return DataError::message("'" + base::text::quoted_prefix(option, 200) +
                              "': give the coordinate system as EPSG:<code>");
}

bool outside_lonlat(const geom::Extent& b) {
    // Reversed or NaN bounds count as outside.
    if (!(b.min_x <= b.max_x) || !(b.min_y <= b.max_y)) return true;
    // Only a box wholly beyond one limit is outside; one that overlaps the range or touches it, as
    // with min_x = 180, is not.
    return b.max_x < -180 || b.max_y < -90 || b.min_x > 180 || b.min_y > 90;
}

}  // namespace orvella::data::source_crs
