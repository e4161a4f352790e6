/*
 * Converts loosely shaped JSON and text into typed lists and strings, building each result locally
 * so that a failure leaves no partial list behind. Control points and value ranges share
 * exact_numbers, which decides whether an item has the right count of numbers. The strict readers
 * stop at the first item it rejects, while usable_value_ranges passes over it. Value combinations
 * are instead matched to the fields by position, and mask values are cut out of plain text.
 */
#include "engine/workflows/readers.hpp"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::engine::workflows {

using nlohmann::json;

namespace {

// The numbers among the members of `item` when it is an array holding
// exactly N of them (other members skipped), in their order.
template <std::size_t N>
std::optional<std::array<double, N>> exact_numbers(const json& item) {
    // With N = 3, [1, "a", 2, 3] gives 1, 2, 3, while [1, 2] and [1, 2, 3, 4] give nothing.
    if (!item.is_array()) return std::nullopt;
    std::array<double, N> out{};
    std::size_t count = 0;
    for (const json& member : item) {
        if (!member.is_number()) continue;
        // Tested before the write below, so one number too many ends the read instead of landing
        // past the end of the array.
        if (count == N) return std::nullopt;
        out[count++] = member.get<double>();
    }
    if (count != N) return std::nullopt;
    return out;
}

// A carriage return is not a separator: in text with CR LF line ends it stays on the piece before
// the line feed and is left to the trim.
bool is_mask_separator(char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

base::Result<std::vector<ControlPoint>> read_control_points(const json& items) {
    constexpr std::string_view kShape = "each control point is [column, row, lon, lat]";
    if (!items.is_array()) return base::fail(std::string(kShape));
    std::vector<ControlPoint> out;
    out.reserve(items.size());
    for (const json& item : items) {
        const auto n = exact_numbers<4>(item);
        if (!n) return base::fail(std::string(kShape));
        // Position alone gives the numbers their meaning, so this order must match both the
        // message and the member order of ControlPoint.
        out.push_back(ControlPoint{(*n)[0], (*n)[1], (*n)[2], (*n)[3]});
    }
    return out;
}

base::Result<std::vector<analysis::rasterops::ValueRange>> read_value_ranges(
    const json& items, std::size_t max_items) {
    constexpr std::string_view kShape = "each range is [lo, hi, value]";
    if (!items.is_array()) return base::fail(std::string(kShape));
    std::vector<analysis::rasterops::ValueRange> out;
    // The smaller of the two is needed because max_items defaults to the largest size_t, and
    // reserving that many would throw.
    out.reserve(std::min(items.size(), max_items));
    for (const json& item : items) {
        // Checked before the item is read: with max_items 2, a malformed third item is ignored,
        // while a malformed second one fails the whole read.
        if (out.size() == max_items) break;
        const auto n = exact_numbers<3>(item);
        if (!n) return base::fail(std::string(kShape));
        out.push_back({(*n)[0], (*n)[1], (*n)[2]});
    }
    return out;
}

std::vector<analysis::rasterops::ValueRange> usable_value_ranges(const json& items,
                                                                 std::size_t max_ranges) {
    std::vector<analysis::rasterops::ValueRange> out;
    if (!items.is_array()) return out;
    for (const json& item : items) {
        // The cap counts ranges kept, not items seen. With max_ranges 2 and the items bad, good,
        // good, good, the second and third items are returned.
        if (out.size() == max_ranges) break;
        if (const auto n = exact_numbers<3>(item)) out.push_back({(*n)[0], (*n)[1], (*n)[2]});
    }
    return out;
}

base::Result<std::vector<std::vector<data::Value>>> read_value_combinations(
    const json& items, std::span<const data::Field> fields) {
    constexpr std::string_view kShape = "each combination has one value per field";
    if (!items.is_array()) return base::fail(std::string(kShape));
    std::vector<std::vector<data::Value>> out;
    out.reserve(items.size());
    for (const json& item : items) {
        // The size check is what keeps item[i] in range in the loop below. With no fields, only
        // empty arrays pass.
        if (!item.is_array() || item.size() != fields.size())
            return base::fail(std::string(kShape));
        std::vector<data::Value> values;
        values.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const json& member = item[i];
            const data::Value read = data::Value::from_json(member);
            if (read.is_null()) {
                // Null is kept as it is and never reaches parse_typed, so it is not read as a text
                // of the field's type.
                values.push_back(read);
            } else if (const std::string* text = read.as_text(); text && member.is_string()) {
                // Only a JSON string that was also read as text comes here, and its characters are
                // parsed unchanged for the field's type.
                values.push_back(data::Value::parse_typed(*text, fields[i].ty));
            } else if (member.is_number()) {
                // A number's JSON text is exact; the display text would round
                // a float to six decimals.
                values.push_back(data::Value::parse_typed(member.dump(), fields[i].ty));
            } else {
                // Whatever is neither null, a plain text nor a number, such as a boolean that was
                // read as a value, goes through its display text.
                values.push_back(data::Value::parse_typed(read.to_text(), fields[i].ty));
            }
        }
        out.push_back(std::move(values));
    }
    return out;
}

base::Result<std::vector<double>> read_mask_values(std::string_view text) {
    std::vector<double> out;
    std::size_t start = 0;
    // The bound includes text.size() so that a text ending in a separator makes one last, empty
    // pass; substr accepts a start equal to the size but throws beyond it. For "1,,2" the starts
    // are 0, 2 and 3, giving "1", an empty piece and "2", and the next start, 5, ends the loop.
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_mask_separator(text[end])) ++end;
        const std::string_view piece = base::text::trim(text.substr(start, end - start));
        if (!piece.empty()) {
            const std::optional<double> value = base::parse_f64(piece);
            // Parsing alone is not enough: a value that comes out infinite or NaN gets the same
            // error as a word.
            if (!value || !std::isfinite(*value))
                return base::fail("mask value '" + base::text::quoted_prefix(piece) +
                                  "' isn't a number");
            out.push_back(*value);
        }
        start = end + 1;
    }
    return out;
}

base::Result<std::string> required_text(const json& params, std::string_view key) {
    if (params.is_object()) {
        const auto it = params.find(key);
        if (it != params.end() && it->is_string()) {
            const std::string_view trimmed = base::text::trim(it->get_ref<const std::string&>());
            // The trimmed view points into the string held by params, so it is copied before it is
            // returned.
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return base::fail(std::string(key) + " is required");
}

std::string optional_text(const json& params, std::string_view key) {
    if (!params.is_object()) return {};
    const auto it = params.find(key);
    // A value of the wrong type is treated like a missing key, so a caller cannot tell the two
    // apart from the empty text.
    if (it == params.end() || !it->is_string()) return {};
    const std::string_view trimmed = base::text::trim(it->get_ref<const std::string&>());
    // Trimming comes before the cut, so leading blanks do not use up the allowance. The cut text
    // is not trimmed again and may end in a blank.
    return std::string(base::text::first_chars(trimmed, kMaxOptionalTextChars));
}

std::string format_step_error(std::size_t index, std::string_view name, std::string_view error) {
    // Index 0 is shown as "step 1". Only the name is shortened; the error text is appended whole.
    std::string out = "step " + std::to_string(index + 1) + " (" + base::text::quoted_prefix(name);
    out += "): ";
    out += error;
    return out;
}

}  // namespace orvella::engine::workflows
