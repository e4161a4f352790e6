/*
 * Works out the small values that drawing needs: the longest screen piece of a line, the layers
 * and label classes a scale admits, group opacity factors, band statistics and tick labels.
 * Nothing is kept between calls. Clipped pieces go through longer_polyline, so label_piece and
 * longest_visible_piece settle ties alike, and within_scale judges layers, groups and label
 * classes by one rule. Ticks pass from format_ticks to tick_positions and then to
 * decimal_comma_ticks, which edits its list in place.
 */
#include "render/draw/steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/order.hpp"
#include "base/text.hpp"
#include "map/map.hpp"
#include "render/layout/tokens.hpp"

namespace orvella::render {

namespace {

// The box of the finite points of a line (empty when there are none).
geom::Extent finite_box(const geom::Line& line) {
    // The folding below needs a default Extent to start inside out, so that the first finite point
    // sets all four sides.
    geom::Extent e;
    for (const geom::Coord& c : line) {
        if (!geom::is_finite(c)) continue;
        e.min_x = std::min(e.min_x, c.x);
        e.min_y = std::min(e.min_y, c.y);
        e.max_x = std::max(e.max_x, c.x);
        e.max_y = std::max(e.max_y, c.y);
    }
    return e;
}

// Inclusive comparisons let the zero-width box of a vertical line overlap, and boxes spanning
// 0..10 and 10..20 meet at 10.
bool overlaps(const geom::Extent& a, const geom::Extent& b) {
    return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// A scale passes a limit pair when s ≤ the lower and s ≥ the upper limit,
// each when set; a NaN scale fails every limit that is set.
bool within_scale(double s, const std::optional<double>& min_scale,
                  const std::optional<double>& max_scale) {
    // Written as a negated ≤ because `s > *min_scale` is false for NaN and would let it through.
    // With limits 50000 and 10000, 25000 passes and 60000 stops here.
    if (min_scale && !(s <= *min_scale)) return false;
    if (max_scale && !(s >= *max_scale)) return false;
    return true;
}

}  // namespace

float polyline_length(std::span<const ScreenPoint> line) {
    // A line without segments stays at −0, which the total order puts below the +0 of a line whose
    // points coincide.
    float total = -0.0f;
    for (std::size_t i = 1; i < line.size(); ++i) {
        total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    }
    return total;
}

ScreenPolyline longer_polyline(ScreenPolyline kept, ScreenPolyline next) {
    // The arguments are swapped on purpose: lengths 5 then 4 keep the first, while 5 then 5 fall
    // through to the later piece.
    if (base::total_less(polyline_length(next), polyline_length(kept))) return kept;
    return next;
}

std::optional<ScreenPolyline> label_piece(std::vector<ScreenPolyline> pieces) {
    if (pieces.empty()) return std::nullopt;
    ScreenPolyline best = std::move(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i)
        best = longer_polyline(std::move(best), std::move(pieces[i]));
    return best;
}

ScreenPolyline longest_visible_piece(std::span<const geom::Line> parts, ScreenPolyline best,
                                     const std::optional<geom::Extent>& view_extent,
                                     const ViewTransform& to_view, float width, float height) {
    for (const geom::Line& part : parts) {
        if (view_extent) {
            // An empty view extent skips every part, so `best` comes back as it was passed in.
            if (view_extent->is_empty()) continue;
            const geom::Extent box = finite_box(part);
            if (box.is_empty() || !overlaps(*view_extent, box)) continue;
        }
        // Each part may yield several pieces. They compete with `best` from earlier parts or
        // calls, and an equal later piece replaces it.
        for (ScreenPolyline& piece : clip_projected_line(part, to_view, width, height)) {
            best = longer_polyline(std::move(best), std::move(piece));
        }
    }
    return best;
}

std::set<std::uint32_t> layers_in_groups(const map::Map& map, std::span<const double> scales) {
    std::set<std::uint32_t> ids;
    for (const map::Layer& layer : map.layers) {
        if (!layer.visible) continue;
        const map::LayerGroup* group = map.group_containing(layer.id);
        // One and the same scale has to pass both the layer's and the group's limits; two scales
        // that each satisfy only one of them do not show the layer. An empty list of scales shows
        // nothing.
        const bool shown = std::any_of(scales.begin(), scales.end(), [&](double s) {
            if (!within_scale(s, layer.min_scale, layer.max_scale)) return false;
            return group == nullptr ||
                   (group->visible && within_scale(s, group->min_scale, group->max_scale));
        });
        if (!shown) continue;
        ids.insert(layer.id);
        // The mask layer is added even if it is hidden or out of scale itself. The first polygon
        // layer of that name wins, and layers of other geometry types with the same name are
        // passed over.
        if (layer.mask) {
            for (const map::Layer& other : map.layers) {
                if (other.dataset.geometry_type == geom::GeometryType::Polygon &&
                    base::text::eq_ignore_ascii_case(other.name, *layer.mask)) {
                    ids.insert(other.id);
                    break;
                }
            }
        }
    }
    return ids;
}

std::map<std::uint32_t, float> group_opacity(const map::Map& map) {
    std::map<std::uint32_t, float> factors;
    for (const map::LayerGroup& group : map.groups) {
        // The negated test also skips a NaN transparency. Children of skipped groups get no entry
        // at all, not a factor of 1.
        if (!(group.transparency > 0.0f)) continue;
        // A transparency of 30 gives 0.7; 150 gives −0.5, which is raised to 0.
        const float f = std::min(std::max(1.0f - group.transparency / 100.0f, 0.0f), 1.0f);
        // A child listed in several such groups ends up with the factor of the last one.
        for (std::uint32_t child : group.children) factors[child] = f;
    }
    return factors;
}

namespace labels {

std::vector<ClassUse> applicable_classes(std::span<const map::LabelClass> classes,
                                         std::span<const data::Field> fields, double scale,
                                         double distance) {
    std::vector<ClassUse> out;
    out.reserve(classes.size());
    for (const map::LabelClass& c : classes) {
        // Starting at the field count marks "not found", and the bounds test below then keeps the
        // class from applying.
        std::size_t index = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (base::text::eq_ignore_ascii_case(fields[i].name, c.field)) {
                index = i;
                break;
            }
        }
        bool applies =
            index < fields.size() && c.visible && within_scale(scale, c.min_scale, c.max_scale);
        // Both distance limits are inclusive, and a NaN distance fails whichever is set.
        if (c.closest && !(distance >= *c.closest)) applies = false;
        if (c.farthest && !(distance <= *c.farthest)) applies = false;
        // Classes that do not apply are still recorded, so entry i of the result belongs to class
        // i.
        out.push_back(ClassUse{applies, index});
    }
    return out;
}

}  // namespace labels

namespace raster {

std::vector<data::BandStats> band_statistics(std::span<const float> interleaved, std::size_t bands,
                                             std::size_t first, std::size_t last) {
    std::vector<data::BandStats> out;
    // Besides rejecting bad ranges, `last < bands` keeps `band <= last` from looping forever at
    // the largest index.
    if (bands == 0 || first > last || last >= bands) return out;
    std::vector<float> values;
    // The extra slot covers a trailing partial pixel: 7 samples of 3 bands give band 0 the indices
    // 0, 3 and 6, which is 7 / 3 + 1 values.
    values.reserve(interleaved.size() / bands + 1);
    for (std::size_t band = first; band <= last; ++band) {
        values.clear();
        for (std::size_t i = band; i < interleaved.size(); i += bands)
            values.push_back(interleaved[i]);
        out.push_back(data::sample_statistics(values));
    }
    return out;
}

}  // namespace raster

namespace layout {

std::vector<std::pair<double, std::string>> format_ticks(std::span<const double> values,
                                                         int decimals) {
    const int d = std::clamp(decimals, 0, 6);
    const double scale = std::pow(10.0, d);
    std::vector<std::pair<double, std::string>> out;
    out.reserve(values.size());
    for (double v : values) {
        // Adding 0.0 turns −0 into +0: −0.04 at one decimal rounds to −0 and would otherwise print
        // as "-0.0".
        const double shown = std::round(v * scale) / scale + 0.0;
        // The longest finite double takes 309 digits before the point, so sign, point, six
        // decimals and terminator still fit.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", d, shown);
        // The unrounded value is kept beside its text, so tick_positions places the tick exactly.
        out.emplace_back(v, buf);
    }
    return out;
}

std::vector<std::pair<float, std::string>> tick_positions(
    std::span<const std::pair<double, std::string>> ticks, double minimum, double range) {
    std::vector<std::pair<float, std::string>> out;
    out.reserve(ticks.size());
    for (const auto& [v, label] : ticks) {
        // With minimum 10 and range 40, a value of 20 lands at 0.25. Values outside the range are
        // not clamped, and a NaN range also takes the 0.5 branch.
        const float t = range > 0.0 ? base::f64_to_f32((v - minimum) / range) : 0.5f;
        out.emplace_back(t, label);
    }
    return out;
}

void decimal_comma_ticks(std::vector<std::pair<float, std::string>>& ticks, bool on) {
    if (!on) return;
    for (auto& tick : ticks) tick.second = text::swap_separators(tick.second);
}

}  // namespace layout

}  // namespace orvella::render
