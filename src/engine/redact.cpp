#include "engine/redact.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.hpp"

namespace orvella::engine {

namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    return base::text::eq_ignore_ascii_case(text.substr(at, word.size()), word);
}

// Length of a "key=value" value starting at `at`: a quoted value up to its
// closing quote, else up to white space, ';', '&', ',' or the end.
std::size_t value_length(std::string_view text, std::size_t at) {
    if (at < text.size() && (text[at] == '\'' || text[at] == '"')) {
        const char q = text[at];
        std::size_t i = at + 1;
        while (i < text.size() && text[i] != q) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            ++i;
        }
        return (i < text.size() ? i + 1 : i) - at;
    }
    std::size_t i = at;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '&' || c == ',')
            break;
        ++i;
    }
    return i - at;
}

constexpr std::array<std::string_view, 3> kPasswordKeys = {"password", "passwd", "pwd"};

}  // namespace

bool is_secret_key(std::string_view key) {
    const std::string k = base::text::ascii_lowercase(key);
    if (k.find("password") != std::string::npos || k.find("passwd") != std::string::npos)
        return true;
    return k == "pwd" || k == "secret" || k == "secret_key" || k == "secretkey" ||
           k == "secret_access_key";
}

std::string redact_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // "password=..." pairs of connection texts.
        bool masked = false;
        if (i == 0 || !is_word_byte(text[i - 1])) {
            for (auto key : kPasswordKeys) {
                if (!starts_with_ci(text, i, key)) continue;
                std::size_t j = i + key.size();
                while (j < text.size() && text[j] == ' ') ++j;
                if (j >= text.size() || text[j] != '=') continue;
                ++j;
                while (j < text.size() && text[j] == ' ') ++j;
                const std::size_t len = value_length(text, j);
                if (len == 0) continue;
                out.append(text.substr(i, j - i));
                out.append(kRedacted);
                i = j + len;
                masked = true;
                break;
            }
        }
        if (masked) continue;
        // "scheme://user:password@host": the password of the address.
        if (text.compare(i, 3, "://") == 0) {
            const std::size_t start = i + 3;
            std::size_t end = start;
            while (end < text.size()) {
                const char c = text[end];
                if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' ||
                    c == '"' || c == '\'')
                    break;
                ++end;
            }
            const std::string_view authority = text.substr(start, end - start);
            const std::size_t at = authority.rfind('@');
            if (at != std::string_view::npos) {
                const std::size_t colon = authority.substr(0, at).find(':');
                if (colon != std::string_view::npos && colon + 1 < at) {
                    out.append(text.substr(i, 3 + colon + 1));
                    out.append(kRedacted);
                    out.append(authority.substr(at));
                    i = end;
                    continue;
                }
            }
            out.append("://");
            i += 3;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

nlohmann::json redact_params(const nlohmann::json& params) {
    nlohmann::json copy = params;
    // Walks the copy without recursion, so no nesting depth can exhaust the stack.
    std::vector<nlohmann::json*> stack{&copy};
    while (!stack.empty()) {
        nlohmann::json* v = stack.back();
        stack.pop_back();
        if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                if (is_secret_key(it.key()) && !it->is_null()) {
                    *it = std::string(kRedacted);
                } else {
                    stack.push_back(&*it);
                }
            }
        } else if (v->is_array()) {
            for (auto& e : *v) stack.push_back(&e);
        } else if (v->is_string()) {
            const auto& s = v->get_ref<const std::string&>();
            std::string masked = redact_text(s);
            if (masked != s) *v = std::move(masked);
        }
    }
    return copy;
}

}  // namespace orvella::engine
