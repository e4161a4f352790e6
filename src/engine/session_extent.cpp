// The active map's view as a longitude/latitude box, and the box of a list
// of its layers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

geom::Extent Session::view_extent_lonlat() const {
    const map::Map& m = map();
    const geom::Extent v = m.camera.visible_extent(export_size[0], export_size[1]);
    // An invalid box (NaN sides included) collapses to its corner: the samples
    // then either all convert to one point or none does.
    double w = 0.0;
    double h = 0.0;
    if (v.min_x <= v.max_x && v.min_y <= v.max_y) {
        w = v.max_x - v.min_x;
        h = v.max_y - v.min_y;
    }
    // A rotated or tilted view's ground is no rectangle in map units and a
    // projection may bend the box's edges, so the corners alone would miss
    // parts of it: 9 x 9 samples over the bounding rectangle, edges included.
    geom::Extent out;
    for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 8; ++j) {
            const double x = i * w * 0.125 + v.min_x;
            const double y = j * h * 0.125 + v.min_y;
            const auto p = m.unproject(x, y);
            if (p && std::isfinite(p->x) && std::isfinite(p->y)) out.include(*p);
        }
    }
    return out;
}

namespace {

// Max below min on either axis; a NaN side alone does not make a box empty.
bool inverted(const geom::Extent& e) {
    return e.max_x < e.min_x || e.max_y < e.min_y;
}

}  // namespace

geom::Extent Session::extent_of_layer_ids(geom::Extent running,
                                          const nlohmann::json& values) const {
    const map::Map& m = map();
    const auto widen = [&](const nlohmann::json& value) {
        const auto id = params::whole_index(value);
        if (!id || *id > UINT32_MAX) return;
        const map::Layer* layer = m.find_layer(static_cast<std::uint32_t>(*id));
        if (!layer) return;
        const geom::Extent e = layer->data_extent();
        if (inverted(e)) return;
        running = inverted(running) ? e : map::extent_union(running, e);
    };
    if (values.is_array()) {
        for (const nlohmann::json& value : values) widen(value);
    } else {
        widen(values);
    }
    return running;
}

}  // namespace orvella::engine
