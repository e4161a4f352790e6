#include "data/gpx/gpx_write.hpp"

#include "base/numtext.hpp"
#include "data/geomtext.hpp"

namespace orvella::data::gpx {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"Orvella\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";

void append_waypoint(std::string& out, geom::Coord c, std::string_view name) {
    out += "<wpt lat=\"";
    base::append_plain_number(out, c.y);
    out += "\" lon=\"";
    base::append_plain_number(out, c.x);
    out += "\"><name>";
    out += name;
    out += "</name></wpt>\n";
}

}  // namespace

std::string GpxWriter::write(const Dataset& dataset, std::optional<std::size_t> name_field) {
    // Waypoints must precede tracks in a GPX document, whatever the feature order.
    std::string waypoints;
    std::string tracks;
    for (const Feature& f : dataset.features()) {
        if (!f.geometry) continue;
        const std::string name = xml::escape(xml::feature_name(f, name_field));
        const auto& g = f.geometry->value;
        if (const auto* p = std::get_if<geom::Point>(&g)) {
            append_waypoint(waypoints, p->c, name);
        } else if (const auto* mp = std::get_if<geom::MultiPoint>(&g)) {
            for (const geom::Coord& c : mp->points) append_waypoint(waypoints, c, name);
        } else {
            tracks += "<trk><name>";
            tracks += name;
            tracks += "</name>";
            if (const auto* ml = std::get_if<geom::MultiLineString>(&g)) track_segments_text(ml->lines, tracks);
            else if (const auto* mpoly = std::get_if<geom::MultiPolygon>(&g)) polygon_segments_text(mpoly->polygons, tracks);
            tracks += "</trk>\n";
        }
    }
    std::string out;
    out.reserve(kHeader.size() + waypoints.size() + tracks.size() + 8);
    out += kHeader;
    out += waypoints;
    out += tracks;
    out += "</gpx>\n";
    return out;
}

}  // namespace orvella::data::gpx
