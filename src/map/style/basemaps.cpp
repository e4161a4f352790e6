/*
 * Holds a constant table of planetary tile layers and turns it once into the public records,
 * joining each path to its server's address. The listing and the lookup both read that one built
 * list, so pointers and spans handed out refer to the same unchanging records. Separately, a
 * character filter reduces arbitrary text to the characters allowed in a tile identifier.
 */
#include "map/style/basemaps.hpp"

#include <array>
#include <vector>

#include "base/text.hpp"

namespace orvella::map {

namespace {

// Selects which of the two endpoint constants is put before an entry's path.
enum class Server : std::uint8_t { Own, Builder };

// The table form of PlanetBasemap. It holds pointers to literals so that the table can be a
// compile-time constant; the strings are created when the catalogue is built.
struct Entry {
    const char* id;
    const char* body;
    const char* title;
    Server server;
    const char* path;
    const char* attribution;
    std::uint8_t max_zoom;
    bool tms;
};

// "\u00B7" is the middle dot of the attributions.
constexpr std::array<Entry, 20> kEntries = {{
    {"planet-moon-hillshaded-albedo", "moon", "Hillshaded Albedo", Server::Own,
     "/opm/moon-hillshaded-albedo/{z}/{x}/{y}.png", "NASA / LOLA / USGS \u00B7 OpenPlanetaryMap", 6,
     true},
    {"planet-moon-basemap-v0-1", "moon", "OpenPlanetaryMap Basemap", Server::Builder,
     "/opmbuilder/api/v1/map/named/opm-moon-basemap-v0-1/all/{z}/{x}/{y}.png", "OpenPlanetaryMap",
     6, false},
    {"planet-mars-viking-mdim21", "mars", "Viking MDIM2.1", Server::Own,
     "/opm/mars-viking-mdim21/{z}/{x}/{y}.png", "NASA / Viking / USGS \u00B7 OpenPlanetaryMap", 7,
     true},
    {"planet-mars-basemap-v0-2", "mars", "OpenPlanetaryMap Basemap", Server::Builder,
     "/opmbuilder/api/v1/map/named/opm-mars-basemap-v0-2/all/{z}/{x}/{y}.png", "OpenPlanetaryMap",
     6, false},
    {"planet-mars-mola-color-noshade", "mars", "MOLA Colour Elevation", Server::Own,
     "/opm/mars-mola-color-noshade/{z}/{x}/{y}.png", "NASA / MOLA \u00B7 OpenPlanetaryMap", 6,
     true},
    {"planet-mars-mola-color", "mars", "MOLA Shaded Colour Elevation", Server::Own,
     "/opm/mars-mola-color/{z}/{x}/{y}.png", "NASA / MOLA \u00B7 OpenPlanetaryMap", 6, true},
    {"planet-mars-mola-gray", "mars", "MOLA Shaded Grey Elevation", Server::Own,
     "/opm/mars-mola-gray/{z}/{x}/{y}.png", "NASA / MOLA \u00B7 OpenPlanetaryMap", 9, true},
    {"planet-mars-hillshade", "mars", "Hillshade", Server::Own,
     "/opm/mars-hillshade/{z}/{x}/{y}.png", "NASA / MOLA \u00B7 OpenPlanetaryMap", 6, true},
    {"planet-callisto-galileo-voyager", "callisto", "Galileo / Voyager", Server::Own,
     "/wms/callisto-galileo-voyager/{z}/{x}/{y}.png", "NASA / JPL \u00B7 USGS Astrogeology", 6,
     false},
    {"planet-charon-mosaic", "charon", "New Horizons Mosaic", Server::Own,
     "/wms/charon-mosaic/{z}/{x}/{y}.png", "NASA / JHU APL / SwRI \u00B7 USGS Astrogeology", 6,
     false},
    {"planet-europa-galileo-voyager", "europa", "Galileo / Voyager", Server::Own,
     "/wms/europa-galileo-voyager/{z}/{x}/{y}.png", "NASA / JPL \u00B7 USGS Astrogeology", 6,
     false},
    {"planet-ganymede-galileo-voyager", "ganymede", "Galileo / Voyager", Server::Own,
     "/wms/ganymede-galileo-voyager/{z}/{x}/{y}.png", "NASA / JPL \u00B7 USGS Astrogeology", 6,
     false},
    {"planet-io-galileo-color", "io", "Galileo SSI Colour", Server::Own,
     "/wms/io-galileo-color/{z}/{x}/{y}.png", "NASA / JPL \u00B7 USGS Astrogeology", 6, false},
    {"planet-mercury-messenger-color", "mercury", "MESSENGER Colour Mosaic", Server::Own,
     "/wms/mercury-messenger-color/{z}/{x}/{y}.png",
     "NASA / JHU APL / CIW \u00B7 USGS Astrogeology", 7, false},
    {"planet-mercury-messenger", "mercury", "MESSENGER Basemap", Server::Own,
     "/wms/mercury-messenger/{z}/{x}/{y}.png", "NASA / JHU APL \u00B7 USGS Astrogeology", 7, false},
    {"planet-pluto-mosaic", "pluto", "New Horizons Mosaic", Server::Own,
     "/wms/pluto-mosaic/{z}/{x}/{y}.png", "NASA / JHU APL / SwRI \u00B7 USGS Astrogeology", 7,
     false},
    {"planet-pluto-color", "pluto", "New Horizons Colour Shaded Relief", Server::Own,
     "/wms/pluto-color/{z}/{x}/{y}.png", "NASA / JHU APL / SwRI \u00B7 USGS Astrogeology", 7,
     false},
    {"planet-titan-cassini", "titan", "Cassini ISS Mosaic", Server::Own,
     "/wms/titan-cassini/{z}/{x}/{y}.png", "NASA / JPL / SSI \u00B7 USGS Astrogeology", 6, false},
    {"planet-titan-hisar", "titan", "Cassini HiSAR Mosaic", Server::Own,
     "/wms/titan-hisar/{z}/{x}/{y}.png", "NASA / JPL / USGS \u00B7 USGS Astrogeology", 6, false},
    {"planet-venus-magellan-color", "venus", "Magellan C3-MDIR Colour", Server::Own,
     "/wms/venus-magellan-color/{z}/{x}/{y}.png", "NASA / JPL \u00B7 USGS Astrogeology", 6, false},
}};

// The list is a function-local static returned by reference, so addresses of its elements stay
// valid after the call. It must not be changed into a value return or a list that grows: find
// hands out pointers into it.
const std::vector<PlanetBasemap>& built_catalogue() {
    // Built once on first use (thread-safe static initialisation) and never
    // changed afterwards.
    static const std::vector<PlanetBasemap> list = [] {
        std::vector<PlanetBasemap> out;
        out.reserve(kEntries.size());
        for (const auto& e : kEntries) {
            // The endpoint has no trailing slash and each path begins with one, so plain joining
            // gives a valid template. The {z}, {x} and {y} marks are left in place.
            std::string url(e.server == Server::Own ? kPlanetTileServer : kPlanetMapBuilder);
            url += e.path;
            // The values are matched to PlanetBasemap's fields by position, so reordering its
            // string fields would mix them up without a compile error.
            out.push_back(PlanetBasemap{e.id, e.body, e.title, std::move(url), e.attribution,
                                        e.max_zoom, e.tms});
        }
        return out;
    }();
    return list;
}

constexpr std::string_view kIdPrefix = "planet-";

// Explicit ranges keep the test independent of the locale. Bytes of non-ASCII characters fall
// outside them and are rejected, also where char is signed.
bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

namespace planet_basemap {

std::span<const PlanetBasemap> catalogue() {
    return built_catalogue();
}

// Scans the table in order and returns a pointer into the shared list, which the caller does not
// own. "moon-basemap-v0-1" and "planet-moon-basemap-v0-1" find the same entry. Empty or blank text
// gives null, because no identifier consists of the prefix alone.
const PlanetBasemap* find(std::string_view text) {
    const std::string_view key = base::text::trim(text);
    for (const auto& e : built_catalogue()) {
        const std::string_view id = e.id;
        if (id == key) return &e;
        // Checking the length first ensures that the identifier is at least as long as the prefix,
        // so substr cannot throw, and it avoids building a prefixed string for the comparison.
        if (id.size() == kIdPrefix.size() + key.size() && id.substr(kIdPrefix.size()) == key)
            return &e;
    }
    return nullptr;
}

}  // namespace planet_basemap

std::string tile_id_chars(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text) {
        // The limit counts kept characters, not those read: "a/b c" with a limit of 2 gives "ab".
        // Testing before the append makes a limit of 0 return an empty string.
        if (out.size() >= limit) break;
        if (is_id_char(c)) out.push_back(c);
    }
    return out;
}

}  // namespace orvella::map
