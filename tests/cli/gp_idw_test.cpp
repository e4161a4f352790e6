// IDW Interpolation from a shell: gp.run adds the surface as a raster layer,
// which share.exportRaster writes out and GDAL reads back; gdal_grid over the
// same points near the equator draws the same surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/raster/geotiff.hpp"
#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_gp_idw {

using namespace orvella;
using nlohmann::json;

// 40 points within a degree of the equator, values from 50 to 250.
std::string equator_points() {
    // Spreads the points by taking fractional parts of multiples of i, so they look scattered but
    // are the same on every run. Point 0 lies at -1.9, -0.72 with depth 50, and point 1 has depth
    // 50 + 200 * 0.732051 = 196.4102. At one degree of latitude the cosine is still 0.99985, so a
    // degree east is nearly as long as a degree north.
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 40; ++i) {
        const double x = -1.9 + 3.8 * std::fmod(i * 0.618034, 1.0);
        const double y = -0.9 + 1.8 * std::fmod(i * 0.414214 + 0.1, 1.0);
        const double v = 50 + 200 * std::fmod(i * 0.732051, 1.0);
        // The comma goes before every point but the first, since JSON allows none after the last.
        if (i) out += ",";
        out += R"({"type":"Feature","properties":{"depth":)" + std::to_string(v) +
               R"(},"geometry":{"type":"Point","coordinates":[)" + std::to_string(x) + "," +
               std::to_string(y) + "]}}";
    }
    return out + "]}";
}

TEST(GpIdwCli, RunAddsARasterLayerThatGdalReadsAsGdalGridsSurface) {
    tests::TempDir dir;
    dir.put("wells.geojson", equator_points());
    const std::string exported = dir.at("surface.tif");
    // The extent runs west, south, east, north. It is 4 degrees wide and 2 high, so cells of 0.05
    // give 80 columns and 40 rows, the size checked below in the message, the project and the
    // file.
    const auto ran = tests::run_cli_in(
        dir.dir.string(),
        {"run", "--data", "wells.geojson", "--cmd",
         R"(gp.run={"tool":"idwInterpolation","params":{"input":"wells","field":"depth",)"
         R"("extent":"-2,-1,2,1","pixelSize":0.05,"output":"surface"}})",
         "--cmd", R"(share.exportRaster={"layer":"surface","path":")" + exported + R"("})", "--cmd",
         "info.project"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: IDW Interpolation: 80 × 40 cells from 40 points\n"),
              std::string::npos)
        << ran.err;

    // The project, printed last, lists the new raster layer after the points.
    const std::size_t info_at = ran.out.find("\n{\n  \"activeLayer\"");
    ASSERT_NE(info_at, std::string::npos) << ran.out;
    const json info = json::parse(ran.out.substr(info_at));
    const json& layers = info.at("layers");
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1].at("name"), "surface");
    EXPECT_EQ(layers[1].at("type"), "Raster");
    EXPECT_EQ(layers[1].at("size"), json::parse("[80, 40, 1]"));

    // GDAL's reading of the exported file.
    if (!tests::gdal_program("gdalinfo")) GTEST_SKIP() << "GDAL is not installed";
    // The checks above need only the program itself, so they run even where GDAL is missing and
    // the test is skipped at this point.
    const auto gdalinfo = tests::run_gdal("gdalinfo", {"-json", exported});
    ASSERT_TRUE(gdalinfo) << gdalinfo.error();
    const json described = json::parse(*gdalinfo);
    EXPECT_EQ(described.at("size"), json::parse("[80, 40]"));
    const std::vector<double> transform = described.at("geoTransform");
    // Left edge, cell width, zero, top edge, zero, and a negative cell height because rows run
    // from north to south. From these, 80 columns end at -2 + 80 * 0.05 = 2 and 40 rows at 1 - 40
    // * 0.05 = -1.
    const std::vector<double> expected = {-2, 0.05, 0, 1, 0, -0.05};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(transform.at(i), expected[i], 1e-12) << i;
    ASSERT_EQ(described.at("bands").size(), 1u);
    EXPECT_EQ(described["bands"][0].at("type"), "Float32");
    // Compared as a float, because the samples are Float32 and the nearest float to this value
    // differs from the decimal.
    EXPECT_FLOAT_EQ(described["bands"][0].at("noDataValue").get<float>(), -3.4e38f);

    // gdal_grid's surface over the same cells, within 0.1 %.
    const std::string peer = dir.at("gdal.tif");
    // The y range is given top first so that the rows run from north to south, as in the exported
    // file. Without a search radius every point counts for every cell.
    const auto grid =
        tests::run_gdal("gdal_grid", {"-q", "-zfield", "depth", "-a", "invdist:power=2", "-txe",
                                      "-2", "2", "-tye", "1", "-1", "-outsize", "80", "40", "-ot",
                                      "Float32", dir.at("wells.geojson"), peer});
    ASSERT_TRUE(grid) << grid.error();
    const auto ours = data::geotiff::read_file(exported, "ours");
    const auto theirs = data::geotiff::read_file(peer, "theirs");
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_TRUE(theirs) << theirs.error();
    const std::vector<float>& a = ours->bands.at(0).samples;
    const std::vector<float>& b = theirs->bands.at(0).samples;
    // Cells are paired by their position in the flat arrays, so both files must have the same
    // number of samples.
    ASSERT_EQ(a.size(), b.size());
    double worst = 0;
    // Keeps the largest relative difference of any cell. Inverse distance weighting averages the
    // depths, so the divisor stays between 50 and 250 and cannot be zero. Where GDAL has 200, a
    // difference under 0.2 passes.
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(double{a[i]} - b[i]) / std::abs(double{b[i]}));
    EXPECT_LT(worst, 0.001);
}

TEST(GpIdwCli, ATinyPixelSizeIsRefusedAndAddsNothing) {
    tests::TempDir dir;
    dir.put("wells.geojson", equator_points());
    const std::string saved = dir.at("out.ovra");
    // No extent is given, so the grid has to be sized from the points. They spread over more than
    // a degree each way, which at this cell size means over a million columns and as many rows.
    const auto ran = tests::run_cli_in(
        dir.dir.string(),
        {"run", "--data", "wells.geojson", "--cmd",
         R"(gp.run={"tool":"idwInterpolation","params":{"input":"wells","field":"depth",)"
         R"("pixelSize":1e-6}})",
         "--save", saved});
    EXPECT_EQ(ran.code, 1) << ran.err;
    EXPECT_EQ(ran.out, "");
    // The points' box grown by a twentieth of each side, in cells of 1e-6.
    const std::string tail = " cells is too many; use a larger cell size\n";
    // Without this check a shorter message would make the subtraction below wrap around, and
    // substr would throw instead of the test failing with the text.
    ASSERT_GE(ran.err.size(), tail.size()) << ran.err;
    EXPECT_EQ(ran.err.substr(ran.err.size() - tail.size()), tail) << ran.err;
    // Only the start, the end and the multiplication sign are fixed, so the test does not depend
    // on the exact cell counts.
    EXPECT_EQ(ran.err.rfind("timbrelpro-gis-cli: gp.run: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find(" × "), std::string::npos) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(saved));
}

}  // namespace cli_gp_idw
