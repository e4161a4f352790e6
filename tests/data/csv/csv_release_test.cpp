// Reading a delimited file while its pages are given back: with a small
// release step the file spans many steps, every row is longer than a page (so
// the row in use at each giving back crosses a page boundary), and the rows
// read are GDAL's rows of the same file, one by one.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "data/csv/csv.hpp"
#include "data/gdal_rows.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace {

constexpr std::size_t kStep = std::size_t{64} << 10;
constexpr std::size_t kRows = 260;

// A name cell of row i: plain, quoted with doubled quotes (a cell the reader
// copies), or quoted over two lines with a delimiter inside.
std::string name_cell(std::size_t i) {
    if (i % 3 == 1) return "\"say \"\"hi\"\" " + std::to_string(i) + "\"";
    if (i % 5 == 2) return "\"first line, " + std::to_string(i) + "\nsecond line\"";
    return "feature " + std::to_string(i);
}

// Text about as long as `bytes`, telling row i apart.
std::string filler(std::size_t i, std::size_t bytes) {
    std::string s = "row " + std::to_string(i) + ":";
    while (s.size() < bytes) s += " lorem ipsum " + std::to_string(s.size() % 97);
    return s;
}

std::string wkt_table() {
    std::string out = "id,name,WKT,value\n";
    for (std::size_t i = 0; i < kRows; ++i) {
        std::string wkt = "POLYGON ((";
        const auto ring = tests::ring_texts(i, 180 + i * 37 % 200);
        for (std::size_t j = 0; j < ring.size(); ++j)
            wkt += (j ? "," : "") + ring[j].first + " " + ring[j].second;
        wkt += "))";
        out += std::to_string(i) + "," + name_cell(i) + ",\"" + wkt + "\"," + std::to_string(i) +
               ".125\n";
    }
    return out;
}

std::string point_table() {
    std::string out = "id,note,lon,lat,name\r\n";
    for (std::size_t i = 0; i < kRows; ++i) {
        const auto at = tests::ring_texts(i, 3)[0];
        out += std::to_string(i) + ",\"" + filler(i, 4200 + i * 53 % 3000) + "\"," + at.first +
               "," + at.second + "," + name_cell(i) + "\r\n";
    }
    return out;
}

TEST(CsvRelease, RowsStraddlingEachReleaseReadAsGdalReadsThem) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> gdal_options;
    };
    const Case cases[] = {
        {"WKT polygons", wkt_table(), {"AUTODETECT_TYPE=YES", "KEEP_GEOM_COLUMNS=NO"}},
        {"points by longitude and latitude",
         point_table(),
         {"AUTODETECT_TYPE=YES", "X_POSSIBLE_NAMES=lon", "Y_POSSIBLE_NAMES=lat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.text.size(), 10 * kStep);
        tests::TempDir dir;
        const std::string path = dir.put("rows.csv", c.text).string();
        const auto read = csv::read_file(path, "rows", DelimitedOptions{}, kStep);
        ASSERT_TRUE(std::holds_alternative<TableRead>(read)) << std::get<DataError>(read).text();
        const TableRead& ours = std::get<TableRead>(read);
        EXPECT_TRUE(ours.warnings.empty()) << ours.warnings.front();
        const auto gdal = tests::gdal_features(path, dir, c.gdal_options);
        ASSERT_TRUE(gdal) << gdal.error();
        tests::expect_rows_as_gdal(ours.dataset, *gdal);
    }
}

}  // namespace
}  // namespace orvella::data
