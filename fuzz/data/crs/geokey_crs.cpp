// Hostile GeoKey lists read as a coordinate system: never crash, and the
// answer keeps to its shape (a system, or a worded problem, or nothing).
//
// Input layout: `read_geokey_input`'s.
#include "data/crs/geokey_crs.hpp"

#include <cstddef>
#include <cstdint>

#include "geokey_input.hpp"

namespace geokey = orvella::data::geokey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto in = orvella::fuzz::read_geokey_input(data, size);
    const auto named = geokey::crs_of_keys(in.directory, in.doubles, in.ascii);
    if (named.crs && named.problem) __builtin_trap();
    if (named.problem && named.problem->rfind("GeoTIFF: ", 0) != 0) __builtin_trap();
    if (named.crs && !named.crs->valid()) __builtin_trap();
    if (auto f = geokey::vertical_unit_to_metre(in.directory, in.doubles, in.ascii);
        f && !(*f > 0.0)) {
        __builtin_trap();
    }
    return 0;
}
