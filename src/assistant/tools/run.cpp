// Placeholder until its writer lands (params_object is final).
#include "assistant/tools/run.hpp"

#include <stdexcept>

#include "base/json.hpp"
#include "base/text.hpp"

namespace orvella::assistant {
base::Result<std::string> run_assistant_tool(engine::Session&, const ToolCall&, std::uint64_t) {
    throw std::logic_error("placeholder");
}
namespace tools {

base::Result<nlohmann::json> params_object(const nlohmann::json& arguments) {
    if (!arguments.is_object()) return nlohmann::json::object();
    const auto it = arguments.find("params");
    if (it == arguments.end() || it->is_null()) return nlohmann::json::object();
    if (it->is_object()) return *it;
    if (!it->is_string()) return base::fail("params must be a JSON object");
    const std::string_view text = base::text::trim(it->get_ref<const std::string&>());
    if (text.empty()) return nlohmann::json::object();
    auto parsed = base::json::parse(text);
    if (!parsed) return base::fail("params is not valid JSON: " + parsed.error());
    if (!parsed->is_object()) return base::fail("params must be a JSON object");
    return std::move(parsed).value();
}

}  // namespace tools
}  // namespace orvella::assistant
