// Whole exchanges of the Anthropic Messages, Gemini and Responses wire kinds
// with a fake model server on loopback: the golden conversation as it
// arrives, each kind's stream and its whole twin read to one reply, cut and
// refused replies running nothing, and the providers' own client libraries
// (npm @anthropic-ai/sdk, @google/genai, openai) reading the same streams to
// the same text and calls. The streams are files in
// tests/fixtures/assistant/streams/ written as each interface sends them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "assistant/provider/fake_model_server.hpp"
#include "assistant/provider/golden_requests.hpp"
#include "assistant/provider/reply.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "run_program.hpp"

namespace orvella::assistant::wire_exchange_tests {
namespace {

using Json = nlohmann::json;
using orvella::tests::FakeModelServer;
using orvella::tests::FakeReply;

// Used in two ways: the library test looks here for a peer package's package.json, and the same
// directory goes to the Node script as its first argument.
constexpr const char* kModules = "/opt/orvella-node/node_modules";

std::string stream_file(std::string_view name) {
    const std::string path =
        std::string(ORVELLA_TEST_DATA) + "/assistant/streams/" + std::string(name);
    // Binary mode keeps the bytes exactly as stored, which matters because the tests split and cut
    // them by offset. A file that can't be opened marks the test failed but doesn't stop it; the
    // caller then gets an empty string.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The events of a stream text, each written by the server as its own chunk.
FakeReply event_chunks(const std::string& text) {
    std::vector<std::string> chunks;
    std::size_t start = 0;
    while (start < text.size()) {
        // Events end at a blank line, and that blank line stays with its event. For "a\n\nb" the
        // first pass finds the break at 1 and cuts "a\n\n"; the second finds none and takes the
        // tail "b". Joined again, the chunks give the input unchanged, and an empty text gives no
        // chunks.
        std::size_t end = text.find("\n\n", start);
        end = end == std::string::npos ? text.size() : end + 2;
        chunks.push_back(text.substr(start, end - start));
        start = end;
    }
    return FakeReply::chunked(std::move(chunks));
}

// The stream with every occurrence of `from` replaced: variants of one
// fixture (a refusal, a cut) without near-copies of the file.
std::string edited(std::string_view text, std::string_view from, std::string_view to) {
    return base::text::replace_all(text, from, to);
}

// The stream up to (not including) the first event whose text holds `marker`.
std::string cut_before(const std::string& text, std::string_view marker) {
    const std::size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    // Steps back from the marker to the blank line that closes the event before it, and keeps that
    // blank line so the last remaining event is still complete. With "a\n\nb X" and marker X, the
    // break is at 1 and the result is "a\n\n". A marker in the first event leaves an empty stream.
    const std::size_t event = text.rfind("\n\n", at);
    return text.substr(0, event == std::string::npos ? 0 : event + 2);
}

// One wire kind under test. The provider string is the key for both the provider table and the
// golden bodies, while stream and whole name two fixtures that hold the same reply in its two
// forms.
struct Kind {
    std::string_view provider;
    WireKind wire;
    std::string_view path;  // the default address's path, kept on the fake's address
    std::string_view stream;
    std::string_view whole;
};

// The order is part of the contract: the expected requests, the expected call ids, the cases and
// the peers below refer to these rows by index, so a row moved here must be moved there too.
const Kind kKinds[] = {
    {"anthropic", WireKind::Anthropic, "", "anthropic.sse", "anthropic_whole.json"},
    {"gemini", WireKind::Gemini, "/v1beta", "gemini.sse", "gemini_whole.json"},
    {"chatgpt", WireKind::Responses, "/v1", "responses.sse", "responses_whole.json"},
};

// Builds the settings a user would have, but with the address pointing at the fake server. The
// model comes from the provider's own row, so a new default model also changes the Gemini path the
// first test expects. The key is the one that test looks for in the headers.
AssistantConfig config_for(const Kind& kind, const FakeModelServer& server) {
    const Provider* row = provider::find(kind.provider);
    EXPECT_NE(row, nullptr);
    AssistantConfig config;
    config.provider = std::string(kind.provider);
    config.base_url = server.url(std::string(kind.path));
    config.model = std::string(row->model);
    config.api_key = "sk-test";
    return config;
}

// Sends a one-word conversation without tools and reads the answer. What comes back depends on the
// server's script and not on the question, so tool calls can still arrive. A failed send and a
// failed read both come out as a ChatgptError in the same result type.
ReadResult exchange(const Kind& kind, const FakeModelServer& server) {
    const std::vector<ConversationItem> items{{ConversationItem::User{"hello"}}};
    const ProviderRequest request =
        build_provider_request(config_for(kind, server), golden::kSystem, items, {});
    SendResult sent = transport::send(request, std::chrono::seconds(30));
    if (auto* e = std::get_if<ChatgptError>(&sent)) return *e;
    return transport::read_reply(kind.wire, std::get<TransportReply>(sent));
}

// Returns a reference into the result passed in, so that result must outlive it; callers that keep
// the reference hold the result in a named variable. If the read failed, the test is marked failed
// with the error's text, and a static empty reply lets the remaining checks run without a bad
// access.
const ModelReply& model_of(const ReadResult& read) {
    static const ModelReply kNone;
    EXPECT_TRUE(std::holds_alternative<ModelReply>(read)) << std::get<ChatgptError>(read).fmt();
    const auto* m = std::get_if<ModelReply>(&read);
    return m ? *m : kNone;
}

// Names match without regard to case, and the first match wins. A missing header gives the static
// empty string, so a comparison with "" also holds when the header wasn't sent at all.
const std::string& header(const FakeModelServer::Request& r, std::string_view name) {
    static const std::string kNone;
    for (const auto& [n, v] : r.headers)
        if (base::text::eq_ignore_ascii_case(n, name)) return v;
    return kNone;
}

TEST(provider_wire_exchange, the_golden_conversation_arrives_as_built) {
    // Rows line up by index with kKinds.
    struct Expect {
        std::string_view path;
        std::string_view query;
        std::string_view key_header;
        std::string_view key;
    };
    const Expect expects[] = {
        {"/v1/messages", "", "x-api-key", "sk-test"},
        {"/v1beta/models/gemini-3.8-flash:streamGenerateContent", "alt=sse", "x-goog-api-key",
         "sk-test"},
        {"/v1/responses", "", "Authorization", "Bearer sk-test"},
    };
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        const Kind& kind = kKinds[k];
        SCOPED_TRACE(kind.provider);
        FakeModelServer server;
        server.script({event_chunks(stream_file(kind.stream))});
        const ProviderRequest request = build_provider_request(
            config_for(kind, server), golden::kSystem, golden::conversation(), golden::tools());
        SendResult sent = transport::send(request, std::chrono::seconds(30));
        ASSERT_TRUE(std::holds_alternative<TransportReply>(sent));
        EXPECT_FALSE(model_of(transport::read_reply(kind.wire, std::get<TransportReply>(sent)))
                         .tool_calls.empty());
        const auto log = server.requests();
        // Exactly one request must have arrived, so a resend would fail here. It is fatal because
        // the next line indexes the log.
        ASSERT_EQ(log.size(), 1u);
        const auto& got = log[0];
        EXPECT_EQ(got.method, "POST");
        EXPECT_EQ(got.path, expects[k].path);
        EXPECT_EQ(got.query, expects[k].query);
        EXPECT_EQ(header(got, expects[k].key_header), expects[k].key);
        EXPECT_EQ(header(got, "Accept"), "text/event-stream");
        EXPECT_EQ(header(got, "Content-Type"), "application/json");
        EXPECT_EQ(header(got, "User-Agent"), transport::kUserAgent);
        // The body on the wire must be byte for byte the one the builder made, for all three
        // kinds.
        EXPECT_EQ(got.body, request.body.value_or(""));
        // The fake's address is not the provider's own, so no Anthropic
        // fallback is asked for; the other two bodies are the golden ones.
        EXPECT_EQ(header(got, "anthropic-beta"), "");
        if (kind.wire != WireKind::Anthropic) EXPECT_EQ(got.body, golden::body(kind.provider));
    }
}

TEST(provider_wire_exchange, each_stream_and_its_whole_twin_read_the_same) {
    // The ids are left empty here because they differ by kind and are checked against the table
    // below. The accented filter value shows that non-ASCII text survives inside call arguments.
    const std::vector<ToolCall> calls = {
        {"", "list_layers", Json::object()},
        {"", "read_features", Json{{"layer", "rivers"}, {"limit", 5}, {"where", "name = 'Été'"}}}};
    const std::string_view ids[][2] = {
        {"toolu_01A", "toolu_01B"}, {"orvella-call-3", "orvella-call-4"}, {"call_A", "call_B"}};
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        const Kind& kind = kKinds[k];
        SCOPED_TRACE(kind.provider);
        FakeModelServer server;
        // Replies are listed in the order the two exchanges below ask for them: the stream first,
        // then the whole JSON form.
        server.script(
            {event_chunks(stream_file(kind.stream)), FakeReply::json(stream_file(kind.whole))});
        const ReadResult streamed = exchange(kind, server);
        const ReadResult whole = exchange(kind, server);
        const ModelReply& s = model_of(streamed);
        // Once the two replies are equal, the checks on the streamed one that follow hold for its
        // twin as well.
        EXPECT_EQ(s, model_of(whole));
        EXPECT_EQ(s.text, "Reading the layers of the café.");
        ASSERT_EQ(s.tool_calls.size(), calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(s.tool_calls[i].id, ids[k][i]);
            EXPECT_EQ(s.tool_calls[i].name, calls[i].name);
            EXPECT_EQ(s.tool_calls[i].arguments, calls[i].arguments);
        }
        EXPECT_FALSE(s.notice.has_value());
        EXPECT_FALSE(s.error.has_value());
        // What history keeps is the provider's whole form with its reasoning.
        EXPECT_NE(provider::compact(s.content).find(k == 2 ? "gAAAAABencrypted" : "The user wants"),
                  std::string::npos);
    }
}

TEST(provider_wire_exchange, unfinished_or_refused_replies_run_no_tool_call) {
    const std::string anthropic = stream_file("anthropic.sse");
    const std::string gemini = stream_file("gemini.sse");
    const std::string responses = stream_file("responses.sse");
    // A refusal part beside the calls, in the message and in the final response.
    const std::string refused = edited(
        responses,
        R"({"type":"output_text","annotations":[],"logprobs":[],"text":"Reading the layers of the café."})",
        R"({"type":"refusal","refusal":"I can't help with that."})");
    // Two edits are needed, since both the event's type and the response's status say how it
    // ended. The second pattern includes "usage" so that it hits a status directly followed by it,
    // leaving other completed statuses alone.
    const std::string incomplete = edited(
        edited(responses, R"("type":"response.completed")", R"("type":"response.incomplete")"),
        R"("status":"completed","usage")",
        R"("status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"usage")");
    // The kind is an index into kKinds. With both notice and code empty, the read must fail and
    // its message is compared instead of a code.
    struct Case {
        std::string_view name;
        std::size_t kind;
        std::string stream;
        std::string_view notice;  // empty: the read fails with `code`
        std::string_view code;
    };
    const Case cases[] = {
        {"anthropic without its stop", 0, cut_before(anthropic, "message_delta"), "",
         provider::kIncompleteStreamCode},
        {"gemini without its finish", 1, edited(gemini, R"(,"finishReason":"STOP")", ""), "",
         provider::kIncompleteStreamCode},
        {"responses refused", 2, refused,
         "The model declined this request: I can't help with that.", ""},
        {"responses incomplete", 2, incomplete, "The reply reached its length limit.", ""},
        {"responses without its final event", 2, cut_before(responses, "response.completed"), "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModelServer server;
        server.script({event_chunks(c.stream)});
        const ReadResult read = exchange(kKinds[c.kind], server);
        if (c.notice.empty()) {
            ASSERT_TRUE(std::holds_alternative<ChatgptError>(read));
            const ChatgptError& e = std::get<ChatgptError>(read);
            if (!c.code.empty()) EXPECT_EQ(e.code, std::optional<std::string>(c.code));
            if (c.code.empty())
                EXPECT_EQ(e.message, "the stream ended before the reply was complete");
            // The server answered 200 before the stream broke off, so the error has to carry a
            // successful status; status alone can't tell a caller that the reply is complete.
            EXPECT_EQ(e.status, std::optional<std::uint16_t>(200));
            continue;
        }
        const ModelReply& m = model_of(read);
        // These replies are read successfully, with a notice for the user, yet the calls present
        // in the stream must be dropped.
        EXPECT_TRUE(m.tool_calls.empty());
        ASSERT_TRUE(m.notice.has_value());
        EXPECT_EQ(m.notice->render(), c.notice);
        // Neither calls nor reasoning stay in what history keeps.
        EXPECT_EQ(provider::compact(m.content).find("function_call"), std::string::npos);
        EXPECT_EQ(provider::compact(m.content).find("reasoning"), std::string::npos);
    }
}

// What a provider's own client library makes of the stream the fake sends.
Json peer_reads(std::string_view script, const std::string& base, std::string_view mode) {
    // Going through env finds node on the PATH. The script gets the modules directory, the
    // server's address and the mode, and prints its reading as one JSON document on standard
    // output.
    const auto ran = orvella::tests::run_command_line(data::ProgramCommand{
        "/usr/bin/env",
        {"node", std::string(ORVELLA_TEST_DATA) + "/../assistant/provider/" + std::string(script),
         kModules, base, std::string(mode)},
        {}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    // Output that doesn't parse marks a failure and becomes a null value, which has no "calls"
    // key, so the caller's assertion stops the test there.
    auto parsed = base::json::parse(ran.out);
    EXPECT_TRUE(parsed.has_value()) << ran.out << ran.err;
    return parsed ? *parsed : Json();
}

TEST(provider_wire_exchange, the_providers_libraries_read_the_streams_as_we_do) {
    struct Peer {
        std::size_t kind;
        std::string_view package;
        std::string_view script;
        std::string_view address_path;  // what the library is given as its base
        // Ways for the script to consume the stream. Each is a separate run of the script.
        std::vector<std::string_view> modes;
    };
    const Peer peers[] = {
        {0, "@anthropic-ai/sdk", "anthropic_stream_peer.mjs", "", {"final", "iterate"}},
        {1, "@google/genai", "gemini_stream_peer.mjs", "", {"final"}},
        {2, "openai", "openai_responses_peer.mjs", "/v1", {"final", "iterate"}},
    };
    for (const Peer& peer : peers) {
        const Kind& kind = kKinds[peer.kind];
        SCOPED_TRACE(kind.provider);
        // A missing package counts as a failure, not a skip, but the other peers are still tried.
        if (!std::filesystem::exists(std::string(kModules) + "/" + std::string(peer.package) +
                                     "/package.json")) {
            ADD_FAILURE() << "npm " << peer.package << " is missing (scripts/setup.sh installs it)";
            continue;
        }
        // The stream in its events, and the same bytes cut at odd places.
        const std::string text = stream_file(kind.stream);
        std::vector<std::string> pieces;
        // Pieces of 29 bytes ignore event and character borders: 60 bytes would become 29, 29 and
        // 2. Readers must therefore join data across chunks before they parse it.
        for (std::size_t i = 0; i < text.size(); i += 29) pieces.push_back(text.substr(i, 29));
        for (const FakeReply& reply : {event_chunks(text), FakeReply::chunked(pieces)}) {
            FakeModelServer server;
            // One scripted reply has to serve our own exchange and then every mode's run, so this
            // relies on the fake giving it again.
            server.script({reply});
            const ReadResult read = exchange(kind, server);
            const ModelReply& ours = model_of(read);
            for (std::string_view mode : peer.modes) {
                SCOPED_TRACE(mode);
                const Json theirs =
                    peer_reads(peer.script, server.url(std::string(peer.address_path)), mode);
                ASSERT_TRUE(theirs.contains("calls")) << theirs.dump();
                EXPECT_EQ(theirs["text"], ours.text);
                // Fatal, because the loop below indexes both lists with the same counter.
                ASSERT_EQ(theirs["calls"].size(), ours.tool_calls.size());
                for (std::size_t i = 0; i < ours.tool_calls.size(); ++i) {
                    const Json& call = theirs["calls"][i];
                    const ToolCall& mine = ours.tool_calls[i];
                    // Gemini sends no ids: ours are made up from the part's place.
                    if (!call["id"].is_null()) EXPECT_EQ(call["id"], mine.id);
                    // The Responses names come inside our namespace tool.
                    std::string name = call["name"].get<std::string>();
                    // The prefix "orvella." is 8 characters long, so "orvella.list_layers" becomes
                    // "list_layers", the name our reader reports.
                    if (kind.wire == WireKind::Responses && name.starts_with("orvella."))
                        name.erase(0, 8);
                    EXPECT_EQ(name, mine.name);
                    // Compared as parsed JSON, so differences in spacing or key order don't
                    // matter.
                    EXPECT_EQ(call["arguments"], mine.arguments);
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvella::assistant::wire_exchange_tests
