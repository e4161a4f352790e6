// The decoded points of a LAS/LAZ file served as a point layer. Everything is
// read when the source is built; a query only picks and thins.
#include <algorithm>
#include <utility>

#include "data/las/las.hpp"

namespace orvella::data::las {

// The provider's box rule (edges count, an inverted box meets nothing), with
// a point without a position meeting only the absent box.
bool meets_box(const std::optional<geom::Geometry>& geometry,
               const std::optional<geom::Extent>& box) {
    if (!box) return true;
    return geometry && FeatureQuery::matches(*geometry, FeatureQuery{box, 0});
}

std::vector<const std::optional<geom::Geometry>*> select_in_box(
    std::span<const std::optional<geom::Geometry>> page, const std::optional<geom::Extent>& box) {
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

std::variant<LidarSource, DataError> LidarSource::open_file(const std::string& path,
                                                            const std::string& name,
                                                            const std::optional<Crs>& crs) {
    auto read = read_file(path, name, crs);
    if (auto* e = std::get_if<DataError>(&read)) return std::move(*e);
    return LidarSource(std::move(std::get<LasRead>(read)));
}

std::variant<FeatureQueryResult, DataError> LidarSource::query(const FeatureQuery& q) const {
    // Two passes, counting then picking every step-th match, so a query
    // holds no list of the matches.
    const auto meets = [&q](const Feature& f) {
        return !q.extent || (f.geometry && FeatureQuery::matches(*f.geometry, q));
    };
    std::uint64_t m = 0;
    for (const auto& p : points_) m += meets(p) ? 1 : 0;
    const std::uint64_t k = q.limit == 0 ? 1 : q.limit;
    const std::uint64_t step = std::max<std::uint64_t>(1, m / k + (m % k != 0));
    FeatureQueryResult out;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < points_.size() && out.features.size() < k && seen < m; ++i) {
        if (!meets(points_[i])) continue;
        if (seen % step == 0) out.features.push_back(points_[i]);
        ++seen;
    }
    out.estimated_total = m;
    out.unreadable = 0;
    out.complete = out.features.size() == m;
    return out;
}

}  // namespace orvella::data::las
