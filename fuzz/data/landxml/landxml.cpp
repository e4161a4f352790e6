// LandXML bytes read whole, once without a coordinate system and once in
// EPSG:2263. Whatever the bytes, nothing crashes; a failure names the path
// (or, for the file's own system, is the transform's message); every layer
// is one of the four with ids 1, 2, 3..., every feature has one value per
// field, and every coordinate kept is finite.
#include "data/landxml/landxml.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"

namespace od = orvella::data;
namespace landxml = orvella::data::landxml;

namespace {

void read_once(std::span<const std::uint8_t> bytes, const std::optional<od::Crs>& crs) {
    auto r = landxml::LandXmlReader::read("fuzz.xml", bytes, crs);
    if (!r) {
        // Only a system named by the file itself may fail to build its transform.
        fuzz::check(r.error().starts_with("fuzz.xml") || (!crs && !r.error().empty()));
        return;
    }
    fuzz::check(!r->empty() && r->size() <= 4);
    for (std::size_t i = 0; i < r->size(); ++i) {
        const od::TableRead& read = (*r)[i].read;
        const od::Dataset& ds = read.dataset;
        fuzz::check(ds.name == "fuzz points" || ds.name == "fuzz parcels" ||
                    ds.name == "fuzz alignments" || ds.name == "fuzz surfaces");
        fuzz::check(i == 0 || read.skipped == 0);
        std::uint64_t id = 0;
        std::vector<orvella::geom::Coord> coords;
        for (const od::Feature& f : ds.features()) {
            fuzz::check(f.id == ++id);
            fuzz::check(f.attrs.size() == ds.fields.size());
            if (!f.geometry) continue;
            coords.clear();
            f.geometry->push_coords(coords);
            for (const auto& c : coords) fuzz::check(std::isfinite(c.x) && std::isfinite(c.y));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::span<const std::uint8_t> bytes(data, size);
    read_once(bytes, std::nullopt);
    read_once(bytes, od::Crs::from_code(2263));
    return 0;
}
