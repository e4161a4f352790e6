// The geoprocessing commands: running a tool, the two tools with commands of
// their own, buffering one clicked point, the tool listing, finishing a run a
// host ran elsewhere, the Kestrix runner and the run history.
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/tools.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/gp/history.hpp"
#include "engine/gp/host.hpp"
#include "engine/gp/run.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// Runs whichever tool the call names, with the tool's own parameters nested under "params".
CommandResult run_gp_run(Session& s, const json& params) {
    const auto tool = params::get_str(params, "tool");
    if (!tool) return base::fail("tool is required");
    const auto it = params.find("params");
    // An absent "params" becomes an empty object. A value that is present goes to the tool as
    // given, even when it is null or not an object.
    const json tool_params = it != params.end() ? *it : json::object();
    return gp::run_tool(s, *tool, tool_params);
}

// The command's parameters go to the tool unchanged, so the keys in this command's parameter text
// in gp_commands must be the ones the tool reads. The same holds for run_zonal_stats.
CommandResult run_spatial_join(Session& s, const json& params) {
    return gp::run_tool(s, "spatialJoin", params);
}

CommandResult run_zonal_stats(Session& s, const json& params) {
    return gp::run_tool(s, "zonalStats", params);
}

// Buffers a point that is on no layer. The point goes into a one-feature dataset served by its own
// host, the tool runs against that host, and the session comes in when apply_output takes the
// outcome. Two JSON objects are built on the way: one is what the tool reads, the other is the
// command as the history keeps it.
CommandResult run_buffer_point(Session& s, const json& params) {
    const auto lon = params::get_f64(params, "lon");
    if (!lon) return base::fail("lon is required");
    const auto lat = params::get_f64(params, "lat");
    if (!lat) return base::fail("lat is required");
    // The limits themselves are accepted: a longitude of 180 or a latitude of -90 passes, while
    // 180.5 is refused.
    if (std::abs(*lon) > 180.0 || std::abs(*lat) > 90.0)
        return base::fail("longitude must be within ±180 and latitude within ±90");

    data::Dataset point("Clicked point", geom::GeometryType::Point, {});
    point.push_feature(geom::Geometry::point(*lon, *lat), {});

    const bool object = params.is_object();
    // Gives a pointer into the caller's parameters, or null when the key is absent, so an optional
    // key can be left out below rather than written as null.
    const auto given = [&](const char* key) -> const json* {
        if (!object) return nullptr;
        const auto it = params.find(key);
        return it != params.end() ? &*it : nullptr;
    };
    json tool = json::object();
    // The name is read here because the dataset is moved into the host further down.
    tool["input"] = point.name;
    // A missing distance reaches the tool as null, whose check asks for it.
    tool["distance"] = given("distance") ? *given("distance") : json(nullptr);
    if (const json* units = given("units")) tool["units"] = *units;
    // The command's "name" is the tool's "output". The recorded command keeps the key "name", so
    // the two objects differ here.
    if (const json* name = given("name")) tool["output"] = *name;

    // Keeps the longitude and latitude in place of the tool's "input", since that names a dataset
    // living in this call's host and not a layer of the map. Optional keys are recorded when the
    // caller gave them, so the defaults stay defaults.
    json command = json::object();
    command["lon"] = *lon;
    command["lat"] = *lat;
    command["distance"] = tool["distance"];
    if (const json* units = given("units")) command["units"] = *units;
    if (const json* name = given("name")) command["name"] = *name;

    const std::uint64_t start = gp::now_ms();
    gp::PointToolHost host(std::move(point));
    auto outcome = analysis::run("buffer", host, tool);
    // Taken before apply_output, so the recorded time covers the tool and not the work of adding
    // its result.
    const std::uint64_t millis = gp::millis_since(start);

    gp::RecordParts parts;
    parts.title = "Buffer";
    parts.tool_id = "buffer";
    parts.command.emplace(std::string(gp::kBufferPointCommand),
                          base::JsonValue(std::move(command)));
    parts.start_ms = start;
    // The outcome is passed on whether the tool succeeded or failed, so there is no error return
    // between the run and this call.
    return gp::apply_output(s, std::move(parts), tool, std::move(outcome), millis);
}

// The shape of one entry in the gp.tools answer. Parameters keep the order of the tool's spec, and
// hosts read these keys, so renaming one changes the command's answer.
json tool_object(const analysis::ToolSpec& t) {
    json params = json::array();
    for (const auto& p : t.params) {
        params.push_back(json{{"kind", analysis::kind_text(p.kind)},
                              {"label", p.label},
                              {"name", p.name},
                              {"required", p.required}});
    }
    return json{{"id", t.id},
                {"name", t.name},
                {"params", std::move(params)},
                {"summary", t.summary},
                {"toolbox", t.toolbox}};
}

CommandResult run_tools(Session&, const json&) {
    const auto provided = analysis::registered_tools();
    json out = json::array();
    // Built-in tools come first and registered ones after them. The second list holds pointers,
    // hence the dereference in the next loop.
    for (const auto& t : analysis::builtin_tools()) out.push_back(tool_object(t));
    for (const analysis::ToolSpec* t : provided) out.push_back(tool_object(*t));
    return out;
}

// Brings in a run that was worked out elsewhere and is waiting in the session's list. The run is
// found by id, checked, taken off the list and then handled by apply_output like a run made here.
CommandResult run_finish(Session& s, const json& params) {
    std::optional<std::uint64_t> id;
    if (params.is_object()) {
        // An id that is not a whole number leaves the optional empty, so it gets the same answer
        // as a missing one.
        if (const auto it = params.find("id"); it != params.end()) id = params::whole_number(*it);
    }
    if (!id) return base::fail("id is required");
    auto& runs = gp::finished_runs(s);
    const auto found = std::find_if(runs.begin(), runs.end(),
                                    [&](const gp::FinishedRun& r) { return r.id == *id; });
    if (found == runs.end()) return base::fail("no finished run with that id");
    // A result that cannot land (its layer has gone) leaves the run waiting,
    // so nothing the tool made is lost.
    if (found->outcome && !gp::result_lands(s, found->outcome->result)) {
        return base::fail(std::string(gp::kLayerGone));
    }
    // The run is moved out before the erase, which invalidates the iterator. It leaves the list
    // before its result is applied, so a second call with the same id finds nothing and cannot add
    // the result twice. A run that ended in an error skips the layer test above and is taken off
    // the list too.
    gp::FinishedRun run = std::move(*found);
    runs.erase(found);
    gp::RecordParts parts;
    parts.title = run.title;
    parts.tool_id = run.tool_id;
    // The start and the duration are those stored with the run, so the record shows when the tool
    // worked and not when this command was called.
    parts.start_ms = run.start_ms;
    return gp::apply_output(s, std::move(parts), run.params.get(), std::move(run.outcome),
                            run.millis);
}

// Empties the project's run history. Indexes given earlier to gp.historyCode no longer point at a
// run after this.
CommandResult run_clear_history(Session& s, const json&) {
    s.project.gp_history.clear();
    return json(nullptr);
}

CommandResult run_history_code(Session& s, const json& params) {
    auto code = history::run_code(s, params);
    if (!code) return base::fail(std::move(code.error()));
    return json{{"code", std::move(*code)}};
}

// Answers a suggested file name and the script's text and writes no file itself, which is why its
// spec declares no file use.
CommandResult run_history_script(Session& s, const json&) {
    auto script = history::history_script(s);
    if (!script) return base::fail(std::move(script.error()));
    return json{{"fileName", std::move(script->file_name)}, {"text", std::move(script->text)}};
}

// Fills a spec from positional arguments. The first four are all string views, so swapping two of
// them still compiles.
CommandSpec gp_spec(std::string_view id, std::string_view label, std::string_view ribbon,
                    std::string_view params, EnabledFn enabled, RunFn run, bool mutating,
                    FileUse files) {
    CommandSpec s;
    s.id = id;
    s.label = label;
    s.ribbon = ribbon;
    s.params = params;
    s.enabled = enabled;
    s.run = run;
    s.mutating = mutating;
    s.files = files;
    return s;
}

// The two history specs at the end spell this text out again and gp.clearHistory extends it, so a
// renamed ribbon group has to be changed there as well.
constexpr std::string_view kGeoprocessing = "Analyze › Geoprocessing";

}  // namespace

// The availability check follows what a command needs: the join and the zonal statistics need
// layers, while the point buffer brings its own input and can run on an empty map. File use is
// left to the tool for gp.run, because the tool is known just when the call is made. The raw
// strings need their "~" delimiter, since the text of gp.setKestrix contains a closing bracket
// followed by a quote, which would end a plain raw string early.
std::vector<CommandSpec> gp_commands() {
    // The Kestrix commands wait for the Kestrix bridge: without handlers they
    // stay out of the catalogue.
    return {
        gp_spec(
            "gp.run", "Run Tool", kGeoprocessing,
            R"~({"tool": tool id, "params": {...} (a layer by name; a standalone table by name or id)})~",
            checks::has_layers_or_tables, run_gp_run, true, FileUse::ByTool),
        gp_spec(
            "gp.spatialJoin", "Spatial Join", "Analyze › Overlay",
            R"~({"target": layer, "join": layer, "match"?: "Intersects" (default) | "Contains" | "Within", "operation"?: "Join one to one" (default) | "Join one to many", "keepAll"?: "Keep all" (default) | "Keep only matching", "prefix"?: "join_", "output"?: text})~",
            checks::has_layers, run_spatial_join, true, FileUse::No),
        gp_spec(
            "gp.zonalStats", "Zonal Statistics", "Analyze › Raster",
            R"~({"raster": raster, "polygons": polygon layer, "bands"?: [1-based band numbers] or single band (default 1), "stats"?: ["mean", "min", "max", "sum", "count", "stddev"] or "all" (default "all"), "prefix"?: text, "output"?: text})~",
            checks::has_layers, run_zonal_stats, true, FileUse::No),
        gp_spec(
            gp::kBufferPointCommand, "Buffer A Point", kGeoprocessing,
            R"~({"lon": number, "lat": number, "distance": number, "units"?: "Kilometers" (default) | "Meters" | "Miles" | "Feet", "name"?: output})~",
            checks::always, run_buffer_point, true, FileUse::No),
        gp_spec("gp.tools", "Tools", kGeoprocessing, "{}", checks::always, run_tools, false,
                FileUse::No),
        gp_spec("gp.kestrix", "Kestrix Tools", kGeoprocessing, "{}", checks::always, nullptr, false,
                FileUse::Yes),
        gp_spec("gp.installKestrix", "Install Kestrix Tools", kGeoprocessing, "{}", checks::always,
                nullptr, false, FileUse::Yes),
        gp_spec("gp.uninstallKestrix", "Uninstall Kestrix Tools", kGeoprocessing, "{}",
                checks::always, nullptr, false, FileUse::Yes),
        gp_spec("gp.finish", "Finish Tool Run", kGeoprocessing,
                R"~({"id": a finished run (the browser's Kestrix tools run asynchronously)})~",
                checks::always, run_finish, true, FileUse::No),
        gp_spec("gp.setKestrix", "Locate Kestrix Runner", kGeoprocessing,
                R"~({"path"?: "the kestrix executable (empty: look in the usual places)"})~",
                checks::always, nullptr, false, FileUse::Yes),
        gp_spec("gp.clearHistory", "Clear History", "Analyze › Geoprocessing › History", "{}",
                checks::always, run_clear_history, true, FileUse::No),
    };
}

// This spec and the next are not in the list gp_commands returns, so a caller that wants them has
// to ask for them by their own functions.
CommandSpec gp_history_code_spec() {
    CommandSpec s;
    s.id = "gp.historyCode";
    s.label = "Copy Run As Code";
    s.ribbon = "Analyze › Geoprocessing";
    s.params =
        R"~({"run": index in the history (0 = the first run), "as"?: "python" (default)|"command" (a Script pane line)|"cli"})~";
    s.enabled = checks::always;
    // The handler reads the history and answers text, so the project stays as it was.
    s.mutating = false;
    s.files = FileUse::No;
    s.run = run_history_code;
    return s;
}

CommandSpec gp_history_script_spec() {
    CommandSpec s;
    s.id = "gp.historyScript";
    s.label = "Save History As Python Script";
    s.ribbon = "Analyze › Geoprocessing";
    // Takes no parameters, and the handler ignores whatever is passed.
    s.params = R"~({})~";
    s.enabled = checks::always;
    s.mutating = false;
    s.files = FileUse::No;
    s.run = run_history_script;
    return s;
}

}  // namespace orvella::engine::cmd
