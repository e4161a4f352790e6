/*
 * Pins the pixel classification functions down to exact cell values: k-means, nearest training
 * mean, remapping by value ranges, and class means under a polygon. Most tests are tables of small
 * rasters with results worked out by hand. Larger ones hand the same pixels to numpy or SpatiaLite
 * in a child process and compare the answers. The builders at the top make the rasters, and
 * classify_bits turns labels into bit patterns so that comparisons allow no tolerance. Runs with
 * different thread counts have to agree exactly as well.
 */
#include "analysis/raster/classify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/peer_rasters.hpp"
#include "analysis/raster/pixels.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::analysis::rasterops::classify_test {
namespace {

// The marker written to a cell without a class. It is compared bit for bit like a label, so an
// expected list can mix the two.
constexpr float kNd = ANALYSIS_NODATA;
const float kNaNf = std::numeric_limits<float>::quiet_NaN();

// A longitude/latitude raster named "img" of width x height cells of one
// degree, its top left corner at (10, 50), holding `bands` (row-major each).
data::RasterGrid classify_grid(std::uint32_t width, std::uint32_t height,
                               std::vector<std::vector<float>> bands,
                               std::optional<double> nodata = std::nullopt) {
    // The negative row step makes row 0 the northern edge, so in a grid from (10, 50) the centre
    // of column c, row r lies at (10.5 + c, 49.5 - r). The polygon tests count on this.
    return tests::made_grid("img", width, height, std::move(bands), {10.0, 50.0, 1.0, -1.0},
                            nodata);
}

// A one-row raster of one band.
data::RasterGrid classify_row(std::vector<float> samples,
                              std::optional<double> nodata = std::nullopt) {
    // The width is read before the samples are moved away. Inside the call below, the order in
    // which arguments are evaluated is not fixed, so a size taken there could be that of an
    // emptied vector.
    const auto width = static_cast<std::uint32_t>(samples.size());
    return classify_grid(width, 1, {std::move(samples)}, nodata);
}

// Bit patterns make the comparison exact: a NaN equals the same NaN, which float comparison
// denies, and 0 differs from -0, which float comparison hides.
std::vector<std::uint32_t> classify_bits(const std::vector<float>& cells) {
    std::vector<std::uint32_t> out;
    for (float v : cells) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

// Folds both outcomes into one string, so that a table compares every case in the same way: an
// unexpected failure shows its message against the empty text, an unexpected success shows the
// empty text against the message.
std::string error_or_empty(const base::Result<std::vector<float>>& r) {
    return r ? std::string() : r.error();
}

// Bands are selected by index from 0, while the messages count from 1: asking this one-band raster
// for {0, 1} gives "img has no band 2".
const std::vector<std::size_t> kBand0 = {0};

// Every case is one k-means run with the labels it gives or the message it
// fails with.
TEST(ClassifyPixels, CountsChecksAndRanks) {
    // 0 .. 9 and 100: the middles of two slices are 2 and 8, of three 1, 5
    // and 9. One pass moves two centroids to 2.5 and 26, which puts 6 .. 9
    // with the low values; no pass at all would leave them with 100.
    std::vector<float> ramp;
    // The single far value is what makes the number of passes visible, since it drags the mean of
    // the upper cluster a long way up.
    for (int v = 0; v < 10; ++v) ramp.push_back(static_cast<float>(v));
    ramp.push_back(100);
    const data::RasterGrid line = classify_row(ramp);
    // Traced: from centroids 2 and 8 the value 5 is equally near to both and goes to the first.
    // The means become 15 / 6 = 2.5 and (6 + 7 + 8 + 9 + 100) / 5 = 26. The border is then 14.25,
    // so only 100 is left in class 2.
    const std::vector<float> two = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    // Traced: from 1, 5 and 9 the ties at 3 and 7 go to the lower centroid, which gives the means
    // 1.5, 5.5 and 39. The borders move to 3.5 and 22.25, so 8 and 9 change over to class 2 when
    // the labels are given.
    const std::vector<float> three = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3};
    // Two bands: centroids start at pixels 1 and 3 and after one pass are
    // (1.5, 0) and (1.25, 100), so the second cluster ranks first; with the
    // last pixel at 3 they tie on the first band and keep their order.
    const data::RasterGrid crossed = classify_grid(4, 1, {{0, 1, 2, 2.5f}, {100, 0, 0, 100}});
    // Pixels 1 and 2 form the first cluster with mean (1.5, 0), pixels 0 and 3 the second with
    // (1.5, 100). Selecting band 2 first compares 0 with 100 instead, so the tie disappears but
    // the ranking stays the same.
    const data::RasterGrid tied = classify_grid(4, 1, {{0, 1, 2, 3}, {100, 0, 0, 100}});
    // Both kinds of unusable cell sit between the valid ones, so the labels also show that results
    // go back to their own pixel positions and not to positions among the valid pixels.
    const data::RasterGrid three_valid = classify_row({1, -9999, 2, kNaNf, 3}, -9999.0);
    // The raster is held by pointer because several cases share one. The rasters are locals of
    // this test and live longer than the table.
    struct Case {
        const char* name;
        const data::RasterGrid* raster;
        std::vector<std::size_t> bands;
        std::uint64_t k;
        std::uint64_t passes;
        std::vector<float> labels;  // when it works
        std::string error = {};     // when it fails
    };
    // Besides the labels, the rows fix the limits and the order of the checks. Class counts below
    // 2 are raised to 2 and zero passes to one. A missing band is reported even where the class
    // count would fail too, as with band 4 and 9 classes for 3 valid pixels.
    const std::vector<Case> cases = {
        {"k 0 is 2", &line, kBand0, 0, 1, two},
        {"k 1 is 2", &line, kBand0, 1, 1, two},
        {"k 2", &line, kBand0, 2, 1, two},
        {"k 3", &line, kBand0, 3, 1, three},
        {"0 passes run one", &line, kBand0, 2, 0, two},
        {"more passes", &line, kBand0, 2, 60, two},
        {"lowest first-band centroid is class 1", &crossed, {0, 1}, 2, 1, {1, 2, 2, 1}},
        {"equal first-band centroids keep order", &tied, {0, 1}, 2, 1, {2, 1, 1, 2}},
        {"selection order", &tied, {1, 0}, 2, 1, {2, 1, 1, 2}},
        {"3 valid pixels for 5 classes",
         &three_valid,
         kBand0,
         5,
         1,
         {},
         "too few valid pixels to classify"},
        {"3 valid pixels for 3 classes", &three_valid, kBand0, 3, 1, {1, kNd, 2, kNd, 3}},
        {"missing band", &line, {0, 1}, 2, 1, {}, "img has no band 2"},
        {"missing band before too few", &three_valid, {3}, 9, 1, {}, "img has no band 4"},
        {"no band", &line, {}, 2, 1, {}, "give at least one band"},
    };
    for (const Case& c : cases) {
        const auto got = classify_pixels(*c.raster, c.bands, c.k, c.passes);
        EXPECT_EQ(error_or_empty(got), c.error) << c.name;
        // The result is read only where it exists and was meant to. A case with the wrong outcome
        // has already been reported by the line above, and the loop goes on with the next.
        if (got && c.error.empty()) {
            EXPECT_EQ(classify_bits(*got), classify_bits(c.labels)) << c.name;
        }
    }
}

// Asks for more than 50 classes and checks that the answer is the same as for 50, cell by cell.
TEST(ClassifyPixels, ClassCountIsCappedAtFifty) {
    std::vector<float> hundred;
    // The values 0, 3, .. 297 are all distinct and rise with the pixel index. That leaves two
    // pixels per class on average, and makes the order of the labels easy to check.
    for (int v = 0; v < 100; ++v) hundred.push_back(static_cast<float>(3 * v));
    const data::RasterGrid raster = classify_grid(10, 10, {hundred});
    const auto fifty = classify_pixels(raster, kBand0, 50, 5);
    const auto sixty = classify_pixels(raster, kBand0, 60, 5);
    // Both numbers are the largest of 64 bits, so neither can be used as it stands for a loop or
    // an allocation. The result has to equal 50 classes after 50 passes, so passes beyond 50 must
    // change nothing here.
    const auto huge = classify_pixels(raster, kBand0, tests::kMaxU64, tests::kMaxU64);
    const auto fifty_passes = classify_pixels(raster, kBand0, 50, 50);
    // All four are dereferenced below, so a failure of any of them has to end the test here.
    ASSERT_TRUE(fifty && sixty && huge && fifty_passes);
    EXPECT_EQ(classify_bits(*sixty), classify_bits(*fifty));
    EXPECT_EQ(classify_bits(*huge), classify_bits(*fifty_passes));
    // Every one of the 50 classes holds pixels, numbered in value order.
    const std::set<float> labels(fifty->begin(), fifty->end());
    // 50 distinct labels running from 1 to 50 leave no gap: no cluster ended up empty and no
    // number was skipped.
    EXPECT_EQ(labels.size(), 50u);
    EXPECT_EQ(*labels.begin(), 1.0f);
    EXPECT_EQ(*labels.rbegin(), 50.0f);
    // The pixels rise in value, so labels ranked by centroid may never fall from one pixel to the
    // next.
    EXPECT_TRUE(std::is_sorted(fifty->begin(), fifty->end()));
}

TEST(ClassifyMinDistance, ChecksTiesAndNoData) {
    // 5 is exactly halfway between the means 0 and 10 used below, and 4.9 is just on the side of
    // 0. The first pixel therefore shows the tie rule and the last one that it applies to real
    // ties only.
    const data::RasterGrid line = classify_row({5, 0, 10, 4.9f});
    // The same two classes in both orders. Only the tied pixel changes, from 7 to 3, which shows
    // that the position in the list decides and not the class value.
    const std::vector<TrainingClass> seven_first = {{7, {10}}, {3, {0}}};
    const std::vector<TrainingClass> three_first = {{3, {0}}, {7, {10}}};
    // A mean longer than the selection counts only the components both have.
    const std::vector<TrainingClass> long_mean = {{7, {10, -1e9}}, {3, {0, 1e9}}};
    const std::vector<TrainingClass> none;
    struct Case {
        const char* name;
        std::vector<std::size_t> bands;
        std::vector<TrainingClass> classes;
        std::vector<float> values;
        std::string error = {};
    };
    // With the long means, counting the second component would put 1e9 into every distance. The
    // expected values are those of the short means, so it has to be left out. The last case has
    // two faults at once and settles which is reported.
    const std::vector<Case> cases = {
        {"equidistant takes the first class", kBand0, seven_first, {7, 3, 7, 3}},
        {"in either order", kBand0, three_first, {3, 3, 7, 3}},
        {"components both have", kBand0, long_mean, {7, 3, 7, 3}},
        {"no training classes", kBand0, none, {}, "no training classes"},
        {"a missing band comes first", {1}, none, {}, "img has no band 2"},
    };
    for (const Case& c : cases) {
        const auto got = classify_min_distance(line, c.bands, c.classes);
        EXPECT_EQ(error_or_empty(got), c.error) << c.name;
        if (got && c.error.empty()) {
            EXPECT_EQ(classify_bits(*got), classify_bits(c.values)) << c.name;
        }
    }
}

// One unusable band is enough to take a pixel out, and both classifiers have to take out the same
// ones.
TEST(Classify, NoDataInAnyBandHasNoClassInEither) {
    // Pixel 1 has no data in band 2, pixel 3 a NaN in band 1, pixel 4 an
    // infinity in band 2.
    const float inf = std::numeric_limits<float>::infinity();
    const data::RasterGrid raster =
        classify_grid(6, 1, {{1, 2, 3, kNaNf, 50, 60}, {1, -9999, 3, 4, inf, 60}}, -9999.0);
    const std::vector<std::size_t> both = {0, 1};
    // The means sit at either end of the valid pixels, (1, 1), (3, 3) and (60, 60), so the nearest
    // class is the same grouping that k-means finds and one expected list serves both.
    const std::vector<TrainingClass> classes = {{1, {0, 0}}, {2, {60, 60}}};
    const auto nearest = classify_min_distance(raster, both, classes);
    ASSERT_TRUE(nearest) << nearest.error();
    EXPECT_EQ(classify_bits(*nearest), classify_bits({1, kNd, 1, kNd, kNd, 2}));
    // Only the three valid pixels may seed and move the centroids. They start at (1, 1) and (60,
    // 60), and the first moves to (2, 2) once (3, 3) joins it.
    const auto clusters = classify_pixels(raster, both, 2, 3);
    ASSERT_TRUE(clusters) << clusters.error();
    EXPECT_EQ(classify_bits(*clusters), classify_bits({1, kNd, 1, kNd, kNd, 2}));
}

// Runs each case through the copying function and the in-place one, which must agree on every bit.
TEST(ClassifyCells, RemapValues) {
    // A range is its lower bound, its upper bound and the new value. The lower bound belongs to it
    // and the upper one does not, so ranges that touch share no value.
    const std::vector<ValueRange> ten = {{0, 10, 1}};
    // 7 lies in both ranges and takes 1 from the first; 12 lies in the second only and takes 2.
    const std::vector<ValueRange> overlapping = {{0, 10, 1}, {5, 20, 2}};
    const std::vector<ValueRange> none;
    const float nan = kNaNf;
    struct Case {
        const char* name;
        std::vector<float> cells;
        std::optional<double> nodata;
        std::vector<ValueRange> ranges;
        bool keep;
        std::vector<float> expected;
    };
    // The keep flag saves a value that no range matches, but never a no-data or non-finite cell.
    // The narrowing case depends on 0.1f being slightly more than the double 0.1: compared as
    // doubles they would differ, and the cell would match 0 .. 10 and become 1.
    const std::vector<Case> cases = {
        {"the upper bound is out", {10}, std::nullopt, ten, false, {kNd}},
        {"kept when nothing matches", {10}, std::nullopt, ten, true, {10}},
        {"the lower bound is in", {0, 9.5f}, std::nullopt, ten, false, {1, 1}},
        {"first range wins", {7, 12}, std::nullopt, overlapping, false, {1, 2}},
        {"band no-data always no-data", {5, 5}, 5.0, ten, true, {kNd, kNd}},
        {"no-data narrowed to 32 bits", {0.1f}, 0.1, ten, true, {kNd}},
        {"not finite",
         {nan, -std::numeric_limits<float>::infinity()},
         std::nullopt,
         ten,
         true,
         {kNd, kNd}},
        {"no ranges, kept", {3, 4}, 4.0, none, true, {3, kNd}},
        {"no ranges, dropped", {3, 4}, 4.0, none, false, {kNd, kNd}},
        {"values narrowed", {1}, std::nullopt, {{0, 2, 0.1}}, false, {0.1f}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_bits(remap_values(c.cells, c.nodata, c.ranges, c.keep)),
                  classify_bits(c.expected))
            << c.name;
        // The in-place form overwrites what it is given, so it works on a copy and the input of
        // the case stays as written.
        std::vector<float> owned = c.cells;
        remap_values_in_place(owned, c.nodata, c.ranges, c.keep);
        EXPECT_EQ(classify_bits(owned), classify_bits(c.expected)) << c.name << " (in place)";
    }
}

// Exercises the functions that work on a half-open range of pixels, first to last, and return one
// value per pixel of that range.
TEST(ClassifyCells, NearestClassAndClusterLabels) {
    const std::vector<float> a = {0, 5, 10, 9, -1};
    const std::vector<float> b = {0, 0, 0};  // shorter than the first band
    // The spans only view a and b, so both vectors have to stay alive and unchanged while the
    // cases run.
    const std::vector<std::span<const float>> one = {a};
    const std::vector<std::span<const float>> both = {a, b};
    // Over pixels 1 to 4 of the first band, 5 is a tie and takes 4 from the first class, while 10
    // and 9 take 8. These means have one component, so a second band adds nothing to the distance
    // but still has to supply a sample.
    const std::vector<TrainingClass> classes = {{4, {0}}, {8, {10}}};
    // A label is the table entry of the nearest centre plus 1. The value 10 is nearest to centre
    // 0, whose entry 2 gives label 3; 0 is nearest to centre 1, whose entry 0 gives label 1.
    const std::vector<std::vector<double>> centres = {{10}, {0}, {5}};
    const std::vector<std::size_t> relabel = {2, 0};  // the third centre is beyond the table
    const std::vector<std::vector<double>> no_centres;
    const std::vector<std::size_t> no_table;
    // Each case holds a call instead of arguments, because the two functions take different lists.
    // The lambdas capture by reference and run in the loop below, while everything they refer to
    // is still in scope.
    struct Case {
        const char* name;
        std::function<std::vector<float>()> run;
        std::vector<float> expected;
    };
    // Some edges to keep: a reversed range gives an empty result, as an empty one does. A centre
    // without a table entry gets label 1. With no centres at all index 0 is looked up, which gives
    // 2 + 1 = 3 here. Pixels past the end of the shorter band have no data.
    const std::vector<Case> cases = {
        {"range of pixels",
         [&] { return nearest_class_values(one, 1, 4, std::nullopt, classes); },
         {4, 8, 8}},
        {"empty range", [&] { return nearest_class_values(one, 3, 3, std::nullopt, classes); }, {}},
        {"reversed range",
         [&] { return nearest_class_values(one, 4, 2, std::nullopt, classes); },
         {}},
        {"no-data value",
         [&] { return nearest_class_values(one, 0, 5, -1.0, classes); },
         {4, 4, 8, 8, kNd}},
        {"a band ends early",
         [&] { return nearest_class_values(both, 0, 5, std::nullopt, classes); },
         {4, 4, 8, kNd, kNd}},
        {"no classes",
         [&] { return nearest_class_values(one, 0, 2, std::nullopt, {}); },
         {kNd, kNd}},
        {"cluster labels",
         [&] { return cluster_labels(one, 0, 5, -1.0, centres, relabel); },
         {1, 1, 3, 3, kNd}},
        {"no centres",
         [&] { return cluster_labels(one, 0, 2, std::nullopt, no_centres, relabel); },
         {3, 3}},
        {"no table",
         [&] { return cluster_labels(both, 0, 4, std::nullopt, centres, no_table); },
         {1, 1, 1, kNd}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_bits(c.run()), classify_bits(c.expected)) << c.name;
}

TEST(ClassMeanInPolygon, PixelsWhoseCentresLieInside) {
    // 4 x 3 cells of one degree from (10, 50): centres at 10.5 .. 13.5 east
    // and 49.5 .. 47.5 north. Band 2 has no data at (column 2, row 1).
    std::vector<float> b1, b2;
    // Each band is a simple function of the pixel index, so a mean tells which pixels went into
    // it. Pixel 6 is the one with no data in band 2.
    for (int i = 0; i < 12; ++i) {
        b1.push_back(static_cast<float>(i));
        b2.push_back(i == 6 ? -9999.0f : static_cast<float>(100 + 2 * i));
    }
    const data::RasterGrid raster = classify_grid(4, 3, {b1, b2}, -9999.0);
    const std::vector<std::size_t> both = {0, 1};
    // Corners run from the south-west through the south-east, and the first is not repeated at the
    // end, so these rings also show that an open ring is accepted.
    const auto ring = [](double w, double s, double e, double n) {
        return geom::Ring{{w, s}, {e, s}, {e, n}, {w, n}};
    };
    // Columns 1 and 2 of rows 0 and 1: pixels 1, 2, 5, 6 (6 without band 2).
    const geom::Ring middle = ring(11, 48, 13, 50);
    // No expected value means that the function returns nothing, which is how it reports a bad
    // outline, a missing band and an area without usable pixels alike.
    struct Case {
        const char* name;
        std::vector<geom::Ring> rings;
        std::vector<std::size_t> bands;
        std::optional<ClassMean> expected;
    };
    // With both bands pixel 6 drops out of each, leaving 1, 2 and 5: the means are 8 / 3 and (102
    // + 104 + 110) / 3. With band 1 alone it counts again, giving 14 / 4 = 3.5. The small hole
    // takes out only the centre (12.5, 49.5), pixel 2, which leaves 12 / 3 = 4.
    const std::vector<Case> cases = {
        {"inside the outline", {middle}, both, ClassMean{{8.0 / 3, 100 + 16.0 / 3}, 3}},
        {"one band", {middle}, kBand0, ClassMean{{3.5}, 4}},
        {"a hole", {middle, ring(12.2, 49.2, 12.8, 49.8)}, kBand0, ClassMean{{4.0}, 3}},
        {"a hole over every pixel", {middle, ring(10.9, 47.9, 13.1, 50.1)}, both, std::nullopt},
        {"a two-point hole is ignored", {middle, {{0, 0}, {90, 80}}}, kBand0, ClassMean{{3.5}, 4}},
        {"a two-point outline covers nothing", {{{11, 48}, {13, 50}}}, kBand0, std::nullopt},
        {"no rings", {}, kBand0, std::nullopt},
        {"outside the raster", {ring(20, 20, 21, 21)}, kBand0, std::nullopt},
        {"a missing band", {middle}, {0, 2}, std::nullopt},
        // A triangle over the left column's centres and (11.5, 48.5) only.
        {"a triangle", {{{10, 47}, {12, 48.5}, {10, 50.2}}}, kBand0, ClassMean{{4.25}, 4}},
    };
    for (const Case& c : cases) {
        const auto got = class_mean_in_polygon(raster, c.bands, c.rings);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        // Both sides being empty is a pass already, and there is nothing to dereference.
        if (!got) continue;
        EXPECT_EQ(got->count, c.expected->count) << c.name;
        ASSERT_EQ(got->mean.size(), c.expected->mean.size()) << c.name;
        for (std::size_t i = 0; i < got->mean.size(); ++i)
            EXPECT_NEAR(got->mean[i], c.expected->mean[i], 1e-12) << c.name << " " << i;
    }
    // The same raster as an unplaced picture: its frame around 0, 0 is no
    // place on the ground, so even a polygon over that frame takes nothing.
    auto picture = data::picture::locate(raster);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_FALSE(
        class_mean_in_polygon(*picture, kBand0, std::vector<geom::Ring>{ring(-1, -1, 1, 1)}));
}

TEST(ClassMeanInPolygon, RastersOfMoreThanAMillionPixels) {
    // 1100 x 1000 cells of 0.01 degrees from (10, 50); the box covers the
    // centres of columns 101 .. 849 and rows 203 .. 997.
    const std::uint32_t width = 1100, height = 1000;
    std::vector<float> band(std::size_t{width} * height);
    // A row step moves the value by 1100 % 1009 = 91 and a column step by 1, so a strip of pixels
    // wrongly included or left out shows in the sum as well as in the count.
    for (std::size_t i = 0; i < band.size(); ++i) band[i] = static_cast<float>(i % 1009);
    const data::RasterGrid raster =
        tests::made_grid("wide", width, height, {band}, {10.0, 50.0, 0.01, -0.01});
    // Each edge runs between two centres. To the west, column 100 at 11.005 is out and column 101
    // at 11.015 is in; to the north, row 202 at 47.975 is out and row 203 at 47.965 is in.
    const std::vector<geom::Ring> box = {
        {{11.007, 40.023}, {18.498, 40.023}, {18.498, 47.968}, {11.007, 47.968}}};
    double sum = 0;
    std::uint64_t count = 0;
    for (std::size_t r = 203; r <= 997; ++r) {
        for (std::size_t c = 101; c <= 849; ++c) {
            sum += band[r * width + c];
            ++count;
        }
    }
    // The last argument sets the threads. The comparison with one thread below is exact equality
    // of the means, so the additions must not be grouped by how the rows happen to be shared out.
    const auto got = class_mean_in_polygon(raster, kBand0, box, {3});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->count, count);
    EXPECT_NEAR(got->mean[0], sum / static_cast<double>(count), 1e-9);
    EXPECT_EQ(class_mean_in_polygon(raster, kBand0, box, {1}), got);
}

// The class mean of a UTM raster under a longitude/latitude polygon with a
// hole, against SpatiaLite through ogrinfo: the pixel centres carried to
// longitude/latitude by ST_Transform and kept by ST_Within (no centre lies on
// an edge), their band values averaged where neither band has no data.
TEST(ClassMeanInPolygon, EqualsSpatialitesMeanOfTheCentresWithin) {
    const std::uint32_t width = 20, height = 15;
    const double x0 = 480000, y0 = 5100000, cell = 1000;
    std::vector<float> b1, b2;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        // The multipliers scatter the values over the grid without a random source, and the
        // fractions are exact in binary, so both programs average the same numbers.
        b1.push_back(static_cast<float>((i * 37) % 101) + 0.25f);
        b2.push_back(i % 13 == 4 ? -9999.0f : static_cast<float>((i * 11) % 29) - 3.5f);
    }
    // Band 1 needs a gap of its own. 57 % 13 is 5, so band 2 does have a value at this pixel.
    b1[57] = -9999.0f;
    const data::RasterGrid raster = tests::made_grid(
        "utm", width, height, {b1, b2}, {x0, y0, cell, -cell}, -9999.0, data::Crs::epsg(32633));
    // The outline comes first and the hole second, both in longitude and latitude, while the
    // raster is in metres. The function has to bring the two together itself.
    const std::vector<geom::Ring> rings = {
        {{14.7731, 45.9313}, {14.9873, 45.9411}, {14.9627, 46.0412}, {14.7903, 46.0298}},
        {{14.8517, 45.9712}, {14.9121, 45.9688}, {14.9043, 46.0071}, {14.8489, 46.0013}},
    };
    const std::vector<std::size_t> both = {0, 1};
    const auto ours = class_mean_in_polygon(raster, both, rings, {1});
    ASSERT_TRUE(ours);
    // Any thread count gives the same sums.
    EXPECT_EQ(class_mean_in_polygon(raster, both, rings, {6}), ours);

    tests::TempDir dir;
    std::string csv = "x,y,b1,b2\n";
    for (std::uint32_t r = 0; r < height; ++r) {
        for (std::uint32_t c = 0; c < width; ++c) {
            const std::size_t i = std::size_t{r} * width + c;
            // Each line is one pixel centre, half a cell in from the corner, with y falling as the
            // rows go down. Its position is worked out here, independently of the code under test.
            csv += tests::exact_text(x0 + (c + 0.5) * cell) + "," +
                   tests::exact_text(y0 - (r + 0.5) * cell) + "," + tests::exact_text(b1[i]) + "," +
                   tests::exact_text(b2[i]) + "\n";
        }
    }
    std::string wkt = "POLYGON(";
    for (std::size_t k = 0; k < rings.size(); ++k) {
        wkt += k ? ",(" : "(";
        for (const geom::Coord& p : rings[k])
            wkt += tests::exact_text(p.x) + " " + tests::exact_text(p.y) + ",";
        // WKT wants a ring to end on its first point, and the rings above are open, so that point
        // is written once more.
        wkt += tests::exact_text(rings[k][0].x) + " " + tests::exact_text(rings[k][0].y) + ")";
    }
    wkt += ")";
    // The columns of a CSV file arrive as text, hence the casts to REAL. The point is built in the
    // raster's system, 32633, and then carried to that of the polygon, 4326.
    const std::string point =
        "ST_Transform(MakePoint(CAST(x AS REAL), CAST(y AS REAL), 32633), 4326)";
    // The conditions on b1 and b2 repeat the rule that a pixel counts for both bands or for
    // neither. The table is named after the file centres.csv.
    const std::string sql =
        "SELECT count(*) AS n, avg(CAST(b1 AS REAL)) AS m1, avg(CAST(b2 AS REAL)) AS m2 FROM "
        "centres WHERE CAST(b1 AS REAL) <> -9999 AND CAST(b2 AS REAL) <> -9999 AND ST_Within(" +
        point + ", GeomFromText('" + wkt + "', 4326))";
    // The comparison of thread counts above needs no other program, so it has already run when the
    // test is skipped here.
    if (!std::filesystem::exists("/usr/bin/ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
    const auto out = tests::run_peer(
        "ogrinfo", {"-q", "-dialect", "SQLite", "-sql", sql, dir.put("centres.csv", csv).string()});
    ASSERT_TRUE(out) << out.error();
    const std::vector<double> theirs = tests::numbers_in(*out);
    ASSERT_EQ(theirs.size(), 3u) << *out;
    // Guards against an empty agreement: with no pixels, or only a few, inside the polygon the
    // comparisons below would prove little.
    EXPECT_GT(theirs[0], 20.0);
    EXPECT_EQ(static_cast<double>(ours->count), theirs[0]);
    ASSERT_EQ(ours->mean.size(), 2u);
    EXPECT_NEAR(ours->mean[0], theirs[1], 1e-9 * std::fabs(theirs[1]));
    // Band 2 runs from -3.5 to 24.5, so its mean could come close to zero, where a purely relative
    // tolerance would shrink to almost nothing. The floor of 1.0 prevents that.
    EXPECT_NEAR(ours->mean[1], theirs[2], 1e-9 * std::max(1.0, std::fabs(theirs[2])));
}

// ---- against numpy ----

// A 3-band raster of well separated classes laid out in blocks, with noise,
// some no-data and NaN cells.
struct ClassifyScene {
    std::uint32_t width = 300;
    std::uint32_t height = 200;
    std::vector<std::vector<float>> bands;
};

// Builds the same scene on every call. The generator starts from a fixed state and is drawn from
// in a fixed order, pixel by pixel and band by band, so changing the loops changes the samples.
ClassifyScene classify_scene() {
    ClassifyScene scene;
    const double centres[4][3] = {{10, 50, 90}, {60, 20, 30}, {30, 80, 10}, {90, 90, 60}};
    std::uint64_t state = 12345;
    // The top 53 bits of the state scaled by 2^-53 give a number in [0, 1), which becomes noise in
    // [-8, 8).
    const auto noise = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (static_cast<double>(state >> 11) * 0x1p-53 - 0.5) * 16.0;
    };
    scene.bands.assign(3, std::vector<float>(std::size_t{scene.width} * scene.height));
    for (std::uint32_t row = 0; row < scene.height; ++row) {
        for (std::uint32_t col = 0; col < scene.width; ++col) {
            const std::size_t i = std::size_t{row} * scene.width + col;
            // The blocks are 37 columns by 23 rows. The last term is 1 only where col * row leaves
            // 6 on division by 7, and it moves such single cells to the next class: column 3, row
            // 2 gets class 1 inside a block of class 0.
            const int cls = static_cast<int>((col / 37 + row / 23 + (col * row) % 7 / 6) % 4);
            for (std::size_t b = 0; b < 3; ++b)
                scene.bands[b][i] = static_cast<float>(centres[cls][b] + noise());
            // The two kinds of gap go into different bands, i % 3 and (i + 1) % 3, so a pixel that
            // gets both keeps both.
            if (i % 101 == 7) scene.bands[i % 3][i] = -9999.0f;
            if (i % 233 == 11) scene.bands[(i + 1) % 3][i] = kNaNf;
        }
    }
    return scene;
}

// numpy's labels for `json` (with the scene's samples written beside it):
// one per pixel, none for a pixel without a class.
std::vector<std::optional<double>> numpy_labels(const ClassifyScene& scene, nlohmann::json json) {
    tests::TempDir dir;
    std::string raw;
    // The bands are written one after another as raw floats in the byte order of this machine,
    // with no header. The sizes and the band count in the JSON tell the script how to cut them up.
    for (const auto& band : scene.bands)
        raw.append(reinterpret_cast<const char*>(band.data()), band.size() * sizeof(float));
    json["samples"] = dir.put("bands.f32", raw).string();
    json["width"] = scene.width;
    json["height"] = scene.height;
    json["bands"] = scene.bands.size();
    json["nodata"] = -9999.0;
    const std::string script = (std::filesystem::path(ORVELLA_TEST_DATA).parent_path() /
                                "analysis/raster/kmeans_oracle.py")
                                   .string();
    const auto out =
        tests::run_peer("python3", {script, dir.put("case.json", json.dump()).string()});
    // An ASSERT cannot be used in a function that returns a value. The failure is recorded here
    // and an empty list returned, which then also fails the size check of expect_same_labels.
    EXPECT_TRUE(out) << out.error();
    std::vector<std::optional<double>> labels;
    if (!out) return labels;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "none") {
            labels.push_back(std::nullopt);
        } else if (line == "too few") {
            ADD_FAILURE() << "numpy found too few valid pixels to classify";
            return {};
        } else {
            labels.push_back(std::stod(line));
        }
    }
    return labels;
}

void expect_same_labels(const std::vector<float>& ours,
                        const std::vector<std::optional<double>>& theirs, const std::string& what) {
    // The loop indexes both lists by the length of the first, so unequal lengths have to end the
    // function here.
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const bool same = theirs[i] ? ours[i] == static_cast<float>(*theirs[i]) : ours[i] == kNd;
        // Every difference is counted, but only the first five are printed, so a wholly wrong
        // result does not flood the log with 60,000 pixels.
        if (!same && differ++ < 5) ADD_FAILURE() << what << " pixel " << i << ": " << ours[i];
    }
    EXPECT_EQ(differ, 0u) << what;
}

TEST(ClassifyPixels, LabelsEqualNumpysKMeansOnEveryPixel) {
    const ClassifyScene scene = classify_scene();
    const data::RasterGrid raster = classify_grid(scene.width, scene.height, scene.bands, -9999.0);
    const std::vector<std::size_t> bands = {0, 1, 2};
    struct Run {
        std::uint64_t k, passes;
    };
    // As many clusters as the scene has classes, then more, then fewer. The last run asks for zero
    // passes.
    for (const Run run : {Run{4, 10}, Run{6, 3}, Run{3, 0}}) {
        const std::string what =
            "k " + std::to_string(run.k) + ", " + std::to_string(run.passes) + " passes";
        const auto ours = classify_pixels(raster, bands, run.k, run.passes, {1});
        ASSERT_TRUE(ours) << ours.error();
        expect_same_labels(*ours, numpy_labels(scene, {{"k", run.k}, {"iterations", run.passes}}),
                           what);
        // Any thread count gives the same cells.
        const auto shared = classify_pixels(raster, bands, run.k, run.passes, {7});
        ASSERT_TRUE(shared) << shared.error();
        EXPECT_EQ(classify_bits(*shared), classify_bits(*ours)) << what;
    }
}

TEST(ClassifyMinDistance, ValuesEqualNumpysNearestMeanOnEveryPixel) {
    const ClassifyScene scene = classify_scene();
    const data::RasterGrid raster = classify_grid(scene.width, scene.height, scene.bands, -9999.0);
    const std::vector<std::size_t> bands = {0, 1, 2};
    // The values are not 1 to 5, so returning the position of a class instead of its value would
    // be noticed. Four means lie close to the centres of the scene without being equal to them,
    // and the fifth lies between them all.
    const std::vector<TrainingClass> classes = {{11, {12, 48, 85}},
                                                {22, {55, 25, 30}},
                                                {33, {30, 75, 15}},
                                                {44, {88, 85, 62}},
                                                {55, {50, 50, 50}}};
    // Two parallel arrays: entry i of one belongs to entry i of the other, in the order in which
    // the classes are given to the function.
    nlohmann::json means = nlohmann::json::array(), values = nlohmann::json::array();
    for (const TrainingClass& c : classes) {
        means.push_back(c.mean);
        values.push_back(c.value);
    }
    const auto ours = classify_min_distance(raster, bands, classes, {1});
    ASSERT_TRUE(ours) << ours.error();
    expect_same_labels(*ours, numpy_labels(scene, {{"means", means}, {"values", values}}),
                       "nearest mean");
    const auto shared = classify_min_distance(raster, bands, classes, {5});
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(classify_bits(*shared), classify_bits(*ours));
}

}  // namespace
}  // namespace orvella::analysis::rasterops::classify_test
