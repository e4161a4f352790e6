// Layer views under the map's memory budget: sharing the budget, installing
// views into layers, keeping caches across render copies, and simplified
// geometry per zoom level.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/saturate.hpp"
#include "data/provider.hpp"
#include "map/model_filters.hpp"
#include "map/projection/thinning.hpp"

namespace orvella::map {

namespace {

// Simplifying pays only for layers with more projected vertices than this.
constexpr std::uint64_t kSimplifyVertices = 200000;
// The sets are kept in order of last use, so this is how many recent zoom levels a layer
// remembers.
constexpr std::size_t kSimplifiedSets = 3;
constexpr std::uint64_t kSpareBudgetCap = 67108864;  // 64 MiB

// Points counted by the pay-off test: 1 per point, and every vertex of lines
// and rings.
std::uint64_t point_count(const GeometryList& list) {
    // The sum saturates, so a huge layer cannot wrap round to a small count and upset the
    // comparison in geometries_at_resolution.
    std::uint64_t n = 0;
    for (const auto& g : list) {
        if (!g) continue;
        n = base::sat_add_u64(
            n, std::holds_alternative<geom::Point>(g->value) ? 1 : g->vertex_count());
    }
    return n;
}

bool different_projection(const std::optional<MapProjection>& stored, const MapProjection& now) {
    // A source with no stored projection yet counts as unchanged, so the first refresh does not
    // clear its features on this account.
    return stored && *stored != now;
}

}  // namespace

// ---- installing views ----

void Layer::replace_features(std::vector<data::Feature> features) {
    // Selection is held as positions, which mean nothing in the new list, so it is carried over by
    // feature id. Ids waiting in selected_ids from an earlier clearing are merged in.
    std::unordered_set<std::uint64_t> keep_ids;
    const auto& old = dataset.features();
    for (std::uint64_t pos : selection)
        if (pos < old.size()) keep_ids.insert(old[pos].id);
    if (source) {
        keep_ids.insert(source->selected_ids.begin(), source->selected_ids.end());
        source->selected_ids.clear();
    }
    reset_caches();
    const std::size_t fields = dataset.fields.size();
    bool reshaped = false;
    for (auto& f : features) {
        // Rows are padded with Null or cut to the field count, so the dataset's fields must be set
        // before this method is called.
        if (f.attrs.size() != fields) {
            f.attrs.resize(fields, data::Value::null());
            reshaped = true;
        }
    }
    dataset.set_features(std::move(features));
    dataset.features_from_source = true;
    if (source) ++source->views_installed;
    selection.clear();
    // Ids not found among the new features are dropped here, since selected_ids has already been
    // emptied.
    if (!keep_ids.empty()) {
        const auto& now = dataset.features();
        for (std::size_t i = 0; i < now.size(); ++i)
            if (keep_ids.count(now[i].id)) selection.push_back(i);
    }
    // Must come before the block below, which stamps the ready-made projection with the new
    // revision. With that stamp, projected_geometries can use it without projecting again.
    ++geometry_rev;
    if (source && source->loaded_view) {
        LoadedView view = std::move(*source->loaded_view);
        source->loaded_view.reset();
        if (view.projected) projected = view.projected;
        if (view.extents) projected_extents = view.extents;
        projected_vertices = view.vertices;
        projected_key = view.projection_id;
        projected_rev = static_cast<std::int64_t>(std::min<std::uint64_t>(geometry_rev, INT64_MAX));
        // Padding or cutting rows changes their size, so the reader's own measurement no longer
        // holds and the features are measured again.
        const std::uint64_t feature_bytes =
            reshaped ? LayerViewState::measure_features(dataset.features()) : view.feature_bytes;
        if (view_state) {
            view_state->set_feature_bytes(dataset, feature_bytes);
            view_state->set_projected_bytes(projected, view.projected_bytes);
        }
    }
}

// Returns true while an open or a read is still under way, so the caller knows to come back.
bool Layer::refresh_source(const geom::Extent& view_lonlat, bool wait) {
    if (!source) return false;
    SourceLayer& s = *source;
    if (!s.handle) {
        // After a failed open, later calls stop here instead of trying the source again and again.
        if (s.last_error) return false;
        if (!Layer::open_source(s)) return false;
        if (wait) s.wait_open(std::chrono::seconds(60));
        if (!s.handle) return s.read_slot != nullptr || s.pending_open != nullptr;
    }
    // Has to happen before install(): replace_features resizes rows to this field list, and an
    // empty one would strip every attribute.
    if (dataset.fields.empty()) dataset.fields = s.handle->info().fields;
    s.field_count = dataset.fields.size();

    auto install = [&] {
        SourceLayer::Taken taken = s.take_read_result(wait);
        if (taken.kind != SourceLayer::TakeKind::Loaded) return;
        replace_features(std::move(taken.result->features));
    };
    // The first call takes in a read that finished earlier, so read_needed judges by the current
    // state. The second can pick up the read just started, which matters when waiting.
    install();
    if (auto extent = s.read_needed(view_lonlat)) {
        start_layer_reader(s, *extent, wait);
        install();
    }
    return s.read_slot != nullptr || s.pending_open != nullptr;
}

// All checks come before the first assignment, so a refusal leaves this layer's caches untouched.
bool Layer::adopt_caches(const Layer& other) {
    if (!dataset.shares_features_with(other.dataset)) return false;
    if (other.geometry_rev != geometry_rev) return false;
    if (other.projected_rev < 0 || static_cast<std::uint64_t>(other.projected_rev) != geometry_rev)
        return false;
    if (!other.projected || other.projected->size() != dataset.feature_count()) return false;
    if (source) {
        if (source->read_slot || source->pending_open) return false;
        if (!other.source) return false;
        // A budget of 0 stands for the whole map budget. A layer with a smaller share refuses
        // caches built under a larger one, as they might not fit.
        const std::uint64_t mine = source->budget == 0 ? kMapViewBudget : source->budget;
        const std::uint64_t theirs =
            other.source->budget == 0 ? kMapViewBudget : other.source->budget;
        if (mine < theirs) return false;
        if (source->projection != other.source->projection ||
            source->wait_mode != other.source->wait_mode)
            return false;
    }
    projected = other.projected;
    projected_extents = other.projected_extents;
    simplified = other.simplified;
    projected_vertices = other.projected_vertices;
    projected_key = other.projected_key;
    projected_rev = static_cast<std::int64_t>(std::min<std::uint64_t>(geometry_rev, INT64_MAX));
    return true;
}

void Map::adopt_layer_caches(const Map& other) {
    for (Layer& mine : layers) {
        const Layer* theirs = other.find_layer(mine.id);
        if (!theirs) continue;
        if (mine.dataset.shares_features_with(theirs->dataset) &&
            mine.geometry_rev == theirs->geometry_rev && mine.source && theirs->source) {
            const auto a = mine.source->chunked_provider();
            const auto b = theirs->source->chunked_provider();
            // Done only when both layers use the same provider, and whether or not adopt_caches
            // then accepts.
            if (a && a == b) mine.source->last_error = theirs->source->last_error;
        }
        mine.adopt_caches(*theirs);
    }
}

bool Map::refresh_layer_views(const geom::Extent& view_lonlat, double scale, bool wait) {
    const std::unordered_set<std::uint32_t> hidden = hidden_group_children(groups, scale, {});
    // Every layer with a source counts, even a hidden one, so switching visibility does not shift
    // the shares. With four such layers, each gets a quarter of kMapViewBudget.
    std::uint64_t n = 0;
    for (const Layer& l : layers)
        if (l.source) ++n;
    n = std::max<std::uint64_t>(n, 1);
    const std::uint64_t share = n > kMapViewBudget ? 0 : kMapViewBudget / n;

    bool busy = false;
    for (Layer& l : layers) {
        if (l.raster && l.raster->poll_load()) busy = true;
        if (!l.source) continue;
        SourceLayer& s = *l.source;
        // The three comparisons must be made before the new values are stored below.
        const bool projection_changed = different_projection(s.projection, projection);
        const bool mode_changed = s.wait_mode != wait;
        const bool budget_changed = s.budget != share;
        s.projection = projection;
        s.budget = share;
        s.wait_mode = wait;
        if (projection_changed || mode_changed || budget_changed) s.reset_view();
        // Features in an old projection are dropped, as are those over the share unless the caller
        // is waiting. This pass includes hidden layers, so they give memory back too.
        if (projection_changed || (!wait && l.held_bytes(true) > share)) {
            // Clearing the features would lose the selection, because replace_features finds no
            // ids in an empty list. The ids are therefore saved first and put back afterwards, for
            // the next install to select again.
            std::vector<std::uint64_t> ids;
            const auto& fs = l.dataset.features();
            for (std::uint64_t pos : l.selection)
                if (pos < fs.size()) ids.push_back(fs[pos].id);
            ids.insert(ids.end(), s.selected_ids.begin(), s.selected_ids.end());
            s.reset_view();
            s.selected_ids.clear();
            l.replace_features({});
            s.selected_ids = std::move(ids);
        }
    }
    // Reading starts in a second pass, once each source has its new share and oversized layers
    // have been emptied. Hidden layers start no reads.
    for (Layer& l : layers) {
        if (!l.source || !l.visible || !l.in_scale_range(scale) || hidden.count(l.id)) continue;
        if (l.refresh_source(view_lonlat, wait)) busy = true;
    }
    return busy;
}

// ---- simplified geometry per zoom level ----

std::shared_ptr<const GeometryList> Layer::geometries_at_resolution(const Projection* projection,
                                                                    std::string_view key,
                                                                    double resolution) {
    // Called for its effect: it brings projected and projected_vertices up to date for the tests
    // below.
    projected_geometries(projection, key);
    // Written as a negated comparison so that NaN is caught together with zero and negative
    // values.
    if (!(resolution > 0) || !std::isfinite(resolution) || projected_vertices <= kSimplifyVertices)
        return projected;

    // Resolutions are grouped by powers of two: 10 gives zoom 3, and everything from 8 up to 16
    // shares that set, thinned with a tolerance of 8.
    const std::int32_t zoom =
        static_cast<std::int32_t>(std::clamp(std::floor(std::log2(resolution)), -60.0, 60.0));
    // Works on a copy, because render copies may share the present sets through adopt_caches.
    auto sets = std::make_shared<SimplifiedSets>(simplified ? *simplified : SimplifiedSets{});
    auto hit = std::find_if(sets->begin(), sets->end(),
                            [&](const SimplifiedSet& s) { return s.zoom == zoom; });
    if (hit != sets->end()) {
        // Moves the set to the front, so the one dropped when the list is full is the least
        // recently used.
        std::rotate(sets->begin(), hit, hit + 1);
    } else {
        // The memory the layer's share leaves beside what it holds.
        std::uint64_t spare = kSpareBudgetCap;
        if (source) {
            const std::uint64_t share = source->budget == 0 ? kMapViewBudget : source->budget;
            const std::uint64_t held = held_bytes(false);
            spare = std::min(kSpareBudgetCap, share > held ? share - held : 0);
        }
        // An entry without shapes is still stored. It records that thinning did not pay at this
        // zoom, so the work is not repeated while the entry lasts.
        SimplifiedSet entry{zoom, nullptr};
        auto made = thin_within_budget(*projected, std::ldexp(1.0, zoom), spare);
        // Thinning must remove at least a quarter of the points: 400,000 have to shrink to 300,000
        // or fewer to be worth the extra memory.
        if (made && static_cast<double>(point_count(*made)) <=
                        0.75 * static_cast<double>(point_count(*projected)))
            entry.geometries = std::make_shared<const GeometryList>(std::move(*made));
        sets->insert(sets->begin(), std::move(entry));
        if (sets->size() > kSimplifiedSets) sets->resize(kSimplifiedSets);
        std::uint64_t total = 0;
        layer::retain_within_budget(*sets, total, spare);
    }
    simplified = sets;
    // The new set is looked up again because the budget step above works on the same list. If it
    // holds no shapes, or their number differs from the projected list, the full shapes are
    // returned.
    for (const SimplifiedSet& set : *sets) {
        if (set.zoom != zoom) continue;
        if (set.geometries && set.geometries->size() == projected->size()) return set.geometries;
        break;
    }
    return projected;
}

}  // namespace orvella::map
