/*
 * Scans a command's parameter description for the names of its top-level keys without parsing it
 * in full. One pass keeps the bracket depth and the last mark that matters. A quoted text becomes
 * a name only at depth 1, in a place where a key may stand, and with a fitting mark after it.
 */
#include "engine/command.hpp"

namespace orvella::engine {

namespace {

bool is_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

enum class KeyState { None, AfterOpen, AfterComma, AfterBar };

}  // namespace

std::optional<std::vector<std::string>> CommandSpec::param_names(std::string_view d) {
    std::size_t i = 0;
    while (i < d.size() && is_space(d[i])) ++i;
    if (i >= d.size() || d[i] != '{') return std::nullopt;

    std::vector<std::string> names;
    std::size_t depth = 0;
    KeyState state = KeyState::None;
    while (i < d.size()) {
        const char c = d[i];
        if (c == '"') {
            // A quoted text is read whole; a backslash escapes the next character.
            std::string text;
            std::size_t j = i + 1;
            while (j < d.size() && d[j] != '"') {
                if (d[j] == '\\' && j + 1 < d.size()) ++j;
                text.push_back(d[j]);
                ++j;
            }
            const std::size_t after = j < d.size() ? j + 1 : j;
            if (state != KeyState::None && depth == 1) {
                std::size_t k = after;
                while (k < d.size() && is_space(d[k])) ++k;
                if (k < d.size()) {
                    const char n = d[k];
                    // After a bar the text may be another key or another value, so only ':' or '?'
                    // settles it. In {"a": "x"|"y"}, "x" follows a colon and "y" is followed by
                    // '}', so only "a" is kept; {"a"|"b": 1} gives both.
                    const bool name =
                        state == KeyState::AfterBar
                            ? (n == ':' || n == '?')
                            : (n == ',' || n == ':' || n == '?' || n == '|' || n == '}');
                    if (name) names.push_back(std::move(text));
                }
            }
            state = KeyState::None;
            // Going on after the closing quote keeps brackets, commas and bars inside a text from
            // changing depth or state.
            i = after;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
            state = depth == 1 ? KeyState::AfterOpen : KeyState::None;
        } else if (c == ')' || c == ']' || c == '}') {
            // Depth is unsigned, so a stray closing bracket must not take it below zero.
            if (depth > 0) --depth;
            state = KeyState::None;
        } else if (c == ',') {
            state = depth == 1 ? KeyState::AfterComma : KeyState::None;
        } else if (c == '|') {
            state = depth == 1 ? KeyState::AfterBar : KeyState::None;
        } else if (!is_space(c)) {
            state = KeyState::None;
        }
        ++i;
    }
    return names;
}

}  // namespace orvella::engine
