// The six built-in skills: their order, names and descriptions, and that
// everything their bodies name is this program's own: command ids and their
// parameters, geoprocessing tools, the assistant's tools, documentation
// sections. The examples that need no consent are run on the World Atlas
// sample, so an example that stops working fails here.
#include "assistant/skills/builtin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tools.hpp"
#include "assistant/provider/types.hpp"
#include "assistant/skills/skill.hpp"
#include "assistant/tools/definitions.hpp"
#include "assistant/tools/permissions.hpp"
#include "assistant/tools/run.hpp"
#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/lookups.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::skills_builtin_tests {
namespace {

using nlohmann::json;

constexpr std::uint64_t kBudget = 100000;

struct Expected {
    std::string_view name;
    std::string_view description;
    std::string_view heading;
};

// The documents' own words, in the order the program carries them.
constexpr std::array<Expected, skills::kBuiltinCount> kExpected = {{
    {"thematic-map",
     "Style a layer by its data (graduated colours, categories, proportional symbols), label it "
     "and export the map. Use when asked to \"map\", \"colour by\", \"show … by …\" or make a "
     "choropleth.",
     "Thematic map"},
    {"explore-data",
     "Find out what's in a layer and answer questions from its data — fields, value ranges, top "
     "records, counts, filtering and summary statistics. Use for \"what's in\", \"how many\", "
     "\"which … have\", \"largest\", \"average\".",
     "Exploring data"},
    {"print-layout",
     "Make a printable page layout — map frame, title, legend, north arrow, scale bar — and "
     "export it to PDF or PNG. Use when asked for a \"layout\", \"print\", \"PDF\", \"poster\" or "
     "a map \"with a legend\".",
     "Print layout"},
    {"geoprocessing",
     "Run geoprocessing tools and chain them — buffer, clip, erase, dissolve, select by location "
     "or attributes, summarize within, summary statistics, simplify, export features. Use for "
     "\"within N km of\", \"inside\", \"merge by\", \"count per\", \"overlay\", or any multi-step "
     "analysis.",
     "Geoprocessing"},
    {"add-data",
     "Add data to the map — files (GeoJSON, CSV with coordinates, Shapefile, GeoPackage, "
     "GeoParquet, FlatGeobuf, KML, GPX, GeoTIFF, LiDAR), web addresses, DuckDB SQL queries, STAC "
     "catalogs and Overture Maps — with the right coordinate system. Use for \"open\", \"load\", "
     "\"add\", \"import\", \"show this file/URL\".",
     "Adding data"},
    {"share-web-map",
     "Share the map or a layer as files that work without a server — a web map (HTML page), a "
     "web layer (OGC API Features collection), a MapLibre style, a map image — and data stores. "
     "Use for \"share\", \"publish\", \"web map\", \"send this map\", \"export as HTML\", "
     "\"MapLibre style\".",
     "Sharing a web map"},
}};

// A text between a pair of backticks, and where its opening backtick is.
struct Span {
    std::string text;
    std::size_t at = 0;
};

std::vector<Span> backticked(std::string_view body) {
    std::vector<Span> spans;
    std::size_t i = 0;
    while ((i = body.find('`', i)) != std::string_view::npos) {
        const std::size_t end = body.find('`', i + 1);
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "an unpaired backtick at " << i;
            break;
        }
        spans.push_back({std::string(body.substr(i + 1, end - i - 1)), i});
        i = end + 1;
    }
    return spans;
}

std::vector<std::string> assistant_tool_names() {
    std::vector<std::string> names;
    for (const auto& definition : tools::definitions()) names.push_back(definition.name);
    names.emplace_back("load_skill");
    return names;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// One JSON example with the assistant tool it is given to: the nearest
// backticked assistant tool name before it.
struct Example {
    std::string skill;
    std::string tool;
    json arguments;
};

std::vector<Example> examples_of(const Expected& skill, std::string_view body) {
    const auto names = assistant_tool_names();
    std::vector<Example> out;
    std::string tool;
    for (const Span& span : backticked(body)) {
        if (contains(names, span.text)) {
            tool = span.text;
            continue;
        }
        if (!span.text.starts_with('{')) continue;
        auto parsed = base::json::parse(span.text);
        if (!parsed) {
            ADD_FAILURE() << skill.name << ": " << span.text << ": " << parsed.error();
            continue;
        }
        EXPECT_TRUE(parsed->is_object()) << skill.name << ": " << span.text;
        EXPECT_FALSE(tool.empty()) << skill.name << ": no tool named before " << span.text;
        out.push_back({std::string(skill.name), tool, std::move(parsed).value()});
    }
    return out;
}

std::string body_of(std::string_view text) {
    const auto parsed = skills::parse(text);
    return parsed ? parsed->body : std::string();
}

engine::Session atlas() {
    return engine::Session(engine::sample::world_atlas(map::Worldview::Default));
}

TEST(skills_builtin, six_texts_in_order_with_their_names_and_descriptions) {
    const auto texts = skills::builtin();
    ASSERT_EQ(texts.size(), kExpected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(kExpected[i].name);
        EXPECT_LT(texts[i].size(), skills::kMaxFileBytes / 4);
        const auto parsed = skills::parse(texts[i]);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->name, kExpected[i].name);
        EXPECT_EQ(parsed->description, kExpected[i].description);
        EXPECT_EQ(parsed->source.kind, skills::SourceKind::BuiltIn);
        // A level-one heading first, then the steps, and the closing
        // instruction on what to tell the user last.
        EXPECT_TRUE(parsed->body.starts_with("# " + std::string(kExpected[i].heading) + "\n"))
            << parsed->body.substr(0, 40);
        const std::size_t closing = parsed->body.rfind("\n## Tell the user\n");
        ASSERT_NE(closing, std::string::npos);
        EXPECT_EQ(parsed->body.find("\n## ", closing + 1), std::string::npos);
        EXPECT_NE(parsed->body.find("ask the user first"), std::string::npos);
    }
    EXPECT_EQ(skills::parse_all(texts).size(), kExpected.size());
}

// Backticks hold only names of this program: command ids, the assistant's
// tools and their parameters, geoprocessing tools and their parameters,
// command parameters, skill names, or a JSON example.
TEST(skills_builtin, every_backticked_name_is_the_programs) {
    const engine::Session session = atlas();
    const auto tool_names = assistant_tool_names();
    std::set<std::string> parameters;
    for (const auto& definition : tools::definitions()) {
        for (const auto& [key, value] : definition.parameters.at("properties").items())
            parameters.insert(key);
    }
    for (const auto& command : session.catalog) {
        if (const auto names = engine::CommandSpec::param_names(command.params))
            parameters.insert(names->begin(), names->end());
    }
    for (const analysis::ToolSpec& tool : analysis::builtin_tools()) {
        for (const auto& param : tool.params) parameters.insert(param.name);
    }
    std::vector<std::string> skill_names;
    for (const auto& e : kExpected) skill_names.emplace_back(e.name);

    const std::regex command_id("[a-z][A-Za-z0-9]*(\\.[a-z][A-Za-z0-9]*)+");
    const std::regex snake("[a-z][a-z0-9]*(_[a-z0-9]+)+");
    const std::regex word("[a-z][A-Za-z0-9]*");
    const std::regex hyphenated("[a-z0-9]+(-[a-z0-9]+)+");
    std::size_t commands = 0;
    std::size_t gp_tools = 0;
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        SCOPED_TRACE(kExpected[i].name);
        const std::string body = body_of(skills::builtin()[i]);
        ASSERT_FALSE(body.empty());
        for (const Span& span : backticked(body)) {
            const std::string& t = span.text;
            if (t.starts_with('{')) continue;  // the JSON examples' own test
            if (std::regex_match(t, command_id)) {
                EXPECT_NE(engine::commands::find(session.catalog, t), nullptr)
                    << "no command " << t;
                ++commands;
            } else if (std::regex_match(t, snake)) {
                EXPECT_TRUE(contains(tool_names, t) || parameters.contains(t)) << t;
            } else if (std::regex_match(t, hyphenated)) {
                EXPECT_TRUE(contains(skill_names, t)) << "no skill " << t;
            } else if (std::regex_match(t, word)) {
                const analysis::ToolSpec* tool = analysis::find_tool(t);
                if (tool) {
                    EXPECT_EQ(tool->id, t);
                    ++gp_tools;
                } else {
                    EXPECT_TRUE(parameters.contains(t) || contains(skill_names, t))
                        << "neither a tool nor a parameter: " << t;
                }
            } else {
                ADD_FAILURE() << "not a name of the program: " << t;
            }
        }
    }
    // The table of the geoprocessing skill alone names every built-in tool
    // group; a pattern that matched nothing would pass vacuously.
    EXPECT_GT(commands, 30u);
    EXPECT_GT(gp_tools, 20u);
}

// Each example is the arguments of the assistant tool named before it: a
// command with parameters the command declares, a geoprocessing tool with
// its own parameters and choices, or arguments the tool's schema lists.
TEST(skills_builtin, json_examples_name_real_commands_tools_and_parameters) {
    const engine::Session session = atlas();
    std::size_t checked = 0;
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        const std::string body = body_of(skills::builtin()[i]);
        for (const Example& example : examples_of(kExpected[i], body)) {
            SCOPED_TRACE(example.skill + ": " + example.arguments.dump());
            ++checked;
            const json& args = example.arguments;
            if (example.tool == "run_command") {
                ASSERT_TRUE(args.contains("command") && args.at("command").is_string());
                const auto* command =
                    engine::commands::find(session.catalog, args.at("command").get<std::string>());
                ASSERT_NE(command, nullptr);
                const auto names = engine::CommandSpec::param_names(command->params);
                ASSERT_TRUE(names.has_value());
                ASSERT_TRUE(args.contains("params") && args.at("params").is_object());
                for (const auto& [key, value] : args.at("params").items())
                    EXPECT_TRUE(contains(*names, key)) << command->id << " takes no " << key;
            } else if (example.tool == "run_tool" || example.tool == "describe_tool") {
                const analysis::ToolSpec* tool =
                    analysis::find_tool(args.value("tool", std::string()));
                ASSERT_NE(tool, nullptr);
                EXPECT_EQ(tool->id, args.at("tool").get<std::string>());
                if (example.tool == "describe_tool") continue;
                const json& params = args.at("params");
                for (const auto& [key, value] : params.items()) {
                    EXPECT_TRUE(std::any_of(tool->params.begin(), tool->params.end(),
                                            [&](const auto& p) { return p.name == key; }))
                        << tool->id << " takes no " << key;
                }
                const auto complete = analysis::check_params(*tool, params);
                EXPECT_TRUE(complete) << complete.error();
            } else if (example.tool == "load_skill") {
                const std::string name = args.value("name", std::string());
                EXPECT_TRUE(std::any_of(kExpected.begin(), kExpected.end(), [&](const Expected& e) {
                    return e.name == name;
                })) << name;
            } else {
                const auto definitions = tools::definitions();
                const auto it = std::find_if(definitions.begin(), definitions.end(),
                                             [&](const auto& d) { return d.name == example.tool; });
                ASSERT_NE(it, definitions.end()) << example.tool;
                const json& properties = it->parameters.at("properties");
                for (const auto& [key, value] : args.items())
                    EXPECT_TRUE(properties.contains(key)) << example.tool << " takes no " << key;
            }
        }
    }
    EXPECT_GT(checked, 70u);
}

// Whether an example reaches outside the project: a file, a web address,
// a database or an SQL query (which may read either), or a share's files.
bool reaches_outside(const json& arguments) {
    if (arguments.value("command", std::string()).starts_with("share.")) return true;
    const json* params = &arguments;
    if (arguments.contains("params")) params = &arguments.at("params");
    if (!params->is_object()) return false;
    return params->contains("path") || params->contains("url") || params->contains("database") ||
           params->contains("sql");
}

// Run in order on the sample, as the assistant would. An example that
// reaches outside the project is left out, and the program must ask the
// user before it, as the skills promise; everything else must succeed.
TEST(skills_builtin, examples_run_on_the_sample) {
    std::size_t ran = 0;
    std::size_t outside = 0;
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        engine::Session session = atlas();
        const std::string body = body_of(skills::builtin()[i]);
        for (const Example& example : examples_of(kExpected[i], body)) {
            if (example.tool == "load_skill") continue;  // the conversation loop's own tool
            SCOPED_TRACE(example.skill + ": " + example.tool + " " + example.arguments.dump());
            const ToolCall call{"c" + std::to_string(ran), example.tool, example.arguments};
            if (reaches_outside(example.arguments)) {
                EXPECT_TRUE(permission_reason(session, call).has_value());
                ++outside;
                continue;
            }
            const auto got = run_assistant_tool(session, call, kBudget);
            EXPECT_TRUE(got) << got.error();
            ++ran;
        }
    }
    EXPECT_GT(ran, 55u);
    EXPECT_GT(outside, 20u);
}

}  // namespace
}  // namespace orvella::assistant::skills_builtin_tests
