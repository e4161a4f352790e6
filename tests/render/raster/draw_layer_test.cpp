/*
 * These tests paint small made-up rasters with draw_layer and compare the resulting pixels with
 * values worked out from the samples. A grid comes from make_grid and a matching view from
 * view_over, which puts the raster's top left cell at the view's top left, so at one pixel per
 * cell pixel (x, y) shows sample y · w + x. A style then picks the renderer, stretch, mask,
 * resampling or rotation, and draw_layer fills a blank pixmap. Two tests also go below draw_layer:
 * one calls sample_rows on a hand-built sampler, another calls view_to_raster for single points.
 * The tests share no state, and pictures are written to disk only on request.
 */
#include "render/raster/draw_layer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/raster.hpp"
#include "map/camera.hpp"
#include "map/projection/globe.hpp"
#include "map/style/raster_stats.hpp"
#include "map/style/raster_style.hpp"

namespace orvella::render::raster {
namespace raster_draw_test {

// Matches the projected metres of the grid's georeference, so view resolutions below are also in
// metres per logical pixel.
constexpr double kCell = 10.0;  // metres per raster cell

// A Web Mercator Float32 raster of w × h cells of kCell metres, its top left
// corner at (0, h·kCell), one band per value function.
data::RasterGrid make_grid(std::uint32_t w, std::uint32_t h,
                           const std::vector<std::vector<float>>& bands) {
    data::RasterGrid g;
    g.name = "test";
    g.width = w;
    g.height = h;
    g.sample_type = "Float32";
    g.crs = data::Crs::web_mercator();
    // The cell height is negative because rows run south while y grows north. With h = 2 the top
    // edge is at y = 20 and row 1 starts at y = 10.
    g.georef = data::GeoTransform{0.0, h * kCell, kCell, -kCell};
    for (std::size_t b = 0; b < bands.size(); ++b) {
        data::RasterBand band;
        band.name = "Band " + std::to_string(b + 1);
        // Samples are row by row from the top, and nothing here checks that there are w · h of
        // them, so the caller must pass the right count.
        band.samples = bands[b];
        // The statistics see the samples alone. Callers set g.nodata later, so a no-data marker is
        // handed over here like any other value; the tests with such cells use a Custom stretch or
        // unique values, which do not lean on these numbers.
        band.stats = data::sample_statistics(band.samples);
        g.bands.push_back(std::move(band));
    }
    return g;
}

// A view of w × h logical pixels showing the raster above with `cells_per_px`
// logical pixels per cell, its top left corner at the view's top left.
RenderView make_view(double w, double h, double px_per_cell, double ratio = 1.0) {
    RenderView v;
    v.width = w;
    v.height = h;
    v.pixel_ratio = ratio;
    // At 2 pixels per cell this is 10 / 2 = 5 metres per pixel. A view 8 wide then gets center_x =
    // 4 · 5 = 20 and spans x = 0 to 40, exactly four cells.
    v.res = kCell / px_per_cell;
    v.center_x = w / 2 * v.res;
    v.center_y = 0;  // set by the caller from the raster height
    return v;
}

// The grid must still have the georeference make_grid gave it, since the top edge is recomputed
// from its height and kCell instead of being read from g.georef.
RenderView view_over(const data::RasterGrid& g, double w, double h, double px_per_cell,
                     double ratio = 1.0) {
    RenderView v = make_view(w, h, px_per_cell, ratio);
    // The view's top edge lands on the raster's top edge. For 2 rows, h = 4 and 5 metres per
    // pixel: 20 - 2 · 5 = 10, and half the view (10 metres) above that is y = 20.
    v.center_y = g.height * kCell - h / 2 * v.res;
    return v;
}

// Red, green and blue read straight from three bands: a custom 0..255
// stretch leaves whole values unchanged.
map::RasterStyle rgb_style() {
    map::RasterStyle s;
    s.renderer = map::RasterRenderer::Rgb{0, 1, 2};
    s.stretch = map::Stretch::Custom{0.0, 255.0, std::nullopt};
    return s;
}

// The result of create is dereferenced unchecked, so the size must be one it accepts. Tests count
// on the new pixmap being fully transparent, which is how they recognise cells that were not
// drawn.
Pixmap blank(std::uint32_t w, std::uint32_t h) {
    return *Pixmap::create(w, h);
}

// Writes a PNG for looking at by eye when ORVELLA_TEST_PICTURES names a folder. The folder has to
// exist already; if the file cannot be opened the stream write does nothing, so a test's result
// does not depend on it.
void save_picture(const Pixmap& pm, const std::string& name) {
    const char* out = std::getenv("ORVELLA_TEST_PICTURES");
    if (!out || !*out) return;
    const auto png = pm.encode_png();
    std::ofstream f(std::filesystem::path(out) / (name + ".png"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// Sizes are compared first because the word comparison reads as many words from b as a has.
bool same_pixels(const Pixmap& a, const Pixmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    return std::equal(a.words(), a.words() + std::size_t{a.width()} * a.height(), b.words());
}

// A whole number this small is exact in a float, so the tests can find no-data cells with a plain
// ==.
constexpr float kNoData = -9999.0f;

// The stretch limits are fixed at 0 and 100, so samples at the limits must give the exact end
// colours of the ramp, while 25, 50 and 75 are only required to fall strictly between them.
TEST(RasterDrawLayer, StretchGivesTheRampEndsAndNoDataStaysTransparent) {
    // 4 × 2 cells: 0, 100, no-data, 50 / 100, 0, 25, 75.
    auto g = make_grid(4, 2, {{0, 100, kNoData, 50, 100, 0, 25, 75}});
    g.nodata = kNoData;
    map::RasterStyle style;
    map::RasterRenderer::Stretch stretch;
    stretch.ramp = map::Preset::Greys;
    style.renderer = stretch;
    style.stretch = map::Stretch::Custom{0.0, 100.0, std::nullopt};
    const RenderView view = view_over(g, 8, 4, 2);  // 2 × 2 pixels per cell
    Pixmap pm = blank(8, 4);
    draw_layer(pm, g, style, {}, view, 1.0f, true, ViewProjection{});
    save_picture(pm, "raster_stretch");

    const map::Color lo = map::RampName(map::Preset::Greys).color_at(0.0);
    const map::Color hi = map::RampName(map::Preset::Greys).color_at(1.0);
    // Pins the direction of the ramp: it runs from light (0xF4) to dark (0x22). The comparisons
    // further down rely on lo.r being the larger of the two.
    ASSERT_EQ(lo, map::Color::from_rgb24(0xF4F4F4));
    ASSERT_EQ(hi, map::Color::from_rgb24(0x222222));
    const PremulPixel plo{lo.r, lo.g, lo.b, 255}, phi{hi.r, hi.g, hi.b, 255};
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            // Integer division maps a pixel back to its cell. Pixel (5, 1) gives 0 · 4 + 2 = 2,
            // the no-data cell.
            const std::size_t cell = (y / 2) * 4 + x / 2;
            const float v = g.bands[0].samples[cell];
            if (v == kNoData) {
                EXPECT_EQ(pm.pixel(x, y), PremulPixel{}) << x << "," << y;
            } else if (v == 0) {
                EXPECT_EQ(pm.pixel(x, y), plo) << x << "," << y;
            } else if (v == 100) {
                EXPECT_EQ(pm.pixel(x, y), phi) << x << "," << y;
            } else {
                // Between the ends: opaque and between the two greys.
                EXPECT_EQ(pm.pixel(x, y).a, 255);
                // Strict bounds, so a middle value that was clamped to either end of the ramp
                // fails.
                EXPECT_LT(pm.pixel(x, y).r, lo.r);
                EXPECT_GT(pm.pixel(x, y).r, hi.r);
            }
        }
    }
}

TEST(RasterDrawLayer, RgbBandsAndMaskAndRasterOutsideTheView) {
    auto g = make_grid(2, 2, {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}});
    map::RasterStyle style = rgb_style();
    // The value 40 occurs once in the three bands, as red in the last cell, so one channel of one
    // pixel is affected.
    style.mask.values = {40};  // hides the red value of the last cell
    Pixmap pm = blank(2, 2);
    draw_layer(pm, g, style, {}, view_over(g, 2, 2, 1), 1.0f, true, ViewProjection{});
    EXPECT_EQ(pm.pixel(0, 0), (PremulPixel{10, 50, 90, 255}));
    EXPECT_EQ(pm.pixel(1, 0), (PremulPixel{20, 60, 100, 255}));
    EXPECT_EQ(pm.pixel(0, 1), (PremulPixel{30, 70, 110, 255}));
    // A hidden red value leaves the other channels.
    EXPECT_EQ(pm.pixel(1, 1), (PremulPixel{0, 80, 120, 255}));

    // The same raster far to the east of the view: the pixmap is untouched.
    Pixmap other = blank(4, 4);
    // Starts from a colour instead of transparent pixels, so that a draw which merely cleared the
    // pixmap would be noticed too.
    other.fill(map::Color::rgba(1, 2, 3, 255));
    const Pixmap before = other;
    RenderView far = view_over(g, 4, 4, 1);
    // 100 km is 10,000 cells, far beyond a raster that is 20 metres wide.
    far.center_x += 1e5;
    draw_layer(other, g, style, {}, far, 1.0f, true, ViewProjection{});
    EXPECT_TRUE(same_pixels(other, before));
}

TEST(RasterDrawLayer, HillshadeIsBrighterOnTheSlopeFacingTheLight) {
    // A ridge along the middle column: west slope rises eastwards, east slope falls.
    const std::uint32_t w = 9, h = 5;
    // Each row will hold 0, 10, 20, 30, 40, 30, 20, 10, 0. With 10 metre cells both sides slope at
    // 45 degrees.
    std::vector<float> z(w * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            z[y * w + x] = 40.0f - 10.0f * std::abs(static_cast<float>(x) - 4.0f);
    }
    auto g = make_grid(w, h, {z});
    // Draws the whole ridge anew for one light direction and returns one pixel. The columns
    // probed, 1 and 7, have neighbours on both sides that lie on the same slope, so neither the
    // ridge nor the raster's edge decides the shade.
    auto shade_at = [&](double azimuth, std::uint32_t x, std::uint32_t y) {
        map::RasterStyle style;
        map::RasterRenderer::ShadedRelief relief;
        relief.azimuth = azimuth;
        style.renderer = relief;
        Pixmap pm = blank(w, h);
        draw_layer(pm, g, style, {}, view_over(g, w, h, 1), 1.0f, true, ViewProjection{});
        return pm.pixel(x, y);
    };
    // Light from the west (270): the west slope (x = 1) is lit, the east (x = 7) is not.
    const PremulPixel west_lit = shade_at(270, 1, 2), east_dark = shade_at(270, 7, 2);
    // Adding 60 promotes the byte to int, so the sum cannot wrap past 255. The margin asks for a
    // clear difference and not just one grey step.
    EXPECT_GT(west_lit.r, east_dark.r + 60);
    // Light from the east turns it round.
    EXPECT_LT(shade_at(90, 1, 2).r + 60, shade_at(90, 7, 2).r);
    EXPECT_EQ(west_lit.a, 255);
}

// With no slope there is nothing for the light's direction or the height factor to act on, so all
// six combinations must give one and the same colour at every pixel, including those on the edge.
TEST(RasterDrawLayer, FlatSurfaceIsShadedByTheSunHeightOnly) {
    auto g = make_grid(6, 6, {std::vector<float>(36, 123.0f)});
    for (double azimuth : {0.0, 135.0, 315.0}) {
        for (double zf : {1.0, 5.0}) {
            map::RasterStyle style;
            map::RasterRenderer::ShadedRelief relief;
            relief.azimuth = azimuth;
            relief.z_factor = zf;
            style.renderer = relief;
            Pixmap pm = blank(6, 6);
            draw_layer(pm, g, style, {}, view_over(g, 6, 6, 1), 1.0f, true, ViewProjection{});
            // 255 · cos(45°) = 180.3 → 180.
            const auto prepared = style.prepare(g, {});
            const float v = 123.0f;
            // The expected colour is computed by the style itself from the elevation 123 with the
            // shade fixed at 180. The test therefore pins the shade that draw_layer works out and
            // does not repeat the colour table.
            const auto want = map::RasterStyle::stretch_values(
                prepared, std::span<const float>(&v, 1), true, 180);
            ASSERT_TRUE(want);
            for (std::uint32_t y = 0; y < 6; ++y) {
                for (std::uint32_t x = 0; x < 6; ++x) {
                    ASSERT_EQ(pm.pixel(x, y), (PremulPixel{want->r, want->g, want->b, 255}))
                        << azimuth << " " << zf << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(RasterDrawLayer, NearestAndBilinearSampling) {
    // Two rows of 0, 200, no-data (three bands alike, read as red).
    std::vector<float> row = {0, 200, kNoData, 0, 200, kNoData};
    auto g = make_grid(3, 2, {row, row, row});
    g.nodata = kNoData;
    // The 12 × 8 view covers the 3 × 2 cells exactly, so columns 0 to 3 show the first cell, 4 to
    // 7 the second and 8 to 11 the no-data one.
    const RenderView view = view_over(g, 12, 8, 4);  // 4 × 4 pixels per cell
    struct Case {
        map::Resampling resampling;
        std::vector<int> red;  // per column; -1 transparent
    };
    // Column 2 has its centre at 2.5 / 4 = 0.625 cells, 0.125 past the first cell's centre, so
    // bilinear gives 0.125 · 200 = 25. Column 6 lies at 1.625, where the right neighbour is
    // no-data, so it keeps the plain 200.
    const Case cases[] = {
        {map::Resampling::Nearest, {0, 0, 0, 0, 200, 200, 200, 200, -1, -1, -1, -1}},
        // Centres at c = 0.125, 0.375, ...: blended between cell centres,
        // the nearest value at the edge and next to the no-data cell.
        {map::Resampling::Bilinear, {0, 0, 25, 75, 125, 175, 200, 200, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        map::RasterStyle style = rgb_style();
        style.resampling = c.resampling;
        Pixmap pm = blank(12, 8);
        draw_layer(pm, g, style, {}, view, 1.0f, true, ViewProjection{});
        for (std::uint32_t x = 0; x < 12; ++x) {
            // Row 3 lies between the centres of the two raster rows. They hold the same values, so
            // blending downwards changes nothing and the expected numbers depend on the column
            // alone.
            const PremulPixel p = pm.pixel(x, 3);
            if (c.red[x] < 0) {
                EXPECT_EQ(p, PremulPixel{}) << x;
            } else {
                EXPECT_EQ(p, (PremulPixel{std::uint8_t(c.red[x]), std::uint8_t(c.red[x]),
                                          std::uint8_t(c.red[x]), 255}))
                    << "resampling " << int(c.resampling) << " column " << x;
            }
        }
    }
    // A unique-value layer samples nearest values even when bilinear is asked for.
    map::RasterStyle uv;
    map::RasterRenderer::UniqueValues values;
    // Only the exact samples 0 and 200 have a colour here; a blended number would match neither
    // entry.
    values.values = {{0.0, map::Color::rgb(255, 0, 0)}, {200.0, map::Color::rgb(0, 0, 255)}};
    uv.renderer = values;
    uv.resampling = map::Resampling::Bilinear;
    Pixmap pm = blank(12, 8);
    draw_layer(pm, g, uv, {}, view, 1.0f, true, ViewProjection{});
    // Columns 3 and 4 are where blending would show: bilinear sampling gives 75 and 125 there, as
    // in the table above.
    EXPECT_EQ(pm.pixel(3, 1), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(pm.pixel(4, 1), (PremulPixel{0, 0, 255, 255}));
}

TEST(RasterDrawLayer, AlphaBandOfAnRgbaPicture) {
    // The fourth list is alpha: opaque, transparent and half. In the last cell red becomes (200 ·
    // 128 + 127) / 255 = 25727 / 255, which integer division cuts to 100.
    auto g = make_grid(3, 1, {{200, 200, 200}, {100, 100, 100}, {50, 50, 50}, {255, 0, 128}});
    g.interpretation = data::BandInterpretation::rgb(true);
    Pixmap pm = blank(3, 1);
    draw_layer(pm, g, rgb_style(), {}, view_over(g, 3, 1, 1), 1.0f, true, ViewProjection{});
    EXPECT_EQ(pm.pixel(0, 0), (PremulPixel{200, 100, 50, 255}));
    EXPECT_EQ(pm.pixel(1, 0), PremulPixel{});
    // Premultiplied: (c·128 + 127) / 255.
    EXPECT_EQ(pm.pixel(2, 0), (PremulPixel{100, 50, 25, 128}));

    // Three bands: opaque everywhere.
    g.bands.pop_back();
    // The interpretation is left as it was and just the fourth band is gone, so the middle cell,
    // transparent a moment ago, must now be drawn opaque.
    Pixmap opaque = blank(3, 1);
    draw_layer(opaque, g, rgb_style(), {}, view_over(g, 3, 1, 1), 1.0f, true, ViewProjection{});
    for (std::uint32_t x = 0; x < 3; ++x)
        EXPECT_EQ(opaque.pixel(x, 0), (PremulPixel{200, 100, 50, 255}));
}

// Two equal runs could still share a mistake, so every pixel is also compared with its source
// sample, and sample_rows is then checked on its own without threads.
TEST(RasterDrawLayer, LargeTargetIsTheSameWhateverTheThreads) {
    // 320 × 240 = 76,800 pixels: drawn on worker threads over chunks of rows.
    const std::uint32_t w = 320, h = 240;
    std::vector<float> r(w * h), gr(w * h), b(w * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // The patterns are whole numbers from 0 to 255, so they survive the cast to a byte
            // exactly. Green equals the row number (h is below 256), so a chunk written at the
            // wrong height changes it in every pixel.
            r[y * w + x] = static_cast<float>((x * 7 + y) % 256);
            gr[y * w + x] = static_cast<float>(y % 256);
            b[y * w + x] = static_cast<float>((x ^ y) % 256);
        }
    }
    auto g = make_grid(w, h, {r, gr, b});
    const RenderView view = view_over(g, w, h, 1);
    Pixmap first = blank(w, h), second = blank(w, h);
    draw_layer(first, g, rgb_style(), {}, view, 1.0f, true, ViewProjection{});
    draw_layer(second, g, rgb_style(), {}, view, 1.0f, true, ViewProjection{});
    EXPECT_TRUE(same_pixels(first, second));
    save_picture(first, "raster_threads");
    // Every row, across all chunk boundaries, shows its own cells.
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t{y} * w + x;
            const PremulPixel want{std::uint8_t(r[i]), std::uint8_t(gr[i]), std::uint8_t(b[i]),
                                   255};
            // Counting keeps a failure to a single message instead of up to 76,800.
            if (!(first.pixel(x, y) == want)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);

    // The same rows sampled as one chunk or as eight give the same values.
    map::RasterStyle style = rgb_style();
    auto transform = data::CrsTransform::make(g.crs);
    ASSERT_TRUE(transform);
    ViewProjection flat;
    // The sampler is filled by hand and holds pointers and spans into g, transform, view, style
    // and flat, so these locals must outlive it.
    RasterSampler s;
    s.raster = &g;
    s.transform = &*transform;
    s.view = &view;
    s.style = &style;
    s.projection = &flat;
    // Three bands in this order give three floats per pixel, red first, which is why the buffers
    // below are w · h · 3 long.
    s.band_indices = {0, 1, 2};
    for (const auto& band : g.bands)
        s.band_slices.emplace_back(std::span<const float>(band.samples));
    s.cols = w;
    s.rows = h;
    // Control points lie 8 pixels apart. 320 / 8 + 2 = 42 columns reach x = 328 and the 32 rows
    // reach y = 248, so each pixel has control points on all sides.
    s.grid_cols = w / 8 + 2;
    for (std::uint32_t j = 0; j < h / 8 + 2; ++j) {
        for (std::uint32_t i = 0; i < s.grid_cols; ++i) {
            // Points are stored row by row with the column running fastest, matching grid_cols as
            // the row length.
            s.grid.push_back(view_to_raster(g, *transform, view, flat, 1.0, 8.0 * i, 8.0 * j));
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN marks floats that were not written; a zero could be mistaken for a real sample.
    std::vector<float> whole(std::size_t{w} * h * 3, nan), split(std::size_t{w} * h * 3, nan);
    // The two numbers are the chunk index and the rows per chunk: chunk 0 with 240 rows is the
    // whole picture.
    sample_rows(s, 0, h, whole, {}, {});
    // 30 rows per chunk is not a multiple of 8, so chunks start between control rows, where a slip
    // in the row offset would show. Chunk 2 starts at row 60 and float 2 · 30 · 320 · 3 = 57,600.
    const std::size_t rpc = h / 8;
    for (std::size_t k = 0; k < 8; ++k) {
        sample_rows(s, k, rpc, std::span<float>(split).subspan(k * rpc * w * 3, rpc * w * 3), {},
                    {});
    }
    // The bytes are compared, so unwritten NaNs in both buffers would count as equal. The next
    // check rules that out for one pixel by comparing it with its source.
    EXPECT_EQ(0, std::memcmp(whole.data(), split.data(), whole.size() * sizeof(float)));
    EXPECT_EQ(whole[(100 * w + 17) * 3], r[100 * w + 17]);
}

TEST(RasterDrawLayer, RotationIsTakenModulo360AndTurnsClockwise) {
    // 4 × 4 cells, the top left one marked.
    std::vector<float> v(16, 10.0f);
    // One bright corner is enough to tell the four quarter turns apart, as each carries it to a
    // different corner.
    v[0] = 250.0f;
    auto g = make_grid(4, 4, {v, v, v});
    auto draw = [&](double rotation) {
        map::RasterStyle style = rgb_style();
        style.rotation = rotation;
        Pixmap pm = blank(4, 4);
        draw_layer(pm, g, style, {}, view_over(g, 4, 4, 1), 1.0f, true, ViewProjection{});
        return pm;
    };
    // Both pairs differ by a full turn, so the angle has to be reduced modulo 360 for negative
    // input as well.
    const Pixmap upright = draw(0), full = draw(360), minus90 = draw(-90), plus270 = draw(270),
                 plus90 = draw(90);
    EXPECT_TRUE(same_pixels(upright, full));
    EXPECT_TRUE(same_pixels(minus90, plus270));
    EXPECT_EQ(upright.pixel(0, 0).r, 250);
    // A quarter turn clockwise carries the top left corner to the top right.
    EXPECT_EQ(plus90.pixel(3, 0).r, 250);
    // The corner the mark has left must show an ordinary cell, which rules out a picture that was
    // not turned at all.
    EXPECT_EQ(plus90.pixel(0, 0).r, 10);
    EXPECT_EQ(plus270.pixel(0, 3).r, 250);
}

TEST(RasterDrawLayer, OpacityAndHighPixelRatioGoThroughTheScaledDraw) {
    auto g = make_grid(2, 2, {{0, 100, 200, 255}, {0, 100, 200, 255}, {0, 100, 200, 255}});
    // Pixel ratio 2, not settled: sampled at logical pixels and scaled up.
    const RenderView view = view_over(g, 4, 4, 2, 2.0);
    // 4 logical pixels at ratio 2 are 8 device pixels, so each of the 2 × 2 cells covers 4 × 4 of
    // them.
    Pixmap pm = blank(8, 8);
    draw_layer(pm, g, rgb_style(), {}, view, 1.0f, false, ViewProjection{});
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            // Pixel (5, 2) gives 0 · 2 + 1 = cell 1, value 100. The comparison is exact, so
            // scaling up must not blend colours across cell edges.
            const auto want = static_cast<std::uint8_t>(g.bands[0].samples[(y / 4) * 2 + x / 4]);
            ASSERT_EQ(pm.pixel(x, y), (PremulPixel{want, want, want, 255})) << x << "," << y;
        }
    }
    // Settled: sampled at every device pixel, the same picture.
    Pixmap settled = blank(8, 8);
    draw_layer(settled, g, rgb_style(), {}, view, 1.0f, true, ViewProjection{});
    EXPECT_TRUE(same_pixels(pm, settled));

    // Half opacity: a half-covering premultiplied picture.
    Pixmap half = blank(2, 2);
    draw_layer(half, g, rgb_style(), {}, view_over(g, 2, 2, 1), 0.5f, true, ViewProjection{});
    // This cell is 255 in all bands, so half opacity gives 127.5 for colour and alpha alike; the
    // tolerance allows rounding either way.
    const PremulPixel p = half.pixel(1, 1);
    EXPECT_NEAR(p.a, 128, 1);
    EXPECT_NEAR(p.r, 128, 1);
}

TEST(RasterDrawLayer, DynamicRangeUsesTheDrawnValues) {
    // Values 0..1000 over the raster; the view shows only 400 and 500.
    auto g = make_grid(4, 1, {{0, 400, 500, 1000}});
    // One style is drawn twice, with dra switched on in between, so nothing else can explain a
    // difference between the two pictures.
    map::RasterStyle style;
    map::RasterRenderer::Stretch stretch;
    stretch.ramp = map::Preset::Greys;
    style.renderer = stretch;
    style.stretch = map::Stretch::MinMax{};
    RenderView view = view_over(g, 2, 1, 1);
    // Moves the centre from x = 10 to 20. The view is 20 metres wide and so covers x = 10 to 30.
    view.center_x += kCell;  // cells 1 and 2
    const map::Color lo = map::RampName(map::Preset::Greys).color_at(0.0);
    const map::Color hi = map::RampName(map::Preset::Greys).color_at(1.0);
    Pixmap plain = blank(2, 1), dra = blank(2, 1);
    draw_layer(plain, g, style, {}, view, 1.0f, true, ViewProjection{});
    style.dra = true;
    draw_layer(dra, g, style, {}, view, 1.0f, true, ViewProjection{});
    EXPECT_EQ(dra.pixel(0, 0), (PremulPixel{lo.r, lo.g, lo.b, 255}));
    EXPECT_EQ(dra.pixel(1, 0), (PremulPixel{hi.r, hi.g, hi.b, 255}));
    // Over 0 to 1000 the two values sit at 0.4 and 0.5 of the ramp, away from both ends. Over the
    // drawn range 400 to 500 they become the ends themselves.
    EXPECT_NE(plain.pixel(0, 0), dra.pixel(0, 0));
    EXPECT_NE(plain.pixel(1, 0), dra.pixel(1, 0));
}

TEST(RasterDrawLayer, ViewToRasterFollowsTheMapProjection) {
    auto g = make_grid(10, 10, {std::vector<float>(100, 1.0f)});
    auto transform = data::CrsTransform::make(g.crs);
    ASSERT_TRUE(transform);
    const RenderView view = view_over(g, 10, 10, 1, 2.0);
    // Grid pixels are device pixels (scale 1): (7, 5) is logical (3.5, 2.5).
    const ControlPoint p = view_to_raster(g, *transform, view, ViewProjection{}, 1.0, 7.0, 5.0);
    ASSERT_TRUE(p);
    // The result is a column and a row in cells, fractions included. Here one logical pixel is one
    // cell, so the logical position can be read off directly.
    EXPECT_NEAR((*p)[0], 3.5, 1e-9);
    EXPECT_NEAR((*p)[1], 2.5, 1e-9);
    // A pitched view: the centre stays, a pixel above it reaches farther north
    // than in the flat view.
    RenderView pitched = view;
    pitched.pitch = 60;
    const ControlPoint mid =
        view_to_raster(g, *transform, pitched, ViewProjection{}, 1.0, 10.0, 10.0);
    ASSERT_TRUE(mid);
    EXPECT_NEAR((*mid)[0], 5.0, 1e-9);
    EXPECT_NEAR((*mid)[1], 5.0, 1e-9);
    const ControlPoint up_flat =
        view_to_raster(g, *transform, view, ViewProjection{}, 1.0, 10.0, 4.0);
    const ControlPoint up_pitched =
        view_to_raster(g, *transform, pitched, ViewProjection{}, 1.0, 10.0, 4.0);
    ASSERT_TRUE(up_flat && up_pitched);
    // Rows count southwards, so a smaller row is farther north. The flat view gives row 2 for
    // device row 4, and the pitched one must reach above 1.5.
    EXPECT_LT((*up_pitched)[1], (*up_flat)[1] - 0.5);
    // A lon/lat raster on a Web Mercator map goes through longitude/latitude.
    data::RasterGrid ll = make_grid(360, 170, {std::vector<float>(360 * 170, 1.0f)});
    ll.crs = data::Crs::lonlat();
    // Replaces the metre-based georeference with one-degree cells from 180° west and 85° north.
    // The middle of the world view is longitude 0, latitude 0, hence column 0 + 180 = 180 and row
    // 85 - 0 = 85.
    ll.georef = data::GeoTransform{-180.0, 85.0, 1.0, -1.0};
    auto ll_transform = data::CrsTransform::make(ll.crs);
    ASSERT_TRUE(ll_transform);
    RenderView world;
    world.width = 100;
    world.height = 100;
    world.res = 1000;
    world.center_x = 0;
    world.center_y = 0;
    const ControlPoint centre =
        view_to_raster(ll, *ll_transform, world, ViewProjection{}, 1.0, 50.0, 50.0);
    ASSERT_TRUE(centre);
    EXPECT_NEAR((*centre)[0], 180.0, 1e-9);
    EXPECT_NEAR((*centre)[1], 85.0, 1e-9);
}

TEST(RasterDrawLayer, GlobeShowsTheRasterOnTheDiscOnly) {
    // A world raster in 10-degree cells under a globe centred on (0, 0).
    const std::uint32_t w = 36, h = 18;
    std::vector<float> v(w * h);
    // Values run from 20 to 219, so they fit a byte exactly, and cells next to each other differ.
    for (std::uint32_t i = 0; i < w * h; ++i) v[i] = static_cast<float>(i % 200 + 20);
    auto g = make_grid(w, h, {v, v, v});
    g.crs = data::Crs::lonlat();
    g.georef = data::GeoTransform{-180.0, 90.0, 10.0, -10.0};
    map::Camera camera;
    camera.center = {0.0, 0.0};
    // 200 km per pixel makes the view 24,000 by 20,000 km, larger than the Earth's diameter of
    // about 12,700 km, so there is empty space around the disc.
    camera.res = 200000.0;
    const map::GlobeView globe = map::GlobeView::make(camera, 120, 100);
    RenderView view;
    view.width = 120;
    view.height = 100;
    view.res = camera.res;
    ViewProjection projection;
    // The projection keeps a pointer, so globe must stay alive until draw_layer returns. A
    // ViewProjection without it, as in the other tests, means the flat map.
    projection.globe = &globe;
    Pixmap pm = blank(120, 100);
    draw_layer(pm, g, rgb_style(), {}, view, 1.0f, true, projection);
    save_picture(pm, "raster_globe");
    std::size_t on_disc = 0;
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 0; x < 120; ++x) {
            // Asks at the pixel's centre, and gets nothing for a pixel beside the globe, which
            // must then stay transparent.
            const auto ll = globe.unproject(x + 0.5, y + 0.5);
            const PremulPixel p = pm.pixel(x, y);
            if (!ll) {
                ASSERT_EQ(p, PremulPixel{}) << x << "," << y;
                continue;
            }
            ++on_disc;
            // Every pixel on the disc shows the cell under it, or (positions
            // between control points being interpolated) a neighbouring one.
            const int col = static_cast<int>(std::clamp((ll->x + 180.0) / 10.0, 0.0, 35.0));
            // The clamp matters at the far edges: latitude -90 gives 180 / 10 = 18, one past the
            // last row, and is brought back to 17.
            const int row = static_cast<int>(std::clamp((90.0 - ll->y) / 10.0, 0.0, 17.0));
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy) {
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int c = col + dx, r = row + dy;
                    // Columns need not wrap round at 180 degrees, because a globe centred on (0,
                    // 0) shows longitudes within 90 degrees of the centre.
                    if (c < 0 || r < 0 || c >= int(w) || r >= int(h)) continue;
                    const auto want = static_cast<std::uint8_t>(v[r * w + c]);
                    found = p == PremulPixel{want, want, want, 255};
                }
            }
            ASSERT_TRUE(found) << x << "," << y;
        }
    }
    // Makes sure that both branches of the loop were really exercised: a good part of the picture
    // is disc and some of it is not.
    EXPECT_GT(on_disc, 1000u);
    EXPECT_LT(on_disc, 120u * 100u);
}

}  // namespace raster_draw_test
}  // namespace orvella::render::raster
