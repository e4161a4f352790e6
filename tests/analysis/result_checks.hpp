// How the analysis tests check a result against a table row.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "base/result.hpp"

namespace orvella::tests {

// The result is `value` when `error` is empty, else it failed with `error`.
template <class T>
void expect_result(const base::Result<T>& got, const T& value, const std::string& error) {
    if (error.empty()) {
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, value);
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), error);
    }
}

}  // namespace orvella::tests
