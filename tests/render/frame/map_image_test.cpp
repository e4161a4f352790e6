// Map pictures: the normalised and expanded views, the rotated route, the
// globe and pitched routes, the locked label display and the settled picture's
// waiting limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "map/map.hpp"
#include "render/frame/frame.hpp"
#include "render/frame/frame_internal.hpp"
#include "render/frame/settle.hpp"
#include "render/frame/vector_test_support.hpp"

namespace orvella::render {
namespace frame_pictures {
// Saves a picture of a frame test (frame_test.cpp) for the lead to look at.
void keep_picture(const Pixmap& pm, const std::string& name);
}  // namespace frame_pictures

namespace map_image_test {

using frame_pictures::keep_picture;

using frame_detail::expanded_view;
using frame_detail::normalise_view;
using vector_test_support::box_of;
using vector_test_support::layer_of;
using vector_test_support::symbol_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

RenderView view_of(double w, double h, double res, double bearing = 0, double pitch = 0) {
    RenderView v = vector_test_support::TestFrame::make_view(w, h, 1, res);
    v.bearing = bearing;
    v.pitch = pitch;
    return v;
}

TEST(MapImageViews, NormalisesBearingAndPitch) {
    struct Case {
        double bearing, pitch, out_bearing, out_pitch;
    };
    for (const Case& c :
         {Case{540, 0, 180, 0}, Case{-190, 0, 170, 0}, Case{kNaN, 0, 0, 0}, Case{180, 0, 180, 0},
          Case{-180, 0, 180, 0}, Case{360, 90, 0, 85}, Case{10, 0.0000005, 10, 0},
          Case{10, 0.000001, 10, 0.000001}, Case{0, kNaN, 0, 0}, Case{-45, -3, -45, 0}}) {
        const RenderView v = normalise_view(view_of(10, 10, 1, c.bearing, c.pitch));
        EXPECT_EQ(v.bearing, c.out_bearing) << c.bearing;
        EXPECT_EQ(v.pitch, c.out_pitch) << c.pitch;
    }
}

TEST(MapImageViews, ExpandedViewCoversTheRotatedOne) {
    const RenderView e = expanded_view(view_of(400, 300, 5, 90));
    EXPECT_EQ(e.width, 302);
    EXPECT_EQ(e.height, 402);
    EXPECT_EQ(e.bearing, 0);
    EXPECT_EQ(e.res, 5);
    const RenderView d = expanded_view(view_of(400, 300, 5, 45));
    EXPECT_EQ(d.width, std::ceil(700 * std::sqrt(0.5)) + 2);
    EXPECT_EQ(d.height, d.width);
}

// A map with one red square east of the centre on a white ground.
map::Map square_east_map() {
    map::Map m;
    m.basemap = map::Basemap::Blank;
    m.graticule = false;
    map::Layer l = layer_of(1, geom::GeometryType::Polygon, {}, {{box_of(80, -10, 100, 10), {}}});
    l.renderer = map::Renderer(map::Renderer::Single{
        symbol_of(map::Color::rgb(255, 0, 0), map::Color::rgb(255, 0, 0), 0)});
    m.layers.push_back(std::move(l));
    return m;
}

TEST(MapImageCache, ProjectionsAndPlacementsReachTheMapOnlyWhenKept) {
    map::Map m = square_east_map();
    m.label_display.locked = true;
    const map::Map& drawn = m;
    FrameCache cache;
    auto first = map_image(drawn, view_of(240, 200, 1), true, cache);
    ASSERT_TRUE(first);
    EXPECT_EQ(m.layers[0].projected_rev, -1);
    EXPECT_FALSE(m.stored_label_placements);

    keep_drawn(m, cache);
    ASSERT_GE(m.layers[0].projected_rev, 0);
    EXPECT_EQ(static_cast<std::uint64_t>(m.layers[0].projected_rev), m.layers[0].geometry_rev);
    EXPECT_EQ(m.layers[0].projected->size(), 1u);
    EXPECT_TRUE(m.stored_label_placements);

    // The kept caches draw what a map drawn afresh draws.
    map::Map fresh = square_east_map();
    auto again = map_image(m, view_of(240, 200, 1), true);
    auto afresh = map_image(fresh, view_of(240, 200, 1), true);
    ASSERT_TRUE(again && afresh);
    EXPECT_EQ(again->pixmap.encode_png(), first->pixmap.encode_png());
    EXPECT_EQ(afresh->pixmap.encode_png(), first->pixmap.encode_png());
}

TEST(MapImageCache, APictureEndsWhenTheStepBeforeAFrameRefuses) {
    const map::Map m = square_east_map();
    FrameCache cache;
    int asked = 0;
    auto refused = map_png(m, view_of(240, 200, 1), cache, [&] {
        ++asked;
        return false;
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "could not allocate the image");
    EXPECT_EQ(asked, 1);
    int allowed = 0;
    EXPECT_TRUE(map_png(m, view_of(240, 200, 1), cache, [&] {
        ++allowed;
        return true;
    }));
    EXPECT_GE(allowed, 1);
}

bool red(PremulPixel p) {
    return p.r > 200 && p.g < 60 && p.b < 60 && p.a == 255;
}

TEST(MapImageRoutes, BearingTurnsThePictureLikeTheView) {
    map::Map m = square_east_map();
    // North up: the square lies right of the centre.
    auto flat = map_image(m, view_of(240, 200, 1), true);
    ASSERT_TRUE(flat);
    EXPECT_TRUE(red(flat->pixmap.pixel(210, 100)));
    EXPECT_FALSE(red(flat->pixmap.pixel(120, 10)));

    // Bearing 90: east is up, where the view's own transform puts it.
    const RenderView turned = view_of(240, 200, 1, 90);
    auto image = map_image(m, turned, true);
    ASSERT_TRUE(image);
    keep_picture(image->pixmap, "map_image_bearing_90");
    EXPECT_EQ(image->pixmap.width(), 240u);
    EXPECT_EQ(image->pixmap.height(), 200u);
    const auto at = turned.map_to_view(90, 0);
    EXPECT_NEAR(at[0], 120, 1e-9);
    EXPECT_NEAR(at[1], 10, 1e-9);
    EXPECT_TRUE(red(image->pixmap.pixel(120, 10)));
    EXPECT_FALSE(red(image->pixmap.pixel(210, 100)));
    // Every pixel of the turned picture is covered: white or red.
    EXPECT_EQ(image->pixmap.pixel(0, 0), (PremulPixel{255, 255, 255, 255}));
    EXPECT_EQ(image->pixmap.pixel(239, 199), (PremulPixel{255, 255, 255, 255}));

    // 540 draws like 180, and −190 like 170.
    auto a = map_image(m, view_of(240, 200, 1, 540), true);
    auto b = map_image(m, view_of(240, 200, 1, 180), true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixmap.encode_png(), b->pixmap.encode_png());
    EXPECT_TRUE(red(a->pixmap.pixel(30, 100)));
}

TEST(MapImageRoutes, PitchedAndGlobeViewsAreDrawnFlat) {
    map::Map m = square_east_map();
    auto pitched = map_image(m, view_of(240, 200, 1, 0, 50), true);
    ASSERT_TRUE(pitched);
    keep_picture(pitched->pixmap, "map_image_pitched");
    EXPECT_EQ(pitched->pixmap.width(), 240u);
    // The square seen through the pitched camera, right of the centre.
    const auto at = view_of(240, 200, 1, 0, 50).map_to_view(90, 0);
    EXPECT_TRUE(red(pitched->pixmap.pixel(static_cast<std::uint32_t>(at[0]),
                                          static_cast<std::uint32_t>(at[1]))));

    m.projection = map::MapProjection::globe();
    RenderView globe_view = view_of(120, 100, 30000, 0, 30);
    auto globe = map_image(m, globe_view, true);
    ASSERT_TRUE(globe);
    EXPECT_EQ(globe->pixmap.width(), 120u);
}

// A white map with one labelled point layer: point i at (i × spacing, 0)
// named by `name_of(i)`.
template <class Name>
map::Map labelled_points(int count, double spacing, Name name_of) {
    map::Map m;
    m.basemap = map::Basemap::Blank;
    m.graticule = false;
    std::vector<vector_test_support::FeatureSpec> points;
    for (int i = 0; i < count; ++i)
        points.push_back({geom::Geometry::point(i * spacing, 0), {data::Value::text(name_of(i))}});
    map::Layer l = layer_of(1, geom::GeometryType::Point,
                            {data::Field{"name", data::FieldType::Text, {}}}, points);
    l.labels.enabled = true;
    l.labels.default_class.field = "name";
    m.layers.push_back(std::move(l));
    return m;
}

TEST(MapImageLabels, LockedDisplayKeepsTheSameLabels) {
    map::Map m = labelled_points(3, 60, [](int i) { return std::string(1, char('A' + i)); });
    const auto texts = [](const RenderedFrame& f) {
        std::multiset<std::string> out;
        for (const TextItem& t : f.placed) out.insert(t.text);
        return out;
    };

    // Zoomed out the three labels collide; zoomed in all fit.
    m.label_display.locked = false;
    auto crowded = render_frame(m, view_of(300, 100, 20), false, FrameMode{});
    ASSERT_TRUE(crowded);
    ASSERT_LT(crowded->placed.size(), 3u);

    m.label_display.locked = true;
    auto first = render_frame(m, view_of(300, 100, 1, 0), false, FrameMode{});
    ASSERT_TRUE(first);
    ASSERT_EQ(texts(*first), (std::multiset<std::string>{"A", "B", "C"}));
    ASSERT_TRUE(m.stored_label_placements);
    EXPECT_EQ(m.stored_label_placements->size(), 3u);

    // Moved and zoomed out: the same labels, overlapping.
    auto second = render_frame(m, view_of(300, 100, 20), false, FrameMode{});
    ASSERT_TRUE(second);
    EXPECT_EQ(texts(*second), texts(*first));

    // Unlocked: the stored placements go and the collisions count again.
    m.label_display.locked = false;
    auto third = render_frame(m, view_of(300, 100, 20), false, FrameMode{});
    ASSERT_TRUE(third);
    EXPECT_FALSE(m.stored_label_placements);
    EXPECT_EQ(texts(*third), texts(*crowded));
}

TEST(MapImageLabels, UnplacedCopiesOnlyWhenShown) {
    map::Map m = labelled_points(4, 2, [](int) { return std::string("Label"); });
    auto hidden = render_frame(m, view_of(200, 100, 1), false, FrameMode{});
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->unplaced.empty());
    m.label_display.show_unplaced = true;
    auto shown = render_frame(m, view_of(200, 100, 1), false, FrameMode{});
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->placed.size(), hidden->placed.size());
    EXPECT_EQ(shown->placed.size() + shown->unplaced.size(), 4u);
}

// ---- the settled picture's limits, on a clock that only counts ----

struct FakeClock {
    using Duration = std::chrono::steady_clock::duration;
    Duration t{};
    int sleeps = 0;
    Duration now() const { return t; }
    void sleep(Duration d) {
        t += d;
        ++sleeps;
    }
};

struct FakeImage {
    bool tiles_pending = false;
    int pass = 0;
};

TEST(MapSettled, DrawsOnceWhenNothingIsPending) {
    FakeClock clock;
    int draws = 0;
    auto image = settle(
        [&] {
            return std::optional<FakeImage>(FakeImage{false, ++draws});
        },
        [] { return 5; }, clock);
    ASSERT_TRUE(image);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST(MapSettled, RedrawsAtMostSixTimes) {
    FakeClock clock;
    int draws = 0;
    // Tiles never arrive but no fetch is counted: each re-draw follows at once.
    auto image = settle(
        [&] {
            return std::optional<FakeImage>(FakeImage{true, ++draws});
        },
        [] { return 0; }, clock);
    ASSERT_TRUE(image);
    EXPECT_EQ(draws, 7);
    EXPECT_EQ(image->pass, 7);
    EXPECT_TRUE(image->tiles_pending);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST(MapSettled, WaitsAreBounded) {
    using namespace std::chrono_literals;
    FakeClock clock;
    int draws = 0;
    // Fetches stay pending forever: the first wait ends at 30 s, the second
    // at the 60 s mark, and no third wait starts.
    auto image = settle(
        [&] {
            return std::optional<FakeImage>(FakeImage{true, ++draws});
        },
        [] { return 1; }, clock);
    ASSERT_TRUE(image);
    EXPECT_EQ(draws, 3);
    EXPECT_GE(clock.t, 60s);
    EXPECT_LT(clock.t, 60s + 30ms);

    // A draw that fails ends everything with nothing.
    FakeClock again;
    int n = 0;
    auto none = settle(
        [&]() -> std::optional<FakeImage> {
            if (++n == 2) return std::nullopt;
            return FakeImage{true, n};
        },
        [] { return 0; }, again);
    EXPECT_FALSE(none);
}

TEST(MapSettled, ReturnsTheDrawnMap) {
    map::Map m = square_east_map();
    auto image = map_settled(m, view_of(240, 200, 1));
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->tiles_pending);
    EXPECT_TRUE(red(image->pixmap.pixel(210, 100)));
}

}  // namespace map_image_test
}  // namespace orvella::render
