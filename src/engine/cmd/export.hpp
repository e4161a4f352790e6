#pragma once
// The export module's handlers and the closing step of a layer export, kept
// apart so its log lines can be checked for counts the writers rarely give.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "engine/command.hpp"

namespace orvella::data {
class Crs;
}

namespace orvella::engine::cmd {

// share.exportMap: the active map drawn as PNG and written to "path".
CommandResult export_map(Session& s, const nlohmann::json& params);
// share.exportLayer: a layer's features written in the format of "path".
CommandResult export_layer(Session& s, const nlohmann::json& params);

// The closing step of a whole-file export: the bytes written atomically to
// `path` ("{path}: {error}" when that fails), "Exported {path}" logged, and
// {"path", "bytes"} answered.
CommandResult write_exported(Session& s, std::string_view path, std::string_view bytes);

// Logs what a layer export did (the features left out, a shapefile without a
// .prj, then "Exported {path}") and answers {path, features, leftOut, crs}.
nlohmann::json report_layer_export(Session& s, std::string_view path,
                                   std::optional<std::string_view> extension, const data::Crs& crs,
                                   std::uint64_t feature_count, std::uint64_t left_out);

}  // namespace orvella::engine::cmd
