// Reading hostile ogrinfo output: never crash; a refusal is the JSON reader's
// own message for the whole text; a listing holds at most 64 layers, each
// with a known family code, and reads the same from the parsed document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "data/external/gdal_vector.hpp"
#include "data/external/gdal_vector_internal.hpp"

namespace od = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto layers = od::gdal::read_ogrinfo_layers(text);
    auto whole = orvella::base::json::parse(text);
    if (!layers) {
        if (whole || layers.error() != whole.error()) __builtin_trap();
        return 0;
    }
    if (!whole) __builtin_trap();
    if (layers->size() > od::gdal::kMaxListedLayers) __builtin_trap();
    for (const auto& l : *layers) {
        if (l.family > 2 && l.family != od::kFamilyNone) __builtin_trap();
    }
    if (whole->is_object() && whole->contains("layers")) {
        const auto again = od::gdal::ogrinfo_layers((*whole)["layers"]);
        if (again.size() != layers->size()) __builtin_trap();
        for (std::size_t i = 0; i < again.size(); ++i) {
            const auto& a = again[i];
            const auto& b = (*layers)[i];
            if (a.name != b.name || a.family != b.family || a.has_crs != b.has_crs ||
                a.feature_count != b.feature_count)
                __builtin_trap();
        }
    } else if (!layers->empty()) {
        __builtin_trap();
    }
    return 0;
}
