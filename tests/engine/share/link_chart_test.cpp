// The link chart: which relationships and features make its nodes and links,
// its limits and what it tells of them, the page's texts, and the page of a
// project file opened in headless Chromium.
#include "engine/share/link_chart.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/raster/picture.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "engine/share/share.hpp"
#include "headless_chromium.hpp"
#include "map/map.hpp"
#include "temp_dir.hpp"

namespace orvella::engine::sharing {
namespace link_chart_test {

using data::Field;
using data::FieldType;
using data::Value;
using nlohmann::json;

// A layer of features without geometry holding `rows`.
map::Layer chart_layer(map::Map& m, std::string name, std::vector<Field> fields,
                       std::vector<std::vector<Value>> rows) {
    // The geometry type is nominal: the features have no geometry, since relationships join on
    // field values. `name` is copied here because the layer needs it again below.
    data::Dataset ds(name, geom::GeometryType::Point, std::move(fields));
    std::vector<data::Feature> features;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Feature ids run from 1, so the row at index 1 is feature 2. A row may be shorter than
        // the field list, which cases below use for absent values.
        features.push_back(data::Feature{i + 1, std::nullopt, std::move(rows[i])});
    }
    ds.set_features(std::move(features));
    auto layer = map::Layer::from_dataset(m.take_next_layer_id(), std::move(ds));
    layer.name = std::move(name);
    return layer;
}

// A layer of `count` features whose text field "k" holds key(i).
map::Layer keyed_layer(map::Map& m, std::string name, std::size_t count,
                       const std::function<std::string(std::size_t)>& key) {
    std::vector<std::vector<Value>> rows;
    for (std::size_t i = 0; i < count; ++i) rows.push_back({Value::text(key(i))});
    // With no name field, the text field "k" also labels the nodes, so a feature's key is its
    // node's name.
    return chart_layer(m, std::move(name), {Field::make("k", FieldType::Text)}, std::move(rows));
}

map::Relationship rel(std::string name, std::string origin, std::string origin_key,
                      std::string destination, std::string destination_key) {
    // The strings are filled by position, so swapping two still compiles but turns links round or
    // joins on the wrong field.
    return {std::move(name), std::move(origin), std::move(origin_key), std::move(destination),
            std::move(destination_key)};
}

Project project_of(std::vector<map::Map> maps, std::size_t active = 0) {
    Project p = Project::create("charts");
    p.maps = std::move(maps);
    p.active_map = active;
    return p;
}

// The three values the page's script is given.
struct ChartData {
    json nodes, links, layers;
};

// Parses the JSON between the first `from` and the next `to`. A marker that is not found gives a
// null value, which then fails the caller's comparison; malformed JSON throws.
json between(const std::string& page, std::string_view from, std::string_view to) {
    const auto a = page.find(from);
    const auto b = page.find(to, a);
    if (a == std::string::npos || b == std::string::npos) return json();
    return json::parse(page.substr(a + from.size(), b - a - from.size()));
}

ChartData chart_data(const std::string& page) {
    // Each value ends where the next declaration starts, so the script must keep the order N, E,
    // LY, NS. JSON escapes line breaks in strings, so a name cannot contain an end marker.
    return {between(page, "var N = ", ";\nvar E = "), between(page, "var E = ", ";\nvar LY = "),
            between(page, "var LY = ", ";\nvar NS = ")};
}

json node(std::size_t group, std::string layer, std::string name) {
    return {{"group", group}, {"layer", std::move(layer)}, {"name", std::move(name)}};
}

json link(std::string relationship, std::size_t source, std::size_t target) {
    // Both ends are indexes into the nodes list, the origin as source and the destination as
    // target.
    return {{"relationship", std::move(relationship)}, {"source", source}, {"target", target}};
}

// The texts of the messages the session logged about the chart's limits.
std::vector<std::string> limit_notes(const Session& s) {
    std::vector<std::string> out;
    for (const auto& e : s.entries_since(0)) {
        if (e.text.starts_with("The link chart")) out.push_back(e.text);
    }
    return out;
}

// Compares the nodes and links parsed from the page as ordered lists. Nodes stand in the order the
// walk first meets them, origin before destination, and keep the group of the relationship that
// made them.
TEST(LinkChart, NodesAndLinksOfTheRelationshipEdgeCases) {
    const Field key_int = Field::make("k", FieldType::Integer);
    const Field key_text = Field::make("k", FieldType::Text);
    const Field name = Field::make("name", FieldType::Text);
    const struct {
        const char* what;
        std::function<Project()> project;
        json params;
        json nodes, links;
    } cases[] = {
        {"only the second relationship's layers exist: group 1",
         [&] {
             map::Map m("m");
             m.layers.push_back(
                 chart_layer(m, "P", {key_int, name}, {{Value::integer(1), Value::text("p")}}));
             m.layers.push_back(
                 chart_layer(m, "Q", {key_int, name}, {{Value::integer(1), Value::text("q")}}));
             // "gone" has no origin layer and gives nothing, yet it still counts as relationship
             // 0, so the nodes of "pq" carry group 1. The spellings "p", "K" and "q" show that
             // layer and field names match in any letter case.
             m.editing.relationships = {rel("gone", "Nowhere", "k", "Q", "k"),
                                        rel("pq", "p", "K", "q", "k")};
             return project_of({std::move(m)});
         },
         json::object(),
         {node(1, "P", "p"), node(1, "Q", "q")},
         {link("pq", 0, 1)}},
        {"a layer joined to itself; a feature matching itself links to its own node",
         [&] {
             map::Map m("m");
             m.layers.push_back(
                 chart_layer(m, "S", {name, key_int, Field::make("ref", FieldType::Integer)},
                             {{Value::text("a"), Value::integer(1), Value::integer(1)},
                              {Value::text("b"), Value::integer(2), Value::integer(1)}}));
             // "a" has ref 1 and finds k 1, which is itself: link 0 to 0. "b" has ref 1 and finds
             // "a": link 1 to 0. Each feature has one node though the layer is both origin and
             // destination.
             m.editing.relationships = {rel("self", "S", "ref", "S", "k")};
             return project_of({std::move(m)});
         },
         json::object(),
         {node(0, "S", "a"), node(0, "S", "b")},
         {link("self", 0, 0), link("self", 1, 0)}},
        {"keys compared as texts: 7 matches \"7\", ABC does not match abc; Null, missing and "
         "empty keys never match",
         [&] {
             map::Map m("m");
             m.layers.push_back(chart_layer(m, "O", {key_text, name},
                                            {{Value::integer(7), Value::text("seven")},
                                             {Value::text("ABC"), Value::text("upper")},
                                             {Value::null(), Value::text("null")},
                                             {Value::text(""), Value::text("empty")},
                                             {}}));
             // D repeats O's empty and Null keys, so if such keys matched each other, extra nodes
             // and links would appear. "7" stands last but its node has index 1, because features
             // without a match get no node.
             m.layers.push_back(chart_layer(m, "D", {key_text, name},
                                            {{Value::text("abc"), Value::text("lower")},
                                             {Value::text(""), Value::text("blank")},
                                             {Value::null(), Value::text("none")},
                                             {Value::text("7"), Value::text("text 7")}}));
             m.editing.relationships = {rel("od", "O", "k", "D", "k")};
             return project_of({std::move(m)});
         },
         json::object(),
         {node(0, "O", "seven"), node(0, "D", "text 7")},
         {link("od", 0, 1)}},
        {"layers looked for in the active map first; nodes of two maps kept apart",
         [&] {
             // Map 0's "Q" and map 1's "P" both have the layer id 1.
             map::Map first("First");
             first.layers.push_back(chart_layer(first, "Q", {key_int, name},
                                                {{Value::integer(1), Value::text("q of First")}}));
             // This P would be taken if "pq" looked in its own map first. The expected "p of
             // Second" shows that the active map comes first.
             first.layers.push_back(chart_layer(first, "P", {key_int, name},
                                                {{Value::integer(1), Value::text("p of First")}}));
             first.editing.relationships = {rel("pq", "P", "k", "Q", "k")};
             map::Map second("Second");
             second.layers.push_back(chart_layer(
                 second, "P", {key_int, name}, {{Value::integer(1), Value::text("p of Second")}}));
             // "missing" gives nothing for want of its destination layer. Second has no Q, so "qq"
             // finds the one in First, which already has node 1 from "pq"; hence the link 1 to 1
             // and the group that stays 0.
             second.editing.relationships = {rel("missing", "P", "k", "Nowhere", "k"),
                                             rel("qq", "Q", "k", "Q", "k")};
             return project_of({std::move(first), std::move(second)}, 1);
         },
         json::object(),
         {node(0, "P", "p of Second"), node(0, "Q", "q of First")},
         {link("pq", 0, 1), link("qq", 1, 1)}},
        {"\"relationship\" in other letter case chooses that one only",
         [&] {
             map::Map m("m");
             m.layers.push_back(
                 chart_layer(m, "P", {key_int, name}, {{Value::integer(1), Value::text("p")}}));
             // The second name begins with the whole of the chosen one, so matching by prefix
             // would add a link. P is joined to itself on k, which gives the link 0 to 0.
             m.editing.relationships = {rel("Owned by", "P", "k", "P", "k"),
                                        rel("Owned byx", "P", "k", "P", "k")};
             return project_of({std::move(m)});
         },
         {{"relationship", "OWNED BY"}},
         {node(0, "P", "p")},
         {link("Owned by", 0, 0)}},
        {"labels: the name field, else the first text or Boolean field, else layer and number",
         [&] {
             map::Map m("m");
             m.layers.push_back(chart_layer(m, "Named",
                                            {key_int, Field::make("NAME", FieldType::Integer)},
                                            {{Value::integer(1), Value::integer(42)}}));
             // "on" comes before "t", so the Boolean supplies the label, written "True", and the
             // text "no" is passed over.
             m.layers.push_back(
                 chart_layer(m, "Flags",
                             {key_int, Field::make("on", FieldType::Boolean),
                              Field::make("t", FieldType::Text)},
                             {{Value::integer(1), Value::boolean(true), Value::text("no")}}));
             // Neither field is text or Boolean, so the label falls back to the layer's name and
             // the feature's number. The first row's key 5 is not in Flags; the second row matches
             // and becomes "Numbers 2".
             m.layers.push_back(
                 chart_layer(m, "Numbers", {key_int, Field::make("x", FieldType::Double)},
                             {{Value::integer(5)}, {Value::integer(1), Value::real(2.5)}}));
             // "a" makes nodes 0 and 1 in group 0. "b" meets the Flags feature again, reuses node
             // 1 with its group, and adds only node 2 in group 1.
             m.editing.relationships = {rel("a", "Named", "k", "Flags", "k"),
                                        rel("b", "Flags", "k", "Numbers", "k")};
             return project_of({std::move(m)});
         },
         json::object(),
         {node(0, "Named", "42"), node(0, "Flags", "True"), node(1, "Numbers", "Numbers 2")},
         {link("a", 0, 1), link("b", 1, 2)}},
    };
    for (const auto& c : cases) {
        // A new session for each case starts its own log, so limit_notes cannot pick up a note
        // from the case before.
        Session s(c.project());
        const auto chart = link_chart(s, c.params);
        ASSERT_TRUE(chart.has_value()) << c.what << ": " << chart.error();
        const ChartData data = chart_data(chart->content);
        EXPECT_EQ(data.nodes, c.nodes) << c.what;
        EXPECT_EQ(data.links, c.links) << c.what;
        EXPECT_TRUE(limit_notes(s).empty()) << c.what;
    }
}

// The calls share one table and one node list, so each depends on those before it. The number
// returned is the node's index in `nodes`.
TEST(LinkChart, LinkNodeReusesTheNodeOfAFeature) {
    map::Map m("m");
    const map::Layer a = keyed_layer(m, "A", 3, [](std::size_t) { return "x"; });
    LinkNodeTable table;
    std::vector<LinkNode> nodes;
    // The arguments of a call, then the number it must return. The third call repeats the first
    // with group 4 and gets 0 again; the fourth changes the map index as well and gets the next
    // free number, 2.
    const struct {
        std::size_t group, map_index;
        std::size_t feature, number;
    } calls[] = {
        {0, 0, 2, 0},  // new
        {1, 0, 0, 1},  // new
        {4, 0, 2, 0},  // the same feature again keeps its first group
        {2, 1, 2, 2},  // the same layer id and feature in another map is another node
    };
    for (const auto& c : calls) {
        EXPECT_EQ(link_node(table, c.group, c.map_index, a, c.feature, nodes), c.number);
    }
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].group, 0u);
    EXPECT_EQ(nodes[0].name, "x");
    EXPECT_EQ(nodes[2].group, 2u);
    EXPECT_EQ(table.size(), 3u);
}

TEST(LinkChart, ErrorsNameWhatIsMissing) {
    const auto with = [](std::vector<map::Relationship> rels) {
        map::Map m("m");
        // A has the keys "0" and "1", and B below has "5" and "6". They share none, so a valid
        // relationship between them still joins nothing.
        m.layers.push_back(keyed_layer(m, "A", 2, [](std::size_t i) { return std::to_string(i); }));
        m.layers.push_back(
            keyed_layer(m, "B", 2, [](std::size_t i) { return std::to_string(i + 5); }));
        m.editing.relationships = std::move(rels);
        return project_of({std::move(m)});
    };
    // A long name is cut in the error: 80 letters become the first 64 and an ellipsis. In the last
    // case the number 7 is treated as no choice, so both relationships are walked; an unknown key
    // field and an unknown layer are passed over and end in the general error.
    const struct {
        Project project;
        json params;
        std::string error;
    } cases[] = {
        {with({}), json::object(),
         "the project has no relationships (Data Design › Relationships)"},
        {with({rel("ab", "A", "k", "B", "k")}), {{"relationship", "ba"}}, "no relationship 'ba'"},
        {with({rel("ab", "A", "k", "B", "k")}),
         {{"relationship", std::string(80, 'r')}},
         "no relationship '" + std::string(64, 'r') + "…'"},
        {with({rel("ab", "A", "k", "B", "k")}), json::object(),
         "no features are related through those relationships"},
        {with({rel("ab", "A", "nokey", "A", "k"), rel("ba", "B", "k", "C", "k")}),
         {{"relationship", 7}},
         "no features are related through those relationships"},
    };
    for (const auto& c : cases) {
        Session s(Project(c.project));
        const auto chart = link_chart(s, c.params);
        ASSERT_FALSE(chart.has_value()) << c.params.dump();
        EXPECT_EQ(chart.error(), c.error);
    }
}

TEST(LinkChart, LimitsCutTheChartAndSaySo) {
    const auto id = [](std::size_t i) { return std::to_string(i); };
    const struct {
        const char* what;
        std::size_t origins, destinations;
        // These set the number of pairs: one constant key on both sides joins every origin with
        // every destination, while keys by index join them one to one.
        std::function<std::string(std::size_t)> origin_key, destination_key;
        bool self_relationship;  // a second relationship among the origins
        // One origin with 200 kept links makes 1 + 200 = 201 nodes. In the 20000 case, 150 x 150 =
        // 22500 pairs exist: 133 origins use 133 x 150 = 19950 links and the 134th the last 50, so
        // 150 + 134 = 284 nodes. With 150 links each, no feature reaches its own limit of 200.
        std::size_t nodes, links;
        // Empty when nothing is left out: 1500 pairs fill the 3000 nodes exactly, and reaching the
        // limit is not itself reported.
        std::vector<std::string> notes;
    } cases[] = {
        {"250 related features: 200 links",
         1,
         250,
         id,
         [](std::size_t) { return "0"; },
         false,
         201,
         200,
         {"The link chart links a feature to its first 200 related features; 1 feature had more."}},
        // 1500 pairs make 3000 nodes; the walk stops in the middle of the first
        // relationship, and the second adds no links among the nodes there are.
        {"3000 nodes",
         3100,
         3100,
         id,
         id,
         true,
         3000,
         1500,
         {"The link chart holds its first 3000 nodes; the rest were left out."}},
        {"20000 links",
         150,
         150,
         [](std::size_t) { return "x"; },
         [](std::size_t) { return "x"; },
         false,
         284,  // all 150 destinations and the first 134 origins
         20000,
         {"The link chart holds its first 20000 links; the rest were left out."}},
        {"exactly 3000 nodes leaves nothing out", 1500, 1500, id, id, false, 3000, 1500, {}},
        // Once 3000 nodes exist, links between them are not added either.
        {"3000 nodes, then a relationship among them",
         1500,
         1500,
         id,
         id,
         true,
         3000,
         1500,
         {"The link chart holds its first 3000 nodes; the rest were left out."}},
    };
    for (const auto& c : cases) {
        map::Map m("m");
        m.layers.push_back(keyed_layer(m, "O", c.origins, c.origin_key));
        m.layers.push_back(keyed_layer(m, "D", c.destinations, c.destination_key));
        m.editing.relationships = {rel("od", "O", "k", "D", "k")};
        // This one runs from D back to O on the same keys. In the last case it would join only
        // nodes that exist already, yet it adds no links and causes the note.
        if (c.self_relationship) m.editing.relationships.push_back(rel("oo", "D", "k", "O", "k"));
        Session s(project_of({std::move(m)}));
        const auto chart = link_chart(s, json::object());
        ASSERT_TRUE(chart.has_value()) << c.what << ": " << chart.error();
        const ChartData data = chart_data(chart->content);
        EXPECT_EQ(data.nodes.size(), c.nodes) << c.what;
        EXPECT_EQ(data.links.size(), c.links) << c.what;
        EXPECT_EQ(limit_notes(s), c.notes) << c.what;
    }
}

TEST(LinkChart, PageTitleLegendAndConstants) {
    map::Map m("m");
    for (const char* layer : {"delta", "Alpha", "beta", "Gamma"}) {
        m.layers.push_back(keyed_layer(m, layer, 1, [](std::size_t) { return "1"; }));
    }
    m.layers.push_back(keyed_layer(m, "<i>&", 1, [](std::size_t) { return "1"; }));
    m.editing.relationships = {rel("d-A", "delta", "k", "Alpha", "k"),
                               rel("b-G", "beta", "k", "Gamma", "k"),
                               rel("\"Tag\" <b>", "<i>&", "k", "<I>&", "k")};
    Session s(project_of({std::move(m)}));

    const auto all = link_chart(s, json::object());
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(all->name, "Relationships");
    EXPECT_EQ(all->source, "");
    const std::string& page = all->content;
    EXPECT_TRUE(
        page.starts_with("<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                         "<title>Relationships</title>\n"));
    // Sorted by character code, so capitals come before small letters and "Gamma" before "beta".
    // The index in this list sets the hue: beta has index 3, and 3 x 137 = 411, less 360, is 51.
    EXPECT_EQ(chart_data(page).layers, json({"<i>&", "Alpha", "Gamma", "beta", "delta"}));
    // Hues 0, 137, 274, 51 and 188: k x 137 mod 360.
    EXPECT_NE(page.find("<div id=\"k\"><b>Relationships</b><br>"
                        "<span><i style=\"background:hsl(0,60%,50%)\"></i>&lt;i&gt;&amp;</span>"
                        "<span><i style=\"background:hsl(137,60%,50%)\"></i>Alpha</span>"
                        "<span><i style=\"background:hsl(274,60%,50%)\"></i>Gamma</span>"
                        "<span><i style=\"background:hsl(51,60%,50%)\"></i>beta</span>"
                        "<span><i style=\"background:hsl(188,60%,50%)\"></i>delta</span></div>\n"
                        "<svg id=\"s\"></svg>\n"),
              std::string::npos);
    for (const std::string_view piece :
         {"html,body{margin:0;height:100%;font-family:system-ui,sans-serif;background:#fafbfc}",
          "line{stroke:#9aa5b1;stroke-opacity:.6}",
          "circle{stroke:#fff;stroke-width:1.5;cursor:grab}",
          "#k{position:fixed;left:8px;top:8px;background:#fffe;padding:6px 10px;border-radius:6px;"
          "font-size:13px;box-shadow:0 1px 4px #0002}",
          "#k span{margin-right:10px}",
          "#k i{display:inline-block;width:10px;height:10px;border-radius:5px;margin-right:4px}",
          "createElementNS(NS, \"circle\")",
          "title.textContent = node.name + \" (\" + node.layer + \")\""}) {
        EXPECT_NE(page.find(piece), std::string::npos) << piece;
    }
    // Names reach the document through textContent, which keeps them plain text; innerHTML would
    // have them parsed as markup.
    EXPECT_EQ(page.find("innerHTML"), std::string::npos);

    // The page's title, name and source take the spelling of the parameter, while the links carry
    // the relationship's own.
    const auto one = link_chart(s, {{"relationship", "\"TAG\" <B>"}});
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(one->name, "\"TAG\" <B>");
    EXPECT_EQ(one->source, "\"TAG\" <B>");
    EXPECT_NE(one->content.find("<title>&quot;TAG&quot; &lt;B&gt;</title>"), std::string::npos);
    EXPECT_NE(one->content.find("<b>&quot;TAG&quot; &lt;B&gt;</b>"), std::string::npos);
    // Both ends are node 0: "<i>&" and "<I>&" name the same layer, whose single feature matches
    // itself.
    EXPECT_EQ(chart_data(one->content).links, json::array({link("\"Tag\" <b>", 0, 0)}));
}

// ---- the page of a project file, as a user shares it ----

std::string fixture_project() {
    return (std::filesystem::path(ORVELLA_TEST_DATA) / "project" / "link_chart.ovra").string();
}

// Shares the fixture's chart through the session's command and returns the text of the file
// written. A function with a result cannot use ASSERT, so a project that cannot be read records a
// failure and gives an empty page.
std::string shared_fixture_page(const tests::TempDir& dir) {
    auto project = Project::read_file(fixture_project());
    EXPECT_TRUE(project.has_value()) << (project ? "" : project.error());
    if (!project) return {};
    Session s(std::move(*project));
    const std::string path = dir.at("chart.html");
    const auto shared = s.run("share.linkChart", {{"path", path}});
    EXPECT_TRUE(shared.has_value()) << (shared ? "" : shared.error());
    return tests::TempDir::read(path);
}

TEST(LinkChart, FixturePageHoldsThePairsOfTheRelationship) {
    tests::TempDir dir;
    const std::string page = shared_fixture_page(dir);
    const ChartData data = chart_data(page);
    // Mill Farm (7) is owned by Ada and Bea, the hostile name (8) by Cy; Lone
    // Acre (9) has no owner.
    EXPECT_EQ(data.nodes, json({node(0, "Parcels", "Mill Farm"), node(0, "Owners", "Ada Byron"),
                                node(0, "Owners", "Bea Cole"),
                                node(0, "Parcels", "<img src=x onerror=alert(1)>"),
                                node(0, "Owners", "Cy Dunn")}));
    // Nodes are numbered as they are met, a parcel and then its owners: Mill Farm 0, Ada 1, Bea 2,
    // the next parcel 3, Cy 4. Lone Acre has no link and so no node.
    EXPECT_EQ(data.links,
              json({link("Owned by", 0, 1), link("Owned by", 0, 2), link("Owned by", 3, 4)}));
    // Owners has index 0 and so hue 0, Parcels index 1 and hue 137; the browser tests look for
    // these colours.
    EXPECT_EQ(data.layers, json({"Owners", "Parcels"}));
}

using LinkChartBrowser = tests::HeadlessChromium;

// How many times `piece` occurs in `text`.
std::size_t occurrences(const std::string& text, std::string_view piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST_F(LinkChartBrowser, ScriptDrawsCirclesLinesAndTitlesAsText) {
    tests::TempDir dir;
    const std::string page = shared_fixture_page(dir);
    ASSERT_FALSE(page.empty());
    // The time budget lets the script's timers run ahead by 3000 ms before the document is dumped
    // as HTML.
    std::string dom = run(page, {"--virtual-time-budget=3000", "--dump-dom"});
    // The script's own text holds the names as literals; only the document
    // the script made counts.
    const auto script = dom.find("<script>");
    // If "<script>" is absent, `script` is npos and this search fails too, so the assertion on the
    // end covers both.
    const auto script_end = dom.find("</script>", script);
    ASSERT_NE(script_end, std::string::npos) << dom;
    // 9 is the length of "</script>", so the closing tag goes as well.
    dom.erase(script, script_end + 9 - script);

    EXPECT_EQ(occurrences(dom, "<circle "), 5u) << dom;
    EXPECT_EQ(occurrences(dom, "<line "), 3u) << dom;
    EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
    for (const std::string_view title :
         {"<title>Mill Farm (Parcels)</title>", "<title>Ada Byron (Owners)</title>",
          "<title>Bea Cole (Owners)</title>", "<title>Cy Dunn (Owners)</title>",
          "<title>&lt;img src=x onerror=alert(1)&gt; (Parcels)</title>"}) {
        // The dump writes < and > in text as entities, so the escaped title shows that the name
        // stayed text. One hit each means one title per node.
        EXPECT_EQ(occurrences(dom, title), 1u) << title << "\n" << dom;
    }
    // The laid-out circles have places and the parcels' colour.
    EXPECT_NE(dom.find("fill=\"hsl(137,60%,50%)\""), std::string::npos);
    // NaN here would mean that the layout had gone wrong, for example by dividing by a zero
    // distance.
    EXPECT_EQ(dom.find("cx=\"NaN\""), std::string::npos) << dom;
}

TEST_F(LinkChartBrowser, ScreenshotShowsTheNodesAroundTheCentre) {
    tests::TempDir dir;
    const std::string page = shared_fixture_page(dir);
    ASSERT_FALSE(page.empty());
    const auto shot = folder_ / "shot.png";
    run(page, {"--virtual-time-budget=3000", "--screenshot=" + shot.string()});
    const std::string bytes = tests::TempDir::read(shot);
    ASSERT_FALSE(bytes.empty());
    const auto picture = data::picture::decode_rgba8(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 4000, 4000, 1u << 28);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    // Pixels are stored row by row with four bytes each, of which the fourth is left out. For a
    // width of 800, pixel (3, 2) starts at (2 x 800 + 3) x 4 = 6412. The cast keeps the product
    // out of 32 bits.
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (static_cast<std::size_t>(y) * picture->width + x) * 4;
        return std::array<int, 3>{picture->pixels[i], picture->pixels[i + 1],
                                  picture->pixels[i + 2]};
    };
    // The far corner shows the page's background, #fafbfc, which is 250, 251, 252.
    EXPECT_EQ(at(picture->width - 2, picture->height - 2), (std::array<int, 3>{250, 251, 252}));
    // Outside the key box: pixels of both layers' colours, hsl(0,60%,50%) for
    // Owners and hsl(137,60%,50%) for Parcels, within a rounding step.
    const auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (int i = 0; i < 3; ++i) {
            if (std::abs(a[i] - b[i]) > 2) return false;
        }
        return true;
    };
    std::size_t owners = 0, parcels = 0;
    // Starts below the key, which sits 8 px from the top and holds swatches in the same two
    // colours that would otherwise be counted.
    for (std::uint32_t y = 100; y < picture->height; ++y) {
        for (std::uint32_t x = 0; x < picture->width; ++x) {
            const auto rgb = at(x, y);
            // Hue 0 has red at 0.8 x 255 = 204 and the other channels at 0.2 x 255 = 51. Hue 137
            // lies 17 of 60 degrees past green, so blue is 51 + 153 x 17 / 60, about 94. `near`
            // gives a bool, which adds 1 or 0.
            owners += near(rgb, {204, 51, 51});
            parcels += near(rgb, {51, 204, 94});
        }
    }
    // More than 20 pixels per node on average, for three owners and two parcels.
    EXPECT_GT(owners, 3 * 20u);
    EXPECT_GT(parcels, 2 * 20u);
}

}  // namespace link_chart_test
}  // namespace orvella::engine::sharing
