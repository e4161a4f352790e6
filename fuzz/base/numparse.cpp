// The decimal scanner on arbitrary text: nothing may crash, every accepted
// finite value must survive plain_number and back bit for bit, and the whole
// number readers must agree with the decimal one; normal values must be the
// nearest double, bit for bit the C library's reading.
#include "base/numparse.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/numtext.hpp"

namespace g = orvella::base;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the options; the rest is the text.
    g::NumberOptions opt;
    opt.allow_plus = data[0] & 1;
    opt.allow_inf_nan = data[0] & 2;
    opt.overflow_to_inf = data[0] & 4;
    opt.decimal_comma = data[0] & 8;
    const std::string_view s(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto v = g::parse_f64(s, opt);
    if (v) {
        check(!s.empty());
        if (!opt.overflow_to_inf)
            check(!std::isinf(*v) || s.find_first_of("iI") != std::string_view::npos);
        if (std::isfinite(*v)) {
            const std::string text = g::plain_number(*v);
            check(text.find_first_of("eE") == std::string::npos);
            const auto back = g::parse_f64(text);
            check(back && std::bit_cast<std::uint64_t>(*back) == std::bit_cast<std::uint64_t>(*v));
            const std::string shown = g::value_float_text(*v);
            check(shown.find("inf") == std::string::npos && g::parse_f64(shown).has_value());
            // Normal values are the nearest double, as the C library reads them.
            if (!opt.decimal_comma && std::fabs(*v) >= 2.2250738585072014e-308) {
                const std::string copy(s);
                check(std::bit_cast<std::uint64_t>(std::strtod(copy.c_str(), nullptr)) ==
                      std::bit_cast<std::uint64_t>(*v));
            }
        }
    }

    const auto i = g::parse_i64(s, opt.allow_plus);
    if (i) {
        // Every whole-number text is also a decimal number text.
        const auto d = g::parse_f64(s, opt);
        check(d && *d == static_cast<double>(*i));
    }
    const auto u = g::parse_u64(s, opt.allow_plus);
    if (u) {
        const auto d = g::parse_f64(s, opt);
        check(d && *d == static_cast<double>(*u));
        if (i) check(static_cast<std::uint64_t>(*i) == *u);
    }
    return 0;
}
