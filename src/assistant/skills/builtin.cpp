#include "assistant/skills/builtin.hpp"

#include <array>
#include <cstddef>

#include "base/embedded.hpp"
#include "base/text.hpp"

namespace orvella::assistant::skills {

// The SKILL.md files of assets/skills/, embedded by CMake in the order of
// ORVELLA_BUILTIN_SKILLS.
namespace embedded {
ORVELLA_EMBEDDED(kSkill0)
ORVELLA_EMBEDDED(kSkill1)
ORVELLA_EMBEDDED(kSkill2)
ORVELLA_EMBEDDED(kSkill3)
ORVELLA_EMBEDDED(kSkill4)
ORVELLA_EMBEDDED(kSkill5)
}  // namespace embedded

namespace {

#define ORVELLA_SKILL(n) base::text::as_chars({embedded::kSkill##n, embedded::kSkill##n##_size})

const std::array<std::string_view, kBuiltinCount> kTexts = {
    ORVELLA_SKILL(0), ORVELLA_SKILL(1), ORVELLA_SKILL(2),
    ORVELLA_SKILL(3), ORVELLA_SKILL(4), ORVELLA_SKILL(5),
};

#undef ORVELLA_SKILL

}  // namespace

std::span<const std::string_view> builtin() {
    return kTexts;
}

}  // namespace orvella::assistant::skills
