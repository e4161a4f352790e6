// Budgeted geometry caches of a layer and the filters of label classes.
#include <limits>

#include "data/reader_rules.hpp"
#include "geom/text.hpp"
#include "map/model.hpp"

namespace orvella::map {

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

}  // namespace

std::uint64_t layer::cached_geometries_size(const CachedGeometries& entry) {
    if (!entry.geometries) return 0;
    const auto& list = *entry.geometries;
    std::uint64_t size = sat_mul(32, static_cast<std::uint64_t>(list.capacity()));
    for (const auto& g : list) {
        if (g) size = sat_add(size, data::geometry_heap_size(*g));
    }
    return size;
}

void layer::retain_within_budget(std::vector<CachedGeometries>& entries, std::uint64_t& total,
                                 std::uint64_t budget) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t size = cached_geometries_size(entries[i]);
        const std::uint64_t after = sat_add(total, size);
        if (after > budget) {
            // Released now rather than when the list shrinks.
            entries[i].geometries.reset();
            continue;
        }
        total = after;
        if (out != i) entries[out] = std::move(entries[i]);
        ++out;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(out), entries.end());
}

std::vector<labels::ClassFilter> labels::class_filters(std::vector<LabelClass> classes, const data::Dataset& dataset) {
    std::vector<ClassFilter> out;
    out.reserve(classes.size());
    for (LabelClass& c : classes) {
        ClassFilter f;
        if (c.where && !geom::text::trim(*c.where).empty()) {
            auto parsed = data::FilterExpression::parse(*c.where, dataset);
            if (parsed) {
                f.state = ClassFilter::State::Parsed;
                f.expression.emplace(std::move(*parsed));
            } else {
                f.state = ClassFilter::State::Invalid;
            }
        }
        f.label_class = std::move(c);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace orvella::map
