#include "engine/lookups.hpp"

#include <algorithm>

#include "engine/checks.hpp"
#include "engine/session.hpp"
#include "geom/text.hpp"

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
        if (geom::text::eq_ignore_ascii_case(tables[i].name(), reference)) return i;
    }
    if (const auto id = parse_u32_decimal(geom::text::trim(reference))) {
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (tables[i].id == *id) return i;
        }
    }
    return std::nullopt;
}

bool is_layer_target(const std::vector<std::uint32_t>& ids, const Session& s, std::uint32_t layer_id) {
    if (std::find(ids.begin(), ids.end(), layer_id) != ids.end()) return true;
    return s.active_layer && *s.active_layer == layer_id;
}

geom::Result<std::vector<std::uint32_t>> selected_layer_targets(const Session& s) {
    static const std::vector<std::uint32_t> kNone;
    const bool agree = s.selection_anchor == s.active_layer;
    const auto& ids = agree ? s.layer_selection : kNone;
    std::vector<std::uint32_t> out;
    for (const auto& l : s.map().layers) {
        if (is_layer_target(ids, s, l.id)) out.push_back(l.id);
    }
    if (out.empty()) return geom::fail(std::string(checks::kSelectLayer));
    return out;
}

}  // namespace orvella::engine
