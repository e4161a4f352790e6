// Resolution of a web tile layer into the one style document it is drawn
// from, with every tile address resolved and checked, and the process-wide
// cache of finished resolutions.
#include "tiles/source/tile_source.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/text.hpp"
#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/json_answer.hpp"
#include "tiles/source/cog.hpp"
#include "tiles/source/pmtiles.hpp"

namespace orvella::tiles {
namespace resolve_detail {

using nlohmann::json;

constexpr std::size_t kMaxCached = 64;
constexpr std::size_t kMaxPaletteNames = 64;
constexpr std::string_view kBuiltinUnreadable = "the built-in vector style could not be read";
constexpr std::string_view kRasterUnmade = "the raster style could not be made";
constexpr std::string_view kMapboxPrefix = "mapbox://";

struct CacheState {
    std::mutex mu;
    std::unordered_map<std::string, SharedSource> entries;
};
CacheState& cache_state() {
    static auto* s = new CacheState;
    return *s;
}

std::string_view kind_name(SourceKind kind) {
    switch (kind) {
        case SourceKind::Raster:
            return "Raster";
        case SourceKind::Vector:
            return "Vector";
        case SourceKind::Style:
            return "Style";
        case SourceKind::PmTiles:
            return "PmTiles";
        case SourceKind::MbTiles:
            return "MbTiles";
        case SourceKind::Cog:
            return "Cog";
    }
    return "Raster";
}

// Nothing, or the message refusing the layer's own address.
std::optional<std::string> check_layer_url(const TileSourceSpec& layer) {
    switch (layer.kind) {
        case SourceKind::PmTiles:
            if (pmtiles::is_local(layer.url)) {
                auto checked = pmtiles::check_local_path(layer.url);
                if (!checked) return checked.error();
                return std::nullopt;
            }
            return fetch::check_address(layer.url);
        case SourceKind::MbTiles: {
            auto checked = mbtiles::check_address(layer.url);
            if (!checked) return checked.error();
            return std::nullopt;
        }
        default:
            return fetch::check_address(layer.url);
    }
}

json templates_of(const TileSourceSpec& layer) {
    json out = json::array();
    for (auto& t : tile_url::source_templates(layer.url, layer.tms, layer.subdomains))
        out.push_back(std::move(t));
    return out;
}

bool has_zoom_placeholder(const TileSourceSpec& layer) {
    return layer.url.find("{z}") != std::string::npos;
}

// A style document as a JSON value, Pending, or the message.
using StyleDocument = std::variant<json, SourcePending, std::string>;

StyleDocument from_archive(const TileSourceSpec& layer,
                           const tile_source::ArchiveDescription& description,
                           std::string_view unmade) {
    auto style = tile_source::archive_style(layer, description);
    if (!style) return std::string(unmade);
    return std::move(style->get());
}

StyleDocument vector_document(const TileSourceSpec& layer) {
    if (!layer.layers.empty() && has_zoom_placeholder(layer)) {
        const base::JsonValue source(json{{"type", "vector"},
                                          {"tiles", templates_of(layer)},
                                          {"minzoom", layer.min_zoom},
                                          {"maxzoom", layer.max_zoom},
                                          {"attribution", layer.attribution}});
        if (auto own = tile_source::style_from_layers(layer.style_layers, source))
            return std::move(own->get());
        const std::size_t n = std::min(layer.layers.size(), kMaxPaletteNames);
        return std::move(
            tile_source::palette_style(layer.url, source, std::span(layer.layers.data(), n)).get());
    }
    auto builtin = tile_source::builtin_style();
    if (!builtin) return std::string(kBuiltinUnreadable);
    json source_value = has_zoom_placeholder(layer) ? json{{"type", "vector"},
                                                           {"tiles", templates_of(layer)},
                                                           {"minzoom", layer.min_zoom},
                                                           {"maxzoom", layer.max_zoom}}
                                                    : json{{"type", "vector"}, {"url", layer.url}};
    const base::JsonValue source(std::move(source_value));
    if (auto own = tile_source::style_from_layers(layer.style_layers, source))
        return std::move(own->get());
    json& doc = builtin->get();
    auto sources = doc.find("sources");
    if (sources == doc.end() || !sources->is_object() || !sources->contains("vector")) {
        return std::string(kBuiltinUnreadable);
    }
    (*sources)["vector"] = source.get();
    return std::move(doc);
}

StyleDocument style_document(const TileSourceSpec& layer) {
    switch (layer.kind) {
        case SourceKind::Raster:
            return std::move(tile_source::raster_style(
                                 tile_url::source_templates(layer.url, layer.tms, layer.subdomains),
                                 layer.tile_size, layer.min_zoom, layer.max_zoom, std::nullopt)
                                 .get());
        case SourceKind::Vector:
            return vector_document(layer);
        case SourceKind::Style: {
            auto got = cache::json(layer.url);
            if (std::holds_alternative<cache::JsonPending>(got)) return SourcePending{};
            if (auto* message = std::get_if<std::string>(&got)) return std::move(*message);
            return std::move(std::get<base::JsonValue>(got).get());
        }
        case SourceKind::PmTiles: {
            const auto state = pmtiles::header_state(layer.url);
            if (std::holds_alternative<pmtiles::Pending>(state)) return SourcePending{};
            if (const auto* failed = std::get_if<pmtiles::Failed>(&state))
                return layer.url + ": " + failed->message;
            const auto& header = std::get<pmtiles::SharedHeader>(state);
            if (!header) return layer.url + ": no header";
            tile_source::ArchiveDescription d;
            d.templ = "pmtiles:{z}/{x}/{y}@" + layer.url;
            d.is_vector = header->tile_type == 1;
            d.min_zoom = header->min_zoom;
            d.max_zoom = header->max_zoom;
            d.attribution = pmtiles::attribution(header->metadata);
            d.vector_layer_ids = pmtiles::vector_layer_ids(header->metadata);
            return from_archive(layer, d, kBuiltinUnreadable);
        }
        case SourceKind::MbTiles: {
            auto info = mbtiles::open_source(layer.url);
            if (!info) return info.error();
            tile_source::ArchiveDescription d;
            d.templ = "mbtiles:{z}/{x}/{y}@" + layer.url;
            d.is_vector = (*info)->format == data::mbtiles::TileFormat::Vector;
            d.min_zoom = (*info)->min_zoom;
            d.max_zoom = (*info)->max_zoom;
            d.attribution = (*info)->attribution;
            d.vector_layer_ids = (*info)->vector_layer_ids();
            return from_archive(layer, d, kBuiltinUnreadable);
        }
        case SourceKind::Cog: {
            const auto info = cog::cached_info(layer.url);
            if (std::holds_alternative<cog::Loading>(info)) return SourcePending{};
            if (const auto* failed = std::get_if<cog::Failed>(&info)) return failed->message;
            const auto& file = std::get<cog::SharedFile>(info);
            if (!file) return SourcePending{};
            tile_source::ArchiveDescription d;
            d.templ = "cog:{z}/{x}/{y}@" + layer.url;
            d.is_vector = false;
            d.min_zoom = file->min_zoom;
            d.max_zoom = file->max_zoom;
            return from_archive(layer, d, kRasterUnmade);
        }
    }
    return std::string("unknown tile layer kind");
}

// The in-process tile forms an archive layer's own templates use.
std::string_view archive_prefix(SourceKind kind) {
    switch (kind) {
        case SourceKind::PmTiles:
            return "pmtiles:";
        case SourceKind::MbTiles:
            return "mbtiles:";
        case SourceKind::Cog:
            return "cog:";
        default:
            return {};
    }
}

// The address a source's tile description is fetched from: a vector tile
// service answers its description as JSON at "{service}/?f=json", with the
// caller's other query parameters kept.
std::string description_address(const std::string& joined) {
    const std::size_t cut = joined.find_first_of("?#");
    std::string path = joined.substr(0, cut);
    while (!path.empty() && path.back() == '/') path.pop_back();
    static constexpr std::string_view kService = "/vectortileserver";
    const bool service =
        path.size() >= kService.size() &&
        base::text::ascii_lowercase(std::string_view(path).substr(path.size() - kService.size())) ==
            kService;
    if (!service) return joined;
    std::vector<std::string_view> kept;
    const std::size_t q = joined.find('?');
    if (q != std::string::npos) {
        const std::size_t hash = joined.find('#');
        if (hash == std::string::npos || hash > q) {
            std::string_view query = std::string_view(joined).substr(
                q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
            while (true) {
                const std::size_t amp = query.find('&');
                const std::string_view piece = query.substr(0, amp);
                const std::string_view name = piece.substr(0, piece.find('='));
                if (!piece.empty() && name != "f" && name != "F") kept.push_back(piece);
                if (amp == std::string_view::npos) break;
                query.remove_prefix(amp + 1);
            }
        }
    }
    std::string out = path + "/?f=json";
    for (const auto piece : kept) {
        out += '&';
        out += piece;
    }
    return out;
}

}  // namespace resolve_detail

namespace tile_source {

std::string key(const TileSourceSpec& layer) {
    std::string k(resolve_detail::kind_name(layer.kind));
    k += '|';
    k += layer.url;
    k += '|';
    for (std::size_t i = 0; i < layer.subdomains.size(); ++i) {
        if (i) k += ',';
        k += layer.subdomains[i];
    }
    k += '|' + std::to_string(layer.min_zoom) + '|' + std::to_string(layer.max_zoom) + '|' +
         std::to_string(layer.tile_size) + '|' + (layer.tms ? "true" : "false") + '|';
    k += layer.attribution;
    k += '|';
    for (const auto& name : layer.layers) {
        k += std::to_string(name.size());
        k += ':';
        k += name;
    }
    k += '|';
    k += layer.style_layers;
    return k;
}

void clear_cache() {
    auto& s = resolve_detail::cache_state();
    std::lock_guard lock(s.mu);
    s.entries.clear();
}

std::size_t cache_size() {
    auto& s = resolve_detail::cache_state();
    std::lock_guard lock(s.mu);
    return s.entries.size();
}

}  // namespace tile_source

Resolution resolve_tile_source(const TileSourceSpec& layer) {
    using namespace resolve_detail;
    const std::string key = tile_source::key(layer);
    if (auto refused = check_layer_url(layer)) return std::move(*refused);
    {
        auto& s = cache_state();
        std::lock_guard lock(s.mu);
        if (const auto it = s.entries.find(key); it != s.entries.end()) return it->second;
    }

    StyleDocument document = style_document(layer);
    if (std::holds_alternative<SourcePending>(document)) return SourcePending{};
    if (auto* message = std::get_if<std::string>(&document)) return std::move(*message);
    auto parsed = MapStyle::from_json(base::JsonValue(std::move(std::get<json>(document))));
    if (!parsed) return layer.url + ": " + parsed.error();
    MapStyle style = std::move(*parsed);

    const std::optional<std::string_view> referrer =
        layer.kind == SourceKind::Style ? std::optional<std::string_view>(layer.url) : std::nullopt;
    const std::string_view own_prefix = archive_prefix(layer.kind);
    bool pending = false;
    for (auto& [name, source] : style.sources) {
        if (source.kind == StyleSourceKind::Other) continue;
        if (!source.tiles.empty()) {
            for (auto& templ : source.tiles) {
                if (!own_prefix.empty() && templ.starts_with(own_prefix)) continue;
                templ = address::join(layer.url, templ);
                if (auto refused = fetch::check_address(templ, referrer))
                    return std::move(*refused);
            }
            continue;
        }
        if (!source.url) continue;
        if (source.url->starts_with(kMapboxPrefix)) {
            return *source.url + ": mapbox:// addresses need Mapbox's own library";
        }
        const std::string described = description_address(address::join(layer.url, *source.url));
        if (auto refused = fetch::check_address(described, referrer)) return std::move(*refused);
        auto got = cache::json(described);
        if (std::holds_alternative<cache::JsonPending>(got)) {
            pending = true;
            continue;
        }
        if (auto* message = std::get_if<std::string>(&got)) return std::move(*message);
        source.apply_tilejson(std::get<base::JsonValue>(got));
        for (auto& templ : source.tiles) {
            templ = address::join(described, templ);
            if (auto refused = fetch::check_address(templ, described)) return std::move(*refused);
        }
    }
    if (pending) return SourcePending{};

    std::vector<std::string> attributions;
    const auto add_attribution = [&](std::string_view text) {
        std::string plain = attribution_text(text);
        if (plain.empty() ||
            std::find(attributions.begin(), attributions.end(), plain) != attributions.end())
            return;
        attributions.push_back(std::move(plain));
    };
    add_attribution(layer.attribution);
    for (const auto& [name, source] : style.sources) {
        if (source.kind != StyleSourceKind::Other) add_attribution(source.attribution);
    }

    std::optional<std::string> sprite;
    if (style.sprite && !style.sprite->starts_with(kMapboxPrefix)) {
        std::string joined = address::join(layer.url, *style.sprite);
        if (!fetch::check_address(joined, layer.url)) sprite = std::move(joined);
    }
    style.sprite = sprite;

    auto made = std::make_shared<const TileSource>(
        TileSource{std::move(style), std::move(attributions), sprite});
    {
        auto& s = cache_state();
        std::lock_guard lock(s.mu);
        if (s.entries.size() >= kMaxCached) s.entries.clear();
        s.entries[key] = made;
    }
    return made;
}

}  // namespace orvella::tiles
