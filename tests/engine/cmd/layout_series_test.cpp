// Map series through the session: setting one up on an index layer, turning
// its pages, naming them, and what a changed index layer does to it.
#include <gtest/gtest.h>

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
namespace layout_series_test {

using nlohmann::json;
using Frame = map::ElementKind::MapFrame;

// The World Atlas sample with an index layer "Index" of `points` points
// (name "P<i>", code 40 + i, the second point's name null) on the World map,
// and one open layout with a text (id 1) and a map frame of World (id 2).
std::unique_ptr<Session> ls_session(int points = 3) {
    // The world map comes from the sample, so the Index layer is added beside the sample's own
    // layers and the frame can refer to the map by the name "World".
    auto session = std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
    Session& s = *session;
    using data::Field;
    using data::FieldType;
    using data::Value;
    data::Dataset ds("Index", geom::GeometryType::Point,
                     {Field{"name", FieldType::Text, std::nullopt},
                      Field{"code", FieldType::Integer, std::nullopt}});
    // Feature i sits at (10i, 5i) and becomes page i, so a test can tell which page is shown from
    // the frame's centre: page 2 is the point (20, 10) with code 42.
    for (int i = 0; i < points; ++i) {
        ds.push_feature(geom::Geometry::point(10.0 * i, 5.0 * i),
                        {i == 1 ? Value::null() : Value::text("P" + std::to_string(i)),
                         Value::integer(40 + i)});
    }
    map::Map& m = s.map_mut().first;
    map::Layer layer = map::Layer::from_dataset(m.take_next_layer_id(), std::move(ds));
    // An empty label field leaves a series set without "nameField" with no field to name its pages
    // from. PageNamesComeFromTheNameField later puts "code" here to show the other outcome.
    layer.labels.default_class.field = "";
    m.layers.push_back(std::move(layer));

    map::Layout l;
    l.name = "Layout";
    l.width = 279.4;
    l.height = 215.9;
    // The order of the two pushes fixes the ids and the positions: the text is id 1 at
    // elements[0], the frame id 2 at elements[1]. The refusal cases rely on both.
    l.push_element("Title", 5, 5, 100, 10, map::ElementKind::Text{});
    Frame f;
    f.map = "World";
    f.center = {0, 0};
    f.scale = 50'000'000.0;
    // Bearing and pitch are not zero so that a page turn which reset them would show up in the
    // margin test.
    f.bearing = 7.0;
    f.pitch = 4.0;
    l.push_element("Map Frame", 10, 20, 200, 150, f);
    s.project.layouts.push_back(std::move(l));
    // The commands in these tests mostly name no layout and so work on the open one. Without this
    // index they would have no layout to act on.
    s.open_layout = 0;
    return session;
}

// Returns a reference into the session's own layout, so it follows later commands. A test that
// needs the frame as it was before a command has to copy it. A missing id, or an id of another
// kind of element, throws and so fails the test.
const Frame& ls_frame(const Session& s, std::uint32_t id = 2) {
    for (const auto& e : s.project.layouts.at(0).elements) {
        if (e.id == id) {
            if (const Frame* f = e.kind.get_if<Frame>()) return *f;
        }
    }
    throw std::runtime_error("no frame " + std::to_string(id));
}

// Gives text for a failure message whichever way the command went, because reading the error of a
// successful result, or the value of a failed one, would be wrong.
std::string ls_error(const CommandResult& r) {
    return r ? std::string("(no error) ") + r->dump() : r.error();
}

// The reply the series commands are expected to give. Pages count from 0 here, while a page named
// by its number counts from 1: page 0 of 3 is named "1".
json ls_page(std::uint64_t page, std::uint64_t pages, const std::string& name) {
    return json{{"page", page}, {"pages", pages}, {"name", name}};
}

TEST(LayoutSeries, SampleLakesGiveOnePagePerLakeAndTurnTheFrame) {
    Session s(sample::world_atlas(map::Worldview::Default));
    map::Layout l;
    l.name = "Layout";
    l.width = 279.4;
    l.height = 215.9;
    Frame f;
    f.map = "World";
    // This layout has no text element before the frame, so the frame gets id 1. That is the id the
    // series is expected to pick when no "frame" is given.
    l.push_element("Map Frame", 10, 20, 200, 150, f);
    s.project.layouts.push_back(std::move(l));
    s.open_layout = 0;

    const map::Layer* lakes = s.map().find_layer_by_name("Lakes");
    ASSERT_TRUE(lakes);
    // The sample layer has a label field of its own. Its index goes to page_name, so the expected
    // names follow the labels without being written out here.
    const auto named = lakes->dataset.field_index(lakes->labels.default_class.field);

    // The layer is asked for in lower case, and the series below must store "Lakes", the layer's
    // own spelling.
    const auto r = s.run("layout.series", {{"layer", "lakes"}});
    ASSERT_TRUE(r) << ls_error(r);
    EXPECT_EQ(*r, ls_page(0, 25, layout::page_name(*lakes, named, 0)));
    const map::MapSeries& series = *s.project.layouts[0].series;
    EXPECT_EQ(series.layer, "Lakes");
    EXPECT_EQ(series.frame, 1u);
    EXPECT_DOUBLE_EQ(series.margin, 0.1);

    const auto next = s.run("layout.seriesPage", {{"page", "next"}});
    ASSERT_TRUE(next) << ls_error(next);
    EXPECT_EQ(*next, ls_page(1, 25, layout::page_name(*lakes, named, 1)));
    EXPECT_EQ(s.project.layouts[0].series->page, 1u);

    // The frame shows the second lake, padded by a tenth of its size.
    geom::Extent e = lakes->dataset.features()[1].geometry->extent();
    // Each side is padded by a tenth of the extent, but by at least 0.01 degrees. A lake 4 degrees
    // wide gets 0.4 on the left and right; one 0.05 wide would get 0.005 and is raised to 0.01.
    const double px = std::max(0.1 * (e.max_x - e.min_x), 0.01);
    const double py = std::max(0.1 * (e.max_y - e.min_y), 0.01);
    // The last two numbers are the width and height given to push_element above. The expected
    // frame comes from fit_frame itself, so the comparison tests which extent is fitted, not the
    // fitting.
    const auto want = map::layout::fit_frame(
        s.map(), {e.min_x - px, e.min_y - py, e.max_x + px, e.max_y + py}, 200, 150);
    ASSERT_TRUE(want);
    const Frame& frame = *s.project.layouts[0].elements[0].kind.get_if<Frame>();
    EXPECT_DOUBLE_EQ(frame.center.x, want->center.x);
    EXPECT_DOUBLE_EQ(frame.center.y, want->center.y);
    EXPECT_DOUBLE_EQ(frame.scale, want->scale);

    // Undo goes back to the first lake.
    ASSERT_TRUE(s.undo());
    // One undo takes back one page turn and no more: the series is still there, on page 0.
    EXPECT_EQ(s.project.layouts[0].series->page, 0u);
}

TEST(LayoutSeriesPage, ChoosesPagesByNumberAndWord) {
    struct Step {
        json page;
        std::optional<std::uint64_t> to;  // nothing: refused
    };
    struct Case {
        const char* what;
        std::uint64_t from;
        Step step;
    };
    // With three points the pages are 0 to 2. The words stop at the ends, while a number outside
    // the range is refused, not held. A number must also be a JSON integer: 1.0 is refused
    // although it equals 1, and so is the text "1".
    const std::vector<Case> cases = {
        {"number", 0, {2, 2}},
        {"number past the end", 0, {3, std::nullopt}},
        {"next", 0, {"next", 1}},
        {"next on the last page stays", 2, {"next", 2}},
        {"previous", 2, {"previous", 1}},
        {"previous on the first page stays", 0, {"previous", 0}},
        {"current", 1, {"current", 1}},
        {"capital letter", 0, {"Next", std::nullopt}},
        {"written with a point", 0, {1.0, std::nullopt}},
        {"fraction", 0, {0.5, std::nullopt}},
        {"negative", 1, {-1, std::nullopt}},
        {"text holding a number", 0, {"1", std::nullopt}},
        {"null", 0, {nullptr, std::nullopt}},
        {"boolean", 0, {true, std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto held = ls_session(3);
        Session& s = *held;
        ASSERT_TRUE(s.run("layout.series", {{"layer", "Index"}}));
        // A new series starts on page 0, so the starting page of the case is set by number first.
        ASSERT_TRUE(s.run("layout.seriesPage", {{"page", c.from}}));
        // A copy of the whole layout, so that a refused page is shown to leave the frame and the
        // series as they were.
        const map::Layout before = s.project.layouts[0];
        const auto r = s.run("layout.seriesPage", {{"page", c.step.page}});
        if (!c.step.to) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), "page must be 0 to 2") << c.what;
            EXPECT_EQ(s.project.layouts[0], before) << c.what;
            continue;
        }
        ASSERT_TRUE(r) << c.what << ": " << ls_error(r);
        EXPECT_EQ((*r)["page"], *c.step.to) << c.what;
        EXPECT_EQ((*r)["pages"], 3) << c.what;
        EXPECT_EQ(s.project.layouts[0].series->page, *c.step.to) << c.what;
    }

    const auto held = ls_session(3);
    Session& s = *held;
    ASSERT_TRUE(s.run("layout.series", {{"layer", "Index"}}));
    // A missing key has its own message. It differs from an explicit null, which the table above
    // expects to be refused as a page out of range. The second case gives a key that only
    // resembles "page".
    for (const json& params : {json::object(), json{{"pages", 1}}}) {
        const auto r = s.run("layout.seriesPage", params);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "page is required");
    }
}

TEST(LayoutSeries, PageNamesComeFromTheNameField) {
    struct Case {
        const char* what;
        json params;
        std::string field;               // stored
        std::vector<std::string> names;  // pages 0, 1, 2
    };
    // Field names match in any letter case and are stored as the dataset spells them, so "NAME"
    // becomes "name". A null value still names its page, as "<Null>". A "nameField" that is not a
    // string counts as not given, and with no label field either, pages are named by number.
    const std::vector<Case> cases = {
        {"text field", {{"nameField", "NAME"}}, "name", {"P0", "<Null>", "P2"}},
        {"integer field", {{"nameField", "code"}}, "code", {"40", "41", "42"}},
        {"no field: the labels' (none here)", json::object(), "", {"1", "2", "3"}},
        {"not a string", {{"nameField", 3}}, "", {"1", "2", "3"}},
    };
    for (const auto& c : cases) {
        const auto held = ls_session(3);
        Session& s = *held;
        json params = c.params;
        params["layer"] = "Index";
        const auto r = s.run("layout.series", params);
        ASSERT_TRUE(r) << c.what << ": " << ls_error(r);
        EXPECT_EQ(s.project.layouts[0].series->name_field, c.field) << c.what;
        EXPECT_EQ(*r, ls_page(0, 3, c.names[0])) << c.what;
        // Page 0 was already checked through the reply to layout.series, so turning starts at page
        // 1.
        for (std::uint64_t p = 1; p < 3; ++p) {
            const auto turned = s.run("layout.seriesPage", {{"page", p}});
            ASSERT_TRUE(turned) << c.what;
            EXPECT_EQ(*turned, ls_page(p, 3, c.names[p])) << c.what;
        }
    }

    // Without "nameField" the series takes the field the labels show.
    const auto held = ls_session(3);
    Session& s = *held;
    s.map_mut().first.find_layer_by_name("Index")->labels.default_class.field = "code";
    const auto r = s.run("layout.series", {{"layer", "Index"}});
    ASSERT_TRUE(r) << ls_error(r);
    EXPECT_EQ(*r, ls_page(0, 3, "40"));
}

TEST(LayoutSeries, MarginIsHeldAndPadsEvenAPoint) {
    struct Case {
        json margin;
        double stored;
    };
    // The margin is a share of the feature's size held to 0 to 5: -1 becomes 0 and 7 becomes 5. A
    // text is read as a number if it can be, so "0.5" counts, while "x" and null give the default
    // 0.1.
    const std::vector<Case> cases = {
        {3, 3.0}, {-1, 0.0}, {"x", 0.1}, {"0.5", 0.5}, {7, 5.0}, {nullptr, 0.1}, {0, 0.0},
    };
    for (const auto& c : cases) {
        const auto held = ls_session(3);
        Session& s = *held;
        const auto r = s.run("layout.series", {{"layer", "Index"}, {"margin", c.margin}});
        ASSERT_TRUE(r) << c.margin.dump() << ": " << ls_error(r);
        EXPECT_DOUBLE_EQ(s.project.layouts[0].series->margin, c.stored) << c.margin.dump();
    }

    // Page 2 is the point (20, 10): with no margin it is padded 0.01 degrees.
    const auto held = ls_session(3);
    Session& s = *held;
    ASSERT_TRUE(s.run("layout.series", {{"layer", "Index"}, {"margin", 0}}));
    ASSERT_TRUE(s.run("layout.seriesPage", {{"page", 2}}));
    // The extent is the point widened by 0.01 each way: 20 - 0.01 = 19.99 and 20 + 0.01 = 20.01.
    // Without that least padding a point would give an extent of no size to fit.
    const auto want = map::layout::fit_frame(s.map(), {19.99, 9.99, 20.01, 10.01}, 200, 150);
    ASSERT_TRUE(want);
    const Frame& f = ls_frame(s);
    EXPECT_NEAR(f.center.x, 20.0, 1e-9);
    EXPECT_NEAR(f.center.y, want->center.y, 1e-9);
    // The tolerance grows with the scale, since a fixed 1e-9 would be finer than a double can
    // resolve for a scale in the thousands or more.
    EXPECT_NEAR(f.scale, want->scale, want->scale * 1e-9);
    // Bearing and pitch stay.
    EXPECT_DOUBLE_EQ(f.bearing, 7.0);
    EXPECT_DOUBLE_EQ(f.pitch, 4.0);
}

TEST(LayoutSeries, OffRemovesTheSeries) {
    const auto held = ls_session(3);
    Session& s = *held;
    // A layout without a series stays without one; nothing else is read.
    auto r = s.run("layout.series", {{"off", true}, {"layer", 5}});
    ASSERT_TRUE(r) << ls_error(r);
    // The command succeeds and its value is JSON null, so the result itself tests true while its
    // content is null.
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(s.project.layouts[0].series);

    ASSERT_TRUE(s.run("layout.series", {{"layer", "Index"}}));
    ASSERT_TRUE(s.project.layouts[0].series);
    // "off" also accepts a word that means true, not just the boolean.
    r = s.run("layout.series", {{"off", "yes"}});
    ASSERT_TRUE(r) << ls_error(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(s.project.layouts[0].series);
    const auto page = s.run("layout.seriesPage", {{"page", 0}});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "the layout has no map series");
}

TEST(LayoutSeries, Refusals) {
    struct Case {
        const char* what;
        json params;
        // A plain function pointer is enough because the lambdas capture nothing. Null means that
        // the session from ls_session is already in the state the case needs.
        void (*prepare)(Session&);
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no layer", json::object(), nullptr, "layer is required"},
        {"layer not a string", {{"layer", 2}}, nullptr, "layer is required"},
        {"unknown layer", {{"layer", "Seas"}}, nullptr, "no feature layer 'Seas' in World"},
        {"raster layer",
         {{"layer", "Index"}},
         [](Session& s) {
             // The layer keeps its point dataset, yet holding a raster is enough to stop it from
             // counting as a feature layer.
             s.map_mut().first.find_layer_by_name("Index")->raster = map::RasterLayer{};
         },
         "no feature layer 'Index' in World"},
        {"empty index layer",
         {{"layer", "Index"}},
         [](Session& s) {
             s.map_mut().first.find_layer_by_name("Index")->dataset.features_mut().clear();
         },
         "the index layer has no features"},
        {"unknown field",
         {{"layer", "Index"}, {"nameField", "title"}},
         nullptr,
         "no field 'title'"},
        {"frame not a frame",
         {{"layer", "Index"}, {"frame", 1}},
         nullptr,
         "element 1 isn't a map frame"},
        {"no frame",
         {{"layer", "Index"}},
         [](Session& s) { s.project.layouts[0].elements.pop_back(); },
         "add a map frame first"},
        {"frame's map gone",
         {{"layer", "Index"}},
         [](Session& s) {
             // The frame refers to its map by name. When no map has that name, the message quotes
             // the name as the frame holds it.
             s.project.layouts[0].elements[1].kind.get_if<Frame>()->map = "Elsewhere";
         },
         "no map 'Elsewhere'"},
        {"layer of another map",
         {{"layer", "Index"}},
         [](Session& s) {
             // The new map has no layer "Index", so the search must stay within the frame's map
             // and not fall back to World. The frame says "other", and the message gives the map's
             // own spelling, "Other".
             map::Map other = map::Map::create("Other");
             s.project.maps.push_back(std::move(other));
             s.project.layouts[0].elements[1].kind.get_if<Frame>()->map = "other";
         },
         "no feature layer 'Index' in Other"},
    };
    for (const auto& c : cases) {
        const auto held = ls_session(3);
        Session& s = *held;
        if (c.prepare) c.prepare(s);
        tests::expect_layout_refusal(s, "layout.series", c.params, c.error, c.what);
    }
}

TEST(LayoutSeries, BrokenLinksAndRepairs) {
    const auto held = ls_session(3);
    Session& s = *held;
    ASSERT_TRUE(s.run("layout.series", {{"layer", "Index"}}));
    // The series keeps the layer's name, not its id, so renaming the layer breaks the link. Both
    // commands then answer as if there were no series.
    s.map_mut().first.find_layer_by_name("Index")->name = "Places";
    for (const char* id : {"layout.seriesPage", "layout.seriesRefresh"}) {
        const auto r = s.run(id, {{"page", 0}});
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), "the layout has no map series") << id;
    }
    // The broken series stays until it is set again.
    ASSERT_TRUE(s.project.layouts[0].series);
    const auto repaired = s.run("layout.series", {{"layer", "places"}});
    ASSERT_TRUE(repaired) << ls_error(repaired);
    EXPECT_EQ(s.project.layouts[0].series->layer, "Places");
    EXPECT_TRUE(s.run("layout.seriesPage", {{"page", "next"}}));
}

TEST(LayoutSeriesRefresh, FollowsTheIndexLayer) {
    const auto held = ls_session(5);
    Session& s = *held;
    ASSERT_TRUE(s.run("layout.series", {{"layer", "Index"}, {"nameField", "code"}}));
    // Page 4 is the last of five. Dropping two features leaves pages 0 to 2, so the refresh must
    // hold the page to 2, whose code is 42 and whose point lies at x = 20.
    ASSERT_TRUE(s.run("layout.seriesPage", {{"page", 4}}));
    auto& features = s.map_mut().first.find_layer_by_name("Index")->dataset.features_mut();
    features.pop_back();
    features.pop_back();
    auto r = s.run("layout.seriesRefresh", json::object());
    ASSERT_TRUE(r) << ls_error(r);
    EXPECT_EQ(*r, ls_page(2, 3, "42"));
    EXPECT_NEAR(ls_frame(s).center.x, 20.0, 1e-9);

    // A moved feature: the frame is fitted to where it is now.
    s.map_mut().first.find_layer_by_name("Index")->dataset.features_mut()[2].geometry =
        geom::Geometry::point(-60, -30);
    // The layout is named here in another letter case; the call before left it out and got the
    // open layout.
    r = s.run("layout.seriesRefresh", {{"layout", "layout"}});
    ASSERT_TRUE(r) << ls_error(r);
    EXPECT_EQ(*r, ls_page(2, 3, "42"));
    EXPECT_NEAR(ls_frame(s).center.x, -60.0, 1e-9);

    // The export's call: the layout by index, the page by number.
    r = layout::run_series_page(s, {{"layout", 0}, {"page", 1}});
    // This call goes straight to the function and not through Session::run. Page 1 still lies at x
    // = 10, since only feature 2 was moved.
    ASSERT_TRUE(r) << ls_error(r);
    EXPECT_EQ(*r, ls_page(1, 3, "41"));
    EXPECT_NEAR(ls_frame(s).center.x, 10.0, 1e-9);
}

TEST(LayoutSeriesPage, FeatureWithoutGeometryLeavesTheFrame) {
    const auto held = ls_session(3);
    Session& s = *held;
    ASSERT_TRUE(s.run("layout.series", {{"layer", "Index"}}));
    s.map_mut().first.find_layer_by_name("Index")->dataset.features_mut()[1].geometry.reset();
    // The copy matters: a reference would follow the session's frame, and the last check would
    // compare it with itself.
    const Frame before = ls_frame(s);
    const auto r = s.run("layout.seriesPage", {{"page", 1}});
    ASSERT_TRUE(r) << ls_error(r);
    // The page still turns and is named by its number, 1 + 1 = 2. Only the fitting of the frame is
    // left out.
    EXPECT_EQ(*r, ls_page(1, 3, "2"));
    EXPECT_EQ(ls_frame(s), before);
}

}  // namespace layout_series_test
}  // namespace orvella::engine
