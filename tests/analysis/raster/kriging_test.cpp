/*
 * Checks kriging, which interpolates scattered samples into a grid of predictions and variances,
 * from the refusal of bad input to the numbers in the cells. Sequence gives kriging_scattered
 * reproducible samples, and seen_from turns samples into the neighbour list that kriging_predict
 * takes. Small systems are held against values worked out by hand; larger ones go through
 * case_json and numpy_estimates to a Python script, whose answers are matched to the cases by
 * position. The merging of near duplicates is compared with a plain scan that does the same job
 * slowly.
 */
#include "analysis/raster/kriging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/order.hpp"
#include "analysis/raster/pixels.hpp"
#include "base/cores.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace {

// A fixed sequence in [0, 1).
struct Sequence {
    std::uint64_t state;
    double next() {
        // A linear congruential step: the unsigned product wraps modulo 2^64, which is well
        // defined, so a seed gives the same run on every platform.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves the top 53 bits, which a double holds exactly. The largest result is
        // (2^53 - 1) / 2^53, so 1 itself cannot come out.
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
};

std::vector<KrigingSample> kriging_scattered(std::size_t n, const geom::Extent& box,
                                             std::uint64_t seed) {
    Sequence s{seed};
    std::vector<KrigingSample> out;
    // Each sample takes three draws in the order x, y, value. Another order or an extra draw would
    // change every later sample of the same seed.
    for (std::size_t i = 0; i < n; ++i) {
        const double x = box.min_x + s.next() * (box.max_x - box.min_x);
        const double y = box.min_y + s.next() * (box.max_y - box.min_y);
        out.push_back({x, y, 100.0 + 100.0 * s.next()});
    }
    return out;
}

// Passes the numbers on as given, without clamping, so that tests can ask for a negative nugget or
// a range of 0.
Variogram variogram(VariogramModel::Kind kind, double nugget, double sill, double range) {
    return {nugget, sill, range, VariogramModel{kind}};
}

// The neighbours of a place in sample order, as a cell sees them.
std::vector<KrigingNeighbour> seen_from(const std::vector<KrigingSample>& samples, double x,
                                        double y, double c) {
    // The factor c shrinks the east-west difference only, while the neighbour keeps the sample's
    // own unscaled x and y. The list is not sorted by distance; a caller that wants the nearest k
    // must sort it first.
    std::vector<KrigingNeighbour> out;
    for (const KrigingSample& s : samples)
        out.push_back({std::hypot((s.x - x) * c, s.y - y), s.value, s.x, s.y});
    return out;
}

// Success reads as the empty string, so a grid that should have been refused shows up as a plain
// mismatch of texts.
std::string error_of(const base::Result<data::RasterGrid>& r) {
    return r ? "" : r.error();
}

TEST(Kriging, GridRefusesWithTheWordsOfTheFirstFailingStep) {
    const std::vector<KrigingSample> two = {{0, 0, 1}, {1, 1, 2}};
    const std::vector<KrigingSample> one = {{0, 0, 1}};
    const geom::Extent box{0, 0, 1, 1};
    const Variogram v;
    struct Case {
        std::vector<KrigingSample> samples;
        geom::Extent extent;
        double cell;
        std::string error;
    };
    const std::string too_few = "kriging needs at least two points with values";
    const std::string bad_cell = "the cell size must be positive";
    const std::string empty = "the area to interpolate over is empty";
    // Where a case breaks two rules, the text shows which is tested first: no samples with a cell
    // size of 0 reports the samples, and 4001 x 4000 cells, also too much work, reports the cell
    // count.
    const std::vector<Case> cases = {
        {one, box, 0.1, too_few},
        {{}, box, 0.0, too_few},
        {two, box, 0.0, bad_cell},
        {two, box, -1.0, bad_cell},
        {two, box, tests::kNaN, bad_cell},
        {two, box, tests::kInf, bad_cell},
        {two, {1, 0, 0, 1}, 0.1, empty},
        {two, {0, 1, 1, 0}, 0.1, empty},
        {two, {tests::kNaN, 0, 1, 1}, 0.1, empty},
        {two, {0, 0, 1, tests::kNaN}, 0.1, empty},
        // 4001 x 4000 cells are too many; 4000 x 4000 pass that test and
        // meet the work test: 16,000,000 x (2 + 8 / 3).
        {two, {0, 0, 4001, 4000}, 1.0, "4001 × 4000 cells is too many; use a larger cell size"},
        {two,
         {0, 0, 4000, 4000},
         1.0,
         "4000 × 4000 cells from 2 points is too much work; use a larger cell size"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(error_of(kriging_grid(c.samples, c.extent, c.cell, v, 0, "k")), c.error) << i;
    }
    // Spans past every count saturate rather than wrap round.
    const auto huge = kriging_grid(two, {-1e308, -1e308, 1e308, 1e308}, 1e-300, v, 0, "k");
    // Each count stops at 2^64 - 1. Their product needs the same care: multiplied with
    // wrap-around, two such counts give 1, which would look like a tiny grid.
    EXPECT_EQ(error_of(huge),
              "18446744073709551615 × 18446744073709551615 cells is too many; use a "
              "larger cell size");
    // Work: 1000 cells x (50 samples + 32^3 / 3) is 10,972,000; 4000 cells
    // are 43,888,000.
    const std::vector<KrigingSample> fifty = kriging_scattered(50, {0, 0, 10, 10}, 3);
    // The 100 neighbours asked for are cut to 32, hence the 32^3 in the estimate. The two calls
    // differ only in width, so the limit on work lies between their two figures.
    EXPECT_TRUE(kriging_grid(fifty, {0, 0, 100, 10}, 1.0, v, 100, "k"));
    EXPECT_EQ(error_of(kriging_grid(fifty, {0, 0, 400, 10}, 1.0, v, 100, "k")),
              "400 × 10 cells from 50 points is too much work; use a larger cell size");
}

TEST(Kriging, NeighbourCountFollowsTheRequest) {
    struct Case {
        std::size_t samples, requested, expected;
    };
    // A request of 0 means 12. The count is then held between 2 and 32 and cannot pass the number
    // of samples: 50 samples with 100 asked for give 32, and 5 samples with none asked for give 5.
    for (const Case c : {Case{2, 1, 2}, Case{5, 100, 5}, Case{50, 0, 12}, Case{50, 100, 32},
                         Case{5, 0, 5}, Case{50, 7, 7}, Case{50, 2, 2}}) {
        EXPECT_EQ(kriging_neighbours(c.samples, c.requested), c.expected)
            << c.samples << " " << c.requested;
    }
}

TEST(Kriging, GridShapeAndGeoreferencing) {
    const std::vector<KrigingSample> samples = kriging_scattered(6, {0, 0, 3, 2}, 5);
    // A single point extent gives one cell.
    auto dot = kriging_grid(samples, {1, 1, 1, 1}, 0.5, Variogram{}, 0, "dot");
    // An extent without width or height is therefore valid; it is the reversed or NaN extents that
    // count as empty.
    ASSERT_TRUE(dot) << dot.error();
    EXPECT_EQ(dot->width, 1u);
    EXPECT_EQ(dot->height, 1u);
    auto grid = kriging_grid(samples, {0, 0, 3, 2}, 0.4, Variogram{}, 0, "surface");
    ASSERT_TRUE(grid) << grid.error();
    EXPECT_EQ(grid->name, "surface");
    EXPECT_EQ(grid->width, 8u);  // ceil(3 / 0.4)
    // 2 / 0.4 must give 5 rows and not round up to 6. The 8 columns cover 3.2 degrees, so the grid
    // reaches 0.2 past the extent on the east side.
    EXPECT_EQ(grid->height, 5u);
    ASSERT_EQ(grid->bands.size(), 2u);
    EXPECT_EQ(grid->bands[0].samples.size(), 40u);
    EXPECT_EQ(grid->bands[1].samples.size(), 40u);
    // The origin is the north-west corner (min x, max y) and the y step is negative, so row 0 is
    // the northernmost row.
    EXPECT_EQ(grid->georef, (data::GeoTransform{0, 2, 0.4, -0.4}));
    EXPECT_EQ(grid->crs, data::Crs::lonlat());
    ASSERT_TRUE(grid->nodata);
    EXPECT_EQ(*grid->nodata, static_cast<double>(ANALYSIS_NODATA));
    EXPECT_EQ(grid->sample_type, "Float32");
}

TEST(Kriging, CellOnASampleTakesItsValueWithNoVariance) {
    // Samples at cell centres of a 4 x 3 grid of 1-degree cells.
    const std::vector<KrigingSample> samples = {
        {0.5, 2.5, 10}, {2.5, 2.5, 30}, {1.5, 1.5, 20}, {3.5, 0.5, 40}, {0.5, 0.5, 5}};
    for (const auto kind :
         {VariogramModel::Spherical, VariogramModel::Exponential, VariogramModel::Gaussian}) {
        // The nugget is 0, and the samples lie on cell centres, so all three models have to give
        // the sample values back exactly.
        auto grid = kriging_grid(samples, {0, 0, 4, 3}, 1.0, variogram(kind, 0, 100, 3), 0, "g");
        ASSERT_TRUE(grid) << grid.error();
        for (const KrigingSample& s : samples) {
            // Cutting off the fraction finds the cell: the sample at (3.5, 0.5) has column 3 and,
            // from 3.0 - 0.5 = 2.5, row 2, which is index 2 * 4 + 3 = 11. Rows count down from the
            // top edge at y = 3.
            const auto col = static_cast<std::size_t>(s.x);
            const auto row = static_cast<std::size_t>(3.0 - s.y);
            EXPECT_EQ(grid->bands[0].samples[row * 4 + col], static_cast<float>(s.value));
            EXPECT_EQ(grid->bands[1].samples[row * 4 + col], 0.0f);
        }
        // A cell away from every sample has some uncertainty.
        EXPECT_GT(grid->bands[1].samples[0 * 4 + 3], 0.0f);
    }
    // A hit needs the coordinates within 1e-8, not only a small distance.
    const Variogram v = variogram(VariogramModel::Spherical, 0, 1, 1);
    KrigingWorkspace w;
    // The first distance disagrees with the coordinates on purpose: seen from x = 1.5 the sample
    // is half a degree off, yet its listed distance is 1e-11. A hit judged by distance alone would
    // return 7 with no variance.
    const std::vector<KrigingNeighbour> near = {{1e-11, 7.0, 1.0, 1.0}, {1.0, 9.0, 2.0, 2.0}};
    const KrigingEstimate far_off = kriging_predict(1.5, 1.0, near, v, 1.0, w);
    EXPECT_GT(far_off.variance, 0.0);
    // 5e-9 off in x is within the 1e-8 allowed, so the sample's value comes back unchanged.
    const KrigingEstimate hit = kriging_predict(1.0 + 5e-9, 1.0, near, v, 1.0, w);
    EXPECT_EQ(hit.prediction, 7.0);
    EXPECT_EQ(hit.variance, 0.0);
    // Without neighbours there is nothing to solve, and the variance is the sill.
    EXPECT_EQ(
        kriging_predict(0, 0, {}, variogram(VariogramModel::Gaussian, 0, 3.5, 1), 1.0, w).variance,
        3.5);
}

TEST(Kriging, SingularSystemsTakeTheInverseDistanceMeanWithTheSill) {
    // Every sample on one spot: no system is solvable and every cell off the
    // spot weighs them alike.
    const std::vector<KrigingSample> samples = {{5, 5, 1}, {5, 5, 2}, {5, 5, 6}};
    const Variogram v = variogram(VariogramModel::Exponential, 0, 2.5, 4);
    auto grid = kriging_grid(samples, {0, 0, 4, 4}, 1.0, v, 0, "spot");
    ASSERT_TRUE(grid) << grid.error();
    // The three distances from a cell are equal, so the weights are too and the mean is (1 + 2 +
    // 6) / 3 = 3. The spot at (5, 5) lies outside the grid, so no cell centre hits a sample.
    for (const float p : grid->bands[0].samples) EXPECT_FLOAT_EQ(p, 3.0f);
    for (const float s : grid->bands[1].samples) EXPECT_EQ(s, 2.5f);
}

TEST(Kriging, LongitudeFactorStopsAtAMillionth) {
    // One cell whose centre lies 5e-8 degrees from the pole, where the cosine
    // is about 8.7e-10: east-west distances still count a millionth.
    const std::vector<KrigingSample> samples = {{-100, 89.5, 0}, {100, 89.5, 10}, {0, 80, 5}};
    const double cell = 1e-7;
    auto grid = kriging_grid(samples, {0, 90 - cell, cell, 90}, cell, Variogram{}, 0, "pole");
    ASSERT_TRUE(grid) << grid.error();
    ASSERT_EQ(grid->bands[0].samples.size(), 1u);
    const double x = 0.5 * cell;
    const double y = 90 - 0.5 * cell;
    KrigingWorkspace w;
    // The same factor goes into the neighbour distances and into the prediction, so that both
    // measure east-west distance on one scale.
    const auto with = [&](double c) {
        return kriging_predict(x, y, seen_from(samples, x, y, c), Variogram{}, c, w);
    };
    const KrigingEstimate held = with(1e-6);
    const KrigingEstimate raw = with(std::fabs(std::cos(y * std::numbers::pi / 180)));
    EXPECT_EQ(grid->bands[0].samples[0], static_cast<float>(held.prediction));
    EXPECT_EQ(grid->bands[1].samples[0], static_cast<float>(held.variance));
    // Shows that the two factors can be told apart here. If they gave the same variance, the
    // checks above would pass even without the lower bound.
    EXPECT_NE(held.variance, raw.variance);
}

TEST(Kriging, VariogramValues) {
    const Variogram sph = variogram(VariogramModel::Spherical, 0.5, 3, 2);
    // h = 0.5, p = 2.5 from the range on.
    EXPECT_EQ(sph.gamma(2.0), 3.0);
    EXPECT_EQ(sph.gamma(7.0), 3.0);
    // At half the range the spherical shape is 1.5 * 0.5 - 0.5 * 0.5^3 = 0.75 - 0.0625, so the
    // value is 0.5 + 2.5 * 0.6875 = 2.21875.
    EXPECT_DOUBLE_EQ(sph.gamma(1.0), 0.5 + 2.5 * (0.75 - 0.0625));
    // The nugget of 0.5 does not count at distance 0: gamma is 0 there, and also for negative and
    // non-finite distances.
    for (const double d : {0.0, -1.0, tests::kNaN, tests::kInf}) EXPECT_EQ(sph.gamma(d), 0.0) << d;
    const Variogram exp = variogram(VariogramModel::Exponential, 0, 2, 3);
    // The exponent is -3 * distance / range, here -3 * 1 / 3 = -1.
    EXPECT_DOUBLE_EQ(exp.gamma(1.0), 2.0 * (1.0 - std::exp(-1.0)));
    const Variogram gau = variogram(VariogramModel::Gaussian, 0, 2, 3);
    // At its range the Gaussian has reached 1 - exp(-3), about 95% of the partial sill: 1.90 of 2.
    // Unlike the spherical model it does not meet the sill there.
    EXPECT_DOUBLE_EQ(gau.gamma(3.0), 2.0 * (1.0 - std::exp(-3.0)));
    // A negative nugget counts as 0; a nugget above the sill leaves no
    // partial sill; a range of 0 is held at 1e-9.
    EXPECT_EQ(variogram(VariogramModel::Spherical, -1, 2, 1).gamma(1.0), 2.0);
    EXPECT_EQ(variogram(VariogramModel::Exponential, 4, 2, 1).gamma(0.1), 4.0);
    EXPECT_EQ(variogram(VariogramModel::Spherical, 0, 2, 0).gamma(1e-9), 2.0);
}

TEST(Kriging, VariogramDefaults) {
    const VariogramModel gau{VariogramModel::Gaussian};
    const std::vector<KrigingSample> values = {{0, 0, 2}, {3, 0, 4}, {0, 4, 6}};
    const Variogram v = Variogram::defaults(values, {0, 0, 3, 4}, gau);
    // The sill is the sample variance with n - 1 below the line: the mean is 4 and the squares sum
    // to 4 + 0 + 4, so 8 / 2 = 4.
    EXPECT_EQ(v.sill, 4.0);
    EXPECT_EQ(v.nugget, 0.0);
    // The range is a third of the extent's diagonal, which is 5 for sides of 3 and 4.
    EXPECT_DOUBLE_EQ(v.range, 5.0 / 3.0);
    EXPECT_EQ(v.model, gau);
    const std::vector<KrigingSample> same = {{0, 0, 7}, {1, 1, 7}};
    // Equal values have a variance of 0, which would make a flat variogram, so the sill becomes 1.
    EXPECT_EQ(Variogram::defaults(same, {0, 0, 1, 1}, gau).sill, 1.0);
    // One sample divides by 1; no samples, or a flat or reversed extent, fall
    // back to 1.
    EXPECT_EQ(Variogram::defaults(std::vector<KrigingSample>{{0, 0, 3}}, {}, gau).sill, 1.0);
    const Variogram none = Variogram::defaults({}, {0, 0, 3, 4}, gau);
    EXPECT_EQ(none.sill, 1.0);
    EXPECT_EQ(none.range, 1.0);
    EXPECT_EQ(Variogram::defaults(values, {0, 0, 0, 0}, gau).range, 1.0);
    // One reversed side is enough. Squared, a width of -3 would still give a diagonal of 5, so the
    // sign has to be looked at before the squares.
    EXPECT_EQ(Variogram::defaults(values, {3, 0, 0, 4}, gau).range, 1.0);
    // 1e200 squared is beyond a double, and the range falls back to 1 instead of becoming
    // infinite.
    EXPECT_EQ(Variogram::defaults(values, {0, 0, 1e200, 1e200}, gau).range, 1.0);
    const std::vector<KrigingSample> wild = {{0, 0, 1e308}, {1, 1, -1e308}};
    // The squared deviations overflow in the same way, here for the sill.
    EXPECT_EQ(Variogram::defaults(wild, {0, 0, 1, 1}, gau).sill, 1.0);
}

TEST(Kriging, ModelNames) {
    struct Case {
        std::string text;
        std::optional<VariogramModel::Kind> kind;
    };
    // Case and surrounding white space, Unicode spaces included, do not matter, but the whole name
    // has to be there: "gauss" is refused, and an empty text does not select a default.
    const std::vector<Case> cases = {
        {"spherical", VariogramModel::Spherical},
        {" GAUSSIAN\t", VariogramModel::Gaussian},
        {"Exponential", VariogramModel::Exponential},
        {"\u00a0gaussian\u2003", VariogramModel::Gaussian},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"gauss", std::nullopt},
        {"linear", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = VariogramModel::parse(c.text);
        // Must stop the test on a mismatch, because the next line reads c.kind whenever something
        // was parsed.
        ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.text;
        if (parsed) EXPECT_EQ(parsed->kind, *c.kind) << c.text;
    }
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(VariogramModel{VariogramModel::Gaussian}.name(), "Gaussian");
}

TEST(Kriging, RowsSharedOverThreadsGiveTheOneThreadGrid) {
    const std::vector<KrigingSample> samples = kriging_scattered(40, {-10, 30, 10, 50}, 11);
    const Variogram v = variogram(VariogramModel::Exponential, 1, 300, 6);
    auto one = kriging_grid(samples, {-10, 30, 10, 50}, 0.5, v, 8, "s", {1});
    auto many = kriging_grid(samples, {-10, 30, 10, 50}, 0.5, v, 8, "s", {4});
    ASSERT_TRUE(one && many);
    // The floats are compared exactly, with no tolerance: a cell may not depend on which thread
    // computed it or on what that thread computed before.
    EXPECT_EQ(one->bands[0].samples, many->bands[0].samples);
    EXPECT_EQ(one->bands[1].samples, many->bands[1].samples);
}

TEST(Kriging, ThreadsKeepTheirNeighbourListsWithinTheirShare) {
    constexpr std::size_t entry = sizeof(KrigingNeighbour);
    // The number of samples whose neighbour entries fill the whole allowance once. As each thread
    // needs a list with an entry per sample, one_list / samples threads fit, but there is always
    // at least one.
    constexpr std::size_t one_list = kKrigingMostNeighbourBytes / entry;  // samples
    struct Case {
        std::size_t samples;
        unsigned requested;
        unsigned threads;
    };
    // With a third of one_list, 15 requested threads become 3, and one sample more leaves room for
    // 2. The first row must not divide by its 0 samples, and the last would overflow if the count
    // were multiplied by the entry size.
    const std::vector<Case> cases = {
        {0, 4, 4},
        {1000, 4, 4},
        {one_list / 3, 15, 3},
        {one_list / 3 + 1, 15, 2},
        {one_list / 3, 2, 2},
        {one_list, 8, 1},
        {one_list + 1, 8, 1},
        {std::numeric_limits<std::size_t>::max(), 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples, " + std::to_string(c.requested));
        EXPECT_EQ(kriging_threads(c.samples, c.requested), c.threads);
    }
    // None asked for: the processors, as many as fit.
    EXPECT_EQ(kriging_threads(0, 0), base::usable_cores());
    // Half of one_list leaves room for two lists, so a machine with more processors still gets 2
    // threads and one with a single processor gets 1.
    EXPECT_EQ(kriging_threads(one_list / 2, 0), std::min(2u, base::usable_cores()));
}

// Merging as a scan back over every merged sample so far would do it.
std::vector<KrigingSample> merged_by_scanning_back(std::vector<KrigingSample> samples) {
    // The order decides which sample founds a place and so fixes its coordinates. The sort is
    // stable, so samples on one spot stay in input order.
    std::stable_sort(samples.begin(), samples.end(), ByXThenY{});
    struct Merging {
        // The sample that founded the place. Its coordinates stay as they are when others join;
        // only the values are averaged.
        KrigingSample sample;
        double sum = 0.0;
        std::uint64_t count = 0;
    };
    std::vector<Merging> places;
    for (const KrigingSample& s : samples) {
        Merging* joined = nullptr;
        // Looks at the newest place first, so a sample within reach of several joins the latest.
        // The test comes before the decrement, so the unsigned index does not wrap at 0.
        for (std::size_t i = places.size(); i-- > 0;) {
            const KrigingSample& p = places[i].sample;
            // The places are in ascending x, so once one lies this far behind, all older ones do
            // too.
            if (s.x - p.x >= 1e-9) break;
            // Distance is measured to the founder, not to the last sample that joined, so chains
            // do not grow: with x at 0, 0.6e-9 and 1.2e-9 the second joins the first and the third
            // founds a new place. Both axes must be within reach, which makes the area a square.
            if (std::fabs(s.x - p.x) < 1e-9 && std::fabs(s.y - p.y) < 1e-9) {
                joined = &places[i];
                break;
            }
        }
        if (joined != nullptr) {
            joined->sum += s.value;
            joined->count += 1;
        } else {
            places.push_back({s, s.value, 1});
        }
    }
    std::vector<KrigingSample> out;
    // The count starts at 1 with the founder, so the division is by at least 1.
    for (const Merging& m : places)
        out.push_back({m.sample.x, m.sample.y, m.sum / static_cast<double>(m.count)});
    return out;
}

// Compares exactly, order included. The size check leaves only this helper, which keeps the loop
// from reading past the shorter list; the calling test goes on.
void expect_same_samples(const std::vector<KrigingSample>& got,
                         const std::vector<KrigingSample>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].value, want[i].value);
    }
}

TEST(Kriging, NearDuplicatesMergeAsAScanBackMergesThem) {
    // Lattices of steps about the merging distance, so that places a step
    // apart both merge and just miss, in a box a few steps wide.
    for (const double step : {0.5e-9, 1e-9, 1.3e-9, 2e-9, 3e-9}) {
        for (const double origin : {0.0, 10.0, -45.25}) {
            SCOPED_TRACE(std::to_string(step) + " from " + std::to_string(origin));
            // The 100 keeps the seed positive for the origin of -45.25, as converting a negative
            // double to an unsigned integer is undefined. The lowest sum is about 5 - 45.25 + 100
            // = 59.75, cut to 59.
            Sequence s{static_cast<std::uint64_t>(step * 1e10 + origin + 100)};
            std::vector<KrigingSample> samples;
            for (std::size_t i = 0; i < 2000; ++i) {
                // Twelve steps each way give at most 144 distinct places for 2000 samples, so
                // exact repeats are plentiful beside the near ones.
                const double x = origin + std::floor(s.next() * 12) * step;
                const double y = origin / 2 + std::floor(s.next() * 12) * step;
                // Whole numbers add up exactly in a double, so the order in which a place sums its
                // values cannot change the mean.
                samples.push_back({x, y, std::floor(s.next() * 1000)});
            }
            const std::vector<KrigingSample> want = merged_by_scanning_back(samples);
            // These two bounds keep the comparison meaningful: something has to merge, but not
            // nearly everything.
            EXPECT_LT(want.size(), samples.size());
            EXPECT_GT(want.size(), 12u);
            expect_same_samples(merge_kriging_samples(samples), want);
        }
    }
}

TEST(Kriging, ManySamplesOnOneMeridianMergeWithTheirNeighboursOnly) {
    // 200,000 places on x = 10, 1e-6 apart, and beside each (within the
    // merging distance both ways) a second sample: every place merges its
    // own two and no other.
    constexpr std::size_t n = 200'000;
    // The expected list is built directly, since all x are alike to within the merging distance:
    // the scan back would have no early stop and would take time quadratic in the number of
    // places.
    std::vector<KrigingSample> samples;
    std::vector<KrigingSample> want;
    for (std::size_t i = 0; i < n; ++i) {
        const double y = -1.0 + static_cast<double>(i) * 1e-6;
        const double value = static_cast<double>(i % 1000);
        // The partner goes in first although it sorts after its place. The result must still sit
        // at x = 10.0, with the mean of value and value + 1.
        samples.push_back({10.0 + 5e-10, y + 5e-10, value + 1.0});
        samples.push_back({10.0, y, value});
        want.push_back({10.0, y, value + 0.5});
    }
    expect_same_samples(merge_kriging_samples(samples), want);
    // Then the same without their partners: nothing merges.
    std::vector<KrigingSample> alone;
    // The odd indices hold the samples at exactly x = 10.0, which lie 1e-6 apart, a thousand times
    // the merging distance.
    for (std::size_t i = 1; i < samples.size(); i += 2) alone.push_back(samples[i]);
    std::vector<KrigingSample> alone_want = alone;
    std::stable_sort(alone_want.begin(), alone_want.end(), ByXThenY{});
    expect_same_samples(merge_kriging_samples(alone), alone_want);
}

// What numpy's solver of the same system gives for each case.
std::vector<std::pair<double, double>> numpy_estimates(const nlohmann::json& cases) {
    const std::string script = (std::filesystem::path(ORVELLA_TEST_DATA).parent_path() /
                                "analysis/raster/kriging_oracle.py")
                                   .string();
    tests::TempDir dir;
    // All cases travel in one file, so Python is started once per test and not once per case.
    const auto input = dir.put("cases.json", cases.dump());
    auto out = tests::run_peer("python3", {script, input.string()});
    // ASSERT_TRUE cannot be used in a function that returns a value. On failure the empty list
    // goes back, and the size check in the caller ends the test.
    EXPECT_TRUE(out) << out.error();
    std::vector<std::pair<double, double>> estimates;
    if (!out) return estimates;
    const std::vector<double> numbers = tests::numbers_in(*out);
    // The output is read as a flat run of prediction, variance, prediction, variance. Adding 1 to
    // the index, rather than subtracting from the size, keeps an empty list from wrapping and
    // ignores an odd number at the end.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
        estimates.push_back({numbers[i], numbers[i + 1]});
    return estimates;
}

nlohmann::json case_json(const std::vector<KrigingSample>& samples, double x, double y, double c,
                         const Variogram& v, std::size_t k) {
    // Indexed by the value of the enum, so the order must follow that of VariogramModel::Kind, and
    // a new kind needs its name at the matching position.
    static const char* const names[] = {"spherical", "exponential", "gaussian"};
    nlohmann::json points = nlohmann::json::array();
    // The script gets the full list of samples along with k, not the neighbours chosen on this
    // side.
    for (const KrigingSample& s : samples) points.push_back({s.x, s.y, s.value});
    return {{"x", x},
            {"y", y},
            {"c", c},
            {"nugget", v.nugget},
            {"sill", v.sill},
            {"range", v.range},
            {"model", names[v.model.kind]},
            {"k", k},
            {"samples", std::move(points)}};
}

// The tolerance is relative for large values and absolute below 1: a want of 150 allows 1.5e-7, a
// want of 0.01 allows 1e-9. A NaN fails, since the comparison with it is false.
void expect_close(double got, double want, const std::string& what) {
    EXPECT_LE(std::fabs(got - want), 1e-9 * std::max(std::fabs(want), 1.0))
        << what << ": " << got << " against " << want;
}

TEST(Kriging, EstimatesEqualNumpysSolutionOfTheSameSystem) {
    const std::vector<Variogram> variograms = {
        variogram(VariogramModel::Spherical, 0, 800, 4),
        variogram(VariogramModel::Spherical, 50, 900, 7),
        variogram(VariogramModel::Exponential, 0, 700, 3),
        variogram(VariogramModel::Exponential, 20, 800, 8),
        variogram(VariogramModel::Gaussian, 10, 800, 3),
        variogram(VariogramModel::Gaussian, 40, 600, 5),
    };
    Sequence place{99};
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::pair<double, double>> ours;
    std::vector<std::string> labels;
    // One workspace serves all 36 systems, whose sizes rise and fall, so anything left over from
    // an earlier system would show in the estimates.
    KrigingWorkspace w;
    for (std::size_t vi = 0; vi < variograms.size(); ++vi) {
        for (std::size_t trial = 0; trial < 6; ++trial) {
            // Only the last trial, with 33 samples, has more than the 32 neighbours used, so there
            // the farthest sample is left out.
            const std::size_t n = 3 + trial * 6;  // 3 .. 33 samples
            const std::vector<KrigingSample> samples =
                kriging_scattered(n, {0, 30, 10, 40}, 7 * vi + trial);
            const double x = 10 * place.next();
            const double y = 30 + 10 * place.next();
            const double c = std::cos(y * std::numbers::pi / 180);
            std::vector<KrigingNeighbour> near = seen_from(samples, x, y, c);
            const std::size_t k = std::min<std::size_t>(n, 32);
            // Has to come before the resize, which would otherwise keep the first k in sample
            // order and not the nearest k.
            std::sort(near.begin(), near.end(),
                      [](const auto& a, const auto& b) { return a.distance < b.distance; });
            near.resize(k);
            const KrigingEstimate e = kriging_predict(x, y, near, variograms[vi], c, w);
            ours.push_back({e.prediction, e.variance});
            cases.push_back(case_json(samples, x, y, c, variograms[vi], k));
            labels.push_back("variogram " + std::to_string(vi) + ", " + std::to_string(n) +
                             " samples");
        }
    }
    const auto theirs = numpy_estimates(cases);
    // Without this stop the loop would read past the end of a shorter list, such as the empty one
    // after a failed run of the script.
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        expect_close(ours[i].first, theirs[i].first, labels[i] + " prediction");
        expect_close(ours[i].second, theirs[i].second, labels[i] + " variance");
    }
}

TEST(Kriging, GridCellsEqualNumpysSolutionAtTheirCentres) {
    // Every cell of a small grid, its k nearest samples chosen by the grid.
    const geom::Extent box{20, -5, 26, 1};
    // The box is 6 degrees each way, so cells of 1.5 make a grid of 4 x 4 with 16 cases for the
    // script.
    const std::vector<KrigingSample> samples = kriging_scattered(25, box, 21);
    const Variogram v = variogram(VariogramModel::Spherical, 5, 900, 4);
    const double cell = 1.5;
    auto grid = kriging_grid(samples, box, cell, v, 9, "g");
    ASSERT_TRUE(grid) << grid.error();
    nlohmann::json cases = nlohmann::json::array();
    for (std::size_t row = 0; row < grid->height; ++row) {
        // Rows count from the north edge: row 0 has its centre at 1 - 0.75 = 0.25. The longitude
        // factor belongs to the row, as all its cells share one latitude.
        const double y = box.max_y - (static_cast<double>(row) + 0.5) * cell;
        const double c = std::cos(y * std::numbers::pi / 180);
        // Columns run inside rows, the order in which the bands store their cells, so the index i
        // below means the same cell on both sides.
        for (std::size_t col = 0; col < grid->width; ++col)
            cases.push_back(case_json(samples, box.min_x + (col + 0.5) * cell, y, c, v, 9));
    }
    const auto theirs = numpy_estimates(cases);
    ASSERT_EQ(theirs.size(), grid->bands[0].samples.size());
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        // Looser than the 1e-9 of expect_close because the bands hold floats, which keep only
        // about seven significant digits.
        EXPECT_NEAR(grid->bands[0].samples[i], theirs[i].first, 1e-6 * std::fabs(theirs[i].first))
            << i;
        EXPECT_NEAR(grid->bands[1].samples[i], theirs[i].second, 1e-6 * theirs[i].second) << i;
    }
}

}  // namespace
}  // namespace orvella::analysis
