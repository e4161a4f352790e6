/*
 * Checks `reclassify_ranges` and `weighted_overlay` first with a table of hand-worked calls, then
 * against gdal_calc.py. For the second part, generated samples are written as GeoTIFFs, the same
 * rules are spelled out as a numpy expression, and the Float32 result is read back and compared
 * bit for bit. That part is skipped when the GDAL programs are not installed. The overlay there
 * takes the reclassified cells as its first criterion, so the two functions are also tested in
 * sequence.
 */
#include "analysis/raster/reclassify.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/peer_rasters.hpp"
#include "analysis/raster/pixels.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::rasterops::reclassify_test {
namespace {

constexpr float kNd = ANALYSIS_NODATA;

// A one-row longitude/latitude raster named "scores" holding `samples`.
data::RasterGrid row_of(std::vector<float> samples, std::optional<double> nodata = std::nullopt) {
    // The width is read before `samples` is moved from in the call below; afterwards the vector
    // could be empty.
    const auto width = static_cast<std::uint32_t>(samples.size());
    return tests::made_grid("scores", width, 1, {std::move(samples)}, {10.0, 50.0, 0.5, -0.5},
                            nodata);
}

std::vector<std::uint32_t> bits_of(const std::vector<float>& cells) {
    std::vector<std::uint32_t> out;
    for (float v : cells) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

// Every case is one call, of the reclassification or of the overlay, with
// the cells it gives or the message it fails with.
TEST(ReclassifyAndOverlay, EdgeCases) {
    // The ranges overlap from 5 up to 10, so 7 and 5 match both and show that the earlier range
    // decides, while 4.5 matches only the first.
    const std::vector<ValueRange> two = {{0, 10, 1}, {5, 20, 2}};
    const std::vector<ValueRange> none;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Returns a closure that runs later, from the case loop. It captures by value because these
    // parameters are gone by then.
    const auto ranges = [](std::vector<float> samples, std::vector<ValueRange> list, bool keep) {
        return [=] { return reclassify_ranges(row_of(samples, -9999.0), 0, list, keep); };
    };
    // The closure keeps its own copy of `scores`, so the cells put into `criteria` last for the
    // whole call.
    const auto overlay = [](std::vector<std::pair<std::vector<float>, double>> scores) {
        return [=] {
            std::vector<Criterion> criteria;
            for (const auto& [cells, weight] : scores) criteria.push_back({cells, weight});
            return weighted_overlay(criteria);
        };
    };
    const std::vector<float> tens = {10, 10}, fifties = {50, 50}, one = {1}, holed = {kNd, 4};
    const double nan_weight = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<base::Result<std::vector<float>>()> run;
        std::vector<float> expected;  // when it works
        // An empty message marks a case that must succeed, so a case that fails has to name its
        // message.
        std::string error = {};       // when it fails
    };
    // Ranges include their low bound and leave out the high one: 10 falls to the second range, and
    // 20 to none. In the overlay a negative or NaN weight drops out of both sum and divisor: 3 x
    // 10 / 3 = 10, against (10 + 50) / 2 = 30 with equal weights.
    const std::vector<Case> cases = {
        {"low bound in, high bound out", ranges({0, 10, 20, 9.999f}, two, false), {1, 2, kNd, 1}},
        {"first match wins", ranges({7, 5, 4.5f}, two, false), {1, 1, 1}},
        {"unmatched kept", ranges({25, -1, 7}, two, true), {25, -1, 1}},
        {"unmatched dropped", ranges({25, -1, 7}, two, false), {kNd, kNd, 1}},
        {"no ranges, kept", ranges({3, -9999, 4}, none, true), {3, kNd, 4}},
        {"no ranges, dropped", ranges({3, -9999, 4}, none, false), {kNd, kNd, kNd}},
        {"no data and not finite", ranges({-9999, nan, 7}, two, true), {kNd, kNd, 1}},
        {"scores narrowed", ranges({1}, {{0, 2, 0.1}}, false), {0.1f}},
        {"a missing band",
         [&] {
             return reclassify_ranges(row_of({1, 2}), 1, two, true);
         },
         {},
         "scores has no band 2"},
        {"a negative weight counts 0", overlay({{tens, 3}, {fifties, -1}}), {10, 10}},
        {"equal weights", overlay({{tens, 1}, {fifties, 1}}), {30, 30}},
        {"a NaN weight counts 0", overlay({{tens, 2}, {fifties, nan_weight}}), {10, 10}},
        {"no data at weight 0", overlay({{tens, 1}, {holed, 0}}), {kNd, 10}},
        {"no data at a negative weight", overlay({{tens, 1}, {holed, -2}}), {kNd, 10}},
        {"no criteria", overlay({}), {}, "give at least one criterion"},
        {"one criterion at weight 0",
         overlay({{tens, 0}}),
         {},
         "the weights must add up to more than zero"},
        {"other lengths", overlay({{tens, 1}, {one, 1}}), {}, "criteria must share a grid"},
        {"the grid before the weights",
         overlay({{tens, 0}, {one, 0}}),
         {},
         "criteria must share a grid"},
        {"weights that add up to 0",
         overlay({{tens, -1}, {fifties, nan_weight}}),
         {},
         "the weights must add up to more than zero"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto made = k.run();
        if (!k.error.empty()) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), k.error);
            continue;
        }
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(bits_of(*made), bits_of(k.expected));
    }
}

// ---- Against gdal_calc.py: the same rules as one numpy expression per cell ----

constexpr std::uint32_t kCalcWidth = 47, kCalcHeight = 31;

// Generated values -8 .. 48 in steps of 1/8 (every range bound below is a
// whole number or a half, so comparing them in 32 bits is exact), with
// `nodata` on every `hole`-th cell when given.
std::vector<float> calc_samples(std::uint32_t seed, std::optional<float> nodata, std::size_t hole) {
    // 47 x 31 = 1,457 cells, filled in row-major order from a generator that wraps modulo 2^32.
    std::vector<float> out(std::size_t{kCalcWidth} * kCalcHeight);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < out.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The remainder is 0 to 448; less 64 and over 8 that gives -8 to 48. The cast to int comes
        // before the subtraction, which would wrap in unsigned arithmetic for remainders below 64.
        // The shift drops the low bits, which repeat soonest in such a generator.
        out[i] = static_cast<float>(static_cast<int>((state >> 8) % 449) - 64) / 8.0f;
        // `hole` is tested before the remainder is taken, as a remainder by 0 is undefined. With
        // 29 the holes are cells 3, 32, 61 and so on.
        if (nodata && hole && i % hole == 3) out[i] = *nodata;
    }
    return out;
}

// gdal_calc.py over the named inputs (letter, GeoTIFF) with `calc`, a
// Float32 result read back; an empty grid and the reason when it fails.
data::RasterGrid gdal_calc(const tests::TempDir& dir,
                           const std::vector<std::pair<std::string, std::string>>& inputs,
                           const std::string& calc, std::string& why) {
    std::vector<std::string> args;
    for (const auto& [letter, tif] : inputs) {
        args.push_back("-" + letter);
        args.push_back(tif);
    }
    const std::string out = dir.at("calc.tif");
    // The no-data text is the exact 64-bit value of `kNd`, so written as Float32 it has the same
    // bits as our no-data cells. Each run writes the same file name, which is why overwriting is
    // allowed; the earlier result has already been read into memory.
    args.insert(args.end(),
                {"--calc=" + calc, "--type=Float32", "--NoDataValue=-3.3999999521443642e38",
                 "--overwrite", "--quiet", "--outfile=" + out});
    auto ran = tests::run_peer("gdal_calc.py", args);
    if (!ran) {
        why = ran.error();
        return {};
    }
    return tests::read_tif(out);
}

// West, north, east and south of cells 0.01 degrees wide and high: 10, 50, 10.47 and 49.69.
const std::array<double, 4> kCalcBox = {10.0, 50.0, 10.0 + kCalcWidth * 0.01,
                                        50.0 - kCalcHeight * 0.01};

TEST(ReclassifyAgainstGdalCalc, RangesAndAThreeCriterionOverlay) {
    if (!tests::gdal_program("gdal_translate") || !tests::gdal_program("gdal_calc.py"))
        GTEST_SKIP() << "gdal_calc.py or gdal_translate is not installed";
    tests::TempDir dir;
    // The elevation-like input, with no data -9999.
    const std::vector<float> a = calc_samples(1, -9999.0f, 29);
    ASSERT_EQ(tests::peer_tif(dir, "a", kCalcWidth, kCalcHeight, a, "EPSG:4326", kCalcBox,
                              {"-a_nodata", "-9999"}),
              "");
    const data::RasterGrid raster = tests::read_tif(dir.at("a.tif"));
    ASSERT_EQ(raster.nodata_f32(), -9999.0f);
    // The second and third ranges overlap from 20 to 25.5, where the second wins: 22 scores 2 and
    // 30 scores 3.5. Values below -4 or from 40 up match none.
    const std::vector<ValueRange> ranges = {{-4, 10, 1}, {10, 25.5, 2}, {20, 40, 3.5}};
    const std::string nd = "-3.3999999521443642e38";
    // Leaves three `where(` calls open. Whoever uses it appends the value for unmatched cells and
    // the closing brackets, four of them because the no-data test wraps the whole. Nesting tries
    // the ranges in list order, which gives the first-match rule.
    const std::string scored =
        "where((A>=-4)&(A<10),1,where((A>=10)&(A<25.5),2,"
        "where((A>=20)&(A<40),3.5,";
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "unmatched kept" : "unmatched dropped");
        std::string why;
        const data::RasterGrid peer =
            gdal_calc(dir, {{"A", dir.at("a.tif")}},
                      "where(A==-9999," + nd + "," + scored + (keep ? "A" : nd) + "))))", why);
        ASSERT_EQ(why, "");
        auto ours = reclassify_ranges(raster, 0, ranges, keep);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_EQ(bits_of(*ours), bits_of(peer.bands.at(0).samples));
    }

    // Three criteria; the third, at weight 0, has no data on some cells. The
    // peer reads them as 64-bit floats (the same values), so numpy adds in
    // 64 bits as the overlay does, in the same order.
    const std::vector<float> b = calc_samples(2, std::nullopt, 0);
    // Holds `kNd` itself rather than -9999, as the overlay looks for that value in its criteria.
    const std::vector<float> c = calc_samples(3, kNd, 17);
    // These copies carry no no-data tag, so the expression below has to test for -9999 and for
    // `kNd` itself.
    for (const auto& [name, cells] : {std::pair{"a", a}, {"b", b}, {"c", c}}) {
        ASSERT_EQ(tests::peer_tif(dir, std::string(name) + "64", kCalcWidth, kCalcHeight, cells,
                                  "EPSG:4326", kCalcBox, {"-ot", "Float64"}),
                  "");
    }
    const std::vector<float> scores_a = *reclassify_ranges(raster, 0, ranges, false);
    // The weights add up to 2 + 0.75 + 0 = 2.75, the divisor written into the peer's expression.
    const std::vector<Criterion> criteria = {{scores_a, 2.0}, {b, 0.75}, {c, 0.0}};
    auto ours = weighted_overlay(criteria);
    ASSERT_TRUE(ours) << ours.error();
    std::string why;
    const std::string a_scores = "where(A==-9999," + nd + "," + scored + nd + "))))";
    const data::RasterGrid peer = gdal_calc(
        dir, {{"A", dir.at("a64.tif")}, {"B", dir.at("b64.tif")}, {"C", dir.at("c64.tif")}},
        "where((" + a_scores + "==" + nd + ")|(B==" + nd + ")|(C==" + nd + ")," + nd + ",(2*" +
            a_scores + "+0.75*B+0*C)/2.75)",
        why);
    ASSERT_EQ(why, "");
    EXPECT_EQ(bits_of(*ours), bits_of(peer.bands.at(0).samples));
    // Checks on our cells alone that a hole in the criterion of weight 0 still empties the result.
    std::size_t holes = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (c[i] != kNd) continue;
        ++holes;
        EXPECT_EQ((*ours)[i], kNd) << i;
    }
    // Makes sure the loop did test something: one cell in 17 from cell 3 on makes 86 holes.
    EXPECT_GT(holes, 50u);
}

}  // namespace
}  // namespace orvella::analysis::rasterops::reclassify_test
