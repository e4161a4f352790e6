// The saved forms of a map's view, camera, animation, time slider and a
// layer's time binding: reading with exact faults, writing, round trips.
#include "engine/project/doc_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_view_test {

using testing::expect_faults;
using testing::expect_round_trip;
using testing::read_ok;

// ---- camera ----

TEST(DocViewCamera, ReadsBothCentreFormsWithDefaults) {
    // The centre may be an array or an object with x and y, and integers are accepted for the
    // floats. Bearing and pitch may be left out and then read as 0.
    const auto a = read_ok<map::Camera>(R"({"center": [500000, 6000000], "res": 20})");
    const auto b = read_ok<map::Camera>(R"({"center": {"x": 500000, "y": 6000000}, "res": 20})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.center[0], 500000.0);
    EXPECT_EQ(a.center[1], 6000000.0);
    EXPECT_EQ(a.res, 20.0);
    EXPECT_EQ(a.bearing, 0.0);
    EXPECT_EQ(a.pitch, 0.0);

    // The whole camera may be an array too, with the centre nested as its first element. Centre
    // and resolution are required; the two after them fall back to their defaults.
    const auto c = read_ok<map::Camera>("[[0, 0], 100]");
    EXPECT_EQ(c.center[0], 0.0);
    EXPECT_EQ(c.res, 100.0);
    EXPECT_EQ(c.pitch, 0.0);
    // Values are kept as they are; the navigation commands bound them.
    EXPECT_EQ(read_ok<map::Camera>(R"({"center":[0,0],"res":-3,"pitch":120})").pitch, 120.0);
}

TEST(DocViewCamera, Faults) {
    // The length fault names all four elements although two would do, because it states the full
    // size of the struct. With too many values the reader stops at the first surplus one: in the
    // seventh text the centre, 1, 2 and 3 fill the camera, and the 4 at column 14 is the trailing
    // character.
    expect_faults<map::Camera>({
        {R"({"res":20})", "missing field `center` at line 1 column 10"},
        {R"({"center":[1,2]})", "missing field `res` at line 1 column 16"},
        {"[[0,0]]", "invalid length 1, expected struct Camera with 4 elements at line 1 column 7"},
        {R"({"center":[1],"res":2})",
         "invalid length 1, expected struct Coord with 2 elements at line 1 column 13"},
        {R"({"center":[0,0],"res":"a"})",
         "invalid type: string \"a\", expected f64 at line 1 column 25"},
        {R"({"center":[0,0],"res":1,"res":2})", "duplicate field `res` at line 1 column 29"},
        {"[[0,0],1,2,3,4]", "trailing characters at line 1 column 14"},
        {"5", "invalid type: integer `5`, expected struct Camera at line 1 column 1"},
    });
}

TEST(DocViewCamera, WritesAllFourKeysAndNonFiniteAsNull) {
    map::Camera cam;
    cam.center = {500000.0, 6000000.0};
    cam.res = 20.0;
    cam.bearing = -12.5;
    cam.pitch = 45.0;
    // The centre is written as an object whichever form it was read from, and whole values keep a
    // .0. Bearing and pitch are written even at their defaults.
    EXPECT_EQ(to_text(cam),
              R"({"center":{"x":500000.0,"y":6000000.0},"res":20.0,"bearing":-12.5,"pitch":45.0})");
    expect_round_trip(cam);

    // Infinity has no JSON spelling and becomes null, so the value is lost on the way and comes
    // back as NaN. An equality round trip would fail here, which is why the text and the reading
    // are checked separately.
    cam.res = std::numeric_limits<double>::infinity();
    EXPECT_EQ(to_text(cam),
              R"({"center":{"x":500000.0,"y":6000000.0},"res":null,"bearing":-12.5,"pitch":45.0})");
    // A saved camera always opens again: null reads as NaN.
    const auto back = read_ok<map::Camera>(to_text(cam));
    EXPECT_TRUE(std::isnan(back.res));
}

// ---- keyframes ----

TEST(DocViewKeyframe, ReadsWritesAndRefuses) {
    const auto k = read_ok<map::Keyframe>(R"({"center": [10, 50], "scale": 250000})");
    EXPECT_EQ(k.center.x, 10.0);
    EXPECT_EQ(k.center.y, 50.0);
    EXPECT_EQ(k.scale, 250000.0);
    EXPECT_EQ(k.seconds, 2.0);
    // The two seconds were not in the input; the default is written out, so a saved keyframe has
    // all three keys.
    EXPECT_EQ(to_text(k), R"({"center":{"x":10.0,"y":50.0},"scale":250000.0,"seconds":2.0})");
    // The initialiser gives centre, scale and seconds in that order, the same order the array form
    // uses.
    expect_round_trip(map::Keyframe{{-71.25, 42.5}, 1e6, 0.5});

    // Centre and scale are required and only the seconds have a default. The array fault still
    // counts all three elements.
    expect_faults<map::Keyframe>({
        {R"({"center":[10,50]})", "missing field `scale` at line 1 column 18"},
        {R"({"scale":1})", "missing field `center` at line 1 column 11"},
        {"[[10,50]]",
         "invalid length 1, expected struct Keyframe with 3 elements at line 1 column 9"},
    });
    // Each element picks its own form, so one list may mix arrays and objects. The first leaves
    // its seconds at 2, and the second sets 9.
    const auto list = read_ok<std::vector<map::Keyframe>>(
        R"([[[1,2],3],{"center":[4,5],"scale":6,"seconds":9}])");
    // Ends the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].seconds, 2.0);
    EXPECT_EQ(list[1].seconds, 9.0);
}

// ---- time slider and binding ----

TEST(DocViewTime, EmptySliderTakesEveryDefault) {
    const map::TimeSlider defaults;
    EXPECT_EQ(read_ok<map::TimeSlider>("{}"), defaults);
    // No slider key is required, so an empty array is as good as an empty object, whereas a camera
    // refuses an array that is too short.
    EXPECT_EQ(read_ok<map::TimeSlider>("[]"), defaults);
    EXPECT_EQ(defaults.unit, map::TimeUnit::Day);
    EXPECT_EQ(defaults.interval, 1u);
    EXPECT_EQ(defaults.after, 1u);
    EXPECT_EQ(defaults.speed_ms, 800u);
    EXPECT_TRUE(defaults.loop);
    EXPECT_FALSE(defaults.format.has_value());

    // Regular steps without a pattern: ten keys, no `dates`, no `format`.
    EXPECT_EQ(
        to_text(defaults),
        R"({"start":0.0,"end":0.0,"current":0.0,"unit":"day","interval":1,"before":0,"after":1,)"
        R"("cumulative":false,"speed_ms":800,"loop":true})");
}

TEST(DocViewTime, ReadsValuesAsWritten) {
    const auto s = read_ok<map::TimeSlider>(
        R"({"dates":[3,1,2,2],"interval":0,"unit":{"month":null},"speedMs":5,"format":"YYYY-MM"})");
    // The dates stay unsorted and keep the duplicate 2, and the interval of 0 below is not raised
    // to 1. Code that uses a slider read from a file cannot count on either.
    EXPECT_EQ(s.dates, (std::vector<double>{3, 1, 2, 2}));
    EXPECT_EQ(s.interval, 0u);
    EXPECT_EQ(s.unit, map::TimeUnit::Month);
    EXPECT_EQ(s.speed_ms, 800u);  // the command's parameter name is no key
    EXPECT_EQ(s.format, std::optional<std::string>("YYYY-MM"));

    // The array form fills the keys in order.
    const auto a = read_ok<map::TimeSlider>(R"([1, 2, 3, "hour", 6])");
    EXPECT_EQ(a.start, 1.0);
    EXPECT_EQ(a.current, 3.0);
    EXPECT_EQ(a.unit, map::TimeUnit::Hour);
    EXPECT_EQ(a.interval, 6u);
    EXPECT_EQ(a.after, 1u);

    // Keys left out take their defaults even over a slider that held others.
    map::TimeSlider held;
    held.after = 7;
    held.format = "HH:mm";
    // read_ok returns a value of its own, so the codec is called directly to read into the slider
    // that already holds data.
    ASSERT_TRUE(read_text(R"({"before":2})", [&](In& in) {
                    Codec<map::TimeSlider>::read(in, held);
                }).has_value());
    // After goes back from 7 to 1 and the format becomes unset again, so nothing of the held
    // slider survives the read.
    map::TimeSlider expected;
    expected.before = 2;
    EXPECT_EQ(held, expected);
}

TEST(DocViewTime, SliderFaults) {
    // The largest u32 is 4294967295, so 4294967296 is refused by one. A null format is a fault
    // although the field is optional: leaving the key out is how to say there is none. A repeated
    // key is refused even when both values agree.
    expect_faults<map::TimeSlider>({
        {R"({"interval":2.5})",
         "invalid type: floating point `2.5`, expected u32 at line 1 column 15"},
        {R"({"interval":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {R"({"before":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {R"({"format":null})", "invalid type: null, expected a string at line 1 column 14"},
        {R"({"unit":"Day"})",
         "unknown variant `Day`, expected one of `hour`, `day`, `month`, `year` at line 1 column "
         "13"},
        {R"({"dates":null})", "invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"loop":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        {R"({"loop":true,"loop":true})", "duplicate field `loop` at line 1 column 19"},
    });
}

TEST(DocViewTime, WritesOptionalKeysAndRoundTrips) {
    map::TimeSlider s;
    s.start = 0;
    s.end = 86400000.0 * 365;
    s.current = 86400000.0 * 31;
    s.unit = map::TimeUnit::Month;
    s.dates = {10.0, 20.5};
    s.before = 2;
    s.after = 3;
    s.cumulative = true;
    s.speed_ms = 16;
    s.loop = false;
    s.format = "DD MMM YYYY";
    // The two optional keys have fixed places: dates between interval and before, format at the
    // end. Large values are written in full and not with an exponent, as 86400000 times 365 gives
    // 31536000000.0.
    EXPECT_EQ(
        to_text(s),
        R"({"start":0.0,"end":31536000000.0,"current":2678400000.0,"unit":"month","interval":1,)"
        R"("dates":[10.0,20.5],"before":2,"after":3,"cumulative":true,"speed_ms":16,"loop":false,)"
        R"("format":"DD MMM YYYY"})");
    expect_round_trip(s);

    // A pattern that is set but empty is kept.
    s.format = "";
    expect_round_trip(s);

    // A start that is not finite is written as null and opens as NaN.
    s.start = std::numeric_limits<double>::quiet_NaN();
    const auto back = read_ok<map::TimeSlider>(to_text(s));
    // NaN is unequal to itself, so expect_round_trip cannot be used for this slider.
    EXPECT_TRUE(std::isnan(back.start));
}

TEST(DocViewTime, Binding) {
    // The window key is skipped like an unknown one, so its two numbers leave no trace and cause
    // no fault.
    const auto b = read_ok<map::TimeBinding>(R"({"field":"Date","window":[1,2]})");
    EXPECT_EQ(b.field, "Date");
    EXPECT_FALSE(b.window.has_value());  // never saved
    EXPECT_EQ(read_ok<map::TimeBinding>(R"(["When"])").field, "When");

    map::TimeBinding w;
    w.field = "date";
    w.window = std::pair{1.0, 2.0};
    // A window that is set is silently dropped on writing, so a binding that has one does not come
    // back equal.
    EXPECT_EQ(to_text(w), R"({"field":"date"})");

    // An unbound layer: absent or null.
    const auto none = from_text<std::optional<map::TimeBinding>>("null");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(to_text(std::optional<map::TimeBinding>{}), "null");

    // Key names are case-sensitive, so Field is skipped and the lower-case key is then missing.
    expect_faults<map::TimeBinding>({
        {"{}", "missing field `field` at line 1 column 2"},
        {"[]", "invalid length 0, expected struct TimeBinding with 1 element at line 1 column 2"},
        {R"({"Field":"x"})", "missing field `field` at line 1 column 13"},
        {R"(["a","b"])", "trailing characters at line 1 column 6"},
    });
    // Only null means unbound. An empty object is taken as a binding, and the fault of the binding
    // is passed on unchanged.
    expect_faults<std::optional<map::TimeBinding>>({
        {"{}", "missing field `field` at line 1 column 2"},
    });
}

// ---- view settings, effects and terrain ----

TEST(DocViewSettings, EmptyViewTakesEveryDefault) {
    const map::ViewSettings defaults;
    EXPECT_EQ(read_ok<map::ViewSettings>("{}"), defaults);
    EXPECT_EQ(read_ok<map::ViewSettings>("[]"), defaults);
    EXPECT_TRUE(defaults.effects.stars);
    EXPECT_EQ(defaults.effects.weather, map::Weather::None);
    // Unset values are written here as explicit nulls, unlike the slider, which leaves out its
    // format. Every effect is written too, so the text shows the full set of keys.
    EXPECT_EQ(
        to_text(defaults),
        R"({"effects":{"stars":true,"sun_time":null,"weather":"None","vignette":false,"edges":false,)"
        R"("tilt_shift":false,"grain":false,"brightness":0.0,"contrast":0.0,"saturation":0.0,"sepia":0.0},)"
        R"("wireframe":false,"clip_distance":null,"terrain":null})");

    // A partial effects object resets nothing else: keys left out take their defaults. The key is
    // spelled tilt_shift, so tiltShift is skipped and the effect stays off.
    const auto v = read_ok<map::ViewSettings>(R"({"effects":{"stars":false,"tiltShift":true}})");
    map::ViewSettings expected;
    expected.effects.stars = false;
    EXPECT_EQ(v, expected);
}

TEST(DocViewSettings, ReadsNullsNamesAndUnclampedValues) {
    // Null clears the optional fields. The brightness of 500 and the negative clip distance are
    // kept as given, so whoever uses them must apply the limits.
    const auto v = read_ok<map::ViewSettings>(
        R"({"effects":{"sun_time":null,"weather":{"Fog":null},"brightness":500},"clip_distance":-5,"terrain":null})");
    EXPECT_FALSE(v.effects.sun_time.has_value());
    EXPECT_EQ(v.effects.weather, map::Weather::Fog);
    EXPECT_EQ(v.effects.brightness, 500.0);
    EXPECT_EQ(v.clip_distance, std::optional<double>(-5.0));
    EXPECT_FALSE(v.terrain.has_value());
    // A distance of 0 is a set value and must stay distinct from no distance at all.
    EXPECT_EQ(read_ok<map::ViewSettings>(R"({"clip_distance":0})").clip_distance,
              std::optional<double>(0.0));

    // A float given as null (how a value that is not finite is saved) reads
    // as NaN, so a saved view always opens again.
    const auto n = read_ok<map::ViewEffects>(R"({"brightness":null})");
    EXPECT_TRUE(std::isnan(n.brightness));

    // The array fills stars, sun time, weather and vignette in order, and the effects after them
    // keep their defaults. A set sun time is a bare number with no wrapper.
    const auto arr = read_ok<map::ViewEffects>(R"([false, 12.5, "Snow", true])");
    EXPECT_FALSE(arr.stars);
    EXPECT_EQ(arr.sun_time, std::optional<double>(12.5));
    EXPECT_EQ(arr.weather, map::Weather::Snow);
    EXPECT_TRUE(arr.vignette);
    EXPECT_FALSE(arr.edges);
}

TEST(DocViewSettings, Faults) {
    // Null is refused for flags and for the effects struct, as neither is optional. A terrain
    // needs its source, and a source is an object with exactly one variant key that must have
    // content, so the bare names Layer and Tiles fail, as does an object with both. Fault texts
    // join two allowed names with "or" and list longer sets after "one of".
    expect_faults<map::ViewSettings>({
        {R"({"effects":{"weather":"fog"}})",
         "unknown variant `fog`, expected one of `None`, `Haze`, `Fog`, `Rain`, `Snow` at line 1 "
         "column 27"},
        {R"({"effects":{"stars":null}})",
         "invalid type: null, expected a boolean at line 1 column 24"},
        {R"({"effects":null})",
         "invalid type: null, expected struct ViewEffects at line 1 column 15"},
        {R"({"wireframe":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 18"},
        {R"({"terrain":{"exaggeration":2}})", "missing field `source` at line 1 column 29"},
        {R"({"terrain":[]})",
         "invalid length 0, expected struct Terrain with 2 elements at line 1 column 13"},
        {R"({"terrain":{"source":"Layer"}})",
         "invalid type: unit variant, expected newtype variant at line 1 column 29"},
        {R"({"terrain":{"source":"Tiles"}})",
         "invalid type: unit variant, expected struct variant at line 1 column 29"},
        {R"({"terrain":{"source":{"Tiles":{"url":"u"}}}})",
         "missing field `encoding` at line 1 column 41"},
        {R"({"terrain":{"source":{"Tiles":["u"]}}})",
         "invalid length 1, expected struct variant TerrainSource::Tiles with 2 elements at line 1 "
         "column 35"},
        {R"({"terrain":{"source":{"Tiles":{"url":"u","encoding":"terrarium"}}}})",
         "unknown variant `terrarium`, expected `Terrarium` or `Mapbox` at line 1 column 63"},
        {R"({"terrain":{"source":{"Elevation":"x"}}})",
         "unknown variant `Elevation`, expected `Layer` or `Tiles` at line 1 column 33"},
        {R"({"terrain":{"source":{"Layer":5}}})",
         "invalid type: integer `5`, expected a string at line 1 column 31"},
        {R"({"terrain":{"source":{"Tiles":{"url":"u","url":"v","encoding":"Mapbox"}}}})",
         "duplicate field `url` at line 1 column 46"},
        {R"({"terrain":{"source":{"Layer":"a","Tiles":["u","Mapbox"]}}})",
         "expected value at line 1 column 33"},
        {R"({"effects":{"weather":"haze"}})",
         "unknown variant `haze`, expected one of `None`, `Haze`, `Fog`, `Rain`, `Snow` at line 1 "
         "column 28"},
    });
}

TEST(DocViewSettings, TerrainSources) {
    const auto layer = read_ok<map::Terrain>(R"({"source":{"Layer":"Elevation"}})");
    // Ends the test if the variant is wrong, since std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<map::Terrain::Layer>(layer.source));
    EXPECT_EQ(std::get<map::Terrain::Layer>(layer.source).name, "Elevation");
    EXPECT_EQ(layer.exaggeration, 1.0);
    EXPECT_EQ(to_text(layer), R"({"source":{"Layer":"Elevation"},"exaggeration":1.0})");

    // The content of Tiles may itself be an array, with the url first and the encoding second. In
    // object form the two keys may come in either order.
    const auto a =
        read_ok<map::Terrain>(R"([{"Tiles":["https://t/{z}/{x}/{y}.png","Mapbox"]}, 2.5])");
    const auto b = read_ok<map::Terrain>(
        R"({"source":{"Tiles":{"encoding":"Mapbox","url":"https://t/{z}/{x}/{y}.png"}},"exaggeration":2.5})");
    EXPECT_EQ(a, b);
    // Keys the tiles content does not have are skipped.
    EXPECT_EQ(
        read_ok<map::Terrain>(
            R"({"source":{"Tiles":{"zoom":[1],"url":"https://t/{z}/{x}/{y}.png","encoding":"Mapbox"}},"exaggeration":2.5})"),
        a);
    ASSERT_TRUE(std::holds_alternative<map::Terrain::Tiles>(a.source));
    EXPECT_EQ(std::get<map::Terrain::Tiles>(a.source).encoding, map::TerrainEncoding::Mapbox);
    // Reading an array does not carry over to writing: the source comes out as an object, url
    // before encoding.
    EXPECT_EQ(
        to_text(a),
        R"({"source":{"Tiles":{"url":"https://t/{z}/{x}/{y}.png","encoding":"Mapbox"}},"exaggeration":2.5})");
}

TEST(DocViewSettings, RoundTrips) {
    map::ViewSettings v;
    v.effects.stars = false;
    // The quarter is exact in binary, while the 1e-3 further down is not. Both must come back as
    // the very same double, since the round trip compares with plain equality.
    v.effects.sun_time = 1.7e9 + 0.25;
    v.effects.weather = map::Weather::Haze;
    v.effects.vignette = true;
    v.effects.edges = true;
    v.effects.tilt_shift = true;
    v.effects.grain = true;
    v.effects.brightness = -100;
    v.effects.contrast = 12.5;
    v.effects.saturation = 1e-3;
    v.effects.sepia = 100;
    v.wireframe = true;
    v.clip_distance = 40000000.0;
    // The source comes first in the initialiser and the exaggeration second. The 20 is kept as it
    // is.
    v.terrain = map::Terrain{
        map::Terrain::Tiles{"https://h/{z}/{x}/{y}", map::TerrainEncoding::Terrarium}, 20.0};
    expect_round_trip(v);
    // The quotes in the name must be escaped on writing and restored on reading. The exaggeration
    // of 0 differs from the default of 1, so losing the key would show.
    v.terrain = map::Terrain{map::Terrain::Layer{"DEM \"north\""}, 0.0};
    expect_round_trip(v);
    // With everything at its default, the nulls written for sun time, clip distance and terrain
    // must read back as unset.
    expect_round_trip(map::ViewSettings{});
}

}  // namespace doc_view_test
}  // namespace orvella::base::record
