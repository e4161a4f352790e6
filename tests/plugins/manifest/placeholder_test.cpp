/*
 * Pins the program version, so raising it means editing this test.
 */
#include <gtest/gtest.h>

#include "plugins/text_rules.hpp"

TEST(PluginsPlaceholder, VersionConstant) {
    EXPECT_EQ(orvella::plugins::kProgramVersion, "0.4.0");
}
