/*
 * Keeps a bounded list of messages beside a running count. A caller notes the count, lets work add
 * entries, then reads or withdraws what came since. Both find those entries from the end of the
 * list, since dropping old ones shifts positions but leaves the count alone.
 */
#include "engine/session/log.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace orvella::engine {

void MessageLog::add(LogEntry entry) {
    const bool full = entries.size() >= kLogLimit;
    entries.push_back(std::move(entry));
    ++count;
    if (full) entries.erase(entries.begin());
}

std::vector<LogEntry> MessageLog::since(std::uint64_t noted) const {
    const std::uint64_t grown = count > noted ? count - noted : 0;
    // Noted 10 and count 250 give 240, capped at the 200 entries held.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(grown, entries.size()));
    return std::vector<LogEntry>(entries.end() - static_cast<std::ptrdiff_t>(n), entries.end());
}

void MessageLog::withdraw_since(std::uint64_t noted) {
    const std::uint64_t grown = count > noted ? count - noted : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(grown, entries.size()));
    const auto first = entries.end() - static_cast<std::ptrdiff_t>(n);
    const auto kept = std::stable_partition(
        first, entries.end(), [](const LogEntry& e) { return e.level == MessageLevel::Error; });
    // Counted before the erase, which invalidates `kept`.
    const auto removed = static_cast<std::uint64_t>(entries.end() - kept);
    entries.erase(kept, entries.end());
    count -= std::min(removed, count);
}

}  // namespace orvella::engine
