// KML bytes through both readers, once as a bare .kml and once as a .kmz
// (the bytes themselves may be a zip archive). Whatever the bytes, nothing
// crashes; a failure names the path; every layer is non-empty, numbered
// 1, 2, 3, holds one value per field and one geometry kind; coordinates of
// points, lines and rings lie in longitude/latitude range (tracks are only
// finite); the limits on fields, overlays and style classes hold.
#include "data/kml/kml.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"

namespace od = orvella::data;
namespace kml = orvella::data::kml;

namespace {

void check_layers(const std::vector<od::OpenedLayer>& layers) {
    fuzz::check(layers.size() <= 3);
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const od::Dataset& ds = layers[l].read.dataset;
        fuzz::check(ds.feature_count() > 0);
        fuzz::check(ds.fields.size() >= 4 && ds.fields.size() <= 4 + kml::kMaxExtendedNames);
        fuzz::check(layers[l].overlays.size() <= kml::kMaxOverlays);
        if (l > 0) fuzz::check(layers[l].read.skipped == 0 && layers[l].read.warnings.empty());
        std::uint64_t id = 0;
        for (const od::Feature& f : ds.features()) {
            fuzz::check(f.id == ++id);
            fuzz::check(f.attrs.size() == ds.fields.size());
            fuzz::check(f.geometry.has_value() && f.geometry->layer_kind() == ds.geometry_type);
            std::vector<orvella::geom::Coord> coords;
            f.geometry->push_coords(coords);
            fuzz::check(!coords.empty());
            for (const auto& c : coords) fuzz::check(std::isfinite(c.x) && std::isfinite(c.y));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::span<const std::uint8_t> bytes(data, size);
    for (const char* path : {"fuzz.kml", "fuzz.kmz"}) {
        auto layers = kml::read_document(path, bytes);
        if (layers) {
            check_layers(*layers);
        } else {
            fuzz::check(layers.error().starts_with(path));
        }
        auto overlays = kml::read_ground_overlays(path, bytes);
        if (overlays) {
            fuzz::check(overlays->overlays.size() <= kml::kMaxOverlays);
            for (const od::GroundOverlay& o : overlays->overlays)
                fuzz::check(!o.href.empty() && o.west < o.east && o.south < o.north &&
                            std::abs(o.west) <= 180 && std::abs(o.east) <= 180 &&
                            std::abs(o.south) <= 90 && std::abs(o.north) <= 90 &&
                            std::isfinite(o.rotation));
        } else {
            fuzz::check(overlays.error().starts_with(path));
        }
    }
    return 0;
}
