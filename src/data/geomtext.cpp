#include "data/geomtext.hpp"

#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"

namespace orvella::data {

using geom::Coord;

namespace xml {

std::string escape(std::string_view text) {
    // Broken UTF-8 would make the whole document unreadable: such bytes become
    // replacement characters first.
    if (!base::text::is_valid_utf8(text)) return escape(base::text::decode_lossy(text));
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20) {
            if (b == '\t' || b == '\n' || b == '\r') out.push_back(char(b));
            continue;
        }
        if (b == 0x7F) continue;
        // U+0080-U+009F: C2 80 to C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < n) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if (b1 >= 0x80 && b1 <= 0x9F) {
                ++i;
                continue;
            }
        }
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF; XML 1.0 admits neither.
        if (b == 0xEF && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            if (b2 == 0xBE || b2 == 0xBF) {
                i += 2;
                continue;
            }
        }
        switch (b) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(char(b));
        }
    }
    return out;
}

std::string feature_name(const Feature& feature, std::optional<std::size_t> name_field) {
    if (!name_field) return std::to_string(feature.id);
    std::string out;
    if (*name_field < feature.attrs.size()) feature.attrs[*name_field].fmt(out);
    else Value::null().fmt(out);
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
    return out;
}

}  // namespace kml

namespace gpx {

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
