// The saved form of raster layers and their style: reading (defaults, errors
// with their exact text and place), the keys left out when writing, and
// records that read back equal after writing.
#include "engine/project/doc_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "engine/project/doc_testing.hpp"

namespace doc_raster_test {

using namespace orvella;
namespace doc = orvella::engine::doc;
using map::RasterLayer;
using map::RasterMask;
using map::RasterRenderer;
using map::RasterStyle;
using map::Resampling;
using map::Stretch;
using map::ZarrTime;

using doc::testing::expect_faults;
using doc::testing::expect_round_trip;
using doc::testing::read_ok;

// Collects the warnings given while it lives.
class WarningLog {
  public:
    // The sink is shared by the process and keeps a pointer to this object. Each warning is copied
    // into a string, since the view passed in need not outlive the call.
    WarningLog() {
        base::log::set_warning_sink([this](std::string_view t) { lines.emplace_back(t); });
    }
    // The sink is removed before `lines` is destroyed, so that no later warning reaches a dead
    // object. It is set to empty, not back to an earlier sink, so two of these objects should not
    // overlap.
    ~WarningLog() { base::log::set_warning_sink({}); }
    // A copy would not receive warnings, as the sink points at the original, and its destructor
    // would switch the sink off while the original is still in use.
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;
    std::vector<std::string> lines;
};

// The exact text of a style with the Colormap renderer and defaults for everything else. It has no
// `mask` key, because an empty mask is not written. The layer tests put it into their expected
// text as well.
constexpr std::string_view kBareStyle =
    R"({"renderer":"Colormap","stretch":{"PercentClip":{"low":0.5,"high":0.5}},"dra":false,)"
    R"("resampling":"Nearest","brightness":0.0,"contrast":0.0,"gamma":1.0,"rotation":0.0})";

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

TEST(DocRasterEnums, ResamplingNamesAndFaults) {
    // A variant without data may be given as a plain string or as a map with one key and null. The
    // writer uses the string. Names are compared with their letter case, so `nearest` is unknown.
    EXPECT_EQ(read_ok<Resampling>(R"("Bilinear")"), Resampling::Bilinear);
    EXPECT_EQ(read_ok<Resampling>(R"({"Nearest":null})"), Resampling::Nearest);
    EXPECT_EQ(doc::to_text(Resampling::Bilinear), R"("Bilinear")");
    expect_faults<Resampling>({
        {R"("nearest")",
         "unknown variant `nearest`, expected `Nearest` or `Bilinear` at line 1 column 9"},
        {R"({"Bilinear":1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
        {R"(0)", "expected value at line 1 column 1"},
    });
}

TEST(DocRasterEnums, StretchForms) {
    EXPECT_EQ(read_ok<Stretch>(R"("MinMax")"), Stretch(Stretch::MinMax{}));
    EXPECT_EQ(read_ok<Stretch>(R"({"MinMax":null})"), Stretch(Stretch::MinMax{}));
    EXPECT_EQ(read_ok<Stretch>(R"("None")"), Stretch(Stretch::None{}));
    EXPECT_EQ(read_ok<Stretch>(R"("HistogramEqualize")"), Stretch(Stretch::HistogramEqualize{}));
    EXPECT_EQ(read_ok<Stretch>(R"({"StandardDeviation":{"n":2.5}})"),
              Stretch(Stretch::StandardDeviation{2.5}));
    // A variant with members also reads from an array in member order, so 1 is `low` and 2 is
    // `high`. The writer uses the form with keys.
    EXPECT_EQ(read_ok<Stretch>(R"({"PercentClip":[1,2]})"),
              Stretch(Stretch::PercentClip{1.0, 2.0}));

    // Custom without bands reads none and writes no `bands` key.
    const auto custom = read_ok<Stretch>(R"({"Custom":{"min":0,"max":100}})");
    EXPECT_EQ(custom, Stretch(Stretch::Custom{0.0, 100.0, std::nullopt}));
    EXPECT_EQ(doc::to_text(custom), R"({"Custom":{"min":0.0,"max":100.0}})");
    // An explicit null for the bands means the same as leaving the key out.
    EXPECT_EQ(read_ok<Stretch>(R"({"Custom":{"min":0,"max":1,"bands":null}})"),
              Stretch(Stretch::Custom{0.0, 1.0, std::nullopt}));

    // The bands are three pairs of low and high, one pair per channel position. The outer braces
    // are for std::array, the next for the array inside it, and the innermost for the pairs.
    Stretch::Custom with_bands{
        1.0, 2.0, std::array<std::pair<double, double>, 3>{{{0, 1}, {2, 3}, {4, 5.5}}}};
    EXPECT_EQ(doc::to_text(Stretch(with_bands)),
              R"({"Custom":{"min":1.0,"max":2.0,"bands":[[0.0,1.0],[2.0,3.0],[4.0,5.5]]}})");
    EXPECT_EQ(doc::to_text(Stretch(Stretch::None{})), R"("None")");
    EXPECT_EQ(doc::to_text(Stretch(Stretch::StandardDeviation{2.0})),
              R"({"StandardDeviation":{"n":2.0}})");
    // A default Stretch clips half a percent at each end; a style without a `stretch` key gets the
    // same value.
    EXPECT_EQ(doc::to_text(Stretch{}), R"({"PercentClip":{"low":0.5,"high":0.5}})");
}

TEST(DocRasterEnums, StretchFaults) {
    // Arrays that are too short and too long fail differently. Two bands are counted at the
    // closing bracket in column 48 as `invalid length 2`, while a pair with a third number stops
    // at that number in column 42 as `trailing characters`. A variant that has members cannot be
    // given as a bare string, and a second variant in the same map is refused.
    expect_faults<Stretch>({
        {R"("PercentClip")",
         "invalid type: unit variant, expected struct variant at line 1 column 13"},
        {R"("minMax")",
         "unknown variant `minMax`, expected one of `None`, `MinMax`, `Custom`, `PercentClip`, "
         "`StandardDeviation`, `HistogramEqualize` at line 1 column 8"},
        {R"({"Custom":{"min":0}})", "missing field `max` at line 1 column 19"},
        {R"({"Custom":{"min":0,"max":1,"bands":[[0,1],[0,1]]}})",
         "invalid length 2, expected an array of length 3 at line 1 column 48"},
        {R"({"Custom":{"min":0,"max":1,"bands":[[0,1,2],[0,1],[0,1]]}})",
         "trailing characters at line 1 column 42"},
        {R"({"StandardDeviation":{}})", "missing field `n` at line 1 column 23"},
        {R"({"PercentClip":[1]})",
         "invalid length 1, expected struct variant Stretch::PercentClip with 2 elements at line 1 "
         "column 18"},
        {R"({"MinMax":null,"None":null})", "expected value at line 1 column 14"},
        {R"({"PercentClip":{"low":1,"high":2,"low":3}})",
         "duplicate field `low` at line 1 column 38"},
        {R"(true)", "expected value at line 1 column 1"},
    });
}

TEST(DocRasterEnums, RendererFormsWithoutRamps) {
    EXPECT_EQ(read_ok<RasterRenderer>(R"("Colormap")"), RasterRenderer(RasterRenderer::Colormap{}));
    EXPECT_EQ(read_ok<RasterRenderer>(R"({"Colormap":null})"),
              RasterRenderer(RasterRenderer::Colormap{}));
    EXPECT_EQ(doc::to_text(RasterRenderer(RasterRenderer::Colormap{})), R"("Colormap")");

    // The array gives the bands in the order red, green, blue, here 2, 1, 0. On writing the names
    // are spelled out.
    const auto rgb = read_ok<RasterRenderer>(R"({"Rgb":[2,1,0]})");
    EXPECT_EQ(rgb, RasterRenderer(RasterRenderer::Rgb{2, 1, 0}));
    EXPECT_EQ(doc::to_text(rgb), R"({"Rgb":{"red":2,"green":1,"blue":0}})");

    // Without a ramp the relief reads none and is written with null.
    const auto relief = read_ok<RasterRenderer>(
        R"({"ShadedRelief":{"band":0,"azimuth":300,"altitude":30,"z_factor":2}})");
    EXPECT_EQ(relief,
              RasterRenderer(RasterRenderer::ShadedRelief{0, std::nullopt, 300.0, 30.0, 2.0}));
    EXPECT_EQ(
        doc::to_text(relief),
        R"({"ShadedRelief":{"band":0,"ramp":null,"azimuth":300.0,"altitude":30.0,"z_factor":2.0}})");
    // In the array form null must hold the ramp's place; only the form with keys may leave the
    // ramp out.
    EXPECT_EQ(read_ok<RasterRenderer>(R"({"ShadedRelief":[1,null,1,2,3]})"),
              RasterRenderer(RasterRenderer::ShadedRelief{1, std::nullopt, 1.0, 2.0, 3.0}));
}

TEST(DocRasterEnums, RendererFaults) {
    // Band numbers are unsigned whole numbers, so both -1 and 1.5 are refused, with different
    // messages. The relief given as four values fails although its ramp is null, because all five
    // places are required in an array.
    expect_faults<RasterRenderer>({
        {R"("Stretch")", "invalid type: unit variant, expected struct variant at line 1 column 9"},
        {R"("colormap")",
         "unknown variant `colormap`, expected one of `Stretch`, `Rgb`, `Classify`, "
         "`UniqueValues`, `Colormap`, "
         "`ShadedRelief` at line 1 column 10"},
        {R"({"Colormap":{}})", "invalid type: map, expected unit at line 1 column 12"},
        {R"({"Rgb":{"red":-1,"green":1,"blue":0}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 16"},
        {R"({"Rgb":{"red":1.5,"green":1,"blue":0}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 17"},
        {R"({"Rgb":{"red":0,"green":1}})", "missing field `blue` at line 1 column 26"},
        {R"({"Rgb":[0,1,2,3]})", "trailing characters at line 1 column 15"},
        {R"({"Rgb":null})",
         "invalid type: null, expected struct variant RasterRenderer::Rgb at line 1 column 11"},
        // The array form of the relief must give the ramp, possibly null.
        {R"({"ShadedRelief":[0,null,315,45]})",
         "invalid length 4, expected struct variant RasterRenderer::ShadedRelief with 5 elements "
         "at line 1 "
         "column 31"},
        {R"({"ShadedRelief":[0]})",
         "invalid length 1, expected struct variant RasterRenderer::ShadedRelief with 5 elements "
         "at line 1 "
         "column 19"},
        {R"({"ShadedRelief":{"band":0,"azimuth":1,"altitude":2}})",
         "missing field `z_factor` at line 1 column 51"},
    });
}

// These go through the ramp, classification and colour codecs of the
// symbology records.
TEST(DocRasterEnums, RendererFormsWithRamps) {
    const auto stretch =
        read_ok<RasterRenderer>(R"({"Stretch":{"band":1,"ramp":"Viridis","invert":true}})");
    EXPECT_EQ(stretch, RasterRenderer(RasterRenderer::Stretch{1, map::Preset::Viridis, true}));
    EXPECT_EQ(doc::to_text(stretch), R"({"Stretch":{"band":1,"ramp":"Viridis","invert":true}})");

    const auto classify = read_ok<RasterRenderer>(
        R"({"Classify":{"band":0,"method":"Quantile","ramp":"Greys","breaks":[1,2]}})");
    // `classes` is not in the text and reads as 0. It is written all the same, so the output has
    // one key more than the input.
    const RasterRenderer::Classify want{
        0, map::Classification::Quantile, map::Preset::Greys, {1.0, 2.0}, 0};
    EXPECT_EQ(classify, RasterRenderer(want));
    EXPECT_EQ(
        doc::to_text(classify),
        R"({"Classify":{"band":0,"method":"Quantile","ramp":"Greys","breaks":[1.0,2.0],"classes":0}})");
    // Since `classes` is the last member and has a default, four array values are enough and give
    // the same renderer.
    EXPECT_EQ(read_ok<RasterRenderer>(R"({"Classify":[0,"Quantile","Greys",[1,2]]})"), classify);

    const auto unique = read_ok<RasterRenderer>(
        R"({"UniqueValues":{"band":2,"ramp":"Ember","values":[[1,[255,0,0,255]],[7.5,[0,0,255,128]]]}})");
    // Each entry pairs a cell value with a colour of four numbers. Color::rgb stands for full
    // opacity, which is 255 in the text, while the second entry keeps its alpha of 128.
    const RasterRenderer::UniqueValues want_unique{
        2,
        map::Preset::Ember,
        {{1.0, map::Color::rgb(255, 0, 0)}, {7.5, map::Color::rgba(0, 0, 255, 128)}}};
    EXPECT_EQ(unique, RasterRenderer(want_unique));
    EXPECT_EQ(
        doc::to_text(unique),
        R"({"UniqueValues":{"band":2,"ramp":"Ember","values":[[1.0,[255,0,0,255]],[7.5,[0,0,255,128]]]}})");

    const auto relief = read_ok<RasterRenderer>(R"({"ShadedRelief":[0,"Terrain",315,45,1]})");
    EXPECT_EQ(relief, RasterRenderer(
                          RasterRenderer::ShadedRelief{0, map::Preset::Terrain, 315.0, 45.0, 1.0}));

    // `breaks` has no default, unlike `classes`. A colour must have all four numbers, so [1,2,3]
    // is refused and not completed with full opacity.
    expect_faults<RasterRenderer>({
        {R"({"Classify":{"band":0,"method":"Quantile","ramp":"Greys"}})",
         "missing field `breaks` at line 1 column 57"},
        {R"({"UniqueValues":{"band":0,"ramp":"Greys","values":[[1,[1,2,3]]]}})",
         "invalid length 3, expected an array of length 4 at line 1 column 61"},
        {R"({"UniqueValues":{"band":0,"ramp":"Greys","values":[[1]]}})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 54"},
    });
}

// ---------------------------------------------------------------------------
// Mask and style
// ---------------------------------------------------------------------------

TEST(DocRasterStyle, MaskValuesSortedAndDistinct) {
    struct Case {
        std::string_view text;
        std::vector<double> values;
    };
    // The reader brings the values into ascending order and keeps each once: 3,1,3,2 becomes
    // 1,2,3. The case with two opening brackets is the array form of the mask, whose first element
    // is the list of values.
    const Case cases[] = {
        {R"({"values":[255,0,255]})", {0.0, 255.0}},
        {R"({"values":[3,1,3,2]})", {1.0, 2.0, 3.0}},
        // null (a value that was not finite when written) is dropped; 0 and -0
        // are one value.
        {R"({"values":[0,null,-0.0,5]})", {0.0, 5.0}},
        {R"([[2,1]])", {1.0, 2.0}},
        {R"({})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_ok<RasterMask>(c.text).values, c.values) << c.text;

    const auto m = read_ok<RasterMask>(R"({"min":null,"max":5,"inside":true})");
    EXPECT_FALSE(m.min.has_value());
    EXPECT_EQ(m.max, 5.0);
    EXPECT_TRUE(m.inside);
    // Only what is set is written: no `values` for an empty list and no `min` without a limit.
    // `inside` is written whenever the mask is.
    EXPECT_EQ(doc::to_text(m), R"({"max":5.0,"inside":true})");

    RasterMask values_only;
    values_only.values = {0.0, 255.0};
    EXPECT_EQ(doc::to_text(values_only), R"({"values":[0.0,255.0],"inside":false})");

    // A null inside the list is dropped, as shown above, but a null in place of the list is a
    // fault.
    expect_faults<RasterMask>({
        {R"({"values":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"inside":1})", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
    });
}

TEST(DocRasterStyle, DefaultsAndWrittenKeys) {
    // The renderer is the one key a style must have; the checks below show the default of each of
    // the others.
    const auto s = read_ok<RasterStyle>(R"({"renderer":"Colormap"})");
    EXPECT_EQ(s.stretch, Stretch(Stretch::PercentClip{0.5, 0.5}));
    EXPECT_FALSE(s.dra);
    EXPECT_EQ(s.resampling, Resampling::Nearest);
    EXPECT_EQ(s.brightness, 0.0);
    EXPECT_EQ(s.contrast, 0.0);
    EXPECT_EQ(s.gamma, 1.0);
    EXPECT_EQ(s.rotation, 0.0);
    EXPECT_TRUE(s.mask.empty());
    EXPECT_FALSE(s.mask.inside);
    // A style read from one key is written with all its settings except the mask, so the defaults
    // become explicit in the saved text.
    EXPECT_EQ(doc::to_text(s), kBareStyle);
    EXPECT_EQ(read_ok<RasterStyle>(R"(["Colormap"])"), s);

    // A mask whose only setting is `inside` is left out, so it reads back
    // without it.
    const auto inside_only =
        read_ok<RasterStyle>(R"({"renderer":"Colormap","mask":{"inside":true}})");
    // The setting is held in memory after reading and is lost at the next save: without values or
    // limits the mask counts as empty and its key is not written.
    EXPECT_TRUE(inside_only.mask.inside);
    EXPECT_EQ(doc::to_text(inside_only), kBareStyle);
    EXPECT_FALSE(read_ok<RasterStyle>(doc::to_text(inside_only)).mask.inside);

    const auto masked =
        read_ok<RasterStyle>(R"({"renderer":"Colormap","mask":{"values":[9,1]},"dra":true})");
    EXPECT_TRUE(masked.dra);
    // The mask's values were given as 9,1 and are written as 1.0,9.0, because the order is settled
    // while reading. The mask is the last key of the style.
    EXPECT_EQ(
        doc::to_text(masked),
        R"({"renderer":"Colormap","stretch":{"PercentClip":{"low":0.5,"high":0.5}},"dra":true,)"
        R"("resampling":"Nearest","brightness":0.0,"contrast":0.0,"gamma":1.0,"rotation":0.0,)"
        R"("mask":{"values":[1.0,9.0],"inside":false}})");
}

TEST(DocRasterStyle, NonFiniteNumbersSurviveASave) {
    RasterStyle s;
    s.renderer = RasterRenderer::Colormap{};
    // JSON has no form for NaN or infinity. Both are written as null, and a null read in place of
    // such a number becomes NaN.
    s.gamma = std::nan("");
    s.brightness = INFINITY;
    const std::string text = doc::to_text(s);
    EXPECT_NE(text.find(R"("brightness":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("gamma":null)"), std::string::npos) << text;
    const auto back = read_ok<RasterStyle>(text);
    // NaN does not compare equal to itself, so isnan is needed instead of a comparison of the
    // styles.
    EXPECT_TRUE(std::isnan(back.gamma));
    // The infinity does not come back as infinity: null no longer tells which value it stood for,
    // so it too reads as NaN.
    EXPECT_TRUE(std::isnan(back.brightness));
}

TEST(DocRasterStyle, Faults) {
    expect_faults<RasterStyle>({
        {R"({})", "missing field `renderer` at line 1 column 2"},
        {R"([])",
         "invalid length 0, expected struct RasterStyle with 9 elements at line 1 column 2"},
        {R"({"stretch":"MinMax"})", "missing field `renderer` at line 1 column 20"},
        {R"({"renderer":"Colormap","mask":null})",
         "invalid type: null, expected struct RasterMask at line 1 column 34"},
        {R"({"renderer":"Colormap","dra":null})",
         "invalid type: null, expected a boolean at line 1 column 33"},
        {R"({"renderer":"Colormap","renderer":"Colormap"})",
         "duplicate field `renderer` at line 1 column 33"},
        {R"({"renderer":"Colormap","resampling":"bilinear"})",
         "unknown variant `bilinear`, expected `Nearest` or `Bilinear` at line 1 column 46"},
        {R"(["Colormap","MinMax",false,"Nearest",0,0,1,0,{},1])",
         "trailing characters at line 1 column 49"},
        {R"("Colormap")",
         "invalid type: string \"Colormap\", expected struct RasterStyle at line 1 column 10"},
        {"{\"renderer\":\"Colormap\",\n  \"gamma\":\"1\"}",
         "invalid type: string \"1\", expected f64 at line 2 column 13"},
    });
}

// ---------------------------------------------------------------------------
// Zarr binding and raster layer
// ---------------------------------------------------------------------------

TEST(DocRasterLayer, ZarrTimeDefaultsAndWrittenKeys) {
    const auto z = read_ok<ZarrTime>("{}");
    EXPECT_EQ(z, ZarrTime{});
    // Four keys are written even when they are empty. `index`, `offset` and `crs` appear only when
    // they hold something, as the full record below shows.
    EXPECT_EQ(doc::to_text(z), R"({"store":"","variable":"","dim":"","dates":[]})");

    ZarrTime full;
    full.store = "https://x/s.zarr";
    full.variable = "t2m";
    // The index is a list of name and position pairs, not a map, so its order survives the saving.
    // The member at position 0 is written too.
    full.index = {{"level", 3}, {"member", 0}};
    full.dim = "time";
    full.offset = 3;
    full.dates = {0.0, 86400000.0};
    full.crs = "EPSG:4326";
    const std::string text = doc::to_text(full);
    EXPECT_EQ(
        text,
        R"({"store":"https://x/s.zarr","variable":"t2m","index":[["level",3],["member",0]],"dim":"time",)"
        R"("offset":3,"dates":[0.0,86400000.0],"crs":"EPSG:4326"})");
    // The saved text must give back an equal record, including the dates, which are held as
    // floating-point numbers.
    EXPECT_EQ(read_ok<ZarrTime>(text), full);

    // Each index entry needs exactly two elements: one is too short, and a third counts as
    // trailing characters. The offset is unsigned, so -1 is refused.
    expect_faults<ZarrTime>({
        {R"({"index":[["t"]]})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 15"},
        {R"({"index":[["t",1,2]]})", "trailing characters at line 1 column 18"},
        {R"({"store":null})", "invalid type: null, expected a string at line 1 column 13"},
        {R"({"offset":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 12"},
        {R"({"dates":[1,"x"]})", "invalid type: string \"x\", expected f64 at line 1 column 15"},
    });
}

TEST(DocRasterLayer, SourceKeysAndOmissions) {
    const auto only_style = read_ok<RasterLayer>(R"({"style":{"renderer":"Colormap"}})");
    EXPECT_FALSE(only_style.path || only_style.file_name || only_style.embedded ||
                 only_style.time_zarr || only_style.placement || only_style.subdataset ||
                 only_style.crs);
    // `path` and `file_name` are written as null when they are absent, while the other optional
    // keys are left out entirely.
    EXPECT_EQ(doc::to_text(only_style), std::string(R"({"path":null,"file_name":null,"style":)") +
                                            std::string(kBareStyle) + "}");

    // Explicit nulls read as absent values and are not written back, so this text becomes shorter
    // after one save.
    const auto nulls = read_ok<RasterLayer>(
        R"({"path":"a.tif","time_zarr":null,"placement":null,"embedded":null,"crs":null,"subdataset":null,)"
        R"("style":["Colormap"]})");
    EXPECT_EQ(nulls.path, "a.tif");
    EXPECT_FALSE(nulls.time_zarr || nulls.placement || nulls.embedded || nulls.crs ||
                 nulls.subdataset);
    EXPECT_EQ(doc::to_text(nulls), std::string(R"({"path":"a.tif","file_name":null,"style":)") +
                                       std::string(kBareStyle) + "}");

    const auto placed = read_ok<RasterLayer>(R"({"placement":[1,2,3,4.5],"style":["Colormap"]})");
    EXPECT_EQ(placed.placement, (map::PlacementBox{1.0, 2.0, 3.0, 4.5}));
}

TEST(DocRasterLayer, EmbeddedBytes) {
    // The log has to exist before the first reading, because it collects only the warnings given
    // during its lifetime.
    WarningLog log;
    const auto held =
        read_ok<RasterLayer>(R"({"embedded":"AAEC/w==","file_name":"x.tif","style":["Colormap"]})");
    ASSERT_TRUE(held.embedded);
    // The last group `/w==` shows how the padding works: `/` is 63 and `w` is 48, which gives the
    // bits 111111 110000. The first eight are the byte 255, and the four left over are zero.
    EXPECT_EQ(*held.embedded, (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_TRUE(log.lines.empty());
    // Written right after the file name.
    EXPECT_EQ(doc::to_text(held),
              std::string(R"({"path":null,"file_name":"x.tif","embedded":"AAEC/w==","style":)") +
                  std::string(kBareStyle) + "}");
    // Copies share the bytes.
    const RasterLayer copy = held;
    // The pointers are compared, not the contents: copying a layer must not duplicate an image
    // that may be large.
    EXPECT_EQ(copy.embedded.get(), held.embedded.get());

    // Text that does not decode gives no bytes and no error, but a notice.
    const std::string_view bad[] = {"AAE", "AAEC/w=", "AAEC/w===", "AA*C", "AAEC/x==", "AAEC /w=="};
    for (const auto b : bad) {
        // Cleared in each round, so that the count of one below belongs to this text alone.
        log.lines.clear();
        const std::string text = R"({"embedded":")" + std::string(b) + R"(","style":["Colormap"]})";
        // read_ok must succeed here: the layer stays usable without its bytes, and the warning is
        // the only sign of the loss.
        const auto r = read_ok<RasterLayer>(text);
        EXPECT_FALSE(r.embedded) << b;
        ASSERT_EQ(log.lines.size(), 1u) << b;
        EXPECT_NE(log.lines[0].find("Base64"), std::string::npos);
    }
    // Text that does not decode is tolerated, but a value of another type is a fault that ends the
    // reading.
    expect_faults<RasterLayer>(
        {{R"({"embedded":5,"style":["Colormap"]})",
          "invalid type: integer `5`, expected a string at line 1 column 13"}});
}

TEST(DocRasterLayer, Faults) {
    // The style is required even when every other member could be absent. Seven nulls in an array
    // are accepted one by one, and the fault comes only at the closing bracket, where the eighth
    // value, the style, is missing.
    expect_faults<RasterLayer>({
        {R"({"path":"a.tif"})", "missing field `style` at line 1 column 16"},
        {R"({})", "missing field `style` at line 1 column 2"},
        {R"({"placement":[1,2,3],"style":["Colormap"]})",
         "invalid length 3, expected an array of length 4 at line 1 column 20"},
        {R"({"placement":[1,2,3,4,5],"style":["Colormap"]})",
         "trailing characters at line 1 column 23"},
        {R"([null,null,null,null,null,null,null])",
         "invalid length 7, expected struct RasterLayer with 8 elements at line 1 column 36"},
        {R"({"style":{"renderer":"Colormap"},"path":1})",
         "invalid type: integer `1`, expected a string at line 1 column 41"},
        {R"({"style":{"renderer":"Colormap"},"time_zarr":"x"})",
         "invalid type: string \"x\", expected struct ZarrTime at line 1 column 48"},
    });
    // An empty array is a valid Zarr binding with every member at its default, and a space after
    // the document is not counted as trailing characters.
    read_ok<RasterLayer>(R"({"style":{"renderer":"Colormap"},"time_zarr":[]} )");
}

// The array form of a layer must give all eight values, the style last.
TEST(DocRasterLayer, ArrayForm) {
    // The order is path, file name, embedded bytes, subdataset, coordinate system, Zarr binding,
    // placement, style. Nulls hold the places of the file name and the subdataset. The nested
    // style stops after its fourth value and takes the rest from its defaults.
    const auto layer = read_ok<RasterLayer>(
        R"(["a.tif",null,"AAEC",null,"EPSG:3857",[],[0,0,1,1],["Colormap","None",false,"Bilinear"]])");
    EXPECT_EQ(layer.path, "a.tif");
    ASSERT_TRUE(layer.embedded);
    // Four Base64 characters without padding carry 4 * 6 = 24 bits, which make three bytes.
    EXPECT_EQ(layer.embedded->size(), 3u);
    EXPECT_EQ(layer.crs, "EPSG:3857");
    // The empty array gives a binding that is present with default members, unlike null, which
    // gives no binding. It is therefore written out below.
    EXPECT_EQ(layer.time_zarr, ZarrTime{});
    EXPECT_EQ(layer.placement, (map::PlacementBox{0.0, 0.0, 1.0, 1.0}));
    EXPECT_EQ(layer.style.stretch, Stretch(Stretch::None{}));
    EXPECT_EQ(layer.style.resampling, Resampling::Bilinear);
    EXPECT_EQ(
        doc::to_text(layer),
        R"({"path":"a.tif","file_name":null,"embedded":"AAEC","crs":"EPSG:3857",)"
        R"("time_zarr":{"store":"","variable":"","dim":"","dates":[]},"placement":[0.0,0.0,1.0,1.0],)"
        R"("style":{"renderer":"Colormap","stretch":"None","dra":false,"resampling":"Bilinear",)"
        R"("brightness":0.0,"contrast":0.0,"gamma":1.0,"rotation":0.0}})");
}

// A style taken from a value already parsed: no positions, and an
// enumerated value of the wrong kind names "string or map".
TEST(DocRasterStyle, FromParsedValue) {
    // Runs the style's codec over an already parsed value and returns the message, or a fixed text
    // on success, so that both outcomes can be compared as strings. The style itself is dropped.
    const auto read = [](std::string_view compact) -> std::string {
        RasterStyle s;
        auto r = doc::read_value_text(compact,
                                      [&](doc::In& in) { doc::Codec<RasterStyle>::read(in, s); });
        return r ? std::string("(read without error)") : r.error();
    };
    EXPECT_EQ(read(R"({"renderer":5})"), "invalid type: integer `5`, expected string or map");
    // An enumerated value given as a map must have exactly one key, the name of the variant; an
    // empty map has none.
    EXPECT_EQ(read(R"({"renderer":"Colormap","stretch":{}})"),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(read(R"({"stretch":"MinMax"})"), "missing field `renderer`");
    // A parsed array knows its length, so the message counts ten elements. Reading the same kind
    // of array from text stops at the tenth with `trailing characters` instead.
    EXPECT_EQ(read(R"(["Colormap","MinMax",false,"Nearest",0,0,1,0,{},7])"),
              "invalid length 10, expected fewer elements in array");
    EXPECT_EQ(read(R"({"renderer":{"Rgb":[0,1,2]}})"), "(read without error)");
}

// A layer holding every key, read and written back byte for byte.
TEST(DocRasterLayer, GoldenTextReadsAndWritesBack) {
    // Numbers are in written form, such as `-1.0` and `90.0`, and the mask's values are already
    // ascending, -9999 before 0. Otherwise the layer would read equally well but not come back
    // byte for byte.
    const std::string golden =
        R"({"path":"s3://bucket/dem.tif","file_name":"dem.tif","embedded":"SUkqAA==","subdataset":"NETCDF:x:y",)"
        R"("crs":"EPSG:32633","time_zarr":{"store":"/data/c.zarr","variable":"tas","index":[["lev",2]],)"
        R"("dim":"time","offset":4,"dates":[1500000000000.0,1600000000000.0],"crs":"EPSG:4326"},"placement":[-10.0,-5.5,10.0,5.5],)"
        R"("style":{"renderer":{"Rgb":{"red":3,"green":2,"blue":1}},)"
        R"("stretch":{"Custom":{"min":-1.0,"max":1.0,"bands":[[0.0,1.0],[0.0,2.0],[0.0,3.0]]}},"dra":true,)"
        R"("resampling":"Bilinear","brightness":-20.0,"contrast":15.5,"gamma":0.8,"rotation":90.0,)"
        R"("mask":{"values":[-9999.0,0.0],"min":1.0,"max":2.0,"inside":true}}})";
    const auto layer = read_ok<RasterLayer>(golden);
    EXPECT_EQ(doc::to_text(layer), golden);
    ASSERT_TRUE(layer.time_zarr);
    EXPECT_EQ(layer.time_zarr->offset, 4u);
    EXPECT_EQ(layer.style.resampling, Resampling::Bilinear);
    ASSERT_TRUE(layer.embedded);
    // The eight characters end in two padding signs, so they carry 6 + 6 - 2... that is, two
    // groups of three bytes less two, which is four.
    EXPECT_EQ(layer.embedded->size(), 4u);
}

// Every variant of the stretch and the renderer, written and read back equal.
TEST(DocRasterLayer, EveryVariantReadsBackEqual) {
    // A new variant of the stretch has to be added by hand, as nothing here finds it. Custom
    // appears twice, with and without its bands, because they are written differently.
    const std::vector<Stretch> stretches = {
        Stretch::None{},
        Stretch::MinMax{},
        Stretch::Custom{-3.25, 7.0, std::nullopt},
        Stretch::Custom{0.0, 1.0,
                        std::array<std::pair<double, double>, 3>{{{1, 2}, {3, 4}, {5, 6}}}},
        Stretch::PercentClip{2.0, 0.1},
        Stretch::StandardDeviation{1.5},
        Stretch::HistogramEqualize{},
    };
    // The relief likewise appears with and without a ramp. The break 1e300 checks that a very
    // large number survives being written as text and read again.
    const std::vector<RasterRenderer> renderers = {
        RasterRenderer::Stretch{4, map::Preset::Magma, true},
        RasterRenderer::Rgb{0, 2, 1},
        RasterRenderer::Classify{
            1, map::Classification::Manual, map::Preset::Topo, {0.5, 10.0, 1e300}, 3},
        RasterRenderer::UniqueValues{
            0, map::Preset::Batlow, {{-1.0, map::Color::rgba(1, 2, 3, 4)}}},
        RasterRenderer::Colormap{},
        RasterRenderer::ShadedRelief{0, std::nullopt, 315.0, 45.0, 1.0},
        RasterRenderer::ShadedRelief{2, map::Preset::Roma, 10.0, 80.0, 0.25},
    };
    // The loop runs to the longer of the two lists, and the remainder lets the shorter one start
    // over. Each entry is thus used at least once even when the lists differ in length.
    for (std::size_t i = 0; i < std::max(stretches.size(), renderers.size()); ++i) {
        RasterLayer layer;
        layer.path = "p" + std::to_string(i);
        layer.style.stretch = stretches[i % stretches.size()];
        layer.style.renderer = renderers[i % renderers.size()];
        layer.style.resampling = i % 2 ? Resampling::Bilinear : Resampling::Nearest;
        // Negative zero compares equal to 0.0, so an equality check by itself would not notice a
        // lost sign.
        layer.style.rotation = -0.0;
        // Rounds 0, 3 and 6 set a lower limit of -0.0, -3.0 and -6.0; in the others the mask stays
        // empty.
        if (i % 3 == 0) layer.style.mask.min = -1.0 * static_cast<double>(i);
        // The layer gets i bytes of value i, for example two bytes of 2 in round 2. Round 0 gives
        // a list that is present but empty, which is not the same as a null pointer.
        if (i % 2 == 0)
            layer.embedded = std::make_shared<const std::vector<std::uint8_t>>(i, std::uint8_t(i));
        expect_round_trip(layer);
    }
}

}  // namespace doc_raster_test
