// Placeholder until its writer lands (never merged to main).
#include <nlohmann/json.hpp>
#include "engine/cmd/share_stores.hpp"
namespace orvella::engine::cmd {
CommandResult model_import(Session&, const nlohmann::json&) { return base::fail(std::string("not built")); }
}
