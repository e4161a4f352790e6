// Label class operations shared by the labelling, annotation and layer
// description commands.
#include "engine/cmd/label_classes.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/info.hpp"

namespace orvella::engine::labels {

// Answers questions about a list of label classes without changing it: where each one's field
// sits, how it reads as JSON, and whether a name is free.
std::vector<std::pair<bool, std::size_t>> field_positions(std::span<const map::LabelClass> classes,
                                                          std::span<const data::Field> fields) {
    std::vector<std::pair<bool, std::size_t>> out;
    out.reserve(classes.size());
    for (const map::LabelClass& c : classes) {
        const auto at = data::find_field(fields, c.field);
        // With four fields, a class whose field is missing yields (false, 4), one past the end, so
        // test the flag before indexing.
        out.emplace_back(at.has_value(), at.value_or(fields.size()));
    }
    return out;
}

nlohmann::json class_summaries(std::span<const map::LabelClass> classes) {
    nlohmann::json out = nlohmann::json::array();
    for (const map::LabelClass& c : classes) info::label_class_entry(c, out);
    return out;
}

bool name_taken(std::span<const map::LabelClass> classes, std::string_view candidate,
                std::optional<std::string_view> current) {
    // Renaming "Roads" to "ROADS" is therefore allowed, while "rivers" clashes if another class is
    // called "Rivers". Without `current`, each match counts as a clash.
    const std::optional<std::string_view> renamed =
        current ? std::optional(base::text::trim(*current)) : std::nullopt;
    for (const map::LabelClass& c : classes) {
        if (!base::text::eq_ignore_ascii_case(c.name, candidate)) continue;
        // The only match being the class that gets the new name is no clash.
        if (renamed && base::text::eq_ignore_ascii_case(c.name, *renamed)) continue;
        return true;
    }
    return false;
}

}  // namespace orvella::engine::labels
