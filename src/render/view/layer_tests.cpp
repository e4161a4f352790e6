#include "render/view/layer_tests.hpp"

#include <string_view>

#include "base/text.hpp"
#include "data/io/registry.hpp"
#include "data/io/sources.hpp"
#include "data/provider.hpp"
#include "map/model.hpp"

namespace orvella::render {

namespace {

constexpr std::uint64_t kSnapshotFeatureLimit = 50'000;

// The last component of a slash-separated path: trailing slashes and "."
// components do not count; nothing for "..", "." or an empty path.
std::optional<std::string_view> file_name_of(std::string_view path) {
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        if (path.size() >= 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

}  // namespace

bool can_snapshot_layer(const map::Map& map, const map::Layer& layer) {
    if (layer.raster || layer.dataset.geometry_type != geom::GeometryType::Point ||
        layer.aggregation || layer.graphics || layer.mask || layer.blend != map::BlendMode::Normal)
        return false;
    if (map.swipe && map.swipe->layer == layer.id) return false;
    std::uint64_t count = 0;
    if (layer.source && layer.source->chunked_provider()) {
        const auto reported = layer.source->chunked_provider()->info().feature_count;
        if (!reported) return false;
        count = *reported;
    } else {
        count = layer.dataset.feature_count();
    }
    return count <= kSnapshotFeatureLimit;
}

bool is_unopened_shapefile(const map::SourceLayer& source) {
    if (source.pending_open) return false;
    if (source.postgis || source.mysql || source.sqlserver || source.duckdb || source.gdal)
        return false;
    if (!source.path) return false;
    const std::string& address = *source.path;
    if (data::is_streamable_address(address)) return false;
    const auto name = file_name_of(address);
    if (!name) return false;
    // A set of side files read in place, its format told by the file name.
    const data::FormatDescriptor* format = data::io::registry().by_name(*name);
    return format && format->caps.side_files && format->caps.reads_in_place;
}

}  // namespace orvella::render
