#pragma once
// Text pieces the KML, GPX and WKT writers and the coordinate-system WKT writer
// build from the parts of a geometry: one element per polygon, ring, line part
// or point, written without white space between elements. Every number is
// plain number text (shortest round-trip decimal, never an exponent).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {

struct Feature;

namespace xml {
// Text safe inside XML character data and double-quoted attribute values.
// Broken UTF-8 sequences become U+FFFD; characters XML 1.0 cannot carry are
// dropped (C0 controls other than tab, line feed and carriage return;
// U+007F-U+009F; U+FFFE and U+FFFF); "&", "<", ">" and the double quote
// become entity references. Tab, line feed and carriage return become the
// character references "&#9;", "&#10;" and "&#13;": a reader normalises them
// when written raw (a carriage return to a line feed, all three to a blank
// in an attribute), so only references bring them back as they were. The
// apostrophe stays as it is.
std::string escape(std::string_view text);
// The same appended to `out`; text that needs no change is appended whole.
void append_escaped(std::string& out, std::string_view text);

// Receives a document's text piece by piece; an error stops the writing and
// comes back from the writer as it is.
using TextSink = std::function<base::Result<void>(std::string_view)>;

// A document written in pieces: the writer appends to `text()`, and `step`
// hands what has gathered to the sink once it reaches 1 MiB, so the whole
// document is never held. Every byte counts against `limit`: past it the
// writing fails with "the {what} text would exceed {limit}".
class PieceWriter {
  public:
    PieceWriter(const TextSink& sink, std::uint64_t limit, std::string_view what);
    std::string& text() { return pending_; }
    // The bytes written so far, handed over or not.
    std::uint64_t size() const { return sent_ + pending_.size(); }
    // Whether `more` bytes would still fit.
    bool fits(std::uint64_t more) const { return more <= limit_ && size() <= limit_ - more; }
    // The failure past the limit, with `why` in parentheses when not empty.
    std::string limit_error(std::string_view why = {}) const;
    // Hands the gathered text over once it is large enough; fails past the limit.
    base::Result<void> step();
    // Hands over the rest.
    base::Result<void> finish();

  private:
    base::Result<void> send();
    const TextSink& sink_;
    std::uint64_t limit_;
    std::string what_;
    std::string pending_;
    std::uint64_t sent_ = 0;
};

// The whole document of a writer run that hands its text to a sink, gathered
// in memory without a size limit.
std::string gathered_text(const std::function<base::Result<void>(const TextSink&)>& write);

// The name the GPX and KML writers give a feature: the text of its value in
// `name_field` (a missing value counts as Null, "<Null>"), or without a name
// field its id in decimal digits. Not escaped.
std::string feature_name(const Feature& feature, std::optional<std::size_t> name_field);
}  // namespace xml

namespace kml {
// One coordinate as "x,y": no blank, no altitude.
std::string tuple_text(geom::Coord c);
void append_tuple_text(std::string& out, geom::Coord c);
// "x,y" per coordinate joined by one blank; empty for an empty list.
std::string coordinates_text(const std::vector<geom::Coord>& coords);
void append_coordinates_text(std::string& out, const std::vector<geom::Coord>& coords);

// One <Polygon> per polygon: the outer boundary from ring 0 (left out for a
// polygon without rings), then the inner boundaries.
void polygons_text(const std::vector<geom::Polygon>& polygons, std::string& out);
// One <innerBoundaryIs> per ring.
void inner_boundaries_text(std::span<const geom::Ring> inner_rings, std::string& out);
// One <LineString> per line part; an empty part gives empty coordinates.
void line_strings_text(const std::vector<geom::Line>& lines, std::string& out);
// One <Point> per point, as write_geometry writes a single point.
void points_text(const std::vector<geom::Coord>& points, std::string& out);

// The KML element text of a geometry: a point is one <Point>; a multipoint is
// its points in one <MultiGeometry> (even a single point); a multi-line with
// exactly one line, or a multipolygon with exactly one polygon, is written
// alone, any other count (none included) wrapped in <MultiGeometry>.
std::string write_geometry(const geom::Geometry& g);
void append_geometry(std::string& out, const geom::Geometry& g);
}  // namespace kml

namespace gpx {
// One <trkseg> per line part holding its track points.
void track_segments_text(const std::vector<geom::Line>& lines, std::string& out);
// One <trkseg> per polygon holding the track points of its outer ring; a
// polygon without rings gives nothing, holes are not written.
void polygon_segments_text(const std::vector<geom::Polygon>& polygons, std::string& out);
// One <trkpt lat="y" lon="x"/> per coordinate, latitude first.
void track_points_text(const std::vector<geom::Coord>& coords, std::string& out);
}  // namespace gpx

namespace wkt {
// "x y" per coordinate.
std::vector<std::string> point_texts(const std::vector<geom::Coord>& coords);
// "(" + point texts joined by ", " + ")" per list (rings or line parts).
std::vector<std::string> ring_texts(std::span<const std::vector<geom::Coord>> lists);
// "(" + the polygon's ring texts joined by ", " + ")" per polygon.
std::vector<std::string> polygon_texts(const std::vector<geom::Polygon>& polygons);
// "(x y)" per point of a multipoint.
std::vector<std::string> point_member_texts(const std::vector<geom::Coord>& points);
}  // namespace wkt

}  // namespace orvella::data
