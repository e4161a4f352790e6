// Finding commands and geoprocessing tools by words: the query's words, the
// score, the candidates taking part, the limit and the order.
#include "assistant/tools/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/tools.hpp"
#include "engine/command.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::tools_search_tests {
namespace {

using nlohmann::json;
using Words = std::vector<std::string>;

// Every refused query in query_words is compared with this exact text, so a change to its wording
// in the search code must be made here too.
constexpr std::string_view kNoWords =
    "query needs at least one word of two or more letters, e.g. \"basemap\"";

// Each command gets the same ribbon text, which holds neither "zoom" nor "basemap", so a search
// for those words is decided by the id, label and params given here.
engine::CommandSpec command(std::string_view id, std::string_view label,
                            std::string_view params = "{}", bool mutating = false) {
    engine::CommandSpec spec;
    spec.id = id;
    spec.label = label;
    spec.ribbon = "Map \u203a Navigate";
    spec.params = params;
    spec.mutating = mutating;
    return spec;
}

// Keeps the order of the list, so callers can check ranking as well as membership. Each entry must
// carry a string "id"; get throws on any other JSON type.
std::vector<std::string> ids_of(const json& list) {
    std::vector<std::string> ids;
    for (const auto& entry : list) ids.push_back(entry["id"].get<std::string>());
    return ids;
}

TEST(tools_search, query_words) {
    struct Case {
        json arguments;
        std::optional<Words> words;  // none: the error
    };
    // The cases fix how words are cut. Text is lowercased and split at punctuation, including the
    // middle dot, while letters and digits outside ASCII stay in words. Trailing "s" letters go
    // from longer words, so "class" becomes "cla", but "is" and "gis" keep theirs. Length counts
    // bytes: a lone "é" takes two in UTF-8 and stays, while "x" is dropped. "ssss" has nothing
    // left after its "s" letters go, so it ends in the error. A number is read as its digits, but
    // a boolean is refused like a missing query.
    const Case cases[] = {
        {{{"query", "Layers, labels!"}}, Words{"layer", "label"}},
        {{{"query", "is"}}, Words{"is"}},
        {{{"query", "gis"}}, Words{"gis"}},
        {{{"query", "class glass"}}, Words{"cla", "gla"}},
        {{{"query", "zoom--layer"}}, Words{"zoom", "layer"}},
        {{{"query", 2024}}, Words{"2024"}},
        {{{"query", "\u00c9COLES \u00e9 x"}}, Words{"\u00e9cole", "\u00e9"}},
        {{{"query", "Stra\u00dfe\u00b7\u0661\u0662"}}, Words{"stra\u00dfe", "\u0661\u0662"}},
        {{{"query", "a b"}}, std::nullopt},
        {{{"query", "ssss s"}}, std::nullopt},
        {{{"query", "   "}}, std::nullopt},
        {json::object(), std::nullopt},
        {{{"query", true}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto words = tools::search_query(c.arguments);
        if (c.words) {
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(words.has_value()) << c.arguments;
            EXPECT_EQ(*words, *c.words) << c.arguments;
        } else {
            ASSERT_FALSE(words.has_value()) << c.arguments;
            EXPECT_EQ(words.error(), kNoWords);
        }
    }
    std::string twenty;
    // Builds "w0 " to "w19 ", twenty distinct words that are each long enough to count. Only the
    // first twelve are kept, so the last one is "w11", and the surplus is dropped without an
    // error.
    for (int i = 0; i < 20; ++i) twenty += "w" + std::to_string(i) + " ";
    const auto words = tools::search_query(json{{"query", twenty}});
    ASSERT_TRUE(words.has_value());
    ASSERT_EQ(words->size(), 12u);
    EXPECT_EQ(words->front(), "w0");
    EXPECT_EQ(words->back(), "w11");
}

TEST(tools_search, scores) {
    struct Case {
        Words words;
        std::uint32_t score;
    };
    // Key "map.zoomin", label "zoom in", ribbon "map › navigate", params "{}".
    const Case cases[] = {
        {{"zoom"}, 3},
        {{"navigate"}, 2},
        {{"in"}, 3},
        {{"zoom", "zoom"}, 6},
        {{"zoom", "xx"}, 3},
        {{"xx"}, 0},
        {{"navigate", "map"}, 5},
    };
    for (const auto& c : cases) {
        // The texts are handed over already in lower case, the same form search_query gives its
        // words.
        EXPECT_EQ(tools::match_score(c.words, "map.zoomin", "zoom in", "map \u203a navigate", "{}"),
                  c.score)
            << c.words.front();
    }
    const engine::CommandSpec spec =
        command("map.zoomIn", "Zoom In", R"({"factor"?: number})", true);
    const auto match = tools::command_match(Words{"zoom", "factor"}, spec);
    ASSERT_TRUE(match.has_value());
    // "zoom" is in the id for 3 and "factor" only in the params for 2, which makes 5.
    EXPECT_EQ(match->first, 5u);
    // nlohmann::json keeps object keys sorted, so the dumped text can be compared whole. The
    // params stay a string inside the entry, hence the escaped quotes.
    EXPECT_EQ(match->second.dump(),
              R"({"changesProject":true,"id":"map.zoomIn","label":"Zoom In",)"
              "\"location\":\"Map \u203a Navigate\",\"params\":\"{\\\"factor\\\"?: number}\"}");
    // A score of zero gives no match at all rather than an entry with score 0.
    EXPECT_FALSE(tools::command_match(Words{"basemap"}, spec).has_value());
}

TEST(tools_search, order_limit_and_hidden_commands) {
    // Five of the six commands contain "zoom", but info.commands and gp.finish are kept out of the
    // results, which leaves three matches. The two hidden ones stand between the others, so the
    // order check also shows that leaving them out does not disturb the rest.
    std::vector<engine::CommandSpec> catalog;
    catalog.push_back(command("info.commands", "Zoom commands"));
    catalog.push_back(command("a.first", "Zoom first"));
    catalog.push_back(command("b.zoomKey", "Key"));
    catalog.push_back(command("gp.finish", "Zoom finish"));
    catalog.push_back(command("c.second", "Zoom second"));
    catalog.push_back(command("d.other", "Other"));
    engine::Session session(engine::Project::create("P"), catalog);

    auto result = tools::search_commands(session, json{{"query", "zoom"}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["matches"], 3);
    // The key's match first, then equal scores in catalogue order.
    EXPECT_EQ(ids_of((*result)["commands"]),
              (std::vector<std::string>{"b.zoomKey", "a.first", "c.second"}));
    struct Case {
        json limit;
        std::size_t shown;
    };
    // A limit of 0 is raised to 1, and 2.0 counts as the whole number 2. The values 5.5, -1 and
    // "2" are not usable limits, so the default applies and all three matches are shown.
    const Case cases[] = {{0, 1}, {2, 2}, {100, 3}, {5.5, 3}, {-1, 3}, {"2", 3}, {2.0, 2}};
    for (const auto& c : cases) {
        result = tools::search_commands(session, json{{"query", "zoom"}, {"limit", c.limit}});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ((*result)["commands"].size(), c.shown) << c.limit;
        // "matches" counts what was found before the limit cuts the list, so it stays 3 even when
        // one command is shown.
        EXPECT_EQ((*result)["matches"], 3) << c.limit;
    }
    EXPECT_FALSE(tools::search_commands(session, json{{"query", "a b"}}).has_value());
}

TEST(tools_search, limits_over_the_real_catalogue) {
    engine::Session session(engine::Project::create("P"));
    auto result = tools::search_commands(session, json{{"query", "add data"}});
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE((*result)["commands"].empty());
    EXPECT_EQ((*result)["commands"][0]["id"], "layer.addData");
    // No limit was given, so this is the default of twelve; it needs at least twelve commands in
    // the built-in catalogue to match "add" or "data".
    EXPECT_EQ((*result)["commands"].size(), 12u);

    // Every entry but the two hidden ones matches a word of its own id.
    result = tools::search_commands(session, json{{"query", "info gp"}, {"limit", 100}});
    ASSERT_TRUE(result.has_value());
    // A limit of 100 is brought down to 40.
    EXPECT_LE((*result)["commands"].size(), 40u);
    for (const auto& entry : (*result)["commands"]) {
        EXPECT_NE(entry["id"], "info.commands");
        EXPECT_NE(entry["id"], "gp.finish");
    }
}

TEST(tools_search, tools_built_in_first_summary_cut) {
    // The static initialiser runs once per process, so repeating the test does not register the
    // provider a second time.
    static const bool registered = [] {
        analysis::register_provider(
            "judge-search",
            [] {
                analysis::ToolSpec twin;
                twin.id = "judgeBufferTwin";
                twin.name = "Buffer Twin";
                twin.toolbox = "Judge";
                // The first word with its space is 17 characters, and 233 more make 250, which is
                // past the 200 that a summary may show.
                twin.summary = "Judgewordsummary " + std::string(233, 'x');
                return std::vector<analysis::ToolSpec>{twin};
            },
            [](const analysis::ToolSpec&, analysis::ToolHost&, const json&)
                -> base::Result<analysis::ToolOutput> { return base::fail("not run in tests"); });
        return true;
    }();
    (void)registered;
    // The wide limit keeps both tools in the shown list, so their places can be compared.
    auto result = tools::search_tools(json{{"query", "buffer"}, {"limit", 40}});
    ASSERT_TRUE(result.has_value());
    const auto ids = ids_of((*result)["tools"]);
    const auto builtin = std::find(ids.begin(), ids.end(), "buffer");
    const auto twin = std::find(ids.begin(), ids.end(), "judgeBufferTwin");
    // Both must be found before their iterators are compared; a missing twin would be end() and
    // let the order check pass for nothing.
    ASSERT_NE(builtin, ids.end());
    ASSERT_NE(twin, ids.end());
    EXPECT_LT(builtin, twin);

    // This word occurs only in the twin's summary, so the single match shows that summaries are
    // searched too.
    result = tools::search_tools(json{{"query", "judgewordsummary"}});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ((*result)["matches"], 1);
    const json& entry = (*result)["tools"][0];
    const std::string summary = "Judgewordsummary " + std::string(233, 'x');
    ASSERT_EQ(summary.size(), 250u);
    EXPECT_EQ(entry["summary"], summary.substr(0, 200) + "\u2026 (cut: 250 characters in all)");
    EXPECT_EQ(entry["name"], "Buffer Twin");
    EXPECT_EQ(entry["toolbox"], "Judge");
}

}  // namespace
}  // namespace orvella::assistant::tools_search_tests
