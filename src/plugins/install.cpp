// Installing, enabling and uninstalling plugins.
#include "plugins/install.hpp"

#include <stdexcept>

namespace orvella::plugins {

namespace {
[[noreturn]] void placeholder_install() {
    throw std::logic_error("Placeholder until its writer lands");
}
}  // namespace

base::Result<PluginHandle> install(std::string_view) {
    placeholder_install();
}
base::Result<PluginHandle> install_file(std::span<const std::uint8_t>) {
    placeholder_install();
}
base::Result<void> enable(std::string_view, bool) {
    placeholder_install();
}
base::Result<void> uninstall(std::string_view) {
    placeholder_install();
}
void set_install_notice(InstallNotice) {
    placeholder_install();
}
std::string unsandboxed_notice(const Plugin&) {
    placeholder_install();
}

}  // namespace orvella::plugins
