/*
 * Shortens texts in two independent ways. One keeps both ends of an already decoded text and wraps
 * them in a JSON object with the original byte count; the other serialises a JSON value and keeps
 * only its beginning.
 */
#include "assistant/tools/text_limits.hpp"

#include <algorithm>

#include "assistant/provider/request.hpp"
#include "base/json_out.hpp"
#include "base/text.hpp"

namespace orvella::assistant::tools {

const std::string_view kTruncationMarker =
    "\n… output truncated; request fewer rows or a narrower query …\n";

std::string truncate_middle(std::span<const char32_t> chars, std::uint64_t bytes,
                            std::size_t keep) {
    const std::size_t n = chars.size();
    // An odd count gives its extra character to the tail: keep 5 takes 2 from the start and 3 from
    // the end. The two ends are taken independently, so they repeat characters when keep exceeds
    // the text's length.
    const std::size_t half = keep / 2;
    const std::size_t rest = keep - half;
    std::string output;
    for (std::size_t i = 0; i < std::min(half, n); ++i) base::text::append_utf8(output, chars[i]);
    output += kTruncationMarker;
    for (std::size_t i = n >= rest ? n - rest : 0; i < n; ++i)
        base::text::append_utf8(output, chars[i]);
    std::string out;
    out.reserve(output.size() + 64);
    base::json::Writer w(out);
    w.begin_object();
    w.key("original_bytes");
    w.u64(bytes);
    w.key("output");
    w.string(output);
    w.key("truncated");
    w.boolean(true);
    w.end_object();
    return out;
}

std::string json_preview(nlohmann::json value) {
    std::string text = provider::compact(value);
    // Drops the parsed tree early, as only its text is needed from here.
    value = nullptr;
    const std::string_view head = base::text::first_chars(text, kPreviewChars);
    // Equal sizes mean nothing was cut, so no ellipsis is added.
    if (head.size() == text.size()) return text;
    std::string out(head);
    out += "…";
    return out;
}

}  // namespace orvella::assistant::tools
