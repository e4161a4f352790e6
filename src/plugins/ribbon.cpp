// The ribbon tab rules.
#include "plugins/ribbon.hpp"

#include <stdexcept>

namespace orvella::plugins {

std::optional<ItemTarget> resolve_item(const Manifest&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> TabDecl::validate(const Manifest&) const {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
