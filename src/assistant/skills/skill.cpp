// The SKILL.md parser. The front matter is read as a flat list of "key:
// value" lines, the small subset of YAML that skill documents use: a block
// value ("|" or ">") is its indented lines joined, quotes at the ends of a
// plain value are dropped, and nothing else of YAML is interpreted.
#include "assistant/skills/skill.hpp"

#include <optional>
#include <utility>

#include "analysis/tools.hpp"
#include "assistant/tools/args.hpp"
#include "base/text.hpp"

namespace orvella::assistant::skills {

namespace {

namespace text = base::text;

constexpr std::string_view kNoOpening = "a skill starts with front matter between --- lines";
constexpr std::string_view kNoClosing = "the front matter has no closing --- line";
constexpr std::string_view kNoName = "the front matter has no name";
constexpr std::string_view kNoDescription = "the front matter has no description";

bool starts_indented(std::string_view line) {
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The value of the first line whose key is `field`; none when no line has it.
std::optional<std::string> field_value(std::span<const std::string_view> lines,
                                       std::string_view field) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (starts_indented(line)) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (text::trim(line.substr(0, colon)) != field) continue;

        std::string_view raw = text::trim(line.substr(colon + 1));
        if (!raw.empty() && (raw.front() == '>' || raw.front() == '|')) {
            // Literal and folded blocks alike: the indented (or blank) lines
            // that follow, as one line.
            std::vector<std::string_view> taken;
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                const std::string_view next = lines[j];
                const std::string_view trimmed = text::trim(next);
                if (!starts_indented(next) && !trimmed.empty()) break;
                taken.push_back(trimmed);
            }
            return text::collapse_white_space(text::join(taken, " "));
        }
        while (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) raw.remove_prefix(1);
        while (!raw.empty() && (raw.back() == '"' || raw.back() == '\'')) raw.remove_suffix(1);
        return std::string(raw);
    }
    return std::nullopt;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || text::is_ascii_digit(c) || c == '-';
}

}  // namespace

std::string_view source_word(SourceKind kind) {
    static constexpr std::pair<std::string_view, SourceKind> kWords[] = {
        {"built-in", SourceKind::BuiltIn},
        {"plugin", SourceKind::Plugin},
        {"user", SourceKind::User},
        {"shared", SourceKind::Shared},
    };
    return text::word_of(kind, kWords, "built-in");
}

base::Result<Skill> parse(std::string_view document) {
    std::string_view rest = text::skip_boms(document);
    if (!rest.starts_with("---")) return base::fail(std::string(kNoOpening));
    rest.remove_prefix(3);
    const std::size_t first_lf = rest.find('\n');
    if (!text::trim(rest.substr(0, first_lf)).empty()) return base::fail(std::string(kNoOpening));
    if (first_lf == std::string_view::npos) return base::fail(std::string(kNoClosing));
    rest.remove_prefix(first_lf + 1);

    // The front matter ends at the first line that is "---" before trailing
    // white space; the body is everything after that line.
    std::vector<std::string_view> front;
    std::optional<std::string_view> body;
    while (true) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (text::trim_end(line) == "---") {
            body = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
            break;
        }
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        front.push_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    if (!body) return base::fail(std::string(kNoClosing));

    std::optional<std::string> name = field_value(front, "name");
    if (!name || name->empty()) return base::fail(std::string(kNoName));
    bool name_ok = name->size() <= kMaxNameChars;
    for (char c : *name) name_ok = name_ok && is_name_char(c);
    if (!name_ok) {
        // The name is echoed as read, but a line of a 64 KB file is cut short.
        return base::fail("'" + tools::cut_text(*name, analysis::kEchoChars) +
                          "': a skill's name is lower case letters, digits and hyphens");
    }

    std::optional<std::string> description = field_value(front, "description");
    if (!description || description->empty()) return base::fail(std::string(kNoDescription));
    std::string collapsed = text::collapse_white_space(*description);
    // A value of white space only (quoted, say) would list the skill with
    // nothing to tell the model when to use it.
    if (collapsed.empty()) return base::fail(std::string(kNoDescription));
    text::keep_first_chars(collapsed, kMaxDescriptionChars);

    Skill skill;
    skill.name = std::move(*name);
    skill.description = std::move(collapsed);
    skill.body = std::string(text::trim(*body));
    return skill;
}

std::vector<Skill> parse_all(std::span<const std::string_view> texts) {
    std::vector<Skill> skills;
    skills.reserve(texts.size());
    for (std::string_view t : texts) {
        if (auto skill = parse(t)) skills.push_back(std::move(*skill));
    }
    return skills;
}

}  // namespace orvella::assistant::skills
