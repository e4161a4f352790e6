// Reads arbitrary text as a style document: JSON first, then the style. Nothing
// may crash, and every cap must hold: 256 sources, 64 tile addresses each,
// 10,000 layers, 256 paint and layout members, zooms within their ranges,
// and the layer property readers evaluate whatever the layers hold.
// The style's tile sources also take the text as a tile description.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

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
        check(style.error() == "style is not a JSON object" ||
              style.error() == "style has no layers array");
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
    // Every reader is run on the first layers: evaluation of whatever the
    // document holds must not crash, and the readers' promises must hold.
    std::size_t read = 0;
    for (const auto& layer : style->layers) {
        check(layer.paint.size() <= 256 && layer.layout.size() <= 256);
        if (read++ >= 64) continue;
        const auto context = tiles::EvalContext::zoom_only(static_cast<float>(read % 24));
        (void)layer.filter_matches(context);
        (void)layer.fill_color(context);
        if (auto text = layer.text_field(context)) check(!text->empty());
        if (auto key = layer.symbol_sort_key(context)) check(std::isfinite(*key));
        if (auto dashes = layer.line_dasharray(context))
            check(!dashes->empty() && dashes->size() <= 64);
        check(layer.text_size(context) >= 0.0f);
        (void)layer.text_font(context);
        (void)layer.line_cap(context);
        (void)layer.line_join(context);
        (void)layer.symbol_placement(context);
        for (const auto& [name, value] : layer.paint) (void)layer.paint_number(name, context);
    }
    return 0;
}
