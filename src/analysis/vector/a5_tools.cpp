// A5 Grid and Aggregate Points to A5: the cells of one resolution over the
// map view, a layer or the world, and a point layer counted by the cells
// that hold its points.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/parallel.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/a5_cells.hpp"
#include "analysis/vector/a5_points.hpp"
#include "analysis/vector/cells.hpp"
#include "analysis/vector/params.hpp"
#include "base/cores.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::analysis {
namespace {
namespace a5_tools {

// Text beyond 63 characters is cut to fit the buffer.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The features a tool works on: the selected rows (past-the-end ones passed
// over), else every row; features without geometry passed over.
std::vector<const data::Feature*> chosen_features(ToolHost& host, const data::Dataset& layer,
                                                  const std::string& name) {
    // The pointers lead into the layer's own feature list, so they hold only while that list is
    // unchanged. A selection whose rows are all passed over gives an empty list, not the whole
    // layer.
    const std::vector<data::Feature>& features = layer.features();
    std::vector<const data::Feature*> out;
    const std::span<const std::uint64_t> selected = host.selected_ids(name);
    const auto take = [&](std::uint64_t row) {
        if (row < features.size() && features[static_cast<std::size_t>(row)].geometry) {
            out.push_back(&features[static_cast<std::size_t>(row)]);
        }
    };
    if (selected.empty()) {
        for (std::size_t row = 0; row < features.size(); ++row) take(row);
    } else {
        for (const std::uint64_t row : selected) take(row);
    }
    return out;
}

// How many cells of resolution r a cell stands for (the world cell all of
// them).
std::uint64_t cells_below(a5::CellId id, int r) {
    // The share is a whole-number division of the two cell counts: a cell already at r counts as
    // 1, and one finer than r as 0 wherever its level has more cells.
    const std::optional<int> level = a5::resolution(id);
    if (!level || *level < 0) return a5::cell_count(r);
    const std::uint64_t own = a5::cell_count(*level);
    return own == 0 ? 0 : a5::cell_count(r) / own;
}

// Adds the cells of resolution r that a cover entry stands for.
base::Result<void> expand_into(std::unordered_set<a5::CellId>& set, a5::CellId id, int r) {
    // A cover may hold coarser cells that stand for many at r. The set drops repeats, so cells
    // shared by neighbouring polygons are kept once.
    if (a5::resolution(id) == r) {
        set.insert(id);
        return {};
    }
    auto children = a5::children(id, r);
    if (!children) return base::fail(children.error());
    set.insert(children->begin(), children->end());
    return {};
}

// Only the outer ring is judged, and the test for an empty polygon must come first because front()
// needs a ring.
bool usable_polygon_part(const geom::Polygon& polygon) {
    return !polygon.empty() && a5_usable_outline(polygon.front());
}

// What cover_cells is to fill, with the number of polygon parts left out on the way, which the
// closing message reports.
struct Area {
    std::vector<geom::Polygon> polygons;
    std::uint64_t skipped = 0;
};

base::Result<Area> map_extent_area(ToolHost& host) {
    const MapView view = host.map_view();
    if (!view.usable) return base::fail("There's no map view to fill; choose World or Input Layer");
    const auto box =
        clamp_to_globe(geom::Extent{view.min_lon, view.min_lat, view.max_lon, view.max_lat});
    if (!box) return base::fail("The map view " + std::string(kA5GlobeText));
    Area area;
    // A polygon of one ring without holes. Its sides are stepped by a degree or less, up to 720
    // steps.
    area.polygons.push_back({lonlat_rect_ring(*box)});
    return area;
}

// Polygon features are covered by their own parts, while the features of other types are covered
// together by one box round them all.
base::Result<Area> input_layer_area(ToolHost& host, const nlohmann::json& params) {
    const std::string name = param_text(params, "input");
    // Messages show at most the first 40 characters of the name given.
    const std::string shown(base::text::first_chars(name, 40));
    const data::Dataset* layer = host.layer_by_name(name);
    if (!layer) return base::fail("No layer named " + shown);
    Area area;
    geom::Extent others = geom::Extent::empty();
    for (const data::Feature* feature : chosen_features(host, *layer, name)) {
        const auto* parts = std::get_if<geom::MultiPolygon>(&feature->geometry->value);
        if (!parts) {
            const geom::Extent e = feature->geometry->extent();
            // An empty extent has no real bounds to add and would say nothing about where the
            // layer lies.
            if (!e.is_empty()) others.include(e);
            continue;
        }
        for (const geom::Polygon& polygon : parts->polygons) {
            if (usable_polygon_part(polygon)) {
                area.polygons.push_back(polygon);
            } else {
                ++area.skipped;
            }
        }
    }
    // Two points at (0, 0) and (10, 10) therefore fill the whole box of 10 by 10 degrees. A single
    // point has a box of no size, which clamp_to_globe widens by 1e-7 degrees each way so that it
    // still has an area.
    if (!others.is_empty()) {
        const auto box = clamp_to_globe(others);
        if (!box) return base::fail("The extent of " + shown + " " + std::string(kA5GlobeText));
        area.polygons.push_back({lonlat_rect_ring(*box)});
    }
    // With nothing skipped there was nothing to use at all; otherwise every polygon part had a bad
    // outline, and the message says how many.
    if (area.polygons.empty()) {
        if (area.skipped == 0) return base::fail(shown + " has no features to cover");
        return base::fail(shown + " has nothing to cover: " +
                          left_out_note(area.skipped, "polygon part", "outline"));
    }
    return area;
}

// The cells of the world at resolution r, refused by their count first.
base::Result<void> world_cells(std::unordered_set<a5::CellId>& set, int r) {
    // Counting by division before any cell is made means a fine resolution is refused without
    // filling memory. The saturating sum stays at its top value on overflow instead of wrapping
    // round to a small number that would pass the limit.
    std::uint64_t estimate = 0;
    for (const a5::CellId id : a5::res0_cells()) {
        estimate = base::sat_add_u64(estimate, cells_below(id, r));
    }
    if (estimate > kA5CellLimit) return base::fail(a5_too_many(std::to_string(estimate), r));
    for (const a5::CellId id : a5::res0_cells()) {
        auto added = expand_into(set, id, r);
        if (!added) return added;
    }
    // The count above was worked out from cell numbers; this one tests the cells really made.
    if (set.size() > kA5CellLimit) {
        return base::fail(a5_too_many("At least " + std::to_string(set.size()), r));
    }
    return {};
}

// Three limits apply in order of cost: the rough estimate before any grid work, the count of each
// polygon's cover before it is expanded, and the size of the set after each polygon. The first
// failure ends the work, and the set then holds what was added so far.
base::Result<void> cover_cells(std::unordered_set<a5::CellId>& set, const Area& area, int r,
                               a5::Containment containment) {
    const double estimate = a5_estimate(area.polygons, r);
    // This limit is twice kA5CellLimit, so an area estimated at 300,000 cells is still covered and
    // judged by its real count. An infinite estimate gets words in place of a number.
    if (estimate > kA5EstimateLimit) {
        return base::fail(a5_too_many(
            std::isinf(estimate) ? std::string("Too many") : "About " + fixed(estimate, 0), r));
    }
    for (const geom::Polygon& polygon : area.polygons) {
        auto cover = a5::polygon_cells(polygon, r, containment);
        if (!cover) return base::fail(cover.error());
        // Starts again for each polygon, so overlapping polygons aren't refused for cells they
        // share; the size of the set below counts those once.
        std::uint64_t expanded = 0;
        for (const a5::CellId id : *cover) {
            if (a5::is_cell(id)) expanded = base::sat_add_u64(expanded, cells_below(id, r));
        }
        if (expanded > kA5CellLimit) return base::fail(a5_too_many(std::to_string(expanded), r));
        for (const a5::CellId id : *cover) {
            // Must skip the same entries as the counting loop above, or the count wouldn't match
            // what is added.
            if (!a5::is_cell(id)) continue;
            auto added = expand_into(set, id, r);
            if (!added) return added;
        }
        if (set.size() > kA5CellLimit) {
            return base::fail(a5_too_many("At least " + std::to_string(set.size()), r));
        }
    }
    // Choosing cells by their centre can leave an area smaller than a cell with none, as it may
    // lie between centres.
    if (set.empty()) {
        return base::fail("No cell at resolution " + std::to_string(r) +
                          " has its centre in the area: choose Cells: Overlapping or a finer "
                          "resolution");
    }
    return {};
}

// A hash set has no order to rely on; sorting by id makes the output features come in the same
// order for the same cells.
std::vector<a5::CellId> sorted(const std::unordered_set<a5::CellId>& set) {
    std::vector<a5::CellId> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// The outlines of the cells, at their indexes, drawn on every core.
std::vector<std::optional<geom::MultiPolygon>> outlines(std::span<const a5::CellId> cells) {
    // Sized before the threads start, so each can write its own slot without the list moving.
    std::vector<std::optional<geom::MultiPolygon>> out(cells.size());
    for_each_index(cells.size(), base::usable_cores(), 256,
                   [&](std::size_t i) { out[i] = a5_cell_polygon(cells[i]); });
    return out;
}

}  // namespace a5_tools
}  // namespace

// Settles every parameter first, then collects the cells in a set, and only then sorts and draws
// them, so a refused area costs no outlines. Failures from the steps are passed on with their own
// messages.
base::Result<ToolOutput> run_a5_grid(ToolHost& host, const nlohmann::json& params) {
    using namespace a5_tools;
    const auto r = a5_resolution(params, 5);
    if (!r) return base::fail(r.error());
    // Only the exact text "Center" asks for cells by their centre; any other text means
    // overlapping.
    const a5::Containment containment = param_text(params, "containment") == "Center"
                                            ? a5::Containment::Centre
                                            : a5::Containment::Overlapping;
    std::string area_text = "Map Extent";
    if (params.is_object()) {
        const auto it = params.find("area");
        // A missing, empty or non-text area means the map view, while a text that isn't one of the
        // three names is refused below.
        if (it != params.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            area_text = it->get<std::string>();
        }
    }
    if (area_text != "Map Extent" && area_text != "World" && area_text != "Input Layer") {
        return base::fail("Area is Map Extent, Input Layer or World, not " +
                          std::string(base::text::first_chars(area_text, 40)));
    }

    std::unordered_set<a5::CellId> set;
    std::uint64_t skipped = 0;
    // The world needs no polygons, so neither the containment choice nor the size estimate plays a
    // part here.
    if (area_text == "World") {
        auto made = world_cells(set, *r);
        if (!made) return base::fail(made.error());
    } else {
        auto area =
            area_text == "Map Extent" ? map_extent_area(host) : input_layer_area(host, params);
        if (!area) return base::fail(area.error());
        // Kept outside the block because the message is written after the area is gone.
        skipped = area->skipped;
        auto made = cover_cells(set, *area, *r, containment);
        if (!made) return base::fail(made.error());
    }

    const std::string name = a5_output_name(params, "A5 r" + std::to_string(*r));
    data::Dataset out(name, geom::GeometryType::Polygon, a5_cell_fields());
    const std::vector<a5::CellId> cells = sorted(set);
    std::vector<std::optional<geom::MultiPolygon>> drawn = outlines(cells);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // A cell without an outline is left out of the layer. The message therefore takes its
        // number from the layer and not from the list of cells.
        if (drawn[i]) {
            out.add_feature(geom::Geometry(std::move(*drawn[i])), a5_cell_values(cells[i], *r));
        }
    }
    std::string message = "A5 grid: " + std::to_string(out.feature_count()) +
                          " cells at resolution " + std::to_string(*r) + ", each " +
                          fixed(a5_cell_area_km2(*r), 6) + " km²";
    if (skipped > 0) message += "; " + left_out_note(skipped, "polygon part", "outline");
    ToolOutput result;
    result.messages.push_back(std::move(message));
    // The layer is moved away here, so the message that reads its count has to be built first.
    result.result = NewLayer{std::move(out)};
    return result;
}

// Counts the points by cell, then turns each tally into one polygon feature. The fields are listed
// once, and each feature's values are pushed in that same order: the three cell values, the count,
// the density and, when a field was named, its sum and mean.
base::Result<ToolOutput> run_a5_aggregate(ToolHost& host, const nlohmann::json& params) {
    using namespace a5_tools;
    const auto r = a5_resolution(params, 9);
    if (!r) return base::fail(r.error());
    const std::string name = param_text(params, "input");
    const std::string shown(base::text::first_chars(name, 40));
    const data::Dataset* layer = host.layer_by_name(name);
    if (!layer) return base::fail("No layer named " + shown);
    if (layer->geometry_type != geom::GeometryType::Point) {
        return base::fail(shown + " isn't a point layer");
    }
    const std::string field_text(base::text::trim(param_text(params, "field")));
    std::optional<std::size_t> field;
    // Blank text means counting only; a name the layer doesn't have is an error, so a typing
    // mistake doesn't quietly drop the sums.
    if (!field_text.empty()) {
        field = layer->field_index(field_text);
        if (!field)
            return base::fail(shown + " has no field " +
                              std::string(base::text::first_chars(field_text, 40)));
    }

    const std::vector<const data::Feature*> features = chosen_features(host, *layer, name);
    A5PointCounts counts;
    auto counted = a5_count_points(features, field, *r, counts);
    if (!counted) return base::fail(counted.error());
    const std::unordered_map<a5::CellId, A5CellTally>& tallies = counts.cells;
    const std::uint64_t skipped = counts.skipped;
    // Also reached when there were points but none could be placed in a cell.
    if (tallies.empty()) return base::fail(shown + " has no points to count");

    std::vector<data::Field> fields = a5_cell_fields();
    fields.push_back({"count", data::FieldType::Integer, std::nullopt});
    fields.push_back({"density_per_km2", data::FieldType::Double, std::nullopt});
    if (field) {
        // The new names are built from the layer's own field name, not from the text in the
        // parameters.
        const std::string& spelled = layer->fields[*field].name;
        fields.push_back({spelled + "_sum", data::FieldType::Double, std::nullopt});
        fields.push_back({spelled + "_mean", data::FieldType::Double, std::nullopt});
    }
    std::vector<a5::CellId> ids;
    ids.reserve(tallies.size());
    for (const auto& entry : tallies) ids.push_back(entry.first);
    // The map's order isn't fixed, so the ids are sorted before drawing; drawn[i] then belongs to
    // ids[i], and the tally is found again by id.
    std::sort(ids.begin(), ids.end());
    std::vector<std::optional<geom::MultiPolygon>> drawn = outlines(ids);

    const double cell_km2 = a5_cell_area_km2(*r);
    data::Dataset out(a5_output_name(params, name + " A5 r" + std::to_string(*r)),
                      geom::GeometryType::Polygon, std::move(fields));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!drawn[i]) continue;
        const a5::CellId id = ids[i];
        const A5CellTally& tally = tallies.at(id);
        std::vector<data::Value> values = a5_cell_values(id, *r);
        constexpr auto kMaxCount =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // The count is unsigned and the field signed, so it is held to the largest signed value
        // rather than turning negative.
        values.push_back(data::Value::integer(
            static_cast<std::int64_t>(std::min<std::uint64_t>(tally.count, kMaxCount))));
        // The area is the same for every cell of the resolution: 50 points in cells of 0.25 km²
        // give a density of 200.
        values.push_back(data::Value::real(static_cast<double>(tally.count) / cell_km2));
        if (field) {
            // The mean divides by the features that gave a value, not by the points. A multipoint
            // with 3 points and the value 6, together with a single point of value 2 in the same
            // cell, gives a count of 4, a sum of 8 and a mean of 8 / 2 = 4.
            if (tally.values > 0) {
                values.push_back(data::Value::real(tally.sum));
                values.push_back(data::Value::real(tally.sum / static_cast<double>(tally.values)));
            } else {
                // Null tells a cell without any number apart from one whose numbers add up to 0,
                // and avoids dividing by 0. Both are pushed so that the row keeps its length.
                values.push_back(data::Value::null());
                values.push_back(data::Value::null());
            }
        }
        out.add_feature(geom::Geometry(std::move(*drawn[i])), std::move(values));
    }
    std::string message = std::to_string(out.feature_count()) + " cells at resolution " +
                          std::to_string(*r) + " (" + fixed(cell_km2, 6) +
                          " km² each) hold the points";
    // These are points, not features: a multipoint with two unplaced points adds 2.
    if (skipped > 0) message += "; " + left_out_note(skipped, "point", "position");
    ToolOutput result;
    result.messages.push_back(std::move(message));
    result.result = NewLayer{std::move(out)};
    return result;
}

}  // namespace orvella::analysis
