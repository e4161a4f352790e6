#pragma once
// The steps the A5 grid tools share: their resolution and output name, the
// cell record's fields and values, a cell's outline as polygons cut at the
// antimeridian, longitude/latitude rectangles, the globe's limits, the size
// estimate of an area and the messages of the limits. Coordinates are
// longitude/latitude degrees throughout.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/a5/a5.hpp"
#include "analysis/a5/ring.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// Most cells a tool may produce or hold.
inline constexpr std::uint64_t kA5CellLimit = 200000;
// Largest estimated cell count of an area a grid is made for.
inline constexpr double kA5EstimateLimit = 400000.0;
// The area of the sphere of radius 6371007.2 m, in m².
inline constexpr double kA5EarthArea = 510065624779439.1;

// The `resolution` parameter: a JSON number, or a text holding one, else
// `fallback`; it must be a whole number from 0 to 30.
base::Result<int> a5_resolution(const nlohmann::json& params, int fallback);
// The trimmed `output` text cut to 200 characters, or the default when that
// leaves nothing.
std::string a5_output_name(const nlohmann::json& params, std::string default_name);

// The nominal area of every cell of a resolution, in m² and in km².
double a5_cell_area_m2(int resolution);
double a5_cell_area_km2(int resolution);

// The cell record's fields: a5 (Text), resolution (Integer), area_km2 (Double).
std::vector<data::Field> a5_cell_fields();
// Their values for a cell: its id text, the resolution and the cell area.
std::vector<data::Value> a5_cell_values(a5::CellId id, int resolution);

// Such a ring as one polygon, or cut at the antimeridian into the piece on
// the globe's side and the piece beyond it brought back by 360°; none when
// no piece keeps 4 vertices.
std::optional<geom::MultiPolygon> a5_ring_polygon(const geom::Ring& ring);
std::optional<geom::MultiPolygon> a5_cell_polygon(a5::CellId id);

// The part of a ring on one side of the meridian x = c, the line itself
// included: x >= c when `keep_east`, else x <= c. Closed when not empty.
geom::Ring clip_ring_at_longitude(const geom::Ring& ring, double c, bool keep_east);

// The ring (not closed) round a longitude/latitude box, each side divided
// into whole-degree steps (1 to 720 of them).
geom::Ring lonlat_rect_ring(const geom::Extent& extent);
// The box limited to -180..180 and -90..90 (a zero-width side widened by
// 1e-7°); none when nothing of it is on the globe.
std::optional<geom::Extent> clamp_to_globe(const geom::Extent& extent);
// "is outside the globe's longitudes and latitudes (...)".
extern const std::string_view kA5GlobeText;

// "1 {noun} without a usable {thing} was left out", or the plural form.
std::string left_out_note(std::uint64_t count, std::string_view noun, std::string_view thing);

// About how many cells of a resolution meet the polygons (each the outer
// ring first, then holes): perimeter over the cell's side plus area over
// the cell's area, on the sphere; infinity for a polygon that can't be
// measured.
double a5_estimate(const std::vector<geom::Polygon>& polygons, int resolution);

// "{first} cells at resolution {r} is too many (at most 200000): ...".
std::string a5_too_many(std::string_view first, int resolution);

}  // namespace orvella::analysis
