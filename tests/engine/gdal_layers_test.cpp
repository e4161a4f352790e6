// Layers read through GDAL: vector files converted by the real ogr2ogr (the
// layer listing comes from a small ogrinfo script, as "ogrinfo -json" needs a
// newer GDAL than the one installed), multi-layer results, GDAL rasters, and
// converted layers made again when a reopened project misses its cache file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/external/gdal_vector.hpp"
#include "data/provider.hpp"
#include "engine/adding/adding.hpp"
#include "engine/session.hpp"
#include "engine/source_openers.hpp"
#include "gdal_fixtures.hpp"
#include "map/source.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace gdal_layers_test {

using nlohmann::json;
using namespace orvella;

using tests::ScopedEnv;

std::string points_geojson() {
    return R"({"type":"FeatureCollection","features":[)"
           R"({"type":"Feature","properties":{"name":"a"},"geometry":{"type":"Point","coordinates":[-73.9,40.7]}},)"
           R"({"type":"Feature","properties":{"name":"b"},"geometry":{"type":"Point","coordinates":[-73.8,40.8]}},)"
           R"({"type":"Feature","properties":{"name":"c"},"geometry":{"type":"Point","coordinates":[-73.7,40.6]}}]})";
}
// An OpenStreetMap extract: three tagged nodes (GDAL's "points" layer) and
// two ways (its "lines" layer) at the same places as the GeoJSON above.
std::string osm_xml() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="hand">
  <node id="1" lat="40.7" lon="-73.9"><tag k="name" v="a"/><tag k="amenity" v="cafe"/></node>
  <node id="2" lat="40.8" lon="-73.8"><tag k="name" v="b"/><tag k="amenity" v="cafe"/></node>
  <node id="3" lat="40.6" lon="-73.7"><tag k="name" v="c"/><tag k="amenity" v="cafe"/></node>
  <node id="4" lat="40.7" lon="-73.9"/>
  <node id="5" lat="40.8" lon="-73.8"/>
  <node id="6" lat="40.6" lon="-73.7"/>
  <node id="7" lat="40.5" lon="-73.6"/>
  <way id="10"><nd ref="4"/><nd ref="5"/><tag k="highway" v="residential"/><tag k="name" v="r1"/></way>
  <way id="11"><nd ref="6"/><nd ref="7"/><tag k="highway" v="residential"/><tag k="name" v="r2"/></way>
</osm>
)";
}
std::string lines_geojson() {
    return R"({"type":"FeatureCollection","features":[)"
           R"({"type":"Feature","properties":{"name":"r1"},"geometry":{"type":"LineString","coordinates":[[-73.9,40.7],[-73.8,40.8]]}},)"
           R"({"type":"Feature","properties":{"name":"r2"},"geometry":{"type":"LineString","coordinates":[[-73.7,40.6],[-73.6,40.5]]}}]})";
}

// One ogrinfo layer entry.
json listed(const std::string& name, long count, const std::string& type, bool crs) {
    json field = {{"name", "geom"}, {"type", type}};
    field["coordinateSystem"] = crs ? json{{"wkt", "GEOGCRS[\"WGS 84\"]"}} : json();
    return {{"name", name}, {"featureCount", count}, {"geometryFields", json::array({field})}};
}

bool run_ok(const std::string& program, const std::vector<std::string>& args) {
    auto prog = tests::gdal_program(program);
    return prog && tests::run_program(*prog, args).exited;
}

// A temporary folder with the ogrinfo script in its own folder, the GDAL
// cache in another, and the session the commands run in.
class GdalLayers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("gdal_translate"))
            GTEST_SKIP() << "gdal-bin is not installed";
        std::filesystem::create_directories(dir.dir / "bin");
        std::filesystem::create_directories(dir.dir / "cache");
        const auto script =
            dir.put("bin/ogrinfo", "#!/bin/sh\nexec /bin/cat '" + dir.at("ogrinfo.json") + "'\n");
        ::chmod(script.c_str(), 0755);
        bin.emplace("ORVELLA_GDAL_BIN", dir.at("bin"));
        cache.emplace("ORVELLA_GDAL_CACHE", dir.at("cache"));
    }

    // What the ogrinfo script prints.
    void listing(const json& layers) { dir.put("ogrinfo.json", json{{"layers", layers}}.dump()); }

    // An OpenStreetMap file of three points and two lines (a kind only GDAL
    // reads), listed with an empty multipolygons layer.
    std::string make_osm() {
        const std::string osm = dir.put("roads.osm", osm_xml()).string();
        listing(
            json::array({listed("points", 3, "Point", true), listed("lines", 2, "LineString", true),
                         listed("multipolygons", 0, "MultiPolygon", true)}));
        return osm;
    }

    // A DXF drawing of the two lines, written by ogr2ogr (a drawing keeps
    // neither the attributes nor a coordinate system). The program's own
    // reader reads it; GDAL is not asked.
    std::string make_dxf() {
        dir.put("lines.geojson", lines_geojson());
        const std::string dxf = dir.at("roads.dxf");
        EXPECT_TRUE(run_ok("ogr2ogr", {"-f", "DXF", "-select", "", dxf, dir.at("lines.geojson")}));
        listing(json::array({listed("entities", 2, "LineString", false)}));
        return dxf;
    }

    // A GeoJSON sequence of `lines` (one feature each), listed as one layer.
    std::string make_seq(const std::string& name, const std::vector<std::string>& lines,
                         const std::string& type, bool crs) {
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        const std::string path = dir.put(name + ".geojsonl", text).string();
        listing(json::array({listed(name, static_cast<long>(lines.size()), type, crs)}));
        return path;
    }

    // The names of the map's layers, sorted (new layers go above the
    // active one, so the map's order is not the order of adding).
    std::vector<std::string> layer_names() const {
        std::vector<std::string> out;
        for (const auto& l : s.map().layers) out.push_back(l.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The layer an answer's "layers" lists at `i`.
    const map::Layer& answered(const json& answer, std::size_t i) const {
        const map::Layer* l = s.map().find_layer(answer["layers"][i].get<std::uint32_t>());
        EXPECT_TRUE(l);
        return *l;
    }
    std::vector<engine::LogEntry> errors() const {
        std::vector<engine::LogEntry> out;
        for (const auto& e : s.log.entries)
            if (e.level == engine::MessageLevel::Error) out.push_back(e);
        return out;
    }

    tests::TempDir dir;
    std::optional<ScopedEnv> bin, cache;
    engine::Session s{engine::Project::create("P")};
};

const std::string kPointFeature =
    R"({"type":"Feature","properties":{"k":1},"geometry":{"type":"Point","coordinates":[1,2]}})";
const std::string kLineFeature =
    R"({"type":"Feature","properties":{"k":2},"geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}})";

TEST_F(GdalLayers, OsmLayersWithTheirCounts) {
    const std::string osm = make_osm();
    auto r = s.run("layer.addData", {{"path", osm}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(layer_names(), (std::vector<std::string>{"lines", "points"}));
    EXPECT_EQ((*r)["features"], 5);
    ASSERT_EQ((*r)["layers"].size(), 2u);
    EXPECT_EQ((*r)["layer"], (*r)["layers"][0]);
    EXPECT_EQ(answered(*r, 0).name, "points");
    EXPECT_EQ(answered(*r, 0).dataset.feature_count(), 3u);
    EXPECT_EQ(answered(*r, 1).name, "lines");
    EXPECT_EQ(answered(*r, 1).dataset.feature_count(), 2u);
    EXPECT_EQ(answered(*r, 1).dataset.source, osm);
    EXPECT_TRUE(errors().empty());
    // Read in place, each layer keeps where its data came from.
    auto streamed = s.run("layer.addData", {{"path", osm}, {"stream", true}});
    ASSERT_TRUE(streamed) << streamed.error();
    const map::Layer& lines = answered(*streamed, 1);
    ASSERT_TRUE(lines.source && lines.source->gdal);
    EXPECT_EQ(lines.source->gdal->path, osm);
    EXPECT_EQ(lines.source->gdal->layer, "lines");
    EXPECT_FALSE(lines.source->gdal->family);
    EXPECT_FALSE(lines.source->gdal->crs);
}

TEST_F(GdalLayers, MixedLayerIsSplitByFamily) {
    const std::string seq =
        make_seq("mixed", {kPointFeature, kLineFeature, kPointFeature}, "Unknown (any)", true);
    auto r = s.run("layer.addData", {{"path", seq}, {"stream", true}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ((*r)["layers"].size(), 2u);
    EXPECT_EQ((*r)["features"], 3);
    const map::Layer& points = answered(*r, 0);
    const map::Layer& lines = answered(*r, 1);
    EXPECT_EQ(points.name, "mixed (points)");
    EXPECT_EQ(lines.name, "mixed (lines)");
    ASSERT_TRUE(points.source && points.source->gdal && lines.source && lines.source->gdal);
    EXPECT_EQ(points.source->gdal->family, map::GeometryFamily::Points);
    EXPECT_EQ(lines.source->gdal->family, map::GeometryFamily::Lines);
    EXPECT_EQ(lines.source->gdal->layer, "mixed");
}

TEST_F(GdalLayers, CoordinateSystemWarnings) {
    const std::string warning =
        ": the data doesn't say its coordinate system; add it again with \"crs\" (such as "
        "EPSG:2263)";
    // Copied without reprojection: the warning, once, and the layer stays.
    const std::string seq = make_seq("plain", {kPointFeature}, "Point", false);
    ASSERT_TRUE(s.run("layer.addData", {{"path", seq}}));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].text, "plain" + warning);
    // With "crs" it is reprojected and nothing is said; the origin keeps it.
    s.log.entries.clear();
    auto given = s.run("layer.addData", {{"path", seq}, {"crs", " EPSG:4326 "}, {"stream", true}});
    ASSERT_TRUE(given) << given.error();
    EXPECT_TRUE(errors().empty());
    ASSERT_TRUE(answered(*given, 0).source && answered(*given, 0).source->gdal);
    EXPECT_EQ(answered(*given, 0).source->gdal->crs, "EPSG:4326");
    // A declared system whose coordinates can't be degrees warns as well:
    // the listing gives a system, so only the extent can tell.
    s.log.entries.clear();
    const std::string far = make_seq(
        "far",
        {R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[500000,600000]}})"},
        "Point", true);
    ASSERT_TRUE(s.run("layer.addData", {{"path", far}}));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].text, "far" + warning);
    EXPECT_EQ(s.map().layers.size(), 3u);
}

TEST_F(GdalLayers, NameAndStreamParameters) {
    const std::string seq = make_seq("one", {kPointFeature}, "Point", true);
    auto one = s.run("layer.addData", {{"path", seq}, {"name", "Parcels"}, {"stream", true}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(layer_names(), (std::vector<std::string>{"Parcels"}));
    EXPECT_EQ((*one)["streamed"], true);
    auto whole = s.run("layer.addData", {{"path", seq}, {"stream", false}});
    ASSERT_TRUE(whole);
    EXPECT_EQ((*whole)["streamed"], false);
    // Two layers: each keeps its own name.
    const std::string osm = make_osm();
    ASSERT_TRUE(s.run("layer.addData", {{"path", osm}, {"name", "Parcels"}}));
    EXPECT_EQ(layer_names(), (std::vector<std::string>{"Parcels", "lines", "one", "points"}));
}

TEST_F(GdalLayers, LayerParameterPicksOne) {
    const std::string osm = make_osm();
    ASSERT_TRUE(s.run("layer.addData", {{"path", osm}, {"layer", "LINES"}}));
    EXPECT_EQ(layer_names(), (std::vector<std::string>{"lines"}));
    // Only GDAL was asked: its reason alone is told.
    auto missing = s.run("layer.addData", {{"path", osm}, {"layer", "rivers"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), osm + ": no layer 'rivers'");
    // A blank layer names none: every layer is added.
    auto blank = s.run("layer.addData", {{"path", osm}, {"layer", "  "}});
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_GE((*blank)["layers"].size(), 2u);
    // The built-in reader reads the DXF, and its "layer" names a layer of
    // the drawing: a layer GDAL would list is not one.
    const std::string dxf = make_dxf();
    auto refused = s.run("layer.addData", {{"path", dxf}, {"layer", "ENTITIES"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), dxf + ": nothing drawn on layer 'ENTITIES'");
    auto picked = s.run("layer.addData", {{"path", dxf}});
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(answered(*picked, 0).name, "roads lines");
    EXPECT_EQ(answered(*picked, 0).dataset.feature_count(), 2u);
}

TEST_F(GdalLayers, MapInfoIsReadByTheBuiltInReaderEvenWithGdal) {
    dir.put("pts.geojson", points_geojson());
    const std::string mif = dir.at("pts.mif");
    ASSERT_TRUE(run_ok("ogr2ogr",
                       {"-f", "MapInfo File", "-dsco", "FORMAT=MIF", mif, dir.at("pts.geojson")}));
    auto r = s.run("layer.addData", {{"path", mif}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["features"], 3);
    // A file the built-in reader refuses answers its error; GDAL is asked only
    // for kinds the program declines as unsupported.
    const std::string bad = dir.put("bad.mif", "not a drawing").string();
    auto failed = s.run("layer.addData", {{"path", bad}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), bad + ": not a MIF file (no DATA section)");
}

TEST_F(GdalLayers, FileLayersListsWhatGdalSees) {
    const std::string osm = make_osm();
    auto r = s.run("info.fileLayers", {{"path", osm}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"count", 3}, {"layers", {"points", "lines", "multipolygons"}}}));
    const std::string seq = make_seq("only", {kPointFeature}, "Point", true);
    auto seq_layers = s.run("info.fileLayers", {{"path", seq}});
    ASSERT_TRUE(seq_layers) << seq_layers.error();
    EXPECT_EQ((*seq_layers)["layers"], json::array({"only"}));
}

// Results handed over directly: FlatGeobuf files made by ogr2ogr, and a
// file that is no FlatGeobuf at all.
class GdalResults : public GdalLayers {
  protected:
    engine::ResultLayer result(const std::string& stem, bool good) {
        const std::string fgb = dir.at(stem + ".fgb");
        if (good) {
            dir.put(stem + ".geojson", points_geojson());
            EXPECT_TRUE(run_ok("ogr2ogr", {"-f", "FlatGeobuf", fgb, dir.at(stem + ".geojson")}));
        } else {
            dir.put(stem + ".fgb", "not a FlatGeobuf file");
        }
        map::GdalOrigin origin{dir.at("source.osm"), stem, std::nullopt, std::nullopt};
        return engine::ResultLayer{fgb, stem, origin, false};
    }
};

TEST_F(GdalResults, FailedLayersAreLoggedAndSkipped) {
    const double centre_before = s.map().camera.center[0];
    std::vector<engine::ResultLayer> three{result("first", true), result("second", false),
                                           result("third", true)};
    auto r =
        add_result_layers(s, json::object(), "source.osm", "/data/source.osm", std::move(three));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["layers"].size(), 2u);
    EXPECT_EQ((*r)["features"], 6);
    EXPECT_EQ(layer_names(), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(answered(*r, 0).name, "first");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_TRUE(errors()[0].text.starts_with("second: ")) << errors()[0].text;
    EXPECT_EQ(answered(*r, 1).dataset.source, "/data/source.osm");
    // The map was empty: the view went to the data.
    EXPECT_NE(s.map().camera.center[0], centre_before);

    s.log.entries.clear();
    std::vector<engine::ResultLayer> bad{result("a", false), result("b", false)};
    auto none = add_result_layers(s, json::object(), "source.osm", "x", std::move(bad));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "source.osm: none of its layers could be added");
    EXPECT_EQ(errors().size(), 2u);
    // One layer alone answers its own error unchanged; an empty list fails.
    std::vector<engine::ResultLayer> single{result("c", false)};
    auto alone = add_result_layers(s, json::object(), "source.osm", "x", std::move(single));
    ASSERT_FALSE(alone);
    EXPECT_NE(alone.error(), "source.osm: none of its layers could be added");
    EXPECT_FALSE(add_result_layers(s, json::object(), "source.osm", "x", {}));
}

// Without GDAL the GDAL-only formats answer the missing-program message,
// and the formats read by the program itself still load.
TEST(GdalLayersAbsent, MissingProgramsAndBuiltInReaders) {
    tests::TempDir dir;
    tests::NoOutsidePrograms hidden;
    engine::Session s(engine::Project::create("P"));
    const std::string seq = dir.put("roads.geojsonl", kPointFeature + "\n").string();
    auto r = s.run("layer.addData", {{"path", seq}});
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        seq +
            ": unsupported file type: this format needs GDAL: install it (ogr2ogr and ogrinfo on "
            "the PATH, or ORVELLA_GDAL_BIN naming their folder) and add the file again");
    // A DXF the built-in reader finds nothing in says so; a geodatabase that
    // the built-in reader cannot open says why.
    const std::string dxf = dir.put("roads.dxf", "0\nSECTION\n0\nENDSEC\n0\nEOF\n").string();
    auto d = s.run("layer.addData", {{"path", dxf}});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), dxf + ": nothing Orvella draws");
    std::filesystem::create_directories(dir.dir / "city.gdb");
    dir.put("city.gdb/a00000001.gdbtable", "x");
    auto gdb = s.run("layer.addData", {{"path", dir.at("city.gdb")}});
    ASSERT_FALSE(gdb);
    EXPECT_EQ(gdb.error(), dir.at("city.gdb") + ": city: the system catalog has no row index");
    EXPECT_TRUE(s.map().layers.empty());
    const std::string geojson = dir.put("pts.geojson", points_geojson()).string();
    ASSERT_TRUE(s.run("layer.addData", {{"path", geojson}}));
    EXPECT_EQ(s.map().layers.size(), 1u);
}

TEST_F(GdalLayers, RastersWithAndWithoutCoordinateSystem) {
    // A projected grid added with "crs": the system is kept, nothing logged.
    std::vector<std::uint8_t> samples(16 * 8);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i);
    const std::string bin_path = tests::write_envi(dir.dir, "grid", 16, 8, 1, samples, 1);
    const std::string img = dir.at("grid.img");
    ASSERT_EQ(tests::gdal_translate({"-of", "HFA", "-a_srs", "EPSG:32618", "-a_ullr", "500000",
                                     "4500000", "516000", "4492000", bin_path, img}),
              "");
    auto r = s.run("layer.addData", {{"path", img}, {"crs", "EPSG:32618"}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(s.map().layers.size(), 1u);
    const auto& layer = *s.map().layers[0].raster;
    EXPECT_EQ(layer.crs, "EPSG:32618");
    EXPECT_EQ(layer.path, img);
    EXPECT_EQ(s.map().layers[0].name, "grid");
    EXPECT_TRUE(s.log.entries.empty());

    // A 0-to-360 grid without a system is read as longitude/latitude.
    const std::string wrap_bin = tests::write_envi(dir.dir, "world", 36, 18, 1, samples, 1);
    const std::string world = dir.at("world.img");
    ASSERT_EQ(
        tests::gdal_translate({"-of", "HFA", "-a_ullr", "0", "90", "360", "-90", wrap_bin, world}),
        "");
    auto w = s.run("layer.addData", {{"path", world}, {"name", "World"}});
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(s.map().find_layer((*w)["layer"].get<std::uint32_t>())->name, "World");
    ASSERT_EQ(s.log.entries.size(), 1u);
    EXPECT_EQ(
        s.log.entries[0].text,
        world +
            " doesn't say its coordinate system; its coordinates look like longitude/latitude, "
            "so it's read as WGS 84 (give \"crs\" if not)");
    EXPECT_EQ(s.log.entries[0].level, engine::MessageLevel::Info);
}

TEST_F(GdalLayers, ReopenedProjectConvertsAgain) {
    const std::string osm = make_osm();
    ASSERT_TRUE(s.run("layer.addData", {{"path", osm}, {"layer", "lines"}, {"stream", true}}));
    std::string saved;
    ASSERT_TRUE(s.project.serialize(saved));
    ASSERT_TRUE(s.map().layers[0].source && s.map().layers[0].source->path);
    const std::string cached = *s.map().layers[0].source->path;
    ASSERT_TRUE(std::filesystem::remove(cached));

    auto reopened = engine::Project::parse_text(saved, false);
    ASSERT_TRUE(reopened) << reopened.error();
    map::Layer& layer = reopened->maps[0].layers[0];
    ASSERT_TRUE(layer.source && layer.source->gdal);
    auto opened = layer.source->reopen();
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(layer.source->handle);
    EXPECT_EQ(layer.source->handle->info().feature_count, 2u);
    EXPECT_TRUE(std::filesystem::exists(*layer.source->path));
}

TEST_F(GdalLayers, LargeOsmExtractsGoToGdal) {
    const std::string big = dir.put("big.osm.pbf", "").string();
    std::filesystem::resize_file(big, engine::kLargeOsmPbf + 1);  // sparse: no disk used
    const std::string edge = dir.put("edge.osm.PBF", "").string();
    std::filesystem::resize_file(edge, engine::kLargeOsmPbf);
    const std::string other = dir.put("big.osm", "").string();
    std::filesystem::resize_file(other, engine::kLargeOsmPbf + 1);
    EXPECT_TRUE(engine::gdal_reads_large_osm_pbf(big));
    EXPECT_FALSE(engine::gdal_reads_large_osm_pbf(edge));
    EXPECT_FALSE(engine::gdal_reads_large_osm_pbf(other));
    EXPECT_FALSE(engine::gdal_reads_large_osm_pbf(dir.at("missing.pbf")));
    tests::NoOutsidePrograms hidden;
    EXPECT_FALSE(engine::gdal_reads_large_osm_pbf(big));
}

TEST(GdalFamilyCodes, RoundTripAndNone) {
    for (const auto f :
         {map::GeometryFamily::Points, map::GeometryFamily::Lines, map::GeometryFamily::Polygons})
        EXPECT_EQ(engine::geometry_family_of_code(engine::geometry_family_code(f)), f);
    EXPECT_EQ(engine::geometry_family_code(std::nullopt), data::kFamilyNone);
    EXPECT_EQ(engine::geometry_family_of_code(data::kFamilyNone), std::nullopt);
    EXPECT_EQ(engine::geometry_family_of_code(3), std::nullopt);
    EXPECT_EQ(engine::geometry_family_code(map::GeometryFamily::Lines), 1);
}

}  // namespace gdal_layers_test
