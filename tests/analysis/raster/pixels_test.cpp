/*
 * Checks the no-data constant and the two functions that work on one pixel at a time, using tables
 * of hand-worked cases. Both functions report a pixel without a value by returning the constant
 * itself, so the tables expect it like any other result.
 */
#include "analysis/raster/pixels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace orvella::analysis {
namespace {

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();

TEST(AnalysisNodata, IsTheFloatNearestMinus3Point4E38) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ANALYSIS_NODATA), 0xFF7FC99Eu);
    EXPECT_EQ(ANALYSIS_NODATA, static_cast<float>(-3.4e38));
}

TEST(WeightedOverlayPixel, FollowsTheScoresAndWeights) {
    const std::vector<float> a = {1, 2, ANALYSIS_NODATA, 4, kNanF, 6};
    const std::vector<float> b = {10, 20, 30, ANALYSIS_NODATA, 50, 60};
    const std::vector<float> shorter = {100, 200};
    struct Case {
        std::vector<OverlayCriterion> criteria;
        std::size_t pixel;
        double divisor;
        float expected;
    };
    // The divisor is the caller's, not worked out from the weights by the function. Pixel 0 gives
    // (1 x 1 + 3 x 10) / 4 = 7.75; at pixel 5, weights 2 and -5 leave 2 x 6 / 2 = 6.
    const std::vector<Case> cases = {
        {{{a, 1}, {b, 3}}, 0, 4, static_cast<float>((1.0 * 1 + 3.0 * 10) / 4)},
        {{{a, 1}, {b, 3}}, 1, 4, static_cast<float>((1.0 * 2 + 3.0 * 20) / 4)},
        // No data in one criterion makes the pixel no data, even at weight 0
        // or a negative weight.
        {{{a, 0}, {b, 1}}, 2, 1, ANALYSIS_NODATA},
        {{{a, 1}, {b, -2}}, 3, 1, ANALYSIS_NODATA},
        {{{a, 1}, {b, 1}}, 4, 2, ANALYSIS_NODATA},
        // A negative weight counts as 0 in the sum.
        {{{a, 2}, {b, -5}}, 5, 2, 6.0f},
        // A criterion whose samples end before the pixel.
        {{{a, 1}, {shorter, 1}}, 5, 2, ANALYSIS_NODATA},
        {{{shorter, 1}}, 1, 1, 200.0f},
        // No criteria: 0.
        {{}, 3, 1, 0.0f},
        // Nothing to divide by.
        {{{a, 0}}, 0, 0, ANALYSIS_NODATA},
    };
    for (const Case& c : cases) {
        const float got = weighted_overlay_pixel(c.criteria, c.pixel, c.divisor);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(c.expected))
            << "pixel " << c.pixel << ": " << got << " vs " << c.expected;
    }
}

TEST(AlignedSample, MarksNonFiniteAndNoDataSamples) {
    struct Case {
        float sample;
        std::optional<float> nodata;
        float expected;
    };
    // No data is matched by value, so 0.0 matches a marker of -0.0. A NaN marker equals nothing
    // and leaves 3 as it is, while NaN and infinite samples are replaced whether or not a marker
    // is given.
    const std::vector<Case> cases = {
        {5.5f, std::nullopt, 5.5f},
        {-9999.0f, -9999.0f, ANALYSIS_NODATA},
        {-9999.0f, std::nullopt, -9999.0f},
        {0.0f, -0.0f, ANALYSIS_NODATA},
        {1.0f, 2.0f, 1.0f},
        {kNanF, std::nullopt, ANALYSIS_NODATA},
        {kInfF, 1.0f, ANALYSIS_NODATA},
        {-kInfF, std::nullopt, ANALYSIS_NODATA},
        {3.0f, kNanF, 3.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aligned_sample(c.sample, c.nodata), c.expected) << c.sample;
}

}  // namespace
}  // namespace orvella::analysis
