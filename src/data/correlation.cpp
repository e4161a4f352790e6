#include "data/correlation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvella::data::explore {

namespace {

// `pairs` is scratch space a caller may hand in again, so a matrix of many
// columns reuses one buffer rather than allocating one per pair.
std::optional<double> pearson(const NumberColumn& a, const NumberColumn& b,
                              std::vector<std::pair<double, double>>& pairs) {
    const std::size_t n = std::min(a.size(), b.size());
    pairs.clear();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] && b[i]) pairs.emplace_back(*a[i], *b[i]);
    }
    if (pairs.size() < 3) return std::nullopt;
    double mx = 0.0;
    double my = 0.0;
    for (const auto& [x, y] : pairs) {
        mx += x;
        my += y;
    }
    mx /= static_cast<double>(pairs.size());
    my /= static_cast<double>(pairs.size());
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    for (const auto& [x, y] : pairs) {
        sxx += (x - mx) * (x - mx);
        syy += (y - my) * (y - my);
        sxy += (x - mx) * (y - my);
    }
    if (!(sxx > 0.0 && syy > 0.0)) return std::nullopt;
    return sxy / std::sqrt(sxx * syy);
}

}  // namespace

std::vector<std::optional<double>> correlation_row(const NumberColumn& column,
                                                   const std::vector<NumberColumn>& columns) {
    std::vector<std::optional<double>> row;
    row.reserve(columns.size());
    std::vector<std::pair<double, double>> pairs;
    for (const auto& other : columns) row.push_back(pearson(column, other, pairs));
    return row;
}

std::vector<std::vector<std::optional<double>>> correlation_matrix(
    const std::vector<NumberColumn>& columns) {
    // Pearson's r is symmetric term by term (each product and sum is the same
    // with the sides swapped), so only the upper triangle is computed and the
    // lower one is its mirror, bit for bit.
    const std::size_t n = columns.size();
    std::vector<std::vector<std::optional<double>>> out(n, std::vector<std::optional<double>>(n));
    std::vector<std::pair<double, double>> pairs;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) {
            out[i][j] = pearson(columns[i], columns[j], pairs);
            out[j][i] = out[i][j];
        }
    }
    return out;
}

}  // namespace orvella::data::explore
