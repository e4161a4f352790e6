// The Layers-pane commands run through the session: selection, order, names,
// visibility, scales, and the undo step each changing command leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/cmd/layer_internal.hpp"
#include "engine/session.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;

// A layer of `n` points appended at the bottom of the active map.
std::uint32_t ll_add(Session& s, const std::string& name, int n = 2) {
    // The dataset has no fields, which is why the features below carry an empty value list.
    data::Dataset ds(name, geom::GeometryType::Point, {});
    // The points step diagonally from (10, 20), so three of them reach (12, 22) and give an extent
    // to zoom to; with `n` 0 the layer has no features.
    for (int i = 0; i < n; ++i) ds.push_feature(geom::Geometry::point(10 + i, 20 + i), {});
    // `m` is the session's own map, so the changes below take effect directly, without running a
    // command.
    auto [m, index] = s.map_mut();
    (void)index;
    const auto id = m.take_next_layer_id();
    m.layers.push_back(map::Layer::from_dataset(id, std::move(ds)));
    // Only the first layer added becomes active; later ones leave the active layer as it is.
    // `selection.layers` is not filled here.
    if (!s.selection.active_layer) s.selection.active_layer = id;
    return id;
}

// Five layers A..E, top first, A active.
std::vector<std::uint32_t> ll_five(Session& s) {
    // The ids run in step with the names, so ids[0] is A and ids[4] is E. The tests name layers by
    // these positions even after the map's order has changed.
    std::vector<std::uint32_t> ids;
    for (const char* n : {"A", "B", "C", "D", "E"}) ids.push_back(ll_add(s, n));
    return ids;
}

// The names come in drawing order, top first, so this also serves to check moves.
std::vector<std::string> ll_names(const Session& s) {
    std::vector<std::string> out;
    for (const auto& l : s.map().layers) out.push_back(l.name);
    return out;
}

// What the commands here change, for comparing before and after an undo.
json ll_state(const Session& s) {
    // An unset scale or mask is written as null so that it differs from any set value. The
    // selection, the camera and the expanded flag are not recorded here; tests of those check them
    // directly.
    json out = json::array();
    for (const auto& l : s.map().layers) {
        out.push_back({l.id, l.name, l.dataset.name, l.visible, l.selectable, l.transparency,
                       l.min_scale ? json(*l.min_scale) : json(),
                       l.max_scale ? json(*l.max_scale) : json(),
                       l.reference_scale ? json(*l.reference_scale) : json(),
                       l.mask ? json(*l.mask) : json()});
    }
    // The children keep their order here, so a change in a group's order or membership shows up as
    // well.
    for (const auto& g : s.map().groups) out.push_back({g.id, g.children});
    for (const auto& layout : s.project.layouts) {
        for (const auto& e : layout.elements) {
            // `get_if` gives null for an element of another kind, so frames and the like are
            // passed over.
            if (const auto* legend = e.kind.get_if<map::ElementKind::Legend>())
                out.push_back(legend->exclude);
        }
    }
    return out;
}

// Runs a changing command that succeeds and changes the project, then
// checks its undo step gives back the project as it was (the command is left
// undone); answers what the command answered.
json ll_run_and_undo(Session& s, std::string_view id, const json& params) {
    // This fits only commands whose effect ll_state records: one that succeeds without changing
    // that state fails the "not equal" check below.
    const json before = ll_state(s);
    auto r = s.run(id, params);
    // The error is read only when the command failed. EXPECT is used because gtest's ASSERT macros
    // return without a value, which a function with a result can't do.
    EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error());
    EXPECT_NE(ll_state(s), before) << id;
    EXPECT_TRUE(s.undo()) << id;
    EXPECT_EQ(ll_state(s), before) << id;
    return r ? *r : json();
}

std::string ll_error(Session& s, std::string_view id, const json& params) {
    // The state is compared on both sides of the call, so a refusal that had already changed part
    // of the project is caught too. If the command succeeds after all, the caller gets an empty
    // text, which matches no expected message.
    const json before = ll_state(s);
    auto r = s.run(id, params);
    EXPECT_FALSE(r) << id << " " << params.dump();
    EXPECT_EQ(ll_state(s), before) << id;
    return r ? std::string() : r.error();
}

// A layout whose legend, tied to a frame of the active map, leaves out `exclude`.
void ll_legend(Session& s, std::vector<std::string> exclude) {
    // The legend points to the frame by element id 1 and the frame points to the map by name. The
    // frame goes in first and the legend second, the position ll_excluded reads.
    Layout layout;
    layout.name = "L";
    map::Element frame;
    frame.id = 1;
    frame.kind = map::ElementKind::MapFrame{.map = s.map().name};
    map::Element legend;
    legend.id = 2;
    legend.kind = map::ElementKind::Legend{.frame = 1, .exclude = std::move(exclude)};
    layout.elements.push_back(std::move(frame));
    layout.elements.push_back(std::move(legend));
    s.project.layouts.push_back(std::move(layout));
}

// Needs ll_legend to have run once. `at` and `std::get` throw if the layout, the element or its
// kind is not as expected, so a broken setup fails instead of reading something else.
const std::vector<std::string>& ll_excluded(const Session& s) {
    return std::get<map::ElementKind::Legend>(s.project.layouts.at(0).elements.at(1).kind.value)
        .exclude;
}

TEST(LayerList, RemoveMakesTheLayerAtTheTopmostGapActive) {
    Session s(Project::create("P"));
    const auto ids = ll_five(s);
    // "b" stands for layer B in another letter case and has to go with it; "Other" names no layer
    // and has to stay.
    ll_legend(s, {"b", "Other"});
    // A and E are selected with E active, and neither is removed next, so the selection seen
    // afterwards was set by the command.
    s.set_layer_selection({ids[0], ids[4]}, ids[4]);
    // The list mixes a name with an id, and gives D before B.
    ll_run_and_undo(s, "layer.remove", json{{"layer", json::array({"D", ids[1]})}});
    ASSERT_TRUE(s.run("layer.remove", json{{"layer", json::array({"D", ids[1]})}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"A", "C", "E"}));
    // B left row 1 and D row 3. The topmost gap is row 1, which C now fills, so C becomes active
    // although E was active and still exists.
    EXPECT_EQ(s.selection.active_layer, ids[2]);
    EXPECT_EQ(s.selection.layers, std::vector<std::uint32_t>{ids[2]});
    EXPECT_EQ(ll_excluded(s), std::vector<std::string>{"Other"});

    // By default the selection in effect goes: here A and E.
    s.set_layer_selection({ids[0], ids[4]}, ids[4]);
    ASSERT_TRUE(s.run("layer.remove", json::object()));
    EXPECT_EQ(ll_names(s), std::vector<std::string>{"C"});
    // A and E leave rows 0 and 2 of A, C, E, and C has moved up into the gap at row 0.
    EXPECT_EQ(s.selection.active_layer, ids[2]);

    // C is the active layer and the last one left, so removing it has to empty the selection too.
    ASSERT_TRUE(s.run("layer.remove", json::object()));
    EXPECT_TRUE(s.map().layers.empty());
    EXPECT_EQ(s.selection.active_layer, std::nullopt);
    EXPECT_TRUE(s.selection.layers.empty());
}

TEST(LayerList, RemoveLeavesGroupsAndRefusesUnknownLayers) {
    Session s(Project::create("P"));
    const auto ids = ll_five(s);
    auto [m, index] = s.map_mut();
    (void)index;
    // The group is passed with id 0; the id it really has is the one add_group answers, which the
    // check below uses.
    const auto group =
        m.add_group(map::LayerGroup{0, "G", true, true, 0.0f, {}, {}, {ids[1], ids[2]}});
    ll_run_and_undo(s, "layer.remove", json{{"layer", "B"}});
    ASSERT_TRUE(s.run("layer.remove", json{{"layer", "b"}}));
    ASSERT_EQ(s.map().groups.size(), 1u);
    EXPECT_EQ(s.map().groups[0].id, group);
    // The removed layer's id is taken out of the group, while the group itself stays with its
    // remaining child.
    EXPECT_EQ(s.map().groups[0].children, std::vector<std::uint32_t>{ids[2]});
    // The list is resolved before anything is removed.
    EXPECT_EQ(ll_error(s, "layer.remove", json{{"layer", json::array({"C", 999})}}),
              "no layer with id 999");
    // An empty list is refused; it does not fall back on the selection the way an absent "layer"
    // does.
    EXPECT_EQ(ll_error(s, "layer.remove", json{{"layer", json::array()}}),
              "name at least one layer (\"layer\")");
}

TEST(LayerList, SelectModes) {
    Session s(Project::create("P"));
    const auto ids = ll_five(s);
    const auto undo_steps = s.history.undo_stack.size();
    struct Step {
        json params;
        std::vector<std::uint32_t> selection;
        std::optional<std::uint32_t> active;
    };
    // Each row starts from the selection the row before it left, so the order matters. Replace
    // keeps the order given and makes the last one listed active. Extend puts the present
    // selection in map order, then adds the new layers: D and A plus B gives A, D, B.
    const std::vector<Step> steps = {
        {{{"layer", json::array({"C", "A", "B"})}}, {ids[2], ids[0], ids[1]}, ids[1]},
        // The active layer out: the last one left in map order becomes active.
        {{{"layer", "B"}, {"mode", "toggle"}}, {ids[0], ids[2]}, ids[2]},
        // A layer not selected comes in and becomes active.
        {{{"layer", "E"}, {"mode", "toggle"}}, {ids[0], ids[2], ids[4]}, ids[4]},
        // Taking out a layer that is not active keeps the active one.
        {{{"layer", "A"}, {"mode", "toggle"}}, {ids[2], ids[4]}, ids[4]},
        {{{"layer", "D"}}, {ids[3]}, ids[3]},
        {{{"layer", json::array({"A", "d"})}, {"mode", "extend"}}, {ids[3], ids[0]}, ids[3]},
        {{{"layer", "B"}, {"mode", "extend"}}, {ids[0], ids[3], ids[1]}, ids[1]},
        {{{"layer", "A"}}, {ids[0]}, ids[0]},
        // The only selected layer out: no active layer at all.
        {{{"mode", "toggle"}}, {}, std::nullopt},
        // With no active layer the selection in effect is empty.
        {{{"layer", "C"}, {"mode", "extend"}}, {ids[2]}, ids[2]},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(s.run("layer.select", step.params)) << step.params.dump();
        EXPECT_EQ(s.selection.layers, step.selection) << step.params.dump();
        EXPECT_EQ(s.selection.active_layer, step.active) << step.params.dump();
    }
    // Ten selections ran and none left an undo step.
    EXPECT_EQ(s.history.undo_stack.size(), undo_steps);

    // Modes are matched by exact letter case, unlike layer names, so "Replace" is unknown.
    auto bad = s.run("layer.select", json{{"layer", "A"}, {"mode", "Replace"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unknown mode 'Replace' (replace, toggle or extend)");
    bad = s.run("layer.select", json{{"layer", "Z"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no layer named 'Z'");
    // Both refused calls left C active, as the last row of the table set it.
    EXPECT_EQ(s.selection.active_layer, ids[2]);
}

TEST(LayerList, RenameKeepsTwoHundredCharactersAndMendsReferences) {
    Session s(Project::create("P"));
    const auto roads = ll_add(s, "Roads");
    const auto masked = ll_add(s, "Parcels");
    // A mask refers to its layer by name, so a rename has to follow it here; the capitals show
    // that the match ignores letter case.
    s.map_mut().first.find_layer(masked)->mask = "ROADS";
    // Only "roads" refers to the renamed layer; "Parcels" checks that other entries are left
    // alone.
    ll_legend(s, {"roads", "Parcels"});

    ll_run_and_undo(s, "layer.rename", json{{"layer", roads}, {"name", "  Streets \t"}});
    ASSERT_TRUE(s.run("layer.rename", json{{"layer", roads}, {"name", "  Streets \t"}}));
    const map::Layer* l = s.map().find_layer(roads);
    EXPECT_EQ(l->name, "Streets");
    // The layer and its dataset each hold the name, and the two have to stay the same.
    EXPECT_EQ(l->dataset.name, "Streets");
    EXPECT_EQ(s.map().find_layer(masked)->mask, std::optional<std::string>("Streets"));
    EXPECT_EQ(ll_excluded(s), (std::vector<std::string>{"Streets", "Parcels"}));

    // Characters, not bytes: 250 two-byte letters keep 200 of them.
    std::string long_name;
    // Each round adds one letter that takes two bytes in UTF-8, so the text is 250 characters and
    // 500 bytes long.
    for (int i = 0; i < 250; ++i) long_name += "\xC3\xA9";
    ASSERT_TRUE(s.run("layer.rename", json{{"layer", roads}, {"name", long_name}}));
    // 200 characters of two bytes each make 400 bytes. A limit counted in bytes would have stopped
    // at 100 letters.
    EXPECT_EQ(s.map().find_layer(roads)->name, long_name.substr(0, 400));

    // Names need not be unique.
    ASSERT_TRUE(s.run("layer.rename", json{{"layer", roads}, {"name", "parcels"}}));
    EXPECT_EQ(s.map().find_layer(roads)->name, "parcels");

    // Blank text is empty once trimmed, so it gets the same refusal as a number or no name at all.
    for (const json& p : {json{{"name", " \t "}}, json{{"name", 5}}, json::object()}) {
        EXPECT_EQ(ll_error(s, "layer.rename", p), "name is required") << p.dump();
    }
}

TEST(LayerList, VisibilityAndSelectableToggleFromTheReferenceLayer) {
    Session s(Project::create("P"));
    const auto ids = ll_five(s);
    auto [m, index] = s.map_mut();
    (void)index;
    // With B and C hidden at the start, the list in the first command opens with a hidden layer.
    // Had B decided, the three would have been shown instead of hidden.
    m.layers[1].visible = false;
    m.layers[2].visible = false;
    s.selection.active_layer = ids[0];

    // The active layer (visible) decides: all three hidden.
    ll_run_and_undo(s, "layer.visibility", json{{"layer", json::array({"B", "A", "C"})}});
    ASSERT_TRUE(s.run("layer.visibility", json{{"layer", json::array({"B", "A", "C"})}}));
    for (int i : {0, 1, 2}) EXPECT_FALSE(s.map().layers[i].visible) << i;
    // The active layer not listed: the first listed (D, visible) decides.
    ASSERT_TRUE(s.run("layer.visibility", json{{"layer", json::array({"D", "B"})}}));
    // D was visible, so the new value is hidden for both layers. B was hidden already and stays
    // so, as the layers are not flipped one by one.
    EXPECT_FALSE(s.map().layers[3].visible);
    EXPECT_FALSE(s.map().layers[1].visible);
    // E is visible already, so a toggle would hide it; staying visible shows that the given value
    // is set, and that "yes" reads as true.
    ASSERT_TRUE(s.run("layer.visibility", json{{"layer", "E"}, {"visible", "yes"}}));
    EXPECT_TRUE(s.map().layers[4].visible);

    // Rasters keep their flag.
    s.map_mut().first.layers[4].raster = map::RasterLayer{};
    // A's flag changes, which satisfies the helper's check for a change even though the raster E
    // keeps its own.
    ll_run_and_undo(s, "layer.selectable", json{{"layer", json::array({"A", "E"})}, {"on", false}});
    ASSERT_TRUE(s.run("layer.selectable", json{{"layer", json::array({"A", "E"})}, {"on", false}}));
    EXPECT_FALSE(s.map().layers[0].selectable);
    // The raster is skipped without an error, so a mixed list still works for the other layers.
    EXPECT_TRUE(s.map().layers[4].selectable);
    // Toggled from the active layer A (not selectable): both become selectable.
    ASSERT_TRUE(s.run("layer.selectable", json{{"layer", json::array({"B", "A"})}}));
    EXPECT_TRUE(s.map().layers[0].selectable);
    EXPECT_TRUE(s.map().layers[1].selectable);
    // Toggled from B, the first listed: both become unselectable.
    ASSERT_TRUE(s.run("layer.selectable", json{{"layer", json::array({"B", "C"})}}));
    // A is active but not listed, so it does not decide. B was made selectable just above, hence
    // the new value is off for both.
    EXPECT_FALSE(s.map().layers[1].selectable);
    EXPECT_FALSE(s.map().layers[2].selectable);
}

TEST(LayerList, MoveOneLayer) {
    Session s(Project::create("P"));
    ll_five(s);
    // A position past the end is brought back to the last one, so 99 puts B at row 4.
    ll_run_and_undo(s, "layer.move", json{{"layer", "B"}, {"to", 99}});
    ASSERT_TRUE(s.run("layer.move", json{{"layer", "B"}, {"to", 99}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"A", "C", "D", "E", "B"}));
    // The position may come as text. B goes from row 4 to row 1, which is the starting order
    // again.
    ASSERT_TRUE(s.run("layer.move", json{{"layer", "B"}, {"to", "1"}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // For a single layer, a move to its own place is an error; several layers already in place
    // succeed instead, as the next test shows.
    EXPECT_EQ(ll_error(s, "layer.move", json{{"layer", "B"}, {"to", 1}}),
              "the layer is already there");
    EXPECT_EQ(ll_error(s, "layer.move", json{{"layer", "B"}}),
              "to is required: the position in the drawing order, 0 at the top");
    // A negative position counts as missing and is not raised to 0, although one that is too large
    // is accepted.
    EXPECT_EQ(ll_error(s, "layer.move", json{{"layer", "B"}, {"to", -1}}),
              "to is required: the position in the drawing order, 0 at the top");

    ll_run_and_undo(s, "layer.moveDown", json{{"layer", "A"}});
    ASSERT_TRUE(s.run("layer.moveDown", json{{"layer", "A"}}));
    // A has moved below B, giving B, A, C, D, E; D then changes places with C, giving B, A, D, C,
    // E.
    ASSERT_TRUE(s.run("layer.moveUp", json{{"layer", "D"}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"B", "A", "D", "C", "E"}));
    EXPECT_EQ(ll_error(s, "layer.moveUp", json{{"layer", "B"}}), "the layer can't move further");
    EXPECT_EQ(ll_error(s, "layer.moveDown", json{{"layer", "E"}}), "the layer can't move further");
}

TEST(LayerList, MoveSeveralOnlyToTheTopOrTheBottom) {
    Session s(Project::create("P"));
    for (const char* n : {"A", "B", "C", "D"}) ll_add(s, n);
    // D is listed before B, yet the moves below put B first: layers moved together keep their map
    // order, not the order given.
    const json pair = json::array({"D", "B"});
    EXPECT_EQ(ll_error(s, "layer.move", json{{"layer", pair}, {"to", 1}}),
              "several layers move only to the top (to 0) or the bottom");
    // The bottom is the row where the block still fits: 4 layers less the 2 moved gives 2. That is
    // why 1, tried above, is neither end and is refused.
    ll_run_and_undo(s, "layer.move", json{{"layer", pair}, {"to", 2}});
    ASSERT_TRUE(s.run("layer.move", json{{"layer", pair}, {"to", 2}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"A", "C", "B", "D"}));
    ASSERT_TRUE(s.run("layer.move", json{{"layer", pair}, {"to", 0}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"B", "D", "A", "C"}));
    // Already in place: nothing to do, no error.
    ASSERT_TRUE(s.run("layer.move", json{{"layer", pair}, {"to", 0}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"B", "D", "A", "C"}));
}

TEST(LayerList, MoveSeveralOfAGroupStaysInTheGroup) {
    Session s(Project::create("P"));
    std::vector<std::uint32_t> ids;
    for (const char* n : {"X", "G1", "G2", "G3", "Y"}) ids.push_back(ll_add(s, n));
    auto [m, index] = s.map_mut();
    (void)index;
    // The group covers rows 1 to 3, with X above it and Y below, so a move that left the group
    // would show in the order of the names.
    m.add_group(map::LayerGroup{0, "G", true, true, 0.0f, {}, {}, {ids[1], ids[2], ids[3]}});

    // Position 0 means the top of the group here: the pair lands at row 1, under X, and in map
    // order although G3 is listed first.
    ll_run_and_undo(s, "layer.move", json{{"layer", json::array({"G3", "G2"})}, {"to", 0}});
    ASSERT_TRUE(s.run("layer.move", json{{"layer", json::array({"G3", "G2"})}, {"to", 0}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"X", "G2", "G3", "G1", "Y"}));
    // The bottom is still counted over the whole map, 5 layers less 2 moved gives 3, yet the pair
    // stops at the end of its group, above Y.
    ASSERT_TRUE(s.run("layer.move", json{{"layer", json::array({"G2", "G3"})}, {"to", 3}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"X", "G1", "G2", "G3", "Y"}));
    // A free layer and a grouped one together: the free one to the top of
    // the map, the grouped one to the top of its group.
    ASSERT_TRUE(s.run("layer.move", json{{"layer", json::array({"G3", "Y"})}, {"to", 0}}));
    EXPECT_EQ(ll_names(s), (std::vector<std::string>{"Y", "X", "G3", "G1", "G2"}));
    // One grouped layer asked out of its group is refused.
    EXPECT_EQ(ll_error(s, "layer.move", json{{"layer", "G1"}, {"to", 0}}),
              "the layer can't move out of its group (take it out of the group first)");
}

TEST(LayerList, ZoomToCombinesTheLayersWithFeatures) {
    Session s(Project::create("P"));
    const auto full = ll_add(s, "Full", 3);
    ll_add(s, "Empty", 0);
    ll_add(s, "Empty2", 0);
    // The count is taken after the layers are added and compared at the end, because a zoom must
    // not leave an undo step.
    const auto steps = s.history.undo_stack.size();

    auto r = s.run("layer.zoomTo", json{{"layer", "Empty"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the layer has no features");
    // The message turns to the plural when several layers were named and none has features.
    r = s.run("layer.zoomTo", json{{"layer", json::array({"Empty", "Empty2"})}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the layers have no features");

    // The layer without features is left out, so the result has to equal a zoom to the full layer
    // alone.
    ASSERT_TRUE(s.run("layer.zoomTo", json{{"layer", json::array({"Empty", full})}}));
    const map::Camera both = s.map().camera;
    // The camera is reset so that the second zoom has to set it itself; otherwise a command that
    // did nothing would pass the comparison.
    s.map_mut().first.camera = map::Camera{};
    ASSERT_TRUE(s.run("layer.zoomTo", json{{"layer", full}}));
    EXPECT_EQ(s.map().camera, both);
    // This rules out that both zooms merely left the default camera in place.
    EXPECT_FALSE(s.map().camera == map::Camera{});
    EXPECT_EQ(s.history.undo_stack.size(), steps);
}

TEST(LayerList, TransparencyAndScaleRange) {
    Session s(Project::create("P"));
    const auto id = ll_add(s, "A");
    // The layer is looked up again on each call, so no pointer is kept across commands.
    const auto layer = [&] { return s.map().find_layer(id); };
    struct Case {
        json value;
        float stored;
    };
    // Values are held to 0 to 100, so 150 is stored as 100 and -5 as 0. Text is read as a number
    // and fractions are kept. With no layer named, the command works on the active one.
    for (const Case& c :
         {Case{150, 100.0f}, Case{-5, 0.0f}, Case{"40", 40.0f}, Case{12.5, 12.5f}}) {
        ASSERT_TRUE(s.run("layer.transparency", json{{"value", c.value}})) << c.value.dump();
        EXPECT_EQ(layer()->transparency, c.stored) << c.value.dump();
    }
    // The loop ended on 12.5, so 70 is a real change, as the helper requires.
    ll_run_and_undo(s, "layer.transparency", json{{"value", 70}});
    EXPECT_EQ(ll_error(s, "layer.transparency", json::object()), "value (0\u2013100) is required");

    // A min above the max is accepted, and each is stored as given.
    ll_run_and_undo(s, "layer.scaleRange", json{{"min", 100000}, {"max", 500}});
    ASSERT_TRUE(s.run("layer.scaleRange", json{{"min", 100000}, {"max", 500}}));
    EXPECT_EQ(layer()->min_scale, std::optional<double>(100000));
    EXPECT_EQ(layer()->max_scale, std::optional<double>(500));
    // The two limits are set together: leaving out "min" clears the 100000 set before instead of
    // keeping it.
    ASSERT_TRUE(s.run("layer.scaleRange", json{{"max", 800}}));
    EXPECT_EQ(layer()->min_scale, std::nullopt);
    EXPECT_EQ(layer()->max_scale, std::optional<double>(800));
    // Zero and negative limits count as not set.
    ASSERT_TRUE(s.run("layer.scaleRange", json{{"min", 0}, {"max", -3}}));
    EXPECT_EQ(layer()->min_scale, std::nullopt);
    EXPECT_EQ(layer()->max_scale, std::nullopt);
}

TEST(LayerList, ReferenceScale) {
    Session s(Project::create("P"));
    const auto id = ll_add(s, "A");
    s.map_mut().first.set_scale(12345.4);
    // The expected number is read back from the session and rounded, so the test does not rely on
    // 12345.4 coming back exactly.
    const double current = std::round(s.map_scale());
    ASSERT_TRUE(std::isfinite(current));

    // "current" is taken in any letter case, and the answer carries the rounded scale that was
    // stored.
    auto r = s.run("layer.referenceScale", json{{"scale", "CURRENT"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"scale", current}}));
    EXPECT_EQ(s.map().find_layer(id)->reference_scale, std::optional<double>(current));

    // Only the current scale is rounded; a given number such as 2500.5 is kept with its fraction.
    EXPECT_EQ(ll_run_and_undo(s, "layer.referenceScale", json{{"scale", 2500.5}}),
              (json{{"scale", 2500.5}}));
    // The helper undid the step before, so the current scale is still set and null has something
    // to clear.
    EXPECT_EQ(ll_run_and_undo(s, "layer.referenceScale", json{{"scale", nullptr}}),
              (json{{"scale", nullptr}}));
    ASSERT_TRUE(s.run("layer.referenceScale", json::object()));
    EXPECT_EQ(s.map().find_layer(id)->reference_scale, std::nullopt);

    // The first two lie just outside the range of 1 to 1000000000 and are refused, not moved to
    // the nearest limit. Text other than "current" and booleans are refused as well.
    for (const json& bad : {json(0.5), json(1e9 + 1), json("big"), json(true)}) {
        EXPECT_EQ(ll_error(s, "layer.referenceScale", json{{"scale", bad}}),
                  "scale is a number from 1 to 1000000000, \"current\" or null")
            << bad.dump();
    }
    s.map_mut().first.find_layer(id)->graphics = true;
    EXPECT_EQ(ll_error(s, "layer.referenceScale", json{{"scale", 1000}}),
              "this works on feature layers");
    // A raster is refused by the handler itself as well as by the
    // availability check before it.
    s.map_mut().first.find_layer(id)->graphics = false;
    // The graphics flag was cleared first, so the raster alone has to cause this refusal.
    s.map_mut().first.find_layer(id)->raster = map::RasterLayer{};
    // Calling the handler directly goes round `run` and the checks it makes beforehand.
    auto direct = cmd::layer_reference_scale(s, json{{"scale", 1000}});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "this works on feature layers");
}

TEST(LayerList, ExpandTogglesWithoutAnUndoStep) {
    Session s(Project::create("P"));
    const auto id = ll_add(s, "A");
    const auto steps = s.history.undo_stack.size();
    // The layer starts expanded, so the first call with no parameters has to fold it.
    ASSERT_TRUE(s.map().find_layer(id)->expanded);
    ASSERT_TRUE(s.run("layer.expand", json::object()));
    EXPECT_FALSE(s.map().find_layer(id)->expanded);
    // The layer is folded already; a toggle would open it, so this shows that a given "on" is set
    // as it is.
    ASSERT_TRUE(s.run("layer.expand", json{{"on", false}}));
    EXPECT_FALSE(s.map().find_layer(id)->expanded);
    ASSERT_TRUE(s.run("layer.expand", json{{"layer", "a"}}));
    EXPECT_TRUE(s.map().find_layer(id)->expanded);
    // Three calls succeeded, two of which changed the flag, and the undo stack has not grown.
    EXPECT_EQ(s.history.undo_stack.size(), steps);
}

}  // namespace
}  // namespace orvella::engine
