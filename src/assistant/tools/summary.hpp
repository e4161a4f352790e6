#pragma once
// A short plain-text picture of the active map for the language model: its
// view, its layers (top first) and its web tile layers, bounded in size.
#include <string>

namespace orvella::engine {
class Session;
}

namespace orvella::assistant::tools {

// At most 60 layer lines of at most 1500 characters, 40 fields per layer;
// every name on one line. Never fails.
std::string project_summary(const engine::Session& session);

}  // namespace orvella::assistant::tools
