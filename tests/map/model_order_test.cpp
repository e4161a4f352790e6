/*
 * Checks how a map keeps its layers in drawing order while layers and groups are added, moved,
 * joined and folded away. Index 0 is the top, and the rule behind most of the expected orders is
 * that the members of a group stay one unbroken run. The helpers build a map from ids and kinds, a
 * test makes one change, and the resulting ids are compared with the expected order. Refused
 * changes return an error text and must leave the order as it was. The maps are built afresh for
 * each row, so no case depends on an earlier one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/map.hpp"

namespace {

using namespace orvella;
using geom::GeometryType;
using map::Layer;
using map::LayerGroup;
using map::Map;

// Ras is not a geometry type of its own; it stands for a polygon layer that also carries a raster
// record.
enum class K { Pt, Ln, Pg, Tb, Ras };

// A raster layer gets the Polygon type as well as its raster record. Ordering by geometry type
// alone would therefore mix rasters with polygons, and the table below expects them beneath every
// vector layer.
Layer make(std::uint32_t id, K k) {
    GeometryType t = GeometryType::Point;
    if (k == K::Ln) t = GeometryType::Polyline;
    if (k == K::Pg || k == K::Ras) t = GeometryType::Polygon;
    if (k == K::Tb) t = GeometryType::None;
    Layer l = Layer::from_dataset(id, data::Dataset("L" + std::to_string(id), t, {}));
    if (k == K::Ras) l.raster = map::RasterLayer{};
    return l;
}

std::vector<std::uint32_t> ids(const Map& m) {
    std::vector<std::uint32_t> out;
    for (const auto& l : m.layers) out.push_back(l.id);
    return out;
}

// Groups get the ids 100, 101 and so on, in the order given. Children are copied unchecked and
// layers are not gathered, so a test can start with a missing child or a scattered group. Fresh
// ids begin at 200, clear of the layers and groups made here.
Map map_of(std::vector<std::pair<std::uint32_t, K>> layers,
           std::vector<std::vector<std::uint32_t>> groups = {}) {
    Map m("m");
    for (auto [id, k] : layers) m.layers.push_back(make(id, k));
    std::uint32_t gid = 100;
    for (auto& c : groups) {
        LayerGroup g;
        g.id = gid++;
        g.children = c;
        m.groups.push_back(g);
    }
    m.next_layer_id = 200;
    return m;
}

TEST(DrawingOrder, AddLayerTable) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, K>> layers;
        std::vector<std::vector<std::uint32_t>> groups;
        K added;
        std::size_t expected_index;
    };
    // A new layer goes above the first layer of its own rank or a lower one, the ranks running
    // from point through line, polygon and table to raster. Polygon into 1 to 4 thus lands at
    // index 2, above polygon 3. The search stops at the first match from the top, so a point goes
    // above a raster at index 0 even with another point below it. If the slot lies inside a group
    // it moves up: the line would go to index 1, between grouped 1 and 2, and ends at 0.
    const std::vector<Case> cases = {
        {"polygon below points and lines",
         {{1, K::Pt}, {2, K::Ln}, {3, K::Pg}, {4, K::Ras}},
         {},
         K::Pg,
         2},
        {"raster below all vectors",
         {{1, K::Pt}, {2, K::Ln}, {3, K::Pg}, {4, K::Ras}},
         {},
         K::Ras,
         3},
        {"point on top", {{1, K::Pt}, {2, K::Ln}, {3, K::Pg}, {4, K::Ras}}, {}, K::Pt, 0},
        {"table below polygons", {{1, K::Pt}, {2, K::Pg}, {3, K::Tb}}, {}, K::Tb, 2},
        {"line moved above a group it would split",
         {{1, K::Pt}, {2, K::Pg}, {3, K::Pg}},
         {{1, 2}},
         K::Ln,
         0},
        {"line just below a group", {{1, K::Pt}, {2, K::Pt}, {3, K::Pg}}, {{1, 2}}, K::Ln, 2},
        {"raster into an empty map", {}, {}, K::Ras, 0},
        {"stop at the first raster", {{1, K::Ras}, {2, K::Pt}}, {}, K::Pt, 0},
    };
    for (const auto& c : cases) {
        Map m = map_of(c.layers, c.groups);
        // Id 50 is used by no row, so finding it at the expected index identifies the new layer.
        m.add_layer(make(50, c.added));
        ASSERT_EQ(m.layers.size(), c.layers.size() + 1) << c.what;
        EXPECT_EQ(m.layers[c.expected_index].id, 50u) << c.what;
    }
}

TEST(DrawingOrder, SharedGroupTest) {
    Map m = map_of({{1, K::Pt}, {2, K::Pt}, {3, K::Pt}, {4, K::Pt}}, {{2, 3}});
    // Position i stands for the gap above layer i. Gap 2, between layers 2 and 3, is the one
    // inside the group. Gaps 0 and 4 are the ends of the list, with a layer on one side at most,
    // and must answer false without reading outside it.
    EXPECT_FALSE(m.layers_share_group(0));
    EXPECT_FALSE(m.layers_share_group(1));
    EXPECT_TRUE(m.layers_share_group(2));
    EXPECT_FALSE(m.layers_share_group(3));
    EXPECT_FALSE(m.layers_share_group(4));
    // Gap 2 moves up to 1, the top of the run. Gap 3 is just below the run and stays.
    EXPECT_EQ(m.move_up_out_of_group(2), 1u);
    EXPECT_EQ(m.move_up_out_of_group(3), 3u);
}

TEST(DrawingOrder, MoveLayerTable) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint32_t>> groups;
        std::size_t from;
        // The index the layer should have after the move, counted with the layer already taken out
        // of its old place.
        std::size_t to;
        std::vector<std::uint32_t> expected;  // empty: refused
        std::string message;
    };
    const auto five = std::vector<std::pair<std::uint32_t, K>>{
        {1, K::Pt}, {2, K::Pt}, {3, K::Pt}, {4, K::Pt}, {5, K::Pt}};
    // An ungrouped layer that would land inside a run carries on in its direction of travel.
    // Taking out layer 1 leaves 2, 3, 4, 5; index 2 lies between 3 and 4, so moving down it goes
    // on to index 3, below the run. Layer 5 moving up to index 2 goes on to index 1, above it. A
    // grouped layer is refused instead as soon as its target leaves the run. A target past the end
    // is first cut to the last index, which is why the bottom layer sent to 10 counts as no
    // movement.
    const std::vector<Case> cases = {
        {"plain move down", {}, 0, 2, {2, 3, 1, 4, 5}, ""},
        {"plain move up", {}, 4, 1, {1, 5, 2, 3, 4}, ""},
        {"past the end goes to the bottom", {}, 1, 99, {1, 3, 4, 5, 2}, ""},
        {"ungrouped layer steps past a group run", {{2, 3, 4}}, 0, 2, {2, 3, 4, 1, 5}, ""},
        {"ungrouped layer moving up steps above the run", {{2, 3, 4}}, 4, 2, {1, 5, 2, 3, 4}, ""},
        {"grouped layer moves within its run", {{2, 3, 4}}, 1, 3, {1, 3, 4, 2, 5}, ""},
        {"grouped layer one step outside",
         {{2, 3, 4}},
         3,
         4,
         {},
         "the layer can't move out of its group (take it out of the group first)"},
        {"grouped layer above its run",
         {{2, 3, 4}},
         1,
         0,
         {},
         "the layer can't move out of its group (take it out of the group first)"},
        {"no such layer", {}, 5, 0, {}, "no such layer"},
        {"no movement", {}, 2, 2, {}, "the layer can't move further"},
        {"bottom layer to the end", {}, 4, 10, {}, "the layer can't move further"},
    };
    for (const auto& c : cases) {
        Map m = map_of(five, c.groups);
        const auto before = ids(m);
        auto r = m.move_layer(c.from, c.to);
        if (c.expected.empty()) {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error(), c.message) << c.what;
            EXPECT_EQ(ids(m), before) << c.what;
        } else {
            // The text after << is evaluated only when the check fails, so error() is not called
            // on a successful result.
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
            EXPECT_EQ(ids(m), c.expected) << c.what;
        }
    }
}

TEST(DrawingOrder, MoveLayerBeforeTable) {
    using O = std::optional<std::uint32_t>;
    struct Case {
        const char* what;
        std::uint32_t layer;
        // Without a group the layer ends up ungrouped, even if it had one before.
        O group;
        // Without a layer to go before, the target is the bottom of the group, or of the map when
        // no group is given.
        O before;
        std::vector<std::uint32_t> expected;
        std::vector<std::uint32_t> group_children;  // of group 100 afterwards
        std::string message;
    };
    // Layers 1..5, group 100 holds 2 and 3.
    const std::vector<Case> cases = {
        {"before a plain layer", 5, std::nullopt, O{1}, {5, 1, 2, 3, 4}, {2, 3}, ""},
        {"before a grouped layer without a group lands above the run",
         5,
         std::nullopt,
         O{3},
         {1, 5, 2, 3, 4},
         {2, 3},
         ""},
        {"into a group without a before layer: below its bottom member",
         5,
         O{100},
         std::nullopt,
         {1, 2, 3, 5, 4},
         {2, 3, 5},
         ""},
        {"into a group before a member", 1, O{100}, O{3}, {2, 1, 3, 4, 5}, {2, 3, 1}, ""},
        {"out of its group to the bottom", 2, std::nullopt, std::nullopt, {1, 3, 4, 5, 2}, {3}, ""},
        {"unknown layer", 9, std::nullopt, std::nullopt, {}, {2, 3}, "no such layer"},
        {"before itself", 4, std::nullopt, O{4}, {}, {2, 3}, "the layer can't go before itself"},
        {"unknown group", 4, O{7}, std::nullopt, {}, {2, 3}, "no such group"},
        {"unknown before layer", 4, std::nullopt, O{42}, {}, {2, 3}, "no layer to go before"},
        {"before layer outside the group",
         4,
         O{100},
         O{5},
         {},
         {2, 3},
         "the layer to go before isn't in the group"},
    };
    for (const auto& c : cases) {
        Map m = map_of({{1, K::Pt}, {2, K::Pt}, {3, K::Pt}, {4, K::Pt}, {5, K::Pt}}, {{2, 3}});
        const auto before = ids(m);
        auto r = m.move_layer_before(c.layer, c.group, c.before);
        if (c.expected.empty()) {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error(), c.message) << c.what;
            EXPECT_EQ(ids(m), before) << c.what;
        } else {
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
            EXPECT_EQ(ids(m), c.expected) << c.what;
        }
        // Checked for refusals too: a failed move must not have changed the membership before it
        // found the error.
        EXPECT_EQ(m.groups[0].children, c.group_children) << c.what;
    }
}

TEST(DrawingOrder, MoveGroupTable) {
    struct Case {
        const char* what;
        std::uint32_t group;
        // Counted among the layers that remain once the group's own are taken out.
        std::size_t to;
        std::vector<std::uint32_t> expected;
        std::string message;
    };
    // Layers 1..6; group 100 = {2, 3}, group 101 = {5, 6}.
    const std::vector<Case> cases = {
        {"to the top", 100, 0, {2, 3, 1, 4, 5, 6}, ""},
        {"past the end goes to the bottom", 100, 99, {1, 4, 5, 6, 2, 3}, ""},
        {"into another group's run lands above it", 100, 3, {1, 4, 2, 3, 5, 6}, ""},
        {"unknown group", 7, 0, {}, "no such group"},
    };
    for (const auto& c : cases) {
        // Group 100 lists its children as 3, 2, yet the expected orders have 2 before 3: a moved
        // group keeps the order of the map's layers, not of its list.
        Map m = map_of({{1, K::Pt}, {2, K::Pt}, {3, K::Pt}, {4, K::Pt}, {5, K::Pt}, {6, K::Pt}},
                       {{3, 2}, {5, 6}});
        const auto before = ids(m);
        auto r = m.move_group(c.group, c.to);
        if (c.expected.empty()) {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error(), c.message) << c.what;
            EXPECT_EQ(ids(m), before) << c.what;
        } else {
            ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
            EXPECT_EQ(ids(m), c.expected) << c.what;
        }
    }
    // The group exists but its one child is no layer of the map, which has its own message, apart
    // from the one for an unknown group.
    Map empty = map_of({{1, K::Pt}, {2, K::Pt}}, {{9}});
    auto r = empty.move_group(100, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the group has no layers to move");
    EXPECT_EQ(ids(empty), (std::vector<std::uint32_t>{1, 2}));
}

TEST(LayerGroups, AddGroupGathersAtTopmostMember) {
    Map m = map_of({{1, K::Pt}, {2, K::Pt}, {3, K::Pt}, {4, K::Pt}, {5, K::Pt}}, {{3, 4}});
    LayerGroup g;
    g.id = 7;  // replaced by a fresh id
    g.children = {5, 2, 4};
    // The new id is taken from next_layer_id, the counter that names layers, so a group and a
    // layer can't be given the same id.
    const std::uint32_t id = m.add_group(g);
    EXPECT_EQ(id, 200u);
    EXPECT_EQ(m.next_layer_id, 201u);
    // Layer 4 was in group 100 and is taken out of it, since a layer belongs to one group at a
    // time.
    EXPECT_EQ(m.groups[0].children, (std::vector<std::uint32_t>{3}));
    m.gather_group_layers(id);
    // Members keep their relative order and sit where the topmost one was.
    const auto order = ids(m);
    // Layer 2 is the topmost member, at index 1, so the run fills indexes 1 to 3 and pushes layer
    // 3 to the bottom. The loop below then checks that nothing sits between the members.
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], 1u);
    EXPECT_EQ(order[1], 2u);
    EXPECT_EQ(order[4], 3u);
    // Every group's members are one unbroken run.
    for (const auto& grp : m.groups) {
        std::vector<std::size_t> pos;
        // Positions are collected from the top down, so an unbroken run means that each is one
        // more than the position before it. A group with a single layer passes without a
        // comparison.
        for (std::size_t i = 0; i < order.size(); ++i)
            if (std::find(grp.children.begin(), grp.children.end(), order[i]) != grp.children.end())
                pos.push_back(i);
        for (std::size_t k = 1; k < pos.size(); ++k) EXPECT_EQ(pos[k], pos[k - 1] + 1);
    }
}

TEST(LayerGroups, GatherDropsMissingChildren) {
    Map m = map_of({{1, K::Pt}, {2, K::Pt}, {3, K::Pt}, {4, K::Pt}}, {{4, 99, 2}});
    m.gather_group_layers(100);
    // The child without a layer is removed and the others keep their listed order.
    EXPECT_EQ(m.groups[0].children, (std::vector<std::uint32_t>{4, 2}));
    // Layer 4 moves up to join layer 2, the topmost member. Layer 2 stays first although the list
    // names 4 first.
    EXPECT_EQ(ids(m), (std::vector<std::uint32_t>{1, 2, 4, 3}));
    m.gather_group_layers(555);  // unknown: nothing happens
    EXPECT_EQ(ids(m), (std::vector<std::uint32_t>{1, 2, 4, 3}));
}

TEST(LayerGroups, SetLayerGroup) {
    Map m = map_of({{1, K::Pt}, {2, K::Pt}, {3, K::Pt}, {4, K::Pt}, {5, K::Pt}}, {{2, 3, 4}});
    // Out of the group: the middle member moves above the remaining run.
    m.set_layer_group(3, std::nullopt);
    EXPECT_EQ(m.groups[0].children, (std::vector<std::uint32_t>{2, 4}));
    // Left where it was, layer 3 would part 2 from 4, so it goes above them.
    EXPECT_EQ(ids(m), (std::vector<std::uint32_t>{1, 3, 2, 4, 5}));
    // Into the group again: gathered with the others.
    m.set_layer_group(5, 100);
    EXPECT_EQ(m.groups[0].children, (std::vector<std::uint32_t>{2, 4, 5}));
    // Layer 5 already sat right below layer 4, so gathering has nothing to move.
    EXPECT_EQ(ids(m), (std::vector<std::uint32_t>{1, 3, 2, 4, 5}));
    // Already there: nothing changes.
    m.set_layer_group(5, 100);
    EXPECT_EQ(m.groups[0].children, (std::vector<std::uint32_t>{2, 4, 5}));
    // An edge member leaving stays where it is.
    m.set_layer_group(2, std::nullopt);
    // With 2 gone the group is 4 and 5, still side by side, so no layer has to move.
    EXPECT_EQ(ids(m), (std::vector<std::uint32_t>{1, 3, 2, 4, 5}));
}

// Folding replaces groups by settings on their layers, so the result must look the same as the
// group did. What shows through is multiplied: at 50 and 50 it is 0.5 * 0.5 = 0.25, which makes a
// transparency of 75. Transparencies are clamped to 0 to 100 first, so 150 and -20 give 100.
TEST(LayerGroups, FoldTable) {
    using O = std::optional<double>;
    struct Case {
        const char* what;
        float group_t, layer_t;
        bool group_vis, layer_vis;
        // The values come in pairs, group before layer. The minimum scale is the largest
        // denominator still shown, so the smaller minimum and the larger maximum leave the range
        // in which both would show. A missing or NaN limit gives way to the other one.
        O gmin, lmin, gmax, lmax;
        float want_t;
        bool want_vis;
        O want_min, want_max;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"transparencies combine", 50, 50, true, true, {}, {}, {}, {}, 75, true, {}, {}},
        {"smaller min scale wins", 0, 0, true, true, 50000, 100000, 1000, 5000, 0, true, 50000,
         5000},
        {"group range taken when layer has none",
         0,
         0,
         true,
         true,
         20000,
         {},
         10,
         {},
         0,
         true,
         20000,
         10},
        {"hidden group hides", 0, 0, false, true, {}, {}, {}, {}, 0, false, {}, {}},
        {"NaN group scale ignored", 0, 0, true, true, nan, 3000, {}, {}, 0, true, 3000, {}},
        {"out-of-range transparency clamped",
         150,
         -20,
         true,
         true,
         {},
         {},
         {},
         {},
         100,
         true,
         {},
         {}},
    };
    for (const auto& c : cases) {
        Map m = map_of({{1, K::Pt}, {2, K::Pt}}, {{1}});
        m.groups[0].transparency = c.group_t;
        m.groups[0].visible = c.group_vis;
        m.groups[0].min_scale = c.gmin;
        m.groups[0].max_scale = c.gmax;
        // Layer 1 is the group's one member; layer 2 stays outside as the control checked at the
        // end.
        Layer& l = m.layers[0];
        l.transparency = c.layer_t;
        l.visible = c.layer_vis;
        l.min_scale = c.lmin;
        l.max_scale = c.lmax;
        m.fold_groups_into_layers();
        EXPECT_TRUE(m.groups.empty()) << c.what;
        // The combined value comes from floating-point products, so it is compared with a small
        // tolerance.
        EXPECT_NEAR(m.layers[0].transparency, c.want_t, 1e-4) << c.what;
        EXPECT_EQ(m.layers[0].visible, c.want_vis) << c.what;
        EXPECT_EQ(m.layers[0].min_scale, c.want_min) << c.what;
        EXPECT_EQ(m.layers[0].max_scale, c.want_max) << c.what;
        // A layer outside every group is untouched.
        EXPECT_EQ(m.layers[1].transparency, 0.0f) << c.what;
    }
}

}  // namespace
