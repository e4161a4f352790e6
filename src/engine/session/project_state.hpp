#pragma once
// What the session keeps about the project it holds: the file it was saved
// to or opened from, whether it has unsaved changes, and the working state
// the command families keep for it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/model/run_record.hpp"
#include "engine/project/model.hpp"

namespace orvella::engine {

// Unsaved edits counted per layer by the editing commands.
struct EditCounts {
    std::uint64_t added = 0;
    std::uint64_t changed = 0;
    std::uint64_t deleted = 0;
    bool operator==(const EditCounts&) const = default;
};

// The working state the command families keep for one project. It leaves the
// session with the project when the project is replaced and comes back with
// it when that replacement is rolled back. Of all of it only the editing
// counts belong to a run's snapshot.
struct ProjectWorkState {
    std::map<std::uint32_t, EditCounts> edit_counts;
    // The tasks made in this session from the caller's own steps, by name in
    // ASCII lower case: only they may run steps that touch files.
    std::set<std::string> local_tasks;
    // How many geoprocessing runs the project's history held when the
    // project was installed (runs that came with an opened project).
    std::size_t history_at_install = 0;
    // The models made or saved in ModelBuilder in this session and not
    // marked as imported, by name in ASCII lower case, each as it was made or
    // saved: only a model equal to its entry may run tools that touch files.
    // Every other model counts as from a file, also one that an undo brings
    // back under the name of a model made here since.
    std::map<std::string, Model> local_models;
    // The last model graph run, replaced by every graph run.
    std::optional<model::ModelRunRecord> last_model_run;
};

struct ProjectState {
    std::optional<std::string> path;
    bool unsaved = false;
    ProjectWorkState work;
    // Rises whenever `Session::replace_project` installs a project.
    std::uint64_t installation_count = 0;
};

}  // namespace orvella::engine
