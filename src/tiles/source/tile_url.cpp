#include "tiles/source/tile_url.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"

namespace orvella::tiles {

namespace {

// OpenStreetMap's standard tile server, which asks clients to keep to a few
// requests at once.
constexpr std::string_view kOsmTileHost = "tile.openstreetmap.org";

// The geometry of the grid stops refining at zoom 30.
constexpr std::uint8_t kGeometryZoomCap = 30;

double side_at(std::uint8_t z) {
    // Halving is exact in binary floating point, so this is the world side
    // halved min(z, 30) times.
    return std::ldexp(kWorldSide, -static_cast<int>(std::min(z, kGeometryZoomCap)));
}

void append_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

// Exactly three digits after the decimal point, whatever the locale.
void append_fixed3(std::string& out, double v) {
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    if (ec == std::errc()) out.append(buf, end);
}

// Converts a floored double to i64, saturating (NaN gives 0).
std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

std::int64_t clamp_floor(double v, std::int64_t lo, std::int64_t hi) {
    return std::clamp(saturate_i64(std::floor(v)), lo, hi);
}

std::vector<std::string_view> split_all(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A band number: hexadecimal after "0x"/"0X", octal after a leading "0" with
// more digits following, decimal otherwise; one optional "+" after the prefix.
std::optional<std::uint64_t> read_band_number(std::string_view item) {
    int base = 10;
    if (item.size() >= 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
        base = 16;
        item.remove_prefix(2);
    } else if (item.size() >= 2 && item[0] == '0') {
        base = 8;
        item.remove_prefix(1);
    }
    if (!item.empty() && item[0] == '+') item.remove_prefix(1);
    if (item.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value, base);
    if (ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
    return value;
}

// A 32-bit float as written by a person: optional sign, digits, fraction,
// exponent; a magnitude too small for a float reads as zero.
std::optional<float> read_f32(std::string_view text) {
    if (text.size() >= 2 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    float value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc()) return value;
    if (ec == std::errc::result_out_of_range) {
        // Out of the float range: tiny magnitudes are zero, huge ones infinite.
        const auto wide = base::parse_f64(text);
        if (!wide) return std::nullopt;
        if (std::fabs(*wide) < 1.0) return std::copysign(0.0f, static_cast<float>(*wide));
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(*wide));
    }
    return std::nullopt;
}

// Reads one fragment piece into the parameters; false when it isn't one.
bool read_piece(std::string_view piece, DisplayParams& params) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = piece.substr(eq + 1);
    if (key == "bands") {
        const auto items = split_all(value, ',');
        if (items.size() > 3) return false;
        std::vector<std::uint16_t> bands;
        for (const auto item : items) {
            const auto n = read_band_number(item);
            if (!n || *n < 1 || *n > 65535) return false;
            bands.push_back(static_cast<std::uint16_t>(*n - 1));
        }
        params.bands = std::move(bands);
        return true;
    }
    if (key == "range") {
        const std::size_t comma = value.find(',');
        if (comma == std::string_view::npos) return false;
        const auto lo = read_f32(base::text::trim(value.substr(0, comma)));
        const auto hi = read_f32(base::text::trim(value.substr(comma + 1)));
        if (!lo || !hi || !std::isfinite(*lo) || !std::isfinite(*hi) || !(*lo < *hi)) return false;
        params.range = std::pair{*lo, *hi};
        return true;
    }
    if (key == "dequantize") {
        params.dequantize = value == "aef";
        return true;
    }
    return false;
}

}  // namespace

std::string tile_quadkey(std::uint32_t x, std::uint32_t y, std::uint8_t z) {
    std::string key;
    key.reserve(z);
    for (unsigned level = z; level >= 1; --level) {
        // Zooms past 32 ask for bits a 32-bit column or row does not have: 0.
        const unsigned bit = level - 1;
        const unsigned xbit = bit < 32 ? (x >> bit) & 1u : 0u;
        const unsigned ybit = bit < 32 ? (y >> bit) & 1u : 0u;
        key.push_back(static_cast<char>('0' + xbit + 2 * ybit));
    }
    return key;
}

MercatorBox tile_box(std::int64_t column, std::uint32_t row, std::uint8_t z) {
    const double side = side_at(z);
    MercatorBox box;
    box.west = static_cast<double>(column) * side - kWorldHalf;
    box.east = box.west + side;
    box.north = kWorldHalf - static_cast<double>(row) * side;
    box.south = box.north - side;
    return box;
}

namespace tile_url {

std::string expand(std::string_view templ, const TileAddress& tile, std::uint32_t size) {
    const std::uint8_t zc = std::min(tile.z, kGeometryZoomCap);
    const std::uint64_t last_row = (std::uint64_t{1} << zc) - 1;
    const std::uint64_t flipped = tile.y > last_row ? 0 : last_row - tile.y;
    const std::uint64_t sum = std::uint64_t{tile.x} + std::uint64_t{tile.y};

    std::string out;
    out.reserve(templ.size() + 16);
    std::size_t pos = 0;
    while (pos < templ.size()) {
        const std::size_t open = templ.find('{', pos);
        if (open == std::string_view::npos) break;
        out.append(templ.substr(pos, open - pos));
        const std::size_t close = templ.find('}', open + 1);
        if (close == std::string_view::npos) {
            pos = open;
            break;
        }
        const std::string_view name = templ.substr(open + 1, close - open - 1);
        pos = close + 1;
        if (name == "x") {
            append_u64(out, tile.x);
        } else if (name == "y") {
            append_u64(out, tile.y);
        } else if (name == "-y") {
            append_u64(out, flipped);
        } else if (name == "z" || name == "zoom") {
            append_u64(out, tile.z);
        } else if (name == "s") {
            out.push_back(static_cast<char>('a' + sum % 3));
        } else if (name == "q" || name == "quadkey") {
            out += tile_quadkey(tile.x, tile.y, tile.z);
        } else if (name == "width" || name == "height") {
            append_u64(out, size);
        } else if (name == "ratio") {
            out.push_back('1');
        } else if (name == "r") {
            // Removed: every tile is asked for at ratio 1.
        } else if (name == "bbox-epsg-3857") {
            const MercatorBox box = tile_box(tile.x, tile.y, zc);
            append_fixed3(out, box.west);
            out.push_back(',');
            append_fixed3(out, box.south);
            out.push_back(',');
            append_fixed3(out, box.east);
            out.push_back(',');
            append_fixed3(out, box.north);
        } else if (name.starts_with("switch:")) {
            const auto items = split_all(name.substr(7), ',');
            out.append(items[sum % items.size()]);
        } else {
            out.append(templ.substr(open, close + 1 - open));
        }
    }
    out.append(templ.substr(std::min(pos, templ.size())));
    return out;
}

std::vector<std::string> source_templates(std::string_view url, bool tms,
                                          const std::vector<std::string>& subdomains) {
    const std::string templ = tms ? base::text::replace_all(url, "{y}", "{-y}") : std::string(url);
    if (templ.find("{s}") == std::string::npos) return {templ};
    static const std::vector<std::string> kDefaultSubdomains{"a", "b", "c"};
    const auto& names = subdomains.empty() ? kDefaultSubdomains : subdomains;
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(base::text::replace_all(templ, "{s}", name));
    return out;
}

std::optional<TileRange> tile_range(const MercatorBox& extent, std::uint8_t zoom) {
    if (!std::isfinite(extent.west) || !std::isfinite(extent.south) ||
        !std::isfinite(extent.east) || !std::isfinite(extent.north))
        return std::nullopt;
    // Callers stay at zoom 30 or below; the cap keeps 5n within i64 regardless.
    const std::int64_t n = std::int64_t{1} << std::min<int>(zoom, 60);
    const double side = side_at(zoom);
    TileRange r;
    r.west = clamp_floor((extent.west + kWorldHalf) / side, -4 * n, 5 * n);
    r.east = clamp_floor((extent.east + kWorldHalf) / side, -4 * n, 5 * n);
    r.north = clamp_floor((kWorldHalf - extent.north) / side, 0, n);
    r.south = clamp_floor((kWorldHalf - extent.south) / side, -1, n - 1);
    return r;
}

std::vector<PlacedTile> tiles_covering(const MercatorBox& extent, std::uint8_t zoom) {
    constexpr std::int64_t kMaxListed = 1600;
    constexpr std::size_t kMaxReturned = 400;
    const std::uint8_t zc = std::min(zoom, kGeometryZoomCap);
    const std::int64_t n = std::int64_t{1} << zc;
    const auto range = tile_range(extent, zc);
    if (!range || range->east < range->west || range->south < range->north) return {};
    std::int64_t columns = 0, rows = 0, count = 0;
    if (__builtin_sub_overflow(range->east, range->west, &columns) ||
        __builtin_add_overflow(columns, 1, &columns) ||
        __builtin_sub_overflow(range->south, range->north, &rows) ||
        __builtin_add_overflow(rows, 1, &rows) || __builtin_mul_overflow(columns, rows, &count) ||
        count > kMaxListed)
        return {};

    std::vector<PlacedTile> tiles;
    tiles.reserve(static_cast<std::size_t>(count));
    for (std::int64_t c = range->west; c <= range->east; ++c) {
        const std::int64_t wrapped = ((c % n) + n) % n;
        for (std::int64_t row = range->north; row <= range->south; ++row) {
            tiles.push_back(PlacedTile{c, TileAddress{static_cast<std::uint32_t>(wrapped),
                                                      static_cast<std::uint32_t>(row), zc}});
        }
    }
    const double cx = (static_cast<double>(range->west) + static_cast<double>(range->east)) / 2.0;
    const double cy = (static_cast<double>(range->north) + static_cast<double>(range->south)) / 2.0;
    auto distance = [&](const PlacedTile& t) {
        const double dx = static_cast<double>(t.column) - cx;
        const double dy = static_cast<double>(t.tile.y) - cy;
        return dx * dx + dy * dy;
    };
    std::stable_sort(tiles.begin(), tiles.end(), [&](const PlacedTile& a, const PlacedTile& b) {
        return distance(a) < distance(b);
    });
    if (tiles.size() > kMaxReturned) tiles.resize(kMaxReturned);
    return tiles;
}

}  // namespace tile_url

namespace address {

std::pair<std::string, DisplayParams> split_fragment(std::string_view address) {
    const std::size_t hash = address.rfind('#');
    if (hash == std::string_view::npos) return {std::string(address), DisplayParams{}};
    DisplayParams params;
    for (const auto piece : split_all(address.substr(hash + 1), '&')) {
        if (!read_piece(piece, params)) return {std::string(address), DisplayParams{}};
    }
    return {std::string(address.substr(0, hash)), std::move(params)};
}

std::string fragment_text(const DisplayParams& params) {
    if (params.empty()) return {};
    std::string out = "#";
    bool first = true;
    auto item = [&] {
        if (!first) out.push_back('&');
        first = false;
    };
    if (!params.bands.empty()) {
        item();
        out += "bands=";
        for (std::size_t i = 0; i < params.bands.size(); ++i) {
            if (i) out.push_back(',');
            append_u64(out, std::uint64_t{params.bands[i]} + 1);
        }
    }
    if (params.range) {
        item();
        out += "range=";
        base::append_plain_number_f32(out, params.range->first);
        out.push_back(',');
        base::append_plain_number_f32(out, params.range->second);
    }
    if (params.dequantize) {
        item();
        out += "dequantize=aef";
    }
    return out;
}

std::string with_fragment(std::string_view address, const DisplayParams& params) {
    return split_fragment(address).first + fragment_text(params);
}

std::string join(std::string_view base, std::string_view reference) {
    const std::size_t sep = base.find("://");
    if (reference.find("://") != std::string_view::npos || sep == std::string_view::npos)
        return std::string(reference);
    const std::string_view scheme = base.substr(0, sep);
    const std::string_view after = base.substr(sep + 3);
    const std::string_view authority = after.substr(0, after.find('/'));

    const std::size_t ref_cut = std::min(reference.find('?'), reference.find('#'));
    const std::string_view ref_path = reference.substr(0, std::min(ref_cut, reference.size()));
    const std::string_view ref_rest =
        ref_cut < reference.size() ? reference.substr(ref_cut) : std::string_view{};

    std::string out(scheme);
    out += "://";
    if (reference.starts_with("//")) {
        out.append(reference.substr(2));
        return out;
    }
    out.append(authority);
    if (reference.starts_with("/")) {
        out += normalize_path(ref_path);
    } else {
        std::string_view base_path = after.substr(authority.size());
        base_path = base_path.substr(0, std::min(base_path.find('?'), base_path.find('#')));
        const std::size_t slash = base_path.rfind('/');
        std::string dir = slash == std::string_view::npos
                              ? std::string("/")
                              : std::string(base_path.substr(0, slash + 1));
        dir.append(ref_path);
        out += normalize_path(dir);
    }
    out.append(ref_rest);
    return out;
}

std::string normalize_path(std::string_view path) {
    std::vector<std::string_view> kept;
    bool ends_in_dots = false;
    for (const auto segment : split_all(path, '/')) {
        ends_in_dots = segment == "." || segment == "..";
        if (segment == ".") continue;
        if (segment == "..") {
            // Never climb above the first segment (the root of an absolute path).
            if (kept.size() > 1) kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    if (ends_in_dots) kept.emplace_back();
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out.push_back('/');
        out.append(kept[i]);
    }
    return out;
}

std::uint32_t host_limit(std::string_view host_key) {
    if (host_key.empty()) return 32;
    const std::string_view name = host_key.substr(0, host_key.find(':'));
    if (name == kOsmTileHost) return 8;
    if (name.size() > kOsmTileHost.size() && name.ends_with(kOsmTileHost) &&
        name[name.size() - kOsmTileHost.size() - 1] == '.')
        return 8;
    return 16;
}

}  // namespace address

}  // namespace orvella::tiles
