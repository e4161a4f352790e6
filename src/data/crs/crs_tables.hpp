#pragma once
// Constant tables of PROJ texts by code, generated offline from the proj.db of
// the installed PROJ data by tools/gen_crs_tables.py (crs_tables.cpp is its
// output; regenerate rather than edit).
//
// - The extra EPSG table: EPSG codes that supplement the library's own EPSG
//   table. The library wins for any code both hold.
// - The ESRI table: ESRI projected coordinate systems, codes 2181 to 112101.
//
// Both are sorted by ascending code without repeats and searched by halving;
// lookups never allocate.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvella::data::crs {

struct CodeDefinition {
    std::uint32_t code;
    std::string_view proj;
};

std::span<const CodeDefinition> extra_epsg_definitions();
std::span<const CodeDefinition> esri_definitions();

// The PROJ text of a code in the extra EPSG table, or none.
std::optional<std::string_view> extra_epsg_definition(std::uint32_t code);
// The PROJ text of an ESRI projected system, or none.
std::optional<std::string_view> esri_definition(std::uint32_t code);

}  // namespace orvella::data::crs
