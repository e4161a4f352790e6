/*
 * Builds feature service archives from small datasets and checks the entries, the JSON inside them
 * and the ids that form their paths. Datasets from points and table go through archive_of into zip
 * bytes, which entry_names reads back in stored order and entries as a map from name to content.
 * Each collection's id is derived from its dataset name, so the id rules decide where the
 * documents lie and are also tested directly through collection_ids. The last test lets an
 * external reader open the archive and count features, and skips when that tool is missing.
 */
#include "engine/share/ogc_features.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/geojson/geojson.hpp"
#include "data/zip/zip.hpp"
#include "engine/share/peer_run.hpp"
#include "temp_dir.hpp"

using namespace orvella;
using engine::ogc_features::build_archive;
using engine::ogc_features::collection_ids;
using engine::ogc_features::ExtraFile;
using nlohmann::json;

namespace {

// Labels hold quotes and a two-byte UTF-8 letter, so the item documents have to escape the first
// and pass the second through. Ranks rise by 0.5, which mixes whole and fractional doubles.
data::Dataset points(std::string name, std::vector<geom::Coord> at) {
    data::Dataset ds(std::move(name), geom::GeometryType::Point,
                     {data::Field::make("label", data::FieldType::Text),
                      data::Field::make("rank", data::FieldType::Double)});
    for (std::size_t i = 0; i < at.size(); ++i) {
        ds.push_feature(geom::Geometry::point(at[i].x, at[i].y),
                        {data::Value::text("p \"" + std::to_string(i) + "\" \xC3\xA9"),
                         data::Value::real(0.5 * static_cast<double>(i))});
    }
    return ds;
}

// Rows have no geometry at all, which gives a collection without an extent.
data::Dataset table(std::string name, std::size_t rows) {
    data::Dataset ds(std::move(name), geom::GeometryType::None,
                     {data::Field::make("n", data::FieldType::Integer)});
    for (std::size_t i = 0; i < rows; ++i)
        ds.push_feature(std::nullopt, {data::Value::integer(static_cast<std::int64_t>(i))});
    return ds;
}

// Uses EXPECT because ASSERT does not compile in a function that returns a value. A failed build
// therefore yields an empty vector, and the caller's own checks run on that.
std::vector<std::uint8_t> archive_of(std::string_view title,
                                     const std::vector<const data::Dataset*>& datasets,
                                     const std::vector<ExtraFile>& extras = {}) {
    auto bytes = build_archive(title, datasets, extras);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// Keeps the archive's order, which the map returned by entries loses.
std::vector<std::string> entry_names(const std::vector<std::uint8_t>& zip) {
    auto listed = data::zip::list_entries(zip);
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> out;
    if (listed)
        for (const auto& e : *listed) out.push_back(e.name);
    return out;
}

// Callers look names up with at(), so an absent entry throws and fails the test there. If a name
// occurred twice, the later content would replace the earlier.
std::map<std::string, std::string> entries(const std::vector<std::uint8_t>& zip) {
    auto all = data::zip::read_all_entries(zip, data::zip::kMaxBudget);
    EXPECT_TRUE(all) << all.error();
    std::map<std::string, std::string> out;
    if (all)
        for (const auto& m : *all) out[m.name] = std::string(m.bytes.begin(), m.bytes.end());
    return out;
}

}  // namespace

TEST(OgcFeaturesArchive, EntriesInOrderAndDocumentsAsServed) {
    const data::Dataset cities = points("Cities", {{10, 20}, {-3.25, 41.5}});
    const data::Dataset facts = table("Facts", 3);
    const std::vector<ExtraFile> extras = {{"style.json", "{}"},
                                           {"Cities.geojson", "{\"type\":\"FeatureCollection\"}"},
                                           {"index.html", "<html>"}};
    const auto zip = archive_of("My service", {&cities, &facts}, extras);

    // Each dataset contributes its description and then its items, in input order. The three
    // service documents follow, and the extras come last in the order they were given.
    EXPECT_EQ(entry_names(zip),
              (std::vector<std::string>{"collections/cities.json", "collections/cities/items.json",
                                        "collections/facts.json", "collections/facts/items.json",
                                        "index.json", "conformance.json", "collections.json",
                                        "style.json", "Cities.geojson", "index.html"}));
    const auto files = entries(zip);
    // Extras are stored byte for byte; the unfinished HTML shows that their content is not parsed.
    for (const auto& e : extras) EXPECT_EQ(files.at(e.name), e.bytes);

    // Indented by two spaces, keys in byte order, whole floats keeping ".0".
    EXPECT_EQ(files.at("collections/cities.json"),
              R"({
  "extent": {
    "spatial": {
      "bbox": [
        [
          -3.25,
          20.0,
          10.0,
          41.5
        ]
      ],
      "crs": "http://www.opengis.net/def/crs/OGC/1.3/CRS84"
    }
  },
  "id": "cities",
  "itemType": "feature",
  "links": [
    {
      "href": "collections/cities/items.json",
      "rel": "items",
      "type": "application/geo+json"
    }
  ],
  "title": "Cities"
})");
    const json facts_doc = json::parse(files.at("collections/facts.json"));
    // Without geometry the key is left out altogether, not written as null or as an empty box.
    EXPECT_FALSE(facts_doc.contains("extent"));
    EXPECT_EQ(facts_doc["id"], "facts");

    EXPECT_EQ(json::parse(files.at("index.json")),
              json::parse(R"({"links":[{"href":"conformance.json","rel":"conformance"},
                          {"href":"collections.json","rel":"data"}],"title":"My service"})"));
    EXPECT_EQ(files.at("conformance.json"), R"({
  "conformsTo": [
    "http://www.opengis.net/spec/ogcapi-features-1/1.0/conf/core",
    "http://www.opengis.net/spec/ogcapi-features-1/1.0/conf/geojson"
  ]
})");
    const json listing = json::parse(files.at("collections.json"));
    ASSERT_EQ(listing.size(), 1u);
    // The listing repeats the single collection documents in full, so a change to one has to reach
    // the other.
    EXPECT_EQ(listing["collections"],
              json::array({json::parse(files.at("collections/cities.json")), facts_doc}));

    // The items: the tree writer's FeatureCollection plus the count, compact.
    for (const data::Dataset* ds : {&cities, &facts}) {
        // The expected text is built from the GeoJSON writer's own tree, so this checks only the
        // added count and the compact form, not the features themselves.
        json expected = data::io::dataset_to_geojson(*ds);
        expected["numberReturned"] = ds->feature_count();
        const std::string id = ds == &cities ? "cities" : "facts";
        EXPECT_EQ(files.at("collections/" + id + "/items.json"), expected.dump());
    }
    EXPECT_EQ(json::parse(files.at("collections/facts/items.json"))["numberReturned"], 3);
}

TEST(OgcFeaturesArchive, CollectionIdsFromFileStems) {
    const std::string long_name(130, 'A');
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> ids;
    };
    // Letters are lowered in ASCII only, so the two names with Ü and Ï stay different and need no
    // counter. Other ASCII characters such as spaces, dots and slashes become one underscore each,
    // which turns ../../x into six underscores and x. A result is cut to 100 characters. The split
    // literals stop the hex escape from swallowing the following e, which is a hex digit too.
    const std::vector<Case> cases = {
        {{"Roads", "roads", "ROADS"}, {"roads", "roads_2", "roads_3"}},
        {{"Stra\xC3\x9F"
          "en & Wege"},
         {"stra\xC3\x9F"
          "en___wege"}},
        {{""}, {"shared"}},
        {{"%%"}, {"__"}},
        {{long_name}, {std::string(100, 'a')}},
        {{"../../x"}, {"______x"}},
        // A counter moves on past ids that later names took first.
        {{"a", "a_2", "a", "A"}, {"a", "a_2", "a_3", "a_4"}},
        {{"Ünïcode-9", "ÜNÏCODE-9"}, {"Ünïcode-9", "ÜnÏcode-9"}},
    };
    for (const auto& c : cases) {
        // The views point into the case's own strings, which outlive the call.
        std::vector<std::string_view> names(c.names.begin(), c.names.end());
        EXPECT_EQ(collection_ids(names), c.ids) << c.names[0];
    }

    // Names that would climb out of the tree stay inside it.
    const data::Dataset climber = points("../../x", {{1, 2}});
    // Checks the names in the finished archive, since a clean id helps only if the paths are
    // really built from it. A bare directory entry is accepted as well.
    for (const auto& name : entry_names(archive_of("t", {&climber}))) {
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
        if (name.starts_with("collections/"))
            EXPECT_TRUE(name == "collections/______x.json" ||
                        name == "collections/______x/items.json" || name == "collections/")
                << name;
    }
}

TEST(OgcFeaturesArchive, EmptyListsAndEmptyDatasets) {
    const auto zip = archive_of("Nothing", {}, {{"index.html", "x"}});
    // The service documents are written even with no collections, and the listing then holds an
    // empty array.
    EXPECT_EQ(entry_names(zip), (std::vector<std::string>{"index.json", "conformance.json",
                                                          "collections.json", "index.html"}));
    EXPECT_EQ(json::parse(entries(zip).at("collections.json")),
              json::parse(R"({"collections":[]})"));

    // A point layer without features has no box and no features.
    const data::Dataset none = points("Empty", {});
    const auto files = entries(archive_of("t", {&none}));
    EXPECT_FALSE(json::parse(files.at("collections/empty.json")).contains("extent"));
    EXPECT_EQ(files.at("collections/empty/items.json"),
              R"({"features":[],"name":"Empty","numberReturned":0,"type":"FeatureCollection"})");

    // Bytes that are not UTF-8 are written as U+FFFD, in the items as well.
    const data::Dataset broken = table("a\xFF", 1);
    const auto written = entries(archive_of("t\xFF", {&broken}));
    EXPECT_EQ(json::parse(written.at("collections/a_.json"))["title"], "a\xEF\xBF\xBD");
    EXPECT_EQ(json::parse(written.at("collections/a_/items.json"))["name"], "a\xEF\xBF\xBD");
    EXPECT_EQ(json::parse(written.at("index.json"))["title"], "t\xEF\xBF\xBD");

    const data::Dataset one = points("One", {{10, 20}});
    const json doc = json::parse(entries(archive_of("t", {&one})).at("collections/one.json"));
    // A single point still has a box, with both corners equal; comparing the text also checks that
    // whole numbers keep their .0.
    EXPECT_EQ(doc["extent"]["spatial"]["bbox"].dump(), "[[10.0,20.0,10.0,20.0]]");
}

TEST(OgcFeaturesArchive, GdalReadsEveryCollection) {
    std::vector<geom::Coord> many;
    for (int i = 0; i < 250; ++i) many.push_back({i * 0.1, 45.0 + i * 0.01});
    const data::Dataset towns = points("Towns", many);
    const data::Dataset stats = table("Stats", 7);
    tests::TempDir dir;
    const auto zip = archive_of("GDAL", {&towns, &stats});
    // The string is built from a range, so zero bytes within the archive are kept.
    const auto path = dir.put("service.zip", std::string(zip.begin(), zip.end()));
    struct Case {
        std::string id;
        int count;
    };
    for (const Case& c : {Case{"towns", 250}, Case{"stats", 7}}) {
        // The /vsizip/ prefix lets the reader open the entry inside the archive without unpacking
        // it, and the summary option prints the count without listing features.
        const auto ran = tests::run_peer(
            "ogrinfo", {"-ro", "-so", "-al",
                        "/vsizip/" + path.string() + "/collections/" + c.id + "/items.json"});
        if (!ran) GTEST_SKIP() << "ogrinfo is missing";
        ASSERT_EQ(ran->code, 0) << ran->err;
        // The match holds iterators into ran->out, so that string has to live until the count has
        // been read.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(ran->out, m, std::regex("Feature Count: (\\d+)")))
            << ran->out;
        EXPECT_EQ(std::stoi(m[1]), c.count) << c.id;
    }
}
