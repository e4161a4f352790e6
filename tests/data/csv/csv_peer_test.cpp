// Delimited text beside GDAL's CSV driver: quoted cells after blanks read as
// GDAL reads them, and line and polygon layers written with a WKT column
// that GDAL reads back as the same features.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/csv/csv.hpp"
#include "data/gdal_rows.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace {

const std::vector<std::string> kGdalOptions = {"AUTODETECT_TYPE=YES", "KEEP_GEOM_COLUMNS=NO"};

TEST(CsvPeer, QuoteAfterBlanksReadsAsGdalReadsIt) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"points after spaces and a tab",
         "id,WKT,name\n1,   \"POINT (30 10)\",  \"a,b\"\n2,\t\"POINT (1 2)\",x\n"
         "3,\"POINT (3 4)\",  plain  \n"},
        {"polygons with blanks on both sides of the quotes",
         "id,WKT,name\n1,  \"POLYGON ((0 0,1 0,1 1,0 0))\" ,\"n, 1\"\n"
         "2, \"POLYGON ((5 5,6 5,6 6,5 5),(5.2 5.1,5.8 5.1,5.8 5.7,5.2 5.1))\",two\n"},
        {"semicolons, CRLF and a doubled quote",
         "id;WKT;name\r\n1;  \"LINESTRING (0 0,2 2)\";  \"say \"\"hi\"\"\"\r\n"
         "2; \"LINESTRING (1 1,3 1,3 3)\";b\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tests::TempDir dir;
        const std::string path = dir.put("blanks.csv", c.text).string();
        auto ours = csv::read_table(c.text, "blanks", DelimitedOptions{});
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_TRUE(ours->warnings.empty()) << ours->warnings.front();
        auto gdal = tests::gdal_features(path, dir, kGdalOptions);
        ASSERT_TRUE(gdal) << gdal.error();
        // GDAL keeps the blanks around a text; this reader trims every cell,
        // quoted or not, so GDAL's texts are compared trimmed.
        for (auto& feature : *gdal)
            for (auto& [key, value] : feature["properties"].items())
                if (value.is_string())
                    value = std::string(base::text::trim(value.get<std::string>()));
        tests::expect_rows_as_gdal(ours->dataset, *gdal);
    }
}

// `n` features of the kind with an Integer id and a Text name, coordinates
// as six-decimal numbers; every fifth feature has no geometry.
Dataset shapes(geom::GeometryType kind, std::size_t n) {
    Dataset d("shapes", kind,
              {Field{"id", FieldType::Integer, std::nullopt},
               Field{"name", FieldType::Text, std::nullopt}});
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<geom::Coord> ring;
        for (const auto& [x, y] : tests::ring_texts(i, 5 + i % 7))
            ring.push_back({std::stod(x), std::stod(y)});
        std::optional<geom::Geometry> g;
        if (i % 5 != 4) {
            if (kind == geom::GeometryType::Polygon)
                g = geom::Geometry(geom::MultiPolygon{{{ring}}});
            else
                g = geom::Geometry(geom::MultiLineString{{ring}});
        }
        d.push_feature(std::move(g), {Value::integer(std::int64_t(i)),
                                      Value::text("n, \"" + std::to_string(i) + "\"")});
    }
    return d;
}

TEST(CsvPeer, LinesAndPolygonsWrittenAsWktReadBackByGdal) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    for (geom::GeometryType kind : {geom::GeometryType::Polyline, geom::GeometryType::Polygon}) {
        SCOPED_TRACE(kind == geom::GeometryType::Polygon ? "polygons" : "lines");
        const Dataset d = shapes(kind, 23);
        auto text = csv::write_table(d);
        ASSERT_TRUE(text) << text.error();
        tests::TempDir dir;
        const std::string path = dir.put("shapes.csv", *text).string();
        const auto gdal = tests::gdal_features(path, dir, kGdalOptions);
        ASSERT_TRUE(gdal) << gdal.error();
        tests::expect_rows_as_gdal(d, *gdal);
        // Our own reader takes the same column back as the geometry.
        auto back = csv::read_table(*text, "shapes", DelimitedOptions{});
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->dataset.geometry_type, kind);
        tests::expect_rows_as_gdal(back->dataset, *gdal);
    }
}

}  // namespace
}  // namespace orvella::data
