#pragma once
// The CoordSys clause of a MapInfo header as a coordinate system: longitude/
// latitude, or a PROJ text registered as a custom system labelled "MapInfo
// projection {type}". Only a small part of MapInfo's numbering is understood
// (one geographic type, four projections, five datums, four linear units);
// anything else is a note, and the file's coordinates are then kept as they
// are.
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "data/crs/crs.hpp"

namespace orvella::data::mif {

// The clause's tokens (after the word CoordSys, ASCII letters upper-cased,
// quotes removed) as the file's new system (none when the clause names none)
// or, as the error, the note explaining why the clause is not used.
base::Result<std::optional<Crs>> coordsys_to_crs(std::span<const std::string> clause);

}  // namespace orvella::data::mif
