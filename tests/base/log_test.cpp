#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"

namespace {

TEST(Log, WarningsGoToTheInstalledSink) {
    std::vector<std::string> seen;
    orvella::base::log::set_warning_sink([&](std::string_view t) { seen.emplace_back(t); });
    orvella::base::log::warn("built-in world outline unreadable: x");
    orvella::base::log::set_warning_sink({});
    testing::internal::CaptureStderr();
    orvella::base::log::warn("second");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "built-in world outline unreadable: x");
    EXPECT_EQ(err, "warning: second\n");
}

}  // namespace
