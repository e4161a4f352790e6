#pragma once
// Small conversions that command answers are built from: one sample of a
// line-of-sight profile as a JSON object, and a list of texts whose first
// entry carries a label.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::engine::line_of_sight {

// One point along a line of sight: how far from the observer (metres), the
// terrain height there when one is known, and whether the observer sees it.
struct Sample {
    double distance = 0.0;
    std::optional<double> elevation;
    bool visible = false;
};

// {"distance", "elevation", "visible"}: a distance or elevation that is not
// finite, or an elevation that is absent, is null.
nlohmann::json sample_json(const Sample& sample);

}  // namespace orvella::engine::line_of_sight

namespace orvella::engine::report {

// The texts with the first one prefixed by "<label>: "; the others are
// copied as they are, and an empty list stays empty.
std::vector<std::string> label_first(std::string_view label, const std::vector<std::string>& texts);

}  // namespace orvella::engine::report
