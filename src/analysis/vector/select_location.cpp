#include "analysis/vector/select_location.hpp"

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/geodesic/buffer.hpp"
#include "analysis/parallel.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/join.hpp"
#include "analysis/vector/params.hpp"
#include "analysis/vector/planar.hpp"
#include "base/cores.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis {
namespace select_location {
namespace {

// A number, or a trimmed decimal text; anything else, and anything that is
// not finite or not above 0, searches no distance.
double distance_of(const nlohmann::json& params) {
    const std::optional<double> value = param_number(params, "distance");
    return value && *value > 0 ? *value : 0.0;
}

base::Result<double> search_metres(const nlohmann::json& params) {
    return reach_in_metres(distance_of(params), param_text(params, "units"));
}

// The bounds as the plane sees them, latitudes clamped as the projection
// clamps them: places beyond the limit meet on the plane's edge, so they
// must stay candidates for each other.
geom::Extent plane_bounds(geom::Extent e) {
    if (e.is_empty()) return e;
    e.min_y = std::clamp(e.min_y, -geom::kWebMercatorMaxLat, geom::kWebMercatorMaxLat);
    e.max_y = std::clamp(e.max_y, -geom::kWebMercatorMaxLat, geom::kWebMercatorMaxLat);
    return e;
}

// Whether every coordinate is finite. GEOS cannot place one that is not (a
// longitude past every double once in the plane, say), and some of its tests
// leak memory when they give up on one.
bool all_finite(const planar::Shape& shape) {
    const auto finite = [](const std::vector<geom::Coord>& coords) {
        return std::all_of(coords.begin(), coords.end(),
                           [](geom::Coord c) { return geom::is_finite(c); });
    };
    return std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, planar::Point>) {
                return geom::is_finite(value);
            } else if constexpr (std::is_same_v<T, planar::MultiPoint>) {
                return finite(value.points);
            } else if constexpr (std::is_same_v<T, planar::Lines>) {
                return std::all_of(value.lines.begin(), value.lines.end(), finite);
            } else {
                return std::all_of(value.polygons.begin(), value.polygons.end(),
                                   [&](const planar::Polygon& polygon) {
                                       return finite(polygon.outer) &&
                                              std::all_of(polygon.holes.begin(),
                                                          polygon.holes.end(), finite);
                                   });
            }
        },
        shape);
}

bool valid(const planar::Geometry& geometry) {
    const auto answer = planar::is_valid(geometry);
    return answer && *answer;
}

// What a selecting shape is tested as: the shape itself, or, when GEOS finds
// it invalid (a ring crossing itself, a coordinate past every finite one),
// the parts of its repair, each tested apart since a mixed collection is no
// input for every test. None when GEOS can make nothing valid of it.
std::optional<std::vector<planar::Shape>> testable_parts(const geom::Geometry& geometry) {
    planar::Shape shape = usable_shape(mercator_geometry(geometry));
    if (!all_finite(shape)) return std::nullopt;
    auto made = planar::to_geos(shape);
    if (!made) return std::nullopt;
    std::vector<planar::Shape> parts;
    if (valid(*made)) {
        parts.push_back(std::move(shape));
        return parts;
    }
    auto repaired = planar::make_valid(*made);
    if (!repaired || !valid(*repaired)) return std::nullopt;
    auto polygons = planar::polygons_of(*repaired);
    auto lines = planar::lines_of(*repaired);
    auto points = planar::points_of(*repaired);
    if (!polygons || !lines || !points) return std::nullopt;
    if (!polygons->polygons.empty()) parts.emplace_back(std::move(*polygons));
    if (!lines->lines.empty()) parts.emplace_back(std::move(*lines));
    if (!points->points.empty()) parts.emplace_back(std::move(*points));
    return parts;
}

// One selecting feature as it is tested: one or more placings of its shape.
struct Built {
    std::vector<std::pair<geom::Extent, std::vector<planar::Shape>>> placings;
    bool skipped = false;
};

Built build_selecting(const geom::Geometry& own, double metres) {
    std::optional<geom::Geometry> grown;
    if (metres > 0) grown = geodesic::geodesic_buffer(own, metres);
    const geom::Geometry& chosen = grown ? *grown : own;
    Built out;
    auto parts = testable_parts(chosen);
    if (!parts) {
        out.skipped = true;
        return out;
    }
    const geom::Extent extent = chosen.extent();
    out.placings.emplace_back(plane_bounds(extent), std::move(*parts));
    // A buffer drawn across the antimeridian runs on past longitude 180 (or
    // -180); the places it covers there are written from the other end.
    if (extent.is_empty()) return out;
    for (const double turn : {-360.0, 360.0}) {
        if (turn < 0 ? !(extent.max_x > 180) : !(extent.min_x < -180)) continue;
        const geom::Geometry across = geom::map_coords(chosen, [turn](geom::Coord c) {
            return geom::Coord{c.x + turn, c.y};
        });
        if (auto moved = testable_parts(across))
            out.placings.emplace_back(plane_bounds(across.extent()), std::move(*moved));
    }
    return out;
}

// Every selecting placing with its bounds, and the shapes they test with.
struct Selecting {
    struct Entry {
        geom::Extent bounds;
        std::uint32_t first = 0;  // into parts
        std::uint32_t count = 0;
    };
    std::vector<Entry> entries;
    std::vector<planar::Shape> parts;
    std::uint64_t skipped = 0;
};

Selecting selecting_shapes(const data::Dataset& layer, const std::vector<std::uint64_t>& rows,
                           double metres, unsigned threads) {
    const std::vector<data::Feature>& features = layer.features();
    std::vector<Built> built(rows.size());
    // A geodesic buffer is far more work than a copy into the plane.
    for_each_index(rows.size(), threads, metres > 0 ? 1 : 64, [&](std::size_t i) {
        if (const auto& geometry = features[rows[i]].geometry)
            built[i] = build_selecting(*geometry, metres);
    });
    Selecting out;
    for (Built& one : built) {
        out.skipped += one.skipped ? 1 : 0;
        for (auto& [bounds, parts] : one.placings) {
            out.entries.push_back({bounds, static_cast<std::uint32_t>(out.parts.size()),
                                   static_cast<std::uint32_t>(parts.size())});
            for (planar::Shape& part : parts) out.parts.push_back(std::move(part));
        }
    }
    return out;
}

// One thread's prepared selecting parts, made on first use: a prepared GEOS
// geometry builds its indexes lazily, so threads never share one.
struct ThreadParts {
    std::vector<std::optional<planar::Prepared>> prepared;
    std::vector<std::uint8_t> tried;
    std::vector<std::uint32_t> nearby;

    const planar::Prepared* get(const std::vector<planar::Shape>& parts, std::uint32_t i) {
        if (tried.empty()) {
            tried.assign(parts.size(), 0);
            prepared.resize(parts.size());
        }
        if (!tried[i]) {
            tried[i] = 1;
            if (auto made = planar::to_geos(parts[i])) {
                if (auto ready = planar::Prepared::make(std::move(*made)))
                    prepared[i] = std::move(*ready);
            }
        }
        return prepared[i] ? &*prepared[i] : nullptr;
    }
};

enum class Outcome : std::uint8_t { NoGeometry, Apart, Meets, Unanswered };

// Whether the feature meets a selecting shape. A test GEOS refuses is tried
// once more with the feature's repaired shape; a feature that still leaves a
// test unanswered, and meets none of the others, is Unanswered, as is one
// near a selecting shape with a coordinate that is not finite.
Outcome test(const data::Feature& feature, const Selecting& selecting,
             const std::optional<spatial_join::GridIndex>& grid, ThreadParts& mine) {
    if (!feature.geometry) return Outcome::NoGeometry;
    const geom::Extent bounds = plane_bounds(feature.geometry->extent());
    std::vector<std::uint32_t>& nearby = mine.nearby;
    if (grid) {
        grid->candidates(bounds, nearby);
    } else {
        nearby.resize(selecting.entries.size());
        std::iota(nearby.begin(), nearby.end(), 0u);
    }
    planar::Geometry shape;
    planar::Geometry repaired;
    const planar::Geometry* current = nullptr;
    bool unanswered = false;
    for (const std::uint32_t i : nearby) {
        const Selecting::Entry& entry = selecting.entries[i];
        if (!entry.bounds.touches_or_overlaps(bounds)) continue;
        if (!current) {
            const planar::Shape plane = usable_shape(mercator_geometry(*feature.geometry));
            if (!all_finite(plane)) return Outcome::Unanswered;
            auto made = planar::to_geos(plane);
            if (!made) return Outcome::Unanswered;
            shape = std::move(*made);
            current = &shape;
        }
        for (std::uint32_t p = entry.first; p < entry.first + entry.count; ++p) {
            const planar::Prepared* part = mine.get(selecting.parts, p);
            if (!part) continue;
            auto answer = part->intersects(*current);
            if (!answer && current == &shape) {
                if (auto fixed = planar::make_valid(shape)) {
                    repaired = std::move(*fixed);
                    current = &repaired;
                    answer = part->intersects(*current);
                }
            }
            if (!answer) {
                unanswered = true;
            } else if (*answer) {
                return Outcome::Meets;
            }
        }
    }
    return unanswered ? Outcome::Unanswered : Outcome::Apart;
}

std::vector<Outcome> outcomes(const data::Dataset& input, const Selecting& selecting,
                              unsigned threads) {
    std::vector<geom::Extent> bounds;
    bounds.reserve(selecting.entries.size());
    for (const Selecting::Entry& entry : selecting.entries) bounds.push_back(entry.bounds);
    const std::optional<spatial_join::GridIndex> grid = spatial_join::GridIndex::build(bounds);

    const std::vector<data::Feature>& features = input.features();
    std::vector<Outcome> out(features.size(), Outcome::NoGeometry);
    tbb::enumerable_thread_specific<ThreadParts> parts;
    for_each_index(features.size(), threads, 16, [&](std::size_t i) {
        out[i] = test(features[i], selecting, grid, parts.local());
    });
    return out;
}

}  // namespace

base::Result<ToolOutput> run(ToolHost& host, const nlohmann::json& params, unsigned threads) {
    auto input = layer_param(host, params, "input");
    if (!input) return base::fail(std::move(input.error()));
    auto select = layer_param(host, params, "select");
    if (!select) return base::fail(std::move(select.error()));
    const auto metres = search_metres(params);
    if (!metres) return base::fail(metres.error());
    const bool invert = param_text(params, "invert") == "Yes";
    if (threads == 0) threads = base::usable_cores();

    const Selecting selecting =
        selecting_shapes(**select, target_rows(host, params, "select", **select), *metres, threads);
    const std::vector<Outcome> tested = outcomes(**input, selecting, threads);

    Selection selection{(*input)->name, {}};
    std::uint64_t skipped = selecting.skipped;
    for (std::size_t i = 0; i < tested.size(); ++i) {
        const bool chosen =
            (tested[i] == Outcome::Meets && !invert) || (tested[i] == Outcome::Apart && invert);
        if (chosen) selection.rows.push_back(i);
        if (tested[i] == Outcome::Unanswered) ++skipped;
    }
    std::string message = with_skipped_outlines(
        "Selected " + std::to_string(selection.rows.size()) + " features in " + selection.layer,
        skipped);
    return ToolOutput{{std::move(message)}, std::move(selection)};
}

}  // namespace select_location

base::Result<ToolOutput> run_select_by_location(ToolHost& host, const nlohmann::json& params) {
    return select_location::run(host, params, 0);
}

}  // namespace orvella::analysis
