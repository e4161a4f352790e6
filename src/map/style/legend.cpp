/*
 * Builds the legend rows of a Renderer and applies hand edits to its classes, branching on the
 * alternative held in kind. Hand-set labels and strokes live in maps beside the classes, keyed by
 * value text for Unique and by class number for Graduated; without a label entry the automatic
 * text is shown. class_rows, legend_rows and style_class take their labels from the same helpers,
 * so a class reads the same in each. Ramp colours depend on a class's position and on the class
 * count, which set_ramp and carry_class_edits must pass together. Sorting for the legend yields a
 * list of indices and leaves the classes in place.
 */
#include "map/style/legend.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/text.hpp"
#include "map/style/labels.hpp"

namespace orvella::map {

namespace {

using geom::GeometryType;

// The other-values symbol takes no colour from the ramp: set_ramp leaves it alone, and
// carry_class_edits passes this grey to keep_hand_edits where a class passes its ramp colour.
constexpr Color kCatchAll = Color::rgb(0xB0, 0xB0, 0xB0);

// Applies a class colour as a hand edit.
void apply_edit(Symbol& s, const ClassStyleEdit& edit, GeometryType geometry) {
    if (edit.color) {
        const Color c = *edit.color;
        switch (geometry) {
            case GeometryType::Polygon:
                // The outline is a darker form of the new colour: a channel of 200 becomes 120. It
                // takes its alpha from the edit colour, even when the fill keeps its own.
                s.stroke = c.shade(0.6);
                if (edit.color_keeps_alpha) {
                    // The fill's present alpha is kept but raised to the minimum when lower, so
                    // colouring a fully transparent polygon does not leave the new colour unseen.
                    s.fill = Color::rgba(c.r, c.g, c.b,
                                         std::max(s.fill.a, symbology::kMinKeptPolygonAlpha));
                } else {
                    s.fill = c;
                }
                break;
            case GeometryType::Polyline:
                s.fill = c;
                s.stroke = c;
                break;
            case GeometryType::Point:
            case GeometryType::None:
                s.fill = c;
                break;
        }
    }
    // This comes last so that an explicit outline replaces the one derived from the colour above.
    if (edit.outline) s.stroke = *edit.outline;
}

// Recolours one class symbol from a new ramp colour.
void recolour(Symbol& s, Color c, GeometryType geometry) {
    switch (geometry) {
        case GeometryType::Point:
        case GeometryType::None:
            s.fill = c;
            break;
        case GeometryType::Polyline:
            s.fill = c;
            s.stroke = c;
            break;
        case GeometryType::Polygon:
            // Unlike apply_edit, a ramp change keeps the fill alpha exactly, so a fill made
            // transparent stays transparent.
            s.fill = Color::rgba(c.r, c.g, c.b, s.fill.a);
            s.stroke = c.shade(0.6);
            break;
    }
}

LegendRow other_row(const Renderer::Unique& u) {
    return LegendRow{u.other_label ? *u.other_label : std::string(symbology::kOtherValuesLabel),
                     u.other, true};
}

double graduated_lower(const Renderer::Graduated& g, std::size_t i) {
    // A class begins where the one before it ends: with min 0 and breaks 10 and 20, class 1 runs
    // from 10 to 20. The caller must keep i within breaks.
    return i == 0 ? g.min : g.breaks[i - 1];
}

std::string graduated_label(const Renderer::Graduated& g, std::size_t i) {
    auto it = g.class_labels.find(i);
    if (it != g.class_labels.end()) return it->second;
    return symbology::range_label(graduated_lower(g, i), g.breaks[i]);
}

std::string no_class_message(std::size_t i, std::size_t n) {
    // With 3 classes and i = 5 the text is "no class 5: this renderer has 3 (0 to 2)". The test
    // for n == 0 keeps the unsigned n - 1 from wrapping round to a huge number.
    return "no class " + std::to_string(i) + ": this renderer has " + std::to_string(n) +
           " (0 to " + std::to_string(n == 0 ? 0 : n - 1) + ")";
}

constexpr std::string_view kUniqueByValue =
    "Unique Values classes are named by their value, not by number";
constexpr std::string_view kGraduatedByIndex =
    "Graduated Colors classes are numbered from 0, the lowest";
constexpr std::string_view kNoClasses =
    "only Unique Values and Graduated Colors have classes to style";

std::optional<std::size_t> find_value(const Renderer::Unique& u, std::string_view v) {
    // The first match wins when a value is repeated, which agrees with the index built in
    // legend_rows.
    for (std::size_t i = 0; i < u.classes.size(); ++i) {
        if (u.classes[i].value == v) return i;
    }
    return std::nullopt;
}

}  // namespace

namespace symbology {

std::string_view class_label(const Renderer::Unique& r, std::size_t index) {
    // The index is not checked. The returned view points into the renderer, either at the label or
    // at the value, so it is good only while that text is unchanged; callers here copy it into a
    // string for a row.
    const std::string& value = r.classes[index].value;
    auto it = r.class_labels.find(value);
    return it == r.class_labels.end() ? std::string_view(value) : std::string_view(it->second);
}

std::string range_label(double lower, double upper) {
    // style_class compares a typed label with this exact text, spaces and dash included, to see
    // whether it is the automatic one. Bounds 0 and 13000 give "0 – 13K".
    return format_compact_number(lower) + " \u2013 " + format_compact_number(upper);
}

std::string clean_class_label(std::string_view text) {
    std::string spaced;
    spaced.reserve(text.size());
    std::string_view rest = text;
    while (!rest.empty()) {
        auto d = base::text::decode_one(rest);
        if (d.valid && base::text::is_control(d.cp)) {
            // A control character becomes a space and is not dropped, so words parted by a line
            // break or a tab stay apart.
            spaced.push_back(' ');
        } else if (d.valid) {
            spaced.append(rest.substr(0, d.len));
        } else {
            base::text::append_utf8(spaced, base::text::kReplacement);
        }
        rest.remove_prefix(d.len);
    }
    std::string_view t = base::text::trim(spaced);
    // Whole characters are counted while the byte length grows, so the cut falls between
    // characters. The trim after it removes a space left at the cut.
    std::size_t bytes = 0, chars = 0;
    while (bytes < t.size() && chars < kMaxClassLabelChars) {
        bytes += base::text::decode_one(t.substr(bytes)).len;
        ++chars;
    }
    return std::string(base::text::trim(t.substr(0, bytes)));
}

}  // namespace symbology

// ---- legends ----

std::vector<std::size_t> Renderer::unique_legend_order() const {
    const auto* u = std::get_if<Unique>(&kind);
    if (!u) return {};
    const std::size_t n = u->classes.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    if (n < 2) return order;
    std::vector<std::string> keys(n);
    // Labels are lower-cased once, before sorting, instead of in each comparison. The keys stay at
    // their class index while only order is rearranged, so keys[a] remains the label of class a.
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = base::text::to_lower(symbology::class_label(*u, i));
    // The stable sort keeps classes with equal lower-cased labels in their class order, so the
    // legend does not vary between calls.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

std::vector<LegendRow> Renderer::class_rows() const {
    std::vector<LegendRow> rows;
    // The case numbers follow the order of the alternatives in kind: 1 is Unique, 2 is Graduated
    // and the last is Proportional. Reordering the variant without changing them would make
    // std::get throw.
    switch (kind.index()) {
        case 0:
            break;
        case 1: {
            const auto& u = std::get<Unique>(kind);
            for (std::size_t i : unique_legend_order()) {
                rows.push_back(
                    {std::string(symbology::class_label(u, i)), u.classes[i].symbol, false});
            }
            rows.push_back(other_row(u));
            break;
        }
        case 2: {
            const auto& g = std::get<Graduated>(kind);
            // Rows stop at the shorter of the two lists, since a row needs both an upper bound and
            // a symbol.
            const std::size_t n = std::min(g.breaks.size(), g.symbols.size());
            for (std::size_t i = 0; i < n; ++i)
                rows.push_back({graduated_label(g, i), g.symbols[i], false});
            break;
        }
        default: {
            const auto& p = std::get<Proportional>(kind);
            // Three sample rows stand for the continuous scale. The middle value is the midpoint,
            // 50 for a range of 0 to 100, but the middle size is placed by its own factor between
            // the smallest and largest size.
            const float mid =
                p.min_size + (p.max_size - p.min_size) * symbology::kProportionalMidFactor;
            const float sizes[3] = {p.min_size, mid, p.max_size};
            const double values[3] = {p.min, (p.min + p.max) * 0.5, p.max};
            for (int i = 0; i < 3; ++i) {
                Symbol s = p.base;
                s.size = sizes[i];
                rows.push_back({format_compact_number(values[i]), s, false});
            }
            break;
        }
    }
    return rows;
}

std::vector<LegendRow> Renderer::legend_rows(const data::Dataset& ds,
                                             std::span<const std::uint8_t> drawn) const {
    const auto* u = std::get_if<Unique>(&kind);
    if (!u) return class_rows();

    // Value text -> first class holding it (the class class_of picks).
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(u->classes.size());
    // try_emplace leaves an existing entry alone, so a repeated value keeps its first class. The
    // keys are views into the class values and do not own their text.
    for (std::size_t i = 0; i < u->classes.size(); ++i) index.try_emplace(u->classes[i].value, i);

    std::vector<std::uint8_t> used(u->classes.size(), 0);
    std::size_t used_count = 0;
    bool outside = false;
    auto field = ds.field_index(u->field);
    std::string buf;
    const std::size_t count = ds.feature_count();
    for (std::size_t f = 0; f < count; ++f) {
        // Features beyond the end of drawn count as drawn, so an empty span takes in the whole
        // dataset.
        if (f < drawn.size() && drawn[f] == 0) continue;
        bool matched = false;
        // Without the field no feature can match a class, so any drawn feature leads to the
        // other-values row alone.
        if (field) {
            auto it = index.find(symbology::feature_value_text(ds, f, *field, buf));
            if (it != index.end()) {
                matched = true;
                if (!used[it->second]) {
                    used[it->second] = 1;
                    ++used_count;
                }
            }
        }
        if (!matched) outside = true;
        // Once a feature has fallen outside and all distinct values are seen, further features
        // cannot change the rows. The count is compared with index and not with classes because
        // repeated values share an entry: A, A, B needs 2.
        if (outside && used_count == index.size()) break;
    }

    std::vector<LegendRow> rows;
    for (std::size_t i : unique_legend_order()) {
        if (used[i])
            rows.push_back(
                {std::string(symbology::class_label(*u, i)), u->classes[i].symbol, false});
    }
    if (outside) {
        // The other-values row appears only if its symbol would be seen. A fill does not count for
        // lines, so a polyline symbol with a transparent stroke gets no row.
        const bool shows = u->other.stroke.a != 0 ||
                           (u->other.fill.a != 0 && ds.geometry_type != GeometryType::Polyline);
        if (shows) rows.push_back(other_row(*u));
    }
    return rows;
}

// ---- edits ----

void Renderer::carry_class_edits(const Renderer& previous, GeometryType geometry) {
    if (auto* nu = std::get_if<Unique>(&kind)) {
        const auto* pu = std::get_if<Unique>(&previous.kind);
        // Edits are tied to value texts of one field, so nothing is carried to another field or
        // from another kind of renderer.
        if (!pu || pu->field != nu->field) return;
        // The ramp matters for symbols only. Labels and strokes are carried even when it has
        // changed, while symbols then keep their new colours.
        const bool same_ramp = nu->ramp == pu->ramp;
        nu->other_strokes = pu->other_strokes;
        const std::size_t g_count = pu->classes.size();
        for (auto& cls : nu->classes) {
            if (auto it = pu->class_labels.find(cls.value); it != pu->class_labels.end()) {
                nu->class_labels[cls.value] = it->second;
            }
            if (auto it = pu->class_strokes.find(cls.value); it != pu->class_strokes.end()) {
                nu->class_strokes[cls.value] = it->second;
            }
            if (same_ramp && g_count > 0) {
                if (auto j = find_value(*pu, cls.value)) {
                    // The old symbol is paired with the ramp colour of its old position and old
                    // count, not the new ones. A value that was class 2 of 5 and is now class 3 of
                    // 6 must be judged against the colour for 2 of 5.
                    cls.symbol =
                        Symbol::keep_hand_edits(cls.symbol, pu->classes[*j].symbol,
                                                pu->ramp.class_color(*j, g_count), geometry);
                }
            }
        }
        nu->other_label = pu->other_label;
        if (same_ramp)
            nu->other = Symbol::keep_hand_edits(nu->other, pu->other, kCatchAll, geometry);
        return;
    }
    if (auto* ng = std::get_if<Graduated>(&kind)) {
        const auto* pg = std::get_if<Graduated>(&previous.kind);
        // Graduated edits are keyed by class number, which means the same range only if the
        // minimum and all breaks are equal. A NaN minimum equals nothing, so it also prevents
        // carrying.
        if (!pg || pg->field != ng->field || pg->breaks != ng->breaks || !(pg->min == ng->min))
            return;
        ng->class_labels = pg->class_labels;
        ng->class_strokes = pg->class_strokes;
        const std::size_t n = ng->symbols.size();
        // Symbols are paired by position, so both lists must have the same length. With equal
        // counts one n serves for the old ramp colours as well.
        if (ng->ramp == pg->ramp && n != 0 && n == pg->symbols.size()) {
            for (std::size_t i = 0; i < n; ++i) {
                ng->symbols[i] = Symbol::keep_hand_edits(ng->symbols[i], pg->symbols[i],
                                                         pg->ramp.class_color(i, n), geometry);
            }
        }
    }
}

void Renderer::set_ramp(const RampName& ramp, GeometryType geometry) {
    if (auto* u = std::get_if<Unique>(&kind)) {
        // The ramp is stored along with the recolouring because carry_class_edits later derives
        // the former class colours from it. Labels, strokes and the other-values symbol are
        // untouched.
        u->ramp = ramp;
        const std::size_t n = u->classes.size();
        for (std::size_t i = 0; i < n; ++i)
            recolour(u->classes[i].symbol, ramp.class_color(i, n), geometry);
    } else if (auto* g = std::get_if<Graduated>(&kind)) {
        g->ramp = ramp;
        const std::size_t n = g->symbols.size();
        for (std::size_t i = 0; i < n; ++i)
            recolour(g->symbols[i], ramp.class_color(i, n), geometry);
    }
}

base::Result<LegendRow> Renderer::style_class(const ClassRef& which, const ClassStyleEdit& edit,
                                              GeometryType geometry) {
    std::optional<std::string> label;
    // Cleaning comes first so that the comparisons below see the text that would be stored. No
    // label in the edit leaves the present one alone, while one that cleans to nothing restores
    // the automatic label.
    if (edit.label) label = symbology::clean_class_label(*edit.label);

    if (auto* u = std::get_if<Unique>(&kind)) {
        switch (which.kind) {
            case ClassRef::Kind::Index:
                return base::fail(std::string(kUniqueByValue));
            case ClassRef::Kind::Value: {
                auto i = find_value(*u, which.value);
                if (!i) return base::fail("no class with the value '" + which.value + "'");
                auto& cls = u->classes[*i];
                apply_edit(cls.symbol, edit, geometry);
                if (label) {
                    // A label equal to the value is not stored: naming the class "Oak" by "Oak"
                    // removes the entry, and class_label falls back to the value.
                    if (label->empty() || *label == cls.value) {
                        u->class_labels.erase(cls.value);
                    } else {
                        u->class_labels[cls.value] = *label;
                    }
                }
                return LegendRow{std::string(symbology::class_label(*u, *i)), cls.symbol, false};
            }
            case ClassRef::Kind::Other:
                apply_edit(u->other, edit, geometry);
                if (label) {
                    if (label->empty() || *label == symbology::kOtherValuesLabel) {
                        u->other_label.reset();
                    } else {
                        u->other_label = *label;
                    }
                }
                return other_row(*u);
        }
    }
    if (auto* g = std::get_if<Graduated>(&kind)) {
        if (which.kind != ClassRef::Kind::Index) return base::fail(std::string(kGraduatedByIndex));
        const std::size_t i = which.index;
        const std::size_t n = g->symbols.size();
        if (i >= n) return base::fail(no_class_message(i, n));
        apply_edit(g->symbols[i], edit, geometry);
        if (label) {
            bool clears = label->empty();
            // A symbol beyond the breaks has no range and so no automatic text to compare with;
            // there only an empty label clears.
            if (!clears && i < g->breaks.size()) {
                clears = *label == symbology::range_label(graduated_lower(*g, i), g->breaks[i]);
            }
            if (clears) {
                g->class_labels.erase(i);
            } else {
                g->class_labels[i] = *label;
            }
        }
        // graduated_label reads breaks[i], so a symbol without a break must not reach it.
        // class_rows gives such a symbol no row either.
        if (i >= g->breaks.size()) return base::fail("the class has no legend row");
        return LegendRow{graduated_label(*g, i), g->symbols[i], false};
    }
    return base::fail(std::string(kNoClasses));
}

base::Result<void> Renderer::set_class_strokes(const ClassRef& which,
                                               std::vector<LineStroke> strokes) {
    // The count is tested before any change, so a list that is too long leaves the renderer as it
    // was.
    if (strokes.size() > kMaxClassStrokes)
        return base::fail("at most " + std::to_string(kMaxClassStrokes) + " strokes");
    strokes = LineStroke::clamp_list(std::move(strokes));

    if (auto* u = std::get_if<Unique>(&kind)) {
        switch (which.kind) {
            case ClassRef::Kind::Index:
                return base::fail(std::string(kUniqueByValue));
            case ClassRef::Kind::Value:
                if (!find_value(*u, which.value)) {
                    return base::fail("no class with the value '" + which.value + "'");
                }
                // An empty list removes the entry instead of storing an empty one, so
                // carry_class_edits finds nothing to copy for that class.
                if (strokes.empty()) {
                    u->class_strokes.erase(which.value);
                } else {
                    u->class_strokes[which.value] = std::move(strokes);
                }
                return {};
            case ClassRef::Kind::Other:
                // The other-values strokes are a plain member and not a map entry, so storing an
                // empty list is enough to clear them.
                u->other_strokes = std::move(strokes);
                return {};
        }
    }
    if (auto* g = std::get_if<Graduated>(&kind)) {
        if (which.kind != ClassRef::Kind::Index) return base::fail(std::string(kGraduatedByIndex));
        if (which.index >= g->symbols.size())
            return base::fail(no_class_message(which.index, g->symbols.size()));
        if (strokes.empty()) {
            g->class_strokes.erase(which.index);
        } else {
            g->class_strokes[which.index] = std::move(strokes);
        }
        return {};
    }
    return base::fail(std::string(kNoClasses));
}

}  // namespace orvella::map
