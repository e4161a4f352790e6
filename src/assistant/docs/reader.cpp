// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/docs/pages.hpp"

namespace orvella::assistant::docs {
std::optional<DocPage> find_page(std::string_view) {
    throw std::logic_error("placeholder");
}
std::optional<DocPage> find_page_in(std::span<const DocPage>, std::string_view) {
    throw std::logic_error("placeholder");
}
std::string slug(std::string_view) {
    throw std::logic_error("placeholder");
}
base::Result<nlohmann::json> read(std::string_view, std::optional<std::string_view>, std::uint64_t,
                                  std::uint64_t, std::size_t) {
    throw std::logic_error("placeholder");
}
base::Result<nlohmann::json> read_in(std::span<const DocPage>, std::string_view,
                                     std::optional<std::string_view>, std::uint64_t, std::uint64_t,
                                     std::size_t) {
    throw std::logic_error("placeholder");
}
base::Result<nlohmann::json> search(std::string_view, std::uint64_t) {
    throw std::logic_error("placeholder");
}
base::Result<nlohmann::json> search_in(std::span<const DocPage>, std::string_view, std::uint64_t) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::docs
