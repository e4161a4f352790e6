// share.export3d: one feature layer written as a Wavefront OBJ file.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "engine/cmd/items_handlers.hpp"
#include "engine/export3d.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

CommandResult run_export3d(Session& s, const nlohmann::json& params) {
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail("path is required");
    auto text = export3d::build(s, params);
    if (!text) return base::fail(std::move(text.error()));
    // Written whole or not at all: a failure leaves the previous file.
    if (auto w = base::write_atomic(std::filesystem::path(std::string(*path)), *text); !w) {
        return base::fail(std::string(*path) + ": " + w.error().message);
    }
    s.message("Exported " + std::string(*path), MessageLevel::Info);
    return nlohmann::json{{"path", *path}, {"bytes", text->size()}};
}

}  // namespace orvella::engine::cmd
