#pragma once
// Writing one dataset as the files of a shapefile set, in memory: the .shp
// with its .shx index, the .dbf attribute table (dBase III, UTF-8 text, named
// by the .cpg), and the .prj that describes the coordinate system. The caller
// has already converted the coordinates into that system and puts the files
// on disk (see `io::export_dataset`).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/read/opened.hpp"
#include "data/read/written.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::shp {

struct ShpWriteResult {
    // "shp", "shx", "dbf", then "prj" when the system has a WKT form, then "cpg".
    std::vector<io::WrittenPiece> files;
    // Features without a shape the layer's shape type can hold.
    std::uint64_t left_out = 0;
};

// The whole set, or why nothing can be written: a dataset with no writable
// shape fails with the unsupported-file error "a table without geometry as a
// Shapefile" (Table datasets) or "a layer with no features to draw as a
// Shapefile"; a record or table the format cannot hold fails with
// "Shapefile: " and the reason.
DataResult<ShpWriteResult> write_dataset(const Dataset& dataset, const Crs& crs);

// ---- the steps of the writer, each usable on its own ----

// The points whose x and y are both finite, in order.
std::vector<geom::Coord> finite_points(std::span<const geom::Coord> points);
// A ring as it is written: its finite points, closed. None when fewer than
// three points remain once a repeated closing point is set aside (such a ring
// encloses nothing).
std::optional<geom::Ring> writable_ring(std::span<const geom::Coord> ring);
// The holes of a polygon (its rings after the first) that are written.
std::vector<geom::Ring> inner_rings(std::span<const geom::Ring> rings);
// The parts of a line that are written: each with its finite points, those
// left with fewer than two points dropped.
std::vector<geom::Line> line_parts(std::span<const geom::Line> parts);

// The dBase column names of the fields, in order: trimmed, at most 10 bytes
// (cut at a whole character), "FIELD" when empty; a name already given (ASCII
// case ignored) takes the first free suffix "_1", "_2", ... on a shortened
// base.
std::vector<std::string> column_names(std::span<const Field> fields);
// The decimals of a Double column: 15 when its largest numeric magnitude is
// below 1 (or it holds no number), else 24 - (integer digits + 2), within 0..15.
std::uint8_t double_decimals(std::span<const Feature> features, std::size_t field);

// The .prj text written for a longitude/latitude dataset.
inline constexpr std::string_view kLonLatPrj =
    R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],)"
    R"(PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]])";

}  // namespace orvella::data::shp
