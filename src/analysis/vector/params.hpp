#pragma once
// How the vector tools read their JSON parameters: the layer or table a
// parameter names, the rows a tool works on, the output's name, numbers,
// distances with units and field names. Each reads keys only from a JSON
// object; for any other value every key is absent.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tool.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// The dataset a layer parameter names: a JSON number names a standalone table
// by its id, anything else is read as a layer (or table) name, the empty name
// when it is absent or not text. The dataset stays owned by the host.
base::Result<const data::Dataset*> layer_param(ToolHost& host, const nlohmann::json& params,
                                               std::string_view key);

// The positions of `rows` below the dataset's feature count, in their order.
std::vector<std::uint64_t> valid_rows(std::span<const std::uint64_t> rows,
                                      const data::Dataset& dataset);

// The rows a tool works on: the selection of the layer named by the parameter
// (its stale positions dropped, duplicates kept), else every row. A non-empty
// selection whose positions are all stale gives no rows.
std::vector<std::uint64_t> target_rows(ToolHost& host, const nlohmann::json& params,
                                       std::string_view key, const data::Dataset& dataset);

// The "output" text trimmed, or the default when that leaves nothing.
std::string output_name(const nlohmann::json& params, std::string default_name);

// Whether the key holds something: not null and, for a text, not blank.
bool param_given(const nlohmann::json& params, std::string_view key);
// The key's text as stored when it is a JSON string, else empty.
std::string param_text(const nlohmann::json& params, std::string_view key);
// A finite number from a JSON number or a trimmed decimal text.
std::optional<double> param_number(const nlohmann::json& params, std::string_view key);

// The distance in metres for "Kilometers" (also the empty text), "Meters",
// "Miles" or "Feet", ASCII case ignored; the units text is not trimmed.
base::Result<double> distance_in_metres(double distance, std::string_view units);
// The same for a buffer or search distance, which reaches at most 5000 km
// either way: beyond, also when the product passes every double, it fails
// with "Distance is too large (limit 5000 km)".
base::Result<double> reach_in_metres(double distance, std::string_view units);

// The name, else the first of name_2, name_3, ... that none of `fields` has
// (ASCII case ignored): the name a tool gives a field it adds.
std::string free_field_name(std::span<const data::Field> fields, const std::string& name);

// Each name between single quotes, in order.
std::vector<std::string> quote_names(std::span<const std::string> names);

// The field of that name: an exact match first, else the one field that
// matches with ASCII case ignored; several such fields are ambiguous.
base::Result<std::size_t> field_index(const data::Dataset& dataset, std::string_view name);

// The numeric readings of one field for the rows in [first, end): integers,
// finite floats, trimmed texts that read as finite numbers, booleans as 1 or
// 0; other values and rows past the end are left out.
std::vector<double> field_numbers(const data::Dataset& dataset, std::size_t field,
                                  std::size_t first, std::size_t end);

// Calls visit(geometry, number) for each of `rows` (positions in the
// dataset) whose feature has a geometry and whose value of the field reads
// as a number (Value::as_f64), in row order.
void for_each_measured(const data::Dataset& dataset, std::size_t field,
                       std::span<const std::uint64_t> rows,
                       const std::function<void(const geom::Geometry&, double)>& visit);

// Which numbers the pieces of an "extent" text may be.
enum class ExtentNumbers : std::uint8_t {
    // Any decimal number, NaN and infinities too; a NaN of a pair gives way
    // to the other number.
    Any,
    // Finite decimal numbers only.
    Finite,
};
// An "extent" text: four decimal numbers "xmin,ymin,xmax,ymax", each piece
// trimmed and one of `numbers`, the corners in either order. Any other text
// fails with "the extent is xmin,ymin,xmax,ymax".
base::Result<geom::Extent> extent_from_text(std::string_view text,
                                            ExtentNumbers numbers = ExtentNumbers::Any);
// The "extent" parameter read by extent_from_text, or `fallback` when its
// text trimmed is empty (or it is no text).
base::Result<geom::Extent> extent_param(const nlohmann::json& params, const geom::Extent& fallback,
                                        ExtentNumbers numbers = ExtentNumbers::Any);
// The "pixelSize" parameter: a number above 0 when given, `fallback` when
// not; any other given value fails with "the pixel size must be more than
// zero".
base::Result<double> pixel_size_param(const nlohmann::json& params, double fallback);

}  // namespace orvella::analysis
