// The nine tools offered to the model. Their texts are what the model chooses
// and fills its calls from, so every word and mark of them matters.
#include "assistant/tools/definitions.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace orvella::assistant::tools {

namespace {

// One argument of a schema: its name, JSON type and description (none for
// the one argument that goes without).
struct SchemaArg {
    std::string_view name;
    std::string_view type;
    std::string_view description;
};

// Turns one argument into its JSON Schema entry. An argument with an empty description gets no
// "description" key at all, so "descending" in read_features comes out as just {"type":
// "boolean"}.
nlohmann::json schema_property(const SchemaArg& arg) {
    nlohmann::json p = nlohmann::json::object();
    p["type"] = arg.type;
    if (!arg.description.empty()) p["description"] = arg.description;
    // An array type alone does not say what its elements are. The one array argument here is
    // "fields" of read_features, and output_fields refuses an element that is not a string, so the
    // schema says so beforehand.
    if (arg.type == "array") p["items"] = nlohmann::json{{"type", "string"}};
    return p;
}

// Builds one tool with its schema as a JSON object. `required` holds a single argument name or is
// empty, so a tool that needs two arguments calls for a change here. For search_docs the result
// has "properties" with query and limit, and "required" as ["query"].
ToolDefinition definition_of(std::string_view name, std::string_view description,
                             std::initializer_list<SchemaArg> args, std::string_view required) {
    nlohmann::json properties = nlohmann::json::object();
    // The name is the key, so a name listed twice would keep only the later entry. A
    // nlohmann::json object holds its keys sorted, so the order of the list above a call does not
    // reach the model. The views are copied into the JSON and need not outlive the call.
    for (const SchemaArg& arg : args) properties[std::string(arg.name)] = schema_property(arg);
    nlohmann::json parameters = nlohmann::json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    // With no required argument the key is left out rather than written as an empty array.
    if (!required.empty()) parameters["required"] = nlohmann::json::array({required});
    return ToolDefinition{std::string(name), std::string(description), std::move(parameters)};
}

std::vector<ToolDefinition> build_definitions() {
    std::vector<ToolDefinition> tools;
    // One slot for each push_back below. The number only saves reallocations, so a further tool
    // would still be added correctly.
    tools.reserve(9);
    // Both arguments are optional, hence the empty last argument: a call with {} fits this schema.
    tools.push_back(definition_of(
        "list_layers",
        "Everything about the open project in one call: its path and unsaved changes, the view "
        "(centre, lon/lat extent, scale, projection), the active layer, its layers in "
        "table-of-contents order, top first (id, name, group, type, source, lon/lat extent, "
        "feature count, selection, definition query, renderer, labels, fields, visibility), its "
        "web tile layers (XYZ, WMS, vector tiles; index 0 on top, changed with map.setTiles), "
        "basemap, tables and layouts with their map frames.",
        {{"name_filter", "string",
          "Only the layers and tables whose name holds this (ignoring case)"},
         {"include_fields", "boolean",
          "List each layer's fields (default true); false keeps a large project short"}},
        ""));
    // The default of 12 stands only in the description. The schema has no "default" entry, so the
    // code that runs the tool has to apply the same number itself.
    tools.push_back(definition_of(
        "search_commands",
        "Search Orvella commands (map navigation, layers, symbology, labels, selection, editing, "
        "layouts, export\u2026) by words. Returns each command's id, label, ribbon location and "
        "parameters.",
        {{"query", "string",
          "Words to look for, e.g. \"basemap\", \"label field\", \"zoom layer\""},
         {"limit", "integer", "At most this many (default 12)"}},
        "query"));
    // The keys "command" and "params" are the ones command_of_call and reserved_to_user read, so
    // renaming them here means renaming them there. Only the command is required, because
    // call_params reads missing parameters as the empty object.
    tools.push_back(definition_of(
        "run_command",
        "Run a Orvella command by id with JSON parameters (see search_commands for ids and "
        "parameters). Each run is one undo step. Commands that read or write files, use the "
        "network or replace the project ask the user first.",
        {{"command", "string", "Command id, e.g. map.goToXY"},
         {"params", "object", "The command's parameters"}},
        "command"));
    tools.push_back(definition_of(
        "search_tools",
        "Search geoprocessing tools (buffer, clip, dissolve, spatial join, statistics, raster "
        "analysis\u2026) by words. Returns each tool's id, name, toolbox and summary.",
        {{"query", "string", "Words to look for"},
         {"limit", "integer", "At most this many (default 12)"}},
        "query"));
    tools.push_back(definition_of(
        "describe_tool",
        "A geoprocessing tool's parameters: name, kind, whether required, default and help.",
        {{"tool", "string", "Tool id"}}, "tool"));
    // For consent a call of this tool counts as the command gp.run, with the tool's id and
    // parameters packed together by gp_run_params.
    tools.push_back(definition_of(
        "run_tool",
        "Run a geoprocessing tool. Its output is added to the map as a new layer, whose name the "
        "result gives (use it as the input of a next step). One undo step.",
        {{"tool", "string", "Tool id"},
         {"params", "object", "The tool's parameters by name; layers by name"}},
        "tool"));
    // The 20 and 200 in the limit's description repeat kRowLimit and kRowMax of read_features and
    // must change with them. The _row, _lon and _lat named in the text are keys that feature_row
    // writes.
    tools.push_back(definition_of(
        "read_features",
        "Read a vector layer's attribute rows, optionally only those matching a where clause "
        "(SQL-like: pop_max > 1000000 AND continent = 'Asia'). Returns the number matching and up "
        "to `limit` rows, each with its row number (_row, for select.rows) and location (_lon, "
        "_lat).",
        {{"layer", "string", "Layer name or id"},
         {"where", "string", "A where clause; empty for all rows"},
         {"fields", "array", "Only these fields (default all)"},
         {"order_by", "string", "Sort by this field"},
         {"descending", "boolean", ""},
         {"selected", "boolean", "Only the selected rows"},
         {"limit", "integer", "At most this many rows (default 20, at most 200)"}},
        "layer"));
    tools.push_back(definition_of(
        "search_docs",
        "Search the Orvella documentation (user guide, command line, plugins, installation\u2026) "
        "by words. Returns the best matching sections: page, section, address and a snippet; "
        "read_doc reads one.",
        {{"query", "string", "Words to look for, e.g. \"graduated symbols\", \"vector tiles\""},
         {"limit", "integer", "At most this many (default 8)"}},
        "query"));
    // Held in a variable instead of being pushed at once, because definition_of has no way to
    // state a bound and one is added to the finished schema.
    ToolDefinition read_doc = definition_of(
        "read_doc",
        "Read a Orvella documentation page as Markdown, or one section of it (page paths come "
        "from search_docs). Long pages read best one section at a time. Results are budgeted; "
        "continue at next_offset when present.",
        {{"page", "string", "Page path, e.g. user-guide/cartography.md"},
         {"section", "string", "A section heading (default the whole page)"},
         {"offset", "integer", "First line, 1-based (default 1; use next_offset to continue)"},
         {"limit", "integer", "Maximum lines (default 2000)"}},
        "page");
    // The one bound a schema carries, as an integer so it is written "1".
    read_doc.parameters["properties"]["offset"]["minimum"] = 1;
    // Moved in last, after the bound is set, which also keeps read_doc in ninth place as the
    // header promises.
    tools.push_back(std::move(read_doc));
    return tools;
}

}  // namespace

std::vector<ToolDefinition> definitions() {
    // Built on the first call and kept for the life of the program. Initialisation of a local
    // static is thread-safe, and callers get a copy, so changing a returned list does not affect
    // the next caller.
    static const std::vector<ToolDefinition> kTools = build_definitions();
    return kTools;
}

}  // namespace orvella::assistant::tools
