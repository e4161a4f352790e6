#include "engine/lookups.hpp"

#include <algorithm>
#include <bit>

#include "engine/checks.hpp"
#include "engine/session.hpp"
#include "base/text.hpp"

namespace orvella::engine {

const CommandSpec* commands::find(const std::vector<CommandSpec>& specs, std::string_view id) {
    for (const auto& s : specs) {
        if (s.id.size() == id.size() && s.id == id) return &s;
    }
    return nullptr;
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<std::size_t> find_table_index(const std::vector<StandaloneTable>& tables, std::string_view reference) {
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].name() == reference) return i;
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (base::text::eq_ignore_ascii_case(tables[i].name(), reference)) return i;
    }
    if (const auto id = parse_u32_decimal(base::text::trim(reference))) {
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (tables[i].id == *id) return i;
        }
    }
    return std::nullopt;
}

namespace {

constexpr std::uint64_t sip_rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ull;
    std::uint64_t v1 = 0x646f72616e646f6dull;
    std::uint64_t v2 = 0x6c7967656e657261ull;
    std::uint64_t v3 = 0x7465646279746573ull;

    void round() {
        v0 += v1;
        v1 = sip_rotl(v1, 13);
        v1 ^= v0;
        v0 = sip_rotl(v0, 32);
        v2 += v3;
        v3 = sip_rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = sip_rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = sip_rotl(v1, 17);
        v1 ^= v2;
        v2 = sip_rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

void append_u64_le(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t siphash13_zero_keys(std::string_view bytes) {
    SipState s;
    const std::size_t n = bytes.size();
    const std::size_t whole = n - n % 8;
    auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (std::size_t k = 0; k < 8; ++k) m |= byte(i + k) << (8 * k);
        s.compress(m);
    }
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
    for (std::size_t k = 0; whole + k < n; ++k) last |= byte(whole + k) << (8 * k);
    s.compress(last);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t time_urls_digest(const std::vector<std::pair<double, std::string>>& entries) {
    std::string bytes;
    append_u64_le(bytes, static_cast<std::uint64_t>(entries.size()));
    for (const auto& [at, text] : entries) {
        append_u64_le(bytes, std::bit_cast<std::uint64_t>(at));
        bytes += text;
        bytes.push_back(static_cast<char>(0xFF));
    }
    return siphash13_zero_keys(bytes);
}

SearchHitTileLayer SearchHitTileLayer::from(const map::TileLayer& layer) {
    SearchHitTileLayer hit;
    hit.name = layer.name;
    hit.kind = layer.kind;
    hit.url = layer.url;
    hit.time_url = layer.time_url;
    hit.time_urls_digest = engine::time_urls_digest(layer.time_urls);
    hit.overlay = layer.overlay;
    hit.bounds = layer.bounds;
    hit.layers = layer.layers;
    hit.style_layers = layer.style_layers;
    return hit;
}

bool SearchHitTileLayer::matches(const map::TileLayer& layer) const {
    if (name != layer.name) return false;
    if (kind != layer.kind) return false;
    if (url && *url != layer.url) return false;
    if (time_url != layer.time_url) return false;
    if (time_urls_digest != engine::time_urls_digest(layer.time_urls)) return false;
    if (overlay != layer.overlay) return false;
    if (bounds.has_value() != layer.bounds.has_value()) return false;
    if (bounds) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!((*bounds)[i] == (*layer.bounds)[i])) return false;
        }
    }
    if (layers != layer.layers) return false;
    return style_layers == layer.style_layers;
}

bool is_layer_target(const std::vector<std::uint32_t>& ids, const Session& s, std::uint32_t layer_id) {
    if (std::find(ids.begin(), ids.end(), layer_id) != ids.end()) return true;
    return s.active_layer && *s.active_layer == layer_id;
}

base::Result<std::vector<std::uint32_t>> selected_layer_targets(const Session& s) {
    static const std::vector<std::uint32_t> kNone;
    const bool agree = s.selection_anchor == s.active_layer;
    const auto& ids = agree ? s.layer_selection : kNone;
    std::vector<std::uint32_t> out;
    for (const auto& l : s.map().layers) {
        if (is_layer_target(ids, s, l.id)) out.push_back(l.id);
    }
    if (out.empty()) return base::fail(std::string(checks::kSelectLayer));
    return out;
}

}  // namespace orvella::engine
