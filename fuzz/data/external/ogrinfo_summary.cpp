// Reading hostile ogrinfo text summaries (GDAL older than 3.7): never crash;
// at most 64 layers, each with a known family code and a name that the text
// gives on a "Layer name: " line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/external/gdal_vector.hpp"
#include "data/external/gdal_vector_internal.hpp"

namespace od = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto layers = od::gdal::read_ogrinfo_summary(text);
    if (layers.size() > od::gdal::kMaxListedLayers) __builtin_trap();
    for (const auto& l : layers) {
        if (l.family > 2 && l.family != od::kFamilyNone) __builtin_trap();
        if (l.name.find('\n') != std::string::npos) __builtin_trap();
        if (text.find("Layer name: " + l.name) == std::string_view::npos) __builtin_trap();
    }
    return 0;
}
