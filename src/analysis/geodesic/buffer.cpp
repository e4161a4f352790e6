#include "analysis/geodesic/buffer.hpp"

namespace orvella::analysis::geodesic {

std::optional<geom::Geometry> geodesic_buffer(const geom::Geometry&, double) {
    return std::nullopt;
}

}  // namespace orvella::analysis::geodesic
