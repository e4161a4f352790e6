// The names of the warp resampling methods.
#include "analysis/raster/warp_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvella::analysis {
namespace warp_names_test {

// Each text goes through parse_warp_resampling and the whole optional is compared, so a text that
// names no method must come back empty.
TEST(WarpResampling, NamesIgnoreCaseAndSurroundingBlanks) {
    struct Case {
        std::string text;
        std::optional<WarpResampling> want;
    };
    // Blanks are dropped at both ends, U+00A0 and U+3000 included, but one inside a name, as in
    // "bi linear", spoils it. The explicit length 6 keeps the NUL after "cubic", which a plain
    // literal would lose, and that NUL doesn't count as a blank.
    const Case cases[] = {
        {"nearest", WarpResampling::Nearest},
        {"NEAREST", WarpResampling::Nearest},
        {"bilinear", WarpResampling::Bilinear},
        {"Bilinear", WarpResampling::Bilinear},
        {"BILINEAR", WarpResampling::Bilinear},
        {"  bilinear\t\n", WarpResampling::Bilinear},
        {"\u00a0cubic\u3000", WarpResampling::Cubic},
        {"CuBiC", WarpResampling::Cubic},
        {"linear", std::nullopt},
        {"bicubic", std::nullopt},
        {"nearest-neighbour", std::nullopt},
        {"nearest neighbour", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"bi linear", std::nullopt},
        {std::string("cubic\0", 6), std::nullopt},
        // Only ASCII letters fold: the Kelvin sign is not a K.
        {"nearest\u212a", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_warp_resampling(c.text), c.want) << c.text;
}

}  // namespace warp_names_test
}  // namespace orvella::analysis
