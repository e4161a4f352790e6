/*
 * Relates the features of one layer to those of another in two tools: a spatial join that copies
 * attributes across, and a count of the shapes that meet each polygon feature. Both narrow the
 * pairs with an index over bounding boxes first and then let GEOS decide on prepared shapes in the
 * Mercator plane, so an index may offer too many candidates but must not lose one. The join works
 * through its targets in order on one thread and checks its limits before writing a target's rows.
 * The count builds its index once, and threads then read it together while each fills separate
 * slots of the result.
 */
#include "analysis/vector/join.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "analysis/runs.hpp"
#include "analysis/vector/params.hpp"
#include "analysis/vector/planar.hpp"
#include "base/cores.hpp"
#include "base/text.hpp"

namespace orvella::analysis {
namespace {

// Whether `inner` lies inside `outer`, edges touching; false when either is empty.
bool extent_within(const geom::Extent& inner, const geom::Extent& outer) {
    return !inner.is_empty() && !outer.is_empty() && outer.min_x <= inner.min_x &&
           inner.max_x <= outer.max_x && outer.min_y <= inner.min_y && inner.max_y <= outer.max_y;
}

// A test GEOS cannot answer (a ring crossing itself, say) relates nothing.
bool yes(const base::Result<bool>& answer) {
    return answer && *answer;
}

}  // namespace

namespace {

// The shape in the plane, prepared; none when GEOS refuses it.
std::optional<planar::Prepared> prepared_shape(const geom::Geometry& geometry) {
    // A shape that fails at either GEOS step does not stop the join: the feature stays in with no
    // prepared shape, and matches() then answers false for it under every relation.
    auto made = planar::to_geos(usable_shape(mercator_geometry(geometry)));
    if (!made) return std::nullopt;
    auto prepared = planar::Prepared::make(std::move(*made));
    if (!prepared) return std::nullopt;
    return std::move(*prepared);
}

// 50000000 as "50,000,000".
std::string grouped(std::uint64_t n) {
    // A comma goes before a digit when the digits still to come, itself included, are a multiple
    // of three: in 1234567 that is before the 2 (six left) and the 5 (three left). The test on i
    // keeps 500000 from starting with a comma.
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Case is ignored here, unlike in relation_of, where "within" in lower case ends up as Intersects.
bool text_is(const nlohmann::json& params, std::string_view key, std::string_view text) {
    return base::text::eq_ignore_ascii_case(param_text(params, key), text);
}

// The choice's own spelling picks Within or Contains; anything else,
// another type included, is Intersects.
spatial_join::Relation relation_of(const nlohmann::json& params) {
    const std::string text = param_text(params, "match");
    if (text == "Within") return spatial_join::Relation::Within;
    if (text == "Contains") return spatial_join::Relation::Contains;
    return spatial_join::Relation::Intersects;
}

// "join_" when the key is missing, a text as written, no prefix otherwise.
std::string prefix_of(const nlohmann::json& params) {
    if (!params.is_object() || !params.contains("prefix")) return "join_";
    return param_text(params, "prefix");
}

// The layers of both parameters, resolved in that order; the first failure.
base::Result<std::pair<const data::Dataset*, const data::Dataset*>> two_layers(
    ToolHost& host, const nlohmann::json& params, std::string_view first, std::string_view second) {
    auto a = layer_param(host, params, first);
    if (!a) return base::fail(std::move(a.error()));
    auto b = layer_param(host, params, second);
    if (!b) return base::fail(std::move(b.error()));
    return std::pair{*a, *b};
}

// One feature with a shape, on either side of the join.
struct Shaped {
    // In the geometry's own coordinates, while the prepared shape is in Mercator metres. Extents
    // are therefore compared only with extents and shapes only with shapes.
    geom::Extent extent;
    std::optional<planar::Prepared> shape;
    std::uint64_t vertices = 0;
    // The feature's position in its layer. It differs from the position in the candidate list once
    // a feature without geometry has been passed over: with rows 0 and 2 shaped and row 1 bare,
    // candidate 1 is row 2.
    std::uint64_t row = 0;

    // The side borrows a pointer into this object, so it must not outlive it or be kept across a
    // move of it.
    spatial_join::Side side() const { return {extent, shape ? &*shape : nullptr, vertices}; }
};

Shaped shaped(const geom::Geometry& geometry, std::uint64_t row) {
    return {geometry.extent(), prepared_shape(geometry), geometry.vertex_count(), row};
}

}  // namespace

namespace spatial_join {

// The box comparisons are necessary conditions for the relation, so they can turn a pair away
// cheaply before GEOS is asked. The prepared shape is the one doing the containing: the join's for
// Within, the target's for Contains.
bool matches(Relation relation, const Side& target, const Side& join) {
    if (!target.shape || !join.shape) return false;
    switch (relation) {
        case Relation::Within:
            return extent_within(target.extent, join.extent) &&
                   yes(join.shape->contains(target.shape->geometry()));
        case Relation::Contains:
            return extent_within(join.extent, target.extent) &&
                   yes(target.shape->contains(join.shape->geometry()));
        case Relation::Intersects:
            break;
    }
    if (!target.extent.touches_or_overlaps(join.extent)) return false;
    // Either way round gives the same answer; the prepared form of the
    // larger shape saves the most.
    if (target.vertices >= join.vertices)
        return yes(target.shape->intersects(join.shape->geometry()));
    // Reached when the join shape has more vertices: a target of 4 against a join shape of 10,000
    // is answered by the latter's prepared form. A tie goes to the target above.
    return yes(join.shape->intersects(target.shape->geometry()));
}

// Expects `out` to be laid out as the target's fields, one count field, then the join's fields.
// The number of target fields is worked back from that: 8 output fields with 3 from the join leave
// 4. A null `join` writes an unmatched row.
void write_row(data::Dataset& out, const data::Feature& target, std::uint64_t match_count,
               const data::Feature* join, std::size_t join_fields, std::uint64_t& rows) {
    const std::size_t target_fields = out.fields.size() - 1 - join_fields;
    std::vector<data::Value> attrs;
    attrs.reserve(out.fields.size());
    // A feature may hold fewer values than its layer has fields; filling up with nulls keeps the
    // count and the join values under their own columns.
    for (std::size_t i = 0; i < target_fields; ++i)
        attrs.push_back(i < target.attrs.size() ? target.attrs[i] : data::Value::null());
    // Capped before the cast, since a larger unsigned count would come out negative.
    attrs.push_back(data::Value::integer(static_cast<std::int64_t>(
        std::min<std::uint64_t>(match_count, std::numeric_limits<std::int64_t>::max()))));
    for (std::size_t i = 0; i < join_fields; ++i)
        attrs.push_back(join && i < join->attrs.size() ? join->attrs[i] : data::Value::null());
    out.push_feature(target.geometry, std::move(attrs));
    ++rows;
}

namespace {

// With fewer candidates than this no grid is built and each target is tested against the whole
// list.
constexpr std::size_t kGridFrom = 17;
constexpr std::size_t kMinCells = 4;
// The cells across follow the square root of the number of extents, so this cap is reached at
// 65,536 of them.
constexpr std::size_t kMaxCells = 256;
constexpr std::size_t kRangeLimit = 512;
// Large boxes are entered in many cells. Beyond this many entries the grid is given up and the
// join falls back to testing the whole list, which costs time but not matches.
constexpr std::uint64_t kMaxEntries = 1'000'000;

// The cell of one coordinate: 0 for a value that is not finite, else the
// cell count from the low edge, clamped to 0 ... kRangeLimit.
std::size_t cell_of(double offset, double cell) {
    const double at = std::floor(offset / cell);
    if (!std::isfinite(at) || at <= 0) return 0;
    // The limit is tested before the cast because converting a double too large for the integer
    // type is undefined.
    return at >= double(kRangeLimit) ? kRangeLimit : static_cast<std::size_t>(at);
}

}  // namespace

// Building and lookup share this mapping. For finite coordinates a larger value never lands in a
// lower cell, so two boxes that touch have at least one cell in common, and looking only in the
// box's own cells loses no match.
GridIndex::Range GridIndex::range_of(const geom::Extent& e) const {
    return {cell_of(e.min_x - overall_.min_x, cell_width_),
            cell_of(e.max_x - overall_.min_x, cell_width_),
            cell_of(e.min_y - overall_.min_y, cell_height_),
            cell_of(e.max_y - overall_.min_y, cell_height_)};
}

// Returns none when no extent has any area to index or position to hold, when there are too few
// extents, or when they would fill too many cells. The caller must then treat every extent as a
// candidate.
std::optional<GridIndex> GridIndex::build(std::span<const geom::Extent> extents) {
    GridIndex grid;
    for (const geom::Extent& e : extents) {
        if (!e.is_empty()) grid.overall_.include(e);
    }
    if (grid.overall_.is_empty() || extents.size() < kGridFrom) return std::nullopt;
    const auto root = static_cast<std::size_t>(std::sqrt(double(extents.size())));
    // For 1,000 extents the root is 31, so the overall box is cut into 31 by 31 cells.
    grid.size_ = std::clamp(root, kMinCells, kMaxCells);
    // The floor keeps the width above zero when all extents share one x, where cell_of would
    // otherwise divide by zero.
    grid.cell_width_ = std::max((grid.overall_.max_x - grid.overall_.min_x) / grid.size_, 1e-9);
    grid.cell_height_ = std::max((grid.overall_.max_y - grid.overall_.min_y) / grid.size_, 1e-9);

    std::vector<Range> ranges;
    ranges.reserve(extents.size());
    std::uint64_t entries = 0;
    for (const geom::Extent& e : extents) {
        // An empty extent matches nothing, so it needs no cell.
        ranges.push_back(e.is_empty() ? Range{1, 0, 1, 0} : grid.range_of(e));
        const Range& r = ranges.back();
        // The backward range 1 to 0 marks an empty extent. It still takes a slot, so that a
        // position in `ranges` remains the position in `extents`.
        if (r.last_column < r.first_column || r.last_row < r.first_row) continue;
        // A box over columns 2 to 4 and rows 1 to 2 adds 3 * 2 = 6 entries. The total is checked
        // as it grows, before any cell is filled.
        entries += std::uint64_t(r.last_column - r.first_column + 1) *
                   std::uint64_t(r.last_row - r.first_row + 1);
        if (entries > kMaxEntries) return std::nullopt;
    }
    // Candidates lie inside the overall extent, so their cells stop at size_.
    const std::size_t side = grid.size_ + 1;
    grid.cells_.resize(side * side);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const Range& r = ranges[i];
        for (std::size_t row = r.first_row; row <= r.last_row && row < side; ++row) {
            for (std::size_t column = r.first_column; column <= r.last_column && column < side;
                 ++column)
                grid.cells_[row * side + column].push_back(static_cast<std::uint32_t>(i));
        }
    }
    return grid;
}

void GridIndex::candidates(const geom::Extent& extent, std::vector<std::uint32_t>& out) const {
    // Cleared before the early return, so a target outside the grid gets an empty list and not the
    // one left by the target before it.
    out.clear();
    if (!extent.touches_or_overlaps(overall_)) return;
    const Range r = range_of(extent);
    const std::size_t side = size_ + 1;
    for (std::size_t row = r.first_row; row <= r.last_row && row < side; ++row) {
        for (std::size_t column = r.first_column; column <= r.last_column && column < side;
             ++column) {
            const auto& cell = cells_[row * side + column];
            out.insert(out.end(), cell.begin(), cell.end());
        }
    }
    // A box entered in several cells turns up several times, and without removing repeats it would
    // be matched more than once. Sorting also restores the candidates' order, so a one-to-one join
    // picks the same first match with the grid as without it.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

base::Result<ToolOutput> run(ToolHost& host, const nlohmann::json& params,
                             std::uint64_t row_limit) {
    return run(host, params, Limits{row_limit, kMaxCopied});
}

base::Result<ToolOutput> run(ToolHost& host, const nlohmann::json& params, Limits limits) {
    const std::uint64_t row_limit = limits.rows;
    std::uint64_t copied = 0;
    auto layers = two_layers(host, params, "target", "join");
    if (!layers) return base::fail(std::move(layers.error()));
    const data::Dataset& target = *layers->first;
    const data::Dataset& join = *layers->second;

    const Relation relation = relation_of(params);
    // Any other text means one to one here, and keeping unmatched targets on the next line.
    const bool one_to_many = text_is(params, "operation", "Join one to many");
    const bool keep_all = !text_is(params, "keepAll", "Keep only matching");
    const std::string prefix = prefix_of(params);

    const std::vector<std::uint64_t> target_positions = target_rows(host, params, "target", target);
    const std::vector<std::uint64_t> join_positions = target_rows(host, params, "join", join);
    const std::vector<data::Feature>& join_features = join.features();
    // Join shapes are prepared once, ahead of the loop, because each may be tested against many
    // targets.
    std::vector<Shaped> candidates;
    candidates.reserve(join_positions.size());
    for (const std::uint64_t row : join_positions) {
        if (join_features[row].geometry)
            candidates.push_back(shaped(*join_features[row].geometry, row));
    }

    // The column order here is the one write_row relies on. Each new name is chosen against the
    // fields already in the list, so a join field can clash neither with the target's fields nor
    // with an earlier join field.
    std::vector<data::Field> fields = target.fields;
    fields.push_back(
        {free_field_name(fields, "join_count"), data::FieldType::Integer, std::nullopt});
    for (const data::Field& field : join.fields) {
        fields.push_back({free_field_name(fields, prefix + field.name), field.ty, std::nullopt});
    }
    data::Dataset out(output_name(params, target.name + "_SpatialJoin"), target.geometry_type,
                      std::move(fields));
    // The target's geometry is written as it was stored, not as projected for the tests, so its
    // coordinate system still applies.
    out.crs = target.crs;
    out.crs_incomplete = target.crs_incomplete;

    // Kept in step with `candidates`, so the positions the grid returns can index that list
    // directly.
    std::vector<geom::Extent> extents;
    extents.reserve(candidates.size());
    for (const Shaped& candidate : candidates) extents.push_back(candidate.extent);
    const std::optional<GridIndex> grid = GridIndex::build(extents);
    std::vector<std::uint32_t> nearby;
    // Without a grid this full list, 0 to n - 1, is made once and serves each target unchanged;
    // with one, `nearby` is refilled inside the loop.
    if (!grid) {
        nearby.resize(candidates.size());
        for (std::size_t i = 0; i < nearby.size(); ++i) nearby[i] = static_cast<std::uint32_t>(i);
    }

    const std::size_t join_fields = join.fields.size();
    const std::vector<data::Feature>& target_features = target.features();
    std::uint64_t rows = 0;
    std::uint64_t total_matches = 0;
    std::vector<std::uint64_t> matched;
    for (const std::uint64_t row : target_positions) {
        const data::Feature& feature = target_features[row];
        matched.clear();
        if (feature.geometry) {
            if (grid) grid->candidates(feature.geometry->extent(), nearby);
            // A target with no candidate is never made for GEOS.
            const Shaped shape = nearby.empty() ? Shaped{} : shaped(*feature.geometry, row);
            for (const std::uint32_t i : nearby) {
                if (matches(relation, shape.side(), candidates[i].side()))
                    matched.push_back(candidates[i].row);
            }
        }
        // Counts each matching pair even when a single row is written for the target, so the
        // message can report more matches than rows.
        total_matches += matched.size();
        // A target with 3 matches needs 3 rows one to many and 1 row one to one; with none it
        // needs 1 row if unmatched targets are kept and 0 otherwise.
        const std::size_t wanted = matched.empty() ? (keep_all ? 1 : 0)
                                   : one_to_many   ? matched.size()
                                                   : 1;
        // `rows` never passes the limit, so the subtraction cannot wrap, whereas adding `wanted`
        // to `rows` might. With a limit of 10 and 8 rows written, a target needing 3 fails before
        // its first row.
        if (wanted > row_limit - rows)
            return base::fail("Spatial Join: the join would write more than " + grouped(row_limit) +
                              " rows; join one to one, or join fewer features");
        // Each row copies the target's shape and every value of the row.
        const std::uint64_t per_row =
            (feature.geometry ? feature.geometry->vertex_count() : 0) + out.fields.size();
        // Dividing what is left avoids an overflowing product, and the test for zero guards the
        // division. With 100 left and 3 rows wanted the quotient is 33: rows of 33 pass at 99 in
        // total, rows of 34 would need 102 and fail.
        if (wanted != 0 && per_row > (limits.copied - copied) / wanted)
            return base::fail("Spatial Join: the join would copy more than " +
                              grouped(limits.copied) +
                              " vertices and values; join one to one, or join fewer features");
        copied += wanted * per_row;
        // The branches write exactly the `wanted` rows that were checked above; a change to one
        // must be carried into the other, or the limits stop holding.
        if (matched.empty()) {
            if (keep_all) write_row(out, feature, 0, nullptr, join_fields, rows);
        } else if (one_to_many) {
            // Each of these rows carries the target's full match count, not 1.
            for (const std::uint64_t j : matched)
                write_row(out, feature, matched.size(), &join_features[j], join_fields, rows);
        } else {
            write_row(out, feature, matched.size(), &join_features[matched.front()], join_fields,
                      rows);
        }
    }

    std::string message = "Spatial Join: " + std::to_string(rows) + " features joined (" +
                          std::to_string(total_matches) + " matches)";
    return ToolOutput{{std::move(message)}, NewLayer{std::move(out)}};
}

}  // namespace spatial_join

namespace count_points {
namespace {

// Bounds of the planar coordinates; a polygon's by its outer ring and holes.
geom::Extent planar_extent(const planar::Shape& shape) {
    geom::Extent out;
    const auto all = [&](const std::vector<geom::Coord>& coords) {
        for (const geom::Coord c : coords) out.include(c);
    };
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, planar::Point>) {
                out.include(value);
            } else if constexpr (std::is_same_v<T, planar::MultiPoint>) {
                all(value.points);
            } else if constexpr (std::is_same_v<T, planar::Lines>) {
                for (const auto& line : value.lines) all(line);
            } else {
                for (const auto& polygon : value.polygons) {
                    all(polygon.outer);
                    for (const auto& hole : polygon.holes) all(hole);
                }
            }
        },
        shape);
    return out;
}

geom::Extent polygon_extent(const planar::Polygon& polygon) {
    geom::Extent out;
    for (const geom::Coord c : polygon.outer) out.include(c);
    for (const auto& hole : polygon.holes) {
        for (const geom::Coord c : hole) out.include(c);
    }
    return out;
}

// The shapes counted, indexed so that a polygon meets only those near its
// box: a shape at a single position (a point) in the one cell of a uniform
// grid that holds it, any other ordered by the low x of its bounds.
class PointIndex {
  public:
    struct Entry {
        geom::Extent extent;
        std::uint32_t shape = 0;  // into the shapes
        bool single = false;      // a point: the extent's corners are it
    };

    // Entries refer to shapes by position, so the list must not change after construction. The
    // bounds of the points have to be complete before grid() runs, as the cells are laid out from
    // them.
    explicit PointIndex(std::vector<planar::Shape> shapes) : shapes_(std::move(shapes)) {
        std::vector<Entry> single;
        for (std::size_t i = 0; i < shapes_.size(); ++i) {
            const geom::Extent extent = planar_extent(shapes_[i]);
            // An empty or non-finite shape meets no polygon.
            if (extent.is_empty() || !std::isfinite(extent.max_x - extent.min_x) ||
                !std::isfinite(extent.max_y - extent.min_y))
                continue;
            // The type decides, not the number of positions: a multipoint goes into the sorted
            // list even if it has one point.
            const bool is_point = std::holds_alternative<planar::Point>(shapes_[i]);
            const Entry entry{extent, static_cast<std::uint32_t>(i), is_point};
            if (is_point) {
                bounds_.include(extent);
                single.push_back(entry);
            } else {
                // The greatest width tells near() how far west of a box a shape can start and
                // still reach it.
                widest_ = std::max(widest_, extent.max_x - extent.min_x);
                spread_.push_back(entry);
            }
        }
        std::sort(spread_.begin(), spread_.end(),
                  [](const Entry& a, const Entry& b) { return a.extent.min_x < b.extent.min_x; });
        grid(std::move(single));
    }

    // Calls `visit` with every entry whose bounds can meet the box (and some
    // that cannot), each once.
    template <class F>
    void near(const geom::Extent& box, F&& visit) const {
        // column() and row() clamp to the edge cells, so a box far from the points would be sent
        // to the nearest edge; it is turned away here first.
        if (box.touches_or_overlaps(bounds_)) {
            const std::size_t c0 = column(box.min_x), c1 = column(box.max_x);
            for (std::size_t r = row(box.min_y), r1 = row(box.max_y); r <= r1; ++r) {
                // The cells of one row lie side by side in single_, so a run of columns is one
                // stretch. With 10 columns, row 2 and columns 3 to 5 run from starts_[23] up to
                // starts_[26].
                const std::size_t first = starts_[r * columns_ + c0];
                const std::size_t end = starts_[r * columns_ + c1 + 1];
                for (std::size_t i = first; i < end; ++i) visit(single_[i]);
            }
        }
        // For a box starting at x = 100 and a greatest width of 30 the search begins at 70: a
        // shape starting further west ends before 100. The list must be sorted by low x for this
        // and for the early stop below.
        const auto first =
            std::lower_bound(spread_.begin(), spread_.end(), box.min_x - widest_,
                             [](const Entry& e, double x) { return e.extent.min_x < x; });
        for (auto it = first; it != spread_.end() && it->extent.min_x <= box.max_x; ++it)
            visit(*it);
    }

    // The shape in GEOS; a point is made from its entry alone, which keeps
    // the walk over the grid from reaching into the list of shapes.
    base::Result<planar::Geometry> geos_shape(const Entry& entry) const {
        if (entry.single)
            return planar::to_geos(planar::Point{entry.extent.min_x, entry.extent.min_y});
        return planar::to_geos(shapes_[entry.shape]);
    }

  private:
    // About two points a cell, at most 2048 cells across.
    void grid(std::vector<Entry> single) {
        if (single.empty()) return;
        const double width = bounds_.max_x - bounds_.min_x;
        const double height = bounds_.max_y - bounds_.min_y;
        const double cells = std::max(1.0, double(single.size()) / 2.0);
        // Square cells where both sides have a length; a line of points gets
        // its cells along the line.
        double side = std::sqrt(width * height / cells);
        // A zero width or height makes the area zero, so the longer side is divided instead. If
        // the points all coincide the side stays 0 and across() answers a single cell.
        if (!(side > 0)) side = std::max(width, height) / cells;
        const auto across = [&](double length) -> std::size_t {
            if (!(side > 0) || !(length > 0)) return 1;
            return static_cast<std::size_t>(std::clamp(std::ceil(length / side), 1.0, 2048.0));
        };
        columns_ = across(width);
        rows_ = across(height);
        // Worked out again from the rounded count so that the cells span the bounds exactly. With
        // no width, 1.0 avoids dividing by zero.
        cell_width_ = width > 0 ? width / double(columns_) : 1.0;
        cell_height_ = height > 0 ? height / double(rows_) : 1.0;
        // Counting sort by cell, row-major, so that a row's run of cells is
        // one stretch; entries keep their order within a cell.
        starts_.assign(columns_ * rows_ + 1, 0);
        std::vector<std::size_t> cell(single.size());
        for (std::size_t i = 0; i < single.size(); ++i) {
            cell[i] = row(single[i].extent.min_y) * columns_ + column(single[i].extent.min_x);
            // Counting one slot ahead makes the running sum below leave in starts_[c] the number
            // of entries before cell c: counts of 2, 0 and 3 become 0, 2, 2, 5. The final slot
            // ends the last cell.
            ++starts_[cell[i] + 1];
        }
        for (std::size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
        single_.resize(single.size());
        // A copy serves as the write positions, because near() still needs the starts as they are.
        std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
        for (std::size_t i = 0; i < single.size(); ++i) single_[next[cell[i]]++] = single[i];
    }

    static std::size_t cell_of(double offset, double cell, std::size_t count) {
        const double at = std::floor(offset / cell);
        // Written as a negated comparison so that a NaN goes to cell 0 as well.
        if (!(at > 0)) return 0;
        // The far edge belongs to the last cell: with 10 cells an offset of the full width gives
        // 10 and becomes 9, so no extra row or column is needed here.
        return at >= double(count - 1) ? count - 1 : static_cast<std::size_t>(at);
    }
    std::size_t column(double x) const { return cell_of(x - bounds_.min_x, cell_width_, columns_); }
    std::size_t row(double y) const { return cell_of(y - bounds_.min_y, cell_height_, rows_); }

    std::vector<planar::Shape> shapes_;
    geom::Extent bounds_;  // of the single positions
    std::size_t columns_ = 0, rows_ = 0;
    double cell_width_ = 1.0, cell_height_ = 1.0;
    std::vector<std::size_t> starts_;  // per cell, where its entries begin in single_
    std::vector<Entry> single_;
    std::vector<Entry> spread_;
    double widest_ = 0;
};

// One polygon of a feature, prepared, with its bounds.
struct Part {
    // In Mercator metres like the index entries, so the two can be compared.
    geom::Extent extent;
    planar::Prepared shape;
};

// The points of the index that meet the feature's polygons, each once.
std::uint64_t count_in(const geom::Geometry* geometry, const PointIndex& points) {
    // A feature without geometry, or with one that is not polygonal, counts 0 and does not fail
    // the run.
    if (!geometry) return 0;
    const auto* polygons = std::get_if<geom::MultiPolygon>(&geometry->value);
    if (!polygons) return 0;
    geom::Extent bounds;
    std::vector<Part> parts;
    for (planar::Polygon& whole : mercator_polygons(*polygons)) {
        // A ring of fewer than three corners bounds nothing that can be
        // counted, and a short hole cuts nothing out.
        std::optional<planar::Polygon> polygon = usable_polygon(std::move(whole));
        if (!polygon) continue;
        const geom::Extent extent = polygon_extent(*polygon);
        // Taken in before GEOS has accepted the polygon, so the bounds may be wider than the parts
        // kept; that only brings in more entries to reject.
        bounds.include(extent);
        auto made = planar::to_geos(*polygon);
        if (!made) continue;
        auto prepared = planar::Prepared::make(std::move(*made));
        if (prepared) parts.push_back({extent, std::move(*prepared)});
    }
    if (parts.empty() || bounds.is_empty()) return 0;
    std::uint64_t count = 0;
    // The index offers each entry once and the callback stops at the first part hit, so a point on
    // an edge shared by two parts of the feature counts once. Returning from the callback ends
    // this entry only, not the walk.
    points.near(bounds, [&](const PointIndex::Entry& entry) {
        if (!entry.extent.touches_or_overlaps(bounds)) return;
        planar::Geometry point;
        for (const Part& part : parts) {
            if (!entry.extent.touches_or_overlaps(part.extent)) continue;
            // Made at the first part whose box the entry meets and reused for the others, so
            // entries that meet no box cost no GEOS call.
            if (!point) {
                auto made = points.geos_shape(entry);
                if (!made) return;
                point = std::move(*made);
            }
            if (yes(part.shape.intersects(point))) {
                ++count;
                return;
            }
        }
    });
    return count;
}

// The count of every feature, features shared out among the threads; the
// first failure of any thread is thrown again here.
std::vector<std::uint64_t> counts_of(const std::vector<data::Feature>& features,
                                     const PointIndex& points, unsigned threads) {
    // Sized before the threads start, so each writes its own elements without a lock and the
    // vector never moves under them.
    std::vector<std::uint64_t> counts(features.size(), 0);
    const auto geometry_of = [&](std::size_t i) {
        return features[i].geometry ? &*features[i].geometry : nullptr;
    };
    // A few features do not pay for a thread each.
    constexpr std::size_t kFeaturesPerThread = 8;
    // Rounded up: 20 features get at most (20 + 7) / 8 = 3 threads, while 8 or fewer get at most
    // one and take the plain loop below.
    threads = static_cast<unsigned>(std::min<std::size_t>(
        threads, (features.size() + kFeaturesPerThread - 1) / kFeaturesPerThread));
    if (threads <= 1) {
        for (std::size_t i = 0; i < features.size(); ++i)
            counts[i] = count_in(geometry_of(i), points);
        return counts;
    }
    // Threads draw one feature at a time from this counter, so a costly polygon holds up only the
    // thread that drew it.
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    {
        // Leaving this block joins the threads, which must happen before `failure` is read or
        // `counts` is returned.
        std::vector<std::jthread> workers;
        workers.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                try {
                    for (std::size_t i = next++; i < features.size(); i = next++)
                        counts[i] = count_in(geometry_of(i), points);
                } catch (...) {
                    const std::lock_guard lock(failure_lock);
                    if (!failure) failure = std::current_exception();
                    // An exception leaving a thread would end the program, so it is stored. Moving
                    // the counter to the end makes the other threads stop after the feature they
                    // are on.
                    next = features.size();
                }
            });
        }
    }
    if (failure) std::rethrow_exception(failure);
    return counts;
}

}  // namespace

// A thread count of 0 means as many threads as there are usable cores.
base::Result<ToolOutput> run(ToolHost& host, const nlohmann::json& params, unsigned threads) {
    auto layers = two_layers(host, params, "polygons", "points");
    if (!layers) return base::fail(std::move(layers.error()));
    const data::Dataset& polygons = *layers->first;
    const data::Dataset& point_data = *layers->second;

    std::vector<planar::Shape> shapes;
    const std::vector<data::Feature>& point_features = point_data.features();
    // target_rows narrows the points only; the polygon layer is counted and written in full.
    for (const std::uint64_t row : target_rows(host, params, "points", point_data)) {
        if (point_features[row].geometry)
            shapes.push_back(mercator_geometry(*point_features[row].geometry));
    }
    const PointIndex points(std::move(shapes));

    data::Dataset out = polygons;
    out.name = output_name(params, polygons.name + "_Summarize");
    out.source.reset();
    out.features_from_source = false;
    const std::size_t field = out.ensure_field("point_count", data::FieldType::Integer);

    // Counted from the input layer, whose features stand in the same order as those of the copy,
    // so position i below joins each count to its own feature.
    const std::vector<std::uint64_t> counts =
        counts_of(polygons.features(), points, threads ? threads : base::usable_cores());
    std::uint64_t total = 0;
    std::vector<data::Feature>& features = out.features_mut();
    for (std::size_t i = 0; i < features.size(); ++i) {
        // A feature with fewer values than the layer has fields is lengthened first, so that the
        // slot written next exists.
        if (features[i].attrs.size() <= field) features[i].attrs.resize(field + 1);
        features[i].attrs[field] = data::Value::integer(static_cast<std::int64_t>(counts[i]));
        // A sum over polygons: a point inside two overlapping features is counted in both, so the
        // message can exceed the number of points.
        total += counts[i];
    }
    std::string message = "Summarize Within: " + std::to_string(total) + " points counted";
    return ToolOutput{{std::move(message)}, NewLayer{std::move(out)}};
}

}  // namespace count_points

base::Result<ToolOutput> run_spatial_join(ToolHost& host, const nlohmann::json& params) {
    return spatial_join::run(host, params, spatial_join::kMaxRows);
}

base::Result<ToolOutput> run_count_points(ToolHost& host, const nlohmann::json& params) {
    return count_points::run(host, params, 0);
}

}  // namespace orvella::analysis
