// The small steps of the MapInfo reader: .mid rows and values, CoordSys
// parameters, words and the ellipse ring.
#include "data/mif/steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace mif_steps_test {

namespace od = orvella::data;
namespace mif = orvella::data::mif;
using Strings = std::vector<std::string>;

TEST(MifSteps, SplitParams) {
    EXPECT_EQ(mif::split_params("1, 104 , \"7\""), (Strings{"1", "104", "7"}));
    EXPECT_EQ(mif::split_params("1,2,"), (Strings{"1", "2", ""}));
    EXPECT_EQ(mif::split_params(""), (Strings{""}));
    EXPECT_EQ(mif::split_params(" \"\"survey ft\"\" ,\u00a0x\u3000"), (Strings{"survey ft", "x"}));
    // Pieces past those wanted are not made.
    EXPECT_EQ(mif::split_params("1, 2, 3, 4", 2), (Strings{"1", "2"}));
    EXPECT_EQ(mif::split_params("1, 2,", 3), (Strings{"1", "2", ""}));
    EXPECT_EQ(mif::split_params("1", 0), (Strings{}));
}

TEST(MifSteps, EllipseRing) {
    const auto ring = mif::ellipse_ring(0, 0, 4, 2);
    ASSERT_EQ(ring.size(), 73u);
    auto near = [](orvella::geom::Coord c, double x, double y) {
        return std::abs(c.x - x) < 1e-12 && std::abs(c.y - y) < 1e-12;
    };
    EXPECT_TRUE(near(ring[0], 4, 1));
    EXPECT_TRUE(near(ring[18], 2, 2));  // a quarter turn, anticlockwise
    EXPECT_TRUE(near(ring[36], 0, 1));
    EXPECT_TRUE(near(ring[54], 2, 0));
    EXPECT_TRUE(near(ring[72], 4, 1));
    // Corners given the other way round make the same ring.
    EXPECT_EQ(mif::ellipse_ring(4, 2, 0, 0), ring);
    // Corners near the ends of the double range still give a finite ring.
    for (const auto& c : mif::ellipse_ring(-1.7e308, -1.7e308, 1.7e308, 1.7e308)) {
        EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));
    }
    EXPECT_DOUBLE_EQ(mif::ellipse_ring(-1.7e308, 0, 1.7e308, 2)[0].x, 1.7e308);
    for (const auto& c : mif::ellipse_ring(0, 0, 2, 2)) {
        EXPECT_NEAR(std::hypot(c.x - 1, c.y - 1), 1.0, 1e-12);
    }
}

TEST(MifSteps, MidRowsStayAligned) {
    // A quoted field holding the delimiter and a line break; a blank line; a
    // record with text after a closing quote (unreadable, so an empty row).
    const std::string mid =
        "\xEF\xBB\xBF"
        "1,\"a, b\",3\r\n\r\n\"x\"y,2\n4,\"two\nlines\",\"say \"\"hi\"\"\"\r5";
    const auto read = mif::read_mid_rows(mid, ',', 10);
    const std::vector<Strings> expected = {
        {"1", "a, b", "3"}, {}, {"4", "two\nlines", "say \"hi\""}, {"5"}};
    EXPECT_EQ(read.rows, expected);
    EXPECT_EQ(read.total, 4u);
    // Rows keep only the fields the columns use.
    EXPECT_EQ(mif::read_mid_rows("1|2|3\n4", '|', 2).rows,
              (std::vector<Strings>{{"1", "2"}, {"4"}}));
    EXPECT_EQ(mif::read_mid_rows("1\t2\n", '\t', 0).rows, (std::vector<Strings>{{}}));
    EXPECT_TRUE(mif::read_mid_rows("", ',', 3).rows.empty());
    EXPECT_EQ(mif::read_mid_rows("", ',', 3).total, 0u);
    // Rows past those wanted are counted, unreadable ones too, but not kept.
    const auto capped = mif::read_mid_rows(mid, ',', 10, 2);
    EXPECT_EQ(capped.rows, (std::vector<Strings>{{"1", "a, b", "3"}, {}}));
    EXPECT_EQ(capped.total, 4u);
    EXPECT_EQ(mif::read_mid_rows("\"x\"y\n1\n2\n", ',', 1, 0).total, 3u);
}

TEST(MifSteps, RowValuesTypeEachField) {
    const std::vector<od::Field> fields = {{"n", od::FieldType::Integer, std::nullopt},
                                           {"x", od::FieldType::Double, std::nullopt},
                                           {"s", od::FieldType::Text, std::nullopt}};
    const Strings row = {"skip", " 12.7 ", " <NULL> ", "  Rome "};
    EXPECT_EQ(mif::row_values(fields, &row, 1),
              (std::vector<od::Value>{od::Value::integer(12), od::Value::null(),
                                      od::Value::text("Rome")}));
    const Strings short_row = {"", "abc"};
    EXPECT_EQ(mif::row_values(fields, &short_row, 0),
              (std::vector<od::Value>{od::Value::null(), od::Value::null(), od::Value::null()}));
    EXPECT_EQ(mif::row_values(fields, nullptr, 0),
              (std::vector<od::Value>{od::Value::null(), od::Value::null(), od::Value::null()}));
    EXPECT_EQ(mif::row_values(fields, &row, 9),
              (std::vector<od::Value>{od::Value::null(), od::Value::null(), od::Value::null()}));
}

}  // namespace mif_steps_test
