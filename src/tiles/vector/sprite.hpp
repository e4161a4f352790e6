#pragma once
// A map style's sprite: a sheet picture of packed icons and its JSON index,
// fetched through the tile cache and kept in one process-wide cache of
// finished sheets. Icons and fill patterns are cut out of the sheet by name;
// signed-distance-field icons are coloured with a tint, and each sheet keeps
// the pictures it has cut, bounded by bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/string_hash.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {

struct MapStyle;

struct SpriteEntry {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    float pixel_ratio = 1;  // device pixels per style pixel
    bool sdf = false;
    bool operator==(const SpriteEntry&) const = default;
};

// An icon picture: premultiplied RGBA bytes, rows from the top.
using IconPicture = PictureAnswer;
using SharedIcon = std::shared_ptr<const IconPicture>;

class SpriteSheet {
  public:
    SpriteSheet(std::shared_ptr<const CachedAnswer> picture, base::StringMap<SpriteEntry> index);

    // The sheet picture (never null for a built sheet).
    const IconPicture& picture() const;
    const base::StringMap<SpriteEntry>& index() const { return index_; }

    // The coloured-icon cache (see `sprite::icon`): icon name, then tint
    // (none for a plain icon), to the shared picture; at most 32 MiB.
    struct TintKey {
        bool tinted = false;
        StyleColor color;
        bool operator==(const TintKey&) const = default;
    };
    struct TintHash {
        std::size_t operator()(const TintKey& k) const noexcept {
            return (static_cast<std::size_t>(k.tinted) << 32) | (std::size_t{k.color.r} << 24) |
                   (std::size_t{k.color.g} << 16) | (std::size_t{k.color.b} << 8) | k.color.a;
        }
    };
    using TintMap = std::unordered_map<TintKey, SharedIcon, TintHash>;
    mutable std::mutex icons_mu;
    mutable base::StringMap<TintMap> icons;
    mutable std::uint64_t icon_bytes = 0;  // byte size of every picture in `icons`
    mutable std::size_t icon_count = 0;    // pictures in `icons`

  private:
    std::shared_ptr<const CachedAnswer> picture_;
    base::StringMap<SpriteEntry> index_;
};

using SharedSheet = std::shared_ptr<const SpriteSheet>;

struct SpriteReady {
    SharedSheet sheet;
};
struct SpritePending {};
struct SpriteMissing {};
using SpriteFetch = std::variant<SpriteReady, SpritePending, SpriteMissing>;

// The sheet of a sprite base address and suffix ("@2x" or empty).
SpriteFetch fetch_sprite_sheet(std::string_view base, std::string_view suffix);
// "@2x" first when high density is wanted, unless it is Missing; else plain.
SpriteFetch fetch_sprite_for_density(std::string_view base, bool high_density);
// The address with `tail` inserted before its query ("?...") or appended.
std::string sprite_url(std::string_view address, std::string_view tail);
// RGBA bytes of a signed-distance-field icon rewritten as the coloured,
// premultiplied icon.
void colourise_sdf(std::span<std::uint8_t> rgba, StyleColor color);
void clear_sprite_cache();
// Sheets held, for tests.
std::size_t sprite_cache_size();

namespace sprite {

inline constexpr std::size_t kMaxIndexEntries = 10000;
inline constexpr std::uint64_t kIconCacheBytes = 33554432;
// Tiny icons in many tints would keep the byte total low while their map
// entries grow without bound: the pictures kept are counted too.
inline constexpr std::size_t kMaxCachedIcons = 65536;

// Reads one member of the index object into `index` (invalid members are
// passed over).
void parse_index(base::StringMap<SpriteEntry>& index, std::string_view name,
                 const nlohmann::json& value);
// The whole index object, at most 10,000 members in name order; an empty
// index for anything but an object.
base::StringMap<SpriteEntry> parse_index(const nlohmann::json& document);

struct Icon {
    SharedIcon image;
    float pixel_ratio = 1;
};
// An icon by name (or by the part after its first ":"), coloured with the
// tint (opaque black when none) when it is an SDF icon.
std::optional<Icon> icon(const SpriteSheet& sheet, std::string_view name,
                         std::optional<StyleColor> tint);
// The alpha-weighted mean colour (r, g, b, a in 0..1); nothing without pixels.
std::optional<std::array<float, 4>> mean_color(const IconPicture& picture);

// The shape builder's once-per-call sheet: fetched the first time it is
// asked (plain suffix); Pending raises `pending`.
class SheetOnce {
  public:
    const SpriteSheet* get(const MapStyle& style, bool& pending);

  private:
    bool asked_ = false;
    SharedSheet sheet_;
};

}  // namespace sprite

}  // namespace orvella::tiles
