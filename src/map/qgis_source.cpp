#include "map/qgis_source.hpp"

#include <algorithm>
#include <array>

namespace orvella::map::qgis {

namespace {

constexpr std::array<std::string_view, 6> kConnectionKeys = {"host",    "port",    "user",
                                                             "service", "sslmode", "dbname"};

// The white space libpq skips between settings (isspace in the C locale).
bool is_libpq_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string libpq_quoted(std::string_view value) {
    const bool plain = !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
        return c == '\'' || c == '\\' || is_libpq_space(c);
    });
    if (plain) return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('\'');
    for (char c : value) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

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
