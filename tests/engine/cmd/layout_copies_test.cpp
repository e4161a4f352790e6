// Copying and deleting layout elements, and the page guides, through the
// session: where a copy lands and what it is called, what deleting takes
// with it and what a lock holds back, and the guide lists.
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
#include "map/map.hpp"

namespace orvella::engine {
namespace layout_copies_test {

using nlohmann::json;
using Frame = map::ElementKind::MapFrame;

// The World Atlas sample with one open layout: a map frame of World (id 1)
// with its legend (2) and scale bar (3), a title (4), a second frame (5)
// outlining frame 1's extent, and a map series on frame 1.
std::unique_ptr<Session> lc_session() {
    auto session = std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
    Session& s = *session;
    map::Layout l;
    l.name = "Layout";
    l.width = 279.4;
    l.height = 215.9;
    Frame f;
    f.map = "World";
    f.scale = 50'000'000.0;
    // Ids are handed out in push order, starting at 1. The links below and the expected ids in the
    // tests rest on this order, so a new element belongs at the end, and even there it shifts the
    // id 6 that the tests expect for a copy.
    l.push_element("Map Frame", 10, 20, 200, 150, f);
    l.push_element("Legend", 215, 20, 50, 80, map::ElementKind::Legend{.frame = 1, .title = "Key"});
    l.push_element("Scale Bar", 10, 175, 60, 10, map::ElementKind::ScaleBar{.frame = 1});
    l.push_element("Title", 5, 5, 100, 10, map::ElementKind::Text{});
    // Copied from the first frame, so it shows the same map at the same scale; the link set next
    // is what ties it to frame 1.
    Frame overview = f;
    overview.extent_of = 1;
    l.push_element("Overview", 215, 110, 50, 50, overview);
    l.series = map::MapSeries{.frame = 1, .layer = "Countries"};
    s.project.layouts.push_back(std::move(l));
    s.open_layout = 0;
    return session;
}

// Gives tests direct access for setting up state that the commands under test then meet. The
// reference can dangle once another layout is added to the project.
map::Layout& lc_layout(Session& s) {
    return s.project.layouts.at(0);
}

// Finds an element by id, not by position, and throws when it is gone, so a test fails with a
// clear message. The reference points into the layout's list and should not be kept across a
// command that adds or removes elements.
const map::Element& lc_element(const Session& s, std::uint32_t id) {
    for (const auto& e : s.project.layouts.at(0).elements) {
        if (e.id == id) return e;
    }
    throw std::runtime_error("no element " + std::to_string(id));
}

// Ids come in list order, so comparing them checks which elements are left and also that their
// order is unchanged.
std::vector<std::uint32_t> lc_ids(const Session& s) {
    std::vector<std::uint32_t> ids;
    for (const auto& e : s.project.layouts.at(0).elements) ids.push_back(e.id);
    return ids;
}

// Usable on either outcome: a refusal gives its message, and an unexpected success shows the value
// it returned.
std::string lc_error(const CommandResult& r) {
    return r ? std::string("(no error) ") + r->dump() : r.error();
}

// ---- duplicating ----

TEST(LayoutCopies, CopyLandsAtItsOffset) {
    struct Case {
        json params;
        double dx;
        double dy;
    };
    // An offset that is missing, null or not a number falls back to 5 mm, while 0 is kept as a
    // real offset. Text holding a number is read as that number, so "7" gives 7 and "far" gives 5.
    const std::vector<Case> cases = {
        {{{"element", 4}}, 5.0, 5.0},
        {{{"element", 4}, {"dx", -5000}}, -5000.0, 5.0},
        {{{"element", 4}, {"dx", 5000}, {"dy", -12.5}}, 5000.0, -12.5},
        {{{"element", 4}, {"dx", "far"}, {"dy", true}}, 5.0, 5.0},
        {{{"element", 4}, {"dx", nullptr}, {"dy", 0}}, 5.0, 0.0},
        {{{"element", 4}, {"dy", "7"}}, 5.0, 7.0},
    };
    // A new session for each case keeps the expected id at 6 and the name at "Title 2".
    for (const auto& c : cases) {
        auto s = lc_session();
        // Taken by value, because adding the copy may move the elements in memory.
        const map::Element source = lc_element(*s, 4);
        const auto r = s->run("layout.duplicateElement", c.params);
        ASSERT_TRUE(r) << c.params.dump() << ": " << lc_error(r);
        EXPECT_EQ(*r, (json{{"element", 6}, {"name", "Title 2"}})) << c.params.dump();
        const map::Element& copy = lc_element(*s, 6);
        // The position isn't held to the page: the title sits at x 5, so an offset of -5000 puts
        // the copy at -4995.
        EXPECT_EQ(copy.x, source.x + c.dx) << c.params.dump();
        EXPECT_EQ(copy.y, source.y + c.dy) << c.params.dump();
        EXPECT_EQ(copy.w, source.w);
        EXPECT_EQ(copy.h, source.h);
        EXPECT_EQ(lc_layout(*s).elements.back().id, 6u) << "a copy goes on top";
    }
}

TEST(LayoutCopies, DuplicateRefusals) {
    struct Case {
        json params;
        std::string error;
    };
    // The offset limit is inclusive: 5000 is accepted in the test above and 5000.5 is not. An id
    // has to be a whole, non-negative JSON number that fits 32 bits, so 4294967296, one past the
    // largest, counts as missing. 99 is well formed and gets the message about an unknown element
    // instead.
    const std::vector<Case> cases = {
        {{{"element", 3}, {"dx", 6000}}, "the copy's offset is up to 5000 mm"},
        {{{"element", 4}, {"dx", 5000.5}}, "the copy's offset is up to 5000 mm"},
        {{{"element", 4}, {"dy", -5001}}, "the copy's offset is up to 5000 mm"},
        {{{"element", 4}, {"dy", "-6000"}}, "the copy's offset is up to 5000 mm"},
        {json::object(), "element is required"},
        {{{"element", -1}}, "element is required"},
        {{{"element", 2.5}}, "element is required"},
        {{{"element", "4"}}, "element is required"},
        {{{"element", 4294967296ull}}, "element is required"},
        {{{"element", 99}}, "no element 99"},
        // The id is checked before the offset, the offset before the layout.
        {{{"dx", 6000}}, "element is required"},
        {{{"element", 99}, {"dx", 6000}, {"layout", "Nope"}}, "the copy's offset is up to 5000 mm"},
    };
    // One session serves the whole list, since a refused copy should leave nothing behind for the
    // next case to trip over.
    auto s = lc_session();
    for (const auto& c : cases) {
        tests::expect_layout_refusal(*s, "layout.duplicateElement", c.params, c.error,
                                     c.params.dump());
    }
    // The layout selection's own refusal comes back as it is.
    const json unknown = {{"element", 4}, {"layout", "Nope"}};
    // The expected text is taken from layout_param itself, so rewording it there does not break
    // this test.
    const auto selection = s->layout_param(unknown);
    ASSERT_FALSE(selection);
    tests::expect_layout_refusal(*s, "layout.duplicateElement", unknown, selection.error(),
                                 "unknown layout");
}

TEST(LayoutCopies, CopyNames) {
    struct Case {
        std::string source;
        std::vector<std::string> others;
        std::string copy;
    };
    const std::string long_name(200, 'n');
    // The number added is the lowest from 2 up that gives a free name: with "Legend 2" and "Legend
    // 3" taken it is 4. For the 200-character name the suffix needs two places, so the stem is cut
    // to 198 and the result is again 200 long.
    const std::vector<Case> cases = {
        {"Legend", {"Legend 2"}, "Legend 3"},
        {"Legend", {"Legend 2", "Legend 3"}, "Legend 4"},
        // Letter case counts.
        {"Legend", {"legend 2"}, "Legend 2"},
        {"Legend 2", {}, "Legend 2 2"},
        {"", {}, " 2"},
        {long_name, {}, std::string(198, 'n') + " 2"},
        // The copy's name is cut to 200 characters; cut, it is no longer
        // the source's name.
        {long_name + "tail", {}, long_name},
    };
    for (const auto& c : cases) {
        auto s = lc_session();
        map::Layout& l = lc_layout(*s);
        l.elements.at(1).name = c.source;  // the legend, id 2
        // The other names belong to text elements while the source is a legend, so names are
        // compared across kinds.
        for (const auto& other : c.others) {
            l.push_element(other, 0, 0, 10, 10, map::ElementKind::Text{});
        }
        const auto r = s->run("layout.duplicateElement", json{{"element", 2}});
        ASSERT_TRUE(r) << c.source << ": " << lc_error(r);
        EXPECT_EQ(r->at("name"), c.copy) << c.source;
        EXPECT_EQ(lc_layout(*s).elements.back().name, c.copy) << c.source;
    }
}

TEST(LayoutCopies, CopyKeepsKindAndVisibilityButNotTheLock) {
    struct Case {
        std::uint32_t id;
        bool visible;
        bool locked;
    };
    // Locked sources are among the cases because a lock does not stop an element from being
    // copied; it is just not passed on.
    const std::vector<Case> cases = {
        {1, true, false}, {1, false, true}, {2, false, false}, {3, true, true}, {5, false, true}};
    for (const auto& c : cases) {
        auto s = lc_session();
        map::Element* source = map::layout::find_element(lc_layout(*s).elements, c.id);
        ASSERT_NE(source, nullptr);
        source->visible = c.visible;
        source->locked = c.locked;
        // A copy of the whole element, since the source pointer may no longer be valid once the
        // command has added to the list.
        const map::Element before = *source;
        const auto r = s->run("layout.duplicateElement", json{{"element", c.id}});
        ASSERT_TRUE(r) << c.id << ": " << lc_error(r);
        const map::Element& copy = lc_element(*s, 6);
        // The kind carries the links as well, so a copied legend still names frame 1 and the
        // copied overview still outlines it.
        EXPECT_EQ(copy.kind, before.kind) << c.id;
        EXPECT_EQ(copy.visible, c.visible) << c.id;
        EXPECT_FALSE(copy.locked) << c.id;
        EXPECT_EQ(lc_element(*s, c.id), before) << "the source stays as it was";
        EXPECT_EQ(lc_layout(*s).elements.size(), 6u);
    }
}

TEST(LayoutCopies, CopyIdsFollowTheHighestAndTheLayoutKeepsItsLimit) {
    auto s = lc_session();
    // Set far above the highest id in use, 5, to show that a copy takes next_id itself: 40, then
    // 41, and not 6.
    lc_layout(*s).next_id = 40;
    auto r = s->run("layout.duplicateElement", json{{"element", 1}});
    ASSERT_TRUE(r) << lc_error(r);
    EXPECT_EQ(r->at("element"), 40);
    r = s->run("layout.duplicateElement", json{{"element", 40}});
    ASSERT_TRUE(r) << lc_error(r);
    EXPECT_EQ(r->at("element"), 41);
    // The source is already called "Map Frame 2"; its number is treated as part of the name and a
    // new one is added after it.
    EXPECT_EQ(r->at("name"), "Map Frame 2 2");

    // Fetched after the two copies were made. The loop then fills the layout to exactly its limit,
    // so one more copy is the first that can't fit.
    map::Layout& l = lc_layout(*s);
    while (l.elements.size() < map::kMaxLayoutElements) {
        l.push_element("Filler", 0, 0, 1, 1, map::ElementKind::Text{});
    }
    tests::expect_layout_refusal(*s, "layout.duplicateElement", json{{"element", 4}},
                                 "a layout holds at most 500 elements", "a full layout");
}

// ---- deleting ----

TEST(LayoutCopies, DeletingAFrameTakesItsSurroundsAndLinks) {
    auto s = lc_session();
    const auto r = s->run("layout.removeElement", json{{"element", 1}});
    ASSERT_TRUE(r) << lc_error(r);
    EXPECT_TRUE(r->is_null());
    // The legend and scale bar drawn from it go with it.
    EXPECT_EQ(lc_ids(*s), (std::vector<std::uint32_t>{4, 5}));
    // The overview frame outlives the frame it outlined and loses just the link; the map series,
    // which ran on frame 1, is dropped whole.
    EXPECT_FALSE(lc_element(*s, 5).kind.get_if<Frame>()->extent_of);
    EXPECT_FALSE(lc_layout(*s).series);
    // A new element does not take the deleted frame's id again.
    const auto copy = s->run("layout.duplicateElement", json{{"element", 4}});
    ASSERT_TRUE(copy) << lc_error(copy);
    // Ids 1, 2 and 3 are free again, yet the copy gets 6, so an old reference to a deleted element
    // can't come to mean a new one.
    EXPECT_EQ(copy->at("element"), 6);
}

TEST(LayoutCopies, DeletingOtherElementsTakesOnlyThem) {
    struct Case {
        std::uint32_t id;
        std::vector<std::uint32_t> left;
        bool series_kept;
    };
    // Element 5 is a frame too, but no legend, scale bar or series uses it, so deleting it takes
    // nothing else along.
    const std::vector<Case> cases = {
        {2, {1, 3, 4, 5}, true},
        {3, {1, 2, 4, 5}, true},
        {4, {1, 2, 3, 5}, true},
        {5, {1, 2, 3, 4}, true},
    };
    for (const auto& c : cases) {
        auto s = lc_session();
        const auto r = s->run("layout.removeElement", json{{"element", c.id}});
        ASSERT_TRUE(r) << c.id << ": " << lc_error(r);
        EXPECT_EQ(lc_ids(*s), c.left) << c.id;
        EXPECT_EQ(lc_layout(*s).series.has_value(), c.series_kept) << c.id;
        // Case 5 deletes the overview itself, and lc_element would throw when looking for it.
        if (c.id != 5) EXPECT_EQ(lc_element(*s, 5).kind.get_if<Frame>()->extent_of, 1u);
    }
}

TEST(LayoutCopies, DeleteRefusals) {
    struct Case {
        std::vector<std::uint32_t> locked;
        json params;
        std::string error;
    };
    // A lock on a legend or scale bar holds back its frame as well, since deleting the frame would
    // take them along. With 3 and 2 both locked, the legend is named because it comes first in the
    // layout. 1.0 is refused although its value is whole: the id must be written as an integer. Id
    // 0 is well formed but belongs to no element, as ids start at 1.
    const std::vector<Case> cases = {
        {{2}, {{"element", 1}}, "'Legend' is locked: unlock it first"},
        {{3}, {{"element", 1}}, "'Scale Bar' is locked: unlock it first"},
        // The first locked one in list order is named.
        {{3, 2}, {{"element", 1}}, "'Legend' is locked: unlock it first"},
        {{1}, {{"element", 1}}, "'Map Frame' is locked: unlock it first"},
        {{4}, {{"element", 4}}, "'Title' is locked: unlock it first"},
        {{}, {{"element", 99}}, "no element 99"},
        {{}, {{"element", 0}}, "no element 0"},
        {{}, json::object(), "element is required"},
        {{}, {{"element", 1.0}}, "element is required"},
        {{}, json::array(), "element is required"},
    };
    for (const auto& c : cases) {
        // Each case needs its own session, or locks set for one case would carry over into the
        // next.
        auto s = lc_session();
        for (const auto id : c.locked) {
            map::layout::find_element(lc_layout(*s).elements, id)->locked = true;
        }
        tests::expect_layout_refusal(*s, "layout.removeElement", c.params, c.error,
                                     c.params.dump());
    }
}

TEST(LayoutCopies, UnlockingTheLegendLetsTheFrameGo) {
    auto s = lc_session();
    map::layout::find_element(lc_layout(*s).elements, 2)->locked = true;
    tests::expect_layout_refusal(*s, "layout.removeElement", json{{"element", 1}},
                                 "'Legend' is locked: unlock it first", "locked legend");
    // Another frame's surround being locked does not hold this one.
    map::layout::find_element(lc_layout(*s).elements, 2)->locked = false;
    // The lock moves to the title, a text with no tie to frame 1, so the frame can be deleted and
    // the title stays beside the overview.
    map::layout::find_element(lc_layout(*s).elements, 4)->locked = true;
    const auto r = s->run("layout.removeElement", json{{"element", 1}});
    ASSERT_TRUE(r) << lc_error(r);
    EXPECT_EQ(lc_ids(*s), (std::vector<std::uint32_t>{4, 5}));
}

// ---- guides ----

TEST(LayoutCopies, GuidesAreSetClearedAndKeptInOrder) {
    struct Case {
        map::Guides start;
        json params;
        map::Guides after;
    };
    const map::Guides some{{1, 2}, {3}};
    // A list replaces the guides of its own direction and leaves the other as it was; an empty
    // list clears that direction, and null counts as not given. A clear empties both before the
    // lists are applied, so clearing with x 10, 20 leaves y empty. The text "yes" counts as true.
    // Order and repeats are kept, and positions up to 5000 either way are allowed.
    const std::vector<Case> cases = {
        {{}, {{"x", {30, 10, 30}}}, {{30, 10, 30}, {}}},
        {some, {{"clear", true}, {"x", {10, 20}}}, {{10, 20}, {}}},
        {some, {{"clear", "yes"}}, {}},
        {some, {{"clear", false}, {"y", {-5000, 5000}}}, {{1, 2}, {-5000, 5000}}},
        {some, {{"x", json::array()}}, {{}, {3}}},
        {some, {{"x", nullptr}, {"y", json::array({7.25})}}, {{1, 2}, {7.25}}},
        {some, json::object(), some},
    };
    for (const auto& c : cases) {
        auto s = lc_session();
        lc_layout(*s).guides = c.start;
        const auto r = s->run("layout.guides", c.params);
        ASSERT_TRUE(r) << c.params.dump() << ": " << lc_error(r);
        EXPECT_EQ(lc_layout(*s).guides, c.after) << c.params.dump();
        // The result lists both directions as they now stand, including one the command did not
        // change.
        EXPECT_EQ(*r, (json{{"x", c.after.x}, {"y", c.after.y}})) << c.params.dump();
    }
}

TEST(LayoutCopies, GuideRefusals) {
    // One list at the limit and one just past it. The limit applies to each direction separately,
    // so a full x does not use up room for y.
    const json full = std::vector<double>(64, 12.0);
    const json over = std::vector<double>(65, 12.0);
    struct Case {
        json params;
        std::string error;
    };
    // One bad entry refuses the whole list, and the message names the direction it came from.
    // Numbers given as text are refused here, unlike the copy offsets, which accept them.
    const std::vector<Case> cases = {
        {{{"x", over}}, "a layout has at most 64 guides each way"},
        {{{"y", over}}, "a layout has at most 64 guides each way"},
        {{{"x", full}, {"y", over}}, "a layout has at most 64 guides each way"},
        {{{"x", json::array({5001})}}, "x is a list of positions in mm"},
        {{{"x", json::array({-5000.5})}}, "x is a list of positions in mm"},
        {{{"x", json::array({"10"})}}, "x is a list of positions in mm"},
        {{{"x", {10, nullptr}}}, "x is a list of positions in mm"},
        {{{"x", 10}}, "x is a list of positions in mm"},
        {{{"x", "10"}}, "x is a list of positions in mm"},
        {{{"x", {{"at", 1}}}}, "x is a list of positions in mm"},
        {{{"y", {1, true}}}, "y is a list of positions in mm"},
        {{{"y", json::object()}}, "y is a list of positions in mm"},
        // Checked before the guides are cleared.
        {{{"clear", true}, {"x", json::array({1})}, {"y", json::array({9999})}},
         "y is a list of positions in mm"},
    };
    auto s = lc_session();
    // The layout starts with guides in both directions, so a refused command has something to lose
    // if it clears too early.
    lc_layout(*s).guides = map::Guides{{1}, {2}};
    for (const auto& c : cases) {
        tests::expect_layout_refusal(*s, "layout.guides", c.params, c.error, c.params.dump());
    }
    // Both values sit on the accepted side of their limits: 64 guides and a position of 5000.
    const auto r = s->run("layout.guides", json{{"x", full}, {"y", json::array({5000})}});
    ASSERT_TRUE(r) << lc_error(r);
    EXPECT_EQ(lc_layout(*s).guides.x.size(), 64u);
    EXPECT_EQ(lc_layout(*s).guides.y, std::vector<double>{5000});
}

TEST(LayoutCopies, TheCommandsActOnTheLayoutNamed) {
    auto s = lc_session();
    // Taken by value for two reasons: it is the baseline for the last check, and adding a layout
    // below may move the stored ones.
    const map::Layout first = lc_layout(*s);
    map::Layout second = first;
    second.name = "Second";
    s->project.layouts.push_back(second);
    // The second layout is named in three ways here: by name in other letter case, by position,
    // and by exact name. The open layout stays the first, so a command that ignored "layout" would
    // change that one instead.
    auto r = s->run("layout.guides", json{{"layout", "second"}, {"x", json::array({42})}});
    ASSERT_TRUE(r) << lc_error(r);
    r = s->run("layout.removeElement", json{{"layout", 1}, {"element", 4}});
    ASSERT_TRUE(r) << lc_error(r);
    r = s->run("layout.duplicateElement", json{{"layout", "Second"}, {"element", 3}});
    ASSERT_TRUE(r) << lc_error(r);
    EXPECT_EQ(s->project.layouts.at(1).guides.x, std::vector<double>{42});
    // Five elements, less the title, plus the copied scale bar, makes five again; the name checked
    // next tells this from nothing having happened.
    EXPECT_EQ(s->project.layouts.at(1).elements.size(), 5u);
    EXPECT_EQ(s->project.layouts.at(1).elements.back().name, "Scale Bar 2");
    EXPECT_EQ(lc_layout(*s), first) << "the open layout is left alone";
}

}  // namespace layout_copies_test
}  // namespace orvella::engine
