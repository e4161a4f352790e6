#pragma once
// Clip and Erase (run functions in analysis/runs.hpp): the pieces worth
// testing on their own.
#include <cstddef>
#include <string>

namespace orvella::analysis::overlay {

// The tool's one message: the head ("Clip: 3 features kept"), then, when
// GEOS refused some features even after repairing them, how many were
// skipped.
std::string message(std::string head, std::size_t refused);

}  // namespace orvella::analysis::overlay
