#pragma once
// The session's record of the last model graph run: what each node reached
// did, the layers the run left as results and how it ended.
#include <optional>
#include <string>
#include <vector>

namespace orvella::engine::model {

struct ModelRunEntry {
    std::string node;                  // the node's id
    std::string status;                // "done" or "error"
    std::string message;               // a failed node's error text; empty otherwise
    std::optional<std::string> value;  // the layer name the node stands for after it ran
    bool operator==(const ModelRunEntry&) const = default;
};

struct ModelRunRecord {
    std::string model;
    std::vector<ModelRunEntry> entries;  // one per node reached, in running order
    std::vector<std::string> outputs;    // the layers the run leaves as results
    std::optional<std::string> error;    // a failed run's error text
    bool ok = false;
    bool operator==(const ModelRunRecord&) const = default;
};

}  // namespace orvella::engine::model
