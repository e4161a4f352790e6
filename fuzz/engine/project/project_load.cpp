// Loading hostile project documents with their repairs: never crash, and
// whatever loads has the shape the engine relies on (an active map that
// exists, unique non-zero table ids, bounded lists, groups that name only the
// map's layers, a camera within bounds) and saves again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvella::engine::Project;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto loaded = Project::parse_text(text, true);
    if (!loaded) return 0;
    Project& p = *loaded;
    if (p.maps.empty() || p.active_map >= p.maps.size()) __builtin_trap();
    std::unordered_set<std::uint32_t> ids;
    for (const auto& t : p.tables) {
        if (t.id == 0 || !ids.insert(t.id).second) __builtin_trap();
    }
    if (p.next_table_id == 0 || p.layouts.size() > 200 || p.notebooks.size() > 1000 ||
        p.ramps.size() > 1000) {
        __builtin_trap();
    }
    for (const auto& m : p.maps) {
        if (m.tiles.size() > 32 || m.groups.size() > 2000 || m.service_groups.size() > 2000)
            __builtin_trap();
        std::unordered_set<std::uint32_t> placed;
        for (const auto& g : m.groups) {
            if (!(g.transparency >= 0.0f && g.transparency <= 100.0f)) __builtin_trap();
            for (std::uint32_t id : g.children) {
                if (!m.find_layer(id) || !placed.insert(id).second) __builtin_trap();
            }
        }
        const auto& c = m.camera;
        if (!(c.res >= 0.15 && c.res <= 160000.0) || !(c.bearing > -180.0 && c.bearing <= 180.0) ||
            !(c.pitch >= 0.0 && c.pitch <= 85.0) || !std::isfinite(c.center[0]) ||
            !std::isfinite(c.center[1])) {
            __builtin_trap();
        }
        for (const auto& l : m.layers) {
            for (std::uint64_t i : l.selection) {
                if (i >= l.dataset.feature_count()) __builtin_trap();
            }
        }
    }
    auto saved = p.to_saved_text();
    (void)saved;
    return 0;
}
