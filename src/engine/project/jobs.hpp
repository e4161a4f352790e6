#pragma once
// Two workspace records of a project: the work items of its job list, and
// the map copies taken so an area can be worked on without its sources.
#include <cstdint>
#include <optional>
#include <string>

#include "geom/geometry.hpp"
#include "map/map.hpp"

namespace orvella::engine {

struct Job {
    std::uint32_t id = 0;
    std::string name;
    std::string description;
    // "new", "in progress", "on hold" or "done" as the job commands set it;
    // any text is kept.
    std::string status;
    std::string assigned;
    std::optional<geom::Extent> extent;  // longitude and latitude degrees
    double created = 0.0;                // seconds since 1970-01-01 UTC, with fraction
    double updated = 0.0;
    bool operator==(const Job&) const = default;
};

struct OfflineArea {
    std::string name;      // kept unique among the project's areas, ignoring case
    std::string map;       // the name of the map that was copied
    geom::Extent extent;   // longitude and latitude degrees
    double created = 0.0;  // seconds since 1970-01-01 UTC, with fraction
    double synced = 0.0;
    map::Map data;  // the copy of the map taken for the area
    // Maps do not compare, so neither do areas: compare their written forms.
};

}  // namespace orvella::engine
