// XY Table To Point and Calculate Geometry Attributes from a shell: a CSV of
// State Plane feet placed where PROJ's cs2cs places it, and the one-degree
// square measured, both written out with share.exportLayer and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/vector/measure_peers.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_measure {

using namespace orvella;
using nlohmann::json;

// The expected positions come from cs2cs, which gets the same three pairs of feet written with
// decimal points. Delta has no numbers and is left out of its input.
TEST(GpMeasureCli, XyTableToPointPlacesStatePlaneFeetWhereCs2csDoes) {
    if (!std::filesystem::exists("/usr/bin/cs2cs")) GTEST_SKIP() << "PROJ's cs2cs is not installed";
    tests::TempDir dir;
    // The third row writes its numbers with a decimal comma; the last has none.
    dir.put("stations.csv",
            "name,east,north\n"
            "Alpha,987654.3,212345.6\n"
            "Beta,1000000,250000\n"
            "Gamma,\"913175,1\",\"120121,9\"\n"
            "Delta,,\n");
    // A CSV without coordinate columns comes in as a standalone table: the
    // project holds that table and nothing else.
    const auto peer = tests::run_peer("cs2cs", {"EPSG:2263", "EPSG:4326", "-f", "%.10f",
                                                dir.put("in.txt",
                                                        "987654.3 212345.6\n1000000 250000\n"
                                                        "913175.1 120121.9\n")
                                                    .string()});
    ASSERT_TRUE(peer) << peer.error();
    const std::vector<double> want = tests::numbers_in(*peer);  // latitude, longitude, height
    // Three points with three numbers each. Anything else would shift the i * 3 indexes used
    // below.
    ASSERT_EQ(want.size(), 9u) << *peer;

    const auto ran = tests::run_cli_in(
        dir.dir.string(),
        {"run", "--data", "stations.csv", "--cmd",
         R"(gp.run={"tool":"xyTableToPoint","params":{"input":"stations","x":"east","y":"north","crs":"EPSG:2263"}})",
         "--cmd", R"(share.exportLayer={"layer":"stations_Points","path":"points.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const json out = json::parse(tests::TempDir::read(dir.dir / "points.geojson"));
    const json& features = out.at("features");
    // All four rows become features, so a row without coordinates is kept rather than dropped.
    ASSERT_EQ(features.size(), 4u) << out.dump();
    for (std::size_t i = 0; i < 3; ++i) {
        const json& c = features[i].at("geometry").at("coordinates");
        // GeoJSON puts longitude first and cs2cs latitude first, so the indexes cross: for Beta (i
        // = 1) the longitude is want[4] and the latitude want[3]. The tolerance of 1e-9 degrees is
        // about a tenth of a millimetre, and the ten decimals asked of cs2cs keep its rounding
        // below that.
        EXPECT_NEAR(c.at(0).get<double>(), want[i * 3 + 1], 1e-9) << i;
        EXPECT_NEAR(c.at(1).get<double>(), want[i * 3], 1e-9) << i;
    }
    // Delta's empty cells give a null geometry, not a point at 0,0, and its attributes survive.
    EXPECT_TRUE(features[3].at("geometry").is_null()) << features[3].dump();
    EXPECT_EQ(features[3].at("properties").at("name"), "Delta");

    // Without the system the same feet are no longitudes, and nothing is saved.
    const std::string saved = dir.at("never.ovra");
    // The same command without "crs". The values are then taken as EPSG:4326, where an easting
    // such as 987654.3 lies far outside the range of longitudes.
    const auto unplaced = tests::run_cli_in(
        dir.dir.string(),
        {"run", "--data", "stations.csv", "--cmd",
         R"(gp.run={"tool":"xyTableToPoint","params":{"input":"stations","x":"east","y":"north"}})",
         "--save", saved});
    EXPECT_EQ(unplaced.code, 1);
    // Compares the whole of standard error, so any further warning or progress line in this run
    // would fail the test.
    EXPECT_EQ(unplaced.err,
              "timbrelpro-gis-cli: gp.run: stations: the coordinates aren't in EPSG:4326: give "
              "their coordinate system (\"crs\", such as EPSG:2263) to place them\n");
    // --save was on the command line, so this shows that the failed command kept the project from
    // being written.
    EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST(GpMeasureCli, CalculateGeometryMeasuresTheOneDegreeSquare) {
    for (const char* peer : {"/usr/bin/geod", "/usr/bin/proj", "/usr/bin/ogrinfo"}) {
        // Skips at the first program that is absent, naming it in the message.
        if (!std::filesystem::exists(peer)) GTEST_SKIP() << peer << " is not installed";
    }
    tests::TempDir dir;
    // Two polygons: a plain square on the equator, and a two-degree square further north with a
    // half-degree hole. The hole shows whether inner rings are taken off the area and added to the
    // perimeter.
    dir.put("squares.geojson",
            R"({"type":"FeatureCollection","features":[)"
            R"({"type":"Feature","properties":{"name":"unit"},"geometry":{"type":"Polygon",)"
            R"("coordinates":[[[0,0],[1,0],[1,1],[0,1],[0,0]]]}},)"
            R"({"type":"Feature","properties":{"name":"holed"},"geometry":{"type":"Polygon",)"
            R"("coordinates":[[[10,50],[12,50],[12,52],[10,52],[10,50]],)"
            R"([[10.5,50.5],[10.5,51],[11,51],[11,50.5],[10.5,50.5]]]}}]})");
    // The tool writes its results into the input layer, so the export names squares itself and not
    // a new layer.
    const auto ran = tests::run_cli_in(
        dir.dir.string(),
        {"run", "--data", "squares.geojson", "--cmd",
         R"(gp.run={"tool":"calculateGeometry","params":{"input":"squares"}})", "--cmd",
         R"(share.exportLayer={"layer":"squares","path":"measured.geojson"})"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const json out = json::parse(tests::TempDir::read(dir.dir / "measured.geojson"));
    const json& features = out.at("features");
    ASSERT_EQ(features.size(), 2u) << out.dump();

    using geom::Coord;
    // The same rings as in the GeoJSON above, without the repeated closing point. A change to the
    // coordinates there has to be made here as well.
    const std::vector<Coord> unit = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<Coord> outer = {{10, 50}, {12, 50}, {12, 52}, {10, 52}};
    const std::vector<Coord> hole = {{10.5, 50.5}, {10.5, 51}, {11, 51}, {11, 50.5}};
    // The hole's area is subtracted, and the division by 1e6 turns square metres into square
    // kilometres. The entries follow the order of the features, unit then holed.
    const double areas[] = {tests::equal_area(unit) / 1e6,
                            (tests::equal_area(outer) - tests::equal_area(hole)) / 1e6};
    // The hole's boundary counts as boundary, so its length is added where its area was
    // subtracted. Metres become kilometres.
    const double perimeters[] = {tests::geod_ring(unit) / 1000.0,
                                 (tests::geod_ring(outer) + tests::geod_ring(hole)) / 1000.0};
    for (std::size_t i = 0; i < 2; ++i) {
        const json& p = features[i].at("properties");
        // The area's tolerance is relative, about 0.00001 square kilometres for the unit square,
        // while the perimeter's is absolute: 1e-9 km is a micrometre.
        EXPECT_NEAR(p.at("area_km2").get<double>(), areas[i], areas[i] * 1e-9) << p.dump();
        EXPECT_NEAR(p.at("perimeter_km").get<double>(), perimeters[i], 1e-9) << p.dump();
    }
    // Fixed figures for the unit square, independent of the helpers, so a mistake the peers and
    // the program had in common would still show.
    EXPECT_NEAR(features[0]["properties"]["area_km2"].get<double>(), 12363.72, 0.01);
    EXPECT_NEAR(features[0]["properties"]["perimeter_km"].get<double>(), 444.76, 0.01);
}

}  // namespace cli_gp_measure
