// Placeholder until its writer lands.
#include "assistant/docs/sections.hpp"

#include <stdexcept>
namespace orvella::assistant::docs {
std::string_view site() {
    throw std::logic_error("placeholder");
}
std::vector<DocHeading> headings(std::string_view) {
    throw std::logic_error("placeholder");
}
std::vector<DocSection> sections(std::string_view) {
    throw std::logic_error("placeholder");
}
std::string page_title(const DocPage&) {
    throw std::logic_error("placeholder");
}
std::string page_url(const DocPage&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::docs
