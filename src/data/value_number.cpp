// Reading an attribute value as a number, the one rule for every command
// that takes heights, weights or sizes from a field.
#include <cmath>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"

namespace orvella::data {

std::optional<double> Value::as_number() const {
    switch (v.index()) {
        case 1: return static_cast<double>(std::get<1>(v));
        case 2: {
            const double x = std::get<2>(v);
            if (std::isfinite(x)) return x;
            return std::nullopt;
        }
        case 3: {
            const auto x = base::parse_f64(base::text::trim(std::get<3>(v)));
            if (x && std::isfinite(*x)) return x;
            return std::nullopt;
        }
        case 4: return std::get<4>(v) ? 1.0 : 0.0;
        default: return std::nullopt;
    }
}

}  // namespace orvella::data
