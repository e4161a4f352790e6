// The group commands: their catalogue rows, group references, each command's
// main path and refusals, and undo after every change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/session.hpp"

namespace {

using nlohmann::json;
namespace eng = orvella::engine;
namespace omap = orvella::map;
namespace odata = orvella::data;

// What the group commands may change, compared before and after undo.
struct GroupTestState {
    // Layer ids in drawing order, top first, so a move shows as a changed list even when the set
    // of layers stays the same.
    std::vector<std::uint32_t> order;
    // Copies of the whole groups, compared with LayerGroup's own equality. A change of name,
    // visibility or children counts as a difference, and so does the order of the groups
    // themselves.
    std::vector<omap::LayerGroup> groups;
    // Part of the full comparison used after refusals. run_and_check_undo compares just order and
    // groups, so undo isn't tested for the active layer there.
    std::optional<std::uint32_t> active;
    bool operator==(const GroupTestState&) const = default;
};

// A session over a small map whose layers have one-letter names, so that the whole drawing order
// can be written as a string such as "ABDECF". The helpers turn letters into layer ids, run
// commands and compare snapshots.
struct GroupTestFixture {
    eng::Session s{eng::Project::create("P")};

    // Point layers named by the letters, in this drawing order (top first).
    explicit GroupTestFixture(std::string_view names = "ABCDEF") {
        // Each new layer goes on top of the ones before it, so the letters are added last first:
        // for "AB", B is added and then A, which leaves A at the top.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            odata::Dataset ds(std::string(1, *it), orvella::geom::GeometryType::Point, {});
            ds.push_feature(orvella::geom::Geometry::point(1, 1), {});
            s.add_layer(std::move(ds));
        }
    }
    const omap::Map& m() const { return s.map(); }
    // The result is dereferenced without a check, so the name must belong to a layer that is still
    // in the map.
    std::uint32_t id(std::string_view name) const { return m().find_layer_by_name(name)->id; }
    // Layer names in drawing order, top first.
    std::string order() const {
        // This relies on names of one letter: a longer name would make the joined string
        // ambiguous.
        std::string out;
        for (const auto& l : m().layers) out += l.name;
        return out;
    }
    // The pointer aims into the map's own vector of groups. Look the group up again after a
    // command, undo or redo, because these may move or replace the elements. Null means that no
    // group has the id.
    const omap::LayerGroup* group(std::uint32_t gid) const {
        for (const auto& g : m().groups)
            if (g.id == gid) return &g;
        return nullptr;
    }
    // Keeps the order of the letters given, so ids("BDA") also states the order expected in a
    // group's children.
    std::vector<std::uint32_t> ids(std::string_view names) const {
        std::vector<std::uint32_t> out;
        for (char c : names) out.push_back(id(std::string(1, c)));
        return out;
    }
    // Copies everything by value, so a snapshot taken before a command isn't changed by it.
    GroupTestState state() const {
        GroupTestState st;
        for (const auto& l : m().layers) st.order.push_back(l.id);
        st.groups = m().groups;
        st.active = s.selection.active_layer;
        return st;
    }
    // Makes a group through the command and answers its id.
    std::uint32_t add(const json& p) {
        // A refusal is recorded as a test failure but doesn't stop the test; the id answered is
        // then 0.
        auto r = s.run("group.add", p);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? (*r)["group"].get<std::uint32_t>() : 0;
    }
    // A command that unexpectedly succeeds gives "<ok>", so the comparison with the expected error
    // fails with a readable message instead of reading an error that isn't there.
    std::string run_error(std::string_view cmd, const json& p) {
        auto r = s.run(cmd, p);
        return r ? std::string("<ok>") : r.error();
    }
    // Runs a changing command, then checks that undo gives back the state
    // before it and redo the state after it.
    eng::CommandResult run_and_check_undo(std::string_view cmd, const json& p) {
        // The snapshot must come before the run, since it is what undo has to give back.
        const GroupTestState before = state();
        auto r = s.run(cmd, p);
        EXPECT_TRUE(r) << cmd << " " << p.dump() << ": " << (r ? "" : r.error());
        // A refused command has no change of its own to undo, so the undo below would test
        // something else.
        if (!r) return r;
        const GroupTestState after = state();
        EXPECT_TRUE(s.undo());
        EXPECT_EQ(state().order, before.order) << cmd;
        EXPECT_EQ(state().groups, before.groups) << cmd;
        // The redo also leaves the command's change in place, so the caller can check the new
        // state and build the next step on it.
        EXPECT_TRUE(s.redo());
        EXPECT_EQ(state().order, after.order) << cmd;
        EXPECT_EQ(state().groups, after.groups) << cmd;
        return r;
    }
};

TEST(GroupCommands, CatalogueRows) {
    const auto specs = eng::cmd::group_commands();
    // The order matters: row i is compared with the command registered at position i, so a new or
    // moved command needs the same change here.
    const std::vector<std::pair<std::string_view, std::string_view>> rows = {
        {"group.add", "New Group"},       {"group.set", "Group Properties"},
        {"group.expand", "Expand Group"}, {"group.scaleRange", "Group Visibility Range"},
        {"group.move", "Move Group"},     {"group.ungroup", "Ungroup"},
        {"group.remove", "Remove Group"}, {"layer.group", "Move To Group"},
    };
    // Must stop the test on a mismatch, because the loop and the two checks after it index specs
    // by position.
    ASSERT_EQ(specs.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(specs[i].id, rows[i].first);
        EXPECT_EQ(specs[i].label, rows[i].second);
        EXPECT_EQ(specs[i].ribbon, "Layers");
        EXPECT_EQ(specs[i].shortcut, "");
        EXPECT_NE(specs[i].run, nullptr);
        // Expanding or folding a group is the one command here not marked as changing the map,
        // which fits with it making no undo step.
        EXPECT_EQ(specs[i].mutating, specs[i].id != "group.expand") << specs[i].id;
        // The function pointers themselves are compared: layer.group needs an active layer, since
        // it can fall back on the selection, while the group commands name their group and are
        // enabled at all times.
        EXPECT_EQ(specs[i].enabled,
                  specs[i].id == "layer.group" ? &eng::checks::active_layer : &eng::checks::always);
        // The params text must be readable by param_names, even where a note follows the closing
        // brace as in group.remove.
        EXPECT_TRUE(eng::CommandSpec::param_names(specs[i].params).has_value()) << specs[i].id;
    }
    // Index 6 is group.remove and index 7 is layer.group, by the order of the rows above.
    EXPECT_EQ(specs[6].params, R"({"group": name|id} (and its layers))");
    EXPECT_EQ(*eng::CommandSpec::param_names(specs[7].params),
              (std::vector<std::string>{"layer", "group", "before"}));
}

// Uses group.expand as a probe, because it takes a group reference and answers the id of the group
// it found. That it also flips the group's expanded state doesn't matter here.
TEST(GroupCommands, GroupReferences) {
    GroupTestFixture f("AB");
    const auto roads = f.add(json{{"name", "Roads"}});
    const auto roads2 = f.add(json{{"name", "ROADS"}});
    // A group named with the decimal text of the first group's id.
    const auto named_id = f.add(json{{"name", std::to_string(roads2)}});
    const auto other = f.add(json{{"name", "Other"}});
    struct Case {
        json group;
        std::string answer;  // the group id found, or the error
    };
    // Text is tried as a name first and then as an id, where a leading plus is accepted but a
    // minus or a decimal part is not. 4294967296 is 2 to the power 32, one more than a 32-bit id
    // can hold, and must be refused rather than wrap round to 0. Errors quote the text as given,
    // with its spaces.
    const std::vector<Case> cases = {
        {" roads\t", std::to_string(roads)},  // trimmed, letter case ignored, the first of two
        {std::to_string(roads2), std::to_string(named_id)},  // a name wins over an id
        {"+" + std::to_string(other), std::to_string(other)},
        {other, std::to_string(other)},
        {"-" + std::to_string(other), "no group named '-" + std::to_string(other) + "'"},
        {std::to_string(other) + ".0", "no group named '" + std::to_string(other) + ".0'"},
        {" 4294967296", "no group named ' 4294967296'"},
        {"Nope ", "no group named 'Nope '"},
        {-1, "no group with id -1"},
        {2.5, "no group with id 2.5"},
        {4294967296ull, "no group with id 4294967296"},
        {999, "no group with id 999"},
        {nullptr, "give the group's name or id (\"group\")"},
        {true, "give the group's name or id (\"group\")"},
    };
    for (const auto& c : cases) {
        auto r = f.s.run("group.expand", json{{"group", c.group}});
        // Found ids are turned into text, so one string comparison covers both the answers and the
        // errors.
        const std::string got = r ? std::to_string((*r)["group"].get<std::uint32_t>()) : r.error();
        EXPECT_EQ(got, c.answer) << c.group.dump();
    }
    // A missing "group" gets the same message as a null one in the table above.
    EXPECT_EQ(f.run_error("group.expand", json::object()),
              "give the group's name or id (\"group\")");
}

TEST(GroupCommands, AddMakesGroupsAndGathersTheirLayers) {
    GroupTestFixture f("ABCDEF");
    // Without layers: an empty group called New Group.
    auto r = f.run_and_check_undo("group.add", json::object());
    ASSERT_TRUE(r);
    const auto empty = (*r)["group"].get<std::uint32_t>();
    // The answer holds the id and nothing else.
    EXPECT_EQ(*r, (json{{"group", empty}}));
    const omap::LayerGroup* g = f.group(empty);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->name, "New Group");
    EXPECT_TRUE(g->visible);
    EXPECT_TRUE(g->expanded);
    EXPECT_EQ(g->transparency, 0.f);
    EXPECT_TRUE(g->children.empty());

    // Members in drawing order, gathered at the topmost; a repeat taken once.
    r = f.run_and_check_undo("group.add",
                             json{{"name", "  Mine  "}, {"layers", {"E", "b", f.id("E"), "D"}}});
    ASSERT_TRUE(r);
    const auto mine = (*r)["group"].get<std::uint32_t>();
    EXPECT_EQ(f.group(mine)->name, "Mine");
    // The request named E, B, E again by id, and D; the children come out as B, D, E because
    // drawing order decides, not the order of the request.
    EXPECT_EQ(f.group(mine)->children, f.ids("BDE"));
    // B is the topmost member and stays in second place, D and E close up under it, and C, which
    // stood between them, ends below the block.
    EXPECT_EQ(f.order(), "ABDECF");

    // A layer of another group leaves it; it stood amid that group's layers,
    // so it first moves up to just above them.
    r = f.run_and_check_undo("group.add", json{{"layers", {"D", "F"}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(f.group(mine)->children, f.ids("BE"));
    EXPECT_EQ(f.group((*r)["group"].get<std::uint32_t>())->children, f.ids("DF"));
    // From ABDECF, D first leaves the block B, D, E upwards, giving ADBECF. F is then gathered
    // under D, giving ADFBEC, and the older group stays in one piece as B, E.
    EXPECT_EQ(f.order(), "ADFBEC");

    // A 300-character name keeps its first 200.
    r = f.s.run("group.add", json{{"name", std::string(300, 'n')}});
    ASSERT_TRUE(r);
    EXPECT_EQ(f.group((*r)["group"].get<std::uint32_t>())->name, std::string(200, 'n'));
}

TEST(GroupCommands, AddRefusals) {
    GroupTestFixture f("AB");
    // The service group is written straight into the map, without a command. It makes B a service
    // child, which can't join an ordinary group.
    f.s.map_mut().first.service_groups.push_back(omap::ServiceGroup{
        7, "Svc", "https://example.com", "wfs", true, {omap::ServiceChild{f.id("B"), "c", ""}}});
    const GroupTestState before = f.state();
    struct Case {
        json params;
        std::string error;
    };
    // Names are looked up without regard to letter case, but the last message shows the layer's
    // own name: "b" is reported as 'B'.
    const std::vector<Case> cases = {
        {json{{"name", "   "}}, "name is required"},
        {json{{"name", 5}}, "name must be text"},
        // The name is tested before the layers.
        {json{{"name", ""}, {"layers", "A"}}, "name is required"},
        {json{{"layers", nullptr}}, "layers must be a list of layer names or ids"},
        {json{{"layers", "A"}}, "layers must be a list of layer names or ids"},
        {json{{"layers", {"A", true}}}, "layers must be a list of layer names or ids"},
        {json{{"layers", {"A", "Nope"}}}, "no layer named 'Nope'"},
        {json{{"layers", {999}}}, "no layer with id 999"},
        {json{{"layers", {"A", "b"}}}, "'B' belongs to a service group"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.run_error("group.add", c.params), c.error) << c.params.dump();
        // Matters most for lists whose first entry is valid: A must not be grouped or moved before
        // the bad second entry is found.
        EXPECT_EQ(f.state(), before) << c.params.dump();
    }
}

TEST(GroupCommands, AddRefusesTheGroupBeyondTheLimit) {
    GroupTestFixture f("A");
    // Filling the map directly with 1999 groups leaves room for exactly one more, so the next
    // command makes number 2000 and the one after it is refused.
    for (int i = 0; i < 1999; ++i) f.s.map_mut().first.groups.push_back(omap::LayerGroup{});
    ASSERT_TRUE(f.s.run("group.add", json::object()));
    // The limit is tested before anything else, even a bad name.
    EXPECT_EQ(f.run_error("group.add", json{{"name", 5}}), "a map holds at most 2000 groups");
    EXPECT_EQ(f.m().groups.size(), 2000u);
}

TEST(GroupCommands, SetNameVisibilityTransparency) {
    GroupTestFixture f("AB");
    const auto g = f.add(json{{"name", "G"}, {"layers", {"A"}}});
    // Only "group": visibility toggles.
    auto r = f.run_and_check_undo("group.set", json{{"group", "g"}});
    ASSERT_TRUE(r);
    // A new group starts visible, so the toggle hides it. The answer reports the state after the
    // change.
    EXPECT_EQ(*r, (json{{"group", g}, {"visible", false}}));
    // A name alone: visibility stays; "visible": null counts as absent.
    r = f.run_and_check_undo("group.set",
                             json{{"group", g}, {"name", " H "}, {"visible", nullptr}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"group", g}, {"visible", false}}));
    EXPECT_EQ(f.group(g)->name, "H");
    r = f.run_and_check_undo("group.set",
                             json{{"group", g}, {"visible", true}, {"transparency", 150}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"group", g}, {"visible", true}}));
    // Out-of-range numbers are clamped rather than refused: 150 becomes 100 here, and -5 becomes 0
    // below.
    EXPECT_EQ(f.group(g)->transparency, 100.f);
    ASSERT_TRUE(f.s.run("group.set", json{{"group", g}, {"transparency", -5}}));
    EXPECT_EQ(f.group(g)->transparency, 0.f);
    // Transparency without "visible" must not toggle the visibility; that happens when the group
    // alone is given.
    EXPECT_TRUE(f.group(g)->visible);
    ASSERT_TRUE(f.s.run("group.set", json{{"group", g}, {"transparency", 42.5}}));
    // 42.5 has an exact float value, so comparing for equality is sound.
    EXPECT_EQ(f.group(g)->transparency, 42.5f);

    const GroupTestState before = f.state();
    // Null is treated differently by field: "visible": null counts as absent, as shown above, but
    // "transparency": null is refused.
    const std::vector<std::pair<json, std::string>> refusals = {
        {json{{"group", g}, {"transparency", "50"}}, "transparency must be a number from 0 to 100"},
        {json{{"group", g}, {"transparency", nullptr}},
         "transparency must be a number from 0 to 100"},
        {json{{"group", g}, {"visible", "yes"}}, "visible must be true or false"},
        {json{{"group", g}, {"name", "  "}}, "name is required"},
        {json{{"group", g}, {"name", true}}, "name must be text"},
        {json{{"name", "X"}}, "give the group's name or id (\"group\")"},
    };
    for (const auto& [p, error] : refusals) {
        EXPECT_EQ(f.run_error("group.set", p), error) << p.dump();
        EXPECT_EQ(f.state(), before) << p.dump();
    }
}

TEST(GroupCommands, ExpandMakesNoUndoStep) {
    GroupTestFixture f("A");
    const auto g = f.add(json::object());
    // Counted after group.add, which makes a step of its own, so the final comparison sees just
    // the group.expand calls.
    const auto steps = f.s.history.undo_stack.size();
    auto r = f.s.run("group.expand", json{{"group", g}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"expanded", false}, {"group", g}}));
    // "on": null counts as absent, so this toggles the folded group back to expanded.
    r = f.s.run("group.expand", json{{"group", g}, {"on", nullptr}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(f.group(g)->expanded);
    // An explicit true sets the state instead of toggling it: the group is already expanded and
    // stays so.
    ASSERT_TRUE(f.s.run("group.expand", json{{"group", g}, {"on", true}}));
    EXPECT_TRUE(f.group(g)->expanded);
    EXPECT_EQ(f.run_error("group.expand", json{{"group", g}, {"on", "no"}}),
              "on must be true or false");
    EXPECT_TRUE(f.group(g)->expanded);
    EXPECT_EQ(f.s.history.undo_stack.size(), steps);
}

TEST(GroupCommands, ScaleRangeSetsBothBounds) {
    GroupTestFixture f("A");
    const auto g = f.add(json::object());
    // A scale may come as a number or as numeric text, so "50000" is stored as 50000.
    auto r = f.run_and_check_undo("group.scaleRange",
                                  json{{"group", g}, {"min", "50000"}, {"max", 1000}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(f.group(g)->min_scale, std::optional<double>(50000));
    EXPECT_EQ(f.group(g)->max_scale, std::optional<double>(1000));
    // One left out is cleared; no order between them is enforced.
    ASSERT_TRUE(f.run_and_check_undo("group.scaleRange",
                                     json{{"group", g}, {"max", 90000}, {"min", nullptr}}));
    EXPECT_EQ(f.group(g)->min_scale, std::nullopt);
    EXPECT_EQ(f.group(g)->max_scale, std::optional<double>(90000));

    const GroupTestState before = f.state();
    // In the second case both bounds are bad and the error names min, so min is tested first. The
    // snapshot check shows that a refused call stores neither bound.
    const std::vector<std::pair<json, std::string>> refusals = {
        {json{{"group", g}, {"min", 0}}, "min must be a scale greater than 0"},
        {json{{"group", g}, {"min", -3}, {"max", "x"}}, "min must be a scale greater than 0"},
        {json{{"group", g}, {"max", "big"}}, "max must be a scale greater than 0"},
        {json{{"group", g}, {"max", true}}, "max must be a scale greater than 0"},
    };
    for (const auto& [p, error] : refusals) {
        EXPECT_EQ(f.run_error("group.scaleRange", p), error) << p.dump();
        EXPECT_EQ(f.state(), before) << p.dump();
    }
}

TEST(GroupCommands, MoveKeepsTheBlockOutOfOtherGroups) {
    GroupTestFixture f("ABCDEF");
    const auto g = f.add(json{{"layers", {"C", "D"}}});
    const auto other = f.add(json{{"layers", {"E", "F"}}});
    // Both groups were made from neighbouring layers, so gathering them moved nothing and the
    // cases start from the plain order.
    ASSERT_EQ(f.order(), "ABCDEF");
    struct Case {
        json to;
        std::string order;
    };
    // Positions count among the four other layers A, B, E, F.
    const std::vector<Case> cases = {
        {0, "CDABEF"},
        {"1", "ACDBEF"},
        {100, "ABEFCD"},
        {3, "ABCDEF"},  // between E and F: just above their group
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(f.run_and_check_undo("group.move", json{{"group", g}, {"to", c.to}}))
            << c.to.dump();
        EXPECT_EQ(f.order(), c.order) << c.to.dump();
    }
    // Null, negative, fractional and non-numeric positions all get the one message. Just positions
    // too large are accepted and clamped.
    for (const json& to : {json(nullptr), json(-1), json(1.5), json("top")}) {
        EXPECT_EQ(f.run_error("group.move", json{{"group", other}, {"to", to}}),
                  "to is required: the position among the other layers, 0 at the top")
            << to.dump();
    }
    // A group without layers has no block in the drawing order, so even a valid position is
    // refused.
    const auto hollow = f.add(json::object());
    const GroupTestState before = f.state();
    EXPECT_EQ(f.run_error("group.move", json{{"group", hollow}, {"to", 0}}),
              "the group has no layers to move");
    EXPECT_EQ(f.state(), before);
}

TEST(GroupCommands, UngroupKeepsTheLayersWhereTheyAre) {
    GroupTestFixture f("ABC");
    const auto g = f.add(json{{"layers", {"B", "C"}}});
    ASSERT_TRUE(f.run_and_check_undo("group.ungroup", json{{"group", g}}));
    // The group itself is gone, while the layers stay in the map and, as checked below, belong to
    // no group.
    EXPECT_EQ(f.group(g), nullptr);
    EXPECT_EQ(f.order(), "ABC");
    EXPECT_EQ(f.m().group_containing(f.id("B")), nullptr);
}

TEST(GroupCommands, RemoveDeletesTheLayersAndMovesTheActiveLayer) {
    GroupTestFixture f("ABCD");
    const auto g = f.add(json{{"layers", {"A", "C"}}});
    // Making the group already moved C up under A, so the removal below starts from ACBD.
    ASSERT_EQ(f.order(), "ACBD");
    // Makes a layer that is about to be deleted the active one, so the command has to choose
    // another.
    f.s.selection.active_layer = f.id("C");
    const GroupTestState before = f.state();
    auto r = f.s.run("group.remove", json{{"group", g}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(f.order(), "BD");
    EXPECT_TRUE(f.m().groups.empty());
    // B is both the next layer below the removed block and the top of what remains.
    EXPECT_EQ(f.s.selection.active_layer, std::optional<std::uint32_t>(f.id("B")));
    // Undo brings back the deleted layers with their old ids and places, along with the group that
    // held them.
    ASSERT_TRUE(f.s.undo());
    EXPECT_EQ(f.state().order, before.order);
    EXPECT_EQ(f.state().groups, before.groups);

    // Removing every layer leaves no active layer.
    GroupTestFixture all("AB");
    const auto both = all.add(json{{"layers", {"A", "B"}}});
    ASSERT_TRUE(all.s.run("group.remove", json{{"group", both}}));
    EXPECT_TRUE(all.m().layers.empty());
    EXPECT_EQ(all.s.selection.active_layer, std::nullopt);
}

TEST(GroupCommands, LayerGroupJoinsAndLeaves) {
    GroupTestFixture f("ABCDEF");
    const auto g = f.add(json{{"name", "G"}, {"layers", {"B", "C", "D"}}});
    ASSERT_EQ(f.order(), "ABCDEF");

    // Joining from below: under the group's last layer.
    auto r = f.run_and_check_undo("layer.group", json{{"layer", "F"}, {"group", "G"}});
    // F passes E and lands under D, the last of B, C, D, so the group's layers stay together.
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"group", g}, {"layer", f.id("F")}}));
    EXPECT_EQ(f.order(), "ABCDFE");
    // Out of the group with no "before": a middle member ends just above the
    // remaining block, a bottom member stays where it is.
    r = f.run_and_check_undo("layer.group", json{{"layer", "C"}, {"group", nullptr}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"group", nullptr}, {"layer", f.id("C")}}));
    // C stood between B and D. Leaving it there would split the group, so it moves above B: ABCDFE
    // becomes ACBDFE.
    EXPECT_EQ(f.order(), "ACBDFE");
    ASSERT_TRUE(f.run_and_check_undo("layer.group", json{{"layer", "F"}, {"group", nullptr}}));
    EXPECT_EQ(f.order(), "ACBDFE");
    EXPECT_EQ(f.group(g)->children, f.ids("BD"));

    // With "before": just above that member of the group.
    ASSERT_TRUE(
        f.run_and_check_undo("layer.group", json{{"layer", "A"}, {"group", g}, {"before", "D"}}));
    EXPECT_EQ(f.order(), "CBADFE");
    // A is drawn between B and D but comes last in children: a joining layer is appended, so this
    // list need not follow the drawing order. Use the map's layers when the order on screen
    // matters.
    EXPECT_EQ(f.group(g)->children, f.ids("BDA"));
    // Out of any group, before a layer amid a group: above the whole group.
    ASSERT_TRUE(f.run_and_check_undo("layer.group",
                                     json{{"layer", "E"}, {"group", nullptr}, {"before", "D"}}));
    // D is drawn under B and A in the same group, so E can't go directly above D without splitting
    // it; it goes above B instead.
    EXPECT_EQ(f.order(), "CEBADF");

    // Several layers: each in drawing order; the answer lists them so.
    r = f.run_and_check_undo("layer.group", json{{"layer", {"F", "C"}}, {"group", "g"}});
    ASSERT_TRUE(r);
    // With several layers the answer has a "layers" list, where a single one gives "layer" with
    // one id. C comes before F although the request had them the other way round.
    EXPECT_EQ(*r, (json{{"group", g}, {"layers", f.ids("CF")}}));
    // B, D and A were members already, and C and F make five.
    EXPECT_EQ(f.group(g)->children.size(), 5u);
}

TEST(GroupCommands, LayerGroupDefaultsToTheSelection) {
    GroupTestFixture f("ABC");
    const auto g = f.add(json::object());
    // Selected as C, then A, to show that the selection is also handled in drawing order. A joins
    // the empty group where it stands and C is gathered under it, which turns ABC into ACB.
    f.s.set_layer_selection(f.ids("CA"), std::nullopt);
    auto r = f.s.run("layer.group", json{{"group", g}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (json{{"group", g}, {"layers", f.ids("AC")}}));
    EXPECT_EQ(f.order(), "ACB");
}

TEST(GroupCommands, LayerGroupRefusals) {
    GroupTestFixture f("ABCD");
    const auto g = f.add(json{{"layers", {"B", "C"}}});
    // Makes D a service child, as in the refusals of group.add, while A stays ungrouped and B and
    // C form the group.
    f.s.map_mut().first.service_groups.push_back(omap::ServiceGroup{
        900, "Svc", "https://example.com", "wfs", true, {omap::ServiceChild{f.id("D"), "c", ""}}});
    // layer.group is enabled by the active_layer check, so a layer has to be active for the
    // refusals below to come from the command's own tests.
    f.s.selection.active_layer = f.id("A");
    const GroupTestState before = f.state();
    // A missing "group" is an error, while a null one means taking the layer out; the two must not
    // be treated alike. "before" goes with a single layer, and when a group is given it must name
    // a member of that group.
    const std::vector<std::pair<json, std::string>> refusals = {
        {json{{"layer", "A"}},
         "give the group's name or id (\"group\"), or null to take the layer out of its group"},
        {json{{"layer", "A"}, {"group", "Nope"}}, "no group named 'Nope'"},
        {json{{"layer", "Nope"}, {"group", g}}, "no layer named 'Nope'"},
        {json{{"layer", json::array()}, {"group", g}}, "name at least one layer (\"layer\")"},
        {json{{"layer", {"A", "D"}}, {"group", nullptr}, {"before", "B"}},
         "\"before\" places one layer: give a single layer with it"},
        // The second of two belongs to a service group: nothing is moved.
        {json{{"layer", {"A", "D"}}, {"group", g}}, "'D' belongs to a service group"},
        {json{{"layer", "D"}, {"group", g}}, "'D' belongs to a service group"},
        {json{{"layer", "A"}, {"group", g}, {"before", "D"}},
         "the layer to go before isn't in the group"},
        {json{{"layer", "B"}, {"group", g}, {"before", "B"}}, "the layer can't go before itself"},
        {json{{"layer", "A"}, {"group", nullptr}, {"before", "A"}},
         "the layer can't go before itself"},
        {json{{"layer", "A"}, {"group", g}, {"before", "Nope"}}, "no layer named 'Nope'"},
        {json{{"layer", "A"}, {"group", g}, {"before", true}},
         "before must be a layer's name or id"},
    };
    for (const auto& [p, error] : refusals) {
        EXPECT_EQ(f.run_error("layer.group", p), error) << p.dump();
        EXPECT_EQ(f.state(), before) << p.dump();
    }
    // A service child may still be taken out of groups (it is in none).
    EXPECT_TRUE(f.s.run("layer.group", json{{"layer", "D"}, {"group", nullptr}}));

    eng::Session empty(eng::Project::create("P"));
    // Without layers nothing can be active or selected, so the command is refused although its
    // null group is valid. The message begins with the command's label.
    auto r = empty.run("layer.group", json{{"group", nullptr}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Move To Group: select a layer in the Layers pane first");
}

}  // namespace
