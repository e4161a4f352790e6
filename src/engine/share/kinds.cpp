// The share kind table and the texts every shared file is made safe with.
#include <array>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/share/share.hpp"

namespace orvella::engine::sharing {

namespace {

constexpr std::array<ShareKind, 8> kKinds = {{
    {"webMap", "html", "Web map"},
    {"webLayer", "zip", "Web layer"},
    {"webStyle", "json", "Web style"},
    {"locator", "ovraloc", "Locator"},
    {"geodataService", "zip", "Geodata service"},
    {"webTool", "ovratool", "Web tool"},
    {"webScene", "gltf", "Web scene"},
    {"linkChart", "html", "Web link chart"},
}};

constexpr std::size_t kStemChars = 100;

}  // namespace

std::span<const ShareKind> share_kinds() {
    return kKinds;
}

const ShareKind* find_kind(std::string_view word) {
    for (const auto& kind : kKinds) {
        if (kind.word == word) return &kind;
    }
    return nullptr;
}

std::string file_stem(std::string_view name) {
    std::string out;
    std::string_view rest = base::text::first_chars(name, kStemChars);
    while (!rest.empty()) {
        const base::text::Decoded d = base::text::decode_one(rest);
        const bool keep = d.valid && (d.cp == U'-' || base::text::is_alphabetic(d.cp) ||
                                      base::text::is_numeric(d.cp));
        if (keep) {
            out.append(rest.substr(0, d.len));
        } else {
            out.push_back('_');
        }
        rest.remove_prefix(d.len);
    }
    return out.empty() ? std::string("shared") : out;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string script_safe(std::string_view json_text) {
    // "</" first: breaking it up cannot make a new "<!--", and "<!--" holds
    // no "</".
    return base::text::replace_all(base::text::replace_all(json_text, "</", "<\\/"), "<!--",
                                   "<\\!--");
}

std::string script_json(const nlohmann::json& value) {
    std::string text;
    try {
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    return script_safe(text);
}

}  // namespace orvella::engine::sharing
