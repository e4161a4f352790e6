// The record helpers the data cube, team-server, add-data and import commands
// call: gathered result lists, map files to pull or drop, address checks of a
// cube's files, summary labels and dated stops, and the import notes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "engine/cube/cube_records.hpp"
#include "engine/project.hpp"
#include "engine/project/results.hpp"
#include "engine/project/team_steps.hpp"
#include "engine/qgis/import_notes.hpp"
#include "map/map.hpp"
#include "tiles/catalogs/stac_signing.hpp"
#include "tiles/fetch/address_check.hpp"

namespace orvella::engine {
namespace engine_records_test {

using nlohmann::json;

// gather_list walks the results in order and appends the elements of the array held under the key,
// null included. It looks at the top level of an object alone: a text, a value that is not an
// array, an object without the key and an array wrapping a matching object add nothing, so the 8
// is absent.
TEST(EngineRecords, GatherListJoinsTheArraysUnderTheKey) {
    const std::vector<json> results = {
        json{{"layers", json::array({1, 2})}, {"tables", json::array({"t"})}},
        json{{"layers", json::array({"a", json{{"id", 3}}, nullptr})}},
        json("a text"),
        json{{"layers", "not an array"}},
        json{{"other", json::array({9})}},
        json::array({json{{"layers", json::array({8})}}}),
    };
    EXPECT_EQ(results::gather_list(results, "layers"),
              json::array({1, 2, "a", json{{"id", 3}}, nullptr}));
    EXPECT_EQ(results::gather_list(results, "tables"), json::array({"t"}));
    EXPECT_EQ(results::gather_list(results, "views"), json::array());
    EXPECT_EQ(results::gather_list({}, "layers"), json::array());
}

// A project whose active map holds layers 1 and 2, linked to map files
// f1 (version 3, shown by layer 1), f2 (version 2, shown by layer 9, gone).
Project er_linked_project() {
    Project p = Project::create("P");
    p.maps.front().layers.push_back(map::Layer::from_dataset(1, data::Dataset()));
    p.maps.front().layers.push_back(map::Layer::from_dataset(2, data::Dataset()));
    Link link;
    // A MapLink is layer id, file id and version. No layer 9 was added above, so the f2 link
    // points at nothing.
    link.maps = {MapLink{1, "f1", 3}, MapLink{9, "f2", 2}};
    p.timbrel = link;
    return p;
}

// A server file is outdated when the project has no link to its id, when the linked layer is no
// longer in the map, or when the server version is above the linked one. map_files_to_load keeps
// the files of type MAP that meet this test.
TEST(EngineRecords, MapFilesOutdatedAndToLoad) {
    const Project p = er_linked_project();
    struct Case {
        TeamFile file;
        bool outdated;
    };
    // f1 is linked at version 3, so 3 and 2 are current and 4 is not. f2 is level at version 2 and
    // still outdated, because layer 9 is not among layers 1 and 2.
    const Case cases[] = {
        {{"f1", "MAP", 3}, false},  // same version, layer still there
        {{"f1", "MAP", 2}, false},  // the project holds a newer one
        {{"f1", "MAP", 4}, true},   // the server has a newer version
        {{"f2", "MAP", 2}, true},   // its layer left the active map
        {{"f3", "MAP", 1}, true},   // never pulled
    };
    for (const Case& c : cases)
        EXPECT_EQ(timbrel::map_file_outdated(p, c.file), c.outdated) << c.file.id;
    // Without a link even version 0 is outdated, so an absent link must not be treated as a held
    // version of 0.
    EXPECT_TRUE(timbrel::map_file_outdated(Project::create("P"), TeamFile{"f1", "MAP", 0}));

    // f1 at 4, f2 and f6 are loaded, in server order. f3 and f5 drop out because the type is
    // compared with its case, f4 because it is a layer, and the second f1 because version 3 is
    // already held.
    const std::vector<TeamFile> server = {
        {"f1", "MAP", 4}, {"f3", "map", 1}, {"f1", "MAP", 3}, {"f4", "LAYER", 1},
        {"f2", "MAP", 2}, {"f5", "Map", 1}, {"f6", "MAP", 1},
    };
    EXPECT_EQ(timbrel::map_files_to_load(server, p),
              (std::vector<TeamFile>{{"f1", "MAP", 4}, {"f2", "MAP", 2}, {"f6", "MAP", 1}}));
    EXPECT_TRUE(timbrel::map_files_to_load({}, p).empty());
}

// A link is gone when no server file has both its id and the exact type MAP. Versions play no
// part, and the links come back whole in their own order.
TEST(EngineRecords, MapLinksGoneFromTheServer) {
    const std::vector<MapLink> links = {{1, "f1", 3}, {2, "f2", 1}, {3, "f3", 1}};
    struct Case {
        std::vector<TeamFile> files;
        std::vector<MapLink> gone;
    };
    // In the second row f1 survives at version 9 against 3, while the types "map" and "LAYER" lose
    // f2 and f3. The third row reverses the files to show that their order does not matter.
    const Case cases[] = {
        {{}, links},
        {{{"f1", "MAP", 9}, {"f2", "map", 1}, {"f3", "LAYER", 1}}, {{2, "f2", 1}, {3, "f3", 1}}},
        {{{"f3", "MAP", 1}, {"f2", "MAP", 1}, {"f1", "MAP", 1}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(timbrel::map_links_gone(links, c.files), c.gone);
    EXPECT_TRUE(timbrel::map_links_gone({}, {}).empty());
}

std::string er_repeat(std::string_view piece, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

// The check returns nothing for an http or https address of at most 4,000 characters and otherwise
// hands back the text itself, so a caller can name the refused address.
TEST(EngineRecords, ShortWebAddresses) {
    const std::string longest = "https://example.com/" + std::string(4000 - 20, 'a');
    ASSERT_EQ(longest.size(), 4000u);
    struct Case {
        std::string text;
        bool passes;
    };
    // The scheme is matched without regard to case but must open the text, so a leading space
    // fails, as does a single slash. For the two-byte character, 7 + 3,993 = 4,000 characters pass
    // and 7 + 3,994 = 4,001 do not.
    const Case cases[] = {
        {"https://example.com/a.tif", true},
        {"http://example.com", true},
        {"HTTPS://Example.com/x", true},
        {"HtTp://x", true},
        {longest, true},
        {longest + "a", false},
        // Characters, not bytes, are counted: 4,000 characters in 7,993 bytes.
        {"http://" + er_repeat("\xC3\xA9", 3993), true},
        {"http://" + er_repeat("\xC3\xA9", 3994), false},
        {"s3://bucket/key.tif", false},
        {"ftp://example.com/a", false},
        {"/local/file.tif", false},
        {" https://example.com", false},
        {"https:/example.com", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> got = not_short_web_address(c.text);
        if (c.passes)
            EXPECT_EQ(got, std::nullopt) << c.text.substr(0, 40);
        else
            EXPECT_EQ(got, std::optional<std::string>(c.text)) << c.text.substr(0, 40);
    }
}

// An address needs signing when it is https and its host ends in .blob.core.windows.net with an
// account name in front. The host has to be cut out of the address before its ending is compared.
TEST(EngineRecords, StacAddressesThatNeedSigning) {
    struct Case {
        const char* address;
        bool sign;
    };
    // Port, user part, path, query and fragment are not part of the host, and case is ignored. The
    // bare suffix fails for want of an account, and a host that goes on with .example.com has
    // another ending.
    const Case cases[] = {
        {"https://account.blob.core.windows.net/container/a.tif", true},
        {"https://ACCOUNT.Blob.Core.Windows.NET/c/a.tif", true},
        {"https://account.blob.core.windows.net", true},
        {"https://account.blob.core.windows.net:443/c/a.tif?x=1", true},
        {"https://account.blob.core.windows.net/c/a.tif#part", true},
        {"HTTPS://account.blob.core.windows.net/c", true},
        {"https://example.com/#.blob.core.windows.net", false},
        {"https://example.com/c/x.blob.core.windows.net", false},
        {"https://example.com?h=a.blob.core.windows.net", false},
        {"http://account.blob.core.windows.net/c/a.tif", false},
        {"https://blob.core.windows.net/c", false},
        {"https://account.blob.core.windows.net.example.com/c", false},
        {"https://user@account.blob.core.windows.net/c", true},
        {"s3://account.blob.core.windows.net/c", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tiles::catalogs::stac::needs_signing(c.address), c.sign) << c.address;
}

// ItemAddresses keeps item ids, and the keys within an item, sorted. "First" therefore means the
// lowest item id and then the lowest key, not the order of insertion.
TEST(EngineRecords, CubeAddressChecksWalkItemsThenKeysInOrder) {
    const std::string base = "https://catalog.example.com/stac/items";
    const cube::ItemAddresses good = {
        {"a", {{"red", "https://data.example.com/a/red.tif"}}},
        {"b", {{"nir", "https://account.blob.core.windows.net/b/nir.tif"}}},
    };
    EXPECT_EQ(cube::first_address_problem(good, base), std::nullopt);
    EXPECT_TRUE(cube::any_address_needs_signing(good));
    EXPECT_EQ(cube::first_non_web_address(good), std::nullopt);

    // Item "a" comes before "b"; within "b", "blue" before "red".
    const cube::ItemAddresses bad = {
        {"b",
         {{"red", "ftp://data.example.com/b/red.tif"}, {"blue", "http://127.0.0.1/b/blue.tif"}}},
        {"a", {{"z", "https://data.example.com/a/z.tif"}, {"y", "file:///a/y.tif"}}},
    };
    const std::optional<std::string> y_problem =
        tiles::fetch::check_address("file:///a/y.tif", base);
    const std::optional<std::string> blue_problem =
        tiles::fetch::check_address("http://127.0.0.1/b/blue.tif", base);
    // Had check_address accepted these two, the expected values would be nullopt and the
    // comparisons would prove little.
    ASSERT_TRUE(blue_problem.has_value());
    ASSERT_TRUE(y_problem.has_value());
    EXPECT_EQ(cube::first_address_problem(bad, base), y_problem);
    EXPECT_FALSE(cube::any_address_needs_signing(bad));
    EXPECT_EQ(cube::first_non_web_address(bad), std::optional<std::string>("file:///a/y.tif"));

    // With b alone the two checks stop at different keys. The loopback address under blue fails
    // the address check, yet it is http and so a web address; first_non_web_address moves on to
    // the ftp address under red.
    const cube::ItemAddresses only_b = {{"b", bad.at("b")}};
    EXPECT_EQ(cube::first_address_problem(only_b, base), blue_problem);
    EXPECT_EQ(cube::first_non_web_address(only_b),
              std::optional<std::string>("ftp://data.example.com/b/red.tif"));

    const cube::ItemAddresses none = {{"empty", {}}};
    for (const cube::ItemAddresses& items : {none, cube::ItemAddresses{}}) {
        EXPECT_EQ(cube::first_address_problem(items, base), std::nullopt);
        EXPECT_FALSE(cube::any_address_needs_signing(items));
        EXPECT_EQ(cube::first_non_web_address(items), std::nullopt);
    }
}

// Milliseconds since 1970 of some mid-month dates.
constexpr double k2001Jan16 = 979603200000.0;
constexpr double k2001Mar16 = 984700800000.0;
constexpr double k2001Jul01 = 993945600000.0;
constexpr double k2002Mar16 = 1016236800000.0;
constexpr double k2025Dec16 = 1765843200000.0;

TEST(EngineRecords, CubeGroupLabelsAndCounts) {
    const std::vector<std::optional<double>> times = {k2001Jan16, k2001Mar16, k2001Jul01,
                                                      k2002Mar16, k2025Dec16};
    const std::vector<std::int64_t> months = {1, 3, 7, 3, 12};
    const std::vector<std::int64_t> years = {2001, 2001, 2001, 2002, 2025};
    const std::vector<std::int64_t> all = {0, 0, 0, 0, 0};
    // 0 and 4 are the positions of the first and last date, which give a label its time span.
    // Counts come from the key list, whose entry i belongs to date i.
    const cube::DatedGroups by_month{times, 0, 4, months};
    const cube::DatedGroups by_year{times, 0, 4, years};
    const cube::DatedGroups whole{times, 0, 4, all};
    using Labels = std::vector<std::pair<std::string, std::size_t>>;
    const std::optional<std::string> unnamed;

    // Labels follow the requested order 3, 12, 5. Month 3 matches positions 1 and 3, so its count
    // is 2; month 5 matches none and still gets an entry with 0. Month labels leave the suffix
    // out.
    EXPECT_EQ(cube::group_labels(std::vector<std::int64_t>{3, 12, 5}, cube::Grouping::Month,
                                 unnamed, "NDVI mean", " (ignored)", by_month),
              (Labels{{"NDVI mean 2001\u20132025 month 03", 2},
                      {"NDVI mean 2001\u20132025 month 12", 1},
                      {"NDVI mean 2001\u20132025 month 05", 0}}));
    // A given name replaces both the measure and the year span, but the month stays to tell groups
    // apart.
    EXPECT_EQ(cube::group_labels(std::vector<std::int64_t>{3}, cube::Grouping::Month,
                                 std::string("Greenness"), "NDVI mean", "", by_month),
              (Labels{{"Greenness month 03", 2}}));
    EXPECT_EQ(cube::group_labels(std::vector<std::int64_t>{2001, 2025}, cube::Grouping::Year,
                                 unnamed, "NDVI mean", "", by_year),
              (Labels{{"NDVI mean 2001", 3}, {"NDVI mean 2025", 1}}));
    // The suffix joins a default year label; with a given name, as in the next check, it is left
    // out.
    EXPECT_EQ(cube::group_labels(std::vector<std::int64_t>{2002}, cube::Grouping::Year, unnamed,
                                 "NDVI mean", " (scaled)", by_year),
              (Labels{{"NDVI mean 2002 (scaled)", 1}}));
    EXPECT_EQ(cube::group_labels(std::vector<std::int64_t>{2002}, cube::Grouping::Year,
                                 std::string("Green"), "NDVI mean", " (scaled)", by_year),
              (Labels{{"Green 2002", 1}}));
    EXPECT_EQ(cube::group_labels(std::vector<std::int64_t>{0}, cube::Grouping::All,
                                 std::string("Whole record"), "NDVI mean", " x", whole),
              (Labels{{"Whole record", 5}}));
    EXPECT_EQ(cube::group_labels(std::vector<std::int64_t>{0}, cube::Grouping::All, unnamed,
                                 "NDVI mean", " (mm)", whole),
              (Labels{{"NDVI mean 2001-01-16\u20132025-12-16 (mm)", 5}}));
    // A missing first date writes as no text.
    const std::vector<std::optional<double>> gap = {std::nullopt, k2002Mar16};
    const std::vector<std::int64_t> gap_keys = {0, 1};
    // Key 0 occurs at position 0 alone, so the count is 1 even though that position has no date.
    EXPECT_EQ(cube::group_labels(std::vector<std::int64_t>{0}, cube::Grouping::All, unnamed, "B",
                                 "", cube::DatedGroups{gap, 0, 1, gap_keys}),
              (Labels{{"B \u20132002-03-16", 1}}));
    EXPECT_TRUE(cube::group_labels({}, cube::Grouping::Year, unnamed, "B", "", by_year).empty());
}

// date_part reads one numeric part of the date at an index. An absent date, an index past the end
// and a pattern that is not exactly one known part give nothing: YYYY-MM fails although both its
// halves are known.
TEST(EngineRecords, DatePartsOfADatedSeries) {
    const std::vector<std::optional<double>> times = {k2001Mar16, std::nullopt, k2025Dec16};
    struct Case {
        std::size_t index;
        const char* pattern;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {0, "YYYY", 2001}, {0, "MM", 3},    {2, "DD", 16},   {2, "MM", 12},
        {1, "YYYY", {}},   {7, "YYYY", {}}, {0, "MMMM", {}}, {0, "YYYY-MM", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(time_series::date_part(times, c.index, c.pattern), c.want)
            << c.index << " " << c.pattern;
}

TEST(EngineRecords, CubeDateStopsInDayOrder) {
    const std::map<std::int64_t, std::string> days = {
        {19000, "2022-01-08"}, {0, "1970-01-01"}, {-1, "1969-12-31"}};
    // Each stop joins the stored date text with the suffix and turns the day number into
    // milliseconds at 86,400,000 a day. The map sorts its keys, so day -1 comes first although it
    // was listed last.
    const std::vector<std::pair<std::string, double>> want = {
        {"1969-12-31 NDVI", -86400000.0},
        {"1970-01-01 NDVI", 0.0},
        {"2022-01-08 NDVI", 19000.0 * 86400000.0},
    };
    EXPECT_EQ(cube::date_stops(days, " NDVI"), want);
    EXPECT_EQ(cube::date_stops(days, " NDVI")[2].second, 1641600000000.0);
    EXPECT_TRUE(cube::date_stops({}, "x").empty());
}

// Notes are told apart by layer name, flag and text together. A repeat raises the count of the
// note already there, so the list keeps the order of first appearance.
TEST(EngineRecords, ImportNotesCountRepeatsAndStopAtTheLimit) {
    qgis::ImportNotes notes;
    notes.add("Roads", true, "line pattern");
    std::string text = "line pattern";
    notes.add("Roads", true, std::move(text));
    notes.add("Roads", false, "line pattern");
    notes.add("Rivers", true, std::string_view("line pattern"));
    EXPECT_EQ(notes.notes(), (std::vector<qgis::ImportNote>{{"Roads", true, "line pattern", 2},
                                                            {"Roads", false, "line pattern", 1},
                                                            {"Rivers", true, "line pattern", 1}}));

    qgis::ImportNotes full;
    for (std::size_t i = 0; i < qgis::ImportNotes::kMostNotes; ++i)
        full.add("L", false, "note " + std::to_string(i));
    ASSERT_EQ(full.notes().size(), 5000u);
    full.add("L", false, "note 5000");  // the 5001st distinct note
    // The text is known but the flag differs, so this is a new note, and the full list drops it.
    full.add("L", true, "note 0");
    // Repeats are still counted in a full list, as they need no new entry; this call and the next
    // bring two counts to 2.
    full.add("L", false, "note 4999");
    full.add("L", false, "note 0");
    ASSERT_EQ(full.notes().size(), 5000u);
    EXPECT_EQ(full.notes().front(), (qgis::ImportNote{"L", false, "note 0", 2}));
    EXPECT_EQ(full.notes().back(), (qgis::ImportNote{"L", false, "note 4999", 2}));
    // A dropped note leaves no trace, and adding it again is refused again.
    full.add("L", false, "note 5000");
    EXPECT_EQ(full.notes().size(), 5000u);
    EXPECT_TRUE(qgis::ImportNotes().notes().empty());
}

}  // namespace engine_records_test
}  // namespace orvella::engine
