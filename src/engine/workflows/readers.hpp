#pragma once
// Readers of the list and text parameters of the engine commands: control
// points, value ranges, value combinations, mask values given as text, and
// required or optional texts. Each turns the JSON a command received into
// typed values in their given order, or fails with the text the command
// answers; none changes the session or the project.
#include <cstddef>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/raster/reclassify.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::engine::workflows {

// Characters an optional text keeps at most.
inline constexpr std::size_t kMaxOptionalTextChars = 200;

// A control point of georeferencing: a pixel position and where it lies.
struct ControlPoint {
    double column = 0.0;
    double row = 0.0;
    double lon = 0.0;
    double lat = 0.0;
};

// Every item of `items` an array whose numbers (other members skipped) are
// exactly four: column, row, lon, lat. The first item that is not fails with
// "each control point is [column, row, lon, lat]" (so does `items` not being
// an array); an empty array gives no points.
base::Result<std::vector<ControlPoint>> read_control_points(const nlohmann::json& items);

// The first `max_items` items of `items` as [lo, hi, value] ranges, by the
// rule of the control points with three numbers: "each range is [lo, hi,
// value]". Items past `max_items` are not looked at.
base::Result<std::vector<analysis::rasterops::ValueRange>> read_value_ranges(
    const nlohmann::json& items, std::size_t max_items = std::numeric_limits<std::size_t>::max());

// Ranges a remap or a scored criterion reads at most: each is tried in turn
// for every cell, so their number multiplies the work.
inline constexpr std::size_t kMaxValueRanges = 1000;

// The same rule read leniently: every item of `items` (an array) with exactly
// three numbers is a range, any other item is skipped without a word, and at
// most `max_ranges` ranges are kept. Nothing when `items` is not an array.
std::vector<analysis::rasterops::ValueRange> usable_value_ranges(const nlohmann::json& items,
                                                                 std::size_t max_ranges);

// Every item of `items` an array of exactly one member per field of
// `fields`, each member converted to its field's type: null stays null, a
// text is parsed for the type, any other value is parsed from its text.
// "each combination has one value per field" for the first item that is not.
base::Result<std::vector<std::vector<data::Value>>> read_value_combinations(
    const nlohmann::json& items, std::span<const data::Field> fields);

// The numbers of a text split at commas, semicolons, blanks, tabs and line
// feeds, pieces trimmed and empty ones skipped, in text order. A piece that
// is no finite number fails with "mask value '<piece>' isn't a number".
base::Result<std::vector<double>> read_mask_values(std::string_view text);

// The string `key` holds, trimmed of white space at both ends, when anything
// is left; else "<key> is required" (missing, not a string, blank, or
// `params` not an object).
base::Result<std::string> required_text(const nlohmann::json& params, std::string_view key);

// The string `key` holds, trimmed and cut to kMaxOptionalTextChars
// characters; the empty text when there is none. Never fails.
std::string optional_text(const nlohmann::json& params, std::string_view key);

// "step <index + 1> (<name>): <error>": an error of one step of a chain or
// a model, `index` counted from 0; the name, the user's own, is quoted as a
// short prefix (`base::text::quoted_prefix`).
std::string format_step_error(std::size_t index, std::string_view name, std::string_view error);

}  // namespace orvella::engine::workflows
