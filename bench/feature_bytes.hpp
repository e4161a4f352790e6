#pragma once
// The memory a read's features hold (records, vertices, attributes): what the
// database view tools print beside their counts, so a comparison can tell a
// process's peak from the data it had to keep.
#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "data/provider.hpp"

namespace orvella::bench {

template <class T>
std::size_t heap_of(const std::vector<T>& v) {
    std::size_t n = v.capacity() * sizeof(T);
    if constexpr (!std::is_trivially_copyable_v<T>) {
        for (const T& item : v) n += heap_of(item);
    }
    return n;
}

// One feature: its record, its attributes' heap and its geometry's vertices.
inline std::size_t feature_bytes(const data::Feature& f) {
    std::size_t n = sizeof(f) + f.attrs.capacity() * sizeof(data::Value);
    for (const auto& a : f.attrs) {
        if (const auto* s = std::get_if<std::string>(&a.v); s && s->capacity() > 15)
            n += s->capacity() + 1;
    }
    if (f.geometry) {
        std::visit(
            [&](const auto& g) {
                using G = std::decay_t<decltype(g)>;
                if constexpr (std::is_same_v<G, geom::MultiPoint>) n += heap_of(g.points);
                if constexpr (std::is_same_v<G, geom::MultiLineString>) n += heap_of(g.lines);
                if constexpr (std::is_same_v<G, geom::MultiPolygon>) n += heap_of(g.polygons);
            },
            f.geometry->value);
    }
    return n;
}

// A whole result: the feature vector's own storage and every feature's heap.
inline std::size_t features_bytes(const std::vector<data::Feature>& features) {
    std::size_t bytes = features.capacity() * sizeof(data::Feature);
    for (const auto& f : features) bytes += feature_bytes(f) - sizeof(f);
    return bytes;
}

}  // namespace orvella::bench
