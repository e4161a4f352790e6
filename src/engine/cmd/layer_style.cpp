// How one vector layer is drawn: building a renderer from the layer's data
// (layer.symbology), editing its classes and symbols afterwards (classStyle,
// ramp, color, noFill, outline, marker) and the stacked strokes of line layers
// (lineStrokes, strokeLevels). The symbology machinery itself lives in
// map/style; these handlers read the parameters, find the layer and word the
// refusals.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "data/dataset.hpp"
#include "data/numeric_columns.hpp"
#include "engine/cmd/layer_internal.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "map/style/classify.hpp"
#include "map/style/color.hpp"
#include "map/style/marker.hpp"
#include "map/style/ramp.hpp"
#include "map/style/renderer.hpp"

namespace orvella::engine::cmd {

namespace {

using geom::GeometryType;
using map::ClassRef;
using map::Color;
using map::Renderer;
using map::Symbol;
using nlohmann::json;

constexpr std::string_view kNoSuchLayer = "no such layer";
// Serves two refusals: class_selector returns it when more than one class is named, and
// layer_class_style when none is.
constexpr std::string_view kNameOneClass =
    "name one class: value (Unique Values), index (Graduated Colors) or other: true";
constexpr std::string_view kNotLineLayer = "this works on line layers";
// A polygon fill recoloured without alpha digits stays at least this opaque.
constexpr std::uint8_t kMinKeptAlpha = 150;

std::string hex_message(std::string_view key) {
    return std::string(key) + " must be #RRGGBB or #RRGGBBAA";
}

// The colour text without white space around it and without its leading '#'
// characters: 6 or 8 hexadecimal digits once parse_hex has accepted it.
std::string_view hex_digits(std::string_view text) {
    // The result is a view into the caller's text and must not outlive it. Callers count its
    // characters to learn whether the colour named its own alpha: " #11223380 " gives "11223380",
    // so 8 digits and an alpha, while "#112233" gives 6 and none.
    auto t = base::text::trim(text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    return t;
}

// Cached pictures of the layer are stale once its symbols change.
void restyled(map::Layer& layer) {
    // Call this after a change has been stored. Paths that refuse or change nothing return before
    // it, so the revision moves only when the layer was really edited.
    ++layer.revision;
}

// The translucency rule of a colour given for a whole symbol: polygons keep
// their fill's translucency (raised to at least 150) unless the colour names
// its own alpha, and keep their outline; lines take it as fill and line;
// points and the rest as fill.
void apply_fill_color(Symbol& s, Color c, bool own_alpha, GeometryType geometry) {
    // With a fill alpha of 200, "#FF0000" keeps 200; with 90, or with 0 after layer_no_fill, it
    // comes out at 150, so a recoloured polygon becomes visible again. "#FF000040" names its alpha
    // and is stored with 0x40, below the minimum.
    if (geometry == GeometryType::Polygon && !own_alpha) c.a = std::max(s.fill.a, kMinKeptAlpha);
    s.fill = c;
    // A line gets the colour in both places. Polygons must not reach this assignment, or their
    // outline would vanish into the fill.
    if (geometry == GeometryType::Polyline) s.stroke = c;
}

// A number parameter (JSON number or numeric text) clamped into range.
std::optional<float> clamped_number(const json& p, std::string_view key, double low, double high) {
    const auto v = params::get_f64(p, key);
    // An absent number stays empty instead of becoming a default, which lets the callers tell
    // "leave this alone" from a value at the edge of the range.
    if (!v) return std::nullopt;
    // Out-of-range numbers are pulled in, not refused: an outline width of 35 is drawn as 20, and
    // a marker size of 0 becomes 1.
    return static_cast<float>(std::clamp(*v, low, high));
}

// Finds the layer and applies `edit` to its renderer; with nothing to change
// (`any` false) the layer is only looked up.
template <class F>
CommandResult edit_renderer(Session& s, const json& p, bool any, F&& edit) {
    // The lookup comes before the test of `any`, so a request that names a bad layer is refused
    // even when it asks for no change.
    auto layer = s.layer_to_change(p);
    if (!layer) return base::fail(std::move(layer.error()));
    // Returns without touching the revision, so an empty edit does not make cached pictures stale.
    if (!any) return json();
    edit((*layer)->renderer);
    restyled(**layer);
    return json();
}

// ---- the class selector ----

// A JSON number as the value text Unique Values compares: integers as
// integers, anything else (fractions, unsigned values from 2^63) as a float.
std::string number_value_text(const json& v) {
    // This test has to come first: the JSON library also answers true to is_number_integer for
    // unsigned numbers, and reading one from 2^63 up as a signed integer would turn it negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Below 2^63 the value fits a signed 64-bit integer, so the cast keeps it exactly.
        // 9223372036854775808 is the first one that goes the other way, as a float.
        if (u < (std::uint64_t{1} << 63))
            return data::Value::integer(static_cast<std::int64_t>(u)).to_text();
        return data::Value::real(static_cast<double>(u)).to_text();
    }
    if (v.is_number_integer()) return data::Value::integer(v.get<std::int64_t>()).to_text();
    return data::Value::real(v.get<double>()).to_text();
}

// Which class "value", "index" or "other" names; nothing when none does.
base::Result<std::optional<ClassRef>> class_selector(const json& p) {
    // "other": false counts as not given, so it can stand next to a value or an index without
    // clashing.
    const bool other = params::get_bool(p, "other").value_or(false);
    std::optional<std::size_t> index;
    std::optional<std::string> value;
    if (p.is_object()) {
        if (p.contains("index")) {
            const auto i = params::get_u64(p, "index");
            // An index that is present but unreadable is an error and is not skipped. Skipped, it
            // would leave no class named, and layer_line_strokes would then restyle the whole
            // layer.
            if (!i) return base::fail("index must be a whole number from 0");
            // Where size_t has 32 bits, a plain cast would wrap 2^32 to 0 and pick the first
            // class. Capping at SIZE_MAX keeps a huge index huge.
            index = static_cast<std::size_t>(std::min<std::uint64_t>(*i, SIZE_MAX));
        }
        if (const auto it = p.find("value"); it != p.end()) {
            if (it->is_string()) {
                value = it->get<std::string>();
            } else if (it->is_number()) {
                value = number_value_text(*it);
            } else {
                // Null, true, false, lists and objects end here; unlike the keys of a stroke, a
                // null value does not mean absent.
                return base::fail("value must be a text or a number");
            }
        }
    }
    // Counts presence, not content: an empty text as value still names a class. Two selectors are
    // refused even if they would point to the same class.
    const int named = int(other) + int(index.has_value()) + int(value.has_value());
    if (named > 1) return base::fail(std::string(kNameOneClass));
    if (other) return std::optional<ClassRef>(ClassRef::other());
    if (index) return std::optional<ClassRef>(ClassRef::by_index(*index));
    if (value) return std::optional<ClassRef>(ClassRef::by_value(std::move(*value)));
    // Naming no class is not an error at this level. layer_class_style refuses it, while
    // layer_line_strokes takes it to mean the whole layer.
    return std::optional<ClassRef>();
}

// ---- layer.symbology ----

enum class SymbologyKind { Single, Unique, Graduated, Proportional };

// Expects lower case, which read_symbology_request has already applied. The same spellings for
// unique and graduated are tested again there to decide whether the ramp is kept, so a new
// spelling has to go in both places.
std::optional<SymbologyKind> symbology_kind(std::string_view type) {
    if (type == "single" || type == "singlesymbol") return SymbologyKind::Single;
    if (type == "unique" || type == "uniquevalues") return SymbologyKind::Unique;
    if (type == "graduated" || type == "graduatedcolors") return SymbologyKind::Graduated;
    if (type == "proportional" || type == "proportionalsymbols") return SymbologyKind::Proportional;
    return std::nullopt;
}

std::string_view method_title(map::Classification m) {
    switch (m) {
        case map::Classification::NaturalBreaks:
            return "Natural Breaks (Jenks)";
        case map::Classification::EqualInterval:
            return "Equal Interval";
        case map::Classification::Quantile:
            return "Quantile";
        case map::Classification::GeometricInterval:
            return "Geometric Interval";
        case map::Classification::StandardDeviation:
            return "Standard Deviation";
        case map::Classification::Manual:
            return "Manual";
    }
    return "Manual";
}

// The pointer reaches into the renderer, so copy the ramp before the renderer changes. Null means
// a kind that carries no ramp here, such as a single symbol.
const map::RampName* ramp_of(const Renderer& r) {
    if (const auto* u = std::get_if<Renderer::Unique>(&r.kind)) return &u->ramp;
    if (const auto* g = std::get_if<Renderer::Graduated>(&r.kind)) return &g->ramp;
    return nullptr;
}

// Darkens one channel for an outline: 200 becomes 120. The product is a double, and channel_from
// turns it back into a byte.
std::uint8_t times_six_tenths(std::uint8_t v) {
    return map::color::channel_from(0.6 * v);
}

// The symbol new classes start from: what the layer shows now, fitted to its
// geometry when it comes from a class of a classed renderer.
Symbol base_symbol(const map::Layer& layer) {
    const Renderer& r = layer.renderer;
    Symbol s = r.default_symbol();
    // These two kinds already hold one symbol for the whole layer, so it is handed on exactly as
    // it is, with its marker, widths and translucency. The fitting below is for symbols taken from
    // a class.
    if (r.is_single() || r.is_proportional()) return s;
    s.marker = map::MarkerShape::Circle;
    switch (layer.dataset.geometry_type) {
        case GeometryType::Point:
            s.stroke = Color::rgb(255, 255, 255);
            s.stroke_width = 1.0f;
            s.size = 7.0f;
            break;
        case GeometryType::Polyline:
            // A class symbol carries its class colour in the fill, while a line is drawn with its
            // stroke, so the colour is copied across.
            s.stroke = s.fill;
            s.stroke_width = 1.6f;
            s.size = 0.f;
            break;
        case GeometryType::Polygon: {
            // Copied before the fill's alpha is overwritten, because the outline takes the
            // original alpha. A fill of 200, 100, 50 with alpha 255 becomes the same fill at alpha
            // 170, with an outline of 120, 60, 30 at alpha 255.
            const Color f = s.fill;
            s.fill.a = 0xAA;
            s.stroke = Color::rgba(times_six_tenths(f.r), times_six_tenths(f.g),
                                   times_six_tenths(f.b), f.a);
            s.stroke_width = 0.7f;
            s.size = 0.f;
            break;
        }
        case GeometryType::None: {
            // Without a geometry type the outline comes from the layer's palette colour, chosen by
            // its id, and not from the class fill.
            const Color p = map::palette_color(layer.id);
            s.stroke =
                Color::rgb(times_six_tenths(p.r), times_six_tenths(p.g), times_six_tenths(p.b));
            s.stroke_width = 0.7f;
            s.size = 0.f;
            break;
        }
    }
    return s;
}

constexpr std::string_view kNoNumericField = "no numeric field is available for this symbology";

// The field to classify by: "field" as given, else the current renderer's
// (checked to be numeric when a number is wanted), else the first suitable
// field of the data.
base::Result<std::string> choose_symbology_field(const json& p, const map::Layer& layer,
                                                 bool numeric) {
    // A field given by name is returned unchecked, even when a number is wanted; its existence and
    // type are not tested in this function.
    if (auto given = params::get_str(p, "field")) return std::string(*given);
    const auto& fields = layer.dataset.fields;
    auto first_numeric = [&]() -> base::Result<std::string> {
        // Goes by the order of the dataset's fields, so the same data leads to the same choice
        // each time.
        for (const auto& f : fields) {
            if (data::explore::is_numeric_field(f)) return f.name;
        }
        return base::fail(std::string(kNoNumericField));
    };
    // Keeps the field when the user switches kinds. Going from Unique Values on a text field to
    // Graduated Colors cannot keep it, so the first numeric field is taken instead.
    if (const std::string* current = layer.renderer.field()) {
        if (!numeric) return *current;
        const auto idx = layer.dataset.field_index(*current);
        // The index is empty when the data has no field of that name any more; the renderer's
        // stale name is then dropped for the first numeric field.
        if (idx && data::explore::is_numeric_field(fields[*idx])) return *current;
        return first_numeric();
    }
    if (numeric) return first_numeric();
    if (fields.empty()) return base::fail("no field is available for this symbology");
    return fields.front().name;
}

// The features the definition query lets through, refused when the layer has
// features and none of them passes.
base::Result<std::vector<std::uint8_t>> require_passing_features(const map::Layer& layer) {
    auto mask = layer.definition_query_mask();
    // The count is tested first because none_of is true for an empty range: without it, a layer
    // with no features would be refused as if its query had filtered everything out.
    if (layer.dataset.feature_count() > 0 &&
        std::none_of(mask.begin(), mask.end(), [](std::uint8_t f) { return f != 0; })) {
        return base::fail("no feature passes the definition query");
    }
    return mask;
}

// What layer.symbology asks for, before any data is read. An empty ramp lets build_renderer use
// the default of the kind, and absent breaks differ from an empty list, which still selects the
// manual method.
struct SymbologyRequest {
    std::string type;
    std::optional<map::RampName> ramp;
    std::optional<std::vector<double>> breaks;
    map::Classification method = map::Classification::NaturalBreaks;
    std::size_t classes = 5;
};

// Reads and checks the parameters without changing the session. A missing layer or an unknown type
// is not refused here; layer_symbology and build_renderer do that afterwards.
base::Result<SymbologyRequest> read_symbology_request(const Session& s, std::uint32_t id,
                                                      const json& p) {
    SymbologyRequest q;
    q.type = "single";
    if (auto t = params::get_str(p, "type")) q.type = base::text::ascii_lowercase(*t);

    // The current ramp is kept only for a renderer of the same kind.
    if (const map::Layer* l = s.map().find_layer(id)) {
        const Renderer& r = l->renderer;
        const bool same_kind =
            (r.is_graduated() && (q.type == "graduated" || q.type == "graduatedcolors")) ||
            (r.is_unique() && (q.type == "unique" || q.type == "uniquevalues"));
        if (same_kind) {
            if (const auto* ramp = ramp_of(r)) q.ramp = *ramp;
        }
    }

    if (auto name = params::get_str(p, "ramp")) {
        // A ramp found in the project wins over the one kept from the renderer. The kept ramp
        // serves as a fallback only when the name given is its own, ignoring case and outer white
        // space.
        auto found = s.find_ramp(*name);
        if (found) {
            q.ramp = std::move(*found);
        } else if (!q.ramp ||
                   !base::text::eq_ignore_ascii_case(base::text::trim(*name), q.ramp->name())) {
            // The renderer's own ramp may be named even when the project's
            // list no longer holds it.
            return base::fail(std::move(found.error()));
        }
    }

    if (p.is_object()) {
        // Null means no breaks were given, so a caller may send the key every time.
        if (const auto it = p.find("breaks"); it != p.end() && !it->is_null()) {
            if (!it->is_array()) return base::fail("breaks are a list of numbers");
            std::vector<double> breaks;
            breaks.reserve(it->size());
            for (const auto& b : *it) {
                // One entry of another type refuses the whole list. Skipping it would shift the
                // classes without notice.
                if (!b.is_number()) return base::fail("breaks are numbers");
                breaks.push_back(b.get<double>());
            }
            q.breaks = std::move(breaks);
        }
    }

    std::optional<map::Classification> method;
    if (auto m = params::get_str(p, "method")) method = map::parse_classification(*m);
    if (method) {
        // The other methods compute their own limits, so breaks beside one of them would be
        // ignored; the contradiction is reported instead.
        if (q.breaks && *method != map::Classification::Manual) {
            return base::fail("breaks go with the manual method, not " +
                              std::string(method_title(*method)));
        }
        q.method = *method;
    } else {
        // Breaks alone are enough to ask for manual classes: "breaks": [10, 20] without a method
        // gives Manual, and with neither key the result is Natural Breaks.
        q.method = q.breaks ? map::Classification::Manual : map::Classification::NaturalBreaks;
    }

    if (auto c = params::get_f64(p, "classes")) {
        // Clamped before the cast, since converting a negative double to an unsigned type is
        // undefined. 4.9 gives 4 classes, 0 and -3 give 1, and large numbers stop at
        // kMaxGraduatedClasses.
        q.classes = static_cast<std::size_t>(
            std::trunc(std::clamp(*c, 1.0, double(map::symbology::kMaxGraduatedClasses))));
    }
    return q;
}

// Builds a new renderer from a layer it cannot change, so a refusal at any step leaves the map as
// it was. The request is not const because the graduated case may fill in its breaks.
base::Result<Renderer> build_renderer(const json& p, const map::Layer& layer, SymbologyRequest& q) {
    const auto kind = symbology_kind(q.type);
    if (!kind) return base::fail("unknown symbology '" + q.type + "'");
    const Symbol base = base_symbol(layer);
    const data::Dataset& ds = layer.dataset;
    switch (*kind) {
        case SymbologyKind::Single:
            return Renderer(Renderer::Single{base});
        case SymbologyKind::Unique: {
            auto mask = require_passing_features(layer);
            if (!mask) return base::fail(std::move(mask.error()));
            auto field = choose_symbology_field(p, layer, false);
            if (!field) return base::fail(std::move(field.error()));
            // The request's ramp is either the one named or the one kept from a renderer of the
            // same kind. Harbour applies when there is neither, as when a single symbol is turned
            // into unique values.
            return map::symbology::unique_values_of_field(
                ds, *mask, *field, q.ramp.value_or(map::Preset::Harbour), base);
        }
        case SymbologyKind::Graduated: {
            auto field = choose_symbology_field(p, layer, true);
            if (!field) return base::fail(std::move(field.error()));
            if (!q.breaks) {
                // Lets "method": "manual" without breaks keep the present class limits, provided
                // the layer is already graduated by the same field. Limits of another field would
                // mean nothing for this one. Breaks filled in here have no effect under the other
                // methods.
                if (const auto* g = std::get_if<Renderer::Graduated>(&layer.renderer.kind);
                    g && g->field == *field) {
                    q.breaks = g->breaks;
                }
            }
            auto mask = require_passing_features(layer);
            if (!mask) return base::fail(std::move(mask.error()));
            const map::RampName ramp = q.ramp.value_or(map::Preset::Ember);
            // Manual without breaks, given or inherited, does not enter here; it goes on to the
            // computed classes below with the requested class count.
            if (q.method == map::Classification::Manual && q.breaks) {
                return map::symbology::manual_classes_for_field(ds, *mask, *field, *q.breaks, ramp,
                                                                base);
            }
            return map::symbology::graduated_classes_for_field(ds, *mask, *field, q.classes,
                                                               q.method, ramp, base);
        }
        case SymbologyKind::Proportional: {
            // Tested before the features and the field, so a line or polygon layer hears about its
            // geometry and not about a missing numeric field.
            if (ds.geometry_type != GeometryType::Point)
                return base::fail("Proportional Symbols needs a point layer");
            auto mask = require_passing_features(layer);
            if (!mask) return base::fail(std::move(mask.error()));
            auto field = choose_symbology_field(p, layer, true);
            if (!field) return base::fail(std::move(field.error()));
            return map::symbology::proportional_symbols_of_field(ds, *mask, *field, base);
        }
    }
    // The switch returns for each of the four kinds, so this is reached only by a value outside
    // the enumeration; it also gives the function a result on every path.
    return base::fail("unknown symbology '" + q.type + "'");
}

// ---- line strokes ----

std::string stroke_error(std::size_t i, std::string_view what) {
    // The number is the one shown to the user and counts from 1: layer_line_strokes passes its
    // loop index plus one.
    return "stroke " + std::to_string(i) + ": " + std::string(what);
}

// A stroke number clamped into range; "stroke {i}: {key} is a number" for
// another JSON type.
base::Result<std::optional<float>> stroke_number(const json& obj, std::string_view key,
                                                 std::size_t i, float low, float high) {
    // Needs a JSON object, which read_stroke has checked before calling. An absent or null key
    // gives an empty number, not 0, so the caller decides what absence means.
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<float>();
    if (!it->is_number()) return base::fail(stroke_error(i, std::string(key) + " is a number"));
    const double v = std::clamp(it->get<double>(), double(low), double(high));
    return std::optional<float>(static_cast<float>(v));
}

// A keyword of a stroke: absent or null leaves `out` as it is; a text is read
// by `parse` ("stroke {i}: unknown {key} '{text}'" when it cannot); another
// JSON type gives "stroke {i}: {key} is {choices}".
template <class T, class Parse>
base::Result<void> stroke_word(const json& obj, std::string_view key, std::size_t i,
                               std::string_view choices, Parse parse, T& out) {
    // T is deduced from `out`, and `parse` must give an optional of that type. `out` is written
    // only after the word has been understood, so an error leaves the earlier setting in place.
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string())
        return base::fail(stroke_error(i, std::string(key) + " is " + std::string(choices)));
    const auto& text = it->get_ref<const std::string&>();
    const std::optional<T> word = parse(text);
    if (!word)
        return base::fail(stroke_error(i, "unknown " + std::string(key) + " '" + text + "'"));
    out = *word;
    return {};
}

// Starts from a default LineStroke and overwrites what the object names; the first bad key ends
// the reading with an error that carries the stroke's number.
base::Result<map::LineStroke> read_stroke(const json& obj, std::size_t i) {
    if (!obj.is_object()) return base::fail("stroke " + std::to_string(i) + " is not an object");
    map::LineStroke s;

    if (const auto it = obj.find("color"); it != obj.end() && !it->is_null()) {
        std::optional<Color> c;
        // Another JSON type leaves the colour empty and so shares the message for unreadable hex
        // text.
        if (it->is_string()) c = Color::parse_hex(it->get_ref<const std::string&>());
        if (!c) return base::fail(stroke_error(i, "color must be #RRGGBB or #RRGGBBAA"));
        s.color = *c;
    }
    if (auto cap = stroke_word(obj, "cap", i, R"("round", "flat" or "square")", map::parse_line_cap,
                               s.cap);
        !cap) {
        return base::fail(std::move(cap.error()));
    }
    if (auto join = stroke_word(obj, "join", i, R"("round", "miter" or "bevel")",
                                map::parse_line_join, s.join);
        !join) {
        return base::fail(std::move(join.error()));
    }
    if (const auto it = obj.find("level"); it != obj.end() && !it->is_null()) {
        // -1 stands for "not a number" and fails the range test below, so a wrong type and a wrong
        // value get the same answer.
        const double v = it->is_number() ? it->get<double>() : -1.0;
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        // 255 passes, 2.5 fails because truncation gives 2, and the cast that follows is then
        // exact.
        if (!(v >= 0.0 && v <= 255.0 && std::trunc(v) == v)) {
            return base::fail(stroke_error(i, "level is a whole number from 0 to 255"));
        }
        s.level = static_cast<std::uint8_t>(v);
    }
    if (const auto it = obj.find("dash"); it != obj.end() && !it->is_null()) {
        std::optional<map::DashPattern> dash;
        // An empty list or one with more than 8 lengths skips the reading and leaves `dash` empty,
        // which leads to the error below. [4, 2] is read as 4 points of dash and 2 of gap.
        if (it->is_array() && !it->empty() && it->size() <= 8) {
            std::vector<float> lengths;
            bool numbers = true;
            for (const auto& d : *it) {
                // Checked as doubles: a length just above 500 must not round
                // down into range as a float.
                const double v = d.is_number() ? d.get<double>() : -1.0;
                if (!(v >= 0.0 && v <= 500.0)) {
                    numbers = false;
                    break;
                }
                lengths.push_back(static_cast<float>(v));
            }
            if (numbers) dash = map::LineStroke::dash_pattern(lengths);
        }
        if (!dash) {
            return base::fail(stroke_error(i,
                                           "dash is a list of 1 to 8 lengths in points (dash, gap, "
                                           "\u2026), each 0 to 500, not all 0"));
        }
        s.dash = *dash;
    }
    // The width stays optional: an absent one is stored as empty and not replaced by a number,
    // whereas an absent offset becomes 0. Both are clamped, so a width of 80 is stored as 50.
    auto width = stroke_number(obj, "width", i, 0.f, 50.f);
    if (!width) return base::fail(std::move(width.error()));
    s.width = *width;
    auto offset = stroke_number(obj, "offset", i, -100.f, 100.f);
    if (!offset) return base::fail(std::move(offset.error()));
    s.offset = offset->value_or(0.f);
    return s;
}

// The line layer the parameters name, for changing.
base::Result<map::Layer*> line_layer_to_change(Session& s, const json& p) {
    auto layer = s.layer_to_change(p);
    // Hands on the session's own refusal; the return type is the same, so it needs no rewrapping.
    if (!layer) return layer;
    const map::Layer& l = **layer;
    // The geometry type alone does not decide: raster and graphics layers are turned away first,
    // whatever their dataset says.
    if (l.is_raster() || l.graphics || l.dataset.geometry_type != GeometryType::Polyline) {
        return base::fail(std::string(kNotLineLayer));
    }
    return layer;
}

}  // namespace

// ---- handlers ----

CommandResult layer_symbology(Session& s, const json& p) {
    // Works on the layer's id and not on a pointer that can change it: everything that can be
    // refused runs against the read-only map, and the map is opened for change only once the new
    // renderer is complete.
    auto id = s.layer_param(p);
    if (!id) return base::fail(std::move(id.error()));
    auto q = read_symbology_request(s, *id, p);
    if (!q) return base::fail(std::move(q.error()));

    const map::Layer* current = s.map().find_layer(*id);
    if (!current) return base::fail(std::string(kNoSuchLayer));
    auto built = build_renderer(p, *current, *q);
    if (!built) return base::fail(std::move(built.error()));
    Renderer next = std::move(*built);
    // Has to run while the old renderer is still in the layer, since `current` points at it; the
    // assignment below replaces it.
    next.carry_class_edits(current->renderer, current->dataset.geometry_type);

    map::Map& m = s.map_mut().first;
    // Looked up again through the changeable map; `current` is not used after map_mut.
    map::Layer* layer = m.find_layer(*id);
    if (!layer) return base::fail(std::string(kNoSuchLayer));
    layer->renderer = std::move(next);
    restyled(*layer);
    return json();
}

CommandResult layer_class_style(Session& s, const json& p) {
    auto selector = class_selector(p);
    if (!selector) return base::fail(std::move(selector.error()));
    if (!*selector) return base::fail(std::string(kNameOneClass));

    map::ClassStyleEdit edit;
    // An empty label counts as given: it passes the "nothing to change" test and reaches
    // style_class as an empty text.
    if (p.contains("label")) {
        const auto& label = p["label"];
        if (!label.is_string())
            return base::fail(
                "label must be a text (an empty one goes back to the value or range)");
        edit.label = label.get<std::string>();
    }
    for (std::string_view key : {std::string_view("color"), std::string_view("outline")}) {
        const auto it = p.find(key);
        // Only a missing key is skipped. A null colour is refused here, while read_stroke treats
        // one as absent.
        if (it == p.end()) continue;
        if (!it->is_string()) return base::fail(hex_message(key));
        const auto& text = it->get_ref<const std::string&>();
        const auto c = Color::parse_hex(text);
        if (!c) return base::fail(hex_message(key));
        if (key == "color") {
            edit.color = *c;
            // "#336699" has 6 digits and leaves the translucency to the class; "#336699FF" sets
            // it. The outline has no such flag and takes its colour with whatever alpha parse_hex
            // gives it.
            edit.color_keeps_alpha = hex_digits(text).size() == 6;
        } else {
            edit.outline = *c;
        }
    }
    if (!edit.label && !edit.color && !edit.outline) {
        return base::fail("nothing to change: give a color, an outline or a label");
    }

    auto layer = s.layer_to_change(p);
    if (!layer) return base::fail(std::move(layer.error()));
    map::Layer& l = **layer;
    // The renderer may still refuse, for instance over the class named, and then the revision
    // stays as it was.
    auto row = l.renderer.style_class(**selector, edit, l.dataset.geometry_type);
    if (!row) return base::fail(std::move(row.error()));
    restyled(l);
    // Answers with what the class holds after the edit and not with the parameters, because the
    // kept alpha or a reset label can make the two differ.
    json out = json::object();
    out["color"] = row->symbol.fill.to_hex();
    out["label"] = row->label;
    out["outline"] = row->symbol.stroke.to_hex();
    return out;
}

CommandResult layer_ramp(Session& s, const json& p) {
    const auto name = params::get_str(p, "ramp");
    if (!name) return base::fail("ramp is required");
    auto ramp = s.find_ramp(*name);
    if (!ramp) return base::fail(std::move(ramp.error()));
    auto layer = s.layer_to_change(p);
    if (!layer) return base::fail(std::move(layer.error()));
    map::Layer& l = **layer;
    // A raster draws with the renderer inside its own style, so setting the ramp on l.renderer
    // would not reach it.
    if (l.is_raster()) {
        l.raster->style.renderer.set_ramp(*ramp);
    } else {
        l.renderer.set_ramp(*ramp, l.dataset.geometry_type);
    }
    restyled(l);
    return json();
}

CommandResult layer_color(Session& s, const json& p) {
    const auto text = params::get_str(p, "color");
    if (!text) return base::fail("color is required");
    const auto c = Color::parse_hex(*text);
    if (!c) return base::fail(hex_message("color"));
    // parse_hex has already accepted the text, so the count is 6 or 8 here.
    const bool own_alpha = hex_digits(*text).size() == 8;

    auto layer = s.layer_to_change(p);
    if (!layer) return base::fail(std::move(layer.error()));
    map::Layer& l = **layer;
    const GeometryType geometry = l.dataset.geometry_type;
    Renderer& r = l.renderer;
    // Single and proportional symbols are edited in place, so marker, size and stroke width
    // survive, and a proportional layer stays proportional.
    if (auto* single = std::get_if<Renderer::Single>(&r.kind)) {
        apply_fill_color(single->symbol, *c, own_alpha, geometry);
    } else if (auto* prop = std::get_if<Renderer::Proportional>(&r.kind)) {
        apply_fill_color(prop->base, *c, own_alpha, geometry);
    } else {
        // One colour for everything: the classes, their ramp, labels and
        // strokes give way to one symbol made from the representative class.
        Symbol symbol = r.default_symbol();
        // Works on a copy of the class symbol, so it stays valid when the renderer is replaced on
        // the next line.
        apply_fill_color(symbol, *c, own_alpha, geometry);
        r = Renderer(Renderer::Single{symbol});
    }
    restyled(l);
    return json();
}

CommandResult layer_no_fill(Session& s, const json& p) {
    // Clears only the alpha, in every symbol the renderer visits; the red, green and blue stay
    // stored. Nothing is optional in this request, hence the fixed true.
    return edit_renderer(
        s, p, true, [](Renderer& r) { r.for_each_symbol([](Symbol& sym) { sym.fill.a = 0; }); });
}

CommandResult layer_outline(Session& s, const json& p) {
    std::optional<Color> color;
    if (auto text = params::get_str(p, "color")) {
        color = Color::parse_hex(*text);
        if (!color) return base::fail(hex_message("color"));
    }
    const auto width = clamped_number(p, "width", 0.0, 20.0);
    // Whichever of the two is missing is passed on as empty, so one call can set the colour, the
    // width or both.
    return edit_renderer(s, p, color || width, [&](Renderer& r) { r.set_outline(color, width); });
}

CommandResult layer_marker(Session& s, const json& p) {
    std::optional<map::MarkerShape> shape;
    if (auto text = params::get_str(p, "shape")) {
        for (map::MarkerShape m : map::kMarkerShapes) {
            if (base::text::eq_ignore_ascii_case(*text, map::marker_shape_name(m))) shape = m;
        }
        // A misspelt shape is refused, and the size sent with it is not applied either; a request
        // without a shape does not come here.
        if (!shape) return base::fail("unknown marker shape");
    }
    const auto size = clamped_number(p, "size", 1.0, 80.0);
    return edit_renderer(s, p, shape || size, [&](Renderer& r) { r.set_marker(shape, size); });
}

CommandResult layer_line_strokes(Session& s, const json& p) {
    auto selector = class_selector(p);
    if (!selector) return base::fail(std::move(selector.error()));

    // The key is tested first because indexing a const JSON object by a missing key is not
    // allowed. The pointer refers into the parameters, so the list is not copied.
    const json* list = p.is_object() && p.contains("strokes") ? &p["strokes"] : nullptr;
    if (!list || !list->is_array())
        return base::fail("strokes is a list of strokes ([] for the single stroke)");
    if (list->size() > map::kMaxClassStrokes) {
        return base::fail("at most " + std::to_string(map::kMaxClassStrokes) + " strokes");
    }
    // The whole list is read before anything is stored.
    std::vector<map::LineStroke> strokes;
    strokes.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto stroke = read_stroke((*list)[i], i + 1);
        if (!stroke) return base::fail(std::move(stroke.error()));
        strokes.push_back(*stroke);
    }
    // Taken now because the vector is moved into the layer or the class below, after which its
    // size can no longer be relied on.
    const std::size_t n = strokes.size();

    auto layer = line_layer_to_change(s, p);
    if (!layer) return base::fail(std::move(layer.error()));
    map::Layer& l = **layer;
    // With a class named, the strokes go to that class and the renderer may refuse them; without
    // one they replace the layer's own list. The other list is not touched by this handler.
    if (*selector) {
        auto stored = l.renderer.set_class_strokes(**selector, std::move(strokes));
        if (!stored) return base::fail(std::move(stored.error()));
    } else {
        l.line_strokes = std::move(strokes);
    }
    restyled(l);
    return json{{"strokes", n}};
}

CommandResult layer_stroke_levels(Session& s, const json& p) {
    const auto on = params::get_bool(p, "on");
    // The wanted state must be given; a missing value is not read as a toggle.
    if (!on) return base::fail("on is true or false");
    auto layer = line_layer_to_change(s, p);
    if (!layer) return base::fail(std::move(layer.error()));
    (*layer)->stroke_levels = *on;
    restyled(**layer);
    return json{{"on", *on}};
}

}  // namespace orvella::engine::cmd
