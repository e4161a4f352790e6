// The registry's questions on outside bytes: the content tests in their order
// (`by_content`) and the claims on a shared extension's opening bytes
// (`by_name_and_head`); the first byte picks the name.
#include "data/io/registry.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kNames[] = {"in.json", "in.xml", "in.kml", "in.xlsx", "in"};
    if (size == 0) return 0;
    const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const orvella::data::io::Registry& formats = orvella::data::io::registry();
    (void)formats.by_content(bytes);
    (void)formats.by_name_and_head(name, bytes);
    return 0;
}
