// A line from an MCP client, hostile in form and content: the server answers
// it with one line of JSON or with nothing, and whether it answers is what
// the attach client expects, so that client never waits for a reply that
// does not come nor misses one that does.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/mcp/server.hpp"
#include "assistant/mcp/tools.hpp"
#include "base/json.hpp"
#include "check.hpp"
#include "data/dataset.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"

namespace oa = orvella::assistant;
namespace oe = orvella::engine;
namespace od = orvella::data;

namespace {

oe::Session& session() {
    static oe::Session* s = [] {
        oe::Project project = oe::Project::create("Fuzz");
        od::Dataset places("Places", orvella::geom::GeometryType::Point,
                           {od::Field{"name", od::FieldType::Text, {}},
                            od::Field{"pop", od::FieldType::Integer, {}}});
        for (int i = 0; i < 10; ++i) {
            places.push_feature(orvella::geom::Geometry::point(i * 1.5, i * 0.5),
                                {od::Value::text(std::to_string(i)), od::Value::integer(i * 100)});
        }
        project.maps[0].layers.push_back(orvella::map::Layer::from_dataset(1, std::move(places)));
        return new oe::Session(std::move(project));
    }();
    return *s;
}

const oa::mcp::McpServer& server() {
    static const oa::mcp::McpServer* s = [] {
        auto* made = new oa::mcp::McpServer;
        made->skills = {oa::skills::Skill{{}, "map-styling", "Styles a map.", "Pick a ramp."},
                        oa::skills::Skill{{}, "export", "Writes the map out.", "Use export."}};
        made->allow_outside = false;
        return made;
    }();
    return *s;
}

// The tools/call messages of a line, found by the decoded method (an escaped
// spelling is the same method).
std::vector<const nlohmann::json*> tool_calls(const nlohmann::json& value) {
    std::vector<const nlohmann::json*> calls;
    const auto visit = [&](const nlohmann::json& message) {
        if (!message.is_object()) return;
        const auto method = message.find("method");
        if (method != message.end() && method->is_string() && *method == "tools/call")
            calls.push_back(&message);
    };
    if (value.is_array()) {
        for (const auto& message : value) visit(message);
    } else {
        visit(value);
    }
    return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const bool answered = oa::mcp::is_response(line);
    // Tool calls are judged, never run: running them would change the shared
    // session from one input to the next. Judging them reads their hostile
    // names and arguments the way the server does before it runs anything.
    if (const auto parsed = orvella::base::json::parse(line)) {
        const std::vector<const nlohmann::json*> calls = tool_calls(*parsed);
        if (!calls.empty()) {
            for (const nlohmann::json* message : calls) {
                const auto params = message->find("params");
                if (params == message->end() || !params->is_object()) continue;
                const auto name = params->find("name");
                if (name == params->end() || !name->is_string()) continue;
                const std::string& tool = name->get_ref<const std::string&>();
                if (!oa::mcp::is_tool(tool)) continue;
                const auto arguments = params->find("arguments");
                const oa::ToolCall call{"", tool,
                                        arguments != params->end() && arguments->is_object()
                                            ? *arguments
                                            : nlohmann::json::object()};
                (void)oa::mcp::permission_reason(server(), session(), call);
            }
            return 0;
        }
    }
    const std::optional<std::string> reply = oa::mcp::handle_line(server(), session(), line);
    fuzz::check(answered == reply.has_value());
    if (reply) {
        fuzz::check(reply->find('\n') == std::string::npos);
        fuzz::check(
            orvella::base::json::parse(*reply, orvella::base::json::kMaxDepthLimit).has_value());
    }
    return 0;
}
