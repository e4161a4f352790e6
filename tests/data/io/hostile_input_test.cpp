// Files made the way an attacker would make them, through the one opening
// road: each must end in a clear error (or a layer) without ending the process
// or taking more than a bounded amount of memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "data/geojson/geojson.hpp"
#include "data/io/vector_io.hpp"
#include "data/spreadsheet/workbook_builders.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The opening road in a fresh process that may map `extra` bytes more than it
// does at start.
orvella::tests::ProgramRun open_capped(std::uint64_t extra, const fs::path& path) {
    return orvella::tests::run_program(ORVELLA_OPEN_CAPPED, {std::to_string(extra), path.string()});
}

std::string open_text(const fs::path& path) {
    auto r = orvella::data::io::open_path(path);
    if (!r) return r.error().to_text();
    return "read " + std::to_string(r->dataset.feature_count()) + " features";
}

}  // namespace

TEST(HostileInput, OnlyRegularFilesAreOpenedAsData) {
    orvella::tests::TempDir t;
    // Pipes without a writer must neither block the open nor read as empty
    // layers; a device and a folder named like data files are refused too.
    std::vector<fs::path> specials;
    for (const char* name :
         {"live.csv", "live.geojson", "live.json", "live.xlsx", "live.topojson"}) {
        ASSERT_EQ(::mkfifo((t.dir / name).c_str(), 0600), 0);
        specials.push_back(t.dir / name);
    }
    fs::create_symlink("/dev/zero", t.dir / "zero.csv");
    specials.push_back(t.dir / "zero.csv");
    fs::create_directory(t.dir / "folder.geojson");
    specials.push_back(t.dir / "folder.geojson");
    for (const fs::path& p : specials) {
        EXPECT_EQ(open_text(p), "i/o: " + p.string() + " is not a regular file");
    }
    // Read in place, whether read whole or walked from disk.
    for (std::uint64_t whole_read_limit : {std::uint64_t{1} << 20, std::uint64_t{0}}) {
        auto source = orvella::data::geojson::GeoJsonSource::open(t.dir / "live.geojson", "live",
                                                                  whole_read_limit);
        ASSERT_TRUE(std::holds_alternative<orvella::data::DataError>(source));
        EXPECT_EQ(std::get<orvella::data::DataError>(source).to_text(),
                  "i/o: " + (t.dir / "live.geojson").string() + " is not a regular file");
    }
}

TEST(HostileInput, RunningOutOfMemoryIsAnErrorOfTheFile) {
    if (!orvella::tests::kMemoryCapAvailable)
        GTEST_SKIP() << "no address-space cap beside a sanitizer";
    orvella::tests::TempDir t;
    std::string csv = "name,lon,lat\n";
    for (int i = 0; i < 300000; ++i) csv += "place number " + std::to_string(i) + ",1.5,2.5\n";
    const fs::path path = t.put("many.csv", csv);
    // Room for the text, not for the layer built from it.
    const auto run = open_capped(csv.size() * 2, path);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.output, path.string() + ": not enough memory to read this file");
}

namespace {

// A FeatureCollection whose feature i has the one property "k<i>" and no geometry.
std::string sparse_schema_collection(int features) {
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < features; ++i) {
        if (i) text += ',';
        text += R"({"type":"Feature","properties":{"k)" + std::to_string(i) +
                R"(":1},"geometry":null})";
    }
    return text + "]}";
}

// A header of `columns` names over `rows` one-letter lines.
std::string wide_header_table(int columns, int rows) {
    std::string text;
    for (int i = 0; i < columns; ++i) text += (i ? ",c" : "c") + std::to_string(i);
    text += '\n';
    for (int i = 0; i < rows; ++i) text += "x\n";
    return text;
}

// About `bytes` of point features, the closing "]}" left out.
std::string cut_collection(std::size_t bytes) {
    std::string text = R"({"type":"FeatureCollection","features":[)";
    const std::string feature =
        R"({"type":"Feature","properties":{"name":"a place","pop":12345},"geometry":{"type":"Point","coordinates":[12.5,41.9]}})";
    while (text.size() < bytes) text += feature + ",";
    text.back() = ']';
    return text;  // no closing brace
}

// One arc of 1,000 points named by `references` LineStrings.
std::string shared_arc_topology(int references) {
    std::string text = R"({"type":"Topology","arcs":[[)";
    for (int i = 0; i < 1000; ++i) text += (i ? ",[" : "[") + std::to_string(i) + ",0]";
    text += R"(]],"objects":{"a":{"type":"GeometryCollection","geometries":[)";
    for (int i = 0; i < references; ++i)
        text += (i ? "," : "") + std::string(R"({"type":"LineString","arcs":[0]})");
    return text + "]}}}";
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// One megabyte of text in 100 × 100 repeated cells.
std::string repeated_text_workbook() {
    return text_of(orvella::tests::ods_with_content(
        "<table:table table:name=\"T\"><table:table-row><table:table-cell "
        "office:value-type=\"string\">"
        "<text:p>h</text:p></table:table-cell></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"100\"><table:table-cell "
        "table:number-columns-repeated=\"100\" "
        "office:value-type=\"string\" office:string-value=\"" +
        std::string(std::size_t{1} << 20, 'z') + "\"/></table:table-row></table:table>"));
}

// One 10 MiB shared string named by 2,000 cells.
std::string shared_text_workbook() {
    std::string sheet =
        "<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>h</t></is></c></row>";
    for (int r = 2; r <= 2001; ++r)
        sheet += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
    sheet += "</sheetData></worksheet>";
    return text_of(orvella::tests::workbook_xlsx(
        orvella::tests::bytes_of(sheet),
        "<sst><si><t>" + std::string(std::size_t{10} << 20, 'y') + "</t></si></sst>"));
}

// 20,000 rows of 1,000 numbers from a few hundred bytes.
std::string repeated_numbers_workbook() {
    return text_of(orvella::tests::ods_with_content(
        "<table:table table:name=\"N\"><table:table-row table:number-rows-repeated=\"20000\">"
        "<table:table-cell table:number-columns-repeated=\"1000\" office:value-type=\"float\" "
        "office:value=\"1\"/>"
        "</table:table-row></table:table>"));
}

struct HostileCase {
    std::string file;
    std::function<std::string()> make;
    std::string expected;  // a part of the error text
};

}  // namespace

TEST(HostileInput, AmplifyingFilesFailWithinAGigabyte) {
    if (!orvella::tests::kMemoryCapAvailable)
        GTEST_SKIP() << "no address-space cap beside a sanitizer";
    const std::vector<HostileCase> cases = {
        {"sparse8k.geojson", [] { return sparse_schema_collection(8000); },
         "GeoJSON: the attribute table would hold"},
        {"sparse16k.geojson", [] { return sparse_schema_collection(16000); }, "table cell limit"},
        {"wide.csv", [] { return wide_header_table(1'000'000, 400); },
         "CSV: the attribute table would hold 9 rows"},
        {"cut.geojson", [] { return cut_collection(std::size_t{24} << 20); },
         "GeoJSON: EOF while parsing"},
        {"arcs.topojson", [] { return shared_arc_topology(20000); },
         "the referenced-point limit for this file"},
        {"text-repeat.ods", repeated_text_workbook,
         "sheet 'T': the text copied into cells would take more than"},
        {"shared.xlsx", shared_text_workbook,
         "sheet 'S': the text copied into cells would take more than"},
        {"numbers.ods", repeated_numbers_workbook,
         "sheet 'N': the attribute table would hold 20000 rows × 1000"},
    };
    orvella::tests::TempDir t;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    for (const HostileCase& c : cases) {
        const std::filesystem::path path = t.put(c.file, c.make());
        const auto run = open_capped(kGiB, path);
        ASSERT_TRUE(run.exited) << c.file << ": " << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << c.file << ": " << run.output;
        EXPECT_LT(run.peak_bytes, kGiB) << c.file;
        std::filesystem::remove(path);
    }
}
