// Installing a whole new project in the session, and naming a project after
// the file it came from.
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "data/db/session_passwords.hpp"
#include "data/io/paths.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

void Session::replace_project(Project next) {
    // Passwords saved connections supplied belonged to the old project's
    // layers; the ones the user typed stay. The stores that matching the
    // project's database layers to saved connections fills are reset here
    // once the connection settings exist.
    data::db::SessionPasswords::reset();

    // A changing command that installs a project keeps the old project's
    // state aside, so a failure of that command can bring it back.
    park_project_state();

    project = std::move(next);
    ++history.generation;

    const map::Map& m = map();
    selection.active_layer =
        m.layers.empty() ? std::nullopt : std::optional<std::uint32_t>(m.layers.front().id);
    selection.table_view_layer.reset();
    selection.active_table.reset();
    // Indexes into the old project's lists name nothing in the new one.
    open_layout.reset();
    active_report.reset();
    active_presentation.reset();
    active_notebook.reset();
    map_tool = MapTool::Explore;

    // History, unsaved flag, edit counts, selection and view history go.
    (void)take_project_state();
    selection.anchor = selection.active_layer;
    // Runs that came with the project were not made here: tasks built from
    // them are not the session's own.
    project_state.work.history_at_install = project.gp_history.size();

    ++project_state.installation_count;
    // Time-enabled Zarr layers are brought to the time slider's step, and the
    // project's S3-backed sources matched to saved S3 connections, here once
    // those subsystems exist.
}

void Session::name_from_path(std::string_view path) {
    const auto stem = data::file_stem(path);
    if (!stem) return;
    const std::string_view trimmed = base::text::trim(*stem);
    if (trimmed.empty()) return;
    project.name = std::string(base::text::first_chars(trimmed, kMaxProjectNameChars));
}

}  // namespace orvella::engine
