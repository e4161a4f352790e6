// Map frames through the session: adding one (shape, points, map, box) and
// aiming one at the view, the data, the selection or a layer.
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
namespace layout_frames_test {

using nlohmann::json;
using Frame = map::ElementKind::MapFrame;

// The World Atlas sample with one open layout of `width` x `height` mm
// holding `frames` map frames of the World map and then `others` text
// elements.
std::unique_ptr<Session> lf_session(double width = 279.4, double height = 215.9, int frames = 1,
                                    int others = 0) {
    // Frames go in before texts, so the ids are known ahead: with 1 frame and 1 text, the frame is
    // 1 and the text 2. Tests name elements by these ids.
    auto session = std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
    Session& s = *session;
    map::Layout l;
    l.name = "Layout";
    l.width = width;
    l.height = height;
    for (int i = 0; i < frames; ++i) {
        Frame f;
        f.map = "World";
        // The centre, scale, bearing and pitch are set to values of their own, so a test can tell
        // what a zoom replaced from what it left. Fitting an extent must keep 12 and 3; taking the
        // view must not.
        f.center = {1.0, 2.0};
        f.scale = 50'000'000.0;
        f.bearing = 12.0;
        f.pitch = 3.0;
        // The box of 200 by 150 mm is repeated in the tests as the size passed to `fit_frame`, and
        // as 0.2 m in the scale worked out for the view. Change them together.
        l.push_element("Map Frame", 10.0, 20.0, 200.0, 150.0, f);
    }
    for (int i = 0; i < others; ++i) {
        l.push_element("Text", 5.0, 5.0, 50.0, 10.0, map::ElementKind::Text{});
    }
    s.project.layouts.push_back(std::move(l));
    s.open_layout = 0;
    return session;
}

// Looks by id, not by position, in the layout at index 0. A missing id throws, which ends the test
// with a message. The reference points into the session's layout, so tests look the element up
// again after a command.
const map::Element& lf_element(const Session& s, std::uint32_t id) {
    for (const auto& e : s.project.layouts.at(0).elements) {
        if (e.id == id) return e;
    }
    throw std::runtime_error("no element " + std::to_string(id));
}

// `get_if` gives null for an element of another kind; throwing here keeps tests from reading
// through that null.
const Frame& lf_frame(const Session& s, std::uint32_t id) {
    const Frame* f = lf_element(s, id).kind.get_if<Frame>();
    if (!f) throw std::runtime_error("not a frame");
    return *f;
}

// Text for a failed assertion, whichever way the result went. It reads `error()` only when there
// is one, so it can also be streamed for a command that succeeded when it shouldn't have.
std::string lf_error(const CommandResult& r) {
    return r ? std::string("(no error) ") + r->dump() : r.error();
}

TEST(LayoutAddFrame, StepsEachNewFrameFromTheElementCount) {
    // Three texts and no frame, to show that the step counts elements of other kinds too. The box
    // starts at 15, 25 and moves 5 mm each way per element: 15 + 3 * 5 = 30 and 25 + 3 * 5 = 40.
    // The next frame, with four elements present, lands on 35, 45.
    const auto held = lf_session(279.4, 215.9, 0, 3);
    Session& s = *held;
    const auto first = s.run("layout.addFrame", json::object());
    ASSERT_TRUE(first) << lf_error(first);
    EXPECT_EQ(*first, (json{{"element", 4}}));
    const map::Element& e = lf_element(s, 4);
    EXPECT_EQ(e.name, "Map Frame");
    EXPECT_DOUBLE_EQ(e.x, 30.0);
    EXPECT_DOUBLE_EQ(e.y, 40.0);
    EXPECT_DOUBLE_EQ(e.w, 279.4 / 2.0);
    EXPECT_DOUBLE_EQ(e.h, 215.9 / 2.0);
    const Frame& f = lf_frame(s, 4);
    EXPECT_EQ(f.map, "World");
    // A default-built shape is what "rectangle" gives as well, as the shape cases below show.
    EXPECT_EQ(f.shape, map::FrameShape{});
    EXPECT_FALSE(f.grid);
    EXPECT_FALSE(f.extent_of);
    // The new frame looks at the centre of the active map's view, in longitude and latitude.
    const geom::Coord c = s.map().center_lon_lat();
    EXPECT_DOUBLE_EQ(f.center.x, c.x);
    EXPECT_DOUBLE_EQ(f.center.y, c.y);

    const auto second = s.run("layout.addFrame", json::object());
    ASSERT_TRUE(second) << lf_error(second);
    EXPECT_EQ(*second, (json{{"element", 5}}));
    EXPECT_DOUBLE_EQ(lf_element(s, 5).x, 35.0);
    EXPECT_DOUBLE_EQ(lf_element(s, 5).y, 45.0);

    // Undo takes the second frame away again.
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.project.layouts[0].elements.size(), 4u);
}

TEST(LayoutAddFrame, DefaultBoxIsHalfThePageAndGivenSidesStay) {
    struct Case {
        const char* what;
        double page_w, page_h;
        json params;
        double x, y, w, h;
    };
    // The layouts are empty, so no step is added to 15, 25. Half of 297 by 210 is 148.5 by 105.
    // Given sides are taken as they come: 300 is wider than the page and 4 is under the 5 mm floor
    // of the default size, and both stay.
    const std::vector<Case> cases = {
        {"A4 landscape", 297, 210, json::object(), 15, 25, 148.5, 105},
        {"given box", 297, 210, {{"x", 1}, {"y", 2}, {"w", 300}, {"h", 4}}, 1, 2, 300, 4},
        {"tiny page: at least 5 mm", 12, 12, json::object(), 15, 25, 5, 5},
    };
    for (const auto& c : cases) {
        const auto held = lf_session(c.page_w, c.page_h, 0, 0);
        Session& s = *held;
        const auto r = s.run("layout.addFrame", c.params);
        ASSERT_TRUE(r) << c.what << ": " << lf_error(r);
        const map::Element& e = lf_element(s, 1);
        EXPECT_DOUBLE_EQ(e.x, c.x) << c.what;
        EXPECT_DOUBLE_EQ(e.y, c.y) << c.what;
        EXPECT_DOUBLE_EQ(e.w, c.w) << c.what;
        EXPECT_DOUBLE_EQ(e.h, c.h) << c.what;
    }
}

TEST(LayoutAddFrame, ShapesAndPolygonPoints) {
    using Kind = map::FrameShape::Kind;
    // The shape a polygon or lasso gets when "points" is absent or isn't a list. Its coordinates
    // lie between 0 and 1 on both axes, the range that given points are held to.
    const std::vector<geom::Coord> pentagon = {
        {0.5, 0.0}, {1.0, 0.38}, {0.81, 1.0}, {0.19, 1.0}, {0.0, 0.38}};
    struct Case {
        const char* what;
        json params;
        map::FrameShape want;
    };
    // In "points held and skipped", [2, -1] is pulled to (1, 0) and ["a", 1] is dropped because an
    // entry isn't a number. That leaves three points, the fewest a polygon may have. In the lasso
    // case the third entry, 9, is ignored and the point is kept.
    const std::vector<Case> cases = {
        {"none", json::object(), {}},
        {"not a string", {{"shape", 3}}, {}},
        {"circle", {{"shape", "circle"}}, {Kind::Circle, {}}},
        {"ellipse", {{"shape", "ellipse"}}, {Kind::Ellipse, {}}},
        {"rectangle ignores points", {{"shape", "rectangle"}, {"points", {{0, 0}}}}, {}},
        {"lasso without points", {{"shape", "lasso"}}, map::FrameShape::polygon(pentagon)},
        {"polygon, points not a list",
         {{"shape", "polygon"}, {"points", "0,0"}},
         map::FrameShape::polygon(pentagon)},
        {"points held and skipped",
         {{"shape", "polygon"},
          {"points", json::parse(R"([[0, 0], [2, -1], ["a", 1], [0.5, 1]])")}},
         map::FrameShape::polygon({{0, 0}, {1, 0}, {0.5, 1}})},
        {"lasso with points, extra entries ignored",
         {{"shape", "lasso"},
          {"points", json::parse(R"([[0.1, 0.2, 9], [0.3, 0.4], [0.5, 0.6]])")}},
         map::FrameShape::polygon({{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}})},
    };
    for (const auto& c : cases) {
        const auto held = lf_session(279.4, 215.9, 0, 0);
        Session& s = *held;
        const auto r = s.run("layout.addFrame", c.params);
        ASSERT_TRUE(r) << c.what << ": " << lf_error(r);
        EXPECT_EQ(lf_frame(s, 1).shape, c.want) << c.what;
    }
}

TEST(LayoutAddFrame, RefusalsChangeNothing) {
    // Only the first 10000 items of "points" are read.
    json late = json::array();
    // Each string is unusable as a point but still uses up one of the 10000 places read. The three
    // good points after them are not reached, so the polygon has none.
    for (int i = 0; i < 10'000; ++i) late.push_back("skip");
    for (int i = 0; i < 3; ++i) late.push_back({0.5, 0.5});
    struct Case {
        const char* what;
        json params;
        std::string error;
    };
    // Shape names must match exactly, with no change of letter case and no trimming, unlike map
    // names. In "two usable points" the middle entry is dropped for its text, leaving 2 of the 3
    // needed: a short list is refused and not replaced by the pentagon.
    const std::vector<Case> cases = {
        {"capital letter", {{"shape", "Circle"}}, "unknown frame shape 'Circle'"},
        {"padded", {{"shape", " circle"}}, "unknown frame shape ' circle'"},
        {"two usable points",
         {{"shape", "polygon"}, {"points", json::parse(R"([[0, 0], [1, "x"], [1, 1]])")}},
         "a polygon frame needs at least three points"},
        {"points past the first 10000",
         {{"shape", "polygon"}, {"points", late}},
         "a polygon frame needs at least three points"},
        {"unknown map", {{"map", "Atlantis"}}, "no map 'Atlantis'"},
        {"bad box", {{"w", 0}}, "element sizes are more than 0 and up to 5000 mm"},
        {"unknown layout", {{"layout", "Other"}}, "no layout 'Other'"},
    };
    for (const auto& c : cases) {
        const auto held = lf_session(279.4, 215.9, 1, 0);
        Session& s = *held;
        tests::expect_layout_refusal(s, "layout.addFrame", c.params, c.error, c.what);
    }
}

// A full layout takes no more elements: saved and read back it would lose
// them.
TEST(LayoutAddFrame, AFullLayoutTakesNoMore) {
    // One frame plus the limit less 2 texts leaves one free place: 1 + 498 = 499 of 500. The first
    // add must fill it, so the refusal after it is met exactly at the limit.
    const auto held = lf_session(279.4, 215.9, 1, static_cast<int>(map::kMaxLayoutElements) - 2);
    Session& s = *held;
    ASSERT_TRUE(s.run("layout.addFrame", json::object()));
    ASSERT_EQ(s.project.layouts[0].elements.size(), map::kMaxLayoutElements);
    tests::expect_layout_refusal(s, "layout.addFrame", json::object(),
                                 "a layout holds at most 500 elements", "full layout");
}

TEST(LayoutAddFrame, MapNamedWithoutLetterCaseTakesItsOwnName) {
    const auto held = lf_session(279.4, 215.9, 0, 0);
    Session& s = *held;
    // The map is added to the project without being made active, so the frame's map and the active
    // map differ in this test.
    s.project.maps.push_back(map::Map::create("Inset Map"));
    const auto r = s.run("layout.addFrame", {{"map", "inset MAP"}});
    ASSERT_TRUE(r) << lf_error(r);
    const Frame& f = lf_frame(s, 1);
    // The frame stores the map's own spelling, not the one in the request.
    EXPECT_EQ(f.map, "Inset Map");
    // The camera is still the active map's.
    const geom::Coord c = s.map().center_lon_lat();
    EXPECT_DOUBLE_EQ(f.center.x, c.x);
    EXPECT_DOUBLE_EQ(f.center.y, c.y);
}

// Which frame a command means, tested on the element list alone, without a session. The text comes
// first, so "the first frame" is id 2 and can't be mistaken for the first element.
TEST(LayoutPickFrame, IdsAndTheFirstFrame) {
    map::Layout l;
    l.push_element("Text", 0, 0, 10, 10, map::ElementKind::Text{});  // 1
    l.push_element("Frame A", 0, 0, 10, 10, Frame{});                // 2
    l.push_element("Frame B", 0, 0, 10, 10, Frame{});                // 3
    struct Case {
        const char* what;
        json params;
        std::optional<std::uint32_t> id;
        std::string error;
    };
    // A value that can't be an id (text, a fraction, a negative number) counts as absent and gives
    // the first frame, while 3.0 is whole and counts as 3. A whole number that names no frame is
    // refused instead. 4294967295 is the largest 32-bit id and is looked up; one more doesn't fit
    // and gets its own error.
    const std::vector<Case> cases = {
        {"absent", json::object(), 2, ""},
        {"not an object", json::array(), 2, ""},
        {"id", {{"frame", 3}}, 3, ""},
        {"id written with a point", {{"frame", 3.0}}, 3, ""},
        {"text holding an id", {{"frame", "3"}}, 2, ""},
        {"fraction", {{"frame", 3.5}}, 2, ""},
        {"negative", {{"frame", -3}}, 2, ""},
        {"not a frame", {{"frame", 1}}, std::nullopt, "element 1 isn't a map frame"},
        {"no such element", {{"frame", 99}}, std::nullopt, "element 99 isn't a map frame"},
        {"2^32", {{"frame", 4294967296ull}}, std::nullopt, "no such frame"},
        {"2^32 - 1",
         {{"frame", 4294967295ull}},
         std::nullopt,
         "element 4294967295 isn't a map frame"},
    };
    for (const auto& c : cases) {
        const auto got = layout::pick_frame(l.elements, c.params);
        // A case with an id expects success; one without expects the error text.
        if (c.id) {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(*got, *c.id) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), c.error) << c.what;
        }
    }
    // With no frame in the list there is nothing to fall back on, so absent parameters become an
    // error that tells the user what to do.
    map::Layout empty;
    empty.push_element("Text", 0, 0, 10, 10, map::ElementKind::Text{});
    const auto none = layout::pick_frame(empty.elements, json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "add a map frame first");
}

TEST(LayoutZoomFrameTo, FitsAndRefuses) {
    const auto held = lf_session(279.4, 215.9, 1, 1);
    Session& s = *held;  // frame 1, text 2
    map::Layout& l = s.project.layouts[0];
    const geom::Extent box{0, 40, 20, 60};
    ASSERT_TRUE(layout::zoom_frame_to(s, l, 1, box));
    // The expected values come from `fit_frame` with the frame's own box, so this checks that the
    // right map, extent and size reach the fit and that its result is stored. It doesn't check the
    // fitting itself.
    const auto want = map::layout::fit_frame(s.project.maps[0], {0, 40, 20, 60}, 200, 150);
    ASSERT_TRUE(want);
    const Frame& f = lf_frame(s, 1);
    EXPECT_DOUBLE_EQ(f.center.x, want->center.x);
    EXPECT_DOUBLE_EQ(f.center.y, want->center.y);
    EXPECT_DOUBLE_EQ(f.scale, want->scale);
    // A fit sets centre and scale; the frame's turn and tilt stay as they were.
    EXPECT_DOUBLE_EQ(f.bearing, 12.0);
    EXPECT_DOUBLE_EQ(f.pitch, 3.0);

    // Gives an empty string on success, so a call that should have been refused shows up as a
    // mismatch with the expected error.
    const auto error = [&](std::uint32_t id, const geom::Extent& e) {
        const auto r = layout::zoom_frame_to(s, l, id, e);
        return r ? std::string() : r.error();
    };
    EXPECT_EQ(error(9, box), "no such frame");
    EXPECT_EQ(error(2, box), "that isn't a map frame");
    EXPECT_EQ(error(1, geom::Extent::empty()), "nothing to zoom to");
    // The smallest x, 5, is beyond the largest, 4, so this extent counts as empty although its y
    // range is sound.
    EXPECT_EQ(error(1, geom::Extent{5, 5, 4, 6}), "nothing to zoom to");
    // A frame without width has no scale that fits. The width stays 0 for the next check too,
    // where the answer is the missing map: the map is looked up before the fit is tried.
    l.elements[0].w = 0.0;
    EXPECT_EQ(error(1, box), "nothing to zoom to");
    l.elements[0].kind.get_if<Frame>()->map = "Gone";
    EXPECT_EQ(error(1, box), "no map 'Gone'");
}

TEST(LayoutFrameZoom, ToTheDataTheLayerAndTheView) {
    const auto held = lf_session(279.4, 215.9, 1, 0);
    Session& s = *held;
    const map::Map& world = s.project.maps[0];

    // The fit expected for an extent on the World map. `ASSERT_TRUE` can't be used in a lambda
    // that returns a value, so a failed fit is reported and a default one returned, without
    // reading an empty optional.
    const auto fitted = [&](const geom::Extent& e) {
        const auto fit =
            map::layout::fit_frame(world, {e.min_x, e.min_y, e.max_x, e.max_y}, 200, 150);
        EXPECT_TRUE(fit);
        return fit.value_or(map::layout::FrameFit{});
    };

    auto r = s.run("layout.frameZoom", {{"to", "full"}});
    ASSERT_TRUE(r) << lf_error(r);
    EXPECT_EQ(*r, (json{{"element", 1}}));
    // "full" means the extent of the layers that are shown. With all of them hidden the command is
    // refused, as a case further down checks.
    auto want = fitted(world.visible_extent());
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).center.x, want.center.x);
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).center.y, want.center.y);
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).scale, want.scale);
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).bearing, 12.0);

    // The layer is asked for in small letters but is called "Lakes", so layer names are matched
    // without regard to letter case.
    r = s.run("layout.frameZoom", {{"to", "layer"}, {"layer", "lakes"}});
    ASSERT_TRUE(r) << lf_error(r);
    want = fitted(world.find_layer_by_name("Lakes")->extent());
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).center.x, want.center.x);
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).scale, want.scale);

    // The view: the frame's map's camera over the export width, with the
    // active map's bearing and pitch.
    {
        // Turns and tilts the map's view away from the frame's 12 and 3, so that the values copied
        // by the next zoom can be told apart from the old ones.
        map::Map& m = s.map_mut().first;
        m.camera.bearing = 30.0;
        m.camera.pitch = 20.0;
    }
    // Without "to" the command takes the view.
    r = s.run("layout.frameZoom", json::object());
    ASSERT_TRUE(r) << lf_error(r);
    const map::Camera& cam = s.map().camera;
    // The export width in pixels times the map's resolution gives the width in map units, and the
    // ground scale at the centre turns that into metres on the ground. Dividing by the frame's 0.2
    // m gives the scale: 10,000,000 m across the view would be 1 : 50,000,000.
    const double ground =
        s.export_size[0] * cam.res * s.map().ground_scale_at(cam.center[0], cam.center[1]) / 0.2;
    const Frame& f = lf_frame(s, 1);
    // The scale is held between 100 and 1e10, so the expected value is clamped in the same way.
    EXPECT_DOUBLE_EQ(f.scale, std::clamp(ground, 100.0, 1e10));
    EXPECT_DOUBLE_EQ(f.center.x, s.map().center_lon_lat().x);
    EXPECT_DOUBLE_EQ(f.center.y, s.map().center_lon_lat().y);
    EXPECT_DOUBLE_EQ(f.bearing, 30.0);
    EXPECT_DOUBLE_EQ(f.pitch, 20.0);

    // One undo reverts the view zoom alone. The two zooms before it had kept the bearing, so it
    // returns to 12.
    ASSERT_TRUE(s.undo());
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).bearing, 12.0);
}

TEST(LayoutFrameZoom, SelectionFollowsTheSelectedFeatures) {
    const auto held = lf_session(279.4, 215.9, 1, 0);
    Session& s = *held;
    map::Layer* lakes = s.map_mut().first.find_layer_by_name("Lakes");
    ASSERT_TRUE(lakes);
    // Selects the first feature directly on the layer. It is done before the extent is read,
    // because both the expected fit and the command depend on it.
    lakes->selection = {0};
    const geom::Extent e = s.map().selection_extent();
    // Guards the test's own setup: with an empty extent the command would refuse, and the failure
    // would point at the wrong place.
    ASSERT_FALSE(e.is_empty());
    const auto r = s.run("layout.frameZoom", {{"to", "selection"}});
    ASSERT_TRUE(r) << lf_error(r);
    const auto want =
        map::layout::fit_frame(s.map(), {e.min_x, e.min_y, e.max_x, e.max_y}, 200, 150);
    ASSERT_TRUE(want);
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).center.x, want->center.x);
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).scale, want->scale);
}

TEST(LayoutFrameZoom, PicksByElementBeforeFrame) {
    const auto held = lf_session(279.4, 215.9, 3, 0);
    Session& s = *held;  // frames 1, 2, 3
    // Both keys name a valid frame, so the answer shows which one wins: "element", giving 2 and
    // not 3.
    const auto r = s.run("layout.frameZoom", {{"element", 2}, {"frame", 3}, {"to", "full"}});
    ASSERT_TRUE(r) << lf_error(r);
    EXPECT_EQ(*r, (json{{"element", 2}}));
    // Any change from the starting scale proves that frame 2 was the one fitted. Frames 1 and 3
    // must still have theirs.
    EXPECT_NE(lf_frame(s, 2).scale, 50'000'000.0);
    EXPECT_DOUBLE_EQ(lf_frame(s, 3).scale, 50'000'000.0);
    EXPECT_DOUBLE_EQ(lf_frame(s, 1).scale, 50'000'000.0);

    // A text holding an id is no id: the first frame.
    const auto text = s.run("layout.frameZoom", {{"frame", "3"}, {"to", "full"}});
    ASSERT_TRUE(text) << lf_error(text);
    EXPECT_EQ(*text, (json{{"element", 1}}));
}

TEST(LayoutFrameZoom, RefusalsLeaveTheFrame) {
    struct Case {
        const char* what;
        json params;
        // Puts the session into the state to be refused, or is null when the parameters alone are
        // enough. A plain function pointer will do because the lambdas capture nothing.
        void (*prepare)(Session&);
        std::string error;
    };
    // "locked" is run with no parameters, so the lock has to be checked for the default zoom to
    // the view as well. "not a frame" names element 2, the text each session is given after its
    // frame.
    const std::vector<Case> cases = {
        {"capital letter", {{"to", "View"}}, nullptr, "unknown zoom 'View'"},
        {"nothing selected", {{"to", "selection"}}, nullptr, "nothing to zoom to"},
        {"layer missing", {{"to", "layer"}}, nullptr, "layer is required"},
        {"layer not a string", {{"to", "layer"}, {"layer", 1}}, nullptr, "layer is required"},
        {"layer of another map",
         {{"to", "layer"}, {"layer", "Inset"}},
         [](Session& s) {
             // The layer exists in the project, but in a map the frame doesn't show. Layer names
             // are looked up in a single map, so it isn't found.
             map::Map other = map::Map::create("Other");
             data::Dataset ds("Inset", geom::GeometryType::Point, {});
             ds.push_feature(geom::Geometry::point(1, 1), {});
             other.layers.push_back(map::Layer::from_dataset(1, std::move(ds)));
             s.project.maps.push_back(std::move(other));
         },
         "no layer 'Inset'"},
        {"empty layer",
         {{"to", "layer"}, {"layer", "Empty"}},
         [](Session& s) {
             map::Map& m = s.map_mut().first;
             // A dataset without features has no extent. The layer is found by name, and the
             // refusal comes from having nothing to fit.
             m.layers.push_back(map::Layer::from_dataset(
                 m.take_next_layer_id(), data::Dataset("Empty", geom::GeometryType::Point, {})));
         },
         "nothing to zoom to"},
        {"nothing shown",
         {{"to", "full"}},
         [](Session& s) {
             for (auto& l : s.map_mut().first.layers) l.visible = false;
         },
         "nothing to zoom to"},
        {"locked, even for the view", json::object(),
         [](Session& s) { s.project.layouts[0].elements[0].locked = true; },
         "'Map Frame' is locked: unlock it first"},
        {"map gone",
         {{"to", "full"}},
         [](Session& s) {
             // Changes the name held by the frame and leaves the project's maps alone, which is
             // how a frame looks when its map is gone.
             s.project.layouts[0].elements[0].kind.get_if<Frame>()->map = "Elsewhere";
         },
         "no map 'Elsewhere'"},
        {"not a frame", {{"element", 2}}, nullptr, "element 2 isn't a map frame"},
        {"no layout", {{"layout", 5}}, nullptr, "no layout 5"},
    };
    for (const auto& c : cases) {
        // A new session per case, since `prepare` may hide layers, lock the frame or add a map,
        // and that would spill into the next case.
        const auto held = lf_session(279.4, 215.9, 1, 1);
        Session& s = *held;
        // Has to run before the check, so that the command meets the prepared state.
        if (c.prepare) c.prepare(s);
        tests::expect_layout_refusal(s, "layout.frameZoom", c.params, c.error, c.what);
    }
}

}  // namespace layout_frames_test
}  // namespace orvella::engine
