// Arcs in GML geometries (arc strings and arcs among a curve's segments, in
// a ring's curve members, circles, arcs and circles by centre point) read
// beside GDAL: the vertices and extents ogr2ogr -nlt CONVERT_TO_LINEAR gives
// for the same document, and the note that says the arcs were linearised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/gml/gml.hpp"
#include "data/read/reasons.hpp"
#include "gdal_fixtures.hpp"
#include "geojson_counts.hpp"
#include "temp_dir.hpp"

namespace gml_arcs_test {

namespace od = orvella::data;
namespace geom = orvella::geom;
namespace gml = orvella::data::gml;
using nlohmann::json;
using orvella::tests::TempDir;

// One feature per way an arc is written, in web Mercator metres, and one
// plain line.
constexpr const char* kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
<gml:featureMember><ogr:road><ogr:n>1</ogr:n><ogr:geometryProperty>
<gml:Curve srsName="EPSG:3857"><gml:segments>
<gml:LineStringSegment><gml:posList>1000000 6000000 1001000 6000000</gml:posList></gml:LineStringSegment>
<gml:ArcString><gml:posList>1001000 6000000 1002000 6001000 1003000 6000000 1004000 5999000 1005000 6000000</gml:posList></gml:ArcString>
</gml:segments></gml:Curve></ogr:geometryProperty></ogr:road></gml:featureMember>
<gml:featureMember><ogr:road><ogr:n>2</ogr:n><ogr:geometryProperty>
<gml:Polygon srsName="EPSG:3857"><gml:exterior><gml:Ring><gml:curveMember><gml:Curve><gml:segments>
<gml:Arc><gml:posList>1000000 6000000 1001000 6001000 1002000 6000000</gml:posList></gml:Arc>
<gml:LineStringSegment><gml:posList>1002000 6000000 1000000 6000000</gml:posList></gml:LineStringSegment>
</gml:segments></gml:Curve></gml:curveMember></gml:Ring></gml:exterior></gml:Polygon>
</ogr:geometryProperty></ogr:road></gml:featureMember>
<gml:featureMember><ogr:road><ogr:n>3</ogr:n><ogr:geometryProperty>
<gml:Curve srsName="EPSG:3857"><gml:segments>
<gml:Circle><gml:posList>1010000 6000000 1012000 6002000 1014000 6000000</gml:posList></gml:Circle>
</gml:segments></gml:Curve></ogr:geometryProperty></ogr:road></gml:featureMember>
<gml:featureMember><ogr:road><ogr:n>4</ogr:n><ogr:geometryProperty>
<gml:Curve srsName="EPSG:3857"><gml:segments>
<gml:ArcByCenterPoint numArc="1"><gml:pos>1020000 6020000</gml:pos><gml:radius uom="m">3000</gml:radius>
<gml:startAngle uom="degree">10</gml:startAngle><gml:endAngle uom="degree">100</gml:endAngle></gml:ArcByCenterPoint>
</gml:segments></gml:Curve></ogr:geometryProperty></ogr:road></gml:featureMember>
<gml:featureMember><ogr:road><ogr:n>5</ogr:n><ogr:geometryProperty>
<gml:Curve srsName="EPSG:3857"><gml:segments>
<gml:CircleByCenterPoint numArc="1"><gml:pos>1030000 6030000</gml:pos><gml:radius uom="m">2000</gml:radius></gml:CircleByCenterPoint>
</gml:segments></gml:Curve></ogr:geometryProperty></ogr:road></gml:featureMember>
<gml:featureMember><ogr:road><ogr:n>6</ogr:n><ogr:geometryProperty>
<gml:LineString srsName="EPSG:3857"><gml:posList>1000000 6000000 1001000 6001000 1002000 6002000</gml:posList></gml:LineString>
</ogr:geometryProperty></ogr:road></gml:featureMember>
</ogr:FeatureCollection>
)";

using orvella::tests::geojson_extent;
using orvella::tests::geojson_vertices;

// GDAL converts the document in two steps and its geometries are filed by n. Its listing then
// gives the number of curved features, and last the same file goes through this reader and is
// compared feature by feature.
TEST(GmlArcs, LinearisedAsGdalReadsThem) {
    // GDAL's output is the reference here, so without the program there is nothing to compare and
    // the test skips instead of failing.
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
    TempDir dir;
    const std::string path = dir.put("arcs.gml", kDocument).string();
    // Linearised where the document's positions lie, then taken to
    // longitude/latitude vertex by vertex, as this reader does (asked in
    // one step, GDAL moves the arcs' control points first).
    const std::string linear = dir.at("linear.geojson");
    // The first step turns arcs into vertices but leaves them in metres. Fifteen decimals keep
    // rounding in the file far below the tolerance used later.
    auto step = orvella::tests::run_gdal(
        "ogr2ogr", {"-f", "GeoJSON", "-nlt", "CONVERT_TO_LINEAR", "-dim", "XY", "-lco",
                    "COORDINATE_PRECISION=15", linear, path});
    ASSERT_TRUE(step) << step.error();
    // No source system is given, so this step relies on the one recorded in the file from the
    // first. /vsistdout/ is GDAL's name for standard output, which lets the result be parsed
    // without another file.
    auto out =
        orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", "-t_srs", "EPSG:4326", "-lco",
                                             "COORDINATE_PRECISION=15", "/vsistdout/", linear});
    ASSERT_TRUE(out) << out.error();
    const json doc = json::parse(*out);
    // Keyed by the attribute n rather than by position, so the comparison does not rest on both
    // readers returning features in the same order.
    std::map<std::string, json> peer;
    for (const json& f : doc["features"])
        peer[std::to_string(f["properties"]["n"].get<int>())] = f["geometry"];
    // GDAL's count of curved features: those it lists with a curve type.
    auto listed = orvella::tests::run_gdal("ogrinfo", {"-ro", "-al", "-geom=SUMMARY", path});
    ASSERT_TRUE(listed) << listed.error();
    std::uint64_t curved = 0;
    // A hit is a line break followed by two blanks, so the word to compare starts at at + 3. The
    // ++at steps past the hit; without it find would return the same place forever. None of the
    // three words is the start of another, so a line adds one at most.
    for (std::size_t at = 0; (at = listed->find("\n  ", at)) != std::string::npos; ++at)
        for (const char* word : {"CIRCULARSTRING", "COMPOUNDCURVE", "CURVEPOLYGON"})
            if (listed->compare(at + 3, std::string(word).size(), word) == 0) ++curved;
    // Features 1 to 5 contain arcs and feature 6 is a plain line. Checking the number here matters
    // because it goes into the expected note below: a listing in another layout would otherwise
    // give 0 and a misleading failure there.
    ASSERT_EQ(curved, 5u);

    const std::string text = TempDir::read(path);
    // The span only points into text, so text has to live until the read is over.
    auto read =
        gml::read(path, std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(read) << read.error();
    // All six features are of the type ogr:road, which makes a single layer.
    ASSERT_EQ(read->size(), 1u);
    const od::TableRead& layer = read->front().read;
    // The note carries the number of curved features, so this checks the reader's count against
    // GDAL's as well as the presence of the warning.
    EXPECT_NE(
        std::find(layer.warnings.begin(), layer.warnings.end(), od::io::linearised_note(curved)),
        layer.warnings.end());
    const od::Dataset& ds = layer.dataset;
    ASSERT_EQ(ds.feature_count(), peer.size());
    // The reader may put other fields before n, so its column is looked up by name. Attributes
    // follow the order of the fields, which lets the same index serve for both.
    const auto n_field = std::find_if(ds.fields.begin(), ds.fields.end(),
                                      [](const od::Field& f) { return f.name == "n"; });
    ASSERT_NE(n_field, ds.fields.end());
    const std::size_t n_at = static_cast<std::size_t>(n_field - ds.fields.begin());
    // 3 m in degrees of latitude, and of longitude this far north or less.
    constexpr double kTolerance = 2.7e-5;
    for (const od::Feature& f : ds.features()) {
        // A missing or non-integer n turns into 0, which GDAL's map does not hold, so the count
        // check below reports it.
        const std::string n = std::to_string(f.attrs[n_at].as_int().value_or(0));
        SCOPED_TRACE("feature " + n);
        ASSERT_TRUE(f.geometry);
        // Checked first because at() throws on an unknown key.
        ASSERT_EQ(peer.count(n), 1u);
        const json& theirs = peer.at(n);
        // Joints and whole circles may differ by a vertex or two.
        EXPECT_NEAR(double(f.geometry->vertex_count()),
                    double(geojson_vertices(theirs["coordinates"])), 2.0);
        geom::Extent want;
        geojson_extent(theirs["coordinates"], want);
        const geom::Extent got = f.geometry->extent();
        // Extents are compared instead of single vertices, since the two programs may place points
        // differently along the same arc. A degree of latitude is about 111 km, so the tolerance
        // of 0.000027 degrees comes to some 3 m.
        EXPECT_NEAR(got.min_x, want.min_x, kTolerance);
        EXPECT_NEAR(got.min_y, want.min_y, kTolerance);
        EXPECT_NEAR(got.max_x, want.max_x, kTolerance);
        EXPECT_NEAR(got.max_y, want.max_y, kTolerance);
        // Whole circles written as a gml:Curve are closed yet remain lines, so the expected kind
        // comes from GDAL's type and not from whether the ends meet.
        const bool polygon = theirs["type"] == "Polygon";
        EXPECT_EQ(f.geometry->layer_kind(),
                  polygon ? geom::GeometryType::Polygon : geom::GeometryType::Polyline);
    }
}

TEST(GmlArcs, ArcsThatDescribeNoArcAreUnreadable) {
    // An arc string needs an odd number of positions, because each further arc shares its start
    // with the end of the one before: 3 positions make one arc, 5 make two, and 4 leave the second
    // unfinished. A circle needs three positions, and an arc by centre point needs a radius and
    // both angles.
    const struct {
        const char* name;
        const char* inner;
    } cases[] = {
        {"even positions",
         "<gml:ArcString><gml:posList>0 0 1 1 2 0 3 1</gml:posList></gml:ArcString>"},
        {"circle of two", "<gml:Circle><gml:posList>0 0 1 1</gml:posList></gml:Circle>"},
        {"no radius", "<gml:CircleByCenterPoint><gml:pos>0 0</gml:pos></gml:CircleByCenterPoint>"},
        {"no end angle",
         "<gml:ArcByCenterPoint><gml:pos>0 0</gml:pos><gml:radius>1</gml:radius>"
         "<gml:startAngle>0</gml:startAngle></gml:ArcByCenterPoint>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fragment is wrapped in a Curve that declares the gml prefix; without the declaration
        // the prefix would be unbound.
        const std::string text =
            std::string(R"(<gml:Curve xmlns:gml="http://www.opengis.net/gml"><gml:segments>)") +
            c.inner + "</gml:segments></gml:Curve>";
        auto doc = orvella::base::xml::parse_document(text, {});
        ASSERT_TRUE(doc) << doc.error();
        // The counter has to stay at 0, so that a geometry given up as unreadable is not also
        // reported as linearised.
        std::uint64_t arcs = 0;
        EXPECT_EQ(gml::read_positions(doc->root(), &arcs), std::nullopt);
        EXPECT_EQ(arcs, 0u);
    }
}

}  // namespace gml_arcs_test
