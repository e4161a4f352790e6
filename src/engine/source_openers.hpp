#pragma once
// The openers that make the files of converted layers again when a saved
// project is reopened after the conversion cache lost them, and the small
// steps the GDAL roads share: the geometry-family codes of converted layers
// and the choice of GDAL for OpenStreetMap extracts too large to read here.
#include <cstdint>
#include <optional>
#include <string>

#include "data/geometry_family.hpp"
#include "map/source.hpp"

namespace orvella::engine {

// Installs them once per process; later calls do nothing.
void install_source_openers();

// Opens a saved PostGIS table layer again: its database connected with the
// session's password only, the table found by its label and opened for the
// origin's family and coordinate system. A missing or refused password is
// told by `needs_password` and a text asking to connect again.
map::SourceOpenOutcome open_postgis_layer(const map::PostgisOrigin& origin);
// Opens a saved MySQL or MariaDB table layer again the same way: MYSQL_PWD
// never signs it in.
map::SourceOpenOutcome open_mysql_layer(const map::MysqlOrigin& origin);
// Opens a saved SQL Server table layer again the same way: SQLCMDPASSWORD
// never signs it in, nor is a Windows sign-in made that this run did not ask
// for.
map::SourceOpenOutcome open_sqlserver_layer(const map::SqlServerOrigin& origin);

// The family codes of converted layers (0 points, 1 lines, 2 polygons, 255
// none), shared with the data readers.
using data::geometry_family_code;
using data::geometry_family_of_code;

// An OpenStreetMap extract (".pbf") above this is read, and listed, by GDAL
// when its programs are installed.
inline constexpr std::uint64_t kLargeOsmPbf = 268435456;  // 256 MiB
// True for a ".pbf" file larger than kLargeOsmPbf with GDAL's vector
// programs found.
bool gdal_reads_large_osm_pbf(const std::string& path);

}  // namespace orvella::engine
