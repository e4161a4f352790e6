// Placeholder until its writer lands.
#include "assistant/tools/args.hpp"

#include <stdexcept>

#include "analysis/tool.hpp"
#include "data/dataset.hpp"
#include "map/layer.hpp"
namespace orvella::assistant::tools {
std::optional<std::string> text_arg(const nlohmann::json&, std::string_view) {
    throw std::logic_error("placeholder");
}
nlohmann::json call_params(const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
std::string cut_text(std::string_view, std::size_t) {
    throw std::logic_error("placeholder");
}
std::optional<nlohmann::json> feature_row(const data::Dataset&, std::span<const std::size_t>,
                                          std::size_t) {
    throw std::logic_error("placeholder");
}
bool is_new_layer(std::span<const std::uint32_t>, const map::Layer&) {
    throw std::logic_error("placeholder");
}
nlohmann::json param_entry(const analysis::ParamSpec&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::tools
