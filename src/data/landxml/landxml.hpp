#pragma once
// LandXML survey documents: coordinate-geometry points, parcels, alignments
// and the triangles of surfaces, each kind in a layer of its own. Survey
// files are usually projected; the reader converts to longitude/latitude
// with the system the caller gives, else the file's own EPSG code, and keeps
// the numbers as written (saying so in a note) when neither is usable.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/string_hash.hpp"
#include "base/xml.hpp"
#include "data/crs/crs.hpp"
#include "data/read/opened.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::landxml {

// Reads a whole LandXML file. `path` serves only for layer names and
// messages; `crs`, when given, overrides the file's own coordinate system.
// Layers, in this order and only when they received a feature: "{base}
// points", "{base} parcels", "{base} alignments", "{base} surfaces". Fails
// with "{path} is not UTF-8 text", "{path}: " and the XML reader's message,
// "{path}: not a LandXML file", the coordinate transform's own error, or
// "{path}: no points, parcels, alignments or surfaces".
struct LandXmlReader {
    static base::Result<std::vector<OpenedLayer>> read(std::string_view path,
                                                       std::span<const std::uint8_t> bytes,
                                                       const std::optional<Crs>& crs);
};

// True when the path's file name has the extension "landxml" (ASCII case
// ignored) and is valid UTF-8.
bool is_landxml_path(std::string_view path);
// True when the first 4,096 bytes of the text (cut back to a character
// boundary) hold "<LandXML", letter case as written.
bool is_landxml_text(std::string_view text);

// A LandXML point: x = easting, y = northing, and the elevation when given.
struct PointText {
    double x = 0.0;
    double y = 0.0;
    std::optional<double> z;
    bool operator==(const PointText&) const = default;
};
// "northing easting [elevation ...]" split at white space: every piece must
// be a number, at least two of them, the first two finite; z is the third
// when it is finite; further numbers are ignored.
std::optional<PointText> parse_point_text(std::string_view text);

// CgPoint names to their (x, y).
using NamedPoints = base::StringMap<geom::Coord>;

// The outline points of a CoordGeom element: the Start and then the End of
// each child Line, Curve, Spiral and IrregularLine in document order, read
// from the element's own text or, when that is blank, from its pntRef among
// the named points. A missing Start or End gives nothing; one that does not
// resolve adds 1 to `skipped`; a point equal to the last one kept is not
// repeated.
std::vector<geom::Coord> coord_geom_points(const base::xml::XmlElement& coord_geom,
                                           const NamedPoints& named, std::uint64_t& skipped);

}  // namespace orvella::data::landxml
