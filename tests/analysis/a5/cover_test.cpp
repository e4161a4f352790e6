// The cells covering a polygon: the reach that lets the cover prune and keep
// coarse cells holds every descendant, and the covers equal a5-js's
// polygonToCells but for cells on the polygon's edge, where the reference's
// great-circle edges and our straight longitude/latitude edges part.
#include "analysis/a5/cover.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/a5/a5.hpp"
#include "analysis/a5/a5_oracle.hpp"
#include "analysis/parallel.hpp"
#include "analysis/vector/a5_cells.hpp"

namespace {

using orvella::geom::Coord;
using orvella::geom::Extent;
using orvella::geom::Ring;
namespace a5 = orvella::analysis::a5;
namespace an = orvella::analysis;
using Rings = std::vector<std::vector<Coord>>;

bool ring_inside(const Ring& ring, const Extent& box) {
    for (const double shift : {0.0, 360.0, -360.0}) {
        const bool all = std::all_of(ring.begin(), ring.end(),
                                     [&](Coord c) { return box.contains(c.x + shift, c.y); });
        if (all) return true;
    }
    return false;
}

// No descendant one to four levels down (six from resolutions 0 and 1)
// reaches outside the reach of a cell of resolutions 0 to 4.
TEST(A5Cover, EveryDescendantLiesInsideItsAncestorsReach) {
    std::vector<a5::CellId> parents(a5::res0_cells().begin(), a5::res0_cells().end());
    for (int r = 1; r <= 4; ++r) {
        for (const a5::CellId id : a5::res0_cells()) {
            const auto cells = a5::children(id, r);
            ASSERT_TRUE(cells) << cells.error();
            parents.insert(parents.end(), cells->begin(), cells->end());
        }
    }
    ASSERT_EQ(parents.size(), 12u + 60 + 240 + 960 + 3840);
    std::atomic<std::size_t> outside{0};
    std::atomic<std::size_t> checked{0};
    std::mutex first_mutex;
    std::string first;  // the first descendant found outside, for the failure
    an::for_each_index(parents.size(), [&](std::size_t i) {
        const a5::CellId parent = parents[i];
        const auto reach = a5::cell_reach(parent);
        if (!reach) {
            ++outside;
            return;
        }
        const int level = *a5::resolution(parent);
        // Six levels down from the coarsest cells, where the reach matters
        // most to the cover's work.
        const int deepest = level <= 1 ? 6 : 4;
        for (int depth = 1; depth <= deepest; ++depth) {
            const auto below = a5::children(parent, level + depth);
            if (!below) {
                ++outside;
                return;
            }
            for (const a5::CellId child : *below) {
                const auto ring = an::a5_cell_ring(child);
                if (!ring || !ring_inside(*ring, *reach)) {
                    ++outside;
                    const std::lock_guard lock(first_mutex);
                    if (first.empty()) {
                        first = a5::to_hex(child) + " outside the reach of " + a5::to_hex(parent);
                        for (const Coord c : ring.value_or(Ring{})) {
                            first += " " + std::to_string(c.x) + "," + std::to_string(c.y);
                        }
                        first += " reach " + std::to_string(reach->min_x) + " " +
                                 std::to_string(reach->min_y) + " " + std::to_string(reach->max_x) +
                                 " " + std::to_string(reach->max_y);
                    }
                }
                ++checked;
            }
        }
    });
    EXPECT_EQ(outside.load(), 0u) << first;
    EXPECT_GT(checked.load(), 1000000u);
}

// The distance in degrees, on the longitude/latitude plane, from a point to
// a segment.
double to_segment(Coord p, Coord a, Coord b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double to_rings(Coord p, const Rings& rings) {
    double best = INFINITY;
    for (const auto& ring : rings) {
        for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
            for (const double shift : {0.0, 360.0, -360.0}) {
                best = std::min(best, to_segment({p.x + shift, p.y}, ring[i], ring[i + 1]));
            }
        }
    }
    return best;
}

// How near a cell comes to the polygon's edge: its centre for the centre
// test, its outline for the overlap test.
double edge_distance(a5::CellId id, const Rings& rings, a5::Containment containment) {
    if (containment == a5::Containment::Centre) return to_rings(*a5::cell_centre(id), rings);
    const auto ring = an::a5_cell_ring(id);
    double best = INFINITY;
    for (const Coord c : *ring) best = std::min(best, to_rings(c, rings));
    for (const auto& polygon_ring : rings) {
        for (const Coord c : polygon_ring) {
            best = std::min(best, to_rings(c, Rings{*ring}));
        }
    }
    return best;
}

Ring densified_box(double x0, double y0, double x1, double y1) {
    Ring out = an::lonlat_rect_ring(Extent{x0, y0, x1, y1});
    out.push_back(out.front());
    return out;
}

Rings germany() {
    const std::string path =
        std::string(ORVELLA_TEST_DATA) + "/../../assets/world-atlas/countries-default.geojson";
    std::ifstream in(path);
    const auto doc = nlohmann::json::parse(in);
    for (const auto& f : doc.at("features")) {
        if (f.at("properties").value("name", "") != "Germany") continue;
        Rings out;
        for (const auto& ring : f.at("geometry").at("coordinates")) {
            Ring r;
            for (const auto& c : ring) r.push_back({c.at(0).get<double>(), c.at(1).get<double>()});
            out.push_back(std::move(r));
        }
        return out;
    }
    return {};
}

std::string rings_json(const Rings& rings) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& ring : rings) {
        nlohmann::json r = nlohmann::json::array();
        for (const Coord c : ring) r.push_back({c.x, c.y});
        out.push_back(std::move(r));
    }
    return out.dump();
}

std::set<a5::CellId> uncompacted(const std::vector<a5::CellId>& cells, int resolution) {
    std::set<a5::CellId> out;
    for (const a5::CellId id : cells) {
        if (!a5::is_cell(id)) continue;
        const auto below = a5::children(id, resolution);
        EXPECT_TRUE(below) << below.error();
        if (below) out.insert(below->begin(), below->end());
    }
    return out;
}

// The reference's covers, uncompacted: one line per polygon, resolution and
// mode, each the ids in hexadecimal.
TEST(A5Cover, EqualsTheReferenceButOnThePolygonsEdge) {
    if (!orvella::tests::a5_oracle::available()) GTEST_SKIP() << "node with a5-js is not installed";
    struct Shape {
        std::string name;
        Rings rings;
    };
    const std::vector<Shape> shapes = {
        {"box", {densified_box(5, 40, 15, 50)}},
        {"germany", germany()},
        {"holed", {densified_box(20, -10, 40, 10), densified_box(25, -5, 35, 5)}},
        {"antimeridian", {densified_box(170, -20, 190, -10)}},
    };
    ASSERT_FALSE(shapes[1].rings.empty());
    std::string input;
    for (const Shape& s : shapes) input += rings_json(s.rings) + "\n";
    const auto oracle = orvella::tests::a5_oracle::run_script(
        "for (const l of lines) {\n"
        "  const rings = JSON.parse(l);\n"
        "  for (let r = 3; r <= 7; ++r) {\n"
        "    for (const containment of ['overlapping', 'center']) {\n"
        "      const cells = a5.uncompact(a5.polygonToCells(rings, r, {containment}));\n"
        "      console.log([...cells].map(c => a5.u64ToHex(c)).join(' '));\n"
        "    }\n"
        "  }\n"
        "}\n",
        input);
    ASSERT_TRUE(oracle) << oracle.error();
    std::istringstream lines(*oracle);
    // A cell the two covers disagree on must come within 0.01° of the
    // polygon's edge: straight edges of a degree part from the reference's
    // great circles by less than that at these latitudes. Measured: 10090
    // cells compared, 28 differ, all of them cells that only touch the box
    // at a vertex on its edge (distance 0), which we count as overlapping
    // and the reference does not.
    constexpr double kEdgeTolerance = 0.01;
    std::size_t cells_compared = 0;
    std::size_t disagreements = 0;
    for (const Shape& s : shapes) {
        for (int r = 3; r <= 7; ++r) {
            for (const a5::Containment mode :
                 {a5::Containment::Overlapping, a5::Containment::Centre}) {
                std::string line;
                ASSERT_TRUE(std::getline(lines, line));
                std::set<a5::CellId> theirs;
                std::istringstream words(line);
                for (std::string hex; words >> hex;) theirs.insert(*a5::from_hex(hex));
                const auto cover = a5::polygon_cells(s.rings, r, mode);
                ASSERT_TRUE(cover) << cover.error();
                ASSERT_TRUE(std::is_sorted(cover->begin(), cover->end()));
                const std::set<a5::CellId> ours = uncompacted(*cover, r);
                std::vector<a5::CellId> differ;
                std::set_symmetric_difference(ours.begin(), ours.end(), theirs.begin(),
                                              theirs.end(), std::back_inserter(differ));
                for (const a5::CellId id : differ) {
                    const double d = edge_distance(id, s.rings, mode);
                    EXPECT_LT(d, kEdgeTolerance)
                        << s.name << " r" << r << " " << a5::to_hex(id)
                        << (ours.contains(id) ? " only ours" : " only theirs")
                        << (mode == a5::Containment::Centre ? " centre" : " overlapping");
                }
                cells_compared += theirs.size();
                disagreements += differ.size();
                EXPECT_FALSE(theirs.empty()) << s.name << " r" << r;
            }
        }
    }
    std::printf("a5 cover: %zu cells compared, %zu on the edge differ\n", cells_compared,
                disagreements);
}

TEST(A5Cover, RefusesWhatItCannotCover) {
    struct Case {
        Rings rings;
        std::string error;
    };
    const Case cases[] = {
        {{}, "A polygon to cover needs an outer ring of three corners"},
        {{{{0, 0}, {1, 1}, {0, 0}}}, "A polygon to cover needs an outer ring of three corners"},
        {{{{0, 0}, {NAN, 1}, {1, 0}}}, "A polygon to cover has a coordinate that isn't a number"},
        {{densified_box(0, 0, 5, 5), {{1, 1}, {2, INFINITY}, {2, 1}}},
         "A polygon to cover has a coordinate that isn't a number"},
    };
    for (const Case& c : cases) {
        const auto cover = a5::polygon_cells(c.rings, 3, a5::Containment::Overlapping);
        ASSERT_FALSE(cover);
        EXPECT_EQ(cover.error(), c.error);
    }
    EXPECT_FALSE(a5::polygon_cells({densified_box(0, 0, 1, 1)}, 31, a5::Containment::Overlapping));
    // A cover that would visit more cells than its budget is refused.
    const Rings box = {densified_box(5, 40, 15, 50)};
    const auto small = a5::polygon_cells_within(box, 7, a5::Containment::Centre, 1000);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(),
              "Covering the polygon at resolution 7 takes more than 1000 cells: use a coarser "
              "resolution or a smaller polygon");
    EXPECT_TRUE(a5::polygon_cells_within(box, 7, a5::Containment::Centre, 100000));
}

}  // namespace
