// Attribute values read as numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.hpp"

namespace orvella::data {
namespace value_number_test_h5 {

// as_f64 gives an optional, so a value without a usable number must come back as nullopt and not
// as zero. Infinities and NaN are refused both as reals and as text, and text that overflows, such
// as -1e400, is refused too.
TEST(ValueAsNumber, EachKind) {
    struct Case {
        Value value;
        std::optional<double> want;
    };
    // Surrounding blanks, the no-break space included, are trimmed from text. The largest 64-bit
    // integer, 9223372036854775807, has no exact double and rounds up to 9223372036854775808.
    const std::vector<Case> cases = {
        {Value::integer(-7), -7.0},
        {Value::real(2.5), 2.5},
        {Value::real(std::numeric_limits<double>::infinity()), std::nullopt},
        {Value::real(std::nan("")), std::nullopt},
        {Value::text(" 42.5\u00a0"), 42.5},
        {Value::text("1e3"), 1000.0},
        {Value::text("inf"), std::nullopt},
        {Value::text(" 3.5 "), 3.5},
        {Value::text("-1e400"), std::nullopt},
        {Value::text("NaN"), std::nullopt},
        {Value::text("0x10"), std::nullopt},
        {Value::text("1,5"), std::nullopt},
        {Value::text("+.25"), 0.25},
        {Value::integer(std::numeric_limits<std::int64_t>::max()), 9223372036854775808.0},
        {Value::text("n/a"), std::nullopt},
        {Value::text(""), std::nullopt},
        {Value::boolean(true), 1.0},
        {Value::boolean(false), 0.0},
        {Value::null(), std::nullopt},
    };
    // Printing to_text names the failing row, since the loop shares one source line.
    for (const Case& c : cases) EXPECT_EQ(c.value.as_f64(), c.want) << c.value.to_text();
}

}  // namespace value_number_test_h5
}  // namespace orvella::data
