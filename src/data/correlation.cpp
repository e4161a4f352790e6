#include "data/correlation.hpp"

#include <algorithm>
#include <cmath>

namespace orvella::data::explore {

namespace {

std::optional<double> pearson(const NumberColumn& a, const NumberColumn& b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::vector<std::pair<double, double>> pairs;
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
    for (const auto& other : columns) row.push_back(pearson(column, other));
    return row;
}

std::vector<std::vector<std::optional<double>>> correlation_matrix(
    const std::vector<NumberColumn>& columns) {
    std::vector<std::vector<std::optional<double>>> out;
    out.reserve(columns.size());
    for (const auto& column : columns) out.push_back(correlation_row(column, columns));
    return out;
}

}  // namespace orvella::data::explore
