/*
 * Checks the functions that turn plugin records, archive entry names and plugin-supplied JSON into
 * flat lists for the rest of the program. The first two tests build records in memory and hand
 * them straight to the function, so nothing enters the process-wide plugin list and no clean-up is
 * needed. The others pass plain names or JSON values. Between them they fix the order of results,
 * what is skipped or blanked, and where long input is cut.
 */
#include "plugins/lists.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvella::plugins::lists_tests {
namespace {

using nlohmann::json;

// The id doubles as the name, and every command gets a label and params so that whole declarations
// can be compared. The result is a shared handle to a const record; tests compare these handles by
// identity.
PluginHandle plugin(std::string id, bool enabled, std::vector<std::string> commands,
                    std::vector<std::pair<std::string, std::string>> skills = {}) {
    Plugin made;
    made.manifest.id = id;
    made.manifest.name = id;
    for (std::string& command : commands) {
        CommandDecl decl;
        decl.id = command;
        decl.label = "Label of " + command;
        decl.params = R"({"type":"object"})";
        made.manifest.commands.push_back(decl);
    }
    made.skills = std::move(skills);
    made.enabled = enabled;
    return std::make_shared<const Plugin>(std::move(made));
}

TEST(DerivedLists, CommandEntriesOfEnabledPluginsInOrder) {
    const PluginHandle roads = plugin("roads", true, {"clean", "split"});
    const PluginHandle off = plugin("off", false, {"hidden"});
    const PluginHandle rivers = plugin("rivers", true, {"trace"});
    // The disabled plugin sits between two enabled ones and the last has no commands: 2 + 0 + 1 +
    // 0 entries, in the order given.
    const auto entries = command_entries({roads, off, rivers, plugin("empty", true, {})});
    ASSERT_EQ(entries.size(), 3u);
    const std::vector<std::pair<std::string, PluginHandle>> expected = {
        {"plugin:roads/clean", roads},
        {"plugin:roads/split", roads},
        {"plugin:rivers/trace", rivers}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].id, expected[i].first);
        EXPECT_EQ(entries[i].plugin, expected[i].second);  // the same record, shared
    }
    EXPECT_EQ(entries[1].decl, roads->manifest.commands[1]);
    EXPECT_TRUE(command_entries({}).empty());
    EXPECT_TRUE(command_entries({off}).empty());
}

TEST(DerivedLists, SkillDocumentsOfEnabledPlugins) {
    const std::pair<std::string, std::string> basics{"survey-basics", "# Survey basics\n"};
    const PluginHandle roads = plugin("roads", true, {}, {basics, {"naming", "# Names"}});
    const PluginHandle rivers = plugin("rivers", true, {}, {basics});
    const PluginHandle off = plugin("roads", false, {}, {basics});

    const auto documents = skill_documents({roads, rivers});
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[0].plugin, "roads");
    EXPECT_EQ(documents[0].name, "survey-basics");
    EXPECT_EQ(documents[0].text, "# Survey basics\n");
    EXPECT_EQ(documents[1].name, "naming");
    EXPECT_EQ(documents[1].text, "# Names");
    EXPECT_EQ(documents[2].plugin, "rivers");  // same name, told apart by the plugin
    EXPECT_EQ(documents[2].name, "survey-basics");

    EXPECT_TRUE(skill_documents({off}).empty());
    // Handles point to const records, so the flag is changed on a copy. The one document that then
    // appears shows that the flag alone held it back.
    Plugin on_again = *off;
    on_again.enabled = true;
    EXPECT_EQ(skill_documents({std::make_shared<const Plugin>(on_again)}).size(), 1u);
    EXPECT_TRUE(skill_documents({plugin("bare", true, {"x"})}).empty());
}

TEST(DerivedLists, ManifestFolders) {
    // A name counts when it is one non-empty folder followed by exactly `plugin.json`, case
    // included. Repeats are kept and the input order stays: `b` comes before `a`.
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> folders;
    } cases[] = {
        {{"roads/plugin.json", "roads/plugin.wasm", "roads/plugin.json"}, {"roads", "roads"}},
        {{"x/plugin.json", "y/plugin.json"}, {"x", "y"}},
        {{"a/b/plugin.json", "/plugin.json", "plugin.json"}, {}},
        {{"roads/plugin.json.bak", "roads/myplugin.json", "roads/Plugin.json"}, {}},
        {{"z/README", "b/plugin.json", "a/plugin.json"}, {"b", "a"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(package::manifest_folders(c.names), c.folders)
            << ::testing::PrintToString(c.names);
    }
}

TEST(DerivedLists, SliderLabels) {
    json labels = json::array();
    for (int i = 0; i < 2500; ++i) labels.push_back("t" + std::to_string(i));
    // Values that aren't strings become empty texts rather than being dropped; otherwise the
    // labels after them would move to other slider positions.
    labels[1] = 5;
    labels[2] = nullptr;
    labels[3] = json::object();
    std::string long_label;
    // Each of these letters takes two bytes in UTF-8, so the label is 100 characters but 200
    // bytes. A cut by bytes would give a different result from a cut by characters.
    for (int i = 0; i < 100; ++i) long_label += "ж";
    labels[4] = long_label;
    const auto texts = panel::slider_labels(labels);
    ASSERT_EQ(texts.size(), 2000u);
    EXPECT_EQ(texts[0], "t0");
    EXPECT_EQ(texts[1], "");
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(texts[3], "");
    EXPECT_EQ(texts[4], long_label.substr(0, 160));  // 80 characters of two bytes
    EXPECT_EQ(texts[1999], "t1999");
    EXPECT_TRUE(panel::slider_labels(json::array()).empty());
    EXPECT_TRUE(panel::slider_labels(json("t0")).empty());
}

TEST(DerivedLists, ToolResultMessages) {
    json messages = json::array();
    for (int i = 0; i < 400; ++i) {
        // Numbers are skipped before the limit of 200 is counted. Each block of eight holds five
        // strings, so 200 strings need 40 blocks and the last one kept is 39 * 8 + 7 = 319.
        if (i % 8 < 3) {
            messages.push_back(i);  // 150 numbers among 250 strings
        } else {
            messages.push_back("m" + std::to_string(i));
        }
    }
    const auto texts = tool_result::messages(messages);
    ASSERT_EQ(texts.size(), 200u);
    EXPECT_EQ(texts[0], "m3");
    EXPECT_EQ(texts[5], "m11");
    EXPECT_EQ(texts[199], "m319");
    // Unlike slider labels, a message of 5000 characters is kept whole.
    const std::string long_message(5000, 'm');
    EXPECT_EQ(tool_result::messages(json::array({true, long_message, nullptr, "ok"})),
              (std::vector<std::string>{long_message, "ok"}));
    EXPECT_TRUE(tool_result::messages(json::object()).empty());
}

}  // namespace
}  // namespace orvella::plugins::lists_tests
