#pragma once
// The mcp subcommand (the standard-stream MCP server over the session, or
// with --attach the relay client that forwards an agent's lines to the
// desktop application), mcp-register, and the limited line reader both
// modes read their lines with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/mcp/relay_text.hpp"
#include "base/result.hpp"
#include "cli/cli.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::cli {

// One line of either direction, its line feed counted.
inline constexpr std::uint64_t kMcpLineLimit = assistant::relay::kLineLimit;

// Reads a descriptor through a buffer of its own (standard input, the relay
// connection). Does not own the descriptor.
class LineReader {
  public:
    explicit LineReader(int fd, std::size_t buffer_bytes = 65536);
    // Bytes of the buffer not handed out yet.
    std::string_view buffered() const;
    // Drops `n` buffered bytes.
    void consume(std::size_t n);
    // Reads more into the buffer: the count read (0 at end of input), or the
    // system's error (interrupted reads retried).
    base::Result<std::size_t> fill();

  private:
    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// What one call of `read_line_limited` found.
struct LineRead {
    enum class Kind : std::uint8_t { Line, End, Failed };
    Kind kind = Kind::End;
    std::string line;                     // Line: without its line feed
    assistant::mcp::LineReadError error;  // Failed
};

// The next line, at most `limit` bytes with its line feed. A longer line is
// TooLong: with `discard` its rest is read and dropped up to its line feed
// (holding at most one window), else left unread. Text that is not UTF-8 is
// NotUtf8; a read error is Io with the system's text.
LineRead read_line_limited(LineReader& reader, std::uint64_t limit, bool discard);

// The -32700 reply line (no line feed) for a line that could not be read.
std::string line_error_reply(std::string_view message);
// The -32603 reply line (no line feed) for a line whose handling failed
// unexpectedly: its "id" when the line is an object whose id is a number or
// a text, else null.
std::string internal_error_reply(std::string_view line);

// The next line of the agent's that holds more than white space, read from
// standard input with the line limit, the rest of an over-long line dropped.
// A line that cannot be read is answered on standard output with its -32700
// reply and the next one is read. None at the end of the input, after a few
// read errors in a row, and, with `stop_if_unwritable`, when such a reply
// cannot be written.
std::optional<std::string> next_agent_line(LineReader& input, bool stop_if_unwritable);

// Runs the server (or, with --attach, the relay client) once the inputs are
// open.
base::Result<void> run_mcp(engine::Session& session, const Args& args);
// The relay client of `mcp --attach`.
base::Result<void> run_relay_client(const Args& args, bool yes);

base::Result<void> mcp_subcommand(const Args& args, engine::Session& session);
base::Result<void> mcp_register_subcommand(const Args& args, engine::Session& session);

}  // namespace orvella::cli
