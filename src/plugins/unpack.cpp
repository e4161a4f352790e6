// Placeholder until its writer lands.
#include "plugins/unpack.hpp"

#include <stdexcept>

namespace orvella::plugins {

base::Result<void> prepare_package(PluginSource&, std::span<const std::uint8_t>) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<UnpackOutcome> install_plugin_package(std::span<const std::uint8_t>, std::string_view,
                                                   const std::filesystem::path&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> replace_dir(const std::filesystem::path&, const std::filesystem::path&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
