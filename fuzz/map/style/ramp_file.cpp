// Importing hostile colour-ramp files: never crash, and every ramp that comes
// back keeps the ramp invariants and survives its saved form (written and read
// back as text). The same bytes read as one record never crash either.
#include "map/style/ramp_file.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.hpp"

namespace map = orvella::map;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the format (or detection), a file name and a kind.
    const std::uint8_t pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<map::RampFormat> format;
    if ((pick & 7) < 4) format = static_cast<map::RampFormat>(pick & 7);
    static constexpr std::string_view kNames[] = {"ramp.ovraramp", "style.xml", "relief.txt",
                                                  "pal.cpt"};
    const std::optional<std::string_view> file =
        (pick & 8) ? std::optional(kNames[(pick >> 4) & 3]) : std::nullopt;
    std::optional<map::RampKind> kind;
    if ((pick >> 6) < 3) kind = static_cast<map::RampKind>(pick >> 6);

    if (const auto record = map::parse_custom_ramp(text); !record && record.error().empty())
        __builtin_trap();
    (void)map::ramp_import::detect_format(file, text);
    const auto ramps = map::ramp_import::import(text, file, format, std::nullopt, kind);
    if (!ramps) {
        if (ramps.error().empty()) __builtin_trap();
        return 0;
    }
    if (ramps->empty() || ramps->size() > 1000) __builtin_trap();
    for (const map::Ramp& r : *ramps) {
        const std::size_t chars = orvella::base::text::char_count(r.name());
        if (chars == 0 || chars > 209) __builtin_trap();  // 200 plus " (custom)"
        const std::size_t least = r.kind() == map::RampKind::Qualitative ? 1 : 2;
        if (r.stops().size() < least || r.stops().size() > 256) __builtin_trap();
        double prev = 0.0;
        for (const map::RampStop& s : r.stops()) {
            if (!(s.position >= prev && s.position <= 1.0)) __builtin_trap();
            prev = s.position;
        }
        if (kind && r.kind() != *kind) __builtin_trap();
        const auto back = map::parse_custom_ramp(map::custom_ramp_text(r));
        if (!back) __builtin_trap();
        // Evenly spaced stops are saved without positions and come back
        // within rounding of where they were. A name cut at 200 characters
        // may end in white space, which reading it back trims away; bytes
        // that are not UTF-8 are saved replaced.
        if (back->stops().size() != r.stops().size() || back->kind() != r.kind()) __builtin_trap();
        if (orvella::base::text::is_valid_utf8(r.name()) &&
            back->name() != orvella::base::text::trim(r.name())) {
            __builtin_trap();
        }
        for (std::size_t i = 0; i < r.stops().size(); ++i) {
            if (back->stops()[i].color != r.stops()[i].color) __builtin_trap();
            if (std::abs(back->stops()[i].position - r.stops()[i].position) > 1e-9)
                __builtin_trap();
        }
        const map::RampName name(r);
        (void)name.color_at(0.5);
        (void)name.class_color(3, 7);
    }
    return 0;
}
