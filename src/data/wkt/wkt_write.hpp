#pragma once
// Geometries as well-known text, and a dataset as comma-separated text with a
// leading "wkt" column. Numbers are plain number text; rings as stored.
#include <string>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::wkt {

// POINT (x y); MULTIPOINT ((x y), ...); one line as LINESTRING, otherwise
// MULTILINESTRING; one polygon as POLYGON, otherwise MULTIPOLYGON. An empty
// multi geometry is its keyword and "()".
std::string write_geometry(const geom::Geometry& g);

// Header "wkt" plus one cell per field name; then per feature its WKT cell
// (empty without geometry) and one cell per value (empty for Null). LF line
// ends, the last line included.
std::string write_table(const Dataset& dataset);

}  // namespace orvella::data::wkt
