/*
 * Decides which web tile layers a map may hold and brings the accepted ones into range.
 * sanitize_tile_layers passes each layer to sanitize_tile_layer, which trims the address, cleans
 * the time fields and then has the address judged as a path on this computer or as a web or S3
 * address. Only that judgement can refuse a layer; the later steps cut, clamp or clear fields in
 * place. The order matters: the local-or-remote decision reads the trimmed address, and a made-up
 * name is taken from an address that has passed.
 */
#include "map/tile_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json.hpp"
#include "base/order.hpp"
#include "base/text.hpp"
#include "data/io/paths.hpp"
#include "data/s3_address.hpp"
#include "map/model_filters.hpp"
#include "map/report.hpp"

namespace orvella::map {

namespace {

namespace text = base::text;

// An address over its byte limit is refused whole, while the limits on names, attribution, id and
// subdomains cut the field and keep the layer.
constexpr std::size_t kMaxAddressBytes = 4096;
constexpr std::size_t kMaxUploadNameBytes = 512;
constexpr std::string_view kUpload = "upload:";
constexpr std::string_view kFileScheme = "file://";
constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxAttributionChars = 500;
constexpr std::size_t kMaxIdChars = 80;
constexpr std::size_t kMaxLayerNames = 64;
constexpr std::size_t kMaxSubdomains = 16;
constexpr std::size_t kMaxTimeUrls = 20000;
constexpr std::uint8_t kMaxZoom = 24;
constexpr std::size_t kMaxStyleLayersBytes = 64 * 1024;
constexpr std::size_t kMaxStyleLayers = 256;
// The reader's depth counter lets one level fewer nest than it starts from.
constexpr int kStyleLayersDepth = 128 + 1;

using text::has_control;

// Only these two kinds may name a file on this computer. A Cog, like the other kinds, goes through
// the web address check even when its text looks like a path.
bool is_archive(TileKind kind) {
    return kind == TileKind::Pmtiles || kind == TileKind::Mbtiles;
}

// Expects a kind for which is_archive holds, since everything but Pmtiles gives "mbtiles".
std::string_view archive_kind_name(TileKind kind) {
    return kind == TileKind::Pmtiles ? "pmtiles" : "mbtiles";
}

// The address inside a saved S3 address; the text itself when it is not one.
// A damaged saved address gives its error.
base::Result<std::string_view> unwrap_s3(std::string_view address) {
    // The parse has three outcomes: an error, success holding nothing when the text is not a saved
    // S3 address, and success holding the address. Hence the two tests.
    auto parsed = data::S3Address::parse(address);
    if (!parsed) return base::fail(parsed.error());
    if (*parsed) return (*parsed)->address;
    return address;
}

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// An uploaded archive is named by what follows "upload:": a name, not a path,
// so that it cannot reach outside the project's uploads.
bool is_upload_name(std::string_view name) {
    // Two dots in a row are refused anywhere in the name, so "a..b.mbtiles" fails as well as "..".
    return !name.empty() && name.size() <= kMaxUploadNameBytes && !has_control(name) &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

// The prefix must not be empty: every text starts with an empty one, and the loop would not end.
std::string_view strip_repeated(std::string_view s, std::string_view prefix) {
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return s;
}

// The last component of a path (either separator) without its last
// extension; a name whose only dot leads it, and "..", stay whole.
std::string_view file_stem(std::string_view path) {
    const auto sep = path.find_last_of("/\\");
    const std::string_view file = sep == std::string_view::npos ? path : path.substr(sep + 1);
    if (file == "..") return file;
    // "a/roads.v2.pmtiles" gives "roads.v2", ".hidden" stays whole, and a path ending in a
    // separator gives an empty stem.
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return file;
    return file.substr(0, dot);
}

std::string derived_name(const TileLayer& layer, bool archive_local) {
    // A local archive is named by its file, so "upload:roads.mbtiles" gives "roads"; any other
    // layer is named by its host. "Tiles" stands in when the stem is empty or not valid UTF-8, or
    // when there is no host.
    if (archive_local) {
        const std::string_view path =
            strip_repeated(strip_repeated(layer.url, kUpload), kFileScheme);
        const std::string_view stem = file_stem(path);
        if (!stem.empty() && text::is_valid_utf8(stem)) return std::string(stem);
    } else if (auto host = address_host(layer.url); host && !host->empty()) {
        return std::move(*host);
    }
    return "Tiles";
}

bool bounds_usable(const std::array<double, 4>& b) {
    // Half a degree of overshoot is let through on each side. West must be less than east, so a
    // box from 170 to -170 across the antimeridian counts as unusable and the caller drops it.
    const auto [west, south, east, north] = b;
    return std::isfinite(west) && std::isfinite(south) && std::isfinite(east) &&
           std::isfinite(north) && west >= -180.5 && south >= -90.5 && east <= 180.5 &&
           north <= 90.5 && west < east && south < north;
}

bool is_id_char(char c) {
    return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '-' || c == '.' || c == '_';
}

void clean_time_fields(TileLayer& layer) {
    if (layer.time_url &&
        (!is_http_address(*layer.time_url) || layer.time_url->size() > kMaxAddressBytes)) {
        layer.time_url.reset();
    }
    auto& list = layer.time_urls;
    tile_layer::keep_time_urls(list);
    // The stable sort keeps entries of equal time in their list order for the dedup step. The size
    // limit comes last, so that repeats do not use it up.
    base::stable_sort_by(list, [](const auto& a, const auto& b) { return a.first < b.first; });
    tile_layer::dedup_times(list);
    if (list.size() > kMaxTimeUrls) list.resize(kMaxTimeUrls);
}

base::Result<void> check_address(const TileLayer& layer, bool archive_local) {
    const std::string_view url = layer.url;
    // An "upload:" address counts as local too, so this case must come before the path check,
    // which wants a full path rather than a bare name. It covers MBTiles only; a PMTiles address
    // with this prefix is checked as a path.
    if (layer.kind == TileKind::Mbtiles && url.starts_with(kUpload)) {
        if (!is_upload_name(url.substr(kUpload.size())))
            return base::fail("an uploaded MBTiles file needs a name");
        return {};
    }
    if (archive_local) return check_archive_path(url, archive_kind_name(layer.kind));
    return check_tile_address(url);
}

}  // namespace

std::optional<TileKind> tile_kind_parse(std::string_view s) {
    static constexpr std::pair<std::string_view, TileKind> kNames[] = {
        {"xyz", TileKind::Raster},      {"tms", TileKind::Raster},
        {"wms", TileKind::Raster},      {"raster", TileKind::Raster},
        {"mvt", TileKind::Vector},      {"pbf", TileKind::Vector},
        {"vector", TileKind::Vector},   {"style", TileKind::Style},
        {"mapbox", TileKind::Style},    {"maplibre", TileKind::Style},
        {"pmtiles", TileKind::Pmtiles}, {"mbtiles", TileKind::Mbtiles},
        {"cog", TileKind::Cog},         {"geotiff", TileKind::Cog},
    };
    return text::lookup_word(s, kNames);
}

TileKind tile_kind_from_address(std::string_view address) {
    // The query is cut off first so that "a.pmtiles?key=1" still ends in its extension. Without
    // '?' or '#' the search gives npos and substr keeps the whole text.
    const std::string a = text::ascii_lowercase(address.substr(0, address.find_first_of("?#")));
    if (a.ends_with(".pmtiles")) return TileKind::Pmtiles;
    if (a.ends_with(".mbtiles")) return TileKind::Mbtiles;
    // The tests run from specific to loose, and the first match wins: a path with "/styles/" that
    // ends in ".pbf" is Vector, not Style.
    if (a.ends_with(".pbf") || a.ends_with(".mvt")) return TileKind::Vector;
    if (a.find("/{z}/{x}/{y}.vector") != std::string::npos) return TileKind::Vector;
    if (a.ends_with("style.json")) return TileKind::Style;
    // A "{z}" marks a template for single tiles, so "/styles/a/{z}/{x}/{y}.png" falls through to
    // Raster.
    if (a.find("/styles/") != std::string::npos && a.find("{z}") == std::string::npos)
        return TileKind::Style;
    return TileKind::Raster;
}

bool is_local_archive_address(std::string_view s) {
    return !(s.starts_with(data::S3Address::kPrefix) || data::is_web_or_s3_address(s));
}

base::Result<void> check_archive_path(std::string_view address, std::string_view kind_name) {
    const std::string extension = "." + std::string(kind_name);
    const auto problem = data::archive_path_problem(address, extension);
    if (!problem) return {};
    using Kind = data::ArchivePathProblem::Kind;
    switch (problem->kind) {
        case Kind::TooLongOrControl:
            return base::fail("the path is too long or has control characters");
        case Kind::NotFull:
            return base::fail(quoted(problem->path) +
                              ": give the full path of the archive on this computer");
        case Kind::WrongExtension:
            return base::fail(quoted(problem->path) + " isn't a " + extension + " file");
    }
    return {};
}

base::Result<std::string_view> check_style_layers(std::string_view s) {
    // The size is tested before parsing, so an oversized text costs no parse.
    if (s.size() > kMaxStyleLayersBytes) {
        return base::fail("style layers are at most " +
                          std::to_string(kMaxStyleLayersBytes / 1024) + " KB");
    }
    const auto not_layers = [] {
        return base::fail("style layers are a JSON array of MapLibre style layers");
    };
    // The parsed document serves only the check and is dropped; the result is a view of the
    // caller's text, which must outlive it.
    const auto doc = base::json::parse(s, kStyleLayersDepth);
    if (!doc || !doc->is_array()) return not_layers();
    if (doc->size() > kMaxStyleLayers)
        return base::fail("at most " + std::to_string(kMaxStyleLayers) + " style layers");
    for (const auto& layer : *doc) {
        if (!layer.is_object()) return not_layers();
    }
    return s;
}

std::optional<std::string> address_host(std::string_view address) {
    std::string_view a = address;
    if (auto parsed = data::S3Address::parse(address); parsed && *parsed) a = (*parsed)->address;
    const auto scheme_end = a.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string_view authority = a.substr(scheme_end + 3);
    // The path is cut off before the search for '@', because a path may hold one too. The user
    // part then goes before the cut at ':', or "u:p@host:8080" would give "u" instead of "host".
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return std::string(authority.substr(0, authority.find(':')));
}

base::Result<void> check_tile_address(std::string_view address) {
    const auto unwrapped = unwrap_s3(address);
    if (!unwrapped) return base::fail(unwrapped.error());
    const std::string_view a = *unwrapped;
    // The length is tested before the checks that quote the address, which keeps an overlong one
    // out of the messages.
    if (a.size() > kMaxAddressBytes) return base::fail("the address is too long");
    if (!data::is_web_or_s3_address(a)) {
        return base::fail(quoted(a) + ": tile addresses start with https://, http:// or s3://");
    }
    if (const auto host = address_host(a); !host || host->empty())
        return base::fail(quoted(a) + " has no host");
    if (has_control(a, /*white_space_too=*/true)) {
        return base::fail(quoted(a) + " has spaces in it");
    }
    return {};
}

base::Result<void> sanitize_tile_layer(TileLayer& layer) {
    // Trimming comes first because the prefix tests that follow look at the very start of the
    // text.
    layer.url = std::string(text::trim(layer.url));
    clean_time_fields(layer);

    const bool archive_local = is_archive(layer.kind) && is_local_archive_address(layer.url);
    if (auto ok = check_address(layer, archive_local); !ok) return ok;

    layer.name = std::string(base::text::first_chars(text::trim(layer.name), kMaxNameChars));
    if (layer.name.empty()) layer.name = derived_name(layer, archive_local);

    tile_layer::keep_layer_names(layer.layers);
    if (layer.layers.size() > kMaxLayerNames) layer.layers.resize(kMaxLayerNames);
    // Style layers are optional, so a bad list is cleared and its error text is not passed on; the
    // layer itself stays.
    if (!layer.style_layers.empty() && !check_style_layers(layer.style_layers))
        layer.style_layers.clear();
    if (layer.bounds && !bounds_usable(*layer.bounds)) layer.bounds.reset();
    layer.max_zoom = std::min(layer.max_zoom, kMaxZoom);
    // Uses the max_zoom just limited, so min_zoom never exceeds it: a pair of 27 and 30 becomes 24
    // and 24.
    layer.min_zoom = std::min(layer.min_zoom, layer.max_zoom);
    // Splits at 384, midway between the two sizes allowed: 300 becomes 256 and 400 becomes 512.
    layer.tile_size = layer.tile_size < 384 ? 256 : 512;
    // clamp would hand a NaN back unchanged, so it is replaced first. Infinities become 1 here as
    // well, even the negative one.
    if (!std::isfinite(layer.opacity)) layer.opacity = 1.0f;
    layer.opacity = std::clamp(layer.opacity, 0.0f, 1.0f);
    tile_layer::keep_subdomains(layer.subdomains);
    if (layer.subdomains.size() > kMaxSubdomains) layer.subdomains.resize(kMaxSubdomains);
    base::text::keep_first_chars(layer.attribution, kMaxAttributionChars);
    // The characters left are ASCII, so the cut by bytes below cannot split one. The id may end up
    // empty.
    std::erase_if(layer.id, [](char c) { return !is_id_char(c); });
    if (layer.id.size() > kMaxIdChars) layer.id.resize(kMaxIdChars);
    return {};
}

void sanitize_tile_layers(Map& map, std::vector<std::string>& warnings) {
    std::vector<TileLayer> kept;
    kept.reserve(map.tiles.size());
    for (TileLayer& layer : map.tiles) {
        if (auto ok = sanitize_tile_layer(layer); ok) {
            // The layer is moved out of map.tiles, which is replaced as a whole after the loop.
            kept.push_back(std::move(layer));
        } else {
            warnings.push_back(map.name + ": " + ok.error());
        }
    }
    // Refused layers do not count towards the limit, and the surplus goes without a warning: of 40
    // layers with 5 refused, 35 pass, 32 stay and 5 warnings are added.
    if (kept.size() > kMaxTileLayers) kept.resize(kMaxTileLayers);
    map.tiles = std::move(kept);
}

}  // namespace orvella::map
