/*
 * Assigns dataset features to the classes of a renderer, picks the symbol and line strokes they
 * are drawn with, and builds renderers from the values of a field. When reading, class_of turns a
 * feature into a ClassMatch, which symbol_for and strokes_of_class then turn into a look;
 * style_for does both from one classification. The builders in symbology check the field, gather
 * the values of the included features and colour the classes through a ramp. Both sides read
 * attributes through value_at or the dataset's own queries, and stroke results point into the
 * renderer, so it has to outlive them unchanged.
 */
#include "map/style/renderer.hpp"

#include <algorithm>
#include <cmath>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "map/style/class_colors.hpp"

namespace orvella::map {

namespace {

using data::Dataset;
using data::FieldType;
using data::Value;
using geom::GeometryType;

constexpr Color kDefaultColor = Color::rgb(0x4A, 0x90, 0xD9);
constexpr Color kDefaultPolygonFill = Color::rgba(0x4A, 0x90, 0xD9, 0xAA);
// Each channel is 0.6 times that of the fill: 0x4A is 74, and 74 * 0.6 gives 44, or 0x2C. Class
// outlines are shaded with the same factor. kCatchAllPolygonOutline relates to kCatchAll likewise:
// 176 * 0.6 gives 106, or 0x6A.
constexpr Color kDefaultPolygonOutline = Color::rgb(0x2C, 0x56, 0x82);
constexpr Color kUnclassedFill = Color::rgba(0xC8, 0xC8, 0xC8, 0x8C);
constexpr Color kCatchAll = Color::rgb(0xB0, 0xB0, 0xB0);
constexpr Color kCatchAllPolygonOutline = Color::rgb(0x6A, 0x6A, 0x6A);
// The size factor of a proportional symbol whose field range is empty.
constexpr float kEmptyRangeFactor = 0.70710677f;

// value_at returns a reference, so its answer for a missing value has to be an object that
// outlives the call.
const Value kNull{};

// A feature or field index past the end reads as Null instead of failing, which also covers a
// feature whose attribute list is shorter than the field list.
const Value& value_at(const Dataset& ds, std::size_t feature, std::size_t field) {
    const auto& list = ds.features();
    if (feature >= list.size()) return kNull;
    const auto& attrs = list[feature].attrs;
    if (field >= attrs.size()) return kNull;
    return attrs[field];
}

// A feature without a flag is included, so an empty span selects the whole dataset. Flags {0, 1}
// leave out feature 0 and keep feature 1 and all later ones.
bool included(std::span<const std::uint8_t> flags, std::size_t i) {
    return i >= flags.size() || flags[i] != 0;
}

bool is_numeric(FieldType t) {
    return t == FieldType::Integer || t == FieldType::Double;
}

// The field a numeric builder classifies, with its checks and the numbers of
// the included features, ascending.
struct NumericField {
    std::size_t index = 0;
    std::vector<double> values;
};

// On success values is sorted and not empty, so callers may take front() as the minimum and back()
// as the maximum without a test. Values that give no number, such as Null, are skipped; a field
// with none left is an error.
base::Result<NumericField> numeric_field(const Dataset& ds, std::span<const std::uint8_t> flags,
                                         std::string_view field) {
    auto idx = ds.field_index(field);
    if (!idx) return base::fail("no field named '" + std::string(field) + "'");
    if (!is_numeric(ds.fields[*idx].ty))
        return base::fail("'" + std::string(field) + "' is not a numeric field");
    NumericField out;
    out.index = *idx;
    const auto& list = ds.features();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!included(flags, i)) continue;
        if (auto x = value_at(ds, i, *idx).as_f64()) out.values.push_back(*x);
    }
    if (out.values.empty()) return base::fail("'" + std::string(field) + "' has no numeric values");
    std::sort(out.values.begin(), out.values.end());
    return out;
}

std::vector<Symbol> class_symbols(std::size_t n, const RampName& ramp, const Symbol& base,
                                  GeometryType gt) {
    std::vector<Symbol> out;
    out.reserve(n);
    // The full count n is passed for each class, so the colours depend on how many classes there
    // are. Changing the count means making all symbols anew.
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(symbology::derive_class_symbol(base, ramp.class_color(i, n), gt));
    return out;
}

// Turns an empty list into null as well, so callers have one form of "no strokes" to test for.
const std::vector<LineStroke>* non_empty(const std::vector<LineStroke>* list) {
    return (list && !list->empty()) ? list : nullptr;
}

template <class Map, class Key>
const std::vector<LineStroke>* lookup_strokes(const Map& m, const Key& key) {
    // The pointer refers to the list inside the map and is valid while that entry exists. Taking
    // the map by const reference also rules out operator[], which would insert missing keys.
    auto it = m.find(key);
    return it == m.end() ? nullptr : non_empty(&it->second);
}

}  // namespace

// ---- line strokes ----

const char* line_cap_name(LineCap c) {
    switch (c) {
        case LineCap::Round:
            return "Round";
        case LineCap::Butt:
            return "Butt";
        case LineCap::Square:
            return "Square";
    }
    // Reached by a value outside the enumerators, for example one cast from a number. The switch
    // has no default, so compilers can warn when a new enumerator is not handled.
    return "Round";
}

const char* line_join_name(LineJoin j) {
    switch (j) {
        case LineJoin::Round:
            return "Round";
        case LineJoin::Miter:
            return "Miter";
        case LineJoin::Bevel:
            return "Bevel";
    }
    return "Round";
}

std::optional<LineCap> parse_line_cap(std::string_view text) {
    auto t = base::text::trim(text);
    using base::text::eq_ignore_ascii_case;
    if (eq_ignore_ascii_case(t, "round")) return LineCap::Round;
    // "flat" is accepted as another word for Butt; line_cap_name gives "Butt" for it, so the word
    // does not survive a round trip.
    if (eq_ignore_ascii_case(t, "butt") || eq_ignore_ascii_case(t, "flat")) return LineCap::Butt;
    if (eq_ignore_ascii_case(t, "square")) return LineCap::Square;
    return std::nullopt;
}

std::optional<LineJoin> parse_line_join(std::string_view text) {
    auto t = base::text::trim(text);
    using base::text::eq_ignore_ascii_case;
    if (eq_ignore_ascii_case(t, "round")) return LineJoin::Round;
    if (eq_ignore_ascii_case(t, "miter")) return LineJoin::Miter;
    if (eq_ignore_ascii_case(t, "bevel")) return LineJoin::Bevel;
    return std::nullopt;
}

bool DashPattern::operator==(const DashPattern& o) const {
    if (count != o.count) return false;
    // Just the entries in use are compared, so leftovers beyond count do not make equal patterns
    // differ. The minimum keeps the comparison within the array should count exceed its size.
    const std::size_t n = std::min<std::size_t>(count, lengths.size());
    return std::equal(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(n),
                      o.lengths.begin());
}

// Accepts a list that fits the array, with lengths of 0..500 and a sum above zero. {4, 2} gives
// count 2, and {0, 3} passes as well, but {0, 0} is refused because such a pattern would never
// advance along the line. One bad length refuses the entire list; nothing is clamped here.
std::optional<DashPattern> LineStroke::dash_pattern(std::span<const float> lengths) {
    DashPattern p;
    if (lengths.empty() || lengths.size() > p.lengths.size()) return std::nullopt;
    float sum = 0.f;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        float v = lengths[i];
        // NaN fails both comparisons and is refused with the rest.
        if (!(v >= 0.f && v <= 500.f)) return std::nullopt;
        p.lengths[i] = v;
        sum += v;
    }
    if (!(sum > 0.f)) return std::nullopt;
    p.count = static_cast<std::uint8_t>(lengths.size());
    return p;
}

LineStroke LineStroke::clamped(LineStroke s) {
    // An unset width stays unset. A set one that is NaN or infinite becomes 1, not the nearest
    // bound, while 80 is lowered to 50. The offset works alike with 0 as its replacement.
    if (s.width) {
        float w = *s.width;
        s.width = std::isfinite(w) ? std::clamp(w, 0.f, 50.f) : 1.f;
    }
    s.offset = std::isfinite(s.offset) ? std::clamp(s.offset, -100.f, 100.f) : 0.f;
    return s;
}

std::vector<LineStroke> LineStroke::clamp_list(std::vector<LineStroke> list) {
    for (auto& s : list) s = clamped(s);
    return list;
}

// ---- symbols ----

Symbol Symbol::keep_hand_edits(const Symbol& next, const Symbol& previous, Color auto_color,
                               GeometryType geometry) {
    // Starts from the newly made symbol and brings back the colours that were changed by hand.
    // auto_color is the colour the previous symbol was given automatically, so a difference from
    // it counts as an edit. Fill and stroke are the two members restored; size, stroke width and
    // marker come from next.
    Symbol out = next;
    const Color pf = previous.fill;
    switch (geometry) {
        case GeometryType::Polygon: {
            // The outline that derive_class_symbol would give this fill. An outline that differs
            // from it was set on its own. The factor 0.6 has to stay the same in both places, or
            // automatic outlines would be taken for edits.
            Color own_outline = Color::rgb(pf.r, pf.g, pf.b).shade(0.6);
            own_outline.a = 255;
            // Alpha is left out of the comparison because polygon opacity comes from the base
            // symbol, not the ramp. If the previous fill had the automatic colour at alpha 0x80
            // and next is opaque red, the result is red at alpha 0x80.
            if (pf.r == auto_color.r && pf.g == auto_color.g && pf.b == auto_color.b) {
                out.fill = Color::rgba(next.fill.r, next.fill.g, next.fill.b, pf.a);
            } else {
                out.fill = pf;
                out.stroke = own_outline;
            }
            // Runs after the fill is settled so that an outline chosen by hand wins over both the
            // new automatic one and the one derived from the kept fill.
            if (previous.stroke != own_outline) out.stroke = previous.stroke;
            break;
        }
        case GeometryType::Polyline:
            // An automatic line has the same colour in fill and stroke, so an edited fill is
            // carried to both. The next test then restores a stroke that had been given a colour
            // different from its fill.
            if (pf != auto_color) {
                out.fill = pf;
                out.stroke = pf;
            }
            if (previous.stroke != pf) out.stroke = previous.stroke;
            break;
        case GeometryType::Point:
        case GeometryType::None:
            if (pf != auto_color) out.fill = pf;
            // Class colours do not touch the outline of a marker, so there is no automatic colour
            // to compare with; the previous outline carries over.
            if (previous.stroke != next.stroke) out.stroke = previous.stroke;
            break;
    }
    return out;
}

Symbol Renderer::default_symbol_for(GeometryType geometry) {
    switch (geometry) {
        case GeometryType::Point:
            return Symbol{kDefaultColor, Color::rgb(255, 255, 255), 1.f, 7.f, MarkerShape::Circle};
        case GeometryType::Polyline:
            return Symbol{kDefaultColor, kDefaultColor, 1.6f, 0.f, MarkerShape::Circle};
        case GeometryType::Polygon:
        case GeometryType::None:
            break;
    }
    // Polygons and datasets without geometry share this symbol. Its marker size is 0, which
    // proportional_symbols_of_field takes into account.
    return Symbol{kDefaultPolygonFill, kDefaultPolygonOutline, 0.7f, 0.f, MarkerShape::Circle};
}

const std::string* Renderer::field() const {
    // The numbers are positions in the kind variant: 0 Single, 1 Unique, 2 Graduated, 3
    // Proportional. symbol_for and default_symbol rely on the same order, and std::get throws if
    // it no longer matches. The pointer refers into this renderer; Single has no field and gives
    // null.
    switch (kind.index()) {
        case 1:
            return &std::get<Unique>(kind).field;
        case 2:
            return &std::get<Graduated>(kind).field;
        case 3:
            return &std::get<Proportional>(kind).field;
        default:
            return nullptr;
    }
}

// ---- reading ----

ClassMatch Renderer::class_of(const Dataset& ds, std::size_t feature) const {
    if (const auto* u = std::get_if<Unique>(&kind)) {
        auto idx = ds.field_index(u->field);
        if (!idx) return ClassMatch::other();
        // The text may be a view into buf, so buf has to live until the search is over.
        std::string buf;
        std::string_view text = symbology::feature_value_text(ds, feature, *idx, buf);
        // Values are matched as text, exactly and with case. If two classes hold the same value,
        // the first one wins.
        for (std::size_t i = 0; i < u->classes.size(); ++i) {
            if (u->classes[i].value == text) return ClassMatch::of(i);
        }
        return ClassMatch::other();
    }
    if (const auto* g = std::get_if<Graduated>(&kind)) {
        auto idx = ds.field_index(g->field);
        // A missing field or a value that is not a number is unclassed, which symbol_for draws in
        // grey; for Unique the same situation leads to the catch-all class.
        if (!idx) return ClassMatch::unclassed();
        auto x = value_at(ds, feature, *idx).as_f64();
        if (!x) return ClassMatch::unclassed();
        if (g->breaks.empty()) return ClassMatch::of(0);
        // Breaks are inclusive upper bounds in ascending order. With breaks 10 and 20, the value
        // 10 falls in class 0 and 10.5 in class 1.
        for (std::size_t i = 0; i < g->breaks.size(); ++i) {
            if (*x <= g->breaks[i]) return ClassMatch::of(i);
        }
        // Values above the last break join the last class, so 25 is in class 1 with breaks 10 and
        // 20. This happens for features that were left out when the breaks were made.
        return ClassMatch::of(g->breaks.size() - 1);
    }
    return ClassMatch::unclassed();
}

Symbol Renderer::symbol_for(const Dataset& ds, std::size_t feature, ClassMatch cls) const {
    switch (kind.index()) {
        case 0:
            return std::get<Single>(kind).symbol;
        case 1: {
            const auto& u = std::get<Unique>(kind);
            // The index is checked because cls comes from the caller and may not fit this
            // renderer; a match that does not fit draws as the catch-all.
            if (cls.kind == ClassMatch::Kind::Class && cls.index < u.classes.size())
                return u.classes[cls.index].symbol;
            return u.other;
        }
        case 2: {
            const auto& g = std::get<Graduated>(kind);
            // The first class symbol stands in where no class symbol applies. An index past the
            // end gets it unchanged, while an unclassed feature gets its outline and size with a
            // grey fill. A renderer without symbols uses the default of the geometry.
            Symbol ref =
                g.symbols.empty() ? default_symbol_for(ds.geometry_type) : g.symbols.front();
            if (cls.kind == ClassMatch::Kind::Class) {
                return cls.index < g.symbols.size() ? g.symbols[cls.index] : ref;
            }
            ref.fill = kUnclassedFill;
            return ref;
        }
        default: {
            const auto& p = std::get<Proportional>(kind);
            Symbol out = p.base;
            auto idx = ds.field_index(p.field);
            // Without a usable number the base symbol is drawn at its own size, not at min_size.
            if (!idx) return out;
            auto x = value_at(ds, feature, *idx).as_f64();
            if (!x) return out;
            float t = kEmptyRangeFactor;
            // An empty range would divide by zero, so t keeps the root of 0.5, which a value
            // halfway through a range would get. The square root makes marker area, not width,
            // follow the value: with 0..100, the value 25 gives r = 0.25 and t = 0.5, halfway
            // between the two sizes. Values beyond the range stop at min_size or max_size.
            if (p.max > p.min) {
                double r = (*x - p.min) / (p.max - p.min);
                t = static_cast<float>(std::sqrt(std::min(1.0, std::max(0.0, r))));
            }
            out.size = p.min_size + (p.max_size - p.min_size) * t;
            return out;
        }
    }
}

Symbol Renderer::feature_symbol(const Dataset& ds, std::size_t feature) const {
    return symbol_for(ds, feature, class_of(ds, feature));
}

namespace {

const std::vector<LineStroke>* strokes_of_class(const Renderer& r, ClassMatch cls) {
    if (const auto* u = std::get_if<Renderer::Unique>(&r.kind)) {
        if (cls.kind == ClassMatch::Kind::Other) return non_empty(&u->other_strokes);
        // Unique strokes are keyed by the class value, so reordering classes does not move them to
        // another class. Graduated strokes are keyed by class index and do depend on the order.
        if (cls.kind == ClassMatch::Kind::Class && cls.index < u->classes.size()) {
            return lookup_strokes(u->class_strokes, u->classes[cls.index].value);
        }
        return nullptr;
    }
    if (const auto* g = std::get_if<Renderer::Graduated>(&r.kind)) {
        if (cls.kind == ClassMatch::Kind::Class) return lookup_strokes(g->class_strokes, cls.index);
    }
    return nullptr;
}

}  // namespace

SymbolAndStrokes Renderer::style_for(const Dataset& ds, std::size_t feature) const {
    // Classified once for both parts. Calling feature_symbol and strokes_for separately would
    // repeat the field lookup and the search through the classes.
    ClassMatch cls = class_of(ds, feature);
    return SymbolAndStrokes{symbol_for(ds, feature, cls), strokes_of_class(*this, cls)};
}

const std::vector<LineStroke>* Renderer::strokes_for(const Dataset& ds, std::size_t feature) const {
    // These kinds hold no strokes, so the classification is skipped.
    if (is_single() || is_proportional()) return nullptr;
    return strokes_of_class(*this, class_of(ds, feature));
}

void Renderer::set_outline(std::optional<Color> color, std::optional<float> width) {
    // Colour and width are independent: an absent one leaves that member as it was in each symbol
    // visited.
    for_each_symbol([&](Symbol& sym) {
        if (color) sym.stroke = *color;
        if (width) sym.stroke_width = *width;
    });
}

void Renderer::set_marker(std::optional<MarkerShape> shape, std::optional<float> size) {
    for_each_symbol([&](Symbol& sym) {
        if (shape) sym.marker = *shape;
        if (size) sym.size = *size;
    });
}

Symbol Renderer::default_symbol() const {
    switch (kind.index()) {
        case 0:
            return std::get<Single>(kind).symbol;
        case 1: {
            const auto& u = std::get<Unique>(kind);
            // A renderer with classes answers with one of them: the first for Unique, the last for
            // Graduated. Without graduated symbols the polygon default serves, since no dataset is
            // at hand here to tell the geometry.
            return u.classes.empty() ? u.other : u.classes.front().symbol;
        }
        case 2: {
            const auto& g = std::get<Graduated>(kind);
            return g.symbols.empty() ? default_symbol_for(GeometryType::Polygon) : g.symbols.back();
        }
        default:
            return std::get<Proportional>(kind).base;
    }
}

// ---- builders ----

namespace symbology {

// Recolours the base symbol for one class; width, size and marker stay those of the base. Polygons
// keep the opacity of the base fill and get an outline derived from the class colour, lines use
// the colour for fill and stroke, and points keep the base outline. keep_hand_edits recognises
// automatic colours by these rules, so the two have to change together.
Symbol derive_class_symbol(const Symbol& base, Color c, GeometryType geometry) {
    Symbol out = base;
    switch (geometry) {
        case GeometryType::Polygon:
            out.fill = Color::rgba(c.r, c.g, c.b, base.fill.a);
            out.stroke = c.shade(0.6);
            break;
        case GeometryType::Polyline:
            out.fill = c;
            out.stroke = c;
            break;
        case GeometryType::Point:
        case GeometryType::None:
            out.fill = c;
            out.stroke = base.stroke;
            break;
    }
    return out;
}

std::string_view feature_value_text(const Dataset& ds, std::size_t feature, std::size_t field,
                                    std::string& buf) {
    const Value& v = value_at(ds, feature, field);
    // Text values are returned as a view into the dataset without a copy. Other values are written
    // to buf, so the view lasts until buf is changed or destroyed.
    if (const auto* s = v.as_text()) return *s;
    buf.clear();
    v.fmt(buf);
    return buf;
}

std::optional<double> feature_number(const Dataset& ds, std::size_t feature, std::size_t field) {
    return value_at(ds, feature, field).as_f64();
}

std::vector<std::string> field_texts(const Dataset& ds, std::size_t field, std::size_t start,
                                     std::size_t end) {
    std::vector<std::string> out;
    // The sizes are unsigned, so end - start would wrap to a huge number for a reversed range.
    if (end <= start) return out;
    // Rows past the dataset's end all read as Null; the count asked for is
    // honoured, but the reservation is bounded by what exists.
    out.reserve(std::min(end - start, ds.feature_count() + 1));
    for (std::size_t row = start; row < end; ++row) {
        std::string s;
        value_at(ds, row, field).fmt(s);
        out.push_back(std::move(s));
    }
    return out;
}

// Takes a field of any type, unlike the numeric builders, because classes are matched by text.
// Values that get no class, such as those found just in features the flags leave out, are drawn
// with the catch-all symbol `other`.
base::Result<Renderer> unique_values_of_field(const Dataset& ds,
                                              std::span<const std::uint8_t> flags,
                                              std::string_view field, const RampName& ramp,
                                              const Symbol& base) {
    auto idx = ds.field_index(field);
    if (!idx) return base::fail("no field named '" + std::string(field) + "'");
    const GeometryType gt = ds.geometry_type;
    auto values = ds.distinct_values(*idx, flags, kMaxUniqueClasses);

    Renderer::Unique u;
    u.field = ds.fields[*idx].name;
    u.ramp = ramp;
    // Read before the list is moved away on the next line, since a moved-from vector no longer
    // tells its size.
    const std::size_t n = values.size();
    append_value_classes(std::move(values), 0, n, ramp, base, gt, u.classes);
    u.other = base;
    switch (gt) {
        case GeometryType::Polygon:
            // The catch-all keeps the opacity of the base fill, as the class symbols do, so it
            // does not stand out by being more solid than they are.
            u.other.fill = Color::rgba(kCatchAll.r, kCatchAll.g, kCatchAll.b, base.fill.a);
            u.other.stroke = kCatchAllPolygonOutline;
            break;
        case GeometryType::Polyline:
            u.other.fill = kCatchAll;
            u.other.stroke = kCatchAll;
            break;
        case GeometryType::Point:
        case GeometryType::None:
            u.other.fill = kCatchAll;
            break;
    }
    return Renderer(std::move(u));
}

base::Result<Renderer> graduated_classes_for_field(const Dataset& ds,
                                                   std::span<const std::uint8_t> flags,
                                                   std::string_view field, std::size_t class_count,
                                                   Classification method, const RampName& ramp,
                                                   const Symbol& base) {
    auto nf = numeric_field(ds, flags, field);
    if (!nf) return base::fail(std::move(nf.error()));
    // A request for 0 classes is raised to 1, and one above the limit is lowered without an error,
    // unlike manual breaks, where too many are refused.
    const std::size_t k = std::clamp<std::size_t>(class_count, 1, kMaxGraduatedClasses);
    Renderer::Graduated g;
    g.field = ds.fields[nf->index].name;
    g.breaks = class_breaks(nf->values, k, method);
    // Counted from the breaks and not from k, so there is one symbol per break whatever number
    // class_breaks returns.
    g.symbols = class_symbols(g.breaks.size(), ramp, base, ds.geometry_type);
    g.ramp = ramp;
    g.method = method;
    // Breaks hold upper bounds alone, so the lower end of the first class is stored separately.
    // The values are sorted and not empty, which makes front() the minimum.
    g.min = nf->values.front();
    return Renderer(std::move(g));
}

base::Result<Renderer> manual_classes_for_field(const Dataset& ds,
                                                std::span<const std::uint8_t> flags,
                                                std::string_view field,
                                                std::span<const double> breaks,
                                                const RampName& ramp, const Symbol& base) {
    auto nf = numeric_field(ds, flags, field);
    if (!nf) return base::fail(std::move(nf.error()));
    // A break that is not a finite number bounds nothing and cannot be
    // ordered; it is left out.
    std::vector<double> b;
    b.reserve(breaks.size());
    for (double x : breaks) {
        if (std::isfinite(x)) b.push_back(x);
    }
    // Sorting has to come first, because std::unique removes neighbouring duplicates alone.
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    if (b.empty()) return base::fail("manual breaks need at least one number");
    // Adds a class up to the maximum when the breaks stop short of it. Breaks 20, 10, 10 with a
    // maximum of 35 end as 10, 20, 35.
    if (nf->values.back() > b.back()) b.push_back(nf->values.back());
    // Tested after the extra class is added, so twelve breaks below the maximum make 13 classes
    // and are refused. The message spells out the limit and has to follow kMaxGraduatedClasses.
    if (b.size() > kMaxGraduatedClasses) {
        return base::fail(std::to_string(b.size()) + " classes; Graduated Colors takes at most 12");
    }
    Renderer::Graduated g;
    g.field = ds.fields[nf->index].name;
    // Needs b.size(), so it has to run before b is moved into the breaks.
    g.symbols = class_symbols(b.size(), ramp, base, ds.geometry_type);
    g.breaks = std::move(b);
    g.ramp = ramp;
    g.method = Classification::Manual;
    g.min = nf->values.front();
    return Renderer(std::move(g));
}

base::Result<Renderer> proportional_symbols_of_field(const Dataset& ds,
                                                     std::span<const std::uint8_t> flags,
                                                     std::string_view field, const Symbol& base) {
    auto idx = ds.field_index(field);
    if (!idx) return base::fail("no field named '" + std::string(field) + "'");
    if (!is_numeric(ds.fields[*idx].ty))
        return base::fail("'" + std::string(field) + "' is not a numeric field");
    // The two ends are enough here, so no sorted list is gathered. Both may be equal, as for a
    // field with one value; symbol_for handles that empty range.
    auto range = ds.numeric_range(*idx, flags);
    if (!range) return base::fail("'" + std::string(field) + "' has no numeric values");
    Renderer::Proportional p;
    p.field = ds.fields[*idx].name;
    p.base = base;
    // Default line and polygon symbols have size 0. Features without a number are drawn at the
    // base size and would otherwise get a marker of no extent.
    if (p.base.size == 0.f) p.base.size = 6.f;
    p.min_size = kMinProportionalSize;
    p.max_size = kMaxProportionalSize;
    p.min = range->first;
    p.max = range->second;
    return Renderer(std::move(p));
}

}  // namespace symbology

}  // namespace orvella::map
