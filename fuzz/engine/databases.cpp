// Sorting hostile database addresses: never throws, always names the
// database, and the written form of an address (what projects store) sorts
// again into the same kind.
#include "engine/databases.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace eng = orvella::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto kind = eng::connection::parse_address(text);
    if (eng::connection::database_name(kind).empty()) __builtin_trap();
    (void)eng::url::first_path_segment(text);
    if (kind.is_file()) return 0;
    const std::string written = kind.address();
    const auto again = eng::connection::parse_address(written);
    if (again.kind.index() != kind.kind.index()) __builtin_trap();
    return 0;
}
