#pragma once
// Polygon zones over a raster: the ring checks that bring a polygon to
// longitude/latitude, the mask of the cells whose centres it covers, and the
// per-band statistics of the valid cells under it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {
class CrsTransform;
struct RasterGrid;
}  // namespace orvella::data

namespace orvella::analysis::rasterops {

// Why a polygon failed the ring checks.
struct PolygonError {
    enum class Kind : std::uint8_t { NoRings, ExteriorInvalid, HoleInvalid };
    Kind kind = Kind::NoRings;
    // HoleInvalid: the hole's number, counting holes from 1.
    std::uint64_t hole = 0;
    // ExteriorInvalid and HoleInvalid: what is wrong with the ring.
    std::string reason;

    static PolygonError no_rings() { return PolygonError{}; }
    static PolygonError exterior(std::string reason) {
        return PolygonError{Kind::ExteriorInvalid, 0, std::move(reason)};
    }
    static PolygonError in_hole(std::uint64_t hole, std::string reason) {
        return PolygonError{Kind::HoleInvalid, hole, std::move(reason)};
    }

    // "polygon has no rings", "exterior ring is invalid: <reason>" or
    // "hole <number> is invalid: <reason>".
    std::string text() const;
    bool operator==(const PolygonError&) const = default;
};

// One polygon's rings (the exterior, then the holes) with finite coordinates
// and at least 3 stored points each, brought to longitude/latitude through
// `to_lonlat` when given (as they are otherwise). The reason is one of
// "non-finite coordinate", "coordinate transformation failed", "transformed
// coordinate is non-finite", "fewer than 3 vertices"; the first failure ends
// the check.
base::Outcome<geom::Polygon, PolygonError> clean_polygon(const geom::Polygon& rings,
                                                         const data::CrsTransform* to_lonlat);
// Every part checked in turn; no parts, or a part without rings, give
// NoRings; a ring failure of part i keeps its kind and hole with the reason
// "part <i>: <reason>".
base::Outcome<std::vector<geom::Polygon>, PolygonError> clean_polygons(
    std::span<const geom::Polygon> parts, const data::CrsTransform* to_lonlat);

// The raster cells whose centres lie inside a multi-part polygon: columns
// [col0, col1) and rows [row0, row1) of the raster, the tight box of the
// covered cells, and one byte per cell of the box, row by row, 1 where
// covered.
struct PolygonMask {
    std::uint32_t col0 = 0;
    std::uint32_t col1 = 0;
    std::uint32_t row0 = 0;
    std::uint32_t row1 = 0;
    std::vector<std::uint8_t> cells;

    bool operator==(const PolygonMask&) const = default;
};

// The mask of longitude/latitude parts (even-odd inside each part, the parts
// united; rings of fewer than 3 points ignored). A part without rings, or one
// with a point the raster's system cannot take, covers nothing and its index
// is appended to `skipped`. None when no cell is covered.
std::optional<PolygonMask> polygon_mask(const data::RasterGrid& raster,
                                        std::span<const geom::Polygon> parts,
                                        std::vector<std::size_t>& skipped);

// The statistics of one band over the valid cells of a zone; the values are
// present only when `count` is above 0. The deviation is the population one.
struct BandStats {
    std::uint64_t count = 0;
    std::optional<double> sum;
    std::optional<double> mean;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> stddev;

    bool operator==(const BandStats&) const = default;
};

// One record per selected band (zero-based indices, in their order) over the
// cells `polygon_mask` covers; parts that could not be placed are appended to
// `skipped`. Fails only for a raster without coordinates or a band it lacks.
base::Result<std::vector<BandStats>> zonal_stats(const data::RasterGrid& raster,
                                                 std::span<const std::size_t> bands,
                                                 std::span<const geom::Polygon> parts,
                                                 std::vector<std::size_t>& skipped);

}  // namespace orvella::analysis::rasterops
