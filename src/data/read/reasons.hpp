#pragma once
// The wording readers share for what they could not take: a message followed
// by the reasons something was left out, and the error for a file no reader
// or writer takes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data/dataset.hpp"

namespace orvella::data::io {

// The unsupported-file-type error for a path no reader or writer takes: its
// lower-case extension, or words saying that it has none.
DataError unknown_file_type(std::string_view path);

// The lead of a message alone, or followed by the reasons in parentheses with
// "; " between them: "x.kml: nothing to draw (a; b)". A file that gives
// nothing to draw says what was left out of it this way.
std::string with_reasons(std::string lead, std::span<const std::string> reasons);

// The layer notes for geometries a reader had to change: "{n} curved
// geometries were linearised" (arcs drawn as straight segments) and "{n}
// parts of mixed geometry collections were left out" (parts not of the kind
// a geometry kept).
std::string linearised_note(std::uint64_t geometries);
std::string mixed_collection_note(std::uint64_t parts);

}  // namespace orvella::data::io
