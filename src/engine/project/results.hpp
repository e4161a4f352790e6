#pragma once
// Records that commands return as JSON values, never saved: a finding of
// `model.validate`, the state of one plugin panel widget and the entries of a
// layer's edit archive as `data.archiveHistory` lists them. (A shared item as
// `share.jobs` lists it and a workspace as `imagery.workspaceOptions` gives it
// back are their saved forms as values: `doc::to_value`.)
//
// The values are ordinary JSON objects, so printed they list their keys in
// ascending byte order whatever order they were built in; a float that is not
// finite becomes null.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::map {
struct ArchiveEntry;
}  // namespace orvella::map

namespace orvella::engine {

// One finding of the model check.
struct ModelIssue {
    std::string code;
    std::optional<std::string> node;  // the node it concerns; none for the whole graph
    std::string message;

    bool operator==(const ModelIssue&) const = default;
};

// The state of one widget of a plugin panel.
struct PanelItemState {
    std::optional<std::string> label;  // set by the plugin; none shows the declared label
    std::string text;
    bool enabled = true;
    bool visible = true;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::vector<std::string> labels;  // slider value labels, one per value from `min`

    bool operator==(const PanelItemState&) const = default;
};

namespace results {

// `code`, `node` (left out when none) and `message`.
nlohmann::json model_issue_value(const ModelIssue& issue);
// Every key present, `label` null when none.
nlohmann::json panel_item_value(const PanelItemState& state);
// The newest `max_count` archive entries, newest first, each `time`,
// `feature` and `action` ("insert" without a before feature, "delete"
// without an after feature, else "update").
nlohmann::json archive_history(std::span<const map::ArchiveEntry> archive, std::size_t max_count);

// The elements of the array under `key` ("layers", "tables") in each result,
// one result after another, as one JSON array. A result that is not an
// object, lacks the key or holds no array there gives nothing.
nlohmann::json gather_list(std::span<const nlohmann::json> results, std::string_view key);

}  // namespace results

}  // namespace orvella::engine
