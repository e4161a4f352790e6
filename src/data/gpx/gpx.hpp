#pragma once
// GPX reading (versions 1.0 and 1.1 alike): waypoints, routes, tracks and
// the individual track points of a document, each kind in a layer of its own.
// Positions come only from the lat and lon attributes; elevation, time and
// the descriptive children become attribute values.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/xml.hpp"
#include "data/dataset.hpp"
#include "data/read/opened.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::gpx {

// Reads a whole GPX file. `path` serves only for layer names and messages.
// Layers, in this order and only when they received a feature: "{base}
// waypoints", "{base} routes", "{base} tracks", "{base} track points". The
// first layer carries the count of items without usable coordinates and its
// note. The children of a feature's <extensions> become Text fields after the
// layer's own (typed like them when every value is a number), named as GDAL
// names them: "{prefix}_{name}", or the bare name ("ext_{name}" where that is
// one of the layer's own fields); an extension child of elements gives one
// field per element below it that holds text. Fails with "{path} is not UTF-8 text", "{path}: " and
// the XML reader's message, "{path}: not a GPX file" or "{path}: no waypoints, routes or tracks".
struct GpxReader {
    static base::Result<std::vector<OpenedLayer>> read(std::string_view path,
                                                       std::span<const std::uint8_t> bytes);
};

// The (lon, lat) of a GPX point element: its first attributes named lon and
// lat (any namespace), trimmed and read as numbers, with |lon| <= 180 and
// |lat| <= 90. None when either is missing, unreadable or out of range.
std::optional<geom::Coord> lon_lat(const base::xml::XmlElement& element);

// The fields of the route and track layers for these names: "points" is an
// Integer field, every other name a Text field; no aliases.
std::vector<Field> line_fields(std::span<const std::string_view> names);

// One value per name: the trimmed own text of the element's first child of
// that local name as Text, or Null when there is no such child or its text
// is blank.
std::vector<Value> child_values(const base::xml::XmlElement& element,
                                std::span<const std::string_view> names);
// The same values appended to `out`.
void append_child_values(const base::xml::XmlElement& element,
                         std::span<const std::string_view> names, std::vector<Value>& out);

}  // namespace orvella::data::gpx
