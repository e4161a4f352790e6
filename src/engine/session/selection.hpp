#pragma once
// The session's active layer and table and the Layers-pane selection.
#include <cstdint>
#include <optional>
#include <vector>

namespace orvella::engine {

struct LayerSelection {
    std::optional<std::uint32_t> active_layer;
    // The Layers-pane multi-selection, and the layer a range selection grows from.
    std::vector<std::uint32_t> layers;
    std::optional<std::uint32_t> anchor;
    std::optional<std::uint32_t> table_view_layer;
    std::optional<std::uint32_t> active_table;

    // Stores a multi-selection (repeats dropped, first kept) and makes
    // `preferred` (when listed) or the last id active and the anchor.
    void set(const std::vector<std::uint32_t>& ids, std::optional<std::uint32_t> preferred);
};

}  // namespace orvella::engine
