// Colour text of map styles: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", the
// rgb()/rgba()/hsl()/hsla() functions, the CSS named colours and
// "transparent". Anything else is no colour.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles::style {

namespace style_color_detail {

// Holds no alpha, because each colour in the table is opaque; named_color adds the 255.
struct NamedColor {
    std::string_view name;
    std::uint8_t r, g, b;
};

// The CSS named colours, sorted by name for binary search.
constexpr NamedColor kNamed[] = {
    {"aliceblue", 240, 248, 255},
    {"antiquewhite", 250, 235, 215},
    {"aqua", 0, 255, 255},
    {"aquamarine", 127, 255, 212},
    {"azure", 240, 255, 255},
    {"beige", 245, 245, 220},
    {"bisque", 255, 228, 196},
    {"black", 0, 0, 0},
    {"blanchedalmond", 255, 235, 205},
    {"blue", 0, 0, 255},
    {"blueviolet", 138, 43, 226},
    {"brown", 165, 42, 42},
    {"burlywood", 222, 184, 135},
    {"cadetblue", 95, 158, 160},
    {"chartreuse", 127, 255, 0},
    {"chocolate", 210, 105, 30},
    {"coral", 255, 127, 80},
    {"cornflowerblue", 100, 149, 237},
    {"cornsilk", 255, 248, 220},
    {"crimson", 220, 20, 60},
    {"cyan", 0, 255, 255},
    {"darkblue", 0, 0, 139},
    {"darkcyan", 0, 139, 139},
    {"darkgoldenrod", 184, 134, 11},
    {"darkgray", 169, 169, 169},
    {"darkgreen", 0, 100, 0},
    {"darkgrey", 169, 169, 169},
    {"darkkhaki", 189, 183, 107},
    {"darkmagenta", 139, 0, 139},
    {"darkolivegreen", 85, 107, 47},
    {"darkorange", 255, 140, 0},
    {"darkorchid", 153, 50, 204},
    {"darkred", 139, 0, 0},
    {"darksalmon", 233, 150, 122},
    {"darkseagreen", 143, 188, 143},
    {"darkslateblue", 72, 61, 139},
    {"darkslategray", 47, 79, 79},
    {"darkslategrey", 47, 79, 79},
    {"darkturquoise", 0, 206, 209},
    {"darkviolet", 148, 0, 211},
    {"deeppink", 255, 20, 147},
    {"deepskyblue", 0, 191, 255},
    {"dimgray", 105, 105, 105},
    {"dimgrey", 105, 105, 105},
    {"dodgerblue", 30, 144, 255},
    {"firebrick", 178, 34, 34},
    {"floralwhite", 255, 250, 240},
    {"forestgreen", 34, 139, 34},
    {"fuchsia", 255, 0, 255},
    {"gainsboro", 220, 220, 220},
    {"ghostwhite", 248, 248, 255},
    {"gold", 255, 215, 0},
    {"goldenrod", 218, 165, 32},
    {"gray", 128, 128, 128},
    {"green", 0, 128, 0},
    {"greenyellow", 173, 255, 47},
    {"grey", 128, 128, 128},
    {"honeydew", 240, 255, 240},
    {"hotpink", 255, 105, 180},
    {"indianred", 205, 92, 92},
    {"indigo", 75, 0, 130},
    {"ivory", 255, 255, 240},
    {"khaki", 240, 230, 140},
    {"lavender", 230, 230, 250},
    {"lavenderblush", 255, 240, 245},
    {"lawngreen", 124, 252, 0},
    {"lemonchiffon", 255, 250, 205},
    {"lightblue", 173, 216, 230},
    {"lightcoral", 240, 128, 128},
    {"lightcyan", 224, 255, 255},
    {"lightgoldenrodyellow", 250, 250, 210},
    {"lightgray", 211, 211, 211},
    {"lightgreen", 144, 238, 144},
    {"lightgrey", 211, 211, 211},
    {"lightpink", 255, 182, 193},
    {"lightsalmon", 255, 160, 122},
    {"lightseagreen", 32, 178, 170},
    {"lightskyblue", 135, 206, 250},
    {"lightslategray", 119, 136, 153},
    {"lightslategrey", 119, 136, 153},
    {"lightsteelblue", 176, 196, 222},
    {"lightyellow", 255, 255, 224},
    {"lime", 0, 255, 0},
    {"limegreen", 50, 205, 50},
    {"linen", 250, 240, 230},
    {"magenta", 255, 0, 255},
    {"maroon", 128, 0, 0},
    {"mediumaquamarine", 102, 205, 170},
    {"mediumblue", 0, 0, 205},
    {"mediumorchid", 186, 85, 211},
    {"mediumpurple", 147, 112, 219},
    {"mediumseagreen", 60, 179, 113},
    {"mediumslateblue", 123, 104, 238},
    {"mediumspringgreen", 0, 250, 154},
    {"mediumturquoise", 72, 209, 204},
    {"mediumvioletred", 199, 21, 133},
    {"midnightblue", 25, 25, 112},
    {"mintcream", 245, 255, 250},
    {"mistyrose", 255, 228, 225},
    {"moccasin", 255, 228, 181},
    {"navajowhite", 255, 222, 173},
    {"navy", 0, 0, 128},
    {"oldlace", 253, 245, 230},
    {"olive", 128, 128, 0},
    {"olivedrab", 107, 142, 35},
    {"orange", 255, 165, 0},
    {"orangered", 255, 69, 0},
    {"orchid", 218, 112, 214},
    {"palegoldenrod", 238, 232, 170},
    {"palegreen", 152, 251, 152},
    {"paleturquoise", 175, 238, 238},
    {"palevioletred", 219, 112, 147},
    {"papayawhip", 255, 239, 213},
    {"peachpuff", 255, 218, 185},
    {"peru", 205, 133, 63},
    {"pink", 255, 192, 203},
    {"plum", 221, 160, 221},
    {"powderblue", 176, 224, 230},
    {"purple", 128, 0, 128},
    {"rebeccapurple", 102, 51, 153},
    {"red", 255, 0, 0},
    {"rosybrown", 188, 143, 143},
    {"royalblue", 65, 105, 225},
    {"saddlebrown", 139, 69, 19},
    {"salmon", 250, 128, 114},
    {"sandybrown", 244, 164, 96},
    {"seagreen", 46, 139, 87},
    {"seashell", 255, 245, 238},
    {"sienna", 160, 82, 45},
    {"silver", 192, 192, 192},
    {"skyblue", 135, 206, 235},
    {"slateblue", 106, 90, 205},
    {"slategray", 112, 128, 144},
    {"slategrey", 112, 128, 144},
    {"snow", 255, 250, 250},
    {"springgreen", 0, 255, 127},
    {"steelblue", 70, 130, 180},
    {"tan", 210, 180, 140},
    {"teal", 0, 128, 128},
    {"thistle", 216, 191, 216},
    {"tomato", 255, 99, 71},
    {"turquoise", 64, 224, 208},
    {"violet", 238, 130, 238},
    {"wheat", 245, 222, 179},
    {"white", 255, 255, 255},
    {"whitesmoke", 245, 245, 245},
    {"yellow", 255, 255, 0},
    {"yellowgreen", 154, 205, 50},
};
// Catches a row lost or added by mistake. "transparent" is not among the 148, since its alpha is 0
// and a row cannot say so; named_color handles it apart.
static_assert(std::size(kNamed) == 148);

// Checked at compile time, because the binary search in named_color would miss names in an
// unsorted table. The strict comparison refuses duplicate names as well.
constexpr bool names_sorted() {
    for (std::size_t i = 1; i < std::size(kNamed); ++i)
        if (!(kNamed[i - 1].name < kNamed[i].name)) return false;
    return true;
}
static_assert(names_sorted());

// Also the size of the stack buffer in parse_color, so the length test there must come before the
// copy.
constexpr std::size_t kMaxColorText = 128;

// A finite decimal number; infinities and NaN make the colour unreadable.
std::optional<double> finite_number(std::string_view text) {
    const auto v = base::parse_f64(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// A number with an optional suffix; `had_suffix` tells whether it was there.
std::optional<double> number_with_suffix(std::string_view piece, std::string_view suffix,
                                         bool& had_suffix) {
    // The flag is written on every call, even when the number then proves unreadable. For "50%"
    // with suffix "%" it is true and the result is 50; for "50" it is false with the same result.
    had_suffix = piece.ends_with(suffix);
    if (had_suffix) piece.remove_suffix(suffix.size());
    return finite_number(piece);
}

std::optional<std::uint8_t> alpha_of(std::string_view piece) {
    bool percent = false;
    const auto v = number_with_suffix(piece, "%", percent);
    if (!v) return std::nullopt;
    // Fractions and percentages meet on the 0..255 scale: "0.5" and "50%" both give 127.5, rounded
    // to 128. Values past the ends are clamped by color_channel, so "2" is plain opaque.
    return color_channel((percent ? *v / 100.0 : *v) * 255.0);
}

// Expects the digits without the "#". Any character that is not a hex digit, or a count other than
// 3, 4, 6 or 8, gives no colour.
std::optional<StyleColor> hex_color(std::string_view digits) {
    std::uint8_t d[8] = {};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int v = base::text::hex_digit(digits[i]);
        if (v < 0) return std::nullopt;
        // The text may be far longer than eight digits, so storing stops at the array's end while
        // the loop goes on; the switch then refuses the length.
        if (i < 8) d[i] = static_cast<std::uint8_t>(v);
    }
    switch (digits.size()) {
        case 3:
        case 4:
            // Multiplying by 17 repeats a single digit, as 17 is 0x11: "8" gives 136, which is
            // 0x88, and "f" gives 255. Without a fourth digit the colour is opaque.
            return StyleColor{
                static_cast<std::uint8_t>(d[0] * 17), static_cast<std::uint8_t>(d[1] * 17),
                static_cast<std::uint8_t>(d[2] * 17),
                digits.size() == 4 ? static_cast<std::uint8_t>(d[3] * 17) : std::uint8_t{255}};
        case 6:
        case 8:
            // Each pair is one byte, high digit first: "1e" gives 1 * 16 + 14 = 30.
            return StyleColor{static_cast<std::uint8_t>(d[0] * 16 + d[1]),
                              static_cast<std::uint8_t>(d[2] * 16 + d[3]),
                              static_cast<std::uint8_t>(d[4] * 16 + d[5]),
                              digits.size() == 8 ? static_cast<std::uint8_t>(d[6] * 16 + d[7])
                                                 : std::uint8_t{255}};
        default:
            return std::nullopt;
    }
}

// Needs a name already in lower case, as parse_color passes it, because the table and the
// comparison are case-sensitive.
std::optional<StyleColor> named_color(std::string_view name) {
    if (name == "transparent") return StyleColor{0, 0, 0, 0};
    const auto* end = std::end(kNamed);
    const auto* it =
        std::lower_bound(std::begin(kNamed), end, name,
                         [](const NamedColor& c, std::string_view n) { return c.name < n; });
    // The search finds the first name not less than the one asked for, which need not be equal:
    // "blu" lands on "blue" and must be refused here.
    if (it == end || it->name != name) return std::nullopt;
    return StyleColor{it->r, it->g, it->b, 255};
}

// Covers the ASCII separators; white space beyond ASCII is found by decoding in argument_pieces.
bool is_separator(char c) {
    return c == ',' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
           c == '\v';
}

// The arguments between the parentheses, split at commas, slashes and white
// space (Unicode white space included), empty pieces dropped; at most five
// are kept, since more than four make no colour anyway. Kept on the stack:
// interpolation parses colour texts for every feature.
struct ColorPieces {
    // The pieces are views into the text being parsed, so they must not outlive it.
    std::array<std::string_view, 5> items;
    std::size_t count = 0;  // may pass the five kept

    std::size_t size() const { return count; }
    // Does no range check: the index must be below both size() and five.
    std::string_view operator[](std::size_t i) const { return items[i]; }
    void push_back(std::string_view piece) {
        // Counting goes on when the array is full, so size() still tells the caller that there
        // were too many pieces.
        if (count < items.size()) items[count] = piece;
        ++count;
    }
};

// `start` marks where the current piece begins, and flush stores it unless it is empty. In "10, 20
// /5" the space after the comma and the slash after the space close nothing, leaving "10", "20"
// and "5".
ColorPieces argument_pieces(std::string_view inner) {
    ColorPieces pieces;
    std::size_t start = 0, i = 0;
    auto flush = [&](std::size_t end) {
        if (end > start) pieces.push_back(inner.substr(start, end - start));
    };
    while (i < inner.size()) {
        if (is_separator(inner[i])) {
            flush(i);
            start = ++i;
            continue;
        }
        const auto one = base::text::decode_one(inner.substr(i));
        // At least one byte is consumed even if the decoder reports a length of zero; otherwise
        // the loop would never end.
        const std::size_t len = std::max<std::size_t>(one.len, 1);
        // Bytes below 0x80 need no white space test here, since is_separator has already looked at
        // them.
        if (static_cast<unsigned char>(inner[i]) >= 0x80 && one.valid &&
            base::text::is_white_space(one.cp)) {
            flush(i);
            // The next piece begins after the whole multi-byte character, so none of its bytes end
            // up in a number.
            start = i + len;
        }
        i += len;
        // Further scanning cannot change the outcome, because function_color refuses more than
        // four pieces.
        if (pieces.size() > 4) return pieces;
    }
    // The last piece has no separator after it and is stored here.
    flush(inner.size());
    return pieces;
}

// Needs a "(" in the text, which parse_color has checked; without one, `open` would be npos and
// the arithmetic below meaningless.
std::optional<StyleColor> function_color(std::string_view text) {
    const std::size_t open = text.find('(');
    // Trimming lets white space stand between the name and the parenthesis, as in "rgb (1,2,3)".
    const std::string_view name = base::text::trim(text.substr(0, open));
    if (!text.ends_with(')')) return std::nullopt;
    // Takes what lies between the first "(" and the final ")". For "rgb(1,2,3)" open is 3 and the
    // size 10, so 5 characters from position 4 are taken: "1,2,3". The length cannot wrap below
    // zero, since both parentheses are known to be there.
    const auto pieces = argument_pieces(text.substr(open + 1, text.size() - open - 2));
    // The count alone decides whether there is an alpha, not the name: rgb() may have four
    // arguments and rgba() three, which is then opaque.
    if (pieces.size() != 3 && pieces.size() != 4) return std::nullopt;
    std::uint8_t alpha = 255;
    if (pieces.size() == 4) {
        const auto a = alpha_of(pieces[3]);
        if (!a) return std::nullopt;
        alpha = *a;
    }
    if (name == "rgb" || name == "rgba") {
        std::uint8_t c[3];
        for (int i = 0; i < 3; ++i) {
            bool percent = false;
            const auto v = number_with_suffix(pieces[i], "%", percent);
            if (!v) return std::nullopt;
            // Percentages are taken of 255, so "50%" gives 127.5 and then 128. A plain "300" is
            // clamped to 255.
            c[i] = color_channel(percent ? *v / 100.0 * 255.0 : *v);
        }
        return StyleColor{c[0], c[1], c[2], alpha};
    }
    if (name == "hsl" || name == "hsla") {
        bool suffix = false;
        // The suffix flag is ignored for all three arguments, so "120" means the same as "120deg"
        // and "50" the same as "50%".
        const auto hue = number_with_suffix(pieces[0], "deg", suffix);
        const auto sat = number_with_suffix(pieces[1], "%", suffix);
        const auto light = number_with_suffix(pieces[2], "%", suffix);
        if (!hue || !sat || !light) return std::nullopt;
        // The remainder that keeps the divisor's sign: -30 gives 330.
        double h = std::fmod(*hue, 360.0);
        if (h < 0) h += 360.0;
        if (h >= 360.0) h = 0.0;  // a tiny negative remainder rounds up to 360
        // Saturation and lightness are clamped because hsl_to_rgb expects both within 0..1 and
        // does not check them.
        const auto rgb =
            hsl_to_rgb(h, std::clamp(*sat / 100.0, 0.0, 1.0), std::clamp(*light / 100.0, 0.0, 1.0));
        return StyleColor{rgb[0], rgb[1], rgb[2], alpha};
    }
    return std::nullopt;
}

}  // namespace style_color_detail

std::uint8_t color_channel(double v) {
    // NaN must be caught first: it would pass through the clamp, and casting it to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    // Halves round away from zero, so 127.5 gives 128; the clamp keeps the cast within a byte.
    return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0, 255.0)));
}

std::optional<StyleColor> parse_color(std::string_view text) {
    using namespace style_color_detail;
    const std::string_view trimmed = base::text::trim(text);
    // Refusing empty text is also what makes the front() call below valid.
    if (trimmed.empty() || trimmed.size() > kMaxColorText) return std::nullopt;
    // Lowered into a buffer on the stack: no allocation per colour text.
    char buffer[kMaxColorText];
    std::transform(trimmed.begin(), trimmed.end(), buffer, base::text::ascii_lower);
    const std::string_view lowered(buffer, trimmed.size());
    // The order matters: a "#" in front settles the form at once, then text without "(" can only
    // be a name, and the rest is read as a function. The result holds no view into the buffer, so
    // it may outlive it.
    if (lowered.front() == '#') return hex_color(lowered.substr(1));
    if (lowered.find('(') == std::string_view::npos) return named_color(lowered);
    return function_color(lowered);
}

// A Color value is used as it stands and a String is parsed on each call; other types, like
// unreadable text, give nothing.
std::optional<StyleColor> color_of(const StyleValue& value) {
    if (const StyleColor* c = value.as_color()) return *c;
    if (const std::string* s = value.as_string()) return parse_color(*s);
    return std::nullopt;
}

// Expects a hue in degrees from 0 up to 360, and saturation and lightness within 0..1. For 210,
// 0.5 and 0.4, c is 0.4, h is 3.5, x is 0.2 and m is 0.2; the fourth sector sets g to x and b to
// c, which gives 51, 102, 153.
std::array<std::uint8_t, 3> hsl_to_rgb(double hue, double saturation, double lightness) {
    const double c = (1.0 - std::fabs(2.0 * lightness - 1.0)) * saturation;
    const double h = hue / 60.0;
    // x rises from 0 to c and falls back again over each pair of sectors, so neighbouring sectors
    // meet without a jump in colour.
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    const double m = lightness - c / 2.0;
    double r = 0, g = 0, b = 0;
    // Picks one of six sectors of 60 degrees. In each, one channel gets c, another gets x and the
    // third stays 0.
    const double sector = std::trunc(h);
    if (sector < 1) {
        r = c, g = x;
    } else if (sector < 2) {
        r = x, g = c;
    } else if (sector < 3) {
        g = c, b = x;
    } else if (sector < 4) {
        g = x, b = c;
    } else if (sector < 5) {
        r = x, b = c;
    } else {
        // Also takes a hue of exactly 360, where x is 0 and the result is the same as for hue 0.
        r = c, b = x;
    }
    // Adding m to all three channels brings the colour to the wanted lightness; color_channel
    // absorbs small floating-point overshoots at either end.
    return {color_channel((r + m) * 255.0), color_channel((g + m) * 255.0),
            color_channel((b + m) * 255.0)};
}

}  // namespace orvella::tiles::style
