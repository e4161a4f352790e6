// The message log part of the session: its size limit, its running count and
// what a failed run withdraws.
#include "engine/session/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvella::engine::kLogLimit;
using orvella::engine::LogEntry;
using orvella::engine::MessageLevel;
using orvella::engine::MessageLog;

LogEntry info(std::string text) {
    return LogEntry{std::move(text), MessageLevel::Info};
}
LogEntry error(std::string text) {
    return LogEntry{std::move(text), MessageLevel::Error};
}

TEST(MessageLog, KeepsTheNewestEntriesButCountsEveryOne) {
    MessageLog log;
    for (std::size_t i = 0; i < kLogLimit + 5; ++i) log.add(info(std::to_string(i)));
    EXPECT_EQ(log.entries.size(), kLogLimit);
    EXPECT_EQ(log.count, kLogLimit + 5);
    EXPECT_EQ(log.entries.front().text, "5");
    EXPECT_EQ(log.entries.back().text, std::to_string(kLogLimit + 4));
    // More entries than the log still holds: only the held ones come back.
    EXPECT_EQ(log.since(0).size(), kLogLimit);
    const auto last_two = log.since(log.count - 2);
    ASSERT_EQ(last_two.size(), 2u);
    EXPECT_EQ(last_two.front().text, std::to_string(kLogLimit + 3));
    EXPECT_TRUE(log.since(log.count).empty());
    EXPECT_TRUE(log.since(log.count + 7).empty());
}

TEST(MessageLog, WithdrawingKeepsTheErrorsOfTheRunInOrder) {
    MessageLog log;
    log.add(info("before"));
    const auto noted = log.count;
    log.add(info("notice"));
    log.add(error("first error"));
    log.add(info("another notice"));
    log.add(error("second error"));
    log.withdraw_since(noted);
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[0], info("before"));
    EXPECT_EQ(log.entries[1], error("first error"));
    EXPECT_EQ(log.entries[2], error("second error"));
    EXPECT_EQ(log.count, 3u);
}

}  // namespace
