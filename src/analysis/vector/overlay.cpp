// Clip and Erase: the parts of a layer's features inside, or outside, the
// merged polygons of a second layer. The overlay is done in Web Mercator
// metres. The merged area is split into its polygons and indexed, so a
// feature meets only the polygons near it: one far from all of them is
// decided by its box, one inside a single polygon keeps its outline without
// any overlay, and only a feature across a boundary is intersected (or
// subtracted), with just the polygons it meets. Features are independent and
// are shared out over the usable cores; the output keeps the input's order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/parallel.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/join.hpp"
#include "analysis/vector/params.hpp"
#include "analysis/vector/planar.hpp"
#include "base/cores.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis {
namespace {

enum class Mode { Clip, Erase };

// The merged clip or erase area as separate polygons, indexed by their boxes.
class Area {
  public:
    explicit Area(planar::MultiPolygon merged) : parts_(std::move(merged.polygons)) {
        extents_.reserve(parts_.size());
        for (const planar::Polygon& part : parts_) extents_.push_back(polygon_bounds(part));
        grid_ = spatial_join::GridIndex::build(extents_);
    }

    std::size_t size() const { return parts_.size(); }
    const planar::Polygon& part(std::size_t i) const { return parts_[i]; }

    // The polygons whose boxes meet the extent, ascending.
    void near(const geom::Extent& extent, std::vector<std::uint32_t>& out) const {
        out.clear();
        if (grid_) {
            grid_->candidates(extent, out);
            std::erase_if(
                out, [&](std::uint32_t i) { return !extents_[i].touches_or_overlaps(extent); });
            return;
        }
        for (std::size_t i = 0; i < extents_.size(); ++i) {
            if (extents_[i].touches_or_overlaps(extent))
                out.push_back(static_cast<std::uint32_t>(i));
        }
    }

  private:
    std::vector<planar::Polygon> parts_;
    std::vector<geom::Extent> extents_;
    std::optional<spatial_join::GridIndex> grid_;
};

// The area's polygons in GEOS form, prepared, made on first use by the one
// thread that holds this: GEOS fills a prepared geometry's indexes lazily, so
// threads never share one.
class PreparedParts {
  public:
    explicit PreparedParts(const Area& area) : area_(area), parts_(area.size()) {}

    // None when GEOS refuses the polygon (it then relates to nothing).
    const planar::Prepared* get(std::uint32_t i) {
        Slot& slot = parts_[i];
        if (!slot.tried) {
            slot.tried = true;
            if (auto made = planar::to_geos(area_.part(i))) {
                if (auto prepared = planar::Prepared::make(std::move(*made)))
                    slot.prepared.emplace(std::move(*prepared));
            }
        }
        return slot.prepared ? &*slot.prepared : nullptr;
    }

  private:
    struct Slot {
        bool tried = false;
        std::optional<planar::Prepared> prepared;
    };
    const Area& area_;
    std::vector<Slot> parts_;
};

// What one input feature gives: a geometry, nothing, or nothing because GEOS
// refused its outline even after repair.
struct Outcome {
    std::optional<geom::Geometry> geometry;
    bool refused = false;
};

Outcome refusal() {
    return Outcome{std::nullopt, true};
}

std::vector<planar::Polygon> usable_polygons(const geom::MultiPolygon& polygons) {
    std::vector<planar::Polygon> out;
    for (planar::Polygon& polygon : mercator_polygons(polygons)) {
        if (auto kept = usable_polygon(std::move(polygon))) out.push_back(std::move(*kept));
    }
    return out;
}

// Lines with only their finite vertices; those left with fewer than two
// vertices cannot be clipped and are dropped.
std::vector<planar::Line> usable_lines(const geom::MultiLineString& lines) {
    const planar::Shape shape = mercator_geometry(geom::Geometry(lines));
    std::vector<planar::Line> out = finite_lines(std::get<planar::Lines>(shape).lines);
    std::erase_if(out, [](const planar::Line& line) { return line.size() < 2; });
    return out;
}

geom::Extent extent_of(const std::vector<planar::Line>& lines) {
    geom::Extent out;
    for (const planar::Line& line : lines) {
        for (const geom::Coord c : line) out.include(c);
    }
    return out;
}

geom::Extent extent_of(const std::vector<planar::Polygon>& polygons) {
    geom::Extent out;
    for (const planar::Polygon& polygon : polygons) out.include(polygon_bounds(polygon));
    return out;
}

std::optional<geom::Geometry> lonlat_lines_geometry(std::span<const planar::Line> lines) {
    std::vector<geom::Line> back = lonlat_lines(lines);
    if (back.empty()) return std::nullopt;
    return geom::Geometry(geom::MultiLineString{std::move(back)});
}

// The overlay of one feature against the area: which of the area's polygons
// it meets, and whether one of them covers it.
class FeatureWork {
  public:
    FeatureWork(const Area& area, Mode mode) : area_(area), mode_(mode), prepared_(area) {}

    Outcome feature(const geom::Geometry& geometry) {
        if (mode_ == Mode::Erase) {
            const auto* polygons = std::get_if<geom::MultiPolygon>(&geometry.value);
            if (!polygons) return {};
            return polygonal(*polygons);
        }
        return std::visit(
            [&](const auto& value) -> Outcome {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, geom::Point>) {
                    return points(std::span<const geom::Coord>(&value.c, 1));
                } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                    return points(value.points);
                } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                    return lines(value);
                } else {
                    return polygonal(value);
                }
            },
            geometry.value);
    }

  private:
    // How a shape lies against the area.
    struct Placement {
        std::vector<std::uint32_t> meets;  // the polygons it shares a point with
        bool covered = false;              // inside one of them, boundary included
        bool unsure = false;               // GEOS could not tell: overlay with all near
    };

    Placement place(const planar::Geometry& shape, const geom::Extent& extent) {
        Placement out;
        area_.near(extent, near_);
        for (const std::uint32_t i : near_) {
            const planar::Prepared* part = prepared_.get(i);
            if (!part) continue;
            const auto meets = part->intersects(shape);
            if (!meets) {
                out.unsure = true;
                out.meets.push_back(i);
                continue;
            }
            if (!*meets) continue;
            out.meets.push_back(i);
            if (out.unsure || out.covered) continue;
            const auto covers = part->covers(shape);
            if (!covers) {
                out.unsure = true;
            } else if (*covers) {
                out.covered = true;
            }
        }
        if (out.unsure) out.covered = false;
        return out;
    }

    // The area's polygons at those positions as one GEOS multipolygon; they
    // come from one union, so together they are valid.
    base::Result<planar::Geometry> area_of(const std::vector<std::uint32_t>& parts) {
        planar::MultiPolygon some;
        some.polygons.reserve(parts.size());
        for (const std::uint32_t i : parts) some.polygons.push_back(area_.part(i));
        return planar::to_geos(some);
    }

    base::Result<planar::Geometry> overlay(const planar::Geometry& shape,
                                           const planar::Geometry& area) const {
        return mode_ == Mode::Clip ? planar::intersection(shape, area)
                                   : planar::difference(shape, area);
    }

    // The overlay, retried on GEOS's repair of the shape when GEOS refuses it
    // (a ring crossing itself, say); none when it still refuses.
    std::optional<planar::Geometry> overlay_repaired(const planar::Geometry& shape,
                                                     const std::vector<std::uint32_t>& parts) {
        // One polygon met (the usual case) is overlaid as already made for
        // its tests, not built again for every feature.
        const planar::Prepared* one = parts.size() == 1 ? prepared_.get(parts.front()) : nullptr;
        base::Result<planar::Geometry> built = planar::Geometry{};
        if (!one) {
            built = area_of(parts);
            if (!built) return std::nullopt;
        }
        const planar::Geometry& area = one ? one->geometry() : *built;
        if (auto done = overlay(shape, area)) return std::move(*done);
        auto repaired = planar::make_valid(shape);
        if (!repaired) return std::nullopt;
        if (auto done = overlay(*repaired, area)) return std::move(*done);
        return std::nullopt;
    }

    // The points the area covers, boundary included, with their own
    // longitude and latitude: one is a Point, several a MultiPoint.
    Outcome points(std::span<const geom::Coord> input) {
        std::vector<geom::Coord> kept;
        for (const geom::Coord c : input) {
            // A point without a place lies in no area (and GEOS is not
            // handed coordinates it cannot order).
            if (!geom::is_finite(c)) continue;
            const planar::Point p = geom::web_mercator_forward(c.x, c.y);
            geom::Extent extent;
            extent.include(p);
            area_.near(extent, near_);
            if (near_.empty()) continue;
            auto shape = planar::to_geos(p);
            if (!shape) continue;
            for (const std::uint32_t i : near_) {
                const planar::Prepared* part = prepared_.get(i);
                if (!part) continue;
                if (auto covers = part->covers(*shape); covers && *covers) {
                    kept.push_back(c);
                    break;
                }
            }
        }
        if (kept.empty()) return {};
        if (kept.size() == 1) return {geom::Geometry(geom::Point{kept.front()})};
        return {geom::Geometry(geom::MultiPoint{std::move(kept)})};
    }

    Outcome lines(const geom::MultiLineString& value) {
        std::vector<planar::Line> plane = usable_lines(value);
        if (plane.empty()) return {};
        const geom::Extent extent = extent_of(plane);
        area_.near(extent, near_);
        if (near_.empty()) return {};
        auto shape = planar::to_geos(planar::Lines{plane});
        if (!shape) return refusal();
        const Placement placement = place(*shape, extent);
        if (placement.meets.empty()) return {};
        if (placement.covered) return {lonlat_lines_geometry(plane)};
        auto done = overlay_repaired(*shape, placement.meets);
        if (!done) return refusal();
        auto pieces = planar::lines_of(*done);
        if (!pieces) return refusal();
        return {lonlat_lines_geometry(pieces->lines)};
    }

    Outcome polygonal(const geom::MultiPolygon& value) {
        std::vector<planar::Polygon> plane = usable_polygons(value);
        if (plane.empty()) return {};
        const bool erase = mode_ == Mode::Erase;
        geom::Extent extent = extent_of(plane);
        area_.near(extent, near_);
        if (near_.empty() && !erase) return {};
        auto shape = planar::to_geos(planar::MultiPolygon{plane});
        if (!shape) return refusal();
        // The shortcuts below hand back the feature's own rings: an outline
        // crossing itself is repaired first, as an overlay would repair it.
        if (const auto valid = planar::is_valid(*shape); !valid || !*valid) {
            auto fixed = planar::make_valid(*shape);
            if (!fixed) return refusal();
            auto pieces = planar::polygons_of(*fixed);
            if (!pieces) return refusal();
            plane = std::move(pieces->polygons);
            if (plane.empty()) return {};
            shape = std::move(fixed);
            extent = extent_of(plane);
            area_.near(extent, near_);
        }
        if (near_.empty()) return {erase ? lonlat_multipolygon(plane) : std::nullopt};
        const Placement placement = place(*shape, extent);
        if (placement.meets.empty()) return {erase ? lonlat_multipolygon(plane) : std::nullopt};
        if (placement.covered) return {erase ? std::nullopt : lonlat_multipolygon(plane)};
        auto done = overlay_repaired(*shape, placement.meets);
        if (!done) return refusal();
        auto pieces = planar::polygons_of(*done);
        if (!pieces) return refusal();
        return {lonlat_multipolygon(pieces->polygons)};
    }

    const Area& area_;
    Mode mode_;
    PreparedParts prepared_;
    std::vector<std::uint32_t> near_;
};

// Every row's outcome, in row order, worked out over the usable cores; a
// failure in any thread is raised again here once all have stopped.
std::vector<Outcome> outcomes(const data::Dataset& input, const std::vector<std::uint64_t>& rows,
                              const Area& area, Mode mode) {
    std::vector<Outcome> out(rows.size());
    const std::vector<data::Feature>& features = input.features();
    const unsigned threads = base::usable_cores();
    // Whole runs of rows per task, so each task prepares the area's polygons
    // it needs once for many features.
    const std::size_t runs =
        std::max<std::size_t>(1, std::min<std::size_t>(rows.size(), std::size_t{threads} * 16));
    const std::size_t per_run = (rows.size() + runs - 1) / runs;
    parallel_runs(runs, threads, [&](std::size_t r) {
        FeatureWork work(area, mode);
        const std::size_t end = std::min(rows.size(), (r + 1) * per_run);
        for (std::size_t i = r * per_run; i < end; ++i) {
            const data::Feature& feature = features[rows[i]];
            if (feature.geometry) out[i] = work.feature(*feature.geometry);
        }
    });
    return out;
}

base::Result<ToolOutput> run_overlay(ToolHost& host, const nlohmann::json& params, Mode mode) {
    const bool clip = mode == Mode::Clip;
    auto input = layer_param(host, params, "input");
    if (!input) return base::fail(std::move(input.error()));
    const data::Dataset& layer = **input;
    auto merged = layer_polygons_union(host, params, clip ? "clip" : "erase");
    if (!merged) return base::fail(std::move(merged.error()));

    data::Dataset out(output_name(params, layer.name + (clip ? "_Clip" : "_Erase")),
                      clip ? layer.geometry_type : geom::GeometryType::Polygon, layer.fields);
    const std::vector<std::uint64_t> rows = target_rows(host, params, "input", layer);
    const Area area(std::move(*merged));
    std::vector<Outcome> results = outcomes(layer, rows, area, mode);

    const std::vector<data::Feature>& features = layer.features();
    std::size_t refused = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Outcome& result = results[i];
        if (result.refused) ++refused;
        if (!result.geometry) continue;
        out.add_feature(std::move(result.geometry), features[rows[i]].attrs);
    }
    const std::string count = std::to_string(out.feature_count());
    std::string message = with_skipped_outlines(
        clip ? "Clip: " + count + " features kept" : "Erase: " + count + " features remain",
        refused);
    return ToolOutput{{std::move(message)}, NewLayer{std::move(out)}};
}

}  // namespace

base::Result<ToolOutput> run_clip(ToolHost& host, const nlohmann::json& params) {
    return run_overlay(host, params, Mode::Clip);
}

base::Result<ToolOutput> run_erase(ToolHost& host, const nlohmann::json& params) {
    return run_overlay(host, params, Mode::Erase);
}

}  // namespace orvella::analysis
