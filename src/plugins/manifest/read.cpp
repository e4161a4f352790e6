// Reading plugin.json into the manifest's records.
#include <stdexcept>

#include "plugins/manifest/manifest.hpp"

namespace orvella::plugins {

std::string_view runtime_name(Runtime) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string_view permission_name(Permission) {
    throw std::logic_error("Placeholder until its writer lands");
}
const std::string& PanelItemDecl::effective_id() const {
    return id.empty() && kind == "button" ? command : id;
}
bool Manifest::has_permission(Permission) const {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<Manifest> Manifest::parse(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
