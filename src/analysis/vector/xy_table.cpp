// XY Table To Point: a point layer in longitude/latitude from two coordinate
// fields of a table (or any layer), in whatever system the coordinates are.
#include "analysis/vector/xy_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "analysis/runs.hpp"
#include "analysis/vector/params.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::analysis {
namespace xy_table {
namespace {

// Infinities and NaN become nothing here, so a caller of coordinate has one test to make, whether
// a value came back.
std::optional<double> finite(std::optional<double> x) {
    if (x && std::isfinite(*x)) return x;
    return std::nullopt;
}

}  // namespace

std::optional<double> coordinate(const data::Value& value) {
    switch (value.kind()) {
        case data::Value::Kind::Int:
            return static_cast<double>(*value.as_int());
        case data::Value::Kind::Float:
            return finite(value.as_float());
        case data::Value::Kind::Text: {
            // The text is tried as it stands first, so the comma rule below applies only to what
            // fails as an ordinary decimal number.
            const std::string_view text = base::text::trim(*value.as_text());
            if (const auto x = base::parse_f64(text)) return finite(x);
            // A text with a "." that failed to parse is given up: in "1.234,5" the comma can't be
            // swapped without leaving two points.
            if (text.find('.') != std::string_view::npos) return std::nullopt;
            // Exactly one comma may stand for the decimal point. "12,5" has its comma at index 2
            // and none after it, so the copy becomes "12.5". By the same rule "1,234" reads as
            // 1.234, not as a number above a thousand.
            const std::size_t comma = text.find(',');
            if (comma == std::string_view::npos ||
                text.find(',', comma + 1) != std::string_view::npos) {
                return std::nullopt;
            }
            std::string dotted(text);
            dotted[comma] = '.';
            return finite(base::parse_f64(dotted));
        }
        case data::Value::Kind::Null:
        case data::Value::Kind::Bool:
            break;
    }
    return std::nullopt;
}

}  // namespace xy_table

base::Result<ToolOutput> run_xy_table_to_point(ToolHost& host, const nlohmann::json& params) {
    auto found = layer_param(host, params, "input");
    if (!found) return base::fail(std::move(found.error()));
    const data::Dataset& input = **found;

    const std::string x_name(base::text::trim(param_text(params, "x")));
    // Both field names are resolved to indices before the row loop, so an unknown name fails the
    // run before an output layer exists.
    auto x_field = field_index(input, x_name);
    if (!x_field) return base::fail(std::move(x_field.error()));
    const std::string y_name(base::text::trim(param_text(params, "y")));
    auto y_field = field_index(input, y_name);
    if (!y_field) return base::fail(std::move(y_field.error()));

    data::Crs crs = data::Crs::lonlat();
    const std::string crs_text(base::text::trim(param_text(params, "crs")));
    // An empty or blank "crs" keeps longitude/latitude. A text that doesn't parse is an error and
    // not a fallback, since the points would otherwise land in the wrong place.
    if (!crs_text.empty()) {
        auto parsed = data::Crs::parse(crs_text);
        if (!parsed) return base::fail(std::move(parsed.error()));
        crs = *parsed;
    }
    auto transform = data::CrsTransform::make(crs);
    if (!transform) return base::fail(std::move(transform.error()));

    // The output takes the input's fields unchanged, which is what lets the loop hand over each
    // row's attributes as they are.
    data::Dataset out(output_name(params, input.name + "_Points"), geom::GeometryType::Point,
                      input.fields);
    std::uint64_t considered = 0;
    std::uint64_t with_numbers = 0;
    std::uint64_t made = 0;
    const std::vector<data::Feature>& features = input.features();
    for (const std::uint64_t row : target_rows(host, params, "input", input)) {
        const data::Feature& feature = features[row];
        ++considered;
        const auto read = [&](std::size_t field) {
            // A row may hold fewer values than the layer has fields; a missing value then counts
            // as no number.
            return field < feature.attrs.size() ? xy_table::coordinate(feature.attrs[field])
                                                : std::nullopt;
        };
        const std::optional<double> x = read(*x_field);
        const std::optional<double> y = read(*y_field);
        std::optional<geom::Geometry> point;
        if (x && y) {
            // Counted apart from the points made, because the failure message below depends on
            // whether numbers were found at all.
            ++with_numbers;
            const auto lonlat = transform->to_lonlat(*x, *y);
            // The bounds are inclusive, so 180 and 90 still make a point. Projected metres read as
            // longitude/latitude, such as x = 500000, fail here, and the row stays without a
            // point.
            if (lonlat && std::isfinite(lonlat->x) && std::isfinite(lonlat->y) &&
                std::abs(lonlat->x) <= 180.0 && std::abs(lonlat->y) <= 90.0) {
                point = geom::Geometry::point(lonlat->x, lonlat->y);
                ++made;
            }
        }
        // The row is added with or without a point, so the output keeps the attributes of every
        // row it was asked to treat.
        out.push_feature(std::move(point), feature.attrs);
    }

    // A run without a single point fails instead of giving an empty layer. Numbers that were read
    // but not placed suggest the wrong coordinate system; otherwise the fields are named, which is
    // also the outcome when there were no rows.
    if (made == 0) {
        if (with_numbers > 0) {
            return base::fail(input.name + ": the coordinates aren't in " +
                              base::text::quoted_prefix(crs.code_text()) +
                              ": give their coordinate system (\"crs\", such as EPSG:2263) to "
                              "place them");
        }
        return base::fail(input.name + ": no row has numbers in both '" +
                          base::text::quoted_prefix(x_name) + "' and '" +
                          base::text::quoted_prefix(y_name) + "'");
    }
    std::vector<std::string> messages = {"XY Table To Point: " + std::to_string(made) + " points"};
    if (made < considered) {
        messages.push_back(std::to_string(considered - made) + " of " + std::to_string(considered) +
                           " rows have no usable coordinates; they are in the table without a "
                           "point");
    }
    return ToolOutput{std::move(messages), NewLayer{std::move(out)}};
}

}  // namespace orvella::analysis
