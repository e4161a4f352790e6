// Reading hostile model graphs: never crash; what is read keeps the graph's
// limits and repairs (unique trimmed ids, positions in range, connections
// between kept nodes), reads back unchanged from its own value, and goes
// through the running order, the layout, the check and both step
// conversions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "check.hpp"
#include "engine/model/graph.hpp"
#include "engine/model/validate.hpp"
#include "engine/project/doc_model.hpp"
#include "engine/session.hpp"

namespace {

namespace eng = orvella::engine;
namespace model = orvella::engine::model;
using fuzz::check;

bool placed_in_range(const eng::ModelNode& n) {
    return std::isfinite(n.x) && std::isfinite(n.y) && std::fabs(n.x) <= model::kMaxPosition &&
           std::fabs(n.y) <= model::kMaxPosition;
}

void check_graph(const eng::ModelGraph& g) {
    check(g.nodes.size() <= model::kMaxNodes && g.edges.size() <= model::kMaxEdges);
    std::set<std::string_view> ids;
    for (const auto& n : g.nodes) {
        check(!n.id.empty() && orvella::base::text::trim(n.id) == n.id);
        check(orvella::base::text::char_count(n.id) <= model::kMaxNodeIdChars);
        check(ids.insert(n.id).second);
        check(placed_in_range(n));
        check(n.params.is_null() || n.params.get().is_object());
    }
    std::set<std::vector<std::string_view>> edges;
    for (const auto& e : g.edges) {
        check(e.from != e.to && !e.to_port.empty());
        check(ids.contains(e.from) && ids.contains(e.to));
        check(edges.insert({e.from, e.from_port, e.to, e.to_port}).second);
    }
}

void check_order(const eng::ModelGraph& g) {
    const auto order = model::dependency_order(g);
    if (!order) return;
    check(order->size() == g.nodes.size());
    std::vector<bool> seen(g.nodes.size(), false);
    for (std::size_t i : *order) {
        check(i < g.nodes.size() && !seen[i]);
        seen[i] = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;
    // Command parameters never nest deeper than the program's readers allow;
    // deeper trees would only try the JSON library's own recursive copies.
    if (orvella::base::json::nesting_depth(value) > orvella::base::json::kMaxDepthLimit) return 0;
    const auto read = model::parse_graph(value);
    if (!read) {
        check(!read.error().empty());
        return 0;
    }
    const eng::ModelGraph& g = *read;
    check_graph(g);
    check_order(g);

    // The graph's own value reads back as the same graph.
    const auto again = model::parse_graph(eng::doc::to_value(g));
    check(again.has_value() && *again == g);

    eng::ModelGraph laid = g;
    model::auto_layout(laid);
    for (const auto& n : laid.nodes) check(placed_in_range(n));

    static eng::Session session(eng::Project::create("Fuzz"));
    (void)model::validate(session, g);
    for (const auto& n : g.nodes) {
        (void)model::ports(n);
        (void)model::node_label(n);
    }

    const auto steps = model::steps_from_graph(g);
    if (model::dependency_order(g)) {
        std::size_t tools = 0;
        for (const auto& n : g.nodes) tools += n.kind == eng::ModelNodeKind::Tool ? 1 : 0;
        check(steps.size() == tools);
    } else {
        check(steps.empty());
    }
    const eng::ModelGraph back = model::graph_from_steps(steps);
    check_order(back);
    for (const auto& n : back.nodes) check(placed_in_range(n));
    return 0;
}
