// GPX bytes read whole. Whatever the bytes, nothing crashes; a failure names
// the path; every layer is one of the four with ids 1, 2, 3..., every feature
// has a geometry and one value per field, every position lies within
// longitude/latitude bounds, and only the first layer carries a count.
#include "data/gpx/gpx.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"

namespace od = orvella::data;
namespace gpx = orvella::data::gpx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto r = gpx::GpxReader::read("fuzz.gpx", std::span<const std::uint8_t>(data, size));
    if (!r) {
        fuzz::check(r.error().starts_with("fuzz.gpx"));
        return 0;
    }
    fuzz::check(!r->empty() && r->size() <= 4);
    for (std::size_t i = 0; i < r->size(); ++i) {
        const od::TableRead& read = (*r)[i].read;
        const od::Dataset& ds = read.dataset;
        fuzz::check(ds.name == "fuzz waypoints" || ds.name == "fuzz routes" ||
                    ds.name == "fuzz tracks" || ds.name == "fuzz track points");
        fuzz::check(i == 0 || (read.skipped == 0 && read.warnings.empty()));
        fuzz::check(ds.feature_count() > 0);
        std::uint64_t id = 0;
        std::vector<orvella::geom::Coord> coords;
        for (const od::Feature& f : ds.features()) {
            fuzz::check(f.id == ++id);
            fuzz::check(f.attrs.size() == ds.fields.size());
            fuzz::check(f.geometry.has_value());
            coords.clear();
            f.geometry->push_coords(coords);
            for (const auto& c : coords)
                fuzz::check(std::fabs(c.x) <= 180.0 && std::fabs(c.y) <= 90.0);
        }
    }
    return 0;
}
