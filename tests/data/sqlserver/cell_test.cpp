/*
 * Checks how cell_float turns a cell into a double, one table row at a time. Finite floating
 * values, integers and text that is a number as a whole give a value; non-finite numbers,
 * part-numeric text and the remaining cell kinds give nullopt rather than zero or an exception.
 */
#include "data/sqlserver/cell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvella::data::sqlserver {
namespace {

TEST(SqlServerCellFloat, ReadsNumbersAndRefusesTheRest) {
    struct Case {
        std::string name;
        Cell value;
        std::optional<double> want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"double", 2.5, 2.5},
        {"float", 0.25f, 0.25},
        {"nan", std::nan(""), std::nullopt},
        {"infinity", inf, std::nullopt},
        {"float infinity", std::numeric_limits<float>::infinity(), std::nullopt},
        {"u8", std::uint8_t{200}, 200.0},
        {"i16", std::int16_t{-3}, -3.0},
        {"i32", std::int32_t{123456}, 123456.0},
        {"i64", std::int64_t{-9000000000}, -9e9},
        {"text", std::string("  -1.5e3 "), -1500.0},
        {"text integer", std::string("42"), 42.0},
        {"text inf", std::string("inf"), std::nullopt},
        {"text nan", std::string("NaN"), std::nullopt},
        {"text overflow", std::string("1e400"), std::nullopt},
        {"text word", std::string("12 apples"), std::nullopt},
        {"text empty", std::string(""), std::nullopt},
        {"null", NullCell{}, std::nullopt},
        {"bit", BitCell{true}, std::nullopt},
        {"guid", GuidCell{}, std::nullopt},
        {"bytes", BytesCell{{1, 2}}, std::nullopt},
        {"other", OtherCell{}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The comparison is exact, which works because each wanted number has an exact binary
        // form. A case such as 0.1f against 0.1 would fail here, since widening a float keeps its
        // rounding.
        EXPECT_EQ(cell_float(c.value), c.want) << c.name;
    }
}

}  // namespace
}  // namespace orvella::data::sqlserver
