// What `info` and `layer.addData` say while they read a file, the program run
// as a user runs it with standard error on a pipe: standard output holds the
// JSON results and nothing else; standard error holds only the lines the
// reading road logs (a layer left in place names its count, a reader's notes
// come as they are) and no progress lines, since reading a file reports none.
// Counts are checked against what ogrinfo reads from the same files, and the
// delimited text and KML files are written by ogr2ogr.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_read_messages {

using namespace orvella;
using nlohmann::json;

constexpr std::string_view kInPlace =
    " features, read in place a view at a time (Load All Features loads them into memory)\n";

// A FeatureCollection of `count` points with two properties, written to
// `path`; white space before the closing bracket brings the file to at least
// `min_bytes`, so that a small collection still counts as a large file.
// `unreadable` features with an empty coordinate list come first.
void write_points(const std::string& path, std::uint64_t count, std::uint64_t min_bytes = 0,
                  std::uint64_t unreadable = 0) {
    std::string text = "{\"type\":\"FeatureCollection\",\"features\":[\n";
    char buf[192];
    for (std::uint64_t i = 0; i < unreadable + count; ++i) {
        if (i > 0) text += ",\n";
        if (i < unreadable) {
            text += R"({"type":"Feature","properties":{"id":-1},)"
                    R"("geometry":{"type":"Point","coordinates":[]}})";
            continue;
        }
        const double lon = static_cast<double>(i % 360) - 179.5;
        const double lat = static_cast<double>((i / 360) % 170) - 84.5;
        std::snprintf(buf, sizeof buf,
                      R"({"type":"Feature","properties":{"id":%llu,"name":"p%llu"},)"
                      R"("geometry":{"type":"Point","coordinates":[%.1f,%.1f]}})",
                      static_cast<unsigned long long>(i), static_cast<unsigned long long>(i), lon,
                      lat);
        text += buf;
    }
    text += '\n';
    if (text.size() < min_bytes) text.append(min_bytes - text.size(), ' ');
    text += "]}\n";
    std::ofstream(path, std::ios::binary) << text;
}

// The feature count ogrinfo reads from a file's first layer.
std::uint64_t ogr_count(const std::string& path) {
    auto summary = tests::ogrinfo_summary(path);
    EXPECT_TRUE(summary.has_value()) << (summary ? "" : summary.error());
    return summary ? summary->count : 0;
}

// Standard output read as exactly one JSON value: anything before or after
// it (a progress line, a message) fails the parse.
json only_json(const tests::ProgramRan& ran) {
    json value = json::parse(ran.out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "standard output is not one JSON value:\n" << ran.out;
    return value;
}

std::string add_data(const std::string& path, const std::string& more = "") {
    return "layer.addData={\"path\":" + json(path).dump() + more + "}";
}

// More than 32 MiB, so that the file is opened in place.
constexpr std::uint64_t kLargeFile = (std::uint64_t{32} << 20) + 4096;

TEST(ProgramReadMessages, InfoOfALargeCollectionNamesItsCountOnStandardErrorOnly) {
    if (!tests::gdal_program("ogrinfo")) GTEST_SKIP() << "gdal-bin (ogrinfo) is not installed";
    tests::TempDir dir;
    // More than 100000 features: the layer stays in place and says so.
    const std::string many = dir.at("many.geojson");
    write_points(many, 100001, kLargeFile);
    const std::uint64_t count = ogr_count(many);
    ASSERT_GT(count, 100000u);

    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", many},
                                                 {"run", "--data", many},
                                                 {"run", "--cmd", add_data(many)}}) {
        const tests::ProgramRan ran = tests::run_cli(args);
        ASSERT_EQ(ran.code, 0) << args[0] << "\n" << ran.err;
        EXPECT_EQ(ran.err,
                  "timbrelpro-gis-cli: many: " + std::to_string(count) + std::string(kInPlace))
            << args[0];
        if (args[0] == "info") {
            const json project = only_json(ran);
            ASSERT_EQ(project["layers"].size(), 1u) << ran.out;
            EXPECT_EQ(project["layers"][0]["name"], "many");
        } else if (args.size() > 2 && args[1] == "--cmd") {
            const json answer = only_json(ran);
            EXPECT_EQ(answer["features"], count);
            EXPECT_EQ(answer["streamed"], true);
        } else {
            EXPECT_EQ(ran.out, "");  // an input's answer is dropped
        }
    }

    // A large file with few features is opened in place but loaded whole:
    // nothing to say.
    const std::string few = dir.at("few.geojson");
    write_points(few, 2000, kLargeFile);
    const tests::ProgramRan ran = tests::run_cli({"run", "--cmd", add_data(few)});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    const json answer = only_json(ran);
    EXPECT_EQ(answer["features"], ogr_count(few));
    EXPECT_EQ(answer["streamed"], false);
}

TEST(ProgramReadMessages, FilesReadWholeAddWithoutAWord) {
    if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("ogrinfo"))
        GTEST_SKIP() << "gdal-bin (ogr2ogr, ogrinfo) is not installed";
    tests::TempDir dir;
    const std::string points = dir.at("points.geojson");
    write_points(points, 20000);
    const std::string csv = dir.at("points.csv");
    const std::string kml = dir.at("points.kml");
    ASSERT_TRUE(tests::run_gdal("ogr2ogr", {"-f", "CSV", "-lco", "GEOMETRY=AS_WKT", csv, points}));
    ASSERT_TRUE(tests::run_gdal("ogr2ogr", {"-f", "KML", kml, points}));

    for (const std::string& path : {points, csv, kml}) {
        const std::uint64_t count = ogr_count(path);
        ASSERT_GT(count, 0u) << path;
        // The run subcommand installs the progress reporter: reading still
        // writes no line.
        const tests::ProgramRan added = tests::run_cli({"run", "--cmd", add_data(path)});
        ASSERT_EQ(added.code, 0) << path << "\n" << added.err;
        EXPECT_EQ(added.err, "") << path;
        const json answer = only_json(added);
        EXPECT_EQ(answer["features"], count) << path;
        EXPECT_EQ(answer["layer"], 1) << path;

        const tests::ProgramRan info = tests::run_cli({"info", path});
        ASSERT_EQ(info.code, 0) << path << "\n" << info.err;
        EXPECT_EQ(info.err, "") << path;
        const json project = only_json(info);
        EXPECT_EQ(project["layers"].size(), 1u) << path;
    }
}

TEST(ProgramReadMessages, ReaderNotesComeBeforeTheCountOfALayerLeftInPlace) {
    tests::TempDir dir;
    const std::string odd = dir.at("odd.geojson");
    write_points(odd, 3, 0, 2);
    struct Case {
        std::string more;
        std::string err;
    };
    const std::vector<Case> cases = {
        // Left in place: the source's notes carry the layer's name.
        {",\"stream\":true",
         "timbrelpro-gis-cli: odd: 2 features had unreadable geometry\n"
         "timbrelpro-gis-cli: odd: 3" +
             std::string(kInPlace)},
        // Read whole: the reader's notes as they are.
        {"", "timbrelpro-gis-cli: 2 features had unreadable geometry\n"},
    };
    for (const Case& c : cases) {
        const tests::ProgramRan ran = tests::run_cli({"run", "--cmd", add_data(odd, c.more)});
        ASSERT_EQ(ran.code, 0) << c.more << "\n" << ran.err;
        EXPECT_EQ(ran.err, c.err) << c.more;
        EXPECT_EQ(only_json(ran)["features"], 3) << c.more;
    }
}

}  // namespace cli_read_messages
