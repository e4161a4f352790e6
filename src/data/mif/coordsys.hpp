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
#include <string_view>

#include "base/result.hpp"
#include "data/crs/crs.hpp"

namespace orvella::data::mif {

// The system a clause names, checked but not yet registered: a header may
// hold many clauses of which only the last one in force is used, and the
// registry of custom systems is shared by the whole process and never
// shrinks.
struct ClauseCrs {
    // The definition labelled "MapInfo projection {type}"; none for
    // longitude/latitude.
    std::optional<CustomCrs> custom;

    // Longitude/latitude, or the definition registered; the error is the
    // registry's.
    base::Result<Crs> to_crs() const;
};

// The clause's words (after the word CoordSys, quotes removed; letter case
// is not looked at) as the file's new system (none when the clause names
// none) or, as the error, the note explaining why the clause is not used.
base::Result<std::optional<ClauseCrs>> coordsys_to_crs(std::span<const std::string_view> clause);

}  // namespace orvella::data::mif
