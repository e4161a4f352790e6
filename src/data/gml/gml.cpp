#include "data/gml/gml.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/crs/reproject.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rules.hpp"
#include "data/value_convert.hpp"
#include "data/xml_lookups.hpp"
#include "geom/arcs.hpp"

namespace orvella::data::gml {

namespace {

using geom::Coord;
using geom::Geometry;

// Every OGC GML namespace URI (GML 2, 3.1, 3.2) begins with these 26 bytes.
constexpr std::string_view kGmlNamespacePrefix = "http://www.opengis.net/gml";

constexpr std::array<std::string_view, 13> kGeometryNames{
    "Box",          "Point",        "Curve",          "Polygon",    "Surface",
    "Envelope",     "MultiPoint",   "LineString",     "MultiCurve", "LinearRing",
    "MultiPolygon", "MultiSurface", "MultiLineString"};

constexpr std::array<std::string_view, 4> kMemberNames{"member", "members", "featureMember",
                                                       "featureMembers"};

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_gml(const XmlElement& e) {
    return e.ns().starts_with(kGmlNamespacePrefix);
}

bool is_member(const XmlElement& e) {
    return one_of(e.name(), kMemberNames);
}

// The GML elements inside `e` (not `e` itself) whose local name is one of
// `names`, outermost only: the inside of a match is not searched again, so an
// element nested in another of the names is read once, as part of it.
template <std::size_t N>
std::vector<XmlElement> gml_below(const XmlElement& e,
                                  const std::array<std::string_view, N>& names) {
    std::vector<XmlElement> out;
    const base::xml::XmlDescendants all = e.descendants();
    auto it = all.begin();
    ++it;
    while (it != all.end()) {
        const XmlElement d = *it;
        if (is_gml(d) && one_of(d.name(), names)) {
            out.push_back(d);
            it.skip_children();
        } else {
            ++it;
        }
    }
    return out;
}

// An unsigned 32-bit decimal integer with one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    auto v = base::parse_u64(text, true);
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// The dimension of the position texts of `e`: the nearest srsDimension
// attribute on it or its ancestors when that says 2, 3 or 4.
std::optional<std::size_t> declared_dimension(const XmlElement& e) {
    for (std::optional<XmlElement> at = e; at; at = at->parent()) {
        if (auto v = at->attr("srsDimension")) {
            auto d = base::parse_u64(*v, true);
            if (d && *d >= 2 && *d <= 4) return static_cast<std::size_t>(*d);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Appends the numbers of `text` to `out`; false at the first piece that is
// not a number.
bool append_numbers(std::string_view text, std::vector<double>& out) {
    return xml::for_each_white_space_piece(text, [&](std::string_view piece) {
        const auto v = base::parse_f64(piece);
        if (v) out.push_back(*v);
        return v.has_value();
    });
}

// The positions of a pos, posList, lowerCorner or upperCorner element.
bool append_position_text(const XmlElement& e, std::vector<Coord>& out) {
    // Reused between calls: a document's position lists are read one by one.
    thread_local std::vector<double> numbers;
    numbers.clear();
    // The usual single run of text is read where it lies; several runs (text
    // around a comment) are joined first.
    const std::optional<std::string_view> run = e.text_view();
    const bool ok = run ? append_numbers(*run, numbers) : append_numbers(e.text(), numbers);
    if (!ok) return false;
    if (numbers.empty()) return true;
    std::size_t d = 2;
    if (auto declared = declared_dimension(e)) {
        d = *declared;
    } else if (e.name() != "posList" && numbers.size() >= 2 && numbers.size() <= 4) {
        d = numbers.size();
    }
    if (numbers.size() % d != 0) return false;
    out.reserve(out.size() + numbers.size() / d);
    for (std::size_t i = 0; i < numbers.size(); i += d)
        out.push_back(Coord{numbers[i], numbers[i + 1]});
    return true;
}

// Calls `tuple` with each piece of `text` cut at every character of
// `separators`; false as soon as `tuple` does.
template <class Tuple>
bool for_each_cut(std::string_view text, std::string_view separators, Tuple&& tuple) {
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto step = base::text::decode_one(text.substr(at));
        if (step.valid && separators.find(text.substr(at, step.len)) != std::string_view::npos) {
            if (!tuple(text.substr(start, at - start))) return false;
            start = at + step.len;
        }
        at += step.len;
    }
    return tuple(text.substr(start));
}

// The positions of an older-style coordinates element.
bool append_coordinates(const XmlElement& e, std::vector<Coord>& out) {
    const std::string_view cs = e.attr("cs").value_or(",");
    const std::string_view ts = e.attr("ts").value_or(" ");
    const std::optional<std::string_view> run = e.text_view();
    const std::string joined = run ? std::string() : e.text();
    const std::string_view text = run ? *run : std::string_view(joined);
    auto take = [&](std::string_view tuple) {
        tuple = base::text::trim(tuple);
        if (tuple.empty()) return true;
        auto numbers = tuple_numbers(tuple, cs);
        if (!numbers || numbers->size() < 2) return false;
        out.push_back(Coord{(*numbers)[0], (*numbers)[1]});
        return true;
    };
    // A single blank stands for any white space, as in the default.
    if (ts == " ") return xml::for_each_white_space_piece(text, take);
    return for_each_cut(text, ts, take);
}

// A Box or Envelope as a one-ring polygon; none without width or height.
std::optional<Geometry> read_box(const XmlElement& g) {
    auto p = read_positions(g);
    if (!p || p->size() < 2) return std::nullopt;
    const double min_x = (*p)[0].x, min_y = (*p)[0].y, max_x = (*p)[1].x, max_y = (*p)[1].y;
    if (!(max_x > min_x) || !(max_y > min_y)) return std::nullopt;
    geom::Ring ring{{min_x, min_y}, {max_x, min_y}, {max_x, max_y}, {min_x, max_y}, {min_x, min_y}};
    return Geometry(geom::MultiPolygon{{geom::Polygon{std::move(ring)}}});
}

// The geometry of a GML geometry element, or none when it is unreadable;
// the arcs drawn as straight segments are counted in `arcs`.
std::optional<Geometry> read_geometry(const XmlElement& g, std::uint64_t* arcs) {
    static constexpr std::array<std::string_view, 1> kPoint{"Point"};
    static constexpr std::array<std::string_view, 2> kLines{"LineString", "Curve"};
    static constexpr std::array<std::string_view, 2> kPolygons{"Polygon", "PolygonPatch"};
    static constexpr std::array<std::string_view, 3> kSingleLines{"LineString", "Curve",
                                                                  "LinearRing"};
    static constexpr std::array<std::string_view, 2> kMultiLines{"MultiCurve", "MultiLineString"};
    static constexpr std::array<std::string_view, 3> kMultiPolygons{"Surface", "MultiSurface",
                                                                    "MultiPolygon"};
    const std::string_view name = g.name();
    if (name == "Point") {
        auto p = read_positions(g);
        if (!p || p->empty()) return std::nullopt;
        return Geometry(geom::Point{p->front()});
    }
    if (one_of(name, kSingleLines)) {
        // A LinearRing standing alone stays an open line.
        auto p = read_positions(g, arcs);
        if (!p || p->size() < 2) return std::nullopt;
        geom::MultiLineString line;
        line.lines.push_back(std::move(*p));  // moved: a braced list would copy it
        return Geometry(std::move(line));
    }
    if (name == "Polygon") {
        auto polygon = read_polygon(g, arcs);
        if (!polygon) return std::nullopt;
        geom::MultiPolygon area;
        area.polygons.push_back(std::move(*polygon));  // moved: a braced list would copy it
        return Geometry(std::move(area));
    }
    if (name == "Box" || name == "Envelope") return read_box(g);
    if (name == "MultiPoint") {
        auto points = member_points(gml_below(g, kPoint));
        if (points.empty()) return std::nullopt;
        return Geometry(geom::MultiPoint{std::move(points)});
    }
    if (one_of(name, kMultiLines)) {
        auto lines = member_lines(gml_below(g, kLines), arcs);
        if (lines.empty()) return std::nullopt;
        return Geometry(geom::MultiLineString{std::move(lines)});
    }
    if (one_of(name, kMultiPolygons)) {
        auto polygons = member_polygons(gml_below(g, kPolygons), arcs);
        if (polygons.empty()) return std::nullopt;
        return Geometry(geom::MultiPolygon{std::move(polygons)});
    }
    return std::nullopt;
}

// A resolved srsName: the system, and whether its positions come latitude first.
struct DocumentCrs {
    Crs crs;
    bool swap = false;
};

// What an srsName says: a system, or none when it can't be resolved.
std::optional<DocumentCrs> resolve_srs_name(std::string_view value) {
    const std::string_view trimmed = base::text::trim(value);
    const std::string upper = base::text::ascii_uppercase(trimmed);
    if (upper.ends_with("CRS84")) return DocumentCrs{Crs::lonlat(), false};
    const std::size_t cut = trimmed.find_last_of(":/#");
    const std::string_view tail =
        base::text::trim(cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1));
    auto code = parse_u32(tail);
    if (!code) return std::nullopt;
    auto crs = Crs::from_code(*code);
    if (!crs) return std::nullopt;
    // Systems named in URN form or by their OGC definition address list their
    // axes in the authority's order: latitude first for geographic ones.
    const bool authority_order =
        upper.starts_with("URN:") || upper.find("OPENGIS.NET/DEF/CRS") != std::string::npos;
    return DocumentCrs{*crs, authority_order && crs->is_geographic()};
}

// One feature as read: its geometry and its property texts by the type's
// slots (a slot a feature never filled is absent or none).
struct Feature {
    std::optional<Geometry> geometry;
    std::vector<std::optional<std::string>> values;
};

// The identifier's slot, which every type has from the start: a property
// named "gml_id" is kept even past the field limit, in case an identifier
// attribute later makes it a field.
constexpr std::size_t kIdSlot = 0;

struct FeatureType {
    std::string name;
    // Field names in field order, and each one's slot.
    std::vector<std::string> fields;
    std::vector<std::size_t> field_slots;
    std::map<std::string, std::size_t, std::less<>> slot_of{{"gml_id", kIdSlot}};
    std::size_t slot_count = 1;
    bool id_is_field = false;
    std::vector<Feature> features;
};

// What a property element of a feature holds: the GML geometry element
// directly inside it (the first one of a kind this reader takes), and whether
// any GML element is directly inside it at all.
struct PropertyContent {
    std::optional<XmlElement> geometry;
    bool gml_inside = false;
};

PropertyContent property_content(const XmlElement& property) {
    PropertyContent out;
    xml::for_each_child(property, [&](const XmlElement& inner) {
        if (out.geometry || !is_gml(inner)) return;
        out.gml_inside = true;
        if (one_of(inner.name(), kGeometryNames)) out.geometry = inner;
    });
    return out;
}

// Whether a child of a feature is its bounding box, never a property.
bool is_bounded_by(const XmlElement& c) {
    return is_gml(c) && c.name() == "boundedBy";
}

// A feature's geometry: the first of its property geometries that reads, and
// which one that was (counting property geometries from 0), or -1 when none
// did. It only reads the tree, so the features of a document are read side by
// side; the rest of the feature is read in document order.
struct FeatureGeometry {
    std::optional<Geometry> geometry;
    int taken = -1;
    bool curved = false;  // arcs of the geometry taken were linearised
};

FeatureGeometry read_feature_geometry(const XmlElement& element) {
    FeatureGeometry out;
    int ordinal = 0;
    xml::for_each_child(element, [&](const XmlElement& c) {
        if (out.geometry || is_bounded_by(c)) return;
        const PropertyContent content = property_content(c);
        if (!content.geometry) return;
        std::uint64_t arcs = 0;
        if (auto geometry = read_geometry(*content.geometry, &arcs)) {
            out.geometry = std::move(geometry);
            out.taken = ordinal;
            out.curved = arcs > 0;
        }
        ++ordinal;
    });
    return out;
}

class Reader {
  public:
    void read_feature(const XmlElement& element, FeatureGeometry read);
    base::Result<std::vector<OpenedLayer>> finish(std::string_view base_name);

  private:
    void note_srs_name(const XmlElement& g);
    // The slot a property of this name is kept in, or none when its values
    // are not kept (a new name past the field limit).
    static std::optional<std::size_t> property_slot(FeatureType& type, std::string_view name);

    std::vector<FeatureType> types_;
    std::map<std::string, std::size_t, std::less<>> type_index_;
    std::optional<DocumentCrs> document_crs_;
    std::optional<std::string> unresolved_srs_;
    std::optional<std::string> last_srs_name_;
    std::uint64_t unreadable_ = 0;
    std::uint64_t left_out_ = 0;
    std::uint64_t curved_ = 0;  // features whose arcs were linearised
};

void Reader::note_srs_name(const XmlElement& g) {
    for (const XmlElement e : g.descendants()) {
        auto v = e.attr("srsName");
        if (!v) continue;
        // Documents repeat one srsName on every geometry: the same text as
        // last time has had its effect already.
        if (last_srs_name_ && *v == *last_srs_name_) return;
        last_srs_name_ = std::string(*v);
        if (auto resolved = resolve_srs_name(*v)) {
            if (!document_crs_) document_crs_ = *resolved;
        } else {
            unresolved_srs_ = std::string(*v);
        }
        return;
    }
}

std::optional<std::size_t> Reader::property_slot(FeatureType& type, std::string_view name) {
    const auto found = type.slot_of.find(name);
    if (found != type.slot_of.end()) {
        if (found->second == kIdSlot && !type.id_is_field && type.fields.size() < kMaxFields) {
            type.id_is_field = true;
            type.fields.emplace_back(name);
            type.field_slots.push_back(kIdSlot);
        }
        return found->second;
    }
    if (type.fields.size() >= kMaxFields) return std::nullopt;
    const std::size_t slot = type.slot_count++;
    type.slot_of.emplace(std::string(name), slot);
    type.fields.emplace_back(name);
    type.field_slots.push_back(slot);
    return slot;
}

void Reader::read_feature(const XmlElement& element, FeatureGeometry read) {
    const std::string_view type_name = element.name();
    auto found = type_index_.find(type_name);
    if (found == type_index_.end()) {
        if (types_.size() >= kMaxFeatureTypes) {
            ++left_out_;
            return;
        }
        found = type_index_.emplace(std::string(type_name), types_.size()).first;
        types_.push_back(FeatureType{});
        types_.back().name = std::string(type_name);
    }
    FeatureType& type = types_[found->second];
    Feature feature;
    feature.values.reserve(type.slot_count);
    auto put = [&](std::size_t slot, std::string value) {
        if (feature.values.size() <= slot) feature.values.resize(slot + 1);
        feature.values[slot] = std::move(value);  // the last of same-named properties wins
    };

    for (std::size_t i = 0; i < element.attribute_count(); ++i) {
        const auto a = element.attribute(i);
        if (a.name == "fid" || a.name == "id") {
            if (!type.id_is_field) {
                type.id_is_field = true;
                type.fields.insert(type.fields.begin(), "gml_id");
                type.field_slots.insert(type.field_slots.begin(), kIdSlot);
            }
            put(kIdSlot, std::string(a.value));
            break;
        }
    }

    bool geometry_present = false;
    int ordinal = 0;
    xml::for_each_child(element, [&](const XmlElement& c) {
        if (is_bounded_by(c)) return;
        const PropertyContent content = property_content(c);
        if (content.geometry) {
            if (feature.geometry) return;  // the first readable geometry wins
            note_srs_name(*content.geometry);
            if (ordinal++ == read.taken) {
                feature.geometry = std::move(read.geometry);
                if (read.curved) ++curved_;
            } else {
                geometry_present = true;
            }
            return;
        }
        if (content.gml_inside) {
            // GML content this reader doesn't take (a Solid, a TopoSurface ...).
            if (!feature.geometry) geometry_present = true;
            return;
        }
        if (const auto slot = property_slot(type, c.name())) put(*slot, xml::node_text(c));
    });
    if (!feature.geometry && geometry_present) ++unreadable_;
    type.features.push_back(std::move(feature));
}

bool outside_lonlat(const std::vector<Feature>& features) {
    for (const Feature& f : features) {
        if (!f.geometry) continue;
        const geom::Extent e = f.geometry->extent();
        if (e.max_x > 180.0 || e.max_y > 90.0 || e.min_x < -180.0 || e.min_y < -90.0) return true;
    }
    return false;
}

base::Result<std::vector<OpenedLayer>> Reader::finish(std::string_view base_name) {
    if (document_crs_) {
        std::optional<CrsTransform> transform;
        if (document_crs_->crs.kind() != CrsKind::LonLat) {
            auto made = CrsTransform::make(document_crs_->crs);
            if (!made) return base::fail(made.error());
            transform = std::move(*made);
        }
        const CrsTransform* t = transform ? &*transform : nullptr;
        for (FeatureType& type : types_)
            for (Feature& f : type.features)
                if (f.geometry)
                    f.geometry = geometry_to_lonlat_axis_ordered(std::move(*f.geometry),
                                                                 document_crs_->swap, t);
    }

    std::vector<OpenedLayer> layers;
    layers.reserve(types_.size());
    for (FeatureType& type : types_) {
        OpenedLayer layer;
        Dataset& ds = layer.read.dataset;
        ds.name =
            types_.size() == 1 ? std::string(base_name) : std::string(base_name) + " " + type.name;
        ds.fields.reserve(type.fields.size());
        for (std::size_t i = 0; i < type.fields.size(); ++i) {
            const std::size_t slot = type.field_slots[i];
            io::FieldTypeGuess guess;
            for (const Feature& f : type.features)
                if (slot < f.values.size() && f.values[slot] && !guess.see(*f.values[slot])) break;
            ds.fields.push_back(Field{type.fields[i], guess.result(), std::nullopt});
        }
        ds.geometry_type = majority_layer_kind(type.features);
        const bool outside = !document_crs_ && outside_lonlat(type.features);
        for (Feature& f : type.features) {
            std::vector<Value> values;
            values.reserve(ds.fields.size());
            for (std::size_t i = 0; i < ds.fields.size(); ++i) {
                const std::size_t slot = type.field_slots[i];
                const bool present = slot < f.values.size() && f.values[slot];
                values.push_back(present ? Value::parse_typed(*f.values[slot], ds.fields[i].ty)
                                         : Value::null());
            }
            ds.push_feature(std::move(f.geometry), std::move(values));
            f = Feature{};  // its texts are no longer needed
        }
        if (layers.empty()) {
            if (unreadable_ > 0)
                layer.read.warnings.push_back(std::to_string(unreadable_) +
                                              " features had geometry that couldn't be read");
            if (left_out_ > 0)
                layer.read.warnings.push_back(
                    std::to_string(left_out_) + " features of more than " +
                    std::to_string(kMaxFeatureTypes) + " feature types were left out");
            if (curved_ > 0) layer.read.warnings.push_back(io::linearised_note(curved_));
            if (unresolved_srs_)
                layer.read.warnings.push_back("unknown coordinate system '" +
                                              base::text::quoted_prefix(*unresolved_srs_) +
                                              "': coordinates are read as they are");
            layer.read.skipped = static_cast<std::size_t>(unreadable_);
        }
        if (outside)
            layer.read.warnings.push_back(
                "the GML doesn't say its coordinate system (srsName) and its coordinates aren't "
                "longitude/latitude");
        layers.push_back(std::move(layer));
    }
    return layers;
}

}  // namespace

bool is_geometry_element(const XmlElement& element) {
    return is_gml(element) && one_of(element.name(), kGeometryNames);
}

std::vector<XmlElement> feature_elements(const XmlElement& root) {
    // A member inside another member is no member, and its children are no
    // features: the walk takes the outermost members and passes over their insides.
    std::vector<XmlElement> out;
    const base::xml::XmlDescendants all = root.descendants();
    auto it = all.begin();
    while (it != all.end()) {
        const XmlElement e = *it;
        if (!is_member(e)) {
            ++it;
            continue;
        }
        xml::for_each_child(e, [&](const XmlElement& c) {
            if (!is_geometry_element(c)) out.push_back(c);
        });
        it.skip_children();
    }
    return out;
}

std::optional<std::vector<double>> tuple_numbers(std::string_view text,
                                                 std::string_view separator) {
    std::vector<double> out;
    auto take = [&](std::string_view piece) {
        auto v = base::parse_f64(base::text::trim(piece));
        if (!v) return false;
        out.push_back(*v);
        return true;
    };
    if (separator.empty()) {
        if (!take(text)) return std::nullopt;
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (!take(text.substr(start,
                              at == std::string_view::npos ? std::string_view::npos : at - start)))
            return std::nullopt;
        if (at == std::string_view::npos) break;
        start = at + separator.size();
    }
    return out;
}

namespace {

// The number held by the first child of `e` named `name` (radius, startAngle, ...).
std::optional<double> child_value(const XmlElement& e, std::string_view name) {
    auto child = xml::first_child(e, name);
    if (!child) return std::nullopt;
    auto v = base::parse_f64(base::text::trim(xml::node_text(*child)));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// The positions of an arc element (Arc, ArcString, Circle, ArcByCenterPoint,
// CircleByCenterPoint) drawn as straight segments and appended to `out`; a
// position the previous piece ended at is kept once. False when the element
// does not describe an arc.
bool append_arc(const XmlElement& e, std::vector<Coord>& out) {
    const std::string_view name = e.name();
    auto p = read_positions(e);
    if (!p) return false;
    if (name == "Arc" || name == "ArcString") return geom::linearise_arc_chain(*p, out);
    if (name == "Circle")
        return p->size() == 3 && geom::linearise_circle((*p)[0], (*p)[1], (*p)[2], out);
    // By centre point: the centre, a radius and, for an arc, its start and end
    // angles in degrees, turning anticlockwise from start to end.
    const auto radius = child_value(e, "radius");
    if (p->size() != 1 || !radius || !(*radius > 0)) return false;
    const Coord centre = p->front();
    const auto at = [&](double degrees) {
        const double t = degrees * std::numbers::pi / 180.0;
        return Coord{centre.x + *radius * std::cos(t), centre.y + *radius * std::sin(t)};
    };
    // A whole circle starts on the west, as GDAL draws it.
    double start = 180.0, end = 540.0;
    if (name == "ArcByCenterPoint") {
        const auto s = child_value(e, "startAngle"), f = child_value(e, "endAngle");
        if (!s || !f) return false;
        start = *s;
        end = *f;
    }
    if (std::abs(end - start) >= 360.0) {
        geom::linearise_arc(at(start), at(start + 180.0), at(start), out);
    } else {
        geom::linearise_arc(at(start), at((start + end) / 2.0), at(end), out);
    }
    return true;
}

constexpr std::array<std::string_view, 5> kArcNames{"Arc", "ArcString", "Circle",
                                                    "ArcByCenterPoint", "CircleByCenterPoint"};

}  // namespace

std::optional<std::vector<Coord>> read_positions(const XmlElement& element, std::uint64_t* arcs) {
    static constexpr std::array<std::string_view, 4> kPositionTexts{"pos", "posList", "lowerCorner",
                                                                    "upperCorner"};
    std::vector<Coord> out;
    const base::xml::XmlDescendants all = element.descendants();
    for (auto it = all.begin(); it != all.end();) {
        const XmlElement e = *it;
        if (!is_gml(e)) {
            ++it;
            continue;
        }
        const std::string_view name = e.name();
        bool ok = true;
        if (e != element && one_of(name, kArcNames)) {
            // An arc inside a curve, a ring or a patch: its positions are
            // control points, not vertices.
            ok = append_arc(e, out);
            if (ok && arcs) ++*arcs;
            it.skip_children();
        } else {
            if (one_of(name, kPositionTexts)) {
                ok = append_position_text(e, out);
            } else if (name == "coordinates") {
                ok = append_coordinates(e, out);
            } else if (name == "coord") {
                auto x = child_number(e, "X");
                auto y = child_number(e, "Y");
                ok = x && y;
                if (ok) out.push_back(Coord{*x, *y});
            }
            ++it;
        }
        if (!ok) return std::nullopt;
    }
    for (const Coord& c : out)
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
    return out;
}

std::optional<geom::Ring> read_ring(const XmlElement& element, std::uint64_t* arcs) {
    auto ring = read_positions(element, arcs);
    if (!ring) return std::nullopt;
    if (!ring->empty() && (ring->back().x != ring->front().x || ring->back().y != ring->front().y))
        ring->push_back(ring->front());
    if (ring->size() <= 3) return std::nullopt;
    return ring;
}

std::optional<geom::Polygon> read_polygon(const XmlElement& element, std::uint64_t* arcs) {
    static constexpr std::array<std::string_view, 4> kRings{"exterior", "outerBoundaryIs",
                                                            "interior", "innerBoundaryIs"};
    geom::Polygon polygon;
    std::vector<XmlElement> holes;
    for (const XmlElement e : gml_below(element, kRings)) {
        const std::string_view name = e.name();
        if (name == "interior" || name == "innerBoundaryIs") {
            holes.push_back(e);
        } else if (polygon.empty()) {
            // Only the first readable outer ring is the shell; further ones are dropped.
            if (auto ring = read_ring(e, arcs)) polygon.push_back(std::move(*ring));
        }
    }
    if (polygon.empty()) return std::nullopt;
    for (const XmlElement& e : holes)
        if (auto ring = read_ring(e, arcs)) polygon.push_back(std::move(*ring));
    return polygon;
}

std::optional<double> child_number(const XmlElement& element, std::string_view letter) {
    auto child = xml::first_child(element, letter);
    if (!child) return std::nullopt;
    return base::parse_f64(xml::node_text(*child));
}

std::vector<Coord> member_points(std::span<const XmlElement> points) {
    std::vector<Coord> out;
    for (const XmlElement& p : points) {
        auto positions = read_positions(p);
        if (positions && !positions->empty()) out.push_back(positions->front());
    }
    return out;
}

std::vector<geom::Line> member_lines(std::span<const XmlElement> lines, std::uint64_t* arcs) {
    std::vector<geom::Line> out;
    for (const XmlElement& l : lines) {
        auto positions = read_positions(l, arcs);
        if (positions && positions->size() >= 2) out.push_back(std::move(*positions));
    }
    return out;
}

std::vector<geom::Polygon> member_polygons(std::span<const XmlElement> polygons,
                                           std::uint64_t* arcs) {
    std::vector<geom::Polygon> out;
    for (const XmlElement& p : polygons)
        if (auto polygon = read_polygon(p, arcs)) out.push_back(std::move(*polygon));
    return out;
}

base::Result<std::vector<OpenedLayer>> read(std::string_view path,
                                            std::span<const std::uint8_t> bytes) {
    const std::string_view text = base::text::as_chars(bytes);
    if (!base::text::is_valid_utf8(text))
        return base::fail(std::string(path) + " is not UTF-8 text");
    Reader reader;
    {
        // The reader keeps its own copies of what it takes, so the tree is gone
        // before the layers are built.
        auto doc = base::xml::parse_document(text, base::xml::XmlLimits{kMaxNodes, false});
        if (!doc) return base::fail(std::string(path) + ": " + doc.error());
        const std::vector<XmlElement> features = feature_elements(doc->root());
        if (features.empty())
            return base::fail(std::string(path) +
                              ": no features (featureMember elements) in the GML");
        // Geometries are most of the work and depend on nothing but their own
        // elements: they are read in parallel, the rest in document order.
        std::vector<FeatureGeometry> geometries(features.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, features.size(), 128),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i)
                                  geometries[i] = read_feature_geometry(features[i]);
                          });
        for (std::size_t i = 0; i < features.size(); ++i) {
            reader.read_feature(features[i], std::move(geometries[i]));
            geometries[i] = {};
        }
    }
    return reader.finish(file_stem(path).value_or("gml"));
}

}  // namespace orvella::data::gml
