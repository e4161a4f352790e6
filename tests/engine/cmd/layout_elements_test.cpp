// Adding layout elements through the session: the kind checks and their
// order, the default boxes on an A4 landscape page, each kind's defaults and
// overrides, lines given an angle, tables, charts and colour bars over the
// frame's map, grids and extent indicators on frames, pictures from files,
// and refusals that leave the layout as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "gdal_fixtures.hpp"
#include "layout_refusal.hpp"
#include "map/map.hpp"
#include "render/logo/logo.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace layout_elements_test {

using map::Color;
using map::ElementKind;
using nlohmann::json;

constexpr double kLeW = 297.0;
constexpr double kLeH = 210.0;

// The World Atlas sample with one open A4 landscape layout holding `frames`
// map frames of the World map (ids 1, 2, ...).
std::unique_ptr<Session> le_session(int frames = 1, double width = kLeW, double height = kLeH) {
    auto session = std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
    map::Layout l;
    l.name = "Layout";
    l.width = width;
    l.height = height;
    for (int i = 0; i < frames; ++i) {
        ElementKind::MapFrame f;
        f.map = "World";
        f.center = {0.0, 0.0};
        f.scale = 50'000'000.0;
        l.push_element("Map Frame", 10.0, 20.0, 200.0, 150.0, f);
    }
    session->project.layouts.push_back(std::move(l));
    session->open_layout = 0;
    return session;
}

// A layer of the World map's data kind: a raster when asked, else a point
// layer with the given fields.
map::Layer le_layer(std::uint32_t id, std::string name, bool raster,
                    std::vector<data::Field> fields = {}) {
    map::Layer l = map::Layer::from_dataset(
        id, data::Dataset(name, geom::GeometryType::Point, std::move(fields)));
    l.name = std::move(name);
    if (raster) l.raster.emplace();
    return l;
}

map::Map& le_world(Session& s) {
    return s.project.maps.at(0);
}

const map::Element& le_element(const Session& s, std::uint32_t id) {
    for (const auto& e : s.project.layouts.at(0).elements) {
        if (e.id == id) return e;
    }
    throw std::runtime_error("no element " + std::to_string(id));
}

template <class K>
const K& le_kind(const Session& s, std::uint32_t id) {
    const K* k = le_element(s, id).kind.get_if<K>();
    if (!k) throw std::runtime_error("element " + std::to_string(id) + " is of another kind");
    return *k;
}

std::string le_error(const CommandResult& r) {
    return r ? std::string("(no error) ") + r->dump() : r.error();
}

// Adds an element and gives its id, failing the test when it is refused.
std::uint32_t le_add(Session& s, const json& params) {
    const auto r = s.run("layout.addElement", params);
    if (!r) {
        ADD_FAILURE() << params.dump() << ": " << r.error();
        return 0;
    }
    return r->at("element").get<std::uint32_t>();
}

std::string le_logo_png() {
    const auto logo = render::logo::image(48);
    if (!logo) return {};
    const auto png = logo->encode_png();
    return {png.begin(), png.end()};
}

TEST(LayoutAddElement, ChecksTheKindAndItsOptionsFirst) {
    const auto held = le_session();
    Session& s = *held;
    struct Case {
        const char* what;
        json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no kind", json::object(), "kind is required"},
        {"a number as kind", {{"kind", 3}}, "kind is required"},
        {"not an object", json::array({"text"}), "kind is required"},
        {"letter case counts", {{"kind", "Text"}}, "unknown element kind 'Text'"},
        {"an unknown word", {{"kind", "compass rose"}}, "unknown element kind 'compass rose'"},
        {"exclude off a legend",
         {{"kind", "text"}, {"exclude", json::array()}},
         "only legends leave layers out"},
        {"font off a text",
         {{"kind", "legend"}, {"font", "serif"}},
         "only text elements take a font"},
        {"font before the unknown kind",
         {{"kind", "Text"}, {"font", "sans"}},
         "only text elements take a font"},
        {"radius off a rectangle",
         {{"kind", "ellipse"}, {"radius", 3}},
         "only a rectangle rounds its corners"},
        {"exclude before font",
         {{"kind", "circle"}, {"exclude", json::array()}, {"font", "sans"}},
         "only legends leave layers out"},
        {"an unknown layout", {{"kind", "text"}, {"layout", "Elsewhere"}}, "no layout 'Elsewhere'"},
        {"a picture without image or path",
         {{"kind", "picture"}},
         "a picture needs an image or a path"},
        {"a picture of garbage",
         {{"kind", "picture"}, {"image", "AAAA"}},
         "the picture isn't a PNG or JPEG image"},
        {"a frame that is no map frame",
         {{"kind", "northArrow"}, {"frame", 9}},
         "element 9 isn't a map frame"},
        {"bad north arrow style",
         {{"kind", "northArrow"}, {"style", "rose"}},
         "unknown north arrow style 'rose' (classic, compass, triangle or star)"},
        {"bad scale units",
         {{"kind", "scaleBar"}, {"units", "leagues"}},
         "unknown units 'leagues' (auto, kilometers, meters, miles or feet)"},
        {"a legend leaving out a stranger",
         {{"kind", "legend"}, {"exclude", json::array({"Moons"})}},
         "no layer 'Moons' in map 'World'"},
        {"bad text colour",
         {{"kind", "text"}, {"color", "navy"}},
         "color must be #RRGGBB or #RRGGBBAA"},
        {"bad alignment",
         {{"kind", "dynamicText"}, {"align", "middle"}},
         "unknown alignment 'middle' (left, center or right)"},
        {"bad font word",
         {{"kind", "text"}, {"font", "mono"}},
         "unknown font 'mono' (sans or serif)"},
        {"a zero-wide text",
         {{"kind", "text"}, {"w", 0}},
         "element sizes are more than 0 and up to 5000 mm"},
        {"bad fill", {{"kind", "rectangle"}, {"fill", "red"}}, "fill must be #RRGGBB or #RRGGBBAA"},
        {"negative radius",
         {{"kind", "rectangle"}, {"radius", -1}},
         "radius is millimetres, 0 or more"},
        {"width as words", {{"kind", "circle"}, {"width", "thick"}}, "width is a number of points"},
        {"bad head",
         {{"kind", "line"}, {"head", "fork"}},
         "unknown arrowhead \"fork\" (none, end, start or both)"},
        {"bad dir",
         {{"kind", "line"}, {"dir", 4}},
         "unknown line direction 4 (horizontal, vertical, falling or rising)"},
        {"angle as words", {{"kind", "line"}, {"angle", "steep"}}, "angle is a number of degrees"},
        {"dir with angle",
         {{"kind", "arrow"}, {"angle", 90}, {"dir", "vertical"}},
         "give a line a dir or an angle, not both"},
        {"length as words",
         {{"kind", "line"}, {"angle", 10}, {"length", "long"}},
         "length is a number of mm"},
        {"negative length",
         {{"kind", "arrow"}, {"angle", 90}, {"length", -3}},
         "length is more than 0 mm"},
        {"zero length",
         {{"kind", "line"}, {"angle", 0}, {"length", 0}},
         "length is more than 0 mm"},
        {"an angled line placed far off",
         {{"kind", "line"}, {"angle", 0}, {"x", 6000}},
         "element positions are up to 5000 mm"},
        {"bad orientation",
         {{"kind", "colorbar"}, {"orientation", "Diagonal"}},
         "unknown orientation 'diagonal' (horizontal or vertical)"},
        {"bad tick side",
         {{"kind", "colorbar"}, {"tickSide", "inside"}},
         "unknown tickSide 'inside' (below, above, right or left)"},
        {"a colour bar on a vector layer",
         {{"kind", "colorbar"}, {"layer", "Cities"}},
         "no raster layer 'Cities' in World"},
        {"a table of a stranger",
         {{"kind", "table"}, {"layer", "Moons"}},
         "no such layer in the frame's map"},
        {"a chart of a missing field",
         {{"kind", "chart"}, {"field", "altitude"}},
         "no field 'altitude'"},
        {"a grid with a bad style",
         {{"kind", "grid"}, {"style", "dots"}},
         "unknown grid style 'dots' (lines, ticks or linesAndTicks)"},
        {"an indicator without of",
         {{"kind", "extentIndicator"}},
         "of (the frame to outline) is required"},
        {"an indicator of a text number",
         {{"kind", "extentIndicator"}, {"of", "2"}},
         "of (the frame to outline) is required"},
        {"an indicator of a fraction",
         {{"kind", "extentIndicator"}, {"of", 1.5}},
         "of (the frame to outline) is required"},
        {"an indicator of itself",
         {{"kind", "extentIndicator"}, {"of", 1}},
         "of must be another map frame"},
        {"an indicator of nothing",
         {{"kind", "extentIndicator"}, {"of", 44}},
         "of must be another map frame"},
    };
    for (const auto& c : cases) {
        tests::expect_layout_refusal(s, "layout.addElement", c.params, c.error, c.what);
    }
}

TEST(LayoutAddElement, RefusesMisplacedOptionsWithoutALayout) {
    auto session = std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
    Session& s = *session;
    const auto font = s.run("layout.addElement", json{{"kind", "legend"}, {"font", "serif"}});
    EXPECT_EQ(le_error(font), "only text elements take a font");
    const auto text = s.run("layout.addElement", json{{"kind", "text"}});
    EXPECT_EQ(le_error(text), "open a layout first");
}

TEST(LayoutAddElement, PlacesDefaultBoxesByThePage) {
    struct Case {
        const char* what;
        json params;
        std::string name;
        double x, y, w, h;
    };
    const std::string png64 = base::base64_encode(le_logo_png());
    const std::vector<Case> cases = {
        {"north arrow", {{"kind", "northArrow"}}, "North Arrow", 267, 15, 16, 24},
        {"scale bar", {{"kind", "scaleBar"}}, "Scale Bar", 15, 185, 70, 12},
        {"legend", {{"kind", "legend"}}, "Legend", 227, 45, 60, 80},
        {"picture", {{"kind", "picture"}, {"image", png64}}, "Picture", 237, 160, 45, 35},
        {"colorbar", {{"kind", "colorbar"}}, "Colorbar", 15, 165, 80, 16},
        {"vertical colorbar",
         {{"kind", "colorbar"}, {"orientation", " Vertical "}},
         "Colorbar",
         257,
         80,
         25,
         80},
        {"table", {{"kind", "table"}}, "Table Frame", 15, 126, 148.5, 73.5},
        {"chart", {{"kind", "chart"}}, "Chart Frame", 163.35, 126, 118.8, 73.5},
        {"circle", {{"kind", "circle"}}, "Circle", 122.25, 78.75, 52.5, 52.5},
        {"ellipse", {{"kind", "ellipse"}}, "Ellipse", 109.125, 78.75, 78.75, 52.5},
        {"line", {{"kind", "line"}}, "Line", 106.5, 102, 84, 6},
        {"vertical line", {{"kind", "line"}, {"dir", "vertical"}}, "Line", 145.5, 63, 6, 84},
        {"rising arrow", {{"kind", "arrow"}, {"dir", "rising"}}, "Arrow", 106.5, 79.8, 84, 50.4},
        {"length without angle is not read",
         {{"kind", "line"}, {"length", 50}},
         "Line",
         106.5,
         102,
         84,
         6},
        {"text", {{"kind", "text"}}, "Text", 15, 12, 120, 8},
        {"dynamic text", {{"kind", "dynamicText"}}, "Dynamic Text", 15, 12, 120, 8},
        {"a big text", {{"kind", "text"}, {"size", 30}}, "Text", 15, 12, 120, 15},
        {"neatline", {{"kind", "rectangle"}}, "Neatline", 5, 5, 287, 200},
        {"neatline, x null", {{"kind", "rectangle"}, {"x", nullptr}}, "Neatline", 5, 5, 287, 200},
        {"rectangle once placed",
         {{"kind", "rectangle"}, {"x", 10}},
         "Rectangle",
         10,
         84,
         59.4,
         42},
        {"given sides stay",
         {{"kind", "legend"}, {"w", 400}, {"h", "30"}},
         "Legend",
         227,
         45,
         400,
         30},
    };
    for (const auto& c : cases) {
        const auto held = le_session();
        Session& s = *held;
        const auto r = s.run("layout.addElement", c.params);
        ASSERT_TRUE(r) << c.what << ": " << le_error(r);
        EXPECT_EQ(*r, (json{{"element", 2}})) << c.what;
        const map::Element& e = le_element(s, 2);
        EXPECT_EQ(e.name, c.name) << c.what;
        EXPECT_NEAR(e.x, c.x, 1e-9) << c.what;
        EXPECT_NEAR(e.y, c.y, 1e-9) << c.what;
        EXPECT_NEAR(e.w, c.w, 1e-9) << c.what;
        EXPECT_NEAR(e.h, c.h, 1e-9) << c.what;
        EXPECT_TRUE(e.visible) << c.what;
        EXPECT_FALSE(e.locked) << c.what;
    }
}

TEST(LayoutAddElement, FitsDefaultBoxesToASmallPage) {
    // On a 40 x 30 mm page a legend's 60 x 80 default becomes 30 x 20.
    const auto held = le_session(1, 40.0, 30.0);
    Session& s = *held;
    const std::uint32_t id = le_add(s, {{"kind", "legend"}});
    EXPECT_DOUBLE_EQ(le_element(s, id).w, 30.0);
    EXPECT_DOUBLE_EQ(le_element(s, id).h, 20.0);
    // A circle's side is at least 5 mm, centred on the page.
    const std::uint32_t circle = le_add(s, {{"kind", "circle"}});
    EXPECT_DOUBLE_EQ(le_element(s, circle).w, 7.5);
    EXPECT_DOUBLE_EQ(le_element(s, circle).x, 16.25);
}

TEST(LayoutAddElement, GivesEachKindItsDefaultOptions) {
    const auto held = le_session();
    Session& s = *held;
    const Color ink = Color::rgba(34, 34, 34, 255);

    const auto& arrow = le_kind<ElementKind::NorthArrow>(s, le_add(s, {{"kind", "northArrow"}}));
    EXPECT_EQ(arrow, (ElementKind::NorthArrow{1, map::NorthArrowStyle::Classic, ink, ink}));

    const auto& bar = le_kind<ElementKind::ScaleBar>(
        s, le_add(s, {{"kind", "scaleBar"}, {"divisions", 12.4}, {"style", "STEPPED"}}));
    EXPECT_EQ(bar,
              (ElementKind::ScaleBar{1, map::ScaleUnits::Auto, 10, map::ScaleBarStyle::Stepped}));

    const auto& legend = le_kind<ElementKind::Legend>(s, le_add(s, {{"kind", "legend"}}));
    EXPECT_EQ(legend, (ElementKind::Legend{1, "Legend", false, false, {}}));
    const auto& named = le_kind<ElementKind::Legend>(
        s, le_add(s, {{"kind", "legend"},
                      {"title", std::string(250, 'T')},
                      {"allClasses", "yes"},
                      {"hideOther", true},
                      {"exclude", json::array({"cities", "CITIES", " Lakes "})}}));
    EXPECT_EQ(named,
              (ElementKind::Legend{1, std::string(200, 'T'), true, true, {"Cities", "Lakes"}}));

    const auto& text = le_kind<ElementKind::Text>(s, le_add(s, {{"kind", "text"}}));
    EXPECT_EQ(text, (ElementKind::Text{"Text", 12.0, Color::rgba(31, 41, 55, 255), false, false,
                                       map::TextAlign::Left, 0.0, map::FontFamily::Sans}));
    const auto& styled = le_kind<ElementKind::Text>(s, le_add(s, {{"kind", "text"},
                                                                  {"text", "Hello"},
                                                                  {"bold", "on"},
                                                                  {"italic", " yes "},
                                                                  {"align", "Centre"},
                                                                  {"letterSpacing", 80},
                                                                  {"color", "#10203040"}}));
    EXPECT_EQ(styled, (ElementKind::Text{"Hello", 12.0, Color::rgba(16, 32, 48, 64), true, true,
                                         map::TextAlign::Center, 50.0, map::FontFamily::Sans}));

    const auto& rect = le_kind<ElementKind::Rectangle>(s, le_add(s, {{"kind", "rectangle"}}));
    EXPECT_EQ(rect, (ElementKind::Rectangle{Color::rgba(0, 0, 0, 0), ink, 1.0, 0.0}));
    const auto& rounded = le_kind<ElementKind::Rectangle>(s, le_add(s, {{"kind", "rectangle"},
                                                                        {"radius", 80},
                                                                        {"width", 70},
                                                                        {"color", "#ff0000"},
                                                                        {"fill", "#00ff0080"}}));
    EXPECT_EQ(rounded, (ElementKind::Rectangle{Color::rgba(0, 255, 0, 128),
                                               Color::rgba(255, 0, 0, 255), 50.0, 50.0}));

    const auto& ellipse =
        le_kind<ElementKind::Ellipse>(s, le_add(s, {{"kind", "ellipse"}, {"width", 0}}));
    EXPECT_EQ(ellipse, (ElementKind::Ellipse{Color::rgba(0, 0, 0, 0), ink, 0.0}));

    const auto& line = le_kind<ElementKind::Line>(s, le_add(s, {{"kind", "line"}}));
    EXPECT_EQ(line,
              (ElementKind::Line{ink, 1.0, map::LineDirection::Horizontal, map::ArrowHead::None}));
    const auto& thin = le_kind<ElementKind::Line>(
        s, le_add(s, {{"kind", "arrow"}, {"width", 0}, {"dir", "falling"}}));
    EXPECT_EQ(thin,
              (ElementKind::Line{ink, 0.1, map::LineDirection::Falling, map::ArrowHead::End}));
    const auto& arrow_line = le_kind<ElementKind::Line>(s, le_add(s, {{"kind", "arrow"}}));
    EXPECT_DOUBLE_EQ(arrow_line.width, 1.5);
}

TEST(LayoutAddElement, NamesLinesByTheirHead) {
    struct Case {
        const char* what;
        json params;
        std::string name;
        map::ArrowHead head;
    };
    const std::vector<Case> cases = {
        {"a line", {{"kind", "line"}}, "Line", map::ArrowHead::None},
        {"a line with a head", {{"kind", "line"}, {"head", "end"}}, "Arrow", map::ArrowHead::End},
        {"an arrow", {{"kind", "arrow"}}, "Arrow", map::ArrowHead::End},
        {"an arrow without a head",
         {{"kind", "arrow"}, {"head", "none"}},
         "Line",
         map::ArrowHead::None},
        {"an arrow, head null",
         {{"kind", "arrow"}, {"head", nullptr}},
         "Arrow",
         map::ArrowHead::End},
        {"two heads", {{"kind", "line"}, {"head", " BOTH"}}, "Arrow", map::ArrowHead::Both},
    };
    for (const auto& c : cases) {
        const auto held = le_session();
        Session& s = *held;
        const std::uint32_t id = le_add(s, c.params);
        EXPECT_EQ(le_element(s, id).name, c.name) << c.what;
        EXPECT_EQ(le_kind<ElementKind::Line>(s, id).head, c.head) << c.what;
    }
}

TEST(LayoutAddElement, TurnsALineByItsAngle) {
    struct Case {
        const char* what;
        json params;
        double x, y, w, h;
        map::LineDirection dir;
        map::ArrowHead head;
    };
    using D = map::LineDirection;
    using A = map::ArrowHead;
    const std::vector<Case> cases = {
        {"pointing up",
         {{"kind", "arrow"}, {"angle", 90}, {"length", 50}},
         145.5,
         80,
         6,
         50,
         D::Vertical,
         A::Start},
        {"moved by x",
         {{"kind", "arrow"}, {"angle", 90}, {"length", 50}, {"x", 20}},
         20,
         80,
         6,
         50,
         D::Vertical,
         A::Start},
        {"moved by y as text",
         {{"kind", "arrow"}, {"angle", 90}, {"length", 50}, {"y", "-5000"}},
         145.5,
         -5000,
         6,
         50,
         D::Vertical,
         A::Start},
        {"w and h have no say",
         {{"kind", "arrow"}, {"angle", 90}, {"length", 50}, {"w", 300}, {"h", 0}},
         145.5,
         80,
         6,
         50,
         D::Vertical,
         A::Start},
        {"pointing right, default length",
         {{"kind", "arrow"}, {"angle", 0}},
         106.5,
         102,
         84,
         6,
         D::Horizontal,
         A::End},
        {"pointing left",
         {{"kind", "arrow"}, {"angle", 180}, {"length", 40}},
         128.5,
         102,
         40,
         6,
         D::Horizontal,
         A::Start},
        {"a plain line slanted up",
         {{"kind", "line"}, {"angle", 45}, {"length", 10}},
         148.5 - 5 / std::sqrt(2.0),
         105 - 5 / std::sqrt(2.0),
         10 / std::sqrt(2.0),
         10 / std::sqrt(2.0),
         D::Rising,
         A::None},
        {"dir null with an angle",
         {{"kind", "line"}, {"angle", 0}, {"dir", nullptr}},
         106.5,
         102,
         84,
         6,
         D::Horizontal,
         A::None},
    };
    for (const auto& c : cases) {
        const auto held = le_session();
        Session& s = *held;
        const std::uint32_t id = le_add(s, c.params);
        const map::Element& e = le_element(s, id);
        EXPECT_NEAR(e.x, c.x, 1e-9) << c.what;
        EXPECT_NEAR(e.y, c.y, 1e-9) << c.what;
        EXPECT_NEAR(e.w, c.w, 1e-9) << c.what;
        EXPECT_NEAR(e.h, c.h, 1e-9) << c.what;
        EXPECT_EQ(le_kind<ElementKind::Line>(s, id).dir, c.dir) << c.what;
        EXPECT_EQ(le_kind<ElementKind::Line>(s, id).head, c.head) << c.what;
    }
    const auto held = le_session();
    EXPECT_EQ(le_element(*held, le_add(*held, {{"kind", "arrow"}, {"angle", 90}})).name, "Arrow");
}

TEST(LayoutAddElement, HoldsTextSizesAndCutsLongTexts) {
    struct Case {
        const char* what;
        json params;
        std::string text;
        double size;
        double h;
    };
    const std::string long_text(6000, 'x');
    const std::string accents = std::string(4999, 'a') + "\xC3\xA9\xC3\xA9";
    const std::vector<Case> cases = {
        {"size 30", {{"kind", "text"}, {"size", 30}}, "Text", 30, 15},
        {"size 1 is 2", {{"kind", "text"}, {"size", 1}}, "Text", 2, 8},
        {"size 900 is 400", {{"kind", "text"}, {"size", 900}}, "Text", 400, 200},
        {"size as text", {{"kind", "text"}, {"size", "20"}}, "Text", 20, 10},
        {"size as words falls back", {{"kind", "text"}, {"size", "big"}}, "Text", 12, 8},
        {"6000 characters", {{"kind", "text"}, {"text", long_text}}, std::string(5000, 'x'), 12, 8},
        {"characters, not bytes",
         {{"kind", "text"}, {"text", accents}},
         std::string(4999, 'a') + "\xC3\xA9",
         12,
         8},
        {"a number as text falls back", {{"kind", "text"}, {"text", 5}}, "Text", 12, 8},
        {"dynamic text", {{"kind", "dynamicText"}}, "{map} · {scale} · {date}", 12, 8},
        {"dynamic text given", {{"kind", "dynamicText"}, {"text", "{page}"}}, "{page}", 12, 8},
    };
    for (const auto& c : cases) {
        const auto held = le_session();
        Session& s = *held;
        const std::uint32_t id = le_add(s, c.params);
        const auto& k = le_kind<ElementKind::Text>(s, id);
        EXPECT_EQ(k.text, c.text) << c.what;
        EXPECT_DOUBLE_EQ(k.size, c.size) << c.what;
        EXPECT_DOUBLE_EQ(le_element(s, id).h, c.h) << c.what;
    }
}

// Adding a serif text and switching a text to serif, where no serif font is
// found: 0 when both warn and keep the choice.
int le_serif_warnings() {
    const auto held = le_session();
    Session& s = *held;
    const json warned{{"element", 2}, {"warning", layout::kSerifWarning}};
    const json changed_warning{{"warning", layout::kSerifWarning}};
    const auto added = s.run("layout.addElement", json{{"kind", "text"}, {"font", "serif"}});
    const auto sans = s.run("layout.addElement", json{{"kind", "text"}});
    const auto changed = s.run("layout.update", json{{"element", 3}, {"font", "serif"}});
    const bool ok = added && *added == warned && sans && changed && *changed == changed_warning &&
                    le_kind<ElementKind::Text>(s, 2).font == map::FontFamily::Serif &&
                    le_kind<ElementKind::Text>(s, 3).font == map::FontFamily::Serif;
    return ok ? 0 : 1;
}

// The font sets are looked for once per process, so this runs in a fresh one
// limited to the built-in font, which has no serif.
TEST(LayoutAddElement, WarnsWhereNoSerifIsInstalled) {
    const tests::ScopedEnv builtin_only("ORVELLA_BUILTIN_FONTS", "");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(le_serif_warnings()), ::testing::ExitedWithCode(0), "");
}

TEST(LayoutAddElement, WarnsOfAMissingSerifAndKeepsTheChoice) {
    const auto held = le_session();
    Session& s = *held;
    const auto r = s.run("layout.addElement", json{{"kind", "text"}, {"font", "serif"}});
    ASSERT_TRUE(r) << le_error(r);
    json want{{"element", 2}};
    if (layout::serif_missing(map::FontFamily::Serif)) want["warning"] = layout::kSerifWarning;
    EXPECT_EQ(*r, want);
    EXPECT_EQ(le_kind<ElementKind::Text>(s, 2).font, map::FontFamily::Serif);

    const auto sans =
        s.run("layout.addElement", json{{"kind", "dynamicText"}, {"font", "Sans-Serif"}});
    ASSERT_TRUE(sans) << le_error(sans);
    EXPECT_EQ(*sans, (json{{"element", 3}}));
    EXPECT_EQ(le_kind<ElementKind::Text>(s, 3).font, map::FontFamily::Sans);
    // A null exclude is no exclude at all.
    EXPECT_TRUE(s.run("layout.addElement", json{{"kind", "text"}, {"exclude", nullptr}}));
}

TEST(LayoutAddElement, ReadsTableRows) {
    struct Case {
        const char* what;
        json rows;
        std::uint64_t want;
    };
    const std::vector<Case> cases = {
        {"absent", nullptr, 12},
        {"0 is 1", 0, 1},
        {"1000 is 500", 1000, 500},
        {"fractional", 5.5, 12},
        {"negative", -3, 12},
        {"text", "7", 12},
        {"seven", 7, 7},
        {"whole with a point", 7.0, 7},
    };
    for (const auto& c : cases) {
        const auto held = le_session();
        Session& s = *held;
        json params{{"kind", "table"}};
        if (!c.rows.is_null()) params["rows"] = c.rows;
        const auto& t = le_kind<ElementKind::Table>(s, le_add(s, params));
        EXPECT_EQ(t.rows, c.want) << c.what;
        EXPECT_EQ(t.frame, 1u) << c.what;
    }
}

TEST(LayoutAddElement, TiesTablesAndChartsToAFeatureLayerOfTheFramesMap) {
    const auto held = le_session();
    Session& s = *held;
    map::Map& world = le_world(s);
    ASSERT_FALSE(world.layers.empty());
    // Put a raster and a graphics layer on top: neither is a table's default.
    world.layers.insert(world.layers.begin(), le_layer(90, "Shade", true));
    map::Layer marks =
        le_layer(91, "Marks", false, {data::Field::make("n", data::FieldType::Integer)});
    marks.graphics = true;
    world.layers.insert(world.layers.begin() + 1, std::move(marks));
    world.layers.push_back(le_layer(92, "Notes", false,
                                    {data::Field::make("Title", data::FieldType::Text),
                                     data::Field::make("Kind", data::FieldType::Text)}));
    world.layers.push_back(le_layer(93, "Counts", false,
                                    {data::Field::make("Label", data::FieldType::Text),
                                     data::Field::make("Flag", data::FieldType::Boolean),
                                     data::Field::make("Total", data::FieldType::Double),
                                     data::Field::make("Count", data::FieldType::Integer)}));
    const map::Layer& first = world.layers[2];

    const auto& table = le_kind<ElementKind::Table>(s, le_add(s, {{"kind", "table"}}));
    EXPECT_EQ(table.layer, first.name);
    // Named, any kind goes and the map's own spelling is kept.
    EXPECT_EQ(
        le_kind<ElementKind::Table>(s, le_add(s, {{"kind", "table"}, {"layer", "SHADE"}})).layer,
        "Shade");
    tests::expect_layout_refusal(s, "layout.addElement", {{"kind", "table"}, {"layer", " Shade"}},
                                 "no such layer in the frame's map", "names are not trimmed");

    const auto& counts = le_kind<ElementKind::Chart>(
        s, le_add(s, {{"kind", "chart"}, {"layer", "counts"}, {"label", "LABEL"}}));
    EXPECT_EQ(counts, (ElementKind::Chart{1, "Counts", "Total", std::string("Label")}));
    const auto& by_field = le_kind<ElementKind::Chart>(
        s,
        le_add(s, {{"kind", "chart"}, {"layer", "Counts"}, {"field", "count"}, {"label", "none"}}));
    EXPECT_EQ(by_field, (ElementKind::Chart{1, "Counts", "Count", std::nullopt}));
    // A named field need not be numeric.
    EXPECT_EQ(le_kind<ElementKind::Chart>(
                  s, le_add(s, {{"kind", "chart"}, {"layer", "Notes"}, {"field", "kind"}}))
                  .field,
              "Kind");
    tests::expect_layout_refusal(s, "layout.addElement", {{"kind", "chart"}, {"layer", "Notes"}},
                                 "the layer has no numeric field", "only text fields");

    // A frame whose map is gone.
    s.project.layouts[0].elements[0].kind.get_if<ElementKind::MapFrame>()->map = "Atlantis";
    tests::expect_layout_refusal(s, "layout.addElement", {{"kind", "table"}}, "no map 'Atlantis'",
                                 "the frame's map is gone");
}

TEST(LayoutAddElement, PicksTheColourBarsRaster) {
    const auto held = le_session();
    Session& s = *held;
    // Without a raster layer: no title, no layer.
    const auto& bare = le_kind<ElementKind::Colorbar>(s, le_add(s, {{"kind", "colorbar"}}));
    EXPECT_EQ(bare, (ElementKind::Colorbar{1, std::nullopt, "", map::Orientation::Horizontal, 5,
                                           map::TickSide::End, false}));

    map::Map& world = le_world(s);
    world.layers.insert(world.layers.begin() + 1, le_layer(90, "Elevation", true));
    world.layers.push_back(le_layer(91, "Slope", true));
    const auto& blanks =
        le_kind<ElementKind::Colorbar>(s, le_add(s, {{"kind", "colorbar"}, {"layer", "   "}}));
    EXPECT_EQ(blanks.layer, std::nullopt);
    EXPECT_EQ(blanks.title, "Elevation");

    const auto& named = le_kind<ElementKind::Colorbar>(s, le_add(s, {{"kind", "colorbar"},
                                                                     {"layer", " slope "},
                                                                     {"ticks", 7.5},
                                                                     {"tickSide", "above"},
                                                                     {"reverse", true},
                                                                     {"orientation", "vertical"}}));
    EXPECT_EQ(named,
              (ElementKind::Colorbar{1, std::string("Slope"), "Slope", map::Orientation::Vertical,
                                     8, map::TickSide::Start, true}));
    const auto& titled = le_kind<ElementKind::Colorbar>(
        s, le_add(s, {{"kind", "colorbar"}, {"title", "Height (m)"}, {"ticks", 40}}));
    EXPECT_EQ(titled.title, "Height (m)");
    EXPECT_EQ(titled.ticks, 21u);
}

TEST(LayoutAddElement, NeedsAMapFrameForEveryFrameBoundKind) {
    const auto held = le_session(0);
    Session& s = *held;
    s.project.layouts[0].push_element("Text", 1, 1, 10, 10, ElementKind::Text{});
    for (const char* kind :
         {"northArrow", "scaleBar", "legend", "colorbar", "table", "chart", "grid"}) {
        tests::expect_layout_refusal(s, "layout.addElement", {{"kind", kind}},
                                     "add a map frame first", kind);
    }
    tests::expect_layout_refusal(s, "layout.addElement", {{"kind", "extentIndicator"}, {"of", 1}},
                                 "add a map frame first", "extentIndicator");

    // "frame" as a text is no id: the first map frame is taken.
    const auto two = le_session(2);
    const std::uint32_t id = le_add(*two, {{"kind", "scaleBar"}, {"frame", "2"}});
    EXPECT_EQ(le_kind<ElementKind::ScaleBar>(*two, id).frame, 1u);
    const std::uint32_t second = le_add(*two, {{"kind", "legend"}, {"frame", 2}});
    EXPECT_EQ(le_kind<ElementKind::Legend>(*two, second).frame, 2u);
}

TEST(LayoutAddElement, GivesFramesAGrid) {
    const auto held = le_session(2);
    Session& s = *held;
    using Frame = ElementKind::MapFrame;

    const auto first =
        s.run("layout.addElement",
              json{{"kind", "grid"}, {"step", 120}, {"style", "ticks"}, {"frame", 2}});
    ASSERT_TRUE(first) << le_error(first);
    EXPECT_EQ(*first, (json{{"element", 2}}));
    map::Grid want = layout::default_grid();
    want.step = 90.0;
    want.style = map::GridStyle::Ticks;
    EXPECT_EQ(le_kind<Frame>(s, 2).grid, want);
    EXPECT_FALSE(le_kind<Frame>(s, 1).grid);

    // A second call keeps what it does not name.
    ASSERT_TRUE(
        s.run("layout.addElement", json{{"kind", "grid"}, {"frame", 2}, {"format", "dms"}}));
    want.format = map::GridFormat::Dms;
    EXPECT_EQ(le_kind<Frame>(s, 2).grid, want);

    // "off" removes it, whatever else is given.
    const auto off = s.run("layout.addElement",
                           json{{"kind", "grid"}, {"frame", 2}, {"off", "yes"}, {"style", "dots"}});
    ASSERT_TRUE(off) << le_error(off);
    EXPECT_FALSE(le_kind<Frame>(s, 2).grid);
    // "off" false reads the options over the default again.
    ASSERT_TRUE(s.run("layout.addElement", json{{"kind", "grid"}, {"off", false}}));
    EXPECT_EQ(le_kind<Frame>(s, 1).grid, layout::default_grid());

    s.project.layouts[0].elements[1].locked = true;
    tests::expect_layout_refusal(s, "layout.addElement", {{"kind", "grid"}, {"frame", 2}},
                                 "'Map Frame' is locked: unlock it first", "locked frame");
    tests::expect_layout_refusal(s, "layout.addElement",
                                 {{"kind", "grid"}, {"frame", 2}, {"off", true}},
                                 "'Map Frame' is locked: unlock it first", "locked frame, off");
    EXPECT_EQ(s.project.layouts[0].elements.size(), 2u);
}

TEST(LayoutAddElement, MakesAFrameOutlineAnother) {
    const auto held = le_session(3);
    Session& s = *held;
    using Frame = ElementKind::MapFrame;

    const auto r = s.run("layout.addElement", json{{"kind", "extentIndicator"}, {"of", 2}});
    ASSERT_TRUE(r) << le_error(r);
    EXPECT_EQ(*r, (json{{"element", 1}}));
    EXPECT_EQ(le_kind<Frame>(s, 1).extent_of, 2u);
    EXPECT_EQ(le_kind<Frame>(s, 1).extent_color, Color::rgba(208, 28, 28, 255));
    EXPECT_DOUBLE_EQ(le_kind<Frame>(s, 1).extent_width, 2.0);

    // Another indicator replaces it, and style starts from the frame's own.
    ASSERT_TRUE(s.run("layout.addElement",
                      json{{"kind", "extentIndicator"}, {"of", 3.0}, {"color", "#0000ff"}}));
    EXPECT_EQ(le_kind<Frame>(s, 1).extent_of, 3u);
    EXPECT_EQ(le_kind<Frame>(s, 1).extent_color, Color::rgba(0, 0, 255, 255));
    ASSERT_TRUE(
        s.run("layout.addElement", json{{"kind", "extentIndicator"}, {"of", 2}, {"width", 40}}));
    EXPECT_EQ(le_kind<Frame>(s, 1).extent_of, 2u);
    EXPECT_EQ(le_kind<Frame>(s, 1).extent_color, Color::rgba(0, 0, 255, 255));
    EXPECT_DOUBLE_EQ(le_kind<Frame>(s, 1).extent_width, 20.0);

    const auto other =
        s.run("layout.addElement",
              json{{"kind", "extentIndicator"}, {"frame", 3}, {"of", 1}, {"width", 0}});
    ASSERT_TRUE(other) << le_error(other);
    EXPECT_EQ(*other, (json{{"element", 3}}));
    EXPECT_DOUBLE_EQ(le_kind<Frame>(s, 3).extent_width, 0.1);

    tests::expect_layout_refusal(s, "layout.addElement",
                                 {{"kind", "extentIndicator"}, {"of", 2}, {"width", "wide"}},
                                 "width must be a number of points", "bad width");
    s.project.layouts[0].push_element("Text", 1, 1, 10, 10, ElementKind::Text{});
    tests::expect_layout_refusal(s, "layout.addElement", {{"kind", "extentIndicator"}, {"of", 4}},
                                 "of must be another map frame", "a text element");
    s.project.layouts[0].elements[0].locked = true;
    tests::expect_layout_refusal(s, "layout.addElement", {{"kind", "extentIndicator"}, {"of", 2}},
                                 "'Map Frame' is locked: unlock it first", "locked frame");
    EXPECT_EQ(s.project.layouts[0].elements.size(), 4u);
}

TEST(LayoutAddElement, StacksNewElementsWithIdsOneApart) {
    const auto held = le_session();
    Session& s = *held;
    const std::uint32_t a = le_add(s, {{"kind", "text"}});
    const std::uint32_t b = le_add(s, {{"kind", "circle"}});
    EXPECT_EQ(b, a + 1);
    const auto& elements = s.project.layouts[0].elements;
    ASSERT_EQ(elements.size(), 3u);
    // Later in the list is drawn above.
    EXPECT_EQ(elements[1].id, a);
    EXPECT_EQ(elements[2].id, b);
    // An undo takes the last one away.
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.project.layouts[0].elements.size(), 2u);
}

TEST(LayoutAddElement, RefusesAnElementPastTheLimit) {
    const auto held = le_session();
    Session& s = *held;
    map::Layout& l = s.project.layouts[0];
    while (l.elements.size() < map::kMaxLayoutElements)
        l.push_element("Text", 1, 1, 10, 10, ElementKind::Text{});
    tests::expect_layout_refusal(s, "layout.addElement", {{"kind", "text"}},
                                 "a layout holds at most 500 elements", "a full layout");
    // A grid adds no element, so a full layout still takes one.
    EXPECT_TRUE(s.run("layout.addElement", json{{"kind", "grid"}}));
}

TEST(LayoutAddElement, ShowsPicturesFromFiles) {
    tests::TempDir dir;
    const std::string png = le_logo_png();
    ASSERT_FALSE(png.empty());
    const auto png_path = dir.put("logo.png", png);
    const std::string jpg_path = dir.at("logo.jpg");
    ASSERT_EQ(tests::gdal_translate(
                  {"-of", "JPEG", "-b", "1", "-b", "2", "-b", "3", png_path.string(), jpg_path}),
              "");
    const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13) +
                            std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
                            std::string("\x02\x02\x44\x01\x00\x3b", 6);
    const auto gif_path = dir.put("dot.gif", gif);
    std::string big = png;
    big.resize(std::size_t{20} << 20, '\0');
    const auto big_path = dir.put("big.png", big);

    const auto held = le_session();
    Session& s = *held;
    const std::uint32_t from_png = le_add(s, {{"kind", "picture"}, {"path", png_path.string()}});
    EXPECT_EQ(le_kind<ElementKind::Picture>(s, from_png).image, base::base64_encode(png));
    const std::uint32_t from_jpg = le_add(s, {{"kind", "picture"}, {"path", jpg_path}, {"w", 20}});
    EXPECT_EQ(le_kind<ElementKind::Picture>(s, from_jpg).image,
              base::base64_encode(tests::TempDir::read(jpg_path)));
    EXPECT_DOUBLE_EQ(le_element(s, from_jpg).w, 20.0);

    tests::expect_layout_refusal(s, "layout.addElement",
                                 {{"kind", "picture"}, {"path", gif_path.string()}},
                                 "the picture isn't a PNG or JPEG image", "a GIF");
    tests::expect_layout_refusal(s, "layout.addElement",
                                 {{"kind", "picture"}, {"path", big_path.string()}},
                                 "the picture is too large", "a 20 MiB file");
    tests::expect_layout_refusal(
        s, "layout.addElement", {{"kind", "picture"}, {"path", dir.at("gone.png")}},
        dir.at("gone.png") + ": No such file or directory", "a missing file");
}

}  // namespace layout_elements_test
}  // namespace orvella::engine
