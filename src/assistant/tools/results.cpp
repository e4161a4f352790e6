// What a tool call hands back: the layers and messages its command produced,
// and the whole answer fitted to the tool-output budget. Nothing here fails.
#include "assistant/tools/results.hpp"

#include <algorithm>
#include <optional>

#include "assistant/provider/request.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/text_limits.hpp"
#include "base/json_out.hpp"
#include "base/text.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::tools {
namespace {

constexpr std::uint64_t kMaxBudgetTokens = 24000;
constexpr std::size_t kBytesPerToken = 4;
constexpr std::size_t kErrorChars = 8000;

// The text's characters, decoded once (an invalid byte run as U+FFFD).
std::vector<char32_t> decode_chars(std::string_view text) {
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    while (!text.empty()) {
        const auto step = base::text::decode_one(text);
        chars.push_back(step.cp);
        text.remove_prefix(step.len);
    }
    return chars;
}

// The first and the last `limit` characters of a text of compact JSON (valid
// UTF-8), in order; all of them when it holds no more than twice that. A cut
// in the middle keeps no more, so a large result is never decoded whole.
std::vector<char32_t> end_chars(std::string_view text, std::size_t limit) {
    const std::string_view head = base::text::first_chars(text, limit);
    std::size_t start = text.size();
    for (std::size_t count = 0; start > head.size() && count < limit;) {
        --start;
        if (!base::text::is_continuation(static_cast<unsigned char>(text[start]))) ++count;
    }
    std::vector<char32_t> chars = decode_chars(head);
    const std::vector<char32_t> tail = decode_chars(text.substr(start));
    chars.insert(chars.end(), tail.begin(), tail.end());
    return chars;
}

// The JSON string literal of the first n characters.
std::string literal_of(std::span<const char32_t> chars, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) base::text::append_utf8(text, chars[i]);
    std::string out;
    base::json::Writer w(out);
    w.string(text);
    return out;
}

// The largest n in 0..high for which fits(n) holds, given that fits only
// ever turns false as n grows: low 0, high, middle rounded up.
template <class Fits>
std::size_t largest_fitting(std::size_t high, Fits fits) {
    std::size_t low = 0;
    while (low < high) {
        const std::size_t middle = low + (high - low + 1) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// The active map's index in the project; none for the stand-in of a project
// without maps.
std::optional<std::size_t> active_map_index(const engine::Session& session) {
    const map::Map* active = &session.map();
    const auto& maps = session.project.maps;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        if (&maps[i] == active) return i;
    }
    return std::nullopt;
}

// The snapshot entry telling which layers the active map held before: the
// first of the same name (ASCII case ignored), else the one at the active
// map's index when every other map kept its name.
const MapSnapshot::Entry* entry_before(const engine::Session& session, const MapSnapshot& before) {
    const map::Map& active = session.map();
    for (const auto& entry : before.maps) {
        if (base::text::eq_ignore_ascii_case(entry.name, active.name)) return &entry;
    }
    const auto index = active_map_index(session);
    const auto& maps = session.project.maps;
    if (!index || before.maps.size() != maps.size() || *index >= before.maps.size()) return nullptr;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        if (i != *index && before.maps[i].name != maps[i].name) return nullptr;
    }
    return &before.maps[*index];
}

}  // namespace

std::size_t byte_limit(std::uint64_t budget_tokens) {
    return kBytesPerToken *
           static_cast<std::size_t>(std::clamp<std::uint64_t>(budget_tokens, 1, kMaxBudgetTokens));
}

MapSnapshot take_snapshot(const engine::Session& session) {
    MapSnapshot snapshot;
    snapshot.maps.reserve(session.project.maps.size());
    for (const auto& map : session.project.maps) {
        MapSnapshot::Entry entry{map.name, {}};
        entry.ids.reserve(map.layers.size());
        for (const auto& layer : map.layers) entry.ids.push_back(layer.id);
        snapshot.maps.push_back(std::move(entry));
    }
    return snapshot;
}

std::uint64_t log_mark(const engine::Session& session) {
    return session.log.count;
}

std::vector<std::string> notices_since(const engine::Session& session, std::uint64_t mark) {
    std::vector<std::string> texts;
    for (auto& entry : session.entries_since(mark)) texts.push_back(std::move(entry.text));
    return texts;
}

std::vector<std::string> layers_added(const engine::Session& session, const MapSnapshot& before) {
    const MapSnapshot::Entry* entry = entry_before(session, before);
    const std::span<const std::uint32_t> ids =
        entry ? std::span<const std::uint32_t>(entry->ids) : std::span<const std::uint32_t>();
    std::vector<std::string> names;
    for (const auto& layer : session.map().layers) {
        if (is_new_layer(ids, layer)) names.push_back(layer.name);
    }
    return names;
}

std::string cut_json_string(std::string_view text, std::size_t limit) {
    // Every character takes at least one byte and the quotes two, so no
    // literal of more than limit - 2 characters can fit, and no more are
    // decoded.
    const std::vector<char32_t> chars = decode_chars(base::text::first_chars(text, limit));
    const std::size_t high = std::min(chars.size(), limit > 2 ? limit - 2 : 0);
    const std::size_t n =
        largest_fitting(high, [&](std::size_t k) { return literal_of(chars, k).size() <= limit; });
    return literal_of(chars, n);
}

std::string truncate_output(const nlohmann::json& value, std::uint64_t budget_tokens) {
    std::string text = provider::compact(value);
    const std::size_t limit = byte_limit(budget_tokens);
    if (text.size() <= limit) return text;
    if (value.is_object()) {
        const auto error = value.find("error");
        if (error != value.end() && error->is_string()) {
            return cut_json_string("error: " + error->get_ref<const std::string&>(), limit);
        }
    }
    const std::uint64_t bytes = text.size();
    const std::vector<char32_t> chars = end_chars(text, limit);
    text = std::string();
    const auto candidate = [&](std::size_t n) { return truncate_middle(chars, bytes, n); };
    // A candidate of n characters is longer than n bytes, so n stays below
    // the limit; the search need not look further.
    const std::size_t n = largest_fitting(
        std::min(chars.size(), limit), [&](std::size_t k) { return candidate(k).size() <= limit; });
    std::string best = candidate(n);
    if (best.size() <= limit) return best;
    std::string flag = provider::compact(nlohmann::json{{"truncated", true}});
    if (flag.size() <= limit) return flag;
    return cut_json_string("truncated", limit);
}

nlohmann::json attach_notices(nlohmann::json value, const engine::Session& session,
                              std::uint64_t mark) {
    std::vector<std::string> notices = notices_since(session, mark);
    if (notices.empty()) return value;
    if (value.is_object() && !value.contains("notices")) {
        value["notices"] = std::move(notices);
        return value;
    }
    return nlohmann::json{{"notices", std::move(notices)}, {"result", std::move(value)}};
}

nlohmann::json with_layers_added(nlohmann::json value, const engine::Session& session,
                                 const MapSnapshot& before) {
    std::vector<std::string> names = layers_added(session, before);
    if (names.empty()) {
        if (value.is_null()) return nlohmann::json{{"ok", true}};
        return value;
    }
    return nlohmann::json{{"layersAdded", std::move(names)}, {"result", std::move(value)}};
}

std::string error_with_log(std::string_view error, const engine::Session& session,
                           std::uint64_t mark) {
    std::vector<std::string> others = notices_since(session, mark);
    std::erase_if(others, [&](const std::string& text) { return text == error; });
    if (others.empty()) return std::string(error);
    std::string text(error);
    text += '\n';
    text += base::text::join(others, "\n");
    return cut_text(text, kErrorChars);
}

}  // namespace orvella::assistant::tools
