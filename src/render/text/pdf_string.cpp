#include "render/text/pdf_string.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace orvella::render::pdf {

namespace {

void append_hex_unit(std::string& out, std::uint32_t unit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(unit >> shift) & 0xF]);
}

}  // namespace

std::string text_string(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    if (ascii) {
        out.reserve(text.size() + 2);
        out.push_back('(');
        for (char c : text) {
            if (c == '(' || c == ')' || c == '\\') {
                out.push_back('\\');
                out.push_back(c);
            } else if (c == '\r') {
                // A reader turns a bare carriage return inside a literal
                // string into a line feed (and CR LF into one line feed), so
                // it is written as its escape to come back unchanged.
                out += "\\r";
            } else {
                out.push_back(c);
            }
        }
        out.push_back(')');
        return out;
    }
    out.reserve(5 + text.size() * 4 + 1);
    out += "<FEFF";
    std::string_view rest = text;
    while (!rest.empty()) {
        // Bytes that are not UTF-8 are written as U+FFFD, never dropped.
        const base::text::Decoded d = base::text::decode_one(rest);
        rest.remove_prefix(d.len);
        const char32_t cp = d.cp;
        if (cp > 0xFFFF) {
            const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
            append_hex_unit(out, 0xD800 + (v >> 10));
            append_hex_unit(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_hex_unit(out, static_cast<std::uint32_t>(cp));
        }
    }
    out.push_back('>');
    return out;
}

}  // namespace orvella::render::pdf
