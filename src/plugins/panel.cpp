// The panel rules and the panel's state.
#include "plugins/panel.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace orvella::plugins {

std::optional<std::int64_t> whole_number(const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> PanelDecl::validate(const std::function<bool(std::string_view)>&) const {
    throw std::logic_error("Placeholder until its writer lands");
}
PanelState PanelState::make(const PanelDecl&) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool PanelState::same_decl(const PanelDecl&) const {
    throw std::logic_error("Placeholder until its writer lands");
}
std::vector<std::string> PanelState::set_values(const PanelDecl&, const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
nlohmann::json PanelState::request_json(const std::vector<std::string>&) const {
    throw std::logic_error("Placeholder until its writer lands");
}
void PanelState::apply_reply(const PanelDecl&, const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
