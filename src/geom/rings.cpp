// Repeated rings, found by their hashes and bits (`first_equal`).
#include "geom/rings.hpp"

#include <bit>
#include <cstdint>

#include "geom/repeats.hpp"

namespace orvella::geom {

namespace {

// The bits of a component with -0 read as +0, since the two are equal.
std::uint64_t bits_of(double v) {
    return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v);
}

std::uint64_t ring_hash(const Ring& ring) {
    std::uint64_t h = hash_mix(0x51ed27f4a3c1b20dull, ring.size());
    for (const Coord& c : ring) h = hash_mix(hash_mix(h, bits_of(c.x)), bits_of(c.y));
    return h;
}

// A total order on the bits of rings, so that a sort puts bit-equal rings
// side by side whatever the hash does; NaNs order by their bits too.
int compare_rings(const Ring& a, const Ring& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint64_t ax = bits_of(a[i].x), bx = bits_of(b[i].x);
        if (ax != bx) return ax < bx ? -1 : 1;
        const std::uint64_t ay = bits_of(a[i].y), by = bits_of(b[i].y);
        if (ay != by) return ay < by ? -1 : 1;
    }
    return 0;
}

int compare_polygons(const Polygon& a, const Polygon& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (const int c = compare_rings(a[i], b[i]); c != 0) return c;
    return 0;
}

std::uint64_t polygon_hash(const Polygon& polygon) {
    std::uint64_t h = hash_mix(0x2545f4914f6cdd1dull, polygon.size());
    for (const Ring& r : polygon) h = hash_mix(h, ring_hash(r));
    return h;
}

// Removes every item equal (by `==`, which a NaN fails) to an earlier one, in
// one pass; answers the positions removed.
template <class T, class Hash, class Compare>
std::vector<std::size_t> drop_repeats(std::vector<T>& items, Hash&& hash, Compare&& compare) {
    if (items.size() < 2) return {};
    const std::vector<std::size_t> first = first_equal(
        items.size(), [&](std::size_t i) { return hash(items[i]); },
        [&](std::size_t i, std::size_t j) { return compare(items[i], items[j]); });
    std::vector<std::size_t> removed;
    std::size_t out = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (first[i] != i && items[i] == items[first[i]]) {
            removed.push_back(i);
            continue;
        }
        if (out != i) items[out] = std::move(items[i]);
        ++out;
    }
    items.resize(out);
    return removed;
}

}  // namespace

std::size_t drop_repeated_rings(std::vector<Ring>& rings) {
    return drop_repeats(rings, ring_hash, compare_rings).size();
}

std::size_t drop_repeated_rings(MultiPolygon& polygons) {
    std::size_t dropped = 0;
    for (Polygon& p : polygons.polygons) dropped += drop_repeated_rings(p);
    if (polygons.polygons.size() < 2) return dropped;
    // Counted before the removal moves them: the rings of each removed polygon.
    std::vector<std::size_t> sizes;
    sizes.reserve(polygons.polygons.size());
    for (const Polygon& p : polygons.polygons) sizes.push_back(p.size());
    for (std::size_t i : drop_repeats(polygons.polygons, polygon_hash, compare_polygons))
        dropped += sizes[i];
    return dropped;
}

}  // namespace orvella::geom
