// Hostile band-math expressions. The bytes are the expression, read over a
// two-band and a three-band raster of one whole block of pixels and part of
// another, with no-data, NaN, infinite and zero cells in both. Nothing
// crashes, an error is short, printable UTF-8, a result has one value per
// pixel, and the compiled program gives what walking the tree gives, bit
// for bit.
#include "analysis/raster/band_math.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "data/raster.hpp"

namespace bm = orvella::analysis::band_math;
namespace data = orvella::data;

namespace {

// 299 pixels: one whole block and a partial one.
constexpr std::uint32_t kWidth = 23;
constexpr std::uint32_t kHeight = 13;
static_assert(kWidth * kHeight > bm::kBlockPixels && kWidth * kHeight < 2 * bm::kBlockPixels);
constexpr std::size_t kLongestError = 256;

data::RasterGrid raster_of(std::size_t bands) {
    data::GridParts parts;
    parts.name = "fuzz";
    parts.width = kWidth;
    parts.height = kHeight;
    for (std::size_t b = 0; b < bands; ++b) {
        std::vector<float> samples(kWidth * kHeight);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>((i * (b + 3)) % 11) - 4.0f;  // zeros among them
        for (const std::size_t block : {std::size_t{0}, bm::kBlockPixels}) {
            samples[block + 3 + b] = -9999.0f;
            samples[block + 10 + b] = std::numeric_limits<float>::quiet_NaN();
            samples[block + 20] = b == 1 ? std::numeric_limits<float>::infinity() : 3e38f;
        }
        parts.bands.push_back(std::move(samples));
    }
    parts.georef = data::GeoTransform{-8.0, 6.0, 1.0, -1.0};
    parts.nodata = -9999.0;
    auto grid = data::RasterGrid::make(std::move(parts));
    if (!grid) __builtin_trap();
    return std::move(*grid);
}

void check(const data::RasterGrid& raster, std::string_view text) {
    const auto out = bm::evaluate(raster, text, {1});
    if (!out) {
        if (out.error().size() > kLongestError || !orvella::base::text::is_valid_utf8(out.error()))
            __builtin_trap();
        return;
    }
    if (out->size() != std::size_t{kWidth} * kHeight) __builtin_trap();
    // Evaluation succeeded, so the text reads as one whole expression.
    const auto chars = bm::expression_scalars(text);
    if (!chars) __builtin_trap();
    const auto parsed = bm::parse(*chars, raster.band_count());
    if (!parsed || parsed->consumed != chars->size()) __builtin_trap();
    const std::vector<float> tree = bm::evaluate_tree(raster, parsed->expr);
    if (tree.size() != out->size() ||
        std::memcmp(tree.data(), out->data(), tree.size() * sizeof(float)) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const data::RasterGrid two = raster_of(2);
    static const data::RasterGrid three = raster_of(3);
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    check(two, text);
    check(three, text);
    return 0;
}
