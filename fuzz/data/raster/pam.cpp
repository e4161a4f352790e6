// Reading hostile raster side files: never crash; every record read has a band
// number of 1 to 65536, a non-empty description of at most 256 characters,
// finite numbers and statistics whose minimum is not above the maximum.
#include "data/raster/pam.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.hpp"

namespace pam = orvella::data::pam;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto bands = pam::parse(bytes);
    if (!bands) return 0;
    for (const pam::PamBand& b : *bands) {
        if (b.band < 1 || b.band > pam::kMaxBand) __builtin_trap();
        if (b.description &&
            (b.description->empty() ||
             orvella::base::text::first_chars(*b.description, pam::kMaxDescriptionChars).size() !=
                 b.description->size()))
            __builtin_trap();
        if (b.nodata && !std::isfinite(*b.nodata)) __builtin_trap();
        if (b.stats) {
            if (!(b.stats->min <= b.stats->max)) __builtin_trap();
            if (b.stats->stddev && !(*b.stats->stddev >= 0.0)) __builtin_trap();
            if (b.stats->mean && !std::isfinite(*b.stats->mean)) __builtin_trap();
        }
    }
    if (bands->size() > size) __builtin_trap();
    return 0;
}
