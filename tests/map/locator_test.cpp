// Locator map features: polygons simplified only while they keep their shape.
#include "map/locator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvella::map {
namespace locator_test_h5 {

// A closed ring around (0, 0) of `n` points on a circle of `r` degrees.
geom::Ring lc_circle(int n, double r) {
    geom::Ring ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        ring.push_back({r * std::cos(a), r * std::sin(a)});
    }
    ring.push_back(ring.front());
    return ring;
}

TEST(LocatorSimplify, KeepsOnlyPolygonsThatStayRings) {
    const geom::Ring wiggly = [] {
        geom::Ring r = {{0, 0}, {1, 0}, {1, 0.5}, {1.0001, 0.5001}, {1, 1}, {0, 1}, {0, 0}};
        return r;
    }();
    std::vector<data::Feature> features(4);
    features[0] = {11, geom::Geometry(geom::MultiPolygon{{{wiggly}}}), {data::Value::text("a")}};
    // Simplified with a huge tolerance this would keep 3 points only.
    features[1] = {12, geom::Geometry(geom::MultiPolygon{{{lc_circle(40, 0.0005)}}}), {}};
    features[2] = {
        13, geom::Geometry(geom::MultiLineString{{{{0, 0}, {0.5, 0.00001}, {1, 0}}}}), {}};
    features[3] = {14, std::nullopt, {data::Value::integer(2)}};

    const auto out = locator::simplify_features(features, 100.0);
    ASSERT_EQ(out.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i].id, features[i].id);
        EXPECT_EQ(out[i].attrs, features[i].attrs);
    }
    const auto& simplified = std::get<geom::MultiPolygon>(out[0].geometry->value).polygons[0][0];
    EXPECT_EQ(simplified.size(), 5u) << "the notch near (1, 0.5) is gone";
    EXPECT_EQ(out[1].geometry, features[1].geometry) << "a ring that would collapse is kept";
    EXPECT_EQ(out[2].geometry, features[2].geometry) << "lines are never simplified";
    EXPECT_FALSE(out[3].geometry);
}

}  // namespace locator_test_h5
}  // namespace orvella::map
