// Model lists: the list request of each wire kind, the ids and the plan's
// entries read back (also from a fake server on loopback), the choice of a
// signed-in run's model and the refusal of a reasoning effort.
#include "assistant/provider/models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assistant/provider/fake_model_server.hpp"
#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace orvella::assistant::models_tests {
namespace {

using Json = nlohmann::json;
using Ids = std::vector<std::string>;
using orvella::tests::FakeModelServer;
using orvella::tests::FakeReply;

// The URL and the key are stored just as given, spaces and line ends included, so that trimming
// them is left to the code under test.
AssistantConfig config_of(std::string_view provider, std::string_view base_url,
                          std::string_view key) {
    AssistantConfig config;
    config.provider = std::string(provider);
    config.base_url = std::string(base_url);
    config.api_key = std::string(key);
    return config;
}

TransportReply reply_of(std::uint16_t status, std::string body) {
    TransportReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// Gives the ids, or fails the test with the parser's error text and goes on with an empty list.
// The std::get in the message runs only when the expectation fails, when the variant does hold the
// error; on success it would throw.
Ids ids_of(const std::variant<Ids, std::string>& parsed) {
    EXPECT_TRUE(std::holds_alternative<Ids>(parsed)) << std::get<std::string>(parsed);
    const auto* ids = std::get_if<Ids>(&parsed);
    return ids ? *ids : Ids{};
}

// Works like ids_of for the plan's entries, where the error is a ChatgptError and its fmt() text
// goes into the failure message.
std::vector<ModelEntry> entries_of(const std::variant<std::vector<ModelEntry>, ChatgptError>& p) {
    EXPECT_TRUE(std::holds_alternative<std::vector<ModelEntry>>(p))
        << std::get<ChatgptError>(p).fmt();
    const auto* entries = std::get_if<std::vector<ModelEntry>>(&p);
    return entries ? *entries : std::vector<ModelEntry>{};
}

// For literals that are known to be JSON: the value is taken without checking the parse. The test
// of the plan's errors calls the parser itself, since some of its bodies aren't JSON.
Json json_of(std::string_view text) {
    return base::json::parse(text).value();
}

TEST(provider_models, the_list_request_of_each_kind) {
    struct Case {
        std::string_view provider;
        std::string_view base_url;
        std::string_view key;
        std::string_view url;
        std::vector<Header> headers;
    };
    // The base URL loses its outer spaces and its trailing slashes, two of them in the gemini row,
    // and the key is trimmed as well. Anthropic's base URL has no version, so its path adds
    // /v1/models where the others add /models. An ollama key that is blank after trimming sends no
    // header at all, and an unknown provider is treated like an OpenAI-style one with a Bearer
    // key.
    const Case cases[] = {
        {"anthropic",
         " https://a.example/ ",
         "sk-a\n",
         "https://a.example/v1/models?limit=1000",
         {{"x-api-key", "sk-a"},
          {"anthropic-version", "2023-06-01"},
          {"anthropic-dangerous-direct-browser-access", "true"}}},
        {"gemini",
         "https://g.example/v1beta//",
         " gk ",
         "https://g.example/v1beta/models?pageSize=1000",
         {{"x-goog-api-key", "gk"}}},
        {"openai",
         "https://o.example/v1",
         "sk-o",
         "https://o.example/v1/models",
         {{"Authorization", "Bearer sk-o"}}},
        {"ollama", "http://127.0.0.1:11434/v1/", "", "http://127.0.0.1:11434/v1/models", {}},
        {"ollama", "http://127.0.0.1:11434/v1", " ", "http://127.0.0.1:11434/v1/models", {}},
        {"ollama",
         "http://127.0.0.1:11434/v1",
         "k",
         "http://127.0.0.1:11434/v1/models",
         {{"Authorization", "Bearer k"}}},
        // The plan always sends its Authorization header, an empty key too.
        {"chatgpt",
         "https://c.example/codex/",
         "",
         "https://c.example/codex/models",
         {{"Authorization", "Bearer "}}},
        {"chatgpt",
         "https://c.example/codex",
         " tok ",
         "https://c.example/codex/models",
         {{"Authorization", "Bearer tok"}}},
        {"no-such-provider",
         "https://x.example",
         "k",
         "https://x.example/models",
         {{"Authorization", "Bearer k"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + std::string(c.base_url));
        const ProviderRequest request =
            provider::models_request(config_of(c.provider, c.base_url, c.key));
        EXPECT_EQ(request.method, "GET");
        EXPECT_FALSE(request.body.has_value());
        EXPECT_EQ(request.url, c.url);
        // The whole list is compared, so an additional header or another order fails too.
        EXPECT_EQ(request.headers, c.headers);
    }
}

TEST(provider_models, ids_of_each_kind) {
    // Chat and Anthropic lists share this shape. Elements without a string id are skipped, and the
    // rest come back sorted and without repeats: b, a, b gives a, b.
    constexpr std::string_view kChatList =
        R"({"data": [{"id": "b"}, {"id": "a"}, {"id": "b"}, {"name": "c"}, 5, {"id": 7}]})";
    // The models/ prefix is removed even when it is doubled, and repeats are merged after that:
    // "models/gemini-b" and "gemini-b" become one id. A model needs generateContent inside an
    // array of methods, so gemini-c, which has another method, and gemini-d, whose methods are a
    // plain string, are left out, as is the element without a name.
    constexpr std::string_view kGeminiList = R"({"models": [
        {"name": "models/gemini-b", "supportedGenerationMethods": ["countTokens", "generateContent"]},
        {"name": "models/gemini-c", "supportedGenerationMethods": ["embedContent"]},
        {"name": "models/models/gemini-a", "supportedGenerationMethods": ["generateContent"]},
        {"name": "gemini-b", "supportedGenerationMethods": ["generateContent"]},
        {"name": "models/gemini-d", "supportedGenerationMethods": "generateContent"},
        {"supportedGenerationMethods": ["generateContent"]}]})";
    // Visibility must be exactly "list", so "hide" and "List" are dropped, and so are the element
    // without a slug and the bare string.
    constexpr std::string_view kPlanList = R"({"models": [
        {"slug": "z", "visibility": "list"}, {"slug": "a", "visibility": "hide"},
        {"slug": "b", "visibility": "list"}, {"slug": "z", "visibility": "list"},
        {"slug": "c", "visibility": "List"}, {"visibility": "list"}, "d"]})";
    struct Case {
        WireKind wire;
        std::string_view body;
        Ids ids;
    };
    const Case cases[] = {
        {WireKind::Chat, kChatList, {"a", "b"}},
        {WireKind::Anthropic, kChatList, {"a", "b"}},
        {WireKind::Gemini, kGeminiList, {"gemini-a", "gemini-b"}},
        // The plan's order stays, repeats included.
        {WireKind::Responses, kPlanList, {"z", "b", "z"}},
        // A missing or malformed list member is an empty list, not an error.
        {WireKind::Chat, R"({"data": {"id": "a"}})", {}},
        {WireKind::Chat, R"({"models": [{"id": "a"}]})", {}},
        {WireKind::Gemini, R"({"data": [{"id": "a"}]})", {}},
        {WireKind::Responses, R"([{"slug": "z", "visibility": "list"}])", {}},
        {WireKind::Anthropic, "null", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(ids_of(provider::parse_models(c.wire, reply_of(200, std::string(c.body)))),
                  c.ids);
    }
}

TEST(provider_models, unreadable_and_failed_lists) {
    struct Case {
        std::uint16_t status;
        std::string_view body;
        std::string_view error;
    };
    // A body that isn't JSON gives a different text for a successful status than for a failed one.
    // For a failed status the message comes from error.message or from detail, and without either
    // it is the status followed by the trimmed body.
    const Case cases[] = {
        {200, "<html>", "the provider sent something that isn't JSON: <html>"},
        {502, " bad gateway \n", "HTTP 502: bad gateway"},
        {401, R"({"error": {"message": "invalid x-api-key"}})", "invalid x-api-key"},
        {404, R"({"detail": "no such route"})", "no such route"},
        // A failed status with no message reads like an unreadable reply.
        {500, R"({"data": []})", R"(HTTP 500: {"data": []})"},
    };
    // The same cases run for the four wire kinds because the error text must not depend on the
    // kind.
    for (const WireKind wire :
         {WireKind::Chat, WireKind::Responses, WireKind::Anthropic, WireKind::Gemini})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.body);
            const auto parsed =
                provider::parse_models(wire, reply_of(c.status, std::string(c.body)));
            // This has to be an ASSERT: std::get on the next line would throw if the reply had
            // been read as a list.
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), c.error);
        }
}

TEST(provider_models, a_list_keeps_its_first_2000) {
    Json data = Json::array();
    Json plan = Json::array();
    // The ids are added from highest to lowest, so the results show whether a list was sorted
    // before it was cut to the limit.
    for (int i = 2499; i >= 0; --i) {
        char id[8];
        // Padding to four digits makes the order of the texts the order of the numbers; with the
        // letter and the final null an id takes 6 of the 8 bytes.
        std::snprintf(id, sizeof id, "m%04d", i);
        data.push_back({{"id", id}});
        plan.push_back({{"slug", id}, {"visibility", "list"}});
    }
    const Ids chat =
        ids_of(provider::parse_models(WireKind::Chat, reply_of(200, Json{{"data", data}}.dump())));
    // 2500 ids are sorted first and cut to 2000 afterwards, which leaves m0000 to m1999. Cutting
    // first would have left m0500 to m2499.
    ASSERT_EQ(chat.size(), provider::kModelListLimit);
    EXPECT_TRUE(std::ranges::is_sorted(chat));
    EXPECT_EQ(chat.front(), "m0000");
    EXPECT_EQ(chat.back(), "m1999");

    const std::string plan_body = Json{{"models", plan}}.dump();
    // The plan's list is cut in the order it was sent, so the first 2000 run from m2499 down to
    // m0500.
    const Ids slugs = ids_of(provider::parse_models(WireKind::Responses, reply_of(200, plan_body)));
    ASSERT_EQ(slugs.size(), provider::kModelListLimit);
    EXPECT_EQ(slugs.front(), "m2499");
    EXPECT_EQ(slugs.back(), "m0500");

    // The reader of full entries must apply the same limit and order as the reader of ids, or the
    // two would disagree about one reply.
    const auto entries = entries_of(provider::parse_model_list(reply_of(200, plan_body)));
    ASSERT_EQ(entries.size(), provider::kModelListLimit);
    EXPECT_EQ(entries.front().slug, "m2499");
    EXPECT_EQ(entries.back().slug, "m0500");
}

TEST(provider_models, plan_entries) {
    struct Case {
        std::string_view element;
        std::optional<ModelEntry> entry;
    };
    // The third field of an entry is the reasoning support: 0 for no, 1 for yes, 2 when the
    // element doesn't tell. A boolean supports_reasoning wins over the levels. Without one, an
    // empty array of levels gives 0 and a filled one gives 1; values of the wrong type, such as
    // the number 1 or the text "low", count as missing and give 2. The display name falls back to
    // the slug, but without a string slug there is no entry.
    const Case cases[] = {
        {R"({"slug": "m", "supported_reasoning_levels": []})", ModelEntry{"m", "m", 0}},
        {R"({"slug": "m", "supported_reasoning_levels": [{"effort": "low"}]})",
         ModelEntry{"m", "m", 1}},
        {R"({"slug": "m"})", ModelEntry{"m", "m", 2}},
        {R"({"slug": "m", "supports_reasoning": false, "supported_reasoning_levels": ["low"]})",
         ModelEntry{"m", "m", 0}},
        {R"({"slug": "m", "supports_reasoning": true, "supported_reasoning_levels": []})",
         ModelEntry{"m", "m", 1}},
        {R"({"slug": "m", "supports_reasoning": 1, "supported_reasoning_levels": "low"})",
         ModelEntry{"m", "m", 2}},
        {R"({"slug": "m", "display_name": "Model M"})", ModelEntry{"m", "Model M", 2}},
        {R"({"slug": "m", "display_name": 5})", ModelEntry{"m", "m", 2}},
        {R"({"slug": 5, "display_name": "Five"})", std::nullopt},
        {R"({"display_name": "None"})", std::nullopt},
        {R"("m")", std::nullopt},
        {R"(["m"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // None of these elements has a visibility and yet several give an entry: model_entry
        // doesn't filter by it, that happens in parse_model_list.
        EXPECT_EQ(provider::model_entry(json_of(c.element)), c.entry);
    }
}

TEST(provider_models, listed_entries_of_the_plan) {
    struct Case {
        std::string_view body;
        std::vector<ModelEntry> entries;
    };
    // Only elements whose visibility is exactly "list" get through, and those without a slug are
    // skipped. In the long row a and d remain, with supports_reasoning giving a 1 and the lack of
    // any hint giving d 2. A plan that hides everything, or whose models member is missing or no
    // array, gives an empty list and not an error.
    const Case cases[] = {
        {R"({"models": [{"slug": "a", "visibility": "hide"}, {"slug": "b", "visibility": "hide"}]})",
         {}},
        {R"({"models": [{"slug": "a", "visibility": "list", "supports_reasoning": true},
                        {"slug": "b", "visibility": "hidden"},
                        {"slug": "c", "visibility": "List"},
                        {"visibility": "list"},
                        7,
                        {"slug": "d", "visibility": "list", "display_name": "D"}]})",
         {{"a", "a", 1}, {"d", "D", 2}}},
        {R"({"models": {"slug": "a", "visibility": "list"}})", {}},
        {R"({"data": [{"slug": "a", "visibility": "list"}]})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(entries_of(provider::parse_model_list(reply_of(200, std::string(c.body)))),
                  c.entries);
    }
}

TEST(provider_models, the_plans_list_fails_with_the_plans_error) {
    struct Case {
        std::uint16_t status;
        std::string_view body;
        std::string_view message;
    };
    // Unlike parse_models, the plan's reader adds no "HTTP 502:" in front: a body that isn't JSON
    // becomes the message as it stands, even under status 200. A JSON body gives its error.message
    // or its detail, and a fixed sentence when it has neither, as in the last row.
    const Case cases[] = {
        {200, "not json", "not json"},
        {502, "<html>gateway</html>", "<html>gateway</html>"},
        {401, R"({"error": {"message": "token expired", "code": "token_expired"}})",
         "token expired"},
        {403, R"({"detail": "not on this plan"})", "not on this plan"},
        {500, R"({"models": []})", "the model's reply failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TransportReply reply = reply_of(c.status, std::string(c.body));
        // The request id of the error is read from this reply header, not from the body.
        reply.headers = {{"x-request-id", "req-1"}};
        const auto parsed = provider::parse_model_list(reply);
        ASSERT_TRUE(std::holds_alternative<ChatgptError>(parsed));
        const ChatgptError& error = std::get<ChatgptError>(parsed);
        const auto body = base::json::parse(c.body);
        // The error must be the one plan_error builds for the same reply, with a null value in
        // place of a body that isn't JSON. The fixed values below are needed as well, since this
        // comparison alone would also pass if both sides were wrong in the same way.
        EXPECT_EQ(error, chatgpt::plan_error(body ? body.value() : Json(), reply));
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.request_id, "req-1");
    }
}

TEST(provider_models, entry_rules_of_the_plan_and_gemini) {
    struct Case {
        std::string_view entry;
        std::optional<std::string> plan;
        std::optional<std::string> gemini;
    };
    // Both readers get each element, so the table also shows that neither is misled by the other's
    // members: the object that has both sets gives "m" to the plan and "n" to Gemini. Visibility
    // and method names are compared exactly, with regard to case and spaces.
    const Case cases[] = {
        {R"({"slug": "m", "visibility": "list"})", "m", std::nullopt},
        {R"({"slug": "m", "visibility": "hidden"})", std::nullopt, std::nullopt},
        {R"({"slug": "m", "visibility": "List"})", std::nullopt, std::nullopt},
        {R"({"slug": "m", "visibility": " list"})", std::nullopt, std::nullopt},
        {R"({"visibility": "list"})", std::nullopt, std::nullopt},
        {R"({"slug": ["m"], "visibility": "list"})", std::nullopt, std::nullopt},
        {R"({"name": "models/g", "supportedGenerationMethods": ["generateContent"]})", std::nullopt,
         "models/g"},
        {R"({"name": "models/g", "supportedGenerationMethods": ["countTokens"]})", std::nullopt,
         std::nullopt},
        {R"({"name": "models/g", "supportedGenerationMethods": ["countTokens", "generateContent"]})",
         std::nullopt, "models/g"},
        {R"({"name": "models/g", "supportedGenerationMethods": ["GenerateContent"]})", std::nullopt,
         std::nullopt},
        {R"({"name": "models/g", "supportedGenerationMethods": "generateContent"})", std::nullopt,
         std::nullopt},
        {R"({"name": 3, "supportedGenerationMethods": ["generateContent"]})", std::nullopt,
         std::nullopt},
        {R"({"slug": "m", "visibility": "list", "name": "n",
             "supportedGenerationMethods": ["generateContent"]})",
         "m", "n"},
        {R"(["generateContent"])", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const Json entry = json_of(c.entry);
        EXPECT_EQ(chatgpt::parse_model_entry(entry), c.plan);
        // The name keeps its models/ prefix here; parse_models is where the ids lose it.
        EXPECT_EQ(gemini::parse_model_entry(entry), c.gemini);
    }
}

TEST(provider_models, choosing_the_model_of_a_signed_in_run) {
    // The slug b appears twice with different reasoning support, so the result shows which of the
    // two entries was used.
    const std::vector<ModelEntry> ab = {{"a", "A", 0}, {"b", "B", 1}, {"b", "B again", 0}};
    struct Case {
        std::vector<ModelEntry> entries;
        std::string_view model;
        bool keep;
        std::string_view chosen;
        std::uint8_t reasoning;
    };
    // A listed model stays and takes the reasoning support of its entry, whatever keep says. One
    // that isn't listed stays with support 2 if keep is set or the list is empty; otherwise the
    // first entry replaces it, so "c" becomes "a" with 0. "B" is a display name and not a slug, so
    // it counts as not listed.
    const Case cases[] = {
        {{}, "c", false, "c", 2}, {{}, "c", true, "c", 2},
        {ab, "b", false, "b", 1},  // the first entry of that slug
        {ab, "b", true, "b", 1},  {ab, "c", false, "a", 0},
        {ab, "c", true, "c", 2},  {ab, "B", false, "a", 0},  // slugs compare exactly
        {ab, "", false, "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.keep ? " kept" : ""));
        AssistantConfig config = config_of("chatgpt", "https://c.example", "");
        config.model = std::string(c.model);
        // Starts from 1 so that the rows that expect 0 or 2 fail if choose_model leaves the old
        // value in place.
        config.reasoning_support = 1;
        config.choose_model(c.entries, c.keep);
        EXPECT_EQ(config.model, c.chosen);
        EXPECT_EQ(config.reasoning_support, c.reasoning);
    }
}

TEST(provider_models, refusals_of_the_reasoning_effort) {
    struct Case {
        std::optional<std::uint16_t> status;
        std::string_view message;
        std::optional<std::string> param;
        bool refused;
    };
    // A refusal needs status 400 and the parameter's name in one of two places: in the message,
    // where case doesn't matter, or as the exact value of param. The same texts under 422 or
    // without a status don't count, and neither do spellings with a space or a dot in place of the
    // underscore.
    const Case cases[] = {
        {400, "Unsupported parameter: 'REASONING_EFFORT' is not supported", std::nullopt, true},
        {400, "Unsupported value for reasoning_effort", std::nullopt, true},
        {400, "Unsupported value", "reasoning_effort", true},
        {422, "Unsupported parameter: 'REASONING_EFFORT'", std::nullopt, false},
        {422, "bad", "reasoning_effort", false},
        {std::nullopt, "reasoning_effort", "reasoning_effort", false},
        {400, "Unsupported parameter: 'temperature'", "temperature", false},
        {400, "reasoning effort", "reasoning.effort", false},
        {400, "bad", "Reasoning_effort", false},  // the parameter compares exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ChatgptError error = ChatgptError::from_message(std::string(c.message));
        error.status = c.status;
        error.param = c.param;
        EXPECT_EQ(provider::rejects_reasoning_effort(error), c.refused);
    }
}

// --- The list requests sent to a fake server on loopback ---

const std::string& header(const FakeModelServer::Request& r, std::string_view name) {
    // Being static, this empty text outlives the call, so a reference to it can be returned. A
    // missing header therefore reads like an empty one, and has_header tells the two apart. A
    // found value is a reference into the request, which must outlive it.
    static const std::string kNone;
    for (const auto& [n, v] : r.headers)
        if (base::text::eq_ignore_ascii_case(n, name)) return v;
    return kNone;
}

// Compares names without regard to case, as HTTP header names are, so a test for an absent header
// can't pass just because the name was sent in another case.
bool has_header(const FakeModelServer::Request& r, std::string_view name) {
    return std::ranges::any_of(
        r.headers, [&](const auto& h) { return base::text::eq_ignore_ascii_case(h.first, name); });
}

// Sends the configured provider's list request to `server` and gives the
// request as the server saw it and the reply.
std::pair<FakeModelServer::Request, TransportReply> exchange(FakeModelServer& server,
                                                             const AssistantConfig& config) {
    const SendResult sent =
        transport::send(provider::models_request(config), std::chrono::seconds(30));
    EXPECT_TRUE(std::holds_alternative<TransportReply>(sent)) << std::get<ChatgptError>(sent).fmt();
    const auto log = server.requests();
    // The log must hold this one request, so exchange needs a server that hasn't been asked
    // anything before.
    EXPECT_EQ(log.size(), 1u);
    const auto* reply = std::get_if<TransportReply>(&sent);
    // After a failed send the caller gets empty defaults, so its own checks fail one by one and no
    // missing value is read.
    return {log.empty() ? FakeModelServer::Request{} : log.back(),
            reply ? *reply : TransportReply{}};
}

TEST(provider_models, anthropic_list_from_a_server) {
    FakeModelServer server;
    server.script({FakeReply::json(
        R"({"data": [{"id": "claude-b", "type": "model"}, {"id": "claude-a", "type": "model"}],
            "has_more": false})")});
    // The base URL ends in an added slash and the key in a line end. Neither may reach the server:
    // the path must be exactly /v1/models and the header value exactly sk-ant.
    const auto [got, reply] =
        exchange(server, config_of("anthropic", server.url("/") + "/", "sk-ant\n"));
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.path, "/v1/models");
    EXPECT_EQ(got.query, "limit=1000");
    EXPECT_EQ(header(got, "x-api-key"), "sk-ant");
    EXPECT_EQ(header(got, "anthropic-version"), "2023-06-01");
    EXPECT_EQ(header(got, "anthropic-dangerous-direct-browser-access"), "true");
    // This kind sends its key in x-api-key alone; an Authorization header would mean that the
    // Bearer form of the other kinds was added too.
    EXPECT_FALSE(has_header(got, "Authorization"));
    EXPECT_EQ(header(got, "User-Agent"), transport::kUserAgent);
    EXPECT_EQ(got.body, "");
    // The server lists claude-b first, so this order shows that the ids were sorted.
    EXPECT_EQ(ids_of(provider::parse_models(WireKind::Anthropic, reply)),
              (Ids{"claude-a", "claude-b"}));
}

TEST(provider_models, gemini_list_from_a_server) {
    FakeModelServer server;
    server.script({FakeReply::json(R"({"models": [
        {"name": "models/gemini-pro", "supportedGenerationMethods": ["generateContent", "countTokens"]},
        {"name": "models/embedding", "supportedGenerationMethods": ["embedContent"]},
        {"name": "models/gemini-flash", "supportedGenerationMethods": ["countTokens", "generateContent"]}]})")});
    const auto [got, reply] = exchange(server, config_of("gemini", server.url("/v1beta"), " gk "));
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.path, "/v1beta/models");
    // The server reports the query apart from the path, so the page size is checked here and not
    // as part of the path above.
    EXPECT_EQ(got.query, "pageSize=1000");
    EXPECT_EQ(header(got, "x-goog-api-key"), "gk");
    EXPECT_FALSE(has_header(got, "Authorization"));
    // The embedding model lacks generateContent and is left out; the other two lose their prefix
    // and are sorted.
    EXPECT_EQ(ids_of(provider::parse_models(WireKind::Gemini, reply)),
              (Ids{"gemini-flash", "gemini-pro"}));
}

TEST(provider_models, chat_lists_from_a_server_with_and_without_a_key) {
    struct Case {
        std::string_view provider;
        std::string_view key;
        std::string_view authorization;  // empty: no such header
    };
    const Case cases[] = {
        {"ollama", "", ""},
        {"ollama", "local-key", "Bearer local-key"},
        {"openai", " sk-o ", "Bearer sk-o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + std::string(c.key));
        // A new server for each case keeps its log at one request, as exchange expects.
        FakeModelServer server;
        server.script({FakeReply::json(
            R"({"object": "list", "data": [{"id": "qwen3"}, {"id": "llama4"}, {"id": "qwen3"}]})")});
        const auto [got, reply] = exchange(server, config_of(c.provider, server.url("/v1"), c.key));
        EXPECT_EQ(got.method, "GET");
        EXPECT_EQ(got.path, "/v1/models");
        EXPECT_EQ(got.query, "");
        // This check is needed beside the next one, which would also accept an Authorization
        // header with an empty value when there is no key.
        EXPECT_EQ(has_header(got, "Authorization"), !c.authorization.empty());
        EXPECT_EQ(header(got, "Authorization"), c.authorization);
        EXPECT_FALSE(has_header(got, "x-api-key"));
        // The repeated qwen3 is merged and the ids are sorted, as for the literal chat lists
        // above.
        EXPECT_EQ(ids_of(provider::parse_models(WireKind::Chat, reply)), (Ids{"llama4", "qwen3"}));
    }
}

TEST(provider_models, plan_list_from_a_server) {
    FakeModelServer server;
    server.script({FakeReply::json(R"({"models": [
        {"slug": "gpt-5.5", "display_name": "GPT-5.5", "visibility": "list",
         "supported_reasoning_levels": [{"effort": "low"}, {"effort": "high"}]},
        {"slug": "gpt-internal", "visibility": "hide", "supports_reasoning": true},
        {"slug": "gpt-5.5-mini", "visibility": "list", "supported_reasoning_levels": []}]})")});
    const auto [got, reply] = exchange(server, config_of("chatgpt", server.url("/codex/"), "tok"));
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.path, "/codex/models");
    EXPECT_EQ(got.query, "");
    EXPECT_EQ(header(got, "Authorization"), "Bearer tok");
    // The ids keep the server's order. The hidden model is left out although it supports
    // reasoning.
    EXPECT_EQ(ids_of(provider::parse_models(WireKind::Responses, reply)),
              (Ids{"gpt-5.5", "gpt-5.5-mini"}));
    // Two reasoning levels give support 1 and an empty array gives 0. The second model has no
    // display name, so its slug is repeated.
    const std::vector<ModelEntry> entries = {{"gpt-5.5", "GPT-5.5", 1},
                                             {"gpt-5.5-mini", "gpt-5.5-mini", 0}};
    EXPECT_EQ(entries_of(provider::parse_model_list(reply)), entries);

    server.script(
        {FakeReply::json(R"({"detail": "Unauthorized"})", 401).header("x-request-id", "req-9")});
    // Sent without exchange, which would fail here because the log of this server already holds
    // the first request.
    const SendResult sent =
        transport::send(provider::models_request(config_of("chatgpt", server.url("/codex"), "tok")),
                        std::chrono::seconds(30));
    // A 401 is still a delivered reply, so the send succeeds; it is parse_model_list that turns
    // the failed status into a ChatgptError.
    ASSERT_TRUE(std::holds_alternative<TransportReply>(sent));
    EXPECT_EQ(server.requests().size(), 2u);
    const TransportReply& failed = std::get<TransportReply>(sent);
    const auto parsed = provider::parse_model_list(failed);
    ASSERT_TRUE(std::holds_alternative<ChatgptError>(parsed));
    // The message comes from the detail member, while the status and the request id come from the
    // reply around the body.
    EXPECT_EQ(std::get<ChatgptError>(parsed).message, "Unauthorized");
    EXPECT_EQ(std::get<ChatgptError>(parsed).status, 401);
    EXPECT_EQ(std::get<ChatgptError>(parsed).request_id, "req-9");
}

}  // namespace
}  // namespace orvella::assistant::models_tests
