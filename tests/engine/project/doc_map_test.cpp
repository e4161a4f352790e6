// The saved form of maps and their member records (bookmarks, label
// switches, layer and service groups) and of the map enumerations: exact
// reading faults, defaults, write rules and round trips.
#include "engine/project/doc_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/project/doc_testing.hpp"
#include "engine/project/document.hpp"

namespace orvella::base::record {
namespace doc_map_test {

using testing::expect_faults;
using testing::read_ok;

// The text is 30 characters long, and the columns in the fault tables below count on that.
// Changing a digit count here shifts every expected column that comes after a camera.
constexpr const char* kCamera = R"({"center":[1.0,2.0],"res":3.0})";

// A map with only its required keys; `extra` goes before the closing brace.
std::string map_text(const std::string& extra = "") {
    // `extra` must start with a comma. The camera ends at column 81, so `extra` begins at column
    // 82, which is the base for the expected columns of faults inside it. Without `extra` the
    // closing brace is column 82.
    return std::string(R"({"name":"m","layers":[],"basemap":"Paper","camera":)") + kCamera + extra +
           "}";
}

}  // namespace doc_map_test

using namespace doc_map_test;

// ---- map ----

TEST(DocMap, RequiredKeysAloneGiveEveryDefault) {
    const map::Map m = read_ok<map::Map>(map_text());
    EXPECT_EQ(m.name, "m");
    EXPECT_TRUE(m.layers.empty());
    EXPECT_TRUE(m.service_groups.empty());
    EXPECT_TRUE(m.groups.empty());
    EXPECT_TRUE(m.tiles.empty());
    EXPECT_TRUE(m.bookmarks.empty());
    // The graticule is on when its key is missing, so a reader that fell back to false would
    // silently change such maps.
    EXPECT_TRUE(m.graticule);
    EXPECT_TRUE(m.projection.is_web_mercator());
    EXPECT_EQ(m.popup_mode, map::PopupMode::Topmost);
    EXPECT_EQ(m.label_display, map::LabelDisplay{});
    EXPECT_EQ(m.editing, map::MapEditing{});
    EXPECT_FALSE(m.swipe.has_value());
    EXPECT_EQ(m.view, map::ViewSettings{});
    EXPECT_FALSE(m.thumbnail.has_value());
    EXPECT_TRUE(m.animation.empty());
    EXPECT_FALSE(m.time.has_value());
    // The writer leaves "body" out for exactly this value, so the default here and that rule have
    // to stay the same for a map to survive saving.
    EXPECT_EQ(m.body, "earth");
    // Unlike a new map in memory, a saved map without the counter reads 0.
    EXPECT_EQ(m.next_layer_id, 0u);
    EXPECT_EQ(m.camera.res, 3.0);
}

TEST(DocMap, ArrayFormOfSevenElementsIsAWholeMap) {
    // Places go by declaration order, so the three lists before the basemap and the one after it
    // must be present even when empty. The camera, in seventh place, is the last field without a
    // default. The other 13 of the 20 places may be missing.
    const map::Map m =
        read_ok<map::Map>(std::string(R"(["m",[],[],[],"Ocean",[],)") + kCamera + "]");
    EXPECT_EQ(m.basemap, map::Basemap::Ocean);
    EXPECT_TRUE(m.graticule);
    EXPECT_EQ(m.body, "earth");
}

TEST(DocMap, AcceptedValues) {
    EXPECT_FALSE(read_ok<map::Map>(map_text(R"(,"graticule":false)")).graticule);
    // For these three optional values null means the same as a missing key. Other defaulted keys
    // such as graticule and body refuse null, as the fault table shows.
    const map::Map nulls =
        read_ok<map::Map>(map_text(R"(,"thumbnail":null,"time":null,"swipe":null)"));
    EXPECT_FALSE(nulls.thumbnail.has_value());
    EXPECT_FALSE(nulls.time.has_value());
    EXPECT_FALSE(nulls.swipe.has_value());
    // The swipe is saved as a bare pair rather than as an object with keys.
    const map::Map swipe = read_ok<map::Map>(map_text(R"(,"swipe":[3,0.5])"));
    EXPECT_EQ(swipe.swipe, (map::Swipe{3, 0.5}));
    // A position of 7 is read unchanged; the reader sets no upper limit of 1.
    EXPECT_EQ(read_ok<map::Map>(map_text(R"(,"swipe":[3,7])")).swipe, (map::Swipe{3, 7.0}));
    // The name of the body keeps its letter case, which matters because the writer compares it
    // exactly with "earth".
    EXPECT_EQ(read_ok<map::Map>(map_text(R"(,"body":"Mars")")).body, "Mars");
    EXPECT_EQ(read_ok<map::Map>(map_text(R"(,"next_layer_id":4294967295)")).next_layer_id,
              4294967295u);
    // Unknown keys, any number of times, any value.
    const map::Map skipped =
        read_ok<map::Map>(map_text(R"(,"legend":{"a":[1,{"b":null}]},"legend":2,"Name":"x")"));
    // Keys are matched by case, so "Name" counts as unknown and does not replace "m". Repeating
    // the unknown "legend" is no fault either, whereas a repeated known key is.
    EXPECT_EQ(skipped.name, "m");
    // A plain enumeration value may also be given as an object with its name as the key and null
    // as the value. "basemap2" shows that a key merely starting like a known one is skipped.
    EXPECT_EQ(
        read_ok<map::Map>(map_text(R"(,"basemap2":1,"popup_mode":{"SelectedInContents":null})"))
            .popup_mode,
        map::PopupMode::SelectedInContents);
}

TEST(DocMap, Faults) {
    // Made a std::string so that a raw literal can be joined to it with +; two character pointers
    // cannot be added.
    const std::string c = kCamera;
    // Missing keys are reported in declaration order, one at a time, so `{}` names only `name`. A
    // duplicate is caught at the second key, before its value and before missing keys are looked
    // for. In `["m",[]]` the length is given as 4, not 2: the third and fourth places are lists
    // with defaults, and the count stops at the basemap, the first place that has to be filled. A
    // value of the wrong kind is reported where it ends, but a map or list is reported before its
    // opening bracket, so `"groups":{}` faults at column 91.
    expect_faults<map::Map>({
        {"5", "invalid type: integer `5`, expected struct Map at line 1 column 1"},
        {"{}", "missing field `name` at line 1 column 2"},
        {R"({"layers":[],"basemap":"Paper"})", "missing field `name` at line 1 column 31"},
        {R"({"name":"m","basemap":"Paper"})", "missing field `layers` at line 1 column 30"},
        {R"({"name":"m","layers":[],"camera":)" + c + "}",
         "missing field `basemap` at line 1 column 64"},
        {R"({"name":"m","layers":[],"basemap":"Paper"})",
         "missing field `camera` at line 1 column 42"},
        {R"({"name":"m","name":"m"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"m","layers":[],"basemap":"paper"})",
         "unknown variant `paper`, expected one of `Paper`, `Midnight`, `Ocean`, `Atlas`, `Blank` "
         "at line 1 column 41"},
        {map_text(R"(,"popup_mode":"selectable")"),
         "unknown variant `selectable`, expected one of `Topmost`, `Visible`, `Selectable`, "
         "`SelectedInContents`, "
         "`None` at line 1 column 107"},
        {map_text(R"(,"graticule":null)"),
         "invalid type: null, expected a boolean at line 1 column 98"},
        {R"({"name":"m","layers":null})",
         "invalid type: null, expected a sequence at line 1 column 25"},
        {map_text(R"(,"groups":{})"), "invalid type: map, expected a sequence at line 1 column 91"},
        {map_text(R"(,"swipe":[3])"),
         "invalid length 1, expected a tuple of size 2 at line 1 column 93"},
        {map_text(R"(,"swipe":[-1,0.5])"),
         "invalid value: integer `-1`, expected u32 at line 1 column 93"},
        {map_text(R"(,"swipe":[3,0.5,1])"), "trailing characters at line 1 column 98"},
        {map_text(R"(,"swipe":"x")"),
         "invalid type: string \"x\", expected a tuple of size 2 at line 1 column 93"},
        {map_text(R"(,"next_layer_id":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 108"},
        {map_text(R"(,"next_layer_id":2.0)"),
         "invalid type: floating point `2.0`, expected u32 at line 1 column 101"},
        {map_text(R"(,"thumbnail":5)"),
         "invalid type: integer `5`, expected a string at line 1 column 95"},
        {map_text(R"(,"body":null)"), "invalid type: null, expected a string at line 1 column 93"},
        {"[]", "invalid length 0, expected struct Map with 20 elements at line 1 column 2"},
        {R"(["m",[]])",
         "invalid length 4, expected struct Map with 20 elements at line 1 column 8"},
        {R"(["m",[],[],[],"Paper",[]])",
         "invalid length 6, expected struct Map with 20 elements at line 1 column 25"},
    });
}

TEST(DocMap, ProjectionForms) {
    // A projection without data is read from its name alone or from an object holding null; both
    // give the globe.
    EXPECT_TRUE(read_ok<map::Map>(map_text(R"(,"projection":"Globe")")).projection.is_globe());
    EXPECT_TRUE(
        read_ok<map::Map>(map_text(R"(,"projection":{"Globe":null})")).projection.is_globe());
    const map::Map custom =
        read_ok<map::Map>(map_text(R"(,"projection":{"Custom":"robinson +lon_0=150"})"));
    // custom_spec gives a pointer, so the test stops here if it is null rather than following it
    // on the next line.
    ASSERT_NE(custom.projection.custom_spec(), nullptr);
    // The text is kept exactly as saved, with nothing parsed or normalised on reading.
    EXPECT_EQ(*custom.projection.custom_spec(), "robinson +lon_0=150");
    // The two shapes cannot be swapped: "Custom" needs its text, so the bare name is refused, and
    // "Globe" takes no data, so `false` is refused where null would do. An empty object has no
    // variant name and faults at its closing brace, column 2.
    expect_faults<map::MapProjection>({
        {R"("globe")",
         "unknown variant `globe`, expected one of `WebMercator`, `Globe`, `Custom` at line 1 "
         "column 7"},
        {R"("Custom")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
        {R"({"Globe":false})", "invalid type: boolean `false`, expected unit at line 1 column 14"},
        {R"({"Custom":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {"{}", "expected value at line 1 column 2"},
        {"3", "expected value at line 1 column 1"},
    });
    // An empty custom text still gets the object form, so it stays distinct from the two
    // projections without data, which are written as bare names.
    EXPECT_EQ(to_text(map::MapProjection::custom("")), R"({"Custom":""})");
    EXPECT_EQ(to_text(map::MapProjection::globe()), R"("Globe")");
    EXPECT_EQ(to_text(map::MapProjection::web_mercator()), R"("WebMercator")");
}

TEST(DocMap, NewMapLeavesOutEmptyListsEarthAndAbsentValues) {
    // A map from create starts its layer counter at 1, while a saved map that lacks the counter
    // reads 0. That is why the end of this text shows 1.
    const map::Map m = map::Map::create("Map");
    const std::string text = to_text(m);
    // The quotes are part of each search text. Without the opening quote, a search for groups
    // would also match inside "service_groups".
    for (const char* key :
         {"\"service_groups\"", "\"groups\"", "\"tiles\"", "\"thumbnail\"", "\"time\"", "\"body\""})
        EXPECT_EQ(text.find(key), std::string::npos) << key << " in " << text;
    // An absent swipe is written as null, unlike an absent thumbnail or time, whose keys are
    // dropped altogether.
    EXPECT_NE(text.find(R"("swipe":null,"view":)"), std::string::npos) << text;
    // The closing brace in the search text also pins the counter as the last key of the map.
    EXPECT_NE(text.find(R"(,"next_layer_id":1})"), std::string::npos) << text;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. It also shows that an empty layers list is still written, unlike empty groups or
    // tiles.
    EXPECT_EQ(text.rfind(R"({"name":"Map","layers":[],"basemap":"Paper","camera":)", 0), 0u)
        << text;

    map::Map earth_cased = m;
    earth_cased.body = "Earth";
    // Only the exact text "earth" is left out. If "Earth" were dropped as well, it would read back
    // as "earth" and the map would have changed.
    EXPECT_NE(to_text(earth_cased).find(R"("body":"Earth","next_layer_id")"), std::string::npos);
}

// Read, written, read again: the text is the same each time, and the values
// held are those of the text.
TEST(DocMap, FullMapRoundTripsByteForByte) {
    // Every value set here differs from what a missing key would read as, so a field lost on the
    // way would show up in the comparisons below.
    map::Map m = map::Map::create("Streets");
    // The fields go by position: id, name, url, kind, expanded and the children, each of which has
    // a layer id, a collection and a source url.
    m.service_groups.push_back(
        {7, "WFS", "https://example.org/ogc", "ogcapi", false, {{2, "roads", "https://x/r"}}});
    // 12.5 has an exact 32-bit form, so the text check does not depend on rounding. One scale is
    // set and the other absent, which shows both a number and null in the output.
    m.groups.push_back({5, "Base", false, true, 12.5f, 1000.0, std::nullopt, {2, 3}});
    m.basemap = map::Basemap::Midnight;
    m.bookmarks.push_back({"Home", m.camera, "where we live"});
    m.bookmarks.push_back({"Away", m.camera, ""});
    m.graticule = false;
    m.projection = map::MapProjection::custom("robinson +lon_0=150");
    m.popup_mode = map::PopupMode::None;
    m.label_display = {true, false, true};
    // NaN makes the swipe the difficult member: it is written as null, and a map holding it cannot
    // be expected to compare equal to itself.
    m.swipe = map::Swipe{2, std::numeric_limits<double>::quiet_NaN()};
    m.thumbnail = "iVBOR";
    m.body = "mars";
    m.next_layer_id = 9;

    const std::string text = document::write_map_text(m);
    // Keys in declaration order, the bookmark without description written
    // without it, the swipe position that is not a number as null.
    EXPECT_NE(
        text.find(
            R"({"name":"Streets","layers":[],"service_groups":[{"id":7,"name":"WFS",)"
            R"("url":"https://example.org/ogc","kind":"ogcapi","expanded":false,"children":)"
            R"([{"layer":2,"collection":"roads","source_url":"https://x/r"}]}],)"
            R"("groups":[{"id":5,"name":"Base","visible":false,"expanded":true,"transparency":12.5,)"
            R"("min_scale":1000.0,"max_scale":null,"children":[2,3]}],"basemap":"Midnight","camera":)"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(R"({"name":"Away","camera":{)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("description":"where we live"})"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            R"("graticule":false,"projection":{"Custom":"robinson +lon_0=150"},"popup_mode":"None",)"
            R"("label_display":{"paused":true,"locked":false,"show_unplaced":true},"editing":)"),
        std::string::npos)
        << text;
    // The pair keeps its two places: the missing position is null inside the list, and the swipe
    // as a whole does not turn into null.
    EXPECT_NE(text.find(R"("swipe":[2,null],"view":)"), std::string::npos) << text;
    // The empty animation list is written while the absent time is not, so "body" follows it
    // directly.
    EXPECT_NE(text.find(R"("thumbnail":"iVBOR","animation":[],"body":"mars","next_layer_id":9})"),
              std::string::npos)
        << text;

    const auto back = document::read_map_text(text);
    // Stops the test with the reader's message if the text was refused, since the checks below
    // look into the map.
    ASSERT_TRUE(back.has_value()) << back.error();
    // Members are compared one by one because the NaN in the swipe rules out comparing whole maps.
    EXPECT_EQ(back->service_groups, m.service_groups);
    EXPECT_EQ(back->groups, m.groups);
    EXPECT_EQ(back->bookmarks, m.bookmarks);
    EXPECT_EQ(back->projection, m.projection);
    EXPECT_EQ(back->label_display, m.label_display);
    ASSERT_TRUE(back->swipe.has_value());
    // The null in the pair has come back as NaN, not as 0 and not as an absent swipe.
    EXPECT_TRUE(std::isnan(back->swipe->position));
    EXPECT_EQ(back->body, "mars");
    EXPECT_EQ(back->next_layer_id, 9u);
    // Comparing texts covers the members not checked above, and it works for the NaN too because
    // both texts say null.
    EXPECT_EQ(document::write_map_text(*back), text);
}

// A whole text must end with its one value. The map fills columns 1 to 82 and the space is column
// 83, so the stray x is reported at 84. Spaces, tabs and newlines after the value are accepted.
TEST(DocMap, WholeTextRefusesTrailingCharacters) {
    const auto r = document::read_map_text(map_text() + " x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "trailing characters at line 1 column 84");
    EXPECT_TRUE(document::read_map_text(map_text() + " \n\t ").has_value());
}

// ---- bookmarks and label switches ----

TEST(DocMapBookmark, FormsAndDefaults) {
    const std::string c = kCamera;
    const auto a = read_ok<map::Bookmark>(R"({"name":"b","camera":)" + c + "}");
    EXPECT_EQ(a.name, "b");
    EXPECT_EQ(a.description, "");
    // The description is the last place, so the array may stop after the camera and still give the
    // same bookmark.
    EXPECT_EQ(read_ok<map::Bookmark>(R"(["b",)" + c + "]"), a);
    EXPECT_EQ(read_ok<map::Bookmark>(R"(["b",)" + c + R"(,"d"])").description, "d");
    // The description has a default but is not optional in the sense of null: leaving it out gives
    // empty text, null is a fault. In the array form a fourth element is reported where it starts,
    // column 41, as trailing characters and not as a wrong length.
    expect_faults<map::Bookmark>({
        {R"({"camera":)" + c + "}", "missing field `name` at line 1 column 41"},
        {"{}", "missing field `name` at line 1 column 2"},
        {R"({"name":"b"})", "missing field `camera` at line 1 column 12"},
        {"[]", "invalid length 0, expected struct Bookmark with 3 elements at line 1 column 2"},
        {R"(["b"])",
         "invalid length 1, expected struct Bookmark with 3 elements at line 1 column 5"},
        {R"(["b",)" + c + R"(,"d",1])", "trailing characters at line 1 column 41"},
        {R"({"name":"b","camera":)" + c + R"(,"description":null})",
         "invalid type: null, expected a string at line 1 column 70"},
        {"5", "invalid type: integer `5`, expected struct Bookmark at line 1 column 1"},
        {R"({"name":"b","name":"c"})", "duplicate field `name` at line 1 column 18"},
    });
}

TEST(DocMapLabelDisplay, FormsAndFaults) {
    // All three switches default to false, so the empty object and the empty array are both
    // complete. A bookmark, which has required fields, refuses both.
    EXPECT_EQ(read_ok<map::LabelDisplay>("{}"), map::LabelDisplay{});
    EXPECT_EQ(read_ok<map::LabelDisplay>("[]"), map::LabelDisplay{});
    // Places are paused, locked, show_unplaced, so a single true sets paused and leaves the rest
    // off.
    EXPECT_EQ(read_ok<map::LabelDisplay>("[true]"), (map::LabelDisplay{true, false, false}));
    EXPECT_EQ(read_ok<map::LabelDisplay>(R"({"opacity":1,"locked":true})"),
              (map::LabelDisplay{false, true, false}));
    // Null for the whole record is refused even though an empty object is fine. With three places,
    // the fourth `true` is faulted where it begins, at column 17.
    expect_faults<map::LabelDisplay>({
        {"null", "invalid type: null, expected struct LabelDisplay at line 1 column 4"},
        {R"({"paused":null})", "invalid type: null, expected a boolean at line 1 column 14"},
        {"[true,true,true,true]", "trailing characters at line 1 column 17"},
        {R"({"locked":true,"locked":true})", "duplicate field `locked` at line 1 column 23"},
    });
    // All three switches are written even when false.
    EXPECT_EQ(to_text(map::LabelDisplay{}),
              R"({"paused":false,"locked":false,"show_unplaced":false})");
}

// ---- groups ----

TEST(DocMapGroups, LayerGroupDefaultsAndValues) {
    const auto g = read_ok<map::LayerGroup>(R"({"id":3,"name":"Roads"})");
    // Without their keys a group is visible and expanded, fully opaque at transparency 0, without
    // scale limits and without children.
    EXPECT_EQ(g, (map::LayerGroup{3, "Roads", true, true, 0.0f, std::nullopt, std::nullopt, {}}));
    EXPECT_EQ(read_ok<map::LayerGroup>(R"({"id":3,"name":"Roads","min_scale":null})"), g);
    EXPECT_EQ(read_ok<map::LayerGroup>(R"([3,"Roads"])"), g);
    // Child ids are kept in order with repeats: 4, 4, 9 stays three entries, and the reader
    // neither sorts nor merges them.
    EXPECT_EQ(read_ok<map::LayerGroup>(R"({"id":3,"name":"R","children":[4,4,9]})").children,
              (std::vector<std::uint32_t>{4, 4, 9}));
    EXPECT_EQ(read_ok<map::LayerGroup>(R"({"id":3,"name":"R","transparency":50})").transparency,
              50.0f);
    // A transparency of 250 is read unchanged, with no clamping to 100.
    EXPECT_EQ(read_ok<map::LayerGroup>(R"({"id":3,"name":"R","transparency":250})").transparency,
              250.0f);
    // The number 1e300 fits a double but not the 32-bit float that holds it. It becomes infinity
    // rather than a fault.
    const float huge =
        read_ok<map::LayerGroup>(R"({"id":3,"name":"R","transparency":1e300})").transparency;
    EXPECT_TRUE(std::isinf(huge) && huge > 0);
    EXPECT_EQ(read_ok<map::LayerGroup>(R"({"id":3,"name":"R","other":[{"x":[]}]})").name, "R");
    // A group writes its absent scales as null and its empty children as a list. The rule that
    // drops empty lists belongs to the map, not to this record.
    EXPECT_EQ(
        to_text(g),
        R"({"id":3,"name":"Roads","visible":true,"expanded":true,"transparency":0.0,"min_scale":null,)"
        R"("max_scale":null,"children":[]})");
    // Ids must be written as whole numbers, so 2.0 is refused in children though its value is
    // whole. "Name" with a capital is skipped as unknown, and the fault is then the missing
    // `name`, reported at the closing brace.
    expect_faults<map::LayerGroup>({
        {R"({"id":3,"name":"R","visible":null})",
         "invalid type: null, expected a boolean at line 1 column 33"},
        {R"({"id":3,"name":"R","children":[4,-1]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 35"},
        {R"({"id":3,"name":"R","children":[2.0]})",
         "invalid type: floating point `2.0`, expected u32 at line 1 column 34"},
        {R"({"id":3,"name":"R","transparency":"5"})",
         "invalid type: string \"5\", expected f32 at line 1 column 37"},
        {"[3]", "invalid length 1, expected struct LayerGroup with 8 elements at line 1 column 3"},
        {R"({"id":3,"id":3,"name":"R"})", "duplicate field `id` at line 1 column 12"},
        {R"({"id":3,"Name":"R"})", "missing field `name` at line 1 column 19"},
        {R"({"id":4294967296,"name":"R"})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
    });
}

TEST(DocMapGroups, ServiceGroupsAndChildren) {
    // The children list is required but may be empty. The expanded switch may be missing and is
    // then true.
    const auto g = read_ok<map::ServiceGroup>(
        R"({"id":1,"name":"n","url":"u","kind":"ogcapi","children":[]})");
    EXPECT_TRUE(g.expanded);
    EXPECT_TRUE(g.children.empty());
    EXPECT_EQ(read_ok<map::ServiceChild>(R"([4,"c","s"])"), (map::ServiceChild{4, "c", "s"}));
    // Both short arrays report length 5. With four elements the fifth place, expanded, takes its
    // default, and the sixth, children, is the first that has to be filled. A fault inside a child
    // is placed at that child's closing brace, column 80. None of the faults here is about the
    // kind "k", which is read as plain text.
    expect_faults<map::ServiceGroup>({
        {R"({"id":1,"name":"n","url":"u","kind":"k"})",
         "missing field `children` at line 1 column 40"},
        {R"([1,"n","u","k",true])",
         "invalid length 5, expected struct ServiceGroup with 6 elements at line 1 column 20"},
        {R"([1,"n","u","k"])",
         "invalid length 5, expected struct ServiceGroup with 6 elements at line 1 column 15"},
        {R"({"id":1,"name":"n","url":"u","kind":"k","children":[{"layer":1,"collection":"c"}]})",
         "missing field `source_url` at line 1 column 80"},
    });
    // All three fields of a child are required, so here the length reported, 2, is also the number
    // of elements given.
    expect_faults<map::ServiceChild>({
        {"{}", "missing field `layer` at line 1 column 2"},
        {R"([1,"c"])",
         "invalid length 2, expected struct ServiceChild with 3 elements at line 1 column 7"},
    });
}

}  // namespace orvella::base::record
