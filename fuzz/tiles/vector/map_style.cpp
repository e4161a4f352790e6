// Reads arbitrary text as a style document: JSON first, then the style. Nothing
// may crash, and every cap must hold: 256 sources, 64 tile addresses each,
// 10,000 layers, 256 paint and layout members, zooms within their ranges.
// The style's tile sources also take the text as a tile description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "tiles/vector/style.hpp"

namespace {

using namespace orvella;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = base::json::parse(text);
    if (!parsed) return 0;
    const base::JsonValue document(std::move(*parsed));
    auto style = tiles::MapStyle::from_json(document);
    if (!style) {
        check(style.error() == "style is not a JSON object" || style.error() == "style has no layers array");
        return 0;
    }
    check(style->sources.size() <= 256);
    check(style->layers.size() <= 10000);
    for (auto& [id, source] : style->sources) {
        check(source.tiles.size() <= 64);
        check(source.min_zoom <= 30 && source.max_zoom <= 30);
        check(source.tile_size >= 1 && source.tile_size <= 4096);
        source.apply_tilejson(document);
        check(source.tiles.size() <= 64);
        check(source.min_zoom <= 30);
    }
    for (const auto& layer : style->layers) {
        check(layer.paint.is_null() || (layer.paint.get().is_object() && layer.paint.get().size() <= 256));
        check(layer.layout.is_null() || (layer.layout.get().is_object() && layer.layout.get().size() <= 256));
    }
    return 0;
}
