// Sprite sheets: the index and picture fetched through the tile cache, the
// process-wide cache of finished sheets, and icons cut out of a sheet (SDF
// icons coloured with their tint) kept per sheet within a byte bound.
#include "tiles/vector/sprite.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "tiles/vector/style.hpp"

namespace orvella::tiles {

namespace {

// More sheets than this and the cache starts again on the next insertion.
constexpr std::size_t kMaxCachedSheets = 16;
// These limits are checked before any value is cast to an unsigned pixel count, so the casts in
// to_pixels stay in range.
constexpr double kMaxIconOrigin = 16384;
constexpr double kMaxIconSide = 1024;
constexpr double kMaxPixelRatio = 8;

// `mu` guards `sheets`, whose keys come from sheet_key. Sheets are shared, so emptying the map
// does not pull one from under a caller that still holds it.
struct SpriteCache {
    std::mutex mu;
    base::StringMap<SharedSheet> sheets;
};

// Fetcher threads may still ask for sheets while the process ends: the
// cache is never destroyed.
SpriteCache& sprite_cache() {
    static auto* cache = new SpriteCache;
    return *cache;
}

// A base "b" gives "b|@2x" for the dense sheet and "b|" for the plain one, so the two are cached
// side by side.
std::string sheet_key(std::string_view base, std::string_view suffix) {
    std::string key;
    key.reserve(base.size() + 1 + suffix.size());
    key.append(base).append("|").append(suffix);
    return key;
}

// A JSON number as a double (integers and floats alike); nothing otherwise.
std::optional<double> json_number(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// Negative values become 0, fractions are cut toward zero (the index reader
// has already bounded the value).
std::uint32_t to_pixels(double v) {
    return v > 0 ? static_cast<std::uint32_t>(v) : 0;
}

}  // namespace

// The picture must be non-null and hold a PictureAnswer, because picture() reads it unchecked for
// null and std::get throws on another kind. fetch_sprite_sheet tests both before it builds a
// sheet.
SpriteSheet::SpriteSheet(std::shared_ptr<const CachedAnswer> picture,
                         base::StringMap<SpriteEntry> index)
    : picture_(std::move(picture)), index_(std::move(index)) {}

const IconPicture& SpriteSheet::picture() const {
    return std::get<PictureAnswer>(picture_->value);
}

std::string sprite_url(std::string_view address, std::string_view tail) {
    std::string out;
    out.reserve(address.size() + tail.size() + 1);
    const auto q = address.find('?');
    if (q == std::string_view::npos) {
        out.append(address).append(tail);
        return out;
    }
    out.append(address.substr(0, q)).append(tail).append("?").append(address.substr(q + 1));
    return out;
}

SpriteFetch fetch_sprite_sheet(std::string_view base, std::string_view suffix) {
    std::string key = sheet_key(base, suffix);
    auto& cache = sprite_cache();
    {
        // The lock covers only the lookup. Requests and index parsing run without it, so two
        // threads may build the same sheet, and the later insertion replaces the earlier one.
        std::lock_guard lock(cache.mu);
        if (auto it = cache.sheets.find(key); it != cache.sheets.end())
            return SpriteReady{it->second};
    }
    // Both halves are requested before either answer is looked at, so the picture does not have to
    // wait for the index.
    const auto index_answer =
        cache::request(sprite_url(base, std::string(suffix) + ".json"), AnswerKind::Json);
    const auto picture_answer =
        cache::request(sprite_url(base, std::string(suffix) + ".png"), AnswerKind::Picture);
    const auto* index_ready = std::get_if<cache::Ready>(&index_answer);
    const auto* picture_ready = std::get_if<cache::Ready>(&picture_answer);
    if (index_ready && picture_ready) {
        const auto* json =
            index_ready->answer ? std::get_if<JsonAnswer>(&index_ready->answer->value) : nullptr;
        const bool is_picture = picture_ready->answer &&
                                std::holds_alternative<PictureAnswer>(picture_ready->answer->value);
        // Both halves arrived but one is unusable. This outcome is not cached, so a later call
        // goes through the requests again.
        if (!json || !json->value || !is_picture) return SpriteMissing{};
        auto sheet = std::make_shared<const SpriteSheet>(picture_ready->answer,
                                                         sprite::parse_index(*json->value));
        std::lock_guard lock(cache.mu);
        // The size is tested before the insertion, so 17 sheets can stand at once; the next
        // insertion then drops them all and starts again with one.
        if (cache.sheets.size() > kMaxCachedSheets) cache.sheets.clear();
        cache.sheets.insert_or_assign(std::move(key), sheet);
        return SpriteReady{std::move(sheet)};
    }
    const bool failed = std::holds_alternative<cache::Failed>(index_answer) ||
                        std::holds_alternative<cache::Failed>(picture_answer);
    const bool loading = std::holds_alternative<cache::Loading>(index_answer) ||
                         std::holds_alternative<cache::Loading>(picture_answer);
    // A failed half decides the matter even while the other is loading, since a sheet needs both.
    if (!failed && loading) return SpritePending{};
    return SpriteMissing{};
}

SpriteFetch fetch_sprite_for_density(std::string_view base, bool high_density) {
    if (high_density) {
        // A dense sheet that is still pending is returned as such. The plain sheet is asked for
        // only once the dense one is known to be missing.
        SpriteFetch dense = fetch_sprite_sheet(base, "@2x");
        if (!std::holds_alternative<SpriteMissing>(dense)) return dense;
    }
    return fetch_sprite_sheet(base, "");
}

// Reads each pixel's alpha as a distance to the icon's outline and overwrites all four channels in
// place, with colour already multiplied by alpha. The old colour channels are ignored, and running
// this twice on the same pixels would spoil them.
void colourise_sdf(std::span<std::uint8_t> rgba, StyleColor color) {
    const float alpha = static_cast<float>(color.a) / 255.0f;
    auto channel = [](float t, std::uint8_t c) {
        const float v = std::round(t * static_cast<float>(c));
        return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    // Written as i + 3 < size, so leftover bytes short of a full pixel are not touched and an
    // empty span does nothing.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const float s = static_cast<float>(rgba[i + 3]) / 255.0f;
        // The edge is a ramp from 0.69 to 0.81: alpha bytes up to 175 become clear and those from
        // 207 on take the full tint.
        float t = std::clamp((s - 0.69f) / 0.12f, 0.0f, 1.0f);
        // Smoothstep softens both ends of the ramp. For byte 191, t is about 0.492 and becomes
        // 0.488, so an opaque tint with red 200 writes red 98 and alpha 124.
        t = (3.0f - 2.0f * t) * t * t * alpha;
        rgba[i] = channel(t, color.r);
        rgba[i + 1] = channel(t, color.g);
        rgba[i + 2] = channel(t, color.b);
        rgba[i + 3] = channel(t, 255);
    }
}

void clear_sprite_cache() {
    auto& cache = sprite_cache();
    std::lock_guard lock(cache.mu);
    cache.sheets.clear();
}

std::size_t sprite_cache_size() {
    auto& cache = sprite_cache();
    std::lock_guard lock(cache.mu);
    return cache.sheets.size();
}

namespace sprite {

// Adds one icon to the index. An entry that lacks a numeric x, y, width or height, or breaks a
// limit, is skipped without an error, so one bad icon does not cost the rest of the sheet.
void parse_index(base::StringMap<SpriteEntry>& index, std::string_view name,
                 const nlohmann::json& value) {
    if (!value.is_object()) return;
    auto member = [&](const char* key) -> std::optional<double> {
        const auto it = value.find(key);
        if (it == value.end()) return std::nullopt;
        return json_number(*it);
    };
    const auto x = member("x");
    const auto y = member("y");
    const auto width = member("width");
    const auto height = member("height");
    if (!x || !y || !width || !height) return;
    // Only the upper bound is tested; a negative origin passes and to_pixels turns it into 0.
    auto origin_ok = [](double v) { return std::isfinite(v) && v <= kMaxIconOrigin; };
    // A side of at least 1 cannot be cut down to 0: 1.5 becomes 1 pixel.
    auto side_ok = [](double v) { return std::isfinite(v) && v >= 1 && v <= kMaxIconSide; };
    if (!origin_ok(*x) || !origin_ok(*y) || !side_ok(*width) || !side_ok(*height)) return;
    SpriteEntry entry;
    // An unusable ratio does not reject the icon; the entry keeps its default.
    if (const auto ratio = member("pixelRatio");
        ratio && std::isfinite(*ratio) && *ratio > 0 && *ratio <= kMaxPixelRatio) {
        entry.pixel_ratio = static_cast<float>(*ratio);
    }
    if (const auto it = value.find("sdf"); it != value.end() && it->is_boolean())
        entry.sdf = it->get<bool>();
    entry.x = to_pixels(*x);
    entry.y = to_pixels(*y);
    entry.width = to_pixels(*width);
    entry.height = to_pixels(*height);
    index.insert_or_assign(std::string(name), entry);
}

base::StringMap<SpriteEntry> parse_index(const nlohmann::json& document) {
    base::StringMap<SpriteEntry> index;
    if (!document.is_object()) return index;
    // The JSON object keeps its members in byte order of their names; every
    // member counts toward the cap, kept or not.
    std::size_t seen = 0;
    for (auto it = document.begin(); it != document.end() && seen < kMaxIndexEntries;
         ++it, ++seen) {
        parse_index(index, it.key(), it.value());
    }
    return index;
}

// Finds the icon, returns the cached cut if there is one, and otherwise copies its rectangle out
// of the sheet, tints it if it is an SDF and caches it. Gives nothing for an unknown name or a
// rectangle outside the picture.
std::optional<Icon> icon(const SpriteSheet& sheet, std::string_view name,
                         std::optional<StyleColor> tint) {
    const auto& index = sheet.index();
    auto found = index.find(name);
    if (found == index.end()) {
        // A name such as "set:pin" that is not in the index itself is tried again as "pin", the
        // part after the first colon.
        const auto colon = name.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        found = index.find(name.substr(colon + 1));
        if (found == index.end()) return std::nullopt;
    }
    // The cache is keyed by the name found in the index, so "set:pin" and "pin" share one cut.
    const std::string& found_name = found->first;
    const SpriteEntry entry = found->second;
    SpriteSheet::TintKey key;
    // The tint matters only for SDF icons. For the others the key keeps its default, so calls with
    // different tints share one entry. An SDF icon without a tint is drawn in opaque black.
    if (entry.sdf) {
        key.tinted = true;
        key.color = tint.value_or(StyleColor{0, 0, 0, 255});
    }
    {
        std::lock_guard lock(sheet.icons_mu);
        if (auto by_name = sheet.icons.find(found_name); by_name != sheet.icons.end()) {
            if (auto hit = by_name->second.find(key); hit != by_name->second.end()) {
                return Icon{hit->second, entry.pixel_ratio};
            }
        }
    }

    const IconPicture& source = sheet.picture();
    // Summed in 64 bits so that a large origin plus a side cannot wrap round and pass the bounds
    // test.
    const std::uint64_t right = std::uint64_t{entry.x} + entry.width;
    const std::uint64_t bottom = std::uint64_t{entry.y} + entry.height;
    if (right > source.width || bottom > source.height || entry.width == 0 || entry.height == 0) {
        return std::nullopt;
    }
    // The copy below trusts the picture's stated size, so the buffer must really hold four bytes
    // for each of its pixels.
    if (source.pixels.size() < std::uint64_t{source.width} * source.height * 4) return std::nullopt;
    auto cut = std::make_shared<IconPicture>();
    cut->width = entry.width;
    cut->height = entry.height;
    const std::size_t row_bytes = std::size_t{entry.width} * 4;
    cut->pixels.resize(row_bytes * entry.height);
    for (std::uint32_t row = 0; row < entry.height; ++row) {
        // Byte offset of the row's first pixel: x 10, y 20 in a sheet 100 pixels wide starts at
        // (20 * 100 + 10) * 4 = 8040.
        const std::size_t from = ((std::size_t{entry.y} + row) * source.width + entry.x) * 4;
        std::memcpy(cut->pixels.data() + row * row_bytes, source.pixels.data() + from, row_bytes);
    }
    if (entry.sdf) colourise_sdf(cut->pixels, key.color);
    SharedIcon shared = std::move(cut);

    const auto bytes_of = [](const IconPicture& p) {
        return std::uint64_t{p.width} * p.height * 4;
    };
    const std::uint64_t added = bytes_of(*shared);
    std::lock_guard lock(sheet.icons_mu);
    // A running total keeps each insertion constant-time under the lock.
    if (sheet.icon_bytes + added > kIconCacheBytes || sheet.icon_count >= kMaxCachedIcons) {
        // The cache is emptied as a whole and both totals go back to zero with it. Icons already
        // handed out live on through their shared pointers. An icon bigger than the byte bound is
        // still stored afterwards.
        sheet.icons.clear();
        sheet.icon_bytes = 0;
        sheet.icon_count = 0;
    }
    // Taken only after the possible clear, which would leave this reference dangling. A new key
    // yields an empty slot, and only that raises the icon count.
    SharedIcon& slot = sheet.icons[found_name][key];
    if (slot) {
        sheet.icon_bytes -= bytes_of(*slot);  // another thread cut the same icon meanwhile
    } else {
        ++sheet.icon_count;
    }
    slot = shared;
    sheet.icon_bytes += added;
    return Icon{std::move(shared), entry.pixel_ratio};
}

std::optional<std::array<float, 4>> mean_color(const IconPicture& picture) {
    // The smaller of the stated size and what the buffer holds, so a short buffer is not read past
    // its end.
    const std::size_t n = std::min<std::uint64_t>(std::uint64_t{picture.width} * picture.height,
                                                  picture.pixels.size() / 4);
    if (n == 0) return std::nullopt;
    double r = 0, g = 0, b = 0, a = 0;
    for (std::size_t i = 0; i < n; ++i) {
        r += picture.pixels[i * 4];
        g += picture.pixels[i * 4 + 1];
        b += picture.pixels[i * 4 + 2];
        a += picture.pixels[i * 4 + 3];
    }
    if (a == 0) return std::array<float, 4>{0, 0, 0, 0};
    // The channels are treated as already multiplied by alpha, so dividing by the alpha sum
    // weights each pixel by its cover and brings colour to 0..1. One pixel (128, 0, 0, 128) beside
    // a clear one gives red 1 and alpha 128 / 2 / 255, about 0.25.
    return std::array<float, 4>{static_cast<float>(r / a), static_cast<float>(g / a),
                                static_cast<float>(b / a),
                                static_cast<float>(a / static_cast<double>(n) / 255.0)};
}

// Asks for the plain sheet on the first call only and repeats that outcome afterwards, null
// included; `pending` is raised at most on that first call. The pointer is borrowed from `sheet_`,
// so it must not be used after this object is gone.
const SpriteSheet* SheetOnce::get(const MapStyle& style, bool& pending) {
    if (!asked_) {
        // Set before the fetch, so a pending or missing sheet is not asked for again by later
        // calls.
        asked_ = true;
        if (style.sprite) {
            const SpriteFetch got = fetch_sprite_sheet(*style.sprite, "");
            if (const auto* ready = std::get_if<SpriteReady>(&got)) {
                sheet_ = ready->sheet;
            } else if (std::holds_alternative<SpritePending>(got)) {
                pending = true;
            }
        }
    }
    return sheet_.get();
}

}  // namespace sprite

}  // namespace orvella::tiles
