// Paints arbitrary bytes, decoded as a vector tile, with a fixed style that
// has every kind of feature layer, each applied to every layer of the tile (fills with outlines,
// flat extrusions, a wide dashed line, a mitred line, circles with rings) into a 64 × 64 picture,
// twice: once with the tile over the whole picture and once shifted so that it hangs over two
// edges. The symbol layer's candidates are collected too. Nothing may crash, and the picture keeps
// its size.
#include "render/tiles/style/style_paint.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "base/json.hpp"
#include "check.hpp"
#include "tiles/vector/vector_tile.hpp"

namespace {

using namespace orvella;

// The style is parsed and built on the first call only; the function-local static then lives until
// the process ends, so the returned reference stays valid for all later inputs. Both the parse and
// the build are checked before their results are dereferenced.
const tiles::MapStyle& fixed_style() {
    static const tiles::MapStyle style = [] {
        const std::string text =
            R"({"version": 8, "sources": {"v": {"type": "vector", "tiles": ["https://t.invalid/{z}/{x}/{y}"]}},
          "layers": [
            {"id": "fill", "type": "fill", "source": "v", "source-layer": "a",
             "paint": {"fill-color": ["case", ["has", "c"], "#ff0000", "#00ff00"], "fill-opacity": 0.7,
                       "fill-outline-color": "#000000"}},
            {"id": "ext", "type": "fill-extrusion", "source": "v", "source-layer": "b",
             "paint": {"fill-extrusion-color": "#0000ff"}},
            {"id": "dash", "type": "line", "source": "v", "source-layer": "a",
             "paint": {"line-width": ["interpolate", ["linear"], ["zoom"], 0, 600, 10, 2], "line-dasharray": [0.5, 0.25, 2]},
             "layout": {"line-cap": "round", "line-join": "round"}},
            {"id": "miter", "type": "line", "source": "v", "source-layer": "b",
             "paint": {"line-width": 3, "line-color": "#202020"}, "layout": {"line-join": "miter"}},
            {"id": "dots", "type": "circle", "source": "v", "source-layer": "a",
             "paint": {"circle-radius": ["coalesce", ["get", "r"], 300], "circle-stroke-width": 70,
                       "circle-stroke-color": "#ffffff"}},
            {"id": "small", "type": "circle", "source": "v", "source-layer": "b", "paint": {"circle-radius": 0.01}},
            {"id": "names", "type": "symbol", "source": "v", "source-layer": "a",
             "layout": {"text-field": ["coalesce", ["get", "name"], "x"], "icon-image": "i"}}]})";
        auto parsed = base::json::parse(text);
        fuzz::check(parsed.has_value());
        auto style = tiles::MapStyle::from_json(base::JsonValue(std::move(*parsed)));
        fuzz::check(style.has_value());
        // The style sits inside a result object, so returning it without the move would copy it.
        return std::move(*style);
    }();
    return style;
}

// Paints onto whatever the pixmap already holds, without clearing it. The width serves as the
// tile's size on both axes, so the pixmap has to be square for the tile to match it.
void paint_tile(render::Pixmap& pixmap, const tiles::VectorTile& tile, float shift) {
    const tiles::MapStyle& style = fixed_style();
    const auto size = static_cast<float>(pixmap.width());
    for (const tiles::StyleLayer& layer : style.layers) {
        if (!layer.source_layer) continue;
        // Every layer of the tile, whatever its name, goes through every
        // painter.
        for (const tiles::VectorTileLayer& source : tile) {
            render::TilePaint paint;
            paint.tile_rect = {shift, shift, shift + size, shift + size};
            paint.width = pixmap.width();
            paint.height = pixmap.height();
            // Pixels per tile unit: an extent of 4096 on a 64-pixel picture gives 64 / 4096 =
            // 0.015625. The extent comes from the input and may be 0, which counts as 1 here to
            // keep the division finite.
            paint.scale = size / static_cast<float>(source.extent == 0 ? 1 : source.extent);
            paint.origin = {shift, shift};
            paint.pixel_ratio = 2;
            // The middle of the tile's rectangle: (32, 32) for a shift of 0 and (0, 0) for a shift
            // of -32.
            paint.world_origin = {shift + size / 2, shift + size / 2};
            for (const tiles::VectorTileFeature& feature : source.features) {
                // At zoom 1.5 the "dash" layer's interpolated width is 600 - 598 × 0.15 = 510.3,
                // far wider than the 64-pixel picture.
                const auto context = tiles::EvalContext::of(feature, 1.5f);
                if (!layer.filter_matches(context)) continue;
                using G = tiles::TileGeometryType;
                // Fills and extrusions take polygons only and circles take points only, while
                // lines take everything except points, so polygon outlines are stroked too. Symbol
                // layers fall through to the default, since their candidates are collected
                // separately by the caller.
                switch (layer.kind) {
                    case tiles::StyleLayerKind::Fill:
                    case tiles::StyleLayerKind::FillExtrusion:
                        if (feature.geometry_type == G::Polygon)
                            render::paint_fill_feature(pixmap, layer, feature, context, paint);
                        break;
                    case tiles::StyleLayerKind::Line:
                        if (feature.geometry_type != G::Point)
                            render::paint_line_feature(pixmap, layer, feature, context, paint);
                        break;
                    case tiles::StyleLayerKind::Circle:
                        if (feature.geometry_type == G::Point)
                            render::paint_circle_feature(pixmap, layer, feature, context, paint);
                        break;
                    default:
                        break;
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto decoded = tiles::unpack_vector_tile(std::span<const std::uint8_t>(data, size));
    if (!decoded) return 0;
    // Shared ownership is needed because the same decoded tile is later handed to the feature
    // boxes and stored in the cached answer.
    const auto tile = std::make_shared<const tiles::VectorTile>(std::move(*decoded));

    auto pixmap = render::Pixmap::create(64, 64);
    fuzz::check(pixmap.has_value());
    paint_tile(*pixmap, *tile, 0);
    // The tile now covers -32 to 32 on both axes, so only its last quarter lands on the picture,
    // over the first painting.
    paint_tile(*pixmap, *tile, -32);
    fuzz::check(pixmap->width() == 64 && pixmap->height() == 64);

    for (const tiles::VectorTileLayer& layer : *tile) {
        const auto boxes = render::feature_boxes(tile, layer.name);
        fuzz::check(boxes && boxes->size() == layer.features.size());
    }
    // The fuzzer calls this function many times in one process, so boxes left in the cache would
    // outlast this input.
    render::clear_feature_box_cache();

    // The symbol layer's candidates, from the same tile as a cached answer.
    auto answer = std::make_shared<tiles::CachedAnswer>();
    // The first member stays empty; the answer carries the tile already decoded.
    answer->value = tiles::VectorTileAnswer{{}, tile};
    const tiles::MercatorBox world{-tiles::kWorldHalf, -tiles::kWorldHalf, tiles::kWorldHalf,
                                   tiles::kWorldHalf};
    const tiles::SourceTile source{answer, world, world, 0};
    // The view starts at the world's corner with the least x and greatest y, and one pixel spans a
    // 64th of the world's side, so 64 pixels show the whole world.
    const tiles::PaintView view{-tiles::kWorldHalf, tiles::kWorldHalf, tiles::kWorldSide / 64, 1};
    // One collector gathers from all the layers read below, so the limits at the end apply to
    // their sum.
    tiles::SymbolCollector collector;
    for (const tiles::StyleLayer& symbols : fixed_style().layers) {
        if (symbols.kind != tiles::StyleLayerKind::Symbol) continue;
        // The symbol layer read from each of the tile's first layers.
        std::size_t index = 0;
        for (const tiles::VectorTileLayer& layer : *tile) {
            if (index >= 8) break;
            // The fixed style is const and shared between inputs, so the source layer is changed
            // on a copy.
            tiles::StyleLayer reading = symbols;
            reading.source_layer = layer.name;
            // The increment inside the argument also drives the cap of 8 above. The layers get 0,
            // 1,000,000, 2,000,000 and so on, up to 7,000,000 for the eighth.
            tiles::collect_symbols(collector, source, reading, view, 1.5f,
                                   static_cast<double>(index++) * 1000000.0, nullptr, 64, 64);
        }
    }
    if (collector.candidates.size() > tiles::kKeptSymbols) {
        tiles::keep_greatest_symbols(collector.candidates, tiles::kKeptSymbols);
    }
    fuzz::check(collector.candidates.size() <= tiles::kSymbolTrimAt);
    return 0;
}
