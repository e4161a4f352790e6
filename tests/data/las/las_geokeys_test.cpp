// LAS files whose projection records name their system by GeoKeys in units
// other than metres, written by a small Python script and placed by our
// reader and by PROJ's cs2cs on the same numbers: within 3 m.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/las/las.hpp"
#include "las_fixtures.hpp"
#include "temp_dir.hpp"

namespace las_geokeys_test {

namespace od = orvella::data;
namespace las = orvella::data::las;
namespace ot = orvella::tests;
using nlohmann::json;

constexpr double kUsFoot = 1200.0 / 3937.0;
constexpr double kFoot = 0.3048;

using ot::las_fixtures::cs2cs;
using ot::las_fixtures::metres_between;
using ot::las_fixtures::write_las;

struct Case {
    const char* name;
    json keys;
    // The points in the file's units, and the factor that makes them metres
    // of `metric` (the system cs2cs is given).
    std::vector<std::array<double, 3>> points;
    double to_metre;
    std::string metric;
    // The unit of the heights as cs2cs names it, when the keys name one.
    std::string vertical = {};
    // The ASCII values of the keys.
    std::string ascii = {};
};

// GDAL's one-line ESRI text of a system, as a citation key's value.
std::string esri_citation(const std::string& srs) {
    auto run = ot::run_program("/usr/bin/gdalsrsinfo", {"--single-line", "-o", "wkt_esri", srs});
    std::string s = run.exited ? run.output : std::string();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return "ESRI PE String = " + s + "|";
}

TEST(LasGeoKeys, PlacedAsProjPlacesThem) {
    if (!ot::las_fixtures::available() || !std::filesystem::exists("/usr/bin/gdalsrsinfo"))
        GTEST_SKIP() << "cs2cs, python3 or gdalsrsinfo missing";
    ot::TempDir dir;
    const std::string texas = esri_citation("EPSG:2276");
    ASSERT_GT(texas.size(), 40u) << "gdalsrsinfo gave no ESRI text";
    const std::vector<std::array<double, 3>> feet = {{2690000.0, 3445000.0, 500.0},
                                                     {2691500.5, 3446200.25, 512.5}};
    const std::vector<Case> cases = {
        {"epsg_system_in_us_feet",
         json::array({{1024, 0, 1, 1}, {3072, 0, 1, 26995}, {3076, 0, 1, 9003}}), feet, kUsFoot,
         "EPSG:26995"},
        {"epsg_system_in_feet",
         json::array({{1024, 0, 1, 1}, {3072, 0, 1, 26995}, {3076, 0, 1, 9002}}), feet, kFoot,
         "EPSG:26995"},
        {"heights_in_us_feet",
         json::array({{1024, 0, 1, 1},
                      {3072, 0, 1, 26995},
                      {3076, 0, 1, 9003},
                      {4096, 0, 1, 5703},
                      {4099, 0, 1, 9003}}),
         feet, kUsFoot, "EPSG:26995", "us-ft"},
        {"utm_projection_code",
         json::array({{1024, 0, 1, 1},
                      {2048, 0, 1, 4326},
                      {3072, 0, 1, 32767},
                      {3074, 0, 1, 16033},
                      {3076, 0, 1, 9001}}),
         {{500000.0, 5400000.0, 10.0}, {501234.5, 5401234.5, 11.0}},
         1.0,
         "EPSG:32633"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.at(std::string(c.name) + ".las");
        json pts = json::array();
        for (const auto& p : c.points) pts.push_back({p[0], p[1], p[2]});
        ASSERT_EQ(
            write_las(path, {{"minor", 2}, {"points", pts}, {"keys", c.keys}, {"ascii", c.ascii}}),
            "");

        std::vector<std::array<double, 3>> metric;
        for (const auto& p : c.points) metric.push_back({p[0] * c.to_metre, p[1] * c.to_metre, 0});
        const auto want = cs2cs({c.metric, "EPSG:4326"}, metric, dir);
        ASSERT_EQ(want.size(), c.points.size());
        std::vector<std::array<double, 3>> heights;
        if (!c.vertical.empty()) {
            heights = cs2cs({"+proj=longlat", "+datum=WGS84", "+vunits=" + c.vertical, "+to",
                             "+proj=longlat", "+datum=WGS84", "+vunits=m"},
                            c.points, dir);
            ASSERT_EQ(heights.size(), c.points.size());
        }

        auto read = las::read_file(path, c.name, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<las::LasRead>(read))
            << std::get<od::DataError>(read).to_text();
        const auto& r = std::get<las::LasRead>(read);
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        ASSERT_EQ(r.dataset.feature_count(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            const auto& f = r.dataset.features()[i];
            const auto& g = std::get<orvella::geom::Point>(f.geometry->value);
            // EPSG:4326 answers latitude first.
            EXPECT_LT(metres_between(g.c.x, g.c.y, want[i][1], want[i][0]), 3.0)
                << "ours " << g.c.x << " " << g.c.y << ", PROJ's " << want[i][1] << " "
                << want[i][0];
            const double z = f.attrs[0].as_f64().value_or(NAN);
            const double want_z = heights.empty() ? c.points[i][2] : heights[i][2];
            EXPECT_NEAR(z, want_z, 0.01);
        }
    }
}

}  // namespace las_geokeys_test
