/*
 * Rules a layer or a source out condition by condition and says yes only when nothing has refused
 * it. The first test weighs a layer's kind, its part in the swipe and its size; the second weighs
 * a source's origin and file name.
 */
#include "render/view/layer_tests.hpp"

#include <string_view>

#include "base/text.hpp"
#include "data/io/registry.hpp"
#include "data/io/sources.hpp"
#include "data/provider.hpp"
#include "data/read/names.hpp"
#include "map/map.hpp"

namespace orvella::render {

namespace {

constexpr std::uint64_t kSnapshotFeatureLimit = 50'000;

}  // namespace

bool can_snapshot_layer(const map::Map& map, const map::Layer& layer) {
    if (layer.raster || layer.dataset.geometry_type != geom::GeometryType::Point ||
        layer.aggregation || layer.graphics || layer.mask || layer.blend != map::BlendMode::Normal)
        return false;
    if (map.swipe && map.swipe->layer == layer.id) return false;
    std::uint64_t count = 0;
    if (layer.source && layer.source->chunked_provider()) {
        const auto reported = layer.source->chunked_provider()->info().feature_count;
        // A reader that reports no count is refused, since the limit could not be checked.
        if (!reported) return false;
        count = *reported;
    } else {
        count = layer.dataset.feature_count();
    }
    // The limit is inclusive: 50,000 features pass and 50,001 do not.
    return count <= kSnapshotFeatureLimit;
}

bool is_unopened_shapefile(const map::SourceLayer& source) {
    if (source.pending_open) return false;
    if (source.postgis || source.mysql || source.sqlserver || source.duckdb || source.gdal)
        return false;
    if (!source.path) return false;
    const std::string& address = *source.path;
    if (data::is_streamable_address(address)) return false;
    const auto name = data::last_path_component(address);
    if (!name) return false;
    // A set of side files read in place, its format told by the file name.
    const data::FormatDescriptor* format = data::io::registry().by_name(*name);
    // A name the registry does not know gives a null format and so false; both capabilities are
    // required together.
    return format && format->caps.side_files && format->caps.reads_in_place;
}

}  // namespace orvella::render
