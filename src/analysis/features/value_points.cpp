/*
 * Turns a layer into interpolation samples in one pass, pairing the number each feature holds in a
 * field with its label point.
 */
#include "analysis/features/value_points.hpp"

namespace orvella::analysis {

std::vector<ValuePoint> feature_value_points(const data::Dataset& dataset, std::size_t field) {
    std::vector<ValuePoint> out;
    for (const data::Feature& f : dataset.features()) {
        // The bound is tested for each feature, before its values are indexed.
        if (!f.geometry || field >= f.attrs.size()) continue;
        const auto value = f.attrs[field].as_f64();
        if (!value) continue;
        const auto at = f.geometry->label_point();
        if (!at) continue;
        out.push_back({at->x, at->y, *value});
    }
    return out;
}

}  // namespace orvella::analysis
