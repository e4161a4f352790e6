// The share kind table and the texts every shared file is made safe with.
#include <array>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/share/share.hpp"

namespace orvella::engine::sharing {

namespace {

// Each row holds the word used in commands and records, the extension without its dot, which share
// adds, and the text shown to the user.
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

// Case matters here. The pointer leads into a constant table and stays valid for the whole run.
const ShareKind* find_kind(std::string_view word) {
    for (const auto& kind : kKinds) {
        if (kind.word == word) return &kind;
    }
    return nullptr;
}

// Keeps hyphens and alphabetic or numeric characters, and puts one underscore for each other
// character or undecodable piece: "Parcels 2.1" becomes "Parcels_2_1" and ".." becomes "__". An
// empty name gives "shared", so the result is never empty.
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
        // The loop ends only because each decoding step, valid or not, takes at least one byte off
        // the front.
        rest.remove_prefix(d.len);
    }
    return out.empty() ? std::string("shared") : out;
}

// Apostrophes pass unchanged, so the result doesn't suit an attribute in single quotes. Call it
// once per text: a second pass would escape the ampersands of the first.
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

// In JSON a less-than sign occurs only inside strings, so the added backslash always falls in a
// string, where JavaScript drops it. The result is meant for a script: a JSON parser would reject
// a backslash before an exclamation mark.
std::string script_safe(std::string json_text) {
    // One pass; a text with nothing to break up (the usual case, and a page
    // can hold a hundred megabytes) is handed back without a copy.
    const auto breaks_at = [&](std::size_t i) {
        return json_text[i] == '<' && i + 1 < json_text.size() &&
               (json_text[i + 1] == '/' || json_text.compare(i + 1, 3, "!--") == 0);
    };
    std::size_t i = json_text.find('<');
    while (i != std::string::npos && !breaks_at(i)) i = json_text.find('<', i + 1);
    if (i == std::string::npos) return json_text;
    std::string out;
    // Leaves room for one backslash per 64 bytes, 100 for a text of 6,400; more still works, at
    // the cost of growing the string.
    out.reserve(json_text.size() + json_text.size() / 64);
    out.append(json_text, 0, i);
    // Starts at the first sign to break up; what lies before it was appended whole above.
    for (; i < json_text.size(); ++i) {
        out.push_back(json_text[i]);
        // "</" becomes "<\/" and "<!--" becomes "<\!--".
        if (breaks_at(i)) out.push_back('\\');
    }
    return out;
}

std::string script_json(const nlohmann::json& value) {
    std::string text;
    try {
        // Strict handling throws on invalid UTF-8, and the caller then gets an empty text, which
        // is no JavaScript value. Callers therefore decode their texts first.
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    return script_safe(std::move(text));
}

}  // namespace orvella::engine::sharing
