// Closed polylines and hatch loops whose last vertex repeats the first (as
// GDAL writes rings): beside GDAL's reading of the same drawing, the same
// number of vertices in each feature, so no ring gains a second closing
// vertex. The drawings are made by ogr2ogr -f DXF and written here by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/dxf/dxf.hpp"
#include "data/gdal_rows.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace dxf_closing_test {

namespace od = orvella::data;
using orvella::tests::TempDir;

std::size_t positions(const nlohmann::json& c) {
    if (c.is_array() && !c.empty() && c[0].is_number()) return 1;
    std::size_t n = 0;
    for (const auto& part : c) n += positions(part);
    return n;
}

// The vertex count of each feature with a geometry, sorted.
std::vector<std::size_t> gdal_counts(const nlohmann::json& features) {
    std::vector<std::size_t> out;
    for (const auto& f : features)
        if (!f["geometry"].is_null()) out.push_back(positions(f["geometry"]["coordinates"]));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::size_t> our_counts(const std::vector<od::OpenedLayer>& layers) {
    std::vector<std::size_t> out;
    for (const auto& layer : layers)
        for (const auto& f : layer.read.dataset.features())
            if (f.geometry) out.push_back(f.geometry->vertex_count());
    std::sort(out.begin(), out.end());
    return out;
}

// Polygons with and without holes, and lines, as GeoJSON for ogr2ogr.
std::string rings_text() {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < 12; ++i) {
        // A ring around the place `seed` picks, drawn in toward its centre
        // by `shrink` (a hole inside the outline at 0.3).
        auto ring = [&](std::size_t seed, std::size_t n, double shrink) {
            const double cx = -170.0 + double(seed * 37 % 340),
                         cy = -80.0 + double(seed * 11 % 160);
            std::string r = "[";
            const auto pts = orvella::tests::ring_texts(seed, n);
            for (std::size_t j = 0; j < pts.size(); ++j) {
                const double x = cx + (std::stod(pts[j].first) - cx) * shrink;
                const double y = cy + (std::stod(pts[j].second) - cy) * shrink;
                r += (j ? "," : "") + std::string("[") + std::to_string(x) + "," +
                     std::to_string(y) + "]";
            }
            return r + "]";
        };
        std::string geometry;
        if (i % 3 == 0)
            geometry = R"({"type":"LineString","coordinates":)" + ring(i, 6 + i, 1.0) + "}";
        else
            geometry = R"({"type":"Polygon","coordinates":[)" + ring(i, 5 + i, 1.0) +
                       (i % 3 == 2 ? "," + ring(i, 4, 0.3) : std::string()) + "]}";
        out += std::string(i ? "," : "") + R"({"type":"Feature","properties":{},"geometry":)" +
               geometry + "}";
    }
    return out + "]}";
}

// LWPOLYLINEs: closed with the first vertex repeated, closed without it,
// open, and closed with a bulge on the repeated vertex.
std::string lwpolylines_text() {
    auto lw = [](std::vector<std::pair<double, double>> pts, int flag, double last_bulge) {
        std::string s = "0\nLWPOLYLINE\n8\n0\n90\n" + std::to_string(pts.size()) + "\n70\n" +
                        std::to_string(flag) + "\n";
        for (std::size_t i = 0; i < pts.size(); ++i) {
            s += "10\n" + std::to_string(pts[i].first) + "\n20\n" + std::to_string(pts[i].second) +
                 "\n";
            if (i + 1 == pts.size() && last_bulge != 0)
                s += "42\n" + std::to_string(last_bulge) + "\n";
        }
        return s;
    };
    return "0\nSECTION\n2\nENTITIES\n" + lw({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1, 0) +
           lw({{20, 0}, {30, 0}, {30, 10}}, 1, 0) + lw({{40, 0}, {50, 0}, {50, 10}}, 0, 0) +
           lw({{60, 0}, {70, 0}, {70, 10}, {60, 0}}, 1, 0.5) + "0\nENDSEC\n0\nEOF\n";
}

TEST(DxfClosing, RingsKeepGdalsVertexCounts) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    TempDir dir;
    const std::string made = dir.at("rings.dxf");
    const std::string source = dir.put("rings.geojson", rings_text()).string();
    auto written = orvella::tests::run_gdal("ogr2ogr", {"-f", "DXF", made, source});
    ASSERT_TRUE(written) << written.error();
    const std::string hand = dir.put("lwpolylines.dxf", lwpolylines_text()).string();
    for (const std::string& path : {made, hand}) {
        SCOPED_TRACE(path);
        const std::string bytes = TempDir::read(path);
        auto ours = od::dxf::DxfReader::read(
            "drawing", {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, {});
        ASSERT_TRUE(ours) << ours.error().to_text();
        const auto gdal = orvella::tests::gdal_features(path, dir, {});
        ASSERT_TRUE(gdal) << gdal.error();
        const auto theirs = gdal_counts(*gdal);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(our_counts(*ours), theirs);
    }
}

}  // namespace dxf_closing_test
