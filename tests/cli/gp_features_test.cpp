// Minimum Bounding Geometry, Feature To Point and Export Features run from a
// shell on a small GeoJSON file, their layers written by share.exportLayer
// and read back by GDAL: the hulls' areas against SpatiaLite's own hulls,
// the points within their polygons, the exported rows against ogrinfo's
// -where on the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_features {

using namespace orvella;

// Four parcels: an L, two islands, one without geometry, one lopsided.
constexpr const char* kParcels = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"a","pop":10},"geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,1],[1,1],[1,3],[0,3],[0,0]]]}},
{"type":"Feature","properties":{"name":"b","pop":250},"geometry":{"type":"MultiPolygon","coordinates":[[[[10,10],[11,10],[11,11],[10,11],[10,10]]],[[[20,10],[30,10],[30,14],[20,14],[20,10]]]]}},
{"type":"Feature","properties":{"name":"c","pop":null},"geometry":null},
{"type":"Feature","properties":{"name":"d","pop":700},"geometry":{"type":"Polygon","coordinates":[[[-5,-5],[-2,-6],[-1,-2],[-3,-1],[-4,-3],[-5,-5]]]}}
]})";

// Keeps the finished run beside the path its export was meant for. The path is filled in even when
// the run failed, so a test can also check that no file was written there.
struct Exported {
    tests::ProgramRan ran;
    std::string path;
};

// The tool run on parcels.geojson in `dir`, its layer exported as `file`.
Exported run_and_export(const tests::TempDir& dir, const std::string& tool,
                        const std::string& params, const std::string& file) {
    // Both strings are pasted in without escaping: the tool goes between quotes, while the
    // parameters must already be a whole JSON object, because they become the value of "params" as
    // they stand.
    const std::string run = R"(gp.run={"tool":")" + tool + R"(","params":)" + params + "}";
    // The export names no layer, so it relies on the program choosing the one the tool has just
    // added. The path is relative and resolves in the folder the program runs in, which is why the
    // same name can be looked up in the temporary folder afterwards.
    const std::string exported = R"(share.exportLayer={"path":")" + file + R"("})";
    return {tests::run_cli_in(dir.dir.string(), {"run", "--data", "parcels.geojson", "--cmd", run,
                                                 "--cmd", exported}),
            dir.at(file)};
}

// The query must name its result column "a", the only column read back. A failed query marks the
// test as failed but still returns, with an empty list, so callers check the size before they
// index into it.
std::vector<double> sql_numbers(const std::string& path, const std::string& sql) {
    auto values = tests::ogr_sql_numbers(path, sql, "a");
    EXPECT_TRUE(values) << values.error();
    return values ? *values : std::vector<double>{};
}

// The file as a GeoPackage layer "t" in Web Mercator (`mercator`) or as read.
std::string as_gpkg(const tests::TempDir& dir, const std::string& from, const std::string& name,
                    bool mercator) {
    // The name also becomes the file name, so each call in a test needs its own. Later queries
    // open "peer.gpkg" and "all.gpkg" again by that name.
    const std::string gpkg = dir.at(name + ".gpkg");
    // The parcels mix Polygon and MultiPolygon, and promoting them all to the multi type lets one
    // layer hold both.
    std::vector<std::string> args = {"-f",   "GPKG", gpkg,   from,
                                     "-nln", "t",    "-nlt", "PROMOTE_TO_MULTI"};
    if (mercator) args.insert(args.end(), {"-t_srs", "EPSG:3857"});
    auto made = tests::run_gdal("ogr2ogr", args);
    EXPECT_TRUE(made) << made.error();
    return gpkg;
}

class GpFeaturesCli : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can use ogr2ogr
        // without asking again.
        if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "GDAL is not installed";
        // The file's stem gives the layer its name: "parcels" is the input in the tool parameters
        // and the table in the SQL run on this file.
        source = dir.put("parcels.geojson", kParcels).string();
    }
    tests::TempDir dir;
    std::string source;
};

TEST_F(GpFeaturesCli, HullsHaveSpatiaLitesAreas) {
    // With the group "none" each feature gets a hull of its own. Parcel c has no geometry to wrap,
    // so four features give three hulls.
    const Exported out =
        run_and_export(dir, "convexHull", R"({"input":"parcels","group":"none"})", "hulls.geojson");
    ASSERT_EQ(out.ran.code, 0) << out.ran.err;
    EXPECT_NE(out.ran.err.find("Minimum Bounding Geometry: 3 hulls\n"), std::string::npos)
        << out.ran.err;
    const auto summary = tests::ogrinfo_summary(out.path);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->count, 3u);

    // The rows are compared by position, so the exported hulls must come in the order of the input
    // features. The peer query sorts by fid and leaves out the empty parcel to match.
    const std::vector<double> ours =
        sql_numbers(as_gpkg(dir, out.path, "ours", true), "SELECT ST_Area(geom) AS a FROM t");
    const std::vector<double> peer = sql_numbers(
        as_gpkg(dir, source, "peer", true),
        "SELECT ST_Area(ST_ConvexHull(geom)) AS a FROM t WHERE geom IS NOT NULL ORDER BY fid");
    ASSERT_EQ(ours.size(), 3u);
    ASSERT_EQ(peer.size(), 3u);
    // The tolerance is relative, as the areas differ widely in size. A hull is easy to tell from
    // its parcel: in plain degrees the L covers 6 and its hull 9, because the inner corner at 1,1
    // is dropped.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(ours[i], peer[i], 1e-6 * peer[i]) << i;

    // All together: one hull with the count of every feature.
    const Exported all = run_and_export(dir, "convexHull", R"({"input":"parcels"})", "all.geojson");
    ASSERT_EQ(all.ran.code, 0) << all.ran.err;
    const std::vector<double> one =
        sql_numbers(as_gpkg(dir, all.path, "all", true), "SELECT ST_Area(geom) AS a, count FROM t");
    // This reads the peer file made above, so it has to come after that conversion. ST_Collect
    // joins the parcels into one geometry before the hull is drawn.
    const std::vector<double> whole = sql_numbers(
        dir.at("peer.gpkg"), "SELECT ST_Area(ST_ConvexHull(ST_Collect(geom))) AS a FROM t");
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_NEAR(one[0], whole[0], 1e-6 * whole[0]);
    // The count is 4 although only three parcels shape the hull: the one without geometry is
    // counted too.
    EXPECT_EQ(sql_numbers(dir.at("all.gpkg"), "SELECT count AS a FROM t"), std::vector<double>{4});
}

TEST_F(GpFeaturesCli, PointsLieWithinTheirPolygons) {
    const Exported out =
        run_and_export(dir, "featureToPoint", R"({"input":"parcels"})", "points.geojson");
    ASSERT_EQ(out.ran.code, 0) << out.ran.err;
    EXPECT_NE(out.ran.err.find("Feature To Point: 4 points\n"), std::string::npos) << out.ran.err;
    // The polygons go in as table t without reprojection, and the points are then added to the
    // same file as table p, because the join below needs both in one database.
    const std::string gpkg = as_gpkg(dir, source, "both", false);
    auto added = tests::run_gdal("ogr2ogr", {"-update", "-f", "GPKG", gpkg, out.path, "-nln", "p"});
    ASSERT_TRUE(added) << added.error();
    // Every row kept, the one without geometry too; equal fids pair them.
    EXPECT_EQ(sql_numbers(gpkg, "SELECT count(*) AS a FROM p"), std::vector<double>{4});
    // A plain centroid would not pass. The L is a 4 by 1 bar and a 1 by 2 column, so its centroid
    // is (8 + 1) / 6 = 1.5 by (2 + 4) / 6 = 1, which lies on the edge, and ST_Within does not
    // accept a point on the boundary.
    EXPECT_EQ(sql_numbers(gpkg,
                          "SELECT ST_Within(p.geom, t.geom) AS a FROM t JOIN p ON p.fid = t.fid "
                          "WHERE t.geom IS NOT NULL ORDER BY t.fid"),
              (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(sql_numbers(gpkg, "SELECT count(*) AS a FROM p WHERE geom IS NULL AND name = 'c'"),
              std::vector<double>{1});
}

TEST_F(GpFeaturesCli, ExportKeepsTheRowsOgrinfoSelects) {
    // The expressions select b and d, then a and d, then c. Parcel c stays out of the second
    // because a null compared with 100 is not true.
    for (const std::string where : {"pop > 100", "pop < 100 OR name = 'd'", "pop IS NULL"}) {
        SCOPED_TRACE(where);
        const Exported out =
            run_and_export(dir, "exportFeatures",
                           R"({"input":"parcels","where":")" + where + R"("})", "kept.geojson");
        ASSERT_EQ(out.ran.code, 0) << out.ran.err;
        // Only numbers can be read back, so each name is turned into the code of its first
        // character, b into 98 and d into 100. This identifies a row because the names are single,
        // different letters.
        const std::vector<double> ours =
            sql_numbers(out.path, "SELECT unicode(name) AS a FROM parcels_Export ORDER BY name");
        const std::vector<double> peer = sql_numbers(
            source, "SELECT unicode(name) AS a FROM parcels WHERE " + where + " ORDER BY name");
        EXPECT_EQ(ours, peer);
        EXPECT_EQ(sql_numbers(out.path, "SELECT count(*) AS a FROM parcels_Export"),
                  sql_numbers(source, "SELECT count(*) AS a FROM parcels WHERE " + where));
        // Each expression exports to the same name, so the file is removed to keep one round's
        // rows from being read in the next.
        std::filesystem::remove(out.path);
    }
    // An expression that does not parse: the parser's words, nothing written.
    const Exported bad = run_and_export(dir, "exportFeatures",
                                        R"({"input":"parcels","where":"pop >"})", "bad.geojson");
    EXPECT_EQ(bad.ran.code, 1);
    // A search backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the parser's own wording open.
    EXPECT_EQ(bad.ran.err.rfind("timbrelpro-gis-cli: gp.run: ", 0), 0u) << bad.ran.err;
    EXPECT_FALSE(std::filesystem::exists(bad.path));
}

}  // namespace cli_gp_features
