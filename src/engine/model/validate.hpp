#pragma once
// The check of a model graph against the session's active map and the
// project's standalone tables: every problem found, in a fixed order, each
// with a stable code, the node it concerns and a message. A run refuses to
// start while the list is not empty.
#include <vector>

#include "engine/project/model.hpp"
#include "engine/project/results.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::model {

// The issues of the graph, empty when it is fit to run. Reads the session,
// never changes it.
std::vector<ModelIssue> validate(const Session& s, const ModelGraph& graph);

}  // namespace orvella::engine::model
