// Entity texts as plain attribute values: MTEXT formatting codes, grouping
// braces and the %% sign codes taken out, white space runs made one space.
#include "base/text.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "data/dxf/drawing.hpp"

namespace orvella::data::dxf {

namespace {

namespace bt = base::text;

// Writes characters, turning every run of white space into one space and
// dropping white space at the start and the end.
class CollapsedText {
  public:
    void put(char32_t cp) {
        if (bt::is_white_space(cp)) {
            space_ = !out_.empty();
            return;
        }
        if (space_) {
            out_.push_back(' ');
            space_ = false;
        }
        if (cp < 0x80) {
            out_.push_back(static_cast<char>(cp));
        } else {
            bt::append_utf8(out_, cp);
        }
    }
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
    bool space_ = false;
};

// The sign written for the character after "%%", or none (the code is dropped).
std::optional<char32_t> percent_code(char32_t c) {
    switch (c) {
        case U'%':
            return U'%';
        case U'c':
        case U'C':
            return U'\u2300';
        case U'd':
        case U'D':
            return U'\u00B0';
        case U'p':
        case U'P':
            return U'\u00B1';
        default:
            return std::nullopt;
    }
}

class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return pos_ >= s_.size(); }
    // The character at the position (not consumed).
    bt::Decoded peek() const { return bt::decode_one(s_.substr(pos_)); }
    char32_t take() {
        const bt::Decoded d = peek();
        pos_ += d.len;
        return d.cp;
    }
    bool next_is(char32_t c) const { return !done() && peek().cp == c; }

    // Drops a code up to and including its ";". A backslash or a brace ends
    // it early and is read normally, and so does white space unless `font`.
    void skip_code(bool font) {
        while (!done()) {
            const bt::Decoded d = peek();
            if (d.cp == U'\\' || d.cp == U'{' || d.cp == U'}') return;
            if (!font && bt::is_white_space(d.cp)) return;
            pos_ += d.len;
            if (d.cp == U';') return;
        }
    }
    // Up to 4 hexadecimal digits as a number; none without a digit.
    std::optional<char32_t> hex_digits() {
        char32_t v = 0;
        int digits = 0;
        while (digits < 4 && !done()) {
            const int h = bt::hex_digit(s_[pos_]);
            if (h < 0) break;
            v = v * 16 + static_cast<char32_t>(h);
            ++pos_;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return v;
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

bool is_scalar_value(char32_t cp) {
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// The code after a backslash.
void backslash_code(Reader& in, CollapsedText& out) {
    if (in.done()) return;  // a backslash at the very end
    const char32_t c = in.take();
    switch (c) {
        case U'P':
        case U'n':
        case U'~':
            out.put(U' ');
            return;
        case U'K':
        case U'L':
        case U'O':
        case U'k':
        case U'l':
        case U'o':
            return;
        case U'\\':
        case U'{':
        case U'}':
            out.put(c);
            return;
        case U'F':
        case U'f':
            in.skip_code(true);
            return;
        case U'U':
            if (in.next_is(U'+')) {
                in.take();
                if (const auto cp = in.hex_digits(); cp && is_scalar_value(*cp)) out.put(*cp);
                return;
            }
            break;
        default:
            break;
    }
    in.skip_code(false);
}

}  // namespace

std::string clean_text(std::string_view text) {
    Reader in(text);
    CollapsedText out;
    while (!in.done()) {
        const char32_t c = in.take();
        if (c == U'{' || c == U'}') continue;
        if (c == U'%' && in.next_is(U'%')) {
            in.take();
            if (in.done()) break;  // "%%" at the very end
            if (const auto sign = percent_code(in.take())) out.put(*sign);
            continue;
        }
        if (c == U'\\') {
            backslash_code(in, out);
            continue;
        }
        out.put(c);
    }
    return out.take();
}

std::string format_measurement(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The largest double has 309 integer digits.
    std::array<char, 400> buf{};
    const auto r =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 2);
    std::string_view s(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    while (s.ends_with('0')) s.remove_suffix(1);
    while (s.ends_with('.')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace orvella::data::dxf
