// Tile quadkeys, the release a catalogue link names and the latest release
// among a catalogue document's links.
#include "tiles/vector/releases.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "scoped_env.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::tiles {
namespace releases_test_h1 {

using nlohmann::json;

// Checks, through tables of inputs and wanted results, how a tile address becomes a quadkey, how a
// release name is cut out of a catalogue link, and how the greatest acceptable name is picked from
// a list of links. Tests that depend on the catalogue address share a fixture that unsets its
// environment variable first, since links are matched against whatever base that setting gives. A
// quadkey has one digit per zoom level, the x bit plus twice the y bit: x 011 and y 101 give 213.
TEST(Releases, TileQuadkey) {
    struct Case {
        std::uint32_t x, y;
        std::uint8_t z;
        const char* want;
    };
    // Zoom 0 has no digits, so even x 9 and y 4 leave an empty key. At zoom 33 the first digit
    // stands for bit 32, which a 32-bit x lacks: it must read 0 before the thirty-two 1s, and
    // shifting a 32-bit value by 32 would be undefined.
    const Case cases[] = {
        {3, 5, 3, "213"},
        {0, 0, 1, "0"},
        {1, 1, 1, "3"},
        {9, 4, 0, ""},
        {0, 0, 0, ""},
        {0xFFFFFFFFu, 0, 33,
         "0"
         "11111111111111111111111111111111"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tile_quadkey(c.x, c.y, c.z), c.want) << c.x << "," << c.y << "," << +c.z;
    // Template expansion writes the same text.
    EXPECT_EQ(tile_url::expand("https://t.example/{q}.png", TileAddress{3, 5, 3}, 256),
              "https://t.example/213.png");
}

// The catalogue setting left unset for the test, put back afterwards.
class ReleasesCatalogue : public ::testing::Test {
  protected:
    // Being a member, it is in place before the test body runs and outlives any ScopedEnv made
    // inside the body, so nested settings unwind in the right order.
    tests::ScopedEnv unset_{"ORVELLA_OVERTURE_CATALOGUE", std::nullopt};
};

json rel_link(const std::string& href, const char* rel = "child") {
    return json{{"rel", rel}, {"href", href}};
}

TEST_F(ReleasesCatalogue, ReleaseOfLink) {
    const std::string base = overture::catalogue_base();
    EXPECT_EQ(base, "https://stac.overturemaps.org");
    struct Case {
        const char* name;
        json link;
        std::optional<std::string> want;
    };
    // Three outcomes are kept apart: a name, an empty string for a link under the base that names
    // nothing, and nullopt for a link that is not under the base or is malformed. The longer host
    // name starts with the base text, so a bare prefix match would wrongly accept it; a slash or
    // the end must follow.
    const Case cases[] = {
        {"release and file", rel_link(base + "/2026-09-23.1/catalog.json"), "2026-09-23.1"},
        {"two slashes", rel_link(base + "//2026-09-23.1/catalog.json"), "2026-09-23.1"},
        {"nothing after the release", rel_link(base + "/2026-09-23.1"), "2026-09-23.1"},
        {"only slashes", rel_link(base + "//"), ""},
        {"the base itself", rel_link(base), ""},
        {"another host", rel_link("https://example.com/2026-09-23.1/catalog.json"), std::nullopt},
        {"a longer host name", rel_link(base + ".example.com/2026-09-23.1/x"), std::nullopt},
        {"no href", json{{"rel", "child"}}, std::nullopt},
        {"href not a string", json{{"href", 7}}, std::nullopt},
        {"not an object", json::array({base + "/2026-09-23.1"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(overture::release_of_link(c.link), c.want) << c.name;
}

TEST_F(ReleasesCatalogue, BaseAddressSetting) {
    // Only an https address of one host replaces the default.
    const std::string fallback = "https://stac.overturemaps.org";
    // Trailing slashes are dropped from an accepted address and a numeric port is kept. A path,
    // user, query, empty or non-numeric port, or a space sends the whole setting back to the
    // default rather than being trimmed off.
    const std::pair<const char*, std::string> settings[] = {
        {"https://stac.test.example//", "https://stac.test.example"},
        {"https://stac.test.example:8443", "https://stac.test.example:8443"},
        {"", fallback},
        {"/", fallback},
        {"http://stac.test.example", fallback},
        {"file:///etc", fallback},
        {"https://", fallback},
        {"https://stac.test.example/sub", fallback},
        {"https://user@stac.test.example", fallback},
        {"https://stac.test.example?x=1", fallback},
        {"https://stac.test.example:", fallback},
        {"https://stac.test.example:80a", fallback},
        {"https://.example", fallback},
        {"https://stac test.example", fallback},
    };
    for (const auto& [setting, want] : settings) {
        // Lives for one turn of the loop, so the base must be read afresh on each call; a value
        // cached at first use would fail from the second row on.
        tests::ScopedEnv set("ORVELLA_OVERTURE_CATALOGUE", setting);
        EXPECT_EQ(overture::catalogue_base(), want) << setting;
    }
    tests::ScopedEnv other("ORVELLA_OVERTURE_CATALOGUE", "https://stac.test.example/");
    EXPECT_EQ(overture::catalogue_base(), "https://stac.test.example");
    EXPECT_EQ(overture::release_of_link(rel_link("https://stac.test.example/2025-01-01.0/c.json")),
              "2025-01-01.0");
    // With another base set, a link on the default host is foreign and yields nullopt, not a
    // release.
    EXPECT_EQ(
        overture::release_of_link(rel_link("https://stac.overturemaps.org/2025-01-01.0/c.json")),
        std::nullopt);
}

TEST(Releases, CheckRelease) {
    struct Case {
        std::string name;
        bool want;
    };
    // Length runs from 1 to 32, with 32 and 33 nines testing the edge. A single dot passes but two
    // in a row do not, and the slash, the underscore and the two bytes of a non-ASCII letter are
    // refused.
    const Case cases[] = {
        {"2026-09-23.1", true},
        {"a", true},
        {std::string(32, '9'), true},
        {std::string(33, '9'), false},
        {"", false},
        {"2026..1", false},
        {"2026/1", false},
        {"2026_1", false},
        {"r\xC3\xA9", false},
        {".", true},
    };
    for (const auto& c : cases) EXPECT_EQ(overture::check_release(c.name), c.want) << c.name;
}

TEST_F(ReleasesCatalogue, LatestRelease) {
    const std::string base = overture::catalogue_base();
    auto child = [&](const std::string& name) {
        return rel_link(base + "/" + name + "/catalog.json");
    };
    struct Case {
        const char* name;
        json links;
        std::optional<std::string> want;
    };
    // Names compare as text, so 2026-09-23.1 beats its own prefix 2026-09-23 in whichever order
    // they come. The name 2099..1 would win that comparison, which shows that unacceptable names
    // are dropped before comparing.
    const Case cases[] = {
        {"newer last", json::array({child("2026-08-20.0"), child("2026-09-23.1")}), "2026-09-23.1"},
        {"newer first", json::array({child("2026-09-23.1"), child("2026-08-20.0")}),
         "2026-09-23.1"},
        {"longer is greater", json::array({child("2026-09-23.1"), child("2026-09-23")}),
         "2026-09-23.1"},
        {"item and children links name none",
         json::array({rel_link(base + "/2027-01-01.0/x", "item"),
                      rel_link(base + "/2027-01-01.0/x", "children"), child("2026-01-01.0")}),
         "2026-01-01.0"},
        {"a name with .. is passed over", json::array({child("2026-01-01.0"), child("2099..1")}),
         "2026-01-01.0"},
        {"no release at all", json::array({json("self"), json::object()}), std::nullopt},
        {"not an array", json::object({{"links", 1}}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(overture::latest_release(c.links), c.want) << c.name;

    // The first 1000 items count, across both steps of the walk.
    json links = json::array();
    links.push_back(child("2026-01-01.0"));
    // Fillers that are no links use up the limit too: 1 + 998 + 1 makes exactly 1000, so the
    // February release still counts while the newer March one, at 1001, does not.
    for (int i = 0; i < 998; ++i) links.push_back(json("filler"));
    links.push_back(child("2026-02-01.0"));  // item 1000
    EXPECT_EQ(overture::latest_release(links), "2026-02-01.0");
    links.push_back(child("2026-03-01.0"));  // item 1001
    EXPECT_EQ(overture::latest_release(links), "2026-02-01.0");
    // A walk whose first release lies past the limit finds nothing.
    json late = json::array();
    for (int i = 0; i < 1000; ++i) late.push_back(json(i));
    late.push_back(child("2026-01-01.0"));
    EXPECT_EQ(overture::latest_release(late), std::nullopt);

    // One step at a time: the count and the stop.
    overture::ReleaseWalk walk;
    // With two items allowed, one that is no link yields no release and leaves the walk open for
    // the next.
    walk.left = 2;
    overture::first_release_link(walk, json("x"));
    EXPECT_FALSE(walk.release);
    EXPECT_FALSE(walk.done);
    overture::first_release_link(walk, child("2026-05-05.5"));
    EXPECT_EQ(walk.release, "2026-05-05.5");
    EXPECT_TRUE(walk.done);
}

}  // namespace releases_test_h1
}  // namespace orvella::tiles
