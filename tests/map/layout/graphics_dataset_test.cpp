// The empty dataset of a new graphics layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/graphics.hpp"

namespace orvella::map::graphics {
namespace {

// The order of the fields matters as much as their names, because features are added with their
// values by position.
TEST(LayoutGraphicsDataset, TwelveFieldsNoFeatures) {
    const data::Dataset ds = new_dataset("Drawings");
    EXPECT_EQ(ds.name, "Drawings");
    EXPECT_EQ(ds.geometry_type, geom::GeometryType::None);
    EXPECT_TRUE(ds.features().empty());
    EXPECT_FALSE(ds.source);
    EXPECT_FALSE(ds.crs);
    struct Want {
        const char* name;
        data::FieldType type;
    };
    const Want want[] = {
        {"kind", data::FieldType::Text},        {"text", data::FieldType::Text},
        {"fill", data::FieldType::Text},        {"outline", data::FieldType::Text},
        {"width", data::FieldType::Double},     {"size", data::FieldType::Double},
        {"font_size", data::FieldType::Double}, {"image", data::FieldType::Text},
        {"bold", data::FieldType::Boolean},     {"italic", data::FieldType::Boolean},
        {"align", data::FieldType::Text},       {"letter_spacing", data::FieldType::Double}};
    // An assertion rather than an expectation: the loop below indexes `want` by the number of
    // fields and would read past its end if there were more.
    ASSERT_EQ(ds.fields.size(), std::size(want));
    for (std::size_t i = 0; i < ds.fields.size(); ++i) {
        EXPECT_EQ(ds.fields[i].name, want[i].name);
        EXPECT_EQ(ds.fields[i].ty, want[i].type) << want[i].name;
        EXPECT_FALSE(ds.fields[i].alias) << want[i].name;
    }
    // The readers find their fields in it: a fresh feature reads the defaults.
    data::Dataset drawn = ds;
    // Two values are given for twelve fields. They land in kind and text, the first two.
    drawn.add_feature(std::nullopt, {data::Value::text("text"), data::Value::text("Hi")});
    EXPECT_EQ(feature_kind(drawn, 0), "text");
    EXPECT_EQ(feature_text(drawn, 0), "Hi");
    // The font size was given no value, so the reader falls back to 14 just as it does for a field
    // that does not exist.
    EXPECT_EQ(font_size(drawn, 0), 14.0f);
}

}  // namespace
}  // namespace orvella::map::graphics
