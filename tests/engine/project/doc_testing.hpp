#pragma once
// The checks the project document tests share: a table of texts that must be
// refused with their exact fault, a reading that must succeed, and the two
// round trips (from a value, and from a golden text).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/project/doc.hpp"

namespace orvella::base::record::testing {

// A text that must be refused, and its fault word for word. Both are owned:
// tables are often built from pieces at run time.
struct FaultCase {
    std::string text;
    std::string message;
};

// Every text is refused with its own message; a text that reads is a failure
// of its own, and the other cases are still checked.
template <class T, class C = Codec<T>>
void expect_faults(const std::vector<FaultCase>& cases) {
    for (const auto& c : cases) {
        const auto r = from_text<T, C>(c.text);
        if (r) {
            ADD_FAILURE() << "read without error: " << c.text;
            continue;
        }
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

// Reads a text that must read (a failure names the text and its fault); the
// default value when it did not.
template <class T, class C = Codec<T>>
T read_ok(std::string_view text) {
    auto r = from_text<T, C>(text);
    EXPECT_TRUE(r) << text << ": " << (r ? std::string() : r.error());
    return r ? std::move(*r) : T{};
}

// Written, read back equal, and written again byte for byte.
template <class T, class C = Codec<T>>
void expect_round_trip(const T& v) {
    const std::string text = to_text<T, C>(v);
    const auto back = from_text<T, C>(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    EXPECT_EQ(*back, v) << text;
    EXPECT_EQ((to_text<T, C>(*back)), text);
}

// Read, then written back byte for byte (golden texts).
template <class T, class C = Codec<T>>
void expect_golden(std::string_view text) {
    const auto r = from_text<T, C>(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ((to_text<T, C>(*r)), text);
}

}  // namespace orvella::base::record::testing
