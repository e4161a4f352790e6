// Reading one view of a source within a byte budget.
#include <algorithm>
#include <exception>
#include <utility>

#include "base/saturate.hpp"
#include "data/provider.hpp"
#include "map/model_filters.hpp"
#include "map/source.hpp"

namespace orvella::map {

namespace {

// A sized read aims at nine tenths of the three quarters a view may hold.
std::uint64_t sized_target(std::uint64_t target) {
    // Dividing before multiplying cannot overflow, and the second term gives back what the
    // division drops: 768 gives 76 * 9 + 8 * 9 / 10 = 684 + 7 = 691.
    return target / 10 * 9 + target % 10 * 9 / 10;
}

// Vertices a projected geometry counts for simplification: those of lines
// and rings; points carry no line work.
std::uint64_t line_vertices(const geom::Geometry& g) {
    const bool lines = std::holds_alternative<geom::MultiLineString>(g.value) ||
                       std::holds_alternative<geom::MultiPolygon>(g.value);
    return lines ? g.vertex_count() : 0;
}

// A view being read: the features' geometry in the map projection (owned
// here until the view is handed over) and the bytes both hold.
struct Projected {
    ProjectedFeatures p;
    std::uint64_t feature_bytes = 0;
    std::uint64_t projected_bytes = 0;

    // Features and projected geometry, with 32 bytes per extent.
    std::uint64_t cost() const {
        // A default Projected has no list yet and counts no extents. The saturating sums pin an
        // enormous view at the top of the range, so it still compares as over budget instead of
        // wrapping to a small number.
        const std::size_t entries = p.list ? p.list->size() : 0;
        return base::sat_add_u64(base::sat_add_u64(feature_bytes, projected_bytes),
                                 base::sat_mul_u64(32, static_cast<std::uint64_t>(entries)));
    }
};

Projected project(const Projection* projection, const std::vector<data::Feature>& features) {
    Projected v;
    v.p = project_features(projection, features);
    v.feature_bytes = LayerViewState::measure_features(features);
    v.projected_bytes = LayerViewState::measure_geometries(v.p.list.get());
    return v;
}

// Takes the view by value so that the geometry list and extents are moved out, not copied. A
// `bytes_per_feature` of 0 stands for "not measured"; read_view answers such a figure with a
// sample read.
LoadedView loaded_view(const MapProjection& projection, Projected v,
                       std::uint64_t bytes_per_feature) {
    LoadedView out;
    out.projection_id = projection.id();
    out.vertices = v.p.vertices;
    out.bytes_per_feature = bytes_per_feature;
    out.feature_bytes = v.feature_bytes;
    out.projected_bytes = v.projected_bytes;
    out.projected = std::move(v.p.list);
    out.extents = std::move(v.p.extents);
    return out;
}

std::string error_text(const data::DataError& e) {
    return e.to_text();
}

}  // namespace

ProjectedFeatures project_features(const Projection* projection,
                                   const std::vector<data::Feature>& features) {
    ProjectedFeatures out;
    out.list = std::make_shared<GeometryList>();
    out.extents = std::make_shared<std::vector<geom::Extent>>();
    out.list->reserve(features.size());
    out.extents->reserve(features.size());
    for (const auto& f : features) {
        if (!f.geometry) {
            // A feature without geometry still takes a slot in both lists. Index i must mean the
            // same feature in the features, the geometries and the extents, because read_view
            // later thins the three side by side.
            out.list->emplace_back(std::nullopt);
            out.extents->push_back(geom::Extent{});
            continue;
        }
        geom::Geometry g = Projection::split_at_seam(projection, *f.geometry);
        // The extent and the vertex count are taken from the geometry after the seam split, and
        // before the move below empties it.
        out.extents->push_back(g.extent());
        out.vertices = base::sat_add_u64(out.vertices, line_vertices(g));
        out.list->emplace_back(std::move(g));
    }
    return out;
}

base::Result<bool> fit_rows_to_budget(std::optional<std::size_t> field_count, std::uint64_t budget,
                                      std::vector<data::Feature>& rows) {
    // With no field count the rows are left as they are, neither thinned nor padded.
    if (!field_count) return false;
    // The constant 64 keeps the divisor above zero even for no fields. Ten fields cost 24 * 10 +
    // 64 = 304 bytes a row, so a budget of 100000 affords 328 rows.
    const std::uint64_t row_cost =
        base::sat_add_u64(base::sat_mul_u64(24, static_cast<std::uint64_t>(*field_count)), 64);
    const std::uint64_t affordable = budget / row_cost;
    if (affordable == 0 && !rows.empty()) return base::fail(kRowOverBudget);
    bool dropped = false;
    if (affordable < rows.size()) {
        features::keep_evenly(rows, static_cast<std::size_t>(affordable));
        rows.shrink_to_fit();
        dropped = true;
    }
    // Afterwards each row has exactly `field_count` values: short rows are padded with nulls,
    // longer ones cut. Doing this after the thinning spends no memory on rows that are dropped.
    for (auto& row : rows) row.attrs.resize(*field_count, data::Value::null());
    return dropped;
}

std::variant<data::FeatureQueryResult, std::string> budgeted_load_view(
    const data::FeatureProvider& provider, const data::FeatureQuery& query, std::uint64_t budget) {
    auto r = data::budgeted_chunk_read(provider, query, budget);
    if (auto* e = std::get_if<data::DataError>(&r)) return error_text(*e);
    return std::get<data::FeatureQueryResult>(std::move(r));
}

// Reads one view in stages: a first read sized by what is known about the features, checks and
// projection, a larger second read if the first was a small sample, then thinning down to the
// target. Failures come back as text at whichever stage they occur.
std::variant<ReadResult, std::string> read_view(const data::FeatureProvider& provider,
                                                const data::FeatureQuery& query,
                                                std::uint64_t budget,
                                                std::optional<std::size_t> field_count,
                                                const MapProjection& projection,
                                                std::uint64_t bytes_per_feature, bool wait_mode) {
    // Wait mode passes the query on unchanged and applies no budget, row fitting or thinning.
    if (wait_mode) {
        auto answer = provider.query(query);
        if (auto* e = std::get_if<data::DataError>(&answer)) return error_text(*e);
        auto& a = std::get<data::FeatureQueryResult>(answer);
        ReadResult out;
        // The projection reads the features, so it has to run before they are moved into the
        // result.
        out.view =
            loaded_view(projection, project(projection::cached(projection).get(), a.features), 0);
        out.features = std::move(a.features);
        out.total = a.estimated_total;
        out.skipped = a.unreadable;
        out.complete = a.complete;
        return out;
    }

    // Three quarters of the budget, again without overflow: 1003 gives 250 * 3 + 3 * 3 / 4 = 752.
    const std::uint64_t target = budget / 4 * 3 + budget % 4 * 3 / 4;
    const std::uint64_t limit = query.limit;
    bool probe = false;
    std::variant<data::FeatureQueryResult, data::DataError> first;
    // Nothing is known about the size of a feature yet, so at most 64 are read as a sample to
    // measure.
    if (bytes_per_feature == 0) {
        probe = true;
        first = provider.load_view(
            data::FeatureQuery{query.extent, std::min<std::uint64_t>(limit, 64)}, budget);
    } else if (limit > 0) {
        // A budget of 1000000 gives a target of 750000 and a sized target of 675000; at 500 bytes
        // per feature that asks for 1350, or the limit if lower. At least one is asked for, even
        // when a single feature is expected to exceed the target.
        const std::uint64_t n =
            std::max<std::uint64_t>(1, std::min(limit, sized_target(target) / bytes_per_feature));
        first = provider.query(data::FeatureQuery{query.extent, n});
    } else {
        first = provider.load_view(data::FeatureQuery{query.extent, 0}, budget);
    }
    if (auto* e = std::get_if<data::DataError>(&first)) return error_text(*e);
    data::FeatureQueryResult answer = std::get<data::FeatureQueryResult>(std::move(first));
    std::uint64_t asked = probe ? std::min<std::uint64_t>(limit, 64) : 0;

    // Every feature must fit the whole budget on its own.
    auto check_features = [&](const std::vector<data::Feature>& fs) -> std::optional<std::string> {
        // This runs before any row is dropped, so one oversized feature fails the read even if
        // thinning would have removed it.
        for (const auto& f : fs) {
            if (base::sat_add_u64(64, data::feature_heap_size(f)) > budget)
                return std::string(data::kFeatureOverBudget);
        }
        return std::nullopt;
    };
    // Fits the rows and projects them.
    const SharedProjection built = projection::cached(projection);
    // The order matters: projecting after the rows are fitted makes the geometry list match the
    // features that remain. Rows dropped here also make the answer incomplete.
    auto prepare = [&](data::FeatureQueryResult& a, Projected& view) -> std::optional<std::string> {
        if (auto e = check_features(a.features)) return e;
        auto fitted = fit_rows_to_budget(field_count, budget, a.features);
        if (!fitted) return fitted.error();
        if (*fitted) a.complete = false;
        view = project(built.get(), a.features);
        return std::nullopt;
    };

    Projected view;
    if (auto e = prepare(answer, view)) return *e;

    // A complete sample already is the whole answer, so a second read is made only for an
    // incomplete one.
    if (probe && !answer.complete) {
        const std::size_t count = answer.features.size();
        // Assumed cost when the sample came back empty and there is nothing to divide by.
        std::uint64_t per = 256;
        if (count > 0) {
            const std::uint64_t cost = view.cost();
            // Rounding up errs towards asking for fewer features: 1000 bytes over 64 features
            // counts as 16 each. The minimum of 1 keeps the next division valid.
            per = std::max<std::uint64_t>(1, cost / count + (cost % count != 0 ? 1 : 0));
        }
        std::uint64_t n = std::min(limit, sized_target(target) / per);
        if (limit > 0) n = std::max<std::uint64_t>(n, 1);
        // If the larger read would not exceed the sample, the sample is kept and thinned below
        // where needed. A limit of 0 always ends up here with n and `asked` both 0.
        if (n > asked) {
            // The sample and its geometry are released first, so that they do not occupy memory
            // alongside the second answer.
            answer = data::FeatureQueryResult{};
            view = Projected{};
            auto again = provider.load_view(data::FeatureQuery{query.extent, n}, budget);
            if (auto* e = std::get_if<data::DataError>(&again)) return error_text(*e);
            answer = std::get<data::FeatureQueryResult>(std::move(again));
            if (auto e = prepare(answer, view)) return *e;
        }
    }

    // Thin until the view with its projected geometry fits the target; the
    // projected geometry and its extents keep the features' positions.
    std::uint64_t total = view.cost();
    bool thinned = false;
    // Features differ in size, so one proportional cut may not be enough; the cost is measured
    // again after each pass.
    while (total > target) {
        const std::size_t n = answer.features.size();
        // A lone feature cannot be thinned, so it may use the reserve above the target. With a
        // budget of 1000 and a target of 750, one of 900 is accepted and one of 1100 is an error.
        if (n < 2) {
            if (total <= budget) break;
            return std::string(kProjectedOverBudget);
        }
        // keep = n * target / total, without overflow: total > target, so
        // the quotient is below n.
        const unsigned __int128 k = static_cast<unsigned __int128>(n) * target / total;
        // Ten features costing 800 against a target of 600 keep 7. The upper bound n - 1 makes
        // each pass drop something, so the loop ends; the lower bound never empties the view.
        const std::size_t keep = std::clamp<std::size_t>(static_cast<std::size_t>(k), 1, n - 1);
        features::keep_evenly(answer.features, keep);
        answer.features.shrink_to_fit();
        features::keep_evenly(*view.p.list, keep);
        view.p.list->shrink_to_fit();
        features::keep_evenly(*view.p.extents, keep);
        view.p.extents->shrink_to_fit();
        view.feature_bytes = LayerViewState::measure_features(answer.features);
        view.projected_bytes = LayerViewState::measure_geometries(view.p.list.get());
        answer.complete = false;
        thinned = true;
        total = view.cost();
    }
    if (thinned) {
        // The count from the projection still includes dropped features. One recount after the
        // loop is enough, since the loop itself does not use it.
        view.p.vertices = 0;
        for (const auto& g : *view.p.list)
            if (g) view.p.vertices = base::sat_add_u64(view.p.vertices, line_vertices(*g));
    }
    // The minimum of 1 avoids dividing by zero for an empty view. The figure is rounded up and
    // handed back with the view, in the form read_view takes as `bytes_per_feature`.
    const std::uint64_t count = std::max<std::uint64_t>(1, answer.features.size());
    const std::uint64_t per_feature = total / count + (total % count != 0 ? 1 : 0);

    ReadResult out;
    out.features = std::move(answer.features);
    out.total = answer.estimated_total;
    out.skipped = answer.unreadable;
    out.complete = answer.complete;
    out.view = loaded_view(projection, std::move(view), per_feature);
    return out;
}

}  // namespace orvella::map
