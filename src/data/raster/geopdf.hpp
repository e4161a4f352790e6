#pragma once
// A georeferenced PDF map page as a north-up RGBA raster: the page's
// geospatial viewport and control points give an affine fit, the page is
// rendered and the map frame resampled into the map's coordinate system.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"

// The document of the PDF library's C interface; only its name is needed here.
struct _qpdf_data;

namespace orvella::data {

// One usable entry of a page's viewport array ("VP").
struct GeoPdfViewport {
    // Latitude, longitude pairs of the measure dictionary's GPTS (empty when absent).
    std::vector<double> gpts;
    // u, v pairs (fractions of the viewport box) of LPTS.
    std::optional<std::vector<double>> lpts;
    // u, v pairs of the map frame polygon (Bounds).
    std::optional<std::vector<double>> bounds;
    // WKT of the GCS dictionary.
    std::optional<std::string> wkt;
    // EPSG of the GCS dictionary, when a number of 0 to 4294967295 after
    // truncation toward zero.
    bool has_epsg = false;
    std::uint32_t epsg = 0;
    // x0, y0, x1, y1 in page units.
    std::array<double, 4> bbox = {0, 0, 0, 0};

    bool operator==(const GeoPdfViewport&) const = default;
};

// Largest rendered image, pixels, and longest side; most pixels per page unit.
inline constexpr double kGeoPdfMaxRenderPixels = 6'000'000;
inline constexpr double kGeoPdfMaxRenderSide = 4096;
inline constexpr double kGeoPdfMaxScale = 4;
// Longest side of the resulting raster.
inline constexpr std::uint32_t kGeoPdfMaxRasterSide = 8192;
// Most numbers in one GPTS or LPTS array, and in one Bounds array (whose
// edges are crossed on every raster row); a longer one makes its viewport
// unusable, so that the work stays bounded.
inline constexpr std::size_t kGeoPdfMaxPointNumbers = 100'000;
inline constexpr std::size_t kGeoPdfMaxBoundsNumbers = 4'096;
// Most point-array numbers checked over all the viewport entries of a
// document: a viewport array may name one large viewport many times over.
// Entries past it count as unusable.
inline constexpr std::size_t kGeoPdfMaxCheckedNumbers = 1'000'000;

// Opens the GeoPDF held in `bytes`; `name` (the path text) names the raster
// and begins the messages about the file as a whole.
base::Result<RasterGrid> open_geopdf(std::span<const std::uint8_t> bytes, const std::string& name);

// The PROJ text of the longitude/latitude system on the datum of `proj_text`:
// its a, b, rf, ellps, datum and towgs84 words, in order, after
// "+proj=longlat", then "+no_defs"; WGS 84 when it has none of them.
std::string geopdf_datum_proj_text(std::string_view proj_text);

namespace geopdf {

// An object of a document read by the PDF library: the document and the
// library's handle of the object.
struct PdfObject {
    _qpdf_data* doc = nullptr;
    std::uint32_t handle = 0;
};

// X = a·x + b·y + c, Y = d·x + e·y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
};

// The measure of one viewport dictionary, or none when it is no usable
// geospatial viewport (no Measure of subtype GEO, a BBox that is not four
// numbers, or point arrays that are not arrays of numbers within their caps).
std::optional<GeoPdfViewport> read_measure(const PdfObject& viewport);

// A usable entry of a viewport array: its position and its box.
struct ViewportEntry {
    std::size_t index = 0;
    std::array<double, 4> bbox = {0, 0, 0, 0};
    bool operator==(const ViewportEntry&) const = default;
};

// The usable entries of the viewport array `vp_array`, in order, checked
// without keeping their points. Their point-array numbers are taken from
// `budget`; an entry needing more than is left counts as unusable. Nothing
// for anything but an array.
std::vector<ViewportEntry> usable_viewports(const PdfObject& vp_array, std::size_t& budget);

// The index of the map viewport among usable entries: the first whose box is
// within 10 % of the largest one's area; none for no entries.
std::optional<std::size_t> map_viewport(std::span<const ViewportEntry> entries);

// Each point through the affine transform, in order.
std::vector<geom::Coord> transform_points(std::span<const geom::Coord> points, const Affine& t);

}  // namespace geopdf

}  // namespace orvella::data
