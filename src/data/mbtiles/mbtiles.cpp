// The description of an MBTiles archive, shared by the library reader and the
// reader from bytes.
#include "data/mbtiles/mbtiles.hpp"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data::mbtiles {

namespace text = base::text;

namespace {

// Turns the raw name/value entries of an archive into one MbtilesInfo. from_metadata looks entries
// up by name and hands each text to a small parser; an absent or unusable entry leads to a default
// instead of failing the archive. Format and zoom levels have a second source, the tiles
// themselves, which the caller passes in as a sample and a zoom range. Nothing here keeps state or
// reads the archive.
constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxAttributionChars = 500;
constexpr std::size_t kMaxVectorLayers = 256;
constexpr std::array<double, 4> kWorld{-180.0, -85.06, 180.0, 85.06};

// The pointer leads into `metadata`, so it must not outlive it. The search stops at the first
// match, so an unusable first entry hides a later good one of the same name.
const std::string* first_entry(const Metadata& metadata, std::string_view name) {
    for (const auto& [key, value] : metadata) {
        if (text::eq_ignore_ascii_case(key, name)) return &value;
    }
    return nullptr;
}

// Bytes that match no image signature count as vector data; only an empty sample gives
// Undetermined. The one-byte case returns early, which lets the JPEG test read s[1].
TileFormat format_from_sample(std::span<const std::uint8_t> s) {
    if (s.empty()) return TileFormat::Undetermined;
    if (s.size() == 1) return TileFormat::Vector;
    if (s.size() >= 4 && s[0] == 0x89 && s[1] == 'P' && s[2] == 'N' && s[3] == 'G')
        return TileFormat::Png;
    if (s[0] == 0xFF && s[1] == 0xD8) return TileFormat::Jpeg;
    if (s.size() >= 12 && std::memcmp(s.data(), "RIFF", 4) == 0 &&
        std::memcmp(s.data() + 8, "WEBP", 4) == 0) {
        return TileFormat::Webp;
    }
    return TileFormat::Vector;
}

// The finite numbers of a comma-separated entry, at most `most` of them;
// none when a piece is no finite number or there are more.
std::optional<std::vector<double>> numbers_of(const std::string* entry, std::size_t most) {
    if (entry == nullptr) return std::nullopt;
    std::string_view rest = text::trim(*entry);
    std::vector<double> values;
    while (true) {
        const auto comma = rest.find(',');
        const auto piece = text::trim(rest.substr(0, comma));
        const auto v = base::parse_f64(piece);
        // The count is tested before the push, so with `most` 4 the entry "1,2,3,4,5" is refused
        // at its fifth number rather than cut to four.
        if (!v || !std::isfinite(*v) || values.size() == most) return std::nullopt;
        values.push_back(*v);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return values;
}

std::optional<std::array<double, 4>> bounds_of(const std::string* entry) {
    const auto values = numbers_of(entry, 4);
    if (!values || values->size() != 4) return std::nullopt;
    const auto& v = *values;
    // West must lie below east, so a box over the antimeridian such as 170,-10,-170,10 is refused
    // and the caller keeps the world. What passes is clipped: -200,-90,10,20 becomes
    // -180,-85.06,10,20.
    if (!(v[0] < v[2]) || !(v[1] < v[3])) return std::nullopt;
    const std::array<double, 4> b{std::max(v[0], kWorld[0]), std::max(v[1], kWorld[1]),
                                  std::min(v[2], kWorld[2]), std::min(v[3], kWorld[3])};
    // A rectangle wholly outside the Web Mercator square has nothing left.
    if (!(b[0] < b[2]) || !(b[1] < b[3])) return std::nullopt;
    return b;
}

// "lon,lat" or "lon,lat,zoom", on the Earth.
std::optional<MbtilesInfo::Center> center_of(const std::string* entry) {
    const auto values = numbers_of(entry, 3);
    if (!values || values->size() < 2) return std::nullopt;
    const auto& v = *values;
    // Latitude may reach the poles here, beyond the 85.06 used for bounds. A third number is kept
    // as the zoom without rounding or a range check.
    if (std::fabs(v[0]) > 180.0 || std::fabs(v[1]) > 90.0) return std::nullopt;
    MbtilesInfo::Center c{v[0], v[1], std::nullopt};
    if (v.size() == 3) c.zoom = v[2];
    return c;
}

std::string trimmed_cut(const std::string* entry, std::size_t chars) {
    if (entry == nullptr) return {};
    std::string out(text::trim(*entry));
    text::keep_first_chars(out, chars);
    return out;
}

}  // namespace

std::optional<std::uint8_t> metadata_zoom(const Metadata& metadata, std::string_view name) {
    const std::string* entry = first_entry(metadata, name);
    if (entry == nullptr) return std::nullopt;
    const auto v = base::parse_f64(text::trim(*entry));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    // The clamp comes before the cast because converting a double outside the range of uint8_t is
    // undefined. "5.9" gives 5, "-3" gives 0 and "30" gives 24.
    return static_cast<std::uint8_t>(std::trunc(std::clamp(*v, 0.0, 24.0)));
}

TileFormat format_from_name(std::string_view name) {
    const std::string word = text::ascii_lowercase(text::trim(name));
    if (word == "png") return TileFormat::Png;
    if (word == "jpg" || word == "jpeg") return TileFormat::Jpeg;
    if (word == "webp") return TileFormat::Webp;
    if (word == "pbf" || word == "mvt") return TileFormat::Vector;
    return TileFormat::Undetermined;
}

MbtilesInfo MbtilesInfo::from_metadata(
    const Metadata& metadata, std::optional<std::pair<std::uint8_t, std::uint8_t>> zoom_range,
    std::optional<std::span<const std::uint8_t>> sample) {
    MbtilesInfo info;
    const std::string* format = first_entry(metadata, "format");
    info.format = format ? format_from_name(*format) : TileFormat::Undetermined;
    // A known format word wins even if the tile bytes say otherwise; the sample decides only when
    // the word is absent or unknown.
    if (info.format == TileFormat::Undetermined && sample)
        info.format = format_from_sample(*sample);

    const auto min_zoom = metadata_zoom(metadata, "minzoom");
    const auto max_zoom = metadata_zoom(metadata, "maxzoom");
    // Each end falls back by itself: with maxzoom "10", no minzoom and tiles on 3 to 12, the range
    // is 3 to 10. If the ends then cross, the maximum is raised, so a minimum of 5 with a maxzoom
    // of 2 gives 5 to 5.
    info.min_zoom = min_zoom ? *min_zoom : zoom_range ? zoom_range->first : 0;
    info.max_zoom = max_zoom ? *max_zoom : zoom_range ? zoom_range->second : 24;
    if (info.max_zoom < info.min_zoom) info.max_zoom = info.min_zoom;

    if (const auto given = bounds_of(first_entry(metadata, "bounds"))) {
        info.bounds = *given;
        info.bounds_given = true;
    }
    info.center = center_of(first_entry(metadata, "center"));
    if (const std::string* json = first_entry(metadata, "json")) {
        if (auto parsed = base::json::parse(text::trim(*json)))
            info.json = base::JsonValue(std::move(*parsed));
    }
    info.name = trimmed_cut(first_entry(metadata, "name"), kMaxNameChars);
    info.attribution = trimmed_cut(first_entry(metadata, "attribution"), kMaxAttributionChars);
    return info;
}

std::vector<std::string> MbtilesInfo::vector_layer_ids() const {
    std::vector<std::string> ids;
    const nlohmann::json& doc = json.get();
    if (!doc.is_object()) return ids;
    const auto layers = doc.find("vector_layers");
    if (layers == doc.end() || !layers->is_array()) return ids;
    // The cap counts the array elements looked at, so elements without a text id use it up too.
    const std::size_t n = std::min(layers->size(), kMaxVectorLayers);
    for (std::size_t i = 0; i < n; ++i) {
        const nlohmann::json& layer = (*layers)[i];
        if (!layer.is_object()) continue;
        const auto id = layer.find("id");
        if (id != layer.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    return ids;
}

}  // namespace orvella::data::mbtiles
