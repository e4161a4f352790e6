// Helpers the coordinate-system tests share.
#pragma once
#include <gtest/gtest.h>

#include "geom/sinusoidal.hpp"

namespace orvella::tests {

// The sinusoidal projection on the WGS 84 ellipsoid.
inline geom::Sinusoidal wgs84_sinusoidal(double lon_0 = 0, double x_0 = 0, double y_0 = 0) {
    auto s = geom::Sinusoidal::make(6378137.0, 0.0066943799901413165, lon_0, x_0, y_0);
    EXPECT_TRUE(s.has_value());
    return s.value_or(geom::Sinusoidal{});
}

}  // namespace orvella::tests
