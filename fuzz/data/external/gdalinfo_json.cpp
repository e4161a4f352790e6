// Hostile gdalinfo output: never crash; whatever reads keeps to its shape
// (ordered, finite-or-absent pixel width, at most 256 subdatasets whose
// labels hold no colon).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/external/gdal_raster.hpp"

namespace data = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (auto info = data::gdal::read_gdal_info(text)) {
        if (info->bounds && (info->bounds->xmin > info->bounds->xmax || info->bounds->ymin > info->bounds->ymax)) {
            __builtin_trap();
        }
        if (info->pixel_width && !(std::isfinite(*info->pixel_width) && *info->pixel_width >= 0)) __builtin_trap();
        if (info->geographic && !info->has_crs) __builtin_trap();
    }
    if (auto names = data::gdal::subdataset_names(text)) {
        if (names->size() > 256) __builtin_trap();
        for (const auto& label : data::gdal::other_subdatasets(*names, std::nullopt))
            if (label.find(':') != std::string::npos) __builtin_trap();
        if (!names->empty()) {
            if (data::gdal::find_subdataset(*names, (*names)[0]) != 0u) __builtin_trap();
            if (data::gdal::other_subdatasets(*names, (*names)[0]).size() >= names->size()) __builtin_trap();
        }
    }
    return 0;
}
