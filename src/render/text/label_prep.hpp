#pragma once
// What the label placer needs of a layer's label classes for one frame, in
// three lists with one entry per class (the first 64 classes, then the
// default class): whether the class is shown and which field it labels with,
// the installed font family it asks for, and its parsed `where` clause. And
// the shortening of a text to a width in millimetres with an ellipsis.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.hpp"
#include "map/style/labels.hpp"

namespace orvella::data {
class FilterExpression;
}

namespace orvella::render {

struct ClassVisibility {
    bool shown = false;
    std::size_t field_index = 0;  // the number of fields when none matches
};

struct ClassFont {
    bool found = false;
    std::uint16_t family = 0;
};

struct ClassClause {
    enum class State : std::uint8_t { None, Invalid, Parsed };
    const map::LabelClass* label_class = nullptr;
    State state = State::None;
    std::shared_ptr<const data::FilterExpression> expression;  // set when Parsed
};

namespace labels {

// The classes in list order: the first 64 classes, then the default class.
std::vector<const map::LabelClass*> classes_considered(const map::Labeling& labeling);
// Field names match the dataset's with only A-Z folded, the first match winning.
std::vector<ClassVisibility> visibility_list(const map::Labeling& labeling,
                                             const data::Dataset& dataset, double scale_denominator,
                                             double viewing_distance);
std::vector<ClassFont> font_list(const map::Labeling& labeling);
// `dataset` is the parse context the clauses are read against.
std::vector<ClassClause> clause_list(const map::Labeling& labeling, const data::Dataset& dataset);

}  // namespace labels

}  // namespace orvella::render
