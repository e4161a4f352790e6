// The project file: size limits, the format check, atomic writes, and the
// secrets of addresses that a save takes out and a reload of the very same
// text puts back.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "engine/project.hpp"
#include "engine/sources.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace file_test_helpers {

namespace fs = std::filesystem;

constexpr const char* kSecretTiles =
    "https://user:pass@tiles.example.com/{z}/{x}/{y}.png?token=abc123&style=dark";
constexpr const char* kSharedTiles = "https://tiles.example.com/{z}/{x}/{y}.png?style=dark";

map::TileLayer tiles_at(std::string url) {
    map::TileLayer t;
    t.name = "Tiles";
    t.url = std::move(url);
    return t;
}

// A project named `name` whose map shows web tiles from `url`.
Project with_tiles(const std::string& name, const std::string& url) {
    Project p = Project::create(name);
    p.maps[0].tiles.push_back(tiles_at(url));
    return p;
}

std::string saved_text(Project& p) {
    auto r = p.to_saved_text();
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->text : std::string();
}

// The tile address the text reads back with, secrets restored when allowed.
std::string reread_tiles(std::string_view text, bool restore) {
    auto r = Project::parse_text(text, restore);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r || r->maps.empty() || r->maps[0].tiles.empty()) return "<none>";
    return r->maps[0].tiles[0].url;
}

}  // namespace file_test_helpers

namespace {
using namespace file_test_helpers;

TEST(ProjectFile, SecretsStayOutOfTheFileAndComeBackOnReopen) {
    tests::TempDir dir;
    const std::string path = dir.at("secret.ovra");
    Project p = with_tiles("round trip", kSecretTiles);
    StandaloneTable table;
    table.id = 1;
    table.dataset = data::Dataset("people", geom::GeometryType::None, {});
    table.dataset.source = "https://host.example/people.csv?api_key=K3y&x=1";
    p.tables.push_back(table);

    auto written = p.write_file(path);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, 2u);
    // The project in memory keeps its secrets.
    EXPECT_EQ(p.maps[0].tiles[0].url, kSecretTiles);
    EXPECT_EQ(*p.tables[0].dataset.source, "https://host.example/people.csv?api_key=K3y&x=1");

    const std::string file = tests::TempDir::read(path);
    for (const char* secret : {"user", "pass", "abc123", "K3y"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    EXPECT_NE(file.find(kSharedTiles), std::string::npos);

    auto reopened = Project::read_file(path);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->maps[0].tiles[0].url, kSecretTiles);
    EXPECT_EQ(*reopened->tables[0].dataset.source,
              "https://host.example/people.csv?api_key=K3y&x=1");
    // A reading that may not restore (package contents, imports) keeps the file's form.
    EXPECT_EQ(reread_tiles(file, false), kSharedTiles);
    // The entry stays: the same text restores again.
    EXPECT_EQ(reread_tiles(file, true), kSecretTiles);

    // One changed byte, and the text is read exactly as it stands.
    std::string edited = file;
    const std::size_t at = edited.find("round trip");
    ASSERT_NE(at, std::string::npos);
    edited[at] = 'R';
    EXPECT_EQ(reread_tiles(edited, true), kSharedTiles);
}

TEST(ProjectFile, MemoryKeepsTheNewest32Saves) {
    std::vector<std::string> texts;
    for (int i = 0; i < 33; ++i) {
        Project p = with_tiles("bounded " + std::to_string(i), kSecretTiles);
        texts.push_back(saved_text(p));
    }
    EXPECT_EQ(reread_tiles(texts[0], true), kSharedTiles);
    EXPECT_EQ(reread_tiles(texts[1], true), kSecretTiles);
    EXPECT_EQ(reread_tiles(texts[32], true), kSecretTiles);
}

TEST(ProjectFile, SavesWithoutSecretsAreNotRemembered) {
    Project secret = with_tiles("kept", kSecretTiles);
    const std::string text = saved_text(secret);
    for (int i = 0; i < 40; ++i) {
        Project plain = with_tiles("plain " + std::to_string(i), kSharedTiles);
        auto r = plain.to_saved_text();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stripped, 0u);
    }
    EXPECT_EQ(reread_tiles(text, true), kSecretTiles);
}

TEST(ProjectFile, TheSameTextSavedAgainReplacesItsEntry) {
    // Both addresses share one secret-free form, so both saves write one text.
    Project first =
        with_tiles("twice", "https://one:pw1@tiles.example.com/{z}/{x}/{y}.png?style=dark");
    Project second =
        with_tiles("twice", "https://two:pw2@tiles.example.com/{z}/{x}/{y}.png?style=dark");
    const std::string a = saved_text(first);
    const std::string b = saved_text(second);
    ASSERT_EQ(a, b);
    EXPECT_EQ(reread_tiles(a, true),
              "https://two:pw2@tiles.example.com/{z}/{x}/{y}.png?style=dark");
}

TEST(ProjectFile, DocumentChecks) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads; else the message, or its beginning when it ends in ": "
    };
    const std::vector<Case> cases = {
        {R"({"format":2,"name":"p","maps":[],"active_map":0})",
         "this project was saved by a newer Orvella (format 2)"},
        {R"({"format":4294967295,"name":"p","maps":[],"active_map":0})",
         "this project was saved by a newer Orvella (format 4294967295)"},
        {R"({"format":1,"name":"p","maps":[],"active_map":0})", ""},
        {R"({"format":0,"name":"p","maps":[],"active_map":0})", ""},
        // The format is checked after the parse.
        {R"({"format":2,"name":"p","maps":5,"active_map":0})", "not an Orvella project: "},
        {"[]", "not an Orvella project: "},
        {"[1,2,3]", "not an Orvella project: "},
        {"", "not an Orvella project: "},
    };
    for (const auto& c : cases) {
        auto r = Project::parse_text(c.text, true);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error();
        } else if (c.error.ends_with(": ")) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
            EXPECT_GT(r.error().size(), c.error.size()) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(ProjectFile, ANewerFormatLeavesNoCoordinateSystemBehind) {
    const std::string crs =
        R"({"Proj":{"proj4":"+proj=tmerc +lat_0=0 +lon_0=17.731 +k=0.9996 +x_0=500000 )"
        R"(+y_0=0 +ellps=GRS80 +units=m +no_defs","label":"file test newer format"}})";
    const std::string text =
        R"({"format":2,"name":"p","maps":[],"active_map":0,"tables":[{"id":1,)"
        R"("name":"t","geometry_type":"None","fields":[],"features":[],"crs":)" +
        crs + "}]}";
    const std::size_t before = data::crs::registry_size();
    const auto r = Project::parse_text(text, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "this project was saved by a newer Orvella (format 2)");
    EXPECT_EQ(data::crs::registry_size(), before);
    // The same document in the current format keeps its system.
    std::string current = text;
    current.replace(current.find("\"format\":2"), 10, "\"format\":1");
    ASSERT_TRUE(Project::parse_text(current, false));
    EXPECT_EQ(data::crs::registry_size(), before + 1);
}

TEST(ProjectFile, SizeLimits) {
    // Untouched anonymous pages: a text of the limit's size costs no memory.
    const std::size_t span = kMaxProjectFileBytes + 1;
    void* pages =
        ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const std::string_view zeros(static_cast<const char*>(pages), span);
    auto over = Project::parse_text(zeros, false);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "the project file is too large");
    // Exactly the limit passes the size check and reaches the parser.
    auto at_limit = Project::parse_text(zeros.substr(0, kMaxProjectFileBytes), false);
    ASSERT_FALSE(at_limit);
    EXPECT_TRUE(at_limit.error().starts_with("not an Orvella project: ")) << at_limit.error();
    ::munmap(pages, span);

    // A sparse file: the size check refuses it before any byte is read.
    tests::TempDir dir;
    const std::string path = dir.at("huge.ovra");
    dir.put("huge.ovra", "{");
    std::filesystem::resize_file(path, kMaxProjectFileBytes + 1);
    auto read = Project::read_file(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the project file is too large");
}

TEST(ProjectFile, ReadFailuresNameThePath) {
    tests::TempDir dir;
    const std::string missing = dir.at("missing.ovra");
    const std::string latin1 = dir.at("latin1.ovra");
    dir.put("latin1.ovra", "{\"name\":\"caf\xe9\",\"maps\":[],\"active_map\":0}");
    struct Case {
        std::string path;
        std::string error;  // the whole message, or its beginning when it ends in ": "
    };
    const std::vector<Case> cases = {
        {missing, missing + ": "},
        {latin1, latin1 + ": stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = Project::read_file(c.path);
        ASSERT_FALSE(r) << c.path;
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
            EXPECT_GT(r.error().size(), c.error.size());
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(ProjectFile, FailedWritesLeaveTheTargetAndTheProjectAsTheyWere) {
    tests::TempDir dir;
    const std::string a_file = dir.at("plain.txt");
    dir.put("plain.txt", "keep me");
    // A folder in the target's place cannot be replaced by a file.
    const std::string folder_target = dir.at("taken.ovra");
    std::filesystem::create_directory(folder_target);
    dir.put("taken.ovra/inside.txt", "inside");
    const std::vector<std::string> targets = {dir.at("no-such-folder/p.ovra"), a_file + "/p.ovra",
                                              folder_target};
    for (const std::string& target : targets) {
        Project p = with_tiles("p", kSecretTiles);
        auto r = p.write_file(target);
        ASSERT_FALSE(r) << target;
        EXPECT_TRUE(r.error().starts_with("could not save " + target + ": ")) << r.error();
        EXPECT_EQ(p.maps[0].tiles[0].url, kSecretTiles);
    }
    EXPECT_EQ(tests::TempDir::read(a_file), "keep me");
    EXPECT_EQ(tests::TempDir::read(folder_target + "/inside.txt"), "inside");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.dir)) ++entries;
    EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

TEST(ProjectFile, WriteReplacesAnExistingFileWhole) {
    tests::TempDir dir;
    const std::string path = dir.at("p.ovra");
    dir.put("p.ovra", std::string(100'000, 'x'));
    Project p = with_tiles("replaced", kSharedTiles);
    auto r = p.write_file(path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 0u);
    std::string expected;
    ASSERT_TRUE(p.serialize(expected));
    EXPECT_EQ(tests::TempDir::read(path), expected);
}

TEST(ProjectFile, SourceAddressesInDocumentOrder) {
    Project p = with_tiles("order", "https://a/{z}/{x}/{y}.png");
    p.maps.push_back(map::Map::create("second"));
    p.maps[1].tiles.push_back(tiles_at("https://b/{z}/{x}/{y}.png"));
    OfflineArea area;
    area.data = map::Map::create("area");
    area.data.tiles.push_back(tiles_at("https://c/{z}/{x}/{y}.png"));
    p.offline_areas.push_back(area);
    StandaloneTable with_source{1, data::Dataset("t", geom::GeometryType::None, {})};
    with_source.dataset.source = "d.csv";
    p.tables = {{2, data::Dataset("no source", geom::GeometryType::None, {})}, with_source};
    std::vector<std::string> got;
    for (std::string* s : p.source_addresses()) got.push_back(*s);
    EXPECT_EQ(got,
              (std::vector<std::string>{"https://a/{z}/{x}/{y}.png", "https://b/{z}/{x}/{y}.png",
                                        "https://c/{z}/{x}/{y}.png", "d.csv"}));
}

TEST(ShareableAddress, TakesOutWhatMustNotTravel) {
    struct Case {
        std::string address;
        std::optional<std::string> shared;
    };
    const std::vector<Case> cases = {
        {"https://u:p@host/x.pmtiles", "https://host/x.pmtiles"},
        {"https://host/x?token=abc&y=1", "https://host/x?y=1"},
        {"https://host/x#part", "https://host/x"},
        {"s3://key:secret@bucket/x.tif", "s3://bucket/x.tif"},
        {"pmtiles:https://u:p@host/x.pmtiles", "pmtiles:https://host/x.pmtiles"},
        {"https://host/x?y=1", std::nullopt},
        {"data/roads.geojson", std::nullopt},
        {"  https://host/x  ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sources::shareable_address(c.address), c.shared) << c.address;

    // Database connections lose their password.
    const auto pg = sources::shareable_address("postgresql://alice:hunter2@db.example/gis");
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->find("hunter2"), std::string::npos);

    std::string kept = "a.geojson";
    std::string secret = "https://u:p@host/x";
    const auto replaced = sources::make_shareable({&kept, &secret});
    EXPECT_EQ(replaced,
              (std::vector<std::optional<std::string>>{std::nullopt, "https://u:p@host/x"}));
    EXPECT_EQ(secret, "https://host/x");
    EXPECT_EQ(kept, "a.geojson");
}

}  // namespace
}  // namespace orvella::engine
