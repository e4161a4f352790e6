// Folders connected to the project, and the list of everything the catalogue
// browser shows for it.
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "base/text.hpp"
#include "engine/cmd/items_handlers.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// Whether the path names an existing folder, links followed; a failed query
// counts as no.
bool items_is_folder(const std::string& path) {
    // The overload taking an error code is used so that an unreadable or malformed location gives
    // false and doesn't throw out of the command.
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(path), ec) && !ec;
}

// Starts from an explicit array, so an empty list comes out as [] and not as null.
template <class List, class NameOf>
json items_names(const List& list, NameOf name_of) {
    json out = json::array();
    for (const auto& item : list) out.push_back(name_of(item));
    return out;
}

}  // namespace

CommandResult run_add_folder(Session& s, const json& params) {
    const auto given = params::get_str(params, "path");
    // A missing path and one of blanks alone both end up empty here and get the same refusal.
    const std::string path(given ? base::text::trim(*given) : std::string_view());
    if (path.empty()) return base::fail("path is required");
    if (!items_is_folder(path)) return base::fail(path + " isn't a folder");
    auto& folders = s.project.folders;
    // Paths are compared as text; adding one already listed succeeds and changes nothing.
    if (std::find(folders.begin(), folders.end(), path) == folders.end()) folders.push_back(path);
    return json{{"folders", folders}};
}

CommandResult run_remove_folder(Session& s, const json& params) {
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail("path is required");
    // The path must match the stored text exactly and isn't trimmed. The folder needn't exist any
    // more, so one deleted from disk can still be disconnected.
    if (std::erase(s.project.folders, *path) == 0)
        return base::fail(std::string(*path) + " isn't connected");
    return json();
}

// Changes nothing in the project. Each folder's availability is asked of the file system on every
// call, so a folder that has vanished stays listed with "available" false.
CommandResult run_connections(Session& s, const json&) {
    const Project& p = s.project;
    json folders = json::array();
    for (const auto& f : p.folders)
        folders.push_back(json{{"available", items_is_folder(f)}, {"path", f}});
    return json{
        {"folders", std::move(folders)},
        {"maps", items_names(p.maps, [](const map::Map& m) { return m.name; })},
        {"layouts", items_names(p.layouts, [](const Layout& l) { return l.name; })},
        {"tables", items_names(p.tables, [](const StandaloneTable& t) { return t.name(); })},
        {"styles", items_names(p.styles, [](const StyleItem& st) { return st.name; })},
        {"ramps", items_names(p.ramps, [](const map::Ramp& r) { return r.name(); })},
        {"tasks", items_names(p.tasks, [](const Task& t) { return t.name; })},
    };
}

}  // namespace orvella::engine::cmd
