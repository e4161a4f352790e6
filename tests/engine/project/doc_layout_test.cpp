// The saved form of a print layout: the page, its elements, map series and
// guides; exact faults, what is left out on writing, both writers.
#include "engine/project/doc_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_layout_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;

// Tests use this both as input and as the tail of expected output, so it has to stay in the
// writer's compact form: no spaces and the picture's fields under a single "Picture" key.
constexpr std::string_view kPictureKind = R"({"Picture":{"image":"iVBO"}})";

// Builds an element from its required keys. The id is spliced in unquoted, so "4" becomes the
// number 4. Text in `extra` lands between "h" and "kind" and has to bring its own leading comma,
// such as `,"locked":true`.
std::string dl_element_text(std::string_view id, std::string_view extra = "") {
    return std::string(R"({"id":)") + std::string(id) + R"(,"name":"e","x":1,"y":2,"w":3,"h":4)" +
           std::string(extra) + R"(,"kind":)" + std::string(kPictureKind) + "}";
}

// Must describe the same layout as the compact and indented texts in FullLayoutGoldenBothWriters.
// A change to a value here means a change to both texts. Fields left unset, such as the legend's x
// and y, show up there as their defaults.
map::Layout dl_full_layout() {
    map::Layout l;
    l.name = "Poster";
    l.width = 297;
    l.height = 210.5;
    map::Element frame;
    frame.id = 1;
    frame.name = "Main";
    frame.x = 10;
    frame.y = 12.5;
    frame.w = 200;
    frame.h = 150;
    // Shape, grid and extent_of are left alone, so the expected texts show what the writer gives
    // for them: "Rectangle", null and null.
    frame.kind = map::ElementKind::MapFrame{.map = "Map", .center = {10, 50}, .scale = 250000};
    map::Element legend;
    legend.id = 2;
    legend.name = "Legend";
    legend.w = 40;
    legend.h = 60;
    // Both switches are turned away from their defaults. The frame keeps visible true and locked
    // false, so the golden text covers an element without a "locked" key as well as one with it.
    legend.visible = false;
    legend.locked = true;
    legend.kind = map::ElementKind::Legend{.frame = 1, .title = "Key", .exclude = {"Roads"}};
    l.elements = {frame, legend};
    // Margin 0.2 and page 3 differ from the reading defaults 0.1 and 0, so a reader that dropped
    // either key would not give back an equal series.
    l.series = map::MapSeries{
        .frame = 1, .layer = "Grid", .name_field = "label", .margin = 0.2, .page = 3};
    // The x list stays empty on purpose: with y filled, the writer still has to put out `"x":[]`.
    l.guides.y = {10, 200.5};
    l.decimal_comma = true;
    l.next_id = 3;
    return l;
}

TEST(DocLayout, MinimalLayoutLeavesOutDefaultsAndWritesNullSeries) {
    // Holds the four required keys. The whole numbers 210 and 297 are read as doubles, which is
    // why they come back as 210.0 and 297.0 below.
    const std::string text = R"({"name":"L","width":210,"height":297,"elements":[]})";
    const auto l = read_ok<map::Layout>(text);
    EXPECT_EQ(l.name, "L");
    EXPECT_FALSE(l.series);
    EXPECT_TRUE(l.guides.empty());
    EXPECT_FALSE(l.decimal_comma);
    EXPECT_EQ(l.next_id, 0u);
    // Not every default is left out. Empty guides and a false decimal_comma vanish, while an
    // absent series is written as null and next_id is written even at 0.
    EXPECT_EQ(
        to_text(l),
        R"({"name":"L","width":210.0,"height":297.0,"elements":[],"series":null,"next_id":0})");
    // A null series and a missing one read to equal layouts, so the null that the writer puts out
    // does not change the value.
    EXPECT_EQ(read_ok<map::Layout>(
                  R"({"name":"L","width":210,"height":297,"elements":[],"series":null})"),
              l);
    // In the array form the fields go by position: name, width, height, elements. The four places
    // after them may be missing and take their defaults.
    EXPECT_EQ(read_ok<map::Layout>(R"(["L",210,297,[]])"), l);
    expect_round_trip(l);
}

TEST(DocLayout, GuidesWrittenWholeWhenEitherListHoldsValues) {
    map::Layout l;
    l.name = "L";
    l.guides.y = {5.5};
    // Guides are dropped only when both lists are empty. One y value of 5.5 is enough to bring out
    // the whole object, with x as an empty list.
    EXPECT_EQ(
        to_text(l),
        R"({"name":"L","width":0.0,"height":0.0,"elements":[],"series":null,"guides":{"x":[],"y":[5.5]},"next_id":0})");
    expect_round_trip(l);
    // When reading, either list may be missing and is then empty, although the writer puts out
    // both.
    EXPECT_EQ(read_ok<map::Guides>(R"({"y":[1]})"), (map::Guides{{}, {1}}));
}

TEST(DocLayout, FullLayoutGoldenBothWriters) {
    // Keys follow declaration order, not the alphabet, and doubles keep a decimal part, so 297 is
    // written 297.0 while ids and page stay whole. The raw strings join without separators, so the
    // commas between records must be inside them.
    const std::string compact =
        R"({"name":"Poster","width":297.0,"height":210.5,"elements":[)"
        R"({"id":1,"name":"Main","x":10.0,"y":12.5,"w":200.0,"h":150.0,"visible":true,"kind":{"MapFrame":{"map":"Map","center":{"x":10.0,"y":50.0},"scale":250000.0,"shape":"Rectangle","grid":null,"extent_of":null}}},)"
        R"({"id":2,"name":"Legend","x":0.0,"y":0.0,"w":40.0,"h":60.0,"visible":false,"locked":true,"kind":{"Legend":{"frame":1,"title":"Key","all_classes":false,"hide_other":false,"exclude":["Roads"]}}}],)"
        R"("series":{"frame":1,"layer":"Grid","name_field":"label","margin":0.2,"page":3},"guides":{"x":[],"y":[10.0,200.5]},"decimal_comma":true,"next_id":3})";
    // Starts from a layout built in memory, so the writer is checked without relying on the
    // reader.
    EXPECT_EQ(to_text(dl_full_layout()), compact);
    expect_golden<map::Layout>(compact);

    // The indented style uses two spaces a level, one space after each colon and a line for each
    // list item, with no newline after the last brace. The raw string is compared exactly, so
    // re-indenting it with the source would break the test.
    const std::string indented = R"({
  "name": "Poster",
  "width": 297.0,
  "height": 210.5,
  "elements": [
    {
      "id": 1,
      "name": "Main",
      "x": 10.0,
      "y": 12.5,
      "w": 200.0,
      "h": 150.0,
      "visible": true,
      "kind": {
        "MapFrame": {
          "map": "Map",
          "center": {
            "x": 10.0,
            "y": 50.0
          },
          "scale": 250000.0,
          "shape": "Rectangle",
          "grid": null,
          "extent_of": null
        }
      }
    },
    {
      "id": 2,
      "name": "Legend",
      "x": 0.0,
      "y": 0.0,
      "w": 40.0,
      "h": 60.0,
      "visible": false,
      "locked": true,
      "kind": {
        "Legend": {
          "frame": 1,
          "title": "Key",
          "all_classes": false,
          "hide_other": false,
          "exclude": [
            "Roads"
          ]
        }
      }
    }
  ],
  "series": {
    "frame": 1,
    "layer": "Grid",
    "name_field": "label",
    "margin": 0.2,
    "page": 3
  },
  "guides": {
    "x": [],
    "y": [
      10.0,
      200.5
    ]
  },
  "decimal_comma": true,
  "next_id": 3
})";
    EXPECT_EQ(to_text(dl_full_layout(), Style::Indented), indented);
    const auto back = read_ok<map::Layout>(indented);
    // Comparing with the built layout shows that the added white space changes no value. Writing
    // it again then has to give the same indented text.
    EXPECT_EQ(back, dl_full_layout());
    EXPECT_EQ(to_text(back, Style::Indented), indented);
}

TEST(DocLayout, ElementDefaultsAndLockedPlacement) {
    // The element text has neither "visible" nor "locked", so the next two checks see the reader's
    // defaults: shown and not locked.
    const auto e = read_ok<map::Element>(dl_element_text("4"));
    EXPECT_TRUE(e.visible);
    EXPECT_FALSE(e.locked);
    // The two switches are written by different rules: "visible" appears even when it is true,
    // "locked" only when it is set.
    EXPECT_EQ(to_text(e),
              R"({"id":4,"name":"e","x":1.0,"y":2.0,"w":3.0,"h":4.0,"visible":true,"kind":)" +
                  std::string(kPictureKind) + "}");
    // Works on a copy because `e` is still needed unlocked for the array form comparison at the
    // end.
    auto locked = e;
    locked.locked = true;
    EXPECT_EQ(
        to_text(locked),
        R"({"id":4,"name":"e","x":1.0,"y":2.0,"w":3.0,"h":4.0,"visible":true,"locked":true,"kind":)" +
            std::string(kPictureKind) + "}");
    expect_round_trip(locked);
    // All nine places are filled. `kind` is required and comes last, so the array form cannot skip
    // `locked` as the object form does and has to spell out false.
    EXPECT_EQ(
        read_ok<map::Element>(R"([4,"e",1,2,3,4,true,false,)" + std::string(kPictureKind) + "]"),
        e);
}

TEST(DocLayout, SeriesDefaults) {
    const auto s = read_ok<map::MapSeries>(R"({"frame":3,"layer":"Index"})");
    // Only frame and layer are required. The margin falls back to 0.1, not to zero.
    EXPECT_EQ(s, (map::MapSeries{
                     .frame = 3, .layer = "Index", .name_field = "", .margin = 0.1, .page = 0}));
    // Unlike the layout and its elements, a series leaves nothing out: the empty name_field and
    // page 0 are written too.
    EXPECT_EQ(to_text(s), R"({"frame":3,"layer":"Index","name_field":"","margin":0.1,"page":0})");
}

TEST(DocLayout, ValuesOutsideTheirUsefulRangeReadUnchanged) {
    // Reading checks types and integer widths but not sense. A height of -4 and a guide at 10000
    // on a page 1 wide are kept as they stand, neither clamped nor refused.
    const auto l = read_ok<map::Layout>(
        R"({"name":"L","width":1,"height":-4,"elements":[],"guides":{"x":[10000],"y":[]},"next_id":4294967295})");
    EXPECT_EQ(l.width, 1);
    EXPECT_EQ(l.height, -4);
    EXPECT_EQ(l.guides.x, std::vector<double>{10000});
    // This is 2^32 - 1, the largest value next_id can hold. One more is a fault, as the table in
    // Faults shows.
    EXPECT_EQ(l.next_id, 4294967295u);
}

TEST(DocLayout, NonFiniteNumbersWriteNullAndReadBackAsNaN) {
    map::Layout l;
    l.name = "L";
    l.width = std::numeric_limits<double>::quiet_NaN();
    const std::string text = to_text(l);
    // JSON has no way to write NaN, so the width becomes null and the text stays valid JSON.
    EXPECT_EQ(text,
              R"({"name":"L","width":null,"height":0.0,"elements":[],"series":null,"next_id":0})");
    const auto back = read_ok<map::Layout>(text);
    // Tested with isnan because NaN is unequal even to itself, so comparing `back` with `l` could
    // not succeed.
    EXPECT_TRUE(std::isnan(back.width));
    // A null margin is not the same as a missing one: missing gives the default 0.1, null gives
    // NaN.
    EXPECT_TRUE(
        std::isnan(read_ok<map::MapSeries>(R"({"frame":1,"layer":"x","margin":null})").margin));
}

TEST(DocLayout, Faults) {
    // Each pair is a text and its exact fault. A missing field is reported at the closing brace of
    // the record that lacks it, so `{"id":1}` inside elements faults at column 53, not at the end
    // of the layout. A bad number is reported where it ends: -1 fills columns 58 and 59. Null is
    // refused for guides and decimal_comma, though series accepts it.
    expect_faults<map::Layout>({
        {R"({"name":"L","width":1,"height":2})", "missing field `elements` at line 1 column 33"},
        {R"({"width":1,"height":2,"elements":[]})", "missing field `name` at line 1 column 36"},
        {R"({"name":"L","name":"M","width":1,"height":2,"elements":[]})",
         "duplicate field `name` at line 1 column 18"},
        {R"(["L",1,2])",
         "invalid length 3, expected struct Layout with 8 elements at line 1 column 9"},
        {R"({"name":"L","width":1,"height":2,"elements":[],"next_id":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 59"},
        {R"({"name":"L","width":1,"height":2,"elements":[],"next_id":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 67"},
        {R"({"name":"L","width":1,"height":2,"elements":[],"guides":null})",
         "invalid type: null, expected struct Guides at line 1 column 60"},
        {R"({"name":"L","width":1,"height":2,"elements":[],"decimal_comma":null})",
         "invalid type: null, expected a boolean at line 1 column 67"},
        {R"({"name":"L","width":"1","height":2,"elements":[]})",
         "invalid type: string \"1\", expected f64 at line 1 column 23"},
        {R"({"name":"L","width":1,"height":2,"elements":[{"id":1}]})",
         "missing field `name` at line 1 column 53"},
        {R"({"name":"L","width":1,"height":2,"elements":[],"series":{"frame":1}})",
         "missing field `layer` at line 1 column 67"},
        {R"({"name":"L","width":1,"height":2,"elements":[],"series":{"frame":1.5,"layer":"x"}})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 68"},
    });
    // A bare "Picture" is refused because that kind carries fields. The string ends at column 59,
    // and the fault is placed at the brace after it, column 60. An array of eight falls short
    // because the ninth place, `kind`, has no default.
    expect_faults<map::Element>({
        {R"({"id":1,"name":"e","x":1,"y":2,"w":3,"h":4})",
         "missing field `kind` at line 1 column 43"},
        {R"([1,"e",1,2,3,4,true,false])",
         "invalid length 8, expected struct Element with 9 elements at line 1 column 26"},
        {R"({"id":1,"name":"e","x":1,"y":2,"w":3,"h":4,"kind":"Picture"})",
         "invalid type: unit variant, expected struct variant at line 1 column 60"},
        {R"({"id":1,"name":"e","x":1,"y":2,"w":3,"h":4,"visible":null,"kind":{"Picture":{"image":""}}})",
         "invalid type: null, expected a boolean at line 1 column 57"},
        {R"({"id":-1,"name":"e","x":1,"y":2,"w":3,"h":4,"kind":{"Picture":{"image":""}}})",
         "invalid value: integer `-1`, expected u32 at line 1 column 8"},
    });
    // The page number is 64 bits wide while the frame id is 32, so the same -1 names u64 here and
    // would name u32 for the frame.
    expect_faults<map::MapSeries>({
        {R"({"frame":1,"layer":"x","page":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 32"},
    });
}

}  // namespace doc_layout_test
}  // namespace orvella::base::record
