#include "engine/params.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace {

using nlohmann::json;
using namespace orvella::engine;

// One row: a value stored under "k" and what each reader answers for it.
struct Row {
    const char* what;
    json value;
    std::optional<std::string> str;
    std::optional<double> f64;
    std::optional<std::uint64_t> u64;
    std::optional<bool> boolean;
};

TEST(Params, ReadersTable) {
    const auto none = std::nullopt;
    const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    const Row rows[] = {
        {"text yes", "yes", "yes", none, none, true},
        {"text True", "True", "True", none, none, false},
        {"text no", "no", "no", none, none, false},
        {"empty text", "", "", none, none, false},
        {"text 1", "1", "1", 1.0, 1u, true},
        {"text on", "on", "on", none, none, true},
        {"number 1", 1, none, 1.0, 1u, none},
        {"null", nullptr, none, none, none, none},
        {"boolean true", true, none, none, none, true},
        {"text 2.5 with blanks", " 2.5 ", " 2.5 ", 2.5, none, false},
        {"number 2.5", 2.5, none, 2.5, none, none},
        {"text of letters", "abc", "abc", none, none, false},
        {"text overflowing to infinity", "1e400", "1e400", none, none, false},
        {"text NaN", "NaN", "NaN", none, none, false},
        {"text inf", "inf", "inf", none, none, false},
        {"number 3", 3, none, 3.0, 3u, none},
        {"number 3.0", 3.0, none, 3.0, 3u, none},
        {"text 3", "3", "3", 3.0, 3u, false},
        {"number 3.5", 3.5, none, 3.5, none, none},
        {"number -1", -1, none, -1.0, none, none},
        {"digits then letters", "3x", "3x", none, none, false},
        {"text -0", "-0", "-0", -0.0, 0u, false},
        {"text with a plus", "+4", "+4", 4.0, 4u, false},
        {"unicode blanks", "\u00a07\u2003", "\u00a07\u2003", 7.0, 7u, false},
        {"2^64 saturates", 18446744073709551616.0, none, 18446744073709551616.0, max64, none},
        {"above 2^64", 3.7e19, none, 3.7e19, none, none},
        {"array", json::array({1}), none, none, none, none},
        {"object", json::object({{"a", 1}}), none, none, none, none},
    };
    for (const auto& r : rows) {
        const json p = {{"k", r.value}};
        const auto s = params::get_str(p, "k");
        EXPECT_EQ(s ? std::optional<std::string>(std::string(*s)) : std::nullopt, r.str) << r.what;
        const auto f = params::get_f64(p, "k");
        EXPECT_EQ(f.has_value(), r.f64.has_value()) << r.what;
        if (f && r.f64) {
            EXPECT_EQ(*f, *r.f64) << r.what;
            EXPECT_EQ(std::signbit(*f), std::signbit(*r.f64)) << r.what;
        }
        EXPECT_EQ(params::get_u64(p, "k"), r.u64) << r.what;
        EXPECT_EQ(params::get_bool(p, "k"), r.boolean) << r.what;
        // A missing key, and a key that differs in letter case, give nothing.
        EXPECT_FALSE(params::get_str(p, "K")) << r.what;
        EXPECT_FALSE(params::get_f64(p, "missing")) << r.what;
        EXPECT_FALSE(params::get_bool(p, "missing")) << r.what;
    }
}

TEST(Params, NonObjectParametersGiveNothing) {
    for (const json& p : {json::array({"k", 1}), json(5), json(nullptr), json("k")}) {
        EXPECT_FALSE(params::get_str(p, "k"));
        EXPECT_FALSE(params::get_f64(p, "k"));
        EXPECT_FALSE(params::get_u64(p, "k"));
        EXPECT_FALSE(params::get_bool(p, "k"));
    }
}

TEST(Params, StringIsAViewIntoTheParameters) {
    const json p = {{"name", "Roads"}};
    const auto s = params::get_str(p, "name");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->data(), p["name"].get_ref<const std::string&>().data());
}

}  // namespace
