#pragma once
// A layer's labelling: a default label class plus up to 64 further classes,
// each choosing a field to show and a text symbol; with the repairs applied
// when a labelling is read or the dataset's fields change, and the small text
// helpers shared with other parts of the system (user-given name cleaning and
// compact numbers for legends).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "map/style/color.hpp"

namespace orvella::map {

// Where a label stands against its feature.
enum class LabelPlacement : std::uint8_t {
    Auto = 0,
    Center = 1,
    Above = 2,
    Below = 3,
    Left = 4,
    Right = 5,
    AboveRight = 6,
    AboveLeft = 7,
    BelowRight = 8,
    BelowLeft = 9,
    Parallel = 10,
    Curved = 11,
};
// The variant's name ("Auto", "AboveRight", ...).
const char* label_placement_name(LabelPlacement p);
// Exactly one of the twelve names, letter case included; nothing otherwise.
std::optional<LabelPlacement> label_placement_from_name(std::string_view name);

inline constexpr std::size_t kMaxLabelClasses = 64;
inline constexpr std::size_t kMaxClassNameChars = 100;
inline constexpr std::size_t kMaxSanitizedNameChars = 128;

// The name of the class every layer has, and of a saved class without one.
std::string_view default_class_name();

struct LabelClass {
    std::string name = "Default";
    bool visible = true;
    std::optional<std::string> where;  // features labelled; none labels all
    std::string field;                 // field whose value is shown
    float size = 10.f;                 // points
    Color color = Color::rgb(0x2B, 0x2B, 0x2B);
    bool halo = true;
    bool bold = false;
    std::optional<double> min_scale;  // largest scale denominator still labelled
    std::optional<double> max_scale;  // smallest scale denominator still labelled
    std::optional<double> closest;    // nearest viewing distance still labelled
    std::optional<double> farthest;   // farthest viewing distance still labelled
    LabelPlacement placement = LabelPlacement::Auto;
    bool italic = false;
    std::optional<std::string> font;  // family name; none uses the label font

    bool operator==(const LabelClass&) const = default;

    // A new class with the defaults and the field chosen from the dataset:
    // the first Text field whose lower-cased name contains "name", else the
    // first Text field, else the empty text.
    static LabelClass default_for(const data::Dataset& ds);
};

// Trimmed, first 100 characters kept, trimmed at the end again (may be empty).
std::string clean_class_name(std::string_view text);

struct Labeling {
    bool enabled = false;
    LabelClass default_class;
    std::vector<LabelClass> classes;  // at most 64, names unique (ASCII case ignored)

    bool operator==(const Labeling&) const = default;

    // The labelling of a new layer: switched off, the dataset's default class,
    // no further classes.
    static Labeling default_for(const data::Dataset& ds);

    // Repairs a labelling read from a file: class names cleaned (an empty
    // default name becomes "Default"); unnamed and repeated further classes
    // dropped, at most 64 kept.
    void normalize();
    // After the default class's field was deleted: labelling off, and a new
    // default class that keeps only the old name, visibility and clause.
    void reset_default_class(const data::Dataset& ds);
    // Points every further class whose field no longer exists at a field that
    // does (the default class's, else the one a new class would choose).
    void check_fields(const data::Dataset& ds);

    // The class of that name (trimmed, ASCII case ignored): the first 64
    // further classes, then the default class.
    const LabelClass* find_class(std::string_view name) const;
    // The same for editing: the default class first, then the further classes.
    LabelClass* find_class_mut(std::string_view name);
};

// A user-given name: trimmed, control characters dropped, at most 128
// characters kept, trimmed again; none when nothing is left.
std::optional<std::string> sanitize_name(std::string_view text);

// A short number text for legends: "2.5M", "13K", "1234", "12.50".
std::string format_compact_number(double x);

}  // namespace orvella::map
