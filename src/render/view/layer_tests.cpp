#include "render/view/layer_tests.hpp"

#include <string_view>

#include "base/text.hpp"
#include "data/io/sources.hpp"
#include "data/provider.hpp"
#include "map/map.hpp"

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

// The text after the last point of a file name; a name whose only point
// leads it (".shp") has none.
std::optional<std::string_view> extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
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
    const auto ext = extension_of(*name);
    return ext && base::text::eq_ignore_ascii_case(*ext, "shp");
}

}  // namespace orvella::render
