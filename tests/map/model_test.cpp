/*
 * Pins the defaults and edge cases of the map model: new maps and layers, id allocation, name
 * lookup, camera limits and fitting, projection and scale, name parsing and time slider steps. The
 * tests are independent, each building its own objects, and many are tables with one row per rule.
 * Three helpers serve them: `ms()` turns a date into slider time, while `dataset()` and `layer()`
 * make objects without features. Exact comparison marks values that are set or clamped, and a
 * tolerance marks those that come from floating-point projection or trigonometry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "geom/bodies.hpp"
#include "map/map.hpp"
#include "testing.hpp"

namespace {

using namespace orvella;
using map::Camera;
using map::Layer;
using map::Map;

using orvella::tests::kInf;
using orvella::tests::kNaN;
// Gives midnight of the date as milliseconds since 1970. For 2001-02-28 the year becomes 2000, era
// 5, year of era 0 and day 364, so 5 * 146097 + 364 - 719468 = 11381 days. The date itself is not
// checked for validity.
double ms(int y, unsigned m, unsigned d) {
    // Days from 1970-01-01 to the date, by the civil calendar.
    int yy = y - (m <= 2 ? 1 : 0);
    // Years are counted from March, which puts the leap day last. Subtracting 399 makes the
    // division round down for negative years, keeping `yoe` within 0 to 399.
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(yy - era * 400);
    // March is month 0 and February month 11. The factor 153 / 5 spreads the 31 and 30 day months:
    // February gives (153 * 11 + 2) / 5 = 337 days before its first.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (static_cast<double>(era) * 146097 + doe - 719468) * 86400000.0;
}

TEST(MapCreate, DefaultsOfANewMap) {
    const Map m = Map::create("Roads");
    EXPECT_EQ(m.name, "Roads");
    EXPECT_TRUE(m.layers.empty());
    EXPECT_TRUE(m.groups.empty());
    EXPECT_EQ(m.basemap, map::Basemap::Paper);
    EXPECT_EQ(m.camera.center[0], 0.0);
    EXPECT_EQ(m.camera.center[1], 2000000.0);
    EXPECT_EQ(m.camera.res, 30000.0);
    EXPECT_EQ(m.camera.bearing, 0.0);
    EXPECT_EQ(m.camera.pitch, 0.0);
    EXPECT_TRUE(m.graticule);
    EXPECT_TRUE(m.projection.is_web_mercator());
    EXPECT_EQ(m.popup_mode, map::PopupMode::Topmost);
    EXPECT_FALSE(m.label_display.paused || m.label_display.locked || m.label_display.show_unplaced);
    // Snapping starts off but is set up for vertices, edges and ends at 10 px.
    EXPECT_FALSE(m.editing.snapping.enabled);
    // The tolerance and snap kinds are preset, so switching `enabled` on is enough to get working
    // settings.
    EXPECT_EQ(m.editing.snapping.tolerance_px, 10.0);
    EXPECT_TRUE(m.editing.snapping.vertex && m.editing.snapping.edge && m.editing.snapping.end);
    EXPECT_TRUE(m.editing.settings.enabled);
    EXPECT_TRUE(m.editing.settings.show_vertices);
    EXPECT_TRUE(
        std::holds_alternative<map::ElevationMode::None>(m.editing.settings.elevation.value));
    EXPECT_FALSE(m.editing.settings.ground_to_grid);
    EXPECT_TRUE(m.view.effects.stars);
    EXPECT_EQ(m.view.effects.weather, map::Weather::None);
    EXPECT_FALSE(m.view.wireframe);
    EXPECT_FALSE(m.view.clip_distance);
    EXPECT_FALSE(m.view.terrain);
    EXPECT_FALSE(m.swipe);
    EXPECT_FALSE(m.thumbnail);
    EXPECT_TRUE(m.animation.empty());
    EXPECT_FALSE(m.time);
    EXPECT_EQ(m.body, "earth");
    EXPECT_EQ(m.next_layer_id, 1u);

    // A borrowed name and an owned name give the same map.
    std::string owned = "Roads";
    const std::string_view borrowed = "Roads";
    // A `string_view` does not convert to `std::string` implicitly, hence the explicit
    // construction.
    EXPECT_EQ(Map::create(std::move(owned)).name, Map::create(std::string(borrowed)).name);
}

data::Dataset dataset(std::string name, geom::GeometryType t) {
    return data::Dataset(std::move(name), t, {});
}

Layer layer(std::uint32_t id, std::string name = "L") {
    return Layer::from_dataset(id, dataset(std::move(name), geom::GeometryType::Point));
}

TEST(MapLayerIds, Table) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> layer_ids;
        std::vector<std::uint32_t> group_ids;
        std::uint32_t next;
        std::vector<std::uint32_t> expected;  // successive ids
    };
    // An id is the larger of the stored counter and one above the highest id in use, over layers
    // and groups together: group 5 with counter 1 gives 6, not the free 2. Id 0 is not handed out.
    // With 4294967295 in use, one more would overflow 32 bits, so the smallest free id is taken,
    // even below the counter of 3.
    const Case cases[] = {
        {"next id above the used ones", {1, 2}, {}, 10, {10, 11}},
        {"empty map with 0", {}, {}, 0, {1, 2}},
        {"groups share the sequence", {1}, {5}, 1, {6, 7}},
        {"top of the range falls back to the smallest free id", {1, 4294967295u}, {}, 3, {2, 3}},
    };
    for (const auto& c : cases) {
        Map m = Map::create("M");
        for (auto id : c.layer_ids) m.layers.push_back(layer(id));
        for (auto id : c.group_ids)
            m.groups.push_back(map::LayerGroup{id, "G", true, true, 0.f, {}, {}, {}});
        m.next_layer_id = c.next;
        for (auto want : c.expected) {
            const auto got = m.take_next_layer_id();
            EXPECT_EQ(got, want) << c.what;
            // The id must be in use before the next call: in the last case 3 is the smallest free
            // id only once 2 is taken.
            m.layers.push_back(layer(got));
        }
    }
}

TEST(MapLayers, FindByNameAndGroup) {
    Map m = Map::create("M");
    m.layers.push_back(layer(1, "Roads"));
    m.layers.push_back(layer(2, "roads"));
    m.layers.push_back(layer(3, "Äpfel"));
    m.groups.push_back(map::LayerGroup{9, "G", true, true, 0.f, {}, {}, {3, 2}});
    ASSERT_TRUE(m.find_layer_by_name("ROADS"));
    // Two layers match when case is ignored, and the first in layer order wins.
    EXPECT_EQ(m.find_layer_by_name("ROADS")->id, 1u);
    EXPECT_FALSE(m.find_layer_by_name("Roads "));
    // Case folding covers ASCII letters only, so Ä and ä stay different. The trailing space above
    // shows that lookups do not trim, unlike the parsers tested further down.
    EXPECT_FALSE(m.find_layer_by_name("äpfel"));
    ASSERT_TRUE(m.group_containing(2));
    EXPECT_EQ(m.group_containing(2)->id, 9u);
    EXPECT_FALSE(m.group_containing(1));
}

TEST(LayerFromDataset, DefaultSymbolsByKind) {
    const Layer point = Layer::from_dataset(9, dataset("P", geom::GeometryType::Point));
    ASSERT_TRUE(point.renderer.is_single());
    const auto& ps = std::get<map::Renderer::Single>(point.renderer.kind).symbol;
    EXPECT_EQ(ps.fill, map::Color::from_rgb24(0xE07B39));
    EXPECT_EQ(ps.stroke, map::Color::rgb(255, 255, 255));
    EXPECT_EQ(ps.stroke_width, 1.0f);
    EXPECT_EQ(ps.size, 7.0f);

    const Layer poly = Layer::from_dataset(8, dataset("A", geom::GeometryType::Polygon));
    const auto& as = std::get<map::Renderer::Single>(poly.renderer.kind).symbol;
    // The fill is partly transparent (alpha 170 of 255), so layers beneath a new polygon layer
    // still show through.
    EXPECT_EQ(as.fill, map::Color::rgba(0x4A, 0x90, 0xD9, 0xAA));
    EXPECT_EQ(as.stroke, map::Color::rgb(44, 86, 130));
    EXPECT_EQ(as.stroke_width, 0.7f);

    const Layer line = Layer::from_dataset(2, dataset("R", geom::GeometryType::Polyline));
    const auto& ls = std::get<map::Renderer::Single>(line.renderer.kind).symbol;
    EXPECT_EQ(ls.fill, map::Color::from_rgb24(0x5BB06E));
    // Line symbols give fill and stroke the same colour, unlike points and polygons.
    EXPECT_EQ(ls.stroke, map::Color::from_rgb24(0x5BB06E));
    EXPECT_EQ(ls.stroke_width, 1.6f);
    EXPECT_EQ(ls.size, 0.0f);

    EXPECT_EQ(point.name, "P");
    EXPECT_TRUE(point.visible && point.expanded && point.selectable);
    EXPECT_FALSE(point.graphics || point.stroke_levels || point.raster || point.source ||
                 point.time);
    EXPECT_EQ(point.blend, map::BlendMode::Normal);
    EXPECT_FALSE(point.labels.enabled);
}

TEST(Camera, NormalizeTable) {
    struct Case {
        double bearing, pitch, res;
        double want_bearing, want_pitch, want_res;
    };
    // Bearings wrap into the range above -180 up to and including 180: 540 - 360 = 180 and -190 +
    // 360 = 170. Pitch is held to 0 to 85, with tiny values snapped to 0. Finite resolutions are
    // clamped to 0.15 to 160000, whereas an infinite one gets the default of 30000.
    const Case cases[] = {
        {-180, 0, 100, 180, 0, 100}, {540, 0, 100, 180, 0, 100}, {-190, 0, 100, 170, 0, 100},
        {kNaN, 0, 100, 0, 0, 100},   {0, 90, 100, 0, 85, 100},   {0, 5e-7, 100, 0, 0, 100},
        {0, -3, 100, 0, 0, 100},     {0, 0, kInf, 0, 0, 30000},  {0, 0, 0.01, 0, 0, 0.15},
        {0, 0, 1e9, 0, 0, 160000},
    };
    for (const auto& c : cases) {
        Camera cam;
        cam.bearing = c.bearing;
        cam.pitch = c.pitch;
        cam.res = c.res;
        cam.normalize();
        EXPECT_EQ(cam.bearing, c.want_bearing) << c.bearing;
        EXPECT_EQ(cam.pitch, c.want_pitch) << c.pitch;
        EXPECT_EQ(cam.res, c.want_res) << c.res;
    }
    Camera cam;
    // One bad coordinate resets both, so the valid 5 is lost too. Finite but distant centres are
    // clamped on each axis separately instead.
    cam.center = {kNaN, 5};
    cam.normalize();
    EXPECT_EQ(cam.center[0], 0.0);
    EXPECT_EQ(cam.center[1], 0.0);
    cam.center = {1e12, -1e12};
    cam.normalize();
    EXPECT_EQ(cam.center[0], map::kCentreBoundX);
    EXPECT_EQ(cam.center[1], -map::kCentreBoundY);
}

TEST(Camera, FitExtent) {
    Camera cam;
    // A 1 m extent in a 1000-pixel view is held at 0.3 units per pixel.
    cam.fit_extent(geom::Extent{0, 0, 1, 1}, 1000, 1000);
    EXPECT_EQ(cam.res, 0.3);
    // Taller than the view's proportions: the height decides.
    cam.fit_extent(geom::Extent{0, 0, 1000, 4000}, 1000, 1000);
    // Width needs 1000 / 1000 = 1 unit per pixel and height 4000 / 1000 = 4. The larger value is
    // taken so that both sides fit.
    EXPECT_EQ(cam.res, 4.0);
    EXPECT_EQ(cam.center[0], 500.0);
    EXPECT_EQ(cam.center[1], 2000.0);
    // With bearing 90 the width and height exchange roles.
    cam.bearing = 90;
    cam.fit_extent(geom::Extent{0, 0, 4000, 1000}, 1000, 2000);
    // The extent's 4000 units now run along the 2000-pixel height, giving 2, and its 1000 units
    // along the 1000-pixel width, giving 1. Ignoring the bearing would give 4.
    EXPECT_NEAR(cam.res, 2.0, 1e-9);
}

TEST(MapView, ProjectAndScale) {
    Map m = Map::create("M");
    const auto top = m.project_lon_lat(0, 90);
    ASSERT_TRUE(top);
    // Mercator y grows without bound towards the pole, so the latitude has to be limited. The
    // result is the edge of the square world.
    EXPECT_NEAR(top->y, 20037508.342789244, 1e-3);
    const auto far = m.project_lon_lat(200, 0);
    ASSERT_TRUE(far);
    // Longitudes past 180 are not wrapped: 200 lands east of the world's edge, which keeps extents
    // that cross the antimeridian in one piece.
    EXPECT_GT(far->x, 20037508.342789244);
    EXPECT_FALSE(m.unproject(1, kNaN));
    m.camera.center = {1, kNaN};
    // A centre that cannot be unprojected is reported as 0, 0 instead of as a missing value, so
    // callers have nothing to test for.
    EXPECT_EQ(m.center_lon_lat(), (geom::Coord{0, 0}));
    m.camera.center = {0, 0};
    m.set_scale(25000);
    // 25000 * 0.00028 = 7 map units per pixel. The centre was moved to the equator first, where
    // Mercator does not stretch distances. Zero and negative scales below leave the resolution
    // alone.
    EXPECT_NEAR(m.camera.res, 7.0, 1e-12);
    m.set_scale(0);
    m.set_scale(-1);
    EXPECT_NEAR(m.camera.res, 7.0, 1e-12);
}

TEST(MapView, BodyScalesGroundScale) {
    Map m = Map::create("M");
    const double earth = m.ground_scale_at(0, 0);
    m.body = "  mARS ";
    const auto& mars = geom::find_body("mars");
    // Projected coordinates use one sphere radius for each body, so ground distance is corrected
    // by the ratio of the body's mean radius to it. The odd spacing and capitals in the name show
    // that it is trimmed and matched without case.
    EXPECT_NEAR(m.ground_scale_at(0, 0), earth * mars.mean_radius() / geom::kSphereRadius, 1e-15);
    m.body = "no such body";
    // An unknown body falls back to Earth's scale rather than failing.
    EXPECT_EQ(m.ground_scale_at(0, 0), earth);
}

TEST(MapView, ZoomPadding) {
    Map m = Map::create("M");
    // A single point is padded by 0.02 degrees on each side.
    m.zoom_to_extent(geom::Extent{10, 10, 10, 10}, 1000, 1000);
    const auto lo = map::mercator_forward(9.98, 9.98);
    const auto hi = map::mercator_forward(10.02, 10.02);
    // Mercator stretches north-south distances slightly more towards the pole within the box, so
    // the larger of the two sides decides the resolution in this square view.
    EXPECT_NEAR(m.camera.res, std::max(hi->x - lo->x, hi->y - lo->y) / 1000.0, 1e-9);
    // A line along the equator: 0.6 degrees in longitude, 1e-6 in latitude.
    m.zoom_to_extent(geom::Extent{0, 0, 10, 0}, 1000, 1000);
    // The padding is 6 percent of the 10-degree width, 0.6 on each side. The height is next to
    // nothing, so the width alone decides the resolution.
    const auto l2 = map::mercator_forward(-0.6, 0);
    const auto h2 = map::mercator_forward(10.6, 0);
    EXPECT_NEAR(m.camera.res, (h2->x - l2->x) / 1000.0, 1e-9);
    // A view side of one pixel changes nothing.
    const Camera before = m.camera;
    m.zoom_to_extent(geom::Extent{0, 0, 50, 50}, 1, 1000);
    EXPECT_EQ(m.camera, before);
}

TEST(Parsers, NamesTrimmedAndCaseFree) {
    EXPECT_EQ(map::parse_basemap(" Midnight "), map::Basemap::Midnight);
    // The whole name must match: a part of "Midnight" gives no value rather than a guess.
    EXPECT_FALSE(map::parse_basemap("night"));
    EXPECT_EQ(map::parse_popup_mode("SELECTEDINCONTENTS"), map::PopupMode::SelectedInContents);
    EXPECT_EQ(map::parse_popup_mode("none"), map::PopupMode::None);
    EXPECT_EQ(map::parse_blend_mode(" Difference "), map::BlendMode::Difference);
    EXPECT_FALSE(map::parse_blend_mode("add"));
}

TEST(TimeSlider, StepsAndWindows) {
    map::TimeSlider s;
    s.unit = map::TimeUnit::Month;
    s.start = ms(2001, 1, 31);
    s.end = ms(2001, 5, 1);
    const auto steps = s.step_times();
    ASSERT_EQ(steps.size(), 4u);
    // Each step is counted from the start, not from the step before. February shortens the 31st to
    // the 28th, yet March returns to the 31st. A fifth step, on 31 May, would pass the end.
    EXPECT_EQ(steps[1], ms(2001, 2, 28));
    EXPECT_EQ(steps[2], ms(2001, 3, 31));
    EXPECT_EQ(steps[3], ms(2001, 4, 30));
    EXPECT_EQ(map::TimeSlider::add_steps(ms(2004, 3, 31), map::TimeUnit::Month, -1),
              ms(2004, 2, 29));

    // An end before the start leaves the start alone.
    map::TimeSlider back;
    back.start = 100;
    back.end = 50;
    EXPECT_EQ(back.step_times(), std::vector<double>{100});

    map::TimeSlider d;
    d.dates = {10, 20, 30, 40};
    // 25 falls between two dates and counts as the earlier one, 20. One step before gives 10 and
    // one after gives 30.
    d.current = 25;
    d.before = 1;
    d.after = 1;
    EXPECT_EQ(d.window(), (std::pair<double, double>{10, 30}));
    d.after = 3;
    // Three steps after 20 run past the last date, so the window ends at 40 + 1. The end is thus
    // beyond the last date, which stays inside the window.
    EXPECT_EQ(d.window(), (std::pair<double, double>{10, 41}));
    d.cumulative = true;
    // A cumulative window has no lower bound, whatever `before` says.
    EXPECT_EQ(d.window().first, -kInf);

    map::TimeSlider n;
    n.interval = 0;
    n.speed_ms = 5;
    // Normalizing drops the NaN, sorts the dates and removes the duplicate 2. The current time
    // then moves onto a listed date, here from 2.5 to 2 and not 3. Interval and speed are raised
    // to their minimums of 1 and 16.
    n.dates = {3, kNaN, 1, 2, 2};
    n.current = 2.5;
    n.normalize();
    EXPECT_EQ(n.interval, 1u);
    EXPECT_EQ(n.speed_ms, 16u);
    EXPECT_EQ(n.dates, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(n.current, 2.0);
}

}  // namespace
