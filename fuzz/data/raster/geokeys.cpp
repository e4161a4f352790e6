// Hostile GeoKey lists: never crash, never read outside the lists, and every
// result keeps to its own shape.
//
// Input layout: a 16-bit little-endian count n, then n 16-bit little-endian
// directory values; one byte m, then m 64-bit little-endian doubles; the rest
// is the ASCII parameter text. Doubles also serve as the model tags.
#include "data/raster/geokeys.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace geotiff = orvella::data::geotiff;

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t left;

    bool u16(std::uint16_t& out) {
        if (left < 2) return false;
        out = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        p += 2;
        left -= 2;
        return true;
    }
    bool f64(double& out) {
        if (left < 8) return false;
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
        std::memcpy(&out, &bits, sizeof out);
        p += 8;
        left -= 8;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    std::uint16_t n = 0;
    if (!r.u16(n)) return 0;
    geotiff::GeoTags tags;
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint16_t v = 0;
        if (!r.u16(v)) break;
        tags.key_directory.push_back(v);
    }
    tags.has_key_directory = !tags.key_directory.empty();
    if (r.left > 0) {
        const std::uint8_t m = *r.p;
        ++r.p;
        --r.left;
        for (std::uint8_t i = 0; i < m; ++i) {
            double d = 0;
            if (!r.f64(d)) break;
            tags.doubles.push_back(d);
        }
    }
    tags.ascii.assign(reinterpret_cast<const char*>(r.p), r.left);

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
    const bool registers = projection && short_key(1024) == std::uint16_t{1} &&
                           (!projected || *projected == 0 || *projected == 32767);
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
