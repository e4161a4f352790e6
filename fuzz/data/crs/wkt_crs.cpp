// Reading hostile coordinate-system WKT: never crash, keep to the depth limit,
// write back trees that read the same, and convert whatever reads.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/crs/wkt.hpp"

namespace wkt = orvella::data::wkt;
namespace crs = orvella::data::crs;

namespace {

// Depth of the deepest node (1 for a node without nested nodes) and whether
// every number is finite (non-finite numbers have no WKT spelling).
void measure(const wkt::WktNode& n, int level, int& deepest, bool& finite) {
    if (level > deepest) deepest = level;
    for (const auto& c : n.children) {
        if (const double* d = c.as_number(); d && !std::isfinite(*d)) finite = false;
        if (const wkt::WktNode* child = c.as_node()) measure(*child, level + 1, deepest, finite);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    wkt::WktCursor cursor{text, 0};
    cursor.skip_white_space();
    auto tree = wkt::parse_wkt_node(cursor, 0);
    if (tree) {
        if (cursor.pos > text.size()) __builtin_trap();
        int deepest = 0;
        bool finite = true;
        measure(*tree, 1, deepest, finite);
        if (deepest > wkt::kMaxNodeDepth) __builtin_trap();
        if (finite) {
            // Written back, a tree reads as the same tree.
            const std::string again = wkt::to_text(*tree);
            wkt::WktCursor c2{again, 0};
            auto reread = wkt::parse_wkt_node(c2, 0);
            if (!reread || !(*reread == *tree) || c2.pos != again.size()) __builtin_trap();
        }
        auto rewritten = wkt::read_wkt(*tree, 0);
        if (rewritten) (void)wkt::to_text(*rewritten);
    }

    auto converted = crs::wkt_to_proj(text);
    if (converted) {
        if (converted->warning && converted->warning->empty()) __builtin_trap();
        if (auto written = crs::to_wkt(converted->crs)) {
            // The writer's own output always reads as a tree.
            wkt::WktCursor c3{*written, 0};
            if (!wkt::parse_wkt_node(c3, 0) || c3.pos != written->size()) __builtin_trap();
            (void)crs::wkt_to_proj(*written);
        }
    } else if (converted.error().empty()) {
        __builtin_trap();
    }
    return 0;
}
