// The saved form of a map's web tile layers.
#include "engine/project/doc_symbology.hpp"
#include "engine/project/doc_view.hpp"

namespace orvella::base::record {

namespace {

constexpr std::string_view kTileKindNames[] = {"raster",  "vector",  "style",
                                               "pmtiles", "mbtiles", "cog"};
constexpr EnumInfo kTileKind{kTileKindNames, {}};

// One address per instant: [instant, address].
using TimeUrl = std::pair<double, std::string>;

}  // namespace

template <>
struct Schema<map::TileLayer> {
    static constexpr std::string_view name = "TileLayer";
    static constexpr auto fields = std::tuple{
        req("name", &map::TileLayer::name),
        req("kind", &map::TileLayer::kind),
        req("url", &map::TileLayer::url),
        opt<LenientBounds>("bounds", &map::TileLayer::bounds, Omit::IfNone),
        def("subdomains", &map::TileLayer::subdomains, Omit::IfEmpty),
        def("minZoom", &map::TileLayer::min_zoom),
        def("maxZoom", &map::TileLayer::max_zoom),
        def("tileSize", &map::TileLayer::tile_size),
        def("tms", &map::TileLayer::tms, Omit::IfFalse),
        def("attribution", &map::TileLayer::attribution),
        def("visible", &map::TileLayer::visible),
        def("opacity", &map::TileLayer::opacity),
        def("overlay", &map::TileLayer::overlay, Omit::IfFalse),
        def("blend", &map::TileLayer::blend, Omit::IfBlank),
        def("id", &map::TileLayer::id, Omit::IfEmpty),
        def("layers", &map::TileLayer::layers, Omit::IfEmpty),
        def("styleLayers", &map::TileLayer::style_layers, Omit::IfEmpty),
        opt("timeUrl", &map::TileLayer::time_url, Omit::IfNone),
        // Left out at ±0 only: a time that is not a number is kept (as null).
        def("timeAt", &map::TileLayer::time_at, Omit::IfBlank),
        def<List<TimeUrl>>("timeUrls", &map::TileLayer::time_urls, Omit::IfEmpty),
    };
};

void Codec<map::TileKind>::read(In& in, map::TileKind& v) {
    UnitEnum<map::TileKind, kTileKind>::read(in, v);
}
void Codec<map::TileKind>::write(Out& out, const map::TileKind& v) {
    UnitEnum<map::TileKind, kTileKind>::write(out, v);
}

base::Result<std::array<double, 4>> bounds_from_value(std::string_view compact) {
    std::array<double, 4> b{};
    if (auto r = read_value_text(compact, [&](In& in) { Fixed<double, 4>::read(in, b); }); !r) {
        return base::fail(std::move(r.error()));
    }
    return b;
}

void LenientBounds::read(In& in, std::optional<std::array<double, 4>>& v) {
    // Read whole first: only a fault of the JSON text itself (or its nesting)
    // fails the document; a value of any other shape is no coverage.
    const std::string_view piece = in.capture_value();
    v.reset();
    if (piece.front() != '[') return;
    if (auto b = bounds_from_value(piece)) v = *b;
}

void LenientBounds::write(Out& out, const std::optional<std::array<double, 4>>& v) {
    if (v)
        Fixed<double, 4>::write(out, *v);
    else
        out.null();
}

// Read over a blank layer, so the keys it lacks take their defaults.
void Codec<map::TileLayer>::read(In& in, map::TileLayer& v) {
    read_fresh(in, v);
}
void Codec<map::TileLayer>::write(Out& out, const map::TileLayer& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record
