// The id, text, package-path and version rules.
#include "plugins/text_rules.hpp"

#include <stdexcept>

namespace orvella::plugins {

bool is_valid_id(std::string_view, bool) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> check_text(std::string_view, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> check_length(std::string_view, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool is_package_path(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<Version> parse_version(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::strong_ordering compare_versions(std::string_view, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool has_command(const Manifest&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
