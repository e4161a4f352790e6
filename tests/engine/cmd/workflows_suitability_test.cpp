// analysis.suitability: criteria scored by ranges and combined by weight on
// the first criterion's grid.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "analysis/raster/pixels.hpp"
#include "engine/adding/adding.hpp"
#include "engine/session.hpp"
#include "engine/workflows/rasters.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;

// Runs analysis.suitability through Session::run on small in-memory rasters and reads the result
// layer back cell by cell. The helpers build grids of one fixed size from a function of column and
// row, add them to a session and fetch the finished layer by name, with no-data turned into an
// empty optional. The tests start from the layers "a" and "b", whose plain patterns let the
// expected scores be worked out by hand. Where several cases produce a result, each gets its own
// session, so the name looked up belongs to the layer just made.
constexpr std::uint32_t kWfsW = 20;
constexpr std::uint32_t kWfsH = 10;

// A UTM zone 33 grid of 100 m cells whose west edge lies on 15°E.
data::RasterGrid wfs_utm(const std::string& name, std::vector<float> values) {
    data::GridParts p;
    p.name = name;
    p.width = kWfsW;
    p.height = kWfsH;
    p.bands.push_back(std::move(values));
    // West edge, north edge, cell width, cell height. The negative height makes rows run south, so
    // the centre of column 3, row 2 lies at 500350, 4999750.
    p.georef = {500000.0, 5000000.0, 100.0, -100.0};
    p.crs = data::Crs::epsg(32633);
    auto g = data::RasterGrid::make(std::move(p));
    EXPECT_TRUE(g) << g.error();
    return std::move(*g);
}

// Values by cell: f(column, row).
template <class F>
std::vector<float> wfs_values(F f) {
    // Row by row from the top, the order wfs_cell reads back: column 3 of row 2 is element 2 x 20
    // + 3 = 43.
    std::vector<float> v(static_cast<std::size_t>(kWfsW) * kWfsH);
    for (std::uint32_t r = 0; r < kWfsH; ++r)
        for (std::uint32_t c = 0; c < kWfsW; ++c) v[r * kWfsW + c] = f(c, r);
    return v;
}

void wfs_add(Session& s, data::RasterGrid g) {
    // Copied first, because the same call moves g away and the order in which its arguments are
    // evaluated is not fixed.
    std::string name = g.name;
    auto r = add_raster_grid(s, std::move(name), std::move(g));
    // ASSERT returns from this helper only; the calling test is marked failed but runs on.
    ASSERT_TRUE(r) << r.error();
}

// "a": 5 in the western ten columns, 15 in the others; "b": 1 in the upper
// five rows, 50 below.
void wfs_two(Session& s) {
    wfs_add(s, wfs_utm("a", wfs_values([](auto c, auto) { return c < 10 ? 5.0f : 15.0f; })));
    wfs_add(s, wfs_utm("b", wfs_values([](auto, auto r) { return r < 5 ? 1.0f : 50.0f; })));
}

// ASSERT needs a void function, so a missing layer is noted with EXPECT and comes back as null.
// Callers must assert on the pointer before they read from it.
std::shared_ptr<const data::RasterGrid> wfs_result(const Session& s, const std::string& name) {
    auto r = workflows::find_raster_layer(s, name);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nullptr;
}

// The cell's value in the result, none for no-data.
std::optional<float> wfs_cell(const data::RasterGrid& g, std::uint32_t c, std::uint32_t r) {
    const float v = g.bands[0].samples[static_cast<std::size_t>(r) * g.width + c];
    if (!analysis::rasterops::valid_sample(v, g.nodata_f32())) return std::nullopt;
    return v;
}

// The cases fix which complaint wins when several apply: the shape of the list, its length, then
// criterion by criterion the layer, its band and its ranges, and the weights at the end. A
// criterion naming the unknown layer "nope" and giving no ranges is refused for its name.
TEST(Suitability, RefusalsComeInOrderAndAddNothing) {
    Session s(Project::create("P"));
    wfs_two(s);
    // A criterion with nothing wrong. Placed before a faulty one it shows that later criteria are
    // checked too, and 21 copies of it go one past the limit.
    const json ok = {{"layer", "a"}, {"ranges", {{0, 20, 1}}}};
    const std::string ranges = "each criterion has ranges [[lo, hi, score], …]";
    const std::string names = "each criterion names a raster layer";
    struct Case {
        json params;
        std::string error;
    };
    // A braced json list becomes an object only if each element is a pair led by a string. So {{0,
    // 20, 1}} is an array holding one range, while {{"layer", "nope"}} is an object.
    const std::vector<Case> cases = {
        {json::object(), "criteria is required"},
        {{{"criteria", json::object()}}, "criteria is required"},
        {{{"criteria", "a"}}, "criteria is required"},
        {json::array(), "criteria is required"},
        {{{"criteria", json::array()}}, "give 1 to 20 criteria"},
        {{{"criteria", json(std::vector<json>(21, ok))}}, "give 1 to 20 criteria"},
        {{{"criteria", {5}}}, names},
        {{{"criteria", {{{"layer", 3}}}}}, names},
        {{{"criteria", {{{"ranges", {{0, 1, 1}}}}}}}, names},
        {{{"criteria", {{{"layer", "nope"}}}}}, "no raster layer 'nope'"},
        {{{"criteria", {{{"layer", "a"}, {"band", 2}, {"ranges", {{0, 1, 1}}}}}}},
         "a has bands 1 to 1"},
        {{{"criteria", {{{"layer", "a"}, {"band", 0}, {"ranges", {{0, 1, 1}}}}}}},
         "a has bands 1 to 1"},
        // The band is checked before the ranges.
        {{{"criteria", {{{"layer", "b"}, {"band", 5}}}}}, "b has bands 1 to 1"},
        {{{"criteria", {{{"layer", "a"}}}}}, ranges},
        {{{"criteria", {{{"layer", "a"}, {"ranges", json::object()}}}}}, ranges},
        {{{"criteria", {{{"layer", "a"}, {"ranges", json::array()}}}}}, ranges},
        {{{"criteria",
           {{{"layer", "a"}, {"ranges", {"x", {1, 2}, {1, 2, 3, 4}, {"1", "2", "3"}}}}}}},
         ranges},
        {{{"criteria", {ok, 7}}}, names},
        {{{"criteria", {ok, {{"layer", "zz"}}}}}, "no raster layer 'zz'"},
        {{{"criteria", {ok, {{"layer", "b"}}}}}, ranges},
        {{{"criteria", {ok, {{"layer", "b"}, {"band", 2}}}}}, "b has bands 1 to 1"},
        {{{"criteria",
           {{{"layer", "a"}, {"ranges", {{0, 20, 1}}}, {"weight", 0}},
            {{"layer", "b"}, {"ranges", {{0, 99, 1}}}, {"weight", 0}}}}},
         "the weights must add up to more than zero"},
        {{{"criteria", {{{"layer", "a"}, {"ranges", {{0, 20, 1}}}, {"weight", -2.5}}}}},
         "the weights must add up to more than zero"},
    };
    // Counted once for the whole loop: the cases share one session, so a layer left behind by one
    // refusal would fail the later cases as well.
    const std::size_t layers = s.map().layers.size();
    for (const Case& c : cases) {
        auto r = s.run("analysis.suitability", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error(), c.error) << c.params.dump();
        EXPECT_EQ(s.map().layers.size(), layers) << c.params.dump();
    }
    // An enormous layer name is cut in the message.
    auto r = s.run("analysis.suitability", {{"criteria", {{{"layer", std::string(5000, 'q')}}}}});
    ASSERT_FALSE(r);
    EXPECT_LT(r.error().size(), 200u);
}

TEST(Suitability, WeightsCombineTheScoresAndUnscoredCellsHaveNone) {
    // a scores 10 everywhere; b scores 2 in the upper rows and nothing below.
    struct Case {
        // Held as json rather than a number, so that a case can leave the weight out (null) or
        // give it as text.
        json weight_a;
        json weight_b;
        // Expected in rows 0 to 4. Rows 5 to 9 are expected to hold no data in every case.
        float upper;
    };
    const std::vector<Case> cases = {
        {3, 1, 8.0f},              // (3 x 10 + 1 x 2) / 4
        {3, -1, 10.0f},            // the negative weight counts as 0 in the sum and the total
        {3, 0, 10.0f},             // a zero weight still leaves the lower cells without data
        {nullptr, nullptr, 6.0f},  // both default to 1
        {"3", 1, 6.0f},            // a weight written as text is not a number: 1
        {0.5, 1.5, 4.0f},          // (5 + 3) / 2
    };
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        wfs_two(s);
        // Two ranges that meet at 10 cover both values of "a", 5 and 15, so it scores 10 in every
        // column.
        json a = {{"layer", "a"}, {"ranges", {{0, 10, 10}, {10, 20, 10}}}};
        // The layer was added as "b"; the capital shows that a criterion finds its layer whatever
        // the case of the letters. Its lower value, 50, lies outside the single range and so gets
        // no score.
        json b = {{"layer", "B"}, {"ranges", {{0, 10, 2}}}};
        // A null weight leaves the key out altogether, which is how the default is reached.
        if (!c.weight_a.is_null()) a["weight"] = c.weight_a;
        if (!c.weight_b.is_null()) b["weight"] = c.weight_b;
        auto r = s.run("analysis.suitability", {{"criteria", {a, b}}});
        ASSERT_TRUE(r) << r.error();
        const auto g = wfs_result(s, "Suitability");
        ASSERT_TRUE(g);
        ASSERT_EQ(g->width, kWfsW);
        ASSERT_EQ(g->height, kWfsH);
        EXPECT_EQ(g->crs, data::Crs::epsg(32633));
        EXPECT_EQ(g->sample_type, "Float32");
        for (std::uint32_t row = 0; row < kWfsH; ++row) {
            for (std::uint32_t col = 0; col < kWfsW; ++col) {
                const auto v = wfs_cell(*g, col, row);
                if (row < 5) {
                    ASSERT_TRUE(v) << col << "," << row;
                    EXPECT_FLOAT_EQ(*v, c.upper) << col << "," << row;
                } else {
                    // One criterion without a score empties the cell, although "a" scores 10 here.
                    // The mean is not taken over the criteria that remain.
                    EXPECT_FALSE(v) << col << "," << row;
                }
            }
        }
    }
}

// With "a" as the only criterion the weighted mean is the score itself, so each result cell shows
// directly which range was picked.
TEST(Suitability, RangesAreReadLenientlyAndTheFirstHoldingRangeScores) {
    struct Case {
        json ranges;
        std::optional<float> west;  // a = 5
        std::optional<float> east;  // a = 15
    };
    // An entry is usable if exactly three numbers are left once everything that is not a number is
    // dropped: {"a", 10, 20, 4} reads as 10 to 20 scoring 4, while {10, 20} and {0, 10, 1, 9} are
    // passed over. Where ranges overlap the earlier one wins, so 5 scores 1 under {0, 10, 1}, {0,
    // 20, 2}.
    std::vector<Case> cases = {
        {{{0, 10, 1}, "x", {10, 20}}, 1.0f, std::nullopt},
        {{{"a", 10, 20, 4}, {0, 10, 1, 9}}, std::nullopt, 4.0f},
        {{{0, 10, 1}, {0, 20, 2}}, 1.0f, 2.0f},
        {{{5, 15, 3}}, 3.0f, std::nullopt},  // lo is inside, hi is not
        {{{-1e9, 1e9, 0.25}}, 0.25f, 0.25f},
    };
    // At most a thousand usable ranges are read: a range past them scores
    // nothing, one just within them does.
    for (const std::size_t before : {std::size_t{999}, std::size_t{1000}}) {
        // The text entry is unusable and must not use up one of the thousand places.
        json many = json::array({"skipped"});
        // Filler that holds neither 5 nor 15, so only the range added last can score a cell.
        for (std::size_t i = 0; i < before; ++i) many.push_back({100, 200, 1});
        many.push_back({0, 20, 7});
        // After 999 fillers the last range is the thousandth usable one and scores 7; after 1000
        // it is one too many and the cells stay empty.
        const std::optional<float> score =
            before < 1000 ? std::optional<float>(7.0f) : std::nullopt;
        cases.push_back({many, score, score});
    }
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        wfs_two(s);
        auto r =
            s.run("analysis.suitability",
                  {{"criteria", {{{"layer", "a"}, {"ranges", c.ranges}}}}, {"name", " Best "}});
        ASSERT_TRUE(r) << r.error();
        // The name was given with blanks around it; the layer is found without them.
        const auto g = wfs_result(s, "Best");
        ASSERT_TRUE(g);
        // Column 2 lies in the western half, where "a" is 5, and column 17 of the next check in
        // the eastern half, where it is 15.
        EXPECT_EQ(wfs_cell(*g, 2, 7), c.west) << c.ranges.dump();
        EXPECT_EQ(wfs_cell(*g, 17, 1), c.east) << c.ranges.dump();
    }
}

TEST(Suitability, AnotherGridIsSampledOntoTheFirstAndLeavesNoDataWhereItDoesNotReach) {
    Session s(Project::create("P"));
    wfs_two(s);
    // Degrees, 0.001° cells (about 79 m by 111 m here), reaching east only
    // to about the middle of "a"; each cell holds its own column number.
    constexpr double kWest = 14.99;
    constexpr double kCell = 0.001;
    constexpr std::uint32_t kCols = 23;
    // 14.99 + 23 x 0.001 = 15.013, a little over 1 km east of the west edge of "a", which is 2 km
    // wide.
    const double east = kWest + kCols * kCell;
    data::GridParts p;
    p.name = "c";
    p.width = kCols;
    // 300 rows reach from 45.2 down to 44.9 degrees, well past "a" on both sides, so only the east
    // edge of "c" leaves cells uncovered.
    p.height = 300;
    std::vector<float> v(static_cast<std::size_t>(p.width) * p.height);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % p.width);
    p.bands.push_back(std::move(v));
    p.georef = {kWest, 45.2, kCell, -kCell};
    auto c = data::RasterGrid::make(std::move(p));
    ASSERT_TRUE(c) << c.error();
    wfs_add(s, std::move(*c));

    json ranges = json::array();
    // One range per column number, from k up to but not including k + 1, scoring k: the score of
    // "c" tells which of its columns was sampled.
    for (std::uint32_t k = 0; k < kCols; ++k) ranges.push_back({k, k + 1, k});
    auto r = s.run("analysis.suitability",
                   {{"criteria",
                     {{{"layer", "a"}, {"ranges", {{0, 99, 10}}}},
                      {{"layer", "c"}, {"band", 1}, {"ranges", ranges}, {"weight", 1}}}}});
    ASSERT_TRUE(r) << r.error();
    const auto g = wfs_result(s, "Suitability");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->width, kWfsW);
    const auto reference = workflows::find_raster_layer(s, "a");
    ASSERT_TRUE(reference);
    std::size_t covered = 0;
    std::size_t uncovered = 0;
    for (std::uint32_t row = 0; row < kWfsH; ++row) {
        for (std::uint32_t col = 0; col < kWfsW; ++col) {
            // The centre of the result cell in degrees, worked out with the first layer's own
            // transform because the result lies on that layer's grid.
            const auto at = (*reference)
                                ->transform.to_lonlat(500000.0 + (col + 0.5) * 100.0,
                                                      5000000.0 - (row + 0.5) * 100.0);
            ASSERT_TRUE(at);
            const double f = (at->x - kWest) / kCell;
            // So close to an edge, a tiny rounding difference could put the centre in either
            // neighbouring column, and the expected value would be a toss-up.
            if (std::abs(f - std::round(f)) < 1e-4) continue;  // on a cell edge of "c"
            const auto got = wfs_cell(*g, col, row);
            if (at->x < east) {
                ASSERT_TRUE(got) << col << "," << row;
                // Both weights are 1, so the mean is (10 + column) / 2. Column 0 of "a" has its
                // centre 50 m east of 15 degrees, f is about 10.6, and the cell must hold (10 +
                // 10) / 2 = 10. Taking the floor expects the value of the cell that holds the
                // centre, not a blend of neighbours.
                EXPECT_FLOAT_EQ(*got, static_cast<float>((10.0 + std::floor(f)) / 2.0))
                    << col << "," << row;
                ++covered;
            } else {
                EXPECT_FALSE(got) << col << "," << row;
                ++uncovered;
            }
        }
    }
    // The edge of "c" splits the 200 cells roughly in half. These bounds keep the loop from
    // passing with one side hardly tested, and leave room for the skipped cells.
    EXPECT_GT(covered, 50u);
    EXPECT_GT(uncovered, 50u);
}

TEST(Suitability, ACriterionWithoutCoordinatesEndsTheRun) {
    Session s(Project::create("P"));
    wfs_two(s);
    auto picture =
        data::picture::locate(wfs_utm("scan", wfs_values([](auto, auto) { return 1.0f; })));
    ASSERT_TRUE(picture) << picture.error();
    // The rest of the test depends on this: the picture must not count as georeferenced, although
    // the grid it came from had coordinates.
    ASSERT_FALSE(picture->georeferenced);
    // A scan kept by its path, placed over the view but still without
    // coordinates of its own.
    auto added = add_raster_layer(
        s, "scan",
        map::RasterLayer::from_path(std::make_shared<const data::RasterGrid>(std::move(*picture)),
                                    "/x/scan.tif"));
    ASSERT_TRUE(added) << added.error();
    const std::size_t layers = s.map().layers.size();
    const json ok = {{"layer", "a"}, {"ranges", {{0, 99, 1}}}};
    const json scan = {{"layer", "scan"}, {"ranges", {{0, 99, 1}}}};
    // The scan comes once as the criterion to be sampled and once as the first, whose grid the
    // result would take. Both orders must give the same message and add no layer.
    for (const json& criteria : {json{ok, scan}, json{scan, ok}}) {
        auto r = s.run("analysis.suitability", {{"criteria", criteria}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "scan has no coordinates: georeference it first (raster.georeference)");
        EXPECT_EQ(s.map().layers.size(), layers);
    }
}

TEST(Suitability, OneRunIsOneUndoStep) {
    Session s(Project::create("P"));
    wfs_two(s);
    const std::size_t layers = s.map().layers.size();
    auto r =
        s.run("analysis.suitability", {{"criteria", {{{"layer", "a"}, {"ranges", {{0, 99, 1}}}}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(s.map().layers.size(), layers + 1);
    EXPECT_TRUE(r->contains("layer"));
    // A single undo must take the count from 3 back to 2: the new layer goes, and the two input
    // layers stay.
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.map().layers.size(), layers);
}

}  // namespace
}  // namespace orvella::engine
