#pragma once
// The "crs" member of a GeoJSON document, as files written before RFC 7946
// carry it (ogr2ogr still writes it for any system but WGS 84): the system the
// coordinates are in, so that they are brought to longitude/latitude. A
// document without the member is longitude/latitude.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/read/opened.hpp"
#include "data/source_crs.hpp"

namespace orvella::data::geojson {

// The system a "crs" member names: {"type": "name", "properties": {"name":
// "urn:ogc:def:crs:EPSG::2263"}} (any code form `Crs::parse` reads, CRS84
// names included) or {"type": "EPSG", "properties": {"code": 2263}}. None
// for a missing or null member; a member that names no known system gives
// none with a warning (in `warnings`), and the data is read as
// longitude/latitude.
std::optional<Crs> crs_member(const nlohmann::json* crs, std::vector<std::string>& warnings);

// The member's system with its transform (longitude/latitude, with no
// transform, when the member is missing or unusable; warnings as above).
source_crs::SourceCrs source_crs_of(const nlohmann::json* crs, std::vector<std::string>& warnings);

// Brings a whole read to longitude/latitude from the system of the document's
// "crs" member and records the system as the dataset's. Features whose
// geometry does not convert keep their attributes and lose their geometry,
// with a warning.
void apply_crs_member(const nlohmann::json* crs, TableRead& read);

}  // namespace orvella::data::geojson
