#pragma once
// The runner's pieces that its tests look at directly.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data::runner_detail {

// A workspace walk looks at this many entries at most (folders and links
// count), and enters folders down to this depth below the workspace, less one.
inline constexpr std::uint32_t kWorkspaceEntries = 4096;
inline constexpr std::uint32_t kWorkspaceTooDeep = 17;

enum class WorkspaceState : std::uint8_t { Within = 0, Exceeded = 1 };

// Walks the workspace (links never followed) and tells whether its files hold
// more than `limit` bytes.
base::Outcome<WorkspaceState, DataError> measure_workspace(const std::filesystem::path& folder,
                                                           std::uint64_t limit);

// "{display} ran for more than {limit_seconds / 60} minutes".
std::string timeout_text(std::string_view display, std::uint64_t limit_seconds);
// "{display}: temporary workspace exceeds its {limit}-byte limit; conversion stopped".
std::string workspace_over_text(std::string_view display, std::uint64_t limit);
// "{display} wrote more than {cap} bytes to its {stream}; it was stopped".
std::string output_over_text(std::string_view display, std::uint64_t cap, std::string_view stream);

}  // namespace orvella::data::runner_detail
