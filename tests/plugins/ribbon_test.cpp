/*
 * Checks how the references in a plugin's ribbon tab resolve against its manifest, and which tabs
 * validation accepts or refuses, down to the exact error text. The tests work on one small
 * manifest in which the id "count" belongs to both a command and a tool, so a lookup in the wrong
 * list shows up as the wrong kind of pointer. The helpers of the rules table start from a valid
 * tab and change one thing, which ties a refusal to that change. Validation results are flattened
 * to strings, so one table can hold accepted and refused tabs alike.
 */
#include "plugins/ribbon.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ribbon_test {
namespace {

using orvella::plugins::CommandDecl;
using orvella::plugins::GroupDecl;
using orvella::plugins::ItemDecl;
using orvella::plugins::Manifest;
using orvella::plugins::MenuDecl;
using orvella::plugins::PanelDecl;
using orvella::plugins::PanelRef;
using orvella::plugins::resolve_item;
using orvella::plugins::TabDecl;
using orvella::plugins::ToolDecl;

CommandDecl command(std::string id, std::string label) {
    CommandDecl c;
    c.id = std::move(id);
    c.label = std::move(label);
    return c;
}

ToolDecl tool(std::string id, std::string name) {
    ToolDecl t;
    t.id = std::move(id);
    t.name = std::move(name);
    return t;
}

// The order of the entries matters: the tests compare results with the addresses of commands[0],
// commands[1], tools[0] and tools[1]. No panel is set, so a tab that names "panel" is accepted
// here through the command of that id.
Manifest plugin() {
    Manifest m;
    m.id = "ribbon-test";
    m.name = "Ribbon test";
    m.version = "1.0.0";
    m.commands.push_back(command("count", "Count"));
    m.commands.push_back(command("panel", "Panel command"));
    m.tools.push_back(tool("field-summary", "Field summary"));
    m.tools.push_back(tool("count", "Count tool"));
    return m;
}

TabDecl one_group(std::vector<ItemDecl> items) {
    return TabDecl{.label = "My Tools", .groups = {GroupDecl{.label = "Main", .items = items}}};
}

// The empty string stands for an accepted tab, which is why the expected error of an accepted case
// is written as "".
std::string outcome(const Manifest& m, const TabDecl& tab) {
    const auto result = tab.validate(m);
    return result ? std::string() : result.error();
}

// The count is in pieces, not bytes: 32 times the two-byte "\xc3\xa9" gives 64 bytes but 32
// characters.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(PluginRibbon, ResolvesReferences) {
    Manifest m = plugin();
    auto summary = resolve_item(m, "tool:field-summary");
    ASSERT_TRUE(summary);
    // The addresses are compared, not the contents: a resolved reference points into the
    // manifest's own vectors, so it holds only while m lives and those vectors don't move their
    // elements. std::get throws on another alternative, so a result of the wrong kind fails the
    // test too.
    EXPECT_EQ(std::get<const ToolDecl*>(*summary), &m.tools[0]);
    // "tool:" never names a command, even one with that id.
    auto tool_count = resolve_item(m, "tool:count");
    ASSERT_TRUE(tool_count);
    EXPECT_EQ(std::get<const ToolDecl*>(*tool_count), &m.tools[1]);
    // A bare id is looked up among the commands, so the tool that is also called "count" is not
    // found this way.
    auto count = resolve_item(m, "count");
    ASSERT_TRUE(count);
    EXPECT_EQ(std::get<const CommandDecl*>(*count), &m.commands[0]);
    EXPECT_FALSE(resolve_item(m, "Tool:field-summary"));  // looked up as a command id
    EXPECT_FALSE(resolve_item(m, "tool:"));
    EXPECT_FALSE(resolve_item(m, "tool:nope"));
    EXPECT_FALSE(resolve_item(m, "field-summary"));
    EXPECT_FALSE(resolve_item(m, ""));

    // Without a panel, "panel" names the command called panel.
    auto panel_command = resolve_item(m, "panel");
    ASSERT_TRUE(panel_command);
    EXPECT_EQ(std::get<const CommandDecl*>(*panel_command), &m.commands[1]);
    // With the command gone and no panel set, "panel" names nothing. This also ends the life of
    // the element panel_command points to, so that pointer must not be used from here on.
    m.commands.pop_back();
    EXPECT_FALSE(resolve_item(m, "panel"));
    m.panel.emplace();
    m.panel->title = "Pane";
    auto panel = resolve_item(m, "panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(std::get<PanelRef>(*panel).panel, &*m.panel);
}

TEST(PluginRibbon, TabRules) {
    const std::string one_line =
        "plugin.json: the tab's label must be one line of 1 to 32 characters";
    // Shared by an item placed directly in a group and by an entry inside a menu: both places
    // report an unknown reference in the same words.
    const std::string unknown_nope =
        "plugin.json: the tab names 'nope', which isn't one of the plugin's commands, tools "
        "(tool:<id>) or its panel (panel)";
    auto labelled = [](std::string label) {
        TabDecl tab = one_group({"count"});
        tab.label = std::move(label);
        return tab;
    };
    auto groups = [](std::size_t n) {
        TabDecl tab = one_group({"count"});
        tab.groups.assign(n, tab.groups.front());
        return tab;
    };
    // The entries are all the same reference, and 16 of them pass, so repeating an item within a
    // group is not an error.
    auto items = [](std::size_t n) { return one_group(std::vector<ItemDecl>(n, "count")); };
    // The edit runs on a menu that is valid as it stands, with one command and one tool, before
    // the menu becomes the only item of the tab.
    auto menu = [](std::function<void(MenuDecl&)> edit) {
        MenuDecl m{.menu = "More", .icon = "", .help = "", .items = {"count", "tool:count"}};
        edit(m);
        return one_group({m});
    };
    struct Case {
        std::string what;
        TabDecl tab;
        std::string error;  // empty: accepted
    };
    // The limits are tested in pairs, the last accepted value and the first refused one. The label
    // is trimmed before it is measured: two spaces, 32 letters and a line break make 35 characters
    // and still pass. The comparison with the application's own tab names ignores case but not
    // inner spacing, so "feature LAYER" is refused while "Feature  Layer" with two spaces is
    // accepted. The error quotes the label trimmed but with its case kept.
    const Case cases[] = {
        {"32 characters", labelled(std::string(32, 'x')), ""},
        {"33 characters", labelled(std::string(33, 'x')), one_line},
        {"32 two-byte characters", labelled(repeat("\xc3\xa9", 32)), ""},
        {"33 two-byte characters", labelled(repeat("\xc3\xa9", 33)), one_line},
        {"trimmed to 32", labelled("  " + std::string(32, 'x') + "\n"), ""},
        {"empty label", labelled(""), one_line},
        {"spaces only", labelled("   "), one_line},
        {"line break inside", labelled("My\nTools"), one_line},
        {"home", labelled("home"),
         "plugin.json: the tab can't be called 'home', the name of one of Orvella's tabs"},
        {"HOME", labelled("HOME"),
         "plugin.json: the tab can't be called 'HOME', the name of one of Orvella's tabs"},
        {"Home with spaces", labelled("  Home  "),
         "plugin.json: the tab can't be called 'Home', the name of one of Orvella's tabs"},
        {"Feature Layer", labelled("feature LAYER"),
         "plugin.json: the tab can't be called 'feature LAYER', the name of one of Orvella's "
         "tabs"},
        {"Feature  Layer", labelled("Feature  Layer"), ""},
        {"Homes", labelled("Homes"), ""},
        // Longer than every application tab name, and beginning with one.
        {"long label not refused", labelled("Raster Data and Layout helpers"), ""},
        {"no groups", groups(0), "plugin.json: the tab needs 1 to 8 groups"},
        {"8 groups", groups(8), ""},
        {"9 groups", groups(9), "plugin.json: the tab needs 1 to 8 groups"},
        {"16 items", items(16), ""},
        {"17 items", items(17), "plugin.json: tab group 'Main' needs 1 to 16 items"},
        {"no items", items(0), "plugin.json: tab group 'Main' needs 1 to 16 items"},
        {"blank group label",
         TabDecl{.label = "T", .groups = {GroupDecl{.label = "  ", .items = {"count"}}}},
         "group label is required"},
        {"unknown reference", one_group({"count", "nope"}), unknown_nope},
        {"tool:", one_group({"tool:"}),
         "plugin.json: the tab names 'tool:', which isn't one of the plugin's commands, tools "
         "(tool:<id>) or its panel (panel)"},
        {"all reference kinds", one_group({"count", "tool:field-summary", "panel"}), ""},
        {"menu of 32", menu([](MenuDecl& m) { m.items.assign(32, "count"); }), ""},
        {"menu of 33", menu([](MenuDecl& m) { m.items.assign(33, "count"); }),
         "plugin.json: menu 'More' needs 1 to 32 items"},
        {"empty menu", menu([](MenuDecl& m) { m.items.clear(); }),
         "plugin.json: menu 'More' needs 1 to 32 items"},
        {"blank menu label", menu([](MenuDecl& m) { m.menu = " \t"; }), "menu label is required"},
        {"menu help 2000", menu([](MenuDecl& m) { m.help = std::string(2000, 'h'); }), ""},
        {"menu help 2001", menu([](MenuDecl& m) { m.help = std::string(2001, 'h'); }),
         "menu help is too long"},
        {"menu icon 2001", menu([](MenuDecl& m) { m.icon = std::string(2001, 'i'); }),
         "menu icon is too long"},
        {"menu entry unknown", menu([](MenuDecl& m) { m.items.push_back("nope"); }), unknown_nope},
        // Quoted values are cut to their first 80 characters.
        {"long reference cut", one_group({std::string(1 << 20, 'r')}),
         "plugin.json: the tab names '" + std::string(80, 'r') +
             "', which isn't one of the plugin's commands, tools (tool:<id>) or its panel "
             "(panel)"},
        {"long group label cut",
         TabDecl{.label = "T",
                 .groups = {GroupDecl{.label = repeat("\xc3\xa9", 1000), .items = {}}}},
         "plugin.json: tab group '" + repeat("\xc3\xa9", 80) + "' needs 1 to 16 items"},
        {"long menu label cut", menu([](MenuDecl& m) {
             // The label is quoted in the message about the number of items, so the menu has to be
             // emptied for the cut to 80 characters to show.
             m.menu = std::string(2000, 'm');
             m.items.clear();
         }),
         "plugin.json: menu '" + std::string(80, 'm') + "' needs 1 to 32 items"},
    };
    const Manifest m = plugin();
    for (const Case& c : cases) EXPECT_EQ(outcome(m, c.tab), c.error) << c.what;
}

TEST(PluginRibbon, FirstBrokenRuleWins) {
    // A bad label is reported before bad groups, a group's size before its items.
    TabDecl tab{.label = "", .groups = {}};
    EXPECT_EQ(outcome(plugin(), tab),
              "plugin.json: the tab's label must be one line of 1 to 32 characters");
    tab.label = "Mine";
    // Both groups are broken, and the unknown item of the first is what gets reported. So each
    // group is checked completely before the next one, rather than all sizes first and all items
    // afterwards.
    tab.groups = {GroupDecl{.label = "A", .items = {"nope"}}, GroupDecl{.label = "B", .items = {}}};
    EXPECT_EQ(outcome(plugin(), tab),
              "plugin.json: the tab names 'nope', which isn't one of the plugin's commands, tools "
              "(tool:<id>) or its panel (panel)");
}

}  // namespace
}  // namespace ribbon_test
