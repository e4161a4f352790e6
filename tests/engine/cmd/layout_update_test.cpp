// Editing one layout element through the session: the lock rule, the
// element id, the box and common fields, each kind's options with their
// limits, the result, and that every refusal leaves the layout as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cmd/layout.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "layout_refusal.hpp"
#include "map/layout/frame_geometry.hpp"
#include "map/map.hpp"

namespace orvella::engine {
namespace layout_update_test {

using nlohmann::json;
using Kind = map::ElementKind;
using map::Color;

// The element ids of the test layout, in the order they are added.
enum UpdId : std::uint32_t {
    kFrame = 1,     // map frame of World, no grid, no indicator
    kInset = 2,     // map frame of World with a grid, outlining frame 1
    kLegend = 3,    // of frame 1
    kText = 4,      // "Title"
    kColorbar = 5,  // of frame 1, horizontal, 80 x 10
    kTable = 6,     // of frame 1, layer Pop
    kChart = 7,     // of frame 1, layer Pop, field count
    kRect = 8,
    kEllipse = 9,
    kLine = 10,   // horizontal, 40 mm, head at the end, centre (120, 103)
    kArrow = 11,  // north arrow of frame 1
    kBar = 12,    // scale bar of frame 1
    kPicture = 13,
    kStray = 14,  // a chart whose frame is the text
};

map::Layer upd_layer(map::Map& m, std::string name, std::vector<data::Field> fields) {
    data::Dataset ds(name, geom::GeometryType::Point, std::move(fields));
    map::Layer l = map::Layer::from_dataset(m.take_next_layer_id(), std::move(ds));
    l.name = std::move(name);
    return l;
}

// The World Atlas sample with layers Pop (name text, count integer, rate
// double), Mixed (count text, area double), Words (text only), Pop2 (count
// integer) and a raster Shade on World, a second map Inset, and one open
// layout holding the elements of `UpdId`.
std::unique_ptr<Session> upd_session() {
    auto session = std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
    Session& s = *session;
    using data::Field;
    using data::FieldType;
    map::Map& m = s.map_mut().first;
    if (m.name != "World") throw std::runtime_error("the sample's active map is not World");
    m.layers.push_back(upd_layer(m, "Pop",
                                 {Field{"name", FieldType::Text, std::nullopt},
                                  Field{"count", FieldType::Integer, std::nullopt},
                                  Field{"rate", FieldType::Double, std::nullopt}}));
    m.layers.push_back(upd_layer(m, "Mixed",
                                 {Field{"count", FieldType::Text, std::nullopt},
                                  Field{"flag", FieldType::Boolean, std::nullopt},
                                  Field{"area", FieldType::Double, std::nullopt}}));
    m.layers.push_back(upd_layer(m, "Words", {Field{"name", FieldType::Text, std::nullopt}}));
    m.layers.push_back(upd_layer(m, "Pop2", {Field{"Count", FieldType::Integer, std::nullopt}}));
    map::Layer shade = upd_layer(m, "Shade", {});
    shade.raster.emplace();
    m.layers.push_back(std::move(shade));
    s.project.maps.push_back(map::Map("Inset"));

    map::Layout l;
    l.name = "Layout";
    l.width = 279.4;
    l.height = 215.9;
    Kind::MapFrame frame;
    frame.map = "World";
    frame.scale = 50'000'000.0;
    l.push_element("Map Frame", 10, 20, 200, 150, frame);
    Kind::MapFrame inset = frame;
    map::Grid grid = layout::default_grid();
    grid.step = 15.0;
    grid.labels = false;
    inset.grid = grid;
    inset.extent_of = kFrame;
    inset.extent_color = Color::rgba(1, 2, 3, 255);
    inset.extent_width = 4.0;
    l.push_element("Inset", 200, 150, 60, 40, inset);
    l.push_element("Legend", 215, 20, 50, 60, Kind::Legend{.frame = kFrame, .title = "Legend"});
    l.push_element("Title", 10, 5, 150, 12,
                   Kind::Text{.text = "World", .size = 18.0, .color = Color::rgba(0, 0, 0, 255)});
    l.push_element("Colorbar", 20, 175, 80, 10, Kind::Colorbar{.frame = kFrame, .title = "Height"});
    l.push_element("Table", 110, 175, 80, 30, Kind::Table{.frame = kFrame, .layer = "Pop"});
    l.push_element("Chart", 200, 90, 60, 40,
                   Kind::Chart{.frame = kFrame, .layer = "Pop", .field = "count"});
    l.push_element("Box", 5, 5, 40, 30,
                   Kind::Rectangle{.fill = Color::rgba(255, 255, 255, 255),
                                   .outline = Color::rgba(0, 0, 0, 255),
                                   .width = 1.0});
    l.push_element("Oval", 50, 5, 30, 20, Kind::Ellipse{.width = 1.0});
    l.push_element("Line", 100, 100, 40, 6,
                   Kind::Line{.color = Color::rgba(0, 0, 0, 255),
                              .width = 1.0,
                              .dir = map::LineDirection::Horizontal,
                              .head = map::ArrowHead::End});
    l.push_element("North", 190, 25, 15, 20, Kind::NorthArrow{.frame = kFrame});
    l.push_element("Scale", 20, 160, 60, 8, Kind::ScaleBar{.frame = kFrame});
    l.push_element("Logo", 250, 5, 20, 20, Kind::Picture{});
    l.push_element("Stray", 5, 190, 30, 20,
                   Kind::Chart{.frame = kText, .layer = "Pop", .field = "count"});
    s.project.layouts.push_back(std::move(l));
    s.open_layout = 0;
    return session;
}

map::Element& upd_element(map::Layout& layout, std::uint32_t id) {
    map::Element* e = map::layout::find_element(layout.elements, id);
    if (!e) throw std::runtime_error("no element " + std::to_string(id));
    return *e;
}

template <class K>
K& upd_kind(map::Element& e) {
    K* k = e.kind.get_if<K>();
    if (!k) throw std::runtime_error("element " + std::to_string(e.id) + " is of another kind");
    return *k;
}

std::string upd_answer(const CommandResult& r) {
    return r ? "(ok) " + r->dump() : r.error();
}

// An update that succeeds: the layout afterwards is the one before with the
// changes `change` makes to it.
struct UpdChange {
    const char* name;
    json params;
    std::function<void(map::Layout&)> change;
};

void upd_expect_changes(const std::vector<UpdChange>& cases) {
    for (const auto& c : cases) {
        auto s = upd_session();
        map::Layout want = s->project.layouts.at(0);
        c.change(want);
        const auto r = s->run("layout.update", c.params);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_TRUE(r->is_null()) << c.name << ": " << r->dump();
        EXPECT_EQ(s->project.layouts.at(0), want) << c.name;
    }
}

struct UpdRefusal {
    const char* name;
    json params;
    std::string error;
};

void upd_expect_refusals(const std::vector<UpdRefusal>& cases,
                         const std::function<void(Session&)>& prepare = {}) {
    for (const auto& c : cases) {
        auto s = upd_session();
        if (prepare) prepare(*s);
        tests::expect_layout_refusal(*s, "layout.update", c.params, c.error, c.name);
    }
}

json upd(std::uint32_t id, json more = json::object()) {
    more["element"] = id;
    return more;
}

// ---------------------------------------------------------------------------

TEST(LayoutUpdate, LockedElementsTakeNoChangeUntilUnlocked) {
    const auto lock_title = [](Session& s) {
        upd_element(s.project.layouts[0], kText).locked = true;
    };
    upd_expect_refusals(
        {
            {"a move", upd(kText, {{"x", 20}}), "'Title' is locked: unlock it first"},
            {"a move that keeps it locked", upd(kText, {{"locked", true}, {"x", 20}}),
             "'Title' is locked: unlock it first"},
            {"a key the command does not know", upd(kText, {{"colour", "#ff0000"}}),
             "'Title' is locked: unlock it first"},
            {"a null value counts as a key", upd(kText, {{"name", nullptr}}),
             "'Title' is locked: unlock it first"},
            {"an unlock that is not a false", upd(kText, {{"locked", "yes"}, {"x", 20}}),
             "'Title' is locked: unlock it first"},
        },
        lock_title);

    struct Case {
        const char* name;
        json params;
        bool locked_after;
        double x_after;
    };
    const Case cases[] = {
        {"only the id", upd(kText), true, 10.0},
        {"the id and the layout", upd(kText, {{"layout", "Layout"}}), true, 10.0},
        {"the id and locked true", upd(kText, {{"locked", true}}), true, 10.0},
        {"unlocked and moved", upd(kText, {{"locked", false}, {"x", 20}}), false, 20.0},
        {"unlocked by a false word", upd(kText, {{"locked", "no"}, {"x", 20}}), false, 20.0},
    };
    for (const auto& c : cases) {
        auto s = upd_session();
        lock_title(*s);
        const auto r = s->run("layout.update", c.params);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        const map::Element& e = upd_element(s->project.layouts[0], kText);
        EXPECT_EQ(e.locked, c.locked_after) << c.name;
        EXPECT_DOUBLE_EQ(e.x, c.x_after) << c.name;
    }

    // On an unlocked element the move is made and the lock follows; the next
    // move is refused.
    auto s = upd_session();
    ASSERT_TRUE(s->run("layout.update", upd(kText, {{"locked", true}, {"x", 20}})));
    EXPECT_TRUE(upd_element(s->project.layouts[0], kText).locked);
    EXPECT_DOUBLE_EQ(upd_element(s->project.layouts[0], kText).x, 20.0);
    tests::expect_layout_refusal(*s, "layout.update", upd(kText, {{"x", 10}}),
                                 "'Title' is locked: unlock it first", "locked, then moved");
}

TEST(LayoutUpdate, TakesOnlyAWholeNumberForTheElement) {
    upd_expect_refusals({
        {"no element", {{"x", 1}}, "element is required"},
        {"not an object", json::array({1}), "element is required"},
        {"written with a fraction", {{"element", 3.0}}, "element is required"},
        {"a numeric string", {{"element", "3"}}, "element is required"},
        {"negative", {{"element", -1}}, "element is required"},
        {"too large", {{"element", 4294967296ull}}, "element is required"},
        {"null", {{"element", nullptr}}, "element is required"},
        {"unknown", upd(999, {{"x", 1}}), "no element 999"},
        {"the largest id", {{"element", 4294967295ull}}, "no element 4294967295"},
    });

    // The layout selection's own refusal comes as it is.
    auto s = upd_session();
    const json params = upd(kText, {{"layout", "Nowhere"}});
    const auto selected = s->layout_param(params);
    ASSERT_FALSE(selected);
    tests::expect_layout_refusal(*s, "layout.update", params, selected.error(), "unknown layout");
}

TEST(LayoutUpdate, HoldsTheBoxAndCommonFields) {
    const std::string long_name(300, 'n');
    upd_expect_changes({
        {"x held", upd(kText, {{"x", 9000}}),
         [](map::Layout& l) { upd_element(l, kText).x = 5000; }},
        {"y held", upd(kText, {{"y", -9000}}),
         [](map::Layout& l) { upd_element(l, kText).y = -5000; }},
        {"w held", upd(kText, {{"w", 0}}), [](map::Layout& l) { upd_element(l, kText).w = 0.05; }},
        {"h held and read from a string", upd(kText, {{"h", " 6000 "}}),
         [](map::Layout& l) { upd_element(l, kText).h = 5000; }},
        {"unreadable numbers ignored", upd(kText, {{"x", "left"}, {"w", true}, {"size", "big"}}),
         [](map::Layout&) {}},
        {"a name of blanks keeps the name", upd(kText, {{"name", "   "}}), [](map::Layout&) {}},
        {"a name trimmed", upd(kText, {{"name", "  Heading \t"}}),
         [](map::Layout& l) { upd_element(l, kText).name = "Heading"; }},
        {"a long name cut", upd(kText, {{"name", long_name}}),
         [&](map::Layout& l) { upd_element(l, kText).name = long_name.substr(0, 200); }},
        {"hidden", upd(kPicture, {{"visible", false}}),
         [](map::Layout& l) { upd_element(l, kPicture).visible = false; }},
        {"a non-boolean visible ignored", upd(kPicture, {{"visible", 0}}), [](map::Layout&) {}},
        {"keys of other kinds ignored",
         upd(kChart, {{"rows", 3}, {"title", "T"}, {"style", "star"}, {"scale", 5000}}),
         [](map::Layout&) {}},
    });
}

TEST(LayoutUpdate, SetsAMapFrameWithinItsRanges) {
    const auto frame = [](map::Layout& l) -> Kind::MapFrame& {
        return upd_kind<Kind::MapFrame>(upd_element(l, kFrame));
    };
    upd_expect_changes({
        {"bearing 540", upd(kFrame, {{"bearing", 540}}),
         [&](map::Layout& l) { frame(l).bearing = 180; }},
        {"bearing -190", upd(kFrame, {{"bearing", -190}}),
         [&](map::Layout& l) { frame(l).bearing = 170; }},
        {"bearing 270", upd(kFrame, {{"bearing", 270}}),
         [&](map::Layout& l) { frame(l).bearing = -90; }},
        {"bearing -180", upd(kFrame, {{"bearing", -180}}),
         [&](map::Layout& l) { frame(l).bearing = 180; }},
        {"bearing 725 from a string", upd(kFrame, {{"bearing", "725"}}),
         [&](map::Layout& l) { frame(l).bearing = 5; }},
        {"pitch 90", upd(kFrame, {{"pitch", 90}}), [&](map::Layout& l) { frame(l).pitch = 85; }},
        {"pitch -5", upd(kFrame, {{"pitch", -5}}), [&](map::Layout& l) { frame(l).pitch = 0; }},
        {"pitch 30", upd(kFrame, {{"pitch", 30}}), [&](map::Layout& l) { frame(l).pitch = 30; }},
        {"scale 10", upd(kFrame, {{"scale", 10}}), [&](map::Layout& l) { frame(l).scale = 100; }},
        {"scale too large", upd(kFrame, {{"scale", 1e12}}),
         [&](map::Layout& l) { frame(l).scale = 1e10; }},
        {"centre held", upd(kFrame, {{"center", json::array({200, 95})}}),
         [&](map::Layout& l) {
             frame(l).center = {200, 85};
         }},
        {"centre held the other way, extra items ignored",
         upd(kFrame, {{"center", json::array({-600, -90, "x"})}}),
         [&](map::Layout& l) {
             frame(l).center = {-540, -85};
         }},
        {"another map, by its own name", upd(kFrame, {{"map", "inset"}}),
         [&](map::Layout& l) { frame(l).map = "Inset"; }},
        {"bearing and map checked but unused on a text",
         upd(kText,
             {{"bearing", 10}, {"pitch", 3}, {"map", "Inset"}, {"center", json::array({1, 2})}}),
         [](map::Layout&) {}},
    });
    upd_expect_refusals({
        {"centre of one number", upd(kFrame, {{"center", json::array({10})}}),
         "center is [lon, lat]"},
        {"centre not numbers", upd(kFrame, {{"center", json::array({"1", "2"})}}),
         "center is [lon, lat]"},
        {"centre null", upd(kFrame, {{"center", nullptr}}), "center is [lon, lat]"},
        {"bearing a word", upd(kFrame, {{"bearing", "north"}}),
         "bearing must be a number of degrees"},
        {"pitch an object", upd(kFrame, {{"pitch", json::object()}}),
         "pitch must be a number of degrees"},
        {"centre before bearing", upd(kFrame, {{"bearing", "x"}, {"center", 1}}),
         "center is [lon, lat]"},
        {"centre before the element", {{"element", "x"}, {"center", 1}}, "element is required"},
        {"a missing map", upd(kFrame, {{"map", "Nowhere"}}), "no map 'Nowhere'"},
        {"a missing map on a text", upd(kText, {{"map", "Nowhere"}}), "no map 'Nowhere'"},
        {"bearing checked on a table", upd(kTable, {{"bearing", false}}),
         "bearing must be a number of degrees"},
    });
}

TEST(LayoutUpdate, AddsKeepsReplacesAndRemovesTheGrid) {
    const auto frame = [](map::Layout& l, std::uint32_t id) -> Kind::MapFrame& {
        return upd_kind<Kind::MapFrame>(upd_element(l, id));
    };
    upd_expect_changes({
        {"true keeps a grid", upd(kInset, {{"grid", true}}), [](map::Layout&) {}},
        {"true adds the default grid", upd(kFrame, {{"grid", true}}),
         [&](map::Layout& l) { frame(l, kFrame).grid = layout::default_grid(); }},
        {"false removes it", upd(kInset, {{"grid", false}}),
         [&](map::Layout& l) { frame(l, kInset).grid.reset(); }},
        {"false without a grid", upd(kFrame, {{"grid", false}}), [](map::Layout&) {}},
        {"null is absent", upd(kFrame, {{"grid", nullptr}}), [](map::Layout&) {}},
        {"options over the default", upd(kFrame, {{"grid", {{"step", 10}}}}),
         [&](map::Layout& l) {
             map::Grid g = layout::default_grid();
             g.step = 10;
             frame(l, kFrame).grid = g;
         }},
        {"options over the frame's grid", upd(kInset, {{"grid", {{"labels", true}}}}),
         [&](map::Layout& l) { frame(l, kInset).grid->labels = true; }},
    });
    upd_expect_refusals({
        {"a number", upd(kFrame, {{"grid", 3}}),
         "grid is an object of grid options, or false to remove it"},
        {"on a text", upd(kText, {{"grid", false}}), "only map frames have a grid"},
        {"bad options", upd(kFrame, {{"grid", {{"style", "dots"}}}}),
         "unknown grid style 'dots' (lines, ticks or linesAndTicks)"},
    });
}

TEST(LayoutUpdate, StylesOrRemovesTheExtentIndicator) {
    const auto frame = [](map::Layout& l) -> Kind::MapFrame& {
        return upd_kind<Kind::MapFrame>(upd_element(l, kInset));
    };
    upd_expect_changes({
        {"false removes it, its style stays", upd(kInset, {{"extentIndicator", false}}),
         [&](map::Layout& l) { frame(l).extent_of.reset(); }},
        {"a width over the current style", upd(kInset, {{"extentIndicator", {{"width", 3}}}}),
         [&](map::Layout& l) { frame(l).extent_width = 3; }},
        {"a colour", upd(kInset, {{"extentIndicator", {{"color", "#00ff0080"}}}}),
         [&](map::Layout& l) { frame(l).extent_color = Color::rgba(0, 255, 0, 128); }},
        {"null is absent", upd(kFrame, {{"extentIndicator", nullptr}}), [](map::Layout&) {}},
        {"false without an indicator", upd(kFrame, {{"extentIndicator", false}}),
         [](map::Layout&) {}},
    });
    upd_expect_refusals({
        {"a style without an indicator", upd(kFrame, {{"extentIndicator", {{"width", 3}}}}),
         "this frame has no extent indicator: add one with layout.addElement (kind "
         "extentIndicator)"},
        {"true", upd(kInset, {{"extentIndicator", true}}),
         "extentIndicator is an object of color and width, or false"},
        {"a text", upd(kInset, {{"extentIndicator", "off"}}),
         "extentIndicator is an object of color and width, or false"},
        {"on a legend", upd(kLegend, {{"extentIndicator", false}}),
         "only map frames have an extent indicator"},
        {"a bad colour", upd(kInset, {{"extentIndicator", {{"color", "red"}}}}),
         "color must be #RRGGBB or #RRGGBBAA"},
        {"before the grid", upd(kText, {{"grid", 1}, {"extentIndicator", 1}}),
         "only map frames have an extent indicator"},
    });
}

TEST(LayoutUpdate, MovesTablesAndChartsToOtherLayersAndFields) {
    const auto chart = [](map::Layout& l) -> Kind::Chart& {
        return upd_kind<Kind::Chart>(upd_element(l, kChart));
    };
    upd_expect_changes({
        {"a layer where the field is numeric keeps it", upd(kChart, {{"layer", "pop2"}}),
         [&](map::Layout& l) { chart(l).layer = "Pop2"; }},
        {"a layer where the field is text takes the first numeric one",
         upd(kChart, {{"layer", "MIXED"}}),
         [&](map::Layout& l) {
             chart(l).layer = "Mixed";
             chart(l).field = "area";
         }},
        {"a field by its own name", upd(kChart, {{"field", "RATE"}}),
         [&](map::Layout& l) { chart(l).field = "rate"; }},
        {"a layer and a field", upd(kChart, {{"layer", "Mixed"}, {"field", "Area"}}),
         [&](map::Layout& l) {
             chart(l).layer = "Mixed";
             chart(l).field = "area";
         }},
        {"a table's layer", upd(kTable, {{"layer", "words"}}),
         [](map::Layout& l) { upd_kind<Kind::Table>(upd_element(l, kTable)).layer = "Words"; }},
        {"a table ignores the field", upd(kTable, {{"field", "nothing"}}), [](map::Layout&) {}},
        {"a layer that is not a string is ignored", upd(kChart, {{"layer", 3}}),
         [](map::Layout&) {}},
    });
    upd_expect_refusals({
        {"a layer without numeric fields", upd(kChart, {{"layer", "Words"}}),
         "Words has no numeric field to chart"},
        {"a text field", upd(kChart, {{"field", "name"}}), "no numeric field 'name' in Pop"},
        {"a boolean field", upd(kChart, {{"layer", "Mixed"}, {"field", "flag"}}),
         "no numeric field 'flag' in Mixed"},
        {"a raster layer", upd(kChart, {{"layer", "Shade"}}), "no feature layer 'Shade' in World"},
        {"a missing layer", upd(kTable, {{"layer", "Roads?"}}),
         "no feature layer 'Roads?' in World"},
        {"a frame that is gone", upd(kStray, {{"field", "rate"}}),
         "the element's map frame is gone"},
    });
    // The frame's map is looked up as it is named now.
    upd_expect_refusals(
        {
            {"a map that is gone", upd(kTable, {{"layer", "Pop"}}), "no map 'Gone'"},
        },
        [](Session& s) {
            upd_kind<Kind::MapFrame>(upd_element(s.project.layouts[0], kFrame)).map = "Gone";
        });
}

TEST(LayoutUpdate, TurnsAColorbarAndPicksItsRaster) {
    const auto bar = [](map::Layout& l) -> Kind::Colorbar& {
        return upd_kind<Kind::Colorbar>(upd_element(l, kColorbar));
    };
    upd_expect_changes({
        {"turned upright swaps width and height", upd(kColorbar, {{"orientation", "Vertical "}}),
         [&](map::Layout& l) {
             bar(l).orientation = map::Orientation::Vertical;
             upd_element(l, kColorbar).w = 10;
             upd_element(l, kColorbar).h = 80;
         }},
        {"turned with a new width keeps its height",
         upd(kColorbar, {{"orientation", "vertical"}, {"w", 12}}),
         [&](map::Layout& l) {
             bar(l).orientation = map::Orientation::Vertical;
             upd_element(l, kColorbar).w = 12;
         }},
        {"the same orientation swaps nothing", upd(kColorbar, {{"orientation", "horizontal"}}),
         [](map::Layout&) {}},
        {"a raster layer by its own name", upd(kColorbar, {{"layer", "shade"}}),
         [&](map::Layout& l) { bar(l).layer = "Shade"; }},
        {"a blank layer is the top visible raster", upd(kColorbar, {{"layer", "  "}}),
         [&](map::Layout& l) { bar(l).layer.reset(); }},
        {"tick side, ticks, title and reverse",
         upd(kColorbar,
             {{"tickSide", "above"}, {"ticks", 30}, {"title", "Depth"}, {"reverse", true}}),
         [&](map::Layout& l) {
             bar(l).tick_side = map::TickSide::Start;
             bar(l).ticks = 21;
             bar(l).title = "Depth";
             bar(l).reverse = true;
         }},
        {"an empty title is stored", upd(kColorbar, {{"title", ""}}),
         [&](map::Layout& l) { bar(l).title = ""; }},
        {"colour bar keys on a legend are not read",
         upd(kLegend, {{"orientation", "sideways"}, {"tickSide", "up"}, {"layer", "Nowhere"}}),
         [](map::Layout&) {}},
    });
    upd_expect_refusals({
        {"a feature layer", upd(kColorbar, {{"layer", "Pop"}}), "no raster layer 'Pop' in World"},
        {"an unknown orientation", upd(kColorbar, {{"orientation", "Diagonal"}}),
         "unknown orientation 'diagonal' (horizontal or vertical)"},
        {"an unknown tick side", upd(kColorbar, {{"tickSide", "up"}}),
         "unknown tickSide 'up' (below, above, right or left)"},
    });
}

TEST(LayoutUpdate, TurnsAndSizesALineAboutItsCentre) {
    auto s = upd_session();
    ASSERT_TRUE(s->run("layout.update", upd(kLine, {{"angle", 90}})));
    map::Element& e = upd_element(s->project.layouts[0], kLine);
    const auto& line = upd_kind<Kind::Line>(e);
    EXPECT_EQ(line.dir, map::LineDirection::Vertical);
    EXPECT_EQ(line.head, map::ArrowHead::Start);
    EXPECT_NEAR(e.w, 6.0, 1e-9);
    EXPECT_NEAR(e.h, 40.0, 1e-9);
    EXPECT_NEAR(e.x + e.w / 2, 120.0, 1e-9);
    EXPECT_NEAR(e.y + e.h / 2, 103.0, 1e-9);
    EXPECT_NEAR(map::layout::line_length({e.x, e.y, e.w, e.h, line.dir, line.head}), 40.0, 1e-9);

    // Sized only: the angle stays; moved by x; a new head and width come too.
    auto t = upd_session();
    ASSERT_TRUE(t->run("layout.update",
                       upd(kLine, {{"length", 60}, {"x", 7}, {"width", 80}, {"head", "both"}})));
    map::Element& u = upd_element(t->project.layouts[0], kLine);
    const auto& moved = upd_kind<Kind::Line>(u);
    EXPECT_EQ(moved.dir, map::LineDirection::Horizontal);
    EXPECT_EQ(moved.head, map::ArrowHead::Both);
    EXPECT_DOUBLE_EQ(moved.width, 50.0);
    EXPECT_NEAR(u.x, 7.0, 1e-9);
    EXPECT_NEAR(u.w, 60.0, 1e-9);
    EXPECT_NEAR(u.y + u.h / 2, 103.0, 1e-9);

    const auto line_of = [](map::Layout& l) -> Kind::Line& {
        return upd_kind<Kind::Line>(upd_element(l, kLine));
    };
    upd_expect_changes({
        {"a new course", upd(kLine, {{"dir", " Rising"}}),
         [&](map::Layout& l) { line_of(l).dir = map::LineDirection::Rising; }},
        {"a colour and a thin width", upd(kLine, {{"color", "#ff0000"}, {"width", 0}}),
         [&](map::Layout& l) {
             line_of(l).color = Color::rgba(255, 0, 0, 255);
             line_of(l).width = 0.1;
         }},
        {"a null head keeps it", upd(kLine, {{"head", nullptr}}), [](map::Layout&) {}},
    });
    upd_expect_refusals({
        {"length 0", upd(kLine, {{"length", 0}}), "length is more than 0 mm"},
        {"a negative length", upd(kLine, {{"length", -3}, {"angle", 10}}),
         "length is more than 0 mm"},
        {"angle with dir", upd(kLine, {{"angle", 45}, {"dir", "vertical"}}),
         "give a line a dir or an angle and length, not both"},
        {"an angle on a rectangle", upd(kRect, {{"angle", 45}}),
         "only lines and arrows take an angle or a length"},
        {"an angle that is no number", upd(kLine, {{"angle", "steep"}}),
         "angle is a number of degrees"},
        {"a length that is no number", upd(kLine, {{"length", json::array()}}),
         "length is a number of mm"},
        {"an unknown direction", upd(kLine, {{"dir", "up"}}),
         "unknown line direction \"up\" (horizontal, vertical, falling or rising)"},
        {"a direction that is a number", upd(kLine, {{"dir", 2}}),
         "unknown line direction 2 (horizontal, vertical, falling or rising)"},
        {"an unknown head", upd(kLine, {{"head", true}}),
         "unknown arrowhead true (none, end, start or both)"},
        {"a width that is no number", upd(kLine, {{"width", "thin"}}),
         "width is a number of points"},
    });
}

TEST(LayoutUpdate, SetsShapesNorthArrowsAndScaleBars) {
    const auto rect = [](map::Layout& l) -> Kind::Rectangle& {
        return upd_kind<Kind::Rectangle>(upd_element(l, kRect));
    };
    const Color red = Color::rgba(255, 0, 0, 255);
    const Color green = Color::rgba(0, 255, 0, 255);
    upd_expect_changes({
        {"outline wins over color", upd(kRect, {{"color", "#ff0000"}, {"outline", "#00ff00"}}),
         [&](map::Layout& l) { rect(l).outline = green; }},
        {"color alone sets the outline", upd(kRect, {{"color", "#ff0000"}}),
         [&](map::Layout& l) { rect(l).outline = red; }},
        {"width held to 50", upd(kRect, {{"width", 60}}),
         [&](map::Layout& l) { rect(l).width = 50; }},
        {"fill and radius", upd(kRect, {{"fill", "#ff000080"}, {"radius", 60}}),
         [&](map::Layout& l) {
             rect(l).fill = Color::rgba(255, 0, 0, 128);
             rect(l).radius = 50;
         }},
        {"non-string colours ignored", upd(kRect, {{"fill", 3}, {"outline", false}}),
         [](map::Layout&) {}},
        {"an ellipse's outline", upd(kEllipse, {{"color", "#00ff00"}, {"width", -2}}),
         [&](map::Layout& l) {
             auto& k = upd_kind<Kind::Ellipse>(upd_element(l, kEllipse));
             k.outline = green;
             k.width = 0;
         }},
        {"a north arrow", upd(kArrow, {{"style", " STAR"}, {"fill", "#00ff00"}}),
         [&](map::Layout& l) {
             auto& k = upd_kind<Kind::NorthArrow>(upd_element(l, kArrow));
             k.style = map::NorthArrowStyle::Star;
             k.fill = green;
         }},
        {"a scale bar", upd(kBar, {{"style", "line"}, {"units", "miles"}, {"divisions", 12.5}}),
         [&](map::Layout& l) {
             auto& k = upd_kind<Kind::ScaleBar>(upd_element(l, kBar));
             k.style = map::ScaleBarStyle::Line;
             k.units = map::ScaleUnits::Miles;
             k.divisions = 10;
         }},
        {"divisions rounded half away from zero", upd(kBar, {{"divisions", "2.5"}}),
         [&](map::Layout& l) { upd_kind<Kind::ScaleBar>(upd_element(l, kBar)).divisions = 3; }},
    });
    upd_expect_refusals({
        {"a colour name", upd(kColorbar, {{"color", "red"}}), "color must be #RRGGBB or #RRGGBBAA"},
        {"a shape's bad colour", upd(kRect, {{"color", "red"}}),
         "color must be #RRGGBB or #RRGGBBAA"},
        {"a shape's bad outline", upd(kRect, {{"outline", "#12"}}),
         "outline must be #RRGGBB or #RRGGBBAA"},
        {"a shape's bad fill", upd(kEllipse, {{"fill", ""}}), "fill must be #RRGGBB or #RRGGBBAA"},
        {"a shape's width no number", upd(kRect, {{"width", "wide"}}),
         "width is a number of points"},
        {"a negative radius", upd(kRect, {{"radius", -1}}), "radius is millimetres, 0 or more"},
        {"a radius on an ellipse", upd(kEllipse, {{"radius", 5}}),
         "only a rectangle rounds its corners"},
        {"a radius on a text", upd(kText, {{"radius", 5}}), "only a rectangle rounds its corners"},
        {"an unknown arrow style", upd(kArrow, {{"style", "rose"}}),
         "unknown north arrow style 'rose' (classic, compass, triangle or star)"},
        {"an arrow's bad outline", upd(kArrow, {{"outline", "black"}}),
         "outline must be #RRGGBB or #RRGGBBAA"},
        {"an unknown bar style", upd(kBar, {{"style", "zebra"}}),
         "unknown scale bar style 'zebra' (alternating, stepped or line)"},
        {"unknown units", upd(kBar, {{"units", "leagues"}}),
         "unknown units 'leagues' (auto, kilometers, meters, miles or feet)"},
        {"null divisions", upd(kBar, {{"divisions", nullptr}}), "divisions is a number"},
    });
}

TEST(LayoutUpdate, SetsTablesTextsAndLegends) {
    const auto txt = [](map::Layout& l) -> Kind::Text& {
        return upd_kind<Kind::Text>(upd_element(l, kText));
    };
    const auto rows = [](map::Layout& l) -> std::uint64_t& {
        return upd_kind<Kind::Table>(upd_element(l, kTable)).rows;
    };
    const std::string long_text(6000, 'w');
    const std::string long_title(300, 't');
    upd_expect_changes({
        {"rows 0", upd(kTable, {{"rows", 0}}), [&](map::Layout& l) { rows(l) = 1; }},
        {"rows 900", upd(kTable, {{"rows", 900}}), [&](map::Layout& l) { rows(l) = 500; }},
        {"rows 5.0 ignored", upd(kTable, {{"rows", 5.0}}), [](map::Layout&) {}},
        {"rows as a string ignored", upd(kTable, {{"rows", "5"}}), [](map::Layout&) {}},
        {"an empty text", upd(kText, {{"text", ""}}), [&](map::Layout& l) { txt(l).text = ""; }},
        {"a text kept as given, cut", upd(kText, {{"text", " " + long_text}}),
         [&](map::Layout& l) { txt(l).text = (" " + long_text).substr(0, 5000); }},
        {"size 1", upd(kText, {{"size", 1}}), [&](map::Layout& l) { txt(l).size = 2; }},
        {"size 900", upd(kText, {{"size", 900}}), [&](map::Layout& l) { txt(l).size = 400; }},
        {"colour, bold and style",
         upd(kText, {{"color", "#11223344"},
                     {"bold", true},
                     {"italic", "yes"},
                     {"align", "center"},
                     {"letterSpacing", 80},
                     {"font", "sans"}}),
         [&](map::Layout& l) {
             txt(l).color = Color::rgba(0x11, 0x22, 0x33, 0x44);
             txt(l).bold = true;
             txt(l).italic = true;
             txt(l).align = map::TextAlign::Center;
             txt(l).letter_spacing = 50;
         }},
        {"a non-string text ignored", upd(kText, {{"text", 5}, {"bold", 1}}), [](map::Layout&) {}},
        {"a legend's title, classes and layers",
         upd(kLegend, {{"title", long_title},
                       {"allClasses", true},
                       {"hideOther", "yes"},
                       {"exclude", json::array({"pop", "Pop", "Shade"})}}),
         [&](map::Layout& l) {
             auto& k = upd_kind<Kind::Legend>(upd_element(l, kLegend));
             k.title = long_title.substr(0, 200);
             k.all_classes = true;
             k.hide_other = true;
             k.exclude = {"Pop", "Shade"};
         }},
    });
    upd_expect_refusals({
        {"a font on a frame", upd(kFrame, {{"font", "serif"}}), "only text elements take a font"},
        {"an unknown font", upd(kText, {{"font", "mono"}}), "unknown font 'mono' (sans or serif)"},
        {"a bad italic", upd(kText, {{"italic", "maybe"}}), "italic must be true or false"},
        {"a bad text colour", upd(kText, {{"color", "#1234567"}}),
         "color must be #RRGGBB or #RRGGBBAA"},
        {"exclude on a table", upd(kTable, {{"exclude", json::array()}}),
         "only legends leave layers out"},
        {"exclude of an unknown layer", upd(kLegend, {{"exclude", json::array({"Atlantis"})}}),
         "no layer 'Atlantis' in map 'World'"},
    });

    // [] lists every layer again.
    auto s = upd_session();
    upd_kind<Kind::Legend>(upd_element(s->project.layouts[0], kLegend)).exclude = {"Pop"};
    ASSERT_TRUE(s->run("layout.update", upd(kLegend, {{"exclude", json::array()}})));
    EXPECT_TRUE(
        upd_kind<Kind::Legend>(upd_element(s->project.layouts[0], kLegend)).exclude.empty());
}

TEST(LayoutUpdate, WarnsWhenASerifTextHasNoSerifFont) {
    auto s = upd_session();
    const auto r = s->run("layout.update", upd(kText, {{"font", " Serif"}}));
    ASSERT_TRUE(r) << r.error();
    if (layout::serif_missing(map::FontFamily::Serif)) {
        EXPECT_EQ(*r, (json{{"warning", layout::kSerifWarning}}));
    } else {
        EXPECT_TRUE(r->is_null()) << r->dump();
    }
    EXPECT_EQ(upd_kind<Kind::Text>(upd_element(s->project.layouts[0], kText)).font,
              map::FontFamily::Serif);

    // A text already serif warns only when the font is given again.
    const auto again = s->run("layout.update", upd(kText, {{"size", 12}}));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->is_null()) << again->dump();
    const auto sans = s->run("layout.update", upd(kText, {{"font", "sans"}}));
    ASSERT_TRUE(sans) << sans.error();
    EXPECT_TRUE(sans->is_null()) << sans->dump();
}

TEST(LayoutUpdate, ARefusalChangesNothingItHadRead) {
    // Called straight, without the session's snapshot behind it.
    struct Case {
        const char* name;
        json params;
        std::string error;
    };
    const Case cases[] = {
        {"a move with a bad colour", upd(kText, {{"x", 33}, {"name", "New"}, {"color", "red"}}),
         "color must be #RRGGBB or #RRGGBBAA"},
        {"a frame's changes with a bad map",
         upd(kFrame, {{"scale", 1000}, {"grid", true}, {"bearing", 3}, {"map", "Nowhere"}}),
         "no map 'Nowhere'"},
        {"a colour bar turned with a bad tick side",
         upd(kColorbar, {{"orientation", "vertical"}, {"tickSide", "middle"}}),
         "unknown tickSide 'middle' (below, above, right or left)"},
        {"a line turned with a bad colour", upd(kLine, {{"angle", 90}, {"color", "#zzzzzz"}}),
         "color must be #RRGGBB or #RRGGBBAA"},
        {"an ellipse styled, with a radius", upd(kEllipse, {{"fill", "#ffffff"}, {"radius", 1}}),
         "only a rectangle rounds its corners"},
        {"a legend with a font", upd(kLegend, {{"title", "New"}, {"font", "serif"}}),
         "only text elements take a font"},
    };
    for (const auto& c : cases) {
        auto s = upd_session();
        const map::Layout before = s->project.layouts.at(0);
        const auto r = layout::run_update(*s, c.params);
        EXPECT_EQ(upd_answer(r), c.error) << c.name;
        EXPECT_EQ(s->project.layouts.at(0), before) << c.name;
        tests::expect_layout_refusal(*s, "layout.update", c.params, c.error, c.name);
    }
}

TEST(LayoutUpdate, IsOneUndoStep) {
    auto s = upd_session();
    const map::Layout before = s->project.layouts.at(0);
    ASSERT_TRUE(s->run("layout.update", upd(kFrame, {{"x", 30}, {"scale", 2000}})));
    const map::Layout after = s->project.layouts.at(0);
    EXPECT_NE(after, before);
    EXPECT_TRUE(s->undo());
    EXPECT_EQ(s->project.layouts.at(0), before);
    EXPECT_TRUE(s->redo());
    EXPECT_EQ(s->project.layouts.at(0), after);
}

}  // namespace layout_update_test
}  // namespace orvella::engine
