// The pieces of the ask turn that need no model: how each event is printed,
// the trace file's entry for one exchange, and which argument is the request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "cli/ask.hpp"

namespace cli_ask_turn {

using namespace orvella;
using assistant::AgentEvent;
using assistant::ChatgptError;
using assistant::Notice;
using assistant::ProviderRequest;
using assistant::TransportReply;

// `times` copies of one character.
std::string chars(char32_t cp, std::size_t times) {
    // The count is of characters, not bytes: 300 copies of a two-byte character make a string of
    // 600 bytes, and a count of zero gives an empty one.
    std::string out;
    while (times-- > 0) base::text::append_utf8(out, cp);
    return out;
}

TEST(ask_turn, each_event_kind_has_its_line_and_stream) {
    // The status is set separately because from_message takes only the text. The same object
    // supplies the event and the expected line, so the two cannot drift apart.
    ChatgptError unauthorised = ChatgptError::from_message("Invalid key");
    unauthorised.status = 401;
    struct Case {
        AgentEvent event;
        std::optional<cli::EventLine> line;
    };
    // A nullopt means the event prints nothing. For a finished tool the line shows the second
    // field, the description, and not the tool's name, so "run_command" appears as "layer.remove
    // {}". The last flag marks a failure and turns the tick into a cross.
    const Case cases[] = {
        {{AgentEvent::User{"Which layers?"}}, std::nullopt},
        {{AgentEvent::Assistant{"Two layers."}}, cli::EventLine{"Two layers.\n", true}},
        {{AgentEvent::ToolDone{"list_layers", "list_layers {}", "[\"roads\"]", false}},
         cli::EventLine{"  \u2713 list_layers {} \u2192 [\"roads\"]\n", false}},
        {{AgentEvent::ToolDone{"run_command", "layer.remove {}", "no such layer", true}},
         cli::EventLine{"  \u2717 layer.remove {} \u2192 no such layer\n", false}},
        {{AgentEvent::Error{unauthorised}},
         cli::EventLine{"timbrelpro-gis-cli: " + unauthorised.fmt() + "\n", false}},
        {{AgentEvent::Notice{Notice::with_two_params(assistant::agent::kRetryHttp, "status", "503",
                                                     "seconds", "2")}},
         cli::EventLine{"(The provider returned HTTP 503; trying again in 2 s.)\n", false}},
    };
    for (const Case& c : cases) {
        const auto line = cli::event_line(c.event);
        // Both sides must agree on whether there is a line before either is dereferenced; the
        // index in the message tells which kind of event disagreed.
        ASSERT_EQ(line.has_value(), c.line.has_value()) << c.event.value.index();
        if (!line) continue;
        EXPECT_EQ(line->text, c.line->text);
        EXPECT_EQ(line->to_stdout, c.line->to_stdout) << line->text;
    }
    // The table compares fmt() with itself, so this separate check is what shows that the error's
    // message is really part of the text.
    EXPECT_NE(unauthorised.fmt().find("Invalid key"), std::string::npos);
}

TEST(ask_turn, a_tool_line_shows_the_first_200_characters_of_the_result) {
    struct Case {
        std::string summary;
        std::string shown;
    };
    // In the mixed case the "x" takes one of the 200 places and leaves 199 for the arrows. A text
    // of exactly 200 is shown whole, and one of 201 loses its last character with no mark added.
    const Case cases[] = {
        {std::string(500, 'a'), std::string(200, 'a')},
        {std::string(200, 'b'), std::string(200, 'b')},
        // Two-, three- and four-byte characters are counted as one each.
        {chars(U'\u00e9', 300), chars(U'\u00e9', 200)},
        {"x" + chars(U'\u2192', 250), "x" + chars(U'\u2192', 199)},
        {chars(U'\U0001F30D', 201), chars(U'\U0001F30D', 200)},
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto line = cli::event_line({AgentEvent::ToolDone{"t", "t {}", c.summary, false}});
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, "  \u2713 t {} \u2192 " + c.shown + "\n");
        // A cut by bytes would fail here: after the one-byte "x", 199 more bytes hold 66
        // three-byte arrows and a broken piece of the next.
        EXPECT_TRUE(base::text::is_valid_utf8(line->text));
    }
}

TEST(ask_turn, a_trace_entry_holds_the_method_address_bodies_and_no_header) {
    const ProviderRequest post{"http://127.0.0.1:9/v1/chat/completions",
                               {{"Authorization", "Bearer sk-secret"}},
                               R"({"model":"m"})",
                               "POST"};
    // The byte 0xff cannot occur in valid UTF-8, so the entry has to show the replacement
    // character U+FFFD in its place.
    const TransportReply reply{200, {{"x-request-id", "req-1"}}, "ok \xff end"};
    EXPECT_EQ(cli::trace_entry(post, reply),
              "> POST http://127.0.0.1:9/v1/chat/completions\n{\"model\":\"m\"}\n"
              "< HTTP 200\nok \ufffd end\n\n");

    // There is no body at all here, which leaves an empty line between the address and the answer.
    const ProviderRequest get{
        "http://127.0.0.1:9/v1/models", {{"x-api-key", "k-secret"}}, std::nullopt, "GET"};
    const ChatgptError failure = ChatgptError::from_message("Couldn't connect");
    // When no reply came, the formatted error stands where the HTTP status and the body would be.
    EXPECT_EQ(cli::trace_entry(get, failure),
              "> GET http://127.0.0.1:9/v1/models\n\n< " + failure.fmt() + "\n\n");
    // Each request header holds the word "secret" in its value, so one search covers both entries;
    // "req-1" does the same for the reply's header.
    for (const std::string& entry :
         {cli::trace_entry(post, reply), cli::trace_entry(get, failure)}) {
        EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("req-1"), std::string::npos) << entry;
    }
}

TEST(ask_turn, the_request_is_the_first_free_argument_not_an_option_value) {
    struct Case {
        cli::Args args;
        std::optional<std::string> request;
    };
    // A leading dash does not make an argument an option: "-v" and "-x" are not known ones and
    // count as the request. In "--model --yes sentence" the model option takes "--yes" as its
    // value, which leaves "sentence".
    const Case cases[] = {
        {{"ask", "--model", "gpt", "--yes", "Add roads"}, "Add roads"},
        {{"ask", "-v"}, "-v"},
        {{"ask", "-"}, "-"},
        {{"ask", "--sample", "first", "second"}, "first"},
        {{"ask"}, std::nullopt},
        {{"ask", "--yes", "--models"}, std::nullopt},
        // Every value option's value is skipped, whatever it looks like.
        {{"ask",    "--data",     "a.geojson", "--save",     "p.ovra", "--trace",
          "t.txt",  "--project",  "q.ovra",    "--account",  "c",      "--provider",
          "custom", "--base-url", "http://x",  "--registry", "r",      "--worldview",
          "US",     "--plugin",   "p",         "--model",    "m",      "the request"},
         "the request"},
        // A value option's value that looks like an option is still its value.
        {{"ask", "--model", "--yes", "sentence"}, "sentence"},
        // "ask" itself is never the request; a free argument after a flag is.
        {{"ask", "--sample", "--yes", "-x"}, "-x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::ask_request(c.args), c.request) << base::text::join(c.args, " ");
}

}  // namespace cli_ask_turn
