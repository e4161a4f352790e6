// Select Layer By Attribute: the rows of a layer or table for which an
// attribute filter holds, handed back as a selection.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/runs.hpp"
#include "analysis/vector/params.hpp"
#include "data/expression.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_select_by_attributes(ToolHost& host, const nlohmann::json& params) {
    const auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(layer.error());
    const data::Dataset& dataset = **layer;
    // The text exactly as received; the parser words every fault in it.
    const auto filter = data::FilterExpression::parse(param_text(params, "where"), dataset);
    if (!filter) return base::fail(filter.error());
    // Every row counts, whatever the layer has selected now; only the
    // processing extent, when it limits the layer, narrows the rows looked at.
    std::vector<std::size_t> matches;
    const auto input = params.is_object() ? params.find("input") : params.end();
    const auto within = input != params.end() && input->is_string()
                            ? host.extent_rows(input->get_ref<const std::string&>())
                            : std::nullopt;
    if (within) {
        for (const std::uint64_t row : *within) {
            if (row < dataset.feature_count() &&
                data::FilterExpression::eval(*filter, dataset, static_cast<std::size_t>(row)) ==
                    data::Truth::True)
                matches.push_back(static_cast<std::size_t>(row));
        }
    } else {
        matches =
            data::FilterExpression::matching_rows(*filter, dataset, 0, dataset.feature_count());
    }

    ToolOutput out;
    out.messages.push_back("Selected " + std::to_string(matches.size()) + " features in " +
                           dataset.name);
    out.result =
        Selection{dataset.name, std::vector<std::uint64_t>(matches.begin(), matches.end())};
    return out;
}

}  // namespace orvella::analysis
