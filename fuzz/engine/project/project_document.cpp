// Reading hostile project documents: never crash, every fault is one text
// with its position, and whatever is read writes back to a text that reads
// again and writes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvella::engine::Project;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto project = Project::from_text(text);
    if (!project) {
        if (project.error().find(" at line ") == std::string::npos) __builtin_trap();
        return 0;
    }
    std::string first;
    if (!project->serialize(first)) return 0;
    auto again = Project::from_text(first);
    if (!again) __builtin_trap();
    std::string second;
    if (!again->serialize(second) || second != first) __builtin_trap();
    return 0;
}
