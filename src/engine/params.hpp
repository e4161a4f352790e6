#pragma once
// Readers of one key of a command's JSON parameters. They never fail and never
// report: a missing or unusable value is nothing, and the handler decides what
// nothing means.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace orvella::engine::params {

// A JSON string, unchanged (a view into the parameters).
std::optional<std::string_view> get_str(const nlohmann::json& params, std::string_view key);
// A JSON number, or a string holding a decimal number (white space around it
// ignored); finite values only.
std::optional<double> get_f64(const nlohmann::json& params, std::string_view key);
// As get_f64, then finite, not negative, whole and at most 2^64 (saturating).
std::optional<std::uint64_t> get_u64(const nlohmann::json& params, std::string_view key);
// A JSON value that is an integer from 0 as written (no decimal point, no
// exponent: 2.0 is refused), whichever integer form holds it.
std::optional<std::uint64_t> whole_index(const nlohmann::json& value);
// A JSON number holding a whole number from 0, also when it is written with a
// decimal point (7.0); values from 2^64 on saturate. Never a text.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);
// A JSON boolean, or a string: true for exactly "1", "on", "yes", "true",
// false for any other text.
std::optional<bool> get_bool(const nlohmann::json& params, std::string_view key);

}  // namespace orvella::engine::params
