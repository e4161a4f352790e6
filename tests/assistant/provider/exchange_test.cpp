// Whole exchanges with a fake model server on loopback: the request bodies
// as they arrive, streamed and whole replies read back, and the retry rules
// applied to real replies and failures. OpenAI's own client library, pointed
// at the same server, must read each stream to the same text and calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "assistant/provider/fake_model_server.hpp"
#include "assistant/provider/golden_requests.hpp"
#include "assistant/provider/reply.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/provider/retry.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "run_program.hpp"
#include "scoped_env.hpp"

namespace orvella::assistant::exchange_tests {
namespace {

using Json = nlohmann::json;
using orvella::tests::FakeModelServer;
using orvella::tests::FakeReply;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Passed to the node script, and checked first to decide whether the comparison with npm openai
// can run at all.
constexpr const char* kModules = "/opt/orvella-node/node_modules";

// Names are compared with their case, and the first match wins. An absent header gives a reference
// to a static empty string, so it looks the same as an empty one. Otherwise the reference points
// into the request, which must outlive it.
const std::string& header(const FakeModelServer::Request& r, std::string_view name) {
    static const std::string kNone;
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return kNone;
}

// One exchange: the request sent to the fake server and its reply read.
ReadResult exchange(const ProviderRequest& request) {
    // A failure to send is returned as it is, since there is no reply to read. Nothing is retried
    // here, so one call makes one request and uses up one scripted reply.
    SendResult sent = transport::send(request, seconds(30));
    if (auto* e = std::get_if<ChatgptError>(&sent)) return *e;
    return transport::read_reply(WireKind::Chat, std::get<TransportReply>(sent));
}

// The server must already be running, because its address goes into the request. The system text
// and the tools are left empty, as the replies are scripted and don't depend on them.
ProviderRequest chat_request_to(const FakeModelServer& server) {
    AssistantConfig config;
    config.provider = "openai";
    config.base_url = server.url("/v1");
    config.model = "gpt-5.5";
    config.api_key = "sk-test";
    const std::vector<ConversationItem> items{{ConversationItem::User{"hello"}}};
    return build_provider_request(config, "", items, {});
}

TEST(provider_exchange, chat_providers_send_their_golden_bodies) {
    FakeModelServer server;
    // This one reply has to serve all four requests of the loop below.
    server.script(
        {FakeReply::json(R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})")});
    const std::string base = server.url("");
    // The settings as a user sets them: keys from the environment, the local
    // servers' addresses from their variables (Ollama's without its API path),
    // and for the two public providers the address the command line's option
    // puts in place of the default.
    orvella::tests::ScopedEnv openai_key("OPENAI_API_KEY", "  sk-test ");
    orvella::tests::ScopedEnv router_key("OPENROUTER_API_KEY", "sk-test");
    orvella::tests::ScopedEnv ollama_url("OLLAMA_BASE_URL", base + "/");
    orvella::tests::ScopedEnv custom_url("OPENAI_COMPATIBLE_BASE_URL", base + "/v1");
    // With no key set, the custom provider must still count as fully configured and send no bearer
    // token.
    orvella::tests::ScopedEnv custom_key("OPENAI_COMPATIBLE_API_KEY", std::nullopt);
    struct Case {
        std::string_view id;
        std::string path;  // the default address's path, kept on the fake's address
        std::string_view model;
        std::string_view authorization;
    };
    // An empty path keeps the address read from the environment, and an empty model keeps the
    // provider's default. An empty authorization stands for a request without that header. The
    // OpenAI row also shows that the blanks around its key are trimmed.
    const Case cases[] = {
        {"openai", "/v1", "", "Bearer sk-test"},
        {"openrouter", "/api/v1", "", "Bearer sk-test"},
        {"ollama", "", "", ""},
        {"custom", "", "local-model", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // This reads the variables set above, so it must run while those ScopedEnv objects are
        // alive.
        AssistantConfig config = AssistantConfig::from_env(c.id);
        if (!c.path.empty()) config.base_url = base + c.path;
        if (!c.model.empty()) config.model = c.model;
        EXPECT_EQ(config.missing_setting(), std::nullopt);
        const ProviderRequest request = build_provider_request(
            config, golden::kSystem, golden::conversation(), golden::tools());
        // The server's log grows through the whole loop. Counting before the exchange shows that
        // this case sent exactly one request and that the last entry belongs to it.
        const std::size_t before = server.requests().size();
        const ReadResult read = exchange(request);
        // The text after the assertion is evaluated only when it fails, so the error is taken out
        // of the variant only when it is there.
        ASSERT_TRUE(std::holds_alternative<ModelReply>(read)) << std::get<ChatgptError>(read).fmt();
        const auto log = server.requests();
        ASSERT_EQ(log.size(), before + 1);
        const auto& got = log.back();
        EXPECT_EQ(got.method, "POST");
        // The openrouter row gives /api/v1/chat/completions. The ollama and custom rows have no
        // path of their own here and give /v1/chat/completions.
        EXPECT_EQ(got.path, (c.path.empty() ? "/v1" : c.path) + "/chat/completions");
        EXPECT_EQ(got.body, golden::body(c.id));
        EXPECT_EQ(header(got, "Authorization"), c.authorization);
        EXPECT_EQ(header(got, "Accept"), "text/event-stream");
        EXPECT_EQ(header(got, "Content-Type"), "application/json");
        EXPECT_EQ(header(got, "User-Agent"), transport::kUserAgent);
    }
    // Ollama's address without its API path gained it.
    EXPECT_EQ(AssistantConfig::from_env("ollama").base_url, base + "/v1");
}

// A streamed answer with three tool calls, each call's arguments in
// fragments, and the same answer as one whole reply.
std::vector<std::string> three_call_stream() {
    // The text stops right after the delta key, and chunk supplies the value and closes the
    // brackets.
    const std::string head =
        R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1766361600,"model":"gpt-5.5","choices":[{"index":0,"delta":)";
    // The finish argument is raw JSON, so the default is a bare null and a real reason must bring
    // its own quotes.
    auto chunk = [&](const std::string& delta, const std::string& finish = "null") {
        return head + delta + R"(,"finish_reason":)" + finish + "}]}";
    };
    // Other tests cut this list by position: 0 is the role, 1 and 2 are text, 3 to 9 are call
    // fragments and 10 is the finish. Only a call's first fragment has its id and name; later ones
    // are tied to it by index. For call 1, {"lay then er":"rivers", then "limit":5} join to
    // {"layer":"rivers","limit":5}, and no fragment is valid JSON alone.
    return {
        chunk(R"({"role":"assistant","content":""})"),
        chunk(R"({"content":"Reading "})"),
        chunk(R"({"content":"the layers."})"),
        chunk(
            R"({"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"list_layers","arguments":""}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]})"),
        chunk(
            R"({"tool_calls":[{"index":1,"id":"call_b","type":"function","function":{"name":"read_features","arguments":"{\"lay"}}]})"),
        chunk(R"({"tool_calls":[{"index":1,"function":{"arguments":"er\":\"rivers\","}}]})"),
        chunk(R"({"tool_calls":[{"index":1,"function":{"arguments":"\"limit\":5}"}}]})"),
        chunk(
            R"({"tool_calls":[{"index":2,"id":"call_c","type":"function","function":{"name":"search_docs","arguments":"{\"query\":"}}]})"),
        chunk(R"({"tool_calls":[{"index":2,"function":{"arguments":"\"été\"}"}}]})"),
        chunk("{}", R"("tool_calls")"),
    };
}

// The arguments are JSON text inside a string, as in the stream, and equal the joined fragments.
// The line breaks fall between tokens, where JSON allows them. A change to the text or calls of
// the stream must be made here too.
const char* kThreeCallWhole =
    R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,
  "finish_reason":"tool_calls","message":{"role":"assistant","content":"Reading the layers.","tool_calls":[
  {"id":"call_a","type":"function","function":{"name":"list_layers","arguments":"{}"}},
  {"id":"call_b","type":"function","function":{"name":"read_features","arguments":"{\"layer\":\"rivers\",\"limit\":5}"}},
  {"id":"call_c","type":"function","function":{"name":"search_docs","arguments":"{\"query\":\"été\"}"}}]}}]})";

TEST(provider_exchange, a_streamed_reply_and_its_whole_twin_read_the_same) {
    FakeModelServer server;
    // Replies are handed out in this order, so the streamed exchange has to come first.
    server.script({FakeReply::sse(three_call_stream()), FakeReply::json(kThreeCallWhole)});
    const ReadResult streamed = exchange(chat_request_to(server));
    const ReadResult whole = exchange(chat_request_to(server));
    ASSERT_TRUE(std::holds_alternative<ModelReply>(streamed))
        << std::get<ChatgptError>(streamed).fmt();
    ASSERT_TRUE(std::holds_alternative<ModelReply>(whole)) << std::get<ChatgptError>(whole).fmt();
    const ModelReply& s = std::get<ModelReply>(streamed);
    // Comparing the two replies shows that they agree; the literal values below catch a mistake
    // that both share.
    EXPECT_EQ(s, std::get<ModelReply>(whole));
    EXPECT_EQ(s.text, "Reading the layers.");
    // Arguments arrive as text and are compared as parsed values, so the "{}" of call_a must be an
    // empty object and not null.
    const std::vector<ToolCall> calls = {
        {"call_a", "list_layers", Json::object()},
        {"call_b", "read_features", Json{{"layer", "rivers"}, {"limit", 5}}},
        {"call_c", "search_docs", Json{{"query", "été"}}}};
    EXPECT_EQ(s.tool_calls, calls);
    EXPECT_FALSE(s.notice.has_value());
}

// The arguments of all three calls have arrived in full by the cut. Even so, the result must be an
// error and not a reply, so that a caller gets no calls to run.
TEST(provider_exchange, a_stream_cut_before_its_finish_runs_nothing) {
    std::vector<std::string> events = three_call_stream();
    events.pop_back();  // no finish reason, and no "[DONE]" below
    FakeModelServer server;
    server.script({FakeReply::sse(events, false).header("x-request-id", "req-7")});
    const ReadResult read = exchange(chat_request_to(server));
    ASSERT_TRUE(std::holds_alternative<ChatgptError>(read));
    const ChatgptError& e = std::get<ChatgptError>(read);
    EXPECT_EQ(e.code, std::optional<std::string>(provider::kIncompleteStreamCode));
    EXPECT_EQ(e.message, provider::kIncompleteStream);
    // The error keeps the status of the reply, 200, though the read failed, and takes the request
    // id from the header.
    EXPECT_EQ(e.status, std::optional<std::uint16_t>(200));
    EXPECT_EQ(e.request_id, std::optional<std::string>("req-7"));
}

TEST(provider_exchange, an_error_event_after_good_ones_fails_and_may_be_retried) {
    std::vector<std::string> events = three_call_stream();
    // Keeps the role event and the first piece of text, so the error arrives after part of an
    // answer has already been read.
    events.resize(2);
    events.push_back(
        R"({"error":{"code":"overloaded_error","message":"Overloaded","type":"overloaded_error"}})");
    FakeModelServer server;
    server.script(
        {FakeReply::sse(events, false),
         FakeReply::sse({events[0], events[1], R"({"error":{"code":"bad_thing","message":"No"}})"},
                        false)});
    // The rows follow the order of the scripted replies. Both arrive with status 200, so only the
    // code inside the event decides: the first is asked again after 2 s, the second not at all.
    for (const auto& [code, delay] :
         {std::pair{"overloaded_error", std::optional<Delay>(seconds(2))},
          std::pair{"bad_thing", std::optional<Delay>()}}) {
        SCOPED_TRACE(code);
        // Sending and reading are kept apart here because the retry rule needs both the raw reply
        // and what was read from it.
        const SendResult sent = transport::send(chat_request_to(server), seconds(30));
        ASSERT_TRUE(std::holds_alternative<TransportReply>(sent));
        const ReadResult read =
            transport::read_reply(WireKind::Chat, std::get<TransportReply>(sent));
        ASSERT_TRUE(std::holds_alternative<ChatgptError>(read));
        EXPECT_EQ(std::get<ChatgptError>(read).code, std::optional<std::string>(code));
        EXPECT_EQ(std::get<ChatgptError>(read).status, std::optional<std::uint16_t>(200));
        // A 200 reply carrying a passing error counts as a 503.
        EXPECT_EQ(transport::retry_delay_for_reply(sent, read, 0), delay);
    }
}

TEST(provider_exchange, failures_are_retried_by_their_kind_and_the_servers_wishes) {
    // A closed port: never connected, so asked again after 2, 4 and 8 s.
    const int port = orvella::tests::closed_loopback_port();
    ProviderRequest refused{
        "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions", {}, "{}"};
    const SendResult failed = transport::send(refused, seconds(5));
    ASSERT_TRUE(std::holds_alternative<ChatgptError>(failed));
    EXPECT_EQ(std::get<ChatgptError>(failed).transport, TransportFailure::ConnectFailed);
    // The second argument counts the attempts already repeated, from 0, and the wait doubles with
    // it. The same failure is used three times, so nothing is sent again or waited for.
    EXPECT_EQ(transport::retry_delay(failed, 0), std::optional<Delay>(seconds(2)));
    EXPECT_EQ(transport::retry_delay(failed, 1), std::optional<Delay>(seconds(4)));
    EXPECT_EQ(transport::retry_delay(failed, 2), std::optional<Delay>(seconds(8)));

    // A retry-after date becomes a wait by subtracting the current time, so the clock is fixed:
    // 00:00:30 less 00:00:00 gives 30 s on each run.
    transport::set_clock_for_testing([] {
        return UnixNow{1766361600, true};
    });  // Mon, 22 Dec 2025 00:00:00
    FakeModelServer server;
    // A wait of 121 s gives no retry at all, not a shortened wait. The next two replies name their
    // wait in milliseconds and as a date. The last is a 429 like the second, but its
    // insufficient_quota code rules out a retry.
    server.script(
        {FakeReply::json(R"({"error":{"message":"busy"}})", 503).header("retry-after", "121"),
         FakeReply::json(R"({"error":{"message":"slow down"}})", 429)
             .header("retry-after-ms", "1500"),
         FakeReply::json(R"({"error":{"message":"later"}})", 503)
             .header("retry-after", "Mon, 22 Dec 2025 00:00:30 GMT"),
         FakeReply::json(R"({"error":{"code":"insufficient_quota","message":"pay"}})", 429)});
    // One entry for each scripted reply, in the same order.
    const std::optional<Delay> expected[] = {std::nullopt, milliseconds(1500), seconds(30),
                                             std::nullopt};
    for (const auto& want : expected) {
        const SendResult sent = transport::send(chat_request_to(server), seconds(30));
        ASSERT_TRUE(std::holds_alternative<TransportReply>(sent));
        const ReadResult read =
            transport::read_reply(WireKind::Chat, std::get<TransportReply>(sent));
        ASSERT_TRUE(std::holds_alternative<ChatgptError>(read));
        // The attempt is 0 throughout, where the wait without a server's wish was 2 s above.
        // Getting 1.5 s and 30 s shows that the header takes precedence.
        EXPECT_EQ(transport::retry_delay_for_reply(sent, read, 0), want)
            << std::get<TransportReply>(sent).status;
    }
    // The clock outlives this test, so without this line later tests in the process would still
    // see the fixed time.
    transport::set_clock_for_testing({});
}

// What npm openai makes of the stream the fake server sends it.
Json openai_reads(const FakeModelServer& server, std::string_view mode) {
    // Going through env finds node on the PATH. The script makes its own request to the server,
    // which must still be running with a reply to give.
    const auto ran = orvella::tests::run_command_line(data::ProgramCommand{
        "/usr/bin/env",
        {"node", std::string(ORVELLA_TEST_DATA) + "/../assistant/provider/openai_stream_peer.mjs",
         kModules, server.url("/v1"), std::string(mode)},
        {}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    auto parsed = base::json::parse(ran.out);
    EXPECT_TRUE(parsed.has_value()) << ran.out << ran.err;
    // Output that isn't JSON gives a null value, which the caller notices because it has no
    // "calls".
    return parsed ? *parsed : Json();
}

TEST(provider_exchange, npm_openai_reads_the_streams_as_we_do) {
    if (!std::filesystem::exists(std::string(kModules) + "/openai/package.json"))
        GTEST_SKIP() << "npm openai is not installed (scripts/setup.sh installs it)";
    // Streams of several shapes: fragments by index, text only, calls only,
    // a gzip body, and events split across the chunks of the transfer.
    std::vector<std::string> chunks;
    std::string joined;
    // Lines end in CRLF here, so the split and gzip streams also cover that form of line ending.
    for (const auto& e : three_call_stream()) joined += "data: " + e + "\r\n\r\n";
    joined += "data: [DONE]\r\n\r\n";
    // Pieces of 37 bytes take no notice of where lines and events end, so the reader has to join
    // them before it looks for events. The last piece may be shorter.
    for (std::size_t i = 0; i < joined.size(); i += 37) chunks.push_back(joined.substr(i, 37));
    std::vector<std::string> text_only = three_call_stream();
    // Drops events 3 to 9 and keeps the finish, so the stream still ends with the reason
    // "tool_calls" although it holds no call.
    text_only.erase(text_only.begin() + 3, text_only.end() - 1);
    std::vector<std::string> calls_only = three_call_stream();
    // Drops the two pieces of text, 1 and 2. The role event stays, and its content is empty.
    calls_only.erase(calls_only.begin() + 1, calls_only.begin() + 3);
    FakeReply gzip_stream = FakeReply::gzip(joined);
    // The compressed body holds events, so it has to be labelled as an event stream.
    gzip_stream.content_type = "text/event-stream";
    const std::vector<std::pair<std::string_view, FakeReply>> streams = {
        {"three calls", FakeReply::sse(three_call_stream())},
        {"text only", FakeReply::sse(text_only)},
        {"calls only", FakeReply::sse(calls_only, false)},
        {"split", FakeReply::chunked(chunks)},
        {"gzip", gzip_stream},
    };
    for (const auto& [name, reply] : streams) {
        SCOPED_TRACE(name);
        FakeModelServer server;
        // The single reply serves three requests: ours and one from the script for each mode.
        server.script({reply});
        const ReadResult ours = exchange(chat_request_to(server));
        ASSERT_TRUE(std::holds_alternative<ModelReply>(ours)) << std::get<ChatgptError>(ours).fmt();
        const ModelReply& m = std::get<ModelReply>(ours);
        for (std::string_view mode : {"final", "iterate"}) {
            SCOPED_TRACE(mode);
            const Json theirs = openai_reads(server, mode);
            // The value is const, and indexing a const object by a missing key is undefined, so
            // the key is checked first. The sizes are compared below for the same reason, before
            // the calls are indexed.
            ASSERT_TRUE(theirs.contains("calls")) << theirs.dump();
            EXPECT_EQ(theirs["text"], m.text);
            ASSERT_EQ(theirs["calls"].size(), m.tool_calls.size());
            for (std::size_t i = 0; i < m.tool_calls.size(); ++i) {
                const Json& call = theirs["calls"][i];
                EXPECT_EQ(call["id"], m.tool_calls[i].id);
                EXPECT_EQ(call["name"], m.tool_calls[i].name);
                // The script gives arguments as text while ours are already parsed. Comparing
                // values leaves out differences in spacing or key order.
                const auto arguments = base::json::parse(call["arguments"].get<std::string>());
                ASSERT_TRUE(arguments.has_value());
                EXPECT_EQ(*arguments, m.tool_calls[i].arguments);
            }
        }
    }
}

}  // namespace
}  // namespace orvella::assistant::exchange_tests
