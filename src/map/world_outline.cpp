/*
 * Turns the embedded country outlines into geometries for drawing, in Mercator metres and in
 * degrees. A call looks up the current worldview, picks the slot for that view and coordinate
 * system, and fills it on first use. The degree copy is made from the Mercator copy rather than
 * from the document.
 */
#include "map/world_outline.hpp"

#include <limits>
#include <mutex>

#include "base/embedded.hpp"
#include "base/log.hpp"
#include "data/io/facades.hpp"
#include "map/camera.hpp"

namespace orvella::map {

namespace embedded {
// The documents, embedded at build time (each followed by one zero byte).
ORVELLA_EMBEDDED(kWorldDefault)
ORVELLA_EMBEDDED(kWorldChina)
}  // namespace embedded

namespace {

// A slot is written only inside its call_once and not changed afterwards, so the references handed
// out stay valid and can be read without a lock.
struct OutlineSlot {
    std::once_flag once;
    std::vector<geom::Geometry> geometries;
};

// Mercator and longitude/latitude copies, per worldview.
OutlineSlot& slot(bool lonlat, Worldview view) {
    // The slots are static and fixed in place, as a once_flag can be neither copied nor moved.
    static OutlineSlot slots[2][2];
    return slots[lonlat ? 1 : 0][view.kind() == Worldview::China ? 1 : 0];
}

std::vector<geom::Geometry> read_mercator(Worldview view) {
    auto read = data::io::read_geojson_text(world_outline::text(view), "world");
    if (!read) {
        base::log::warn("built-in world outline unreadable: " + read.error());
        // An empty result still completes the caller's call_once, so the document is not read
        // again and the warning is not repeated.
        return {};
    }
    std::vector<geom::Geometry> out;
    const auto& features = read->dataset.features();
    out.reserve(features.size());
    for (const data::Feature& f : features) {
        if (f.geometry) out.push_back(geo::lonlat_to_mercator(*f.geometry));
    }
    return out;
}

}  // namespace

namespace world_outline {

std::string_view text(Worldview view) {
    if (view.kind() == Worldview::China) {
        return {reinterpret_cast<const char*>(embedded::kWorldChina), embedded::kWorldChina_size};
    }
    return {reinterpret_cast<const char*>(embedded::kWorldDefault), embedded::kWorldDefault_size};
}

const std::vector<geom::Geometry>& mercator() {
    const Worldview view = worldview::current();
    OutlineSlot& s = slot(false, view);
    std::call_once(s.once, [&] { s.geometries = read_mercator(view); });
    return s.geometries;
}

const std::vector<geom::Geometry>& lonlat() {
    const Worldview view = worldview::current();
    OutlineSlot& s = slot(true, view);
    std::call_once(s.once, [&] {
        // This calls mercator() inside another call_once, which cannot deadlock because the two
        // copies have separate slots and flags.
        const std::vector<geom::Geometry>& merc = mercator();
        s.geometries.reserve(merc.size());
        for (const geom::Geometry& g : merc) s.geometries.push_back(geo::mercator_to_lonlat(g));
    });
    return s.geometries;
}

}  // namespace world_outline

namespace geo {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

geom::Geometry lonlat_to_mercator(const geom::Geometry& g) {
    return geom::map_coords(g, [](geom::Coord c) {
        // A point without a projection becomes NaN instead of being dropped, which keeps the
        // number and order of coordinates.
        return mercator_forward(c.x, c.y).value_or(geom::Coord{kNaN, kNaN});
    });
}

geom::Geometry mercator_to_lonlat(const geom::Geometry& g) {
    return geom::map_coords(g, [](geom::Coord c) {
        return mercator_inverse(c.x, c.y).value_or(geom::Coord{kNaN, kNaN});
    });
}

}  // namespace geo

}  // namespace orvella::map
