/*
 * Judges what a command call may touch by comparing ids, parameter keys and text values with fixed
 * lists, so nothing is opened or run. command_access goes down an ordered chain of rules and
 * returns one class, while value_needs looks at the parameters alone and can report files and
 * network together. command_needs joins the two answers, so each can add a need and neither can
 * take one away. Both parameter walks keep their own stack of pointers into the caller's JSON,
 * which must stay unchanged while they run. The lists are constants and the functions keep no
 * state, so they can be called in any order.
 */
#include "engine/access.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/tools.hpp"
#include "base/text.hpp"

namespace orvella::engine {

namespace {

// These ids are classed as Network before command_access looks at their parameters. Without its
// entry, service.add called with a "url" key would be classed as Files, because "url" is a file
// key. The count is part of the type: too many entries fail to compile, but too few leave empty
// texts at the end that would match an empty id.
constexpr std::array<std::string_view, 39> kNetworkCommands = {"map.route",
                                                               "map.addTiles",
                                                               "map.body",
                                                               "map.terrain",
                                                               "layer.addUrl",
                                                               "service.layers",
                                                               "service.add",
                                                               "service.import",
                                                               "service.refresh",
                                                               "service.groupPlan",
                                                               "service.coverage",
                                                               "catalog.search",
                                                               "stac.collections",
                                                               "stac.search",
                                                               "stac.addAsset",
                                                               "stac.addCube",
                                                               "map.findPlace",
                                                               "layer.geocode",
                                                               "osm.download",
                                                               "boundaries.add",
                                                               "boundaries.countries",
                                                               "s3.list",
                                                               "overture.add",
                                                               "sourcecoop.products",
                                                               "sourcecoop.list",
                                                               "portal.search",
                                                               "portal.add",
                                                               "nationalMap.add",
                                                               "fieldsOfTheWorld.add",
                                                               "portal.files",
                                                               "embeddings.search",
                                                               "embeddings.add",
                                                               "earthdata.collections",
                                                               "earthdata.granules",
                                                               "nldi.flowline",
                                                               "nldi.comid",
                                                               "nldi.basin",
                                                               "nldi.sources",
                                                               "nldi.navigate"};

// Entries must be lower case, because is_file_key lowercases the key before it compares.
// command_access also searches the spec's parameter text for these same words in double quotes,
// and there the letter case must match exactly.
constexpr std::array<std::string_view, 10> kFileKeys = {
    "path", "folder", "dir", "file", "url", "uri", "source", "output", "connection", "database"};

// command_access does not read this list, so being reserved and needing files or network are
// separate questions. A caller has to ask is_reserved_command as well as command_needs.
constexpr std::array<std::string_view, 31> kReservedCommands = {"gp.installKestrix",
                                                                "gp.uninstallKestrix",
                                                                "gp.setKestrix",
                                                                "script.run",
                                                                "task.run",
                                                                "model.run",
                                                                "model.new",
                                                                "model.save",
                                                                "model.import",
                                                                "project.new",
                                                                "project.open",
                                                                "project.openText",
                                                                "project.sample",
                                                                "project.fromTemplate",
                                                                "project.importQgis",
                                                                "edit.undo",
                                                                "edit.redo",
                                                                "connection.new",
                                                                "connection.edit",
                                                                "connection.duplicate",
                                                                "connection.remove",
                                                                "connection.login",
                                                                "connection.forgetPassword",
                                                                "connection.forgetSavedKeys",
                                                                "connection.resolveS3",
                                                                "connection.test",
                                                                "connection.browse",
                                                                "s3.connect",
                                                                "s3.disconnect",
                                                                "earthdata.login",
                                                                "earthdata.logout"};

// command_access answers Files for these ids whatever the parameters hold. The network need of a
// store on the web comes from value_needs, when an address stands among the parameter values.
constexpr std::array<std::string_view, 11> kDataStoreCommands = {
    "sql.query",         "sql.schema",          "cube.trend",     "layer.addSql",
    "layer.addDatabase", "info.databaseTables", "zarr.series",    "zarr.reduce",
    "cube.reduce",       "layer.addZarr",       "raster.zarrInfo"};

// The closing dot is part of each prefix: "cache.clear" matches "cache.", while "cacheinfo.show"
// does not.
constexpr std::array<std::string_view, 4> kFilePrefixes = {"share.", "offline.", "cache.",
                                                           "notebook."};

// The outermost value has depth 0 when the walk starts there. A container at depth 15 is still
// opened and a plain text at depth 16 is still read, but an object or array at depth 16 is not
// opened and counts as touching files.
constexpr std::size_t kDepthCap = 16;

// The tool providers that run someone else's code: the Kestrix tool suite
// and the plugins.
constexpr std::array<std::string_view, 2> kOutsideCodeProviders = {"kestrix", "plugins"};

// Compares whole texts with exact letter case, one entry after another. The list's length is
// deduced from the array, so lists of different sizes share this one function.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

bool is_file_key(std::string_view key) {
    // "Path" and "PATH" both count as "path". The whole key must match, so "file_path" is no file
    // key.
    const std::string lower = base::text::ascii_lowercase(key);
    return listed(kFileKeys, lower);
}

// Walks the parameters once without recursion and collects what their texts
// and file keys need.
AccessNeeds value_needs(const nlohmann::json& params) {
    AccessNeeds needs;
    // Holds a pointer rather than a copy of the JSON value, so large parameters are not
    // duplicated. under_file_key remembers whether a key on the way down to this value was a file
    // key.
    struct Item {
        const nlohmann::json* v;
        std::size_t depth;
        bool under_file_key;
    };
    std::vector<Item> stack{{&params, 0, false}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const nlohmann::json& v = *item.v;
        if (v.is_object() || v.is_array()) {
            // A container too deep to open is reported as needing files instead of being passed
            // over, which also bounds the work on nested input.
            if (item.depth >= kDepthCap) {
                needs.files = true;
                continue;
            }
            if (v.is_object()) {
                for (auto it = v.begin(); it != v.end(); ++it) {
                    const bool file_key = is_file_key(it.key());
                    // A file key that holds no text names a file of its own.
                    if (file_key && !it->is_string() && !it->is_null()) needs.files = true;
                    // The mark is inherited, so it reaches texts further down. In {"source":
                    // {"id": "roads"}} the text "roads" counts as a file although "id" is no file
                    // key and the text doesn't look like a path.
                    stack.push_back({&*it, item.depth + 1, file_key || item.under_file_key});
                }
            } else {
                for (const auto& e : v) stack.push_back({&e, item.depth + 1, item.under_file_key});
            }
        } else if (v.is_string()) {
            const auto& s = v.get_ref<const std::string&>();
            if (is_web_address(s)) {
                needs.network = true;
            } else if (item.under_file_key || looks_like_path(s)) {
                // A blank text under a file key names nothing, so {"output": " "} adds no need
                // here. has_file_param is stricter and counts the key itself.
                if (item.under_file_key && base::text::trim(s).empty()) continue;
                needs.files = true;
            }
        }
    }
    return needs;
}

}  // namespace

bool looks_like_path(std::string_view text) {
    const std::string_view t = base::text::trim(text);
    // "://" may stand anywhere in the text and the scheme doesn't matter, so a sentence that
    // quotes an address counts too.
    if (t.find("://") != std::string_view::npos) return true;
    // Covers rooted paths, Windows network shares, which begin with two backslashes, and home
    // folders. A plain relative name such as "data/roads.shp" passes none of the tests here and is
    // recognised as a file only through its key.
    if (!t.empty() && (t[0] == '/' || t[0] == '\\' || t[0] == '~')) return true;
    if (t.size() >= 2 && (t.starts_with("./") || t.starts_with(".\\"))) return true;
    // A step to the parent folder counts anywhere in the text, so "a/../b" is caught although it
    // begins like a plain name.
    if (t.find("../") != std::string_view::npos || t.find("..\\") != std::string_view::npos)
        return true;
    // A letter and a colon are enough, so "C:roads", which is relative to the drive's current
    // folder, counts as well as "C:/roads".
    if (t.size() >= 2 && t[1] == ':' &&
        ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z')))
        return true;
    return false;
}

// The program's own form is compared with exact letter case and needs no slashes after the colon,
// unlike the other three.
bool is_web_address(std::string_view text) {
    const std::string_view t = base::text::trim(text);
    return base::text::starts_with_ignore_case(t, "http://") ||
           base::text::starts_with_ignore_case(t, "https://") ||
           base::text::starts_with_ignore_case(t, "s3://") || t.starts_with("orvella-s3:");
}

// The depth argument is the nesting level at which the value itself is counted. A caller that
// passes 16 with an object or array gets true at once, even for an empty one.
bool has_file_param(const nlohmann::json& value, std::size_t depth) {
    struct Item {
        const nlohmann::json* v;
        std::size_t depth;
    };
    std::vector<Item> stack{{&value, depth}};
    // Depth-first in the values' own order: the first true decides, so the
    // order does not change the answer.
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const nlohmann::json& v = *item.v;
        if (v.is_object()) {
            if (item.depth >= kDepthCap) return true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                // The key alone decides, whatever it holds: {"path": null} and {"path": ""} give
                // true here, while value_needs finds no need in either.
                if (is_file_key(it.key())) return true;
                stack.push_back({&*it, item.depth + 1});
            }
        } else if (v.is_array()) {
            if (item.depth >= kDepthCap) return true;
            for (const auto& e : v) stack.push_back({&e, item.depth + 1});
        } else if (v.is_string()) {
            if (looks_like_path(v.get_ref<const std::string&>())) return true;
        }
    }
    return false;
}

std::optional<bool> named_tool_touches_files(const nlohmann::json& params) {
    if (!params.is_object()) return std::nullopt;
    const auto it = params.find("tool");
    if (it == params.end() || !it->is_string()) return std::nullopt;
    const analysis::ToolSpec* tool = analysis::find_tool(it->get_ref<const std::string&>());
    if (!tool) return std::nullopt;
    // This comes before the look at the tool's parameters, because outside code may touch files
    // without declaring a file parameter. A tool without an owner goes straight on to the
    // parameter test.
    if (const auto owner = analysis::tool_owner(*tool);
        owner && listed(kOutsideCodeProviders, owner->name))
        return true;
    return std::any_of(tool->params.begin(), tool->params.end(), [](const analysis::ParamSpec& p) {
        return p.kind.tag == analysis::ParamKindTag::Path;
    });
}

// The span points at a constant that lives as long as the program, so callers may keep it.
std::span<const std::string_view> reserved_commands() {
    return kReservedCommands;
}

bool is_reserved_command(std::string_view id) {
    return listed(kReservedCommands, id);
}

bool is_data_store_command(std::string_view id) {
    return listed(kDataStoreCommands, id);
}

// The order of the rules is part of the result. The network and data store lists come before the
// parameter tests, and the looks at the spec's text and the id's prefix come last. Moving a rule
// changes the class of calls that satisfy two of them.
CommandAccess command_access(const CommandSpec& spec, const nlohmann::json& params) {
    const std::string_view id = spec.id;
    // A command that runs the tool its call names is judged by that tool
    // first; a name that finds no tool goes on to the other rules.
    if (spec.files == FileUse::ByTool && named_tool_touches_files(params).value_or(false))
        return CommandAccess::Files;
    if (listed(kNetworkCommands, id)) return CommandAccess::Network;
    if (listed(kDataStoreCommands, id)) return CommandAccess::Files;
    // This command is judged by the call's own parameters and leaves here either way. If it went
    // on, a file key named in its spec would class it as Files even for a call that gives no file.
    if (id == "raster.georeference")
        return has_file_param(params, 0) ? CommandAccess::Files : CommandAccess::None;
    if (has_file_param(params, 0)) return CommandAccess::Files;
    for (auto key : kFileKeys) {
        // The quotes make the search match a whole key: "path" is found in the spec's text, but
        // not inside "file_path". A command whose spec names such a key is classed as Files even
        // when the call leaves it out.
        const std::string quoted = "\"" + std::string(key) + "\"";
        if (spec.params.find(quoted) != std::string_view::npos) return CommandAccess::Files;
    }
    // Saving writes a file even when the call carries no parameters, and "project." is not among
    // the file prefixes, so both ids are named here.
    if (id == "project.save" || id == "project.saveAs") return CommandAccess::Files;
    for (auto prefix : kFilePrefixes) {
        if (id.starts_with(prefix)) return CommandAccess::Files;
    }
    return CommandAccess::None;
}

AccessNeeds command_needs(const CommandSpec& spec, const nlohmann::json& params) {
    AccessNeeds needs;
    switch (command_access(spec, params)) {
        case CommandAccess::Files:
            needs.files = true;
            break;
        case CommandAccess::Network:
            needs.network = true;
            break;
        case CommandAccess::None:
            break;
    }
    const AccessNeeds from_values = value_needs(params);
    needs.files = needs.files || from_values.files;
    needs.network = needs.network || from_values.network;
    return needs;
}

}  // namespace orvella::engine
