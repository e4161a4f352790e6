#pragma once
// Running a model graph: its tool nodes one after another in running order,
// each through the geoprocessing run driver, with the layers the nodes
// feeding them stand for; outputs rename the layer they are fed, and layers
// that only fed other tools are removed afterwards.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/command.hpp"
#include "engine/model/run_record.hpp"
#include "engine/project/model.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::model {

// Runs the graph of the model `name` and keeps the run's record in the
// session; the answer holds `model`, `ran` and `outputs`. `from_file`: the
// model did not come from ModelBuilder in this session, so its tools may not
// read or write files.
CommandResult run(Session& s, std::string_view name, const ModelGraph& graph, bool from_file);

// The run itself, filling `record`; the answer is the `ran` list.
CommandResult run_graph(Session& s, const ModelGraph& graph, bool from_file,
                        ModelRunRecord& record);

// After a successful tool run: the first output text of the history entry
// the run appended, none when it lists none. `history_before` is the
// history's length before the run.
std::optional<std::string> recorded_output(const Session& s, std::size_t history_before);

}  // namespace orvella::engine::model
