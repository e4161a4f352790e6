/*
 * Turns small engine values into pieces of a command's answer, building new values and leaving the
 * inputs as they were.
 */
#include "engine/cmd/entries.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace orvella::engine::line_of_sight {

nlohmann::json sample_json(const Sample& sample) {
    // JSON has no form for NaN or infinity, so these become null, as an absent value does. The
    // declared return type lets both branches yield JSON.
    const auto number = [](std::optional<double> v) -> nlohmann::json {
        if (v && std::isfinite(*v)) return *v;
        return nullptr;
    };
    nlohmann::json out = nlohmann::json::object();
    out["distance"] = number(sample.distance);
    out["elevation"] = number(sample.elevation);
    out["visible"] = sample.visible;
    return out;
}

}  // namespace orvella::engine::line_of_sight

namespace orvella::engine::report {

std::vector<std::string> label_first(std::string_view label,
                                     const std::vector<std::string>& texts) {
    std::vector<std::string> out = texts;
    // Calling front on an empty vector is undefined, hence the test. With the label "Note", the
    // texts "a" and "b" become "Note: a" and "b".
    if (!out.empty()) {
        std::string first(label);
        first += ": ";
        first += out.front();
        out.front() = std::move(first);
    }
    return out;
}

}  // namespace orvella::engine::report
