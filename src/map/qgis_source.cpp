#include "map/qgis_source.hpp"

#include <algorithm>
#include <array>

namespace orvella::map::qgis {

namespace {

constexpr std::array<std::string_view, 6> kConnectionKeys = {"host",    "port",    "user",
                                                             "service", "sslmode", "dbname"};

// The white space libpq skips between settings (isspace in the C locale).

}  // namespace

std::vector<std::string> qgis_connection_keys(
    std::span<const std::pair<std::string, std::string>> parameters) {
    std::vector<std::string> out;
    for (const auto& [key, value] : parameters) {
        if (std::find(kConnectionKeys.begin(), kConnectionKeys.end(), key) == kConnectionKeys.end())
            continue;
        out.push_back(key + "=" + libpq_quoted(value));
    }
    return out;
}

}  // namespace orvella::map::qgis
