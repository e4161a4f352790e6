/*
 * Builds JSON records for topology rules and class names and appends them to the caller's array,
 * reading rule titles from a table indexed by the kind's value.
 */
#include "engine/listings.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvella::engine {

namespace {

// Titles in the order of the rule kinds.
constexpr std::array<std::string_view, 5> kRuleTitles = {
    "Must Not Overlap", "Must Not Have Gaps", "Must Not Self-Intersect", "Must Not Have Dangles",
    "Must Be Covered By"};

}  // namespace

namespace topology {

std::string_view rule_title(map::TopologyRule::Kind kind) {
    const auto at = static_cast<std::size_t>(kind);
    // A kind past the table's end gives an empty title instead of an out-of-range read.
    return at < kRuleTitles.size() ? kRuleTitles[at] : std::string_view();
}

void rules_json(std::span<const map::TopologyRule> rules, std::size_t first, nlohmann::json& out) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // With `first` = 10, the second rule gets index 11.
        out.push_back(
            {{"index", first + i}, {"rule", rule_title(rules[i].kind)}, {"layer", rules[i].layer}});
    }
}

}  // namespace topology

namespace deeplearning {

// Values start one higher than rule indices: with `first` = 0 the first name gets 1.
void classes_json(std::span<const std::string> names, std::size_t first, nlohmann::json& out) {
    for (std::size_t i = 0; i < names.size(); ++i)
        out.push_back({{"value", first + i + 1}, {"name", names[i]}});
}

}  // namespace deeplearning

}  // namespace orvella::engine
