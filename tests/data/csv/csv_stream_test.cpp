// Reading a delimited text walks it twice without keeping its rows; the
// result must be the one that the kept rows give through the shared
// table-to-dataset step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/csv/csv.hpp"
#include "data/read/rules.hpp"

using namespace orvella::data;

namespace {

// Each text takes two routes: read_table alone, and parse_records followed by build_dataset. Both
// must fail alike or agree on fields, features, geometry type, coordinate system, warnings and
// skipped count. The texts cover blank input, unclosed quotes, rows shorter and longer than the
// header, mixed geometry kinds and unreadable WKT.
TEST(CsvStream, SameAsKeptRows) {
    const std::vector<std::string> texts = {
        "",
        "\n\r\n",
        "a,b\n",
        "id,name,WKT\n1,x,\"POINT (1 2)\"\n2,y,\"LINESTRING(0 0,1 1)\"\n3,z,\n4,w,POINT(oops)\n",
        "code,wkt,geom\n007,,\"POINT(3 4)\"\n010,\"POLYGON((0 0,1 0,1 1,0 0))\",\"POINT(5 6)\"\n",
        "lon;lat;v\r\n1,5;2;x\r\n3;4;\"q\"\"uoted\"\"\"\r\n\"open;5;6\n",
        "x,y,n\n1,2,3\n\"4\"x,5,6\n7,8\n9,10,11,12,13\n,,\n",
        "name|shape\n'=a|MULTIPOLYGON(((0 0,1 0,0 1,0 0)),((5 5,6 5,5 6,5 "
        "5)))\n'+b|\"MULTIPOINT((1 2),3 4)\"\n",
        "\xEF\xBB\xBF"
        "a\tb\tgeometry\n1\t2.5\tPOINT EMPTY\n-3\t1e3\tPOINT Z (1 2 "
        "3)\n+4\tinf\tGEOMETRYCOLLECTION(POINT(7 8))\n",
        "v,wkt\n1,SRID=3857;POINT(100000 200000)\n2,\"POINT(1 2\"\n",
        "\"a\nb\",c\n1,2\n",
        "\"never closed,x\n1,2\n",
        "w\n\"POLYGON((0 0,1 0,1 1,0 0),(0.2 0.2,0.3 0.2,0.3 0.3,0.2 0.2))\"\n \n",
    };
    for (const std::string& text : texts) {
        auto streamed = csv::read_table(text, "t", DelimitedOptions{});
        // read_table gets the byte order mark, while the kept route starts after its three bytes.
        // The field names then agree only if read_table drops the mark itself; otherwise its first
        // header would still begin with it.
        const std::string body = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
        auto records = csv::parse_records(body, csv::sniff_delimiter(body));
        ASSERT_EQ(streamed.has_value(), records.has_value()) << text;
        if (!records) {
            // read_table puts "CSV: " before a record error, so the bare parse_records message
            // needs the same prefix here. Errors from build_dataset are compared as they stand.
            EXPECT_EQ(streamed.error(), "CSV: " + records.error()) << text;
            continue;
        }
        auto kept = csv::build_dataset(records->header, records->rows, records->malformed, "t",
                                       DelimitedOptions{});
        ASSERT_EQ(streamed.has_value(), kept.has_value()) << text;
        if (!kept) {
            EXPECT_EQ(streamed.error(), kept.error()) << text;
            continue;
        }
        EXPECT_EQ(streamed->dataset.fields, kept->dataset.fields) << text;
        EXPECT_EQ(streamed->dataset.features(), kept->dataset.features()) << text;
        EXPECT_EQ(streamed->dataset.geometry_type, kept->dataset.geometry_type) << text;
        EXPECT_EQ(streamed->dataset.crs, kept->dataset.crs) << text;
        EXPECT_EQ(streamed->warnings, kept->warnings) << text;
        EXPECT_EQ(streamed->skipped, kept->skipped) << text;
        // Equal values say nothing about memory, so the heap size reported for both feature lists
        // has to match as well.
        EXPECT_EQ(feature_list_heap_size(streamed->dataset.features()),
                  feature_list_heap_size(kept->dataset.features()))
            << text;
    }
}

TEST(CsvStream, RecordsKeepTheirCellTexts) {
    // Doubled quotes, a quote followed by more text, fields beyond the header.
    auto r = csv::parse_records("a,b\n\"x\"\"y\",\"z\"\n\"p\"q,r\n1,2,3\n", ',');
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(r->rows.size(), 2u);
    EXPECT_EQ(r->rows[0], (std::vector<std::string>{"x\"y", "z"}));
    EXPECT_EQ(r->rows[1], (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r->malformed, 1u);
    // The limit of 2 counts kept rows, not records: "1" is kept, the bad record only raises
    // malformed, "2" fills the limit and "3" is left out.
    auto limited = csv::parse_records("a\n1\n\"bad\"x\n2\n3\n", ',', 2);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->rows, (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
    EXPECT_EQ(limited->malformed, 1u);
}

}  // namespace
