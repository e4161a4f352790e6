// Deciding by name what opens as a streamed source, and opening files on disk.
#include "data/io/sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/provider.hpp"
#include "data/s3_address.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace {

TEST(StreamableAddress, SchemeAndPathBeforeTheQuery) {
    auto saved = [](std::string_view address) { return *S3Address::format("", "", address); };
    struct Case {
        std::string address;
        bool want;
    };
    const std::vector<Case> cases = {
        {"https://example.com/data/roads.PARQUET?x=1", true},
        {"s3://bucket/a.geoparquet#frag", true},
        {"HTTP://example.com/a.fgb", true},
        {"http://example.com/a.fgb?.csv", true},
        {"ftp://example.com/a.fgb", false},
        {"https://example.com/a.fgb.zip", false},
        {"https://example.com/a.csv?name=b.fgb", false},
        {"https://example.com/a.geojson", false},
        {"/data/local.fgb", false},
        {"s3:/", false},
        {"", false},
        {saved("s3://bucket/key.fgb"), true},  // a saved address is tested by the one it wraps
        {saved("s3://bucket/key.csv"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_streamable_address(c.address), c.want) << c.address;
}

TEST(StreamableAddress, LayerNameOfAnAddress) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com/data/roads.north.fgb?v=2", "roads.north"},
        {"https://example.com/data/", "layer"},
        {"https://example.com/data/.fgb", "layer"},
        {"https://example.com/x/Rivers.parquet#part", "Rivers"},
        {"s3://bucket/plain", "plain"},
        {"https://example.com/a/b.fgb?path=/c/d.fgb", "b"},
    };
    for (const auto& [address, want] : cases) EXPECT_EQ(address_layer_name(address), want) << address;
}

TEST(StreamableAddress, IndexedExtensions) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.fgb", true},       {"A.LAS", true},        {"dir/x.laz", true},  {"t.GPKG", true},
        {"p.parquet", true},   {"p.geoparquet", true}, {"x.geojson", false}, {".fgb", false},
        {"fgb", false},        {"a.fgb.zip", false},   {"dir.fgb/x", false},  {"", false},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(has_indexed_extension(path), want) << path;
}

TEST(ChunkedSource, OpensGeoJsonInPlaceAndRefusesOtherNames) {
    tests::TempDir dir;
    const std::string doc =
        R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{}}]})";
    for (const char* name : {"Roads.GEOJSON", "Roads.json"}) {
        auto opened = open_chunked_source(dir.put(name, doc).string(), std::nullopt);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FeatureProvider>>(opened)) << name;
        const auto& p = std::get<std::unique_ptr<FeatureProvider>>(opened);
        EXPECT_EQ(p->info().name, "Roads");
        EXPECT_EQ(p->info().kind, "GeoJSON");
        auto all = p->query(FeatureQuery{std::nullopt, 10});
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(all));
        EXPECT_EQ(std::get<FeatureQueryResult>(all).features.size(), 1u);
    }

    struct Refused {
        std::string name;
        std::string error;
    };
    const std::vector<Refused> refused = {
        {"archive.tar.gz", "unsupported file type: gz"},
        {".geojson", "unsupported file type: "},
        {"noextension", "unsupported file type: "},
        {"table.CSV", "unsupported file type: csv"},
    };
    for (const Refused& r : refused) {
        auto opened = open_chunked_source(dir.put(r.name, doc).string(), std::nullopt);
        ASSERT_TRUE(std::holds_alternative<DataError>(opened)) << r.name;
        EXPECT_EQ(std::get<DataError>(opened).to_text(), r.error) << r.name;
    }

    // A missing file fails with the reader's error, not a refusal.
    auto missing = open_chunked_source((dir.dir / "missing.geojson").string(), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DataError>(missing));
    EXPECT_NE(std::get<DataError>(missing).kind(), DataError::Kind::UnsupportedFileType);

    // Bytes in memory: a file name without an extension is refused with an
    // empty type.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>();
    auto none = open_indexed_source(".laz", bytes, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DataError>(none));
    EXPECT_EQ(std::get<DataError>(none).to_text(), "unsupported file type: ");
    auto gz = open_indexed_source("archive.tar.GZ", bytes, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DataError>(gz));
    EXPECT_EQ(std::get<DataError>(gz).to_text(), "unsupported file type: gz");
}

}  // namespace
}  // namespace orvella::data
