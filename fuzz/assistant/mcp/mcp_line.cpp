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

#include "assistant/mcp/server.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const bool answered = oa::mcp::is_response(line);
    // The tools have their own target; this one keeps to the protocol layer.
    if (line.find("tools/call") != std::string_view::npos) return 0;
    const std::optional<std::string> reply = oa::mcp::handle_line(server(), session(), line);
    fuzz::check(answered == reply.has_value());
    if (reply) {
        fuzz::check(reply->find('\n') == std::string::npos);
        fuzz::check(
            orvella::base::json::parse(*reply, orvella::base::json::kMaxDepthLimit).has_value());
    }
    return 0;
}
