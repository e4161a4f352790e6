// The short names a publication page gives its map's coordinate system: a
// projection and a datum, read from the projection's title ("ETRS89 / LAEA
// Europe"), from the UTM zones of the common EPSG codes, or from the datum
// and ellipsoid in the projection's PROJ text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "map/projection/projection.hpp"

namespace orvella::engine::layout {

namespace {

constexpr std::string_view kWgs84 = "WGS 84";

// EPSG codes of UTM zones: `first`..`last` are zones `first - offset` on.
struct UtmCodes {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t offset;
    char hemisphere;
    std::string_view datum;
};
constexpr std::array<UtmCodes, 9> kUtmCodes = {{
    {32601, 32660, 32600, 'N', "WGS 84"},
    {32701, 32760, 32700, 'S', "WGS 84"},
    {26901, 26923, 26900, 'N', "NAD83"},
    {25828, 25838, 25800, 'N', "ETRS89"},
    {31965, 31976, 31954, 'N', "SIRGAS 2000"},
    {31977, 31985, 31960, 'S', "SIRGAS 2000"},
    {6210, 6210, 6187, 'N', "SIRGAS 2000"},
    {6211, 6211, 6187, 'N', "SIRGAS 2000"},
    {5396, 5396, 5370, 'S', "SIRGAS 2000"},
}};

// The EPSG code of a title written "EPSG:" and a decimal number.
std::optional<std::uint32_t> epsg_code(std::string_view title) {
    constexpr std::string_view kPrefix = "EPSG:";
    if (!title.starts_with(kPrefix)) return std::nullopt;
    const auto code = base::parse_u64(title.substr(kPrefix.size()), true);
    if (!code || *code > 0xFFFF'FFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(*code);
}

std::optional<std::pair<std::string, std::string>> utm_zone(std::uint32_t code) {
    for (const UtmCodes& row : kUtmCodes) {
        if (code < row.first || code > row.last) continue;
        std::string zone = "UTM zone " + std::to_string(code - row.offset);
        zone += row.hemisphere;
        return std::pair{std::move(zone), std::string(row.datum)};
    }
    return std::nullopt;
}

// The value of the first token that starts with `key`.
std::optional<std::string_view> proj_value(const std::vector<std::string_view>& tokens,
                                           std::string_view key) {
    for (const std::string_view token : tokens) {
        if (token.starts_with(key)) return token.substr(key.size());
    }
    return std::nullopt;
}

}  // namespace

std::string datum_of_proj(std::string_view proj) {
    const auto tokens = base::text::white_space_words(proj);
    if (const auto datum = proj_value(tokens, "+datum=")) {
        return *datum == "WGS84" ? std::string(kWgs84) : std::string(*datum);
    }
    if (const auto ellps = proj_value(tokens, "+ellps=")) {
        if (*ellps == "WGS84") return std::string(kWgs84);
        if (*ellps == "GRS80") return "GRS 1980 ellipsoid";
        return std::string(*ellps) + " ellipsoid";
    }
    if (proj_value(tokens, "+R=")) return "a sphere";
    return std::string(kWgs84);
}

std::pair<std::string, std::string> describe_projection(std::string_view title,
                                                        std::string_view id) {
    constexpr std::string_view kSeparator = " / ";
    if (const std::size_t slash = title.find(kSeparator); slash != std::string_view::npos) {
        return {std::string(base::text::trim(title.substr(slash + kSeparator.size()))),
                std::string(base::text::trim(title.substr(0, slash)))};
    }
    if (const auto code = epsg_code(title)) {
        if (auto zone = utm_zone(*code)) return std::move(*zone);
    }
    const auto described = map::projection::describe(id);
    return {std::string(title), described ? datum_of_proj(described->proj) : std::string(kWgs84)};
}

std::pair<std::string, std::string> describe_crs(const Session& s) {
    const map::MapProjection& projection = s.map().projection;
    return describe_projection(projection.title(), projection.id());
}

}  // namespace orvella::engine::layout
