// Reads arbitrary bytes as EWKT geometry text. Nothing may crash; whatever
// reads must hold finite x and y only, and writing it back as text must read
// to the same geometry and SRID.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/numtext.hpp"
#include "data/wkt/wkt.hpp"

namespace {

using namespace orvella::geom;

// Aborting makes the fuzzer report the input as a crash, and unlike assert this still works when
// NDEBUG is defined.
void check(bool ok) {
    if (!ok) std::abort();
}

void coord(std::string& out, Coord c) {
    orvella::base::append_plain_number(out, c.x);
    out += ' ';
    orvella::base::append_plain_number(out, c.y);
}

// Points (1, 2) and (3, 4) become "(1 2, 3 4)"; an empty list becomes "()".
void coords(std::string& out, const std::vector<Coord>& cs) {
    out += '(';
    for (std::size_t i = 0; i < cs.size(); ++i) {
        if (i) out += ", ";
        coord(out, cs[i]);
    }
    out += ')';
}

// Also serves the lines of a MultiLineString, which nest the same way: a list of coordinate lists.
void rings(std::string& out, const Polygon& p) {
    out += '(';
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (i) out += ", ";
        coords(out, p[i]);
    }
    out += ')';
}

std::string write(const Geometry& g) {
    std::string out;
    if (const auto* p = std::get_if<Point>(&g.value)) {
        out = "POINT (";
        coord(out, p->c);
        out += ')';
    } else if (const auto* mp = std::get_if<MultiPoint>(&g.value)) {
        out = "MULTIPOINT ";
        coords(out, mp->points);
    } else if (const auto* ml = std::get_if<MultiLineString>(&g.value)) {
        out = "MULTILINESTRING ";
        rings(out, ml->lines);
    } else if (const auto* mpoly = std::get_if<MultiPolygon>(&g.value)) {
        // rings() brackets one polygon, so the outer pair around the whole list is added here,
        // giving three levels in all.
        out = "MULTIPOLYGON (";
        for (std::size_t i = 0; i < mpoly->polygons.size(); ++i) {
            if (i) out += ", ";
            rings(out, mpoly->polygons[i]);
        }
        out += ')';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto r = orvella::data::wkt::parse_ewkt(text);
    if (!r) {
        check(!r.error().empty());
        return 0;
    }
    // Text can parse without yielding a geometry; leaving here keeps the dereferences below valid.
    if (!r->geometry) return 0;
    std::vector<Coord> all;
    r->geometry->push_coords(all);
    for (const Coord& c : all) check(is_finite(c));

    std::string again;
    // The prefix is written only when an SRID was read, so a missing one must come back missing;
    // 4326 gives "SRID=4326;" before the geometry.
    if (r->srid) again = "SRID=" + std::to_string(*r->srid) + ";";
    again += write(*r->geometry);
    const auto back = orvella::data::wkt::parse_ewkt(again);
    // Must come first, as the next two checks dereference the result.
    check(back.has_value());
    check(back->srid == r->srid);
    check(back->geometry == r->geometry);
    return 0;
}
