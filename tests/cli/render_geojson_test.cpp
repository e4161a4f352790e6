// A GeoJSON file drawn in place: the picture of features read by the quick
// scanner is, byte for byte, the one of features all read as JSON values.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace render_geojson_test {

using namespace orvella;

// Polygons, lines and points over the world, some with holes, with
// properties of every kind.
std::string collection(int n) {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    char buf[640];
    for (int i = 0; i < n; ++i) {
        if (i) out += ",\n";
        // Steps of 53 and 29 scatter the shapes, while the ninths and sevenths give coordinates
        // that need all six printed decimals: i = 1 lands at x = -121.888889, y = -50.857143.
        const double x = -175.0 + (i * 53 % 350) + (i % 9) * 0.111111;
        const double y = -80.0 + (i * 29 % 160) + (i % 7) * 0.142857;
        const double r = 0.5 + (i % 4) * 0.75;
        // The hole spans 0.2 to 0.4 from the corner, so it stays inside even the smallest outer
        // ring (r = 0.5, one degree wide).
        if (i % 3 == 0) {
            std::snprintf(
                buf, sizeof buf,
                R"({"type":"Polygon","coordinates":[[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]],[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]]]})",
                x, y, x + 2 * r, y, x + 2 * r, y + r, x, y + 2 * r, x, y, x + 0.2, y + 0.2, x + 0.2,
                y + 0.4, x + 0.4, y + 0.2, x + 0.2, y + 0.2);
        } else if (i % 3 == 1) {
            std::snprintf(
                buf, sizeof buf,
                R"({"type":"LineString","coordinates":[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]]})", x,
                y, x + r, y - r, x + 3 * r, y + r);
        } else {
            std::snprintf(buf, sizeof buf, R"({"type":"Point","coordinates":[%.6f,%.6f]})", x, y);
        }
        out += R"({"type":"Feature","properties":{"id":)" + std::to_string(i) + R"(,"name":"f )" +
               std::to_string(i) + R"(","v":)" + std::to_string(i * 0.5) + R"(,"ok":)" +
               (i % 2 ? "true" : "false") + R"(},"geometry":)" + buf + "}";
    }
    return out + "]}";
}

// The path is spliced into the JSON unescaped, so it must hold no quote or backslash. Streaming is
// asked for because a file this small would otherwise be loaded whole. The commands depend on
// their order: add, zoom, export.
tests::ProgramRan draw(const std::string& data, const std::string& png, bool checked) {
    std::vector<std::pair<std::string, std::string>> env;
    if (checked) env.emplace_back("ORVELLA_GEOJSON_CHECKED", "1");
    return tests::run_cli(
        {"run", "--cmd", R"(layer.addData={"path":")" + data + R"(","stream":true})", "--cmd",
         "map.zoomFull", "--cmd", R"(share.exportMap={"path":")" + png + R"("})"},
        std::move(env));
}

TEST(RenderGeoJson, QuickReadsDrawTheCheckedPicture) {
    tests::TempDir dir;
    const std::string data = dir.at("shapes.geojson");
    {
        // The inner block closes the stream, so the whole file is on disk before the program reads
        // it.
        std::ofstream out(data, std::ios::binary);
        out << collection(4000);
    }
    const std::string quick = dir.at("quick.png"), checked = dir.at("checked.png");
    const tests::ProgramRan q = draw(data, quick, false);
    ASSERT_EQ(q.code, 0) << q.err;
    const tests::ProgramRan c = draw(data, checked, true);
    ASSERT_EQ(c.code, 0) << c.err;
    // Both were read in place.
    EXPECT_NE(q.err.find("read in place"), std::string::npos) << q.err;
    // The text from "Exported" on is left out because the two runs write different files. Equal
    // text before it also extends the in-place check to the checked run.
    EXPECT_EQ(q.err.substr(0, q.err.find("Exported")), c.err.substr(0, c.err.find("Exported")));
    const std::string a = tests::TempDir::read(quick), b = tests::TempDir::read(checked);
    // Two empty or stub files would compare equal, so a minimum size comes first.
    ASSERT_GT(a.size(), 1000u);
    // Comparing inside EXPECT_TRUE keeps the PNG bytes out of a failure message.
    EXPECT_TRUE(a == b) << "the pictures differ";
}

}  // namespace render_geojson_test
