// Slugs for file names.
#include "base/slug.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvella::base {
namespace slug_test_h5 {

TEST(TextSlug, OneDashPerOtherCharacter) {
    struct Case {
        std::string in;
        std::string want;
    };
    // A dash stands for a character, not a byte: the two-byte ü gives one, and the space and
    // bracket before 2024 give two, since runs aren't merged and ends aren't trimmed.
    const std::vector<Case> cases = {
        {"My Layer (2024)", "my-layer--2024-"},
        {"Zürich", "z-rich"},
        {"日本", "--"},
        {"a\xff"
         "b",
         "a-b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text::slug(c.in), c.want) << c.in;
}

}  // namespace slug_test_h5
}  // namespace orvella::base
