// Walking group members for pasting, and finding planned service entries.
#include "map/layer_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvella::map {
namespace layer_steps_test_h5 {

// The members come out in the order of the layers, not of the group's children: children {4, 2}
// are found as 2, then 4. When two groups share an id the first one counts, so layers 1 and 3 of
// the duplicate are not returned.
TEST(LayerPasteGroupMembers, SuccessiveCallsWalkTheMembers) {
    std::vector<Layer> layers;
    for (std::uint32_t id : {1u, 2u, 3u, 4u})
        layers.push_back(Layer::from_dataset(id, data::Dataset()));
    LayerGroup other;
    other.id = 10;
    other.children = {1};
    LayerGroup wanted;
    wanted.id = 20;
    wanted.children = {4, 2};
    LayerGroup duplicate;
    duplicate.id = 20;
    duplicate.children = {1, 3};
    const std::vector<LayerGroup> groups = {other, wanted, duplicate};

    // The position is carried from call to call, so each search goes on after the last hit. A new
    // walk has to start from 0 again.
    std::size_t position = 0;
    std::vector<std::uint32_t> found;
    while (const Layer* l = layer_paste::first_group_member(layers, groups, 20, position))
        found.push_back(l->id);
    EXPECT_EQ(found, (std::vector<std::uint32_t>{2, 4}));

    position = 0;
    EXPECT_EQ(layer_paste::first_group_member(layers, groups, 99, position), nullptr);
}

// Both parts must match exactly, including letter case, and the first of equal pairs wins. A miss
// returns false with the number of entries as its index, here 3.
TEST(ServiceGroupPosition, FirstExactPair) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"Roads", "https://a"}, {"Rivers", "https://b"}, {"Rivers", "https://b"}};
    struct Case {
        std::string a;
        std::string b;
        std::pair<bool, std::size_t> want;
    };
    const std::vector<Case> cases = {
        {"Rivers", "https://b", {true, 1}},
        {"rivers", "https://b", {false, 3}},
        {"Roads", "https://b", {false, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service_group::position_of(entries, {c.a, c.b}), c.want) << c.a;
    // With no entries the miss index is 0, so the flag has to be tested before the index is used.
    EXPECT_EQ(service_group::position_of({}, {"x", "y"}), (std::pair<bool, std::size_t>{false, 0}));
}

}  // namespace layer_steps_test_h5
}  // namespace orvella::map
