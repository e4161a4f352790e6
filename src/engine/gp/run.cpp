#include "engine/gp/run.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "data/raster.hpp"
#include "data/raster/open.hpp"
#include "engine/adding/adding.hpp"
#include "engine/gp/history.hpp"
#include "engine/gp/host.hpp"
#include "engine/gp/shared.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::gp {

namespace {

using nlohmann::json;

namespace text = base::text;

constexpr std::uint64_t kTwo32 = 4294967296ULL;

const map::Layer* active_layer_named(const Session& s, std::string_view name) {
    const map::Map* m = s.project.active_map_or_first();
    return m ? m->find_layer_by_name(name) : nullptr;
}

// The standalone table an update goes to: the one of its number when the
// tool read it by number, else, when no layer of the active map has its
// name, the one of that name (exact first, then ASCII case ignored; never
// the name read as a number). None when it goes to a layer or to nothing.
std::optional<std::size_t> update_table_index(const Session& s, const analysis::UpdateLayer& u) {
    const auto& tables = s.project.tables;
    const auto first = [&](auto wanted) -> std::optional<std::size_t> {
        const auto t = std::find_if(tables.begin(), tables.end(), wanted);
        if (t == tables.end()) return std::nullopt;
        return static_cast<std::size_t>(t - tables.begin());
    };
    if (u.table) return first([&](const StandaloneTable& t) { return t.id == *u.table; });
    if (active_layer_named(s, u.dataset.name)) return std::nullopt;
    if (const auto exact =
            first([&](const StandaloneTable& t) { return t.dataset.name == u.dataset.name; }))
        return exact;
    return first([&](const StandaloneTable& t) {
        return text::eq_ignore_ascii_case(t.dataset.name, u.dataset.name);
    });
}

// The layer names a run refers to: the values of the tool's layer
// parameters. A name that finds no tool can only fail with "no tool", so
// it reads no layer: a layer named anywhere in its parameters would be read
// whole for nothing.
std::vector<std::string> named_layers(const analysis::ToolSpec* spec, const json& params) {
    std::vector<std::string> names;
    if (!spec || !params.is_object()) return names;
    for (const auto& p : spec->params) {
        if (!p.kind.names_layer()) continue;
        if (const auto it = params.find(p.name); it != params.end()) collect_strings(*it, names);
    }
    return names;
}

// File data given inline under a Path parameter is recorded by its name only.
json recorded_params(const analysis::ToolSpec* spec, json params) {
    if (!spec || !params.is_object()) return params;
    for (const auto& p : spec->params) {
        if (p.kind.tag != analysis::ParamKindTag::Path) continue;
        const auto it = params.find(p.name);
        if (it == params.end() || !it->is_object() || !it->contains("data")) continue;
        const auto name = it->find("name");
        *it = name != it->end() ? json(*name) : json(nullptr);
    }
    return params;
}

// A layer number of a result object that can name a layer.
std::optional<std::uint32_t> layer_number(const json& v) {
    const auto n = params::whole_index(v);
    if (n && *n < kTwo32) return static_cast<std::uint32_t>(*n);
    return std::nullopt;
}

// The names of the active map's layers a result object gives the numbers of.
std::vector<std::string> output_names(const Session& s, const json& result) {
    std::vector<std::uint32_t> numbers;
    if (const auto it = result.find("layer"); it != result.end()) {
        if (const auto n = layer_number(*it)) numbers.push_back(*n);
    } else if (const auto many = result.find("layers"); many != result.end() && many->is_array()) {
        for (const auto& v : *many) {
            if (const auto n = layer_number(v)) numbers.push_back(*n);
        }
    }
    std::vector<std::string> names;
    for (const std::uint32_t n : numbers) {
        if (const map::Layer* l = s.map().find_layer(n)) names.push_back(l->name);
    }
    return names;
}

// A tool's data lands as the project's own, saved with it, even when the
// tool handed back a view read from a layer's file.
data::Dataset owned(data::Dataset d) {
    d.features_from_source = false;
    return d;
}

std::string put_table(Session& s, data::Dataset dataset) {
    std::string name = dataset.name;
    StandaloneTable table;
    table.dataset = owned(std::move(dataset));
    s.project.put_table(std::move(table));
    return name;
}

// Opens a raster the run wrote and adds it as a layer; what goes wrong is
// told in the run's messages.
void add_raster_item(Session& s, analysis::RasterItem item, json& layers,
                     std::vector<std::string>& messages) {
    auto grid = data::raster::open(item.file_name, item.bytes);
    if (!grid) {
        messages.push_back(item.name + ": " + grid.error());
        return;
    }
    auto contents = std::make_shared<const std::vector<std::uint8_t>>(std::move(item.bytes));
    auto layer =
        map::RasterLayer::from_contents(std::make_shared<const data::RasterGrid>(std::move(*grid)),
                                        item.file_name, std::move(contents));
    auto added = add_raster_layer(s, item.name, std::move(layer));
    if (!added) {
        messages.push_back(std::move(added.error()));
        return;
    }
    if (const auto it = added->find("layer"); it != added->end()) {
        if (const auto n = layer_number(*it)) layers.push_back(*n);
    }
}

// Positions in a streamed layer's whole copy as positions of the same
// features (by id) among those the layer holds for its view; features the
// view does not hold drop out.
std::vector<std::uint64_t> view_positions(const data::Dataset& whole, const data::Dataset& view,
                                          const std::vector<std::uint64_t>& rows) {
    std::unordered_map<std::uint64_t, std::uint64_t> in_view;
    const auto& held = view.features();
    in_view.reserve(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) in_view.emplace(held[i].id, i);
    const auto& all = whole.features();
    std::vector<std::uint64_t> out;
    for (const std::uint64_t p : rows) {
        if (p >= all.size()) continue;
        if (const auto it = in_view.find(all[p].id); it != in_view.end()) out.push_back(it->second);
    }
    return out;
}

// Puts the tool's result into the project: the command's result object.
// `copies` are the whole copies the tool read streamed layers through.
CommandResult apply_result(Session& s, analysis::ToolResult result,
                           std::vector<std::string>& messages, const OverrideDatasets* copies) {
    return std::visit(
        [&](auto&& r) -> CommandResult {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, analysis::NewLayer>) {
                return json{{"layer", s.add_layer(owned(std::move(r.dataset)))}};
            } else if constexpr (std::is_same_v<T, analysis::Selection>) {
                const map::Layer* l = active_layer_named(s, r.layer);
                if (!l) return base::fail(std::string(kLayerGone));
                const OverrideDatasets::const_iterator whole =
                    copies ? copies->find(text::ascii_lowercase(l->name))
                           : OverrideDatasets::const_iterator();
                if (copies && whole != copies->end()) {
                    // The tool counted in the whole layer; the selection
                    // holds positions of the features loaded for the view.
                    s.select_features(l->id, view_positions(whole->second, l->dataset, r.rows),
                                      SelectMethod::New);
                } else {
                    s.select_features(l->id, r.rows, SelectMethod::New);
                }
                return json{{"selected", r.rows.size()}};
            } else if constexpr (std::is_same_v<T, analysis::UpdateLayer>) {
                if (const auto i = update_table_index(s, r)) {
                    // A table keeps its number and name; its rows are the tool's.
                    StandaloneTable& table = s.project.tables[*i];
                    std::string name = table.dataset.name;
                    table.dataset = owned(std::move(r.dataset));
                    table.dataset.name = name;
                    return json{{"updated", std::move(name)}};
                }
                map::Layer* l =
                    r.table ? nullptr : s.map_mut().first.find_layer_by_name(r.dataset.name);
                if (!l) return base::fail(std::string(kLayerGone));
                std::string name = std::move(r.dataset.name);
                // The layer keeps its number, name, symbology and place; its
                // features are its own from now on.
                l->dataset = owned(std::move(r.dataset));
                l->dataset.name = l->name;
                l->source.reset();
                l->selection.clear();
                ++l->geometry_rev;
                ++l->revision;
                return json{{"updated", std::move(name)}};
            } else if constexpr (std::is_same_v<T, analysis::NewTable>) {
                return json{{"table", put_table(s, std::move(r.dataset))}};
            } else {
                json layers = json::array();
                json tables = json::array();
                for (auto& item : r.items) {
                    if (auto* layer = std::get_if<analysis::LayerItem>(&item)) {
                        layers.push_back(s.add_layer(owned(std::move(layer->dataset))));
                    } else if (auto* table = std::get_if<analysis::TableItem>(&item)) {
                        tables.push_back(put_table(s, std::move(table->dataset)));
                    } else {
                        add_raster_item(s, std::move(std::get<analysis::RasterItem>(item)), layers,
                                        messages);
                    }
                }
                return json{{"layers", std::move(layers)}, {"tables", std::move(tables)}};
            }
        },
        std::move(result));
}

void append_record(Project& project, GpRecord record, bool trim) {
    auto& history = project.gp_history;
    history.push_back(std::move(record));
    if (trim && history.size() > kHistoryLimit) {
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(
                                                             history.size() - kHistoryLimit));
    }
}

CommandResult apply_output_over(Session& s, RecordParts parts, const json& recorded,
                                base::Result<analysis::ToolOutput> outcome, std::uint64_t millis,
                                const OverrideDatasets* copies);

}  // namespace

bool result_lands(const Session& s, const analysis::ToolResult& result) {
    if (const auto* selection = std::get_if<analysis::Selection>(&result)) {
        return active_layer_named(s, selection->layer) != nullptr;
    }
    if (const auto* update = std::get_if<analysis::UpdateLayer>(&result)) {
        return update_table_index(s, *update) ||
               (!update->table && active_layer_named(s, update->dataset.name) != nullptr);
    }
    return true;
}

std::vector<FinishedRun>& finished_runs(Session& s) {
    if (!s.finished_runs) s.finished_runs = std::make_unique<FinishedRuns>();
    return s.finished_runs->runs;
}

std::uint64_t now_ms() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

std::uint64_t millis_since(std::uint64_t start_ms) {
    const std::uint64_t end = now_ms();
    return end > start_ms ? end - start_ms : 0;
}

std::optional<std::string> canonical_tool_id(std::string_view text) {
    if (const analysis::ToolSpec* spec = analysis::find_tool(text)) return spec->id;
    return std::nullopt;
}

bool is_kestrix_tool(const analysis::ToolSpec& spec) {
    const auto owner = analysis::tool_owner(spec);
    return owner && owner->name == "kestrix";
}

void collect_strings(const json& value, std::vector<std::string>& out) {
    // Without recursion: parameters may nest deeply.
    std::vector<const json*> stack{&value};
    while (!stack.empty()) {
        const json* v = stack.back();
        stack.pop_back();
        if (v->is_string()) {
            out.push_back(v->get<std::string>());
        } else if (v->is_array() || v->is_object()) {
            const std::size_t at = stack.size();
            for (const auto& child : *v) stack.push_back(&child);
            // Children popped in their own order.
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
        }
    }
}

CommandResult run_tool(Session& s, std::string_view tool_text, const json& params) {
    const analysis::ToolSpec* spec = analysis::find_tool(tool_text);
    const std::string id = spec ? spec->id : std::string(tool_text);
    json given = params;
    const std::uint64_t start = now_ms();

    // Streamed layers the run names are read whole, once, unless a selection
    // says which of their loaded features the tool works on.
    OverrideDatasets copies;
    // Each name is looked up once, against the map's layers by lower-cased
    // name (the first layer of a name wins): a layer parameter may hold any
    // number of texts.
    std::map<std::string, const map::Layer*> layers_by_key;
    if (const map::Map* m = s.project.active_map_or_first()) {
        for (const map::Layer& l : m->layers) {
            layers_by_key.emplace(text::ascii_lowercase(l.name), &l);
        }
    }
    std::set<std::string> looked_up;
    for (const std::string& name : named_layers(spec, params)) {
        std::string key = text::ascii_lowercase(name);
        if (!looked_up.insert(key).second) continue;
        const auto found = layers_by_key.find(key);
        const map::Layer* l = found != layers_by_key.end() ? found->second : nullptr;
        if (!l || !l->is_read_in_place() || !l->selection.empty()) continue;
        auto whole = l->read_all_features();
        if (!whole) return base::fail(echo_name(l->name) + ": " + whole.error());
        copies.emplace(std::move(key), std::move(*whole));
    }

    // The environment's extent leaves the tool the input layer's rows inside it.
    ExtentCandidates extent_rows;
    if (const auto& extent = s.project.gp_env.extent; spec && extent && params.is_object()) {
        auto it = params.find("target");
        if (it == params.end()) it = params.find("input");
        if (it != params.end() && it->is_string()) {
            if (const map::Layer* l = active_layer_named(s, it->get_ref<const std::string&>())) {
                extent_candidates(*extent, l, copies, extent_rows);
                const std::string key = text::ascii_lowercase(l->name);
                if (const auto rows = extent_rows.find(key);
                    rows != extent_rows.end() && rows->second.empty()) {
                    return base::fail("no features of " + echo_name(key) +
                                      " are inside the environment's extent");
                }
            }
        }
    }
    std::set<std::string> limited;
    for (const auto& [key, rows] : extent_rows) limited.insert(key);

    base::Result<analysis::ToolOutput> outcome = base::fail(std::string());
    {
        SessionToolHost host(s, std::move(extent_rows), std::move(copies));
        // The record found above runs, so a provider list rebuilt meanwhile
        // cannot put another tool in its place.
        outcome = spec ? analysis::run(*spec, host, params) : analysis::run(id, host, params);
        // The copies live on until the answer has landed, then end with the run.
        copies = host.take_whole_copies();
    }

    // A selection under the extent needs no mapping: the selecting tools
    // answer positions in the layer's whole dataset.
    if (outcome) {
        if (const auto* update = std::get_if<analysis::UpdateLayer>(&outcome->result)) {
            const std::string& name = update->dataset.name;
            if (!limited.contains(text::ascii_lowercase(name))) {
                const map::Layer* l = active_layer_named(s, name);
                if (l && l->is_read_in_place()) {
                    outcome = base::fail(echo_name(name) +
                                         " is read in place from its file; Load All Features "
                                         "(layer.loadAll) before a tool updates it");
                }
            }
        }
    }

    const std::uint64_t millis = millis_since(start);
    RecordParts parts;
    parts.title = spec ? spec->name : std::string("Tool");
    parts.tool_id = id;
    parts.start_ms = start;
    return apply_output_over(s, std::move(parts), recorded_params(spec, std::move(given)),
                             std::move(outcome), millis, &copies);
}

CommandResult apply_output(Session& s, RecordParts parts, const json& recorded,
                           base::Result<analysis::ToolOutput> outcome, std::uint64_t millis) {
    return apply_output_over(s, std::move(parts), recorded, std::move(outcome), millis, nullptr);
}

namespace {

CommandResult apply_output_over(Session& s, RecordParts parts, const json& recorded,
                                base::Result<analysis::ToolOutput> outcome, std::uint64_t millis,
                                const OverrideDatasets* copies) {
    GpRecord record;
    record.tool = std::move(parts.title);
    // The history is saved with the project and read back as code: it holds
    // what the history's own redactor leaves (the id may be any text typed).
    record.id = history::redact(parts.tool_id);
    record.params = history::redact_value(recorded);
    if (parts.command) {
        record.command.emplace(std::move(parts.command->first),
                               base::JsonValue(history::redact_value(parts.command->second.get())));
    }
    record.at = parts.start_ms / 1000;
    record.millis = millis;

    if (!outcome) {
        record.ok = false;
        record.messages = {history::redact(outcome.error())};
        append_record(s.project, std::move(record), false);
        return base::fail(std::move(outcome.error()));
    }

    std::vector<std::string> messages = std::move(outcome->messages);
    CommandResult result = apply_result(s, std::move(outcome->result), messages, copies);
    if (!result) return result;

    for (const auto& m : messages) s.message(m, MessageLevel::Info);
    record.ok = true;
    record.messages.reserve(messages.size());
    for (const auto& m : messages) record.messages.push_back(history::redact(m));
    record.outputs = output_names(s, *result);
    append_record(s.project, std::move(record), true);
    return result;
}

}  // namespace

std::string echo_name(std::string_view text) {
    return base::text::quoted_prefix(text, analysis::kEchoChars);
}

}  // namespace orvella::engine::gp
