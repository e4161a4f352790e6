// Reading hostile TopoJSON: never crash; a failure names the path (or is a
// layer's GeoJSON message); every layer read keeps its invariants (ids
// ascending from 1, one value per field).
#include "data/topojson/topojson.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace od = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto read = od::topojson::read("fuzz.topojson", bytes);
    if (!read) {
        if (read.error().rfind("fuzz.topojson", 0) != 0 && read.error().rfind("GeoJSON: ", 0) != 0)
            __builtin_trap();
        return 0;
    }
    if (read->size() > 64) __builtin_trap();
    for (const od::TableRead& layer : *read) {
        const od::Dataset& d = layer.dataset;
        std::uint64_t id = 0;
        for (const auto& f : d.features()) {
            if (f.id != ++id) __builtin_trap();
            if (f.attrs.size() != d.fields.size()) __builtin_trap();
        }
    }
    return 0;
}
