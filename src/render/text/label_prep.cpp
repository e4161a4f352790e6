#include "render/text/label_prep.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "data/expression.hpp"
#include "render/text/fonts.hpp"
#include "render/text/measure.hpp"

namespace orvella::render {

namespace labels {

std::vector<const map::LabelClass*> classes_considered(const map::Labeling& labeling) {
    const std::size_t further = std::min(labeling.classes.size(), map::kMaxLabelClasses);
    std::vector<const map::LabelClass*> out;
    out.reserve(further + 1);
    for (std::size_t i = 0; i < further; ++i) out.push_back(&labeling.classes[i]);
    out.push_back(&labeling.default_class);
    return out;
}

namespace {

// Each bound that is set must hold; a NaN on either side fails the test and
// hides the class.
bool class_shown(const map::LabelClass& c, double scale, double distance) {
    if (!c.visible) return false;
    if (c.min_scale && !(scale <= *c.min_scale)) return false;
    if (c.max_scale && !(scale >= *c.max_scale)) return false;
    if (c.closest && !(distance >= *c.closest)) return false;
    if (c.farthest && !(distance <= *c.farthest)) return false;
    return true;
}

}  // namespace

std::vector<ClassVisibility> visibility_list(const map::Labeling& labeling,
                                             const data::Dataset& dataset, double scale_denominator,
                                             double viewing_distance) {
    std::vector<ClassVisibility> out;
    for (const map::LabelClass* c : classes_considered(labeling)) {
        out.push_back({class_shown(*c, scale_denominator, viewing_distance),
                       dataset.field_index(c->field).value_or(dataset.fields.size())});
    }
    return out;
}

std::vector<ClassFont> font_list(const map::Labeling& labeling) {
    std::vector<ClassFont> out;
    for (const map::LabelClass* c : classes_considered(labeling)) {
        ClassFont entry;
        if (c->font) {
            if (const std::optional<std::uint16_t> family = fonts::find_family(*c->font)) {
                entry.found = true;
                entry.family = *family;
            }
        }
        out.push_back(entry);
    }
    return out;
}

std::vector<ClassClause> clause_list(const map::Labeling& labeling, const data::Dataset& dataset) {
    std::vector<ClassClause> out;
    for (const map::LabelClass* c : classes_considered(labeling)) {
        ClassClause entry;
        entry.label_class = c;
        const std::string_view clause = c->where ? base::text::trim(*c->where) : std::string_view{};
        if (!clause.empty()) {
            base::Result<data::FilterExpression> parsed =
                data::FilterExpression::parse(clause, dataset);
            if (parsed) {
                entry.state = ClassClause::State::Parsed;
                entry.expression =
                    std::make_shared<const data::FilterExpression>(std::move(*parsed));
            } else {
                // The placer only needs to know the clause is unusable: it
                // labels none of the class's features.
                entry.state = ClassClause::State::Invalid;
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace labels

namespace text {

namespace {

constexpr std::size_t kMaxFittedChars = 200;
constexpr std::string_view kEllipsis = "\u2026";

double width_mm(std::string_view text, float size_pt, std::uint8_t bold) {
    return static_cast<double>(width_cached(text, size_pt, bold)) * 25.4 / 96.0;
}

}  // namespace

std::string fit_with_ellipsis(std::string_view text, double max_width_mm, float size_pt,
                              std::uint8_t bold) {
    if (width_mm(text, size_pt, bold) <= max_width_mm) return std::string(text);

    // The end of each character of the first 200, so that dropping the last
    // character never splits one (an invalid byte run counts as one).
    const std::string_view prefix = base::text::first_chars(text, kMaxFittedChars);
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < prefix.size();) {
        at += base::text::decode_one(prefix.substr(at)).len;
        ends.push_back(at);
    }
    std::string candidate;
    while (!ends.empty()) {
        candidate.assign(prefix.substr(0, ends.back()));
        candidate += kEllipsis;
        if (width_mm(candidate, size_pt, bold) <= max_width_mm) return candidate;
        ends.pop_back();
    }
    return std::string(kEllipsis);
}

}  // namespace text

}  // namespace orvella::render
