// Placeholder: filled in by its owner.
#include "engine/items.hpp"
#include "engine/session.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine {

namespace items {
base::Result<std::uint64_t> step_param(const nlohmann::json&) { return base::fail("not built"); }
bool command_touches_files(const Session&, std::string_view, const nlohmann::json&) { return true; }
}
namespace tasks {
base::Result<std::size_t> find(const std::vector<Task>&, const nlohmann::json&) { return base::fail("not built"); }
}

}  // namespace orvella::engine
