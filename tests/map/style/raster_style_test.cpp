/*
 * Checks how raster styling turns names, user defaults, masks and band samples into renderers,
 * stretches and class breaks. Most tests that need a raster build a one-row grid through a shared
 * helper, which computes the band statistics from the samples, so the sample values themselves
 * steer which default style comes out. The parsing and mask tests walk tables of inputs with
 * expected results, many of them sitting on the edge of a limit. Later tests go from default
 * styles and fitting a style to a raster, through masks and sample filtering, to renderers built
 * from band data. Each test creates its own grids and styles, so none depends on another having
 * run.
 */
#include "map/style/raster_style.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "style_helpers.hpp"

namespace {

using namespace orvella::map;
using orvella::data::BandInterpretation;
using orvella::data::BandStats;
using orvella::data::PaletteEntry;
using orvella::data::RasterBand;
using orvella::data::RasterGrid;

// Builds a grid of height 1 whose width is the length of the first band, or 0 when there are no
// bands. The bands are taken by value, so a caller's vectors stay usable after the call. No
// no-data value is set here; a test that needs one assigns it to the returned grid.
RasterGrid make_grid(std::vector<std::vector<float>> bands, std::string sample_type,
                     BandInterpretation model = BandInterpretation::plain()) {
    RasterGrid g;
    g.name = "test";
    // The width has to be read before the loop, which moves the samples out of bands[0].
    g.width = bands.empty() ? 0 : static_cast<std::uint32_t>(bands[0].size());
    g.height = 1;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        RasterBand b;
        b.name = "Band " + std::to_string(i + 1);
        // Statistics come before the move on the next line; in the opposite order they would
        // describe a moved-from vector.
        b.stats = orvella::data::sample_statistics(bands[i]);
        b.samples = std::move(bands[i]);
        g.bands.push_back(std::move(b));
    }
    g.sample_type = std::move(sample_type);
    g.interpretation = std::move(model);
    return g;
}

using orvella::tests::counting;

// ---------------------------------------------------------------------------
// Stretch names

TEST(StretchParse, NamesAndParameters) {
    // Only cases with with_stats set receive these statistics. They supply whichever bounds a
    // custom stretch was not given.
    BandStats stats;
    stats.min = -3.0;
    stats.max = 40.0;
    struct Case {
        const char* name;
        // Same order as the arguments of Stretch::parse. The table shows low and high feeding the
        // percent clip, n the standard deviation, and min and max the custom range.
        std::optional<double> low, high, n, min, max;
        bool with_stats;
        std::optional<Stretch> expected;
    };
    // Parameters outside their range are clamped instead of rejected: n of 20 becomes 10 and 0
    // becomes 0.1, while a low clip of 60 becomes 49 and a high clip of -5 becomes 0. Missing ones
    // take defaults, 2 for n and 0.5 for each clip. A custom stretch needs both bounds: min 5
    // alone parses to nothing, but min 7 with statistics gives 7 to 40. Case, spaces, underscores
    // and hyphens make no difference, yet a dot does, so "percent.clip" fails.
    const std::vector<Case> cases = {
        {"  Standard_Deviation  ",
         {},
         {},
         {},
         {},
         {},
         false,
         Stretch(Stretch::StandardDeviation{2.0})},
        {"std-dev", {}, {}, 20.0, {}, {}, false, Stretch(Stretch::StandardDeviation{10.0})},
        {"stddev", {}, {}, 0.0, {}, {}, false, Stretch(Stretch::StandardDeviation{0.1})},
        {"percentClip", 60.0, {}, {}, {}, {}, false, Stretch(Stretch::PercentClip{49.0, 0.5})},
        {"Percent_Clip", {}, -5.0, {}, {}, {}, false, Stretch(Stretch::PercentClip{0.5, 0.0})},
        {"Percent Clip", 2.0, 3.0, {}, {}, {}, false, Stretch(Stretch::PercentClip{2.0, 3.0})},
        {"custom", 1.0, {}, {}, 5.0, {}, false, std::nullopt},
        {"custom", {}, {}, {}, 5.0, 9.0, false, Stretch(Stretch::Custom{5.0, 9.0, std::nullopt})},
        {"Custom Min/Max",
         {},
         {},
         {},
         {},
         {},
         true,
         Stretch(Stretch::Custom{-3.0, 40.0, std::nullopt})},
        {"custom", {}, {}, {}, 7.0, {}, true, Stretch(Stretch::Custom{7.0, 40.0, std::nullopt})},
        {"HISTOGRAM-EQUALIZATION",
         {},
         {},
         {},
         {},
         {},
         false,
         Stretch(Stretch::HistogramEqualize{})},
        {"Histogram Equalize", {}, {}, {}, {}, {}, false, Stretch(Stretch::HistogramEqualize{})},
        {"Min Max", {}, {}, {}, {}, {}, false, Stretch(Stretch::MinMax{})},
        {"Minimum Maximum", {}, {}, {}, {}, {}, false, Stretch(Stretch::MinMax{})},
        {"\u00a0none\t", {}, {}, {}, {}, {}, false, Stretch(Stretch::None{})},
        {"min", {}, {}, {}, {}, {}, false, std::nullopt},
        {"", {}, {}, {}, {}, {}, false, std::nullopt},
        {"percent.clip", {}, {}, {}, {}, {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = Stretch::parse(c.name, c.low, c.high, c.n, c.min, c.max,
                                        c.with_stats ? &stats : nullptr);
        EXPECT_EQ(got, c.expected) << "name '" << c.name << "'";
    }
}

TEST(StretchParse, EveryLabelReadsBack) {
    BandStats stats;
    stats.min = 0.0;
    stats.max = 1.0;
    // The three lists are parallel: entry i of labels and keys belongs to stretch i, so a new
    // stretch kind has to be added at the same position in all of them.
    const std::vector<Stretch> all = {Stretch::None{},
                                      Stretch::MinMax{},
                                      Stretch::Custom{0, 1, {}},
                                      Stretch::PercentClip{},
                                      Stretch::StandardDeviation{},
                                      Stretch::HistogramEqualize{}};
    const std::vector<std::string_view> labels = {
        "None",         "Minimum Maximum",    "Custom Min/Max",
        "Percent Clip", "Standard Deviation", "Histogram Equalize"};
    const std::vector<std::string_view> keys = {
        "none", "minMax", "custom", "percentClip", "standardDeviation", "histogramEqualize"};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].label(), labels[i]);
        EXPECT_EQ(all[i].key(), keys[i]);
        // The statistics are passed for the sake of the custom stretch, which cannot be parsed
        // without bounds from somewhere.
        const auto back = Stretch::parse(all[i].label(), {}, {}, {}, {}, {}, &stats);
        ASSERT_TRUE(back) << labels[i];
        // Only the kind is compared, because a label carries no parameters to read back.
        EXPECT_EQ(back->v.index(), all[i].v.index());
        ASSERT_TRUE(Stretch::parse(all[i].key(), {}, {}, {}, {}, {}, &stats)) << keys[i];
    }
}

TEST(ResamplingParse, Names) {
    struct Case {
        const char* name;
        std::optional<Resampling> expected;
    };
    // Matching is on the whole name once case and separators are set aside, so "bilinear
    // interpolation" fails although it starts with a known name. A name made only of separators
    // selects Nearest, whereas an unknown word gives no value and leaves the fallback to the
    // caller.
    const std::vector<Case> cases = {
        {"Nearest Neighbor", Resampling::Nearest},
        {"nearest_neighbor", Resampling::Nearest},
        {"NEAREST", Resampling::Nearest},
        {"near", Resampling::Nearest},
        {"bilinear", Resampling::Bilinear},
        {"BILINEAR", Resampling::Bilinear},
        {"bi", Resampling::Bilinear},
        {"", Resampling::Nearest},
        {" - _ ", Resampling::Nearest},
        {"nearest-neighbour", std::nullopt},
        {"neighbour", std::nullopt},
        {"cubic", std::nullopt},
        {"bilinear interpolation", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_resampling(c.name), c.expected) << "name '" << c.name << "'";
    EXPECT_EQ(resampling_label(Resampling::Nearest), "Nearest Neighbor");
    EXPECT_EQ(resampling_label(Resampling::Bilinear), "Bilinear");
}

// ---------------------------------------------------------------------------
// Renderers

TEST(RasterRendererTest, BandsAndRamps) {
    // Bands are reported in channel order, not sorted, so 4, 2, 7 comes back unchanged.
    EXPECT_EQ(RasterRenderer(RasterRenderer::Rgb{4, 2, 7}).bands(),
              (std::vector<std::uint64_t>{4, 2, 7}));
    EXPECT_EQ(RasterRenderer(RasterRenderer::Colormap{}).bands(), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(RasterRenderer(RasterRenderer::Stretch{3, Preset::Viridis, false}).bands(),
              (std::vector<std::uint64_t>{3}));
    RasterRenderer::ShadedRelief relief;
    relief.band = 5;
    EXPECT_EQ(RasterRenderer(relief).bands(), (std::vector<std::uint64_t>{5}));
    // Relief has no ramp until one is set, so the result is an empty optional here; the SetRamp
    // test covers the other state.
    EXPECT_EQ(RasterRenderer(relief).ramp(), std::nullopt);
    EXPECT_EQ(RasterRenderer(RasterRenderer::Rgb{}).ramp(), std::nullopt);
    EXPECT_EQ(RasterRenderer(RasterRenderer::Colormap{}).ramp(), std::nullopt);
    EXPECT_EQ(RasterRenderer(RasterRenderer::Stretch{0, Preset::Magma, true}).ramp(),
              RampName(Preset::Magma));
}

// Setting a ramp has a different effect per renderer: unique values are recoloured, relief and
// classified renderers store the ramp, and an RGB renderer ignores it.
TEST(RasterRendererTest, SetRamp) {
    RasterRenderer::UniqueValues u;
    u.ramp = Preset::Harbour;
    // The starting colours are all the same, so a value that set_ramp failed to recolour would
    // show up below.
    for (int i = 0; i < 4; ++i) u.values.push_back(UniqueValue{double(i), Color::rgb(1, 2, 3)});
    RasterRenderer r = u;
    r.set_ramp(Preset::Viridis);
    const auto* after = r.get<RasterRenderer::UniqueValues>();
    ASSERT_NE(after, nullptr);
    // Both the stored ramp and the colours must change. Each colour depends on its position and
    // the number of values, so the third of four is class_color(2, 4).
    EXPECT_EQ(after->ramp, RampName(Preset::Viridis));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(after->values[i].color, RampName(Preset::Viridis).class_color(i, 4));

    RasterRenderer relief = RasterRenderer::ShadedRelief{};
    relief.set_ramp(Preset::Terrain);
    EXPECT_EQ(relief.ramp(), RampName(Preset::Terrain));

    RasterRenderer rgb = RasterRenderer::Rgb{1, 2, 3};
    rgb.set_ramp(Preset::Terrain);
    // Comparing the whole renderer shows that the call left the band assignment alone too.
    EXPECT_EQ(rgb, RasterRenderer(RasterRenderer::Rgb{1, 2, 3}));

    RasterRenderer classify = RasterRenderer::Classify{};
    classify.set_ramp(Preset::Deep);
    EXPECT_EQ(classify.ramp(), RampName(Preset::Deep));
}

// ---------------------------------------------------------------------------
// Default style

TEST(DefaultStyle, ByRaster) {
    // These choices differ from the built-in defaults checked at the end of the test, so each
    // result can be traced to either the user's settings or a fixed rule.
    RasterDefaults user;
    user.stretch = Stretch::MinMax{};
    user.ramp = Preset::Viridis;
    user.invert = false;
    user.resampling = Resampling::Bilinear;

    const auto three = std::vector<std::vector<float>>{counting(4), counting(4), counting(4)};
    // Sixteen and seventeen distinct values lie on either side of the limit up to which an integer
    // band is drawn as unique values.
    std::vector<float> sixteen = counting(16), seventeen = counting(17);

    struct Case {
        const char* what;
        RasterGrid grid;
        RasterRenderer::Variant renderer_kind;
        Stretch stretch;
        Resampling resampling;
    };
    // Palette and RGB results ignore the user's stretch and resampling: the palette and 8-bit RGB
    // cases use no stretch, 16-bit RGB uses a 0.5 percent clip, and all of them use Nearest. Three
    // plain 8-bit bands are also shown as RGB, but clipped. The single-band cases that follow take
    // the user's MinMax, Viridis and Bilinear.
    std::vector<Case> cases;
    cases.push_back({"palette",
                     make_grid({counting(4)}, "UInt8",
                               BandInterpretation::palette({PaletteEntry{1, 2, 3, 255}})),
                     RasterRenderer::Colormap{}, Stretch::None{}, Resampling::Nearest});
    cases.push_back({"rgb uint16", make_grid(three, "UInt16", BandInterpretation::rgb(false)),
                     RasterRenderer::Rgb{0, 1, 2}, Stretch::PercentClip{0.5, 0.5},
                     Resampling::Nearest});
    cases.push_back({"rgb uint8", make_grid(three, "UInt8", BandInterpretation::rgb(false)),
                     RasterRenderer::Rgb{0, 1, 2}, Stretch::None{}, Resampling::Nearest});
    cases.push_back({"three grey uint8 bands", make_grid(three, "UInt8"),
                     RasterRenderer::Rgb{0, 1, 2}, Stretch::PercentClip{0.5, 0.5},
                     Resampling::Nearest});
    // Three distinct values would be few enough for unique values, but a floating-point type rules
    // that out.
    cases.push_back({"float32 with few values", make_grid({counting(3)}, "Float32"),
                     RasterRenderer::Stretch{0, Preset::Viridis, false}, Stretch::MinMax{},
                     Resampling::Bilinear});
    cases.push_back({"int16 with 17 values", make_grid({seventeen}, "Int16"),
                     RasterRenderer::Stretch{0, Preset::Viridis, false}, Stretch::MinMax{},
                     Resampling::Bilinear});
    // An RGB interpretation needs three bands. With two, the style falls back to stretching band
    // 0.
    cases.push_back(
        {"rgb model with two bands",
         make_grid({counting(300), counting(300)}, "Float32", BandInterpretation::rgb(false)),
         RasterRenderer::Stretch{0, Preset::Viridis, false}, Stretch::MinMax{},
         Resampling::Bilinear});
    for (auto& c : cases) {
        const RasterStyle s = RasterStyle::default_for(c.grid, user);
        // The whole variant is compared, so band numbers, ramp and inversion must match as well as
        // the renderer kind.
        EXPECT_EQ(s.renderer.v, c.renderer_kind) << c.what;
        EXPECT_EQ(s.stretch, c.stretch) << c.what;
        EXPECT_EQ(s.resampling, c.resampling) << c.what;
        EXPECT_FALSE(s.dra);
        EXPECT_EQ(s.brightness, 0.0);
        EXPECT_EQ(s.contrast, 0.0);
        EXPECT_EQ(s.gamma, 1.0);
        EXPECT_EQ(s.rotation, 0.0);
        EXPECT_TRUE(s.mask.empty());
    }

    // Sixteen distinct whole values of an integer type: unique values in the
    // Harbour colours, which repeat after ten entries.
    const RasterStyle u = RasterStyle::default_for(make_grid({sixteen}, "Int16"), user);
    const auto* uv = u.renderer.get<RasterRenderer::UniqueValues>();
    ASSERT_NE(uv, nullptr);
    // Unique values override the user's choices: no stretch in place of MinMax, Nearest in place
    // of Bilinear, and Harbour in place of Viridis.
    EXPECT_EQ(u.stretch, Stretch(Stretch::None{}));
    EXPECT_EQ(u.resampling, Resampling::Nearest);
    EXPECT_EQ(uv->ramp, RampName(Preset::Harbour));
    // A fatal check, since the lines below index up to 15.
    ASSERT_EQ(uv->values.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(uv->values[i].value, double(i));
    EXPECT_EQ(uv->values[0].color, Color::from_rgb24(0x3B7DD8));
    // Index 9 is the last colour before the repeat, so index 10 returns to colour 0 and index 15
    // to colour 5.
    EXPECT_EQ(uv->values[9].color, Color::from_rgb24(0xD95D5D));
    EXPECT_EQ(uv->values[10].color, uv->values[0].color);
    EXPECT_EQ(uv->values[15].color, uv->values[5].color);

    // The built-in defaults: percent clip, Greys inverted.
    const RasterStyle b =
        RasterStyle::default_for(make_grid({counting(300)}, "Float32"), RasterDefaults{});
    EXPECT_EQ(b.renderer, RasterRenderer(RasterRenderer::Stretch{0, Preset::Greys, true}));
    EXPECT_EQ(b.stretch, Stretch(Stretch::PercentClip{0.5, 0.5}));
}

TEST(FitBands, LowersBandsAndReplacesColormap) {
    RasterStyle s;
    s.renderer = RasterRenderer::Rgb{0, 4, 9};
    s.fit_bands(make_grid({counting(3), counting(3)}, "Float32"));
    // With two bands the highest valid index is 1, so 4 and 9 both drop to 1 while 0 stays.
    EXPECT_EQ(s.renderer, RasterRenderer(RasterRenderer::Rgb{0, 1, 1}));

    s.renderer = RasterRenderer::Stretch{7, Preset::Greys, false};
    // A grid without bands has no highest index; the band must end at 0 rather than at an unsigned
    // count of zero minus one, which would wrap around.
    s.fit_bands(RasterGrid{});
    EXPECT_EQ(s.renderer.bands(), (std::vector<std::uint64_t>{0}));

    // A colour-table style on a raster without one becomes the raster's default.
    const RasterGrid grey = make_grid({counting(300)}, "Float32");
    RasterStyle cm;
    cm.renderer = RasterRenderer::Colormap{};
    // Gamma and mask are set away from their defaults so that the comparison below proves the
    // whole style is replaced, not just its renderer.
    cm.gamma = 2.0;
    cm.mask.values = {3.0};
    cm.fit_bands(grey);
    EXPECT_EQ(cm, RasterStyle::default_for(grey, RasterDefaults{}));

    // ...and stays on a palette raster.
    RasterStyle keep;
    keep.renderer = RasterRenderer::Colormap{};
    keep.gamma = 2.0;
    keep.fit_bands(
        make_grid({counting(3)}, "UInt8", BandInterpretation::palette({PaletteEntry{}})));
    EXPECT_TRUE(keep.renderer.is<RasterRenderer::Colormap>());
    EXPECT_EQ(keep.gamma, 2.0);
}

// ---------------------------------------------------------------------------
// Masks

TEST(RasterMaskTest, Hides) {
    // With inside set, the range hides its own values, bounds included. With it cleared, only
    // values strictly beyond the bounds are hidden, so 10 and 20 stay visible in that case.
    RasterMask in;
    in.min = 10.0;
    in.max = 20.0;
    in.inside = true;
    RasterMask out = in;
    out.inside = false;
    RasterMask listed;
    // Listed values match by number, so -0.0 is hidden by 0.0. The entry 0.1 must also hide 0.1f,
    // which widens to a slightly different double, so an exact double comparison would miss it.
    listed.values = {-5.0, 0.0, 0.1, 7.0};
    RasterMask only_min;
    // With a single bound, the flag picks the side: min 3 with inside hides 3 and above, while max
    // 3 without it hides only what is greater than 3.
    only_min.min = 3.0;
    only_min.inside = true;
    RasterMask only_max;
    only_max.max = 3.0;

    // NaN is not hidden by either range mode, but positive infinity lies beyond the maximum and is
    // hidden by the outside mask.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const RasterMask* mask;
        double v;
        bool hidden;
    };
    const std::vector<Case> cases = {
        {&in, 10, true},       {&in, 15, true},        {&in, 20, true},
        {&in, 9, false},       {&in, 21, false},       {&in, nan, false},
        {&out, 10, false},     {&out, 15, false},      {&out, 20, false},
        {&out, 9, true},       {&out, 21, true},       {&out, inf, true},
        {&out, nan, false},    {&listed, 7, true},     {&listed, -0.0, true},
        {&listed, 0.1f, true}, {&listed, 0.2, false},  {&listed, -5, true},
        {&listed, 8, false},   {&only_min, 3, true},   {&only_min, 2.5, false},
        {&only_max, 3, false}, {&only_max, 3.5, true}, {&only_max, -inf, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.mask->hides(c.v), c.hidden) << c.v;
    EXPECT_TRUE(RasterMask{}.empty());
    EXPECT_FALSE(in.empty());
    RasterMask only_inside;
    only_inside.inside = true;
    // The inside flag alone does not make a mask: with no listed values and no bounds there is
    // nothing to hide.
    EXPECT_TRUE(only_inside.empty());
    EXPECT_FALSE(only_inside.hides(1.0));
}

TEST(RasterMaskTest, Describe) {
    auto mask = [](std::vector<double> values, std::optional<double> lo, std::optional<double> hi,
                   bool inside) {
        RasterMask m;
        m.values = std::move(values);
        m.min = lo;
        m.max = hi;
        m.inside = inside;
        return m;
    };
    struct Case {
        RasterMask m;
        std::string text;
    };
    // The text names what is hidden: listed values first, then the range after a semicolon. A lone
    // bound becomes a comparison whose direction follows the flag, so min 3 reads as at least 3
    // when inside and as below 3 otherwise. Numbers are written in short form and without an
    // exponent, even for 1e21.
    const std::vector<Case> cases = {
        {mask({}, 10, 20, true), "inside 10 to 20"},
        {mask({}, 10, 20, false), "outside 10 to 20"},
        {mask({1, 2.5}, 10, 20, true), "1, 2.5; inside 10 to 20"},
        {mask({0.1, 1e21}, {}, {}, false), "0.1, 1000000000000000000000"},
        {mask({}, 3, {}, true), "\u2265 3"},
        {mask({}, 3, {}, false), "< 3"},
        {mask({}, {}, -7.25, true), "\u2264 -7.25"},
        {mask({-1}, {}, 7, false), "-1; > 7"},
        {mask({}, {}, {}, true), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.m.describe(), c.text);
}

// A sample counts only if it is finite, differs from the no-data value and is not masked. NaN and
// infinity are refused even when no no-data value is given, and -9999 is an ordinary number unless
// it is declared as no-data.
TEST(SampleFilter, ExcludesMissingNodataAndMasked) {
    RasterMask m;
    m.values = {5.0};
    const std::optional<float> nodata = -9999.0f;
    EXPECT_TRUE(sample_counts(1.0f, nodata, m));
    EXPECT_FALSE(sample_counts(-9999.0f, nodata, m));
    EXPECT_FALSE(sample_counts(5.0f, nodata, m));
    EXPECT_FALSE(sample_counts(std::numeric_limits<float>::quiet_NaN(), std::nullopt, m));
    EXPECT_FALSE(sample_counts(std::numeric_limits<float>::infinity(), std::nullopt, m));
    EXPECT_TRUE(sample_counts(-9999.0f, std::nullopt, RasterMask{}));
}

// ---------------------------------------------------------------------------
// Renderers built from a band

TEST(ClassBreaks, ClassCountLimits) {
    const RasterGrid g = make_grid({counting(100)}, "Float32");
    const auto one =
        raster_class_breaks(g, 0, 0, Classification::EqualInterval, Preset::Viridis, {});
    const auto* c1 = one.get<RasterRenderer::Classify>();
    ASSERT_NE(c1, nullptr);
    // A request for 0 classes is raised to 1. Its single break is 99, the largest sample, so a
    // break is the upper end of its class.
    EXPECT_EQ(c1->classes, 1u);
    EXPECT_EQ(c1->breaks, (std::vector<double>{99.0}));
    EXPECT_EQ(c1->ramp, RampName(Preset::Viridis));

    const auto many =
        raster_class_breaks(g, 0, 40, Classification::EqualInterval, Preset::Viridis, {});
    const auto* c2 = many.get<RasterRenderer::Classify>();
    ASSERT_NE(c2, nullptr);
    // The upper limit is 32 classes, so the requested 40 is cut down.
    EXPECT_EQ(c2->classes, 32u);
    EXPECT_EQ(c2->breaks.size(), 32u);
    EXPECT_EQ(c2->method, Classification::EqualInterval);

    const auto missing =
        raster_class_breaks(g, 3, 5, Classification::Quantile, Preset::Viridis, {});
    // A band the grid does not have yields no breaks, but the renderer keeps the requested band
    // number.
    EXPECT_TRUE(missing.get<RasterRenderer::Classify>()->breaks.empty());
    EXPECT_EQ(missing.get<RasterRenderer::Classify>()->band, 3u);
}

TEST(ClassBreaks, SampleSkipsExcludedValuesOfLargeBands) {
    // 200,000 values: every 4th is looked at. The no-data value and masked
    // values never reach the breaks.
    std::vector<float> values(200'000);
    // A fixed seed keeps the samples the same from run to run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(0, 1000);
    for (auto& v : values) v = static_cast<float>(dist(rng));
    // Stepping by 4 puts the planted values exactly on the samples that are looked at; anywhere
    // else they would prove nothing. Where both conditions hold, as at index 0 and 40,400, the
    // masked value is written last and wins.
    for (std::size_t i = 0; i < values.size(); i += 4) {
        if (i % 400 == 0) values[i] = -9999.0f;
        if (i % 404 == 0) values[i] = 5000.0f;
    }
    // Index 8 is a multiple of 4 as well, so the NaN is among the inspected samples. It must be
    // written before the grid copies the vector.
    values[8] = std::numeric_limits<float>::quiet_NaN();
    RasterGrid g = make_grid({values}, "Float32");
    g.nodata = -9999.0;
    RasterMask mask;
    mask.values = {5000.0};

    // Rebuilds the expected sample independently, with the same stride and the same three
    // exclusions, so the breaks can be compared exactly.
    std::vector<double> expected_sample;
    for (std::size_t i = 0; i < values.size(); i += 4) {
        const float s = values[i];
        if (std::isfinite(s) && s != -9999.0f && s != 5000.0f) expected_sample.push_back(s);
    }
    std::sort(expected_sample.begin(), expected_sample.end());
    const auto r = raster_class_breaks(g, 0, 5, Classification::Quantile, Preset::Greys, mask);
    EXPECT_EQ(r.get<RasterRenderer::Classify>()->breaks,
              symbology::class_breaks(expected_sample, 5, Classification::Quantile));
    // The random samples stop at 1000, so a higher last break would mean that the masked 5000 had
    // slipped in.
    EXPECT_LE(r.get<RasterRenderer::Classify>()->breaks.back(), 1000.0);
}

TEST(UniqueValuesRenderer, FromDistinctList) {
    RasterGrid g = make_grid({counting(3)}, "Int32");
    std::vector<double> many(300);
    std::iota(many.begin(), many.end(), 0.0);
    // The grid holds only three samples, so 300 listed values show that the renderer is built from
    // the distinct list and not from the samples.
    g.bands[0].stats.distinct = many;
    const auto r = raster_unique_values(g, 0, Preset::Plasma);
    const auto* u = r.get<RasterRenderer::UniqueValues>();
    ASSERT_NE(u, nullptr);
    // At most 256 values are kept, taken from the front of the list, so the last one is 255.
    // Colours are spread over the 256 kept values, not the 300 offered.
    ASSERT_EQ(u->values.size(), 256u);
    EXPECT_EQ(u->values.back().value, 255.0);
    EXPECT_EQ(u->values[17].color, RampName(Preset::Plasma).class_color(17, 256));

    EXPECT_TRUE(raster_unique_values(g, 2, Preset::Plasma)
                    .get<RasterRenderer::UniqueValues>()
                    ->values.empty());
    // A band without a distinct list gives an empty set of values, the same result as the absent
    // band above; the samples are not scanned instead.
    g.bands[0].stats.distinct.reset();
    EXPECT_TRUE(raster_unique_values(g, 0, Preset::Plasma)
                    .get<RasterRenderer::UniqueValues>()
                    ->values.empty());
}

}  // namespace
