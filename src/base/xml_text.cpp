#include "base/xml_text.hpp"

#include "base/text.hpp"

namespace orvella::base::xml {

namespace {

// Bytes the escape may change: markup, controls, DEL, the lead byte of
// U+0080-U+009F and of U+FFFE/U+FFFF, and the apostrophe when it is escaped.
bool needs_escape(unsigned char b, bool apostrophe) {
    return b < 0x20 || b == '&' || b == '<' || b == '>' || b == '"' || b == 0x7F || b == 0xC2 ||
           b == 0xEF || (apostrophe && b == '\'');
}

void append_valid(std::string& out, std::string_view text, const XmlEscapeOptions& options) {
    const std::size_t n = text.size();
    const bool apostrophe = options.apostrophe_as_entity;
    std::size_t plain = 0;
    while (plain < n && !needs_escape(static_cast<unsigned char>(text[plain]), apostrophe)) ++plain;
    out.append(text.substr(0, plain));
    for (std::size_t i = plain; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20) {
            if (b == '\t') {
                if (options.tab_as_reference)
                    out += "&#9;";
                else
                    out.push_back('\t');
            } else if (options.breaks_as_references) {
                if (b == '\n')
                    out += "&#10;";
                else if (b == '\r')
                    out += "&#13;";
            }
            continue;
        }
        if (b == 0x7F) continue;
        // U+0080-U+009F: C2 80 to C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < n) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if (b1 >= 0x80 && b1 <= 0x9F) {
                ++i;
                continue;
            }
        }
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF; XML 1.0 admits neither.
        if (b == 0xEF && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            if (b2 == 0xBE || b2 == 0xBF) {
                i += 2;
                continue;
            }
        }
        switch (b) {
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
            case '\'':
                if (apostrophe)
                    out += "&apos;";
                else
                    out.push_back('\'');
                break;
            default:
                out.push_back(static_cast<char>(b));
        }
    }
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text, const XmlEscapeOptions& options) {
    // Broken UTF-8 would make the whole document unreadable: such bytes become
    // replacement characters first.
    if (!base::text::is_valid_utf8(text)) {
        append_valid(out, base::text::decode_lossy(text), options);
        return;
    }
    append_valid(out, text, options);
}

}  // namespace orvella::base::xml
