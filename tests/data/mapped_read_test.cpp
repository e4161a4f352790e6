// Reading GeoJSON and delimited text files through buffers that let go of
// the pages already read gives exactly what reading the whole text gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "data/csv/csv.hpp"
#include "data/geojson/geojson.hpp"

namespace fs = std::filesystem;
using namespace orvella::data;

namespace {

// A file that exists as long as the object does. The process id in its name keeps test processes
// running side by side apart; within one process, names in use together must differ.
struct TempFile {
    fs::path path;
    TempFile(const std::string& name, const std::string& content) {
        path = fs::temp_directory_path() /
               ("orvella_mapped_" + std::to_string(::getpid()) + "_" + name);
        // The unnamed stream closes at the end of this statement, so the content is on file before
        // a reader opens it. Binary mode keeps the bytes exactly as given.
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() {
        std::error_code ec;
        // The form with an error code doesn't throw if removal fails, which matters in a
        // destructor.
        fs::remove(path, ec);
    }
};

// Takes the whole-text result as the standard: where it failed, the mapped read must fail with the
// same text; where it succeeded, data, warnings and skipped entries must match. A failed ASSERT
// leaves only this function, so the caller's loop goes on to its next text.
void expect_same(const std::variant<TableRead, DataError>& mapped,
                 const orvella::base::Result<TableRead>& whole, const std::string& what) {
    if (!whole) {
        const auto* e = std::get_if<DataError>(&mapped);
        ASSERT_NE(e, nullptr) << what;
        EXPECT_EQ(e->text(), whole.error()) << what;
        return;
    }
    const auto* r = std::get_if<TableRead>(&mapped);
    ASSERT_NE(r, nullptr) << what << ": " << std::get<DataError>(mapped).text();
    EXPECT_EQ(r->dataset.fields, whole->dataset.fields) << what;
    EXPECT_EQ(r->dataset.features(), whole->dataset.features()) << what;
    EXPECT_EQ(r->dataset.geometry_type, whole->dataset.geometry_type) << what;
    EXPECT_EQ(r->warnings, whole->warnings) << what;
    EXPECT_EQ(r->skipped, whole->skipped) << what;
}

// Pages are given back every 64 KiB, so that files of about a megabyte are
// given back many times over while they are read.
constexpr std::size_t kStep = std::size_t{64} << 10;

// About 1.2 MB of features, many release steps, with a few that the quick
// scanner leaves to the checked reader.
std::string big_collection(bool broken_end) {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 6000; ++i) {
        if (i) out += ",\n";
        out += R"({"type":"Feature","properties":{"id":)" + std::to_string(i) +
               R"(,"name":"n\u00e9 )" + std::to_string(i) + R"(","v":)" + std::to_string(i * 0.25) +
               R"(},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,)" +
               std::to_string(i) + R"(],[0,0]]]}})";
    }
    // Leaving out the last brace puts the fault at the very end, after all the features have been
    // read and many pages given back.
    out += broken_end ? "]" : "]}";
    return out;
}

// About 1.1 MB, or some 17 release steps. Both text fields are quoted: the name holds a doubled
// quote, so row 5 reads as na"me 5, and the WKT holds commas.
std::string big_table() {
    std::string out = "id,name,WKT\n";
    for (int i = 0; i < 20000; ++i) {
        out += std::to_string(i) + ",\"na\"\"me " + std::to_string(i) +
               "\",\"POLYGON((0 0,1 0,1 1,0 " + std::to_string(i) + ",0 0))\"\n";
    }
    return out;
}

TEST(MappedRead, GeoJsonSameAsWholeText) {
    const std::string texts[] = {big_collection(false), big_collection(true),
                                 R"({"type":"Feature","geometry":null})", "", "[1,2]"};
    int n = 0;
    for (const std::string& text : texts) {
        TempFile f("g" + std::to_string(n++) + ".geojson", text);
        // The small release step is passed explicitly. The label is cut to 60 characters so that a
        // failure doesn't print a megabyte of text.
        expect_same(geojson::read_file(f.path.string(), "layer", kStep),
                    geojson::read(text, "layer"), text.substr(0, 60));
    }
}

TEST(MappedRead, CsvSameAsWholeText) {
    // Besides the big table: a byte order mark before semicolon-separated text, a quote that is
    // never closed, and an empty file.
    const std::string texts[] = {big_table(), "\xEF\xBB\xBFx;y\n1;2\n", "\"a,b\n", ""};
    int n = 0;
    for (const std::string& text : texts) {
        TempFile f("c" + std::to_string(n++) + ".csv", text);
        expect_same(csv::read_file(f.path.string(), "layer", DelimitedOptions{}, kStep),
                    csv::read_table(text, "layer", DelimitedOptions{}), text.substr(0, 60));
    }
}

TEST(MappedRead, FilesThatAreNotUtf8OrMissing) {
    // The bad byte sits just after a piece boundary of the check, behind a
    // character that straddles it.
    std::string text(std::size_t{8} << 20, 'a');
    // Replaces the last of the 8 MiB of letters with a three-byte character: its first byte is the
    // last one before the 8 MiB mark and the other two follow it. The 0xFF added next can't occur
    // in valid UTF-8.
    text.replace(text.size() - 1, 3, "\xE2\x82\xAC");
    text += "\xFF";
    TempFile f("bad.geojson", text);
    for (const auto& r :
         {geojson::read_file(f.path.string(), "x"), csv::read_file(f.path.string(), "x", {})}) {
        const auto* e = std::get_if<DataError>(&r);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind(), DataError::Kind::Io);
        EXPECT_NE(e->text().find("stream did not contain valid UTF-8"), std::string::npos);
    }
    // Takes away only the bad byte. The same long text must now be read, as one row under the
    // header h, which shows that the multi-byte character wasn't what caused the refusal.
    text.pop_back();
    TempFile good("good.csv", "h\n" + text);
    const auto ok = csv::read_file(good.path.string(), "x", {});
    ASSERT_TRUE(std::holds_alternative<TableRead>(ok));
    EXPECT_EQ(std::get<TableRead>(ok).dataset.feature_count(), 1u);
    const auto missing = geojson::read_file(
        (fs::temp_directory_path() / "orvella_no_such_file.geojson").string(), "x");
    ASSERT_TRUE(std::holds_alternative<DataError>(missing));
    EXPECT_EQ(std::get<DataError>(missing).kind(), DataError::Kind::Io);
}

}  // namespace
