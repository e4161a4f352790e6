// Parses arbitrary bytes as an attribute filter against a small dataset and
// evaluates what parses on every row. Nothing may crash; evaluation must be
// the same twice (it keeps no state), NOT must swap true and false, and the
// matching rows must be exactly the rows that evaluate to true.
#include "data/expression.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace orvella::data;

void check(bool ok) {
    if (!ok) std::abort();
}

Dataset make() {
    Dataset ds(
        "t", orvella::geom::GeometryType::None,
        {Field{"a", FieldType::Integer, std::nullopt}, Field{"name", FieldType::Text, std::nullopt},
         Field{"x", FieldType::Double, std::nullopt},
         Field{"flag", FieldType::Boolean, std::nullopt},
         Field{"land use", FieldType::Text, std::nullopt}});
    ds.push_feature(std::nullopt, {Value::integer(1), Value::text("Apple"), Value::real(2.5),
                                   Value::boolean(true), Value::text("farm")});
    ds.push_feature(std::nullopt, {Value::null(), Value::text(" 42 "), Value::real(-0.0),
                                   Value::boolean(false), Value::null()});
    ds.push_feature(std::nullopt, {Value::integer(-7),
                                   Value::text("\xc3\xa9"
                                               "cole"),
                                   Value::null(), Value::null(), Value::text("<Null>")});
    ds.push_feature(std::nullopt, {Value::integer(9000000000000000), Value::text(""),
                                   Value::real(std::numeric_limits<double>::quiet_NaN()),
                                   Value::boolean(true), Value::text("%_")});
    return ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Dataset ds = make();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto e = FilterExpression::parse(text, ds);
    if (!e) {
        check(!e.error().empty());
        return 0;
    }
    std::vector<std::size_t> expected;
    for (std::size_t row = 0; row <= ds.feature_count(); ++row) {
        const Truth t = e->eval(ds, row);
        check(t == e->eval(ds, row));
        if (t == Truth::True && row < ds.feature_count()) expected.push_back(row);
    }
    check(FilterExpression::matching_rows(*e, ds, 0, ds.feature_count()) == expected);

    // NOT around the whole text swaps true and false and keeps unknown, when
    // the wrapped text is still within the limits.
    if (size < 9'000) {
        const std::string wrapped = "NOT (" + std::string(text) + "\n)";
        const auto n = FilterExpression::parse(wrapped, ds);
        if (n) {
            for (std::size_t row = 0; row < ds.feature_count(); ++row) {
                const Truth a = e->eval(ds, row);
                const Truth b = n->eval(ds, row);
                check(a == Truth::Unknown ? b == Truth::Unknown : b != a && b != Truth::Unknown);
            }
        }
    }
    return 0;
}
