#pragma once
// GML documents (feature collections as web feature services and GIS exports
// write them, GML 2 and 3 alike) read whole into one layer per feature type.
//
// Features are the non-geometry children of the outermost member elements
// ("member", "members", "featureMember", "featureMembers"); their simple
// property elements become attribute fields, and the first readable GML
// geometry among their properties becomes the feature's geometry, kept as 2-D
// positions. The first srsName of the document that names a known system
// decides the conversion to longitude/latitude for every feature; without one
// the coordinates stay as written and a note says so.
//
// Problems with single features never fail the read: they are counted and
// reported as notes on the first layer. The read fails only when the bytes are
// not UTF-8 text, the XML reader refuses them, no feature is found, or the
// document's system has no transform.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/xml.hpp"
#include "data/read/opened.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::gml {

using base::xml::XmlElement;

// Feature types one document may hold; features of further types are left out.
inline constexpr std::size_t kMaxFeatureTypes = 64;
// Fields a type gets from property names ("gml_id" counts, and is always added).
inline constexpr std::size_t kMaxFields = 500;
// Nodes of the document tree.
inline constexpr std::uint32_t kMaxNodes = 25'000'000;

// Reads a whole GML document. `path` names the layers and the messages; it is
// never opened. One layer per feature type, in the order of their first
// features; the first layer carries the notes and the count of features whose
// geometry could not be read.
base::Result<std::vector<OpenedLayer>> read(std::string_view path,
                                            std::span<const std::uint8_t> bytes);

// True for an element in a GML namespace whose local name is one of the
// thirteen geometry names (Point, LineString, Polygon, Box, Envelope, ...).
bool is_geometry_element(const XmlElement& element);

// The feature elements under a document's root, in document order: the child
// elements of every member element that lies inside no other member element,
// GML geometry elements excepted.
std::vector<XmlElement> feature_elements(const XmlElement& root);

// The numbers of one coordinate tuple split at every occurrence of
// `separator`; each piece is trimmed and must be a number (an empty piece
// fails the whole tuple).
std::optional<std::vector<double>> tuple_numbers(std::string_view text, std::string_view separator);

// The positions held by an element and everything inside it (pos, posList,
// lowerCorner, upperCorner, coordinates and coord elements of the GML
// namespaces), in document order. An arc inside the element (Arc, ArcString,
// Circle, ArcByCenterPoint, CircleByCenterPoint, as in a Curve's segments)
// gives the positions of its linearisation (geom/arcs.hpp) instead of its
// control points, a joint shared with the piece before kept once, and is
// counted in `arcs`. None when any of them is unreadable, an arc describes
// none, or any position is not finite.
std::optional<std::vector<geom::Coord>> read_positions(const XmlElement& element,
                                                       std::uint64_t* arcs = nullptr);
// The positions of an element closed into a ring; none when unreadable or
// shorter than 4 positions after closing.
std::optional<geom::Ring> read_ring(const XmlElement& element, std::uint64_t* arcs = nullptr);
// The polygon of an element: its first readable exterior (or
// outerBoundaryIs) ring followed by every readable interior (or
// innerBoundaryIs) ring. None without a readable outer ring.
std::optional<geom::Polygon> read_polygon(const XmlElement& element, std::uint64_t* arcs = nullptr);
// The number held by the first child element named `letter` (X, Y ...).
std::optional<double> child_number(const XmlElement& element, std::string_view letter);

// The members of a multi-geometry, in document order; members that cannot be
// read are passed over, so an empty list means nothing was readable.
// Point members give their first position.
std::vector<geom::Coord> member_points(std::span<const XmlElement> points);
// LineString and Curve members of at least 2 positions, each one line.
std::vector<geom::Line> member_lines(std::span<const XmlElement> lines,
                                     std::uint64_t* arcs = nullptr);
// Polygon and PolygonPatch members that give a polygon.
std::vector<geom::Polygon> member_polygons(std::span<const XmlElement> polygons,
                                           std::uint64_t* arcs = nullptr);

}  // namespace orvella::data::gml
