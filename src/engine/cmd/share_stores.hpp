#pragma once
// The sharing family's commands that keep records or read shares rather than
// write them: the jobs list, the data stores and uploads into them, the place
// search in a locator and the import of a model or web tool file.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/command.hpp"

namespace orvella::engine::cmd {

// share.jobs: the shared items, newest first, and the data stores.
CommandResult share_jobs(Session& s, const nlohmann::json& params);
// share.dataStore: lists, registers or removes data stores.
CommandResult share_data_store(Session& s, const nlohmann::json& params);
// share.upload: copies a file into a data store and records it.
CommandResult share_upload(Session& s, const nlohmann::json& params);

// locator.find: searches a locator file and can go to the best match.
CommandResult locator_find(Session& s, const nlohmann::json& params);
// model.import: makes a model of the project from a model or web tool file.
CommandResult model_import(Session& s, const nlohmann::json& params);

// The last component of a path (trailing separators ignored); none when the
// path has none, or when it is "." or "..", which name folders, not files.
std::optional<std::string> last_component(std::string_view path);

}  // namespace orvella::engine::cmd
