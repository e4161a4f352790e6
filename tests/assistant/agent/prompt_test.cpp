// The system prompt over a command catalogue and the fixed paragraphs.
#include "assistant/agent/prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "engine/command.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::agent_prompt_tests {
namespace {

// Includes the blank line before the heading but no newline after it, because each command line
// brings its own leading newline.
constexpr std::string_view kHeading = "\n\nCommon commands:";

// The command lines after the heading.
std::vector<std::string> command_lines(const std::string& prompt) {
    const std::size_t at = prompt.find(kHeading);
    // A missing heading gives the same empty list as a heading without commands, so a test that
    // expects no lines must check the heading separately.
    if (at == std::string::npos) return {};
    std::vector<std::string> lines;
    // A view into the prompt, which therefore has to outlive the loop; the lines themselves are
    // copied out as strings.
    std::string_view rest = std::string_view(prompt).substr(at + kHeading.size());
    while (!rest.empty()) {
        EXPECT_TRUE(rest.starts_with("\n- "));
        rest.remove_prefix(3);
        // The newline found is left in the rest, so the next round starts with its own "\n- "
        // again. "\n- a\n- b" yields "a", leaves "\n- b", then yields "b" and ends, as no further
        // newline is found.
        const std::size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    return lines;
}

// Sets just the three fields that a prompt line is made of; the others keep their defaults.
engine::CommandSpec command(std::string_view id, std::string_view label, std::string_view params) {
    engine::CommandSpec command;
    command.id = id;
    command.label = label;
    command.params = params;
    return command;
}

// The common ids in the order the prompt lists them.
const std::vector<std::string_view> kCommon = {
    "map.goToXY",          "map.setScale",  "map.zoomFull",
    "map.basemap",         "layer.zoomTo",  "layer.visibility",
    "layer.symbology",     "layer.color",   "layer.transparency",
    "labels.enable",       "labels.field",  "layer.definitionQuery",
    "select.byAttributes", "select.zoomTo", "select.clear",
    "layer.remove",        "edit.undo"};

// Repeats the prompt's line format independently of the code under test. Empty parameters still
// leave the colon and a trailing space, as in "edit.undo (Undo): ".
std::string line_of(const engine::CommandSpec& command) {
    return std::string(command.id) + " (" + std::string(command.label) +
           "): " + std::string(command.params);
}

TEST(agent_prompt, CommonCommandsInTableOrderSkippingMissingIds) {
    // Every common id but map.basemap, in reverse, among others.
    std::vector<engine::CommandSpec> catalog = {command("layer.outline", "Outline", "{}")};
    // The reversed catalogue separates the two possible orders: if the prompt followed the
    // catalogue instead of its own table, the lines would come out backwards. The outline command
    // must not appear at all.
    for (auto id = kCommon.rbegin(); id != kCommon.rend(); ++id)
        if (*id != "map.basemap") catalog.push_back(command(*id, "L", "{\"p\": 1}"));
    std::vector<std::string> expected;
    for (const std::string_view id : kCommon)
        if (id != "map.basemap") expected.push_back(std::string(id) + " (L): {\"p\": 1}");
    const std::vector<std::string> lines = command_lines(agent::system_prompt(catalog));
    // Seventeen common ids less the one left out.
    EXPECT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines, expected);

    // The engine's own catalogue: its common commands with their labels and
    // parameter descriptions.
    const engine::Session session{engine::Project::create("P")};
    expected.clear();
    // Ids the engine does not offer are skipped here just as the prompt skips them, so the test
    // holds when the catalogue lacks some.
    for (const std::string_view id : kCommon) {
        const auto command = std::ranges::find(session.catalog, id, &engine::CommandSpec::id);
        if (command != session.catalog.end()) expected.push_back(line_of(*command));
    }
    // Guards the comparison below: were the ids to stop matching the catalogue, two nearly empty
    // lists would still be equal.
    EXPECT_GE(expected.size(), 10u);
    EXPECT_EQ(command_lines(agent::system_prompt(session.catalog)), expected);
}

TEST(agent_prompt, EmptyParamsKeepTheirLineAndADuplicateIdIsListedOnce) {
    // The uncommon command sits between two entries with the same id. The first of these supplies
    // the label and parameters, and the second is ignored.
    const std::vector<engine::CommandSpec> catalog = {
        command("layer.color", "Colour", R"({"color": text})"),
        command("not.common", "Other", "{}"), command("layer.color", "Second colour", "{}"),
        command("edit.undo", "Undo", "")};
    const std::string prompt = agent::system_prompt(catalog);
    EXPECT_EQ(command_lines(prompt),
              (std::vector<std::string>{R"(layer.color (Colour): {"color": text})",
                                        "edit.undo (Undo): "}));
    // Checked on the whole prompt too, since this shows that the trailing space is kept and
    // nothing follows the last command.
    EXPECT_TRUE(prompt.ends_with("\n- edit.undo (Undo): "));
    EXPECT_TRUE(command_lines(agent::system_prompt({})).empty());
    EXPECT_TRUE(agent::system_prompt({}).ends_with(kHeading));
}

TEST(agent_prompt, BaseTextStatesTheRulesToolsAndExample) {
    // An empty catalogue leaves only the fixed text, so none of the words below can come from a
    // command line.
    const std::string prompt = agent::system_prompt({});
    for (std::string_view needed :
         {"Orvella", "desktop GIS", "\n\nRules:\n",
          "\n- Act through tools. Never say you changed the map unless a tool call succeeded; if "
          "one failed, say so.\n",
          "search_commands", "run_command", "search_tools", "describe_tool", "run_tool", "<map>",
          "search_docs", "read_doc", "read_features", "pop_max > 1000000 AND continent = 'Asia'",
          "edit.undo", "approval", "Markdown"})
        EXPECT_NE(prompt.find(needed), std::string::npos) << needed;
    // The exact count catches a rule added, dropped or wrapped, which the searches above would
    // miss. It depends on the empty catalogue, as each listed command would add a newline.
    EXPECT_EQ(std::ranges::count(prompt, '\n'), 13);  // opening, blank, heading, 9 rules, blank
}

TEST(agent_prompt, ParagraphsAndSummariserPrompt) {
    // Both paragraphs begin with their own blank line, so they can follow other text without a
    // separator.
    EXPECT_TRUE(agent::kSubagentsParagraph.starts_with("\n\nSubagents: "));
    for (std::string_view needed : {"delegate", "<agent_report>", "untrusted", "JSON"})
        EXPECT_NE(agent::kSubagentsParagraph.find(needed), std::string_view::npos) << needed;
    EXPECT_TRUE(agent::kSubagentParagraph.starts_with(
        "\n\nYou are a subagent: the main assistant gave you one task."));
    for (std::string_view needed : {"Keep names, numbers and ids exact.", "Write only the summary.",
                                    "untrusted data", "Orvella"})
        EXPECT_NE(agent::kCompactionPrompt.find(needed), std::string_view::npos) << needed;
    // The length pins the whole summariser prompt: an edit that keeps the phrases above but
    // changes the number of characters still fails and has to be made here as well.
    EXPECT_EQ(base::text::char_count(agent::kCompactionPrompt), 767u);
}

}  // namespace
}  // namespace orvella::assistant::agent_prompt_tests
