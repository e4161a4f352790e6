// Finding commands and geoprocessing tools by words, with no index: every
// search scores the whole catalogue afresh. The candidates' texts are
// lower-cased into buffers reused from one candidate to the next, ASCII text
// byte by byte and only other text through the full Unicode mapping.
#include "assistant/tools/search.hpp"

#include <algorithm>
#include <array>

#include "analysis/tools.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/run.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "engine/command.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::tools {

namespace {

constexpr std::size_t kMaxWords = 12;
constexpr std::size_t kDefaultLimit = 12;
constexpr std::size_t kMaxLimit = 40;
constexpr std::size_t kSummaryChars = 200;
// Catalogue entries that are no use to the model: the list of every command,
// and the host's completion of a tool run it started itself.
constexpr std::array<std::string_view, 2> kHiddenCommands = {"info.commands", "gp.finish"};

// The text lower-cased into `out`, whose storage is kept for the next text.
void lower_into(std::string& out, std::string_view text) {
    out.assign(text);
    base::text::lower_in_place(out);
}

// The four lower-cased texts of one candidate, reused across candidates.
struct LowerTexts {
    std::array<std::string, 4> texts;

    std::uint32_t score(std::span<const std::string> words, std::string_view key,
                        std::string_view second, std::string_view third, std::string_view fourth) {
        lower_into(texts[0], key);
        lower_into(texts[1], second);
        lower_into(texts[2], third);
        lower_into(texts[3], fourth);
        return match_score(words, texts[0], texts[1], texts[2], texts[3]);
    }
};

std::uint32_t score_command(std::span<const std::string> words, const engine::CommandSpec& spec,
                            LowerTexts& scratch) {
    return scratch.score(words, spec.id, spec.label, spec.ribbon, spec.params);
}

std::uint32_t score_tool(std::span<const std::string> words, const analysis::ToolSpec& spec,
                         LowerTexts& scratch) {
    return scratch.score(words, spec.id, spec.name, spec.toolbox, spec.summary);
}

nlohmann::json command_entry(const engine::CommandSpec& spec) {
    return nlohmann::json{{"id", spec.id},
                          {"label", spec.label},
                          {"location", spec.ribbon},
                          {"params", spec.params},
                          {"changesProject", spec.mutating}};
}

nlohmann::json tool_entry(const analysis::ToolSpec& spec) {
    return nlohmann::json{{"id", spec.id},
                          {"name", spec.name},
                          {"toolbox", spec.toolbox},
                          {"summary", cut_text(spec.summary, kSummaryChars)}};
}

// Scores the candidates, keeps those above 0 best first (equal scores in
// candidate order) and writes the entries of the first `limit`.
template <class Spec, class Score, class Entry>
nlohmann::json ranked(std::span<const std::string> words,
                      const std::vector<const Spec*>& candidates, std::size_t limit,
                      std::string_view list_key, Score score, Entry entry) {
    LowerTexts scratch;
    std::vector<std::pair<std::uint32_t, const Spec*>> kept;
    for (const Spec* spec : candidates) {
        if (const std::uint32_t s = score(words, *spec, scratch); s > 0) kept.emplace_back(s, spec);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < kept.size() && i < limit; ++i)
        list.push_back(entry(*kept[i].second));
    nlohmann::json out = nlohmann::json::object();
    out["matches"] = kept.size();
    out[std::string(list_key)] = std::move(list);
    return out;
}

}  // namespace

base::Result<std::vector<std::string>> search_query(const nlohmann::json& arguments) {
    const std::string query = base::text::to_lower(text_arg(arguments, "query").value_or(""));
    std::vector<std::string> words;
    base::text::for_each_alphanumeric_run(query, [&](std::string_view run, std::size_t) {
        if (run.size() >= 4) {
            while (!run.empty() && run.back() == 's') run.remove_suffix(1);
        }
        if (run.size() >= 2) words.emplace_back(run);
        return words.size() < kMaxWords;
    });
    if (words.empty())
        return base::fail("query needs at least one word of two or more letters, e.g. \"basemap\"");
    return words;
}

std::uint32_t match_score(std::span<const std::string> words, std::string_view key,
                          std::string_view second, std::string_view third,
                          std::string_view fourth) {
    std::uint32_t score = 0;
    for (const std::string& word : words) {
        if (key.find(word) != std::string_view::npos) {
            score += 3;
        } else if (second.find(word) != std::string_view::npos ||
                   third.find(word) != std::string_view::npos ||
                   fourth.find(word) != std::string_view::npos) {
            score += 2;
        }
    }
    return score;
}

std::optional<std::pair<std::uint32_t, nlohmann::json>> command_match(
    std::span<const std::string> words, const engine::CommandSpec& spec) {
    LowerTexts scratch;
    const std::uint32_t score = score_command(words, spec, scratch);
    if (score == 0) return std::nullopt;
    return std::pair{score, command_entry(spec)};
}

std::optional<std::pair<std::uint32_t, nlohmann::json>> tool_match(
    std::span<const std::string> words, const analysis::ToolSpec& spec) {
    LowerTexts scratch;
    const std::uint32_t score = score_tool(words, spec, scratch);
    if (score == 0) return std::nullopt;
    return std::pair{score, tool_entry(spec)};
}

base::Result<nlohmann::json> search_commands(const engine::Session& session,
                                             const nlohmann::json& arguments) {
    auto words = search_query(arguments);
    if (!words) return base::fail(words.error());
    std::vector<const engine::CommandSpec*> candidates;
    candidates.reserve(session.catalog.size());
    for (const auto& spec : session.catalog) {
        if (std::find(kHiddenCommands.begin(), kHiddenCommands.end(), spec.id) ==
            kHiddenCommands.end())
            candidates.push_back(&spec);
    }
    return ranked(std::span<const std::string>(*words), candidates,
                  static_cast<std::size_t>(count_arg(arguments, "limit", kDefaultLimit, kMaxLimit)),
                  "commands", score_command, command_entry);
}

base::Result<nlohmann::json> search_tools(const nlohmann::json& arguments) {
    auto words = search_query(arguments);
    if (!words) return base::fail(words.error());
    std::vector<const analysis::ToolSpec*> candidates;
    for (const auto& spec : analysis::builtin_tools()) candidates.push_back(&spec);
    for (const analysis::ToolSpec* spec : analysis::registered_tools()) candidates.push_back(spec);
    return ranked(std::span<const std::string>(*words), candidates,
                  static_cast<std::size_t>(count_arg(arguments, "limit", kDefaultLimit, kMaxLimit)),
                  "tools", score_tool, tool_entry);
}

}  // namespace orvella::assistant::tools
