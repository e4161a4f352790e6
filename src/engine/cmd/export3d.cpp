// share.export3d: one feature layer written as a Wavefront OBJ file.
#include "engine/export3d.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "engine/cmd/export.hpp"
#include "engine/cmd/items_handlers.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

// The path is checked before the model is built, so a call without one fails early. A failed build
// returns before write_exported, which leaves a file already at the path as it was.
CommandResult run_export3d(Session& s, const nlohmann::json& params) {
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail("path is required");
    auto text = export3d::build(s, params);
    if (!text) return base::fail(std::move(text.error()));
    return write_exported(s, *path, *text);
}

}  // namespace orvella::engine::cmd
