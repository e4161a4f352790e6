/*
 * Pins down how a failed exchange with ChatGPT becomes a ChatgptError, how that error reads to the
 * user, and which coding agents can be looked up. Two readers build errors from a reply:
 * oauth_error takes the reply with an optional text, and plan_error takes the parsed body next to
 * the raw reply. Both set kind, message, code, status, request id and origin, and fmt() joins
 * these into one line around the sentence of the kind. The tests work on replies built in memory.
 */
#include "assistant/provider/chatgpt_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace orvella::assistant {
namespace chatgpt_error_tests {

using Kind = ChatgptErrorKind;

// The sentences are written out here instead of being taken from kind_sentence, so a change of
// wording there makes the tests fail.
const std::string kUsageSentence =
    "A ChatGPT plan or app usage limit was reached. Review Weekly usage before trying again.";
const std::string kIntegrationSentence =
    "Check the integration's client, permissions, workspace policy and route configuration.";
const std::string kFailedSentence =
    "ChatGPT sign-in failed. Check the connection and local settings, then try again.";

// The body comes before the headers in the parameters, since most replies here have no headers,
// but the struct wants status, headers, body.
TransportReply reply(std::uint16_t status, std::string body, std::vector<Header> headers = {}) {
    return {status, std::move(headers), std::move(body)};
}

// The body as the plan-use reader receives it: parsed, or null when not JSON.
nlohmann::json body_json(const TransportReply& r) {
    // A body that is not JSON and the JSON text null both give null. The two can still be told
    // apart, because plan_error also gets the raw reply.
    auto parsed = base::json::parse(r.body);
    return parsed ? std::move(parsed).value() : nlohmann::json();
}

// Parsing and reading go together here, so that the parsed body and the reply can't come from
// different sources.
ChatgptError plan(const TransportReply& r) {
    return chatgpt::plan_error(body_json(r), r);
}

TEST(provider_chatgpt_error, kind_sentences) {
    // The kind Other has no sentence, and fmt() then shows the message alone.
    EXPECT_EQ(kind_sentence(Kind::Other), "");
    EXPECT_EQ(kind_sentence(Kind::ExpiredOrRevoked),
              "The sign-in expired or was revoked. Sign in again.");
    EXPECT_EQ(kind_sentence(Kind::PlanNotAllowed),
              "Allow ChatGPT plan use when signing in. If your workspace doesn't permit it, ask "
              "its admin or choose an API key provider.");
    EXPECT_EQ(kind_sentence(Kind::TimedOut),
              "Sign-in timed out. Start again and allow the browser to reach this computer's "
              "loopback address.");
    EXPECT_EQ(kind_sentence(Kind::Failed), kFailedSentence);
    EXPECT_EQ(kind_sentence(Kind::UsageLimit), kUsageSentence);
    EXPECT_EQ(kind_sentence(Kind::TemporarilyUnavailable),
              "ChatGPT usage is temporarily unavailable. Keep your sign-in and try again later.");
    // A number cast to the kind is answered with an empty sentence too, like Other.
    EXPECT_EQ(kind_sentence(static_cast<Kind>(12)), "");
}

TEST(provider_chatgpt_error, display_text) {
    // The sentence of the kind leads and the message follows in parentheses: "HTTP 429: ", the
    // usage sentence, "(weekly cap)", then the code in brackets. In these cases only the usage
    // limit adds the address of the usage page at the end.
    ChatgptError usage = ChatgptError::with_kind(Kind::UsageLimit, "weekly cap");
    usage.status = 429;
    usage.code = "subscription_sharing_usage_limit_exceeded";
    // With no kind sentence the message stands by itself, and code, param and request id follow in
    // that order, each in its own brackets: "HTTP 500: boom [c] [p] [r]".
    ChatgptError details = ChatgptError::from_message("boom");
    details.code = "c";
    details.param = "p";
    details.request_id = "r";
    details.status = 500;
    // The empty message leaves no empty parentheses behind, and with no status the HTTP prefix is
    // missing as well.
    ChatgptError failed_code = ChatgptError::with_kind(Kind::Failed, "");
    failed_code.request_id = "req_1";
    const struct {
        ChatgptError error;
        std::string expected;
    } cases[] = {
        {ChatgptError::from_message("no settings folder"), "no settings folder"},
        {ChatgptError::with_kind(Kind::Failed, ""), kFailedSentence},
        {ChatgptError::with_kind(Kind::Cancelled, "x"), "Sign-in cancelled. (x)"},
        {usage, "HTTP 429: " + kUsageSentence +
                    " (weekly cap) [subscription_sharing_usage_limit_exceeded] "
                    "https://chatgpt.com/settings/usage?tab=overview"},
        {details, "HTTP 500: boom [c] [p] [r]"},
        {failed_code, kFailedSentence + " [req_1]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.expected);
}

// Unset fields matter because fmt() prints what is set: a stray status or code would show up in
// the text.
TEST(provider_chatgpt_error, constructors_set_only_their_fields) {
    const ChatgptError plain = ChatgptError::from_message("m");
    EXPECT_EQ(plain.message, "m");
    EXPECT_EQ(plain.kind, Kind::Other);
    EXPECT_EQ(plain.origin, "");
    EXPECT_EQ(plain.transport, TransportFailure::None);
    // The four optionals are joined by "or", so the check fails as soon as one of them holds a
    // value, even an empty string or zero.
    EXPECT_FALSE(plain.status || plain.code || plain.param || plain.request_id);

    const ChatgptError empty = ChatgptError::with_kind(Kind::Failed, "");
    EXPECT_EQ(empty.message, "");
    EXPECT_EQ(empty.kind, Kind::Failed);
    EXPECT_FALSE(empty.status);
    EXPECT_EQ(empty.transport, TransportFailure::None);

    const ChatgptError denied = ChatgptError::with_kind(Kind::PlanNotAllowed, "access denied");
    EXPECT_EQ(denied.message, "access denied");
    EXPECT_EQ(denied.kind, Kind::PlanNotAllowed);
    EXPECT_FALSE(denied.code || denied.param || denied.request_id || denied.status);
    EXPECT_EQ(denied.origin, "");
    EXPECT_EQ(denied.fmt(), std::string(kind_sentence(Kind::PlanNotAllowed)) + " (access denied)");
}

TEST(provider_chatgpt_error, oauth_errors) {
    const std::vector<Header> id = {{"x-request-id", "rq"}};
    // The text given by the caller becomes the message after "ChatGPT: ", while kind and code come
    // from the body: the member error itself or its code. Without a text, invalid_grant means an
    // expired sign-in and gets a fixed message. The unknown "something_else" and the numeric code
    // 7 leave the code unset and the kind at Failed, and the text "Invalid_Client" doesn't change
    // that. A 200 reply without a token is a failure too.
    const struct {
        TransportReply reply;
        std::optional<std::string_view> text;
        Kind kind;
        std::string message;
        std::optional<std::string> code;
    } cases[] = {
        {reply(400, R"({"error":{"code":"invalid_client","message":"nope"}})"), "invalid_client",
         Kind::Integration, "ChatGPT: invalid_client", "invalid_client"},
        {reply(400, R"({"error":"something_else"})"), "HTTP 400", Kind::Failed, "ChatGPT: HTTP 400",
         std::nullopt},
        {reply(400, R"({"error":"invalid_grant"})"), std::nullopt, Kind::ExpiredOrRevoked,
         "ChatGPT: the sign-in has expired or was revoked; sign in again", "invalid_grant"},
        {reply(401, R"({"error":{"code":"refresh_token_reused"}})"), "refresh_token_reused",
         Kind::Failed, "ChatGPT: refresh_token_reused", "refresh_token_reused"},
        {reply(400, R"({"error":"invalid_scope"})"), "invalid_scope", Kind::Integration,
         "ChatGPT: invalid_scope", "invalid_scope"},
        {reply(200, R"({"token_type":"bearer"})"), "the reply has no access token", Kind::Failed,
         "ChatGPT: the reply has no access token", std::nullopt},
        {reply(502, "<html>bad gateway</html>"), "HTTP 502", Kind::Failed, "ChatGPT: HTTP 502",
         std::nullopt},
        {reply(400, R"({"error":{"code":7}})"), "Invalid_Client", Kind::Failed,
         "ChatGPT: Invalid_Client", std::nullopt},
    };
    for (const auto& c : cases) {
        TransportReply r = c.reply;
        // The rows leave the headers out, so the copy gets the same request id each time and the
        // rows stay short.
        r.headers = id;
        const ChatgptError e = chatgpt::oauth_error(r, c.text);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.status, r.status);
        EXPECT_EQ(e.request_id, std::optional<std::string>("rq"));
        EXPECT_EQ(e.param, std::nullopt);
        EXPECT_EQ(e.origin, "oauth");
        // An HTTP reply did arrive, so even status 502 is no transport failure.
        EXPECT_EQ(e.transport, TransportFailure::None);
    }
}

// A known code decides the kind before the status does: usage_unavailable under 429 is
// TemporarilyUnavailable, and the usage limit is found inside a 200 reply whose response failed.
// Without a known code, 401 and 403 give Integration, 503 gives TemporarilyUnavailable, and 400,
// 404, 500 and 502 give Other. Codes are compared with their case, so the upper-case one under 503
// is decided by the status.
TEST(provider_chatgpt_error, plan_error_kinds_and_origins) {
    // The origin tells which member was present, even when its value is of no use: an error of
    // null still gives "error". The message is the first text found in the error's message, detail
    // and the top-level message, so {"why":1} is passed over for "msg". A body that is not JSON is
    // quoted itself, and JSON without a usable text gets the fixed sentence. An empty code is kept
    // as an empty string, which differs from no code.
    const struct {
        TransportReply reply;
        Kind kind;
        std::string_view origin;
        std::string message;
        std::optional<std::string> code;
    } cases[] = {
        {reply(403, ""), Kind::Integration, "other", "", std::nullopt},
        {reply(401, "not json"), Kind::Integration, "other", "not json", std::nullopt},
        {reply(503, R"({"detail":"down for a bit"})"), Kind::TemporarilyUnavailable, "detail",
         "down for a bit", std::nullopt},
        {reply(
             200,
             R"({"type":"response.failed","response":{"error":{"code":"subscription_sharing_usage_limit_exceeded","message":"cap hit"}}})"),
         Kind::UsageLimit, "error", "cap hit", "subscription_sharing_usage_limit_exceeded"},
        {reply(400, R"({"error":{"code":"chatpass_v2_scope_not_authorized","message":"m"}})"),
         Kind::Integration, "error", "m", "chatpass_v2_scope_not_authorized"},
        {reply(400, R"({"error":{"code":"subscription_sharing_unsupported_capability"}})"),
         Kind::UnsupportedCapability, "error", "the model's reply failed",
         "subscription_sharing_unsupported_capability"},
        {reply(403, R"({"error":{"code":"subscription_sharing_user_not_eligible"}})"),
         Kind::PlanUnavailable, "error", "the model's reply failed",
         "subscription_sharing_user_not_eligible"},
        {reply(429, R"({"error":{"code":"subscription_sharing_usage_unavailable"}})"),
         Kind::TemporarilyUnavailable, "error", "the model's reply failed",
         "subscription_sharing_usage_unavailable"},
        // A code outside the table is kept; the status then decides.
        {reply(403, R"({"error":{"code":"other_code","message":"x"}})"), Kind::Integration, "error",
         "x", "other_code"},
        {reply(400, R"({"error":{"code":"","message":"x"}})"), Kind::Other, "error", "x", ""},
        {reply(503, R"({"error":{"code":"SUBSCRIPTION_SHARING_USER_NOT_ELIGIBLE"}})"),
         Kind::TemporarilyUnavailable, "error", "the model's reply failed",
         "SUBSCRIPTION_SHARING_USER_NOT_ELIGIBLE"},
        // An "error" member of any type is the error object.
        {reply(500, R"({"error":"plain text","detail":"d"})"), Kind::Other, "error", "d",
         std::nullopt},
        {reply(500, R"({"error":null,"message":"top"})"), Kind::Other, "error", "top",
         std::nullopt},
        {reply(404, R"({"detail":{"why":1},"message":"msg"})"), Kind::Other, "detail", "msg",
         std::nullopt},
        {reply(500, R"([1,2])"), Kind::Other, "other", "the model's reply failed", std::nullopt},
        {reply(500, R"("text")"), Kind::Other, "other", "the model's reply failed", std::nullopt},
        {reply(500, R"({"response":"flat"})"), Kind::Other, "other", "the model's reply failed",
         std::nullopt},
        {reply(502, "\xff oops"), Kind::Other, "other", "\xef\xbf\xbd oops", std::nullopt},
    };
    // In the last row the byte 0xff is not valid UTF-8 and is replaced by the three bytes of
    // U+FFFD, so the message stays valid text.
    for (const auto& c : cases) {
        const ChatgptError e = plan(c.reply);
        SCOPED_TRACE(c.reply.body);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.origin, c.origin);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.status, c.reply.status);
    }
}

TEST(provider_chatgpt_error, plan_error_details) {
    // The header request-id comes first in the list, yet openai-request-id wins: the choice goes
    // by name, not by position.
    const TransportReply r =
        reply(400, R"({"error":{"code":"bad","message":"m","param":"tools[0]"}})",
              {{"request-id", "second"}, {"openai-request-id", "first"}});
    const ChatgptError e = plan(r);
    EXPECT_EQ(e.param, std::optional<std::string>("tools[0]"));
    EXPECT_EQ(e.request_id, std::optional<std::string>("first"));
    EXPECT_EQ(e.fmt(), "HTTP 400: m [bad] [tools[0]] [first]");

    // An empty body leaves the message empty, so only the status and the sentence of the kind are
    // shown.
    const ChatgptError empty = plan(reply(403, ""));
    EXPECT_EQ(empty.fmt(), "HTTP 403: " + kIntegrationSentence);

    // Numbers in place of text are dropped, not turned into "3" and "5".
    const ChatgptError numeric = plan(reply(400, R"({"error":{"param":3,"code":5}})"));
    EXPECT_EQ(numeric.param, std::nullopt);
    EXPECT_EQ(numeric.code, std::nullopt);
}

TEST(provider_chatgpt_error, plan_error_message_cut_by_characters) {
    // 600 characters outside the basic plane: each counts as one.
    std::string long_text;
    // Each character takes four bytes in UTF-8, so the text is 2400 bytes long. A cut counted in
    // bytes would keep only a part of the wanted 500 characters.
    for (int i = 0; i < 600; ++i) long_text += "\xf0\x9f\x98\x80";
    nlohmann::json body = {{"error", {{"message", long_text}}}};
    const ChatgptError e = chatgpt::plan_error(body, reply(400, body.dump()));
    // substr counts bytes, hence 500 times 4, which is 2000.
    EXPECT_EQ(e.message, long_text.substr(0, 500 * 4));

    // The text of a body that is not JSON is cut the same way.
    const std::string raw(600, 'a');
    // The leading "<" counts towards the 500, so 499 of the 600 letters remain.
    EXPECT_EQ(plan(reply(500, "<" + raw)).message, "<" + raw.substr(0, 499));
}

TEST(provider_chatgpt_error, coding_agent_table) {
    struct Row {
        std::string_view id, name, command;
        std::vector<std::string_view> arguments;
        std::optional<std::pair<std::string_view, std::string_view>> adapter;
    };
    // The rows are compared by position, so reordering the table fails here just as a changed
    // entry does. Two agents are reached through an adapter command with its package and take no
    // arguments, while the other five have no adapter and are given acp or --acp instead.
    const std::vector<Row> expected = {
        {"claude-code",
         "Claude Code",
         "claude",
         {},
         std::pair{"claude-agent-acp", "@agentclientprotocol/claude-agent-acp@0.92.0"}},
        {"codex",
         "Codex",
         "codex",
         {},
         std::pair{"codex-acp", "@agentclientprotocol/codex-acp@2.2.2"}},
        {"gemini", "Gemini CLI", "gemini", {"--acp"}, std::nullopt},
        {"copilot", "GitHub Copilot CLI", "copilot", {"--acp"}, std::nullopt},
        {"cursor", "Cursor", "cursor-agent", {"acp"}, std::nullopt},
        {"opencode", "OpenCode", "opencode", {"acp"}, std::nullopt},
        {"goose", "goose", "goose", {"acp"}, std::nullopt},
    };
    const auto table = chatgpt::coding_agent_table();
    // The sizes must agree before the loop, which indexes the table by the number of expected
    // rows.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const chatgpt::CodingAgent& a = table[i];
        const Row& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(a.id, e.id);
        EXPECT_EQ(a.name, e.name);
        EXPECT_EQ(a.command, e.command);
        EXPECT_EQ(std::vector<std::string_view>(a.arguments.begin(), a.arguments.end()),
                  e.arguments);
        // This ends the test on a mismatch, because the lines below read through the adapter.
        ASSERT_EQ(a.adapter.has_value(), e.adapter.has_value());
        if (e.adapter) {
            EXPECT_EQ(a.adapter->command, e.adapter->first);
            EXPECT_EQ(a.adapter->package, e.adapter->second);
        }
        // The addresses are compared, not the values: the lookup must hand out the table's own
        // entry, so callers hold a pointer into the table and not to a copy.
        EXPECT_EQ(chatgpt::coding_agents(e.id), &a);
    }
    EXPECT_NE(chatgpt::coding_agents("opencode"), nullptr);
    // Ids match exactly. A display name, other capitals, a leading space or an empty id gives a
    // null pointer, which callers have to check for.
    for (std::string_view id : {"OpenCode", "Codex", " goose", ""})
        EXPECT_EQ(chatgpt::coding_agents(id), nullptr) << id;
}

}  // namespace chatgpt_error_tests
}  // namespace orvella::assistant
