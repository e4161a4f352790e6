#pragma once
// Operations over a layer's label classes that several command families
// share: which field each class shows (turning labels into annotation), the
// classes as a short JSON listing (the layer descriptions), and whether a
// class name is already in use (adding and renaming classes). Each works on
// the classes the caller hands it, in the caller's order; names are compared
// with ASCII letter case ignored.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "map/style/labels.hpp"

namespace orvella::engine::labels {

// One pair per class, in order: whether some field's name equals the
// class's label field, and the position of the first such field; (false,
// the number of fields) when none does.
std::vector<std::pair<bool, std::size_t>> field_positions(std::span<const map::LabelClass> classes,
                                                          std::span<const data::Field> fields);

// A JSON array of one {"name", "where", "field", "visible"} object per class,
// in order; "where" is null for a class without a filter.
nlohmann::json class_summaries(std::span<const map::LabelClass> classes);

// Whether some class bears the name `candidate`. With `current` (the name of
// the class being renamed), a class whose name also equals `current` trimmed
// is that class itself and no clash.
bool name_taken(std::span<const map::LabelClass> classes, std::string_view candidate,
                std::optional<std::string_view> current = std::nullopt);

}  // namespace orvella::engine::labels
