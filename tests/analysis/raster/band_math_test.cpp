/*
 * Checks band math, the evaluation of a text formula such as (b1-b2)/(b1+b2) over the bands of a
 * raster. Hand-worked cases fix values, error texts and limits on a six-pixel raster. Random
 * formulas then go through expression_scalars, parse and Program, whose block results must equal a
 * walk of the same parsed tree, and evaluate is held to evaluate_tree on one and four threads. The
 * last test writes a GeoTIFF, has gdal_calc.py compute the same formula and compares cell by cell.
 * Random data comes from generators with fixed seeds, local to each test or fixture.
 */
#include "analysis/raster/band_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/peer_rasters.hpp"
#include "analysis/raster/pixels.hpp"
#include "base/order.hpp"
#include "data/raster/geotiff.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::band_math {
namespace {

constexpr float kBandMathNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kBandMathInf = std::numeric_limits<float>::infinity();

// The name and the four placement numbers are fixed, since the tests that use this grid look only
// at sample values. Each inner vector is one band and should hold width x height samples.
data::RasterGrid band_math_grid(std::uint32_t width, std::uint32_t height,
                                std::vector<std::vector<float>> bands,
                                std::optional<double> nodata) {
    return tests::made_grid("r", width, height, std::move(bands), {10.0, 50.0, 0.01, -0.01},
                            nodata);
}

// Six pixels over three bands, no-data -9999: band 2 is 0 at pixel 1,
// band 3 has no data at pixel 4 and band 1 is NaN at pixel 5.
constexpr std::size_t kEdgePixels = 6;
// Pixel 0 is valid in all three bands, so the limit tests read their answer there, with b1 = 10
// and b2 = 4. Pixel 3 makes b1 + b2 zero without either band being zero.
const std::vector<std::vector<float>> kEdgeBands = {
    {10.0f, 3.0f, -2.5f, 7.0f, 1.0f, kBandMathNan},
    {4.0f, 0.0f, 0.5f, -7.0f, 2.0f, 1.0f},
    {1.0f, 2.0f, 3.0f, 4.0f, -9999.0f, 6.0f},
};

// Takes the first bands of kEdgeBands, so the argument must not exceed 3. The count changes which
// pixels are valid: with two bands pixel 4 has a value, with three it has none.
data::RasterGrid band_math_edge_grid(std::size_t bands) {
    return band_math_grid(3, 2, {kEdgeBands.begin(), kEdgeBands.begin() + bands}, -9999.0);
}

using BandMathPixel = std::function<double(double b1, double b2, double b3)>;

struct BandMathCase {
    std::string expression;
    // How many bands the grid gets. It sets both the references that are accepted and the bands
    // that decide whether a pixel is valid: "b1 * 2" on three bands gives no data at pixel 4,
    // though the formula doesn't read b3.
    std::size_t bands;
    // The error text, or the value of a pixel all of whose bands are valid.
    std::variant<std::string, BandMathPixel> expected;
};

TEST(BandMath, EdgeCases) {
    const double big = 1e38;
    // White space is dropped before parsing, even inside a token: "b 2" is b2 and "1 2" is 12. An
    // expression that ends too early reports ' ' as the unexpected character. Bytes that don't
    // form a UTF-8 character are shown as \x escapes, and a bad number is quoted up to 40
    // characters and then cut with an ellipsis.
    const std::vector<BandMathCase> cases = {
        {"b1 + b2", 2, [](double a, double b, double) { return a + b; }},
        {"B2", 2, [](double, double b, double) { return b; }},
        {"b 2", 2, [](double, double b, double) { return b; }},
        {"\tb1\u00a0*\u3000b2\u2028 -\n1 2", 2,
         [](double a, double b, double) { return a * b - 12; }},
        {"b01", 2, [](double a, double, double) { return a; }},
        {"b1 / 0", 2, [](double, double, double) { return std::nan(""); }},
        {"b1 / -0", 2, [](double, double, double) { return std::nan(""); }},
        {"b1 / b2", 2, [](double a, double b, double) { return b == 0 ? std::nan("") : a / b; }},
        {"b1 * 2", 3, [](double a, double, double) { return a * 2; }},
        {"8 / 4 / 2", 2, [](double, double, double) { return 1.0; }},
        {"1 + 2 * 3", 2, [](double, double, double) { return 7.0; }},
        {"-2 * 3 - -b1", 2, [](double a, double, double) { return -6.0 + a; }},
        {"--b1 * -b2", 3, [](double a, double b, double) { return a * -b; }},
        {"(b1 - b2) / (b1 + b2)", 2, [](double a, double b, double) { return (a - b) / (a + b); }},
        {"2.5", 2, [](double, double, double) { return 2.5; }},
        {"1. + .25 + 007", 2, [](double, double, double) { return 8.25; }},
        {"b1 * 100000000000000000000000000000000000000", 2,
         [big](double a, double, double) { return a * big; }},
        // Numbers beyond the doubles read as an infinity, below them as 0.
        {"b1 + 1" + std::string(400, '0'), 2, [](double, double, double) { return HUGE_VAL; }},
        {"b1 + 0." + std::string(400, '0') + "1", 2, [](double a, double, double) { return a; }},
        {"", 2, std::string("unexpected ' ' in the expression")},
        {" \t\u3000 ", 2, std::string("unexpected ' ' in the expression")},
        {"b1 +", 2, std::string("unexpected ' ' in the expression")},
        {"b1 * (", 2, std::string("unexpected ' ' in the expression")},
        {"(b1 + 2", 2, std::string("a parenthesis isn't closed")},
        {"b1 + 2)", 2, std::string("unexpected ')' in the expression")},
        {"b1 b2", 2, std::string("unexpected 'b' in the expression")},
        {"1e5", 2, std::string("unexpected 'e' in the expression")},
        {"b1 % 2", 2, std::string("unexpected '%' in the expression")},
        {"b1 × 2", 2, std::string("unexpected '×' in the expression")},
        {"b1 + \x01", 2, std::string("unexpected '\\x01' in the expression")},
        {"b1 + \xff", 2, std::string("unexpected '\\xff' in the expression")},
        {"b1 + \xe2\x82", 2, std::string("unexpected '\\xe2' in the expression")},
        // White space between two bytes does not join them into a character.
        {"b1 + \xc3 \xa9", 2, std::string("unexpected '\\xc3' in the expression")},
        {"b", 2, std::string("bands are written b1, b2…")},
        {"b+1", 2, std::string("bands are written b1, b2…")},
        {"b18446744073709551616", 3, std::string("bands are written b1, b2…")},
        {"b18446744073709551615", 3, std::string("the raster has no band 18446744073709551615")},
        {"b0", 3, std::string("the raster has no band 0")},
        {"b4", 3, std::string("the raster has no band 4")},
        {"b3", 2, std::string("the raster has no band 3")},
        {"1..2", 2, std::string("'1..2' isn't a number")},
        {"b1 + .", 2, std::string("'.' isn't a number")},
        {"1.2.3", 2, std::string("'1.2.3' isn't a number")},
        {"1" + std::string(60, '.'), 2, "'1" + std::string(39, '.') + "…' isn't a number"},
    };
    for (const BandMathCase& c : cases) {
        SCOPED_TRACE(c.expression);
        const data::RasterGrid grid = band_math_edge_grid(c.bands);
        const auto out = evaluate(grid, c.expression);
        // A case holding a string expects a failure with exactly that text; the other alternative
        // is compared pixel by pixel.
        if (const auto* message = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), *message);
            continue;
        }
        ASSERT_TRUE(out) << out.error();
        ASSERT_EQ(out->size(), kEdgePixels);
        const auto& pixel = std::get<BandMathPixel>(c.expected);
        for (std::size_t i = 0; i < kEdgePixels; ++i) {
            // Validity is worked out here on its own: one NaN or -9999 in any band of the grid
            // makes the whole pixel no data, whether or not the formula names that band.
            bool valid = true;
            for (std::size_t b = 0; b < c.bands; ++b)
                valid = valid && std::isfinite(kEdgeBands[b][i]) && kEdgeBands[b][i] != -9999.0f;
            const double v = pixel(kEdgeBands[0][i], kEdgeBands[1][i], kEdgeBands[2][i]);
            // Finiteness is tested on the double, before narrowing. So 4 / 0 becomes no data,
            // while 7 x 1e38 is still a finite double and narrows to an infinity that is kept.
            // Testing after the narrowing would turn the second into no data as well.
            const float want = !valid || !std::isfinite(v) ? ANALYSIS_NODATA : base::f64_to_f32(v);
            EXPECT_EQ((*out)[i], want) << "pixel " << i;
        }
    }
    // The constant of 39 digits times 10 is finite as a double and beyond
    // the 32-bit range: an infinity, not no data.
    const auto huge =
        evaluate(band_math_edge_grid(2), "b1 * 100000000000000000000000000000000000000");
    ASSERT_TRUE(huge) << huge.error();
    // Pixel 0 is 10, so the product is 1e39, above the largest 32-bit float of about 3.4e38. This
    // states the infinity outright instead of relying on the conversion used in the loop above.
    EXPECT_EQ((*huge)[0], kBandMathInf);
}

TEST(BandMath, LimitsOfLengthAndNesting) {
    const data::RasterGrid grid = band_math_edge_grid(2);
    // Gives the value at pixel 0, or nothing on an error, so a refused expression fails the
    // comparison instead of reading a result that isn't there.
    const auto value_of = [&](const std::string& text) -> std::optional<float> {
        const auto out = evaluate(grid, text);
        if (!out) return std::nullopt;
        return (*out)[0];
    };
    // An accepted expression yields "no error", which differs from the messages expected below, so
    // wrongly accepting one fails the check.
    const auto error_of = [&](const std::string& text) {
        const auto out = evaluate(grid, text);
        return out ? std::string("no error") : out.error();
    };
    // 2 + 999 x 2 = 2,000 characters.
    std::string sum = "b1";
    for (int i = 0; i < 999; ++i) sum += "+1";
    ASSERT_EQ(sum.size(), 2000u);
    // b1 is 10 and 999 ones are added. The chain of 999 operators also shows that operators in a
    // row don't count as nesting, whose limit is 50.
    EXPECT_EQ(value_of(sum), 1009.0f);
    std::string spaced;
    // Each character gets a space and a tab before it and a no-break space after it, which makes
    // 8,000 characters in 10,000 bytes. It still passes, so the limit of 2,000 applies to what is
    // left once white space is gone.
    for (char c : sum) spaced += std::string(" \t") + c + "\u00a0";
    EXPECT_EQ(value_of(spaced), 1009.0f);
    // One more character, inside the last number.
    EXPECT_EQ(error_of(sum + "0"), "the expression is too long");
    // This text breaks both limits, and the length error must win: the length has to be checked
    // before the parser descends into the parentheses, or a long input could use up the call
    // stack.
    EXPECT_EQ(error_of(std::string(1'000'000, '(')), "the expression is too long");

    const auto nested = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
    // Fifty levels are the last accepted depth and 51 the first refused.
    EXPECT_EQ(value_of(nested(50)), 1.0f);
    EXPECT_EQ(error_of(nested(51)), "the expression nests too deeply");
    // The sign shows that each minus was applied: 50 of them cancel out and 49 leave -1.
    EXPECT_EQ(value_of(std::string(50, '-') + "1"), 1.0f);
    EXPECT_EQ(value_of(std::string(49, '-') + "1"), -1.0f);
    EXPECT_EQ(error_of(std::string(51, '-') + "1"), "the expression nests too deeply");
    // Parentheses and minus signs count together.
    EXPECT_EQ(value_of(std::string(25, '(') + std::string(25, '-') + "b2" + std::string(25, ')')),
              -4.0f);
    EXPECT_EQ(error_of(std::string(26, '(') + std::string(25, '-') + "b2" + std::string(26, ')')),
              "the expression nests too deeply");
}

// A random expression over three bands: numbers (zeros among them), band
// references, the four operators, parentheses and minus signs.
std::string band_math_random_expression(std::mt19937_64& rng, int depth) {
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    if (depth <= 0 || pick(4) == 0) {
        // One leaf in five is a plain 0, which makes division by zero common, one is a decimal
        // such as 37.5, and three are bands b1 to b3.
        switch (pick(5)) {
            case 0:
                return "0";
            case 1:
                return std::to_string(pick(1000)) + "." + std::to_string(pick(100));
            default:
                return "b" + std::to_string(1 + pick(3));
        }
    }
    // Two of the six outcomes are a minus sign and a pair of parentheses; the other four are a
    // binary operator, so larger depths branch.
    switch (pick(6)) {
        case 0:
            return "-" + band_math_random_expression(rng, depth - 1);
        case 1:
            return "(" + band_math_random_expression(rng, depth - 1) + ")";
        default: {
            const char op = "+-*/"[pick(4)];
            return band_math_random_expression(rng, depth - 1) + op +
                   band_math_random_expression(rng, depth - 1);
        }
    }
}

// Compares bits, because == would take 0.0 and -0.0 for equal and thereby hide a lost sign. Two
// NaNs count as the same whatever their bits, since a NaN's sign and payload may depend on the
// order of operations.
bool band_math_same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

TEST(BandMath, ProgramEqualsTheTreeWalk) {
    std::mt19937_64 rng(46);
    // Values at which a reordered or simplified calculation shows: both zeros, magnitudes that
    // overflow when doubled, a subnormal number, an infinity and NaN.
    const std::vector<double> special = {
        0.0,         -0.0,   1.0,    -1.0,
        1e308,       -1e308, 1e-310, std::numeric_limits<double>::infinity(),
        std::nan("")};
    // The columns are also read for kBlockPixels pixels below, so a block must not be longer than
    // this.
    constexpr std::size_t kPixels = 300;
    std::vector<std::vector<double>> columns(3, std::vector<double>(kPixels));
    for (auto& column : columns) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            // About a quarter of the samples are special values; the rest lie between -50 and 50.
            column[i] = rng() % 4 == 0 ? special[rng() % special.size()]
                                       : std::uniform_real_distribution<double>(-50, 50)(rng);
        }
    }
    // These pointers lead into the columns, which must not be resized from here on.
    const std::vector<const double*> bands = {columns[0].data(), columns[1].data(),
                                              columns[2].data()};
    for (int n = 0; n < 400; ++n) {
        // The depth cycles from 1 to 7: n = 0 gives 1, n = 6 gives 7 and n = 7 gives 1 again.
        const std::string text = band_math_random_expression(rng, 1 + n % 7);
        SCOPED_TRACE(text);
        const auto chars = expression_scalars(text);
        ASSERT_TRUE(chars) << chars.error();
        auto parsed = parse(*chars, 3);
        if (!parsed) {
            // Only the nesting limit can refuse what the generator writes.
            EXPECT_EQ(parsed.error(), "the expression nests too deeply");
            continue;
        }
        // parse can succeed on a leading part of the text and reports how far it got, so the whole
        // input must be seen to be used.
        ASSERT_EQ(parsed->consumed, chars->size());
        const Program program(parsed->expr);
        // The bands read are those the text names.
        std::vector<std::size_t> named;
        // Searching the text is enough because the generator writes only b1 to b3, so "b1" can't
        // match inside a longer number. The list is zero-based, ascending and without repeats:
        // "b3*b1+b3" gives 0 and 2.
        for (std::size_t b = 0; b < 3; ++b)
            if (text.find("b" + std::to_string(b + 1)) != std::string::npos) named.push_back(b);
        EXPECT_EQ(program.bands_read(), named);
        // Two bands only: the third reads as NaN in both.
        const std::size_t given = n % 5 == 0 ? 2 : 3;
        // A whole block and a count of any other size.
        for (const std::size_t count : {kBlockPixels, kPixels}) {
            // The scratch space holds one value per pixel for each stack level, so its size
            // depends on both the program and the count.
            std::vector<double> stack(program.stack_depth() * count);
            std::vector<double> out(count);
            program.run(std::span(bands).first(given), count, stack, out.data());
            for (std::size_t i = 0; i < count; ++i) {
                const std::vector<double> pixel = {columns[0][i], columns[1][i], columns[2][i]};
                // The tree is walked one pixel at a time from a copy of that pixel's samples, cut
                // to the same number of bands as the program was given.
                const double want = parsed->expr.eval(std::span(pixel).first(given));
                ASSERT_TRUE(band_math_same(out[i], want))
                    << "pixel " << i << " of " << count << ": " << out[i] << " vs " << want;
            }
        }
    }
}

// A raster of several tasks' worth of pixels, with no-data, NaN and zero
// cells, evaluated whole: the program on one thread, on several, and the
// tree walk agree on every bit.
TEST(BandMath, EvaluateEqualsTheTreeWalkOnAnyThreads) {
    constexpr std::uint32_t w = 700, h = 300;
    std::mt19937_64 rng(201);
    std::vector<std::vector<float>> bands(3, std::vector<float>(std::size_t{w} * h));
    for (auto& band : bands) {
        for (float& s : band) {
            // Each band is no data, NaN or zero with a chance of one in 50 each. With 4% invalid
            // samples per band, about 11.5% of the pixels have at least one invalid band.
            const unsigned kind = rng() % 50;
            s = kind == 0   ? -9999.0f
                : kind == 1 ? kBandMathNan
                : kind == 2 ? 0.0f
                            : std::uniform_real_distribution<float>(-1000, 1000)(rng);
        }
    }
    const data::RasterGrid grid = band_math_grid(w, h, std::move(bands), -9999.0);
    // Besides ordinary formulas there is a lone band, a lone constant and a long product of b1
    // that can leave the 32-bit range for samples near 1000.
    for (const std::string text : {"(b1-b2)/(b1+b2)", "b3", "-b1*2.5+b2/4-(b1-0.125)*-3", "7",
                                   "b1*b1*b1*b1*b1*b1*b1*b1*b1*b1*b1*b1*b1*b1 / (b2 - b3)"}) {
        SCOPED_TRACE(text);
        const auto chars = expression_scalars(text);
        ASSERT_TRUE(chars);
        const auto parsed = parse(*chars, 3);
        ASSERT_TRUE(parsed) << parsed.error();
        const std::vector<float> tree = evaluate_tree(grid, parsed->expr);
        // The braced number is the thread count.
        const auto one = evaluate(grid, text, {1});
        const auto many = evaluate(grid, text, {4});
        ASSERT_TRUE(one) << one.error();
        ASSERT_TRUE(many) << many.error();
        ASSERT_EQ(tree.size(), std::size_t{w} * h);
        EXPECT_TRUE(
            std::equal(tree.begin(), tree.end(), one->begin(), one->end(), [](float a, float b) {
                // Comparing bits keeps the two zeros apart and lets an identical NaN match.
                // Passing both end iterators makes a difference in length a mismatch too.
                return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
            }));
        EXPECT_TRUE(
            std::equal(one->begin(), one->end(), many->begin(), many->end(), [](float a, float b) {
                return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
            }));
    }
}

// ---- Against gdal_calc.py on a two-band GeoTIFF written by gdal_translate ----

// 40 x 30 cells of values exact in 32 bits, stored as Float64 or Float32,
// no-data -9999: b1 + b2 = 0 on the first row, both 0 at (1, 1), no data in
// band 2 at (2, 2).
struct BandMathPeerFixture {
    // Kept with the grid because gdal_calc.py reads r.tif from this directory later, and its
    // output is written there as well.
    tests::TempDir dir;
    std::string tif;
    data::RasterGrid grid;
};

// Returns null if the GeoTIFF can't be made or read, and the caller then reports why.
std::unique_ptr<BandMathPeerFixture> band_math_peer_fixture(bool float32, std::string& why) {
    auto f = std::make_unique<BandMathPeerFixture>();
    constexpr std::uint32_t w = 40, h = 30;
    // Band 1 fills the first 1,200 cells and band 2 the next 1,200, so adding w * h to an index
    // gives the same cell in band 2.
    std::vector<float> cells(std::size_t{w} * h * 2);
    std::mt19937_64 rng(4620);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        cells[i] = std::uniform_real_distribution<float>(-100, 300)(rng);
        cells[i + w * h] = std::uniform_real_distribution<float>(-100, 300)(rng);
        // The exact negative makes the sum exactly 0 in all 40 cells of the first row, in 32 and
        // in 64 bits alike.
        if (i < w) cells[i + w * h] = -cells[i];
    }
    // Column 1 of row 1 is index 41. The cell lies outside the first row, so it adds one more zero
    // sum, this time as 0 / 0.
    cells[1 + w] = cells[1 + w + w * h] = 0.0f;
    cells[2 + 2 * w + w * h] = -9999.0f;
    // Opposite corners, upper left first: 4,000 by 3,000 metres over 40 by 30 cells makes each
    // cell 100 metres square.
    const std::array<double, 4> box = {480000, 5430000, 484000, 5427000};
    const std::vector<std::string> nodata = {"-a_nodata", "-9999"};
    // The element type of the vector selects the stored sample type. Widening to double is exact,
    // so both files hold the same numbers.
    auto grid = float32 ? tests::peer_grid(f->dir, "r", w, h, cells, "EPSG:32633", box, nodata, why)
                        : tests::peer_grid(f->dir, "r", w, h,
                                           std::vector<double>(cells.begin(), cells.end()),
                                           "EPSG:32633", box, nodata, why);
    if (!grid) return nullptr;
    f->tif = f->dir.at("r.tif");
    f->grid = std::move(*grid);
    return f;
}

// How many 32-bit floats lie from a to b (finite values).
std::uint32_t band_math_ulps(float a, float b) {
    // Maps floats to integers in numeric order. Positive bit patterns already rise with the value,
    // while negative ones rise with the magnitude and are mirrored below 0. Both zeros map to 0,
    // and the smallest negative float maps to -1, right next to them.
    const auto ordered = [](float v) {
        const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(v));
        return bits & 0x80000000 ? 0x80000000 - bits : bits;
    };
    // 64 bits are needed because the distance between the largest floats of opposite sign,
    // 4,278,190,078, overflows a signed 32-bit integer. It still fits the unsigned result.
    const std::int64_t d = ordered(a) - ordered(b);
    return static_cast<std::uint32_t>(d < 0 ? -d : d);
}

TEST(BandMath, MatchesGdalCalc) {
    // Without the program there is nothing to compare with, so the test is skipped and doesn't
    // fail.
    if (!tests::gdal_program("gdal_calc.py")) GTEST_SKIP() << "gdal_calc.py is not installed";
    // The same formula in both notations; A stands for band 1 and B for band 2, as set by the
    // arguments of the run below.
    struct Pair {
        std::string ours;
        std::string theirs;
    };
    const std::vector<Pair> pairs = {
        {"(b1-b2)/(b1+b2)", "(A-B)/(A+B)"},
        {"-b1 * 2.5 + b2 / 4 - (b1 - 0.125) * -3 * b2", "-A * 2.5 + B / 4 - (A - 0.125) * -3 * B"}};
    // numpy computes a Float64 input in 64 bits, as band math does, and the
    // values agree exactly. A Float32 input it computes in 32 bits, rounding
    // to a 32-bit float after every operation where band math rounds once at
    // the end. For (A-B)/(A+B) that is three roundings of up to half a step
    // each against our one, so the two may lie two steps of a 32-bit float
    // apart (they do, on a few of these cells; one step is not enough). The
    // second expression stays within the same two steps on these cells.
    for (const bool float32 : {false, true}) {
        SCOPED_TRACE(float32 ? "Float32 input" : "Float64 input");
        std::string why;
        const auto f = band_math_peer_fixture(float32, why);
        ASSERT_TRUE(f) << why;
        ASSERT_EQ(f->grid.band_count(), 2u);
        ASSERT_EQ(f->grid.sample_type, float32 ? "Float32" : "Float64");
        const std::size_t cells = f->grid.bands[0].samples.size();
        const std::uint32_t allowed = float32 ? 2 : 0;
        for (const Pair& p : pairs) {
            SCOPED_TRACE(p.ours);
            const std::string out = f->dir.at("calc.tif");
            // Both formulas write to the same path, so the earlier result is removed and can't be
            // mistaken for this run's.
            std::filesystem::remove(out);
            const auto ran = tests::run_peer(
                "gdal_calc.py", {"--quiet", "-A", f->tif, "--A_band=1", "-B", f->tif, "--B_band=2",
                                 "--calc=" + p.theirs, "--type=Float32", "--outfile=" + out});
            ASSERT_TRUE(ran) << ran.error();
            const auto peer = data::geotiff::read_file(out, "calc");
            ASSERT_TRUE(peer) << peer.error();
            ASSERT_EQ(peer->bands[0].samples.size(), cells);
            // The output file carries its own no-data value, which need not be ANALYSIS_NODATA, so
            // each side is judged by its own marker.
            const std::optional<float> peer_nodata = peer->nodata_f32();
            const auto ours = evaluate(f->grid, p.ours);
            ASSERT_TRUE(ours) << ours.error();
            std::size_t compared = 0, missing = 0, inexact = 0;
            std::uint32_t farthest = 0;
            for (std::size_t i = 0; i < cells; ++i) {
                const float theirs = peer->bands[0].samples[i];
                // Validity must agree in both directions: a cell with a value in GDAL's output
                // needs one here, and a cell without needs ANALYSIS_NODATA.
                if (rasterops::valid_sample(theirs, peer_nodata)) {
                    const float mine = (*ours)[i];
                    EXPECT_TRUE(mine != ANALYSIS_NODATA && band_math_ulps(mine, theirs) <= allowed)
                        << "cell " << i << ": " << mine << " vs " << theirs;
                    inexact += mine != theirs;
                    // The distance to the no-data marker means nothing and would swamp the printed
                    // maximum.
                    if (mine != ANALYSIS_NODATA)
                        farthest = std::max(farthest, band_math_ulps(mine, theirs));
                    ++compared;
                } else {
                    EXPECT_EQ((*ours)[i], ANALYSIS_NODATA)
                        << "cell " << i << ", GDAL has " << theirs;
                    ++missing;
                }
            }
            // Guards against passing with hardly anything compared: more than 600 of the 1,200
            // cells must hold values.
            EXPECT_GT(compared, cells / 2);
            if (!float32) EXPECT_EQ(inexact, 0u);
            // The no-data cell at least; the first expression also every
            // cell whose bands add up to 0.
            EXPECT_GE(missing, p.ours[0] == '(' ? 42u : 1u);
            // Printed on success too, so the real distance can be seen next to the two steps
            // allowed for Float32.
            std::printf("%s, %s: %zu cells compared, %zu differ, by %u steps at most\n",
                        float32 ? "Float32" : "Float64", p.ours.c_str(), compared, inexact,
                        farthest);
        }
    }
}

}  // namespace
}  // namespace orvella::analysis::band_math
