/*
 * Turns a layer's label classes into parallel per-class lists for one frame. Each list builder
 * walks the same sequence from classes_considered, so entry i means the same class in all three as
 * long as the labeling is unchanged between the calls. The builders share no state and can run in
 * any order.
 */
#include "render/text/label_prep.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "data/expression.hpp"
#include "render/text/fonts.hpp"
#include "render/text/measure.hpp"

namespace orvella::render {

namespace labels {

// The pointers refer into `labeling`, which must outlive them and keep its class list unmodified.
std::vector<const map::LabelClass*> classes_considered(const map::Labeling& labeling) {
    const std::size_t further = std::min(labeling.classes.size(), map::kMaxLabelClasses);
    std::vector<const map::LabelClass*> out;
    out.reserve(further + 1);
    for (std::size_t i = 0; i < further; ++i) out.push_back(&labeling.classes[i]);
    // The default class is always last, even with no other classes: with 64 as the cap, 70 classes
    // give 65 entries, the default at index 64.
    out.push_back(&labeling.default_class);
    return out;
}

namespace {

// Each bound that is set must hold; a NaN on either side fails the test and
// hides the class.
bool class_shown(const map::LabelClass& c, double scale, double distance) {
    if (!c.visible) return false;
    // Scales are denominators, so min_scale is the upper bound: with 50000, a view at 25000 passes
    // and one at 100000 is hidden. Equality passes.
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
            // A family that is not found leaves `family` at 0, which is also a valid index, so
            // `found` must be checked first.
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
        // A missing clause and a blank one both leave the state at None; only text that fails to
        // parse becomes Invalid.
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

}  // namespace orvella::render
