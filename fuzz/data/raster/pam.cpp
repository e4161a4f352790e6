// Reading hostile raster side files: never crash, and every band read is one
// of 1 to 65536, listed once, in ascending order.
#include "data/raster/pam.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace data = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto doc = data::parse_pam_document(bytes);
    if (!doc) return 0;
    std::uint32_t last = 0;
    for (const data::PamBand& b : doc->bands) {
        if (b.band < 1 || b.band > data::kMaxPamBand || b.band <= last) __builtin_trap();
        if (doc->band(b.band) != &b) __builtin_trap();
        last = b.band;
    }
    if (doc->bands.size() > size) __builtin_trap();
    return 0;
}
