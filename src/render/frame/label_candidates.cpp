/*
 * Turns the features of one layer into text items in view coordinates, without drawing them. Texts
 * of a graphics layer go to `fixed_texts` as finished items, while attribute labels go to
 * `candidates` with a priority and a payload that identifies them, to compete for room later. A
 * label that follows a line takes a longer path: the line is projected and clipped to the view,
 * its longest visible run is chosen, and the text is fitted to that run straight or cluster by
 * cluster. Both collectors read their settings from, and write their results through, the same
 * `VectorDrawInputs`.
 */
#include "render/frame/label_candidates.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/text.hpp"
#include "data/expression.hpp"
#include "map/graphics.hpp"
#include "map/layer.hpp"
#include "render/text/label_prep.hpp"
#include "render/text/measure.hpp"

namespace orvella::render {

namespace {

// A label set along a curve follows its bends cluster by cluster; longer
// texts are set straight.
constexpr std::size_t kMaxCurvedClusters = 200;
// A polygon's size bonus in the priority stays below one class step.
constexpr double kMaxSizeBonus = 100'000'000.0;

// These placements can label a line even when its label point is out of view, because they find
// their own anchor on the visible part.
bool along_line(map::LabelPlacement p) {
    return p == map::LabelPlacement::Parallel || p == map::LabelPlacement::Curved;
}

// Touching edges count as overlap, and an empty box overlaps nothing.
bool overlaps(const geom::Extent& a, const geom::Extent& b) {
    return !a.is_empty() && !b.is_empty() && a.min_x <= b.max_x && b.min_x <= a.max_x &&
           a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// Vertices that are not finite are left out, so one bad coordinate does not spoil the box of the
// whole line.
geom::Extent line_extent(const geom::Line& line) {
    geom::Extent e;
    for (const geom::Coord& c : line)
        if (geom::is_finite(c)) e.include(c);
    return e;
}

// The part of segment a→b inside [0, w] × [0, h] (Liang–Barsky), or none.
std::optional<std::array<std::array<double, 2>, 2>> clip_segment(std::array<double, 2> a,
                                                                 std::array<double, 2> b, double w,
                                                                 double h) {
    // t0 and t1 bound the part still inside, and each of the four edges can narrow it. From (-50,
    // 10) to (150, 10) in a 100 × 50 view, the left edge raises t0 to 0.25 and the right edge
    // lowers t1 to 0.75, which leaves (0, 10) to (100, 10).
    double t0 = 0.0, t1 = 1.0;
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a[0], w - a[0], a[1], h - a[1]};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge, so it is either wholly outside or not limited by
        // it; dividing by p would be meaningless.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return std::nullopt;
            continue;
        }
        const double r = q[i] / p[i];
        // A negative p means the segment enters across this edge, a positive one that it leaves.
        if (p[i] < 0.0) {
            if (r > t1) return std::nullopt;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return std::nullopt;
            t1 = std::min(t1, r);
        }
    }
    // Written as a negation so that NaN also ends in no segment.
    if (!(t0 <= t1)) return std::nullopt;
    // An end that was not clipped is copied, not recomputed, since a + 1 * d can differ from b in
    // the last bit. `screen_path` compares these points exactly to tell whether a run continues.
    std::array<double, 2> s = t0 == 0.0 ? a : std::array<double, 2>{a[0] + t0 * dx, a[1] + t0 * dy};
    std::array<double, 2> e = t1 == 1.0 ? b : std::array<double, 2>{a[0] + t1 * dx, a[1] + t1 * dy};
    return std::array<std::array<double, 2>, 2>{s, e};
}

double run_length(const std::vector<std::array<double, 2>>& run) {
    double sum = 0.0;
    for (std::size_t i = 1; i < run.size(); ++i)
        sum += std::hypot(run[i][0] - run[i - 1][0], run[i][1] - run[i - 1][1]);
    return sum;
}

// Placeholders of graphics texts ({map name}, {scale}, dates, ...) are filled
// by the layout subsystem, which this build does not have yet: until then
// the text is shown as written.
std::string fill_graphics_placeholders(std::string text, const MapContext* /*context*/) {
    return text;
}

std::uint8_t scaled_alpha(std::uint8_t alpha, float opacity) {
    // Opacity 0.5 turns alpha 201 into 100.5 and so 101. NaN fails the test below and gives 0,
    // which keeps the final cast in range.
    const double a = std::round(static_cast<double>(alpha) * static_cast<double>(opacity));
    if (!(a > 0.0)) return 0;
    return a >= 255.0 ? 255 : static_cast<std::uint8_t>(a);
}

LineAlignment alignment_of(map::TextAlign a) {
    switch (a) {
        case map::TextAlign::Left:
            return LineAlignment::Left;
        case map::TextAlign::Center:
            return LineAlignment::Center;
        case map::TextAlign::Right:
            return LineAlignment::Right;
    }
    return LineAlignment::Left;
}

// A text item with the settings every frame text shares.
TextItem plain_item(std::string text) {
    TextItem item;
    item.text = std::move(text);
    item.icon_kind = TextItem::IconKind::None;
    item.halo_width = 2;
    item.icon_margin = 2;
    item.anchor = 0;
    return item;
}

// A label class prepared once per drawing.
struct PreparedClass {
    // Both pointers are borrowed from the clause list and the layer, which must outlive this
    // struct.
    const map::LabelClass* label_class = nullptr;
    const ClassClause* clause = nullptr;
    // Empty when the class names a field the dataset does not have.
    std::optional<std::size_t> field;
    // Shown at this scale, with a usable field and a class behind it; other classes produce no
    // candidate.
    bool active = false;
    // Empty when the font was not found.
    std::optional<std::uint16_t> family;
};

}  // namespace

namespace text {

// Splits text into what a reader sees as single characters, so that a letter and its combining
// accent stay together when a curved label turns them. The pieces joined in order give the text
// back, after invalid UTF-8 has been replaced.
std::vector<std::string> grapheme_clusters(std::string_view input) {
    std::vector<std::string> out;
    if (input.empty()) return out;
    const std::string valid =
        base::text::is_valid_utf8(input) ? std::string(input) : base::text::decode_lossy(input);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    // The root locale makes the split independent of the user's language settings.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without the break rules every code point stands alone.
        std::size_t i = 0;
        while (i < valid.size()) {
            const auto d = base::text::decode_one(std::string_view(valid).substr(i));
            // At least one byte is taken per turn, otherwise a decode of length 0 would loop
            // without end.
            const std::size_t n = std::max<std::size_t>(d.len, 1);
            out.emplace_back(valid.substr(i, n));
            i += n;
        }
        return out;
    }
    // The iterator refers to `u` rather than owning the text, so `u` must stay alive and unchanged
    // until the loop ends.
    it->setText(u);
    std::int32_t start = it->first();
    for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE;
         start = end, end = it->next()) {
        std::string piece;
        // The temporary substring shares the buffer of `u`; only the conversion to UTF-8 copies
        // the characters.
        u.tempSubStringBetween(start, end).toUTF8String(piece);
        out.push_back(std::move(piece));
    }
    return out;
}

// Measures each cluster on its own and keeps the order, so index i belongs to the same cluster
// here, in the fitted curve and in `glyph_placements`.
std::vector<float> cluster_advances(std::span<const std::string> clusters, float size_pt,
                                    const TextStyle& style) {
    std::vector<float> out;
    out.reserve(clusters.size());
    for (const std::string& c : clusters) out.push_back(width(c, size_pt, style));
    return out;
}

}  // namespace text

namespace line_labels {

// Follows the first part that overlaps the visible extent and returns its longest stretch inside
// the view. A road that leaves the view and comes back gives two runs, and the longer one carries
// the label. Nothing is returned when no run has two points.
std::optional<std::vector<ScreenPoint>> screen_path(std::span<const geom::Line> parts,
                                                    const FeaturePainter& painter,
                                                    const geom::Extent& visible, double width,
                                                    double height) {
    const bool globe = painter.globe() != nullptr;
    const geom::Line* chosen = nullptr;
    for (const geom::Line& part : parts) {
        // The visible extent is in flat map units, so it cannot rule out a part on a globe and the
        // first part is taken there.
        if (globe || overlaps(line_extent(part), visible)) {
            chosen = &part;
            break;
        }
    }
    if (!chosen || !(width > 0.0) || !(height > 0.0)) return std::nullopt;

    std::vector<std::array<double, 2>> best, run;
    // Starts below zero so that even a run of length 0 is accepted when it is the first.
    double best_length = -1.0;
    // Closes the current run and keeps it if it is the longest so far; on a tie the earlier one
    // stays. A run of fewer than two points is dropped.
    auto finish = [&] {
        if (run.size() >= 2) {
            const double len = run_length(run);
            if (len > best_length) {
                best_length = len;
                best = run;
            }
        }
        run.clear();
    };
    std::array<double, 2> previous{};
    bool has_previous = false;
    for (const geom::Coord& c : *chosen) {
        std::optional<std::array<double, 2>> here;
        if (geom::is_finite(c)) here = label_screen_point(painter, c.x, c.y);
        if (here && !(std::isfinite((*here)[0]) && std::isfinite((*here)[1]))) here.reset();
        // A vertex without a usable screen position breaks the line: joining its neighbours would
        // draw the label along a stretch that does not exist.
        if (!here) {
            finish();
            has_previous = false;
            continue;
        }
        if (has_previous) {
            if (const auto seg = clip_segment(previous, *here, width, height)) {
                // The segment continues the run only if it starts exactly where the run ended;
                // otherwise the line has just come into view and a new run begins.
                if (run.empty() || run.back() != (*seg)[0]) {
                    finish();
                    run.push_back((*seg)[0]);
                }
                run.push_back((*seg)[1]);
                // The end was clipped, so the line leaves the view here, and whatever follows
                // belongs to another run.
                if ((*seg)[1] != *here) finish();
            } else {
                finish();
            }
        }
        previous = *here;
        has_previous = true;
    }
    // Closes the run that reaches the last vertex, which nothing in the loop has ended.
    finish();
    if (best.size() < 2) return std::nullopt;
    std::vector<ScreenPoint> out;
    out.reserve(best.size());
    for (const auto& p : best) out.push_back({static_cast<float>(p[0]), static_cast<float>(p[1])});
    return out;
}

// Pairs clusters and placements by index. If the lists differ in length, the surplus of the longer
// one is ignored.
std::vector<TextRun> glyph_placements(std::span<const std::string> clusters,
                                      const CurvedLabel& fit) {
    std::vector<TextRun> runs;
    const std::size_t n = std::min(clusters.size(), fit.placements.size());
    runs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const GlyphPlacement& g = fit.placements[i];
        runs.push_back(TextRun{clusters[i], g.dx, g.dy, g.angle});
    }
    return runs;
}

}  // namespace line_labels

map::Color label_halo_color(map::Color text) {
    // Weighted brightness from 0 to 255, with green counting most. Text in rgb(200, 60, 40) gives
    // about 99.6 and gets the light halo; white text gives 255 and gets the dark one.
    const double luminance = 0.299 * text.r + 0.587 * text.g + 0.114 * text.b;
    if (luminance < 140.0) return map::Color::rgba(255, 255, 255, 225);
    return map::Color::rgba(20, 22, 26, 210);
}

// Makes symbols and texts grow as the map is zoomed in past the reference scale: a reference of
// 10000 seen at 1:5000 gives 2. Without a reference, or with a frame scale that is not finite and
// positive, sizes stay as set.
double reference_scale_factor(const std::optional<double>& reference_scale, double scale) {
    if (!reference_scale || !std::isfinite(scale) || !(scale > 0.0)) return 1.0;
    const double k = *reference_scale / scale;
    if (std::isnan(k)) return 1.0;
    // The limits keep texts from vanishing or filling the frame: a reference of 1000 at 1:1000000
    // would give 0.001 and is raised to 0.01.
    return std::clamp(k, 0.01, 32.0);
}

std::optional<std::array<double, 2>> label_screen_point(const FeaturePainter& painter, double x,
                                                        double y) {
    return to_view(painter.globe(), painter.view(), x, y);
}

// Gives the shift from the anchor to the text block before reference scaling; the caller
// multiplies it by the factor. Negative y is up. A block of 40 × 12 with marker room 5 gives x =
// 27 and y = 13, so AboveRight yields (27, -13).
std::array<float, 2> label_offset(map::LabelPlacement placement, bool point_like, float width,
                                  float height, float marker_room) {
    using P = map::LabelPlacement;
    const float x = width / 2.0f + 2.0f + marker_room;
    const float y = height / 2.0f + 2.0f + marker_room;
    switch (placement) {
        case P::Auto:
        case P::Parallel:
        case P::Curved:
            // Points have no line to follow, so the along-line placements act like Auto and lift
            // the text over the marker: height 12 and room 5 give -12.2. On lines and polygons the
            // shift is zero, which keeps a fitted label on its path.
            if (point_like) return {0.0f, -(0.6f * height + marker_room)};
            return {0.0f, 0.0f};
        case P::Center:
            return {0.0f, 0.0f};
        case P::Above:
            return {0.0f, -y};
        case P::Below:
            return {0.0f, y};
        case P::Left:
            return {-x, 0.0f};
        case P::Right:
            return {x, 0.0f};
        case P::AboveRight:
            return {x, -y};
        case P::AboveLeft:
            return {-x, -y};
        case P::BelowRight:
            return {x, y};
        case P::BelowLeft:
            return {-x, y};
    }
    return {0.0f, 0.0f};
}

double label_priority(std::uint64_t layer_count, std::uint64_t layer_index,
                      std::uint64_t class_index, double size_bonus) {
    // A layer step outweighs a class step, which outweighs the size bonus. With 3 layers, index 0,
    // class 2 and a bonus of 500 the result is 2998000000500. Lower layer and class indices win,
    // and the order between layers holds for fewer than about 1000 classes.
    const double rank = static_cast<double>(layer_count) - static_cast<double>(layer_index);
    return rank * 1e12 - static_cast<double>(class_index) * 1e9 + size_bonus;
}

// These texts skip the competition for room: they carry no priority or payload and go out at the
// place their feature has.
void collect_graphics_texts(const map::Layer& layer, const LayerTextSource& source,
                            VectorDrawInputs& in) {
    // The negated comparison also turns away an opacity that is NaN.
    if (!layer.graphics || !(in.opacity > 0.0f) || !in.fixed_texts || !in.painter) return;
    const data::Dataset& ds = layer.dataset;
    // Rows are matched by position across the lists, so the shorter one sets the end.
    const std::size_t n = std::min(source.geometries.size(), source.mask.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!source.mask[i] || !source.geometries[i]) continue;
        std::optional<std::string> text = map::graphics::feature_text(ds, i);
        if (!text) continue;
        const std::optional<geom::Coord> p = source.geometries[i]->label_point();
        if (!p) continue;
        const auto at = label_screen_point(*in.painter, p->x, p->y);
        if (!at) continue;

        TextItem item = plain_item(fill_graphics_placeholders(std::move(*text), in.map_context));
        map::Color color = map::graphics::text_fill(ds, i);
        // Opacity goes into the alpha of the text colour, as the item is not drawn here.
        color.a = scaled_alpha(color.a, in.opacity);
        item.x = static_cast<float>((*at)[0]);
        item.y = static_cast<float>((*at)[1]);
        item.size = map::graphics::font_size(ds, i);
        item.color = color;
        item.letter_spacing = map::graphics::letter_spacing(ds, i);
        item.halo = true;
        item.halo_color = label_halo_color(color);
        item.bold = map::graphics::bold(ds, i);
        item.italic = map::graphics::italic(ds, i);
        item.alignment = alignment_of(map::graphics::text_align(ds, i));
        // The selection lists rows by their position in the dataset, the same index as `i`.
        item.highlight =
            std::find(layer.selection.begin(), layer.selection.end(), i) != layer.selection.end();
        in.fixed_texts->push_back(std::move(item));
    }
}

// Each feature is tried against every prepared class, so it can yield several candidates, one per
// class that accepts it. Checks that need no text come before measuring and line fitting, the
// costly steps.
void collect_label_candidates(const map::Layer& layer, const LayerTextSource& source,
                              VectorDrawInputs& in) {
    if (!layer.labels.enabled || in.labels_paused || !in.candidates || !in.painter) return;
    const data::Dataset& ds = layer.dataset;
    const FeaturePainter& painter = *in.painter;
    const bool globe = painter.globe() != nullptr;

    // The shared class lists run through the further classes first and end
    // with the default class; candidates number the default class 0.
    const std::vector<ClassVisibility> shown =
        labels::visibility_list(layer.labels, ds, in.scale, in.viewing_distance);
    const std::vector<ClassFont> class_fonts = labels::font_list(layer.labels);
    const std::vector<ClassClause> clauses = labels::clause_list(layer.labels, ds);
    // The three lists share one order, which lets a single index address them; the shortest bounds
    // it.
    const std::size_t class_count = std::min({shown.size(), class_fonts.size(), clauses.size()});
    std::vector<PreparedClass> prepared(class_count);
    bool any_active = false, any_along = false;
    for (std::size_t c = 0; c < class_count; ++c) {
        // Moves the default class from the end to the front. With lists of [A, B, default], c = 0
        // reads entry 2, c = 1 reads entry 0 and c = 2 reads entry 1. The payload stores c, so
        // changing this mapping would make stored placements point at other classes.
        const std::size_t j = c == 0 ? class_count - 1 : c - 1;
        PreparedClass& pc = prepared[c];
        pc.clause = &clauses[j];
        pc.label_class = clauses[j].label_class;
        if (shown[j].field_index < ds.fields.size()) pc.field = shown[j].field_index;
        pc.active = shown[j].shown && pc.field.has_value() && pc.label_class;
        if (class_fonts[j].found) pc.family = class_fonts[j].family;
        if (!pc.active) continue;
        any_active = true;
        // Counts active classes alone, so a hidden along-line class does not keep features alive
        // whose label point is out of view.
        if (along_line(pc.label_class->placement)) any_along = true;
    }
    if (!any_active) return;

    const double k = reference_scale_factor(layer.reference_scale, in.scale);
    const float kf = static_cast<float>(k);
    const double width = painter.view().width, height = painter.view().height;
    const std::size_t n = std::min(source.geometries.size(), source.mask.size());
    const auto& features = ds.features();

    for (std::size_t i = 0; i < n; ++i) {
        if (!source.mask[i] || !source.geometries[i]) continue;
        const geom::Geometry& g = *source.geometries[i];
        const std::optional<geom::Coord> p = g.label_point();
        if (!p) continue;
        // Tag 2 is relied on to hold a MultiLineString: `std::get` further down throws for
        // anything else.
        const bool is_line = g.tag() == 2;
        const bool point_like = g.tag() <= 1;
        const geom::Extent extent = i < source.extents.size() ? source.extents[i] : g.extent();

        // Set when the label point is out of view but the line itself may still cross it, as with
        // a long road whose middle lies off screen. Such a feature is open to along-line classes
        // only.
        bool along_only = false;
        std::array<double, 2> anchor{0.0, 0.0};
        std::optional<std::array<double, 2>> at;
        if (!globe) {
            // The cheap box test spares the projection for points outside. On a globe the box does
            // not apply, and the projection itself decides.
            if (in.cull_extent.contains(p->x, p->y)) at = label_screen_point(painter, p->x, p->y);
        } else {
            at = label_screen_point(painter, p->x, p->y);
        }
        if (at) {
            anchor = *at;
        } else if (any_along && is_line && (globe || overlaps(extent, in.cull_extent))) {
            along_only = true;
        } else {
            continue;
        }

        float marker_room = 0.0f;
        if (point_like) {
            const map::Symbol symbol = layer.graphics ? map::graphics::symbol_from_attributes(ds, i)
                                                      : layer.renderer.feature_symbol(ds, i);
            // Half the symbol size, so the text clears the marker's edge rather than its centre.
            marker_room = symbol.size / 2.0f;
        }
        double size_bonus = 0.0;
        if (g.tag() == 3) {
            // The side of a square with the same area as the bounding box: 4000 × 1000 gives 2000.
            // It lets large polygons win over small ones of the same class.
            const double b =
                std::sqrt((extent.max_x - extent.min_x) * (extent.max_y - extent.min_y));
            // A box that gives NaN or infinity earns no bonus, since NaN in a priority would break
            // its ordering.
            size_bonus = std::isfinite(b) ? std::min(b, kMaxSizeBonus) : 0.0;
        }

        // Stored placements are compared across frames, so the number must mean the same feature
        // each time. A streamed layer holds what was read for the view, where a row's position can
        // change, so the feature's own id is used there.
        const std::int64_t feature_id = in.streams && i < features.size()
                                            ? static_cast<std::int64_t>(features[i].id)
                                            : static_cast<std::int64_t>(i);
        // The outer optional says whether the path was worked out, the inner one whether there is
        // any. A failed attempt is thus remembered too and not repeated for the next class.
        std::optional<std::optional<std::vector<ScreenPoint>>> path;  // built once per feature

        for (std::size_t c = 0; c < prepared.size(); ++c) {
            const PreparedClass& pc = prepared[c];
            if (!pc.label_class) continue;
            const map::LabelClass& lc = *pc.label_class;
            // A clause that could not be parsed labels nothing, rather than labelling every
            // feature.
            if (pc.clause->state == ClassClause::State::Invalid) continue;
            // Any result other than True rejects the feature. A clause in neither of the two
            // states sets no condition.
            if (pc.clause->state == ClassClause::State::Parsed &&
                (!pc.clause->expression || pc.clause->expression->eval(ds, i) != data::Truth::True))
                continue;
            const LabelPayload payload{feature_id, static_cast<std::int64_t>(layer.id),
                                       static_cast<std::int64_t>(c)};
            // With stored placements in use, a label outside the set is dropped before it can
            // compete.
            if (in.stored_placements && !in.stored_placements->contains(payload)) continue;
            if (along_only && !along_line(lc.placement)) continue;
            if (!pc.active || !pc.field || i >= features.size()) continue;
            const std::vector<data::Value>& attrs = features[i].attrs;
            if (*pc.field >= attrs.size() || attrs[*pc.field].is_null()) continue;
            std::string text;
            attrs[*pc.field].fmt(text);

            const TextStyle style{lc.bold, lc.italic, false, pc.family};
            // Measured at the unscaled size; the finished offset is then scaled as a whole, so the
            // gap and the marker room grow with the text. At factor 2 an offset of -12.2 becomes
            // -24.4.
            const float w = text::max_line_width(text, lc.size, style);
            const float h = text::block_height(text, lc.size);
            std::array<float, 2> offset = label_offset(lc.placement, point_like, w, h, marker_room);
            offset[0] *= kf;
            offset[1] *= kf;
            const float size = lc.size * kf;

            TextItem item = plain_item(text);
            std::array<double, 2> base = anchor;
            if (along_line(lc.placement) && is_line) {
                if (!path) {
                    const auto& lines = std::get<geom::MultiLineString>(g.value).lines;
                    path = line_labels::screen_path(lines, painter, in.cull_extent, width, height);
                }
                // No stretch of the line is long enough on screen to have two points, so this
                // class goes without a label here.
                if (!*path) continue;
                const std::vector<std::string> clusters = text::grapheme_clusters(text);
                if (lc.placement == map::LabelPlacement::Parallel ||
                    clusters.size() > kMaxCurvedClusters) {
                    // Measured again at the scaled size, because the path is in screen units and
                    // the text has to fit it as drawn.
                    const float straight_width = text::max_line_width(text, size, style);
                    const auto fit = line_labels::straight_label(**path, straight_width, size);
                    if (!fit) continue;
                    base = {fit->first.x, fit->first.y};
                    item.rotation = fit->second;
                } else {
                    const std::vector<float> advances =
                        text::cluster_advances(clusters, size, style);
                    const auto fit = line_labels::curved_label(**path, advances, size);
                    if (!fit) continue;
                    // Replaces the label point as the anchor; the glyph runs hold their shifts and
                    // angles separately.
                    base = {fit->anchor.x, fit->anchor.y};
                    item.runs = line_labels::glyph_placements(clusters, *fit);
                }
            } else if (along_only) {
                continue;
            }

            item.family = pc.family;
            // For a label set along a line the offset is zero, so it stays exactly on the fitted
            // anchor.
            item.x = static_cast<float>(base[0]) + offset[0];
            item.y = static_cast<float>(base[1]) + offset[1];
            item.size = size;
            item.color = lc.color;
            item.halo = lc.halo;
            if (lc.halo) item.halo_color = label_halo_color(lc.color);
            item.bold = lc.bold;
            item.italic = lc.italic;
            // The priority uses c, so the default class, numbered 0, ranks above the further
            // classes of its layer.
            in.candidates->push_back(LabelCandidate{
                std::move(item), label_priority(in.layer_count, in.layer_index, c, size_bonus),
                payload});
        }
    }
}

}  // namespace orvella::render
