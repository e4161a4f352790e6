/*
 * Builds the text of geometries for KML, GPX and WKT, and hands long documents to a sink in
 * pieces. The KML and GPX functions append to a string the caller owns and never clear it, so they
 * can write straight into the text of a PieceWriter; the WKT functions return one separate string
 * per part. With a PieceWriter, the caller appends to text(), calls step() between appends and
 * must end with finish(), or the last piece stays behind.
 */
#include "data/geomtext.hpp"

#include "base/numtext.hpp"
#include "base/xml_text.hpp"
#include "data/dataset.hpp"

namespace orvella::data {

using geom::Coord;

namespace xml {

namespace {

// A threshold, not a cap: step() looks only after the caller has appended, so a piece can be
// longer than this.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Picks the largest unit that divides the count without remainder, so the message stays exact:
// 2147483648 gives "2 GiB", while 1572864 (one and a half MiB) gives "1572864 bytes".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    base::xml::append_xml_escaped(out, text);
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

// The sink is kept by reference and must outlive the writer, so a lambda passed directly as the
// argument would be gone too early. The description is copied.
PieceWriter::PieceWriter(const TextSink& sink, std::uint64_t limit, std::string_view what)
    : sink_(sink), limit_(limit), what_(what) {}

std::string PieceWriter::limit_error(std::string_view why) const {
    std::string out = "the " + what_ + " text would exceed " + size_text(limit_);
    if (!why.empty()) out += " (" + std::string(why) + ")";
    return out;
}

// The limit is checked before the sink is called, so a piece that crosses it is never handed over,
// though earlier pieces already have been. If the sink fails, its error is returned and the
// pending text stays uncounted in sent_.
base::Result<void> PieceWriter::send() {
    if (size() > limit_) return base::fail(limit_error());
    // Keeps the sink from getting an empty piece, for example when finish() follows a step() that
    // has just handed everything over.
    if (pending_.empty()) return {};
    if (auto r = sink_(pending_); !r) return r;
    // Counted before the clearing, so size() is the same before and after a handover.
    sent_ += pending_.size();
    pending_.clear();
    return {};
}

base::Result<void> PieceWriter::step() {
    // The limit is tested below the threshold too; otherwise a limit smaller than one piece would
    // be noticed only at finish().
    if (pending_.size() < kPieceBytes) {
        if (size() > limit_) return base::fail(limit_error());
        return {};
    }
    return send();
}

base::Result<void> PieceWriter::finish() {
    return send();
}

// The sink made here accepts every piece. The result of the run is not passed on: the caller gets
// whatever text reached the sink.
std::string gathered_text(const std::function<base::Result<void>(const TextSink&)>& write) {
    std::string whole;
    const TextSink sink = [&](std::string_view piece) -> base::Result<void> {
        whole += piece;
        return {};
    };
    (void)write(sink);
    return whole;
}

std::string feature_name(const Feature& feature, std::optional<std::size_t> name_field) {
    if (!name_field) return std::to_string(feature.id);
    std::string out;
    // Checked against this feature's own values, so a feature with fewer values than the layer has
    // fields is named as Null instead of being read past its end.
    if (*name_field < feature.attrs.size())
        feature.attrs[*name_field].fmt(out);
    else
        Value::null().fmt(out);
    return out;
}

}  // namespace xml

namespace kml {

void append_tuple_text(std::string& out, Coord c) {
    base::append_plain_number(out, c.x);
    out.push_back(',');
    base::append_plain_number(out, c.y);
}

std::string tuple_text(Coord c) {
    std::string out;
    append_tuple_text(out, c);
    return out;
}

// The first coordinate is tracked by a flag rather than by whether the string is empty, because it
// may already hold other text. (1, 2) and (3, 4) append "1,2 3,4".
void append_coordinates_text(std::string& out, const std::vector<Coord>& coords) {
    bool first = true;
    for (const Coord& c : coords) {
        if (!first) out.push_back(' ');
        first = false;
        append_tuple_text(out, c);
    }
}

std::string coordinates_text(const std::vector<Coord>& coords) {
    std::string out;
    append_coordinates_text(out, coords);
    return out;
}

void inner_boundaries_text(std::span<const geom::Ring> inner_rings, std::string& out) {
    for (const auto& ring : inner_rings) {
        out += "<innerBoundaryIs><LinearRing><coordinates>";
        append_coordinates_text(out, ring);
        out += "</coordinates></LinearRing></innerBoundaryIs>";
    }
}

void polygons_text(const std::vector<geom::Polygon>& polygons, std::string& out) {
    for (const auto& polygon : polygons) {
        out += "<Polygon>";
        if (!polygon.empty()) {
            out += "<outerBoundaryIs><LinearRing><coordinates>";
            append_coordinates_text(out, polygon.front());
            out += "</coordinates></LinearRing></outerBoundaryIs>";
            // The enclosing test guarantees a ring 0 to skip; a polygon with that ring alone
            // leaves an empty span and gets no inner boundaries.
            inner_boundaries_text(std::span<const geom::Ring>(polygon).subspan(1), out);
        }
        out += "</Polygon>";
    }
}

void line_strings_text(const std::vector<geom::Line>& lines, std::string& out) {
    for (const auto& line : lines) {
        out += "<LineString><coordinates>";
        append_coordinates_text(out, line);
        out += "</coordinates></LineString>";
    }
}

namespace {
void append_point(std::string& out, Coord c) {
    out += "<Point><coordinates>";
    append_tuple_text(out, c);
    out += "</coordinates></Point>";
}
}  // namespace

void points_text(const std::vector<Coord>& points, std::string& out) {
    for (const Coord& c : points) append_point(out, c);
}

std::string write_geometry(const geom::Geometry& g) {
    std::string out;
    append_geometry(out, g);
    return out;
}

// A geometry holding none of the four kinds tested here appends nothing.
void append_geometry(std::string& out, const geom::Geometry& g) {
    if (const auto* p = std::get_if<geom::Point>(&g.value)) {
        append_point(out, p->c);
    } else if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value)) {
        out += "<MultiGeometry>";
        points_text(mp->points, out);
        out += "</MultiGeometry>";
    } else if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
        const bool alone = ml->lines.size() == 1;
        if (!alone) out += "<MultiGeometry>";
        line_strings_text(ml->lines, out);
        if (!alone) out += "</MultiGeometry>";
    } else if (const auto* mpoly = std::get_if<geom::MultiPolygon>(&g.value)) {
        const bool alone = mpoly->polygons.size() == 1;
        if (!alone) out += "<MultiGeometry>";
        polygons_text(mpoly->polygons, out);
        if (!alone) out += "</MultiGeometry>";
    }
}

}  // namespace kml

namespace gpx {

// Coord holds x as longitude and y as latitude, so the two are written in swapped order: x 10, y
// 50 gives latitude 50 and longitude 10.
void track_points_text(const std::vector<Coord>& coords, std::string& out) {
    for (const Coord& c : coords) {
        out += "<trkpt lat=\"";
        base::append_plain_number(out, c.y);
        out += "\" lon=\"";
        base::append_plain_number(out, c.x);
        out += "\"/>";
    }
}

void track_segments_text(const std::vector<geom::Line>& lines, std::string& out) {
    for (const auto& line : lines) {
        out += "<trkseg>";
        track_points_text(line, out);
        out += "</trkseg>";
    }
}

void polygon_segments_text(const std::vector<geom::Polygon>& polygons, std::string& out) {
    for (const auto& polygon : polygons) {
        // front() below needs at least one ring.
        if (polygon.empty()) continue;
        out += "<trkseg>";
        track_points_text(polygon.front(), out);
        out += "</trkseg>";
    }
}

}  // namespace gpx

namespace wkt {

namespace {
void append_point_text(std::string& out, Coord c) {
    base::append_plain_number(out, c.x);
    out.push_back(' ');
    base::append_plain_number(out, c.y);
}

// An empty list still gives its parentheses, "()".
void append_ring_text(std::string& out, const std::vector<Coord>& coords) {
    out.push_back('(');
    bool first = true;
    for (const Coord& c : coords) {
        if (!first) out += ", ";
        first = false;
        append_point_text(out, c);
    }
    out.push_back(')');
}
}  // namespace

std::vector<std::string> point_texts(const std::vector<Coord>& coords) {
    std::vector<std::string> out;
    out.reserve(coords.size());
    for (const Coord& c : coords) {
        std::string s;
        append_point_text(s, c);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> ring_texts(std::span<const std::vector<Coord>> lists) {
    std::vector<std::string> out;
    out.reserve(lists.size());
    for (const auto& list : lists) {
        std::string s;
        append_ring_text(s, list);
        out.push_back(std::move(s));
    }
    return out;
}

// Two levels of parentheses: the outer pair holds the polygon, and each ring brings its own. A
// polygon with a shell and one hole reads "((0 0, ...), (1 1, ...))".
std::vector<std::string> polygon_texts(const std::vector<geom::Polygon>& polygons) {
    std::vector<std::string> out;
    out.reserve(polygons.size());
    for (const auto& polygon : polygons) {
        std::string s = "(";
        bool first = true;
        for (const auto& ring : polygon) {
            if (!first) s += ", ";
            first = false;
            append_ring_text(s, ring);
        }
        s.push_back(')');
        out.push_back(std::move(s));
    }
    return out;
}

// Differs from point_texts in that each point has its own parentheses: "(1 2)" rather than "1 2".
std::vector<std::string> point_member_texts(const std::vector<Coord>& points) {
    std::vector<std::string> out;
    out.reserve(points.size());
    for (const Coord& c : points) {
        std::string s = "(";
        append_point_text(s, c);
        s.push_back(')');
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace wkt

}  // namespace orvella::data
