#include "render/text/measure.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "base/codec.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::render {

namespace text {

namespace {

// The width estimate per character, in ems, when no face is available.
constexpr float kMissingFontEm = 0.6f;
// Longer texts are measured every time and never stored.
constexpr std::size_t kMaxCachedTextBytes = 4096;
constexpr std::size_t kShardCount = 16;
// A shard's memory estimate: its text bytes plus this much per slot of the map.
constexpr std::size_t kSlotCostBytes = 96;
constexpr std::size_t kShardBudgetBytes = 128 * 1024;
// Lines measured or counted in a multi-line text.
constexpr std::size_t kMaxLines = 200;
// Characters of a text that wrapping cuts into segments.
constexpr std::size_t kMaxWrapChars = 2000;

// The style part of a key: the plain cache uses only `bold`.
struct StyleBytes {
    std::uint8_t bold = 0, italic = 0, serif = 0;
    std::optional<std::uint16_t> family;
    bool operator==(const StyleBytes&) const = default;
};

StyleBytes plain_style(std::uint8_t bold) {
    return StyleBytes{bold, 0, 0, std::nullopt};
}

StyleBytes styled_bytes(const TextStyle& s) {
    return StyleBytes{static_cast<std::uint8_t>(s.bold), static_cast<std::uint8_t>(s.italic),
                      static_cast<std::uint8_t>(s.serif), s.family};
}

void hash_le(base::SipHash13& h, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h.update_byte(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Text, a 0xFF separator (no UTF-8 text contains that byte) and the size's bits.
base::SipHash13 key_prefix(std::string_view text, float size_pt) {
    base::SipHash13 h(0, 0);
    h.update(text);
    h.update_byte(0xFF);
    hash_le(h, std::bit_cast<std::uint32_t>(size_pt), 4);
    return h;
}

struct Entry {
    std::string text;
    std::uint32_t size_bits = 0;
    StyleBytes style;
    float width = 0;
};

struct Shard {
    std::mutex mu;
    std::unordered_map<std::uint64_t, Entry> map;
    std::size_t bytes_held = 0;
};

// Slots the map can fill before it must grow.
std::size_t map_capacity(const std::unordered_map<std::uint64_t, Entry>& map) {
    return static_cast<std::size_t>(
        std::floor(static_cast<double>(map.bucket_count()) * map.max_load_factor()));
}

class WidthCache {
  public:
    template <class Measure>
    float get(std::string_view text, float size_pt, const StyleBytes& style, std::uint64_t hash,
              Measure measure) {
        const std::uint32_t size_bits = std::bit_cast<std::uint32_t>(size_pt);
        Shard& shard = shards_[hash % kShardCount];
        {
            std::lock_guard lock(shard.mu);
            if (auto it = shard.map.find(hash); it != shard.map.end()) {
                const Entry& e = it->second;
                if (e.text == text && e.size_bits == size_bits && e.style == style) return e.width;
            }
        }
        // Measure with no lock held: two threads may measure the same text at
        // once, and the later insertion simply replaces the earlier one.
        const float width = measure();
        std::lock_guard lock(shard.mu);
        shard.bytes_held =
            static_cast<std::size_t>(base::sat_add_u64(shard.bytes_held, text.size()));
        auto [it, inserted] = shard.map.try_emplace(hash);
        if (!inserted) shard.bytes_held -= std::min(shard.bytes_held, it->second.text.size());
        it->second = Entry{std::string(text), size_bits, style, width};
        const std::uint64_t estimate = base::sat_add_u64(
            shard.bytes_held, base::sat_mul_u64(kSlotCostBytes, map_capacity(shard.map)));
        if (estimate > kShardBudgetBytes) {
            // No eviction order: the shard starts over empty, its map's slots released too.
            std::unordered_map<std::uint64_t, Entry>().swap(shard.map);
            shard.bytes_held = 0;
        }
        return width;
    }

    WidthCacheStats stats(std::size_t index) {
        if (index >= kShardCount) return {};
        Shard& shard = shards_[index];
        std::lock_guard lock(shard.mu);
        return WidthCacheStats{shard.map.size(), shard.bytes_held};
    }

  private:
    std::array<Shard, kShardCount> shards_;
};

WidthCache& cache_of(WidthCacheKind kind) {
    static WidthCache plain;
    static WidthCache styled;
    return kind == WidthCacheKind::Plain ? plain : styled;
}

bool cacheable(std::string_view text, float size_pt) {
    return text.size() <= kMaxCachedTextBytes && std::isfinite(size_pt);
}

float missing_font_estimate(std::string_view text, float size_pt) {
    return static_cast<float>(base::text::char_count(text)) * size_pt * kMissingFontEm;
}

// Calls `fn` on each of the first 200 line-feed-separated lines; a trailing
// line feed gives a last, empty line.
struct Segment {
    std::string text;
    bool space_after = false;
};

bool is_break_after(char32_t c) {
    switch (c) {
        case 0x200B:
        case 0x2010:
        case 0x2013:
        case 0x00B7:
        case 0x00AD:
        case U'&':
        case U')':
        case U'+':
        case U'-':
        case U'/':
            return true;
        default:
            return false;
    }
}

// Words and break-after pieces of the first 2000 characters; spaces become
// the "followed by a space" mark of the segment before them.
std::vector<Segment> segments_of(std::string_view text) {
    std::vector<Segment> segments;
    std::string current;
    std::size_t chars = 0;
    while (!text.empty() && chars < kMaxWrapChars) {
        const base::text::Decoded d = base::text::decode_one(text);
        const std::string_view raw = text.substr(0, d.len);
        text.remove_prefix(d.len);
        ++chars;
        if (d.cp == U' ') {
            if (!current.empty()) {
                segments.push_back(Segment{std::move(current), true});
                current.clear();
            } else if (!segments.empty()) {
                segments.back().space_after = true;
            }
            continue;
        }
        current.append(raw);
        if (is_break_after(d.cp)) {
            segments.push_back(Segment{std::move(current), false});
            current.clear();
        }
    }
    if (!current.empty()) segments.push_back(Segment{std::move(current), false});
    return segments;
}

}  // namespace

std::uint64_t plain_key_hash(std::string_view text, float size_pt, std::uint8_t bold) {
    base::SipHash13 h = key_prefix(text, size_pt);
    h.update_byte(bold);
    return h.finish();
}

std::uint64_t styled_key_hash(std::string_view text, float size_pt, const TextStyle& style) {
    base::SipHash13 h = key_prefix(text, size_pt);
    h.update_byte(static_cast<std::uint8_t>(style.bold));
    h.update_byte(static_cast<std::uint8_t>(style.italic));
    h.update_byte(static_cast<std::uint8_t>(style.serif));
    hash_le(h, style.family ? 1 : 0, 8);
    if (style.family) hash_le(h, *style.family, 2);
    return h.finish();
}

float width_uncached(std::string_view text, float size_pt, std::uint8_t bold) {
    const std::shared_ptr<const Face> face =
        bold != 0 ? fonts::sans_bold_face() : fonts::sans_regular_face();
    if (!face) return missing_font_estimate(text, size_pt);
    return layout_glyphs(text, size_pt * kPixelsPerPoint, face, nullptr).advance;
}

float width_uncached_styled(std::string_view text, float size_pt, const TextStyle& style) {
    const SelectedFace selected = select_face(style);
    if (selected.mode == ObliqueMode::NoFont || !selected.face)
        return missing_font_estimate(text, size_pt);
    return layout_glyphs(text, size_pt * kPixelsPerPoint, selected.face,
                         secondary_sans(selected.face, style.bold))
        .advance;
}

float width_cached(std::string_view text, float size_pt, std::uint8_t bold) {
    if (!cacheable(text, size_pt)) return width_uncached(text, size_pt, bold);
    return cache_of(WidthCacheKind::Plain)
        .get(text, size_pt, plain_style(bold), plain_key_hash(text, size_pt, bold),
             [&] { return width_uncached(text, size_pt, bold); });
}

float width_cached_styled(std::string_view text, float size_pt, const TextStyle& style) {
    if (!cacheable(text, size_pt)) return width_uncached_styled(text, size_pt, style);
    return cache_of(WidthCacheKind::Styled)
        .get(text, size_pt, styled_bytes(style), styled_key_hash(text, size_pt, style),
             [&] { return width_uncached_styled(text, size_pt, style); });
}

std::vector<std::string_view> block_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (lines.size() < kMaxLines) {
        const std::size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

float width(std::string_view text, float size_pt, const TextStyle& style) {
    // The sans faces draw italic as slanted upright glyphs: same widths, so
    // those texts share the plain cache whatever their slant.
    if (!style.family && !style.serif) return width_cached(text, size_pt, style.bold ? 1 : 0);
    return width_cached_styled(text, size_pt, style);
}

float max_line_width(std::string_view text, float size_pt, const TextStyle& style) {
    float widest = 0.0f;
    for (std::string_view line : block_lines(text)) {
        const float w = width(line, size_pt, style);
        if (w > widest) widest = w;  // NaN never wins
    }
    return widest;
}

std::vector<std::pair<std::string, float>> lines_with_widths(std::string_view text, float size_pt,
                                                             const TextStyle& style, float scale) {
    std::vector<std::pair<std::string, float>> out;
    for (std::string_view line : block_lines(text))
        out.emplace_back(std::string(line), width(line, size_pt, style) * scale);
    return out;
}

float block_height(std::string_view text, float size_pt) {
    const std::size_t lines = block_lines(text).size();
    return 1.25f * size_pt + kPixelsPerPoint * 1.25f * size_pt * static_cast<float>(lines - 1);
}

float with_letter_spacing(float width_px, std::string_view text, float spacing_pt) {
    if (spacing_pt == 0.0f) return width_px;
    const std::size_t n = base::text::char_count(text);
    const float gaps = n == 0 ? 0.0f : static_cast<float>(n - 1);
    const float w = width_px + spacing_pt * kPixelsPerPoint * gaps;
    // A NaN width (NaN spacing) reads as no width rather than spreading into
    // every comparison that places the text.
    return std::fmax(w, 0.0f);
}

std::vector<std::string> wrap(std::string_view text, float size_pt, std::uint8_t bold,
                              float letter_spacing_pt, float max_width_px) {
    const std::vector<Segment> segments = segments_of(text);
    auto measure = [&](std::string_view s) {
        return with_letter_spacing(width_cached(s, size_pt, bold), s, letter_spacing_pt);
    };
    const float full = measure(text);
    if (segments.size() < 2 || !(std::isfinite(max_width_px) && max_width_px > 0.0f) ||
        max_width_px >= full) {
        return {std::string(text)};
    }
    // Balanced lines: aim at an equal share of the full width, allowing a line
    // up to the maximum when that brings it nearer the share.
    const float lines_needed = std::fmax(std::ceil(full / max_width_px), 1.0f);
    const float target = full / lines_needed;
    const float limit = std::fmax(max_width_px, target);

    std::vector<std::string> lines;
    std::string current;
    bool previous_space = false;
    for (const Segment& seg : segments) {
        if (current.empty()) {
            current = seg.text;
        } else {
            std::string candidate = current;
            if (previous_space) candidate.push_back(' ');
            candidate += seg.text;
            const float o = measure(current);
            const float u = measure(candidate);
            if (u <= target || (u <= limit && std::fabs(o - target) >= std::fabs(u - target))) {
                current = std::move(candidate);
            } else {
                lines.push_back(std::move(current));
                current = seg.text;
            }
        }
        previous_space = seg.space_after;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

std::string fit_ellipsis(std::string_view text, double max_width_mm, float size_pt, bool bold) {
    constexpr std::size_t kMaxFittedChars = 200;
    constexpr std::string_view kEllipsis = "\u2026";
    const std::uint8_t face = bold ? 1 : 0;
    // Widths are 96-dpi pixels (0.26458333 mm each); the limit is millimetres.
    constexpr double kMmPerPixel = 25.4 / 96.0;
    const auto fits = [&](std::string_view s) {
        return static_cast<double>(width_cached(s, size_pt, face)) * kMmPerPixel <= max_width_mm;
    };
    if (fits(text)) return std::string(text);
    // The byte end of each kept character, so dropping the last one is a
    // step back along this list.
    const std::string_view kept = base::text::first_chars(text, kMaxFittedChars);
    std::vector<std::size_t> ends;
    ends.reserve(kMaxFittedChars);
    for (std::size_t at = 0; at < kept.size();) {
        const std::size_t len =
            std::max<std::size_t>(base::text::decode_one(kept.substr(at)).len, 1);
        at = std::min(at + len, kept.size());
        ends.push_back(at);
    }
    std::string candidate;
    for (std::size_t n = ends.size(); n > 0; --n) {
        candidate.assign(kept.substr(0, ends[n - 1]));
        candidate += kEllipsis;
        if (fits(candidate)) return candidate;
    }
    return std::string(kEllipsis);
}

WidthCacheStats width_cache_shard_stats(WidthCacheKind kind, std::size_t shard) {
    return cache_of(kind).stats(shard);
}

}  // namespace text

float text_width_at_size(std::string_view text, float size_pt, std::uint8_t bold) {
    return text::width_cached(text, size_pt, bold);
}

}  // namespace orvella::render
