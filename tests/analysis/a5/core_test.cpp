// The A5 grid against the reference library (a5-js): cells of points, their
// ids as text, outlines and centres, children, the resolution-0 cells, cell
// counts and the id checks, including values that are no cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "a5_oracle.hpp"
#include "analysis/a5/a5.hpp"

namespace a5_core_test {

namespace a5 = orvella::analysis::a5;
namespace oracle = orvella::tests::a5_oracle;
using orvella::geom::Coord;

#define NEED_ORACLE()                                                                 \
    do {                                                                              \
        if (!oracle::available()) GTEST_SKIP() << "node with a5-js is not installed"; \
    } while (0)

// The angle between two points given in degrees, in degrees.
double degrees_apart(Coord a, Coord b) {
    constexpr double k = M_PI / 180;
    const double dlat = (b.y - a.y) * k;
    const double dlon = (b.x - a.x) * k;
    const double h =
        std::sin(dlat / 2) * std::sin(dlat / 2) +
        std::cos(a.y * k) * std::cos(b.y * k) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2 * std::asin(std::min(1.0, std::sqrt(h))) / k;
}

// Whether two vertices are the same within 1e-9 degrees; away from the poles
// the longitudes themselves agree (so both unwrap a cell across the
// antimeridian the same way).
bool same_vertex(Coord ours, Coord theirs) {
    if (degrees_apart(ours, theirs) > 1e-9) return false;
    return std::fabs(theirs.y) > 89.99 || std::fabs(ours.x - theirs.x) <= 1e-9;
}

// Points the grid finds hard as well as ordinary ones: uniform over the
// sphere, at and next to the poles, on the antimeridian, and on the edges of
// the faces and of their quintants (the outlines of the resolution-0 and
// resolution-1 cells). `on_edge` marks the points that lie on a cell edge
// (the outline points, and the poles, which are corners of quintants).
struct TestPoints {
    std::vector<Coord> pts;
    std::vector<bool> on_edge;
    void add(Coord c, bool edge) {
        pts.push_back(c);
        on_edge.push_back(edge);
    }
};

TestPoints test_points(std::size_t total, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    TestPoints t;
    for (std::size_t i = 0; i < total / 60; ++i) {
        const double lon = 180 * unit(rng);
        const bool pole = i % 3 == 0;
        const double lat = pole ? 90.0 : 90 - std::pow(10.0, -1 - static_cast<double>(i % 9));
        t.add({lon, i % 2 ? lat : -lat}, pole);
    }
    for (std::size_t i = 0; i < total / 60; ++i)
        t.add({i % 2 ? 180.0 : -180.0, 90 * unit(rng)}, false);
    // Outline points, spread evenly, up to an eighth of the total.
    std::vector<Coord> outline_points;
    for (const auto res : {0, 1}) {
        for (const auto parent : a5::res0_cells()) {
            const auto cells = a5::children(parent, res);
            if (!cells) continue;
            for (const auto cell : *cells) {
                const auto ring = a5::cell_boundary(cell);
                if (ring)
                    outline_points.insert(outline_points.end(), ring->begin(), ring->end() - 1);
            }
        }
    }
    const std::size_t edges = std::min(outline_points.size(), total / 8);
    for (std::size_t i = 0; i < edges; ++i)
        t.add(outline_points[i * outline_points.size() / edges], true);
    while (t.pts.size() < total) t.add({180 * unit(rng), std::asin(unit(rng)) * 180 / M_PI}, false);
    return t;
}

// Whether a point lies within 1e-9 degrees of both cells: some of the points
// around it at that distance fall in each. On an edge either cell is right,
// and which one comes is decided in the last bits of the trigonometric
// functions (and, in the reference, by the cell it gave before).
bool on_shared_edge(Coord p, int res, a5::CellId a, a5::CellId b) {
    bool in_a = false;
    bool in_b = false;
    for (int i = 0; i < 16; ++i) {
        const double angle = i * M_PI / 8;
        const double lat = p.y + 1e-9 * std::sin(angle);
        const double lon =
            p.x + 1e-9 * std::cos(angle) / std::max(1e-9, std::cos(p.y * M_PI / 180));
        const auto c = a5::cell_of(lon, std::clamp(lat, -90.0, 90.0), res);
        in_a = in_a || c == a;
        in_b = in_b || c == b;
    }
    return in_a && in_b;
}

// Compares the cells of the points at the resolutions, their hex, outlines
// and centres with the reference.
void check_points(const TestPoints& points, int first_res, int last_res) {
    const std::vector<Coord>& pts = points.pts;
    std::string questions;
    std::vector<a5::CellId> ours;
    for (const Coord& p : pts) {
        for (int r = first_res; r <= last_res; ++r) {
            questions += "P " + oracle::exact(p.x) + " " + oracle::exact(p.y) + " " +
                         std::to_string(r) + "\n";
            const auto cell = a5::cell_of(p.x, p.y, r);
            ASSERT_TRUE(cell) << p.x << " " << p.y << " " << r;
            ours.push_back(*cell);
        }
    }
    std::string why;
    const auto answers = oracle::ask(questions, &why);
    ASSERT_TRUE(answers) << why;
    ASSERT_GE(answers->size(), ours.size());
    std::size_t mismatched = 0;
    std::size_t ties = 0;
    const int levels = last_res - first_res + 1;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (a5::to_hex(ours[i]) == (*answers)[i]) continue;
        const std::size_t at = i / levels;
        const Coord& p = pts[at];
        const auto theirs = a5::from_hex((*answers)[i]);
        if (points.on_edge[at] && theirs &&
            on_shared_edge(p, first_res + static_cast<int>(i % levels), ours[i], *theirs)) {
            ++ties;
            continue;
        }
        if (++mismatched <= 10) {
            ADD_FAILURE() << "(" << oracle::exact(p.x) << ", " << oracle::exact(p.y) << ") at "
                          << first_res + i % (last_res - first_res + 1) << ": ours "
                          << a5::to_hex(ours[i]) << ", a5-js " << (*answers)[i];
        }
    }
    EXPECT_EQ(mismatched, 0u);
    // Most points on edges still get the reference's cell.
    const auto edge_points =
        static_cast<std::size_t>(std::count(points.on_edge.begin(), points.on_edge.end(), true));
    EXPECT_LT(ties, edge_points * static_cast<std::size_t>(levels) / 4);
    ::testing::Test::RecordProperty(
        "edge_ties", std::to_string(ties) + " of " + std::to_string(edge_points * levels));

    std::size_t outlines = 0;
    std::size_t bad = 0;
    for (std::size_t i = ours.size(); i < answers->size(); ++i) {
        const auto f = oracle::fields((*answers)[i]);
        if (f.empty()) continue;
        ASSERT_GE(f.size(), 4u);
        const auto id = a5::from_hex(f[0]);
        ASSERT_TRUE(id) << f[0];
        EXPECT_EQ(a5::to_hex(*id), f[0]);
        const auto centre = a5::cell_centre(*id);
        const auto ring = a5::cell_boundary(*id);
        ASSERT_TRUE(centre && ring) << f[0];
        const std::size_t n = static_cast<std::size_t>(oracle::number(f[3]));
        ASSERT_EQ(f.size(), 4 + 2 * n) << f[0];
        ++outlines;
        bool same =
            ring->size() == n && same_vertex(*centre, {oracle::number(f[1]), oracle::number(f[2])});
        for (std::size_t v = 0; same && v < n; ++v) {
            same = same_vertex((*ring)[v],
                               {oracle::number(f[4 + 2 * v]), oracle::number(f[5 + 2 * v])});
        }
        if (!same && ++bad <= 10) ADD_FAILURE() << "outline or centre of " << f[0] << " differs";
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(outlines, pts.size() / 2);
}

TEST(A5Grid, CellsOfPointsAtResolutions0To12AreTheReferences) {
    NEED_ORACLE();
    check_points(test_points(10000, 20261220), 0, 12);
}

TEST(A5Grid, CellsOfPointsAtResolutions13To30AreTheReferences) {
    NEED_ORACLE();
    check_points(test_points(800, 5), 13, 30);
}

TEST(A5Grid, IdsChildrenAndCountsAreTheReferences) {
    NEED_ORACLE();
    // Cells to take children of: the world, resolution-0 and -1 cells, and
    // cells of a few points at several resolutions (resolution 29 gives
    // resolution-30 children in both the full and the compressed forms).
    struct Ask {
        a5::CellId cell;
        int res;
    };
    std::vector<Ask> asks = {{a5::kWorldCell, 0},      {a5::kWorldCell, 1},
                             {a5::kWorldCell, 2},      {a5::res0_cells()[3], 0},
                             {a5::res0_cells()[3], 1}, {a5::res0_cells()[7], 3},
                             {a5::res0_cells()[11], 2}};
    const std::vector<Coord> places = {{-0.1, 51.5}, {151.2, -33.9}, {-179.9, 0.5}, {20, -89.5},
                                       {93, 60},     {-60, -10},     {139.7, 35.7}};
    for (const Coord& p : places) {
        for (const auto& [r, down] : std::vector<std::pair<int, int>>{
                 {1, 2}, {2, 3}, {5, 4}, {9, 2}, {17, 5}, {28, 2}, {29, 1}, {30, 0}}) {
            asks.push_back({*a5::cell_of(p.x, p.y, r), r + down});
        }
    }
    std::string questions = "R0\n";
    for (int r = -1; r <= 31; ++r) questions += "N " + std::to_string(r) + "\n";
    for (const Ask& a : asks)
        questions += "C " + a5::to_hex(a.cell) + " " + std::to_string(a.res) + "\n";
    std::string why;
    const auto answers = oracle::ask(questions, &why);
    ASSERT_TRUE(answers) << why;
    std::size_t at = 0;
    {
        const auto f = oracle::fields((*answers)[at++]);
        ASSERT_EQ(f.size(), a5::res0_cells().size());
        for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(a5::to_hex(a5::res0_cells()[i]), f[i]);
    }
    for (int r = -1; r <= 31; ++r) {
        const std::string& want = (*answers)[at++];
        // Beyond 30 the reference goes on counting; the grid has no such
        // resolution. The reference counts in doubles.
        if (r > a5::kMaxResolution) {
            EXPECT_EQ(a5::cell_count(r), 0u);
        } else {
            EXPECT_EQ(static_cast<double>(a5::cell_count(r)), oracle::number(want)) << r;
        }
    }
    for (const Ask& a : asks) {
        const std::string& want = (*answers)[at++];
        const auto got = a5::children(a.cell, a.res);
        ASSERT_TRUE(got) << got.error();
        std::string text;
        for (const auto c : *got) text += (text.empty() ? "" : " ") + a5::to_hex(c);
        EXPECT_EQ(text, want) << a5::to_hex(a.cell) << " to " << a.res;
        EXPECT_TRUE(std::is_sorted(got->begin(), got->end()));
        // A quintant without room for resolution 30 gives its resolution-29
        // cells instead, as the reference does.
        for (const auto c : *got) {
            const int r = a5::resolution(c).value_or(-2);
            EXPECT_TRUE(r == a.res || (a.res == 30 && r == 29)) << a5::to_hex(c);
        }
    }
}

// Values from files and users: every 64-bit value is judged as the reference
// judges it, and one that is no cell gives no outline, centre or children.
TEST(A5Grid, AnyValueIsJudgedAsTheReferenceJudgesIt) {
    NEED_ORACLE();
    constexpr std::uint64_t one = 1;
    auto marker = [](std::uint64_t r) { return std::uint64_t{60} << 58 | r << 48 | 0b1000000; };
    std::vector<std::uint64_t> values = {
        0,                  // the world
        ~std::uint64_t{0},  // all ones: a resolution-30 cell
        1,
        2,
        4,
        8,
        16,
        32,
        64,
        128,  // low tags, some naming no resolution
        one << 55,
        one << 56,
        one << 57,
        one << 58,
        one << 62,
        one << 63,
        std::uint64_t{11} << 58 | one << 57,  // the last resolution-0 cell
        std::uint64_t{12} << 58 | one << 57,  // no twelfth face
        std::uint64_t{59} << 58 | one << 56,  // the last resolution-1 cell
        std::uint64_t{60} << 58 | one << 56,  // beyond the sixty quintants
        std::uint64_t{60} << 58 | one << 55,
        std::uint64_t{59} << 58 | one << 1,  // a resolution-29 cell
        marker(0),
        marker(7),
        marker(30),
        marker(31),
        marker(255),
        marker(5) | one << 58,
        std::uint64_t{0x0123456789abcdef},
        std::uint64_t{0xfedcba9876543210},
    };
    std::mt19937_64 rng(97);
    for (int i = 0; i < 400; ++i) {
        const std::uint64_t v = rng();
        // Random values with their low bits cleared, so that every tag comes.
        values.push_back(i % 2 ? v : v & ~((one << (i % 64)) - 1));
    }
    std::string questions;
    for (const auto v : values) questions += "V " + a5::to_hex(v) + "\n";
    for (const auto v : values) {
        if (v != a5::kWorldCell && a5::is_cell(v)) questions += "B " + a5::to_hex(v) + "\n";
    }
    std::string why;
    const auto answers = oracle::ask(questions, &why);
    ASSERT_TRUE(answers) << why;
    std::size_t at = 0;
    std::size_t cells = 0;
    std::size_t others = 0;
    for (const auto v : values) {
        const auto f = oracle::fields((*answers)[at++]);
        ASSERT_GE(f.size(), 2u);
        const bool valid = f[0] == "1";
        EXPECT_EQ(a5::is_cell(v), valid) << a5::to_hex(v);
        EXPECT_EQ(a5::is_compaction_marker(v), f[1] == "1") << a5::to_hex(v);
        const auto r = a5::resolution(v);
        if (valid) {
            ASSERT_EQ(f.size(), 3u);
            ASSERT_TRUE(r);
            EXPECT_EQ(std::to_string(*r), f[2]) << a5::to_hex(v);
            ++cells;
            if (*r < a5::kMaxResolution && v != a5::kWorldCell) {
                const auto kids = a5::children(v, std::min(*r + 2, a5::kMaxResolution));
                ASSERT_TRUE(kids) << kids.error();
                EXPECT_FALSE(kids->empty());
            }
        } else {
            ++others;
            EXPECT_FALSE(r) << a5::to_hex(v);
            EXPECT_FALSE(a5::cell_boundary(v)) << a5::to_hex(v);
            EXPECT_FALSE(a5::cell_centre(v)) << a5::to_hex(v);
            EXPECT_FALSE(a5::children(v, a5::kMaxResolution)) << a5::to_hex(v);
            EXPECT_FALSE(a5::children(v, 3)) << a5::to_hex(v);
        }
    }
    EXPECT_GT(cells, 100u);
    EXPECT_GT(others, 100u);
    for (const auto v : values) {
        if (v == a5::kWorldCell || !a5::is_cell(v)) continue;
        const auto f = oracle::fields((*answers)[at++]);
        ASSERT_GE(f.size(), 4u);
        EXPECT_EQ(f[0], a5::to_hex(v));
        const auto ring = a5::cell_boundary(v);
        const auto centre = a5::cell_centre(v);
        ASSERT_TRUE(ring && centre);
        const std::size_t n = static_cast<std::size_t>(oracle::number(f[3]));
        ASSERT_EQ(ring->size(), n) << a5::to_hex(v);
        EXPECT_TRUE(same_vertex(*centre, {oracle::number(f[1]), oracle::number(f[2])}))
            << a5::to_hex(v);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(same_vertex((*ring)[i],
                                    {oracle::number(f[4 + 2 * i]), oracle::number(f[5 + 2 * i])}))
                << a5::to_hex(v) << " vertex " << i;
        }
    }
    // The world cell has no outline or centre of its own.
    EXPECT_FALSE(a5::cell_boundary(a5::kWorldCell));
    EXPECT_FALSE(a5::cell_centre(a5::kWorldCell));
    EXPECT_EQ(a5::resolution(a5::kWorldCell), -1);
}

TEST(A5Grid, HexTextsAreStrict) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"1f", 31},
        {"1F", 31},
        {"0x1f", 31},
        {"0X00000000000000001f", std::nullopt},  // more than 16 digits
        {"0000000000000001", 1},
        {"ffffffffffffffff", ~std::uint64_t{0}},
        {"10000000000000000", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"g1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"1_0", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(a5::from_hex(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(a5::to_hex(0), "0");
    EXPECT_EQ(a5::to_hex(~std::uint64_t{0}), "ffffffffffffffff");
    EXPECT_EQ(a5::to_hex(0x0400000000000000), "400000000000000");
    std::mt19937_64 rng(3);
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t v = rng() >> (i % 64);
        EXPECT_EQ(a5::from_hex(a5::to_hex(v)), v);
    }
}

TEST(A5Grid, CellOfRefusesNonFinitePointsAndUnknownResolutions) {
    for (const auto& [lon, lat] : std::vector<std::pair<double, double>>{
             {NAN, 0}, {0, NAN}, {INFINITY, 0}, {0, -INFINITY}, {NAN, NAN}}) {
        for (int r : {0, 5, 30}) EXPECT_FALSE(a5::cell_of(lon, lat, r)) << lon << " " << lat;
    }
    for (int r : {-1, 31, -1000, 1000}) EXPECT_FALSE(a5::cell_of(10, 10, r)) << r;
    // Far longitudes wrap, far latitudes follow the grid's own formulas;
    // either way a cell comes.
    for (const auto& [lon, lat] : std::vector<std::pair<double, double>>{
             {540, 10}, {-1e300, 10}, {10, 1e300}, {1e308, -1e308}, {10, 95}}) {
        for (int r : {0, 7, 30}) {
            const auto c = a5::cell_of(lon, lat, r);
            ASSERT_TRUE(c) << lon << " " << lat;
            const int got = a5::resolution(*c).value_or(-2);
            EXPECT_TRUE(got == r || (r == 30 && got == 29)) << lon << " " << lat << " " << r;
        }
    }
    EXPECT_EQ(a5::cell_of(540, 10, 9), a5::cell_of(180, 10, 9));
    EXPECT_EQ(a5::cell_of(-190, 10, 9), a5::cell_of(170, 10, 9));
}

TEST(A5Grid, ChildrenRefuseCoarserResolutionsAndTooMany) {
    const auto cell = *a5::cell_of(12.5, 41.9, 6);
    struct Case {
        std::uint64_t id;
        int res;
        const char* error;
    };
    const Case cases[] = {
        {cell, 5, "the children's resolution (5) is coarser than the cell's (6)"},
        {cell, -1, "the children's resolution (-1) is coarser than the cell's (6)"},
        {cell, 31, "the children's resolution (31) is beyond the finest (30)"},
        {a5::kWorldCell, 14,
         "a cell of resolution -1 has 4026531840 children at resolution 14, more than one call "
         "gives (67108864)"},
        {cell, 20,
         "a cell of resolution 6 has 268435456 children at resolution 20, more than one call gives "
         "(67108864)"},
        {64, 7, "not an A5 cell: 0x40"},
    };
    for (const Case& c : cases) {
        const auto got = a5::children(c.id, c.res);
        ASSERT_FALSE(got) << c.res;
        EXPECT_EQ(got.error(), c.error);
    }
    const auto same = a5::children(cell, 6);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, std::vector<a5::CellId>{cell});
    const auto many = a5::children(cell, 16);
    ASSERT_TRUE(many) << many.error();
    ASSERT_EQ(many->size(), std::size_t{1} << 20);
    EXPECT_EQ(a5::resolution(many->front()), 16);
    EXPECT_TRUE(std::adjacent_find(many->begin(), many->end(), std::greater_equal<>()) ==
                many->end());
}

// Many threads asking at once get what one thread gets.
TEST(A5Grid, CellsAreTheSameFromManyThreads) {
    const auto pts = test_points(8000, 41).pts;
    auto cells_of = [&](std::vector<a5::CellId>& out) {
        for (const Coord& p : pts) {
            for (int r : {3, 9, 21, 30}) out.push_back(a5::cell_of(p.x, p.y, r).value_or(1));
        }
        for (std::size_t i = 0; i < pts.size(); i += 50) {
            const auto ring = a5::cell_boundary(out[i]);
            out.push_back(ring ? static_cast<a5::CellId>(ring->size()) : 0);
        }
    };
    std::vector<a5::CellId> alone;
    cells_of(alone);
    std::vector<std::vector<a5::CellId>> each(4);
    std::vector<std::thread> threads;
    for (auto& out : each) threads.emplace_back([&] { cells_of(out); });
    for (auto& t : threads) t.join();
    for (const auto& out : each) EXPECT_EQ(out, alone);
}

}  // namespace a5_core_test
