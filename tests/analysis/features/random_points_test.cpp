// Random points in polygons: the same points from the same seed, the draw
// budgets, and every point inside its polygon as GDAL's SQLite dialect
// (SpatiaLite's ST_Within) sees it.
#include "analysis/features/random_points.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "data/dataset.hpp"
#include "gdal_fixtures.hpp"
#include "geom/geometry.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace random_points_test {

// Returns a whole polygon holding one closed ring, the first corner repeated at the end; take
// element 0 to use the ring alone.
geom::Polygon square_ring(double x0, double y0, double x1, double y1) {
    return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
}

data::Dataset layer_of(std::vector<std::optional<geom::Geometry>> shapes) {
    data::Dataset out("t", geom::GeometryType::Polygon, {});
    for (auto& shape : shapes) out.add_feature(std::move(shape), {});
    return out;
}

// Makes one feature out of all the polygons given. An empty list gives a multipolygon without
// parts, which is not the same as a feature without geometry.
geom::Geometry shape_of(std::vector<geom::Polygon> polygons) {
    return geom::Geometry(geom::MultiPolygon{std::move(polygons)});
}

// A square 0..10 with a hole 2..8.
geom::Polygon holed_square() {
    geom::Polygon p = square_ring(0, 0, 10, 10);
    // The first ring is the outer one and later rings are holes, so the order of these steps
    // matters.
    p.push_back(square_ring(2, 2, 8, 8)[0]);
    return p;
}

TEST(RandomPoints, SameSeedSamePoints) {
    const data::Dataset layer =
        layer_of({shape_of({square_ring(0, 0, 1, 1)}), shape_of({holed_square()})});
    const std::vector<std::uint64_t> both = {0, 1};
    const auto first = random_points_in_polygons(layer, both, 50, 1);
    // The loop below reads both results by position, so both sizes are asserted first.
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(random_points_in_polygons(layer, both, 50, 1), first);
    const auto other = random_points_in_polygons(layer, both, 50, 2);
    ASSERT_EQ(other.size(), 100u);
    EXPECT_NE(other, first);
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Points come grouped in the order of the indices: the first 50 belong to feature 0 and
        // the next 50 to feature 1.
        EXPECT_EQ(first[i].feature, i < 50 ? 0u : 1u);
        // Stricter than the vectors being unequal: the other seed has to change the point at each
        // position.
        EXPECT_NE(first[i], other[i]);
    }
}

TEST(RandomPoints, DrawsAndPoints) {
    // 0 unit square, 1 a thin diagonal strip, 2 a holed square, 3 a point,
    // 4 a line, 5 a multipolygon without polygons, 6 no geometry.
    const data::Dataset layer = layer_of({
        shape_of({square_ring(0, 0, 1, 1)}),
        shape_of({{{{0, 0}, {1e-7, 0}, {1, 1}, {1 - 1e-7, 1}, {0, 0}}}}),
        shape_of({holed_square()}),
        geom::Geometry::point(0.5, 0.5),
        geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}}}),
        shape_of({}),
        std::nullopt,
    });
    struct Case {
        const char* what;
        std::vector<std::uint64_t> indices;
        std::uint64_t count;
        std::uint64_t points;
        // Counts attempts, including those that fell outside the shape, so it can exceed the
        // points.
        std::uint64_t draws;
    };
    // A feature may use 200 draws per point asked. The strip fills about a ten-millionth of its
    // box, so 10 points use up 2000 draws and find none. The caps belong to the call, not the
    // feature: with {0, 0} the first pass gives 600,000 points and the second the 400,000 left. In
    // the last case feature 5 spends all fifty million draws, leaving none for the unit square
    // after it. Index 99 is past the layer and is skipped.
    const Case cases[] = {
        {"a unit square takes a draw per point", {0}, 100, 100, 100},
        {"a thin strip stops after 200 draws per point", {1}, 10, 0, 2000},
        {"a point, a line and no geometry draw nothing", {3, 4, 6, 99}, 10, 0, 0},
        {"no polygons spends its draws", {5}, 3, 0, 600},
        {"count 0", {0, 2}, 0, 0, 0},
        {"the points stop at a million", {0}, 1200000, 1000000, 1000000},
        {"a million over two features", {0, 0}, 600000, 1000000, 1000000},
        // 200 x count passes 64 bits: no limit of its own, the call's budget stops it.
        {"the draws stop at fifty million", {5, 0}, tests::kMaxU64, 0, 50000000},
    };
    for (const Case& c : cases) {
        // A new object for each case, so no count can carry over from the one before.
        RandomPointStats stats;
        const auto got = random_points_in_polygons(layer, c.indices, c.count, 11, stats);
        EXPECT_EQ(got.size(), c.points) << c.what;
        EXPECT_EQ(stats.draws, c.draws) << c.what;
        for (const RandomPoint& p : got) {
            // One test serves all the cases because the unit square is the only shape among them
            // that yields points.
            if (!(p.x >= 0 && p.x < 1 && p.y >= 0 && p.y < 1)) {
                ADD_FAILURE() << c.what << ": " << p.x << " " << p.y << " outside";
                // A case can hold a million points, so one report is enough.
                break;
            }
        }
    }
}

TEST(RandomPoints, NoneInAHole) {
    const data::Dataset layer = layer_of({shape_of({holed_square()})});
    const std::vector<std::uint64_t> one = {0};
    RandomPointStats stats;
    const auto got = random_points_in_polygons(layer, one, 2000, 5, stats);
    ASSERT_EQ(got.size(), 2000u);
    // The hole is 36 % of the box, so about 64 % of the draws are kept.
    const double kept = 2000.0 / static_cast<double>(stats.draws);
    // About 3125 draws are expected, which puts the chance spread of the share near 0.009; the
    // bounds leave over four times that. The seed is fixed, so the result repeats from run to run.
    EXPECT_TRUE(kept > 0.6 && kept < 0.68) << kept;
    for (const RandomPoint& p : got) {
        EXPECT_TRUE(p.x >= 0 && p.x < 10 && p.y >= 0 && p.y < 10);
        // The comparisons are strict, so a point exactly on the hole's edge is accepted.
        EXPECT_FALSE(p.x > 2 && p.x < 8 && p.y > 2 && p.y < 8) << p.x << " " << p.y;
    }
}

// Writes the ring as it stands. GeoJSON wants closed rings, so the closing point must already be
// in it.
std::string ring_json(const geom::Ring& ring) {
    std::string out = "[";
    for (std::size_t i = 0; i < ring.size(); ++i)
        out += (i ? ",[" : "[") + tests::exact_text(ring[i].x) + "," +
               tests::exact_text(ring[i].y) + "]";
    return out + "]";
}

std::string polygons_json(const data::Dataset& layer) {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t f = 0; f < layer.feature_count(); ++f) {
        // Needs a multipolygon in each feature: a missing geometry must not be dereferenced, and
        // std::get throws on another kind.
        const auto& shape = std::get<geom::MultiPolygon>(layer.features()[f].geometry->value);
        // "zone" is the feature's position. The points carry the same number, and the SQL below
        // joins on it. The std::string makes the + join text, since two literals cannot be added.
        out += (f ? "," : "") + std::string(R"({"type":"Feature","properties":{"zone":)") +
               std::to_string(f) + R"(},"geometry":{"type":"MultiPolygon","coordinates":[)";
        for (std::size_t p = 0; p < shape.polygons.size(); ++p) {
            out += p ? ",[" : "[";
            for (std::size_t r = 0; r < shape.polygons[p].size(); ++r)
                out += (r ? "," : "") + ring_json(shape.polygons[p][r]);
            out += "]";
        }
        out += "]}}";
    }
    return out + "]}";
}

std::string points_json(const std::vector<RandomPoint>& points) {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < points.size(); ++i)
        out += (i ? "," : "") + std::string(R"({"type":"Feature","properties":{"zone":)") +
               std::to_string(points[i].feature) +
               R"(},"geometry":{"type":"Point","coordinates":[)" + tests::exact_text(points[i].x) +
               "," + tests::exact_text(points[i].y) + "]}}";
    return out + "]}";
}

TEST(RandomPoints, EveryPointWithinItsPolygonAsSpatiaLiteSays) {
    if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("ogrinfo"))
        GTEST_SKIP() << "gdal-bin is not installed";
    // The shapes cover a hole, three separate parts of which the last has a notch, and a slanted
    // hole at negative coordinates, so a test against the bounding box alone would not pass.
    const data::Dataset layer = layer_of({
        shape_of({holed_square()}),
        shape_of({{{{20, 0}, {30, 0}, {25, 7}, {20, 0}}},
                  square_ring(32, 1, 33, 9),
                  {{{40, 0}, {48, 2}, {44, 3}, {47, 9}, {40, 6}, {40, 0}}}}),
        shape_of({{{{-10, -10}, {-1, -9}, {-3, -1}, {-10, -10}},
                   {{-8, -8.5}, {-4, -7}, {-4, -4}, {-8, -8.5}}}}),
    });
    const std::vector<std::uint64_t> all = {0, 1, 2};
    const auto points = random_points_in_polygons(layer, all, 400, 7);
    ASSERT_EQ(points.size(), 1200u);
    EXPECT_EQ(random_points_in_polygons(layer, all, 400, 7), points);

    tests::TempDir dir;
    const std::string gpkg = dir.at("both.gpkg");
    // Both GeoJSON files are written while this list is built, before the first conversion starts.
    for (const auto& [name, file] :
         {std::pair{"polys", dir.put("polys.geojson", polygons_json(layer)).string()},
          std::pair{"pts", dir.put("pts.geojson", points_json(points)).string()}}) {
        std::vector<std::string> args = {"-f", "GPKG", "-nln", name};
        // The first pass creates the GeoPackage; the second must add its layer to the existing
        // file, because the queries join both tables in one database.
        if (std::filesystem::exists(gpkg)) args.push_back("-update");
        args.push_back(gpkg);
        args.push_back(file);
        auto made = tests::run_gdal("ogr2ogr", args);
        ASSERT_TRUE(made) << made.error();
    }
    const auto count = [&](const std::string& sql) {
        auto n = tests::ogr_sql_numbers(gpkg, sql, "n");
        EXPECT_TRUE(n) << n.error();
        // No count can be -1, so a failed query also fails the comparison at the call.
        return n && n->size() == 1 ? (*n)[0] : -1.0;
    };
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM pts"), 1200.0);
    // There is one polygon row per zone, so each point is paired once, with its own feature, and
    // 1200 means that all of them lie within.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM pts p, polys q WHERE p.zone = q.zone AND "
                    "ST_Within(p.geom, q.geom)"),
              1200.0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM pts p, polys q WHERE p.zone = q.zone AND NOT "
                    "ST_Within(p.geom, q.geom)"),
              0.0);
    // Each polygon of the multipolygon gets points.
    for (const auto& [left, right] :
         {std::pair{20.0, 30.0}, std::pair{32.0, 33.0}, std::pair{40.0, 48.0}}) {
        // The x ranges of the three parts do not overlap, so x alone tells which part a point is
        // in. The narrow square has 8 of about 79.5 units of area, so roughly 40 of the 400 points
        // would fall there if spread by area, well above the limit of 20.
        std::size_t in = 0;
        for (const RandomPoint& p : points) in += p.feature == 1 && p.x >= left && p.x <= right;
        EXPECT_GT(in, 20u) << left;
    }
}

}  // namespace random_points_test
}  // namespace orvella::analysis
