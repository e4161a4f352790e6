/*
 * Checks two helpers that remove elements from a vector in place, by name or by a set of ids, and
 * return how many went. Both get the key through a callback, so they work on any element type.
 */
#include "engine/lists.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace lists_test {

namespace lists = orvella::engine::lists;

struct Named {
    std::string name;
    int id = 0;
};

std::vector<std::string> names_of(const std::vector<Named>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
}

TEST(ProjectLists, RemovesEveryMatchIgnoringAsciiCaseOnly) {
    std::vector<Named> styles{{"Roads", 1}, {"Lakes", 2}, {"ROADS", 3}, {"Rivers", 4}};
    EXPECT_EQ(lists::remove_named(styles, "roads", [](const Named& n) { return n.name; }), 2u);
    EXPECT_EQ(names_of(styles), (std::vector<std::string>{"Lakes", "Rivers"}));

    // Non-ASCII letters are not folded.
    std::vector<Named> tasks{{"\xC3\x89tape", 1}};
    EXPECT_EQ(lists::remove_named(tasks, "\xC3\xA9tape", [](const Named& n) { return n.name; }),
              0u);
    EXPECT_EQ(tasks.size(), 1u);

    std::vector<Named> empty;
    EXPECT_EQ(lists::remove_named(empty, "x", [](const Named& n) { return n.name; }), 0u);
}

TEST(ProjectLists, RemovesIdsKeepingOrder) {
    std::vector<Named> layers{{"a", 5}, {"b", 6}, {"c", 7}, {"d", 5}};
    const std::set<int> doomed{5, 7};
    // The result counts elements, not ids: id 5 occurs twice, so two ids remove three elements.
    EXPECT_EQ(lists::remove_ids(layers, doomed, [](const Named& n) { return n.id; }), 3u);
    EXPECT_EQ(names_of(layers), (std::vector<std::string>{"b"}));
}

}  // namespace lists_test
