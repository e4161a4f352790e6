#pragma once
// The session's message log: the newest entries of what commands said, with
// a running count of every entry ever added.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvella::engine {

enum class MessageLevel : std::uint8_t { Info = 0, Error = 1 };

struct LogEntry {
    std::string text;
    MessageLevel level = MessageLevel::Info;
    bool operator==(const LogEntry&) const = default;
};

inline constexpr std::size_t kLogLimit = 200;

struct MessageLog {
    std::vector<LogEntry> entries;  // oldest first, at most 200
    std::uint64_t count = 0;
    // Set by a handler that logged its own error, so the run does not log it again.
    bool error_logged = false;

    // Appends an entry as given, counts it and drops the oldest entry beyond 200.
    void add(LogEntry entry);
    // The entries added since the count was `noted`.
    std::vector<LogEntry> since(std::uint64_t noted) const;
    // Drops the entries added since `noted` that are not errors, and uncounts them.
    void withdraw_since(std::uint64_t noted);
};

}  // namespace orvella::engine
