// Hostile SKILL.md texts: the parser either refuses with one of its messages
// or gives a skill whose name, description and body keep their promises, and
// the prompt list and load_skill built from it stay within their limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/skills/catalogue.hpp"
#include "assistant/skills/skill.hpp"
#include "base/text.hpp"
#include "check.hpp"

namespace skills = orvella::assistant::skills;
namespace text = orvella::base::text;

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

void check_skill(const skills::Skill& skill, std::string_view input, bool valid) {
    fuzz::check(!skill.name.empty() && skill.name.size() <= skills::kMaxNameChars);
    for (char c : skill.name) fuzz::check(is_name_char(c));
    fuzz::check(!skill.description.empty());
    fuzz::check(skill.description.size() <= input.size());
    fuzz::check(skill.body.size() <= input.size());
    if (!valid) return;
    fuzz::check(text::is_valid_utf8(skill.description));
    fuzz::check(text::char_count(skill.description) <= skills::kMaxDescriptionChars);
    // Collapsed: no white space at either end, no two in a row.
    fuzz::check(text::trim(skill.description) == skill.description);
    fuzz::check(skill.description.find("  ") == std::string::npos);
    fuzz::check(text::trim(skill.body) == skill.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool valid = text::is_valid_utf8(input);
    auto parsed = skills::parse(input);
    if (!parsed) {
        fuzz::check(!parsed.error().empty());
        return 0;
    }
    check_skill(*parsed, input, valid);
    if (!valid) return 0;

    // The same skill many times over: the list stays within its bytes and
    // load_skill finds the skill by its name padded with spaces.
    const std::vector<skills::Skill> many(300, *parsed);
    const std::string list = skills::prompt_list(many);
    fuzz::check(list.size() <= skills::kPromptListBytes);
    fuzz::check(text::is_valid_utf8(list));
    auto body = skills::load_skill(many, "  " + parsed->name + "\t");
    fuzz::check(body && *body == parsed->body);
    return 0;
}
