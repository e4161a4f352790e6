// Plugin tools in the geoprocessing catalogue: the list built from the
// enabled plugins' declarations, the request a run sends (its layers as
// GeoJSON, its files as Base64) and the reading of the plugin's answer.
#include "plugins/runtime/tools.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "analysis/tools.hpp"
#include "base/codec.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/geojson/geojson.hpp"
#include "data/read/names.hpp"
#include "plugins/lists.hpp"
#include "plugins/panel.hpp"
#include "plugins/runtime/process.hpp"
#include "plugins/runtime/wasm.hpp"

namespace orvella::plugins::plugin_tools {

namespace {

using nlohmann::json;

// Goes before the plugin's own toolbox name, so a toolbox called "Roads" is listed as "Plugins ›
// Roads".
constexpr std::string_view kToolboxPrefix = "Plugins › ";
// 64 × 1,048,576 = 67,108,864 bytes. The limit counts the file's real bytes, not the Base64 text,
// which is about a third longer. too_large() shifts the same constant back to print 64.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{64} << 20;
// Applied to "layers" and to "tables" separately, so one answer can yield up to 128 outputs.
constexpr std::size_t kMaxOutputs = 64;
constexpr std::size_t kMaxOutputFeatures = 5'000'000;

// Gives one line of JSON text. Bytes that aren't valid UTF-8 become replacement characters; with
// the library's default handler, dump would throw on them.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// These are the kinds whose parameter value is a layer name, and only they make request_layers
// send a layer. A new layer kind has to be added here as well as in param_kind.
bool is_layer_kind(std::string_view kind) {
    return kind == "layer" || kind == "pointLayer" || kind == "vectorLayer" ||
           kind == "polygonLayer";
}

// Standard Base64 with padding: a length that is a multiple of four, at most
// two "=" and only at the end, every other character of the alphabet. The
// text is checked, not decoded.
bool is_padded_base64(std::string_view text) {
    // Empty text passes this and the checks below, so a file with no bytes is accepted.
    if (text.size() % 4 != 0) return false;
    std::size_t body = text.size();
    while (body > 0 && text.size() - body < 2 && text[body - 1] == '=') --body;
    // The loop above steps back over two "=" at most, so a third one, or one in the middle, is
    // still inside the body and fails here. "QQ==" leaves "QQ" and passes; "Q===" leaves "Q=" and
    // is refused.
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(body), [](char c) {
        return base::text::is_ascii_letter(c) || base::text::is_ascii_digit(c) || c == '+' ||
               c == '/';
    });
}

// The bytes a checked Base64 text decodes to.
std::uint64_t decoded_size(std::string_view text) {
    // The size bound is worked out from the text's length alone, so each "=" has to be taken off
    // it: two for "QQ==", one for "QUI=". The text must have passed is_padded_base64 first.
    std::uint64_t pad = 0;
    if (!text.empty() && text.back() == '=')
        pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    return base::base64_decoded_size_bound(text.size()) - pad;
}

std::string too_large() {
    return "the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB";
}

// A file parameter given as {"name", "data"}: the data stays as written.
// The data text is moved out of `given`, whose value the caller replaces.
base::Result<json> file_from_data(json& given) {
    json& data = given.at("data");
    if (!data.is_string()) return base::fail("the file's data must be base64 text");
    // A reference into `given`, not a copy, so a large file's text is checked in place and then
    // moved into the result.
    std::string& text = data.get_ref<std::string&>();
    if (!is_padded_base64(text)) return base::fail("the file's data must be base64 text");
    if (decoded_size(text) > kMaxFileBytes) return base::fail(too_large());
    // Stands when the name is missing, isn't a string or has no final component.
    std::string name = "file";
    if (const auto it = given.find("name"); it != given.end() && it->is_string()) {
        const std::string_view part = data::final_component(it->get_ref<const std::string&>());
        if (!part.empty()) name = std::string(part);
    }
    return json{{"data", std::move(text)}, {"name", std::move(name)}};
}

// A file parameter given as a path: read whole (64 MiB at most) and encoded.
base::Result<json> file_from_path(const std::string& path) {
    auto read = base::read_capped(path, kMaxFileBytes);
    if (!read) {
        // The reader refuses anything but a regular file with this code.
        if (read.error().code == std::make_error_code(std::errc::invalid_argument)) {
            return base::fail(path + " is not a file");
        }
        return base::fail(path + ": " + read.error().message);
    }
    // The read succeeded but holds no bytes object when the file is over the cap, which is a
    // different case from the error handled above.
    if (!read->has_value()) return base::fail(too_large());
    return json{{"data", base::base64_encode(**read)},
                {"name", std::string(data::final_component(path))}};
}

// Accepts the two forms a file parameter can take: an object with "data", or a path string. An
// object without "data" falls through to the path check and is refused there.
base::Result<json> file_entry(json& given) {
    if (given.is_object() && given.contains("data")) return file_from_data(given);
    if (!given.is_string()) return base::fail("give a file path");
    return file_from_path(given.get_ref<const std::string&>());
}

// The layers the layer parameters name, each distinct name once.
base::Result<json> request_layers(const ToolDecl& tool, const json& params,
                                  analysis::ToolHost& host) {
    // Keyed by layer name, the same text the parameter holds, so the plugin can look up a
    // parameter's value here. Two parameters naming one layer share a single entry.
    json layers = json::object();
    if (!params.is_object() || params.empty()) return layers;
    for (const ParamDecl& decl : tool.params) {
        if (!is_layer_kind(decl.kind)) continue;
        const auto it = params.find(decl.name);
        // A missing or non-string value is passed over without an error, and so is an empty name
        // below; only a name the host doesn't know fails the request.
        if (it == params.end() || !it->is_string()) continue;
        const std::string& name = it->get_ref<const std::string&>();
        if (name.empty() || layers.contains(name)) continue;
        const data::Dataset* dataset = host.layer_by_name(name);
        if (dataset == nullptr) return base::fail("no layer named '" + name + "'");
        const auto selected = host.selected_ids(name);
        // With nothing selected the whole layer is sent; otherwise only the selected features are,
        // in a dataset with the same name, geometry type and fields.
        if (selected.empty()) {
            layers[name] = data::io::dataset_to_geojson(*dataset);
        } else {
            data::Dataset subset(dataset->name, dataset->geometry_type, dataset->fields);
            subset.set_features(selected_features(selected, *dataset));
            layers[name] = data::io::dataset_to_geojson(subset);
        }
    }
    return layers;
}

}  // namespace

void register_provider() {
    // Every session calls this; the registry is asked only once.
    static const bool registered = [] {
        // Only the tool's id is handed on to run_tool, which looks the plugin up again. A plugin
        // disabled after the list was built therefore gives an error and isn't run.
        analysis::register_provider(
            std::string(kProviderName), list_tools,
            [](const analysis::ToolSpec& spec, analysis::ToolHost& host,
               const nlohmann::json& params) { return run_tool(spec.id, host, params); });
        return true;
    }();
    (void)registered;
}

std::vector<analysis::ToolSpec> list_tools() {
    std::vector<analysis::ToolSpec> out;
    for (const PluginHandle& plugin : all()) {
        if (!plugin->enabled) continue;
        for (const ToolDecl& tool : plugin->manifest.tools) {
            analysis::ToolSpec spec;
            // build_request takes this id apart again with split_id, so the two must agree on the
            // form: tool "clip" of plugin "roads" is "plugin:roads/clip".
            spec.id = "plugin:" + plugin->id() + "/" + tool.id;
            spec.name = tool.name;
            // A toolbox that is empty or only spaces falls back to the plugin's name; otherwise
            // the text is used untrimmed.
            spec.toolbox = std::string(kToolboxPrefix) +
                           (base::text::trim(tool.toolbox).empty() ? plugin->name() : tool.toolbox);
            spec.summary = tool.summary;
            spec.params = param_specs(tool.params);
            spec.run = analysis::external_run_placeholder;
            out.push_back(std::move(spec));
        }
    }
    return out;
}

base::Result<analysis::ToolOutput> run_tool(std::string_view tool_id, analysis::ToolHost& host,
                                            const nlohmann::json& params) {
    auto built = build_request(tool_id, params, host);
    if (!built) return base::fail(std::move(built.error()));
    // The handle found while building the request is passed on, so the call runs the same plugin
    // record the request was made from, without a second lookup.
    return call_plugin(built->tool_name, built->request.get(), built->plugin);
}

analysis::ParamKind param_kind(const ParamDecl& decl) {
    using Tag = analysis::ParamKindTag;
    static constexpr std::pair<std::string_view, Tag> kKinds[] = {
        {"bool", Tag::Bool},
        {"file", Tag::Path},
        {"layer", Tag::Layer},
        {"field", Tag::Field},
        {"number", Tag::Number},
        {"pointLayer", Tag::PointLayer},
        {"vectorLayer", Tag::VectorLayer},
        {"polygonLayer", Tag::PolygonLayer},
        {"numericField", Tag::NumericField},
    };
    // Handled apart from the table because it is the only kind that carries data of its own, the
    // list of choices.
    if (decl.kind == "choice") return analysis::ParamKind{Tag::Choice, decl.choices};
    for (const auto& [text, tag] : kKinds) {
        if (decl.kind == text) return analysis::ParamKind{tag, {}};
    }
    // An unknown kind is shown as a text parameter, so the tool stays usable.
    return analysis::ParamKind{Tag::Text, {}};
}

std::vector<analysis::ParamSpec> param_specs(std::span<const ParamDecl> decls) {
    std::vector<analysis::ParamSpec> out;
    out.reserve(decls.size());
    for (const ParamDecl& decl : decls) {
        analysis::ParamSpec spec;
        spec.kind = param_kind(decl);
        spec.name = decl.name;
        spec.label = decl.label;
        // A default of null counts as no default. Others are kept as JSON text, so the string abc
        // becomes "abc" with its quotes, while the number 5 becomes 5.
        if (decl.default_value && !decl.default_value->is_null()) {
            spec.fallback = compact(decl.default_value->get());
        }
        spec.help = decl.help;
        spec.required = decl.required;
        out.push_back(std::move(spec));
    }
    return out;
}

base::Result<BuiltRequest> build_request(std::string_view tool_id, const nlohmann::json& params,
                                         analysis::ToolHost& host) {
    const auto parts = split_id(tool_id);
    if (!parts) return base::fail("not a plugin tool");
    const std::string_view plugin_id = parts->first;
    const std::string_view local_id = parts->second;
    PluginHandle plugin = find(plugin_id);
    // A disabled plugin gives the same error as one that isn't there.
    if (plugin == nullptr || !plugin->enabled) {
        return base::fail("the plugin '" + std::string(plugin_id) + "' isn't loaded");
    }
    const auto& tools = plugin->manifest.tools;
    const auto tool = std::find_if(tools.begin(), tools.end(),
                                   [&](const ToolDecl& t) { return t.id == local_id; });
    if (tool == tools.end()) {
        return base::fail(plugin->name() + " has no tool '" + std::string(local_id) + "'");
    }

    // Done before the files are read, so a wrong layer name fails without loading any file.
    auto layers = request_layers(*tool, params, host);
    if (!layers) return base::fail(std::move(layers.error()));

    // A copy, because the loop below replaces file values in it and moves their data out; the
    // caller's `params` stay as they were.
    json request_params = params;
    json files = json::object();
    for (const ParamDecl& decl : tool->params) {
        if (decl.kind != "file" || !request_params.is_object()) continue;
        const auto it = request_params.find(decl.name);
        if (it == request_params.end() || it->is_null() ||
            (it->is_string() && it->get_ref<const std::string&>().empty())) {
            continue;
        }
        // The parameter's value is then replaced by the file's name alone, and the content goes
        // under "files" with the parameter's name as its key. A path "/data/a.csv" for parameter
        // "input" becomes params.input = "a.csv" and files.input with its name and data.
        auto entry = file_entry(*it);
        if (!entry) return base::fail(decl.label + ": " + entry.error());
        *it = entry->at("name");
        // Has to come after the name is copied out of the entry, since this empties it.
        files[decl.name] = std::move(*entry);
    }

    json request = json::object();
    request["abi"] = 1;
    request["kind"] = "tool";
    request["id"] = std::string(local_id);
    request["params"] = std::move(request_params);
    request["layers"] = std::move(*layers);
    request["lang"] = current_lang();
    if (!files.empty()) request["files"] = std::move(files);
    // The members are initialised from left to right, so the tool's name is copied out of the
    // plugin's record before the handle is moved away.
    return BuiltRequest{tool->name, base::JsonValue(std::move(request)), std::move(plugin)};
}

base::Result<analysis::ToolOutput> call_plugin(const std::string& tool_name,
                                               const nlohmann::json& request,
                                               const PluginHandle& plugin) {
    // Made anew for each call, so the messages read_answer takes from it belong to this run alone.
    ToolRunHost host;
    base::Result<json> answer = json();
    const PluginRuntime& runtime = plugin->runtime;
    switch (runtime.kind) {
        case PluginRuntime::Kind::Wasm:
            // A record that says WebAssembly but holds no module has nothing
            // to run; it must not reach the interpreter.
            if (runtime.module == nullptr) {
                answer = base::fail("the plugin's module isn't loaded");
                break;
            }
            answer = call_wasm_plugin(*runtime.module, host, request, runtime::kToolFuel);
            break;
        case PluginRuntime::Kind::Process:
            if (!runtime.process) {
                answer = base::fail("the plugin's program isn't known");
                break;
            }
            answer = run_process_plugin(*runtime.process, host, request, std::nullopt);
            break;
        case PluginRuntime::Kind::Skills:
            // Returns at once, so this error doesn't get the tool's name in front as the failures
            // below the switch do.
            return base::fail(plugin->name() + " has only skills, nothing to run");
    }
    if (!answer) return base::fail(tool_name + ": " + answer.error());
    return read_answer(tool_name, *answer, host);
}

base::Result<analysis::ToolOutput> read_answer(const std::string& tool_name,
                                               const nlohmann::json& answer,
                                               const ToolRunHost& host) {
    analysis::ToolOutput out;
    // Lines logged during the run come first, followed by the messages in the answer itself.
    out.messages = host.messages();
    out.result = analysis::Many{};
    // An answer that is null, empty or not an object is a success with no outputs, and the logged
    // messages are still returned.
    if (!answer.is_object() || answer.empty()) return out;

    if (const auto it = answer.find("messages"); it != answer.end() && it->is_array()) {
        for (std::string& message : tool_result::messages(*it)) {
            out.messages.push_back(std::move(message));
        }
    }

    // A selection takes precedence: when the member is present, even as null, "layers" and
    // "tables" are not looked at.
    if (const auto it = answer.find("selection"); it != answer.end()) {
        const json& selection = *it;
        if (!selection.is_object()) return base::fail("a selection names no layer");
        const auto layer = selection.find("layer");
        if (layer == selection.end() || !layer->is_string()) {
            return base::fail("a selection names no layer");
        }
        analysis::Selection chosen{layer->get<std::string>(), {}};
        if (const auto rows = selection.find("rows"); rows != selection.end() && rows->is_array()) {
            for (const json& row : *rows) {
                const auto index = whole_number(row);
                // Rows that are negative or not whole numbers are dropped without an error: [3,
                // -1, 2] selects 3 and 2. They aren't compared with the layer's size here, and
                // without a "rows" array the selection is empty.
                if (index && *index >= 0) chosen.rows.push_back(static_cast<std::uint64_t>(*index));
            }
        }
        out.result = std::move(chosen);
        return out;
    }

    analysis::Many many;
    // Layers come before tables in the result, whatever their order in the answer.
    for (const std::string_view member : {"layers", "tables"}) {
        const auto it = answer.find(member);
        if (it == answer.end() || !it->is_array()) continue;
        // Entries past the limit are left out silently, whereas one unreadable entry within it
        // fails the whole answer.
        const std::size_t count = std::min(it->size(), kMaxOutputs);
        for (std::size_t i = 0; i < count; ++i) {
            // The tool's name serves as the default, so several outputs without names all get the
            // same one.
            auto dataset = read_output((*it)[i], tool_name);
            if (!dataset) return base::fail(std::move(dataset.error()));
            if (member == "layers") {
                many.items.emplace_back(analysis::LayerItem{std::move(*dataset)});
            } else {
                many.items.emplace_back(analysis::TableItem{std::move(*dataset)});
            }
        }
    }
    out.result = std::move(many);
    return out;
}

base::Result<data::Dataset> read_output(const nlohmann::json& entry,
                                        std::string_view default_name) {
    if (!entry.is_object() || entry.empty()) {
        return base::fail(std::string(default_name) + ": an output has no 'geojson'");
    }
    std::string name(default_name);
    if (const auto it = entry.find("name"); it != entry.end() && it->is_string()) {
        const std::string& given = it->get_ref<const std::string&>();
        // A blank name keeps the default; any other is taken untrimmed.
        if (!base::text::trim(given).empty()) name = given;
    }
    const auto geojson = entry.find("geojson");
    if (geojson == entry.end()) return base::fail(name + ": an output has no 'geojson'");
    // The features are counted before the value is turned into text and parsed, so an oversized
    // output is refused before that costly work.
    if (geojson->is_object()) {
        const auto features = geojson->find("features");
        if (features != geojson->end() && features->is_array() &&
            features->size() > kMaxOutputFeatures) {
            return base::fail(name + ": too many features");
        }
    }
    // The reader takes text, so the parsed member is written out as JSON again.
    auto read = data::geojson::read(compact(*geojson), name);
    if (!read) return base::fail(name + ": " + read.error());
    return std::move(read->dataset);
}

std::vector<data::Feature> selected_features(std::span<const std::uint64_t> rows,
                                             const data::Dataset& dataset) {
    const auto& features = dataset.features();
    std::vector<data::Feature> out;
    out.reserve(rows.size());
    for (const std::uint64_t row : rows) {
        // Rows are used as positions in the feature list, and those past its end are skipped: with
        // three features, rows 0, 7 and 2 give the first and the third. Order and repeats are
        // kept.
        if (row < features.size()) out.push_back(features[row]);
    }
    return out;
}

// Refuses every operation, whatever its name. A tool gets all its input in the request, so nothing
// it asks for during a run can reach the host's data.
base::Result<nlohmann::json> ToolRunHost::call(std::string_view op, const nlohmann::json&) {
    return base::fail("tools can't use '" + std::string(op) +
                      "': they work on the layers they're given");
}

void ToolRunHost::log(std::string_view line) {
    // Once the limit is reached further lines are no longer kept as messages, but they still show
    // as progress.
    if (messages_.size() < tool_result::kMaxMessages) messages_.emplace_back(line);
    progress(line);
}

void ToolRunHost::progress(std::string_view text) {
    // Cut and copied before the lock is taken, so the lock is held only for the move. Each text
    // replaces the one before it.
    std::string kept(base::text::first_chars(text, kMaxProgressChars));
    const std::lock_guard guard(lock_);
    progress_ = std::move(kept);
}

// A run is never reported as cancelled, so a tool that asks is always told to go on.
bool ToolRunHost::cancelled() {
    return false;
}

std::optional<std::string> ToolRunHost::latest_progress() const {
    const std::lock_guard guard(lock_);
    // The copy is made while the lock is still held, so a progress() call on another thread can't
    // change the text halfway through.
    return progress_;
}

}  // namespace orvella::plugins::plugin_tools
