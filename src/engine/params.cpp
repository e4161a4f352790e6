/*
 * Turns loosely typed JSON values into optional C++ ones. The readers that take a key fetch
 * through one lookup and then test the stored type, while the two whole-number readers take the
 * value itself. Nothing is thrown for a wrong type, because each typed read follows its type test.
 */
#include "engine/params.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/numparse.hpp"
#include "base/order.hpp"
#include "base/text.hpp"

namespace orvella::engine::params {

namespace {

// A key holding JSON null still gives a pointer; the readers then refuse it by its type.
const nlohmann::json* value_at(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto it = params.find(key);
    if (it == params.end()) return nullptr;
    return &*it;
}

}  // namespace

// The view is good only while the parameters live unchanged.
std::optional<std::string_view> get_str(const nlohmann::json& params, std::string_view key) {
    const auto* v = value_at(params, key);
    if (!v || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    return std::string_view(s);
}

std::optional<double> get_f64(const nlohmann::json& params, std::string_view key) {
    const auto* v = value_at(params, key);
    if (!v) return std::nullopt;
    double d;
    // Must come before the signed test, which also accepts unsigned values: read as signed,
    // 18446744073709551615 would turn into -1.
    if (v->is_number_unsigned()) {
        d = static_cast<double>(v->get<std::uint64_t>());
    } else if (v->is_number_integer()) {
        d = static_cast<double>(v->get<std::int64_t>());
    } else if (v->is_number_float()) {
        d = v->get<double>();
    } else if (v->is_string()) {
        const auto parsed = base::parse_f64(base::text::trim(v->get_ref<const std::string&>()));
        if (!parsed) return std::nullopt;
        d = *parsed;
    } else {
        return std::nullopt;
    }
    // Catches a text that parses to infinity or NaN.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::uint64_t> get_u64(const nlohmann::json& params, std::string_view key) {
    const auto d = get_f64(params, key);
    if (!d) return std::nullopt;
    constexpr double kTwo64 = 18446744073709551616.0;
    // 2^64 itself passes and saturates to the largest value. "7.0" gives 7, while 7.5 and -1 give
    // nothing. Going through a double, integers above 2^53 may be rounded.
    if (!(*d >= 0.0) || std::trunc(*d) != *d || *d > kTwo64) return std::nullopt;
    return base::saturating_cast<std::uint64_t>(*d);
}

std::optional<std::uint64_t> whole_index(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> whole_number(const nlohmann::json& v) {
    // Integers are taken directly, so they stay exact above 2^53. Unlike get_u64, a float such as
    // 1e30 is saturated rather than refused.
    if (const auto n = whole_index(v)) return n;
    if (!v.is_number_float()) return std::nullopt;
    const double d = v.get<double>();
    if (!(d >= 0.0) || !std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    return base::saturating_cast<std::uint64_t>(d);
}

std::optional<bool> get_bool(const nlohmann::json& params, std::string_view key) {
    const auto* v = value_at(params, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        // Case matters, so "TRUE" is false, not nothing; the number 1 gives nothing.
        return s == "1" || s == "on" || s == "yes" || s == "true";
    }
    return std::nullopt;
}

}  // namespace orvella::engine::params
