#pragma once
// Finding the items of a list that repeat an earlier one, in O(n log n): each
// item is hashed once, and items are compared only within a run of one hash,
// under a total order that puts equal items side by side (so a crafted hash
// collision costs comparisons, never a wrong answer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvella::geom {

// One step of the 64-bit hash these searches use: `v` folded into `h`.
inline std::uint64_t hash_mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ull;
    return h;
}

// For each of the items 0..n-1, the position of the first item equal to it
// (itself when no earlier item is). `hash(i)` gives a 64-bit hash of item i
// and `compare(i, j)` a total order (<0, 0, >0) under which equal items
// compare 0.
template <class Hash, class Compare>
std::vector<std::size_t> first_equal(std::size_t n, Hash&& hash, Compare&& compare) {
    struct Entry {
        std::uint64_t hash;
        std::size_t index;
    };
    std::vector<Entry> order;
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i) order.push_back({hash(i), i});
    std::sort(order.begin(), order.end(), [&](const Entry& a, const Entry& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        if (const int c = compare(a.index, b.index); c != 0) return c < 0;
        return a.index < b.index;
    });
    std::vector<std::size_t> first(n);
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j < order.size() && order[j].hash == order[i].hash &&
               compare(order[j].index, order[i].index) == 0)
            first[order[j++].index] = order[i].index;
        i = j;
    }
    return first;
}

}  // namespace orvella::geom
