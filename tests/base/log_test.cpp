/*
 * Checks where log messages end up: in an installed sink, or on stderr when the warning sink is
 * empty. Errors go to the warning sink as bare text and to the debug sink together with their
 * target. The sinks outlast a test and their lambdas refer to its local vectors, so each test puts
 * back empty ones before it ends.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Log, WarningsGoToTheInstalledSink) {
    std::vector<std::string> seen;
    orvella::base::log::set_warning_sink([&](std::string_view t) { seen.emplace_back(t); });
    orvella::base::log::warn("built-in world outline unreadable: x");
    // An empty sink brings back the stderr output, which adds the "warning: " prefix and a
    // newline.
    orvella::base::log::set_warning_sink({});
    testing::internal::CaptureStderr();
    orvella::base::log::warn("second");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "built-in world outline unreadable: x");
    EXPECT_EQ(err, "warning: second\n");
}

TEST(Log, ErrorsReachTheWarningSinkAndCarryTheirTarget) {
    namespace log = orvella::base::log;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, std::string>> records;
    log::set_warning_sink([&](std::string_view t) { warnings.emplace_back(t); });
    log::error("orvella_tiles::cache::native", "could not start a tile fetcher: no room");
    log::set_debug_sink(
        [&](std::string_view target, std::string_view t) { records.emplace_back(target, t); });
    log::error("orvella_tiles::cache::native", "second");
    log::set_debug_sink({});
    log::set_warning_sink({});
    const std::vector<std::string> want_warnings{"could not start a tile fetcher: no room",
                                                 "second"};
    EXPECT_EQ(warnings, want_warnings);
    // Only the second error is recorded, because the debug sink was not yet installed for the
    // first.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "orvella_tiles::cache::native");
    EXPECT_EQ(records[0].second, "second");
}

}  // namespace
