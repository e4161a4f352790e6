// The link chart: the features that the maps' relationships join, drawn as
// a node-link diagram in one self-contained page whose script lays the graph
// out with a small force simulation.
//
// Safety: the page's script puts every data text into the document through
// textContent, never as markup; the texts written into the markup go through
// html_escape inside double-quoted attributes or element content; the three
// data values are JavaScript literals from script_json.
#include "engine/share/link_chart.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/share/share.hpp"
#include "map/map.hpp"

namespace orvella::engine::sharing {

namespace {

using nlohmann::json;

// Also the content's name, so share's default file for such a chart is "Relationships.html".
constexpr std::string_view kDefaultTitle = "Relationships";

// The page is cut into pieces that page() joins in order, with the title, the legend and the three
// data values between them. Moving a tag from one piece to another changes what surrounds the
// inserted text.
constexpr std::string_view kHead = R"html(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>)html";

constexpr std::string_view kStyle = R"html(</title>
<style>
html,body{margin:0;height:100%;font-family:system-ui,sans-serif;background:#fafbfc}
svg{display:block;width:100%;height:100%}
line{stroke:#9aa5b1;stroke-opacity:.6}
circle{stroke:#fff;stroke-width:1.5;cursor:grab}
#k{position:fixed;left:8px;top:8px;background:#fffe;padding:6px 10px;border-radius:6px;font-size:13px;box-shadow:0 1px 4px #0002}
#k span{margin-right:10px}
#k i{display:inline-block;width:10px;height:10px;border-radius:5px;margin-right:4px}
</style>
</head>
<body>
<div id="k"><b>)html";

constexpr std::string_view kKeyBreak = "</b><br>";

constexpr std::string_view kBody = R"html(</div>
<svg id="s"></svg>
<script>
(function () {
"use strict";
var N = )html";

// The leading semicolon ends the assignment before it; the piece stops where the next value
// begins.
constexpr std::string_view kLinks = ";\nvar E = ";
constexpr std::string_view kLayers = ";\nvar LY = ";

// Links name their ends by position in the node list. A node's radius grows with its links, from 6
// for one to at most 14 from 25 on. The push between nodes weakens above 600 of them, to half at
// 1200, and reaches only 200 places down the list, which bounds the work per frame. A link 60 long
// pulls each end by 0.3, since 10 too many times 0.03 is 0.3. Frames stop once no node moves
// faster than 0.05 and none is dragged; pressing on a node starts them again.
constexpr std::string_view kScript = R"js(;
var NS = "http://www.w3.org/2000/svg";
var svg = document.getElementById("s");
var n = N.length;
var cx = 0, cy = 0;
function centre() { cx = window.innerWidth / 2; cy = window.innerHeight / 2; }
centre();

// Nodes start on a spiral around the centre, at rest.
var P = [];
for (var i = 0; i < n; i++) {
  var r = 30 + Math.sqrt(i) * 12, a = i * 2.4;
  P.push({ x: cx + r * Math.cos(a), y: cy + r * Math.sin(a), vx: 0, vy: 0 });
}
var degree = [];
for (var d = 0; d < n; d++) degree.push(0);
E.forEach(function (e) {
  degree[e.source]++;
  if (e.target !== e.source) degree[e.target]++;
});

var drag = -1, running = false;
function pointer(ev) {
  var box = svg.getBoundingClientRect();
  return { x: ev.clientX - box.left, y: ev.clientY - box.top };
}

var lines = E.map(function () {
  var line = document.createElementNS(NS, "line");
  svg.appendChild(line);
  return line;
});
var circles = N.map(function (node, i) {
  var c = document.createElementNS(NS, "circle");
  c.setAttribute("r", String(4 + Math.min(10, 2 * Math.sqrt(degree[i]))));
  c.setAttribute("fill", "hsl(" + (LY.indexOf(node.layer) * 137 % 360) + ",60%,50%)");
  var title = document.createElementNS(NS, "title");
  title.textContent = node.name + " (" + node.layer + ")";
  c.appendChild(title);
  c.addEventListener("mousedown", function (ev) {
    ev.preventDefault();
    drag = i;
    var at = pointer(ev);
    P[i].x = at.x; P[i].y = at.y; P[i].vx = 0; P[i].vy = 0;
    start();
  });
  svg.appendChild(c);
  return c;
});
window.addEventListener("mousemove", function (ev) {
  if (drag < 0) return;
  var at = pointer(ev);
  P[drag].x = at.x; P[drag].y = at.y;
});
window.addEventListener("mouseup", function () { drag = -1; });

function place() {
  for (var e = 0; e < E.length; e++) {
    var s = P[E[e].source], t = P[E[e].target];
    lines[e].setAttribute("x1", s.x); lines[e].setAttribute("y1", s.y);
    lines[e].setAttribute("x2", t.x); lines[e].setAttribute("y2", t.y);
  }
  for (var i = 0; i < n; i++) {
    circles[i].setAttribute("cx", P[i].x);
    circles[i].setAttribute("cy", P[i].y);
  }
}

function hold(v) { return Math.max(-15, Math.min(15, v)); }

function frame() {
  centre();
  var k = Math.min(1, 600 / n), i, j, p, q, dx, dy, f;
  // Nodes push their next 200 neighbours in the list away.
  for (i = 0; i < n; i++) {
    p = P[i];
    var end = Math.min(n, i + 200);
    for (j = i + 1; j < end; j++) {
      q = P[j];
      dx = p.x - q.x; dy = p.y - q.y;
      f = 400 * k / (dx * dx + dy * dy + 0.01);
      p.vx += dx * f; p.vy += dy * f;
      q.vx -= dx * f; q.vy -= dy * f;
    }
  }
  // Links pull their ends towards 50 apart.
  for (var e = 0; e < E.length; e++) {
    p = P[E[e].source]; q = P[E[e].target];
    dx = q.x - p.x; dy = q.y - p.y;
    var dist = Math.sqrt(dx * dx + dy * dy) + 0.01;
    f = (dist - 50) * 0.03 / dist;
    p.vx += dx * f; p.vy += dy * f;
    q.vx -= dx * f; q.vy -= dy * f;
  }
  var moving = false;
  for (i = 0; i < n; i++) {
    p = P[i];
    if (i === drag) { p.vx = 0; p.vy = 0; continue; }
    p.vx = hold((p.vx + 0.002 * (cx - p.x)) * 0.8);
    p.vy = hold((p.vy + 0.002 * (cy - p.y)) * 0.8);
    p.x += p.vx; p.y += p.vy;
    if (Math.sqrt(p.vx * p.vx + p.vy * p.vy) > 0.05) moving = true;
  }
  place();
  if (moving || drag >= 0) {
    window.requestAnimationFrame(frame);
  } else {
    running = false;
  }
}

function start() {
  if (running) return;
  running = true;
  window.requestAnimationFrame(frame);
}

place();
start();
})();
</script>
</body>
</html>
)js";

// The first layer of that name (ASCII case ignored) in the active map, else
// in the project's maps in order, with the index of the map it is in.
struct FoundLayer {
    // Part of a node's identity, beside the layer's id and the feature's position.
    std::size_t map_index = 0;
    const map::Layer* layer = nullptr;
};

std::optional<FoundLayer> find_chart_layer(const Project& project, std::string_view name) {
    // The index is checked first, so a project without maps falls through to no result.
    if (project.active_map < project.maps.size()) {
        if (const auto* layer = project.maps[project.active_map].find_layer_by_name(name))
            return FoundLayer{project.active_map, layer};
    }
    for (std::size_t m = 0; m < project.maps.size(); ++m) {
        if (const auto* layer = project.maps[m].find_layer_by_name(name))
            return FoundLayer{m, layer};
    }
    return std::nullopt;
}

// A feature's key as text; none for a Null, a missing value or an empty text.
std::optional<std::string> key_text(const data::Feature& feature, std::size_t field) {
    // A feature may hold fewer values than the dataset has fields, so the index is checked before
    // it is used.
    if (field >= feature.attrs.size() || feature.attrs[field].is_null()) return std::nullopt;
    // Keys are compared as text, so fields of different types still join wherever their values
    // read the same.
    std::string text = feature.attrs[field].to_text();
    if (text.empty()) return std::nullopt;
    return text;
}

// What the walk over the relationships gathers, and which limit ended it.
struct Walk {
    // Gives each node's position in the nodes list. Links store those positions, so nodes are only
    // ever appended, never removed or reordered.
    LinkNodeTable table;
    std::vector<LinkNode> nodes;
    json links = json::array();
    bool nodes_full = false;
    bool links_full = false;
    // Origin features related to more destination features than are linked.
    std::size_t crowded = 0;
    // Crowding doesn't count here: it cuts short one feature's links and the walk goes on.
    bool stopped() const { return nodes_full || links_full; }
};

// Links the features of one relationship; one whose layers or key fields
// are missing adds nothing.
void walk_relationship(const Project& project, const map::Relationship& rel, std::size_t group,
                       Walk& walk) {
    // Joins two layers on their key fields: the destination's features are indexed by key, then
    // each origin feature looks its key up, so neither list is scanned once for every feature of
    // the other. A relationship that can't be resolved is passed over quietly; link_chart reports
    // an error only if no links come out at all.
    const auto origin = find_chart_layer(project, rel.origin);
    const auto destination = find_chart_layer(project, rel.destination);
    if (!origin || !destination) return;
    const data::Dataset& from = origin->layer->dataset;
    const data::Dataset& to = destination->layer->dataset;
    const auto from_key = data::find_field(from.fields, rel.origin_key);
    const auto to_key = data::find_field(to.fields, rel.destination_key);
    if (!from_key || !to_key) return;

    // Maps a key to the positions of the destination features that hold it. If features 0 and 3
    // both hold "A7", the entry is 0 and 3, and an origin feature with "A7" gets two links, in
    // that order.
    std::unordered_map<std::string, std::vector<std::size_t>> related;
    const auto& targets = to.features();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (auto key = key_text(targets[i], *to_key)) related[std::move(*key)].push_back(i);
    }
    // Decoded because one invalid byte would make script_json return nothing for the whole list of
    // links.
    const std::string relationship = base::text::decode_lossy(rel.name);
    const auto& sources = from.features();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto key = key_text(sources[i], *from_key);
        if (!key) continue;
        const auto list = related.find(*key);
        if (list == related.end()) continue;
        // The limits are checked only where something more would be added,
        // so a limit that is met is also one that cut something off.
        if (walk.nodes.size() >= kMaxLinkNodes) {
            walk.nodes_full = true;
            return;
        }
        // Reached only by an origin feature with at least one match, so features without relations
        // don't become nodes.
        const std::size_t a =
            link_node(walk.table, group, origin->map_index, *origin->layer, i, walk.nodes);
        const std::vector<std::size_t>& ends = list->second;
        for (std::size_t k = 0; k < ends.size(); ++k) {
            // Compared at the top of the loop, so a feature with exactly the allowed number of
            // links ends normally; only one more related feature counts it as crowded.
            if (k == kMaxLinksPerFeature) {
                ++walk.crowded;
                break;
            }
            // Both limits are tested before stopping, so the user hears of both when they are met
            // together.
            if (walk.nodes.size() >= kMaxLinkNodes) walk.nodes_full = true;
            if (walk.links.size() >= kMaxLinks) walk.links_full = true;
            if (walk.stopped()) return;
            // If a relationship joins a layer to itself, a feature can match its own key. Both
            // ends are then the same node, and the script counts such a link once when sizing the
            // circle.
            const std::size_t b = link_node(walk.table, group, destination->map_index,
                                            *destination->layer, ends[k], walk.nodes);
            walk.links.push_back(
                json{{"relationship", relationship}, {"source", a}, {"target", b}});
        }
    }
}

// Tells the user which limit left features or links out of the chart.
void log_limits(Session& s, const Walk& walk) {
    if (walk.nodes_full) {
        s.message("The link chart holds its first " + std::to_string(kMaxLinkNodes) +
                      " nodes; the rest were left out.",
                  MessageLevel::Info);
    }
    if (walk.links_full) {
        s.message("The link chart holds its first " + std::to_string(kMaxLinks) +
                      " links; the rest were left out.",
                  MessageLevel::Info);
    }
    if (walk.crowded > 0) {
        s.message("The link chart links a feature to its first " +
                      std::to_string(kMaxLinksPerFeature) + " related features; " +
                      std::to_string(walk.crowded) +
                      (walk.crowded == 1 ? " feature had more." : " features had more."),
                  MessageLevel::Info);
    }
}

std::string page(std::string_view title, const Walk& walk) {
    // The distinct layer names in sorted order. Layers of the same name, even from different maps,
    // share one legend entry and one colour.
    std::vector<std::string> layers;
    layers.reserve(walk.nodes.size());
    for (const auto& node : walk.nodes) layers.push_back(node.layer);
    std::sort(layers.begin(), layers.end());
    layers.erase(std::unique(layers.begin(), layers.end()), layers.end());

    std::string legend;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        // The hue must follow the same formula as the script, which looks each layer's name up in
        // this same list. The entry at index 3 gets 411 % 360, that is 51, and neighbours in the
        // list lie 137 degrees apart.
        legend += "<span><i style=\"background:hsl(" + std::to_string(k * 137 % 360) +
                  ",60%,50%)\"></i>" + html_escape(layers[k]) + "</span>";
    }
    // Written in the order of walk.nodes, because the links refer to nodes by position.
    json nodes = json::array();
    for (const auto& node : walk.nodes) {
        nodes.push_back(json{{"group", node.group}, {"layer", node.layer}, {"name", node.name}});
    }

    // Escaped once and used twice, in the document's title and as the heading of the legend.
    const std::string escaped = html_escape(title);
    std::string out;
    out.append(kHead).append(escaped).append(kStyle).append(escaped).append(kKeyBreak);
    out.append(legend).append(kBody);
    // The data goes through script_json instead of html_escape, since entities aren't decoded
    // inside a script and would show up in the labels.
    out.append(script_json(nodes)).append(kLinks).append(script_json(walk.links));
    out.append(kLayers).append(script_json(json(layers))).append(kScript);
    return out;
}

}  // namespace

// Takes the field found as "name", else the first text or boolean field, else the layer's name
// with the feature's number counted from 1: the first feature of a layer "Wells" that has neither
// becomes "Wells 1".
std::string link_node_label(const map::Layer& layer, std::size_t feature) {
    const data::Dataset& data = layer.dataset;
    std::optional<std::size_t> field = data::find_field(data.fields, "name");
    for (std::size_t f = 0; !field && f < data.fields.size(); ++f) {
        const data::FieldType ty = data.fields[f].ty;
        if (ty == data::FieldType::Text || ty == data::FieldType::Boolean) field = f;
    }
    if (!field) return layer.name + " " + std::to_string(feature + 1);
    const auto& features = data.features();
    // A position past the features, or a feature too short to hold the field, reads as a null
    // value would.
    if (feature >= features.size() || *field >= features[feature].attrs.size())
        return data::Value::null().to_text();
    return features[feature].attrs[*field].to_text();
}

// Returns the node's position in the list, adding the node on first sight. A feature reached
// through several relationships stays one node and keeps the group of the first, because the group
// isn't part of the key.
std::size_t link_node(LinkNodeTable& table, std::size_t group, std::size_t map_index,
                      const map::Layer& layer, std::size_t feature, std::vector<LinkNode>& nodes) {
    // The list's size before the append is the position the new node will take. This holds only
    // while the table and the list grow together, so nodes shouldn't be appended anywhere else.
    const auto [at, added] =
        table.try_emplace(LinkNodeKey{map_index, layer.id, feature}, nodes.size());
    if (added) {
        // The page's data must be valid UTF-8 to be written at all.
        nodes.push_back(LinkNode{group, base::text::decode_lossy(layer.name),
                                 base::text::decode_lossy(link_node_label(layer, feature))});
    }
    return at->second;
}

// Gathers the wanted relationships from all maps of the project, walks them in order into one
// shared set of nodes and links, then writes the page.
base::Result<SharedContent> link_chart(Session& s, const nlohmann::json& params) {
    const std::optional<std::string_view> wanted = params::get_str(params, "relationship");
    // These point into the project's maps, which stay untouched until the walk is done.
    std::vector<const map::Relationship*> chosen;
    for (const auto& m : s.project.maps) {
        for (const auto& rel : m.editing.relationships) {
            // Maps may hold relationships of the same name; all that match are charted together.
            if (!wanted || base::text::eq_ignore_ascii_case(rel.name, *wanted))
                chosen.push_back(&rel);
        }
    }
    if (chosen.empty()) {
        if (wanted)
            return base::fail("no relationship '" + base::text::quoted_prefix(*wanted) + "'");
        return base::fail(
            std::string("the project has no relationships (Data Design › Relationships)"));
    }

    // A chart that already holds its last node walks on only as far as the
    // first thing it would add, which ends the walk: so a full chart is one
    // that left something out.
    Walk walk;
    // The position in the chosen list becomes the group of the nodes that this relationship adds
    // first.
    for (std::size_t g = 0; g < chosen.size() && !walk.stopped(); ++g) {
        walk_relationship(s.project, *chosen[g], g, walk);
    }
    // Tested on links rather than nodes, as a chart without a single link has nothing to show.
    if (walk.links.empty())
        return base::fail(std::string("no features are related through those relationships"));
    // Logged only once it is certain that there is a chart, so a failed call leaves no notes about
    // limits.
    log_limits(s, walk);

    // The title repeats the name as it was asked for, which may differ in case from the
    // relationship's own.
    const std::string title = wanted ? std::string(*wanted) : std::string(kDefaultTitle);
    // The empty source marks a chart of all relationships, which update_shared turns back into a
    // call without a name.
    return SharedContent{title, page(title, walk), wanted ? std::string(*wanted) : std::string()};
}

}  // namespace orvella::engine::sharing
