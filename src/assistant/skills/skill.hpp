#pragma once
// An assistant skill: a SKILL.md document whose front matter names the skill
// and describes it in one paragraph, followed by instructions for one kind
// of task. The records every source of skills shares, and the parser.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvella::assistant::skills {

// The limits of one skill document and of the lists built from skills.
inline constexpr std::size_t kMaxFileBytes = 65536;  // "64 KB"
inline constexpr std::size_t kMaxFolders = 200;      // skill folders read per skills folder
inline constexpr std::size_t kMaxNameChars = 64;
inline constexpr std::size_t kMaxDescriptionChars = 1024;
inline constexpr std::size_t kPromptListBytes = 16384;
inline constexpr std::size_t kLoadSkillNames = 20;  // names shown when load_skill finds nothing

// Where a skill comes from, lowest precedence first except plugin, which
// comes last in the catalogue's merge (built-in < shared < user < plugin).
enum class SourceKind : std::uint8_t { BuiltIn, Plugin, User, Shared };

// "built-in", "plugin", "user" or "shared".
std::string_view source_word(SourceKind kind);

struct SkillSource {
    SourceKind kind = SourceKind::BuiltIn;
    // Plugin skills: "{plugin id}:{declared name}". Empty for the others.
    std::string label;
    // User and shared skills: the folder holding the skill's SKILL.md.
    std::filesystem::path folder;

    bool operator==(const SkillSource&) const = default;
};

struct Skill {
    SkillSource source;
    std::string name;         // 1 to 64 of a-z, 0-9 and "-"
    std::string description;  // white space collapsed, at most 1024 characters
    std::string body;         // the text after the front matter, trimmed

    bool operator==(const Skill&) const = default;
};

// A skill of the catalogue with its on/off flag.
struct SkillEntry {
    Skill skill;
    bool on = true;

    bool operator==(const SkillEntry&) const = default;
};

// One SKILL.md text as a skill with source built-in, or the parse message
// ("a skill starts with front matter between --- lines", ...).
base::Result<Skill> parse(std::string_view text);

// The texts that parse, in order; the others are dropped without a word.
std::vector<Skill> parse_all(std::span<const std::string_view> texts);

}  // namespace orvella::assistant::skills
