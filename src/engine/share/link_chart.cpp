// Placeholder until its writer lands (never merged to main).
#include <nlohmann/json.hpp>
#include "engine/share/share.hpp"
namespace orvella::engine::sharing {
base::Result<SharedContent> link_chart(Session&, const nlohmann::json&) { return base::fail(std::string("not built")); }
}
