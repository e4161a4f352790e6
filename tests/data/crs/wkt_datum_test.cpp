// Projections of their own over datums that ESRI texts give by name alone:
// points land where gdaltransform puts them, datum shift included.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../gdal_fixtures.hpp"
#include "../../peer_lonlat.hpp"
#include "../../temp_dir.hpp"
#include "data/crs/wkt.hpp"

namespace orvella::data {
namespace {

namespace ot = orvella::tests;

// Runs the same projected point through the external program and through wkt_to_proj plus
// CrsTransform, then measures the distance between the two results. Without the program there is
// nothing to compare with, so the test is skipped.
TEST(WktDatumByName, CustomProjectionsShiftAsGdaltransformDoes) {
    if (!ot::gdal_program("gdaltransform")) GTEST_SKIP() << "gdal-bin is not installed";
    struct Case {
        std::string geogcs;
        double central_meridian;
        double x, y;
    };
    // With the false easting of 100000 added below, x = 120000 lies 20 km east of the central
    // meridian and x = 80000 lies 20 km west of it.
    const std::vector<Case> cases = {
        {R"(GEOGCS["GCS_Tokyo",DATUM["D_Tokyo",SPHEROID["Bessel_1841",6377397.155,)"
         R"(299.1528128]],PRIMEM["Greenwich",0],UNIT["Degree",0.0174532925199433]])",
         139.5, 120000, 3950000},
        {R"(GEOGCS["GCS_North_American_1927",DATUM["D_North_American_1927",)"
         R"(SPHEROID["Clarke_1866",6378206.4,294.9786982]],PRIMEM["Greenwich",0],)"
         R"(UNIT["Degree",0.0174532925199433]])",
         -95.5, 80000, 4400000},
        {R"(GEOGCS["GCS_Pulkovo_1942",DATUM["D_Pulkovo_1942",SPHEROID["Krasovsky_1940",)"
         R"(6378245.0,298.3]],PRIMEM["Greenwich",0],UNIT["Degree",0.0174532925199433]])",
         37.7, 90000, 6170000},
    };
    ot::TempDir tmp;
    int n = 0;
    for (const auto& c : cases) {
        const std::string wkt =
            R"(PROJCS["own tm",)" + c.geogcs +
            R"(,PROJECTION["Transverse_Mercator"],PARAMETER["Central_Meridian",)" +
            std::to_string(c.central_meridian) +
            R"(],PARAMETER["False_Easting",100000],UNIT["Meter",1.0]])";
        SCOPED_TRACE(wkt);
        const std::string prj = tmp.put("w" + std::to_string(n++) + ".prj", wkt).string();
        const std::string input =
            tmp.put("in.txt", std::to_string(c.x) + " " + std::to_string(c.y) + "\n").string();
        const auto gdaltransform = ot::gdal_program("gdaltransform");
        // The shell is needed for the input redirection. With -output_xy the program prints two
        // numbers, which is what the sscanf below expects.
        const auto run = ot::run_program(
            "/bin/sh",
            {"-c", *gdaltransform + " -s_srs '" + prj +
                       "' -t_srs '+proj=longlat +datum=WGS84' -output_xy < '" + input + "'"});
        ASSERT_TRUE(run.exited) << run.output;
        geom::Coord theirs{};
        ASSERT_EQ(std::sscanf(run.output.c_str(), "%lf %lf", &theirs.x, &theirs.y), 2);

        const auto read = crs::wkt_to_proj(wkt);
        ASSERT_TRUE(read) << read.error();
        // A warning here would mean that the datum was not recognised by its name.
        EXPECT_FALSE(read->warning) << *read->warning;
        const auto transform = CrsTransform::make(read->crs);
        ASSERT_TRUE(transform) << transform.error();
        const auto ours = transform->to_lonlat(c.x, c.y);
        ASSERT_TRUE(ours);
        // Three metres leaves room for small differences between shift parameters, while a Tokyo
        // point left unshifted would miss by several hundred metres.
        EXPECT_LT(ot::metres_apart(*ours, theirs), 3.0);
    }
}

}  // namespace
}  // namespace orvella::data
