// Compaction's tools: the overflow test, slimming, the history measure, the
// bounded transcript and the installed summary.
#include "assistant/agent/compaction.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assistant/provider/request.hpp"
#include "base/text.hpp"

namespace orvella::assistant::agent_compaction_tests {
namespace {

using Item = ConversationItem;

Item user(std::string text) {
    return Item{Item::User{std::move(text)}};
}
Item answer(std::string text, std::vector<ToolCall> calls = {}) {
    return Item{Item::Assistant{std::move(text), std::move(calls), std::nullopt, nullptr}};
}
// The text is fixed so that a test can see that only the stored provider form was edited.
Item stored(WireKind kind, nlohmann::json native) {
    return Item{Item::Assistant{"text", {}, kind, std::move(native)}};
}
Item results(std::vector<ToolResult> list) {
    return Item{Item::ToolResults{std::move(list)}};
}
ToolResult result(std::string name, std::string output, bool is_error = false) {
    return ToolResult{"call_1", std::move(name), std::move(output), is_error};
}
// The count is of pieces and not of bytes: ten times "é" is 20 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct OverflowCase {
    const char* name;
    // Empty when the error came without an HTTP status, which is a case of its own and not the
    // same as 200.
    std::optional<std::uint16_t> status;
    std::optional<std::string> code;
    std::string message;
    bool overflow;
};

// A known phrase or code counts when there is no status, or with 200, 400 and 413. It does not
// count with 429 or 500, even if the wording matches, so a rate limit or a server fault does not
// set off a compaction.
TEST(agent_compaction, tells_an_overflow_from_the_error) {
    // The phrase search ignores case. The last row matches in neither field alone: "context" is in
    // the code and "length" in the message, so the two have to be searched as one text.
    const OverflowCase cases[] = {
        {"code under 400", 400, "context_length_exceeded", "anything", true},
        {"413 in capitals", 413, std::nullopt, "Prompt IS Too Long: 300000 tokens", true},
        {"429 with a phrase", 429, std::nullopt, "context length exceeded", false},
        {"429 with the code", 429, "context_length_exceeded", "", false},
        {"no status", std::nullopt, std::nullopt, "the input token count exceeds", true},
        {"stream error event", 200, std::nullopt, "Your context window is full", true},
        {"last phrase", 400, std::nullopt, "request exceeds the available context size", true},
        {"400 other", 400, "invalid_request", "bad tool schema", false},
        {"500 phrase", 500, std::nullopt, "too many input tokens", false},
        {"phrase across code and message", 400, "context", "length", true},
    };
    for (const OverflowCase& c : cases) {
        ChatgptError error = ChatgptError::from_message(c.message);
        error.status = c.status;
        error.code = c.code;
        EXPECT_EQ(is_context_overflow(error), c.overflow) << c.name;
    }
}

TEST(agent_compaction, trims_long_tool_outputs_at_character_starts) {
    struct Case {
        const char* name;
        std::string output;
        std::string expected;
    };
    // The marker is 14 bytes long, since "…" takes three. It counts towards the limit of 1500,
    // which leaves 1486 bytes for the output itself.
    const std::string trimmed = " … [trimmed]";
    // The third row has 1485 letters and then two-byte characters. A cut at 1486 would split the
    // first of them, so it moves back and the result has 1499 bytes. In the fourth row byte 1486
    // starts a character and the cut stays.
    const Case cases[] = {
        {"1500 bytes stay", std::string(1500, 'a'), std::string(1500, 'a')},
        {"1501 bytes", std::string(1501, 'a'), std::string(1486, 'a') + trimmed},
        // "é" over bytes 1485 and 1486: the cut moves back to its start.
        {"cut inside a character", std::string(1485, 'a') + repeat("é", 10),
         std::string(1485, 'a') + trimmed},
        {"cut at a character start", std::string(1486, 'a') + repeat("é", 10),
         std::string(1486, 'a') + trimmed},
    };
    for (const Case& c : cases) {
        std::vector<Item> items = {user("question"), results({result("run", c.output)})};
        const bool changed = agent::trim_tool_results(items);
        const auto& out = std::get<Item::ToolResults>(items[1].value).results[0].output;
        EXPECT_EQ(out, c.expected) << c.name;
        // The return value tells the caller whether anything got shorter, which decides if sending
        // again is worthwhile.
        EXPECT_EQ(changed, c.output != c.expected) << c.name;
        EXPECT_LE(out.size(), 1500u) << c.name;
        EXPECT_EQ(std::get<Item::User>(items[0].value).text, "question");
    }
}

// Which blocks go depends on the wire kind: "thinking" and "redacted_thinking" for Anthropic,
// "reasoning" for Responses. The same type names stay under Chat and Gemini, and a stored form
// that is not an array is left as it is.
TEST(agent_compaction, slims_stored_reasoning_of_the_first_items) {
    const auto blocks = [](std::initializer_list<const char*> types) {
        nlohmann::json list = nlohmann::json::array();
        for (const char* type : types) list.push_back({{"type", type}});
        return list;
    };
    struct Case {
        const char* name;
        WireKind kind;
        nlohmann::json native;
        nlohmann::json expected;
    };
    const Case cases[] = {
        {"anthropic", WireKind::Anthropic,
         blocks({"thinking", "text", "redacted_thinking", "tool_use"}),
         blocks({"text", "tool_use"})},
        {"responses", WireKind::Responses, blocks({"reasoning", "message", "function_call"}),
         blocks({"message", "function_call"})},
        {"chat", WireKind::Chat, blocks({"reasoning", "thinking"}),
         blocks({"reasoning", "thinking"})},
        {"gemini", WireKind::Gemini, blocks({"reasoning"}), blocks({"reasoning"})},
        {"not an array", WireKind::Responses, {{"type", "reasoning"}}, {{"type", "reasoning"}}},
    };
    for (const Case& c : cases) {
        // Two equal items with a count of 1 show both sides of the border: the first is slimmed
        // and the second keeps its stored form.
        std::vector<Item> items = {stored(c.kind, c.native), stored(c.kind, c.native)};
        EXPECT_EQ(agent::slim_history(items, 1), c.native != c.expected) << c.name;
        EXPECT_EQ(std::get<Item::Assistant>(items[0].value).native, c.expected) << c.name;
        // Beyond the count nothing changes.
        EXPECT_EQ(std::get<Item::Assistant>(items[1].value).native, c.native) << c.name;
        EXPECT_EQ(std::get<Item::Assistant>(items[0].value).text, "text") << c.name;
    }
    // Slimming also trims tool output. A count of 50 for a list of one item is allowed and means
    // the whole list.
    std::vector<Item> items = {results({result("run", std::string(2000, 'x'))})};
    EXPECT_TRUE(agent::slim_history(items, 50));
    EXPECT_EQ(std::get<Item::ToolResults>(items[0].value).results[0].output.size(), 1500u);
    // A second pass finds nothing left to shorten and says so, since an output of exactly 1500
    // bytes, marker included, is within the limit.
    EXPECT_FALSE(agent::slim_history(items, 50));
}

// The measure is in bytes, not characters, and it covers the text, the name and arguments of
// calls, the stored form and the tool output. Call ids and the names in results are left out.
TEST(agent_compaction, measures_texts_calls_and_stored_forms) {
    const nlohmann::json args = {{"command", "layer.list"}, {"n", 2}};
    const nlohmann::json native = nlohmann::json::array({{{"type", "text"}, {"text", "hé"}}});
    Item with_native = answer("abc", {ToolCall{"id-not-counted", "run", args}});
    std::get<Item::Assistant>(with_native.value).native_kind = WireKind::Anthropic;
    std::get<Item::Assistant>(with_native.value).native = native;
    const std::vector<Item> items = {
        user("hello"), with_native, answer("xy", {}),
        results({result("name-not-counted", "12345"), result("r", "é")})};
    // In order: "hello" 5, "abc" 3, the call name "run" 3, its arguments and the stored form as
    // compact JSON, "xy" 2, "12345" 5, and "é" 2 because it takes two bytes. The second answer has
    // no stored form and adds nothing for it.
    const std::size_t expected =
        5 + 3 + 3 + provider::compact(args).size() + provider::compact(native).size() + 2 + 5 + 2;
    EXPECT_EQ(agent::history_text_bytes(items), expected);
    EXPECT_EQ(agent::history_text_bytes({}), 0u);
}

TEST(agent_compaction, renders_items_as_transcript_pieces) {
    // This block has no notice line, yet it is still recognised: only the markers and the blank
    // line after them matter.
    const std::string summary_block =
        std::string(agent::kSummaryOpen) + "\nold\n" + std::string(agent::kSummaryClose) + "\n\n";
    // An earlier summary at the start of a user item is copied without the "User: " label, so the
    // summariser does not take it for the user's words. The last item is such a block alone and
    // gets no label at all.
    const std::vector<Item> items = {
        user(summary_block + "and now"),
        answer("  ", {ToolCall{"c1", "run", {{"a", 1}}}, ToolCall{"c2", "list", nullptr}}),
        results({result("run", "ok"), result("list", "boom", true)}),
        results({}),
        answer("Done", {}),
        user(summary_block),
    };
    // A blank answer text gives no "Assistant: " line, only one line for each call. Results take
    // one line each and close with a blank line, so an empty result list still leaves a single
    // line break.
    const std::string expected = summary_block + "User: and now\n\n" +
                                 "Assistant called run {\"a\":1}\nAssistant called list null\n" +
                                 "run returned: ok\nlist failed: boom\n\n" + "\n" +
                                 "Assistant: Done\n\n" + summary_block;
    // A count of 99 is beyond the six items and means all of them. The budget of 1 << 20 bytes is
    // large enough to cut nothing.
    EXPECT_EQ(agent::summary_transcript(items, 99, 1 << 20), expected);
    EXPECT_EQ(agent::summary_transcript(items, 0, 1 << 20), "");
}

// The limits are 4000 characters for a text, 800 for an output and 600 for arguments. They count
// characters, so 800 times "ß" stays whole although it is 1600 bytes.
TEST(agent_compaction, clips_texts_outputs_and_arguments_by_characters) {
    const std::string long_text = repeat("ü", 4001);
    const std::vector<Item> items = {
        user(long_text),
        results({result("a", repeat("ß", 800)), result("b", repeat("x", 801))}),
        answer("", {ToolCall{"c", "run", std::string(700, 'q')}}),
    };
    // The arguments are clipped as JSON text, so the opening quote is the first of the 600
    // characters and 599 letters follow. The closing quote is lost with the rest.
    const std::string expected = "User: " + repeat("ü", 4000) + " …\n\n" +
                                 "a returned: " + repeat("ß", 800) + "\n" +
                                 "b returned: " + repeat("x", 800) + " …\n\n" +
                                 "Assistant called run \"" + std::string(599, 'q') + " …\n";
    EXPECT_EQ(agent::summary_transcript(items, 3, 1 << 20), expected);
    EXPECT_EQ(agent::clip_text("abc", 3), "abc");
    // The ellipsis is added on top of the limit, so a clipped text is longer than the limit
    // itself.
    EXPECT_EQ(agent::clip_text("abcd", 3), "abc …");
    EXPECT_EQ(agent::clip_text("", 0), "");
}

// When the transcript does not fit, the marker for left-out text comes first and the end of the
// transcript fills the rest, so the newest items survive. The marker is 53 bytes long; a smaller
// budget gets only its beginning.
TEST(agent_compaction, keeps_the_transcript_within_small_budgets) {
    const std::vector<Item> items = {user("first question"), answer("an answer")};
    const std::string whole = "User: first question\n\nAssistant: an answer\n\n";
    const std::string omitted(agent::kOmitted);
    EXPECT_EQ(agent::summary_transcript(items, 2, 0), "");
    EXPECT_EQ(agent::summary_transcript(items, 2, 10), omitted.substr(0, 10));
    EXPECT_EQ(agent::summary_transcript(items, 2, 52), omitted.substr(0, 52));
    EXPECT_EQ(agent::summary_transcript(items, 2, 53), omitted);
    EXPECT_EQ(agent::summary_transcript(items, 2, 54), omitted + "\n");
    // Each of the two pieces is 22 bytes. With 24 bytes left after the marker, the tail is the
    // whole answer and the two line breaks before it.
    EXPECT_EQ(agent::summary_transcript(items, 2, 53 + 24),
              omitted + "\n\n" + "Assistant: an answer\n\n");
    // The room for the marker is set aside in any case, so the 44 bytes come back whole only from
    // a budget of 97. At 96 the marker appears and the first character is dropped.
    EXPECT_EQ(agent::summary_transcript(items, 2, 53 + whole.size()), whole);
    EXPECT_EQ(agent::summary_transcript(items, 2, 53 + whole.size() - 1),
              omitted + whole.substr(1));
    // A cut inside a character moves forward to the next character start.
    const std::vector<Item> wide = {user("日本")};
    // The tail of 6 bytes would start at the last byte of "日", so it shrinks to the 5 bytes of "本"
    // and two line breaks. Only at 8 does all of "日" fit.
    EXPECT_EQ(agent::summary_transcript(wide, 1, 53 + 6), omitted + "本\n\n");
    EXPECT_EQ(agent::summary_transcript(wide, 1, 53 + 7), omitted + "本\n\n");
    EXPECT_EQ(agent::summary_transcript(wide, 1, 53 + 8), omitted + "日本\n\n");
}

// About 400 KB of mixed turns: every budget holds and every cut lands on a
// character start.
TEST(agent_compaction, bounds_the_transcript_of_a_long_history) {
    std::vector<Item> items;
    std::size_t bytes = 0;
    for (int turn = 0; bytes < 400 * 1024; ++turn) {
        // The repeated piece holds characters of one, two, three and four bytes, and the length
        // changes with each turn, so the cuts fall at many different places within a character.
        const std::string text =
            "turn " + std::to_string(turn) + " " + repeat("añ日😀 ", 40 + turn % 900);
        items.push_back(user(text));
        // In turns 0, 50, 100 and so on the text is empty, which brings in answers that consist of
        // a call alone.
        items.push_back(answer(repeat("ответ ", turn % 50),
                               {ToolCall{"c", "run", {{"command", text.substr(0, 300)}}}}));
        items.push_back(
            results({result("run", repeat("résultat ", 1 + turn % 300), turn % 3 == 0)}));
        bytes = agent::history_text_bytes(items);
    }
    // With the largest possible budget nothing is cut, which gives the full length that the
    // budgets below are set around.
    const std::size_t whole = agent::summary_transcript(items, items.size(), SIZE_MAX).size();
    // The small values lie below, at and just above the 53 bytes of the marker. whole - 1 and
    // whole are still cut, because the marker's room is set aside; whole + 53 is the first budget
    // that is not.
    for (const std::size_t budget :
         {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{53}, std::size_t{54},
          std::size_t{55}, std::size_t{57}, std::size_t{1001}, std::size_t{4097},
          std::size_t{65537}, std::size_t{199999}, whole - 1, whole, whole + 53}) {
        const std::string out = agent::summary_transcript(items, items.size(), budget);
        EXPECT_LE(out.size(), budget) << budget;
        EXPECT_TRUE(base::text::is_valid_utf8(out)) << budget;
        if (budget >= 53 && budget < whole + 53) {
            EXPECT_TRUE(out.starts_with(agent::kOmitted)) << budget;
            // Moving forward to a character start skips at most three bytes, the rest of a
            // four-byte character, so the budget is otherwise used up.
            EXPECT_GE(out.size() + 3, budget) << budget;  // at most a character's tail left out
        }
    }
    EXPECT_EQ(agent::summary_transcript(items, items.size(), whole + 53).size(), whole);
}

TEST(agent_compaction, installs_the_summary_escaped_and_marked) {
    const std::string open(agent::kSummaryOpen);
    const std::string close(agent::kSummaryClose);
    const std::string notice(agent::kSummaryNotice);
    // Outer white space is to be trimmed, and both markers inside the summary have to lose their
    // "<" so that the real closing marker is the first one found.
    const std::string summary = "  they asked " + open + " and " + close + " x\n";
    const std::string wrapped = open + "\n" + notice + "\n" +
                                "they asked &lt;summary of the earlier conversation> and "
                                "&lt;/summary of the earlier conversation> x\n" +
                                close + "\n\n";

    std::vector<Item> items = {user("a"), answer("b"), user("next")};
    agent::install_summary(items, 2, summary);
    ASSERT_EQ(items.size(), 1u);
    const std::string& text = std::get<Item::User>(items[0].value).text;
    EXPECT_EQ(text, wrapped + "next");
    // The returned offset is where the user's own words begin. It is past the escaped marker
    // inside the summary, which shows that escaping and search agree.
    EXPECT_EQ(agent::leading_summary_end(text), wrapped.size());

    // After a tool result a new user item goes in front.
    std::vector<Item> calls = {user("a"), results({result("run", "ok")})};
    agent::install_summary(calls, 1, "short");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::get<Item::User>(calls[0].value).text,
              open + "\n" + notice + "\nshort\n" + close + "\n\n");
    EXPECT_TRUE(std::holds_alternative<Item::ToolResults>(calls[1].value));

    // All items replaced: a new user item.
    std::vector<Item> all = {user("a")};
    agent::install_summary(all, 1, "s");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(std::get<Item::User>(all[0].value).text.starts_with(open));

    // Nothing for a count of 0 or beyond the list.
    std::vector<Item> kept = {user("a")};
    agent::install_summary(kept, 0, "s");
    agent::install_summary(kept, 2, "s");
    // An invalid count must leave the list untouched, and so must a count of 0, where there would
    // be nothing for the summary to replace.
    EXPECT_EQ(kept, std::vector<Item>{user("a")});
}

// The block has to start at the first byte and ends only at a closing marker with a blank line
// after it. The offset returned is behind that blank line.
TEST(agent_compaction, finds_a_leading_summary_block) {
    const std::string open(agent::kSummaryOpen);
    const std::string close(agent::kSummaryClose);
    struct Case {
        std::string text;
        std::optional<std::size_t> end;
    };
    // In the second row the first closing marker is followed by a single line break, so the search
    // goes on to the next one: two markers and three line breaks after the opening. The 36 bytes
    // in the fifth row are the opening marker without its final ">".
    const Case cases[] = {
        {open + "x" + close + "\n\nrest", open.size() + 1 + close.size() + 2},
        {open + close + "\n" + close + "\n\n", open.size() + 2 * close.size() + 3},
        {open + "x" + close + "\n", std::nullopt},
        {" " + open + close + "\n\n", std::nullopt},
        {open.substr(0, 36), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(agent::leading_summary_end(c.text), c.end) << c.text;
}

}  // namespace
}  // namespace orvella::assistant::agent_compaction_tests
