// Colours, symbols, line strokes, layer display records and colour ramps in
// the project document: exact messages and positions, the quiet repairs, and
// round trips.
#include "engine/project/doc_symbology.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project/doc_testing.hpp"

namespace doc_symbology_test {

namespace doc = orvella::engine::doc;
namespace map = orvella::map;

using doc::testing::expect_faults;
using doc::testing::read_ok;

// Spelled just as the writer does it, with 7.0 rather than 7 and the fields in written order, so
// one text serves both as input and as expected output.
constexpr std::string_view kSym =
    R"({"fill":[1,2,3,255],"stroke":[0,0,0,128],"stroke_width":0.5,"size":7.0,"marker":"Star"})";

TEST(DocSymbology, ColourMessages) {
    // The element count is checked while reading. With three numbers the fault falls on the
    // closing bracket, column 7; with five it falls on the fifth number, column 10. A channel has
    // to be an integer from 0 to 255, so even 3.0 is refused.
    expect_faults<map::Color>({
        {"[1,2,3]", "invalid length 3, expected an array of length 4 at line 1 column 7"},
        {"[1,2,3,4,5]", "trailing characters at line 1 column 10"},
        {"[1,2,3,256]", "invalid value: integer `256`, expected u8 at line 1 column 10"},
        {"[1,2,-1,4]", "invalid value: integer `-1`, expected u8 at line 1 column 7"},
        {"[1,2,3.0,4]", "invalid type: floating point `3.0`, expected u8 at line 1 column 8"},
        {"\"red\"",
         "invalid type: string \"red\", expected an array of length 4 at line 1 column 5"},
        {"null", "invalid type: null, expected an array of length 4 at line 1 column 4"},
    });
    EXPECT_EQ(read_ok<map::Color>("[10, 20, 30, 0]"), map::Color::rgba(10, 20, 30, 0));
    EXPECT_EQ(doc::to_text(map::Color::rgba(255, 0, 7, 128)), "[255,0,7,128]");
}

TEST(DocSymbology, SymbolReadsBothFormsAndRefusesGaps) {
    const auto s = read_ok<map::Symbol>(kSym);
    EXPECT_EQ(s.fill, map::Color::rgba(1, 2, 3, 255));
    EXPECT_EQ(s.stroke, map::Color::rgba(0, 0, 0, 128));
    EXPECT_EQ(s.stroke_width, 0.5f);
    EXPECT_EQ(s.size, 7.f);
    EXPECT_EQ(s.marker, map::MarkerShape::Star);
    EXPECT_EQ(doc::to_text(s), kSym);
    // The array form takes the fields in written order. A whole number will do for a float field,
    // and the marker may be an object holding null.
    EXPECT_EQ(read_ok<map::Symbol>(R"([[1,2,3,255],[0,0,0,128],0.5,7,{"Star":null}])"), s);

    // A symbol has no defaults, so a gap is a fault in both forms. A repeated key is refused at
    // the key itself: the second fill ends at column 26, before its value is looked at. Marker
    // names must match in case.
    expect_faults<map::Symbol>({
        {R"({"fill":[0,0,0,255],"stroke":[0,0,0,255],"stroke_width":1,"size":2})",
         "missing field `marker` at line 1 column 67"},
        {R"({"fill":[0,0,0,255],"fill":[0,0,0,255]})",
         "duplicate field `fill` at line 1 column 26"},
        {R"([[0,0,0,255],[0,0,0,255],1,2])",
         "invalid length 4, expected struct Symbol with 5 elements at line 1 column 29"},
        {R"([[0,0,0,255],[0,0,0,255],1,2,"Star",1])", "trailing characters at line 1 column 37"},
        {R"({"marker":"circle"})",
         "unknown variant `circle`, expected one of `Circle`, `Square`, `Triangle`, `Diamond`, "
         "`Star` at line 1 column 18"},
        {"5", "invalid type: integer `5`, expected struct Symbol at line 1 column 1"},
    });
}

TEST(DocSymbology, LineStrokeDefaultsAndWrittenForm) {
    const auto empty = read_ok<map::LineStroke>("{}");
    EXPECT_EQ(empty, map::LineStroke{});
    EXPECT_EQ(read_ok<map::LineStroke>("[]"), map::LineStroke{});
    // Colour and width are written as null when unset, whereas level and dash are left out
    // altogether.
    EXPECT_EQ(doc::to_text(empty),
              R"({"color":null,"width":null,"offset":0.0,"cap":"Round","join":"Round"})");

    // Has all seven fields in written order and number form, so that the output can be compared
    // byte for byte.
    const std::string full =
        R"({"color":[1,2,3,4],"width":2.5,"offset":-1.5,"cap":"Butt","join":"Bevel","level":255,"dash":[4.0,2.0]})";
    const auto s = read_ok<map::LineStroke>(full);
    // 255 is the top of the range; 256 is refused below and not clamped.
    EXPECT_EQ(s.level, std::uint8_t{255});
    ASSERT_TRUE(s.dash);
    EXPECT_EQ(s.dash->count, 2);
    EXPECT_EQ(doc::to_text(s), full);
    EXPECT_EQ(read_ok<map::LineStroke>(doc::to_text(s)), s);

    // A null offset passes, since the fault in that case is the second key at column 23 and not
    // the null. In the array case the eighth element, at column 40, is one more than the record
    // has fields. A dash of the wrong type is still a fault, unlike a dash with unusable numbers,
    // which the next test covers.
    expect_faults<map::LineStroke>({
        {R"({"level":256})", "invalid value: integer `256`, expected u8 at line 1 column 12"},
        {R"({"cap":"flat"})",
         "unknown variant `flat`, expected one of `Round`, `Butt`, `Square` at line 1 column 13"},
        {R"({"cap":"butt"})",
         "unknown variant `butt`, expected one of `Round`, `Butt`, `Square` at line 1 column 13"},
        {R"({"join":"miter"})",
         "unknown variant `miter`, expected one of `Round`, `Miter`, `Bevel` at line 1 column 15"},
        {R"({"dash":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 11"},
        {R"({"dash":[1,"x"]})", "invalid type: string \"x\", expected f32 at line 1 column 14"},
        {R"({"offset":null,"offset":1})", "duplicate field `offset` at line 1 column 23"},
        {R"([null,null,0,"Round","Round",null,null,1])", "trailing characters at line 1 column 40"},
    });
}

TEST(DocSymbology, DashIsLenient) {
    struct DashCase {
        std::string_view dash;
        std::vector<float> kept;  // empty: solid
    };
    // The list is cut to eight numbers before the values are judged: a 600 in ninth place does no
    // harm, while a lone 501 drops the whole dash. 500 itself is allowed. A negative number,
    // nothing but zeros, or 1e40, which does not fit a float, also leaves the line solid.
    const DashCase cases[] = {
        {"[1,2,3,4,5,6,7,8,9,10]", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"[1,2,3,4,5,6,7,8,600]", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"[3]", {3}},
        {"[]", {}},
        {"[-1,2]", {}},
        {"[501]", {}},
        {"[0,0]", {}},
        {"[1e40,1]", {}},
        {"null", {}},
        {"[0,500]", {0, 500}},
    };
    for (const auto& c : cases) {
        const auto s =
            read_ok<map::LineStroke>(std::string(R"({"dash":)") + std::string(c.dash) + "}");
        // An empty list in the table stands for a stroke with no dash at all, not for a dash of
        // length zero.
        if (c.kept.empty()) {
            EXPECT_FALSE(s.dash) << c.dash;
            continue;
        }
        ASSERT_TRUE(s.dash) << c.dash;
        EXPECT_EQ(std::vector<float>(s.dash->values().begin(), s.dash->values().end()), c.kept)
            << c.dash;
    }
}

TEST(DocSymbology, StrokeListsAreCutAndClamped) {
    std::string text = "[";
    // Builds 20 strokes, more than a list keeps. The first has width 60, the second width -3 and
    // the third offset 150, each outside its range; the others have width 2 and their own index as
    // offset.
    for (int i = 0; i < 20; ++i) {
        if (i) text += ',';
        text += R"({"width":)" +
                std::to_string(i == 0   ? 60
                               : i == 1 ? -3
                                        : 2) +
                R"(,"offset":)" + std::to_string(i == 2 ? 150 : i) + "}";
    }
    text += "]";
    const auto list = read_ok<std::vector<map::LineStroke>, doc::StrokeList>(text);
    // Strokes past the sixteenth are dropped without a fault. Widths are clamped to 0 to 50 and
    // offsets to -100 to 100, so 60 becomes 50, -3 becomes 0 and 150 becomes 100, while offset 15
    // on the last one kept shows that the order holds.
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list[0].width, 50.f);
    EXPECT_EQ(list[1].width, 0.f);
    EXPECT_EQ(list[2].offset, 100.f);
    EXPECT_EQ(list[15].offset, 15.f);

    const auto big = read_ok<std::vector<map::LineStroke>, doc::StrokeList>(
        R"([{"width":1e40,"offset":-1e39},{"offset":-250},{}])");
    // 1e40 and -1e39 are beyond the float range and are not clamped like other large numbers: the
    // width becomes 1 and not 50, the offset 0 and not -100. A width that is not given stays
    // unset.
    EXPECT_EQ(big[0].width, 1.f);
    EXPECT_EQ(big[0].offset, 0.f);
    EXPECT_EQ(big[1].offset, -100.f);
    EXPECT_FALSE(big[2].width);
    // Null is not taken for an empty list. This goes through the plain vector reading, without the
    // StrokeList codec.
    expect_faults<std::vector<map::LineStroke>>(
        {{"null", "invalid type: null, expected a sequence at line 1 column 4"}});

    using ByValue = std::map<std::string, std::vector<map::LineStroke>>;
    const auto by_value =
        read_ok<ByValue, doc::StrokesByValue>(R"({"b":[{}],"a":[{"width":80}],"c":[]})");
    // The key with an empty list is left out of the map, so two of the three remain. The clamping
    // applies here too: 80 becomes 50.
    ASSERT_EQ(by_value.size(), 2u);
    EXPECT_EQ(by_value.begin()->first, "a");
    EXPECT_EQ(by_value.at("a")[0].width, 50.f);
    // A repeated key is no fault here; the later value wins, and as that is an empty list the key
    // disappears.
    EXPECT_TRUE((read_ok<ByValue, doc::StrokesByValue>(R"({"a":[{}],"a":[]})").empty()));
    // The map sorts its keys, so a is written before b although b was read first.
    EXPECT_EQ((doc::to_text<ByValue, doc::StrokesByValue>(by_value)),
              R"({"a":[{"color":null,"width":50.0,"offset":0.0,"cap":"Round","join":"Round"}],)"
              R"("b":[{"color":null,"width":null,"offset":0.0,"cap":"Round","join":"Round"}]})");

    using ByClass = std::map<std::size_t, std::vector<map::LineStroke>>;
    const auto by_class = read_ok<ByClass, doc::StrokesByClass>(R"({"10":[{}],"2":[{}],"3":[]})");
    ASSERT_EQ(by_class.size(), 2u);
    // The keys are quoted in the text but held as numbers, so 2 comes before 10; sorted as text,
    // 10 would be first. Seven bytes are enough to see which key leads.
    EXPECT_EQ((doc::to_text<ByClass, doc::StrokesByClass>(by_class)).substr(0, 7), R"({"2":[{)");
    expect_faults<ByClass, doc::StrokesByClass>({
        {R"({1:[]})", "key must be a string at line 1 column 2"},
        {R"({"x":[]})", "invalid value: expected key to be a number in quotes at line 1 column 2"},
    });
}

TEST(DocSymbology, DisplayRecords) {
    const auto f = read_ok<map::DisplayFilter>(R"({"name":"big","where":"pop > 5"})");
    // Only name and where have to be given. The scales may be absent when read, yet they are
    // written as null.
    EXPECT_FALSE(f.min_scale);
    EXPECT_EQ(doc::to_text(f),
              R"({"name":"big","min_scale":null,"max_scale":null,"where":"pop > 5"})");
    EXPECT_EQ(read_ok<map::DisplayFilter>(doc::to_text(f)), f);
    EXPECT_EQ(read_ok<map::DisplayFilter>(R"(["a",1000,null,"x"])").min_scale, 1000.0);

    const auto e = read_ok<map::Extrusion>("{}");
    EXPECT_EQ(e, map::Extrusion{});
    // Each field has a default, so an empty array is as good as an empty object.
    EXPECT_EQ(read_ok<map::Extrusion>("[]"), e);
    EXPECT_EQ(e.factor, 1.0);
    EXPECT_EQ(
        doc::to_text(e),
        R"({"field":null,"height":0.0,"factor":1.0,"face_culling":true,"lighting":true,"shadows":false})");

    const auto a = read_ok<map::Aggregation>(R"({"hexagons":true,"size":12})");
    EXPECT_EQ(a.size, 12.0);
    EXPECT_EQ(doc::to_text(a), R"({"hexagons":true,"size":12.0})");

    // The scales may be null in the array form but not skipped, because where comes last: three
    // elements are one too few.
    expect_faults<map::DisplayFilter>({
        {R"({"name":"a"})", "missing field `where` at line 1 column 12"},
        {R"(["a",null,null])",
         "invalid length 3, expected struct DisplayFilter with 4 elements at line 1 column 15"},
        {R"(["a",null,null,"x",1])", "trailing characters at line 1 column 20"},
        {R"({"name":null,"where":""})",
         "invalid type: null, expected a string at line 1 column 12"},
    });
    expect_faults<map::Aggregation>({
        {R"({"hexagons":true})", "missing field `size` at line 1 column 17"},
        {R"([false])",
         "invalid length 1, expected struct Aggregation with 2 elements at line 1 column 7"},
    });
    // A default stands in for an absent field only; an explicit null for a flag is a fault.
    expect_faults<map::Extrusion>(
        {{R"({"shadows":null})", "invalid type: null, expected a boolean at line 1 column 15"}});
}

TEST(DocSymbology, BlendModeNames) {
    EXPECT_EQ(read_ok<map::BlendMode>(R"("Difference")"), map::BlendMode::Difference);
    EXPECT_EQ(read_ok<map::BlendMode>(R"({"Difference":null})"), map::BlendMode::Difference);
    EXPECT_EQ(doc::to_text(map::BlendMode::Multiply), R"("Multiply")");
    // The object form holds exactly one name, and its value has to be null. A second name is
    // refused where the first value ends, at column 14, and an empty object or a number is not
    // read as a variant at all.
    expect_faults<map::BlendMode>({
        {R"("difference")",
         "unknown variant `difference`, expected one of `Normal`, "
         "`Multiply`, `Screen`, `Overlay`, `Darken`, "
         "`Lighten`, `Difference` at line 1 column 12"},
        {R"({"Difference":1})", "invalid type: integer `1`, expected unit at line 1 column 15"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({"Normal":null,"Screen":null})", "expected value at line 1 column 14"},
        {"3", "expected value at line 1 column 1"},
    });
}

TEST(DocSymbology, RampNamesFollowThePresets) {
    // Walks the presets by number, so they have to run from 0 to kPresetCount - 1 without gaps. A
    // preset added within that range is covered without touching the test.
    for (std::size_t i = 0; i < map::kPresetCount; ++i) {
        const auto preset = static_cast<map::Preset>(i);
        const std::string quoted = "\"" + std::string(map::preset_name(preset)) + "\"";
        EXPECT_EQ(read_ok<map::RampName>(quoted), map::RampName(preset)) << quoted;
        EXPECT_EQ(doc::to_text(map::RampName(preset)), quoted);
    }
    EXPECT_EQ(read_ok<map::RampName>(R"({"Viridis":null})"), map::RampName(map::Preset::Viridis));
    // Custom carries a ramp, so unlike the preset names it cannot stand alone.
    expect_faults<map::RampName>(
        {{R"("Custom")",
          "invalid type: unit variant, expected newtype variant at line 1 column 8"}});
    const auto unknown_read = doc::from_text<map::RampName>(R"("viridis")");
    // If the reading should succeed, there is no error to ask for; the word ok then fails the
    // checks below and shows up in their output.
    const std::string unknown = unknown_read ? std::string("ok") : unknown_read.error();
    EXPECT_TRUE(
        unknown.starts_with("unknown variant `viridis`, expected one of `Ember`, `Lagoon`,"))
        << unknown;
    // The list of names grows with the presets, so only its start and its end are compared. Column
    // 9 is the closing quote of the misspelled name.
    EXPECT_NE(unknown.find("`Deep`, `Custom` at line 1 column 9"), std::string::npos) << unknown;
}

TEST(DocSymbology, CustomRampsAreConvertedAsTheyAreRead) {
    const auto name = read_ok<map::RampName>(
        R"({"Custom":{"name":"Imported ramp","stops":["#000000","#F28C28","#FFFFFF"]}})");
    ASSERT_TRUE(name.custom());
    const map::Ramp& ramp = *name.custom();
    // The text names no kind, and sequential is what an absent one becomes; the writer then spells
    // it out.
    EXPECT_EQ(ramp.kind(), map::RampKind::Sequential);
    ASSERT_EQ(ramp.stops().size(), 3u);
    // Bare colours are spread evenly, so the middle one of three lands at 0.5. Since the spacing
    // is even, the ramp is written back without positions.
    EXPECT_EQ(ramp.stops()[1].position, 0.5);
    EXPECT_EQ(
        doc::to_text(name),
        R"({"Custom":{"name":"Imported ramp","kind":"sequential","stops":["#000000","#F28C28","#FFFFFF"]}})");

    using Ramps = std::vector<map::Ramp>;
    const auto mixed = read_ok<Ramps, doc::RampFileList>(
        R"([{"name":"m","kind":"diverging","stops":["#000000",{"pos":0.2,"color":"#F28C28","note":1},"#5A3A1E","#FFFFFF"]}])");
    ASSERT_EQ(mixed.size(), 1u);
    const auto& st = mixed[0].stops();
    EXPECT_EQ(st[0].position, 0.0);
    EXPECT_EQ(st[1].position, 0.2);
    // Colours without a position share out the gap between their placed neighbours: from 0.2 to
    // 1.0 the halfway point is 0.6, where spreading by index would give 2/3. The value is
    // computed, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(st[2].position, 0.6);
    EXPECT_EQ(st[3].position, 1.0);
    // Not evenly spaced: every stop with its position.
    const std::string mixed_text = doc::to_text<Ramps, doc::RampFileList>(mixed);
    EXPECT_TRUE(mixed_text.starts_with(
        R"([{"name":"m","kind":"diverging","stops":[{"pos":0.0,"color":"#000000"},{"pos":0.2,)"))
        << mixed_text;
    // Writing the positions out is what makes this hold: bare colours would come back evenly
    // spaced.
    EXPECT_EQ((read_ok<Ramps, doc::RampFileList>(doc::to_text<Ramps, doc::RampFileList>(mixed))),
              mixed);

    // The record itself can be an array of name, kind and stops. A qualitative ramp may have a
    // single stop, which a sequential one may not, and the alpha digits survive the round trip.
    const auto alpha = read_ok<Ramps, doc::RampFileList>(R"([["q","qualitative",["#FF000080"]]])");
    EXPECT_EQ((doc::to_text<Ramps, doc::RampFileList>(alpha)),
              R"([{"name":"q","kind":"qualitative","stops":["#FF000080"]}])");
}

TEST(DocSymbology, CustomRampMessages) {
    using Ramps = std::vector<map::Ramp>;
    // The reading tries the forms a stop can have and, when none fits, reports only this sentence,
    // whatever the cause was: a missing colour, a null position or a repeated key.
    constexpr std::string_view kMismatch =
        "data did not match any variant of untagged enum StopFile";
    // Entries that begin with "at line" hold just the position and get the sentence above put in
    // front by the loop below. That fault lies just past the stop: in the first such case the 5 is
    // at column 23 and the message says 24. Faults in the record come before those of the
    // conversion, so the nameless record with no stops is blamed for its name and not for its stop
    // count.
    std::vector<doc::testing::FaultCase> cases = {
        {R"([{"name":"r","kind":"Diverging","stops":["#000000","#FFFFFF"]}])",
         "unknown variant `Diverging`, expected one of `sequential`, `diverging`, `qualitative` at "
         "line 1 column 31"},
        {R"([{"name":"r","stops":[5]}])", "at line 1 column 24"},
        {R"([{"name":"r","stops":[null, "#000000"]}])", "at line 1 column 28"},
        {R"([{"name":"r","stops":[[0.5,"#FFFFFF"]]}])", "at line 1 column 38"},
        {R"([{"name":"r","stops":[{"pos":0.5}]}])", "at line 1 column 34"},
        {R"([{"name":"r","stops":[{"pos":"0.5","color":"#FFFFFF"}]}])", "at line 1 column 54"},
        {R"([{"name":"r","stops":[{"pos":null,"color":"#FFFFFF"}]}])", "at line 1 column 53"},
        {R"([{"name":"r","stops":[{"pos":0.5,"pos":0.5,"color":"#FFFFFF"}]}])",
         "at line 1 column 62"},
        {R"([{"name":"r","stops":["red","#FFFFFF"]}])",
         "'red' is not a colour (#RRGGBB or #RRGGBBAA) at line 1 column 40"},
        {R"([{"name":"r","stops":["#000000"]}])",
         "r: a colour ramp has 2 to 256 stops, not 1 at line 1 column 34"},
        {R"([{"name":"  ","stops":["#000000","#FFFFFF"]}])",
         "a colour ramp needs a name at line 1 column 45"},
        {R"([{"name":"r","stops":[{"pos":1.5,"color":"#000000"},"#FFFFFF"]}])",
         "r: stop position 1.5 is outside 0 to 1 at line 1 column 64"},
        {R"([{"name":"r","stops":["#000000",{"pos":0.6,"color":"#111111"},{"pos":0.4,"color":"#222222"},"#FFFFFF"]}])",
         "r: stop positions must go up from 0 to 1 at line 1 column 104"},
        {R"([["r","sequential"]])",
         "invalid length 2, expected struct CustomRampFile with 3 elements at line 1 column 19"},
        {R"([{"kind":"sequential","stops":[]}])", "missing field `name` at line 1 column 33"},
    };
    for (auto& c : cases) {
        if (c.message.starts_with("at line")) c.message = std::string(kMismatch) + " " + c.message;
    }
    expect_faults<Ramps, doc::RampFileList>(cases);
    // A stop given as a text is read as such even when it is no colour: the
    // record reads, only the conversion refuses it.
    const auto file = read_ok<map::CustomRampFile>(R"({"name":"r","stops":["red"]})");
    // The text is kept as it stands, and the position stays unset, which is why the stop is
    // written back as a bare text.
    EXPECT_EQ(file.stops.at(0).color, "red");
    EXPECT_FALSE(file.stops.at(0).pos);
    EXPECT_EQ(doc::to_text(file), R"({"name":"r","kind":"sequential","stops":["red"]})");
    // A 300-character name is cut to 200.
    const auto long_name = read_ok<Ramps, doc::RampFileList>(
        "[{\"name\":\"" + std::string(300, 'n') + "\",\"stops\":[\"#000000\",\"#FFFFFF\"]}]");
    // An overlong name is shortened quietly instead of failing the reading. The name is plain
    // ASCII, so bytes and characters count the same.
    EXPECT_EQ(long_name.at(0).name().size(), 200u);
}

TEST(DocSymbology, CustomRampRecordEdges) {
    using Ramps = std::vector<map::Ramp>;
    std::string many = R"([{"name":"big","stops":[)";
    // 257 stops, one more than a ramp may have. The comma goes in front of each colour but the
    // first.
    for (int i = 0; i < 257; ++i) many += i ? ",\"#000000\"" : "\"#000000\"";
    many += "]}]";
    // An absent kind has a default but a null one is refused, at the first letter of the null,
    // column 21.
    expect_faults<Ramps, doc::RampFileList>({
        {R"([{"name":"r"}])", "missing field `stops` at line 1 column 13"},
        {R"([{"name":"r","stops":null}])",
         "invalid type: null, expected a sequence at line 1 column 25"},
        {R"([{"name":"r","kind":null,"stops":[]}])", "expected value at line 1 column 21"},
        // A conversion fault is placed where the list holding the record closes.
        {many, "big: a colour ramp has 2 to 256 stops, not 257 at line 1 column " +
                   std::to_string(many.size())},
    });

    // White space around the stops; the stops at 0, 0.3 and 1 are written
    // with their positions, evenly spaced ones as bare colours.
    const auto uneven = read_ok<Ramps, doc::RampFileList>(
        R"([ { "name" : "u" , "stops" : [ "#000000" , {"color":"#808080","pos":0.3} , "#ffffff" ] } ])");
    // The last colour was read in lower case and is written in upper case; the keys of a stop may
    // come in either order.
    EXPECT_EQ((doc::to_text<Ramps, doc::RampFileList>(uneven)),
              R"([{"name":"u","kind":"sequential","stops":[{"pos":0.0,"color":"#000000"},)"
              R"({"pos":0.3,"color":"#808080"},{"pos":1.0,"color":"#FFFFFF"}]}])");
    const auto even = read_ok<Ramps, doc::RampFileList>(
        R"([{"name":"e","stops":[{"pos":0,"color":"#000000"},{"pos":0.5,"color":"#808080"},"#FFFFFF"]}])");
    // The positions 0 and 0.5 were given explicitly, but they match an even spacing and so are
    // dropped on writing.
    EXPECT_EQ((doc::to_text<Ramps, doc::RampFileList>(even)),
              R"([{"name":"e","kind":"sequential","stops":["#000000","#808080","#FFFFFF"]}])");

    // A record taken from a value already parsed (a ramps file): the same
    // rules, no position.
    const auto parsed =
        nlohmann::json::parse(R"({"name":"p","stops":["#000000",[0.5,"#FFFFFF"]]})");
    // The array given as a stop is the form that does not fit. The message is the one a text
    // reading gives, without the line and column.
    EXPECT_EQ(doc::from_value<map::CustomRampFile>(parsed).error(),
              "data did not match any variant of untagged enum StopFile");
    const auto good = doc::from_value<map::CustomRampFile>(
        nlohmann::json::parse(R"(["p","qualitative",["#000000"]])"));
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_EQ(good->kind, map::RampKind::Qualitative);
}

TEST(DocSymbology, RampKindFromAParsedValue) {
    // The second argument is the value found beside the name in the object form, and a null
    // pointer means that the name stood alone.
    EXPECT_EQ(*doc::ramp_kind::deserialize_value("diverging", nullptr), map::RampKind::Diverging);
    // A json object built without a value is null, the only content a kind may carry.
    const nlohmann::json null_value;
    EXPECT_EQ(*doc::ramp_kind::deserialize_value("qualitative", &null_value),
              map::RampKind::Qualitative);
    // These names are lower case, unlike the markers and blend modes, and have to match exactly.
    EXPECT_EQ(
        doc::ramp_kind::deserialize_value("Sequential", nullptr).error(),
        "unknown variant `Sequential`, expected one of `sequential`, `diverging`, `qualitative`");
    const nlohmann::json no = false;
    // The name is right here, so the fault can only come from the value beside it, which is
    // checked and not ignored.
    EXPECT_EQ(doc::ramp_kind::deserialize_value("sequential", &no).error(),
              "invalid type: boolean `false`, expected unit");
}

}  // namespace doc_symbology_test
