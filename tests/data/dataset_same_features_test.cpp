// Feature list equality: the comparison that tells whether a layer's
// features changed while a command ran.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "data/dataset.hpp"

namespace dataset_same_features_test {

using orvella::data::Dataset;
using orvella::data::Feature;
using orvella::data::Field;
using orvella::data::FieldType;
using orvella::data::Value;
namespace geom = orvella::geom;

// Two features of every geometry kind and every value kind, built afresh on
// each call so that two calls give equal lists in separate storage.
std::vector<Feature> dsf_features() {
    std::vector<Feature> out;
    // One value of every kind, in the field order of dsf_dataset; i follows the feature id, so the
    // integers differ from feature to feature.
    const auto attrs = [](std::int64_t i) {
        return std::vector<Value>{Value::integer(i), Value::real(0.5), Value::text("t"),
                                  Value::boolean(true), Value::null()};
    };
    out.push_back(Feature{1, geom::Geometry::point(1, 2), attrs(1)});
    out.push_back(Feature{2, geom::Geometry(geom::MultiPoint{{{1, 2}, {3, 4}}}), attrs(2)});
    out.push_back(
        Feature{3, geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}}}}), attrs(3)});
    out.push_back(Feature{
        4, geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}}), attrs(4)});
    out.push_back(Feature{5, std::nullopt, attrs(5)});
    return out;
}

// The kind is given as Point although the lists mix geometry kinds; the comparison looks at the
// features. set_features takes ids and value lists as they are, so a case with a shorter value
// list reaches the comparison unpadded.
Dataset dsf_dataset(std::vector<Feature> features) {
    Dataset d("t", geom::GeometryType::Point,
              {Field::make("i", FieldType::Integer), Field::make("f", FieldType::Double),
               Field::make("s", FieldType::Text), Field::make("b", FieldType::Boolean),
               Field::make("n", FieldType::Text)});
    d.set_features(std::move(features));
    return d;
}

TEST(DatasetSameFeatures, SharedListsAreEqualAtOnce) {
    auto features = dsf_features();
    // NaN differs from itself, so a list holding it can compare equal only when both datasets
    // share one list and the contents need no look. One NaN sits in a coordinate and one in a
    // value.
    features[0].geometry = geom::Geometry::point(NAN, 1);
    features[1].attrs[1] = Value::real(NAN);
    const Dataset a = dsf_dataset(features);
    const Dataset shared = a;  // the same list
    EXPECT_TRUE(Dataset::same_features(a, a));
    EXPECT_TRUE(Dataset::same_features(a, shared));
    // A separate copy of a list holding NaN is not equal to it.
    EXPECT_FALSE(Dataset::same_features(a, dsf_dataset(features)));
    // Two empty lists are equal, whether made empty or moved from.
    Dataset empty = dsf_dataset({});
    Dataset moved = dsf_dataset(dsf_features());
    Dataset taken = std::move(moved);
    EXPECT_TRUE(Dataset::same_features(empty, dsf_dataset({})));
    EXPECT_TRUE(Dataset::same_features(empty, moved));  // NOLINT(bugprone-use-after-move)
    // The five features went along with the move, so the new holder is not empty.
    EXPECT_FALSE(Dataset::same_features(empty, taken));
}

TEST(DatasetSameFeatures, EveryDifferenceCounts) {
    const Dataset base = dsf_dataset(dsf_features());
    // Two separate builds must match by content, which shows that a false result below comes from
    // the change alone.
    EXPECT_TRUE(Dataset::same_features(base, dsf_dataset(dsf_features())));
    // change edits a freshly built list, and what names the row when it fails.
    const struct {
        const char* what;
        std::function<void(std::vector<Feature>&)> change;
        bool equal;
    } cases[] = {
        {"one attribute value", [](auto& f) { f[2].attrs[2] = Value::text("u"); }, false},
        {"one coordinate",
         [](auto& f) {
             f[3].geometry =
                 geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 2}, {0, 0}}}}});
         },
         false},
        {"one id", [](auto& f) { f[4].id = 9; }, false},
        {"the order of two features", [](auto& f) { std::swap(f[0], f[1]); }, false},
        {"a feature less", [](auto& f) { f.pop_back(); }, false},
        {"an attribute less", [](auto& f) { f[0].attrs.pop_back(); }, false},
        {"a geometry taken away", [](auto& f) { f[0].geometry.reset(); }, false},
        {"a geometry given", [](auto& f) { f[4].geometry = geom::Geometry::point(0, 0); }, false},
        {"a point as a multipoint",
         [](auto& f) {
             // The coordinate stays 1 2; the geometry kind alone differs.
             f[0].geometry = geom::Geometry(geom::MultiPoint{{{1, 2}}});
         },
         false},
        {"a line shorter",
         [](auto& f) {
             // The second part loses its one point but stays in place, so the count of parts is
             // still two and the lengths inside must be compared.
             f[2].geometry = geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}, {}}});
         },
         false},
        {"a whole number for a floating one",
         [](auto& f) {
             // Turns 0.5 into integer 1 and integer 1 into real 1.0, so the kinds of both values
             // change.
             f[0].attrs[1] = Value::integer(1);
             f[0].attrs[0] = Value::real(1.0);
         },
         false},
        {"null for empty text", [](auto& f) { f[0].attrs[4] = Value::text(""); }, false},
        {"true for false", [](auto& f) { f[0].attrs[3] = Value::boolean(false); }, false},
        {"a floating value changed", [](auto& f) { f[0].attrs[1] = Value::real(-0.0); }, false},
    };
    for (const auto& c : cases) {
        auto changed = dsf_features();
        c.change(changed);
        EXPECT_EQ(Dataset::same_features(base, dsf_dataset(changed)), c.equal) << c.what;
    }
    // Zero and minus zero are the same number, in coordinates and values.
    auto plus = dsf_features(), minus = dsf_features();
    // The sign of zero differs in a value and in a coordinate at once; a bytewise comparison would
    // see a difference in both.
    plus[0].attrs[1] = Value::real(0.0);
    minus[0].attrs[1] = Value::real(-0.0);
    plus[0].geometry = geom::Geometry::point(0.0, 1);
    minus[0].geometry = geom::Geometry::point(-0.0, 1);
    EXPECT_TRUE(Dataset::same_features(dsf_dataset(plus), dsf_dataset(minus)));
    // The whole number 1 differs from the floating 1.0.
    auto whole = dsf_features(), floating = dsf_features();
    // Here the lists differ in this one value, so the kind alone must decide, while the table row
    // above also changes the number beside it.
    whole[0].attrs[0] = Value::integer(1);
    floating[0].attrs[0] = Value::real(1.0);
    EXPECT_FALSE(Dataset::same_features(dsf_dataset(whole), dsf_dataset(floating)));
}

}  // namespace dataset_same_features_test
