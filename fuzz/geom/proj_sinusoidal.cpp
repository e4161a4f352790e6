// PROJ texts from project files and custom definitions: reading one never
// crashes, never yields more than 64 tokens, and a projection it accepts is a
// possible one whose forward and inverse stay finite and inside their ranges.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "geom/sinusoidal.hpp"

namespace g = orvella::geom;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto tokens = g::proj_tokens(text);
    check(tokens.size() <= 64);
    for (const auto& t : tokens) {
        check(t.key.empty() || t.key.front() != '+');
        check(t.key.find('=') == std::string_view::npos);
    }

    const auto parsed = g::sinusoidal_from_proj(text);
    if (const auto* e = std::get_if<std::string>(&parsed)) check(!e->empty());
    const auto* s = std::get_if<g::Sinusoidal>(&parsed);
    if (s == nullptr) return 0;
    check(s->a > 0.0 && std::isfinite(s->a));
    check(s->es >= 0.0 && s->es < 1.0);
    check(std::isfinite(s->lon_0) && std::isfinite(s->x_0) && std::isfinite(s->y_0));

    const double lons[] = {-180.0, -33.5, 0.0, 12.25, 179.999, 540.0};
    const double lats[] = {-90.0, -45.0, 0.0, 60.5, 90.0};
    for (double lon : lons) {
        for (double lat : lats) {
            const auto p = s->forward(lon, lat);
            if (!p) continue;
            check(std::isfinite(p->x) && std::isfinite(p->y));
            if (const auto back = s->inverse(p->x, p->y)) {
                check(std::fabs(back->x) <= 180.0 && std::fabs(back->y) <= 90.0);
            }
        }
    }
    check(!s->forward(0.0, 90.5));
    check(!s->inverse(NAN, 0.0));
    return 0;
}
