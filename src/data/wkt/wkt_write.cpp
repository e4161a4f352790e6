/*
 * Turns a geometry into well-known text and a dataset into comma-separated text. The geomtext
 * helpers supply the coordinate texts; the code here picks a keyword from the stored kind and
 * member count and joins the texts inside brackets. The table writer runs the geometry writer for
 * each feature that has a geometry and passes the result through csv::cell.
 */
#include "data/wkt/wkt_write.hpp"

#include <span>

#include "data/geomtext.hpp"
#include "data/read/table.hpp"

namespace orvella::data::wkt {

namespace {

void append_joined(std::string& out, const std::vector<std::string>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
}

// KEYWORD (part, part, ...)
std::string keyword_list(std::string_view keyword, const std::vector<std::string>& parts) {
    std::string out(keyword);
    out += " (";
    append_joined(out, parts);
    out.push_back(')');
    return out;
}

}  // namespace

std::string write_geometry(const geom::Geometry& g) {
    if (const auto* p = std::get_if<geom::Point>(&g.value))
        return keyword_list("POINT", point_texts({p->c}));
    if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value))
        return keyword_list("MULTIPOINT", point_member_texts(mp->points));
    if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
        if (ml->lines.size() == 1)
            return keyword_list("LINESTRING", point_texts(ml->lines.front()));
        return keyword_list("MULTILINESTRING", ring_texts(ml->lines));
    }
    // std::get throws on any other kind, so a kind added to the variant needs its own branch
    // above.
    const auto& polygons = std::get<geom::MultiPolygon>(g.value).polygons;
    // No brackets are added here, so the polygon's text must bring its own.
    if (polygons.size() == 1) return "POLYGON " + polygon_texts(polygons).front();
    return keyword_list("MULTIPOLYGON", polygon_texts(polygons));
}

std::string write_table(const Dataset& dataset) {
    std::string out = "wkt";
    for (const Field& f : dataset.fields) {
        out.push_back(',');
        out += csv::cell(f.name);
    }
    out.push_back('\n');
    std::string text;
    for (const Feature& f : dataset.features()) {
        if (f.geometry) out += csv::cell(write_geometry(*f.geometry));
        for (const Value& v : f.attrs) {
            out.push_back(',');
            // The comma is already out, so a Null leaves an empty cell and later values keep their
            // column.
            if (v.is_null()) continue;
            text.clear();
            v.fmt(text);
            out += csv::cell(text);
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace orvella::data::wkt
