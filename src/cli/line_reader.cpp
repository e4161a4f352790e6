// Lines of bounded length from a descriptor: whole spans found with memchr
// are appended at once, and an over-long line being discarded is skipped in
// the buffer without being kept.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "assistant/mcp/server.hpp"
#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "cli/mcp.hpp"

namespace orvella::cli {

LineReader::LineReader(int fd, std::size_t buffer_bytes)
    : fd_(fd), buffer_(buffer_bytes == 0 ? 1 : buffer_bytes) {}

std::string_view LineReader::buffered() const {
    return {buffer_.data() + begin_, end_ - begin_};
}

void LineReader::consume(std::size_t n) {
    begin_ += std::min(n, end_ - begin_);
    if (begin_ == end_) begin_ = end_ = 0;
}

base::Result<std::size_t> LineReader::fill() {
    if (begin_ > 0) {
        // Room at the end: move what is still unread to the front.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) return base::fail("the line buffer is full");
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n >= 0) {
            end_ += static_cast<std::size_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) continue;
        return base::fail(std::error_code(errno, std::generic_category()).message());
    }
}

namespace {

LineRead failed(assistant::mcp::LineReadError::Kind kind, std::string message = {},
                std::uint64_t limit = 0) {
    LineRead out;
    out.kind = LineRead::Kind::Failed;
    out.error.kind = kind;
    out.error.message = std::move(message);
    out.error.limit = limit;
    return out;
}

LineRead too_long(std::uint64_t limit) {
    return failed(assistant::mcp::LineReadError::Kind::TooLong, {}, limit);
}

LineRead io_error(std::string message) {
    return failed(assistant::mcp::LineReadError::Kind::Io, std::move(message));
}

LineRead finished_line(std::string line, bool had_line_feed) {
    if (had_line_feed) line.pop_back();
    if (!base::text::is_valid_utf8(line))
        return failed(assistant::mcp::LineReadError::Kind::NotUtf8);
    LineRead out;
    out.kind = LineRead::Kind::Line;
    out.line = std::move(line);
    return out;
}

// Drops the rest of an over-long line up to and including its line feed, or
// to the end of the input; nothing of it is kept.
LineRead discard_rest(LineReader& reader, std::uint64_t limit) {
    for (;;) {
        std::string_view data = reader.buffered();
        if (data.empty()) {
            base::Result<std::size_t> got = reader.fill();
            if (!got) return io_error(got.error());
            if (*got == 0) return too_long(limit);
            data = reader.buffered();
        }
        if (const void* lf = std::memchr(data.data(), '\n', data.size())) {
            reader.consume(static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) +
                           1);
            return too_long(limit);
        }
        reader.consume(data.size());
    }
}

}  // namespace

LineRead read_line_limited(LineReader& reader, std::uint64_t limit, bool discard) {
    // The window: at most limit + 1 bytes, up to and including the first line feed.
    const std::uint64_t window = limit + 1;
    std::string line;
    for (;;) {
        std::string_view data = reader.buffered();
        if (data.empty()) {
            base::Result<std::size_t> got = reader.fill();
            if (!got) return io_error(got.error());
            if (*got == 0) {
                if (line.empty()) return LineRead{};
                return finished_line(std::move(line), false);
            }
            data = reader.buffered();
        }
        const std::size_t room =
            static_cast<std::size_t>(std::min<std::uint64_t>(window - line.size(), data.size()));
        if (const void* lf = std::memchr(data.data(), '\n', room)) {
            const std::size_t take =
                static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) + 1;
            line.append(data.data(), take);
            reader.consume(take);
            if (line.size() <= limit) return finished_line(std::move(line), true);
            // The window ended on the line feed: nothing of the line is left.
            return too_long(limit);
        }
        line.append(data.data(), room);
        reader.consume(room);
        if (line.size() == window) {
            // Not kept while the rest is skipped.
            std::string().swap(line);
            if (!discard) return too_long(limit);
            return discard_rest(reader, limit);
        }
    }
}

std::optional<std::string> next_agent_line(LineReader& input, bool stop_if_unwritable) {
    // A read error that keeps coming back (a broken terminal, a descriptor
    // that cannot be read) ends the input after this many in a row.
    constexpr int kMaxReadErrors = 3;
    int read_errors = 0;
    for (;;) {
        LineRead got = read_line_limited(input, kMcpLineLimit, true);
        if (got.kind == LineRead::Kind::End) return std::nullopt;
        if (got.kind == LineRead::Kind::Line) {
            if (base::text::trim(got.line).empty()) continue;
            return std::move(got.line);
        }
        const bool io = got.error.kind == assistant::mcp::LineReadError::Kind::Io;
        const std::string text =
            io ? "reading standard input: " + got.error.text() : got.error.text();
        const bool written =
            base::write_all(STDOUT_FILENO, line_error_reply(text) + "\n").has_value();
        if (!written && stop_if_unwritable) return std::nullopt;
        read_errors = io ? read_errors + 1 : 0;
        if (read_errors >= kMaxReadErrors) return std::nullopt;
    }
}

std::string line_error_reply(std::string_view message) {
    return assistant::mcp::error_reply(nullptr, assistant::mcp::kParseError, message)
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvella::cli
