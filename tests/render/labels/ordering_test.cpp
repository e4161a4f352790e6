/*
 * Checks the sort helpers that decide drawing and labelling order: layers, label candidates,
 * stroke level pairs, keyed items and selected features. Inputs carry their original index as a
 * feature number or id, so comparing those after a sort shows the whole permutation, including how
 * ties and NaN are placed. The expected orders cover ties, signed zeros and infinities, which a
 * change of comparison would be likely to disturb.
 */
#include "render/labels/ordering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvella::render {
namespace ordering_test {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

std::vector<std::int64_t> features_of(const std::vector<LabelCandidate>& c) {
    std::vector<std::int64_t> out;
    for (const LabelCandidate& x : c) out.push_back(x.payload.feature);
    return out;
}

// The feature number is the candidate's index in the input, which features_of reads back after
// sorting.
std::vector<LabelCandidate> ranked(const std::vector<double>& ranks) {
    std::vector<LabelCandidate> out;
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        LabelCandidate c;
        c.priority = ranks[i];
        c.payload.feature = static_cast<std::int64_t>(i);
        out.push_back(c);
    }
    return out;
}

// Lower priorities come first, and equal ones run from the highest index down. For {−3, 5, 0, 5}
// that gives 0, then 2, then the two fives as 3 before 1.
TEST(DrawOrdering, LayersDrawFromTheLastOfTheListUpByPriority) {
    struct Case {
        std::vector<std::int32_t> priorities;
        std::vector<std::size_t> order;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0}, {2, 1, 0}},
        {{1, 0, 0}, {2, 1, 0}},
        {{0, 1, 0}, {2, 0, 1}},
        {{-3, 5, 0, 5}, {0, 2, 3, 1}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(layer_draw_order(c.priorities), c.order);
}

// Highest rank first, with ties in input order. In {NaN, 0, NaN, −∞, 5} the 5 and the 0 lead, and
// the other three count as equal and stay as 0, 2, 3.
TEST(DrawOrdering, LabelCandidatesBestFirstWithNaNAmongTheLowest) {
    struct Case {
        std::vector<double> ranks;
        std::vector<std::int64_t> order;
    };
    const std::vector<Case> cases = {
        {{1, 3, 2}, {1, 2, 0}},  {{kNaN, 1, kInf}, {2, 1, 0}},
        {{kNaN, -kInf}, {0, 1}},  // both count as −∞: input order kept
        {{-kInf, kNaN}, {0, 1}}, {{kNaN, 0, kNaN, -kInf, 5}, {4, 1, 0, 2, 3}},
        {{2, 2, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<LabelCandidate> cands = ranked(c.ranks);
        sort_label_candidates(cands);
        EXPECT_EQ(features_of(cands), c.order);
    }
}

TEST(DrawOrdering, CollectedCandidatesAreTrimmedOnlyFrom40001) {
    std::vector<double> ranks(40000);
    // 7919 shares no factor with 40000, so the ranks are each of 0 to 39999 exactly once, in
    // scrambled order.
    for (std::size_t i = 0; i < ranks.size(); ++i)
        ranks[i] = static_cast<double>((i * 7919) % 40000);
    std::vector<LabelCandidate> cands = ranked(ranks);
    EXPECT_FALSE(trim_label_candidates(cands));
    EXPECT_EQ(cands.size(), 40000u);
    // Feature 0 has rank 0, the lowest, so any best-first sort would have moved it from the front.
    EXPECT_EQ(cands.front().payload.feature, 0);  // untouched

    LabelCandidate extra;
    extra.priority = kNaN;
    cands.push_back(extra);
    // One candidate more triggers the trim, which sorts and keeps the best 20,000: ranks 39999
    // down to 20000. The NaN candidate counts as lowest and is dropped.
    EXPECT_TRUE(trim_label_candidates(cands));
    ASSERT_EQ(cands.size(), 20000u);
    for (std::size_t i = 0; i < cands.size(); ++i)
        ASSERT_EQ(cands[i].priority, 39999.0 - static_cast<double>(i));
}

// Pairs are ordered by their first number, then by their second, and repeats are removed, so five
// pairs shrink to three.
TEST(DrawOrdering, StrokeLevelPairsSortedAndUnique) {
    std::vector<StrokeLevelPair> pairs = {{1, 7}, {0, 9}, {1, 7}};
    sort_stroke_level_pairs(pairs);
    EXPECT_EQ(pairs, (std::vector<StrokeLevelPair>{{0, 9}, {1, 7}}));
    pairs = {{2, 1}, {1, 5}, {1, 2}, {2, 1}, {1, 5}};
    sort_stroke_level_pairs(pairs);
    EXPECT_EQ(pairs, (std::vector<StrokeLevelPair>{{1, 2}, {1, 5}, {2, 1}}));
}

// The id tells apart entries whose keys compare equal, such as −0 and +0.
struct Keyed {
    double key;
    int id;
};
std::vector<int> ids_of(const std::vector<Keyed>& v) {
    std::vector<int> out;
    for (const Keyed& k : v) out.push_back(k.id);
    return out;
}

TEST(DrawOrdering, PartialKeysLeaveNaNInPlaceAndTotalKeysGiveItAFixedPlace) {
    const std::vector<Keyed> input = {{3, 0}, {kNaN, 1}, {1, 2}, {-0.0, 3}, {0.0, 4}};
    std::vector<Keyed> v = input;
    sort_ascending_total(v, [](const Keyed& k) { return k.key; });
    EXPECT_EQ(ids_of(v), (std::vector<int>{3, 4, 2, 0, 1}));  // −0 before +0, NaN last
    v = input;
    // Exact mirror of the ascending order: NaN comes first and +0 before −0.
    sort_descending_total(v, [](const Keyed& k) { return k.key; });
    EXPECT_EQ(ids_of(v), (std::vector<int>{1, 0, 2, 4, 3}));
    v = input;
    // Gives the same order as the ascending total sort, so the smallest key comes first.
    sort_markers_far_first(v, [](const Keyed& k) { return k.key; });
    EXPECT_EQ(ids_of(v), (std::vector<int>{3, 4, 2, 0, 1}));

    // Under the partial rule −0 equals +0 and NaN equals everything, so
    // a sorted list with NaN in it is left as it is.
    std::vector<Keyed> settled = {{1, 0}, {kNaN, 1}, {-0.0, 2}, {0.0, 3}, {2, 4}};
    // Each neighbouring pair already counts as in order, so 1 stays ahead of −0 although it is
    // larger: the NaN between them hides the difference.
    sort_ascending_partial(settled, [](const Keyed& k) { return k.key; });
    EXPECT_EQ(ids_of(settled), (std::vector<int>{0, 1, 2, 3, 4}));
    std::vector<Keyed> plain = {{5, 0}, {1, 1}, {3, 2}, {1, 3}};
    sort_ascending_partial(plain, [](const Keyed& k) { return k.key; });
    EXPECT_EQ(ids_of(plain), (std::vector<int>{1, 3, 2, 0}));
    // Ties keep their input order in this direction too: the two ones stay 1 before 3 instead of
    // being reversed.
    sort_descending_partial(plain, [](const Keyed& k) { return k.key; });
    EXPECT_EQ(ids_of(plain), (std::vector<int>{0, 2, 1, 3}));
}

// Keys compare as signed numbers, so −2 precedes 0; read as unsigned it would come last. The two
// fives keep their input order.
TEST(DrawOrdering, SelectedFeaturesBySignedKey) {
    struct Sel {
        std::int64_t key;
        int id;
    };
    std::vector<Sel> v = {{5, 0}, {-2, 1}, {5, 2}, {0, 3}};
    sort_selected(v, [](const Sel& s) { return s.key; });
    std::vector<int> ids;
    for (const Sel& s : v) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 0, 2}));
}

}  // namespace ordering_test
}  // namespace orvella::render
