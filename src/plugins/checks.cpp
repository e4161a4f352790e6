// The manifest checks and the choice of a process plugin's program.
#include "plugins/checks.hpp"

#include <stdexcept>

namespace orvella::plugins {

base::Result<void> validate_manifest(const Manifest&) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<Manifest> Manifest::from_json(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::vector<ArgList> RunDecl::programs() const {
    throw std::logic_error("Placeholder until its writer lands");
}
const ArgList* RunDecl::chosen() const {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<ProcessCommand> RunDecl::program(const ArgList&, const std::filesystem::path&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
