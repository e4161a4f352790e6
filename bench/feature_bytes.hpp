#pragma once
// The memory a read's features hold (records, vertices, attributes): what the
// database view tools print beside their counts, so a comparison can tell a
// process's peak from the data it had to keep.
#include <chrono>
#include <cstddef>
#include <cstdio>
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

// One whole timed read of a database view tool: `connect()` gives the shared
// connection, `find(connection)` the table, `open(connection, table)` its
// layer source, which reads `query` once. Prints "features N", "total N",
// "complete true|false", the "key value" lines `extra(connection)` gives,
// "feature_bytes N", "open_s X" (connection and table inspection) and
// "query_s X"; 1 and the failure on standard error when a step fails.
template <class Connect, class Find, class Open, class Extra>
int timed_database_view(Connect&& connect, Find&& find, Open&& open,
                        const data::FeatureQuery& query, Extra&& extra) {
    const auto t0 = std::chrono::steady_clock::now();
    auto connection = connect();
    if (!connection) {
        std::fprintf(stderr, "connect: %s\n", connection.error().to_text().c_str());
        return 1;
    }
    auto table = find(**connection);
    if (!table) {
        std::fprintf(stderr, "%s\n", table.error().to_text().c_str());
        return 1;
    }
    auto source = open(*connection, *table);
    if (!source) {
        std::fprintf(stderr, "open: %s\n", source.error().to_text().c_str());
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    auto read = (*source)->query(query);
    const auto t2 = std::chrono::steady_clock::now();
    if (const auto* e = std::get_if<data::DataError>(&read)) {
        std::fprintf(stderr, "query: %s\n", e->to_text().c_str());
        return 1;
    }
    const auto& result = std::get<data::FeatureQueryResult>(read);
    std::printf(
        "features %zu\ntotal %llu\ncomplete %s\n%sfeature_bytes %zu\nopen_s %.3f\nquery_s %.3f\n",
        result.features.size(), static_cast<unsigned long long>(result.estimated_total),
        result.complete ? "true" : "false", std::string(extra(**connection)).c_str(),
        features_bytes(result.features), std::chrono::duration<double>(t1 - t0).count(),
        std::chrono::duration<double>(t2 - t1).count());
    return 0;
}

}  // namespace orvella::bench
