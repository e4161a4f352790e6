/*
 * Runs tables of inputs through the code that words failures for the user and checks the exact
 * text. Notices are filled from a template and named parameters, and the refusal text is built on
 * top of them. Error bodies, replies that aren't JSON and response headers give the message and
 * request id. The tests need no network, share no state and can run in any order.
 */
#include "assistant/provider/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/provider/notice.hpp"

namespace orvella::assistant {
namespace errors_tests {

// The template is filled in one pass from left to right, so an inserted value isn't scanned again:
// "{why} {reason}" put in for reason comes out as it is. A name without a parameter, an unclosed
// brace and the doubled "{{x}}" stay as written, while an empty name does match "{}".
TEST(provider_notice, render) {
    const struct {
        Notice notice;
        std::string expected;
    } cases[] = {
        {Notice{{}, "Stopped: {reason}."}, "Stopped: {reason}."},
        {Notice::with_param("Stopped: {reason}.", "reason", "{why} {reason}"),
         "Stopped: {why} {reason}."},
        {Notice::with_param("tail {open", "open", "x"), "tail {open"},
        {Notice::with_param("a {x} b {y} {x}", "x", "1"), "a 1 b {y} 1"},
        {Notice::with_two_params("{b}{a}", "a", "A", "b", "B"), "BA"},
        {Notice::with_param("{}", "", "empty"), "empty"},
        {Notice::with_param("{{x}}", "x", "v"), "{{x}}"},
        {Notice::with_param("}{x}{", "x", "v"), "}v{"},
        {Notice::plain("{text} and {braces}"), "{text} and {braces}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.notice.render(), c.expected) << c.notice.template_text;
}

// Both pairs stay in params though the second is unused. Plain text travels as the value of
// "{text}", which is why braces in it survive rendering.
TEST(provider_notice, first_pair_of_a_name_wins) {
    const Notice n = Notice::with_two_params("{x}", "x", "first", "x", "second");
    EXPECT_EQ(n.render(), "first");
    EXPECT_EQ(n.params.size(), 2u);
    EXPECT_EQ(Notice::plain("t").template_text, "{text}");
}

// A missing, empty or blank reason, the em space U+2003 included, gives the sentence without a
// reason and no parameters. Any other reason is kept with its outer spaces and passed as a
// parameter, so the template stays constant.
TEST(provider_notice, declined_text) {
    const struct {
        std::optional<std::string_view> why;
        std::string expected;
        std::string_view template_text;
    } cases[] = {
        {std::nullopt, "The model declined this request.", "The model declined this request."},
        {"", "The model declined this request.", "The model declined this request."},
        {"   ", "The model declined this request.", "The model declined this request."},
        {"\u2003\n", "The model declined this request.", "The model declined this request."},
        {"  unsafe  ", "The model declined this request:   unsafe  ",
         "The model declined this request: {why}"},
        {"{why}", "The model declined this request: {why}",
         "The model declined this request: {why}"},
    };
    for (const auto& c : cases) {
        const Notice n = provider::declined_text(c.why);
        EXPECT_EQ(n.render(), c.expected);
        EXPECT_EQ(n.template_text, c.template_text);
        EXPECT_EQ(n.params.empty(), c.template_text == "The model declined this request.");
    }
}

// Once "error" is present, "detail" isn't consulted, even if "error" is null or its message is a
// number. A top-level "message" is ignored, and long text is cut to 500 characters.
TEST(provider_errors, error_message) {
    const std::string long_message(600, 'm');
    const struct {
        nlohmann::json value;
        std::optional<std::string> expected;
    } cases[] = {
        {{{"error", {{"message", 42}}}, {"detail", "d"}}, std::nullopt},
        {{{"detail", {{"message", "m"}}}}, "m"},
        {{{"error", "quota"}}, "quota"},
        {{{"error", {{"message", "inner"}}}, {"detail", "d"}}, "inner"},
        {{{"error", nullptr}, {"detail", "d"}}, std::nullopt},
        {{{"detail", "plain"}}, "plain"},
        {{{"detail", 5}}, std::nullopt},
        {{{"message", "top"}}, std::nullopt},
        {nlohmann::json::array({"error"}), std::nullopt},
        {"error", std::nullopt},
        {{{"error", {{"message", long_message}}}}, long_message.substr(0, 500)},
        {{{"detail", long_message}}, long_message.substr(0, 500)},
    };
    for (const auto& c : cases) EXPECT_EQ(provider::error_message(c.value), c.expected) << c.value;
}

// Statuses 200 to 299 get the "isn't JSON" wording with spaces kept; the others get "HTTP n" and
// trimmed text. The cut comes before the trim: 300 characters of the page less its 2 leading
// spaces leave 298. A broken UTF-8 byte becomes U+FFFD.
TEST(provider_errors, unreadable_reply) {
    const std::string page = "  <html>" + std::string(400, 'x') + "</html>";
    const struct {
        TransportReply reply;
        std::string expected;
    } cases[] = {
        {{502, {}, page}, "HTTP 502: " + page.substr(2, 298)},
        {{200, {}, "<p>hi</p> "}, "the provider sent something that isn't JSON: <p>hi</p> "},
        {{299, {}, " x"}, "the provider sent something that isn't JSON:  x"},
        {{199, {}, " x "}, "HTTP 199: x"},
        {{300, {}, ""}, "HTTP 300: "},
        {{200, {}, "\xc3("}, "the provider sent something that isn't JSON: \xef\xbf\xbd("},
    };
    for (const auto& c : cases) EXPECT_EQ(provider::unreadable_reply(c.reply), c.expected);
}

// Position in the list doesn't matter, the name does. Names are matched in lower case, so
// "X-Request-Id" finds nothing.
TEST(provider_errors, request_id_preference) {
    using Headers = std::vector<Header>;
    const struct {
        Headers headers;
        std::optional<std::string> expected;
    } cases[] = {
        {{{"request-id", "plain"}, {"x-request-id", "x"}}, "x"},
        {{{"request-id", "plain"}, {"x-oai-request-id", "oai"}}, "oai"},
        {{{"x-oai-request-id", "oai"}, {"openai-request-id", "openai"}}, "openai"},
        {{{"request-id", "plain"}}, "plain"},
        {{{"X-Request-Id", "upper"}, {"retry-after", "1"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(transport::request_id(c.headers), c.expected);
}

}  // namespace errors_tests
}  // namespace orvella::assistant
