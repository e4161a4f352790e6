/*
 * Picks features out of a list by position or by extent, and collects one field's values as texts,
 * leaving its input unchanged.
 */
#include "data/feature_picks.hpp"

namespace orvella::data {

// An index listed twice gives two copies.
std::vector<Feature> features_at(const Dataset& dataset, std::span<const std::size_t> indices) {
    const std::vector<Feature>& features = dataset.features();
    std::vector<Feature> out;
    out.reserve(indices.size());
    for (const std::size_t i : indices) {
        if (i < features.size()) out.push_back(features[i]);
    }
    return out;
}

std::vector<Feature> features_in_extent(std::span<const Feature> features,
                                        const geom::Extent& area) {
    std::vector<Feature> out;
    if (area.is_empty()) return out;
    for (const Feature& f : features) {
        if (!f.geometry) continue;
        const geom::Extent e = f.geometry->extent();
        if (e.is_empty()) continue;
        // Two boxes meet when neither lies wholly beyond the other on either axis. With an area of
        // 0 to 10 both ways, an extent starting at x 10 is still taken.
        if (e.min_x <= area.max_x && e.max_x >= area.min_x && e.min_y <= area.max_y &&
            e.max_y >= area.min_y)
            out.push_back(f);
    }
    return out;
}

namespace related {

// Keys already in the set stay, so several calls can add to one set, and equal texts merge.
void key_texts(const Dataset& dataset, std::span<const std::size_t> indices, std::size_t field,
               std::set<std::string>& keys) {
    const std::vector<Feature>& features = dataset.features();
    std::string text;
    for (const std::size_t i : indices) {
        if (i >= features.size() || field >= features[i].attrs.size()) continue;
        const Value& v = features[i].attrs[field];
        if (v.is_null()) continue;
        // One buffer serves every value, so it is emptied before each.
        text.clear();
        v.fmt(text);
        keys.insert(text);
    }
}

}  // namespace related

}  // namespace orvella::data
