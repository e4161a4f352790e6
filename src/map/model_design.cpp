// A layer's data design: attribute domains and the emptiness test that decides
// whether a saved layer carries its design.
#include <cmath>
#include <string>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "map/layer.hpp"

namespace orvella::map {

namespace {

// The number a range domain compares; none for a value that is no number.
std::optional<double> range_number(const data::Value& v) {
    switch (v.kind()) {
        case data::Value::Kind::Int:
            return static_cast<double>(std::get<1>(v.v));
        case data::Value::Kind::Float:
            return std::get<2>(v.v);
        case data::Value::Kind::Bool:
            return std::get<4>(v.v) ? 1.0 : 0.0;
        case data::Value::Kind::Text:
            return base::parse_f64(base::text::trim(std::get<3>(v.v)));
        case data::Value::Kind::Null:
            break;
    }
    return std::nullopt;
}

}  // namespace

bool DomainKind::accepts(const data::Value& v) const {
    if (v.is_null()) return true;
    if (const auto* range = std::get_if<Range>(&value)) {
        const auto n = range_number(v);
        if (!n || !std::isfinite(*n)) return false;
        // A NaN bound makes both comparisons false.
        return range->min <= *n && *n <= range->max;
    }
    const auto& codes = std::get<Coded>(value).codes;
    for (const auto& [code, description] : codes) {
        if (code == v) return true;
    }
    // Failing an exact match, the texts users see are compared: a coded
    // integer 1 takes the text "1".
    const std::string text = v.to_text();
    for (const auto& [code, description] : codes) {
        if (code.to_text() == text) return true;
    }
    return false;
}

const FeatureTemplate* FeatureTemplate::find_by_name(std::span<const FeatureTemplate> templates,
                                                     std::string_view name) {
    for (const auto& t : templates) {
        if (base::text::eq_ignore_ascii_case(t.name, name)) return &t;
    }
    return nullptr;
}

bool Design::is_empty() const {
    return domains.empty() && !subtypes && rules.empty() && contingent.empty() && !archive &&
           templates.empty();
}

}  // namespace orvella::map
