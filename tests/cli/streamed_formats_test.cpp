// The built program given the streamed formats: `run --data` of FlatGeobuf,
// GeoParquet and LAS files, `info` of them, and layers exported to
// FlatGeobuf and GeoParquet read back by other tools (ogrinfo, hyparquet).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "memory_cap.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_streamed_formats {

using namespace orvella;
using nlohmann::json;

const char* kCities = "/work/shared/data/world-atlas/cities.geojson";
const char* kHyparquet = "/opt/orvella-node/node_modules/hyparquet/src/index.js";

// Prints what hyparquet reads of a Parquet file: its row count, its "geo"
// metadata, its column names and the plain values of the Vatican's row.
constexpr std::string_view kHyparquetScript = R"(
import fs from 'node:fs'
const { parquetMetadata, parquetReadObjects } = await import(process.argv[3])
const buf = fs.readFileSync(process.argv[2])
const file = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength)
const meta = parquetMetadata(file)
const geo = (meta.key_value_metadata || []).find(kv => kv.key === 'geo')
const rows = await parquetReadObjects({ file, utf8: true })
const vatican = rows.find(r => r.name === 'Vatican City') || {}
const plain = Object.entries(vatican).filter(([k, v]) => typeof v !== 'object')
  .map(([k, v]) => [k, typeof v === 'bigint' ? Number(v) : v])
console.log(JSON.stringify({ rows: rows.length, geo: geo ? JSON.parse(geo.value) : null,
  columns: meta.schema.map(s => s.name), first: Object.fromEntries(plain) }))
)";

bool have_node() {
    return std::filesystem::exists("/usr/bin/node") ||
           std::filesystem::exists("/usr/local/bin/node");
}
std::string node_path() {
    return std::filesystem::exists("/usr/bin/node") ? "/usr/bin/node" : "/usr/local/bin/node";
}

// The first JSON value of the program's output.
json first_json(const std::string& out) {
    const std::size_t at = out.find_first_of("[{");
    if (at == std::string::npos) return json();
    return json::parse(out.substr(at), nullptr, false);
}

// The cities as FlatGeobuf, made by ogr2ogr.
std::optional<std::string> cities_fgb(const tests::TempDir& dir) {
    const auto ogr2ogr = tests::gdal_program("ogr2ogr");
    if (!ogr2ogr || !std::filesystem::exists(kCities)) return std::nullopt;
    const std::string out = dir.at("cities.fgb");
    if (!tests::run_program(*ogr2ogr, {"-f", "FlatGeobuf", out, kCities}).exited)
        return std::nullopt;
    return out;
}

TEST(ProgramStreamed, FlatGeobufRunsInfoAndExportsToBothFormats) {
    tests::TempDir dir;
    const auto fgb = cities_fgb(dir);
    if (!fgb) GTEST_SKIP() << "gdal-bin (ogr2ogr) or the world atlas is not installed";

    // The layer's fields come from the file's columns.
    const tests::ProgramRan fields =
        tests::run_cli({"run", "--data", *fgb, "--cmd", "layer.fields"});
    ASSERT_EQ(fields.code, 0) << fields.err;
    const json f = first_json(fields.out);
    ASSERT_TRUE(f.is_array()) << fields.out;
    std::vector<std::string> names;
    for (const auto& field : f) names.push_back(field.value("name", ""));
    EXPECT_NE(std::find(names.begin(), names.end(), "name"), names.end()) << fields.out;
    EXPECT_NE(std::find(names.begin(), names.end(), "pop_max"), names.end()) << fields.out;

    // info names the layer with its count and system.
    const tests::ProgramRan info = tests::run_cli({"info", *fgb});
    ASSERT_EQ(info.code, 0) << info.err;
    const json project = first_json(info.out);
    ASSERT_TRUE(project.is_object()) << info.out;
    ASSERT_EQ(project["layers"].size(), 1u) << info.out;
    EXPECT_EQ(project["layers"][0].value("name", ""), "cities");
    EXPECT_EQ(project["layers"][0].value("features", 0), 243);
    EXPECT_EQ(project["layers"][0].value("type", ""), "Point");

    // Export to both formats in one run.
    const std::string out_fgb = dir.at("out.fgb");
    const std::string out_pq = dir.at("out.parquet");
    const tests::ProgramRan exported = tests::run_cli(
        {"run", "--data", *fgb, "--cmd", "share.exportLayer=" + json{{"path", out_fgb}}.dump(),
         "--cmd", "share.exportLayer=" + json{{"path", out_pq}}.dump()});
    ASSERT_EQ(exported.code, 0) << exported.err;

    // ogrinfo reads our FlatGeobuf: every city, as points, with the names.
    const auto ogrinfo = tests::gdal_program("ogrinfo");
    ASSERT_TRUE(ogrinfo);
    const auto summary = tests::run_program(*ogrinfo, {"-ro", "-al", "-so", out_fgb});
    ASSERT_TRUE(summary.exited) << summary.output;
    EXPECT_NE(summary.output.find("Feature Count: 243"), std::string::npos) << summary.output;
    EXPECT_NE(summary.output.find("GEOGCRS[\"WGS 84\""), std::string::npos) << summary.output;
    EXPECT_NE(summary.output.find("pop_max"), std::string::npos) << summary.output;
    const auto vatican = tests::run_program(
        *ogrinfo, {"-ro", "-al", "-q", "-where", "name = 'Vatican City'", out_fgb});
    ASSERT_TRUE(vatican.exited) << vatican.output;
    EXPECT_NE(vatican.output.find("POINT (12.453 41.903)"), std::string::npos) << vatican.output;
    // Its index answers box queries as ogr2ogr's own file does.
    auto count_in = [&](const std::string& file, const std::vector<std::string>& box) {
        std::vector<std::string> args{"-ro", "-al", "-so", "-spat"};
        args.insert(args.end(), box.begin(), box.end());
        args.push_back(file);
        const auto r = tests::run_program(*ogrinfo, args);
        EXPECT_TRUE(r.exited) << r.output;
        const std::size_t at = r.output.find("Feature Count: ");
        return at == std::string::npos ? std::string("none")
                                       : r.output.substr(at, r.output.find('\n', at) - at);
    };
    const std::vector<std::vector<std::string>> boxes = {{"12", "41", "13", "44"},
                                                         {"-180", "-90", "0", "0"},
                                                         {"100", "0", "180", "70"},
                                                         {"0", "0", "0.1", "0.1"}};
    for (const auto& box : boxes)
        EXPECT_EQ(count_in(out_fgb, box), count_in(*fgb, box)) << box[0] << " " << box[1];

    // hyparquet reads our GeoParquet: every row, the geo metadata and values.
    if (!have_node() || !std::filesystem::exists(kHyparquet))
        GTEST_SKIP() << "node or hyparquet is not installed";
    const auto script = dir.put("read.mjs", kHyparquetScript);
    const auto read = tests::run_program(node_path(), {script.string(), out_pq, kHyparquet});
    ASSERT_TRUE(read.exited) << read.output;
    const json pq = json::parse(read.output, nullptr, false);
    ASSERT_TRUE(pq.is_object()) << read.output;
    EXPECT_EQ(pq["rows"], 243);
    ASSERT_TRUE(pq["geo"].is_object()) << read.output;
    const std::string primary = pq["geo"].value("primary_column", "");
    EXPECT_TRUE(pq["geo"]["columns"].contains(primary)) << read.output;
    EXPECT_EQ(pq["first"].value("adm0name", ""), "Vatican (Holy See)") << read.output;
    EXPECT_EQ(pq["first"].value("pop_max", 0), 832) << read.output;
    EXPECT_EQ(pq["geo"].value("version", ""), "1.1.0") << read.output;

    // And the program reads it back in place.
    const tests::ProgramRan back = tests::run_cli({"info", out_pq});
    ASSERT_EQ(back.code, 0) << back.err;
    const json again = first_json(back.out);
    ASSERT_TRUE(again.is_object()) << back.out;
    ASSERT_EQ(again["layers"].size(), 1u) << back.out;
    EXPECT_EQ(again["layers"][0].value("name", ""), "out");
    EXPECT_EQ(again["layers"][0].value("features", 0), 243);
    EXPECT_NE(again["layers"][0]["fields"].dump().find("pop_max"), std::string::npos) << back.out;
}

TEST(ProgramStreamed, ProjectedExportsGoToFlatGeobufButNotGeoParquet) {
    tests::TempDir dir;
    const auto fgb = cities_fgb(dir);
    if (!fgb) GTEST_SKIP() << "gdal-bin (ogr2ogr) or the world atlas is not installed";
    const std::string out_pq = dir.at("out.parquet");
    const tests::ProgramRan r = tests::run_cli(
        {"run", "--data", *fgb, "--cmd",
         "share.exportLayer=" + json{{"path", out_pq}, {"crs", "EPSG:3857"}}.dump()});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("(it holds longitude/latitude only)"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out_pq));

    // FlatGeobuf holds the projected coordinates and names the system.
    const std::string out_fgb = dir.at("mercator.fgb");
    const tests::ProgramRan m = tests::run_cli(
        {"run", "--data", *fgb, "--cmd",
         "share.exportLayer=" + json{{"path", out_fgb}, {"crs", "EPSG:3857"}}.dump()});
    ASSERT_EQ(m.code, 0) << m.err;
    const auto ogrinfo = tests::gdal_program("ogrinfo");
    ASSERT_TRUE(ogrinfo);
    const auto summary = tests::run_program(*ogrinfo, {"-ro", "-al", "-so", out_fgb});
    ASSERT_TRUE(summary.exited) << summary.output;
    EXPECT_NE(summary.output.find("ID[\"EPSG\",3857]"), std::string::npos) << summary.output;
    const auto vatican = tests::run_program(
        *ogrinfo, {"-ro", "-al", "-q", "-where", "name = 'Vatican City'", out_fgb});
    ASSERT_TRUE(vatican.exited) << vatican.output;
    // 12.453 degrees east on the sphere of 6,378,137 m, and 41.903 north.
    EXPECT_NE(vatican.output.find("POINT (1386261.6"), std::string::npos) << vatican.output;
    EXPECT_NE(vatican.output.find(" 5146460.3"), std::string::npos) << vatican.output;
}

using Bytes = std::vector<std::uint8_t>;

void put_le(Bytes& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_f64(Bytes& b, std::size_t at, double d) {
    std::uint64_t u = 0;
    std::memcpy(&u, &d, 8);
    put_le(b, at, u, 8);
}

// A LAS 1.2 file of point format 0 holding a 10 by 10 grid of points around
// (10, 50), longitude/latitude at a scale of 1e-7.
std::string las_grid() {
    constexpr std::size_t kHeader = 227, kRecord = 20, kCount = 100;
    Bytes b(kHeader + kRecord * kCount, 0);
    std::memcpy(b.data(), "LASF", 4);
    b[24] = 1;
    b[25] = 2;
    put_le(b, 94, kHeader, 2);
    put_le(b, 96, kHeader, 4);
    put_le(b, 105, kRecord, 2);
    put_le(b, 107, kCount, 4);
    put_le(b, 111, kCount, 4);
    for (std::size_t i = 131; i < 155; i += 8) put_f64(b, i, 1e-7);
    for (std::size_t i = 0; i < kCount; ++i) {
        const std::size_t at = kHeader + kRecord * i;
        put_le(b, at, static_cast<std::uint32_t>(100000000 + 100000 * static_cast<int>(i % 10)), 4);
        put_le(b, at + 4, static_cast<std::uint32_t>(500000000 + 100000 * static_cast<int>(i / 10)),
               4);
        put_le(b, at + 8, static_cast<std::uint32_t>(1000 * i), 4);
        b[at + 14] = 0x09;  // return 1 of 1
    }
    put_f64(b, 179, 10.09);
    put_f64(b, 187, 10.0);
    put_f64(b, 195, 50.09);
    put_f64(b, 203, 50.0);
    put_f64(b, 211, 0.099);
    put_f64(b, 219, 0.0);
    return std::string(b.begin(), b.end());
}

TEST(ProgramStreamed, PointCloudAddedInPlace) {
    tests::TempDir dir;
    const auto las = dir.put("scan.las", las_grid());
    const tests::ProgramRan info = tests::run_cli({"info", las.string()});
    ASSERT_EQ(info.code, 0) << info.err;
    // A point cloud is always read in place, a view at a time.
    EXPECT_NE(info.err.find("scan: 100 features, read in place"), std::string::npos) << info.err;
    const json project = first_json(info.out);
    ASSERT_TRUE(project.is_object()) << info.out;
    ASSERT_EQ(project["layers"].size(), 1u) << info.out;
    const json& layer = project["layers"][0];
    EXPECT_EQ(layer.value("name", ""), "scan");
    EXPECT_EQ(layer.value("type", ""), "Point");
    // The count is of the features held in memory: no view has been read
    // yet (the file's total is told in the line above).
    EXPECT_EQ(layer.value("features", -1), 0) << info.out;
    EXPECT_EQ(layer["extent"], json::array({10.0, 50.0, 10.09, 50.09})) << info.out;
    EXPECT_NE(layer["fields"].dump().find("intensity"), std::string::npos) << info.out;

    // A name the readers do not know is refused.
    const auto other = dir.put("scan.lax", "x");
    const tests::ProgramRan refused = tests::run_cli({"run", "--data", other.string()});
    EXPECT_NE(refused.code, 0);
}

}  // namespace cli_streamed_formats
