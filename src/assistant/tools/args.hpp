#pragma once
// What every assistant tool shares: lenient reading of a model's arguments,
// texts cut to a number of characters with a notice, one feature as a row
// object, and the description of one geoprocessing parameter.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvella::data {
class Dataset;
}
namespace orvella::map {
struct Layer;
}
namespace orvella::analysis {
struct ParamSpec;
}

namespace orvella::assistant::tools {

// The argument `key` as text: a string trimmed of white space (an empty one
// still counts), a number as its JSON text; none for anything else.
std::optional<std::string> text_arg(const nlohmann::json& arguments, std::string_view key);
// The "params" argument read leniently: a non-blank string as the JSON it
// holds (null when it holds none), a non-empty object copied, anything else
// the empty object.
nlohmann::json call_params(const nlohmann::json& arguments);
// The text when it has at most `limit` characters, else its first `limit`
// characters and "… (cut: {} characters in all)".
std::string cut_text(std::string_view text, std::size_t limit);
// Feature `row` of the dataset as {"_row", "_lon", "_lat", chosen fields};
// none when there is no such feature.
std::optional<nlohmann::json> feature_row(const data::Dataset& dataset,
                                          std::span<const std::size_t> fields, std::size_t row);
// Whether the layer's id is not among `ids`.
bool is_new_layer(std::span<const std::uint32_t> ids, const map::Layer& layer);
// {"default", "help" (cut to 300 characters), "kind", "label", "name", "required"}.
nlohmann::json param_entry(const analysis::ParamSpec& spec);

}  // namespace orvella::assistant::tools
