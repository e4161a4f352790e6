#pragma once
// Raster layer drawing: every pixel of a sampling grid over the frame mapped
// back into the raster, sampled (nearest or bilinear, no-data, masks, alpha,
// hillshade), coloured by the style and composited, on worker threads over
// chunks of rows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "render/pixmap.hpp"
#include "render/view/view.hpp"

namespace orvella::data {
struct RasterGrid;
struct BandStats;
class CrsTransform;
}  // namespace orvella::data

namespace orvella::map {
struct RasterStyle;
struct PreparedRaster;
struct GlobeView;
class Projection;
}  // namespace orvella::map

namespace orvella::render {

// The projection context of a frame: a globe, or the map's projection (none
// for spherical Web Mercator) with its text.
struct ViewProjection {
    const map::GlobeView* globe = nullptr;
    const map::Projection* projection = nullptr;
    std::string projection_text;
};

namespace raster {

// The fractional raster column and row (from the raster's origin corner) a
// position of the sampling grid maps to; nothing when it does not map.
using ControlPoint = std::optional<std::array<double, 2>>;

// Read-only state shared by every worker of one drawing.
struct RasterSampler {
    const data::RasterGrid* raster = nullptr;
    const data::CrsTransform* transform = nullptr;  // the raster's system to and from lon/lat
    const RenderView* view = nullptr;
    const map::RasterStyle* style = nullptr;  // supplies the mask
    const ViewProjection* projection = nullptr;

    // Rotation about `center` (sampling-grid pixels) by -rotation.
    bool rotated = false;
    std::array<double, 2> center{};
    double rot_sin = 0;
    double rot_cos = 1;

    // Hill shading (ShadedRelief with a drawn band).
    bool shaded = false;
    double azimuth = 315;
    double altitude = 45;
    double z_factor = 1;
    std::array<double, 2> cell_m{1, 1};  // cell width and height in metres

    // The band that carries per-pixel alpha, if any.
    std::optional<std::uint64_t> alpha_band;
    // The samples of each drawn band; absent for a band the raster lacks.
    std::vector<std::optional<std::span<const float>>> band_slices;
    std::vector<std::uint64_t> band_indices;
    std::optional<float> nodata;
    bool bilinear = false;

    // The control grid, row-major, `grid_cols` per row, one every 8 grid pixels.
    std::vector<ControlPoint> grid;
    std::uint32_t grid_cols = 0;
    double scale = 1;  // grid pixels are scale × scale device pixels
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    // Values per sampled pixel: max(1, band count).
    std::size_t nb() const { return band_indices.empty() ? 1 : band_indices.size(); }
};

// Maps a sampling-grid position (gx, gy) (grid pixels are `scale` device
// pixels wide) back into the raster.
ControlPoint view_to_raster(const data::RasterGrid& raster, const data::CrsTransform& transform,
                            const RenderView& view, const ViewProjection& projection, double scale,
                            double gx, double gy);

// Samples the rows of one chunk (rows chunk·rows_per_chunk .. of the sampled
// range) into the chunk's slices of the value (nb per pixel), shade and alpha
// buffers. Empty shade / alpha slices: not in use.
void sample_rows(const RasterSampler& sampler, std::size_t chunk, std::size_t rows_per_chunk,
                 std::span<float> values, std::span<std::uint8_t> shade,
                 std::span<std::uint8_t> alpha);

// Colours one chunk: the chunk's picture words (premultiplied, in the pixmap
// word layout) from the whole value, shade and alpha buffers.
void color_rows(const map::PreparedRaster& prepared, std::size_t nb, std::span<const float> values,
                std::span<const std::uint8_t> shade, std::span<const std::uint8_t> alpha,
                std::size_t chunk, std::size_t pixels_per_chunk, std::span<std::uint32_t> picture);

// Draws one raster layer into the target. Nothing is drawn where the raster
// does not reach the frame. Large targets are sampled and coloured on worker
// threads over chunks of rows; the pixels do not depend on their number. An
// exception inside a worker is raised here once every worker has ended.
void draw_layer(Pixmap& target, const data::RasterGrid& raster, const map::RasterStyle& style,
                std::span<const data::BandStats> display_stats, const RenderView& view,
                float opacity, bool settled, const ViewProjection& projection);

}  // namespace raster
}  // namespace orvella::render
