// Arbitrary bytes read as a whole OpenStreetMap PBF extract and, when they
// read, assembled into layers: nothing crashes, every failure is one of the
// reader's own messages, and the store keeps to its limits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "check.hpp"
#include "data/osm/layers.hpp"
#include "data/osm/pbf.hpp"

namespace od = orvella::data;
namespace osm = orvella::data::osm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)osm::is_pbf(bytes);
    auto store = osm::read_store(bytes);
    if (!store) {
        const od::DataError& e = store.error();
        const std::string& t = e.text();
        fuzz::check(
            (e.kind() == od::DataError::Kind::Message &&
             (t.starts_with("not a readable OSM PBF file: ") ||
              t.starts_with("an OSM PBF block holds"))) ||
            (e.kind() == od::DataError::Kind::UnsupportedFileType && t.starts_with("OSM PBF ")));
        return 0;
    }
    fuzz::check(store->nodes.size() <= osm::kMaxNodes && store->ways.size() <= osm::kMaxWays &&
                store->way_refs <= osm::kMaxWayRefs &&
                store->relations.size() <= osm::kMaxRelations);
    auto layers = osm::build_layers(*store, "f", "fuzz.osm.pbf");
    if (!layers) {
        fuzz::check(layers.error().text() == "fuzz.osm.pbf: nothing tagged to draw");
        return 0;
    }
    fuzz::check(!layers->empty() && layers->size() <= 3);
    for (const auto& l : *layers)
        fuzz::check(l.read.dataset.fields.size() == 21 && l.read.dataset.feature_count() > 0);
    return 0;
}
