// Buffer: for every input feature the polygon of all places within a
// distance of it, measured on the ground; optionally all of them merged into
// one feature.
#include "analysis/geodesic/buffer.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/runs.hpp"
#include "analysis/vector/params.hpp"
#include "analysis/vector/planar.hpp"
#include "base/cores.hpp"
#include "base/numtext.hpp"

namespace orvella::analysis {
namespace {

// The farthest a buffer reaches, in metres either way.
constexpr double kLimitMetres = 5'000'000.0;

// What one feature gives: its buffer, or for a merged run the buffer's
// polygons in Web Mercator.
struct Buffered {
    std::optional<geom::Geometry> buffer;
    bool merging = false;
    std::vector<planar::Polygon> mercator;
};

// Runs body(range) over [0, count), shared out over the usable processors
// when there is enough work; the first failure of any task is thrown again
// here once all have stopped.
template <class Body>
void for_each_range(std::size_t count, std::size_t grain, const Body& body) {
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto guarded = [&](const tbb::blocked_range<std::size_t>& range) {
        try {
            body(range);
        } catch (...) {
            const std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    const unsigned threads = base::usable_cores();
    if (threads <= 1 || count <= grain) {
        guarded(tbb::blocked_range<std::size_t>(0, count));
    } else {
        tbb::task_arena arena(static_cast<int>(threads));
        arena.execute(
            [&] { tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain), guarded); });
    }
    if (failure) std::rethrow_exception(failure);
}

// The buffer of every row's geometry, in row order.
std::vector<Buffered> buffered_rows(const std::vector<data::Feature>& features,
                                    const std::vector<std::uint64_t>& rows, double metres,
                                    bool merged) {
    std::vector<Buffered> out(rows.size());
    // Small runs do not pay for the threads.
    constexpr std::size_t kRowsPerTask = 64;
    for_each_range(rows.size(), kRowsPerTask, [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const data::Feature& feature = features[rows[i]];
            if (!feature.geometry) continue;
            std::optional<geom::Geometry> buffer =
                geodesic::geodesic_buffer(*feature.geometry, metres);
            if (buffer && merged) {
                out[i].merging = true;
                out[i].mercator = mercator_polygons(std::get<geom::MultiPolygon>(buffer->value));
            } else {
                out[i].buffer = std::move(buffer);
            }
        }
    });
    return out;
}

class Roots {
  public:
    explicit Roots(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
    std::size_t find(std::size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    void join(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

  private:
    std::vector<std::size_t> parent_;
};

geom::Extent bounds_of(const planar::Polygon& polygon) {
    geom::Extent out;
    for (const geom::Coord c : polygon.outer) out.include(c);
    return out;
}

// The polygons in groups whose bounds touch or overlap, directly or through
// other members; two polygons of different groups share no point, so each
// group can be merged on its own. Bounds are met on a grid of cells twice
// the typical polygon's size. A group may hold polygons that touch nothing
// (a crowded cell, or too many large polygons to compare, is taken as one
// group), which costs time but never changes the union.
std::vector<std::vector<std::size_t>> touching_groups(std::span<const planar::Polygon> polygons) {
    const std::size_t n = polygons.size();
    std::vector<geom::Extent> bounds(n);
    std::vector<double> sizes;
    sizes.reserve(n);
    geom::Extent all;
    for (std::size_t i = 0; i < n; ++i) {
        bounds[i] = bounds_of(polygons[i]);
        const geom::Extent& b = bounds[i];
        if (b.is_empty() || !std::isfinite(b.max_x - b.min_x) || !std::isfinite(b.max_y - b.min_y))
            continue;
        all.include(b);
        sizes.push_back(std::max(b.max_x - b.min_x, b.max_y - b.min_y));
    }
    Roots roots(n);
    const auto one_group = [&] {
        std::vector<std::size_t> every(n);
        std::iota(every.begin(), every.end(), 0);
        return std::vector<std::vector<std::size_t>>{std::move(every)};
    };
    if (sizes.empty()) return one_group();
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    const double cell = 2.0 * sizes[sizes.size() / 2];
    if (!(cell > 0.0) || !std::isfinite(cell)) return one_group();

    // Each polygon of few cells is listed under every cell it covers; the
    // others are compared with every polygon.
    constexpr double kMostCellsEach = 16;
    constexpr std::size_t kMostInCell = 256;
    constexpr double kMostComparisons = 5e7;
    struct Entry {
        std::uint64_t cell;
        std::size_t polygon;
    };
    std::vector<Entry> entries;
    entries.reserve(n * 2);
    std::vector<std::size_t> large;
    const auto column = [&](double x) { return std::floor((x - all.min_x) / cell); };
    const auto row = [&](double y) { return std::floor((y - all.min_y) / cell); };
    for (std::size_t i = 0; i < n; ++i) {
        const geom::Extent& b = bounds[i];
        if (b.is_empty() || !std::isfinite(b.max_x - b.min_x) || !std::isfinite(b.max_y - b.min_y))
            continue;
        const double c0 = column(b.min_x), c1 = column(b.max_x);
        const double r0 = row(b.min_y), r1 = row(b.max_y);
        if ((c1 - c0 + 1) * (r1 - r0 + 1) > kMostCellsEach || c1 >= double(1u << 31) ||
            r1 >= double(1u << 31)) {
            large.push_back(i);
            continue;
        }
        for (double c = c0; c <= c1; ++c) {
            for (double r = r0; r <= r1; ++r)
                entries.push_back({(std::uint64_t(c) << 32) | std::uint64_t(r), i});
        }
    }
    if (double(large.size()) * double(n) > kMostComparisons) return one_group();
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.cell < b.cell; });
    for (std::size_t start = 0; start < entries.size();) {
        std::size_t end = start + 1;
        while (end < entries.size() && entries[end].cell == entries[start].cell) ++end;
        const bool crowded = end - start > kMostInCell;
        for (std::size_t i = start; i < end; ++i) {
            for (std::size_t j = i + 1; j < end; ++j) {
                const std::size_t a = entries[i].polygon;
                const std::size_t b = entries[j].polygon;
                if (crowded || bounds[a].touches_or_overlaps(bounds[b])) roots.join(a, b);
            }
            if (crowded) {
                for (std::size_t j = start + 1; j < end; ++j)
                    roots.join(entries[start].polygon, entries[j].polygon);
                break;
            }
        }
        start = end;
    }
    for (const std::size_t big : large) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i != big && bounds[big].touches_or_overlaps(bounds[i])) roots.join(big, i);
        }
    }
    // A polygon without usable bounds stays alone; the union leaves it out.
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> group_of(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t root = roots.find(i);
        if (group_of[root] == n) {
            group_of[root] = groups.size();
            groups.emplace_back();
        }
        groups[group_of[root]].push_back(i);
    }
    return groups;
}

// The union of all polygons: each group of touching ones merged on its own,
// the groups shared out over the processors.
planar::MultiPolygon merged_polygons(std::vector<planar::Polygon> polygons) {
    const std::vector<std::vector<std::size_t>> groups = touching_groups(polygons);
    std::vector<planar::MultiPolygon> merged(groups.size());
    for_each_range(groups.size(), 1, [&](const tbb::blocked_range<std::size_t>& range) {
        std::vector<planar::Polygon> members;
        for (std::size_t g = range.begin(); g != range.end(); ++g) {
            members.clear();
            for (const std::size_t i : groups[g]) members.push_back(std::move(polygons[i]));
            merged[g] = union_polygons(members);
        }
    });
    planar::MultiPolygon out;
    for (planar::MultiPolygon& group : merged) {
        for (planar::Polygon& polygon : group.polygons) out.polygons.push_back(std::move(polygon));
    }
    return out;
}

}  // namespace

base::Result<ToolOutput> run_buffer(ToolHost& host, const nlohmann::json& params) {
    auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(std::move(layer.error()));
    const data::Dataset& input = **layer;

    const std::optional<double> distance = param_number(params, "distance");
    if (!distance) return base::fail("Distance must be a number");
    const std::string units = param_text(params, "units");
    auto metres = distance_in_metres(*distance, units);
    if (!metres) return base::fail(std::move(metres.error()));
    if (std::fabs(*metres) > kLimitMetres)
        return base::fail("Distance is too large (limit 5000 km)");

    data::Dataset out(output_name(params, input.name + "_Buffer"), geom::GeometryType::Polygon,
                      input.fields);
    const bool merged = param_text(params, "dissolve") == "All";
    const std::vector<std::uint64_t> rows = target_rows(host, params, "input", input);
    std::vector<Buffered> buffers = buffered_rows(input.features(), rows, *metres, merged);

    const std::vector<data::Feature>& features = input.features();
    std::vector<planar::Polygon> merging;
    bool any_merged = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Buffered& made = buffers[i];
        if (made.buffer) {
            out.push_feature(std::move(made.buffer), features[rows[i]].attrs);
        } else if (made.merging) {
            any_merged = true;
            for (planar::Polygon& polygon : made.mercator) merging.push_back(std::move(polygon));
        }
    }
    buffers.clear();
    if (any_merged) {
        out.fields.clear();
        planar::MultiPolygon all = merged_polygons(std::move(merging));
        // Polygon by polygon, each planar one dropped once mapped back, so
        // the outline is held once rather than twice.
        geom::MultiPolygon lonlat;
        lonlat.polygons.reserve(all.polygons.size());
        for (planar::Polygon& polygon : all.polygons) {
            std::vector<geom::Polygon> back = lonlat_polygons(std::span(&polygon, 1));
            lonlat.polygons.push_back(std::move(back.front()));
            polygon = {};
        }
        if (!lonlat.polygons.empty()) out.push_feature(geom::Geometry(std::move(lonlat)), {});
    }

    std::string message = "Buffer: " + std::to_string(out.feature_count()) + " features at " +
                          base::plain_number(*distance) + " " +
                          (units.empty() ? std::string("Kilometers") : units);
    return ToolOutput{{std::move(message)}, NewLayer{std::move(out)}};
}

}  // namespace orvella::analysis
