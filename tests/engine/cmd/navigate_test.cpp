// Full extent and basemap commands run through the session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/session.hpp"

namespace orvella::engine {
namespace navigate_test_h3 {

using nlohmann::json;

// A point layer spanning [x0, y0] .. [x0 + 1, y0 + 1] (no points: empty).
std::uint32_t nav_add_layer(Session& s, const std::string& name, double x0, double y0,
                            bool with_points = true) {
    data::Dataset ds(name, geom::GeometryType::Point, {});
    if (with_points) {
        ds.push_feature(geom::Geometry::point(x0, y0), {});
        ds.push_feature(geom::Geometry::point(x0 + 1, y0 + 1), {});
    }
    map::Map& m = s.map_mut().first;
    const auto id = m.take_next_layer_id();
    m.layers.push_back(map::Layer::from_dataset(id, std::move(ds)));
    return id;
}

void nav_add_group(Session& s, std::vector<std::uint32_t> children, bool visible) {
    map::Map& m = s.map_mut().first;
    map::LayerGroup g;
    g.id = m.take_next_layer_id();
    g.name = "Group";
    g.visible = visible;
    g.children = std::move(children);
    m.groups.push_back(std::move(g));
}

// The camera a fresh session shows after fitting `e`.
map::Camera nav_fitted(const geom::Extent& e) {
    Session ref(Project::create("Ref"));
    ref.zoom_to_extent(e);
    return ref.map().camera;
}

void nav_expect_camera(const map::Camera& got, const map::Camera& want, const std::string& what) {
    EXPECT_DOUBLE_EQ(got.center[0], want.center[0]) << what;
    EXPECT_DOUBLE_EQ(got.center[1], want.center[1]) << what;
    EXPECT_DOUBLE_EQ(got.res, want.res) << what;
}

const geom::Extent kNavWorld{-170.0, -58.0, 180.0, 78.0};

TEST(NavigateZoomFull, FitsTheShownDataOnly) {
    struct Case {
        std::string name;
        void (*build)(Session&);
        geom::Extent want;
    };
    const std::vector<Case> cases = {
        {"no layers", [](Session&) {}, kNavWorld},
        {"all hidden",
         [](Session& s) {
             nav_add_layer(s, "A", 10, 20);
             s.map_mut().first.layers.back().visible = false;
         },
         kNavWorld},
        {"hidden layer ignored",
         [](Session& s) {
             nav_add_layer(s, "A", 10, 20);
             nav_add_layer(s, "B", -100, -40);
             s.map_mut().first.layers.back().visible = false;
         },
         geom::Extent{10, 20, 11, 21}},
        {"visible layer in hidden group ignored",
         [](Session& s) {
             const auto a = nav_add_layer(s, "A", 10, 20);
             nav_add_layer(s, "B", 30, 5);
             nav_add_group(s, {a}, false);
         },
         geom::Extent{30, 5, 31, 6}},
        {"hidden layer in visible group ignored",
         [](Session& s) {
             const auto a = nav_add_layer(s, "A", 10, 20);
             nav_add_layer(s, "B", 30, 5);
             s.map_mut().first.layers.front().visible = false;
             nav_add_group(s, {a}, true);
         },
         geom::Extent{30, 5, 31, 6}},
        {"empty extent first contributes nothing",
         [](Session& s) {
             nav_add_layer(s, "Empty", 0, 0, false);
             nav_add_layer(s, "A", 10, 20);
             nav_add_layer(s, "Empty 2", 0, 0, false);
         },
         geom::Extent{10, 20, 11, 21}},
        {"union of visible layers",
         [](Session& s) {
             nav_add_layer(s, "A", 10, 20);
             nav_add_layer(s, "B", -30, -10);
         },
         geom::Extent{-30, -10, 11, 21}},
        {"only empty layers", [](Session& s) { nav_add_layer(s, "Empty", 0, 0, false); },
         kNavWorld},
    };
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        c.build(s);
        auto r = s.run("map.zoomFull", json::object());
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_TRUE(r->is_null()) << c.name;
        nav_expect_camera(s.map().camera, nav_fitted(c.want), c.name);
        EXPECT_TRUE(s.history.undo_stack.empty()) << c.name;
    }
}

TEST(NavigateZoomFull, RecordsTheViewAndAddsAMapWhenThereIsNone) {
    Project p = Project::create("P");
    p.maps.clear();
    Session s(std::move(p));
    ASSERT_TRUE(s.run("map.zoomFull", json::object()));
    ASSERT_EQ(s.project.maps.size(), 1u);
    EXPECT_EQ(s.project.maps[0].name, "Map");
    nav_expect_camera(s.map().camera, nav_fitted(kNavWorld), "no maps");
    ASSERT_TRUE(s.views.last_view.has_value());
    EXPECT_EQ(*s.views.last_view, CameraEntry::of(s.map().camera));
}

// A map with a web basemap under an overlay.
void nav_add_tiles(Session& s) {
    map::Map& m = s.map_mut().first;
    map::TileLayer base;
    base.name = "Streets";
    base.url = "https://tiles.example/{z}/{x}/{y}.png";
    map::TileLayer over = base;
    over.name = "Labels";
    over.overlay = true;
    map::TileLayer over2 = over;
    over2.name = "Borders";
    m.tiles = {over, base, over2};
}

std::vector<std::string> nav_tile_names(const Session& s) {
    std::vector<std::string> out;
    for (const auto& t : s.map().tiles) out.push_back(t.name);
    return out;
}

TEST(NavigateBasemap, SetsTheStyleAndClearsWebBasemaps) {
    struct Case {
        json params;
        map::Basemap style;
        std::vector<std::string> tiles;
    };
    const std::vector<std::string> overlays = {"Labels", "Borders"};
    const std::vector<std::string> all = {"Labels", "Streets", "Borders"};
    const std::vector<Case> cases = {
        {{{"name", " Midnight "}}, map::Basemap::Midnight, overlays},
        {{{"name", "OCEAN"}, {"keepTiles", true}}, map::Basemap::Ocean, all},
        {{{"name", "atlas"}, {"keepTiles", "yes"}}, map::Basemap::Atlas, all},
        {{{"name", "blank"}, {"keepTiles", "no"}}, map::Basemap::Blank, overlays},
        {{{"name", "paper"}, {"keepTiles", false}}, map::Basemap::Paper, overlays},
    };
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        s.map_mut().first.basemap = map::Basemap::Atlas;
        if (c.style == map::Basemap::Atlas) s.map_mut().first.basemap = map::Basemap::Paper;
        nav_add_tiles(s);
        const map::Map before = s.map();
        auto r = s.run("map.basemap", c.params);
        ASSERT_TRUE(r) << c.params.dump() << ": " << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(s.map().basemap, c.style) << c.params.dump();
        EXPECT_EQ(nav_tile_names(s), c.tiles) << c.params.dump();
        // One undo step brings back the style and the removed tile layers.
        ASSERT_TRUE(s.undo());
        EXPECT_EQ(s.map().basemap, before.basemap);
        EXPECT_EQ(s.map().tiles, before.tiles);
    }
}

TEST(NavigateBasemap, RefusesMissingOrUnknownNames) {
    struct Case {
        json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {json::object(), "name is required"},
        {{{"name", 5}}, "name is required"},
        {json(nullptr), "name is required"},
        {{{"name", "dark"}}, "unknown basemap 'dark'"},
        {{{"name", " dark "}}, "unknown basemap ' dark '"},
        {{{"name", ""}}, "unknown basemap ''"},
    };
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        nav_add_tiles(s);
        auto r = s.run("map.basemap", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(s.map().basemap, map::Basemap::Paper);
        EXPECT_EQ(s.map().tiles.size(), 3u);
        EXPECT_TRUE(s.history.undo_stack.empty());
    }
}

TEST(NavigateBasemap, AddsTheMapToAProjectWithoutMaps) {
    Project p = Project::create("P");
    p.maps.clear();
    Session s(std::move(p));
    ASSERT_TRUE(s.run("map.basemap", {{"name", "midnight"}}));
    ASSERT_EQ(s.project.maps.size(), 1u);
    EXPECT_EQ(s.project.maps[0].name, "Map");
    EXPECT_EQ(s.project.maps[0].basemap, map::Basemap::Midnight);
}

}  // namespace navigate_test_h3
}  // namespace orvella::engine
