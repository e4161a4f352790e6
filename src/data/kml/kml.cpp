#include "data/kml/kml.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/io/paths.hpp"
#include "data/record_values.hpp"
#include "data/reader_rules.hpp"
#include "data/value_convert.hpp"
#include "data/xml_lookups.hpp"

namespace orvella::data::kml {

namespace {

using base::xml::XmlElement;
namespace dx = data::xml;

constexpr std::string_view kFixedFields[] = {"name", "description", "folder", "style"};

// Lets the tables be searched with a view, without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

bool is_archive(std::string_view path, std::span<const std::uint8_t> bytes) {
    if (name_extension(path) == "kmz") return true;
    return bytes.size() > 3 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 && bytes[3] == 0x04;
}

// "doc.kml" first, then the shallowest entries, then by name bytes.
bool prefer_entry(std::string_view a, std::string_view b) {
    const auto key = [](std::string_view n) {
        return std::tuple(!base::text::eq_ignore_ascii_case(n, "doc.kml"), std::count(n.begin(), n.end(), '/'), n);
    };
    return key(a) < key(b);
}

std::string folder_of(std::string_view entry_name) {
    const auto slash = entry_name.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(entry_name.substr(0, slash + 1));
}

// A finite number from a trimmed text, or none.
std::optional<double> finite_number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto v = base::parse_f64(*text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::optional<float> clamped_float(const std::optional<std::string>& text, float low, float high) {
    if (!text) return std::nullopt;
    const auto v = base::parse_f64(*text);
    if (!v) return std::nullopt;
    const auto f = static_cast<float>(*v);
    if (!std::isfinite(f)) return std::nullopt;
    return std::clamp(f, low, high);
}

// Equal texts exactly when the styles are equal (zero and negative zero are
// one width, as they compare equal).
std::string style_rendering(const Style& s) {
    std::string out;
    const auto colour = [&](const std::optional<std::uint32_t>& c) {
        out += c ? std::to_string(*c) : std::string("-");
        out += '|';
    };
    const auto number = [&](const std::optional<float>& f) {
        if (f) {
            std::array<char, 32> buf{};
            const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), *f + 0.0f);
            out.append(buf.data(), r.ptr);
        } else {
            out += '-';
        }
        out += '|';
    };
    colour(s.stroke);
    number(s.width);
    colour(s.fill);
    out += s.filled ? "1|" : "0|";
    out += s.outlined ? "1|" : "0|";
    colour(s.icon);
    number(s.scale);
    return out;
}

// The attributes of one placemark, shared by the records of its geometry kinds.
struct PlacemarkAttributes {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::string folder;
    std::optional<std::string> style;
    std::vector<TextPair> extended;
};

struct Gathered {
    std::vector<geom::Coord> points;
    std::vector<geom::Line> lines;
    std::vector<geom::Polygon> polygons;
};

enum class GeometryElement : std::uint8_t { Point, Line, Track, Polygon, Multi };

struct GeometryName {
    std::string_view name;
    GeometryElement kind;
};
constexpr GeometryName kGeometryNames[] = {
    {"Point", GeometryElement::Point},           {"LineString", GeometryElement::Line},
    {"LinearRing", GeometryElement::Line},       {"Track", GeometryElement::Track},
    {"Polygon", GeometryElement::Polygon},       {"MultiGeometry", GeometryElement::Multi},
    {"MultiTrack", GeometryElement::Multi},
};

std::vector<geom::Coord> coordinates_of(const XmlElement& e) {
    const auto c = dx::first_child(e, "coordinates");
    if (!c) return {};
    return parse_coordinates(dx::node_text(*c));
}

void read_geometry(const XmlElement& e, int depth, Gathered& out) {
    if (depth > kMaxNesting) return;
    const auto found = std::find_if(std::begin(kGeometryNames), std::end(kGeometryNames),
                                    [&](const GeometryName& g) { return g.name == e.name(); });
    if (found == std::end(kGeometryNames)) return;
    switch (found->kind) {
        case GeometryElement::Point: {
            const auto coords = coordinates_of(e);
            if (!coords.empty()) out.points.push_back(coords.front());
            break;
        }
        case GeometryElement::Line: {
            auto coords = coordinates_of(e);
            if (coords.size() >= 2) out.lines.push_back(std::move(coords));
            break;
        }
        case GeometryElement::Track: {
            geom::Line line;
            for (const XmlElement& c : e.children("coord"))
                if (const auto p = parse_track_coord(c)) line.push_back(*p);
            if (line.size() >= 2) out.lines.push_back(std::move(line));
            break;
        }
        case GeometryElement::Polygon: {
            const auto outer_boundary = dx::first_child(e, "outerBoundaryIs");
            if (!outer_boundary) break;
            auto outer = read_ring(*outer_boundary);
            if (!outer) break;
            geom::Polygon polygon;
            polygon.push_back(std::move(*outer));
            collect_inner_rings(e, polygon);
            out.polygons.push_back(std::move(polygon));
            break;
        }
        case GeometryElement::Multi:
            for (const XmlElement& c : e.children()) read_geometry(c, depth + 1, out);
            break;
    }
}

// The state of one read_document call.
class DocumentReader {
public:
    void read_styles(const XmlElement& root) {
        for (const XmlElement e : root.descendants()) {
            const auto id = e.attr("id");
            if (!id) continue;
            if (e.name() == "Style") {
                styles_[std::string(*id)] = read_style(e);
            } else if (e.name() == "StyleMap") {
                read_style_map(e, *id);
            }
        }
    }

    // The document node above the root element: the root element is its one child.
    void walk_document(const XmlElement& root) {
        std::vector<std::string> folders;
        visit_child(root, 0, folders);
    }

    // Hands the geometries over to the layers.
    std::vector<io::OpenedLayer> build(std::string_view path);

private:
    void read_style_map(const XmlElement& map, std::string_view id) {
        for (const XmlElement& pair : map.children("Pair")) {
            if (dx::child_text(pair, "key") != "normal") continue;
            if (auto url = dx::child_text(pair, "styleUrl")) {
                const auto hashes = url->find_first_not_of('#');
                style_maps_[std::string(id)] = hashes == std::string::npos ? std::string() : url->substr(hashes);
            } else if (const auto style = dx::first_child(pair, "Style")) {
                std::string key = "#" + std::string(id) + "-normal";
                styles_[key] = read_style(*style);
                style_maps_[std::string(id)] = std::move(key);
            }
            return;
        }
    }

    void walk(const XmlElement& node, int level, std::vector<std::string>& folders) {
        if (level > kMaxNesting) return;
        for (const XmlElement& child : node.children()) visit_child(child, level, folders);
    }

    void visit_child(const XmlElement& child, int level, std::vector<std::string>& folders) {
        const std::string_view n = child.name();
        if (n == "kml" || n == "Document") {
            walk(child, level + 1, folders);
        } else if (n == "Folder") {
            folders.push_back(dx::child_text(child, "name").value_or(std::string()));
            walk(child, level + 1, folders);
            folders.pop_back();
        } else if (n == "Placemark") {
            read_placemark(child, folders);
        }
    }

    std::optional<std::string> placemark_style(const XmlElement& placemark) {
        if (const auto inline_style = dx::first_child(placemark, "Style")) {
            Style style = read_style(*inline_style);
            const auto [at, fresh] = inline_numbers_.try_emplace(style_rendering(style), inline_numbers_.size());
            std::string key = "#inline-" + std::to_string(at->second + 1);
            styles_[key] = style;
            return key;
        }
        const auto url = dx::child_text(placemark, "styleUrl");
        if (!url || !url->starts_with('#')) return std::nullopt;
        std::string key = url->substr(1);
        for (int hop = 0; hop < kMaxStyleMapHops; ++hop) {
            const auto target = style_maps_.find(key);
            if (target == style_maps_.end()) break;
            key = target->second;
        }
        if (!styles_.contains(key)) return std::nullopt;
        return key;
    }

    std::vector<TextPair> extended_pairs(const XmlElement& placemark) {
        std::vector<TextPair> pairs;
        const auto data = dx::first_child(placemark, "ExtendedData");
        if (!data) return pairs;
        for (const XmlElement e : data->descendants()) {
            const bool simple = e.name() == "SimpleData";
            if (!simple && e.name() != "Data") continue;
            const auto name = e.attr("name");
            if (!name || base::text::trim(*name).empty()) continue;
            if (!extended_known_.contains(*name)) {
                if (extended_names_.size() >= kMaxExtendedNames) {
                    ++dropped_extended_;
                    continue;
                }
                extended_names_.emplace_back(*name);
                extended_known_.emplace(std::string(*name));
            }
            std::string value = simple ? dx::node_text(e) : dx::child_text(e, "value").value_or(std::string());
            pairs.emplace_back(std::string(*name), std::move(value));
        }
        return pairs;
    }

    void read_placemark(const XmlElement& placemark, const std::vector<std::string>& folders) {
        Gathered g;
        for (const XmlElement& c : placemark.children()) read_geometry(c, 0, g);
        // Attributes are read even for a placemark without geometry, so the
        // field list does not depend on which placemarks could be drawn.
        std::vector<TextPair> extended = extended_pairs(placemark);
        std::optional<std::string> style = placemark_style(placemark);
        if (g.points.empty() && g.lines.empty() && g.polygons.empty()) {
            ++skipped_;
            return;
        }
        std::string folder;
        for (const std::string& f : folder_names(folders)) {
            if (!folder.empty()) folder += " / ";
            folder += f;
        }
        const std::size_t index = placemarks_.size();
        placemarks_.push_back(PlacemarkAttributes{dx::child_text(placemark, "name"),
                                                  dx::child_text(placemark, "description"), std::move(folder),
                                                  std::move(style), std::move(extended)});
        // One record per geometry kind, in the order points, lines, polygons.
        const auto add = [&](geom::Geometry geometry) {
            geometries_.push_back(std::move(geometry));
            owners_.push_back(index);
        };
        if (g.points.size() == 1) add(geom::Geometry(geom::Point{g.points.front()}));
        if (g.points.size() > 1) add(geom::Geometry(geom::MultiPoint{std::move(g.points)}));
        if (!g.lines.empty()) add(geom::Geometry(geom::MultiLineString{std::move(g.lines)}));
        if (!g.polygons.empty()) add(geom::Geometry(geom::MultiPolygon{std::move(g.polygons)}));
    }

    std::unordered_map<std::string, Style, TextHash, std::equal_to<>> styles_;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> style_maps_;
    std::unordered_map<std::string, std::size_t> inline_numbers_;
    std::vector<std::string> extended_names_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> extended_known_;
    std::size_t dropped_extended_ = 0;
    std::size_t skipped_ = 0;
    std::vector<PlacemarkAttributes> placemarks_;
    // The records in document order: a geometry and the placemark it came from.
    std::vector<geom::Geometry> geometries_;
    std::vector<std::size_t> owners_;
};

std::vector<io::OpenedLayer> DocumentReader::build(std::string_view path) {
    const std::string base_name = file_stem(path).value_or(std::string("layer"));
    const std::vector<LayerKind> kinds = layer_kinds(geometries_);

    const std::vector<Field> fields = attribute_fields(extended_names_);
    std::vector<std::string> extended_fields;
    for (std::size_t i = std::size(kFixedFields); i < fields.size(); ++i) extended_fields.push_back(fields[i].name);

    const auto text_or_null = [](const std::optional<std::string>& t) {
        return t ? Value::text(*t) : Value::null();
    };
    std::vector<io::OpenedLayer> layers;
    for (const LayerKind& kind : kinds) {
        io::OpenedLayer layer;
        Dataset& ds = layer.read.dataset;
        ds = Dataset(kinds.size() == 1 ? base_name : base_name + " " + std::string(kind.word), kind.type, fields);
        std::vector<std::string> used_styles;
        std::unordered_set<std::string> seen_styles;
        for (std::size_t i = 0; i < geometries_.size(); ++i) {
            if (geometries_[i].layer_kind() != kind.type) continue;
            const PlacemarkAttributes& r = placemarks_[owners_[i]];
            std::vector<Value> values;
            values.reserve(fields.size());
            values.push_back(text_or_null(r.name));
            values.push_back(text_or_null(r.description));
            values.push_back(r.folder.empty() ? Value::null() : Value::text(r.folder));
            values.push_back(text_or_null(r.style));
            for (auto& v : extended_data_values(extended_fields, r.extended)) values.push_back(text_or_null(v));
            ds.push_feature(std::move(geometries_[i]), std::move(values));
            if (r.style && seen_styles.insert(*r.style).second) used_styles.push_back(*r.style);
        }
        io::infer_field_types(ds, kFixedFields);
        for (std::string& key : used_styles) {
            Style style = styles_.find(key)->second;
            layer.styles.push_back(StyleEntry{std::move(key), style});
        }
        if (layers.empty()) {
            layer.read.skipped = skipped_;
            if (skipped_ != 0)
                layer.read.warnings.push_back(base_name + ": " + std::to_string(skipped_) +
                                              " placemarks without a geometry Orvella draws were skipped");
            if (dropped_extended_ != 0)
                layer.read.warnings.push_back(base_name + ": extended data past " + std::to_string(kMaxExtendedNames) +
                                              " distinct names was left out");
        }
        layers.push_back(std::move(layer));
    }
    return layers;
}

// The parsed document of a file, with the archive it came from.
struct OpenedDocument {
    ChosenDocument chosen;
    base::xml::XmlDocument tree;
};

base::Result<OpenedDocument> open_document(std::string_view path, std::span<const std::uint8_t> bytes,
                                           bool keep_all_entries) {
    auto chosen = choose_document(path, bytes, keep_all_entries);
    if (!chosen) return base::fail(std::move(chosen.error()));
    // A bare file is read in place; only an archive entry needed a copy.
    const std::span<const std::uint8_t> doc = chosen->from_archive ? std::span<const std::uint8_t>(chosen->bytes) : bytes;
    const std::string_view text(reinterpret_cast<const char*>(doc.data()), doc.size());
    if (!base::text::is_valid_utf8(text)) return base::fail(std::string(path) + " is not UTF-8 text");
    auto tree = base::xml::parse_document(base::text::skip_boms(text),
                                          base::xml::XmlLimits{25'000'000, false});
    if (!tree) return base::fail(std::string(path) + ": " + tree.error());
    return OpenedDocument{std::move(*chosen), std::move(*tree)};
}

std::optional<GroundOverlay> read_overlay(const XmlElement& overlay, const ChosenDocument& chosen) {
    std::optional<std::string> href;
    std::optional<XmlElement> box;
    for (const XmlElement e : overlay.descendants()) {
        if (!href && e.name() == "Icon") href = dx::child_text(e, "href").value_or(std::string());
        if (!box && e.name() == "LatLonBox") box = e;
        if (href && box) break;
    }
    if (!href || href->empty() || !box) return std::nullopt;
    const auto north = finite_number(dx::child_text(*box, "north"));
    const auto south = finite_number(dx::child_text(*box, "south"));
    const auto east = finite_number(dx::child_text(*box, "east"));
    const auto west = finite_number(dx::child_text(*box, "west"));
    if (!north || !south || !east || !west) return std::nullopt;
    if (!(std::abs(*west) <= 180 && std::abs(*east) <= 180 && std::abs(*south) <= 90 && std::abs(*north) <= 90 &&
          *west < *east && *south < *north))
        return std::nullopt;
    GroundOverlay out;
    out.name = dx::child_text(overlay, "name").value_or(std::string("Ground overlay"));
    out.href = *href;
    out.north = *north;
    out.south = *south;
    out.east = *east;
    out.west = *west;
    out.rotation = finite_number(dx::child_text(*box, "rotation")).value_or(0.0);
    if (chosen.from_archive) {
        std::string_view h = out.href;
        while (h.starts_with("./")) h.remove_prefix(2);
        const std::string in_folder = chosen.folder + std::string(h);
        for (const zip::ZipMember& m : chosen.entries) {
            if (base::text::eq_ignore_ascii_case(m.name, in_folder) || base::text::eq_ignore_ascii_case(m.name, h)) {
                out.picture = m.bytes;
                break;
            }
        }
    }
    return out;
}

OverlayList overlays_of(const XmlElement& root, const ChosenDocument& chosen) {
    OverlayList out;
    std::size_t seen = 0;
    for (const XmlElement e : root.descendants()) {
        if (e.name() != "GroundOverlay") continue;
        if (++seen > kMaxOverlays) {
            ++out.left_out;
            continue;
        }
        if (auto o = read_overlay(e, chosen))
            out.overlays.push_back(std::move(*o));
        else
            ++out.left_out;
    }
    return out;
}

bool has_overlay(const XmlElement& root) {
    for (const XmlElement e : root.descendants())
        if (e.name() == "GroundOverlay") return true;
    return false;
}

}  // namespace

base::Result<ChosenDocument> choose_document(std::string_view path, std::span<const std::uint8_t> bytes,
                                             bool keep_all_entries) {
    ChosenDocument out;
    if (!is_archive(path, bytes)) return out;
    auto entries = keep_all_entries ? zip::read_all_entries(bytes, kKmzBudget) : zip::read_kml_entries(bytes, kKmzBudget);
    if (!entries) return base::fail(std::string(path) + ": " + entries.error());
    zip::ZipMember* best = nullptr;
    for (zip::ZipMember& m : *entries)
        if (zip::is_kml_member(m.name) && (!best || prefer_entry(m.name, best->name))) best = &m;
    if (!best) return base::fail(std::string(path) + ": no .kml document in the archive");
    out.from_archive = true;
    out.folder = folder_of(best->name);
    if (keep_all_entries) {
        out.bytes = best->bytes;
        out.entries = std::move(*entries);
    } else {
        out.bytes = std::move(best->bytes);
    }
    return out;
}

std::optional<std::uint32_t> parse_colour(std::string_view text) {
    while (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() < 8) return std::nullopt;
    std::string_view digits = text.substr(0, 8);
    // A leading plus sign takes one of the eight places.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

Style read_style(const XmlElement& style) {
    Style s;
    const auto colour = [](const XmlElement& e) -> std::optional<std::uint32_t> {
        const auto t = dx::child_text(e, "color");
        return t ? parse_colour(*t) : std::nullopt;
    };
    if (const auto line = dx::first_child(style, "LineStyle")) {
        s.stroke = colour(*line);
        s.width = clamped_float(dx::child_text(*line, "width"), 0.0f, 50.0f);
    }
    if (const auto poly = dx::first_child(style, "PolyStyle")) {
        s.fill = colour(*poly);
        s.filled = dx::child_text(*poly, "fill") != "0";
        s.outlined = dx::child_text(*poly, "outline") != "0";
    }
    if (const auto icon = dx::first_child(style, "IconStyle")) {
        s.icon = colour(*icon);
        s.scale = clamped_float(dx::child_text(*icon, "scale"), 0.1f, 10.0f);
    }
    return s;
}

std::vector<geom::Coord> parse_coordinates(std::string_view text) {
    std::vector<geom::Coord> out;
    for (const std::string_view piece : dx::white_space_pieces(text)) {
        const auto comma = piece.find(',');
        if (comma == std::string_view::npos) continue;
        const std::string_view rest = piece.substr(comma + 1);
        const auto x = base::parse_f64(base::text::trim(piece.substr(0, comma)));
        const auto y = base::parse_f64(base::text::trim(rest.substr(0, rest.find(','))));
        if (!x || !y || !(std::abs(*x) <= 180.0) || !(std::abs(*y) <= 90.0)) continue;
        out.push_back(geom::Coord{*x, *y});
    }
    return out;
}

std::optional<geom::Coord> parse_track_coord(const XmlElement& coord) {
    const std::string text = dx::node_text(coord);
    const auto pieces = dx::white_space_pieces(text);
    if (pieces.size() < 2) return std::nullopt;
    const auto x = base::parse_f64(pieces[0]);
    const auto y = base::parse_f64(pieces[1]);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    return geom::Coord{*x, *y};
}

std::optional<std::vector<geom::Coord>> read_ring(const XmlElement& boundary) {
    const auto ring = dx::first_child(boundary, "LinearRing");
    if (!ring) return std::nullopt;
    auto coords = coordinates_of(*ring);
    if (coords.size() < 3) return std::nullopt;
    return coords;
}

void collect_inner_rings(const XmlElement& polygon, std::vector<std::vector<geom::Coord>>& rings) {
    for (const XmlElement& inner : polygon.children("innerBoundaryIs"))
        if (auto ring = read_ring(inner)) rings.push_back(std::move(*ring));
}

std::vector<LayerKind> layer_kinds(std::span<const geom::Geometry> geometries) {
    static constexpr LayerKind kKinds[] = {
        {geom::GeometryType::Point, "points"},
        {geom::GeometryType::Polyline, "lines"},
        {geom::GeometryType::Polygon, "polygons"},
    };
    std::array<bool, std::size(kKinds)> present{};
    for (const geom::Geometry& g : geometries)
        for (std::size_t k = 0; k < std::size(kKinds); ++k) present[k] = present[k] || g.layer_kind() == kKinds[k].type;
    std::vector<LayerKind> out;
    for (std::size_t k = 0; k < std::size(kKinds); ++k)
        if (present[k]) out.push_back(kKinds[k]);
    return out;
}

std::vector<Field> attribute_fields(std::span<const std::string> extended_names) {
    std::vector<Field> fields;
    for (const std::string_view f : kFixedFields) fields.push_back(Field{std::string(f), FieldType::Text, std::nullopt});
    // Names are checked one at a time against the growing list, so two
    // extended names differing only in letter case make one field.
    for (const std::string& name : extended_names)
        for (std::string& fresh : new_field_names(std::span<const std::string>(&name, 1), fields))
            fields.push_back(Field{std::move(fresh), FieldType::Text, std::nullopt});
    return fields;
}

std::vector<std::string> folder_names(std::span<const std::string> names) {
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (!n.empty()) out.push_back(n);
    return out;
}

base::Result<std::vector<io::OpenedLayer>> read_document(std::string_view path, std::span<const std::uint8_t> bytes) {
    auto opened = open_document(path, bytes, false);
    if (!opened) return base::fail(std::move(opened.error()));
    const XmlElement root = opened->tree.root();
    DocumentReader reader;
    reader.read_styles(root);
    reader.walk_document(root);
    std::vector<io::OpenedLayer> layers = reader.build(path);
    if (layers.empty() || !has_overlay(root)) return layers;
    // The first layer also lists the document's ground overlays. Their
    // pictures need every archive entry; when those cannot all be read the
    // layers still stand and the pictures stay absent.
    ChosenDocument& chosen = opened->chosen;
    if (chosen.from_archive) {
        if (auto all = zip::read_all_entries(bytes, kKmzBudget))
            chosen.entries = std::move(*all);
        else
            chosen.from_archive = false;
    }
    layers.front().overlays = overlays_of(root, chosen).overlays;
    return layers;
}

base::Result<OverlayList> read_ground_overlays(std::string_view path, std::span<const std::uint8_t> bytes) {
    auto opened = open_document(path, bytes, true);
    if (!opened) return base::fail(std::move(opened.error()));
    return overlays_of(opened->tree.root(), opened->chosen);
}

}  // namespace orvella::data::kml
