// Reading the look of graphics-layer features from their attributes.
#include "map/graphics.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace orvella::map {

std::optional<TextAlign> parse_text_align(std::string_view text) {
    static constexpr std::pair<std::string_view, TextAlign> kNames[] = {
        {"left", TextAlign::Left},
        {"center", TextAlign::Center},
        {"centre", TextAlign::Center},
        {"right", TextAlign::Right}};
    return base::text::lookup_word(text, kNames);
}

namespace graphics {

namespace {

// Lives as long as the program, so `attribute` can return a reference to it for whatever is
// missing instead of a dangling temporary.
const data::Value kNull;

// The feature's value of the first field of that name; Null when the field,
// the feature or the value is missing.
const data::Value& attribute(const data::Dataset& ds, std::size_t feature, std::string_view name) {
    const auto field = ds.field_index(name);
    if (!field) return kNull;
    const auto& features = ds.features();
    if (feature >= features.size()) return kNull;
    const auto& attrs = features[feature].attrs;
    // The index comes from the dataset's field list, but the row has its own length; a row shorter
    // than the field list reads as Null here.
    if (*field >= attrs.size()) return kNull;
    return attrs[*field];
}

// Null when the value is not a text, which the callers take as the signal to use their default.
// The pointer is borrowed from the stored value, so it must not be kept across a change to the
// features.
const std::string* text_attribute(const data::Dataset& ds, std::size_t feature,
                                  std::string_view name) {
    return attribute(ds, feature, name).as_text();
}

// The feature's number in the first field of that name (as the renderer reads
// numbers); `fallback` when the field is missing or the value is no number.
double number(const data::Dataset& ds, std::size_t feature, std::string_view name,
              double fallback) {
    const auto field = ds.field_index(name);
    if (!field) return fallback;
    return symbology::feature_number(ds, feature, *field).value_or(fallback);
}

// A Bool reads as 1 or 0, so this is true exactly for true and for finite
// numbers other than 0.
bool flag(const data::Dataset& ds, std::size_t feature, std::string_view name) {
    return number(ds, feature, name, 0.0) != 0.0;
}

// The fallback covers two cases: the value is not a text, or it is a text that does not parse as a
// hex colour.
Color colour(const data::Dataset& ds, std::size_t feature, std::string_view name, Color fallback) {
    const std::string* text = text_attribute(ds, feature, name);
    if (!text) return fallback;
    return Color::parse_hex(*text).value_or(fallback);
}

}  // namespace

// The names in this table must match the strings the readers below pass. A field renamed on one
// side only raises no error: its reader would just return the default for each feature. The order
// is free as far as those readers go, since they look fields up by name.
data::Dataset new_dataset(std::string name) {
    using data::FieldType;
    static constexpr std::pair<std::string_view, FieldType> kFields[] = {
        {"kind", FieldType::Text},        {"text", FieldType::Text},
        {"fill", FieldType::Text},        {"outline", FieldType::Text},
        {"width", FieldType::Double},     {"size", FieldType::Double},
        {"font_size", FieldType::Double}, {"image", FieldType::Text},
        {"bold", FieldType::Boolean},     {"italic", FieldType::Boolean},
        {"align", FieldType::Text},       {"letter_spacing", FieldType::Double}};
    std::vector<data::Field> fields;
    fields.reserve(std::size(kFields));
    for (const auto& [field, type] : kFields) fields.push_back(data::Field::make(field, type));
    return data::Dataset(std::move(name), geom::GeometryType::None, std::move(fields));
}

// Returns a copy, so the result outlives changes to the dataset. A missing kind and an empty one
// look the same to the caller.
std::string feature_kind(const data::Dataset& ds, std::size_t feature) {
    const std::string* kind = text_attribute(ds, feature, "kind");
    return kind ? *kind : std::string();
}

bool is_graphic_kind(const data::Dataset& ds, std::size_t feature) {
    static constexpr std::string_view kKinds[] = {
        "text",    "line",    "point",    "curve",     "lasso",  "polygon",
        "ellipse", "picture", "freehand", "rectangle", "circle",
    };
    const std::string kind = feature_kind(ds, feature);
    // A feature without a kind arrives as the empty text, which is not in the list, so it needs no
    // test of its own.
    return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

// The kind is tested first, so a `text` value on a polygon, say, is not returned. Only a
// zero-length text is refused; one made of blanks is passed on.
std::optional<std::string> feature_text(const data::Dataset& ds, std::size_t feature) {
    const std::string* kind = text_attribute(ds, feature, "kind");
    if (!kind || *kind != "text") return std::nullopt;
    const std::string* text = text_attribute(ds, feature, "text");
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

TextAlign text_align(const data::Dataset& ds, std::size_t feature) {
    const std::string* align = text_attribute(ds, feature, "align");
    if (!align) return TextAlign::Left;
    return parse_text_align(*align).value_or(TextAlign::Left);
}

bool italic(const data::Dataset& ds, std::size_t feature) {
    return flag(ds, feature, "italic");
}

bool bold(const data::Dataset& ds, std::size_t feature) {
    return flag(ds, feature, "bold");
}

float font_size(const data::Dataset& ds, std::size_t feature) {
    // The default applies only when there is no number; a number out of range goes to the nearest
    // end, so 0 gives 2 and 1000 gives 400. `std::clamp` lets NaN through, so the range holds
    // because only finite numbers are read.
    return static_cast<float>(std::clamp(number(ds, feature, "font_size", 14.0), 2.0, 400.0));
}

// Shares the `fill` field with `symbol_from_attributes` but not its default: text without a colour
// is dark and opaque, while a shape gets a translucent blue.
Color text_fill(const data::Dataset& ds, std::size_t feature) {
    return colour(ds, feature, "fill", Color::from_rgb24(0x202020));
}

float letter_spacing(const data::Dataset& ds, std::size_t feature) {
    // Negative spacing is allowed, down to the lower limit: -8 becomes -5, while -2 stays.
    return static_cast<float>(std::clamp(number(ds, feature, "letter_spacing", 0.0), -5.0, 50.0));
}

// Reads colours and sizes first, then lets the kind override them. A feature with no kind, or an
// unknown one, passes both kind tests and keeps its attributes or the defaults as an ordinary
// shape.
Symbol symbol_from_attributes(const data::Dataset& ds, std::size_t feature) {
    Color fill = colour(ds, feature, "fill", Color::rgba(0x4A, 0x90, 0xD9, 0x5A));
    const Color outline = colour(ds, feature, "outline", Color::from_rgb24(0x1F4E8C));
    // A negative width ends as 0 and a width of 80 as 50; the size below is limited in the same
    // way.
    const double width = std::clamp(number(ds, feature, "width", 1.5), 0.0, 50.0);
    const double size = std::clamp(number(ds, feature, "size", 10.0), 0.0, 200.0);
    Symbol s;
    s.marker = MarkerShape::Circle;
    const std::string* kind = text_attribute(ds, feature, "kind");
    // This comparison is exact, as in `feature_text`: a kind of "Text" is not caught here and
    // would get a visible symbol.
    if (kind && (*kind == "text" || *kind == "picture")) {
        // Drawn as text or a picture: nothing is stroked or filled.
        s.fill = Color::rgba(0, 0, 0, 0);
        s.stroke = Color::rgba(0, 0, 0, 0);
        s.stroke_width = 0.0f;
        s.size = 0.0f;
        return s;
    }
    // The stored fill is dropped for these kinds: with fill #FF0000 and outline #00FF00, both
    // colours of the symbol become #00FF00. This must come before `s.fill` is set.
    if (kind && (*kind == "line" || *kind == "curve" || *kind == "freehand")) fill = outline;
    s.fill = fill;
    s.stroke = outline;
    s.stroke_width = static_cast<float>(width);
    s.size = static_cast<float>(size);
    return s;
}

}  // namespace graphics

}  // namespace orvella::map
