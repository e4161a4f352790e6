#pragma once
// Two limits on the texts a tool call hands back: a result too long for the
// conversation keeps its beginning and its end around a marker, and a call's
// arguments become a one-line preview of at most 300 characters.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace orvella::assistant::tools {

// "\n… output truncated; request fewer rows or a narrower query …\n".
extern const std::string_view kTruncationMarker;
// How many characters a preview keeps before its "…".
inline constexpr std::size_t kPreviewChars = 300;

// {"original_bytes": bytes, "output": the first ⌊keep/2⌋ characters, the
// marker and the last ⌈keep/2⌉ characters, "truncated": true} as compact
// JSON. `chars` is only read, so a caller may try many keep counts on it.
std::string truncate_middle(std::span<const char32_t> chars, std::uint64_t bytes, std::size_t keep);
// The value's compact JSON text, cut after 300 characters with "…".
std::string json_preview(nlohmann::json value);

}  // namespace orvella::assistant::tools
