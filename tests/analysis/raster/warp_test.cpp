/*
 * Warps small made-up rasters through known fits and compares the result with values worked out
 * here a second way. The helpers build a source grid and a fit with its inverse, run warp_raster,
 * and then take each output cell's centre back through that inverse to find the source pixels it
 * should hold. Cells too near an image edge or a change of pixels are left out, because rounding
 * could decide them either way, and counters make sure enough cells were really compared. The last
 * test sets the warp beside gdalwarp on the same image, control points and grid, and is skipped
 * where the GDAL programs are not installed.
 */
#include "analysis/raster/warp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/georef/transform.hpp"
#include "analysis/raster/peer_rasters.hpp"
#include "data/crs/crs.hpp"
#include "data/raster.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::warp_test {
namespace {

using Kind = data::BandInterpretation::Kind;
// Expected outside value of a source with neither alpha nor no-data. NaN is unequal to itself, so
// it has to be compared with same_bits and not with ==.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// A source grid of `bands` (row-major, width x height each); its own
// placing does not matter to a warp.
data::RasterGrid warp_source(std::uint32_t width, std::uint32_t height,
                             std::vector<std::vector<float>> bands,
                             data::BandInterpretation look = data::BandInterpretation::plain(),
                             std::string sample_type = "Float32",
                             std::optional<double> nodata = std::nullopt) {
    // Builds the grid through RasterGrid::make, so the parts pass the same checks as other grids.
    // The placing puts the top edge at y = height with rows one unit apart going down, which makes
    // row 0 the top row.
    data::GridParts parts;
    parts.name = "source";
    parts.width = width;
    parts.height = height;
    parts.bands = std::move(bands);
    parts.georef = {0.0, static_cast<double>(height), 1.0, -1.0};
    parts.nodata = nodata;
    parts.interpretation = std::move(look);
    parts.sample_type = std::move(sample_type);
    auto grid = data::RasterGrid::make(std::move(parts));
    // EXPECT and not ASSERT, because an ASSERT can only return from a function without a result. A
    // refused grid is recorded as a failure and an empty grid is handed back.
    EXPECT_TRUE(grid) << (grid ? std::string() : grid.error());
    if (!grid) return {};
    // Distinct names, "layer 1", "layer 2" and so on, let a test see that the warp carries them
    // over band by band.
    for (std::size_t b = 0; b < grid->bands.size(); ++b)
        grid->bands[b].name = "layer " + std::to_string(b + 1);
    return std::move(*grid);
}

// A fit from the image plane given as a 3 x 3 matrix, with its inverse.
georef::FittedTransform matrix_fit(const std::array<double, 9>& forward) {
    // Forward and inverse are both filled in, since the warp and source_position need the way back
    // from the ground to the image. The nine numbers are row by row: x is (m0 a + m1 b + m2) / (m6
    // a + m7 b + m8) for the plane point (a, b), and y takes m3 to m5 over the same divisor.
    georef::FittedTransform fit;
    fit.kind = georef::TransformKind{georef::TransformKind::Projective};
    fit.forward.form = georef::Transform::Projective{forward};
    const auto back = georef::invert_matrix3(forward);
    EXPECT_TRUE(back.has_value());
    // A matrix without an inverse has already been recorded as a failure above. The zero matrix
    // merely lets the helper return.
    fit.inverse.form = georef::Transform::Projective{back.value_or(std::array<double, 9>{})};
    return fit;
}

// The image plane turned by `degrees` about its corner, scaled by `scale`
// and moved to (x0, y0).
georef::FittedTransform turned_fit(double degrees, double scale, double x0, double y0) {
    // The image plane has its second axis pointing up, so row r lies at -r. With 90 degrees and
    // scale 1 the plane point (1, 0) goes to (x0, y0 + 1), a counter-clockwise turn. The bottom
    // row 0 0 1 keeps the divisor at 1, so there is no perspective.
    const double a = degrees * std::numbers::pi / 180.0;
    const double c = scale * std::cos(a), s = scale * std::sin(a);
    return matrix_fit({c, -s, x0, s, c, y0, 0.0, 0.0, 1.0});
}

// Runs a warp that is expected to succeed. An error is recorded with its text and gives an empty
// grid, so tests about refusals call warp_raster themselves.
data::RasterGrid warped(const data::RasterGrid& source, const georef::FittedTransform& fit,
                        const WarpOptions& options, unsigned threads = 0) {
    auto out = warp_raster(source, fit, options, rasterops::RowOptions{threads});
    EXPECT_TRUE(out) << (out ? std::string() : out.error());
    return out ? std::move(*out) : data::RasterGrid{};
}

// An empty cell size asks the warp to work one out.
WarpOptions warp_options(std::optional<double> cell, WarpResampling resampling,
                         data::Crs crs = data::Crs::lonlat()) {
    // Output and control points share one system here, so the fit alone decides where a cell comes
    // from. A test that wants a change of system overwrites crs afterwards and leaves points_crs
    // as it is.
    WarpOptions options;
    options.cell_size = cell;
    options.name = "warped";
    options.crs = crs;
    options.points_crs = crs;
    options.resampling = resampling;
    return options;
}

// Where the centre of output pixel (column, row) comes from in the source,
// through the fit's own inverse (same system), in source pixels.
std::optional<std::pair<double, double>> source_position(const data::RasterGrid& out,
                                                         const georef::FittedTransform& fit,
                                                         std::size_t column, std::size_t row,
                                                         double sx = 1.0, double sy = 1.0) {
    // The half step goes to the middle of the cell. With x0 = 100, dx = 0.5 and column 3, x is
    // 101.75. Rows work the same with a negative dy, so y falls as the row grows.
    const double x = out.georef.x0 + (static_cast<double>(column) + 0.5) * out.georef.dx;
    const double y = out.georef.y0 + (static_cast<double>(row) + 0.5) * out.georef.dy;
    const auto back = fit.inverse.apply(x, y);
    if (!back) return std::nullopt;
    // The sign turns the upward image plane into rows counted down. sx and sy are the full-size
    // pixels per stored sample: full-size column 10 is position 5 in a half-size source. The
    // result is counted from the image's corner, so pixel 3 covers 3 to 4 and has its centre at
    // 3.5.
    return std::pair{back->first / sx, -back->second / sy};
}

// `count` bands of width x height samples, band b's at (column, row) f(b, column, row).
std::vector<std::vector<float>> band_samples(
    std::uint32_t width, std::uint32_t height, std::size_t count,
    const std::function<double(std::size_t, double, double)>& f) {
    // The band number is bound into a two-argument function for each band, because grid_samples
    // only hands over column and row.
    std::vector<std::vector<float>> bands;
    for (std::size_t b = 0; b < count; ++b)
        bands.push_back(
            tests::grid_samples(width, height, [&](double c, double r) { return f(b, c, r); }));
    return bands;
}

// Equal as stored, which lets a NaN match the same NaN and tells 0.0 from -0.0. Plain == would do
// neither.
bool same_bits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- alpha bands and fill values ----

struct AlphaCase {
    // Printed through SCOPED_TRACE, so a failure in the shared loop names its case.
    const char* what;
    data::BandInterpretation look;
    std::size_t bands;
    const char* sample_type;
    // A source with a no-data value can already mark its empty cells, so those cases expect no
    // added band.
    std::optional<double> nodata;
    std::size_t out_bands;  // with an added "Alpha" when one more than `bands`
    // How the output must be read once an alpha band may have joined, for example grey turning
    // into grey with alpha.
    data::BandInterpretation out_look;
    float outside;  // every band's value outside the image (NaN compares by bits)
};

// Runs one turned warp per case and checks the band layout first, then every cell that lies
// clearly inside or clearly outside the image.
TEST(WarpRaster, AlphaBandsAndOutsideValuesFollowTheSource) {
    // In these rows a band is added when the source has neither its own alpha nor a no-data value,
    // apart from the grey Int16 one, whose outside is NaN instead. Outside cells hold the no-data
    // value if there is one and 0 in the images with alpha.
    const std::vector<AlphaCase> cases = {
        {"grey UInt8 gains alpha", data::BandInterpretation::plain(), 1, "UInt8", std::nullopt, 2,
         data::BandInterpretation::grey_alpha(), 0.0f},
        {"RGB gains alpha", data::BandInterpretation::rgb(false), 3, "UInt8", std::nullopt, 4,
         data::BandInterpretation::rgb(true), 0.0f},
        {"RGB with alpha gains nothing", data::BandInterpretation::rgb(true), 4, "UInt8",
         std::nullopt, 4, data::BandInterpretation::rgb(true), 0.0f},
        {"grey with alpha gains nothing", data::BandInterpretation::grey_alpha(), 2, "UInt8",
         std::nullopt, 2, data::BandInterpretation::grey_alpha(), 0.0f},
        {"grey Int16 stays NaN outside", data::BandInterpretation::plain(), 1, "Int16",
         std::nullopt, 1, data::BandInterpretation::plain(), kNaNf},
        {"no-data -9999 is kept", data::BandInterpretation::plain(), 1, "UInt8", -9999.0, 1,
         data::BandInterpretation::plain(), -9999.0f},
        {"RGB with no-data gains nothing", data::BandInterpretation::rgb(false), 3, "UInt8", 0.0, 3,
         data::BandInterpretation::rgb(false), 0.0f},
    };
    // The turn leaves empty corners in the output's box. The box is about 11.3 by 10.6 units
    // around an image of 63 square units, so with cells of 0.5 some 252 of 506 cells fall inside
    // and the rest show the outside value.
    const std::uint32_t w = 9, h = 7;
    const georef::FittedTransform fit = turned_fit(30.0, 1.0, 100.0, 50.0);
    for (const AlphaCase& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<std::vector<float>> bands =
            band_samples(w, h, k.bands, [&](std::size_t b, double c, double r) {
                // Alpha bands full on; others 1 .. 200.
                if ((k.look.kind == Kind::GreyAlpha && b == 1) || (k.look.alpha && b == 3))
                    return 255.0;
                // Within a band each pixel has a value of its own, since the column adds at most 8
                // and a row adds 10, so picking a neighbour by mistake shows up. The largest is 1
                // + 8 + 60 + 120 = 189, which fits UInt8, and none is 0, the fill.
                return 1.0 + c + 10.0 * r + 60.0 * static_cast<double>(b);
            });
        const data::RasterGrid source = warp_source(w, h, bands, k.look, k.sample_type, k.nodata);
        const data::RasterGrid out =
            warped(source, fit, warp_options(0.5, WarpResampling::Nearest));
        // ASSERT, because the loops below index the output's bands by the source's count.
        ASSERT_EQ(out.band_count(), k.out_bands);
        EXPECT_EQ(out.interpretation, k.out_look);
        EXPECT_EQ(out.nodata, k.nodata);
        EXPECT_EQ(out.sample_type, k.sample_type);
        // An added band comes last, so the source's bands keep their positions and names and can
        // be compared index by index.
        const bool added = k.out_bands > k.bands;
        for (std::size_t b = 0; b < k.bands; ++b)
            EXPECT_EQ(out.bands[b].name, source.bands[b].name);
        if (added) EXPECT_EQ(out.bands.back().name, "Alpha");
        std::size_t inside = 0, outside = 0;
        for (std::size_t r = 0; r < out.height; ++r) {
            for (std::size_t c = 0; c < out.width; ++c) {
                const auto at = source_position(out, fit, c, r);
                ASSERT_TRUE(at);
                const auto [u, v] = *at;
                const std::size_t i = c + r * out.width;
                // Cells within 0.01 of the image's edge satisfy neither test and are skipped,
                // since rounding in the mapping may put them on either side.
                const bool clear_out = u < -0.01 || v < -0.01 || u > w + 0.01 || v > h + 0.01;
                // A position on a whole number lies on the border of two pixels, where nearest
                // could rightly take either. Such cells are left unchecked.
                const bool clear_in = u > 0.01 && v > 0.01 && u < w - 0.01 && v < h - 0.01 &&
                                      std::abs(u - std::round(u)) > 1e-6 &&
                                      std::abs(v - std::round(v)) > 1e-6;
                if (clear_out) {
                    ++outside;
                    // Runs over the output's bands and not the source's, so an added alpha band is
                    // checked to be 0 here as well.
                    for (std::size_t b = 0; b < out.band_count(); ++b)
                        EXPECT_TRUE(same_bits(out.bands[b].samples[i], k.outside)) << c << "," << r;
                } else if (clear_in) {
                    ++inside;
                    // Nearest takes the pixel that contains the position, which is its floor. For
                    // u = 3.7 and v = 2.2 that is column 3, row 2, so sample 3 + 2 * 9 = 21.
                    const std::size_t s = static_cast<std::size_t>(std::floor(u)) +
                                          static_cast<std::size_t>(std::floor(v)) * w;
                    for (std::size_t b = 0; b < k.bands; ++b)
                        EXPECT_EQ(out.bands[b].samples[i], bands[b][s]) << c << "," << r;
                    // Inside the image the added band is fully opaque.
                    if (added) EXPECT_EQ(out.bands.back().samples[i], 255.0f);
                }
            }
        }
        // Without these floors a warp that gave an empty or wrongly placed grid could pass with
        // nothing compared.
        EXPECT_GT(inside, 100u);
        EXPECT_GT(outside, 50u);
    }
}

// An index is a name for a colour, so a blend of two indexes would be an unrelated entry. Cubic is
// asked for, and the result must equal a nearest warp of the same numbers read as plain grey.
TEST(WarpRaster, PaletteIsResampledByNearestAndKeepsItsTable) {
    const std::uint32_t w = 12, h = 10;
    // The indexes cycle through 0 to 3 and differ between neighbours: column 3, row 2 gives 7 mod
    // 4 = 3. A blend would therefore leave fractions or wrong entries in many places.
    const std::vector<float> indexes =
        tests::grid_samples(w, h, [](double c, double r) { return std::fmod(c + 2.0 * r, 4.0); });
    const std::vector<data::PaletteEntry> table = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {9, 9, 9, 128}};
    // Both with a no-data value, so neither gains an alpha band.
    const data::RasterGrid palette =
        warp_source(w, h, {indexes}, data::BandInterpretation::palette(table), "UInt8", 200.0);
    const data::RasterGrid plain =
        warp_source(w, h, {indexes}, data::BandInterpretation::plain(), "UInt8", 200.0);
    const georef::FittedTransform fit = turned_fit(17.0, 1.0, 3.0, 4.0);
    const data::RasterGrid cubic = warped(palette, fit, warp_options(0.37, WarpResampling::Cubic));
    const data::RasterGrid nearest =
        warped(plain, fit, warp_options(0.37, WarpResampling::Nearest));
    EXPECT_EQ(cubic.interpretation, data::BandInterpretation::palette(table));
    ASSERT_EQ(cubic.band_count(), 1u);
    // The sizes must agree before memcmp, which reads as many bytes from both arrays.
    ASSERT_EQ(cubic.bands[0].samples.size(), nearest.bands[0].samples.size());
    EXPECT_EQ(0, std::memcmp(cubic.bands[0].samples.data(), nearest.bands[0].samples.data(),
                             cubic.bands[0].samples.size() * sizeof(float)));
    // Only the source's indexes and the fill appear.
    for (float v : cubic.bands[0].samples)
        EXPECT_TRUE(v == 0 || v == 1 || v == 2 || v == 3 || v == 200);
}

// Warps one ramp twice, differing only in the sample type, so the unrounded Float32 result serves
// as the reference for the UInt8 one.
TEST(WarpRaster, WholeNumberTypesAreRoundedAndFloatTypesAreNot) {
    const std::uint32_t w = 16, h = 12;
    // The ramp ends at 3 * 15 + 7 * 11 = 122, well below the no-data value 255, so no real sample
    // is mistaken for a hole.
    const std::vector<float> ramp =
        tests::grid_samples(w, h, [](double c, double r) { return 3.0 * c + 7.0 * r; });
    const georef::FittedTransform fit = turned_fit(23.0, 1.0, 0.0, 0.0);
    const WarpOptions options = warp_options(0.61, WarpResampling::Bilinear);
    const data::RasterGrid bytes = warped(
        warp_source(w, h, {ramp}, data::BandInterpretation::plain(), "UInt8", 255.0), fit, options);
    const data::RasterGrid floats =
        warped(warp_source(w, h, {ramp}, data::BandInterpretation::plain(), "Float32", 255.0), fit,
               options);
    ASSERT_EQ(bytes.bands[0].samples.size(), floats.bands[0].samples.size());
    std::size_t fractional = 0;
    for (std::size_t i = 0; i < bytes.bands[0].samples.size(); ++i) {
        const float b = bytes.bands[0].samples[i], f = floats.bands[0].samples[i];
        // Outside cells hold 255 in both grids and pass these checks too, so they need no special
        // case.
        EXPECT_EQ(b, std::round(b));
        EXPECT_LE(std::abs(b - f), 0.5f);
        // Shows that the Float32 result does keep fractions. If both grids were rounded, the two
        // checks above would hold without testing anything.
        if (f != std::round(f)) ++fractional;
    }
    EXPECT_GT(fractional, 50u);
}

// A 4 x 4 cubic window can't use a missing sample. The test warps one image with both methods and
// sorts the cells by whether that window covers the hole.
TEST(WarpRaster, CubicNextToNoDataFallsBackToBilinear) {
    const std::uint32_t w = 14, h = 14;
    std::vector<float> smooth = tests::grid_samples(w, h, [](double c, double r) {
        return 50.0 + 10.0 * std::sin(c * 0.7) * std::cos(r * 0.5) + 0.3 * c * r;
    });
    // One hole well inside the image, so that every window around it fits without clamping at an
    // edge.
    const std::size_t hole_c = 6, hole_r = 7;
    smooth[hole_c + hole_r * w] = -9999.0f;
    const data::RasterGrid source =
        warp_source(w, h, {smooth}, data::BandInterpretation::plain(), "Float32", -9999.0);
    const georef::FittedTransform fit = turned_fit(11.0, 1.0, 0.0, 0.0);
    const data::RasterGrid cubic = warped(source, fit, warp_options(0.43, WarpResampling::Cubic));
    const data::RasterGrid bilinear =
        warped(source, fit, warp_options(0.43, WarpResampling::Bilinear));
    ASSERT_EQ(cubic.bands[0].samples.size(), bilinear.bands[0].samples.size());
    std::size_t near_hole = 0, elsewhere_different = 0;
    for (std::size_t r = 0; r < cubic.height; ++r) {
        for (std::size_t c = 0; c < cubic.width; ++c) {
            const auto at = source_position(cubic, fit, c, r);
            ASSERT_TRUE(at);
            // Shifts the position so that pixel centres fall on whole numbers: 3.5, the centre of
            // pixel 3, becomes 3. The floor is then the left or upper of the two centres around
            // the cell.
            const double gx = at->first - 0.5, gy = at->second - 0.5;
            if (at->first < 0 || at->second < 0 || at->first >= w || at->second >= h) continue;
            // On a whole number the floor may go either way with rounding, and with it the window,
            // so this test could not tell which samples the warp had used.
            if (std::abs(gx - std::round(gx)) < 1e-9 || std::abs(gy - std::round(gy)) < 1e-9)
                continue;
            const double x0 = std::floor(gx), y0 = std::floor(gy);
            // The window runs from one pixel before the floor to two after it. For the hole at
            // column 6 and row 7 that means x0 from 4 to 7 and y0 from 5 to 8.
            const bool window_has_hole =
                x0 - 1 <= hole_c && hole_c <= x0 + 2 && y0 - 1 <= hole_r && hole_r <= y0 + 2;
            const std::size_t i = c + r * cubic.width;
            if (window_has_hole) {
                ++near_hole;
                // The fallback has to give exactly the bilinear value, not something close to it,
                // so the bits are compared.
                EXPECT_TRUE(same_bits(cubic.bands[0].samples[i], bilinear.bands[0].samples[i]))
                    << c << "," << r;
            } else if (cubic.bands[0].samples[i] != bilinear.bands[0].samples[i]) {
                // Away from the hole the two methods should disagree on this curved image. If they
                // did not, cubic would have fallen back everywhere and the check above would prove
                // little.
                ++elsewhere_different;
            }
        }
    }
    EXPECT_GT(near_hole, 20u);
    EXPECT_GT(elsewhere_different, 200u);
    // Cubic results stay within the band's range.
    for (float v : cubic.bands[0].samples) {
        // The curve of a cubic can overshoot its samples, so the result must be held to the band's
        // range. Cells with the no-data value are no blend and lie far below it.
        if (v != -9999.0f) {
            EXPECT_GE(v, source.bands[0].stats.min);
            EXPECT_LE(v, source.bands[0].stats.max);
        }
    }
}

// ---- alpha weighting ----

// The source samples a resampled pixel is worked out from, read the way the
// warp reads them: positions clamped to the image.
struct TapReader {
    // Refers to the caller's bands without copying them, so they must outlive the reader.
    const std::vector<std::vector<float>>& bands;
    std::size_t w;
    std::size_t h;
    // Column and row are signed because taps may lie before the first pixel. Column -1 reads
    // column 0, and column w reads w - 1, so edge pixels repeat outwards. Clamping an unsigned -1
    // would give the far edge instead.
    double at(std::size_t b, std::int64_t column, std::int64_t row) const {
        const auto clamp = [](std::int64_t i, std::size_t n) {
            return static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, std::int64_t(n) - 1));
        };
        return bands[b][clamp(column, w) + clamp(row, h) * w];
    }
};

// Bilinear at source position (u, v): the four pixel centres around it, each
// weighted (1-fx)(1-fy), fx(1-fy), (1-fx)fy, fx fy and, for a band other than
// the alpha band, by the alpha at that tap too; nothing when no weight is left.
std::optional<double> expected_bilinear(const TapReader& s, std::size_t b,
                                        std::optional<std::size_t> alpha, double u, double v) {
    // For u = 3.7 and v = 2.2, gx is 3.2 and gy is 1.7, so the taps start at column 3, row 1 with
    // fx = 0.2 and fy = 0.7. Their weights are 0.24, 0.06, 0.56 and 0.14, which add up to 1.
    const double gx = u - 0.5, gy = v - 0.5;
    const double x0 = std::floor(gx), y0 = std::floor(gy);
    const double fx = gx - x0, fy = gy - y0;
    const auto c0 = static_cast<std::int64_t>(x0), r0 = static_cast<std::int64_t>(y0);
    double sum_w = 0.0, sum_v = 0.0;
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            double weight = (i == 0 ? 1.0 - fx : fx) * (j == 0 ? 1.0 - fy : fy);
            // The alpha stays in 0 .. 255 here, since the division by the summed weights at the
            // end cancels its scale. Two equally near taps of 10 with alpha 0 and 50 with alpha
            // 255 give 50, not 30, so a hidden colour can't bleed into a visible one.
            if (alpha && b != *alpha) weight *= s.at(*alpha, c0 + i, r0 + j);
            sum_w += weight;
            sum_v += weight * s.at(b, c0 + i, r0 + j);
        }
    }
    // All taps fully transparent leave nothing to divide by. Written as a negated comparison, it
    // also turns away a NaN sum.
    if (!(sum_w > 1e-12)) return std::nullopt;
    return sum_v / sum_w;
}

// Cubic at (u, v): the Catmull-Rom blend of the 4 x 4 pixel centres around
// it, within the band's range, when the band is the alpha band or all 16
// alpha taps are equal and above 0; else the alpha-weighted bilinear.
std::optional<double> expected_cubic(const TapReader& s, std::size_t b,
                                     std::optional<std::size_t> alpha, double u, double v,
                                     double low, double high, bool& was_cubic) {
    // Sets was_cubic on every path so that the caller can count which of the two rules a value was
    // tested against.
    const double gx = u - 0.5, gy = v - 0.5;
    const auto c0 = static_cast<std::int64_t>(std::floor(gx));
    const auto r0 = static_cast<std::int64_t>(std::floor(gy));
    // Valid for distances up to 2, which the taps from -1 to 2 around the floor keep to. Halfway
    // between two centres the four weights are -0.0625, 0.5625, 0.5625 and -0.0625. They add up to
    // 1, so the sum below needs no division.
    const auto kernel = [](double d) {
        d = std::abs(d);
        return d <= 1.0 ? 1.5 * d * d * d - 2.5 * d * d + 1.0
                        : -0.5 * d * d * d + 2.5 * d * d - 4.0 * d + 2.0;
    };
    // Stays true for the alpha band itself and for a source without alpha, where there is nothing
    // to weight by.
    bool even = true;
    if (alpha && b != *alpha) {
        const double first = s.at(*alpha, c0 - 1, r0 - 1);
        // A window that is transparent throughout is even but has no colour to show, so it goes to
        // the bilinear rule, which then finds no weight and returns nothing.
        even = first > 0.0;
        for (int j = -1; j <= 2; ++j) {
            // An exact comparison is right here, as the alphas are stored samples and not computed
            // results. In an even window the weighting would cancel out, which is why the plain
            // cubic may be used.
            for (int i = -1; i <= 2; ++i) even = even && s.at(*alpha, c0 + i, r0 + j) == first;
        }
    }
    was_cubic = even;
    if (!even) return expected_bilinear(s, b, alpha, u, v);
    double sum = 0.0;
    for (int j = -1; j <= 2; ++j) {
        for (int i = -1; i <= 2; ++i) {
            sum += kernel(gx - static_cast<double>(c0 + i)) *
                   kernel(gy - static_cast<double>(r0 + j)) * s.at(b, c0 + i, r0 + j);
        }
    }
    // The negative outer weights can push the sum beyond the samples near a steep step. The bounds
    // come from the caller as the whole band's range, not that of the 16 taps.
    return std::clamp(sum, low, high);
}

struct AlphaWeightCase {
    const char* what;
    data::BandInterpretation look;
    std::size_t bands;
    // Counted from 0, so it is 1 for grey with alpha and 3 for RGB with alpha. Empty means the
    // source has none, and the output must then have gained one.
    std::optional<std::size_t> alpha;  // the source's own alpha band
    WarpResampling resampling;
};

// Recomputes each inside cell with the expected_ functions above and compares it band by band, the
// alpha band unweighted and the others weighted.
TEST(WarpRaster, ColourBandsAreWeightedByTheSourceAlpha) {
    const std::vector<AlphaWeightCase> cases = {
        {"grey with alpha, bilinear", data::BandInterpretation::grey_alpha(), 2, 1,
         WarpResampling::Bilinear},
        {"grey with alpha, cubic", data::BandInterpretation::grey_alpha(), 2, 1,
         WarpResampling::Cubic},
        {"RGB with alpha, bilinear", data::BandInterpretation::rgb(true), 4, 3,
         WarpResampling::Bilinear},
        {"RGB gains an opaque alpha, bilinear", data::BandInterpretation::rgb(false), 3,
         std::nullopt, WarpResampling::Bilinear},
    };
    const std::uint32_t w = 14, h = 10;
    const georef::FittedTransform fit = turned_fit(30.0, 1.0, 100.0, 50.0);
    for (const AlphaWeightCase& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<std::vector<float>> bands =
            band_samples(w, h, k.bands, [&](std::size_t b, double c, double r) {
                // Alpha from 0 (first column) up to 255 (an opaque right part);
                // the other bands curved, so no weighting leaves them unchanged.
                if (k.alpha && b == *k.alpha)
                    return std::clamp(28.0 * (c - 1) + 3.0 * r, 0.0, 255.0);
                const double d = static_cast<double>(b);
                return 60.0 + 40.0 * std::sin(0.9 * c + d) * std::cos(0.6 * r) + 5.0 * c + 2.0 * r;
            });
        // Float32 keeps the blended values unrounded, which the tolerance of 1e-3 below depends
        // on.
        const data::RasterGrid source = warp_source(w, h, bands, k.look, "Float32");
        const data::RasterGrid out = warped(source, fit, warp_options(0.37, k.resampling));
        const std::size_t out_bands = k.alpha ? k.bands : k.bands + 1;
        ASSERT_EQ(out.band_count(), out_bands);
        // Reads the same vectors the source was built from. They live in this loop's body, as the
        // reader does.
        const TapReader taps{bands, w, h};
        std::size_t checked = 0, alpha_changed = 0, cubic = 0, fallback = 0;
        for (std::size_t r = 0; r < out.height; ++r) {
            for (std::size_t c = 0; c < out.width; ++c) {
                const auto at = source_position(out, fit, c, r);
                ASSERT_TRUE(at);
                const auto [u, v] = *at;
                const double gx = u - 0.5, gy = v - 0.5;
                // Inside, and off the lines where the taps change.
                if (!(u > 0.01 && v > 0.01 && u < w - 0.01 && v < h - 0.01)) continue;
                // Where a centre is met exactly, rounding decides which pixels are the taps, and
                // the two computations could choose differently.
                if (std::abs(gx - std::round(gx)) < 1e-6 || std::abs(gy - std::round(gy)) < 1e-6)
                    continue;
                const std::size_t i = c + r * out.width;
                for (std::size_t b = 0; b < k.bands; ++b) {
                    bool was_cubic = false;
                    // The range handed to cubic is that of the source band, the same limit the
                    // warp has to keep. For u = 0.3 both tap columns clamp to column 0, whose
                    // alpha is 0, so a colour band comes back without a value.
                    const std::optional<double> want =
                        k.resampling == WarpResampling::Cubic
                            ? expected_cubic(taps, b, k.alpha, u, v, source.bands[b].stats.min,
                                             source.bands[b].stats.max, was_cubic)
                            : expected_bilinear(taps, b, k.alpha, u, v);
                    const float got = out.bands[b].samples[i];
                    if (!want) {
                        // No weight left: the fill of an image with alpha, 0.
                        EXPECT_EQ(got, 0.0f) << b << " at " << c << "," << r;
                        continue;
                    }
                    // Counted per band and cell, and only when there was a value to compare.
                    ++checked;
                    EXPECT_NEAR(got, *want, 1e-3) << b << " at " << c << "," << r;
                    if (k.alpha && b != *k.alpha) {
                        ++(was_cubic ? cubic : fallback);
                        // The same blend without the alpha. A clear difference from the weighted
                        // one proves that this cell would catch a warp that ignored the alpha.
                        const auto plain = expected_bilinear(taps, b, std::nullopt, u, v);
                        if (!was_cubic && plain && std::abs(*plain - *want) > 0.05) ++alpha_changed;
                    }
                }
                // A gained alpha must be opaque at every inside cell, also near the edge where
                // some taps were clamped.
                if (!k.alpha) EXPECT_EQ(out.bands.back().samples[i], 255.0f);
            }
        }
        EXPECT_GT(checked, 300u);
        // The weighting must matter where the alpha varies, and the cubic case
        // must meet both an even alpha window and an uneven one.
        if (k.alpha) EXPECT_GT(alpha_changed, 50u);
        if (k.resampling == WarpResampling::Cubic) {
            EXPECT_GT(cubic, 50u);
            EXPECT_GT(fallback, 50u);
        }
    }
}

// ---- refusals ----

struct RefusalCase {
    const char* what;
    // Forward matrix, row by row, with the rows counted downwards as negative y.
    std::array<double, 9> forward;
    // Optional as in the options, though each case here gives a size.
    std::optional<double> cell;
    data::Crs crs;
    // The whole text is compared, so rewording an error in the warp means changing it here too.
    const char* message;  // empty: accepted
};

// Sends one small image through fits and cell sizes that can't give a usable grid, and checks
// which error is reported.
TEST(WarpRaster, RefusesFlatFarSpreadAndBadCellSizes) {
    // Maps columns 0 to 8 onto x from -100 to 100. As degrees that is 200 of longitude and
    // refused, while the same numbers in a projected system are an ordinary width.
    const std::array<double, 9> wide = {25.0, 0.0, -100.0, 0.0, 1.0, 10.0, 0.0, 0.0, 1.0};
    const std::array<double, 9> plain = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    const char* positive = "cellSize must be a positive number";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The two small cell sizes fail on the count: 8 / 0.0003 by 6 / 0.0003 is about 26667 by 20000
    // cells, some 533 million. The horizon case has a bottom row of zeros, so the divisor is 0 at
    // every point and no edge can be placed.
    const std::vector<RefusalCase> cases = {
        {"on a line",
         {1.0, 0.0, 0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 1.0},
         1.0,
         data::Crs::lonlat(),
         "the fit puts the image on a line, with no area"},
        {"200 degrees of longitude", wide, 5.0, data::Crs::lonlat(),
         "the warped image spans more than 180° of longitude (it crosses the antimeridian, or the "
         "fit sends part of it far away): give a projected crs"},
        {"200 units in a projected system", wide, 5.0, data::Crs::web_mercator(), ""},
        {"cell size 0", plain, 0.0, data::Crs::lonlat(), positive},
        {"cell size -1", plain, -1.0, data::Crs::lonlat(), positive},
        {"cell size NaN", plain, nan, data::Crs::lonlat(), positive},
        {"cell size infinite", plain, inf, data::Crs::lonlat(), positive},
        {"tiny cell size", plain, 1e-9, data::Crs::lonlat(),
         "a cell size of 0.000000001 makes a grid of more than 120000000 samples: give a larger "
         "cellSize"},
        {"small cell size", plain, 0.0003, data::Crs::lonlat(),
         "a cell size of 0.0003 makes a grid of more than 120000000 samples: give a larger "
         "cellSize"},
        {"image behind the horizon",
         {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0},
         1.0,
         data::Crs::lonlat(),
         "the image's edge can't be placed in the output coordinate system"},
    };
    const std::uint32_t w = 8, h = 6;
    const data::RasterGrid source = warp_source(w, h, {std::vector<float>(w * h, 1.0f)});
    for (const RefusalCase& k : cases) {
        SCOPED_TRACE(k.what);
        // matrix_fit is not used because the line and horizon matrices have no inverse, which it
        // would record as a failure. The inverse is the identity in every case, so the accepted
        // one is checked for its size and system but not for its samples.
        georef::FittedTransform fit;
        fit.forward.form = georef::Transform::Projective{k.forward};
        fit.inverse.form = georef::Transform::Projective{plain};
        const auto out =
            warp_raster(source, fit, warp_options(k.cell, WarpResampling::Bilinear, k.crs));
        if (*k.message == '\0') {
            ASSERT_TRUE(out) << out.error();
            // 200 units in cells of 5 make 40 columns.
            EXPECT_EQ(out->width, 40u);
            EXPECT_EQ(out->crs, k.crs);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), k.message);
        }
    }
}

// ---- cell size and scale ----

TEST(WarpRaster, WorkedOutCellSizeIsTheGroundSideOfTheMiddlePixel) {
    // The fit scales by 0.25 without perspective, so every pixel, the middle one included, has
    // sides of 0.25 on the ground however far the image is turned.
    const std::uint32_t w = 20, h = 16;
    const data::RasterGrid source = warp_source(w, h, {std::vector<float>(w * h, 3.0f)});
    const data::RasterGrid out = warped(source, turned_fit(35.0, 0.25, 7.0, 45.0),
                                        warp_options({}, WarpResampling::Nearest));
    EXPECT_NEAR(out.georef.dx, 0.25, 1e-12);
    EXPECT_DOUBLE_EQ(out.georef.dy, -out.georef.dx);
    // The turned image's box: 20 x 16 pixels of 0.25 turned by 35 degrees.
    const double a = 35.0 * std::numbers::pi / 180.0;
    // The width of a turned rectangle is its width times the cosine plus its height times the
    // sine: 0.25 * (16.38 + 9.18), about 6.39 units.
    const double across = 0.25 * (w * std::cos(a) + h * std::sin(a));
    // 6.39 / 0.25 is 25.56, so 26 columns. The small subtraction keeps a quotient that should be
    // whole from gaining a column through rounding.
    EXPECT_EQ(out.width, static_cast<std::uint32_t>(std::ceil(across / out.georef.dx - 1e-9)));
}

// Asks for the grid alone through warp_grid, so the test needs no memory for the samples of a grid
// at the limit.
TEST(WarpRaster, WorkedOutCellSizeGrowsUntilTheGridFitsTheSampleBound) {
    // A perspective that sends the right edge a million units away while the
    // middle pixel stays a few units across: the ground size of that pixel
    // would make some 10^11 samples.
    const std::uint32_t w = 10, h = 10;
    // x is c / (1 - 0.099999 c). At the right edge, c = 10, the divisor is 0.00001 and x a
    // million, while at the middle, c = 5, x is about 10 and changes by about 4 per pixel.
    const data::RasterGrid source = warp_source(w, h, {std::vector<float>(w * h, 1.0f)});
    const georef::FittedTransform fit =
        matrix_fit({1.0, 0.0, 0.0, 0.0, 1.0, 0.0, -0.099999, 0.0, 1.0});
    // A projected system, because a spread of a million degrees would be refused for its longitude
    // before the size came into it.
    WarpOptions options = warp_options({}, WarpResampling::Bilinear, data::Crs::web_mercator());
    const auto grid = warp_grid(source, fit, options);
    ASSERT_TRUE(grid) << grid.error();
    // The size the bound is applied to: each column counts its samples in all bands plus 7. It has
    // to match the warp's own measure, or the lower limit below loses its meaning.
    const double measure =
        static_cast<double>(grid->width) * (static_cast<double>(grid->height) * grid->bands + 7.0);
    EXPECT_LE(measure, kMaxWarpSamples);
    // The cell must grow just far enough. A result well below the bound would throw away detail
    // that still fitted.
    EXPECT_GE(measure, 0.95 * kMaxWarpSamples);
    // Far larger than the middle pixel's ground size (a few units).
    EXPECT_GT(grid->georef.dx, 50.0);
}

// A source read at reduced size must land on the same ground as the full one, because the fit
// speaks of full-size pixels.
TEST(WarpRaster, HalfResolutionSourceLandsWhereTheFullOneDoes) {
    const std::uint32_t w = 40, h = 30;
    const std::vector<float> full =
        tests::grid_samples(w, h, [](double c, double r) { return c + r; });
    std::vector<float> half;
    // Keeps every second pixel of every second row, so half-size sample (c, r) is full-size pixel
    // (2c, 2r).
    for (std::uint32_t r = 0; r < h; r += 2) {
        for (std::uint32_t c = 0; c < w; c += 2) half.push_back(full[c + r * w]);
    }
    const data::RasterGrid full_source =
        warp_source(w, h, {full}, data::BandInterpretation::plain(), "UInt8");
    data::RasterGrid half_source =
        warp_source(w / 2, h / 2, {half}, data::BandInterpretation::plain(), "UInt8");
    // Tells the warp that these 20 x 15 samples stand for 40 x 30 pixels. Without it the fit would
    // be applied to the small counts and cover a quarter of the area.
    half_source.full_size = std::pair{w, h};
    const georef::FittedTransform fit = turned_fit(20.0, 1.0, 500.0, 300.0);
    // The cell size is fixed, so that the grids can't differ through a worked-out one.
    const WarpOptions options =
        warp_options(0.8, WarpResampling::Nearest, data::Crs::web_mercator());
    const data::RasterGrid a = warped(full_source, fit, options);
    const data::RasterGrid b = warped(half_source, fit, options);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.georef, b.georef);
    // UInt8 without a no-data value gains an alpha band, and that band gives the footprint
    // compared below.
    ASSERT_EQ(a.band_count(), 2u);
    ASSERT_EQ(b.band_count(), 2u);
    // The same footprint: the alpha bands agree cell for cell.
    EXPECT_EQ(a.bands[1].samples, b.bands[1].samples);
    // And the half source's values are the full one's at the even pixels.
    for (std::size_t r = 0; r < b.height; ++r) {
        for (std::size_t c = 0; c < b.width; ++c) {
            // The scales of 2 bring full-size positions down to half-size ones, so the limits
            // below are w / 2 and h / 2.
            const auto at = source_position(b, fit, c, r, 2.0, 2.0);
            if (!at || at->first < 0.01 || at->second < 0.01 || at->first > w / 2 - 0.01 ||
                at->second > h / 2 - 0.01 || std::abs(at->first - std::round(at->first)) < 1e-6 ||
                std::abs(at->second - std::round(at->second)) < 1e-6)
                continue;
            const std::size_t i = c + r * b.width;
            // The casts cut off the fraction, which equals the floor since both positions are
            // above 0 here.
            EXPECT_EQ(b.bands[0].samples[i], half[static_cast<std::size_t>(at->first) +
                                                  static_cast<std::size_t>(at->second) * (w / 2)]);
        }
    }
}

// ---- threads ----

TEST(WarpRaster, OneThreadAndManyGiveTheSameBits) {
    // Large enough that the rows can be shared out among several threads, with different content
    // from row to row.
    const std::uint32_t w = 150, h = 120;
    std::vector<float> smooth = tests::grid_samples(w, h, [](double c, double r) {
        // Smooth waves give the blends fractions to differ in, and the 9 by 7 blocks add steps of
        // 12.5 where one wrong tap is visible.
        return 200.0 + 80.0 * std::sin(c * 0.09) * std::cos(r * 0.13) +
               ((int(c / 9) + int(r / 7)) % 2) * 12.5;
    });
    // Every 97th sample is a hole, 186 in all. As 97 is no divisor of the width 150, they are
    // scattered over the columns and exercise the fallbacks in many places.
    for (std::size_t i = 0; i < smooth.size(); i += 97) smooth[i] = -9999.0f;
    const data::RasterGrid source =
        warp_source(w, h, {smooth, smooth}, data::BandInterpretation::plain(), "Float32", -9999.0);
    // A perspective fit, so that spans bend and some columns are mapped exactly.
    const georef::FittedTransform fit =
        matrix_fit({0.01, 0.002, 10.0, 0.001, 0.012, 50.0, 0.0004, -0.0003, 1.0});
    for (const WarpResampling method :
         {WarpResampling::Nearest, WarpResampling::Bilinear, WarpResampling::Cubic}) {
        SCOPED_TRACE(static_cast<int>(method));
        WarpOptions options = warp_options({}, method);
        // Through longitude/latitude into Web Mercator.
        options.crs = data::Crs::web_mercator();
        // A result must not depend on how the rows are divided. One thread gives the reference,
        // and 7 makes an uneven split of most heights.
        const data::RasterGrid one = warped(source, fit, options, 1);
        const data::RasterGrid many = warped(source, fit, options, 7);
        ASSERT_EQ(one.band_count(), many.band_count());
        EXPECT_EQ(one.georef, many.georef);
        EXPECT_GT(one.width, 50u);
        // The grid worked out beforehand is the one made.
        const auto grid = warp_grid(source, fit, options);
        ASSERT_TRUE(grid) << grid.error();
        EXPECT_EQ(grid->width, one.width);
        EXPECT_EQ(grid->height, one.height);
        EXPECT_EQ(grid->bands, one.band_count());
        EXPECT_EQ(grid->georef, one.georef);
        for (std::size_t b = 0; b < one.band_count(); ++b) {
            ASSERT_EQ(one.bands[b].samples.size(), many.bands[b].samples.size());
            // Compares bytes and not values, so even a last-bit difference from another order of
            // arithmetic fails.
            EXPECT_EQ(0, std::memcmp(one.bands[b].samples.data(), many.bands[b].samples.data(),
                                     one.bands[b].samples.size() * sizeof(float)));
        }
    }
}

// ---- against gdalwarp on the same image and control points ----

constexpr std::uint32_t kPeerWidth = 800;
// Big enough to give several hundred thousand interior cells in each comparison.
constexpr std::uint32_t kPeerHeight = 600;

// Waves over the image with blocks of a step in them.
std::vector<float> peer_image() {
    return tests::grid_samples(kPeerWidth, kPeerHeight, [](double c, double r) {
        // A chessboard of 90 x 70 pixel blocks.
        const bool block = (int(c / 90) + int(r / 70)) % 2 == 0;
        // The steps of 25 at the block edges make a shift of one pixel stand out, while the waves
        // and the slope keep neighbours different elsewhere.
        return 300.0 + 80.0 * std::sin(c / 41.0) * std::cos(r / 29.0) + 0.05 * c +
               (block ? 25.0 : 0.0);
    });
}

// 20 control points off a lattice, tied to a bent longitude/latitude map.
std::vector<georef::ControlPoint> peer_points() {
    // Every second lattice row is moved by 13 columns and the rows by up to 18 pixels, so the
    // points fall on no regular grid. They reach column 763 and row 553 and stay inside the image.
    std::vector<georef::ControlPoint> points;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 5; ++i) {
            const double c = 30.0 + 180.0 * i + 13.0 * (j % 2);
            const double r = 25.0 + 170.0 * j + 9.0 * (i % 3);
            // The products and squares are what a second-order polynomial can follow. The sine and
            // cosine terms are not, so the points can't all be met and both programs must spread
            // the leftover in the same way.
            const double lon =
                10.0 + 1e-3 * c + 4e-8 * c * r - 2e-8 * r * r + 2e-6 * std::sin(0.05 * c);
            const double lat = 50.0 - 8e-4 * r + 3e-8 * c * c + 2e-6 * std::cos(0.07 * r);
            points.push_back({c, r, lon, lat, true});
        }
    }
    return points;
}

struct PeerWarp {
    const char* what;
    WarpResampling resampling;
    // The value given to gdalwarp's -r option. It is also part of the output file's name.
    const char* gdal_method;
    std::uint16_t epsg;  // the output system; 4326 is the points' own
    // In units of the output system: degrees for 4326, metres for UTM.
    double cell;
};

// gdalwarp -order 2 -et 0 (every pixel mapped exactly) of the control-point
// image onto our grid, read back; the reason when it does not run.
std::expected<data::RasterGrid, std::string> gdalwarp_onto(const tests::TempDir& dir,
                                                           const std::string& gcp_image,
                                                           const data::RasterGrid& ours,
                                                           const PeerWarp& k) {
    // Method and system are both in the name, as in gdal_near_4326.tif, so the cases sharing one
    // directory don't overwrite each other.
    const std::string out =
        dir.at(std::string("gdal_") + k.gdal_method + "_" + std::to_string(k.epsg) + ".tif");
    const data::GeoTransform& g = ours.georef;
    // The extent and size of our grid are forced on gdalwarp, so cells can be compared index by
    // index. -te takes xmin ymin xmax ymax, and as dy is negative, y0 + dy * height is the lower
    // edge.
    std::vector<std::string> args = {"-q",
                                     "-overwrite",
                                     "-order",
                                     "2",
                                     "-et",
                                     "0",
                                     "-r",
                                     k.gdal_method,
                                     "-ot",
                                     "Float32",
                                     "-te",
                                     tests::exact_text(g.x0),
                                     tests::exact_text(g.y0 + g.dy * ours.height),
                                     tests::exact_text(g.x0 + g.dx * ours.width),
                                     tests::exact_text(g.y0),
                                     "-ts",
                                     std::to_string(ours.width),
                                     std::to_string(ours.height)};
    // Without -t_srs gdalwarp stays in the control points' system, which is what the 4326 cases
    // want.
    if (k.epsg != 4326) {
        args.push_back("-t_srs");
        args.push_back("EPSG:" + std::to_string(k.epsg));
    }
    // gdalwarp takes its source first and the file to write last.
    args.push_back(gcp_image);
    args.push_back(out);
    if (auto ran = tests::run_peer("gdalwarp", args); !ran) return std::unexpected(ran.error());
    return tests::read_tif(out);
}

TEST(WarpAgainstGdalwarp, PolynomialFitNearestAndBilinearOntoTheSameGrid) {
    // Both programs are needed, one to attach the control points and one to warp. Where either is
    // absent the test is skipped and not failed.
    if (!tests::gdal_program("gdalwarp") || !tests::gdal_program("gdal_translate"))
        GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    const std::vector<float> image = peer_image();
    // Our side reads a GeoTIFF of the image (its placing does not matter).
    ASSERT_EQ("", tests::peer_tif(dir, "image", kPeerWidth, kPeerHeight, image, "EPSG:4326",
                                  {0.0, 1.0, 1.0, 0.0}));
    const data::RasterGrid source = tests::read_tif(dir.at("image.tif"));
    ASSERT_EQ(source.width, kPeerWidth);
    // GDAL's side: the same samples with the control points.
    const std::vector<georef::ControlPoint> points = peer_points();
    const std::string raw =
        tests::write_envi(dir.dir, "gcp_raw", kPeerWidth, kPeerHeight, 1, image, 4);
    std::vector<std::string> translate = {"-q", "-of", "GTiff", "-a_srs", "EPSG:4326"};
    for (const georef::ControlPoint& p : points) {
        // The four numbers are appended first and the switch is then inserted in front of them,
        // which gives -gcp column row x y for each point.
        for (const double v : {p.column, p.row, p.x, p.y})
            translate.push_back(tests::exact_text(v));
        translate.insert(translate.end() - 4, "-gcp");
    }
    translate.push_back(raw);
    translate.push_back(dir.at("gcps.tif"));
    ASSERT_EQ("", tests::gdal_translate(translate));

    // Second order, to match the -order 2 that gdalwarp is given, and fitted to the same points.
    auto fit =
        georef::fit_transform(georef::TransformKind{georef::TransformKind::Polynomial2}, points);
    ASSERT_TRUE(fit) << fit.error();
    // Cells a little finer than the source's pixels (about 1e-3 by 8e-4
    // degrees, 71 by 89 m): gdalwarp widens its kernels when it shrinks.
    const std::vector<PeerWarp> cases = {
        {"nearest", WarpResampling::Nearest, "near", 4326, 0.0007},
        {"bilinear", WarpResampling::Bilinear, "bilinear", 4326, 0.0007},
        {"nearest into UTM 32N", WarpResampling::Nearest, "near", 32632, 60.0},
        {"bilinear into UTM 32N", WarpResampling::Bilinear, "bilinear", 32632, 60.0},
    };
    // Each case warps with our code first, since gdalwarp is then told to fill exactly that grid.
    for (const PeerWarp& k : cases) {
        SCOPED_TRACE(k.what);
        WarpOptions options = warp_options(k.cell, k.resampling);
        if (k.epsg != 4326) options.crs = data::Crs::from_code(k.epsg).value();
        const data::RasterGrid ours = warped(source, *fit, options);
        // Guards the loops below against a grid too small to be a fair comparison.
        ASSERT_GT(ours.width, 500u);
        const auto peer_run = gdalwarp_onto(dir, dir.at("gcps.tif"), ours, k);
        ASSERT_TRUE(peer_run) << peer_run.error();
        const data::RasterGrid& peer = *peer_run;
        ASSERT_EQ(peer.width, ours.width);
        ASSERT_EQ(peer.height, ours.height);
        const auto output_to_points =
            data::CrsTransform::make(options.crs).value_or(data::CrsTransform::identity());
        std::size_t interior = 0, same = 0, close = 0;
        double worst = 0.0;
        for (std::size_t r = 0; r < ours.height; ++r) {
            for (std::size_t c = 0; c < ours.width; ++c) {
                // The exact source position, for telling interior pixels.
                const double x = ours.georef.x0 + (c + 0.5) * ours.georef.dx;
                const double y = ours.georef.y0 + (r + 0.5) * ours.georef.dy;
                // The fit's ground side is longitude/latitude, so a UTM cell centre has to be
                // turned back before the inverse can be applied.
                const auto lonlat = output_to_points.to_lonlat(x, y);
                ASSERT_TRUE(lonlat);
                const auto back = fit->inverse.apply(lonlat->x, lonlat->y);
                if (!back) continue;
                const double u = back->first, v = -back->second;
                // Keeps two pixels away from the image's edge, where the taps would need clamping
                // and the two programs may treat missing neighbours differently.
                if (u < 2 || v < 2 || u > kPeerWidth - 2 || v > kPeerHeight - 2) continue;
                ++interior;
                const std::size_t i = c + r * ours.width;
                const float a = ours.bands[0].samples[i], b = peer.bands[0].samples[i];
                same += a == b;
                // Relative to the peer's value, but never divided by less than 1, so values near 0
                // don't blow the ratio up. At a value of 300 the limit of 1e-3 allows a difference
                // of 0.3.
                const double diff = std::abs(double{a} - b) / std::max(1.0, std::abs(double{b}));
                close += diff <= 1e-3;
                worst = std::max(worst, diff);
            }
        }
        EXPECT_GT(interior, 200000u);
        // Nearest jumps from one pixel to the next, so a tiny difference in position may change a
        // whole sample, and one cell in a thousand may differ. Bilinear varies smoothly with
        // position, so there every interior cell has to be close.
        if (k.resampling == WarpResampling::Nearest)
            EXPECT_GE(same, 0.999 * interior) << interior - same << " of " << interior << " differ";
        else
            EXPECT_EQ(close, interior) << "worst relative difference " << worst;
    }
}

}  // namespace
}  // namespace orvella::analysis::warp_test
