// The view history part of the session: which camera changes are recorded,
// the limit of the back list, and forgetting the history of another projection.
#include "engine/session/views.hpp"

#include <gtest/gtest.h>

#include "map/camera.hpp"

namespace {

using orvella::engine::CameraEntry;
using orvella::engine::kViewHistoryLimit;
using orvella::engine::ViewHistory;

CameraEntry at(double x, double res = 10.0, double bearing = 0.0, double pitch = 0.0) {
    return CameraEntry{x, 0.0, res, bearing, pitch};
}

TEST(ViewHistory, RecordsOnlyChangesBeyondItsThresholds) {
    struct Case {
        CameraEntry next;
        bool recorded;
    };
    // From a view at x 0, resolution 10: two pixels, 1 % of scale, half a degree.
    const Case cases[] = {
        {at(20.0), false},
        {at(20.5), true},
        {at(0.0, 10.09), false},
        {at(0.0, 10.2), true},
        {at(0.0, 10.0, 0.4), false},
        {at(0.0, 10.0, 0.6), true},
        {at(0.0, 10.0, 359.8), false},
        {at(0.0, 10.0, 0.0, 0.6), true},
    };
    for (const auto& c : cases) {
        ViewHistory h;
        h.note(at(0.0));
        h.forward_views.push_back(at(99.0));
        h.note(c.next);
        EXPECT_EQ(h.back_views.size(), c.recorded ? 1u : 0u) << c.next.x << " " << c.next.res;
        EXPECT_EQ(h.forward_views.empty(), c.recorded);
        EXPECT_EQ(*h.last_view, c.recorded ? c.next : at(0.0));
    }
}

TEST(ViewHistory, KeepsAtMostTheLimitAndForgetsAnotherProjectionsViews) {
    ViewHistory h;
    h.sync("EPSG:3857");
    for (std::size_t i = 0; i <= kViewHistoryLimit + 1; ++i) h.note(at(1000.0 * double(i)));
    ASSERT_EQ(h.back_views.size(), kViewHistoryLimit);
    EXPECT_EQ(h.back_views.front(), at(1000.0));
    h.sync("EPSG:3857");
    EXPECT_EQ(h.back_views.size(), kViewHistoryLimit);
    h.sync("EPSG:4326");
    EXPECT_TRUE(h.back_views.empty());
    EXPECT_FALSE(h.last_view);
    EXPECT_EQ(h.key, "EPSG:4326");
}

TEST(ViewHistory, CameraEntryCarriesTheCameraBothWays) {
    orvella::map::Camera c;
    c.center = {12.5, -3.0};
    c.res = 42.0;
    c.bearing = 30.0;
    c.pitch = 20.0;
    const CameraEntry e = CameraEntry::of(c);
    EXPECT_EQ(e, (CameraEntry{12.5, -3.0, 42.0, 30.0, 20.0}));
    orvella::map::Camera d;
    e.apply_to(d);
    EXPECT_EQ(d, c);
}

}  // namespace
