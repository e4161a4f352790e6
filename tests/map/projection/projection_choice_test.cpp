/*
 * Checks how text naming a map setting becomes a value. A projection choice goes through
 * apply_choice, which yields a MapProjection or an error text; the projection's id() is the text
 * to store, and feeding it back must give an equal projection. The tests run over tables of cases,
 * and choice_outcome flattens the possible results into one string so that a row can expect
 * success or failure alike. The name parsers for colour vision modes and terrain encodings are
 * checked too, and they report an unknown name as nullopt.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "map/projection/projection.hpp"

namespace {

namespace projection = orvella::map::projection;
using orvella::map::ColorVisionMode;
using orvella::map::MapProjection;
using orvella::map::TerrainEncoding;

// "mercator", "globe", "custom:<spec>" or "!<error>".
std::string choice_outcome(std::string_view choice) {
    auto r = projection::apply_choice(choice);
    if (!r) return "!" + r.error();
    if (r->is_web_mercator()) return "mercator";
    if (r->is_globe()) return "globe";
    // Reached only when the projection is neither Web Mercator nor the globe, so the dereference
    // relies on custom_spec() holding a value for whatever is left.
    return "custom:" + *r->custom_spec();
}

TEST(ProjectionChoice, ChoicesBecomeCanonicalProjections) {
    struct Case {
        const char* choice;
        std::string outcome;
    };
    // The outcomes are canonical text, not the typed text. An override equal to the preset's own
    // value is dropped (robinson +lon_0=0), 180 becomes -180 because both name the same meridian,
    // and lat_2 typed before lon_0 is written after it. Outer spaces go, but the one inside
    // 'local:105.85, 21.03' stays.
    const Case cases[] = {
        {"Web Mercator", "mercator"},
        {"web-mercator", "mercator"},
        {"WEB_MERCATOR", "mercator"},
        {"2D", "mercator"},
        {" map ", "mercator"},
        {"EPSG:900913", "mercator"},
        {"EPSG:3857", "mercator"},
        {"epsg 3857", "mercator"},
        {"3857", "mercator"},
        {"ESRI:102100", "mercator"},
        {"ESRI:102113", "mercator"},
        {"3d", "globe"},
        {"Scene", "globe"},
        {"global scene", "globe"},
        {"GLOBE", "globe"},
        {"Robinson", "custom:robinson"},
        {"Equal Earth +lon_0=150", "custom:equalEarth +lon_0=150"},
        {"robinson +lon_0=0", "custom:robinson"},
        {"robinson +lon_0=180", "custom:robinson +lon_0=-180"},
        {"albers +lat_2=60 +lon_0=10", "custom:albers +lon_0=10 +lat_2=60"},
        {"VN-2000 / Đà Nẵng", "custom:vn2000tm3 +lon_0=107.75"},
        {"VN-2000 UTM 48", "custom:vn2000Utm48"},
        {"VN-2000 / UTM zone 49N", "custom:vn2000Utm49"},
        {"epsg::32648", "custom:EPSG:32648"},
        {"32648", "custom:EPSG:32648"},
        {"ESRI:054030", "custom:ESRI:54030"},
        {"local:105.85,21.03", "custom:local:105.85,21.03"},
        {"  local:105.85, 21.03 ", "custom:local:105.85, 21.03"},
        {"EPSG:4326", "!EPSG:4326 is in degrees: pick a projected coordinate system"},
        {"+proj=merc", "!PROJ strings aren't taken: pick a preset, or an EPSG or ESRI code"},
        {"robinson +lon_0=999", "!lon_0 is from -180 to 180 degrees, not 999"},
        {"albers +lat_1=-50",
         "!standard parallels -50 and 50 (the preset's own) average within 0.5° of the "
         "equator, which makes no cone: pick a cylindrical projection"},
        {"no such thing", "!unknown projection 'no such thing'"},
        {"", "!unknown projection ''"},
        {"local:1", "!a local view is local:lon,lat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choice_outcome(c.choice), c.outcome) << "choice: " << c.choice;
}

// What a choice stores chooses the same again.
TEST(ProjectionChoice, StoredSpecsAreFixedPoints) {
    for (const char* choice :
         {"Equal Earth +lon_0=150", "VN-2000 / Đà Nẵng", "epsg::32648", "ESRI:054030",
          "Lambert Conformal Conic +lat_2=45 +lat_1=10", "local:105.85,21.03"}) {
        auto first = projection::apply_choice(choice);
        // ASSERT leaves the test here on failure, because first->id() below needs a value.
        ASSERT_TRUE(first) << choice << ": " << first.error();
        auto second = projection::apply_choice(first->id());
        ASSERT_TRUE(second) << first->id();
        EXPECT_EQ(*first, *second) << choice;
        // apply_choice alone must leave the projection where cached() finds it; no other loading
        // step runs in between.
        EXPECT_TRUE(projection::cached(*first)) << choice;
    }
}

TEST(MapProjectionNames, IdsAndTitles) {
    EXPECT_EQ(MapProjection::web_mercator().id(), "mercator");
    EXPECT_EQ(MapProjection::globe().id(), "globe");
    // A custom projection's id is its bare spec with no prefix, which is what lets apply_choice
    // read it back.
    EXPECT_EQ(MapProjection::custom("robinson +lon_0=150").id(), "robinson +lon_0=150");
    EXPECT_EQ(MapProjection{}.id(), "mercator");  // a new map is Web Mercator

    struct Case {
        MapProjection mp;
        const char* title;
    };
    // A spec that can't be described falls back to its own text as the title. 'albers +lat_1=-50'
    // is such a case: the preset's own lat_2 is 50, so the parallels average 0 and make no cone.
    const Case cases[] = {
        {MapProjection::web_mercator(), "Web Mercator"},
        {MapProjection::globe(), "Globe"},
        {MapProjection::custom("albers +lat_1=30"), "Albers Equal Area Conic (lat_1=30)"},
        {MapProjection::custom("robinson"), "Robinson"},
        {MapProjection::custom("EPSG:32648"), "EPSG:32648"},
        {MapProjection::custom("local:105.85,21.03"), "Local (105.85°, 21.03°)"},
        {MapProjection::custom("no such thing"), "no such thing"},
        {MapProjection::custom("albers +lat_1=-50"), "albers +lat_1=-50"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.mp.title(), c.title) << c.mp.id();

    MapProjection a = MapProjection::custom("robinson");
    MapProjection b = a;
    std::get<MapProjection::Custom>(b.value).spec += " +lon_0=1";
    EXPECT_EQ(a.id(), "robinson");  // copies own their text
}

TEST(ViewModeNames, ColorVisionModes) {
    struct Case {
        const char* text;
        std::optional<ColorVisionMode> mode;
    };
    // Case and surrounding whitespace don't matter, but the name must otherwise match whole: a
    // space inside it gives nullopt.
    const Case cases[] = {
        {"Deuteranopia", ColorVisionMode::Deuteranopia},
        {"  deuteranopia\n", ColorVisionMode::Deuteranopia},
        {"NORMAL", ColorVisionMode::Normal},
        {"protanopia", ColorVisionMode::Protanopia},
        {"Tritanopia", ColorVisionMode::Tritanopia},
        {"achromatopsia", ColorVisionMode::Achromatopsia},
        {"red-green", std::nullopt},
        {"deuter anopia", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvella::map::parse_color_vision_mode(c.text), c.mode) << c.text;
    // Pins the last value, on which the loop below depends to run from 0 to 4.
    EXPECT_EQ(static_cast<int>(ColorVisionMode::Achromatopsia), 4);
    for (int i = 0; i <= 4; ++i) {
        auto m = static_cast<ColorVisionMode>(i);
        EXPECT_EQ(orvella::map::parse_color_vision_mode(orvella::map::color_vision_mode_name(m)),
                  m);
    }
}

TEST(ViewModeNames, TerrainEncodings) {
    struct Case {
        const char* text;
        std::optional<TerrainEncoding> enc;
    };
    // Several names share the Mapbox encoding. A hyphen in 'Terrain-RGB' is accepted, an
    // underscore is not, and text of spaces alone counts as no name.
    const Case cases[] = {
        {"Terrain-RGB", TerrainEncoding::Mapbox},
        {"terrainrgb", TerrainEncoding::Mapbox},
        {" Mapbox ", TerrainEncoding::Mapbox},
        {"maptiler", TerrainEncoding::Mapbox},
        {"Terrarium", TerrainEncoding::Terrarium},
        {"terrain_rgb", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvella::map::parse_terrain_encoding(c.text), c.enc) << c.text;
}

}  // namespace
