// The decoded points of a LAS/LAZ file served as a point layer. Everything is
// read when the source is built; a query only picks and thins.
#include <utility>

#include "data/las/las.hpp"

namespace orvella::data::las {

bool meets_box(const std::optional<geom::Geometry>& geometry, const std::optional<geom::Extent>& box) {
    if (!box) return true;
    if (!geometry) return false;
    const geom::Extent& b = *box;
    if (!(b.min_x <= b.max_x && b.min_y <= b.max_y)) return false;
    if (const auto* p = std::get_if<geom::Point>(&geometry->value)) return b.contains(p->c.x, p->c.y);
    const geom::Extent e = geometry->extent();
    if (!(e.min_x <= e.max_x && e.min_y <= e.max_y)) return false;
    return e.min_x <= b.max_x && e.max_x >= b.min_x && e.min_y <= b.max_y && e.max_y >= b.min_y;
}

std::vector<const std::optional<geom::Geometry>*> select_in_box(std::span<const std::optional<geom::Geometry>> page,
                                                                const std::optional<geom::Extent>& box) {
    std::vector<const std::optional<geom::Geometry>*> out;
    for (const auto& g : page) {
        if (meets_box(g, box)) out.push_back(&g);
    }
    return out;
}

LidarSource::LidarSource(LasRead read) {
    const Dataset& ds = read.dataset;
    description_.name = ds.name;
    description_.fields = ds.fields;
    description_.crs = "EPSG:4326";
    description_.warnings = strip_note_prefix(read.warnings, ds.name);
    description_.kind = "LiDAR";
    description_.has_index = false;
    description_.geometry_type = ds.geometry_type;
    // The dataset was made by the reader and is not shared, so its list can
    // be taken; a shared one is copied.
    if (ds.feature_count() > 0) points_ = std::move(read.dataset.features_mut());
    geom::Extent extent = geom::Extent::empty();
    for (const auto& f : points_) {
        if (!f.geometry) continue;
        const geom::Extent e = f.geometry->extent();
        if (!e.is_empty()) extent.include(e);
    }
    description_.extent = extent;
    description_.feature_count = points_.size();
}

std::variant<LidarSource, DataError> LidarSource::open_file(const std::string& path, const std::string& name) {
    auto read = read_file(path, name, std::nullopt);
    if (auto* e = std::get_if<DataError>(&read)) return std::move(*e);
    return LidarSource(std::move(std::get<LasRead>(read)));
}

std::variant<FeatureQueryResult, DataError> LidarSource::query(const FeatureQuery& q) const {
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        if (meets_box(points_[i].geometry, q.extent)) matches.push_back(i);
    }
    const std::uint64_t m = matches.size();
    const std::uint64_t k = q.limit == 0 ? 1 : q.limit;
    const std::uint64_t step = std::max<std::uint64_t>(1, m / k + (m % k != 0));
    FeatureQueryResult out;
    for (std::uint64_t i = 0; i < m && out.features.size() < k; i += step) out.features.push_back(points_[matches[i]]);
    out.estimated_total = m;
    out.unreadable = 0;
    out.complete = out.features.size() == m;
    return out;
}

}  // namespace orvella::data::las
