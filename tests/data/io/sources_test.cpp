// Deciding by name what opens as a streamed source, and opening files on disk.
#include "data/io/sources.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/fgb/write.hpp"
#include "data/io/paths.hpp"
#include "data/las/laz_encoder.hpp"
#include "data/parquet/write.hpp"
#include "data/provider.hpp"
#include "data/remote/file_fetcher.hpp"
#include "data/remote/remote.hpp"
#include "data/remote/remote_testing.hpp"
#include "data/s3_address.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace {

// The extension is read from the path after the query and fragment are cut off, so "a.fgb?.csv"
// streams while "a.csv?name=b.fgb" does not. The scheme and the extension match in either letter
// case. A local path such as "/data/local.fgb" is refused although its extension would do, because
// there is no http, https or s3 scheme in front.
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
    // The name is the last path segment, without query or fragment, minus its final extension:
    // "roads.north.fgb?v=2" loses ".fgb" and keeps the inner dot. When nothing is left, as for a
    // trailing slash or a bare ".fgb", the fallback is "layer". The slashes inside
    // "?path=/c/d.fgb" must not count as path separators, or the answer would be "d" instead of
    // "b".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com/data/roads.north.fgb?v=2", "roads.north"},
        {"https://example.com/data/", "layer"},
        {"https://example.com/data/.fgb", "layer"},
        {"https://example.com/x/Rivers.parquet#part", "Rivers"},
        {"s3://bucket/plain", "plain"},
        {"https://example.com/a/b.fgb?path=/c/d.fgb", "b"},
    };
    for (const auto& [address, want] : cases)
        EXPECT_EQ(address_layer_name(address), want) << address;
}

TEST(StreamableAddress, IndexedExtensions) {
    // These are plain paths with no scheme. The last component alone counts, so the dot in
    // "dir.fgb/x" gives no extension, and ".fgb" is a name with nothing before its dot and
    // therefore has none either. With two extensions the last one decides: "a.fgb.zip" is a zip.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.fgb", true},     {"A.LAS", true},        {"dir/x.laz", true},  {"t.GPKG", true},
        {"p.parquet", true}, {"p.geoparquet", true}, {"x.geojson", false}, {".fgb", false},
        {"fgb", false},      {"a.fgb.zip", false},   {"dir.fgb/x", false}, {"", false},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(has_indexed_extension(path), want) << path;
}

TEST(ChunkedSource, OpensGeoJsonInPlaceAndRefusesOtherNames) {
    tests::TempDir dir;
    const std::string doc =
        R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{}}]})";
    for (const char* name : {"Roads.GEOJSON", "Roads.json"}) {
        // Both spellings must end in the same provider kind and in the layer name "Roads": the
        // extension is matched without regard to case, while the stem keeps its own.
        auto opened = open_chunked_source(dir.put(name, doc).string(), std::nullopt);
        // The alternative is asserted first because std::get throws when the variant holds the
        // other one, which would hide the real error.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FeatureProvider>>(opened)) << name;
        const auto& p = std::get<std::unique_ptr<FeatureProvider>>(opened);
        EXPECT_EQ(p->info().name, "Roads");
        EXPECT_EQ(p->info().kind, "GeoJSON");
        // No extent is given, so the query covers the whole document and must return its one
        // feature.
        auto all = p->query(FeatureQuery{std::nullopt, 10});
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(all));
        EXPECT_EQ(std::get<FeatureQueryResult>(all).features.size(), 1u);
    }

    struct Refused {
        std::string name;
        std::string error;
    };
    // The files written for these names contain the same valid GeoJSON as above, so a refusal can
    // come from the name alone. The error quotes the last extension in lower case ("table.CSV"
    // gives "csv") and ends after the colon and space when the name has no extension.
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
    // The name passes the extension test here, so the failure has to arise later, when the file is
    // read. An UnsupportedFileType would mean the two stages were mixed up.
    EXPECT_NE(std::get<DataError>(missing).kind(), DataError::Kind::UnsupportedFileType);

    // Bytes in memory: a file name without an extension is refused with an
    // empty type.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>();
    // The vector is empty but not null. The expected message is about the type, so the name has to
    // be judged before the lack of content is reported.
    auto none = open_indexed_source(".laz", bytes, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DataError>(none));
    EXPECT_EQ(std::get<DataError>(none).to_text(), "unsupported file type: ");
    auto gz = open_indexed_source("archive.tar.GZ", bytes, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DataError>(gz));
    EXPECT_EQ(std::get<DataError>(gz).to_text(), "unsupported file type: gz");
}

}  // namespace

namespace sources_open_test {

using Bytes = std::vector<std::uint8_t>;

// A LAS 1.2 file of point format 0 (LASzip-compressed when asked) holding
// the points (lon, lat) at a scale of 1e-7, made by the test encoder.
Bytes las_file(const std::vector<geom::Coord>& points, bool compressed) {
    // The bounds start inverted, minimum at 1e9 and maximum at -1e9, so that the first point
    // replaces both. With an empty list of points they would stay inverted.
    las::lazenc::LasSpec spec;
    spec.compressed = compressed;
    for (double& s : spec.scale) s = 1e-7;
    spec.min[0] = spec.min[1] = 1e9;
    spec.max[0] = spec.max[1] = -1e9;
    std::vector<Bytes> records;
    // Point format 0 has a fixed smallest record, and this one length serves for each record made
    // below.
    const std::uint16_t length = las::lazenc::min_record_length(0);
    for (const geom::Coord& c : points) {
        las::lazenc::RecordFields f;
        // LAS stores coordinates as scaled 32-bit integers: 1.5 degrees at 1e-7 becomes 15000000.
        // At this scale the type reaches about 214.7 degrees either way, enough for longitudes.
        // lround is needed because a plain cast would cut a product such as 14999999.9999 down by
        // one.
        f.x = static_cast<std::int32_t>(std::lround(c.x * 1e7));
        f.y = static_cast<std::int32_t>(std::lround(c.y * 1e7));
        // The low three bits hold the return number and the next three the number of returns, so
        // 0x09 is 1 + (1 << 3).
        f.flags = 0x09;  // return 1 of 1
        records.push_back(las::lazenc::make_record(0, length, f));
        // The bounds follow the unrounded coordinates. The three points used below give x from
        // -10.25 to 3.0 and y from 2.5 to 20.5.
        spec.min[0] = std::min(spec.min[0], c.x), spec.max[0] = std::max(spec.max[0], c.x);
        spec.min[1] = std::min(spec.min[1], c.y), spec.max[1] = std::max(spec.max[1], c.y);
    }
    return las::lazenc::write_las(spec, records);
}

// Three named points as GeoParquet, made by the system's own writer.
Bytes parquet_file() {
    Dataset ds("cities", geom::GeometryType::Point, {Field{"name", FieldType::Text, std::nullopt}});
    ds.push_feature(geom::Geometry::point(2.35, 48.85), {Value::text("Paris")});
    ds.push_feature(geom::Geometry::point(-0.13, 51.51), {Value::text("London")});
    ds.push_feature(geom::Geometry::point(13.4, 52.52), {Value::text("Berlin")});
    auto written = parquet::write_dataset(ds);
    EXPECT_TRUE(std::holds_alternative<Bytes>(written));
    // GoogleTest's ASSERT macros need a function returning void, so this helper records the
    // failure with EXPECT and hands back empty bytes. Callers therefore have to check for
    // emptiness before they use the result.
    return std::holds_alternative<Bytes>(written) ? std::get<Bytes>(written) : Bytes{};
}

std::string as_text(const Bytes& b) {
    // Built from iterators and not from a C string, so zero bytes inside the binary formats are
    // kept.
    return std::string(b.begin(), b.end());
}

std::size_t count_all(const FeatureProvider& p) {
    // The query has no extent and asks for 100, far above the three features of the test files. A
    // failed query is recorded and counted as 0, so the caller's comparison fails as well.
    auto r = p.query(FeatureQuery{std::nullopt, 100});
    EXPECT_TRUE(std::holds_alternative<FeatureQueryResult>(r));
    return std::holds_alternative<FeatureQueryResult>(r)
               ? std::get<FeatureQueryResult>(r).features.size()
               : 0;
}

// The same bytes are opened from memory and from disk, and both ways must agree on kind, layer
// name and feature count. The memory path gets a bare file name and the disk path a full path, so
// the layer name has to come from the last component in both.
TEST(StreamedOpeners, PointCloudsAndGeoParquetFromBytesAndFiles) {
    tests::TempDir dir;
    const std::vector<geom::Coord> points{{1.5, 2.5}, {3.0, 4.0}, {-10.25, 20.5}};
    const Bytes las = las_file(points, false);
    const Bytes laz = las_file(points, true);
    const Bytes pq = parquet_file();
    ASSERT_FALSE(pq.empty());
    struct Case {
        std::string name;
        // Points at one of the byte vectors above, which outlive the table; the two GeoParquet
        // names share one vector.
        const Bytes* bytes;
        std::string kind;
        std::size_t count;
        std::string layer;
    };
    const std::vector<Case> cases = {
        {"Scan.LAS", &las, "LiDAR", 3, "Scan"},
        {"packed.laz", &laz, "LiDAR", 3, "packed"},
        {"cities.parquet", &pq, "GeoParquet", 3, "cities"},
        {"Towns.GeoParquet", &pq, "GeoParquet", 3, "Towns"},
    };
    for (const Case& c : cases) {
        auto shared = std::make_shared<const Bytes>(*c.bytes);
        auto in_memory = open_indexed_source(c.name, shared, std::nullopt);
        // The text after << is evaluated only when the assertion fails, so the std::get<DataError>
        // in it is not reached while the variant holds a provider.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FeatureProvider>>(in_memory))
            << c.name << ": " << std::get<DataError>(in_memory).to_text();
        auto on_disk =
            open_chunked_source(dir.put(c.name, as_text(*c.bytes)).string(), std::nullopt);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FeatureProvider>>(on_disk))
            << c.name << ": " << std::get<DataError>(on_disk).to_text();
        for (const auto* opened : {&in_memory, &on_disk}) {
            const auto& p = *std::get<std::unique_ptr<FeatureProvider>>(*opened);
            EXPECT_EQ(p.info().kind, c.kind) << c.name;
            EXPECT_EQ(p.info().name, c.layer) << c.name;
            EXPECT_EQ(count_all(p), c.count) << c.name;
        }
        // Listing the layers must give the same name as opening the file, as a list of exactly
        // one.
        auto layers = list_file_layers(dir.at(c.name));
        ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(layers)) << c.name;
        EXPECT_EQ(std::get<std::vector<std::string>>(layers), std::vector<std::string>{c.layer});
    }

    // A GeoPackage and a shapefile (any letter case) go to their own
    // readers, whose errors pass unchanged.
    {
        // One byte of content is enough, since the name picks the reader and the reader then finds
        // no GeoPackage tables.
        auto opened = open_chunked_source(dir.put("t.gpkg", "x").string(), std::nullopt);
        ASSERT_TRUE(std::holds_alternative<DataError>(opened));
        EXPECT_EQ(std::get<DataError>(opened).to_text(),
                  "not a GeoPackage: no such table: gpkg_geometry_columns");
        auto layers = list_file_layers(dir.at("t.gpkg"));
        ASSERT_TRUE(std::holds_alternative<DataError>(layers));
        EXPECT_EQ(std::get<DataError>(layers).to_text(),
                  "not a GeoPackage: no such table: gpkg_geometry_columns");
    }
    {
        // The missing .dbf is reported, not the senseless one-byte content of the .SHP. The
        // expected path has the shapefile's stem with a lower-case "dbf", although the given
        // extension is in capitals.
        const std::string shp = dir.put("s.SHP", "x").string();
        auto opened = open_chunked_source(shp, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<DataError>(opened));
        EXPECT_EQ(std::get<DataError>(opened).to_text(),
                  "Shapefile: " + dir.at("s.dbf") + " is missing");
        ASSERT_TRUE(std::holds_alternative<DataError>(list_file_layers(shp)));
    }
    // An empty buffer in memory leads to the same message as the one-byte file on disk above.
    auto gpkg = open_indexed_source("t.GPKG", std::make_shared<const Bytes>(), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DataError>(gpkg));
    EXPECT_EQ(std::get<DataError>(gpkg).to_text(),
              "not a GeoPackage: no such table: gpkg_geometry_columns");
    // Two bytes cannot hold the four-letter signature "LASF". The wording is left open and the
    // test asks just for some text.
    auto broken = open_indexed_source("broken.laz", std::make_shared<const Bytes>(Bytes{'L', 'A'}),
                                      std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DataError>(broken));
    EXPECT_FALSE(std::get<DataError>(broken).to_text().empty());
    // No bytes at all is an error for every reader, not a crash.
    for (const char* name : {"scan.las", "scan.laz", "t.parquet", "t.geoparquet", "t.fgb"}) {
        // A null pointer, unlike the empty vector used elsewhere in these tests. The readers
        // behind these names have to check it before dereferencing, and they share one message.
        auto none = open_indexed_source(name, nullptr, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<DataError>(none)) << name;
        EXPECT_EQ(std::get<DataError>(none).to_text(), "no bytes") << name;
    }
}

TEST(StreamedOpeners, AddressesOfOtherFormatsAreRefusedAtOnce) {
    // The path ends in GeoJSON, and the "fgb" in the query must not rescue it. Unlike the refusals
    // for local names, the message quotes the whole address with its letter case and query intact.
    const std::string address = "https://example.com/data/Roads.GeoJSON?fgb=1";
    const std::string want = "unsupported file type: " + address +
                             ": only FlatGeobuf and GeoParquet are read in place by address";
    // No fetcher is installed in this test, so neither call can rely on served bytes. The call
    // taking a remote file and the one taking an address must give the same text.
    auto direct = open_remote_source(remote::file(address));
    ASSERT_TRUE(std::holds_alternative<DataError>(direct));
    EXPECT_EQ(std::get<DataError>(direct).to_text(), want);
    auto waited = open_address_source(address);
    ASSERT_TRUE(std::holds_alternative<DataError>(waited));
    EXPECT_EQ(std::get<DataError>(waited).to_text(), want);
}

// The three cities as FlatGeobuf, made by the system's own writer.
Bytes flatgeobuf_file() {
    // The layer name "cities" goes into the FlatGeobuf header. It differs from the name in the
    // address under which the bytes are served below. This writer also has to be told the
    // coordinate system.
    Dataset ds("cities", geom::GeometryType::Point, {Field{"name", FieldType::Text, std::nullopt}});
    ds.push_feature(geom::Geometry::point(2.35, 48.85), {Value::text("Paris")});
    ds.push_feature(geom::Geometry::point(-0.13, 51.51), {Value::text("London")});
    ds.push_feature(geom::Geometry::point(13.4, 52.52), {Value::text("Berlin")});
    auto written = fgb::write_dataset(ds, Crs::lonlat());
    EXPECT_TRUE(std::holds_alternative<Bytes>(written));
    return std::holds_alternative<Bytes>(written) ? std::get<Bytes>(written) : Bytes{};
}

TEST(StreamedOpeners, ByAddressThroughTheReadDriver) {
    struct Case {
        std::string address;
        Bytes bytes;
        std::string kind;
        // Compared for the GeoParquet rows, whose name is derived from the address.
        std::string layer;
    };
    const std::vector<Case> cases = {
        {"https://example.com/sets/Cities.parquet?v=1", parquet_file(), "GeoParquet", "Cities"},
        {"s3://bucket/sets/towns.GEOPARQUET#x", parquet_file(), "GeoParquet", "towns"},
        {"https://example.com/sets/roads.north.FGB?v=1", flatgeobuf_file(), "FlatGeobuf",
         "roads.north"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty());
        // The setup order matters: the fetcher that serves the bytes is installed and the
        // remembered remote state dropped before the address is opened, so that the answer comes
        // from this case's bytes.
        tests::FileFetcher served(c.bytes);
        tests::FetcherScope installed(served.fetcher());
        remote::forget_all();

        auto opened = open_address_source(c.address);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<FeatureProvider>>(opened))
            << c.address << ": " << std::get<DataError>(opened).to_text();
        const auto source = std::get<std::shared_ptr<FeatureProvider>>(opened);
        EXPECT_EQ(source->info().kind, c.kind) << c.address;
        // The FlatGeobuf header's own name wins over the address's.
        if (c.kind == "GeoParquet") {
            EXPECT_EQ(source->info().name, c.layer) << c.address;
        }
        // The provider must still know its remote file, which shows that it is not a local copy
        // posing as the source.
        ASSERT_TRUE(source->remote_file()) << c.address;

        // A box around Paris and London.
        const FeatureQuery west{geom::Extent{-1, 48, 3, 52}, 10};
        auto rows = provider::query_with_remote_wait(source, west);
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(rows))
            << c.address << ": " << std::get<DataError>(rows).to_text();
        EXPECT_EQ(std::get<FeatureQueryResult>(rows).features.size(), 2u) << c.address;

        if (c.kind == "GeoParquet") {
            // This query goes by address and not through the opened source, and names the columns
            // it wants. It must find the same two rows and describe the requested column first.
            auto with_columns = remote_parquet_query(c.address, {"name"}, west);
            ASSERT_TRUE(std::holds_alternative<RemoteParquetRows>(with_columns))
                << std::get<DataError>(with_columns).to_text();
            const auto& got = std::get<RemoteParquetRows>(with_columns);
            EXPECT_EQ(got.result.features.size(), 2u);
            ASSERT_FALSE(got.fields.empty());
            EXPECT_EQ(got.fields[0].name, "name");
        }
        // Fetches are joined before the state is forgotten. At the end of the loop body
        // "installed" is destroyed before "served", as locals go in reverse order, so the
        // installed fetcher does not outlive its bytes.
        served.join();
        remote::forget_all();
    }
}

TEST(StreamedOpeners, GeodatabaseFolders) {
    // A member is "timestamps", "gdb", or a lower-case "a" with eight hexadecimal digits and one
    // known extension. The digits and the extension may be in either case, the leading "a" may
    // not: "a0000000B.GDBTABLE" passes and "A0000000B.GDBTABLE" does not. The parent must end in
    // .gdb with something before the dot, and it is returned as written, with its leading path.
    // Both kinds of slash separate.
    const std::vector<std::pair<std::string, std::optional<std::string>>> members = {
        {"city.gdb\\a0000000b.gdbtable", "city.gdb"},
        {"city\\a0000000b.gdbtable", std::nullopt},
        {"city.gdb\\a000000zz.gdbtable", std::nullopt},
        {"city.gdb\\A0000000B.GDBTABLE", std::nullopt},
        {"city.gdb\\a0000000B.GDBTABLE", "city.gdb"},
        {"/d/City.GDB/timestamps", "/d/City.GDB"},
        {"/d/city.gdb/gdb", "/d/city.gdb"},
        {"/d/city.gdb/a00000001.gdbindexes", "/d/city.gdb"},
        {"/d/city.gdb/a00000001.gdbtable.bak", std::nullopt},
        {"city.gdb/a00000001.junk.gdbtable", std::nullopt},
        {"city.gdb/a00000001.Gdbtablx", "city.gdb"},
        {"/d/.gdb/a00000001.gdbtable", std::nullopt},
        {"a00000001.gdbtable", std::nullopt},
    };
    for (const auto& [path, folder] : members) EXPECT_EQ(gdb_folder_of(path), folder) << path;

    // Trailing separators of either kind are ignored, even several: the third literal reads
    // d\x.Gdb followed by two backslashes.
    const std::vector<std::pair<std::string, bool>> folders = {
        {"x.gdb", true}, {"X.GDB/", true},     {"d\\x.Gdb\\\\", true},
        {".gdb", false}, {"x.gdb.zip", false}, {"gdb", false},
    };
    for (const auto& [path, want] : folders) EXPECT_EQ(is_gdb_folder(path), want) << path;
}

TEST(SourceNotes, LabelledWithTheSourceName) {
    SourceInfo info;
    info.name = "roads";
    EXPECT_TRUE(provider::source_notes(info).empty());
    // One note comes out per warning, in the same order, each with the source name in front;
    // without warnings the list is empty.
    info.warnings = {"A", "B"};
    EXPECT_EQ(provider::source_notes(info), (std::vector<std::string>{"roads: A", "roads: B"}));
}

}  // namespace sources_open_test

}  // namespace orvella::data
