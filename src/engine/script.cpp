// The reader of scripts of commands.
#include "engine/script.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"

namespace orvella::engine::script {

namespace {

namespace text = base::text;

// Where the id ends: the first Unicode white-space character (or the end).
std::size_t id_end(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        const text::Decoded d = text::decode_one(line.substr(i));
        if (d.valid && text::is_white_space(d.cp)) return i;
        i += d.len;
    }
    return i;
}

bool refused_id(std::string_view id) {
    return id.starts_with("script.") || id.starts_with("ui.") || id == "notebook.run";
}

}  // namespace

base::Result<std::vector<ScriptEntry>> parse(std::string_view text) {
    std::string_view rest;
    return parse(text, rest);
}

base::Result<std::vector<ScriptEntry>> parse(std::string_view text, std::string_view& rest) {
    rest = {};
    std::vector<ScriptEntry> out;
    std::uint64_t number = 0;
    std::size_t start = 0;
    while (start <= text.size() && number < kMaxLines) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
        std::string_view raw = text.substr(start, stop - start);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        ++number;
        start = stop + 1;

        const std::string_view line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;

        const std::size_t cut = id_end(line);
        std::string_view id = line.substr(0, cut);
        while (id.ends_with('=')) id.remove_suffix(1);
        const std::string_view rest = text::trim(line.substr(cut));

        ScriptEntry entry;
        entry.line = number;
        if (!rest.empty()) {
            auto value = base::json::parse(rest, base::json::kDepthLimit);
            if (!value) {
                return base::fail("line " + std::to_string(number) + ": " + value.error());
            }
            entry.params = std::move(*value);
        }
        if (refused_id(id)) {
            return base::fail("line " + std::to_string(number) + ": '" + text::quoted_prefix(id) +
                              "' can't run in a script");
        }
        entry.id = std::string(id);
        out.push_back(std::move(entry));
        if (lf == std::string_view::npos) break;
    }
    if (start < text.size()) rest = text.substr(start);
    return out;
}

std::size_t unread_commands(std::string_view rest) {
    std::size_t unread = 0;
    std::size_t start = 0;
    while (start < rest.size()) {
        const std::size_t lf = rest.find('\n', start);
        const std::size_t stop = lf == std::string_view::npos ? rest.size() : lf;
        const std::string_view line = text::trim(rest.substr(start, stop - start));
        if (!line.empty() && line.front() != '#') ++unread;
        start = stop + 1;
    }
    return unread;
}

}  // namespace orvella::engine::script
