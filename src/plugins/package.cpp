// Placeholder until its writer lands.
#include "plugins/package.hpp"

#include <stdexcept>

#include "data/zip/archive.hpp"

namespace orvella::plugins {

[[noreturn]] static void package_placeholder() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string larger_than(std::string_view, std::uint64_t) {
    package_placeholder();
}
std::string sha256_hex(std::span<const std::uint8_t>) {
    package_placeholder();
}
std::string sha256_hex(std::string_view) {
    package_placeholder();
}
base::Result<std::vector<std::uint8_t>> read_limited(int, std::uint64_t, std::string_view) {
    package_placeholder();
}
base::Result<std::vector<std::uint8_t>> read_folder_file(const std::filesystem::path&,
                                                         std::string_view, std::uint64_t) {
    package_placeholder();
}
base::Result<PluginSource> read_folder(const std::filesystem::path&) {
    package_placeholder();
}
namespace package {
base::Result<std::string> manifest_prefix(const data::zip::Archive&) {
    package_placeholder();
}
base::Result<std::vector<std::uint8_t>> read_entry(const data::zip::Archive&, std::size_t,
                                                   std::uint64_t, std::string_view) {
    package_placeholder();
}
base::Result<PluginSource> read(std::span<const std::uint8_t>) {
    package_placeholder();
}
}  // namespace package
}  // namespace orvella::plugins
