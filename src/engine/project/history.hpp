#pragma once
// One entry of a project's geoprocessing history: a run of a tool, with what
// it ran with, how it went and what it made. Entries are appended after each
// run and never changed afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_value.hpp"

namespace orvella::engine {

struct GpRecord {
    std::string tool;        // the tool's display name ("Tool" when the id named none)
    std::string id;          // the tool's id; the text the run named when it names none
    base::JsonValue params;  // the parameters as given (no defaults filled), secrets masked
    // For a run made by a command other than the general tool run: that
    // command's id and its parameters.
    std::optional<std::pair<std::string, base::JsonValue>> command;
    std::uint64_t at = 0;  // start, whole seconds since 1970-01-01 UTC; 0 when not recorded
    bool ok = false;
    std::vector<std::string> messages;  // what the run reported; a failed run's error alone
    std::uint64_t millis = 0;           // how long the run took
    std::vector<std::string> outputs;   // names of the layers the run added, in order
    bool operator==(const GpRecord&) const = default;
};

}  // namespace orvella::engine
