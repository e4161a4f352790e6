// Entities and block copies into features: block references expanded with
// their arrays, nesting and inherited layer, colour and linetype, every
// coordinate through the copy's placement, and the read limits kept.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

#include "base/text.hpp"
#include "data/dxf/drawing.hpp"
#include "data/read/rings.hpp"

namespace orvella::data::dxf {

namespace {

// a x b, both affine (an implied last row 0 0 0 1).
Affine3x4 compose(const Affine3x4& a, const Affine3x4& b) {
    // Applying the result to a point gives the same as applying b first and then a, so the
    // placement steps in a chain of calls take effect from right to left. Matrices are stored row
    // by row: entry (r, c) sits at r * 4 + c.
    Affine3x4 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double v = a[r * 4 + 0] * b[0 * 4 + c] + a[r * 4 + 1] * b[1 * 4 + c] +
                       a[r * 4 + 2] * b[2 * 4 + c];
            // Column 3 holds the translation. Only there does the implied last row of b contribute
            // its 1, which adds a's own translation to b's translation turned and scaled by a.
            if (c == 3) v += a[r * 4 + 3];
            out[r * 4 + c] = v;
        }
    }
    return out;
}

Affine3x4 translation(double x, double y, double z) {
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z};
}

// Degrees in, counterclockwise seen from positive z: 90 takes (1, 0, 0) to (0, 1, 0), within
// rounding.
Affine3x4 rotation_z(double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(t);
    const double s = std::sin(t);
    return {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0};
}

Affine3x4 scaling(double x, double y, double z) {
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0};
}

Coord3 apply(const Affine3x4& m, const Coord3& q) {
    return Coord3{m[0] * q.x + m[1] * q.y + m[2] * q.z + m[3],
                  m[4] * q.x + m[5] * q.y + m[6] * q.z + m[7],
                  m[8] * q.x + m[9] * q.y + m[10] * q.z + m[11]};
}

// Finite input alone is no guarantee of a finite result, since a large coordinate times a large
// scale can overflow to infinity. That is why placed points are tested, not source points.
bool finite3(const Coord3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The points through the placement into (x, y); false when any placed
// coordinate is not finite. `first_z` gets the first placed z.
bool placed_line(std::span<const Coord3> points, const Affine3x4& m, geom::Line& out,
                 double& first_z) {
    // On failure `out` keeps the points placed so far, so callers must drop it. An empty input
    // succeeds and leaves `first_z` untouched.
    out.clear();
    out.reserve(points.size());
    for (const Coord3& q : points) {
        const Coord3 p = apply(m, q);
        if (!finite3(p)) return false;
        if (out.empty()) first_z = p.z;
        out.push_back(geom::Coord{p.x, p.y});
    }
    return true;
}

// The lowest 64-bit value has no positive counterpart and negating it would be undefined, so it
// becomes the highest value instead.
std::int64_t absolute(std::int64_t v) {
    if (v >= 0) return v;
    return v == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                         : -v;
}

// An overflowing product sticks at the highest value. Wrapping round could turn a huge array
// product into a small one and let it pass the limit.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// The linetype an entity draws with: its layer's for none or "ByLayer", the
// one handed down by the placing block reference for "ByBlock" (none at the
// top level), else its own.
std::optional<std::string> linetype_in_force(const std::optional<std::string>& own,
                                             const DxfLayer* layer,
                                             const std::optional<std::string>& handed_down) {
    auto out = resolve_by_layer(
        own, handed_down ? std::string_view(*handed_down) : std::string_view(), layer);
    // An empty name counts as no linetype, so the attribute becomes null rather than an empty
    // text.
    if (out && out->empty()) return std::nullopt;
    return out;
}

// The entity's placed geometry and the dataset it goes to; none when it can't
// be built. `elevation` gets the placed z of its first coordinate.
struct Built {
    geom::Geometry geometry;
    // Points into the DxfReadState given to build_geometry and owns nothing, so it must not
    // outlive that state.
    Dataset* dataset = nullptr;
};

// Tests the shape's alternatives in turn, places the matching one through `m` and pairs it with
// the points, lines or polygons dataset of `state`. Nothing is pushed here; place_entities does
// that once the attributes are ready. `elevation` starts as NaN, meaning that no coordinate has
// been placed yet.
std::optional<Built> build_geometry(const DxfShape& shape, std::string_view kind,
                                    const Affine3x4& m, DxfReadState& state, double& elevation) {
    elevation = std::numeric_limits<double>::quiet_NaN();
    if (const auto* point = std::get_if<ShapePoint>(&shape.value)) {
        const Coord3 p = apply(m, point->at);
        if (!finite3(p)) return std::nullopt;
        elevation = p.z;
        return Built{geom::Geometry(geom::Point{geom::Coord{p.x, p.y}}), &state.points};
    }
    if (const auto* line = std::get_if<ShapeLine>(&shape.value)) {
        if (line->points.size() < 2) return std::nullopt;
        geom::MultiLineString ml;
        ml.lines.emplace_back();
        if (!placed_line(line->points, m, ml.lines.back(), elevation)) return std::nullopt;
        return Built{geom::Geometry(std::move(ml)), &state.lines};
    }
    if (const auto* ring = std::get_if<ShapeRing>(&shape.value)) {
        // A triangle with its first point repeated at the end has four points, the least a closed
        // ring can have.
        if (ring->points.size() < 4) return std::nullopt;
        geom::Ring out;
        if (!placed_line(ring->points, m, out, elevation)) return std::nullopt;
        geom::MultiPolygon mp;
        mp.polygons.push_back(geom::Polygon{std::move(out)});
        return Built{geom::Geometry(std::move(mp)), &state.polygons};
    }
    if (const auto* rings = std::get_if<ShapeRings>(&shape.value)) {
        // Placed rings with a coordinate that is not finite are left out whole.
        std::vector<geom::Ring> placed;
        placed.reserve(rings->rings.size());
        bool first = true;
        for (const auto& ring : rings->rings) {
            geom::Ring out;
            double z = 0.0;
            if (!placed_line(ring, m, out, z)) continue;
            // The elevation comes from the first placed ring that has points. With an empty ring,
            // then one starting at z 12, then one at z 30, `first` survives the empty ring, 12 is
            // taken and 30 is ignored. Both tests of `out` must come before it is moved away
            // below.
            if (first && !out.empty()) elevation = z;
            first = first && out.empty();
            placed.push_back(std::move(out));
        }
        geom::MultiPolygon mp;
        if (kind == "POLYLINE") {
            // The faces of a polyface mesh touch and overlap: each is its own polygon.
            for (geom::Ring& ring : placed) {
                if (ring.size() >= 4) mp.polygons.push_back(geom::Polygon{std::move(ring)});
            }
        } else if (auto nested = nest_rings_into_polygons(std::move(placed))) {
            mp = std::move(*nested);
        }
        if (mp.polygons.empty()) return std::nullopt;
        return Built{geom::Geometry(std::move(mp)), &state.polygons};
    }
    // A ShapePlacement ends up here, but place_entities expands or leaves out block references
    // before it asks for geometry.
    return std::nullopt;
}

Value optional_text(const std::optional<std::string>& s) {
    return s ? Value::text(*s) : Value::null();
}
Value optional_real(const std::optional<double>& d) {
    return d ? Value::real(*d) : Value::null();
}

}  // namespace

// Counts the source coordinates without building anything, so that place_entities can check the
// limit before it allocates. A placement counts the sum of its fallback shapes.
std::uint64_t shape_coordinates(const DxfShape& shape) {
    struct Count {
        std::uint64_t operator()(const ShapePoint&) const { return 1; }
        std::uint64_t operator()(const ShapeLine& l) const { return l.points.size(); }
        std::uint64_t operator()(const ShapeRing& r) const { return r.points.size(); }
        std::uint64_t operator()(const ShapeRings& r) const {
            std::uint64_t n = 0;
            for (const auto& ring : r.rings) n += ring.size();
            return n;
        }
        std::uint64_t operator()(const ShapePlacement& p) const {
            std::uint64_t n = 0;
            // Visiting with the same counter again handles a fallback part that is itself a
            // placement, to whatever depth.
            for (const DxfShape& part : p->fallback) n += std::visit(*this, part.value);
            return n;
        }
    };
    return std::visit(Count{}, shape.value);
}

// Turns the fallback shapes of one placement into entities of their own, appended to `out`. Each
// takes the compound's layer, linetype, colour, kind and paper-space mark, so that place_entities
// resolves them just as it would the compound.
void split_compound(const DxfEntity& compound, const PlacementShape& parts,
                    std::vector<DxfEntity>& out) {
    out.reserve(out.size() + parts.fallback.size());
    for (const DxfShape& part : parts.fallback) {
        DxfEntity e;
        e.layer = compound.layer;
        e.layer_key = compound.layer_key;
        e.linetype = compound.linetype;
        // Only point parts carry the label; on line and polygon parts the same text would be
        // repeated for each piece.
        if (std::holds_alternative<ShapePoint>(part.value) && parts.label && !parts.label->empty())
            e.text = parts.label;
        e.shape = part;
        e.kind = compound.kind;
        e.color = compound.color;
        e.paper_space = compound.paper_space;
        out.push_back(std::move(e));
    }
}

// The map is ordered, so the pieces come out in order of kind: IMAGE with 2 and RAY with 1 give "2
// IMAGE", then "1 RAY".
std::vector<std::string> skipped_entity_counts(
    const std::map<std::string, std::uint64_t, std::less<>>& counts) {
    std::vector<std::string> out;
    out.reserve(counts.size());
    for (const auto& [kind, n] : counts) out.push_back(std::to_string(n) + " " + kind);
    return out;
}

// Places each entity through `transform`, calling itself for the contents of block references.
// `placement` is null at the top level and otherwise holds what the enclosing reference hands
// down. `path` lists the lowercase keys of the blocks being expanded. Both `path` and
// `state.array_product` are put back before returning, while the counters and limit flags in
// `state` keep adding up across calls.
void place_entities(const DxfDrawing& drawing, std::span<const DxfEntity> entities,
                    const Affine3x4& transform, const DxfPlacement* placement, std::size_t depth,
                    std::vector<std::string>& path, const PlaceOptions& options,
                    DxfReadState& state) {
    for (const DxfEntity& entity : entities) {
        if (state.too_many_coordinates) return;
        // Tested before an entity is handled, so a drawing that makes exactly kMaxFeatures
        // features is flagged only if another entity follows.
        if (state.features >= kMaxFeatures) {
            state.too_many_features = true;
            return;
        }
        // Counts every entity reached, once per block copy, even those later skipped or filtered
        // out. This bounds the work of nested arrays that make few or no features.
        if (++state.visited > kMaxVisitedEntities) {
            state.too_many_placed = true;
            return;
        }
        // Only the top level is tested: entities in a block follow the reference that places them.
        // A skipped reference counts once, whatever its block holds.
        if (depth == 0 && entity.paper_space && !options.paper_space) {
            ++state.paper_space_skipped;
            continue;
        }

        // An entity on layer "0" inside a block takes the layer of the copy.
        const bool inherits_layer = placement && entity.layer == "0";
        const std::string& layer = inherits_layer ? placement->layer : entity.layer;
        const std::string& layer_key = inherits_layer ? placement->layer_key : entity.layer_key;
        const auto found_layer = drawing.layers.find(layer_key);
        const DxfLayer* layer_entry =
            found_layer == drawing.layers.end() ? nullptr : &found_layer->second;

        std::int64_t color = entity.color;
        // Colour 0 takes the colour handed down by the placing reference and 256 takes the
        // layer's; both fall back to 7 when there is none. Other negative numbers lose their sign,
        // so -3 becomes 3.
        if (color == 0) {
            color = placement ? placement->color : 7;
        } else if (color == 256) {
            color = layer_entry ? layer_entry->color : 7;
        } else if (color < 0) {
            color = absolute(color);
        }
        // A named local, so that `handed_down` can bind to it at the top level without copying the
        // string.
        const std::optional<std::string> no_linetype;
        const std::optional<std::string>& handed_down =
            placement ? placement->linetype : no_linetype;

        if (const auto* ref = std::get_if<ShapePlacement>(&entity.shape.value)) {
            const PlacementShape& p = **ref;
            std::string key = base::text::ascii_lowercase(p.block);
            // The path test stops cycles: if block A places B and B places A, the second A is
            // already in `path` and is left out. The same block may still be used several times
            // side by side, because its key is removed after each expansion.
            if (depth >= kMaxBlockDepth || std::find(path.begin(), path.end(), key) != path.end()) {
                ++state.left_out;
                continue;
            }
            const auto block = drawing.blocks.find(key);
            if (block == drawing.blocks.end()) {
                if (p.fallback.empty()) {
                    ++state.left_out;
                    continue;
                }
                std::vector<DxfEntity> parts;
                split_compound(entity, p, parts);
                // Without a block the fallback parts are drawn where the compound stands, with the
                // same transform and placement, so inheritance is unchanged. `path` doesn't grow
                // as no block is entered, but the depth does, which bounds fallbacks nested in
                // fallbacks.
                place_entities(drawing, parts, transform, placement, depth + 1, path, options,
                               state);
                if (state.stopped()) return;
                continue;
            }

            const std::uint64_t before = state.array_product;
            // `before` is the product of the array sizes along the current path, with zero counted
            // as one. The allowance is what remains of kMaxArrayProduct after dividing by it, held
            // to kMaxArrayCopies, and 1 once the product is past the limit, so a plain reference
            // still gets its single copy.
            const std::uint64_t product = std::max<std::uint64_t>(before, 1);
            std::uint64_t allowance = product <= kMaxArrayProduct ? kMaxArrayProduct / product : 0;
            allowance = std::min(allowance, kMaxArrayCopies);
            if (before > kMaxArrayProduct) allowance = 1;
            const std::uint64_t columns = std::min(allowance, p.columns);
            // Columns are served first and rows share what is left. With an allowance of 100, a
            // request for 30 columns and 10 rows gets 30 columns and 100 / 30 = 3 rows: 90 copies
            // of the 300 asked, which sets the flag below.
            const std::uint64_t rows = std::max<std::uint64_t>(
                std::min(allowance / std::max<std::uint64_t>(columns, 1), p.rows), 1);
            std::uint64_t asked = 0;
            if (__builtin_mul_overflow(p.columns, p.rows, &asked) || columns * rows < asked)
                state.arrays_cut_short = true;
            // Seen by the references inside this block: a 10 by 10 array around one of 5 columns
            // makes 500. It must be reset to `before` on each way out, or sibling references would
            // be charged for this array.
            state.array_product = saturating_mul(saturating_mul(product, columns), rows);

            DxfPlacement inner;
            // Colour, layer and linetype are handed down already resolved, so an inherited value
            // passes through several nested references unchanged.
            inner.color = color;
            inner.layer = layer;
            inner.layer_key = layer_key;
            inner.linetype = linetype_in_force(entity.linetype, layer_entry, handed_down);
            if (!inner.linetype) inner.linetype = handed_down;
            inner.block = p.block;
            // Once an outer reference lies in paper space, everything below it is marked so as
            // well.
            inner.paper_space = (placement && placement->paper_space) || entity.paper_space;

            // parent x OCS x T(insertion) x Rz(rotation); each copy then adds
            // its array offset (turned with the block, not scaled), the scale
            // and the move of the block's base point to the origin.
            const Affine3x4 placed =
                compose(compose(compose(transform, ocs_from_extrusion(p.extrusion)),
                                translation(p.point.x, p.point.y, p.point.z)),
                        rotation_z(p.rotation));
            const Coord3& base = block->second.base;
            // The same for each copy, so it is computed once. Traced with base (5, 0), scale 2,
            // column spacing 10, rotation 90 and insertion (100, 100): in column 1 the point (6,
            // 0) becomes (1, 0), (2, 0), (12, 0), (0, 12) and finally (100, 112).
            const Affine3x4 scaled = compose(scaling(p.scale_x, p.scale_y, p.scale_z),
                                             translation(-base.x, -base.y, -base.z));
            path.push_back(std::move(key));
            for (std::uint64_t r = 0; r < rows; ++r) {
                for (std::uint64_t c = 0; c < columns; ++c) {
                    const Affine3x4 copy = compose(
                        compose(placed, translation(static_cast<double>(c) * p.column_spacing,
                                                    static_cast<double>(r) * p.row_spacing, 0.0)),
                        scaled);
                    place_entities(drawing, block->second.entities, copy, &inner, depth + 1, path,
                                   options, state);
                    // A limit reached deeper down ends the whole expansion, but the path and array
                    // product are still restored first.
                    if (state.stopped()) {
                        path.pop_back();
                        state.array_product = before;
                        return;
                    }
                }
            }
            path.pop_back();
            state.array_product = before;
            continue;
        }

        // The filter looks at the layer in force after inheritance. It comes after the block
        // branch on purpose: a reference on another layer may hold entities on the wanted one.
        if (options.layer && !base::text::eq_ignore_ascii_case(layer, *options.layer)) continue;
        const std::uint64_t count = shape_coordinates(entity.shape);
        if (state.coordinates + count > kMaxCoordinates) {
            state.too_many_coordinates = true;
            return;
        }
        // Charged before building, so a shape that then can't be built still uses up its share of
        // the limit.
        state.coordinates += count;

        double elevation = 0.0;
        auto built = build_geometry(entity.shape, entity.kind, transform, state, elevation);
        if (!built) {
            ++state.left_out;
            continue;
        }
        std::vector<Value> attrs;
        attrs.reserve(10);
        // The ten values must stay in the order and types of fields() in reader.cpp, which
        // describes the columns of all three datasets.
        attrs.push_back(Value::text(layer));
        attrs.push_back(Value::text(std::string(entity.kind)));
        attrs.push_back(Value::integer(color));
        attrs.push_back(
            optional_text(linetype_in_force(entity.linetype, layer_entry, handed_down)));
        attrs.push_back(optional_text(entity.text));
        attrs.push_back(optional_real(entity.height));
        attrs.push_back(optional_real(entity.rotation));
        // The name of the innermost enclosing block as its reference spells it, null at the top
        // level.
        attrs.push_back(placement ? optional_text(placement->block) : Value::null());
        attrs.push_back(std::isfinite(elevation) ? Value::real(elevation) : Value::null());
        attrs.push_back(
            Value::boolean(entity.paper_space || (placement && placement->paper_space)));
        built->dataset->push_feature(std::move(built->geometry), std::move(attrs));
        ++state.features;
    }
}

}  // namespace orvella::data::dxf
