/*
 * Builds JSON values for commands to return, from engine records or from the lists inside earlier
 * results. The functions share no state, and each returns a fresh value that owns its content.
 */
#include "engine/project/results.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "map/layer.hpp"

namespace orvella::engine::results {

namespace {

// A float as a result shows it: null when not finite.
nlohmann::json number(double v) {
    // The null goes into the value itself, so code that reads it without printing it never meets a
    // NaN.
    if (!std::isfinite(v)) return nullptr;
    return v;
}

}  // namespace

nlohmann::json model_issue_value(const ModelIssue& issue) {
    nlohmann::json v = nlohmann::json::object();
    v["code"] = issue.code;
    if (issue.node) v["node"] = *issue.node;
    v["message"] = issue.message;
    return v;
}

nlohmann::json panel_item_value(const PanelItemState& state) {
    nlohmann::json v = nlohmann::json::object();
    v["label"] = state.label ? nlohmann::json(*state.label) : nlohmann::json(nullptr);
    v["text"] = state.text;
    v["enabled"] = state.enabled;
    v["visible"] = state.visible;
    v["min"] = state.min;
    v["max"] = state.max;
    v["labels"] = state.labels;
    return v;
}

nlohmann::json archive_history(std::span<const map::ArchiveEntry> archive, std::size_t max_count) {
    nlohmann::json out = nlohmann::json::array();
    // Walks from the back, so it relies on the archive being stored oldest first: five entries
    // with a maximum of 2 give the fifth, then the fourth. A maximum of 0 gives an empty array.
    for (auto it = archive.rbegin(); it != archive.rend() && out.size() < max_count; ++it) {
        nlohmann::json e = nlohmann::json::object();
        e["time"] = number(it->time);
        e["feature"] = it->id;
        // The missing before is tested first, so an entry with neither feature counts as an
        // insert.
        e["action"] = !it->before ? "insert" : !it->after ? "delete" : "update";
        out.push_back(std::move(e));
    }
    return out;
}

nlohmann::json gather_list(std::span<const nlohmann::json> results, std::string_view key) {
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& result : results) {
        if (!result.is_object()) continue;
        const auto it = result.find(key);
        if (it == result.end() || !it->is_array()) continue;
        // Entries are copied in order and duplicates stay.
        for (const nlohmann::json& entry : *it) out.push_back(entry);
    }
    return out;
}

}  // namespace orvella::engine::results
