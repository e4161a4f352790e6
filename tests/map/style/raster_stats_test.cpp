/*
 * Follows raster samples through to colours: band statistics give stretch ranges, ranges give
 * display levels from 0 to 255, and a prepared style turns the values of a pixel into a colour or
 * into none. Legend colours and the cached statistics of masked rasters are tested on top of that.
 * Most expected numbers are small enough to work out by hand, and the larger tests compute the
 * same result a second way. A style has to be prepared against a grid before pixels are coloured;
 * after that the prepared object is only read, which the last test does from several threads.
 */
#include "map/style/raster_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>

#include "style_helpers.hpp"

namespace {

using namespace orvella::map;
using orvella::data::BandInterpretation;
using orvella::data::BandStats;
using orvella::data::PaletteEntry;
using orvella::data::RasterBand;
using orvella::data::RasterGrid;
using orvella::data::sample_statistics;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets the grid's fields directly, with statistics over the raw samples. Values that a test later
// hides by mask or no-data are therefore still counted in the band's own statistics.
RasterGrid stats_grid(std::vector<std::vector<float>> bands, std::string sample_type,
                      BandInterpretation model = BandInterpretation::plain()) {
    RasterGrid g;
    g.name = "test";
    g.width = bands.empty() ? 0 : static_cast<std::uint32_t>(bands[0].size());
    g.height = 1;
    for (auto& samples : bands) {
        RasterBand b;
        // Must run before the move on the next line, which leaves samples empty.
        b.stats = sample_statistics(samples);
        b.samples = std::move(samples);
        g.bands.push_back(std::move(b));
    }
    g.sample_type = std::move(sample_type);
    g.interpretation = std::move(model);
    return g;
}

using orvella::tests::counting;

// Colours one pixel. The values stand in the order of the renderer's bands, and an empty result
// means that nothing is drawn. Shade counts only when has_shade is true.
std::optional<Color> colour_of(const PreparedRaster& p, std::vector<float> values,
                               bool has_shade = false, std::uint8_t shade = 0) {
    return RasterStyle::stretch_values(p, values, has_shade, shade);
}

// ---------------------------------------------------------------------------
// Band statistics

TEST(SampleStatistics, EdgeCases) {
    // Neither sample is finite, so nothing is counted and the result equals default statistics,
    // with an empty histogram instead of 256 zero bins.
    const BandStats none =
        sample_statistics(std::vector<float>{kNaN, std::numeric_limits<float>::infinity()});
    EXPECT_EQ(none, BandStats{});
    EXPECT_TRUE(none.histogram.empty());

    const BandStats sevens = sample_statistics(std::vector<float>{7, 7, kNaN, 7});
    EXPECT_EQ(sevens.count, 3u);
    EXPECT_EQ(sevens.min, 7.0);
    EXPECT_EQ(sevens.max, 7.0);
    EXPECT_EQ(sevens.mean, 7.0);
    EXPECT_EQ(sevens.stddev, 0.0);
    ASSERT_EQ(sevens.histogram.size(), 256u);
    // With minimum and maximum equal there is no span to divide by, and all samples go to bin 0.
    EXPECT_EQ(sevens.histogram[0], 3u);
    EXPECT_EQ(sevens.distinct, (std::vector<double>{7.0}));

    const BandStats bytes = sample_statistics(counting(256));
    ASSERT_TRUE(bytes.distinct);
    // 256 distinct values are the most that are listed; one more and there is no list at all
    // rather than a shortened one.
    EXPECT_EQ(bytes.distinct->size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(bytes.histogram[i], 1u) << i;

    EXPECT_FALSE(sample_statistics(counting(257)).distinct);
    // The list is sorted and free of duplicates: 3, -1, 3 becomes -1, 3.
    EXPECT_EQ(sample_statistics(std::vector<float>{3, -1, 3}).distinct,
              (std::vector<double>{-1.0, 3.0}));
    // One fractional sample is enough to give up the list.
    EXPECT_FALSE(sample_statistics(std::vector<float>{1, 0.5f}).distinct);
    // Whole values beyond 0..65535: 257 of them give no list, 256 do.
    EXPECT_FALSE(sample_statistics(counting(257, 70000.0f)).distinct);
    EXPECT_EQ(sample_statistics(counting(256, -100.0f)).distinct->size(), 256u);

    const BandStats two = sample_statistics(std::vector<float>{1, 3});
    EXPECT_EQ(two.mean, 2.0);
    // The deviation divides by the count, not by the count less one: both samples lie 1 from the
    // mean 2, so it is 1 and not 1.41.
    EXPECT_EQ(two.stddev, 1.0);
    EXPECT_EQ(two.histogram[0], 1u);
    EXPECT_EQ(two.histogram[255], 1u);
}

TEST(SampleStatistics, AgreesWithDirectComputation) {
    // The standard fixes the engine's sequence but not that of normal_distribution, so the samples
    // may differ between standard libraries. That does no harm, because the expected values are
    // computed from the same samples.
    std::mt19937 rng(11);
    std::normal_distribution<float> dist(50.0f, 20.0f);
    std::vector<float> v(5000);
    for (auto& x : v) x = dist(rng);
    v[10] = kNaN;
    const BandStats s = sample_statistics(v);
    double lo = 1e300, hi = -1e300, sum = 0, sq = 0;
    std::uint64_t n = 0;
    for (float f : v) {
        if (!std::isfinite(f)) continue;
        lo = std::min(lo, double(f));
        hi = std::max(hi, double(f));
        sum += f;
        sq += double(f) * double(f);
        ++n;
    }
    EXPECT_EQ(s.count, n);
    EXPECT_EQ(s.min, lo);
    EXPECT_EQ(s.max, hi);
    EXPECT_DOUBLE_EQ(s.mean, sum / double(n));
    // Taking the square of the mean from the mean of the squares loses a few digits, so this
    // comparison allows a small absolute error.
    EXPECT_NEAR(s.stddev, std::sqrt(sq / double(n) - (sum / double(n)) * (sum / double(n))), 1e-9);
    std::vector<std::uint64_t> hist(256, 0);
    for (float f : v) {
        if (!std::isfinite(f)) continue;
        // Rounding centres each bin on its value, with 0 for the minimum and 255 for the maximum.
        // The two end bins therefore cover only half the width of the others.
        const double pos = std::round((double(f) - lo) * (255.0 / (hi - lo)));
        hist[static_cast<std::size_t>(std::clamp(pos, 0.0, 255.0))]++;
    }
    EXPECT_EQ(s.histogram, hist);
    EXPECT_FALSE(s.distinct);
}

// ---------------------------------------------------------------------------
// Stretch ranges

BandStats uniform_bytes() {
    // One sample for each value from 0 to 255, so each histogram bin holds exactly one and the
    // percent clips can be counted by hand.
    return sample_statistics(counting(256));
}

TEST(StretchRangeTest, ByKind) {
    const BandStats bytes = uniform_bytes();
    // Two deviations give 10 - 60 = -50 and 10 + 60 = 70, and the low end is raised to the minimum
    // 0. Half a deviation gives -5, raised to 0, and 25.
    BandStats skewed;  // mean - 2 std falls below the minimum
    skewed.min = 0.0;
    skewed.max = 100.0;
    skewed.mean = 10.0;
    skewed.stddev = 30.0;
    skewed.histogram.assign(256, 1);
    // A clip of 0 percent still trims empty bins: the last filled bin is 100, so the range ends at
    // 100 and not at the maximum 255.
    BandStats sparse;  // values only in bins 0 and 100
    sparse.min = 0.0;
    sparse.max = 255.0;
    sparse.histogram.assign(256, 0);
    sparse.histogram[0] = 3;
    sparse.histogram[100] = 1;
    // The infinite minimum makes the range unusable, and the result falls back to 0..1.
    BandStats broken;
    broken.min = std::numeric_limits<double>::infinity();
    broken.max = 4.0;

    struct Case {
        const char* what;
        Stretch stretch;
        std::size_t position;
        const BandStats* stats;
        std::string sample_type;
        double lo, hi;
    };
    // Ranges for the first three positions of a composite. Position 1 takes 3..4, while position 3
    // has no entry and uses the general -1..9.
    const std::array<std::pair<double, double>, 3> per_band = {{{1, 2}, {3, 4}, {5, 6}}};
    // Clipping 0.5 percent of 256 samples is 1.28 samples: bin 0 holds only one, so the low end is
    // bin 1, and likewise 254 at the top. Ten percent is 25.6 samples, reached in bin 25 and, from
    // above, in bin 230. With no stretch, only the exact spelling UInt8 selects 0..255; other
    // types use the band's minimum and maximum.
    const std::vector<Case> cases = {
        {"none uint8", Stretch::None{}, 0, &skewed, "UInt8", 0, 255},
        {"none float", Stretch::None{}, 0, &skewed, "Float32", 0, 100},
        {"none uint8 in other case", Stretch::None{}, 0, &skewed, "uint8", 0, 100},
        {"min max", Stretch::MinMax{}, 0, &skewed, "UInt8", 0, 100},
        {"custom", Stretch::Custom{-1, 9, std::nullopt}, 0, &skewed, "Float32", -1, 9},
        {"custom green", Stretch::Custom{-1, 9, per_band}, 1, &skewed, "Float32", 3, 4},
        {"custom fourth band", Stretch::Custom{-1, 9, per_band}, 3, &skewed, "Float32", -1, 9},
        {"clip 0.5", Stretch::PercentClip{0.5, 0.5}, 0, &bytes, "UInt8", 1, 254},
        {"clip 0", Stretch::PercentClip{0, 0}, 0, &sparse, "Float32", 0, 100},
        {"clip 10", Stretch::PercentClip{10, 10}, 0, &bytes, "Float32", 25, 230},
        {"std dev 2", Stretch::StandardDeviation{2}, 0, &skewed, "Float32", 0, 70},
        {"std dev 0.5", Stretch::StandardDeviation{0.5}, 0, &skewed, "Float32", 0, 25},
        {"equalize", Stretch::HistogramEqualize{}, 0, &skewed, "Float32", 0, 100},
        {"not finite", Stretch::MinMax{}, 0, &broken, "Float32", 0, 1},
    };
    for (const auto& c : cases) {
        const StretchRange r =
            RasterStyle::stretch_range(c.stretch, c.position, *c.stats, c.sample_type);
        EXPECT_DOUBLE_EQ(r.lo, c.lo) << c.what;
        EXPECT_DOUBLE_EQ(r.hi, c.hi) << c.what;
        EXPECT_EQ(r.lut.has_value(), c.stretch.is<Stretch::HistogramEqualize>()) << c.what;
    }

    // Statistics with no histogram, as an empty band has. A percent clip then shrinks to the
    // minimum at both ends, and equalisation gives no curve.
    BandStats empty;
    empty.min = 3.0;
    empty.max = 9.0;
    const StretchRange clip =
        RasterStyle::stretch_range(Stretch::PercentClip{}, 0, empty, "Float32");
    EXPECT_EQ(clip.lo, 3.0);
    EXPECT_EQ(clip.hi, 3.0);
    EXPECT_FALSE(RasterStyle::stretch_range(Stretch::HistogramEqualize{}, 0, empty, "Float32").lut);
}

TEST(StretchRangeTest, EqualisationCurve) {
    BandStats s;
    s.min = 0;
    s.max = 10;
    // Four samples in two bins: the running share is 1/4 from bin 0 through bin 9 and 4/4 from bin
    // 10 on.
    s.histogram.assign(256, 0);
    s.histogram[0] = 1;
    s.histogram[10] = 3;
    const StretchRange r =
        RasterStyle::stretch_range(Stretch::HistogramEqualize{}, 0, s, "Float32");
    ASSERT_TRUE(r.lut);
    ASSERT_EQ(r.lut->size(), 256u);
    EXPECT_EQ((*r.lut)[0], 0.25);
    EXPECT_EQ((*r.lut)[9], 0.25);
    EXPECT_EQ((*r.lut)[10], 1.0);
    EXPECT_EQ((*r.lut)[255], 1.0);
    // Level of a value: its position picks the curve entry.
    EXPECT_EQ(display_level(r, 0.0), 64);  // round(0.25 * 255)
    EXPECT_EQ(display_level(r, 10.0), 255);

    // A histogram that exists but sums to zero: the curve stays at 0 instead of dividing by the
    // total.
    s.histogram.assign(256, 0);
    const StretchRange zero =
        RasterStyle::stretch_range(Stretch::HistogramEqualize{}, 0, s, "Float32");
    ASSERT_TRUE(zero.lut);
    EXPECT_EQ((*zero.lut)[255], 0.0);
}

// ---------------------------------------------------------------------------
// Display levels and the byte tables

TEST(DisplayLevel, RangesAndByteTablesAgree) {
    // In turn: the full byte range, a narrow one that clamps at both ends, one of zero width, one
    // starting below zero, a three-entry curve, and one with its ends reversed.
    const std::vector<StretchRange> ranges = {{std::nullopt, 0, 255},
                                              {std::nullopt, 10, 20},
                                              {std::nullopt, 5, 5},
                                              {std::nullopt, -1000, 3},
                                              {std::vector<double>{0.0, 0.5, 1.0}, 0, 255},
                                              {std::nullopt, 3, -3}};
    for (const auto& r : ranges) {
        RasterStyle style;
        style.renderer = RasterRenderer::Stretch{0, Preset::Greys, false};
        PreparedRaster p;
        p.style = style;
        p.ranges = {r};
        p.byte_tables.resize(1);
        // The table is filled with display_level, and the loop below works out each level afresh.
        // One comparison thus covers both the function and the lookup through level.
        for (int v = 0; v < 256; ++v) p.byte_tables[0][std::size_t(v)] = display_level(r, v);
        for (int v = 0; v < 256; ++v) {
            const double span = r.hi - r.lo;
            // A zero or reversed span has no usable scale, so each value takes the middle, 0.5,
            // which rounds to level 128.
            double t = span > 0 ? (v - r.lo) / span : 0.5;
            t = std::clamp(t, 0.0, 1.0);
            // The curve is read at the nearest entry, with no interpolation. With three entries,
            // value 100 of 0..255 lands at 0.78, picks entry 1 and so gets 0.5.
            if (r.lut) t = (*r.lut)[std::size_t(std::round(t * double(r.lut->size() - 1)))];
            EXPECT_EQ(p.level(0, v), std::uint8_t(std::round(t * 255)))
                << r.lo << ".." << r.hi << " v " << v;
        }
    }
    // min = max: the middle level.
    EXPECT_EQ(display_level({std::nullopt, 5, 5}, 1e9), 128);
    // Infinite values clamp to the ends of the range like other values outside it.
    EXPECT_EQ(display_level({std::nullopt, 0, 10}, -std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(display_level({std::nullopt, 0, 10}, std::numeric_limits<double>::infinity()), 255);
}

TEST(PrepareTest, ByteRasterAndFloatRaster) {
    RasterStyle style;
    style.renderer = RasterRenderer::Stretch{0, Preset::Greys, false};
    style.stretch = Stretch::None{};
    std::vector<float> values = {10, 20, 30, 40};
    const RasterGrid bytes = stats_grid({values}, "UInt8");
    const PreparedRaster p = style.prepare(bytes, {});
    // A UInt8 raster with no stretch maps 0..255 straight through, although the samples only span
    // 10..40.
    EXPECT_EQ(p.level(0, 0), 0);
    EXPECT_EQ(p.level(0, 255), 255);
    EXPECT_EQ(colour_of(p, {0}), RampName(Preset::Greys).color_at(0.0));
    EXPECT_EQ(colour_of(p, {255}), RampName(Preset::Greys).color_at(1.0));

    const RasterGrid floats = stats_grid({values}, "Float32");
    const PreparedRaster q = style.prepare(floats, {});
    EXPECT_EQ(q.level(0, 10), 0);
    EXPECT_EQ(q.level(0, 40), 255);
    // Float samples with no stretch use the band's 10..40, so 25 is halfway: 127.5 rounds up to
    // 128.
    EXPECT_EQ(q.level(0, 25), 128);

    // A single-valued raster draws in the ramp's middle colour.
    const RasterGrid flat = stats_grid({{7, 7, 7}}, "Float32");
    EXPECT_EQ(colour_of(style.prepare(flat, {}), {7}),
              RampName(Preset::Greys).color_at(128.0 / 255.0));

    // Display statistics take precedence over the band's own.
    BandStats display = sample_statistics(std::vector<float>{0, 100});
    // The span holds one entry for each band the renderer uses. Here it widens the range from
    // 10..40 to 0..100, which puts 50 at level 128.
    const PreparedRaster d = style.prepare(floats, std::span<const BandStats>(&display, 1));
    EXPECT_DOUBLE_EQ(d.ranges[0].hi, 100.0);
    EXPECT_EQ(d.level(0, 50), 128);

    // A band the raster lacks has the range 0..1.
    RasterStyle far = style;
    far.renderer = RasterRenderer::Stretch{9, Preset::Greys, false};
    const PreparedRaster f = far.prepare(floats, {});
    // Preparing doesn't fail for an absent band; it leaves the default range in its place.
    EXPECT_EQ(f.ranges[0], StretchRange{});
}

TEST(PrepareTest, AdjustmentTable) {
    const RasterGrid g = stats_grid({counting(256)}, "UInt8");
    // The style goes out of scope at once: the prepared tables carry a copy.
    auto table_for = [&](double brightness, double contrast, double gamma) {
        RasterStyle s;
        s.renderer = RasterRenderer::Stretch{0, Preset::Greys, false};
        s.brightness = brightness;
        s.contrast = contrast;
        s.gamma = gamma;
        return s.prepare(g, {});
    };
    // Independent evaluation of the adjustment for one level.
    auto expected = [](double brightness, double contrast, double gamma, int v) {
        const double c = std::clamp(contrast, -100.0, 100.0) / 100.0;
        // Positive contrast scales by up to 4, negative contrast by down to 0, both around 127.5.
        const double f = c >= 0 ? 1 + 3 * c : 1 + c;
        // Brightness is a shift by up to the full 255 levels either way, applied after the
        // contrast.
        const double b = std::clamp(brightness, -100.0, 100.0) / 100.0 * 255.0;
        const double x = std::clamp((v - 127.5) * f + 127.5 + b, 0.0, 255.0) / 255.0;
        // A gamma that isn't finite counts as 1. Others are kept within 0.1..10, so the 0.01 in
        // the settings acts as 0.1.
        const double gm = std::isfinite(gamma) ? std::clamp(gamma, 0.1, 10.0) : 1.0;
        return std::uint8_t(std::clamp(std::round(std::pow(x, 1.0 / gm) * 255.0), 0.0, 255.0));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Brightness, contrast and gamma in that order. The -300 checks that brightness is clamped: it
    // acts as -100 and turns each level to 0.
    const std::vector<std::array<double, 3>> settings = {{0, 0, 1},      {0, 100, 1},  {0, -100, 1},
                                                         {50, 0, 1},     {-300, 0, 1}, {0, 0, 2.2},
                                                         {10, 20, 0.01}, {0, 0, nan}};
    for (const auto& s : settings) {
        const PreparedRaster p = table_for(s[0], s[1], s[2]);
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ(p.adjust[std::size_t(v)], expected(s[0], s[1], s[2], v)) << v;
    }
    EXPECT_TRUE(table_for(0, 0, 1).identity);
    // A gamma within rounding error of 1 still counts as no adjustment, while 1.001 doesn't.
    EXPECT_TRUE(table_for(0, 0, 1 + 1e-10).identity);
    EXPECT_FALSE(table_for(0, 0, 1.001).identity);
    EXPECT_FALSE(table_for(1, 0, 1).identity);
    // Contrast 100 multiplies by four around the middle; -100 flattens to it.
    EXPECT_EQ(table_for(0, 100, 1).adjust[127], 126);
    // (0 - 127.5) * 0 + 127.5 is 127.5, which rounds to 128, and the same holds for 255 below.
    EXPECT_EQ(table_for(0, -100, 1).adjust[0], 128);
    EXPECT_EQ(table_for(0, -100, 1).adjust[255], 128);
    // The adjustment applies to drawn colours, not alpha.
    const PreparedRaster flat = table_for(0, -100, 1);
    EXPECT_EQ(colour_of(flat, {0}), Color::rgb(128, 128, 128));
}

// ---------------------------------------------------------------------------
// Pixel colours

TEST(PixelColour, Rgb) {
    RasterStyle style;
    style.renderer = RasterRenderer::Rgb{0, 1, 2};
    style.stretch = Stretch::None{};
    // The samples only run from 0 to 3, yet pixel values such as 30 pass unchanged: with no
    // stretch a UInt8 band uses 0..255, not its statistics.
    const RasterGrid g = stats_grid({counting(4), counting(4), counting(4)}, "UInt8",
                                    BandInterpretation::rgb(false));
    const PreparedRaster p = style.prepare(g, {});
    EXPECT_EQ(colour_of(p, {10, 20, 30}), Color::rgb(10, 20, 30));
    // A pixel is left undrawn only when all of its channels are absent. If just some are, those
    // become 0 and the rest keep their values.
    EXPECT_EQ(colour_of(p, {kNaN, kNaN, kNaN}), std::nullopt);
    EXPECT_EQ(colour_of(p, {10, kNaN, 30}), Color::rgb(10, 0, 30));
    // Channels beyond the end of the value list are treated like NaN ones.
    EXPECT_EQ(colour_of(p, {10}), Color::rgb(10, 0, 0));
    EXPECT_EQ(colour_of(p, {}), std::nullopt);

    // A masked channel is drawn as missing.
    style.mask.values = {20};
    const PreparedRaster m = style.prepare(g, {});
    EXPECT_EQ(colour_of(m, {10, 20, 30}), Color::rgb(10, 0, 30));
    EXPECT_EQ(colour_of(m, {20, 20, 20}), std::nullopt);
}

TEST(PixelColour, StretchInvertMaskAndTransparentRamp) {
    RasterStyle style;
    style.renderer = RasterRenderer::Stretch{0, Preset::Viridis, true};
    style.stretch = Stretch::MinMax{};
    const RasterGrid g = stats_grid({{0, 100}}, "Float32");
    const PreparedRaster p = style.prepare(g, {});
    // Inverted, the minimum takes the top of the ramp and the maximum the bottom.
    EXPECT_EQ(colour_of(p, {0}), RampName(Preset::Viridis).color_at(1.0));
    EXPECT_EQ(colour_of(p, {100}), RampName(Preset::Viridis).color_at(0.0));
    EXPECT_EQ(colour_of(p, {kNaN}), std::nullopt);

    style.mask.min = 40;
    style.mask.max = 60;
    // Turns the mask round: values within 40..60 are hidden, where otherwise those outside would
    // be.
    style.mask.inside = true;
    const PreparedRaster m = style.prepare(g, {});
    EXPECT_EQ(colour_of(m, {50}), std::nullopt);
    EXPECT_TRUE(colour_of(m, {61}));

    auto ramp = Ramp::create("fade", RampKind::Sequential,
                             {InputStop{std::nullopt, Color::rgba(0, 0, 0, 0)},
                              InputStop{std::nullopt, Color::rgb(255, 0, 0)}});
    ASSERT_TRUE(ramp);
    RasterStyle fade;
    fade.renderer = RasterRenderer::Stretch{0, RampName(*ramp), false};
    fade.stretch = Stretch::MinMax{};
    const PreparedRaster f = fade.prepare(g, {});
    // Value 0 falls on the ramp's clear end. A colour with alpha 0 comes back as no colour, not as
    // a transparent one.
    EXPECT_EQ(colour_of(f, {0}), std::nullopt);
    EXPECT_EQ(colour_of(f, {100}), Color::rgb(255, 0, 0));
}

TEST(PixelColour, ClassifyUniqueValuesColormap) {
    const RasterGrid g = stats_grid(
        {counting(10)}, "Int32",
        BandInterpretation::palette({PaletteEntry{10, 20, 30, 255}, PaletteEntry{1, 1, 1, 0},
                                     PaletteEntry{40, 50, 60, 255}}));
    // Breaks are inclusive upper bounds: 2 is still in class 0 and 2.5 in class 1. Values past the
    // last break, such as 1000, stay in the last class instead of going uncoloured.
    RasterStyle cls;
    cls.renderer =
        RasterRenderer::Classify{0, Classification::Manual, Preset::Harbour, {2, 5, 9}, 3};
    const PreparedRaster pc = cls.prepare(g, {});
    const RampName harbour = Preset::Harbour;
    struct Case {
        float v;
        std::size_t cls;
    };
    for (const auto& c :
         std::vector<Case>{{-100, 0}, {2, 0}, {2.5f, 1}, {5, 1}, {9, 2}, {1000, 2}}) {
        EXPECT_EQ(colour_of(pc, {c.v}), harbour.class_color(c.cls, 3)) << c.v;
    }
    // Breaks out of order are searched in order.
    cls.renderer =
        RasterRenderer::Classify{0, Classification::Manual, Preset::Harbour, {5, 2, 9}, 3};
    // The first break not below the value wins: 4 stops at 5, class 0, while 6 passes 5 and 2 and
    // stops at 9, class 2. Class 1 can't be reached, since a value up to 2 has already stopped at
    // 5.
    const PreparedRaster unsorted = cls.prepare(g, {});
    EXPECT_EQ(colour_of(unsorted, {4}), harbour.class_color(0, 3));
    EXPECT_EQ(colour_of(unsorted, {6}), harbour.class_color(2, 3));
    // No breaks: nothing to colour with.
    cls.renderer = RasterRenderer::Classify{};
    EXPECT_EQ(colour_of(cls.prepare(g, {}), {4}), std::nullopt);

    RasterStyle uv;
    // Values match exactly, with no nearest entry: 2 finds nothing although 2.5 is listed. The
    // entry for 7 is found, but its alpha 0 means that nothing is drawn.
    uv.renderer = RasterRenderer::UniqueValues{
        0,
        Preset::Harbour,
        {{1, Color::rgb(1, 1, 1)}, {2.5, Color::rgb(2, 2, 2)}, {7, Color::rgba(7, 7, 7, 0)}}};
    const PreparedRaster pu = uv.prepare(g, {});
    EXPECT_EQ(colour_of(pu, {1}), Color::rgb(1, 1, 1));
    EXPECT_EQ(colour_of(pu, {2.5f}), Color::rgb(2, 2, 2));
    EXPECT_EQ(colour_of(pu, {2}), std::nullopt);
    EXPECT_EQ(colour_of(pu, {7}), std::nullopt);
    EXPECT_EQ(colour_of(pu, {8}), std::nullopt);

    RasterStyle cm;
    cm.renderer = RasterRenderer::Colormap{};
    const PreparedRaster pm = cm.prepare(g, {});
    EXPECT_EQ(colour_of(pm, {0}), Color::rgb(10, 20, 30));
    // The index is cut towards zero, so -0.5 uses entry 0 and 2.9 entry 2.
    EXPECT_EQ(colour_of(pm, {-0.5f}), Color::rgb(10, 20, 30));
    EXPECT_EQ(colour_of(pm, {2.9f}), Color::rgb(40, 50, 60));
    EXPECT_EQ(colour_of(pm, {1}), std::nullopt);
    // Three entries end at index 2. Values beyond either end get no colour and aren't clamped to
    // the nearest entry, unlike the classes above.
    EXPECT_EQ(colour_of(pm, {3}), std::nullopt);
    EXPECT_EQ(colour_of(pm, {-1}), std::nullopt);
    EXPECT_EQ(colour_of(pm, {std::numeric_limits<float>::infinity()}), std::nullopt);
}

TEST(PixelColour, ShadedRelief) {
    const RasterGrid g = stats_grid({{0, 100}}, "Float32");
    RasterStyle plain;
    plain.renderer = RasterRenderer::ShadedRelief{};
    plain.stretch = Stretch::MinMax{};
    const PreparedRaster p = plain.prepare(g, {});
    EXPECT_TRUE(p.ramp_table.empty());
    EXPECT_EQ(colour_of(p, {50}), Color::rgb(199, 199, 199));  // round(255 * 0.7794...)
    // With no shade given the pixel is drawn as if its shade were 180: 0.25 + 0.75 * 180 / 255 =
    // 0.7794.
    EXPECT_EQ(colour_of(p, {50}), colour_of(p, {50}, true, 180));
    // Full shadow keeps a quarter of the brightness, 63.75 rounded to 64, so relief is never black
    // on a white base.
    EXPECT_EQ(colour_of(p, {50}, true, 0), Color::rgb(64, 64, 64));
    EXPECT_EQ(colour_of(p, {50}, true, 255), Color::rgb(255, 255, 255));
    // A pixel without a sample stays undrawn even where a shade is given.
    EXPECT_EQ(colour_of(p, {kNaN}, true, 255), std::nullopt);

    RasterStyle tinted = plain;
    tinted.renderer = RasterRenderer::ShadedRelief{0, RampName(Preset::Thermal), 315, 45, 1};
    const PreparedRaster t = tinted.prepare(g, {});
    // 100 is the maximum, so the tint comes from the top of the ramp. The shade of 100 then scales
    // each channel by about 0.544.
    const Color base = RampName(Preset::Thermal).color_at(1.0);
    const double f = 0.25 + 0.75 * 100.0 / 255.0;
    EXPECT_EQ(colour_of(t, {100}, true, 100),
              Color::rgb(std::uint8_t(std::round(base.r * f)), std::uint8_t(std::round(base.g * f)),
                         std::uint8_t(std::round(base.b * f))));
}

TEST(LegendColours, Classes) {
    const RasterGrid g = stats_grid({counting(101)}, "Float32");
    RasterStyle style;
    style.renderer = RasterRenderer::Stretch{0, Preset::Greys, false};
    style.stretch = Stretch::MinMax{};
    style.mask.values = {70};
    const PreparedRaster p = style.prepare(g, {});
    const RampName ramp = Preset::Viridis;
    // Seven edges bound six classes, each coloured by drawing its midpoint: 0..50 is probed at 25
    // and 100..200 at 150. Where the upper edge isn't greater than the lower, the upper edge
    // itself is probed.
    const std::vector<double> edges = {0, 50, 50, 40, 100, 200, kNaN};
    const auto colours = RasterStyle::legend_class_colors(p, false, 0, ramp, edges, 6);
    ASSERT_EQ(colours.size(), 6u);
    EXPECT_EQ(colours[0], colour_of(p, {25}));
    EXPECT_EQ(colours[1], colour_of(p, {50}));      // equal edges: the upper one
    EXPECT_EQ(colours[2], colour_of(p, {40}));      // lower edge greater: the upper one
    EXPECT_EQ(colours[3], ramp.class_color(3, 6));  // its midpoint 70 is masked
    EXPECT_EQ(colours[4], colour_of(p, {150}));
    EXPECT_EQ(colours[5], ramp.class_color(5, 6));  // a NaN upper edge is transparent

    // A class coloured with alpha 0 under the style takes the ramp's class colour.
    RasterStyle uv;
    uv.renderer = RasterRenderer::UniqueValues{
        0, Preset::Harbour, {{1, Color::rgba(9, 9, 9, 0)}, {3, Color::rgb(3, 3, 3)}}};
    const PreparedRaster pu = uv.prepare(g, {});
    // The midpoints are 1 and 3. The first matches an entry with alpha 0 and falls back to the
    // ramp, the second keeps its own colour.
    EXPECT_EQ(RasterStyle::legend_class_colors(pu, false, 0, ramp, std::vector<double>{0, 2, 4}, 2),
              (std::vector<Color>{ramp.class_color(0, 2), Color::rgb(3, 3, 3)}));
    // A single edge bounds no class, so the result is empty even though one class is asked for.
    EXPECT_TRUE(
        RasterStyle::legend_class_colors(p, false, 0, ramp, std::vector<double>{1}, 1).empty());
}

// ---------------------------------------------------------------------------
// Display statistics

TEST(BandSummary, FilterAndSampling) {
    // Of the six samples, -9999 is no-data, 5 is masked and one is NaN, which leaves 1, 2 and 3.
    RasterGrid g = stats_grid({{1, 2, 3, -9999, 5, kNaN}}, "Float32");
    g.nodata = -9999.0;
    RasterMask mask;
    mask.values = {5};
    const BandStats s = raster::band_summary(g, mask, 0);
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.max, 3.0);
    // A band index beyond the grid gives empty statistics, not an error.
    EXPECT_EQ(raster::band_summary(g, mask, 1), BandStats{});

    // More than 4,194,304 values: every second one is looked at.
    std::vector<float> big(raster::kDisplaySampleLimit + 1);
    // Even positions hold 1 and odd ones 1000. A step of two from the start meets only ones, so a
    // maximum of 1 proves that the odd positions were skipped.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = (i % 2 == 0) ? 1.0f : 1000.0f;
    RasterGrid large = stats_grid({std::move(big)}, "Float32");
    const BandStats l = raster::band_summary(large, RasterMask{}, 0);
    // The even positions from 0 up to and including the limit number half the limit plus one.
    EXPECT_EQ(l.count, raster::kDisplaySampleLimit / 2 + 1);
    EXPECT_EQ(l.max, 1.0);
}

TEST(DisplayStats, CacheKey) {
    // Band 0 holds 0..49 and band 1 holds 100..149, so the minimum and maximum show which band was
    // summarised.
    auto raster = std::make_shared<const RasterGrid>(
        stats_grid({counting(50), counting(50, 100)}, "Float32"));
    DisplayStatsCache cache;
    RasterStyle style;
    style.renderer = RasterRenderer::Stretch{1, Preset::Greys, false};
    // With an empty mask there is nothing to recompute: null tells the caller to use the band's
    // own statistics.
    EXPECT_EQ(display_stats_for(cache, raster, style), nullptr);  // empty mask
    style.mask.max = 109;                                         // hides values above 109
    EXPECT_EQ(display_stats_for(cache, nullptr, style), nullptr);

    const auto first = display_stats_for(cache, raster, style);
    ASSERT_NE(first, nullptr);
    // One entry for each band the renderer uses, not for each band of the grid: entry 0 describes
    // band 1 here.
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].min, 100.0);
    EXPECT_EQ((*first)[0].max, 109.0);
    // Compares pointers, so equal numbers computed anew would not pass.
    EXPECT_EQ(display_stats_for(cache, raster, style), first);  // reused

    RasterStyle other_band = style;
    other_band.renderer = RasterRenderer::Stretch{0, Preset::Greys, false};
    const auto second = display_stats_for(cache, raster, other_band);
    // The bands are part of the key, as is the mask's inside flag tested below.
    EXPECT_NE(second, first);
    EXPECT_EQ((*second)[0].max, 49.0);

    const auto again = display_stats_for(cache, raster, other_band);
    EXPECT_EQ(again, second);
    RasterStyle inside = other_band;
    inside.mask.inside = true;
    EXPECT_NE(display_stats_for(cache, raster, inside), second);

    // A reloaded raster misses even with equal content.
    auto reloaded = std::make_shared<const RasterGrid>(*raster);
    const auto fresh = display_stats_for(cache, reloaded, inside);
    EXPECT_EQ(display_stats_for(cache, reloaded, inside), fresh);
    // The key holds the grid's identity, not its content, so the original grid no longer matches
    // the entry made for its copy.
    EXPECT_NE(display_stats_for(cache, raster, inside), fresh);

    // A NaN mask value never matches, so the statistics are computed again.
    RasterStyle with_nan = style;
    with_nan.mask.values = {std::numeric_limits<double>::quiet_NaN()};
    const auto n1 = display_stats_for(cache, raster, with_nan);
    // n1 is still held here, so the new result can't be given the same address and pass for the
    // old one.
    EXPECT_NE(display_stats_for(cache, raster, with_nan), n1);
}

TEST(DisplayStats, ConcurrentUseOfOnePreparedStyle) {
    std::vector<float> values(4096);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-50.0f, 500.0f);
    for (auto& v : values) v = dist(rng);
    auto raster = std::make_shared<const RasterGrid>(stats_grid({values}, "Float32"));
    RasterStyle style;
    style.renderer = RasterRenderer::Stretch{0, Preset::Turbo, false};
    style.mask.max = 400;
    style.gamma = 1.4;
    DisplayStatsCache cache;
    // The mask isn't empty and the raster is set, so the result isn't null and can be dereferenced
    // on the next line.
    const auto stats = display_stats_for(cache, raster, style);
    const PreparedRaster p = style.prepare(*raster, *stats);
    // Colours worked out on one thread before the others start, as the reference for their
    // results.
    std::vector<std::optional<Color>> serial;
    for (float v : values) serial.push_back(colour_of(p, {v}));

    // Sized before the threads start and one list per thread, so no two threads write to the same
    // vector and no lock is needed.
    std::vector<std::vector<std::optional<Color>>> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The rest is shared by reference and outlives them through the joins below.
        threads.emplace_back([&, t] {
            // All threads look up the same key at once and must get the object cached above, not a
            // recomputed one.
            EXPECT_EQ(display_stats_for(cache, raster, style), stats);
            for (float v : values) results[std::size_t(t)].push_back(colour_of(p, {v}));
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, serial);
}

}  // namespace
