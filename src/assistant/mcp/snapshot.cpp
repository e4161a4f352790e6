// The map as a picture for agents.
#include "assistant/mcp/snapshot.hpp"

#include <stdexcept>

namespace orvella::assistant::mcp {

PictureSize view_map_size(const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
PictureSize snapshot_picture_size(std::array<double, 2>, const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::string_view> screen_note(const nlohmann::json&, bool) {
    throw std::logic_error("Placeholder until its writer lands");
}
nlohmann::json view_map(engine::Session&, const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<nlohmann::json> snapshot_size(engine::Session&, const nlohmann::json&,
                                           std::optional<std::string_view>) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<nlohmann::json> snapshot_result(engine::Session&, std::span<const std::uint8_t>,
                                             std::string_view, bool, const nlohmann::json&,
                                             std::optional<std::string_view>) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::mcp
