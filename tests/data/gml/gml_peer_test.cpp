// GML written by GDAL's ogr2ogr (GML 2, GML 3 with latitude-first URN
// names, GML 3.2, and projected documents) read back and compared with what
// GDAL itself reads from the same file, converted to longitude/latitude.
//
// Known differences, by design of this reader:
// - the layer is named after the file stem (one feature type), GDAL names it
//   after the feature type;
// - field types are inferred from the texts, GDAL takes them from the .xsd it
//   wrote beside the document (the source data is chosen so both agree);
// - "gml_id" comes from the feature's identifier attribute, "fid" (GML 2) as
//   well as "gml:id"; GDAL takes a GML 2 fid as the feature id, not a field;
// - the per-feature boundedBy is never read as geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/gml/gml.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace gml_peer_test {

namespace od = orvella::data;
namespace gml = orvella::data::gml;
namespace geom = orvella::geom;
using orvella::tests::TempDir;

constexpr const char* kSource = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Alpha","code":"007","count":42,"ratio":0.25,"note":null},
 "geometry":{"type":"Point","coordinates":[10.5,50.25]}},
{"type":"Feature","properties":{"name":"Beta & <b> Zürich ☃","code":"12","count":-7,"ratio":null,"note":"x"},
 "geometry":{"type":"LineString","coordinates":[[10,50],[11,51],[12,50.5]]}},
{"type":"Feature","properties":{"name":"Gamma","code":null,"count":null,"ratio":3,"note":"y"},
 "geometry":{"type":"Polygon","coordinates":[[[10,50],[12,50],[12,52],[10,52],[10,50]],
   [[10.5,50.5],[11,50.5],[11,51],[10.5,50.5]]]}},
{"type":"Feature","properties":{"name":"Delta","code":"3","count":5,"ratio":1.5,"note":null},
 "geometry":{"type":"MultiPolygon","coordinates":[[[[10,40],[11,40],[11,41],[10,40]]],[[[12,42],[13,42],[13,43],[12,42]]]]}},
{"type":"Feature","properties":{"name":"Eps","code":"4","count":6,"ratio":2,"note":"z"},
 "geometry":{"type":"MultiLineString","coordinates":[[[10,40],[11,41]],[[12,42],[13,43]]]}},
{"type":"Feature","properties":{"name":"Zeta","code":"5","count":7,"ratio":2.5,"note":"w"},
 "geometry":{"type":"MultiPoint","coordinates":[[11,42],[13,44]]}},
{"type":"Feature","properties":{"name":"Eta","code":"6","count":8,"ratio":-0.5,"note":"v"},"geometry":null}
]})";

struct Variant {
    const char* label;
    std::vector<std::string> options;  // ogr2ogr options before the target
    double tolerance;
};

// Every coordinate of a GeoJSON geometry, in writing order.
void json_coords(const nlohmann::json& c, std::vector<geom::Coord>& out) {
    if (c.is_array() && c.size() >= 2 && c[0].is_number()) {
        out.push_back({c[0].get<double>(), c[1].get<double>()});
        return;
    }
    for (const auto& item : c) json_coords(item, out);
}

// The kind of a geometry as GeoJSON names it (single parts as GDAL writes them).
std::string kind_of(const geom::Geometry& g) {
    if (std::holds_alternative<geom::Point>(g.value)) return "Point";
    if (std::holds_alternative<geom::MultiPoint>(g.value)) return "MultiPoint";
    if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value))
        return ml->lines.size() == 1 ? "LineString" : "MultiLineString";
    const auto& polygons = std::get<geom::MultiPolygon>(g.value).polygons;
    return polygons.size() == 1 ? "Polygon" : "MultiPolygon";
}

od::FieldType field_type_of(const std::string& ogr_type) {
    if (ogr_type.starts_with("Integer")) return od::FieldType::Integer;
    if (ogr_type == "Real") return od::FieldType::Double;
    return od::FieldType::Text;
}

TEST(GmlPeer, Ogr2ogrDocumentsReadAsGdalReadsThem) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
    const Variant variants[] = {
        {"GML2", {"-dsco", "FORMAT=GML2"}, 1e-9},
        {"GML3", {"-dsco", "FORMAT=GML3"}, 1e-9},  // urn:ogc:def:crs:EPSG::4326, latitude first
        {"GML3.2", {"-dsco", "FORMAT=GML3.2"}, 1e-9},
        {"GML3-utm", {"-dsco", "FORMAT=GML3", "-t_srs", "EPSG:32633"}, 1e-7},
        {"GML2-mercator", {"-dsco", "FORMAT=GML2", "-t_srs", "EPSG:3857"}, 1e-7},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.label);
        TempDir dir;
        const auto src = dir.put("src.geojson", kSource);
        const std::string target = dir.at(std::string("doc-") + v.label + ".gml");
        std::vector<std::string> args = {"-f", "GML"};
        args.insert(args.end(), v.options.begin(), v.options.end());
        args.push_back(target);
        args.push_back(src.string());
        const auto made = orvella::tests::run_gdal("ogr2ogr", args);
        ASSERT_TRUE(made) << made.error();

        const auto peer_text =
            orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", "-t_srs", "EPSG:4326", "-lco",
                                                 "COORDINATE_PRECISION=15", "/vsistdout/", target});
        ASSERT_TRUE(peer_text) << peer_text.error();
        const auto peer = nlohmann::json::parse(*peer_text);
        const auto summary = orvella::tests::ogrinfo_summary(target);
        ASSERT_TRUE(summary) << summary.error();

        const std::string bytes = TempDir::read(target);
        auto layers = gml::read(
            target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(layers) << layers.error();
        ASSERT_EQ(layers->size(), 1u);
        const auto& read = (*layers)[0].read;
        EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
        EXPECT_EQ(read.skipped, 0u);
        const od::Dataset& ds = read.dataset;
        EXPECT_EQ(ds.name, std::string("doc-") + v.label);

        auto peer_fields = summary->fields;
        const bool fid_only_here = peer_fields.empty() || peer_fields.front().name != "gml_id";
        if (fid_only_here) peer_fields.insert(peer_fields.begin(), {"gml_id", "String", "0.0"});
        ASSERT_EQ(ds.fields.size(), peer_fields.size());
        for (std::size_t i = 0; i < ds.fields.size(); ++i) {
            EXPECT_EQ(ds.fields[i].name, peer_fields[i].name);
            EXPECT_EQ(ds.fields[i].ty, field_type_of(peer_fields[i].type)) << ds.fields[i].name;
        }

        const auto& features = peer["features"];
        ASSERT_EQ(ds.feature_count(), features.size());
        for (std::size_t f = 0; f < features.size(); ++f) {
            SCOPED_TRACE("feature " + std::to_string(f));
            const auto& want = features[f];
            const auto& got = ds.features()[f];
            // GDAL's GML 2 feature ids are "{type}.{n}" as written.
            if (fid_only_here) {
                EXPECT_EQ(got.attrs[0], od::Value::text("src." + std::to_string(f)));
            }
            for (std::size_t i = fid_only_here ? 1 : 0; i < ds.fields.size(); ++i) {
                const auto& p = want["properties"][ds.fields[i].name];
                const od::Value& value = got.attrs[i];
                if (p.is_null()) {
                    EXPECT_TRUE(value.is_null()) << ds.fields[i].name;
                } else if (p.is_string()) {
                    ASSERT_NE(value.as_text(), nullptr) << ds.fields[i].name;
                    EXPECT_EQ(*value.as_text(), p.get<std::string>());
                } else if (p.is_number_integer()) {
                    EXPECT_EQ(value, od::Value::integer(p.get<std::int64_t>()))
                        << ds.fields[i].name;
                } else {
                    EXPECT_EQ(value, od::Value::real(p.get<double>())) << ds.fields[i].name;
                }
            }
            if (want["geometry"].is_null()) {
                EXPECT_FALSE(got.geometry.has_value());
                continue;
            }
            ASSERT_TRUE(got.geometry.has_value());
            EXPECT_EQ(kind_of(*got.geometry), want["geometry"]["type"].get<std::string>());
            std::vector<geom::Coord> want_coords, got_coords;
            json_coords(want["geometry"]["coordinates"], want_coords);
            got.geometry->push_coords(got_coords);
            ASSERT_EQ(got_coords.size(), want_coords.size());
            for (std::size_t i = 0; i < got_coords.size(); ++i) {
                EXPECT_NEAR(got_coords[i].x, want_coords[i].x, v.tolerance) << i;
                EXPECT_NEAR(got_coords[i].y, want_coords[i].y, v.tolerance) << i;
            }
        }
        EXPECT_EQ(ds.geometry_type, geom::GeometryType::Polygon);  // 2 polygons, 2 lines, 2 points
    }
}

}  // namespace gml_peer_test
