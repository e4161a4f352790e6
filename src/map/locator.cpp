/*
 * Thins polygon outlines on copies and leaves the caller's features untouched, keeping the full
 * outline wherever thinning would ruin a ring. Output order matches input order.
 */
#include "map/locator.hpp"

#include <variant>

#include "geom/simplify.hpp"

namespace orvella::map::locator {

namespace {

bool rings_keep_shape(const geom::Geometry& g) {
    const auto* mp = std::get_if<geom::MultiPolygon>(&g.value);
    if (!mp) return false;
    for (const auto& polygon : mp->polygons) {
        for (const auto& ring : polygon) {
            // One short ring, outer or hole, rejects the whole geometry, so no feature ends up
            // part simplified; a multipolygon with no polygons passes.
            if (ring.size() < 4) return false;
        }
    }
    return true;
}

}  // namespace

std::vector<data::Feature> simplify_features(const std::vector<data::Feature>& features,
                                             double metres) {
    std::vector<data::Feature> out;
    out.reserve(features.size());
    for (const auto& f : features) {
        data::Feature copy = f;
        // Points, lines and features without geometry skip the simplifier.
        if (copy.geometry && std::holds_alternative<geom::MultiPolygon>(copy.geometry->value)) {
            geom::Geometry simplified = geom::simplify_metres(*copy.geometry, metres);
            if (rings_keep_shape(simplified)) copy.geometry = std::move(simplified);
        }
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace orvella::map::locator
