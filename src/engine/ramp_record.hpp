#pragma once
// The saved form of a user colour ramp: {"name", "kind", "stops"}, written in
// the project document ("ramps"), inside a renderer's custom ramp choice and
// in colour-ramp files (an array of records).
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json.hpp"
#include "base/result.hpp"
#include "map/style/ramp.hpp"

namespace orvella::engine {

// Whether the stops sit at i/(n-1) within 1e-9 (a single stop at 0; no stops
// count as evenly spaced). Such stops are written as plain colour texts.
bool ramp_evenly_spaced(const map::Ramp& ramp);

// Appends the compact record of a ramp.
void write_custom_ramp(const map::Ramp& ramp, std::string& out);
std::string custom_ramp_text(const map::Ramp& ramp);

// Reads one record (object form, or an array of exactly name, kind, stops) at
// the reader's position. `name` and `stops` are required, `kind` defaults to
// sequential; other keys are skipped, a key given twice is refused.
base::Result<map::CustomRampFile> read_custom_ramp_record(base::json::Reader& reader);
// A whole text holding one record.
base::Result<map::CustomRampFile> parse_custom_ramp_record(std::string_view text);
// A whole text holding one record, turned into a ramp.
base::Result<map::Ramp> parse_custom_ramp(std::string_view text);

}  // namespace orvella::engine
