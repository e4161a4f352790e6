// Hostile GeoKey lists: never crash, never read outside the lists, and every
// result keeps to its own shape.
//
// Input layout: `read_geokey_input`'s. Doubles also serve as the model tags.
#include "data/raster/geokeys.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "geokey_input.hpp"

namespace geotiff = orvella::data::geotiff;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = orvella::fuzz::read_geokey_input(data, size);
    geotiff::GeoTags tags;
    tags.key_directory = std::move(input.directory);
    tags.doubles = std::move(input.doubles);
    tags.ascii = std::move(input.ascii);
    tags.has_key_directory = !tags.key_directory.empty();

    static const std::uint16_t kKeys[] = {
        1024, 1025, 1026, 2048, 2050, 2056, 2057, 2058, 2059, 3072, 3073, 3074, 3075, 3076, 3077,
        3078, 3079, 3080, 3081, 3082, 3083, 3084, 3085, 3086, 3087, 3088, 3092, 3095, 0,    65535};
    for (std::uint16_t key : kKeys) {
        auto v = geotiff::key_value(tags.key_directory, tags.doubles, tags.ascii, key);
        if (!v) continue;
        if (const auto* s = std::get_if<std::string>(&v->v); s && s->size() > tags.ascii.size())
            __builtin_trap();
        if (std::holds_alternative<double>(v->v) && tags.doubles.empty()) __builtin_trap();
    }

    auto projection = geotiff::user_projection(tags.key_directory, tags.doubles, tags.ascii);
    if (projection) {
        const std::string& text = projection->first;
        if (text.rfind("+proj=", 0) != 0 || text.size() < 8 ||
            text.compare(text.size() - 8, 8, "+no_defs") != 0) {
            __builtin_trap();
        }
        if (projection->second.empty()) __builtin_trap();
    } else if (projection.error().rfind("GeoTIFF: ", 0) != 0) {
        __builtin_trap();
    }

    // The doubles also stand for the model tags.
    if (tags.doubles.size() >= 2)
        tags.pixel_scale = std::vector<double>(tags.doubles.begin(), tags.doubles.begin() + 2);
    if (tags.doubles.size() >= 6)
        tags.tiepoint = std::vector<double>(tags.doubles.begin(), tags.doubles.begin() + 6);
    if (tags.doubles.size() >= 8 && (tags.doubles[0] != 0.0)) tags.transformation = tags.doubles;
    if (!tags.ascii.empty()) tags.gdal_nodata = tags.ascii;
    // A user-defined system that reads is registered by the georeferencing
    // reader, and the registry is bounded: after enough distinct inputs every
    // later one would only meet the "too many" path. That branch is covered
    // by the user_projection call above; here the keys are left out so that
    // nothing is registered and the transform branches stay reachable.
    const auto short_key = [&](std::uint16_t key) -> std::optional<std::uint16_t> {
        auto v = geotiff::key_value(tags.key_directory, tags.doubles, tags.ascii, key);
        if (!v || !std::holds_alternative<std::uint16_t>(v->v)) return std::nullopt;
        return std::get<std::uint16_t>(v->v);
    };
    const auto projected = short_key(3072);
    const bool registers = projection && (!projected || *projected == 0 || *projected == 32767);
    if (registers) {
        tags.key_directory.clear();
        tags.has_key_directory = false;
    }
    auto g = geotiff::read_georeferencing(tags);
    if (g) {
        if (g->problem && g->problem->rfind("GeoTIFF: ", 0) != 0) __builtin_trap();
        if (g->rotated && !g->georeferenced) __builtin_trap();
    } else if (g.error() != "GeoTIFF: the file isn't georeferenced") {
        __builtin_trap();
    }
    return 0;
}
