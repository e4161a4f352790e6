// Arbitrary 64-bit values as A5 cell ids, arbitrary doubles as points and
// arbitrary bytes as hex text: nothing crashes, reads out of bounds or runs
// without end; a value that is no cell gives nothing, a hex text reads back
// as it prints, a cell's outline is a closed ring of finite points and its
// children are its own resolution's descendants in ascending order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "analysis/a5/a5.hpp"

namespace a5 = orvella::analysis::a5;

namespace {

void check_cell(a5::CellId id) {
    const auto r = a5::resolution(id);
    if (r.has_value() != a5::is_cell(id)) __builtin_trap();
    if (a5::is_cell(id) && a5::is_compaction_marker(id)) __builtin_trap();
    if (a5::from_hex(a5::to_hex(id)) != id) __builtin_trap();
    const auto ring = a5::cell_boundary(id);
    const auto centre = a5::cell_centre(id);
    if (!r || *r < 0) {
        if (ring || centre) __builtin_trap();
        if (!r && a5::children(id, 5)) __builtin_trap();
        return;
    }
    if (!ring || !centre || ring->size() < 6 || ring->front() != ring->back()) __builtin_trap();
    for (const auto& c : *ring) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) __builtin_trap();
    }
    // A few levels down at most, so a run stays small.
    const int down = std::min(*r + static_cast<int>(id % 3), a5::kMaxResolution);
    const auto kids = a5::children(id, down);
    if (!kids || kids->empty()) __builtin_trap();
    for (std::size_t i = 0; i < kids->size(); ++i) {
        const auto kr = a5::resolution((*kids)[i]);
        if (!kr || (*kr != down && !(down == a5::kMaxResolution && *kr == down - 1)))
            __builtin_trap();
        if (i > 0 && (*kids)[i] < (*kids)[i - 1]) __builtin_trap();
    }
    if (a5::children(id, *r - 1)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes as a hex text: a value read back prints as the same digits
    // (bar case, prefix and leading zeros).
    const std::string_view text(reinterpret_cast<const char*>(data),
                                std::min<std::size_t>(size, 24));
    if (const auto v = a5::from_hex(text)) {
        if (a5::from_hex(a5::to_hex(*v)) != v) __builtin_trap();
    }
    while (size >= 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, data, 8);
        check_cell(v);
        if (size >= 17) {
            double lon = 0;
            double lat = 0;
            std::memcpy(&lon, data, 8);
            std::memcpy(&lat, data + 8, 8);
            const int res = data[16] % 33 - 1;  // -1 .. 31
            const auto cell = a5::cell_of(lon, lat, res);
            const bool wanted =
                std::isfinite(lon) && std::isfinite(lat) && res >= 0 && res <= a5::kMaxResolution;
            if (cell.has_value() != wanted) __builtin_trap();
            if (cell && a5::resolution(*cell) != res &&
                !(res == a5::kMaxResolution && a5::resolution(*cell) == res - 1))
                __builtin_trap();
            if (cell) check_cell(*cell);
            data += 9;
            size -= 9;
        }
        data += 8;
        size -= 8;
    }
    return 0;
}
