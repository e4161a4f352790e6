/*
 * Changes a map's projection and back, checking that the camera and a bookmark keep their place on
 * the ground. Coordinates and res mean something different in each projection, so the comparison
 * uses longitude, latitude and ground metres per pixel. Each target starts from a new map, so
 * rounding errors do not add up.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "map/map.hpp"

namespace {

using namespace orvella;
using map::Map;
using map::MapProjection;

// Ground metres per pixel at the camera centre.
double ground_res(const Map& m) {
    return m.camera.res * m.ground_scale_at(m.camera.center[0], m.camera.center[1]);
}

TEST(ChangingProjection, KeepsPlaceAndGroundResolution) {
    const MapProjection targets[] = {MapProjection::custom("robinson"),
                                     MapProjection::custom("EPSG:32648"),
                                     MapProjection::custom("robinson +lon_0=150")};
    for (const auto& target : targets) {
        Map m = Map::create("M");
        const auto c = map::mercator_forward(105.85, 21.03);
        m.camera.center = {c->x, c->y};
        m.camera.res = 50.0;
        m.camera.bearing = 30.0;
        map::Bookmark b;
        b.name = "b";
        const auto bc = map::mercator_forward(100.0, 15.0);
        b.camera.center = {bc->x, bc->y};
        b.camera.res = 20.0;
        m.bookmarks.push_back(b);
        // Both ground resolutions are taken before the change, because ground_scale_at answers for
        // the map's current projection and the Mercator coordinates would mean another place
        // afterwards.
        const double g0 = ground_res(m);
        const double bg0 = b.camera.res * m.ground_scale_at(bc->x, bc->y);

        m.set_projection(target);
        EXPECT_EQ(m.projection, target);
        const auto ll = m.center_lon_lat();
        EXPECT_NEAR(ll.x, 105.85, 1e-6) << target.id();
        EXPECT_NEAR(ll.y, 21.03, 1e-6) << target.id();
        // The tolerance is relative, one part in a billion, since the size of the value depends on
        // the latitude.
        EXPECT_NEAR(ground_res(m), g0, g0 * 1e-9) << target.id();
        EXPECT_EQ(m.camera.bearing, 30.0);
        const auto& nb = m.bookmarks[0].camera;
        const auto bll = m.unproject(nb.center[0], nb.center[1]);
        ASSERT_TRUE(bll) << target.id();
        EXPECT_NEAR(bll->x, 100.0, 1e-6);
        EXPECT_NEAR(bll->y, 15.0, 1e-6);
        EXPECT_NEAR(nb.res * m.ground_scale_at(nb.center[0], nb.center[1]), bg0, bg0 * 1e-9);

        // And back to Web Mercator.
        m.set_projection(MapProjection::web_mercator());
        EXPECT_NEAR(m.camera.center[0], c->x, 1e-3);
        EXPECT_NEAR(m.camera.center[1], c->y, 1e-3);
        EXPECT_NEAR(m.camera.res, 50.0, 1e-6);
    }
}

}  // namespace
