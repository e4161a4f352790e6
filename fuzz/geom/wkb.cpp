// Reads arbitrary bytes as WKB. Whatever parses must write and read back to the
// same geometry and the same bytes; nothing may crash or leak.
#include "geom/wkb.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvella::geom;
    const std::span<const std::uint8_t> bytes(data, size);

    // Records back to back, as a provider would walk them, starting at depth 0
    // and at a deeper level chosen by the first byte.
    wkb::Cursor cur(bytes);
    const unsigned depth = size > 0 ? data[0] % 10 : 0;
    for (int i = 0; i < 64 && cur.remaining() > 0; ++i) {
        const std::size_t before = cur.pos;
        const auto r = wkb::read_geometry(cur, i == 0 ? depth : 0);
        if (!r) break;
        if (cur.pos <= before || cur.pos > size) std::abort();
    }

    const std::optional<Geometry> g = wkb::parse(bytes);
    if (!g) return 0;
    bool finite = true;
    g->all_finite(finite);
    if (!finite) std::abort();  // the reader keeps finite coordinates only
    const auto written = wkb::write_geometry(*g);
    if (!written || wkb::encoded_size(*g) != written->size()) std::abort();
    const std::optional<Geometry> again = wkb::parse(*written);
    if (!again || !(*again == *g)) std::abort();
    const auto rewritten = wkb::write_geometry(*again);
    if (!rewritten || *rewritten != *written) std::abort();
    return 0;
}
