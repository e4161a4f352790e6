#pragma once
// Reading values out of a DXF entity's group pairs (numbered code and value
// text, in file order), the linetype an entity draws with, and names listed
// once each. Every look-up takes the first pair with the code asked for and
// never a later one; bad text gives nothing, never an error.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "data/read/rules.hpp"

namespace orvella::data::dxf {

// One group of a DXF record: the code line and the value line, as written
// (only the line end and carriage returns at its end removed). The value
// points into the drawing's decoded text.
struct DxfPair {
    std::int32_t code = 0;
    std::string_view value;
    bool operator==(const DxfPair&) const = default;
};
using GroupPair = DxfPair;

// A table entry of the drawing's layers: the trimmed name as written, the
// colour (absolute value of group 62, 7 without one) and the linetype (empty
// when absent).
struct DxfLayer {
    std::string name;
    std::int64_t color = 7;
    std::string linetype;
    bool operator==(const DxfLayer&) const = default;
};

// The value of the first pair with `code` (later pairs never count), or null.
const std::string_view* first_value(std::span<const GroupPair> pairs, std::int64_t code);
// That value trimmed, or none.
std::optional<std::string_view> first_text(std::span<const GroupPair> pairs, std::int64_t code);
// The first pair with `code` (trimmed) read as a finite decimal number.
std::optional<double> group_number(std::span<const GroupPair> pairs, std::int32_t code);
// Whether the first pair with `code` holds (trimmed) a finite decimal number.
bool group_code_has_number(std::span<const GroupPair> pairs, std::int32_t code);
// The signed 64-bit integer of the first pair with `code`, its value trimmed;
// none when no pair has the code or the value is not an integer ("1.0" is not).
std::optional<std::int64_t> group_value(std::span<const GroupPair> pairs, std::int32_t code);
// x from code c, y from c + 10 (both finite numbers, else none), z from c + 20
// when that is a finite number, else 0.
std::optional<Point3> group_code_point(std::span<const GroupPair> pairs, std::int32_t code);
// The extrusion vector of codes 210/220/230 as given (not normalised) when
// longer than 1e-12; otherwise (0, 0, 1).
Point3 extrusion_direction(std::span<const GroupPair> pairs);
// The linetype in force: the layer's for no own linetype or "ByLayer" (none
// when there is no layer or its linetype is empty), the block reference's for
// "ByBlock" (ASCII case ignored, no trimming), else the entity's own text.
std::optional<std::string> resolve_by_layer(const std::optional<std::string>& own,
                                            std::string_view block_linetype, const DxfLayer* layer);
// Appends `name` to `names` unless `key` was seen before; `key` is then seen.
void collect_unique(std::unordered_set<std::string>& seen, std::vector<std::string>& names,
                    std::string_view name, std::string_view key);

}  // namespace orvella::data::dxf
