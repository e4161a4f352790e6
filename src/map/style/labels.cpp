/*
 * Chooses, repairs and looks up the label classes of a layer, and holds the text helpers for names
 * and short numbers. Class names are compared without regard to ASCII case, and normalize brings
 * them into the cleaned, unique form that the lookups expect. When fields change,
 * reset_default_class and check_fields pick new fields by the same rule as a new layer,
 * LabelClass::default_for. Text is cut by decoded characters and not by bytes, so a limit never
 * splits a UTF-8 sequence.
 */
#include "map/style/labels.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "base/numtext.hpp"
#include "base/text.hpp"

namespace orvella::map {

namespace {

// Entries stand at the numeric value of their LabelPlacement, since the two functions below
// convert by position. A new placement needs its name at the matching index.
constexpr std::array<const char*, 12> kPlacementNames = {
    "Auto",       "Center",    "Above",      "Below",     "Left",     "Right",
    "AboveRight", "AboveLeft", "BelowRight", "BelowLeft", "Parallel", "Curved",
};

// The first `limit` characters of `s` (invalid bytes read as U+FFFD, one per
// maximal invalid subpart, and written as such).
std::string first_chars(std::string_view s, std::size_t limit) {
    std::string out;
    std::size_t kept = 0;
    while (!s.empty() && kept < limit) {
        // The limit counts decoded characters while the text advances by d.len bytes. An invalid
        // sequence counts as one character and is written as the three bytes of U+FFFD, so the
        // result can be longer in bytes than the input.
        auto d = base::text::decode_one(s);
        if (d.valid) {
            out.append(s.substr(0, d.len));
        } else {
            base::text::append_utf8(out, base::text::kReplacement);
        }
        s.remove_prefix(d.len);
        ++kept;
    }
    return out;
}

bool field_exists(const data::Dataset& ds, std::string_view name) {
    return ds.field_index(name).has_value();
}

// Fixed-point text with the given number of decimals.
std::string fixed(double v, int decimals) {
    // The largest double has 309 digits before the point, so 400 bytes leave room for the sign,
    // the point and the few decimals asked for here.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return base::plain_number(v);
    return std::string(buf, r.ptr);
}

}  // namespace

const char* label_placement_name(LabelPlacement p) {
    auto i = static_cast<std::size_t>(p);
    // A value outside the enumeration is named "Auto" instead of reading past the table.
    return i < kPlacementNames.size() ? kPlacementNames[i] : kPlacementNames[0];
}

std::optional<LabelPlacement> label_placement_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kPlacementNames.size(); ++i) {
        if (name == kPlacementNames[i]) return static_cast<LabelPlacement>(i);
    }
    return std::nullopt;
}

std::string_view default_class_name() {
    return "Default";
}

LabelClass LabelClass::default_for(const data::Dataset& ds) {
    LabelClass c;
    const data::Field* first_text = nullptr;
    for (const auto& f : ds.fields) {
        if (f.ty != data::FieldType::Text) continue;
        // The first Text field is remembered while the scan goes on, because a later field may
        // still match "name": with "code" and "Full_Name" the second is chosen.
        if (!first_text) first_text = &f;
        if (base::text::ascii_lowercase(f.name).find("name") != std::string::npos) {
            c.field = f.name;
            return c;
        }
    }
    if (first_text) c.field = first_text->name;
    return c;
}

std::string clean_class_name(std::string_view text) {
    std::string kept = first_chars(base::text::trim(text), kMaxClassNameChars);
    // The cut after 100 characters can leave a space at the end, hence the second trim.
    return std::string(base::text::trim_end(kept));
}

Labeling Labeling::default_for(const data::Dataset& ds) {
    Labeling l;
    l.default_class = LabelClass::default_for(ds);
    return l;
}

void Labeling::normalize() {
    // The default name must be settled before the loop, which drops further classes that share it.
    default_class.name = clean_class_name(default_class.name);
    if (default_class.name.empty()) default_class.name = std::string(default_class_name());

    std::vector<LabelClass> kept;
    kept.reserve(std::min(classes.size(), kMaxLabelClasses));
    for (auto& cls : classes) {
        // The cap counts classes kept, not classes read, so unnamed and repeated ones do not use
        // up a place. On a repeated name the earlier class wins.
        if (kept.size() >= kMaxLabelClasses) break;
        std::string name = clean_class_name(cls.name);
        if (name.empty()) continue;
        if (base::text::eq_ignore_ascii_case(name, default_class.name)) continue;
        bool repeated = false;
        for (const auto& k : kept) {
            if (base::text::eq_ignore_ascii_case(name, k.name)) {
                repeated = true;
                break;
            }
        }
        if (repeated) continue;
        cls.name = std::move(name);
        kept.push_back(std::move(cls));
    }
    classes = std::move(kept);
}

void Labeling::reset_default_class(const data::Dataset& ds) {
    enabled = false;
    LabelClass fresh = LabelClass::default_for(ds);
    // Name and clause are moved out of the old class before it is overwritten below; the other
    // settings, such as size and colour, return to their defaults.
    fresh.name = std::move(default_class.name);
    fresh.visible = default_class.visible;
    fresh.where = std::move(default_class.where);
    default_class = std::move(fresh);
}

void Labeling::check_fields(const data::Dataset& ds) {
    std::optional<std::string> replacement;
    for (auto& cls : classes) {
        if (field_exists(ds, cls.field)) continue;
        // The replacement is worked out at the first class that needs it and reused for the rest.
        // It is empty when the default class's field is gone too and the dataset has no Text
        // field.
        if (!replacement) {
            replacement = field_exists(ds, default_class.field) ? default_class.field
                                                                : LabelClass::default_for(ds).field;
        }
        cls.field = *replacement;
    }
}

const LabelClass* Labeling::find_class(std::string_view name) const {
    auto key = base::text::trim(name);
    const std::size_t n = std::min(classes.size(), kMaxLabelClasses);
    for (std::size_t i = 0; i < n; ++i) {
        if (base::text::eq_ignore_ascii_case(classes[i].name, key)) return &classes[i];
    }
    if (base::text::eq_ignore_ascii_case(default_class.name, key)) return &default_class;
    return nullptr;
}

LabelClass* Labeling::find_class_mut(std::string_view name) {
    auto key = base::text::trim(name);
    // The search order differs from find_class only in effect when a further class shares the
    // default name, which normalize rules out.
    if (base::text::eq_ignore_ascii_case(default_class.name, key)) return &default_class;
    const std::size_t n = std::min(classes.size(), kMaxLabelClasses);
    for (std::size_t i = 0; i < n; ++i) {
        if (base::text::eq_ignore_ascii_case(classes[i].name, key)) return &classes[i];
    }
    return nullptr;
}

std::optional<std::string> sanitize_name(std::string_view text) {
    std::string_view s = base::text::trim(text);
    std::string out;
    std::size_t kept = 0;
    while (!s.empty() && kept < kMaxSanitizedNameChars) {
        auto d = base::text::decode_one(s);
        if (d.valid) {
            // Dropped control characters do not count toward the limit, so they cannot push
            // visible characters out of the name.
            if (!base::text::is_control(d.cp)) {
                out.append(s.substr(0, d.len));
                ++kept;
            }
        } else {
            base::text::append_utf8(out, base::text::kReplacement);
            ++kept;
        }
        s.remove_prefix(d.len);
    }
    // Dropping control characters or cutting at the limit can expose spaces at the ends, so the
    // text is trimmed again before the test for emptiness.
    std::string_view t = base::text::trim(out);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string format_compact_number(double x) {
    // Infinities and NaN have no scaled form; they are written as numbers.
    if (!std::isfinite(x)) return base::plain_number(x);
    const double a = std::fabs(x);
    // The limits are tested on the rounded value so that rounding cannot yield a text such as
    // "1000.0M": 999950000 / 100000 rounds to 10000 and is written "1.0B".
    if (std::round(a / 100000.0) >= 10000.0) return fixed(x / 1e9, 1) + "B";
    if (std::round(a / 1000.0) >= 1000.0) return fixed(x / 1e6, 1) + "M";
    if (std::round(a) >= 10000.0) return fixed(x / 1000.0, 0) + "K";
    // From 99.995 upward, and for whole numbers, no decimals are written: 100.4 gives "100" and 5
    // gives "5", while 12.5 falls through to "12.50".
    if (std::round(100.0 * a) >= 10000.0 || x == std::trunc(x)) return fixed(x, 0);
    return fixed(x, 2);
}

}  // namespace orvella::map
