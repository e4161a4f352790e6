#include "data/codepage.hpp"

#include <array>

#include "base/text.hpp"

namespace orvella::data {

namespace {

// The characters of bytes 0x80 to 0x9F; the unassigned ones keep their number.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

void windows1252_to_text(std::span<const std::uint8_t> bytes, std::string& out) {
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else if (b < 0xA0) {
            base::text::append_utf8(out, kWindows1252High[b - 0x80]);
        } else {
            base::text::append_utf8(out, b);
        }
    }
}

}  // namespace orvella::data
