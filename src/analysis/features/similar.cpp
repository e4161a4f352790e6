/*
 * Nearest-neighbour search by a full scan: the means and deviations of the chosen fields are
 * computed once, the query row's z-scores become the target, and every other row with z-scores is
 * measured against it, then sorted and cut to k.
 */
#include "analysis/features/similar.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/vector/fields.hpp"

namespace orvella::analysis {

std::vector<SimilarRow> most_similar_features(const data::Dataset& dataset, std::uint64_t query,
                                              std::span<const std::size_t> fields,
                                              std::uint64_t k) {
    const std::vector<MeanSd> standards = field_mean_sd(dataset, fields);
    const std::optional<std::vector<double>> target = z_scores(dataset, query, fields, standards);
    if (!target) return {};
    std::vector<SimilarRow> rows;
    const std::size_t n = dataset.feature_count();
    for (std::size_t row = 0; row < n; ++row) {
        if (row == query) continue;
        const std::optional<std::vector<double>> z = z_scores(dataset, row, fields, standards);
        if (!z) continue;
        double sum = 0.0;
        for (std::size_t i = 0; i < z->size(); ++i) {
            const double d = (*z)[i] - (*target)[i];
            sum += d * d;
        }
        // Standards that overflowed (values near the largest double) can make
        // a distance NaN: such a row has no place in the order.
        if (std::isnan(sum)) continue;
        // An infinite sum is kept, unlike NaN, and sorts behind the finite distances.
        rows.push_back({row, std::sqrt(sum)});
    }
    // Rows were added in ascending order, so the stable sort leaves ties that way. A NaN distance
    // would break the strict weak ordering the sort requires.
    std::stable_sort(rows.begin(), rows.end(), [](const SimilarRow& a, const SimilarRow& b) {
        return a.distance < b.distance;
    });
    if (rows.size() > k) rows.resize(k);
    return rows;
}

}  // namespace orvella::analysis
