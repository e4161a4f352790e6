#pragma once
// News and data feeds that carry places (RSS 2.0, RSS 1.0/RDF and Atom, with
// GeoRSS Simple, GeoRSS GML or W3C Basic Geo positions) read into up to three
// layers: the items placed at a point, along a line and over an area. Every
// item keeps its title, link, description, date, identifier and category as
// text; positions are written latitude first and come out as longitude/latitude.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/xml.hpp"
#include "data/dataset.hpp"
#include "data/read/opened.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::georss {

// The numbers of a GeoRSS coordinate text, split at Unicode White_Space and
// commas (runs of separators count as one). Nothing when any piece is not a
// decimal number.
std::optional<std::vector<double>> numbers(std::string_view text);

// Numbers taken two at a time as (latitude, longitude) into x = longitude,
// y = latitude. Nothing when any latitude is outside -90..90 or longitude
// outside -180..180 (NaN included). The caller passes an even count.
std::optional<std::vector<geom::Coord>> lat_lon_pairs(std::span<const double> numbers);

}  // namespace orvella::data::georss

namespace orvella::data::feed {

// The six texts of one item, in field order: title, link, description, date,
// id, category.
using ItemTexts = std::array<std::optional<std::string>, 6>;

// A feed that carries places, told by its first 8,192 bytes (cut back to a
// character boundary): a feed root ("<rss", "<feed" or "<rdf:RDF") and the
// GeoRSS or W3C Basic Geo vocabulary.
bool is_feed_text(std::string_view text);

// All text inside the element, nested elements and CDATA included, in
// document order, trimmed of Unicode White_Space. Items or entries nested
// inside it are passed over: their text is theirs.
std::string node_text(const base::xml::XmlElement& element);

// A GeoRSS coordinate text as positions: an even count of at least two
// numbers, every (latitude, longitude) pair in range. Nothing otherwise.
std::optional<std::vector<geom::Coord>> parse_coords(std::string_view text);

// The points closed into a ring (the first appended when the last differs);
// nothing when the ring would have fewer than 4 points.
std::optional<std::vector<geom::Coord>> close_ring(std::vector<geom::Coord> points);

// The rectangle from (x0, y0) to (x1, y1) as a MultiPolygon of one ring;
// nothing unless x0 < x1 and y0 < y1.
std::optional<geom::Geometry> box_ring(double x0, double y0, double x1, double y1);

// The six Text fields every feed layer has: title, link, description, date,
// id, category.
std::vector<Field> fields();

// One value per field: Text for a present text, Null for an absent one.
std::vector<Value> item_values(const ItemTexts& texts);

// The whole feed read into its " points", " lines" and " polygons" layers
// (those with features, in that order), named after the path's stem. The
// first layer carries the notes and the count of items whose place could not
// be read. Errors: not UTF-8, the XML parse's refusal, a root other than rss,
// feed or RDF, no item with a place.
base::Result<std::vector<OpenedLayer>> read_document(std::string_view path,
                                                     std::span<const std::uint8_t> bytes);

}  // namespace orvella::data::feed
