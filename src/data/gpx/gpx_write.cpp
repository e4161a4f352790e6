/*
 * Builds the whole document in one function, write_to, which appends text to a piece writer and
 * calls its step after each waypoint and each track. A step that fails ends the write at once with
 * that error. The string version runs the same code with a sink that gathers the pieces, so both
 * forms give the same text.
 */
#include "data/gpx/gpx_write.hpp"

#include <limits>

#include "base/numtext.hpp"

namespace orvella::data::gpx {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"Orvella\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
// The shortest waypoint around its name: both numbers one digit long.
constexpr std::uint64_t kLeastWaypointBytes =
    std::string_view("<wpt lat=\"0\" lon=\"0\"><name></name></wpt>\n").size();

// Copies the name as it is, so the caller must have escaped it. Latitude is the coordinate's y and
// longitude its x. kLeastWaypointBytes counts this same markup and has to change with it.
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

base::Result<void> GpxWriter::write_to(const Dataset& dataset,
                                       std::optional<std::size_t> name_field,
                                       const xml::TextSink& sink, std::uint64_t limit) {
    xml::PieceWriter out(sink, limit, "GPX");
    out.text() += kHeader;
    std::string name;
    // Waypoints must precede tracks in a GPX document, whatever the feature
    // order: one pass for each.
    for (const Feature& f : dataset.features()) {
        if (!f.geometry) continue;
        const auto& g = f.geometry->value;
        const auto* p = std::get_if<geom::Point>(&g);
        const auto* mp = std::get_if<geom::MultiPoint>(&g);
        if (!p && !mp) continue;
        // append_escaped adds to the string, so the previous feature's name must go first.
        // Escaping once here serves every point of a multipoint.
        name.clear();
        xml::append_escaped(name, xml::feature_name(f, name_field));
        if (p) {
            append_waypoint(out.text(), p->c, name);
            if (auto r = out.step(); !r) return r;
            continue;
        }
        // A multipoint writes its name once per point: refuse before writing
        // when that alone passes the limit.
        const std::uint64_t each = kLeastWaypointBytes + name.size();
        const std::uint64_t count = mp->points.size();
        // The count is tested first because an empty multipoint would divide by zero; it writes
        // nothing. The division then keeps each * count from wrapping round to a small number that
        // would seem to fit. With a name of 9 bytes, each is 41 + 9 = 50, so 1,000 points need at
        // least 50,000 bytes.
        if (count != 0 &&
            (each > std::numeric_limits<std::uint64_t>::max() / count || !out.fits(each * count)))
            return base::fail(
                out.limit_error("a multipoint repeats its name for each of its points"));
        for (const geom::Coord& c : mp->points) {
            append_waypoint(out.text(), c, name);
            if (auto r = out.step(); !r) return r;
        }
    }
    for (const Feature& f : dataset.features()) {
        if (!f.geometry) continue;
        const auto& g = f.geometry->value;
        if (std::holds_alternative<geom::Point>(g) || std::holds_alternative<geom::MultiPoint>(g))
            continue;
        std::string& text = out.text();
        text += "<trk><name>";
        xml::append_escaped(text, xml::feature_name(f, name_field));
        text += "</name>";
        if (const auto* ml = std::get_if<geom::MultiLineString>(&g))
            track_segments_text(ml->lines, text);
        else if (const auto* mpoly = std::get_if<geom::MultiPolygon>(&g))
            polygon_segments_text(mpoly->polygons, text);
        text += "</trk>\n";
        if (auto r = out.step(); !r) return r;
    }
    out.text() += "</gpx>\n";
    // The closing tag follows the last step, so only this result covers it.
    return out.finish();
}

std::string GpxWriter::write(const Dataset& dataset, std::optional<std::size_t> name_field) {
    return xml::gathered_text([&](const xml::TextSink& sink) {
        return write_to(dataset, name_field, sink, std::numeric_limits<std::uint64_t>::max());
    });
}

}  // namespace orvella::data::gpx
