// The projection cache of a layer, selecting features in an extent, and the
// address texts of a map.
#include <algorithm>
#include <variant>

#include "map/map.hpp"

namespace orvella::map {

// The revision of -1 is what marks the cache as unfilled. The lists are replaced by new empty
// ones, not edited, so anyone still holding an old pointer keeps a complete list.
void Layer::reset_caches() {
    projected = std::make_shared<const ProjectedList>();
    projected_extents = std::make_shared<const std::vector<geom::Extent>>();
    simplified = std::make_shared<const SimplifiedSets>();
    projected_vertices = 0;
    projected_rev = -1;
    projected_key.clear();
}

std::shared_ptr<const Layer::ProjectedList> Layer::projected_geometries(
    const Projection* projection, std::string_view key) {
    const auto& features = dataset.features();
    // The sign is tested before the cast because -1 would turn into a huge unsigned number. The
    // list is reused only if the geometry revision, the feature count and the projection key all
    // still match.
    if (projected && projected_rev >= 0 &&
        static_cast<std::uint64_t>(projected_rev) == geometry_rev &&
        projected->size() == features.size() && projected_key == key) {
        return projected;
    }
    ProjectedFeatures made = project_features(projection, features);
    auto list = std::move(made.list);
    auto extents = std::move(made.extents);
    const std::uint64_t vertices = made.vertices;
    // The list, extents, vertex count, revision and key describe one projection run and must be
    // replaced together.
    projected = std::move(list);
    projected_extents = std::move(extents);
    // Simplified sets were made from the old list.
    simplified = std::make_shared<const SimplifiedSets>();
    projected_vertices = vertices;
    projected_rev = static_cast<std::int64_t>(std::min<std::uint64_t>(geometry_rev, INT64_MAX));
    projected_key = std::string(key);
    return projected;
}

Map::SelectableLayers Map::selectable_layers(double scale) {
    SelectableLayers out;
    out.scale = scale;
    for (const auto& g : groups) {
        // A group that is switched off or outside its scale range hides its children. Their ids
        // are only collected here; the caller does the filtering.
        if (g.visible && scale_range_contains(g.min_scale, g.max_scale, scale)) continue;
        out.hidden_group_members.insert(out.hidden_group_members.end(), g.children.begin(),
                                        g.children.end());
    }
    // These point into the map's own layers, so the result must not outlive a change to that
    // container.
    for (auto& l : layers) out.layers.push_back(&l);
    return out;
}

// The extent is compared with projected shapes, so it must be in the map projection's coordinates.
// The result pairs a layer id with feature positions, not feature ids, and leaves out layers
// without a hit.
std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>> Map::select_in_extent(
    const geom::Extent& extent, double scale) {
    const auto proj = projection::cached(projection);
    const std::string key = projection.id();
    const SelectableLayers sel = selectable_layers(scale);
    const auto& hidden = sel.hidden_group_members;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>> out;
    for (Layer* l : sel.layers) {
        if (!l->visible || !l->selectable || !l->in_scale_range(scale)) continue;
        if (std::find(hidden.begin(), hidden.end(), l->id) != hidden.end()) continue;
        const auto flags = l->feature_visibility_mask(scale);
        // May project the features and fill the layer's cache, which is why the layers are handled
        // through non-const pointers.
        const auto geoms = l->projected_geometries(proj.get(), key);
        std::vector<std::uint64_t> hits;
        // Flags and shapes are matched by position, so the shorter list sets the limit.
        const std::size_t n = std::min(flags.size(), geoms->size());
        for (std::size_t i = 0; i < n; ++i) {
            // A feature can lack a projected shape, so the pointer is tested before it is used.
            if (flags[i] == 1 && (*geoms)[i] && (*geoms)[i]->intersects_extent(extent))
                hits.push_back(i);
        }
        if (!hits.empty()) out.emplace_back(l->id, std::move(hits));
    }
    return out;
}

// Hands out pointers to the stored strings themselves, so a caller can rewrite addresses in place.
// They dangle once the layer or its optional parts are replaced.
void Layer::collect_addresses(std::vector<std::string*>& out) {
    if (dataset.source) out.push_back(&*dataset.source);
    if (source) {
        SourceLayer& src = *source;
        if (src.path) out.push_back(&*src.path);
        if (src.gdal) out.push_back(&src.gdal->path);
        if (src.duckdb && src.duckdb->database) out.push_back(&*src.duckdb->database);
        if (src.postgis) out.push_back(&src.postgis->database);
        if (src.mysql) out.push_back(&src.mysql->database);
        if (src.sqlserver) out.push_back(&src.sqlserver->database);
    }
    if (raster) {
        if (raster->path) out.push_back(&*raster->path);
        if (raster->time_zarr) out.push_back(&raster->time_zarr->store);
    }
}

// The pointers reach into the map's containers: use them before adding or removing layers, tiles
// or groups.
std::vector<std::string*> Map::collect_addresses() {
    std::vector<std::string*> out;
    for (auto& g : service_groups) {
        out.push_back(&g.url);
        for (auto& c : g.children) out.push_back(&c.source_url);
    }
    // Tile archives are often local files, so tile addresses move with the map.
    for (auto& t : tiles) {
        out.push_back(&t.url);
        if (t.time_url) out.push_back(&*t.time_url);
        for (auto& entry : t.time_urls) out.push_back(&entry.second);
    }
    if (view.terrain) {
        // Only terrain read from tiles adds an address here; other kinds of terrain source are
        // passed over.
        if (auto* tiles = std::get_if<Terrain::Tiles>(&view.terrain->source))
            out.push_back(&tiles->url);
    }
    for (auto& l : layers) l.collect_addresses(out);
    return out;
}

}  // namespace orvella::map
