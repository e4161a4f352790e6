/*
 * Answers a running tool's questions about datasets, selected rows, rasters and the map projection
 * from the session, without changing the project. A run hands in its extent rows and whole copies,
 * lets the tool ask, then takes the copies back to place the result. The projection and the view
 * are kept after their first use, so one host fits one run. A second, far smaller host answers for
 * a single dataset.
 */
#include "engine/gp/host.hpp"

#include <cmath>

#include "base/text.hpp"
#include "engine/lookups.hpp"
#include "engine/session.hpp"
#include "geom/web_mercator.hpp"
#include "map/projection/projection.hpp"

namespace orvella::engine::gp {

SessionToolHost::SessionToolHost(const Session& session, ExtentCandidates extent_rows,
                                 OverrideDatasets whole_copies)
    : session_(session),
      extent_rows_(std::move(extent_rows)),
      whole_copies_(std::move(whole_copies)) {}

SessionToolHost::~SessionToolHost() = default;

const map::Map* SessionToolHost::active_map() const {
    return session_.project.active_map_or_first();
}

const data::Dataset* SessionToolHost::layer_by_name(std::string_view name) {
    const std::string key = base::text::ascii_lowercase(name);
    // A whole copy must win over the layer of its name, which holds only the features loaded for
    // its view. Keys are lower-cased, as `run_tool` stores them: "Roads" and "ROADS" reach one
    // copy.
    if (const auto it = whole_copies_.find(key); it != whole_copies_.end()) return &it->second;
    if (const map::Map* m = active_map()) {
        if (const map::Layer* l = m->find_layer_by_name(name)) return &l->dataset;
    }
    const auto& tables = session_.project.tables;
    if (const auto i = find_table_index(tables, name)) return &tables[*i].dataset;
    return nullptr;
}

// Searches standalone tables only; a map layer's number finds nothing here.
const data::Dataset* SessionToolHost::layer_by_id(std::uint32_t id) {
    for (const auto& t : session_.project.tables) {
        if (t.id == id) return &t.dataset;
    }
    return nullptr;
}

std::span<const std::uint64_t> SessionToolHost::selected_ids(std::string_view layer) {
    const map::Map* m = active_map();
    const map::Layer* l = m ? m->find_layer_by_name(layer) : nullptr;
    if (!l) return {};
    // The user's selection outranks the extent; the extent's rows count only when nothing is
    // selected. An empty answer can also mean that the layer was not found.
    if (!l->selection.empty()) return l->selection;
    return extent_rows(layer).value_or(std::span<const std::uint64_t>());
}

std::optional<std::span<const std::uint64_t>> SessionToolHost::extent_rows(std::string_view layer) {
    const map::Map* m = active_map();
    const map::Layer* l = m ? m->find_layer_by_name(layer) : nullptr;
    if (!l) return std::nullopt;
    const auto it = extent_rows_.find(base::text::ascii_lowercase(l->name));
    // None means the extent does not limit this layer, which differs from an empty span. A span
    // returned below views the host's own rows, so it must not outlive the host.
    if (it == extent_rows_.end()) return std::nullopt;
    return std::span<const std::uint64_t>(it->second);
}

std::optional<analysis::RasterRecord> SessionToolHost::raster_by_name(std::string_view name) {
    const map::Map* m = active_map();
    const map::Layer* l = m ? m->find_layer_by_name(name) : nullptr;
    if (!l || !l->raster || !l->raster->raster) return std::nullopt;
    const map::RasterLayer& r = *l->raster;
    analysis::RasterRecord record;
    record.raster = r.raster;
    record.source_path = r.path;
    if (r.embedded) {
        record.embedded_name = r.file_name.value_or("raster.tif");
        record.embedded_bytes = r.embedded;
    }
    return record;
}

const std::optional<SessionToolHost::ProjectionFacts>& SessionToolHost::projection_facts() {
    if (projection_) return *projection_;
    const map::Map* m = active_map();
    const map::MapProjection chosen = m ? m->projection : map::MapProjection{};
    if (chosen.is_globe()) {
        // Fills the outer optional with an empty inner one: worked out, and a globe. Assigning
        // `std::nullopt` would clear the outer one instead, and the next line would dereference
        // nothing.
        projection_.emplace(std::nullopt);
        return *projection_;
    }
    ProjectionFacts facts;
    facts.title = chosen.title();
    if (!chosen.is_web_mercator()) facts.projection = map::projection::cached(chosen);
    facts.unit_scale = facts.projection ? facts.projection->unit() : 1.0;
    projection_.emplace(std::move(facts));
    return *projection_;
}

std::optional<std::string> SessionToolHost::map_projection_text() {
    const auto& facts = projection_facts();
    if (!facts) return std::nullopt;
    return facts->title;
}

std::optional<std::pair<double, double>> SessionToolHost::project_lonlat(double lon, double lat) {
    const auto& facts = projection_facts();
    if (!facts) return std::nullopt;
    geom::Coord at;
    if (facts->projection) {
        const auto projected = facts->projection->forward(lon, lat);
        if (!projected) return std::nullopt;
        at = *projected;
    } else {
        // NaN needs this test, since it compares false with the latitude limit below and would
        // pass.
        if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
        // Web Mercator has no place beyond its latitude limit: the forward
        // formula would pin such a point to the edge, and a tool measuring
        // the projection there would read a flat map.
        if (std::fabs(lat) > geom::kWebMercatorMaxLat) return std::nullopt;
        at = geom::web_mercator_forward(lon, lat);
    }
    // With a unit of 0.3048, a projected x of 1000 is returned as 304.8.
    return std::pair{at.x * facts->unit_scale, at.y * facts->unit_scale};
}

analysis::MapView SessionToolHost::map_view() {
    if (view_) return *view_;
    analysis::MapView v;
    const map::Map* m = active_map();
    if (m && m->projection.is_globe()) {
        v = {true, -180.0, -90.0, 180.0, 90.0};
    } else {
        const geom::Extent e = session_.view_extent_lonlat();
        v.min_lon = e.min_x;
        v.min_lat = e.min_y;
        v.max_lon = e.max_x;
        v.max_lat = e.max_y;
        // Inverted bounds make the view unusable (west 10, east 5), while a view shrunk to one
        // point still counts as usable.
        v.usable = !(e.max_x < e.min_x) && !(e.min_y > e.max_y);
    }
    view_ = v;
    return v;
}

OverrideDatasets SessionToolHost::take_whole_copies() {
    // The exchange leaves a map known to be empty, so later lookups by name fall through to the
    // layers themselves.
    return std::exchange(whole_copies_, {});
}

const data::Dataset* PointToolHost::layer_by_name(std::string_view name) {
    return name == dataset_.name ? &dataset_ : nullptr;
}

}  // namespace orvella::engine::gp
