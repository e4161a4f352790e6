// The mcp and mcp-register subcommands run as an agent would run them: the
// built program with its standard input read from a file. The server over a
// private project, the relay client against a fake relay on loopback in this
// process, and the registration with a fake `claude` found on PATH.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_mcp {

using namespace orvella;
using nlohmann::json;
namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::string>>;

// Closes the ready line of a run without --yes, with the parenthesis and line feed included, since
// standard error is compared whole. A case puts the rest in front: "0 layers; " and this text make
// the end of one line.
constexpr std::string_view kOff = "file and network access off, --yes allows it)\n";
// The answer to a line whose bytes are not UTF-8. Its id is null because no request id can be
// taken from such a line. Replies are compared as text, so the order of the keys (error, id,
// jsonrpc) matters as much as their values.
constexpr std::string_view kNotUtf8 =
    R"({"error":{"code":-32700,"message":"message is not UTF-8"},"id":null,"jsonrpc":"2.0"})";
// The request puts jsonrpc first and the reply below puts id first. The server writes its keys in
// alphabetical order, whatever order they came in.
constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPingReply = R"({"id":1,"jsonrpc":"2.0","result":{}})";
// It has no id, which in JSON-RPC marks a notification: nobody may answer it. FakeRelay goes by
// the same sign when it looks for "id" in a line.
constexpr std::string_view kInitialized =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// A user of their own: empty settings and home folders, and a file for what
// the agent writes on standard input.
struct Agent {
    tests::TempDir root;
    // Only joins the name to the folder; nothing is created, so a test can also use it to name a
    // file that does not exist.
    fs::path path(std::string_view name) const { return root.dir / name; }
    Env env(Env extra = {}) const {
        Env all = {{"ORVELLA_CONFIG_DIR", path("config").string()},
                   {"HOME", path("home").string()}};
        // The two fixed pairs come first and the extra ones after them, with no check for a name
        // given twice.
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    // The program with `input` on its standard input; `shell_tail` follows the
    // redirection (such as a pipe into another program).
    tests::ProgramRan run(std::vector<std::string> args, std::string_view input, Env extra = {},
                          std::string_view shell_tail = "") const {
        const fs::path in = path("stdin");
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before the shell opens it. Each run of one agent overwrites the same file, so two
        // runs of one agent must not overlap.
        std::ofstream(in, std::ios::binary) << input;
        return run_from(std::move(args), in, std::move(extra), shell_tail);
    }
    tests::ProgramRan run_from(std::vector<std::string> args, const fs::path& in, Env extra = {},
                               std::string_view shell_tail = "") const {
        // With sh -c, the first argument after the script becomes $0 and the others "$@". The
        // program's path is therefore $0, and its arguments need no quoting of their own, even
        // when they hold spaces. exec puts the program in the shell's place, so the exit code is
        // the program's. The input path stands between single quotes in the script and must not
        // contain one.
        std::vector<std::string> all = {
            "-c", "exec \"$0\" \"$@\" < '" + in.string() + "'" + std::string(shell_tail),
            ORVELLA_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return tests::run_command_line(data::ProgramCommand{"/bin/sh", std::move(all), env(extra)});
    }
};

// The lines of a text, each ended by a line feed (the last one may lack it).
std::vector<std::string> lines_of(std::string_view text) {
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", and an empty text gives no lines. A
    // comparison through this function therefore does not show whether the last line feed was
    // there.
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        out.emplace_back(text.substr(0, lf));
        // Must come before the prefix is removed: npos + 1 wraps round to 0, so nothing would be
        // removed and the loop would not end.
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

// ---- the server over a private project ----

TEST(mcp_server, TheReadyLineCountsTheActiveMapsLayersAndNamesTheAccess) {
    Agent agent;
    // One file of features makes one layer, however many features it holds; here it holds a single
    // point. The stream closes at the end of the statement, before the program reads the file.
    std::ofstream(agent.path("points.geojson")) << R"({"type":"FeatureCollection","features":[
        {"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,2]}}]})";
    struct Case {
        std::vector<std::string> args;
        std::string ready;
    };
    // The count is followed by "layers" even for one, so the second case expects "1 layers". The
    // third shows that --yes changes the access part and leaves the count alone.
    const std::vector<Case> cases = {
        {{"mcp"}, "0 layers; " + std::string(kOff)},
        {{"mcp", "--data", agent.path("points.geojson").string()},
         "1 layers; " + std::string(kOff)},
        {{"mcp", "--yes"}, "0 layers; file and network access allowed)\n"},
    };
    for (const Case& c : cases) {
        const auto ran = agent.run(c.args, "");
        EXPECT_EQ(ran.code, 0) << ran.err;
        // The whole of standard error is compared, so any further message would fail the case. The
        // argument count names the case in a failure: 1, 3 and 2 are all different.
        EXPECT_EQ(ran.err, "timbrelpro-gis-cli: MCP server ready (" + c.ready) << c.args.size();
        // The end of the input ends the server with nothing on standard output.
        EXPECT_EQ(ran.out, "");
    }
}

TEST(mcp_server, AnswersRequestsInOrderAndSkipsBlankLinesAndNotifications) {
    Agent agent;
    // In order: a ping, an empty line, three spaces, a tab with a carriage return, the wide space
    // U+3000, a notification, a batch of two notifications, the byte 0xFF, which is never valid
    // UTF-8, and a ping whose id is a string. That last line has no line feed, so the end of the
    // input must complete it.
    const std::string input = std::string(kPing) + "\n\n   \n\t\r\n\u3000\n" +
                              std::string(kInitialized) + "\n" +
                              R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"b"}])" +
                              "\n\xff\n" + R"({"jsonrpc":"2.0","id":"two","method":"ping"})";
    const auto ran = agent.run({"mcp"}, input);
    EXPECT_EQ(ran.code, 0) << ran.err;
    // Nine lines go in and three replies come out. The batch gets no reply at all, not even an
    // empty array, and the bad byte is answered between the two pings, so errors keep their place
    // in the order too.
    EXPECT_EQ(lines_of(ran.out),
              (std::vector<std::string>{std::string(kPingReply), std::string(kNotUtf8),
                                        R"({"id":"two","jsonrpc":"2.0","result":{}})"}));
}

TEST(mcp_server, ALineOverTheLimitIsAnsweredAndTheNextLineIsRead) {
    Agent agent;
    const fs::path in = agent.path("long");
    {
        // The block closes the file before the program starts; otherwise its end could still be
        // waiting in the stream's buffer.
        std::ofstream out(in, std::ios::binary);
        const std::string chunk(1 << 20, 'a');
        // 64 chunks of 1,048,576 bytes make exactly the limit named in the reply, so the line feed
        // is what takes the line over it.
        for (int i = 0; i < 64; ++i) out << chunk;  // 67,108,864 bytes and a line feed
        out << "\n" << kPing << "\n";
    }
    const auto ran = agent.run_from({"mcp"}, in);
    EXPECT_EQ(ran.code, 0) << ran.err;
    // One error and then the ping's reply: the rest of the long line was dropped and not read as
    // further messages. The raw string needs the delimiter j because the message holds a
    // parenthesis followed by a quote, which would end a plain one.
    EXPECT_EQ(
        ran.out,
        R"j({"error":{"code":-32700,"message":"message too long (67108864 bytes at most)"},"id":null,"jsonrpc":"2.0"})j"
        "\n" +
            std::string(kPingReply) + "\n");
}

TEST(mcp_server, AReadErrorIsAnsweredAndOneThatRepeatsEndsTheServer) {
    Agent agent;
    // A folder as standard input: every read fails.
    const auto ran = agent.run_from({"mcp"}, agent.root.dir);
    EXPECT_EQ(ran.code, 0) << ran.err;
    const std::string reply =
        R"({"error":{"code":-32700,"message":"reading standard input: Is a directory"},"id":null,"jsonrpc":"2.0"})";
    // Three failures in a row are each answered, and then the server stops by itself. Without such
    // an end it would go on answering for ever, as this input never reaches its end. The exit code
    // is still 0.
    EXPECT_EQ(lines_of(ran.out), (std::vector<std::string>{reply, reply, reply}));
}

TEST(mcp_server, AClosedStandardOutputEndsTheServerQuietly) {
    Agent agent;
    const fs::path in = agent.path("pings");
    {
        std::ofstream out(in, std::ios::binary);
        // 20,000 replies of 37 bytes are 740,000 bytes, far more than the 64 KiB a Linux pipe
        // holds by default, so the server is still writing when the reader leaves.
        for (int i = 0; i < 20000; ++i) out << kPing << "\n";
    }
    // The reader takes one reply and goes, so the server's later writes
    // fail; the group lets the server's own status be seen.
    std::vector<std::string> all = {
        "-c", "{ \"$0\" \"$@\" < '" + in.string() + "'; echo \"status $?\" >&2; } | head -n 1",
        ORVELLA_CLI_PATH, "mcp"};
    // The exit code of a pipeline is that of its last program, here head. That is why the script
    // writes the server's status itself, and to standard error, as standard output leads into the
    // pipe.
    const auto piped =
        tests::run_command_line(data::ProgramCommand{"/bin/sh", std::move(all), agent.env()});
    EXPECT_EQ(piped.out, std::string(kPingReply) + "\n");
    // The line feed in front makes the status a line of its own, after the ready line. A server
    // ended by SIGPIPE would show 141 here (128 + 13).
    EXPECT_NE(piped.err.find("\nstatus 0\n"), std::string::npos) << piped.err;
    // Standard output closed outright: the same.
    const auto closed = agent.run_from({"mcp"}, in, {}, " >&-");
    EXPECT_EQ(closed.code, 0) << closed.err;
}

TEST(mcp_server, TimeoutBelongsToTheRelayClient) {
    Agent agent;
    const auto ran = agent.run({"mcp", "--timeout", "30"}, std::string(kPing) + "\n");
    EXPECT_EQ(ran.code, 1);
    // The message is the whole of standard error, so the ready line was not printed, and the ping
    // waiting on the input stays unanswered.
    EXPECT_EQ(ran.err,
              "timbrelpro-gis-cli: mcp --timeout sets how long calls wait for the open app; use it "
              "with --attach\n");
    EXPECT_EQ(ran.out, "");
    // The inputs are opened first: their failure comes before.
    const auto missing =
        agent.run({"mcp", "--data", agent.path("missing.geojson").string(), "--timeout", "30"}, "");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err.find("--timeout"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("missing.geojson"), std::string::npos) << missing.err;
}

// ---- the relay client ----

// A relay of the desktop application's on 127.0.0.1 and a port of the
// system's choosing: it takes one connection, keeps the handshake line and
// every line after it, and answers each line holding "id" with
// {"reply":N}. After `answers` replies it stops sending (and goes on
// reading), as an app that closed the relay.
class FakeRelay {
  public:
    // A thousand answers is more than any test here asks for, so by default the relay does not
    // stop sending.
    explicit FakeRelay(int answers = 1000) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0, which asks the system for a free one. getsockname reads the
        // chosen port back after the bind.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Listening starts before the constructor returns, so a client that connects before the
        // thread reaches accept waits in the queue and is not refused.
        EXPECT_EQ(::listen(listener_, 1), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started last: the thread uses listener_, which must be set by then. It also holds this,
        // so the object must outlive it.
        thread_ = std::thread([this, answers] { serve(answers); });
    }
    ~FakeRelay() {
        // A client that never came: wake the accept.
        ::shutdown(listener_, SHUT_RDWR);
        // Closing the listener waits for the join, so the thread cannot be left using a descriptor
        // number that has been given to something else. If a client did connect, the join lasts
        // until that client hangs up.
        thread_.join();
        ::close(listener_);
    }
    // The thread points at this object and the destructor closes its descriptor; a copy would
    // close the same one twice.
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;
    std::uint16_t port() const { return port_; }
    // Every line received, the handshake first; read once the run is over.
    std::vector<std::string> received() {
        // The join waits for the client to hang up, and makes lines_ readable here without a lock.
        // It would wait for ever if no client had connected, so call it only after a run that did.
        thread_.join();
        // A joined thread cannot be joined again. This one, which does nothing, gives the
        // destructor, or a second call of this function, something to join.
        thread_ = std::thread([] {});
        return lines_;
    }

  private:
    void serve(int answers) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        // The destructor's shutdown makes accept fail; with no client there is nothing to serve.
        if (fd < 0) return;
        // Keeps the unfinished end of a read. TCP has no message borders: one read may end in the
        // middle of a line or bring several.
        std::string pending;
        char buffer[4096];
        int answered = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Zero means the client has closed its side, a negative number that the read failed;
            // both end the service.
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                // Looked at before the line is stored: an empty list means that this line is the
                // handshake, which gets no reply.
                const bool first = lines_.empty();
                lines_.push_back(line);
                // A search in the text, not a JSON parse: "id" in quotes anywhere in the line
                // counts as a request. Notifications are kept in lines_ but not answered.
                if (first || line.find("\"id\"") == std::string::npos) continue;
                if (answered == answers) continue;
                // Numbered from 1, so a test can tell from the output which request a reply
                // belongs to. MSG_NOSIGNAL turns a write to a client that has left into an error,
                // where SIGPIPE would end the whole test process.
                const std::string reply = "{\"reply\":" + std::to_string(++answered) + "}\n";
                (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                // Closes the sending side alone. The client sees the end of the stream, while
                // requests it still sends are read and recorded.
                if (answered == answers) ::shutdown(fd, SHUT_WR);
            }
        }
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Written by the thread without a lock, so it may be read from outside only after a join, as
    // received() does.
    std::vector<std::string> lines_;
};

// An agent with a relay token file of its own.
struct Attached : Agent {
    // The spaces and the line feed around the token are deliberate: the handshake must carry it
    // without them. The base class is built first, so the folder exists by now.
    Attached() { std::ofstream(token_file()) << "  s3cret-token\n"; }
    std::string token_file() const { return path("relay.token").string(); }
    std::vector<std::string> attach(std::uint16_t port, std::vector<std::string> rest = {}) const {
        std::vector<std::string> args = {"mcp", "--attach", std::to_string(port), "--token-file",
                                         token_file()};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
};

// The argument is spliced into the JSON as it stands. "false" gives access alone;
// false,"timeout_s":7.5 adds the timeout between access and token, where alphabetical order puts
// it. The token is the one Attached writes.
std::string handshake(std::string_view access_and_timeout) {
    return R"({"jsonrpc":"2.0","method":"orvella/attach","params":{"access":)" +
           std::string(access_and_timeout) + R"(,"token":"s3cret-token"}})";
}

TEST(mcp_attach, LinesGoToTheAppAndEachRequestWaitsForItsReply) {
    Attached agent;
    FakeRelay relay;
    const std::string request2 = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
    // Five lines: a ping, a blank one, a notification, a bad byte and a second request. Two of
    // them expect a reply from the relay.
    const std::string input =
        std::string(kPing) + "\n  \n" + std::string(kInitialized) + "\n\xff\n" + request2 + "\n";
    const auto ran = agent.run(agent.attach(relay.port()), input);
    EXPECT_EQ(ran.code, 0) << ran.err;
    // A line that cannot be read is answered here; the notification gets nothing.
    EXPECT_EQ(ran.out, "{\"reply\":1}\n" + std::string(kNotUtf8) + "\n{\"reply\":2}\n");
    EXPECT_EQ(ran.err,
              "timbrelpro-gis-cli: MCP server ready (the open TimbrelPro Desktop GIS at "
              "127.0.0.1:" +
                  std::to_string(relay.port()) + "; " + std::string(kOff));
    // The blank line and the bad byte never reached the relay, and the others arrived byte for
    // byte as written, with their own order of keys.
    EXPECT_EQ(relay.received(), (std::vector<std::string>{handshake("false"), std::string(kPing),
                                                          std::string(kInitialized), request2}));
}

TEST(mcp_attach, TheHandshakeCarriesTheAccessAndTheTimeout) {
    struct Case {
        std::vector<std::string> rest;
        std::string params;
    };
    // The timeout is sent as a floating-point number, so 30 becomes 30.0. 5 and 600 are the two
    // ends of the accepted range and both are allowed; SetUpFailuresComeInTheirOrder tries 4.9 and
    // 601.
    const std::vector<Case> cases = {
        {{"--yes"}, "true"},
        {{"--timeout", "7.5"}, R"(false,"timeout_s":7.5)"},
        {{"--timeout", "30", "--yes"}, R"(true,"timeout_s":30.0)"},
        {{"--timeout", "5"}, R"(false,"timeout_s":5.0)"},
        {{"--timeout", "600"}, R"(false,"timeout_s":600.0)"},
        // Without its value it sets nothing.
        {{"--timeout"}, "false"},
    };
    for (const Case& c : cases) {
        Attached agent;
        // A new relay for each case, because one serves a single connection.
        FakeRelay relay;
        // With no input at all the handshake is still sent, so it does not wait for a first
        // request.
        const auto ran = agent.run(agent.attach(relay.port(), c.rest), "");
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(relay.received(), std::vector<std::string>{handshake(c.params)}) << c.params;
    }
}

TEST(mcp_attach, ThePortAndTheTokenFileCanComeFromTheEnvironment) {
    Attached agent;
    FakeRelay relay;
    // The relay's own folder, with the token file named for the port.
    const fs::path runtime = agent.path("run");
    // Without a path of its own, the token is looked for in XDG_RUNTIME_DIR as orvella/PORT.token,
    // so the name can be written only once the relay has its port.
    fs::create_directories(runtime / "orvella");
    std::ofstream(runtime / "orvella" / (std::to_string(relay.port()) + ".token"))
        << "s3cret-token";
    // --attach is followed by another option and --token-file by nothing, so neither has a value:
    // the port comes from ORVELLA_MCP_PORT and the token from the default place.
    const auto ran =
        agent.run({"mcp", "--attach", "--yes", "--token-file"}, std::string(kPing) + "\n",
                  {{"ORVELLA_MCP_PORT", std::to_string(relay.port())},
                   {"XDG_RUNTIME_DIR", runtime.string()}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "{\"reply\":1}\n");
    EXPECT_EQ(relay.received(), (std::vector<std::string>{handshake("true"), std::string(kPing)}));
}

TEST(mcp_attach, AnAppThatClosedTheRelayEndsTheRun) {
    Attached agent;
    // One reply, then the relay closes its sending side. The second request can therefore get no
    // answer, and the client must notice that and not wait on.
    FakeRelay relay(1);
    const std::string second = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    const auto ran =
        agent.run(agent.attach(relay.port()), std::string(kPing) + "\n" + second + "\n");
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "{\"reply\":1}\n");
    // The line feed in front shows that other output, the ready line, came before: the connection
    // had been made. Compare the refused connection in the next test, which prints its error
    // alone.
    EXPECT_TRUE(ran.err.ends_with("\ntimbrelpro-gis-cli: the Orvella app closed the relay\n"))
        << ran.err;
    // The request was sent before its reply was missed.
    EXPECT_EQ(relay.received(),
              (std::vector<std::string>{handshake("false"), std::string(kPing), second}));
}

TEST(mcp_attach, NothingListeningIsNamedWithThePort) {
    Attached agent;
    std::uint16_t port = 0;
    {
        // Built only to get a port that was free a moment ago. It closes at the end of the block
        // with no client served, so a connection to that port is refused unless another program
        // takes it in between.
        FakeRelay closed_soon;
        port = closed_soon.port();
    }
    const auto ran = agent.run(agent.attach(port), std::string(kPing) + "\n");
    EXPECT_EQ(ran.code, 1);
    // Compared whole, so no ready line was printed for a connection that never came about.
    EXPECT_EQ(ran.err,
              "timbrelpro-gis-cli: nothing is listening on 127.0.0.1:" + std::to_string(port) +
                  " (Connection refused); start Orvella's MCP Relay command first\n");
}

TEST(mcp_attach, SetUpFailuresComeInTheirOrder) {
    Attached agent;
    const std::string private_one =
        "mcp --attach manages the project open in the app; --sample, --project and --data make a "
        "private one";
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string error;
    };
    // Several cases hold two faults, and the one reported fixes the order: the port (99999 with
    // --sample), then the private project (--sample with --timeout 1), then the timeout (5s with a
    // token file that does not exist). nan needs its own case because its comparisons are all
    // false, so a test for below 5 or above 600 would let it through.
    const std::vector<Case> cases = {
        {{"mcp", "--attach", "99999", "--sample"},
         {},
         "mcp --attach 99999: expected a port number"},
        {{"mcp", "--attach", "abc"}, {}, "mcp --attach abc: expected a port number"},
        {{"mcp", "--attach", "-5"}, {}, "mcp --attach -5: expected a port number"},
        {{"mcp", "--attach"},
         {{"ORVELLA_MCP_PORT", "0"}},
         "ORVELLA_MCP_PORT=0 is not a port number (1 to 65535); fix or unset it"},
        {{"mcp", "--sample", "--attach", "9", "--timeout", "1"}, {}, private_one},
        {{"mcp", "--attach", "9", "--project", "p.ovra"}, {}, private_one},
        {{"mcp", "--attach", "9", "--timeout", "4.9"},
         {},
         "mcp --timeout 4.9: expected seconds from 5 to 600"},
        {{"mcp", "--attach", "9", "--timeout", "601"},
         {},
         "mcp --timeout 601: expected seconds from 5 to 600"},
        {{"mcp", "--attach", "9", "--timeout", "nan"},
         {},
         "mcp --timeout nan: expected seconds from 5 to 600"},
        {{"mcp", "--attach", "9", "--timeout", "inf"},
         {},
         "mcp --timeout inf: expected seconds from 5 to 600"},
        {{"mcp", "--attach", "9", "--timeout", "5s", "--token-file", agent.path("none").string()},
         {},
         "mcp --timeout 5s: expected seconds from 5 to 600"},
    };
    for (const Case& c : cases) {
        // The agent and its folder are shared, as each of these runs fails before it changes
        // anything the next one depends on.
        const auto ran = agent.run(c.args, "", c.env);
        EXPECT_EQ(ran.code, 1) << c.error;
        EXPECT_EQ(ran.err, "timbrelpro-gis-cli: " + c.error + "\n");
        EXPECT_EQ(ran.out, "");
    }
    // A token file that is missing stops the run before it connects.
    const auto missing =
        agent.run({"mcp", "--attach", "9", "--token-file", agent.path("none").string()}, "");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find(agent.path("none").string() + ": "), std::string::npos)
        << missing.err;
    // Had it tried port 9 first, the message could have been the one about nothing listening.
    EXPECT_EQ(missing.err.find("listening"), std::string::npos) << missing.err;
}

TEST(mcp_attach, ASharedTemporaryFolderMustBeTheUsersOwn) {
    Attached agent;
    FakeRelay relay;
    // No runtime folder of the user's: the shared temporary folder is used.
    const fs::path tmp = agent.path("tmp");
    // The folder's name ends in the user's name, taken here from USER, which env sets to tester.
    const fs::path folder = tmp / "orvella-mcp-tester";
    fs::create_directories(folder);
    const fs::path token = folder / (std::to_string(relay.port()) + ".token");
    std::ofstream(token) << "s3cret-token";
    ::chmod(token.c_str(), 0600);
    const Env env = {{"ORVELLA_MCP_PORT", std::to_string(relay.port())},
                     {"TMPDIR", tmp.string()},
                     {"USER", "tester"}};
    ::chmod(folder.c_str(), 0755);
    // Mode 0755 lets other users list and read the folder. The token file itself is 0600, so it is
    // the folder's mode that is refused, and the error names the folder.
    const auto open_to_all = agent.run({"mcp", "--attach"}, "", env);
    EXPECT_EQ(open_to_all.code, 1);
    EXPECT_NE(open_to_all.err.find(folder.string()), std::string::npos) << open_to_all.err;
    ::chmod(folder.c_str(), 0700);
    // The same command and settings with the folder at 0700, so the mode is the only difference
    // that can explain the success.
    const auto own = agent.run({"mcp", "--attach"}, std::string(kPing) + "\n", env);
    EXPECT_EQ(own.code, 0) << own.err;
    EXPECT_EQ(own.out, "{\"reply\":1}\n");
    // Only the run whose folder was private connected.
    EXPECT_EQ(relay.received(), (std::vector<std::string>{handshake("false"), std::string(kPing)}));
}

// ---- mcp-register ----

struct Registering : Agent {
    tests::ProgramRan reg(std::vector<std::string> rest, Env extra = {}) const {
        // The subcommand goes in front, so the tests list only its options.
        rest.insert(rest.begin(), "mcp-register");
        return tests::run_cli(rest, env(std::move(extra)));
    }
    // The token lives in the settings folder that ORVELLA_CONFIG_DIR names, so each user of these
    // tests gets a token of their own.
    fs::path token_file() const { return path("config") / "mcp-http.token"; }
};

TEST(mcp_register, PrintsTheConfigurationAndKeepsTheTokenPrivate) {
    Registering user;
    const auto ran = user.reg({});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const std::string token = tests::TempDir::read(user.token_file());
    // 32 characters of token and one more that closes the file. An ASSERT, because the comparisons
    // below are built from this text.
    ASSERT_EQ(token.size(), 33u) << token;
    const std::string bare = token.substr(0, 32);
    // Built from the token just read, since it differs for each user. No port was given, so 8768
    // is the default. dump(2) sorts the keys and indents by two, and the output must match that
    // text exactly.
    const json expected = {{"mcpServers",
                            {{"orvella-live",
                              {{"headers", {{"Authorization", "Bearer " + bare}}},
                               {"type", "http"},
                               {"url", "http://127.0.0.1:8768/mcp"}}}}}};
    EXPECT_EQ(ran.out, expected.dump(2) + "\n");
    EXPECT_EQ(ran.err, "timbrelpro-gis-cli: the token is kept in " + user.token_file().string() +
                           "; deleting it makes a new one (re-register then)\n");
    struct stat st {};
    ASSERT_EQ(::stat(user.token_file().c_str(), &st), 0);
    // The mask drops the file type bits from the mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same token the next time; the port and name as asked.
    const auto again =
        user.reg({"--name", "gis", "--port", "+8080"}, {{"ORVELLA_MCP_HTTP_PORT", "9000"}});
    ASSERT_EQ(again.code, 0) << again.err;
    const json printed = json::parse(again.out);
    EXPECT_EQ(printed["mcpServers"]["gis"]["url"], "http://127.0.0.1:8080/mcp");
    EXPECT_EQ(printed["mcpServers"]["gis"]["headers"]["Authorization"], "Bearer " + bare);
    // Without --port the environment variable sets the port, so the order is option, environment,
    // default.
    const auto env_port = user.reg({}, {{"ORVELLA_MCP_HTTP_PORT", "9000"}});
    EXPECT_EQ(json::parse(env_port.out)["mcpServers"]["orvella-live"]["url"],
              "http://127.0.0.1:9000/mcp");
}

TEST(mcp_register, BadOptionsFailBeforeAnythingIsPrintedOrRun) {
    Registering user;
    // A value that starts with two dashes is taken for the next option, so --name --x lacks a
    // value, while -x is taken as the value and then refused as a name. The doubled space in two
    // messages is the value's own blank, echoed as given. "+" has no digits after its sign, and "
    // 80" is refused for its space.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--client"}, "mcp-register --client: expected a value"},
        {{"--port", "1", "--client", "--name", "x"}, "mcp-register --client: expected a value"},
        {{"--name", "--port"}, "mcp-register --name: expected a value"},
        {{"--name", "--x"}, "mcp-register --name: expected a value"},
        {{"--port"}, "mcp-register --port: expected a value"},
        {{"--port", "0"}, "mcp-register --port 0: expected a port number (1 to 65535)"},
        {{"--port", "70000"}, "mcp-register --port 70000: expected a port number (1 to 65535)"},
        {{"--port", "+"}, "mcp-register --port +: expected a port number (1 to 65535)"},
        {{"--port", " 80"}, "mcp-register --port  80: expected a port number (1 to 65535)"},
        {{"--name", "-x"}, "mcp-register --name -x: expected a name, not an option"},
        {{"--name", " "}, "mcp-register --name  : expected a name, not an option"},
        {{"--name", ""}, "mcp-register --name : expected a name, not an option"},
        {{"--client", "codex"},
         "mcp-register --client codex: only claude is run for you; leave --client out to print "
         "the configuration"},
    };
    for (const auto& [args, error] : cases) {
        // One user for all cases: none of them gets as far as a registration that could affect the
        // next.
        const auto ran = user.reg(args);
        EXPECT_EQ(ran.code, 1) << error;
        EXPECT_EQ(ran.err, "timbrelpro-gis-cli: " + error + "\n");
        EXPECT_EQ(ran.out, "");
    }
}

// A `claude` that records its arguments one a line and ends with `code`.
fs::path fake_claude(const Agent& agent, int code) {
    const fs::path bin = agent.path("bin");
    fs::create_directories(bin);
    const fs::path script = bin / "claude";
    // The script finds its own folder through $0 and writes args there, so the test can read what
    // it was given. It speaks on both outputs so that a test can see where each ends up. The
    // stream closes with this statement, so the script is complete before it runs.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                          << "echo \"said on its output\"\necho \"said on its errors\" >&2\nexit "
                          << code << "\n";
    ::chmod(script.c_str(), 0755);
    // The folder, not the script: callers put it in PATH.
    return bin;
}

TEST(mcp_register, RunsClaudeWithTheEightArguments) {
    Registering user;
    const fs::path bin = fake_claude(user, 0);
    // The fake's folder comes first, so it is found before any real claude. The system folders
    // stay in PATH because the script calls dirname.
    const auto ran = user.reg({"--client", "claude", "--name", "gis"},
                              {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // Claude's standard output is passed on to standard error, where it is expected below; the
    // program's own stays empty.
    EXPECT_EQ(ran.out, "");
    const std::string token = tests::TempDir::read(user.token_file()).substr(0, 32);
    // The script writes one argument a line, so the header, with its spaces, is seen to arrive as
    // a single argument. The token is the one in the file without its closing character.
    EXPECT_EQ(lines_of(tests::TempDir::read(bin / "args")),
              (std::vector<std::string>{"mcp", "add", "--transport", "http", "gis",
                                        "http://127.0.0.1:8768/mcp", "--header",
                                        "Authorization: Bearer " + token}));
    // The order counts: the warning about the token comes before claude runs, its two lines
    // follow, and success is reported only after it has ended.
    EXPECT_EQ(ran.err,
              "timbrelpro-gis-cli: passing the MCP token to `claude mcp add` (other users of this "
              "computer can see a running program's arguments for that moment)\n"
              "said on its output\nsaid on its errors\n"
              "timbrelpro-gis-cli: registered gis (http://127.0.0.1:8768/mcp) with Claude Code; "
              "Orvella serves it while agents are turned on in the app\n");
}

TEST(mcp_register, AClaudeThatFailsOrIsMissingFailsTheRun) {
    Registering user;
    const fs::path bin = fake_claude(user, 3);
    const auto failed =
        user.reg({"--client", "claude"}, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    // Claude's 3 appears in the message only; the program itself ends with its usual 1.
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(
        failed.err.ends_with("said on its errors\n"
                             "timbrelpro-gis-cli: claude mcp add failed (exit code: 3)\n"))
        << failed.err;
    // PATH holds one folder and no claude is in it, so the program cannot be started at all. This
    // is told apart from a claude that ran and failed.
    const auto missing = user.reg({"--client", "claude"}, {{"PATH", user.path("home").string()}});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.ends_with(
        "\ntimbrelpro-gis-cli: running claude: No such file or directory (is Claude Code "
        "installed?)\n"))
        << missing.err;
}

}  // namespace cli_mcp
