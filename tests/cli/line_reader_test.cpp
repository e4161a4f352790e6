// The limited line reader over real pipes, with a limit of 8 bytes so that
// the edges of its window show: what is a line, what is too long, what is
// left unread, and the texts its failures carry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/mcp.hpp"

namespace cli_line_reader {

using namespace orvella;
using cli::LineRead;
using Kind = assistant::mcp::LineReadError::Kind;

constexpr std::uint64_t kLimit = 8;

// A pipe whose writing end a thread fills with `text` and then closes.
class FedPipe {
  public:
    explicit FedPipe(std::string text) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_end_ = fds[0];
        writer_ = std::thread([fd = fds[1], text = std::move(text)] {
            std::string_view rest = text;
            while (!rest.empty()) {
                const ssize_t n = ::write(fd, rest.data(), rest.size());
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    ~FedPipe() {
        writer_.join();
        ::close(read_end_);
    }
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;
    int fd() const { return read_end_; }

  private:
    int read_end_ = -1;
    std::thread writer_;
};

// What one read gave, written out: "line:TEXT", "end", "too long 8",
// "not utf-8" or "io:TEXT".
std::string shown(const LineRead& got) {
    switch (got.kind) {
        case LineRead::Kind::Line:
            return "line:" + got.line;
        case LineRead::Kind::End:
            return "end";
        case LineRead::Kind::Failed:
            break;
    }
    switch (got.error.kind) {
        case Kind::TooLong:
            return "too long " + std::to_string(got.error.limit);
        case Kind::NotUtf8:
            return "not utf-8";
        case Kind::Io:
            break;
    }
    return "io:" + got.error.message;
}

// Every outcome until the end of the input (at most 20).
std::vector<std::string> read_all(std::string input, bool discard, std::size_t buffer = 65536) {
    FedPipe pipe(std::move(input));
    cli::LineReader reader(pipe.fd(), buffer);
    std::vector<std::string> out;
    for (int i = 0; i < 20; ++i) {
        out.push_back(shown(cli::read_line_limited(reader, kLimit, discard)));
        if (out.back() == "end") break;
    }
    return out;
}

struct WindowCase {
    const char* what;
    std::string input;
    bool discard;
    std::vector<std::string> outcomes;
};

TEST(line_reader, TheWindowHoldsLimitBytesWithTheLineFeed) {
    const std::vector<WindowCase> cases = {
        {"limit - 1 bytes and a line feed",
         "1234567\nab\n",
         true,
         {"line:1234567", "line:ab", "end"}},
        {"a last line of limit bytes without a line feed",
         "12345678",
         true,
         {"line:12345678", "end"}},
        {"limit bytes and a line feed", "12345678\nab\n", true, {"too long 8", "line:ab", "end"}},
        // The window ended on the line feed: nothing is left even without discarding.
        {"limit bytes and a line feed, kept",
         "12345678\nab\n",
         false,
         {"too long 8", "line:ab", "end"}},
        {"a longer line, dropped", "123456789abcdef\nab\n", true, {"too long 8", "line:ab", "end"}},
        {"a longer line, its rest left",
         "123456789abcdef\nab\n",
         false,
         {"too long 8", "line:abcdef", "line:ab", "end"}},
        {"a longer last line without a line feed", "123456789abcdef", true, {"too long 8", "end"}},
        {"a carriage return before the line feed stays",
         "ab\r\n\r\n",
         true,
         {"line:ab\r", "line:\r", "end"}},
        {"an empty line", "\n\nx", true, {"line:", "line:", "line:x", "end"}},
        {"nothing at all", "", true, {"end"}},
        {"bytes that are not UTF-8", "a\xff\nok\n", true, {"not utf-8", "line:ok", "end"}},
        {"a character cut off by the window",
         "1234567\xc3\xa9\nok\n",
         true,
         {"too long 8", "line:ok", "end"}},
        {"a lone lead byte at the end", "ab\xc3", true, {"not utf-8", "end"}},
    };
    for (const WindowCase& c : cases) {
        EXPECT_EQ(read_all(c.input, c.discard), c.outcomes) << c.what;
        // The same through a buffer of 3 bytes: spans joined over many fills.
        EXPECT_EQ(read_all(c.input, c.discard, 3), c.outcomes) << c.what << " (small buffer)";
    }
}

TEST(line_reader, ACharacterSplitAcrossTwoFillsIsWhole) {
    // "é" is C3 A9: the buffer of 3 bytes ends after C3.
    EXPECT_EQ(read_all("ab\xc3\xa9\n\xe2\x82\xac\n", true, 3),
              (std::vector<std::string>{"line:ab\xc3\xa9", "line:\xe2\x82\xac", "end"}));
}

TEST(line_reader, ALongLineIsDroppedWhateverItsLength) {
    // 100,000 bytes through a buffer of 4: skipped, and the next line whole.
    const std::string input = std::string(100000, 'x') + "\n1234567\n";
    EXPECT_EQ(read_all(input, true, 4),
              (std::vector<std::string>{"too long 8", "line:1234567", "end"}));
}

TEST(line_reader, AReadErrorCarriesTheSystemsText) {
    const int dir = ::open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    cli::LineReader reader(dir);
    EXPECT_EQ(shown(cli::read_line_limited(reader, kLimit, true)), "io:Is a directory");
    // The failure's text is the system's own; the stdin loop adds its head.
    const LineRead again = cli::read_line_limited(reader, kLimit, false);
    EXPECT_EQ(again.error.text(), "Is a directory");
    ::close(dir);
}

TEST(line_reader, AnErrorWhileDroppingALongLineIsReturned) {
    // The buffer of 9 bytes takes the whole window, so the rest is read
    // (and fails) only while the line is being dropped.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "123456789", 9), 9);
    ::close(fds[1]);
    cli::LineReader reader(fds[0], 9);
    ASSERT_EQ(reader.fill().value(), 9u);
    // The descriptor now names a folder, which cannot be read.
    const int dir = ::open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(::dup2(dir, fds[0]), fds[0]);
    ::close(dir);
    EXPECT_EQ(shown(cli::read_line_limited(reader, kLimit, true)), "io:Is a directory");
    ::close(fds[0]);
}

TEST(line_reader, TheErrorRepliesAreCompactWithSortedMembers) {
    EXPECT_EQ(
        cli::line_error_reply("message is not UTF-8"),
        R"({"error":{"code":-32700,"message":"message is not UTF-8"},"id":null,"jsonrpc":"2.0"})");
    const std::vector<std::pair<std::string, std::string>> ids = {
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})", "7"},
        {R"({"id":"abc","method":"x"})", R"("abc")"},
        {R"({"id":1.5})", "1.5"},
        {R"({"id":true,"method":"x"})", "null"},
        {R"({"id":{"a":1}})", "null"},
        {R"([{"id":3,"method":"x"}])", "null"},
        {"not json", "null"},
    };
    for (const auto& [line, id] : ids) {
        EXPECT_EQ(cli::internal_error_reply(line),
                  R"({"error":{"code":-32603,"message":"internal error"},"id":)" + id +
                      R"(,"jsonrpc":"2.0"})")
            << line;
    }
}

}  // namespace cli_line_reader
