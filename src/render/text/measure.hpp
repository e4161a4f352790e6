#pragma once
// Widths of text in pixels, through two process-wide caches of 16 shards each
// (the plain cache keyed on the bold flag, the styled cache on the whole
// style), and the wrapping of label text into balanced lines. Sizes are
// points; widths are 32-bit floats and are not rounded.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/text/layout.hpp"

namespace orvella::render {

namespace text {

// The first 200 line-feed-separated lines of a text (a trailing line feed
// gives a last, empty line; an empty text is one empty line): the lines that
// are measured and drawn.
std::vector<std::string_view> block_lines(std::string_view text);

float width(std::string_view text, float size_pt, const TextStyle& style);
float width_cached(std::string_view text, float size_pt, std::uint8_t bold);
float width_cached_styled(std::string_view text, float size_pt, const TextStyle& style);
float width_uncached(std::string_view text, float size_pt, std::uint8_t bold);
float width_uncached_styled(std::string_view text, float size_pt, const TextStyle& style);
// The widest of the first 200 line-feed-separated lines (never negative).
float max_line_width(std::string_view text, float size_pt, const TextStyle& style);
// 1.25 × size for the first line and 1.6625 × size for each further one (at
// most 200 lines, at least 1).
float block_height(std::string_view text, float size_pt);
// Widens a width by the letter spacing between the text's characters.
float with_letter_spacing(float width_px, std::string_view text, float spacing_pt);
std::vector<std::string> wrap(std::string_view text, float size_pt, std::uint8_t bold,
                              float letter_spacing_pt, float max_width_px);
// The first 200 line-feed-separated pieces of a text (a carriage return
// kept, an empty piece after a final line feed kept, an empty text one empty
// line), each with its width in the style at `size_pt` times `scale`.
std::vector<std::pair<std::string, float>> lines_with_widths(std::string_view text, float size_pt,
                                                             const TextStyle& style, float scale);
// The text when it fits `max_width_mm` at `size_pt` (96-dpi widths), else
// the longest prefix of its first 200 characters followed by "…" that fits,
// or "…" alone.
std::string fit_ellipsis(std::string_view text, double max_width_mm, float size_pt, bool bold);

// The cache's view of itself, for tests and benchmarks.
struct WidthCacheStats {
    std::size_t entries = 0;
    std::size_t bytes_held = 0;
};
enum class WidthCacheKind : std::uint8_t { Plain, Styled };
WidthCacheStats width_cache_shard_stats(WidthCacheKind kind, std::size_t shard);
// The 64-bit key hash of a plain and of a styled entry.
std::uint64_t plain_key_hash(std::string_view text, float size_pt, std::uint8_t bold);
std::uint64_t styled_key_hash(std::string_view text, float size_pt, const TextStyle& style);

}  // namespace text

// The same as text::width_cached: the entry point of layout and legend drawing.
float text_width_at_size(std::string_view text, float size_pt, std::uint8_t bold);

}  // namespace orvella::render
