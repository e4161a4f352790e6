// Building the OBJ text of a feature layer. The whole text is made in memory
// (under a size cap) so that a failed export never leaves half a file.
#include "data/obj/obj.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/text.hpp"
#include "geom/bodies.hpp"
#include "geom/rings.hpp"
#include "geom/triangulate.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::data::obj {

namespace {

constexpr std::string_view kTooLarge = "the 3D file would be too large; export fewer features";

// The layer's name with each white-space character made "_", so that OBJ
// readers that split on blanks keep it whole.
std::string object_name(std::string_view name) {
    // Text is taken one code point at a time, so a white-space character of several bytes becomes
    // a single "_". Bytes that don't decode are copied as they are.
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        const base::text::Decoded d = base::text::decode_one(name);
        if (d.valid && base::text::is_white_space(d.cp)) {
            out += '_';
        } else {
            out.append(name.substr(0, d.len));
        }
        name.remove_prefix(d.len);
    }
    return out;
}

// Appends to a string it doesn't own: `out` must outlive the writer, and the caller sees its size
// grow with each append. OBJ vertex numbers start at 1 and run on through the whole file, so each
// shape reads vertices() before writing and numbers its own vertices from there.
class ObjWriter {
  public:
    explicit ObjWriter(std::string& out) : out_(out) {}

    std::uint64_t vertices() const { return vertices_; }

    void number(double x) {
        // Fixed notation spells out every digit. The largest double has 309 before the point, and
        // with sign, point and two decimals that still fits.
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
        std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
        // A value that rounds to nothing is 0.00 whatever its sign (z is minus
        // the northing, so the origin's row would read "-0.00").
        if (text == "-0.00") text.remove_prefix(1);
        out_.append(text);
    }
    void index(std::uint64_t i) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, i);
        out_.append(buf, r.ptr);
    }
    // "v x y z" with the height as written by `height` ("0", "0.00" or the number).
    void vertex(double east, double north, std::optional<double> height,
                std::string_view flat = {}) {
        // The height is the second OBJ coordinate and north is negated into the third: east 3,
        // north 5, height 2 gives "v 3.00 2.00 -5.00".
        out_ += "v ";
        number(east);
        out_ += ' ';
        if (height) {
            number(*height);
        } else {
            out_ += flat;
        }
        out_ += ' ';
        number(-north);
        out_ += '\n';
        // One count for one "v" line. If the two got out of step, every later face and line would
        // point at the wrong vertices.
        ++vertices_;
    }
    template <class It>
    void element(char kind, It first, It last) {
        out_ += kind;
        for (It it = first; it != last; ++it) {
            out_ += ' ';
            index(*it);
        }
        out_ += '\n';
    }
    void face(std::initializer_list<std::uint64_t> ids) { element('f', ids.begin(), ids.end()); }

  private:
    std::string& out_;
    std::uint64_t vertices_ = 0;
};

void write_box(ObjWriter& w, geom::Coord at, double h) {
    // Half the box's side is 5% of the height but at least 1 metre: a height of 100 gives a box 10
    // metres wide, and any height up to 20 gives one 2 metres wide.
    const double s = std::max(0.05 * h, 1.0);
    const std::uint64_t base = w.vertices();
    const double corners[4][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}};
    // The corners are offsets in (x, z) = (east, -north).
    for (const auto& c : corners) w.vertex(at.x + c[0], at.y - c[1], std::nullopt, "0");
    // The same corner order as on the ground, so that vertex i + 4 stands above vertex i, as the
    // table below needs.
    for (const auto& c : corners) w.vertex(at.x + c[0], at.y - c[1], h);
    // Vertices 1 to 4 are the ground and 5 to 8 the top: four walls, then the top, then the ground
    // listed backwards so that it faces the other way.
    static constexpr std::uint64_t kQuads[6][4] = {{1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7},
                                                   {4, 1, 5, 8}, {5, 6, 7, 8}, {4, 3, 2, 1}};
    // With 8 vertices already written, the first wall {1, 2, 6, 5} becomes "f 9 10 14 13".
    for (const auto& q : kQuads) w.face({base + q[0], base + q[1], base + q[2], base + q[3]});
}

void write_line(ObjWriter& w, const geom::Line& line, const Plane& plane, double h) {
    // Read before the loop adds vertices: with 8 already written, a line of three points ends as
    // "l 9 10 11".
    const std::uint64_t base = w.vertices();
    std::vector<std::uint64_t> ids;
    ids.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const geom::Coord p = to_local_metres(plane, line[i]);
        w.vertex(p.x, p.y, h);
        ids.push_back(base + i + 1);
    }
    w.element('l', ids.begin(), ids.end());
}

// False when the polygon was skipped.
bool write_prism(ObjWriter& w, const geom::Polygon& polygon, const Plane& plane, double h) {
    std::vector<geom::Ring> rings = open_rings(polygon, plane);
    // This comes before the first vertex is written, so a skipped polygon leaves nothing in the
    // text.
    if (rings.empty() || rings.front().size() < 3) return false;
    // Holes too small to enclose anything are dropped.
    std::size_t kept = 1;
    // Kept holes move down over dropped ones in their old order. Ring sizes 10, 2, 5 become 10, 5:
    // the ring at 2 moves to slot 1 and `kept` ends at 2. The exterior ring stays at 0.
    for (std::size_t i = 1; i < rings.size(); ++i) {
        if (rings[i].size() < 3) continue;
        if (i != kept) rings[kept] = std::move(rings[i]);
        ++kept;
    }
    rings.resize(kept);
    // The vertices of one level, all rings together. Floor and roof are written in the same ring
    // order, so adding n to a floor vertex's number gives the roof vertex above it.
    std::uint64_t n = 0;
    for (const auto& r : rings) n += r.size();
    const std::uint64_t base = w.vertices();
    for (const auto& r : rings) {
        for (const auto& p : r) w.vertex(p.x, p.y, std::nullopt, "0.00");
    }
    for (const auto& r : rings) {
        for (const auto& p : r) w.vertex(p.x, p.y, h);
    }
    std::uint64_t start = 0;
    for (const auto& r : rings) {
        const std::uint64_t c = r.size();
        for (std::uint64_t j = 0; j < c; ++j) {
            const std::uint64_t p = base + start + j + 1;
            // The rings have no closing point, so the modulo leads the last wall back to the
            // ring's first vertex: with c = 4 and j = 3, q is the vertex at `start`.
            const std::uint64_t q = base + start + (j + 1) % c + 1;
            w.face({p, q, q + n, p + n});
        }
        start += c;
    }
    const std::vector<geom::Ring> holes(rings.begin() + 1, rings.end());
    // The triangle corners are used as positions counted from 0 through the exterior ring and then
    // the holes, which is the order the vertices were written in.
    const auto triangles = geom::triangulate(rings.front(), holes);
    if (triangles && !triangles->empty()) {
        for (const auto& t : *triangles) {
            // Roof first, then the same triangle on the floor with its corners reversed. With base
            // 0, n 4 and triangle 0, 1, 2 this writes "f 5 6 7" and "f 3 2 1".
            w.face({t[0] + base + n + 1, t[1] + base + n + 1, t[2] + base + n + 1});
            w.face({t[2] + base + 1, t[1] + base + 1, t[0] + base + 1});
        }
    } else {
        // Without triangles the exterior ring is capped as one face each way;
        // holes stay open.
        const std::uint64_t c0 = rings.front().size();
        std::vector<std::uint64_t> ids;
        for (std::uint64_t i = 1; i <= c0; ++i) ids.push_back(base + n + i);
        w.element('f', ids.begin(), ids.end());
        ids.clear();
        // Stopping at 1 keeps the unsigned counter from wrapping below zero. A lone square at base
        // 0 gets "f 5 6 7 8" and "f 4 3 2 1".
        for (std::uint64_t i = c0; i >= 1; --i) ids.push_back(base + i);
        w.element('f', ids.begin(), ids.end());
    }
    return true;
}

}  // namespace

Plane plane_for(const geom::Extent& lonlat) {
    Plane plane;
    const geom::Coord origin = geom::web_mercator_forward(lonlat.min_x, lonlat.min_y);
    plane.x0 = origin.x;
    plane.y0 = origin.y;
    // Web Mercator stretches lengths by one over the cosine of the latitude, so a middle latitude
    // of 60 degrees gives k = 0.5. The floor of 0.01 keeps the layer from shrinking to almost a
    // point near a pole.
    plane.k =
        std::max(std::fabs(std::cos((lonlat.min_y + lonlat.max_y) / 2.0 * geom::kDegToRad)), 0.01);
    return plane;
}

geom::Coord to_local_metres(const Plane& plane, geom::Coord lonlat) {
    const geom::Coord m = geom::web_mercator_forward(lonlat.x, lonlat.y);
    return {(m.x - plane.x0) * plane.k, (m.y - plane.y0) * plane.k};
}

std::vector<geom::Ring> open_rings(const geom::Polygon& rings, const Plane& plane) {
    return geom::open_rings(rings, [&](geom::Coord c) { return to_local_metres(plane, c); });
}

base::Result<std::string> write_layer(const Dataset& dataset, std::span<const std::uint8_t> mask,
                                      std::string_view layer_name, const geom::Extent& extent,
                                      std::optional<std::size_t> height_field, double height,
                                      double z_scale, std::size_t max_bytes) {
    // The plane depends on the given extent and not on the chosen features, so exports with
    // different masks but one extent line up.
    const Plane plane = plane_for(extent);

    std::string text;
    const std::string name = object_name(layer_name);
    text += "# " + name + " exported by Orvella\n";
    text += "o " + name + "\n";
    ObjWriter w(text);
    // Asked after a part is appended, so the text can pass the cap by one box, line or prism
    // before the export fails.
    auto too_large = [&] { return text.size() > max_bytes; };

    const auto& features = dataset.features();
    for (std::size_t i = 0; i < features.size(); ++i) {
        // A mask shorter than the feature list leaves the features past its end out.
        if (i >= mask.size() || mask[i] == 0) continue;
        const data::Feature& f = features[i];
        if (!f.geometry) continue;
        double h = height * z_scale;
        if (height_field && *height_field < f.attrs.size()) {
            // A finite value times the scale may still overflow: such a height
            // falls back to the parameter, as a value that is no number does.
            if (const auto v = f.attrs[*height_field].as_f64(); v && std::isfinite(*v * z_scale)) {
                h = *v * z_scale;
            }
        }
        // A return inside the visitor leaves only the lambda, so this flag carries the result out
        // to the feature loop.
        bool over = false;
        std::visit(
            [&](const auto& g) {
                using T = std::decay_t<decltype(g)>;
                if constexpr (std::is_same_v<T, geom::Point>) {
                    write_box(w, to_local_metres(plane, g.c), h);
                    over = too_large();
                } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                    for (const auto& p : g.points) {
                        write_box(w, to_local_metres(plane, p), h);
                        if ((over = too_large())) return;
                    }
                } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                    for (const auto& line : g.lines) {
                        if (line.size() < 2) continue;
                        write_line(w, line, plane, h);
                        if ((over = too_large())) return;
                    }
                } else {
                    for (const auto& polygon : g.polygons) {
                        if (!write_prism(w, polygon, plane, h)) continue;
                        if ((over = too_large())) return;
                    }
                }
            },
            f.geometry->value);
        if (over) return base::fail(std::string(kTooLarge));
    }
    // The two header lines are there in any case, so vertices and not text length show whether
    // something was drawn.
    if (w.vertices() == 0) return base::fail("nothing to export");
    return text;
}

}  // namespace orvella::data::obj
