#include "base/app_dir.hpp"

#include <array>
#include <cstdlib>
#include <string>

namespace orvella::base {
namespace {

struct KindPlaces {
    const char* override_name;
    const char* xdg_name;       // an absolute folder named by the XDG base-directory rules
    const char* home_relative;  // the XDG default below $HOME
};

// Indexed by the kind's value.
constexpr std::array<KindPlaces, 3> kPlaces{{
    {"ORVELLA_CONFIG_DIR", "XDG_CONFIG_HOME", ".config"},
    {"ORVELLA_APP_DATA_DIR", "XDG_DATA_HOME", ".local/share"},
    {"ORVELLA_CACHE_DIR", "XDG_CACHE_HOME", ".cache"},
}};

const KindPlaces& places_of(AppDir kind) {
    auto i = static_cast<std::size_t>(kind);
    // A value outside the enumeration is treated as the settings folder
    // rather than read past the table.
    return kPlaces[i < kPlaces.size() ? i : 0];
}

// Set and not empty, or none.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string_view app_dir_override_name(AppDir kind) {
    return places_of(kind).override_name;
}

std::optional<std::filesystem::path> app_dir(AppDir kind) {
    const KindPlaces& p = places_of(kind);
    if (auto over = env_text(p.override_name)) return std::filesystem::path(*over);

    std::filesystem::path base;
    auto xdg = env_text(p.xdg_name);
    // The XDG rules say a relative value is invalid and must be ignored.
    if (xdg && std::filesystem::path(*xdg).is_absolute()) {
        base = *xdg;
    } else if (auto home = env_text("HOME")) {
        base = std::filesystem::path(*home) / p.home_relative;
    } else {
        return std::nullopt;
    }
    return base / kProductFolderName;
}

}  // namespace orvella::base
