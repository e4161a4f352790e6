// Conversions to and from longitude/latitude checked point by point against
// the cs2cs program of the PROJ tools, run on the same points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"

namespace {

using orvella::data::Crs;
using orvella::data::CrsTransform;
using orvella::geom::Coord;

std::string find_cs2cs() {
    for (const char* p : {"/usr/bin/cs2cs", "/usr/local/bin/cs2cs"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

// Runs cs2cs from `source` to `target` over the points (in the axis order the
// two systems use) and returns its results, one per point; a point cs2cs
// cannot convert gives NaN.
std::vector<Coord> run_cs2cs(const std::string& exe, const std::string& source,
                             const std::string& target, const std::vector<Coord>& points) {
    char in_name[] = "/tmp/orvella-cs2cs-in-XXXXXX";
    char out_name[] = "/tmp/orvella-cs2cs-out-XXXXXX";
    const int in_fd = ::mkstemp(in_name);
    const int out_fd = ::mkstemp(out_name);
    EXPECT_TRUE(in_fd >= 0 && out_fd >= 0);
    if (in_fd < 0 || out_fd < 0) return {};
    ::close(in_fd);
    ::close(out_fd);
    {
        std::ofstream in(in_name);
        in.precision(17);
        for (const auto& p : points) in << p.x << ' ' << p.y << '\n';
    }
    const std::string cmd =
        exe + " -d 12 '" + source + "' '" + target + "' < " + in_name + " > " + out_name;
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    std::vector<Coord> out;
    std::ifstream result(out_name);
    std::string line;
    while (std::getline(result, line)) {
        double a = NAN, b = NAN;
        if (std::sscanf(line.c_str(), "%lf %lf", &a, &b) != 2)
            a = b = NAN;  // "*\t*" marks a failure
        out.push_back({a, b});
    }
    std::remove(in_name);
    std::remove(out_name);
    return out;
}

struct System {
    const char* name;
    std::string cs2cs_name;             // the same system as cs2cs reads it
    double min_x, min_y, max_x, max_y;  // a box of the system's own coordinates
};

// Points of the system on a 12 x 12 grid over the box.
std::vector<Coord> grid(const System& s) {
    std::vector<Coord> pts;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            pts.push_back({s.min_x + (s.max_x - s.min_x) * i / 11.0,
                           s.min_y + (s.max_y - s.min_y) * j / 11.0});
    return pts;
}

void check_against_cs2cs(const std::string& exe, const System& s, const Crs& crs) {
    const auto t = CrsTransform::make(crs);
    ASSERT_TRUE(t.has_value()) << s.name << ": " << t.error();
    const auto pts = grid(s);

    // To longitude/latitude. EPSG:4326 is latitude first for cs2cs.
    const auto ref = run_cs2cs(exe, s.cs2cs_name, "EPSG:4326", pts);
    ASSERT_EQ(ref.size(), pts.size()) << s.name;
    std::vector<Coord> lonlats;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const auto ours = t->to_lonlat(pts[i].x, pts[i].y);
        ASSERT_TRUE(ours) << s.name << " point " << i;
        ASSERT_TRUE(std::isfinite(ref[i].x)) << s.name << " point " << i;
        EXPECT_NEAR(ours->x, ref[i].y, 1e-6) << s.name << " lon of " << pts[i].x << "," << pts[i].y;
        EXPECT_NEAR(ours->y, ref[i].x, 1e-6) << s.name << " lat of " << pts[i].x << "," << pts[i].y;
        lonlats.push_back(*ours);
    }
    // The batch form gives the same.
    std::vector<Coord> batch = pts;
    EXPECT_EQ(t->to_lonlat_many(batch), pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(batch[i].x, ref[i].y, 1e-6) << s.name << " batch " << i;
        EXPECT_NEAR(batch[i].y, ref[i].x, 1e-6) << s.name << " batch " << i;
    }

    // And back, from the same longitudes and latitudes.
    std::vector<Coord> latlons;
    for (const auto& p : lonlats) latlons.push_back({p.y, p.x});
    const auto back_ref = run_cs2cs(exe, "EPSG:4326", s.cs2cs_name, latlons);
    ASSERT_EQ(back_ref.size(), lonlats.size()) << s.name;
    for (std::size_t i = 0; i < lonlats.size(); ++i) {
        const auto ours = t->from_lonlat(lonlats[i].x, lonlats[i].y);
        ASSERT_TRUE(ours) << s.name << " point " << i;
        // A millimetre, far inside the 1e-6 degree (about 0.1 m) of the way in.
        EXPECT_NEAR(ours->x, back_ref[i].x, 1e-3)
            << s.name << " x of " << lonlats[i].x << "," << lonlats[i].y;
        EXPECT_NEAR(ours->y, back_ref[i].y, 1e-3)
            << s.name << " y of " << lonlats[i].x << "," << lonlats[i].y;
        // And the round trip lands where it started.
        EXPECT_NEAR(ours->x, pts[i].x, 1e-3) << s.name;
        EXPECT_NEAR(ours->y, pts[i].y, 1e-3) << s.name;
    }
}

class Cs2cs : public ::testing::Test {
  protected:
    void SetUp() override {
        exe_ = find_cs2cs();
        if (exe_.empty()) GTEST_SKIP() << "cs2cs is not installed";
    }
    std::string exe_;
};

TEST_F(Cs2cs, UtmZone33North) {
    check_against_cs2cs(exe_, {"EPSG:32633", "EPSG:32633", 200000, 0, 800000, 8000000},
                        Crs::epsg(32633));
}

TEST_F(Cs2cs, WebMercator) {
    const double e = 20037508.342789244;
    check_against_cs2cs(exe_, {"EPSG:3857", "EPSG:3857", -e, -e * 0.99, e * 0.999, e * 0.99},
                        *Crs::from_code(3857));
}

TEST_F(Cs2cs, BritishNationalGrid) {
    // Great Britain, where cs2cs picks the same Helmert transformation to WGS 84.
    check_against_cs2cs(exe_, {"EPSG:27700", "EPSG:27700", 150000, 20000, 600000, 1000000},
                        Crs::epsg(27700));
}

TEST_F(Cs2cs, LambertConformalConicFromWkt) {
    // The Lambert conformal conic of Europe on ETRS89, as a .prj file writes it
    // (no authority code, so the WKT itself is converted).
    const std::string wkt =
        R"(PROJCS["ETRS89_LCC_Europe",GEOGCS["GCS_ETRS_1989",DATUM["D_ETRS_1989",)"
        R"(SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],)"
        R"(UNIT["Degree",0.0174532925199433]],PROJECTION["Lambert_Conformal_Conic"],)"
        R"(PARAMETER["False_Easting",4000000.0],PARAMETER["False_Northing",2800000.0],)"
        R"(PARAMETER["Central_Meridian",10.0],PARAMETER["Standard_Parallel_1",35.0],)"
        R"(PARAMETER["Standard_Parallel_2",65.0],PARAMETER["Latitude_Of_Origin",52.0],UNIT["Meter",1.0]])";
    const auto crs = Crs::parse(wkt);
    ASSERT_TRUE(crs.has_value()) << crs.error();
    ASSERT_EQ(crs->kind(), orvella::data::CrsKind::Custom);
    check_against_cs2cs(exe_, {"LCC WKT", wkt, 2500000, 1500000, 5500000, 4500000}, *crs);
}

}  // namespace
