// The saved form of layout element kinds, a map frame's grid and the small
// enumerations: defaults, left-out keys, accepted spellings, exact faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/project/doc_layout.hpp"
#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_layout_elements_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;
using Kind = map::ElementKind;

// Reads a whole element kind and takes out the alternative the test expects. If the text held
// another kind, the failure is recorded and a default K is returned, so the test goes on without
// following a null pointer.
template <class K>
K dle_read(std::string_view text) {
    const auto kind = read_ok<Kind>(text);
    const K* k = kind.get_if<K>();
    EXPECT_NE(k, nullptr) << text;
    // `k` points into the local `kind`, so the value has to be returned as a copy.
    return k ? *k : K{};
}

TEST(DocLayoutKinds, TextDefaultsAndLeftOutKeys) {
    const auto t = dle_read<Kind::Text>(R"({"Text":{"text":"Hi","size":12,"color":[0,0,0,255]}})");
    // Members not named in the initializer keep their defaults, so this one comparison also checks
    // bold, italic, alignment, spacing and font.
    EXPECT_EQ(t, (Kind::Text{.text = "Hi", .size = 12, .color = map::Color::rgba(0, 0, 0, 255)}));
    // `bold` is written even when false, while italic, align, letter_spacing and font are left out
    // at their defaults. The integer size 12 comes back as 12.0.
    EXPECT_EQ(to_text(Kind(t)),
              R"({"Text":{"text":"Hi","size":12.0,"color":[0,0,0,255],"bold":false}})");
    // Each optional member differs from its default here, so each key has to appear in the text,
    // in this fixed order.
    const Kind full = Kind::Text{.text = "T",
                                 .size = 9,
                                 .color = map::Color::rgba(1, 2, 3, 4),
                                 .bold = true,
                                 .italic = true,
                                 .align = map::TextAlign::Right,
                                 .letter_spacing = 1.5,
                                 .font = map::FontFamily::Serif};
    EXPECT_EQ(
        to_text(full),
        R"({"Text":{"text":"T","size":9.0,"color":[1,2,3,4],"bold":true,"italic":true,"align":"Right","letter_spacing":1.5,"font":"Serif"}})");
    expect_round_trip(full);
    // A spacing of -0 counts as 0 and is left out.
    EXPECT_EQ(to_text(Kind(Kind::Text{.text = "", .size = 1, .letter_spacing = -0.0})),
              R"({"Text":{"text":"","size":1.0,"color":[0,0,0,255],"bold":false}})");
}

TEST(DocLayoutKinds, FontFamilySpellings) {
    const std::string head = R"({"Text":{"text":"","size":1,"color":[0,0,0,255],"font":)";
    // The lower-case spellings are accepted on reading only. Writing uses `Serif`, and leaves the
    // key out for Sans because that is the default.
    EXPECT_EQ(dle_read<Kind::Text>(head + R"("sans-serif"}})").font, map::FontFamily::Sans);
    EXPECT_EQ(dle_read<Kind::Text>(head + R"("sans"}})").font, map::FontFamily::Sans);
    const auto serif = dle_read<Kind::Text>(head + R"("serif"}})");
    EXPECT_EQ(serif.font, map::FontFamily::Serif);
    EXPECT_NE(to_text(Kind(serif)).find(R"("font":"Serif")"), std::string::npos);
    EXPECT_EQ(to_text(Kind(dle_read<Kind::Text>(head + R"("sans"}})"))).find("font"),
              std::string::npos);
    // The extra spellings are fixed words, not a match that ignores case, so `SANS` is refused.
    // The message lists the two main names and not the other accepted ones. Column 61 is the
    // closing quote: 55 bytes of `head` plus the 6 of the quoted word.
    expect_faults<Kind>({
        {head + R"("SANS"}})",
         "unknown variant `SANS`, expected `Sans` or `Serif` at line 1 column 61"},
    });
}

TEST(DocLayoutKinds, SurroundDefaults) {
    EXPECT_EQ(dle_read<Kind::NorthArrow>(R"({"NorthArrow":{"frame":3}})"),
              (Kind::NorthArrow{.frame = 3}));
    // Unlike the optional keys of Text, the style and both colours are written although they hold
    // their defaults, so the saved text is longer than the one read.
    EXPECT_EQ(
        to_text(read_ok<Kind>(R"({"NorthArrow":{"frame":3}})")),
        R"({"NorthArrow":{"frame":3,"style":"Classic","fill":[34,34,34,255],"outline":[34,34,34,255]}})");
    const auto bar = dle_read<Kind::Colorbar>(R"({"Colorbar":{"frame":1}})");
    EXPECT_EQ(bar, (Kind::Colorbar{.frame = 1}));
    // A colorbar without a layer is valid; the missing value is written as null rather than left
    // out.
    EXPECT_EQ(bar.layer, std::nullopt);
    EXPECT_EQ(bar.ticks, 5u);
    EXPECT_EQ(
        to_text(Kind(bar)),
        R"({"Colorbar":{"frame":1,"layer":null,"title":"","orientation":"Horizontal","ticks":5,"tick_side":"End","reverse":false}})");
    EXPECT_EQ(dle_read<Kind::ScaleBar>(R"({"ScaleBar":{"frame":2}})"),
              (Kind::ScaleBar{.frame = 2}));
    // `rows` is the one key left out of this text, and 12 is its default.
    EXPECT_EQ(dle_read<Kind::Table>(R"({"Table":{"frame":2,"layer":"Roads"}})").rows, 12u);
    EXPECT_EQ(to_text(Kind(Kind::Chart{.frame = 1, .layer = "A", .field = "pop"})),
              R"({"Chart":{"frame":1,"layer":"A","field":"pop","label":null}})");
    // An empty `exclude` list means the same as no list and disappears on writing, whereas the two
    // flags that were not given are written as false.
    const auto legend =
        dle_read<Kind::Legend>(R"({"Legend":{"frame":1,"title":"K","exclude":[]}})");
    EXPECT_TRUE(legend.exclude.empty());
    EXPECT_EQ(to_text(Kind(legend)),
              R"({"Legend":{"frame":1,"title":"K","all_classes":false,"hide_other":false}})");
}

TEST(DocLayoutKinds, ShapesAndLines) {
    // `opacity` is not a key of this kind. It is passed over without a fault and is gone from the
    // text written below.
    const auto rect = dle_read<Kind::Rectangle>(
        R"({"Rectangle":{"fill":[0,0,0,0],"outline":[0,0,0,255],"width":1,"opacity":0.5}})");
    EXPECT_EQ(rect.radius, 0);
    EXPECT_EQ(to_text(Kind(rect)),
              R"({"Rectangle":{"fill":[0,0,0,0],"outline":[0,0,0,255],"width":1.0}})");
    // A negative zero radius compares equal to 0, so it is left out like a plain 0.
    EXPECT_EQ(to_text(Kind(Kind::Rectangle{.radius = -0.0})),
              R"({"Rectangle":{"fill":[0,0,0,255],"outline":[0,0,0,255],"width":0.0}})");
    // A variant without content may be given as an object with a null value as well as by its bare
    // name. Writing turns it into the bare name `Rising`.
    const auto line =
        dle_read<Kind::Line>(R"({"Line":{"color":[0,0,0,255],"width":1,"dir":{"Rising":null}}})");
    EXPECT_EQ(line.dir, map::LineDirection::Rising);
    EXPECT_EQ(line.head, map::ArrowHead::None);
    EXPECT_EQ(to_text(Kind(line)),
              R"({"Line":{"color":[0,0,0,255],"width":1.0,"dir":"Rising","head":"None"}})");
    expect_round_trip(Kind(Kind::Ellipse{.fill = map::Color::rgba(9, 8, 7, 6), .width = 2}));
}

TEST(DocLayoutKinds, MapFrameArrayFormAndLeftOutKeys) {
    // The array gives map, center and scale by position, and the other seven members take their
    // defaults. Three values are the least accepted: the same array without the scale is refused
    // in the Faults test.
    const auto f = dle_read<Kind::MapFrame>(R"({"MapFrame":["Map",{"x":10,"y":50},250000]})");
    EXPECT_EQ(f, (Kind::MapFrame{.map = "Map", .center = {10, 50}, .scale = 250000}));
    EXPECT_EQ(f.shape, map::FrameShape{});
    EXPECT_EQ(f.extent_color, map::Color::rgba(208, 28, 28, 255));
    EXPECT_EQ(f.extent_width, 2);
    // An absent grid and `extent_of` are written as null, but the extent colour, extent width,
    // pitch and bearing are left out while they hold their defaults.
    EXPECT_EQ(
        to_text(Kind(f)),
        R"({"MapFrame":{"map":"Map","center":{"x":10.0,"y":50.0},"scale":250000.0,"shape":"Rectangle","grid":null,"extent_of":null}})");
    auto g = f;
    // Pitch is the one member set here that must not show in the text: -0.0 counts as the default
    // 0. The bearing of 30 and the changed extent colour and width do appear.
    g.pitch = -0.0;
    g.bearing = 30;
    g.extent_of = 4;
    g.extent_width = 3;
    g.extent_color = map::Color::rgba(0, 0, 255, 255);
    g.shape = map::FrameShape::polygon({{0, 0}, {1, 0}, {0.5, 1}});
    // Giving the grid a colour alone shows that the writer spells out each of its keys, defaults
    // included, unlike the frame around it.
    g.grid = map::Grid{.color = map::Color::rgba(0, 0, 0, 255)};
    EXPECT_EQ(
        to_text(Kind(g)),
        R"({"MapFrame":{"map":"Map","center":{"x":10.0,"y":50.0},"scale":250000.0,)"
        R"("shape":{"Polygon":[[0.0,0.0],[1.0,0.0],[0.5,1.0]]},)"
        R"("grid":{"step":0.0,"color":[0,0,0,255],"labels":true,"style":"Lines","tick_length":2.0,"width":0.6,"format":"Decimal","hemisphere":true,"edges":{"top":false,"bottom":true,"left":true,"right":false},"label_orientation":"Horizontal"},)"
        R"("extent_of":4,"extent_color":[0,0,255,255],"extent_width":3.0,"bearing":30.0}})");
    expect_round_trip(Kind(g));
}

TEST(DocLayoutKinds, FrameShapeForms) {
    // Points are bare pairs of numbers, not objects with `x` and `y` as the frame's center is, and
    // integers are accepted as coordinates.
    EXPECT_EQ(read_ok<map::FrameShape>(R"({"Polygon":[[0,0],[1,0],[0.5,1]]})"),
              map::FrameShape::polygon({{0, 0}, {1, 0}, {0.5, 1}}));
    EXPECT_EQ(read_ok<map::FrameShape>(R"({"Circle":null})").kind, map::FrameShape::Kind::Circle);
    EXPECT_EQ(read_ok<map::FrameShape>(R"("Ellipse")").kind, map::FrameShape::Kind::Ellipse);
    // A polygon cannot be given by its name alone because it needs its points. A pair with a third
    // number is reported at that number, column 18, and a pair with one number at its closing
    // bracket, column 15. A circle in object form takes null and nothing else, not even 0.
    expect_faults<map::FrameShape>({
        {R"("Polygon")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
        {R"({"Polygon":[[0,0,1]]})", "trailing characters at line 1 column 18"},
        {R"({"Polygon":[[0]]})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 15"},
        {R"({"Polygon":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
        {R"({"Circle":0})", "invalid type: integer `0`, expected unit at line 1 column 11"},
    });
}

// Names of kinds and of variants are matched by exact case, so `mapFrame` and `left` are refused
// although `MapFrame` and `Left` exist.
TEST(DocLayoutKinds, Faults) {
    // A missing key is reported at the brace that closes the inner object: column 21 of the 22
    // bytes in the first case. An object naming a kind may hold that one entry alone, so the `x`
    // after Picture is a fault, placed at the inner closing brace before the comma. Arrays that
    // are too short are reported at their closing bracket, and those that are too long at the
    // first byte of the surplus value.
    expect_faults<Kind>({
        {R"({"Legend":{"frame":1}})", "missing field `title` at line 1 column 21"},
        {R"("MapFrame")",
         "invalid type: unit variant, expected struct variant at line 1 column 10"},
        {R"("Frame")",
         "unknown variant `Frame`, expected one of `MapFrame`, `NorthArrow`, `ScaleBar`, `Legend`, "
         "`Colorbar`, `Text`, `Picture`, `Table`, `Chart`, `Rectangle`, `Ellipse`, `Line` at line "
         "1 column 7"},
        {R"({"mapFrame":{}})",
         "unknown variant `mapFrame`, expected one of `MapFrame`, `NorthArrow`, `ScaleBar`, "
         "`Legend`, `Colorbar`, `Text`, `Picture`, `Table`, `Chart`, `Rectangle`, `Ellipse`, "
         "`Line` at line 1 column 11"},
        {R"({"Picture":{"image":""},"x":1})", "expected value at line 1 column 23"},
        {R"({"MapFrame":["Map",{"x":10,"y":50}]})",
         "invalid length 2, expected struct variant ElementKind::MapFrame with 10 elements at line "
         "1 column 35"},
        {R"({"Picture":["a","b"]})", "trailing characters at line 1 column 17"},
        {R"({"Picture":5})",
         "invalid type: integer `5`, expected struct variant ElementKind::Picture at line 1 column "
         "12"},
        {R"({"NorthArrow":{"frame":-1}})",
         "invalid value: integer `-1`, expected u32 at line 1 column 25"},
        {R"({"NorthArrow":{"frame":1.5}})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 26"},
        {R"({"NorthArrow":{"frame":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
        {R"({"Table":{"frame":1,"layer":"a","rows":2.5}})",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 42"},
        {R"({"NorthArrow":{"frame":1,"fill":[1,2,3]}})",
         "invalid length 3, expected an array of length 4 at line 1 column 39"},
        {R"({"NorthArrow":{"frame":1,"fill":[1,2,3,256]}})",
         "invalid value: integer `256`, expected u8 at line 1 column 42"},
        {R"({"Text":{"text":"","size":1,"color":[0,0,0,255],"align":{"Left":0}}})",
         "invalid type: integer `0`, expected unit at line 1 column 65"},
        {R"({"Text":{"text":"","size":1,"color":[0,0,0,255],"align":"left"}})",
         "unknown variant `left`, expected one of `Left`, `Center`, `Right` at line 1 column 62"},
        {R"({"Legend":{"frame":1,"title":null}})",
         "invalid type: null, expected a string at line 1 column 33"},
        {R"({"Picture":{"image":"a","image":"b"}})", "duplicate field `image` at line 1 column 31"},
    });
}

TEST(DocLayoutGrid, DefaultsFromColourAlone) {
    const auto g = read_ok<map::Grid>(R"({"color":[10,20,30,255]})");
    EXPECT_EQ(g, (map::Grid{.color = map::Color::rgba(10, 20, 30, 255)}));
    EXPECT_EQ(g.step, 0);
    EXPECT_TRUE(g.labels);
    EXPECT_EQ(g.style, map::GridStyle::Lines);
    EXPECT_EQ(g.tick_length, 2);
    // The comparison is exact, which works because the default is the same double as the literal.
    // A width that had passed through a float would no longer equal 0.6.
    EXPECT_EQ(g.width, 0.6);
    EXPECT_EQ(g.format, map::GridFormat::Decimal);
    EXPECT_TRUE(g.hemisphere);
    // The order is top, bottom, left, right, so labels default to the bottom and left edges.
    EXPECT_EQ(g.edges, (map::GridEdges{false, true, true, false}));
    EXPECT_EQ(g.label_orientation, map::Orientation::Horizontal);
    // In array form the colour is the second value, so the step has to be given before it, here as
    // its default 0.
    EXPECT_EQ(read_ok<map::Grid>(R"([0,[10,20,30,255]])"), g);
    EXPECT_EQ(read_ok<map::Grid>(R"({"color":[10,20,30,255],"style":"LinesAndTicks"})").style,
              map::GridStyle::LinesAndTicks);
    EXPECT_EQ(
        read_ok<map::Grid>(R"({"color":[10,20,30,255],"style":{"LinesAndTicks":null}})").style,
        map::GridStyle::LinesAndTicks);
}

TEST(DocLayoutGrid, BothWritersReadBackTheSameGrid) {
    // Each member differs from its default; the edges, for example, are the exact opposite. A key
    // lost by a writer would be read back as the default and break the comparison.
    const map::Grid g{.step = 0.5,
                      .color = map::Color::rgba(1, 2, 3, 4),
                      .labels = false,
                      .style = map::GridStyle::Ticks,
                      .tick_length = 3,
                      .width = 1.25,
                      .format = map::GridFormat::Dms,
                      .hemisphere = false,
                      .edges = {true, false, false, true},
                      .label_orientation = map::Orientation::Vertical};
    const auto compact = read_ok<map::Grid>(to_text(g));
    // The same grid goes through the indented writer as well, so the reader has to give equal
    // values whatever the white space.
    const auto indented = read_ok<map::Grid>(to_text(g, Style::Indented));
    EXPECT_EQ(compact, g);
    EXPECT_EQ(indented, g);
    // The text spells out the grid `g` from above with its keys in written order. The four edges
    // given there by position become top and right true, bottom and left false.
    expect_golden<map::Grid>(
        R"({"step":0.5,"color":[1,2,3,4],"labels":false,"style":"Ticks","tick_length":3.0,"width":1.25,"format":"Dms","hemisphere":false,"edges":{"top":true,"bottom":false,"left":false,"right":true},"label_orientation":"Vertical"})");
}

TEST(DocLayoutGrid, Faults) {
    // `edges` may be absent as a whole, but once given it needs all four sides, with no default
    // for a single one. A null is refused for `labels` because the default stands in for a missing
    // key, not for a null. A style object may name one variant only, so a second entry is a fault
    // at column 42, the end of the first null.
    expect_faults<map::Grid>({
        {R"({"step":1,"labels":false})", "missing field `color` at line 1 column 25"},
        {R"([1])", "invalid length 1, expected struct Grid with 10 elements at line 1 column 3"},
        {R"({"color":[0,0,0,255],"edges":{"top":true,"bottom":true,"left":true}})",
         "missing field `right` at line 1 column 67"},
        {R"({"color":[0,0,0,255],"style":"lines"})",
         "unknown variant `lines`, expected one of `Lines`, `Ticks`, `LinesAndTicks` at line 1 "
         "column 36"},
        {R"({"color":[0,0,0,255],"style":{"Lines":0}})",
         "invalid type: integer `0`, expected unit at line 1 column 39"},
        {R"({"color":[0,0,0,255],"style":{"Lines":null,"Ticks":null}})",
         "expected value at line 1 column 42"},
        {R"({"color":[0,0,0,255],"labels":null})",
         "invalid type: null, expected a boolean at line 1 column 34"},
        {R"({"color":[0,0,0,255],"format":"DMS"})",
         "unknown variant `DMS`, expected `Decimal` or `Dms` at line 1 column 35"},
        {R"({"color":[0,0,0,255,0]})", "trailing characters at line 1 column 21"},
    });
}

}  // namespace doc_layout_elements_test
}  // namespace orvella::base::record
