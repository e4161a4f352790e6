/*
 * Sorts label candidates, layers and stroke levels for placing and drawing; the trim relies on the
 * candidate sort, since it keeps a prefix of the sorted list.
 */
#include "render/labels/ordering.hpp"

#include <algorithm>

namespace orvella::render {

void sort_label_candidates(std::vector<LabelCandidate>& candidates) {
    sort_descending_partial(candidates,
                            [](const LabelCandidate& c) { return label_rank(c.priority); });
}

bool trim_label_candidates(std::vector<LabelCandidate>& candidates) {
    if (candidates.size() < kLabelTrimAt) return false;
    sort_label_candidates(candidates);
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(kLabelKeep),
                     candidates.end());
    return true;
}

std::vector<std::size_t> layer_draw_order(std::span<const std::int32_t> priorities) {
    std::vector<std::size_t> order;
    order.reserve(priorities.size());
    // Starting from reversed indices lets the stable sort keep that reverse order among equals:
    // priorities {0, 5, 0} start as 2, 1, 0 and end as 2, 0, 1.
    for (std::size_t i = priorities.size(); i-- > 0;) order.push_back(i);
    const auto priority_of = [&](std::size_t i) {
        return i < priorities.size() ? priorities[i] : 0;
    };
    base::stable_sort_by(
        order, [&](std::size_t a, std::size_t b) { return priority_of(a) < priority_of(b); });
    return order;
}

void sort_stroke_level_pairs(std::vector<StrokeLevelPair>& pairs) {
    // std::unique drops adjacent repeats only, so the sort has to come first.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

}  // namespace orvella::render
