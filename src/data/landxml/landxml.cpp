/*
 * Reads a LandXML document in two stages. One walk over the tree turns the CgPoints into features
 * at once, records their positions by name, and collects the parcels, alignments and surfaces. The
 * outlines are built only after it, because a pntRef may name a point that stands later in the
 * file. Four datasets fill side by side and share one count of skipped items and one list of
 * notes. Coordinates stay in the file's system until the end, when the datasets that received
 * features are converted to longitude/latitude if a system is known and needs it.
 */
#include "data/landxml/landxml.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/crs/reproject.hpp"
#include "data/dataset.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"
#include "data/xml_lookups.hpp"

namespace orvella::data::landxml {
namespace {

using base::xml::XmlElement;

// Faces examined per Surface; beyond it the surface's faces are left out.
constexpr std::uint64_t kMaxFacesPerSurface = 2'000'000;

Field field(std::string_view name, FieldType ty) {
    return Field{std::string(name), ty, std::nullopt};
}

// An attribute as written (an empty one stays an empty text), Null when missing.
Value attr_text(const XmlElement& e, std::string_view name) {
    const std::optional<std::string_view> v = e.attr(name);
    return v ? Value::text(std::string(*v)) : Value::null();
}

// An attribute read as a number exactly as written (no trimming); Null when
// missing or not a number.
Value attr_number(const XmlElement& e, std::string_view name) {
    const std::optional<std::string_view> v = e.attr(name);
    if (!v) return Value::null();
    const std::optional<double> d = base::parse_f64(*v);
    return d ? Value::real(*d) : Value::null();
}

// The EPSG code of a CoordinateSystem element: its first epsgCode attribute,
// trimmed, as an unsigned 32-bit decimal ("+" allowed). "EPSG:2263" is not one.
std::optional<std::uint32_t> epsg_code(const XmlElement& e) {
    const std::optional<std::string_view> v = e.attr("epsgCode");
    if (!v) return std::nullopt;
    const std::optional<std::uint64_t> n = base::parse_u64(base::text::trim(*v));
    // The number is parsed at 64 bits and checked before it is narrowed, so 4294967296 gives no
    // code instead of wrapping round to 0.
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

geom::Geometry one_ring(geom::Ring ring) {
    // The ring becomes the one part of the one polygon of a MultiPolygon, the form in which both
    // parcels and triangles are stored.
    return geom::Geometry(
        geom::MultiPolygon{std::vector<geom::Polygon>{geom::Polygon{std::move(ring)}}});
}

// A surface point; z is NaN when the P gives no elevation.
struct SurfacePoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};
// Keyed by views into the document, which outlives the read.
using SurfacePoints = std::unordered_map<std::string_view, SurfacePoint>;

// One Surface with its own P and F elements in document order. A P or F
// belongs to the nearest Surface around it, so a Surface nested in another
// is read once, as itself: counting its faces again for every Surface around
// it would let a small file multiply its triangles by the nesting depth.
struct SurfaceParts {
    XmlElement surface;
    std::vector<XmlElement> points;
    std::vector<XmlElement> faces;
};

// The triangles of one Surface into `out`.
void read_surface(const SurfaceParts& parts, Dataset& out, std::uint64_t& skipped,
                  std::vector<std::string>& notes) {
    const std::string name(parts.surface.attr("name").value_or(""));
    SurfacePoints points;
    points.reserve(parts.points.size());
    for (const XmlElement& p : parts.points) {
        const std::optional<std::string_view> id = p.attr("id");
        // A P without an id can't be named by a face, so it is counted as skipped just like one
        // whose text doesn't parse.
        const std::optional<PointText> at = id ? parse_point_text(p.text()) : std::nullopt;
        if (!at) {
            ++skipped;
            continue;
        }
        // A repeated id replaces the earlier point. Faces are resolved after all the points are
        // in, so the last one counts even for a face written before it.
        points.insert_or_assign(*id, SurfacePoint{at->x, at->y, at->z.value_or(std::nan(""))});
    }
    std::uint64_t faces = 0;
    for (const XmlElement& f : parts.faces) {
        // The limit counts hidden and unreadable faces too. The collecting walk keeps one face
        // beyond it, so this branch is reached just when there are more.
        if (faces == kMaxFacesPerSurface) {
            notes.push_back("surface '" + base::text::quoted_prefix(name) + "' has more than " +
                            std::to_string(kMaxFacesPerSurface) + " faces: the rest are left out");
            break;
        }
        ++faces;
        // i="1" marks a face hidden on purpose: neither drawn nor an error.
        if (f.attr("i") == std::optional<std::string_view>("1")) continue;
        // These point into the map, which no longer changes once the faces are being read.
        std::array<const SurfacePoint*, 3> corner{};
        std::size_t count = 0;
        bool found = true;
        // A face names exactly three points: the walk stops at a fourth.
        xml::for_each_white_space_piece(f.text(), [&](std::string_view id) {
            // Raising the count to 4 records the surplus, so "1 2 3 4" fails the test for exactly
            // 3 below instead of passing as a triangle of its first three points.
            if (count == 3) {
                ++count;
                return false;
            }
            const auto it = points.find(id);
            // An unknown id leaves its corner null and the walk goes on. The test of found below
            // drops the face before that pointer is used.
            if (it == points.end())
                found = false;
            else
                corner[count] = &it->second;
            ++count;
            return true;
        });
        if (!found || count != 3) {
            ++skipped;
            continue;
        }
        geom::Ring ring;
        // Three corners and the first one again make a closed ring of 4 coordinates.
        ring.reserve(4);
        for (const SurfacePoint* c : corner) ring.push_back(geom::Coord{c->x, c->y});
        ring.push_back(ring.front());
        Value elevation;
        // The mean is taken only when all three corners have a height: 10, 11 and 15 give 12. NaN
        // marks a corner without one.
        if (!std::isnan(corner[0]->z) && !std::isnan(corner[1]->z) && !std::isnan(corner[2]->z)) {
            elevation = Value::real((corner[0]->z + corner[1]->z + corner[2]->z) / 3.0);
        }
        out.push_feature(one_ring(std::move(ring)), {Value::text(name), std::move(elevation)});
    }
}

// The system the read converts from, and the notes saying why none applies.
std::optional<Crs> choose_crs(const std::optional<Crs>& given, std::optional<std::uint32_t> code,
                              std::vector<std::string>& notes) {
    // The caller's system wins without a note, even when the file names another one. The file's
    // code is looked up only after that.
    if (given) return given;
    if (!code) {
        notes.push_back(
            "the file doesn't say its coordinate system (give \"crs\", such as EPSG:2263): "
            "coordinates are kept as "
            "they are");
        return std::nullopt;
    }
    std::optional<Crs> crs = Crs::from_code(*code);
    if (!crs) {
        notes.push_back("the file's coordinate system, EPSG:" + std::to_string(*code) +
                        ", isn't one Orvella converts (give \"crs\" as a WKT or another code): "
                        "coordinates are kept "
                        "as they are");
    }
    return crs;
}

}  // namespace

bool is_landxml_path(std::string_view path) {
    return base::text::is_valid_utf8(file_name_of(path)) && name_extension(path) == "landxml";
}

bool is_landxml_text(std::string_view text) {
    return base::text::cut_at_char_boundary(text, 4096).find("<LandXML") != std::string_view::npos;
}

std::optional<PointText> parse_point_text(std::string_view text) {
    // Only the first three numbers are kept; the rest need only be numbers.
    std::array<double, 3> first{};
    std::size_t count = 0;
    const bool all = xml::for_each_white_space_piece(text, [&](std::string_view piece) {
        const std::optional<double> v = base::parse_f64(piece);
        // A piece that isn't a number ends the walk and refuses the whole text. Pieces past the
        // third are tested too, so "1 2 3 x" is refused while "1 2 3 4" is accepted.
        if (!v) return false;
        if (count < first.size()) first[count] = *v;
        ++count;
        return true;
    });
    if (!all || count < 2) return std::nullopt;
    if (!std::isfinite(first[0]) || !std::isfinite(first[1])) return std::nullopt;
    // The text gives the northing first, so the two are swapped here: "500 200 12" becomes x =
    // 200, y = 500 and z = 12.
    PointText p{first[1], first[0], std::nullopt};
    // A third number that isn't finite costs only the elevation; the point itself is kept.
    if (count >= 3 && std::isfinite(first[2])) p.z = first[2];
    return p;
}

std::vector<geom::Coord> coord_geom_points(const XmlElement& coord_geom, const NamedPoints& named,
                                           std::uint64_t& skipped) {
    std::vector<geom::Coord> out;
    xml::for_each_child(coord_geom, [&](const XmlElement& piece) {
        const std::string_view kind = piece.name();
        if (kind != "Line" && kind != "Curve" && kind != "Spiral" && kind != "IrregularLine")
            return;
        // Only the two ends are taken, so a Curve or Spiral comes out as the straight chord
        // between them.
        for (std::string_view end : {"Start", "End"}) {
            const std::optional<XmlElement> at = xml::first_child(piece, end);
            if (!at) continue;
            std::optional<geom::Coord> c;
            const std::string own = at->text();
            // The element's own text comes first. When it isn't blank but doesn't parse, pntRef is
            // not tried and the end counts as skipped.
            if (!base::text::trim(own).empty()) {
                if (const std::optional<PointText> p = parse_point_text(own))
                    c = geom::Coord{p->x, p->y};
            } else if (const std::optional<std::string_view> ref = at->attr("pntRef")) {
                if (const auto it = named.find(*ref); it != named.end()) c = it->second;
            }
            if (!c) {
                ++skipped;
                continue;
            }
            // Adjoining pieces share an end: Lines A-B and B-C give A, B, B, C, and the second B
            // is dropped. Only the last kept point is compared, so an outline that returns to A
            // keeps its closing point.
            if (!out.empty() && out.back() == *c) continue;
            out.push_back(*c);
        }
    });
    return out;
}

base::Result<std::vector<OpenedLayer>> LandXmlReader::read(std::string_view path,
                                                           std::span<const std::uint8_t> bytes,
                                                           const std::optional<Crs>& crs) {
    // The file's stem begins each layer name, so "site.xml" gives "site points".
    const std::string base = file_stem(path).value_or("landxml");
    const std::string_view text = base::text::as_chars(bytes);
    if (!base::text::is_valid_utf8(text))
        return base::fail(std::string(path) + " is not UTF-8 text");
    auto doc = base::xml::parse_document(text, base::xml::XmlLimits{25'000'000, false});
    if (!doc) return base::fail(std::string(path) + ": " + doc.error());
    const XmlElement root = doc->root();
    // The quick test on the head matches the tag's text wherever it stands; here the root element
    // itself must bear the name.
    if (root.name() != "LandXML") return base::fail(std::string(path) + ": not a LandXML file");

    // The order of the sets is the order of the layers returned. The value lists given to
    // push_feature below must follow the field order declared here.
    std::array<Dataset, 4> sets = {
        Dataset(base + " points", geom::GeometryType::Point,
                {field("name", FieldType::Text), field("code", FieldType::Text),
                 field("desc", FieldType::Text), field("elevation", FieldType::Double)}),
        Dataset(base + " parcels", geom::GeometryType::Polygon,
                {field("name", FieldType::Text), field("area", FieldType::Double),
                 field("desc", FieldType::Text)}),
        Dataset(base + " alignments", geom::GeometryType::Polyline,
                {field("name", FieldType::Text), field("length", FieldType::Double),
                 field("staStart", FieldType::Double)}),
        Dataset(base + " surfaces", geom::GeometryType::Polygon,
                {field("surface", FieldType::Text), field("elevation", FieldType::Double)}),
    };
    Dataset& points = sets[0];
    Dataset& parcels = sets[1];
    Dataset& alignments = sets[2];
    Dataset& surfaces = sets[3];

    // One walk: the file's coordinate system, the points (whose names the
    // parcels and alignments refer to), and the elements read afterwards. The
    // open elements are kept on a stack, each with the Surface it lies in
    // (none = -1), so every element learns its nearest Surface in constant
    // time.
    std::optional<std::uint32_t> code;
    std::uint64_t skipped = 0;
    NamedPoints named;
    std::vector<XmlElement> parcel_elements;
    std::vector<XmlElement> alignment_elements;
    std::vector<SurfaceParts> surface_parts;
    // The popping loop stops at one entry, so the root stays at the bottom and there is a top to
    // read for every element.
    std::vector<std::pair<XmlElement, std::ptrdiff_t>> open{{root, -1}};
    for (const XmlElement& e : root.descendants()) {
        // The root is on the stack already; pushing it again would put it there twice.
        if (e == root) continue;
        // Popping until the parent is on top leaves just the ancestors of this element. After A >
        // B > C, a further child of A removes C and B first.
        const std::optional<XmlElement> parent = e.parent();
        while (open.size() > 1 && !(parent && open.back().first == *parent)) open.pop_back();
        // The surface is inherited from the parent. A nested Surface puts its own index in place
        // for its descendants, and elements after it get the outer one again, because their
        // parent's entry still holds it.
        std::ptrdiff_t surface = open.back().second;
        const std::string_view name = e.name();
        if (name == "CgPoint") {
            if (const std::optional<PointText> p = parse_point_text(e.text())) {
                // A point without a name still becomes a feature but can't be referred to. A
                // repeated name moves the reference to the later point, while both stay features.
                if (const std::optional<std::string_view> id = e.attr("name")) {
                    named.insert_or_assign(std::string(*id), geom::Coord{p->x, p->y});
                }
                points.push_feature(
                    geom::Geometry::point(p->x, p->y),
                    {attr_text(e, "name"), attr_text(e, "code"), attr_text(e, "desc"),
                     p->z ? Value::real(*p->z) : Value::null()});
            } else {
                ++skipped;
            }
        } else if (name == "Parcel") {
            parcel_elements.push_back(e);
        } else if (name == "Alignment") {
            alignment_elements.push_back(e);
        } else if (name == "Surface") {
            // An index is kept, not a pointer, because the vector may move its entries as it
            // grows. The size before the push is the place this Surface is about to take.
            surface = static_cast<std::ptrdiff_t>(surface_parts.size());
            surface_parts.push_back(SurfaceParts{e, {}, {}});
        } else if (name == "P" && surface >= 0) {
            // A P or F outside every Surface has index -1, matches no branch and is passed over
            // without being counted.
            surface_parts[static_cast<std::size_t>(surface)].points.push_back(e);
        } else if (name == "F" && surface >= 0) {
            // One face past the limit is enough to tell that there are more.
            std::vector<XmlElement>& faces = surface_parts[static_cast<std::size_t>(surface)].faces;
            // The test still passes with 2,000,000 faces held, so the list stops growing at
            // 2,000,001.
            if (faces.size() <= kMaxFacesPerSurface) faces.push_back(e);
        } else if (name == "CoordinateSystem" && !code) {
            // An element without a usable epsgCode leaves this empty, so a later CoordinateSystem
            // can still supply the code.
            code = epsg_code(e);
        }
        // Elements of every kind are pushed, since any of them may be the parent of the next one.
        open.emplace_back(e, surface);
    }

    std::vector<std::string> notes;
    // The choice waits for the end of the walk, because the CoordinateSystem may stand after the
    // elements it applies to.
    const std::optional<Crs> system = choose_crs(crs, code, notes);

    for (const XmlElement& parcel : parcel_elements) {
        const std::optional<XmlElement> cg = xml::first_child(parcel, "CoordGeom");
        // A parcel without a CoordGeom child has no outline to read; it is left out without being
        // counted as skipped.
        if (!cg) continue;
        std::vector<geom::Coord> ring = coord_geom_points(*cg, named, skipped);
        // The ring is closed before its size is tested: corners A, B, C become A, B, C, A and pass
        // with 4, while A, B becomes A, B, A and is skipped.
        if (!ring.empty() && ring.front() != ring.back()) ring.push_back(ring.front());
        if (ring.size() < 4) {
            // Ends that didn't resolve have already raised the count, so one parcel can add more
            // than 1.
            ++skipped;
            continue;
        }
        parcels.push_feature(
            one_ring(std::move(ring)),
            {attr_text(parcel, "name"), attr_number(parcel, "area"), attr_text(parcel, "desc")});
    }

    for (const XmlElement& alignment : alignment_elements) {
        const std::optional<XmlElement> cg = xml::first_child(alignment, "CoordGeom");
        if (!cg) continue;
        std::vector<geom::Coord> line = coord_geom_points(*cg, named, skipped);
        // A line is left open, so two points are enough here, where a ring needs four.
        if (line.size() < 2) {
            ++skipped;
            continue;
        }
        alignments.push_feature(geom::Geometry(geom::MultiLineString{{std::move(line)}}),
                                {attr_text(alignment, "name"), attr_number(alignment, "length"),
                                 attr_number(alignment, "staStart")});
    }

    for (const SurfaceParts& parts : surface_parts) read_surface(parts, surfaces, skipped, notes);
    surface_parts.clear();

    if (skipped != 0)
        notes.push_back(std::to_string(skipped) +
                        " points, faces or figures couldn't be read and were left out");

    // Longitude/latitude needs no conversion; every other system does.
    std::optional<CrsTransform> transform;
    if (system && system->kind() != CrsKind::LonLat) {
        base::Result<CrsTransform> made = CrsTransform::make(*system);
        // A system that is known but gives no transform fails the whole read, unlike an unknown
        // code, which only leaves a note.
        if (!made) return base::fail(std::move(made.error()));
        transform = std::move(*made);
    }

    std::vector<OpenedLayer> out;
    for (Dataset& set : sets) {
        if (set.feature_count() == 0) continue;
        const std::uint64_t failed =
            transform ? features_to_lonlat(set.features_mut(), *transform) : 0;
        OpenedLayer layer;
        // The notes and the skipped count concern the whole file, so the first layer delivered
        // carries them, whichever kind it is. They are moved out once, as the list is no longer
        // empty afterwards.
        if (out.empty()) {
            layer.read.warnings = std::move(notes);
            layer.read.skipped = static_cast<std::size_t>(skipped);
        }
        // A count above 0 needs a transform, and that is made only when a system was chosen, so
        // system holds a value here.
        if (failed != 0) {
            layer.read.warnings.push_back(std::to_string(failed) +
                                          " features couldn't be converted from " +
                                          system->code_text());
        }
        layer.read.dataset = std::move(set);
        out.push_back(std::move(layer));
    }
    if (out.empty())
        return base::fail(std::string(path) + ": no points, parcels, alignments or surfaces");
    return out;
}

}  // namespace orvella::data::landxml
