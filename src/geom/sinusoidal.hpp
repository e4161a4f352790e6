#pragma once
// Ellipsoidal sinusoidal (equal-area) projection computed here, so that PROJ
// texts with +proj=sinu never need the general projection engine.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::geom {

struct Sinusoidal {
    double a = 0, es = 0, lon_0 = 0, x_0 = 0, y_0 = 0;
    std::array<double, 5> en{};

    // None unless a > 0, all values finite and 0 <= es < 1.
    static std::optional<Sinusoidal> make(double a, double es, double lon_0, double x_0,
                                          double y_0);
    std::optional<Coord> forward(double lon, double lat) const;
    std::optional<Coord> inverse(double x, double y) const;
};

struct NotSinusoidal {};
// Not sinusoidal (hand the text to the general engine), an error text, or the projection.
using SinusoidalParse = std::variant<NotSinusoidal, std::string, Sinusoidal>;
SinusoidalParse sinusoidal_from_proj(std::string_view proj_text);

struct ProjToken {
    std::string_view key;
    std::string_view value;
};
// At most the first 64 tokens; leading '+' stripped; split at the first '='.
std::vector<ProjToken> proj_tokens(std::string_view proj_text);
struct NotPresent {};
std::variant<NotPresent, double, std::string> proj_number(const std::vector<ProjToken>& tokens,
                                                          std::string_view key);

}  // namespace orvella::geom
