/*
 * Checks the lookup and contents of the planet basemap catalogue, and the filter that reduces text
 * to identifier characters. The lookup test goes from typed text to an entry or null; the
 * catalogue test first checks rules that hold for each entry, then pins details of selected ones.
 * The lookup returns a pointer, so a non-null check precedes each read through it.
 */
#include "map/style/basemaps.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace orvella::map;

TEST(PlanetBasemapFind, ByIdentifierOrItsTail) {
    struct Case {
        std::string text;
        const char* want;  // null: nothing
    };
    // Surrounding blanks are ignored, but case matters and the prefix is supplied at most once:
    // planet-planet-mars-hillshade finds nothing.
    const std::vector<Case> cases = {
        {"  planet-mars-hillshade \t", "planet-mars-hillshade"},
        {"mars-hillshade", "planet-mars-hillshade"},
        {"moon-hillshaded-albedo", "planet-moon-hillshaded-albedo"},
        {"planet-venus-magellan-color", "planet-venus-magellan-color"},
        {"Planet-Mars-Hillshade", nullptr},
        {"planet-", nullptr},
        {"", nullptr},
        {"hillshade", nullptr},
        {"planet-planet-mars-hillshade", nullptr},
    };
    for (const auto& c : cases) {
        const PlanetBasemap* e = planet_basemap::find(c.text);
        if (c.want) {
            ASSERT_NE(e, nullptr) << c.text;
            EXPECT_EQ(e->id, c.want);
        } else {
            EXPECT_EQ(e, nullptr) << c.text;
        }
    }
}

TEST(PlanetBasemapCatalogue, Entries) {
    auto list = planet_basemap::catalogue();
    ASSERT_EQ(list.size(), 20u);
    std::set<std::string> ids;
    for (const auto& e : list) {
        // rfind with position 0 can match only at the start, so a result of 0 means the identifier
        // begins with this prefix.
        EXPECT_EQ(e.id.rfind("planet-" + e.body + "-", 0), 0u) << e.id;
        EXPECT_NE(e.url.find("/{z}/{x}/{y}.png"), std::string::npos) << e.id;
        EXPECT_EQ(e.url.rfind("https://", 0), 0u) << e.url;
        ids.insert(e.id);
    }
    // The set drops duplicates, so 20 here proves that the 20 identifiers are distinct.
    EXPECT_EQ(ids.size(), 20u);

    const auto& first = list.front();
    EXPECT_EQ(first.id, "planet-moon-hillshaded-albedo");
    EXPECT_EQ(first.title, "Hillshaded Albedo");
    EXPECT_EQ(first.url,
              std::string(kPlanetTileServer) + "/opm/moon-hillshaded-albedo/{z}/{x}/{y}.png");
    EXPECT_EQ(first.attribution, "NASA / LOLA / USGS \u00B7 OpenPlanetaryMap");
    EXPECT_EQ(first.max_zoom, 6);
    EXPECT_TRUE(first.tms);

    const auto* builder = planet_basemap::find("mars-basemap-v0-2");
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(builder->url,
              std::string(kPlanetMapBuilder) +
                  "/opmbuilder/api/v1/map/named/opm-mars-basemap-v0-2/all/{z}/{x}/{y}.png");
    EXPECT_FALSE(builder->tms);

    const auto* gray = planet_basemap::find("mars-mola-gray");
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(gray->max_zoom, 9);
    EXPECT_EQ(gray->title, "MOLA Shaded Grey Elevation");
    const auto* pluto = planet_basemap::find("planet-pluto-color");
    ASSERT_NE(pluto, nullptr);
    EXPECT_EQ(pluto->body, "pluto");
    EXPECT_EQ(pluto->title, "New Horizons Colour Shaded Relief");
    EXPECT_EQ(pluto->max_zoom, 7);
    EXPECT_EQ(list.back().id, "planet-venus-magellan-color");
}

TEST(TileIdChars, KeepsOnlyIdentifierCharacters) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string want;
    };
    // The limit counts kept characters, not input ones: with limit 2 the leading blanks cost
    // nothing and the spaced x y z gives xy. Both bytes of the two-byte letter are dropped.
    const std::vector<Case> cases = {
        {"my layer/1:\xC3\xA4", 80, "mylayer1"},
        {std::string(200, 'q'), 80, std::string(80, 'q')},
        {"a-b.c_d", 80, "a-b.c_d"},
        {"  x y z  ", 2, "xy"},
        {"abc", 0, ""},
        {"", 80, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tile_id_chars(c.in, c.limit), c.want) << c.in;
}

}  // namespace
