// What every assistant tool shares. Arguments come from a language model and
// are loosely typed, so they are read leniently and nothing here fails.
#include "assistant/tools/args.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/tool.hpp"
#include "analysis/tools.hpp"
#include "assistant/provider/request.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"
#include "map/layer.hpp"

namespace orvella::assistant::tools {
namespace {

// Feature texts and parameter help are cut to these many characters.
constexpr std::size_t kFeatureTextChars = 200;
constexpr std::size_t kHelpChars = 300;

// A coordinate kept to five decimals (halves away from zero).
double round5(double v) {
    // Scaling by 1e5, rounding and scaling back keeps five decimals: 12.3456789 becomes
    // 1234567.89, then 1234568, then 12.34568.
    return std::round(v * 1e5) / 1e5;
}

nlohmann::json value_json(const data::Value& value) {
    switch (value.kind()) {
        case data::Value::Kind::Int:
            return *value.as_int();
        case data::Value::Kind::Float: {
            const double f = *value.as_float();
            // JSON has no NaN or infinity, so such a float is given as null, the same as a missing
            // value.
            return std::isfinite(f) ? nlohmann::json(f) : nlohmann::json(nullptr);
        }
        case data::Value::Kind::Text:
            return cut_text(*value.as_text(), kFeatureTextChars);
        case data::Value::Kind::Bool:
            return *value.as_bool();
        case data::Value::Kind::Null:
            break;
    }
    return nullptr;
}

}  // namespace

// None means no usable value: arguments that are not an object, a missing key, or a null, boolean,
// array or object under it. A blank string is still returned, as an empty one, so a caller that
// needs content must check for that too.
std::optional<std::string> text_arg(const nlohmann::json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end()) return std::nullopt;
    if (it->is_string()) {
        return std::string(base::text::trim(it->get_ref<const std::string&>()));
    }
    if (it->is_number()) return provider::compact(*it);
    return std::nullopt;
}

// Parameters may come as an object or as a string holding JSON. Absent, blank, empty or otherwise
// typed ones give an empty object.
nlohmann::json call_params(const nlohmann::json& arguments) {
    if (arguments.is_object()) {
        const auto it = arguments.find("params");
        if (it != arguments.end()) {
            if (it->is_string()) {
                const std::string_view text = base::text::trim(it->get_ref<const std::string&>());
                if (!text.empty()) {
                    auto parsed = base::json::parse(text);
                    // Null marks text that is not JSON, apart from the empty object for no
                    // parameters. Parsed text is not checked for its type, so "[1]" comes back as
                    // an array.
                    return parsed ? std::move(parsed).value() : nlohmann::json(nullptr);
                }
            } else if (it->is_object() && !it->empty()) {
                return *it;
            }
        }
    }
    return nlohmann::json::object();
}

// The limit counts characters and leaves out the note: 250 characters with a limit of 200 give the
// first 200 followed by "… (cut: 250 characters in all)".
std::string cut_text(std::string_view text, std::size_t limit) {
    const std::string_view kept = base::text::first_chars(text, limit);
    if (kept.size() == text.size()) return std::string(text);
    std::string out(kept);
    out += "… (cut: ";
    out += std::to_string(base::text::char_count(text));
    out += " characters in all)";
    return out;
}

std::optional<nlohmann::json> feature_row(const data::Dataset& dataset,
                                          std::span<const std::size_t> fields, std::size_t row) {
    if (row >= dataset.feature_count()) return std::nullopt;
    const data::Feature& feature = dataset.features()[row];
    nlohmann::json out = nlohmann::json::object();
    out["_row"] = row;
    if (feature.geometry) {
        const geom::Extent extent = feature.geometry->extent();
        // The position is the middle of the bounding box, which can lie outside the shape itself:
        // x from 10 to 20 gives 15.
        const double x = (extent.min_x + extent.max_x) / 2;
        const double y = (extent.min_y + extent.max_y) / 2;
        if (std::isfinite(x) && std::isfinite(y)) {
            out["_lon"] = round5(x);
            out["_lat"] = round5(y);
        }
    }
    for (const std::size_t index : fields) {
        // An index must fit both the dataset's fields and this feature's own values; otherwise the
        // row simply lacks that key.
        if (index >= dataset.fields.size() || index >= feature.attrs.size()) continue;
        out[dataset.fields[index].name] = value_json(feature.attrs[index]);
    }
    return out;
}

bool is_new_layer(std::span<const std::uint32_t> ids, const map::Layer& layer) {
    return std::find(ids.begin(), ids.end(), layer.id) == ids.end();
}

nlohmann::json param_entry(const analysis::ParamSpec& spec) {
    nlohmann::json kind;
    if (spec.kind.tag == analysis::ParamKindTag::Choice) {
        // A choice becomes an object listing its options; other kinds are plain text.
        kind = {{"choice", spec.kind.choices}};
    } else {
        kind = analysis::kind_text(spec.kind);
    }
    return {{"default", spec.fallback}, {"help", cut_text(spec.help, kHelpChars)},
            {"kind", std::move(kind)},  {"label", spec.label},
            {"name", spec.name},        {"required", spec.required}};
}

}  // namespace orvella::assistant::tools
