// The skills catalogue as a whole process, for the comparison script beside
// it (skills_list_vs_python.sh): the paths of this user (the settings folder
// from ORVELLA_CONFIG_DIR, the shared folder under HOME), every SKILL.md of
// both folders read and parsed, merged with the built-in skills and the
// on/off state of skills.json. One line per catalogue entry goes to standard
// output ("name<TAB>source<TAB>on<TAB>description"), the messages to
// standard error.
//
//   skills_list_tool
#include <cstdio>
#include <string>

#include "assistant/skills/catalogue.hpp"

int main() {
    namespace skills = orvella::assistant::skills;
    const skills::SkillCatalogue catalogue = skills::all(skills::shared_dir());
    std::string out;
    for (const skills::SkillEntry& entry : catalogue.entries) {
        out += entry.skill.name;
        out += '\t';
        out += skills::source_word(entry.skill.source.kind);
        out += entry.on ? "\ttrue\t" : "\tfalse\t";
        out += entry.skill.description;
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    for (const std::string& message : catalogue.messages)
        std::fprintf(stderr, "%s\n", message.c_str());
    return 0;
}
