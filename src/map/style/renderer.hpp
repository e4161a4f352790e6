#pragma once
// Vector layer symbology: which symbol each feature is drawn with.
//
// A `Renderer` is one of four kinds: `Single` (one symbol for everything),
// `Unique` (one class per distinct value text of a field, plus a catch-all),
// `Graduated` (1 to 12 classes over the ranges of a numeric field) and
// `Proportional` (marker size grows with a numeric field). Reading a renderer
// (class_of, symbol_for, style_for ...) never fails; the builders in
// `symbology::` return the new renderer or the user-facing error text.
//
// Legends and the hand edits of single classes are members of `Renderer` too;
// they are implemented in legend.cpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"
#include "map/style/classify.hpp"
#include "map/style/color.hpp"
#include "map/style/marker.hpp"
#include "map/style/ramp.hpp"

namespace orvella::map {

// How one feature (or one class) is drawn.
struct Symbol {
    Color fill;                // polygon and marker fill; lines carry their colour here too
    Color stroke;              // outline (or line) colour
    float stroke_width = 0.f;  // outline or line width in drawing units
    float size = 0.f;          // marker size (0 for line and polygon symbols)
    MarkerShape marker = MarkerShape::Circle;

    bool operator==(const Symbol&) const = default;

    // The symbol that `next` becomes when the user's hand edits of `previous`
    // are kept: `auto_color` is the colour the previous renderer gave that
    // class automatically, so whatever differs from it was set by hand.
    static Symbol keep_hand_edits(const Symbol& next, const Symbol& previous, Color auto_color,
                                  geom::GeometryType geometry);
};

enum class LineCap : std::uint8_t { Round = 0, Butt = 1, Square = 2 };
enum class LineJoin : std::uint8_t { Round = 0, Miter = 1, Bevel = 2 };

// "Round", "Butt", "Square" / "Round", "Miter", "Bevel".
const char* line_cap_name(LineCap c);
const char* line_join_name(LineJoin j);
// Trimmed, ASCII case ignored: "round", "butt" or "flat", "square".
std::optional<LineCap> parse_line_cap(std::string_view text);
// Trimmed, ASCII case ignored: "round", "miter", "bevel".
std::optional<LineJoin> parse_line_join(std::string_view text);

// Dash and gap lengths in turn (points), at most eight; no heap storage.
struct DashPattern {
    std::array<float, 8> lengths{};
    std::uint8_t count = 0;

    std::span<const float> values() const { return {lengths.data(), count}; }
    bool operator==(const DashPattern& o) const;
};

// One stroke of a stacked line symbol. Absent colour or width take the
// symbol's; the offset is in points, positive to the right of the line's
// direction.
struct LineStroke {
    std::optional<Color> color;
    std::optional<float> width;
    float offset = 0.f;
    LineCap cap = LineCap::Round;
    LineJoin join = LineJoin::Round;
    std::optional<std::uint8_t> level;
    std::optional<DashPattern> dash;

    bool operator==(const LineStroke&) const = default;

    // 1 to 8 lengths, each finite, 0 to 500 (-0 allowed), summing above 0;
    // anything else gives none.
    static std::optional<DashPattern> dash_pattern(std::span<const float> lengths);
    // Width (when given): 1 when not finite, else clamped to 0..50. Offset: 0
    // when not finite, else clamped to -100..100.
    static LineStroke clamped(LineStroke s);
    // Each stroke clamped; the list is not cut here.
    static std::vector<LineStroke> clamp_list(std::vector<LineStroke> list);
};

inline constexpr std::size_t kMaxClassStrokes = 16;

// The class of one feature under a renderer.
struct ClassMatch {
    enum class Kind : std::uint8_t { Class = 0, Other = 1, Unclassed = 2 };
    Kind kind = Kind::Unclassed;
    std::size_t index = 0;  // meaningful for Class only

    static constexpr ClassMatch of(std::size_t i) { return {Kind::Class, i}; }
    static constexpr ClassMatch other() { return {Kind::Other, 0}; }
    static constexpr ClassMatch unclassed() { return {Kind::Unclassed, 0}; }
    bool operator==(const ClassMatch&) const = default;
};

// One legend entry.
struct LegendRow {
    std::string label;
    Symbol symbol;
    bool is_other = false;  // the catch-all row of Unique Values
    bool operator==(const LegendRow&) const = default;
};

// How an edit names a class: by value (Unique Values), by number from 0, the
// lowest (Graduated Colors), or the Unique Values catch-all.
struct ClassRef {
    enum class Kind : std::uint8_t { Value = 0, Index = 1, Other = 2 };
    Kind kind = Kind::Other;
    std::string value;
    std::size_t index = 0;

    static ClassRef by_value(std::string v) { return {Kind::Value, std::move(v), 0}; }
    static ClassRef by_index(std::size_t i) { return {Kind::Index, {}, i}; }
    static ClassRef other() { return {Kind::Other, {}, 0}; }
};

// A change to one class's look. `color_keeps_alpha` is true when the colour
// was given without alpha digits ("#RRGGBB").
struct ClassStyleEdit {
    std::optional<std::string> label;
    std::optional<Color> color;
    bool color_keeps_alpha = false;
    std::optional<Color> outline;
};

// A feature's symbol with its class's own strokes; `strokes` is null when the
// class has none of its own (draw the layer's strokes then). The pointer
// refers into the renderer and lives as long as it is not changed.
struct SymbolAndStrokes {
    Symbol symbol;
    const std::vector<LineStroke>* strokes = nullptr;
};

class Renderer {
  public:
    struct Single {
        Symbol symbol;
        bool operator==(const Single&) const = default;
    };

    struct UniqueClass {
        std::string value;
        Symbol symbol;
        bool operator==(const UniqueClass&) const = default;
    };

    struct Unique {
        std::string field;
        std::vector<UniqueClass> classes;  // sorted distinct value texts, in making order
        Symbol other;                      // the catch-all "all other values"
        RampName ramp;
        std::map<std::string, std::string> class_labels;  // value text -> legend label
        std::optional<std::string> other_label;
        std::map<std::string, std::vector<LineStroke>> class_strokes;  // value text -> strokes
        std::vector<LineStroke> other_strokes;
        bool operator==(const Unique&) const = default;
    };

    struct Graduated {
        std::string field;
        std::vector<double> breaks;   // inclusive upper bound of each class, ascending
        std::vector<Symbol> symbols;  // one per class, lowest first
        RampName ramp;
        Classification method = Classification::NaturalBreaks;
        double min = 0.0;  // the field's smallest value when the classes were made
        std::map<std::size_t, std::string> class_labels;
        std::map<std::size_t, std::vector<LineStroke>> class_strokes;
        bool operator==(const Graduated&) const = default;
    };

    struct Proportional {
        std::string field;
        Symbol base;
        float min_size = 4.f;
        float max_size = 28.f;
        double min = 0.0;
        double max = 0.0;
        bool operator==(const Proportional&) const = default;
    };

    using Kind = std::variant<Single, Unique, Graduated, Proportional>;
    Kind kind;

    Renderer() : kind(Single{default_symbol_for(geom::GeometryType::Point)}) {}
    Renderer(Single v) : kind(std::move(v)) {}
    Renderer(Unique v) : kind(std::move(v)) {}
    Renderer(Graduated v) : kind(std::move(v)) {}
    Renderer(Proportional v) : kind(std::move(v)) {}

    bool operator==(const Renderer&) const = default;

    bool is_single() const { return kind.index() == 0; }
    bool is_unique() const { return kind.index() == 1; }
    bool is_graduated() const { return kind.index() == 2; }
    bool is_proportional() const { return kind.index() == 3; }
    // The renderer's field, or null for Single.
    const std::string* field() const;

    // ---- reading (never fails) ----
    ClassMatch class_of(const data::Dataset& ds, std::size_t feature) const;
    Symbol symbol_for(const data::Dataset& ds, std::size_t feature, ClassMatch cls) const;
    Symbol feature_symbol(const data::Dataset& ds, std::size_t feature) const;
    SymbolAndStrokes style_for(const data::Dataset& ds, std::size_t feature) const;
    // The same as style_for: the class symbol and the class's own strokes.
    SymbolAndStrokes class_symbol_and_strokes(const data::Dataset& ds, std::size_t feature) const {
        return style_for(ds, feature);
    }
    const std::vector<LineStroke>* strokes_for(const data::Dataset& ds, std::size_t feature) const;
    // One representative symbol.
    Symbol default_symbol() const;
    // Calls `f` on every symbol the renderer draws with: the single symbol,
    // the proportional base, each class and the Unique Values catch-all.
    template <class F>
    void for_each_symbol(F&& f) {
        if (auto* single = std::get_if<Single>(&kind)) {
            f(single->symbol);
        } else if (auto* u = std::get_if<Unique>(&kind)) {
            for (auto& c : u->classes) f(c.symbol);
            f(u->other);
        } else if (auto* g = std::get_if<Graduated>(&kind)) {
            for (auto& s : g->symbols) f(s);
        } else if (auto* p = std::get_if<Proportional>(&kind)) {
            f(p->base);
        }
    }
    // The outline colour and/or width of every symbol.
    void set_outline(std::optional<Color> color, std::optional<float> width);
    // The marker shape and/or size of every symbol.
    void set_marker(std::optional<MarkerShape> shape, std::optional<float> size);

    // The default symbol of a new layer of this geometry type: points are
    // #4A90D9 circles of size 7 with a white outline of width 1; lines
    // #4A90D9 of width 1.6; polygons and tables fill #4A90D9AA with outline
    // #2C5682 of width 0.7.
    static Symbol default_symbol_for(geom::GeometryType geometry);

    // ---- legends and class edits (legend.cpp) ----
    // One row per class (none for Single).
    std::vector<LegendRow> class_rows() const;
    // The rows of what the flagged features draw: one byte per feature,
    // non-zero meaning drawn; features past the end count as drawn.
    std::vector<LegendRow> legend_rows(const data::Dataset& ds,
                                       std::span<const std::uint8_t> drawn) const;
    // Positions of the Unique classes in legend order (by lower-cased label).
    std::vector<std::size_t> unique_legend_order() const;
    // Copies the hand edits of `previous` into this freshly built renderer.
    void carry_class_edits(const Renderer& previous, geom::GeometryType geometry);
    // Recolours the classes from a new ramp (Unique and Graduated only).
    void set_ramp(const RampName& ramp, geom::GeometryType geometry);
    // Changes one class and returns its legend row, or the error text.
    base::Result<LegendRow> style_class(const ClassRef& which, const ClassStyleEdit& edit,
                                        geom::GeometryType geometry);
    // Stores (or, for an empty list, removes) a class's own strokes.
    base::Result<void> set_class_strokes(const ClassRef& which, std::vector<LineStroke> strokes);
};

namespace symbology {

inline constexpr std::size_t kMaxUniqueClasses = 64;
inline constexpr std::size_t kMaxGraduatedClasses = 12;
inline constexpr float kMinProportionalSize = 4.f;
inline constexpr float kMaxProportionalSize = 28.f;

// The symbol of a new class of colour `c` made from the base symbol by the
// layer's geometry type.
Symbol derive_class_symbol(const Symbol& base, Color c, geom::GeometryType geometry);

// The value text of a feature's field as Unique Values compares it: a Text
// value as it is, anything else its display text; out of range reads as Null.
// `buf` holds the text when it had to be formatted; the view may point into
// the dataset or into `buf`.
std::string_view feature_value_text(const data::Dataset& ds, std::size_t feature, std::size_t field,
                                    std::string& buf);
// The number of a feature's field: Int, finite Float, a trimmed Text that
// parses as a finite decimal number, Bool as 1 or 0; otherwise none.
std::optional<double> feature_number(const data::Dataset& ds, std::size_t feature,
                                     std::size_t field);

// Display texts of a field over rows [start, end), in row order; rows past
// the dataset's end, or without a value at the field, read as Null.
std::vector<std::string> field_texts(const data::Dataset& ds, std::size_t field, std::size_t start,
                                     std::size_t end);

// Builders. `included` holds one byte per feature (non-zero: the feature's
// value is used; features past the end are included, so an empty list
// includes all). The stored field name is the dataset's spelling.
base::Result<Renderer> unique_values_of_field(const data::Dataset& ds,
                                              std::span<const std::uint8_t> included,
                                              std::string_view field, const RampName& ramp,
                                              const Symbol& base);
base::Result<Renderer> graduated_classes_for_field(const data::Dataset& ds,
                                                   std::span<const std::uint8_t> included,
                                                   std::string_view field, std::size_t class_count,
                                                   Classification method, const RampName& ramp,
                                                   const Symbol& base);
base::Result<Renderer> manual_classes_for_field(const data::Dataset& ds,
                                                std::span<const std::uint8_t> included,
                                                std::string_view field,
                                                std::span<const double> breaks,
                                                const RampName& ramp, const Symbol& base);
base::Result<Renderer> proportional_symbols_of_field(const data::Dataset& ds,
                                                     std::span<const std::uint8_t> included,
                                                     std::string_view field, const Symbol& base);

}  // namespace symbology

}  // namespace orvella::map
