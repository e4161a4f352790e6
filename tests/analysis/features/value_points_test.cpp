// The numbers of a field at their features' label points: which values count
// as numbers, which features are passed over, and where the points lie.
#include "analysis/features/value_points.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {
namespace value_points_test {

struct VpCase {
    const char* what;
    data::Value value;
    std::optional<double> expected;
};

TEST(FeatureValuePoints, TakesEveryKindOfNumberAndSkipsTheRest) {
    const std::vector<VpCase> cases = {
        {"integer", data::Value::integer(-7), -7.0},
        {"double", data::Value::real(2.25), 2.25},
        {"infinite double", data::Value::real(std::numeric_limits<double>::infinity()), {}},
        {"NaN", data::Value::real(std::nan("")), {}},
        {"numeric text", data::Value::text("  3.5 \t"), 3.5},
        {"other text", data::Value::text("3.5 m"), {}},
        {"text overflowing", data::Value::text("1e999"), {}},
        {"empty text", data::Value::text(""), {}},
        {"true", data::Value::boolean(true), 1.0},
        {"false", data::Value::boolean(false), 0.0},
        {"null", data::Value::null(), {}},
    };
    data::Dataset d("pts", geom::GeometryType::Point,
                    {{"name", data::FieldType::Text, {}}, {"v", data::FieldType::Double, {}}});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        d.add_feature(geom::Geometry::point(double(i), -double(i)),
                      {data::Value::text(cases[i].what), cases[i].value});
    }
    const auto got = feature_value_points(d, 1);
    std::size_t k = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        if (!cases[i].expected) continue;
        ASSERT_LT(k, got.size());
        EXPECT_EQ(got[k], (ValuePoint{double(i), -double(i), *cases[i].expected}));
        ++k;
    }
    EXPECT_EQ(k, got.size());
    // The text field holds no numbers at all.
    EXPECT_TRUE(feature_value_points(d, 0).empty());
    // A field past the values gives nothing rather than reading beyond them.
    EXPECT_TRUE(feature_value_points(d, 5).empty());
}

TEST(FeatureValuePoints, UsesLabelPointsAndSkipsFeaturesWithoutAPlace) {
    data::Dataset d("mixed", geom::GeometryType::Polygon, {{"v", data::FieldType::Integer, {}}});
    // A square: its label point lies inside it.
    d.add_feature(geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}}}}),
                  {data::Value::integer(1)});
    // No geometry.
    d.add_feature(std::nullopt, {data::Value::integer(2)});
    // A line: the middle vertex of its longest line.
    d.add_feature(
        geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}, {{5, 5}, {6, 6}, {7, 9}}}}),
        {data::Value::integer(3)});
    // A multipoint without points has no label point.
    d.add_feature(geom::Geometry(geom::MultiPoint{}), {data::Value::integer(4)});
    // A multipoint: its first point.
    d.add_feature(geom::Geometry(geom::MultiPoint{{{9, 8}, {1, 2}}}), {data::Value::integer(5)});

    const auto got = feature_value_points(d, 0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].value, 1.0);
    EXPECT_GT(got[0].x, 0.0);
    EXPECT_LT(got[0].x, 4.0);
    EXPECT_GT(got[0].y, 0.0);
    EXPECT_LT(got[0].y, 4.0);
    EXPECT_EQ(got[1], (ValuePoint{6, 6, 3}));
    EXPECT_EQ(got[2], (ValuePoint{9, 8, 5}));
}

}  // namespace value_points_test
}  // namespace orvella::analysis
