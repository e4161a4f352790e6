#include "engine/sources.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "data/s3_address.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace {

namespace eng = orvella::engine;
namespace src = orvella::engine::sources;
using nlohmann::json;

constexpr std::string_view sources_test_kNeedsAddress =
    "a source needs an address (a path, web address or connection)";
constexpr std::string_view sources_test_kToken = "0123456789abcdef";

std::string sources_test_saved_s3(std::string_view endpoint, std::string_view address) {
    auto text = orvella::data::S3Address::format(sources_test_kToken, endpoint, address);
    EXPECT_TRUE(text) << address;
    return text ? *text : std::string();
}

eng::DataSource sources_test_source(std::string kind, std::string address, std::string name = {},
                                    eng::SourceExtra extra = {}) {
    return eng::DataSource{std::move(kind), std::move(name), std::move(address), std::move(extra)};
}

TEST(Sources, RedactAddress) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        // Generic web addresses lose the whole user information, secret
        // parameters and the fragment; other parameters keep their order.
        {"https://ann:pw@example.com/data.csv?b=2&token=t&a=1#frag",
         "https://example.com/data.csv?b=2&a=1"},
        {"https://ann@example.com/x", "https://example.com/x"},
        {"s3://bucket/key.tif?X-Amz-Signature=abc&X-Amz-Credential=k", "s3://bucket/key.tif"},
        {"https://ann:p/w@host/x", "https://host/x"},
        // Database addresses.
        {"mysql://ann:pw@db/shop", "mysql://ann@db/shop"},
        {"mariadb://ann:pw@db/shop?token=t&ssl=1", "mariadb://ann@db/shop?ssl=1"},
        {"mssql://sa:pw@db/gis?pwd=x&encrypt=no", "mssql://sa@db/gis?encrypt=no"},
        {"postgres:host=db password=pw dbname=gis", "postgres:host=db dbname=gis"},
        {"pg:host=db sslpassword=x", "postgres:host=db"},
        {"postgres:password=pw", ""},
        {"postgres:garbage", ""},
        {"postgres://ann:pw@db/gis?sslmode=require&token=t",
         "postgres://ann@db/gis?sslmode=require"},
        // Archive prefixes before an ordinary address.
        {"pmtiles:https://u:p@host/t.pmtiles", "pmtiles:https://host/t.pmtiles"},
        // Anything else stays.
        {"C:\\data\\roads.shp", "C:\\data\\roads.shp"},
        {"countries", "countries"},
        {"/home/ann/roads.geojson", "/home/ann/roads.geojson"},
    };
    for (const auto& c : cases) EXPECT_EQ(src::redact_address(c.in), c.out) << c.in;
}

TEST(Sources, RedactSavedS3Address) {
    const std::string saved = sources_test_saved_s3("https://minio.local:9000",
                                                    "https://u:pw@minio.local:9000/b/k.tif?sig=x");
    const std::string clean =
        sources_test_saved_s3("https://minio.local:9000", "https://minio.local:9000/b/k.tif");
    EXPECT_EQ(src::redact_address(saved), clean);
    // A head before a saved S3 address stays as it is.
    EXPECT_EQ(src::redact_address("pmtiles:tiles@" + saved), "pmtiles:tiles@" + clean);
    // A damaged saved address is treated as any other address.
    EXPECT_EQ(src::redact_address("orvella-s3:zz:0::https://u:pw@h/x"),
              "orvella-s3:zz:0::https://h/x");
}

TEST(Sources, NameFromAddress) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"C:\\data\\Roads.shp", "Roads"},
        {"https://h/path/segment?x=1", "segment"},
        {"https://h/dir/#top", "dir"},
        {"countries", "countries"},
        {"/data/archive.tar.gz", "archive.tar"},
        {"/data/.hidden", ".hidden"},
        {"?x=1", "?x=1"},
        {"//", "//"},
        {std::string(100, 'a') + ".csv", std::string(80, 'a')},
        {std::string(90, '/'), std::string(80, '/')},
    };
    for (const auto& c : cases) EXPECT_EQ(src::name_from_address(c.in), c.out) << c.in;
}

TEST(Sources, SplitArchivePrefix) {
    using Split = std::optional<std::pair<std::string_view, std::string_view>>;
    EXPECT_EQ(src::split_archive_prefix("pmtiles:a@b@c"), (Split{{"pmtiles:a@", "b@c"}}));
    EXPECT_EQ(src::split_archive_prefix("cog:@rest"), (Split{{"cog:@", "rest"}}));
    EXPECT_EQ(src::split_archive_prefix("pmtiles:no-at"), Split{});
    EXPECT_EQ(src::split_archive_prefix("cog"), Split{});
    EXPECT_EQ(src::split_archive_prefix("https://a@b"), Split{});
    EXPECT_EQ(src::split_archive_prefix("pmtiles@x"), Split{});
}

TEST(Sources, LooksLikeSecret) {
    struct Case {
        std::string_view text;
        bool secret;
    };
    const Case cases[] = {
        {"aB3dE5gH7jK9mN1pQ2r", false},        // 19 characters
        {"aB3dE5gH7jK9mN1pQ2rS", true},        // 20
        {"aB3dE5gH7j K9mN1pQ2rS", false},      // white space inside
        {"  aB3dE5gH7jK9mN1pQ2rS  ", true},    // trimmed first
        {"####################", true},        // nothing classified
        {"HelloWorldThisIsCamelCase", false},  // capitals starting words
        {"abcdefghijklmnopqrstuvwxyz", false},
        {"ghp_16C7e42F292c6912E7710c838347Ae178B4a", true},
        {"2024-01-01T00:00:00Z-2024-12-31", false},
    };
    for (const auto& c : cases) EXPECT_EQ(eng::looks_like_secret(c.text), c.secret) << c.text;
}

TEST(Sources, NormalizeAddressRules) {
    auto r = src::normalize(sources_test_source("File", "/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "unknown kind 'File' (file, url, tiles, service, database, zarr, stac, sample, s3)");

    const std::string path2048 = "/" + std::string(2047, 'a');
    EXPECT_TRUE(src::normalize(sources_test_source("file", "  " + path2048 + " ")));
    const std::string refused[] = {
        path2048 + "b",
        "   ",
        "/data/a\tb.csv",
        "/data/a\xC2\x85"
        "b.csv",
        "postgres:password=secret",
        "orvella-s3:zz:0::s3://b/k",
    };
    for (const auto& address : refused) {
        r = src::normalize(sources_test_source("file", address));
        ASSERT_FALSE(r) << address;
        EXPECT_EQ(r.error(), sources_test_kNeedsAddress) << address;
    }

    // A saved S3 address is measured by the address it wraps (and its head).
    const std::string long_endpoint = "https://" + std::string(1500, 'e') + ".example";
    const std::string wrapped = "s3://b/" + std::string(2048 - 7, 'k');
    const std::string saved = sources_test_saved_s3(long_endpoint, wrapped);
    r = src::normalize(sources_test_source("s3", saved));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->address, saved);
    EXPECT_FALSE(src::normalize(
        sources_test_source("s3", sources_test_saved_s3(long_endpoint, wrapped + "k"))));
    EXPECT_FALSE(src::normalize(sources_test_source("s3", "cog:x@" + saved)));
    EXPECT_TRUE(src::normalize(
        sources_test_source("s3", "cog:x@" + sources_test_saved_s3("", "s3://b/k"))));
}

TEST(Sources, NormalizeNamesAndExtra) {
    auto r = src::normalize(
        sources_test_source("url", " https://ann:pw@h/data/roads.geojson?token=t ", " \t "));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->address, "https://h/data/roads.geojson");
    EXPECT_EQ(r->name, "roads");

    std::string long_name;
    for (int i = 0; i < 250; ++i) long_name += "\xC3\xA9";
    r = src::normalize(sources_test_source("file", "/x", long_name));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, long_name.substr(0, 400));
    r = src::normalize(sources_test_source("file", "/x", " Main\troads "));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "Mainroads");

    auto from = eng::DataSource::from_params(json{{"kind", "service"},
                                                  {"address", "https://h/wms"},
                                                  {"extra",
                                                   {{"type", "wms"},
                                                    {"password", "pw"},
                                                    {"layer", 3},
                                                    {std::string(33, 'k'), "x"},
                                                    {"long", std::string(513, 'v')},
                                                    {"apiToken", "t"}}}});
    ASSERT_TRUE(from);
    r = src::normalize(*from);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->extra, (eng::SourceExtra{{"type", "wms"}}));

    for (const json& extra : {json("text"), json::array({"a"}), json::object(), json(nullptr)}) {
        from = eng::DataSource::from_params(
            json{{"kind", "file"}, {"address", "/x"}, {"extra", extra}});
        ASSERT_TRUE(from);
        r = src::normalize(*from);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->extra.empty()) << extra.dump();
    }

    json ten = json::object();
    for (char c = 'j'; c >= 'a'; --c) ten[std::string(1, c)] = std::string(1, c);
    from = eng::DataSource::from_params(json{{"kind", "file"}, {"address", "/x"}, {"extra", ten}});
    ASSERT_TRUE(from);
    r = src::normalize(*from);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->extra.size(), 8u);
    EXPECT_EQ(r->extra.front().first, "a");
    EXPECT_EQ(r->extra.back().first, "h");
}

TEST(Sources, FromParamsAndJson) {
    const std::string kinds = "(file, url, tiles, service, database, zarr, stac, sample, s3)";
    struct Case {
        json params;
        std::string error;
    };
    const Case cases[] = {
        {json::array(), "kind is required " + kinds},
        {json{{"address", "/x"}}, "kind is required " + kinds},
        {json{{"kind", 3}, {"address", "/x"}}, "kind is required " + kinds},
        {json{{"kind", "file"}}, "address is required"},
        {json{{"kind", "file"}, {"address", nullptr}}, "address is required"},
    };
    for (const auto& c : cases) {
        const auto r = eng::DataSource::from_params(c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error(), c.error);
    }
    const auto r =
        eng::DataSource::from_params(json{{"kind", " tiles "}, {"address", " a "}, {"name", 5}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, sources_test_source("tiles", " a "));

    EXPECT_EQ(sources_test_source("file", "/d/r.shp", "r").to_json(),
              (json{{"kind", "file"},
                    {"name", "r"},
                    {"address", "/d/r.shp"},
                    {"addWith", "layer.addData {path}"}}));
    const json s3 = sources_test_source("s3", "s3://b/k", "k", {{"layer", "x"}}).to_json();
    EXPECT_EQ(s3["addWith"], "s3.list, then layer.addUrl {url: s3://\u2026}");
    EXPECT_EQ(s3["extra"], (json{{"layer", "x"}}));
    EXPECT_EQ(sources_test_source("database", "postgres:host=db").to_json()["addWith"],
              "info.databaseTables {database}, then layer.addDatabase {database, layer?}");
    EXPECT_EQ(sources_test_source("other", "x").to_json()["addWith"], "");
}

TEST(Sources, AddToLists) {
    eng::SourceLists lists;
    auto r =
        lists.add("saved", sources_test_source("url", "https://h/a", "first", {{"layer", "1"}}));
    ASSERT_TRUE(r);
    ASSERT_TRUE(lists.add("saved", sources_test_source("url", "https://h/b")));
    r = lists.add("saved",
                  sources_test_source("url", "https://ann:pw@h/a#x", "second", {{"type", "2"}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(lists.saved.size(), 2u);
    EXPECT_EQ(lists.saved[0], sources_test_source("url", "https://h/a", "second", {{"type", "2"}}));
    EXPECT_EQ(lists.revision, 3u);

    for (std::string_view bad : {"Saved", "recent ", "history"}) {
        const auto lr = lists.list_mut(bad);
        ASSERT_FALSE(lr);
        EXPECT_EQ(lr.error(),
                  "unknown list '" + std::string(bad) + "' (favourites, saved or recent)");
    }
    EXPECT_FALSE(lists.add("Saved", sources_test_source("url", "https://h/c")));
    EXPECT_FALSE(lists.add("saved", sources_test_source("url", "")));
    EXPECT_EQ(lists.revision, 3u);

    for (int i = 2; i < 200; ++i)
        ASSERT_TRUE(lists.add("favourites", sources_test_source("file", "/f" + std::to_string(i))));
    ASSERT_TRUE(lists.add("favourites", sources_test_source("file", "/f0")));
    ASSERT_TRUE(lists.add("favourites", sources_test_source("file", "/f1")));
    const std::uint64_t before = lists.revision;
    r = lists.add("favourites", sources_test_source("file", "/f200"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "up to 200 sources in favourites");
    EXPECT_EQ(lists.revision, before);
    ASSERT_TRUE(lists.add("favourites", sources_test_source("file", "/f7", "again")));
    EXPECT_EQ(lists.favourites.size(), 200u);
    EXPECT_EQ(lists.favourites[5].name, "again");
}

TEST(Sources, PushRecent) {
    eng::SourceLists lists;
    for (int i = 0; i < 21; ++i)
        lists.push_recent(sources_test_source("file", "/d/" + std::to_string(i) + ".csv"));
    ASSERT_EQ(lists.recent.size(), 20u);
    EXPECT_EQ(lists.recent.front().address, "/d/20.csv");
    EXPECT_EQ(lists.recent.back().address, "/d/1.csv");
    EXPECT_EQ(lists.recent.back().name, "1");
    EXPECT_EQ(lists.revision, 21u);

    lists.push_recent(sources_test_source("file", " /d/1.csv", "one"));
    ASSERT_EQ(lists.recent.size(), 20u);
    EXPECT_EQ(lists.recent.front(), sources_test_source("file", "/d/1.csv", "one"));
    EXPECT_EQ(lists.recent[1].address, "/d/20.csv");
    EXPECT_EQ(lists.revision, 22u);

    // The same address of another kind is another source.
    lists.push_recent(sources_test_source("zarr", "/d/1.csv"));
    EXPECT_EQ(lists.recent[1].kind, "file");
    EXPECT_EQ(lists.revision, 23u);

    // What cannot be normalised is dropped without a trace.
    for (auto bad :
         {sources_test_source("tiles", ""), sources_test_source("database", "postgres:password=x"),
          sources_test_source("nope", "/x")}) {
        lists.push_recent(bad);
    }
    EXPECT_EQ(lists.revision, 23u);
    EXPECT_EQ(lists.recent.front().kind, "zarr");
}

TEST(Sources, RememberSource) {
    eng::Session s(eng::Project::create("P"));
    struct Case {
        std::string_view id;
        json params;
        std::optional<eng::DataSource> source;
    };
    const Case cases[] = {
        {"layer.addData",
         json{{"path", " /d/roads.shp "}, {"name", " Roads "}, {"layer", "main"}, {"x", "y"}},
         sources_test_source("file", "/d/roads.shp", "Roads", {{"layer", "main"}})},
        {"layer.addData", json{{"path", "/d/r.shp"}, {"name", 3}, {"layer", "  "}},
         sources_test_source("file", "/d/r.shp")},
        {"layer.addData", json{{"path", "  "}}, std::nullopt},
        {"layer.addData", json::array({"/d/r.shp"}), std::nullopt},
        {"service.import",
         json{{"url", "https://h/wms"}, {"layer", "a"}, {"type", "wms"}, {"name", "n"}},
         sources_test_source("service", "https://h/wms", "", {{"layer", "a"}, {"type", "wms"}})},
        {"layer.addDownload", json{{"id", "x"}}, std::nullopt},
        {"layer.addUrl", json{{"url", "https://h/a.fgb"}, {"name", ""}},
         sources_test_source("url", "https://h/a.fgb")},
        {"map.addTiles", json{{"url", ""}, {"kind", ""}},
         sources_test_source("tiles", "", "", {{"kind", ""}})},
        {"map.addTiles", json{{"kind", "xyz"}}, std::nullopt},
        {"stac.addCube", json{{"collection", "s2"}},
         sources_test_source("stac", std::string(src::kDefaultStacApi), "",
                             {{"collection", "s2"}})},
        {"stac.addAsset", json{{"item", json::object()}, {"asset", "b04"}}, std::nullopt},
        {"stac.addAsset", json{{"url", ""}, {"asset", "b04"}},
         sources_test_source("stac", "", "", {{"asset", "b04"}})},
        {"layer.addZarr", json{{"url", " "}, {"path", "/d/c.zarr"}, {"variable", "t"}},
         sources_test_source("zarr", "/d/c.zarr", "", {{"variable", "t"}})},
        {"layer.addDatabase", json{{"database", "postgres:host=db password=pw"}, {"layer", "t"}},
         sources_test_source("database", "postgres:host=db password=pw", "", {{"layer", "t"}})},
        {"layer.addSample", json{{"name", "countries"}},
         sources_test_source("sample", "countries")},
        {"layer.rename", json{{"path", "/d/r.shp"}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.remember_source(c.id, c.params), c.source) << c.id << " " << c.params.dump();

    // Recorded sources are stored normalised: no password survives.
    eng::SourceLists lists;
    for (const auto& c : cases) {
        if (c.source) lists.push_recent(*c.source);
    }
    for (const auto& entry : lists.recent) {
        EXPECT_EQ(entry.address.find("pw"), std::string::npos) << entry.address;
        EXPECT_FALSE(entry.address.empty());
    }
    EXPECT_EQ(lists.recent.size(), 8u);  // two empty addresses dropped
    EXPECT_EQ(lists.recent[1], sources_test_source("database", "postgres:host=db",
                                                   "postgres:host=db", {{"layer", "t"}}));
}

TEST(Sources, FailedCommandRecordsNothing) {
    eng::Session s(eng::Project::create("P"));
    const auto r =
        s.run("layer.addData", json{{"path", "/nonexistent/sources_test/missing.geojson"}});
    EXPECT_FALSE(r);
    EXPECT_TRUE(s.source_lists.recent.empty());
    EXPECT_EQ(s.source_lists.revision, 0u);

    // The same command on a file that is there records it, named as given.
    const orvella::tests::TempDir dir;
    const auto path = dir.put("roads.csv", "name,lon,lat\nA,1,2\n").string();
    ASSERT_TRUE(s.run("layer.addData", json{{"path", path}, {"name", " Main roads "}}));
    ASSERT_EQ(s.source_lists.recent.size(), 1u);
    EXPECT_EQ(s.source_lists.recent[0], sources_test_source("file", path, "Main roads"));
    EXPECT_EQ(s.source_lists.revision, 1u);
}

}  // namespace
