#include "assistant/skills/archive.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>

#include "analysis/tools.hpp"
#include "assistant/skills/files.hpp"
#include "assistant/skills/skill.hpp"
#include "assistant/skills/skill_folders.hpp"
#include "assistant/skills/store.hpp"
#include "assistant/tools/args.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/zip/zip.hpp"

namespace orvella::assistant::skills {
namespace {

namespace fs = std::filesystem;
namespace text = base::text;

std::string with_slashes(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string_view last_part(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool has_parent_part(std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        if (name.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..")
            return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// A name that would reach outside the folder it is unpacked into, or an entry
// whose data is a link target rather than a document. The install never uses
// an entry's name as a path, but such an archive was not made as a skill.
bool escapes(std::string_view name, bool is_link) {
    const bool absolute = name.starts_with('/');
    const bool drive = name.size() >= 2 && text::is_ascii_letter(name[0]) && name[1] == ':';
    return is_link || absolute || drive || has_parent_part(name);
}

// The recorded entries whose folder lies inside no other recorded entry's
// folder: a SKILL.md below another skill belongs to that skill.
std::vector<SkillFileEntry> outermost(const std::vector<SkillFileEntry>& recorded) {
    const std::vector<std::string> folders = skill_folders(recorded);
    std::vector<SkillFileEntry> kept;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        bool nested = false;
        for (std::size_t j = 0; j < recorded.size() && !nested; ++j)
            nested = j != i && folders[i].starts_with(folders[j]);
        if (!nested) kept.push_back(recorded[i]);
    }
    return kept;
}

}  // namespace

base::Result<std::vector<std::string>> read_archive(const fs::path& archive) {
    const std::string shown = archive.string();
    // The size is checked before anything is read.
    auto read = base::read_capped(archive, kMaxArchiveBytes);
    if (!read) return base::fail(shown + ": " + read.error().message);
    if (!*read) return base::fail(shown + ": larger than 16 MB");
    const std::span<const std::uint8_t> bytes = text::as_bytes(**read);

    auto listed = data::zip::list_entries(bytes);
    if (!listed) return base::fail(shown + ": not a zip archive: " + listed.error());

    std::vector<SkillFileEntry> recorded;
    std::set<std::string> seen;
    std::optional<std::string> twice;
    for (std::size_t at = 0; at < listed->size(); ++at) {
        const data::zip::EntryName& entry = (*listed)[at];
        const std::string name = with_slashes(entry.name);
        if (!text::eq_ignore_ascii_case(last_part(name), kSkillFile)) continue;
        // Entry names run to 64 KB; a long one is cut in the echo.
        if (escapes(name, entry.is_link)) {
            return base::fail(tools::cut_text(name, analysis::kEchoChars) +
                              ": parent path is not allowed");
        }
        if (recorded.size() == kMaxArchiveSkillFiles) {
            return base::fail(shown + ": more than " + std::to_string(kMaxArchiveSkillFiles) +
                              " SKILL.md files");
        }
        std::string lower = text::ascii_lowercase(name);
        if (!seen.insert(lower).second && !twice) twice = lower;
        recorded.push_back(SkillFileEntry{at, std::move(lower)});
    }
    if (twice) {
        return base::fail(shown + ": " + tools::cut_text(*twice, analysis::kEchoChars) +
                          " is in it twice");
    }

    const std::vector<SkillFileEntry> kept = outermost(recorded);
    if (kept.size() > kMaxArchiveSkills) {
        return base::fail(shown + ": more than " + std::to_string(kMaxArchiveSkills) + " skills");
    }

    // Every document in one pass over the archive (a walk per document would
    // cost the whole directory each time); each declared size is checked
    // first, and the reader holds the data to it.
    std::vector<std::size_t> positions;
    positions.reserve(kept.size());
    for (const SkillFileEntry& entry : kept) {
        const std::size_t position = static_cast<std::size_t>(entry.position);
        if ((*listed)[position].size > kMaxFileBytes)
            return base::fail(tools::cut_text(entry.path, analysis::kEchoChars) +
                              ": larger than 64 KB");
        positions.push_back(position);
    }
    auto members = data::zip::read_listed(bytes, kept.size() * (kMaxFileBytes + 1), positions);
    if (!members || members->size() != kept.size()) {
        // A failure names the entry it belongs to: found one entry at a time.
        for (std::size_t i = 0; i < kept.size(); ++i) {
            auto one = data::zip::read_listed(bytes, kMaxFileBytes + 1,
                                              std::span<const std::size_t>(&positions[i], 1));
            const std::string named = tools::cut_text(kept[i].path, analysis::kEchoChars);
            if (!one) return base::fail(named + ": " + one.error());
            if (one->size() != 1) return base::fail(named + ": the entry could not be read");
        }
        return base::fail(shown + ": " +
                          (members ? "an entry could not be read" : members.error()));
    }
    std::vector<std::string> texts;
    texts.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::vector<std::uint8_t>& data = (*members)[i].bytes;
        std::string doc(data.begin(), data.end());
        data = {};
        if (!text::is_valid_utf8(doc))
            return base::fail(tools::cut_text(kept[i].path, analysis::kEchoChars) + ": " +
                              std::string(kNotUtf8));
        texts.push_back(std::move(doc));
    }
    return texts;
}

}  // namespace orvella::assistant::skills
