/*
 * Answers a list of feature indices with one height, or no height, apiece. The target layer is
 * looked up once; each geometry found in it then goes through the mode, which yields nothing, a
 * fixed height or a raster sample. For a sample, the geometry is reduced to its label point, the
 * raster is found by layer name, and the point is converted to a cell. A step that cannot answer
 * returns an empty optional, so one feature's failure leaves the others untouched.
 */
#include "map/elevation_values.hpp"

#include <cmath>
#include <variant>

#include "base/text.hpp"
#include "data/raster.hpp"

namespace orvella::map {

namespace {

// The first match wins when names repeat. The pointer aims into `m.layers` and lasts only while
// that list is unchanged.
const Layer* layer_named(const Map& m, std::string_view name) {
    for (const Layer& l : m.layers) {
        if (base::text::eq_ignore_ascii_case(l.name, name)) return &l;
    }
    return nullptr;
}

// The first band's sample under a point in longitude/latitude.
std::optional<double> surface_sample(const data::RasterGrid& raster, geom::Coord lonlat) {
    const std::optional<geom::Coord> p = raster.transform.from_lonlat(lonlat.x, lonlat.y);
    if (!p) return std::nullopt;
    // Floor, not truncation: half a cell left of `x0` gives -0.5, which must become -1 and be
    // refused, not column 0.
    const double col = std::floor((p->x - raster.georef.x0) / raster.georef.dx);
    const double row = std::floor((p->y - raster.georef.y0) / raster.georef.dy);
    // Written so that NaN fails both tests.
    if (!(col >= 0.0 && col < static_cast<double>(raster.width))) return std::nullopt;
    if (!(row >= 0.0 && row < static_cast<double>(raster.height))) return std::nullopt;
    const data::RasterBand* band = raster.band(0);
    if (!band) return std::nullopt;
    // Cells are stored row by row: width 10, row 2, column 3 gives 23. The casts rely on the range
    // tests above, since converting a negative or NaN double is undefined.
    const std::size_t at =
        static_cast<std::size_t>(row) * raster.width + static_cast<std::size_t>(col);
    if (at >= band->samples.size()) return std::nullopt;
    const float sample = band->samples[at];
    if (!std::isfinite(sample)) return std::nullopt;
    if (const std::optional<float> nodata = raster.nodata_f32(); nodata && sample == *nodata)
        return std::nullopt;
    return static_cast<double>(sample);
}

std::optional<double> elevation_of(const ElevationMode& mode, const Map& active,
                                   const geom::Geometry& geometry) {
    if (std::holds_alternative<ElevationMode::None>(mode.value)) return std::nullopt;
    if (const auto* c = std::get_if<ElevationMode::Constant>(&mode.value)) return c->height;
    // `std::get` throws on another alternative, so None and Constant must be handled before this.
    const auto& surface = std::get<ElevationMode::Surface>(mode.value);
    const std::optional<geom::Coord> point = geometry.label_point();
    if (!point) return std::nullopt;
    const Layer* source = layer_named(active, surface.source);
    if (!source || !source->raster || !source->raster->raster) return std::nullopt;
    return surface_sample(*source->raster->raster, *point);
}

}  // namespace

std::vector<std::pair<std::size_t, std::optional<double>>> elevation_values_at(
    const ElevationMode& mode, const Map& active, std::uint32_t layer,
    std::span<const std::size_t> indices) {
    std::vector<std::pair<std::size_t, std::optional<double>>> out;
    out.reserve(indices.size());
    const Layer* target = active.find_layer(layer);
    for (const std::size_t i : indices) {
        std::optional<double> z;
        if (target && i < target->dataset.feature_count()) {
            const data::Feature& f = target->dataset.features()[i];
            if (f.geometry) z = elevation_of(mode, active, *f.geometry);
        }
        // Appended even without a height, so `out[k]` always belongs to `indices[k]`, repeated
        // indices included.
        out.emplace_back(i, z);
    }
    return out;
}

}  // namespace orvella::map
