#include "assistant/skills/skill.hpp"

#include <stdexcept>

namespace orvella::assistant::skills {

// Placeholder until its writer lands.
std::string_view source_word(SourceKind) {
    throw std::logic_error("source_word");
}
base::Result<Skill> parse(std::string_view) {
    throw std::logic_error("parse");
}
std::vector<Skill> parse_all(std::span<const std::string_view>) {
    throw std::logic_error("parse_all");
}

}  // namespace orvella::assistant::skills
