// Arbitrary bytes decoded as one decompressed PrimitiveBlock into a store,
// then assembled: nothing crashes, a failure is the wire reader's message,
// and what the block gave is what the store holds.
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
    osm::OsmStore store;
    auto fault = osm::read_primitive_block(std::span<const std::uint8_t>(data, size), store);
    if (fault) {
        const std::string& t = fault->text();
        fuzz::check(fault->kind() == od::DataError::Kind::Message &&
                    (t.starts_with("not a readable OSM PBF file: ") ||
                     t.starts_with("an OSM PBF block holds")));
        return 0;
    }
    std::uint64_t refs = 0;
    for (const auto& w : store.ways) {
        refs += w.refs.size();
        if (w.coords) fuzz::check(w.coords->size() == w.refs.size() && !w.refs.empty());
    }
    fuzz::check(refs == store.way_refs && store.tagged_nodes.size() <= store.nodes.size());
    for (const auto& r : store.relations) fuzz::check(r.members.size() <= 100000);
    auto layers = osm::build_layers(store, "f", "block");
    if (layers)
        for (const auto& l : *layers) fuzz::check(l.read.dataset.feature_count() > 0);
    return 0;
}
