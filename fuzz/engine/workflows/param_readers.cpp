// Reading hostile list and text parameters: the input as a mask text and,
// when it is JSON, as control points, ranges, combinations and texts. No
// reader throws; a refusal is its one short text; what is read keeps the
// input's order and count, and mask values written out again read back the
// same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check.hpp"
#include "engine/workflows/readers.hpp"

namespace wf = orvella::engine::workflows;
namespace odata = orvella::data;
using nlohmann::json;

namespace {

// The numbers among an array's members.
std::vector<double> numbers_of(const json& item) {
    std::vector<double> out;
    // Iterating a bare number visits the number itself, so a scalar 7 gives {7}, while null gives
    // nothing. Members that aren't numbers are skipped, not refused.
    for (const json& m : item)
        if (m.is_number()) out.push_back(m.get<double>());
    return out;
}

// Holds each reader to one of two outcomes on the same value: a result that matches the input, or
// its fixed message.
void check_lists(const json& input) {
    if (auto points = wf::read_control_points(input)) {
        // The array test is needed beside the count, as an object has a size too, and input[i]
        // below throws on anything but an array.
        fuzz::check(input.is_array() && points->size() == input.size());
        for (std::size_t i = 0; i < points->size(); ++i) {
            const auto n = numbers_of(input[i]);
            const wf::ControlPoint& p = (*points)[i];
            // The count comes first so that n[0] to n[3] exist. The comparison is exact, with no
            // tolerance for rounding.
            fuzz::check(n.size() == 4 && n[0] == p.column && n[1] == p.row && n[2] == p.lon &&
                        n[3] == p.lat);
        }
    } else {
        fuzz::check(points.error() == "each control point is [column, row, lon, lat]");
    }
    // Ranges past the limit are dropped, not refused: five ranges give two under the limit 2 and
    // five under -1, which wraps to the largest size_t.
    for (const std::size_t limit : {std::size_t{2}, static_cast<std::size_t>(-1)}) {
        if (auto ranges = wf::read_value_ranges(input, limit)) {
            fuzz::check(input.is_array() && ranges->size() == std::min(input.size(), limit));
            for (std::size_t i = 0; i < ranges->size(); ++i) {
                const auto n = numbers_of(input[i]);
                fuzz::check(n.size() == 3 && n[0] == (*ranges)[i].low &&
                            n[1] == (*ranges)[i].high && n[2] == (*ranges)[i].score);
            }
        } else {
            fuzz::check(ranges.error() == "each range is [lo, hi, value]");
        }
    }
    const std::vector<odata::Field> fields = {{"i", odata::FieldType::Integer, {}},
                                              {"d", odata::FieldType::Double, {}},
                                              {"t", odata::FieldType::Text, {}},
                                              {"b", odata::FieldType::Boolean, {}}};
    // Takes the first 0 to 4 fields in turn. With none, every combination read must be empty.
    for (std::size_t count = 0; count <= fields.size(); ++count) {
        const std::span<const odata::Field> some(fields.data(), count);
        if (auto combos = wf::read_value_combinations(input, some)) {
            fuzz::check(input.is_array() && combos->size() == input.size());
            for (const auto& combo : *combos) fuzz::check(combo.size() == count);
        } else {
            fuzz::check(combos.error() == "each combination has one value per field");
        }
    }
    if (input.is_object()) {
        for (const auto& [key, value] : input.items()) {
            if (auto text = wf::required_text(input, key)) {
                // The text may come back shorter than the value, never longer and never empty.
                fuzz::check(value.is_string() && !text->empty() &&
                            text->size() <= value.get_ref<const std::string&>().size());
            } else {
                fuzz::check(text.error() == key + " is required");
            }
            const std::string optional = wf::optional_text(input, key);
            // The limit counts characters, and a UTF-8 character takes at most four bytes.
            fuzz::check(optional.size() <= 4 * wf::kMaxOptionalTextChars);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);

    if (auto values = wf::read_mask_values(input)) {
        std::string again;
        for (const double v : *values) {
            fuzz::check(std::isfinite(v));
            char buffer[40];
            // 17 significant digits bring every finite double back exactly. The longest form, such
            // as -1.7976931348623157e+308, has 24 characters and fits the buffer.
            std::snprintf(buffer, sizeof buffer, "%.17g", v);
            again += buffer;
            // The last value gets a separator too, so 0.5 and 3 become "0.5;3;" and the reader
            // must accept the trailing one. An empty list is written as an empty text.
            again += ';';
        }
        const auto reread = wf::read_mask_values(again);
        fuzz::check(reread.has_value() && *reread == *values);
    } else {
        fuzz::check(values.error().starts_with("mask value '"));
        fuzz::check(values.error().ends_with("' isn't a number"));
        // The message quotes the input, which may be 65536 bytes long, so a long value can't be
        // quoted whole.
        fuzz::check(values.error().size() < 400);
    }

    // With exceptions off, malformed JSON gives a discarded value. This runs whether or not the
    // mask was read.
    const json parsed = json::parse(input, nullptr, false);
    if (!parsed.is_discarded()) check_lists(parsed);
    return 0;
}
