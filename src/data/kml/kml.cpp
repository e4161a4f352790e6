#include "data/kml/kml.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/numparse.hpp"
#include "base/string_hash.hpp"
#include "base/text.hpp"
#include "data/read/limits.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rules.hpp"
#include "data/record_values.hpp"
#include "data/value_convert.hpp"
#include "data/xml_lookups.hpp"

namespace orvella::data::kml {

namespace {

using base::xml::XmlElement;
namespace dx = data::xml;

constexpr std::string_view kFixedFields[] = {"name", "description", "folder", "style"};

bool is_archive(std::string_view path, std::span<const std::uint8_t> bytes) {
    if (name_extension(path) == "kmz") return true;
    return bytes.size() > 3 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 &&
           bytes[3] == 0x04;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Element names cannot be written with references, so a text without this
// word holds no ground overlay.
bool names_ground_overlay(std::string_view text) {
    return text.find("GroundOverlay") != std::string_view::npos;
}

// "doc.kml" first, then the shallowest entries, then by name bytes.
bool prefer_entry(std::string_view a, std::string_view b) {
    const auto key = [](std::string_view n) {
        return std::tuple(!base::text::eq_ignore_ascii_case(n, "doc.kml"),
                          std::count(n.begin(), n.end(), '/'), n);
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

constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);

// The attributes of one placemark, shared by the records of its geometry kinds.
// Texts inherited from elsewhere in the document (the folder path, the style
// key) are held once and referred to.
struct PlacemarkAttributes {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::size_t folder = kNoFolder;      // into the joined folder texts
    const std::string* style = nullptr;  // a key of the style table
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
    {"Point", GeometryElement::Point},      {"LineString", GeometryElement::Line},
    {"LinearRing", GeometryElement::Line},  {"Track", GeometryElement::Track},
    {"Polygon", GeometryElement::Polygon},  {"MultiGeometry", GeometryElement::Multi},
    {"MultiTrack", GeometryElement::Multi},
};

std::vector<geom::Coord> coordinates_of(const XmlElement& e) {
    const auto c = dx::first_child(e, "coordinates");
    if (!c) return {};
    // The pieces are split at white space, so the text needs no trimming.
    if (const auto one = c->text_view()) return parse_coordinates(*one);
    return parse_coordinates(c->text());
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
            dx::for_each_child(e, [&](const XmlElement& c) { read_geometry(c, depth + 1, out); });
            break;
    }
}

// The state of one read_document call.
class DocumentReader {
  public:
    explicit DocumentReader(std::uint64_t input_bytes) : copied_(input_bytes) {}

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
    void walk_document(const XmlElement& root) { visit_child(root, 0); }

    // The message naming the copied-text limit when the features would pass it.
    std::optional<std::string> failure() const {
        if (!over_limit_) return std::nullopt;
        return copied_.error();
    }

    // Hands the geometries over to the layers.
    std::vector<OpenedLayer> build(std::string_view path);

    // What the document left out, as the first layer's notes tell it
    // (without the layer's name in front).
    std::vector<std::string> left_out() const {
        std::vector<std::string> notes;
        if (skipped_ != 0)
            notes.push_back(std::to_string(skipped_) +
                            " placemarks without a geometry Orvella draws were skipped");
        if (dropped_extended_ != 0)
            notes.push_back("extended data past " + std::to_string(kMaxExtendedNames) +
                            " distinct names was left out");
        return notes;
    }

  private:
    void read_style_map(const XmlElement& map, std::string_view id) {
        for (const XmlElement& pair : map.children("Pair")) {
            if (dx::child_text(pair, "key") != "normal") continue;
            if (auto url = dx::child_text(pair, "styleUrl")) {
                const auto hashes = url->find_first_not_of('#');
                style_maps_[std::string(id)] =
                    hashes == std::string::npos ? std::string() : url->substr(hashes);
            } else if (const auto style = dx::first_child(pair, "Style")) {
                std::string key = "#" + std::string(id) + "-normal";
                styles_[key] = read_style(*style);
                style_maps_[std::string(id)] = std::move(key);
            }
            return;
        }
    }

    void walk(const XmlElement& node, int level) {
        if (level > kMaxNesting) return;
        dx::for_each_child(node, [&](const XmlElement& child) {
            if (!over_limit_) visit_child(child, level);
        });
    }

    void visit_child(const XmlElement& child, int level) {
        const std::string_view n = child.name();
        if (n == "kml" || n == "Document") {
            walk(child, level + 1);
        } else if (n == "Folder") {
            folders_.push_back(dx::child_text(child, "name").value_or(std::string()));
            joined_.push_back(std::nullopt);
            walk(child, level + 1);
            folders_.pop_back();
            joined_.pop_back();
        } else if (n == "Placemark") {
            read_placemark(child);
        }
    }

    // The joined names of the open folders (empty ones left out), made once
    // per folder and shared by its placemarks; kNoFolder when all are empty.
    std::size_t current_folder() {
        if (folders_.empty()) return kNoFolder;
        std::optional<std::size_t>& top = joined_.back();
        if (top) return *top;
        std::string joined;
        for (const std::string& f : folder_names(folders_)) {
            if (!joined.empty()) joined += " / ";
            joined += f;
        }
        top = kNoFolder;
        if (joined.empty()) return kNoFolder;
        charge(joined.size());
        folder_texts_.push_back(std::move(joined));
        top = folder_texts_.size() - 1;
        return *top;
    }

    void charge(std::uint64_t bytes) {
        if (!copied_.charge(bytes)) over_limit_ = true;
    }

    const std::string* placemark_style(const std::optional<XmlElement>& inline_style,
                                       const std::optional<XmlElement>& style_url) {
        if (inline_style) {
            Style style = read_style(*inline_style);
            const auto [at, fresh] =
                inline_numbers_.try_emplace(style_rendering(style), inline_numbers_.size());
            const auto entry =
                styles_.insert_or_assign("#inline-" + std::to_string(at->second + 1), style).first;
            return &entry->first;
        }
        if (!style_url) return nullptr;
        const std::string url = dx::node_text(*style_url);
        if (!url.starts_with('#')) return nullptr;
        std::string_view key = std::string_view(url).substr(1);
        for (int hop = 0; hop < kMaxStyleMapHops; ++hop) {
            const auto target = style_maps_.find(key);
            if (target == style_maps_.end()) break;
            key = target->second;
        }
        const auto found = styles_.find(key);
        return found == styles_.end() ? nullptr : &found->first;
    }

    std::vector<TextPair> extended_pairs(const std::optional<XmlElement>& data) {
        std::vector<TextPair> pairs;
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
            std::string value =
                simple ? dx::node_text(e) : dx::child_text(e, "value").value_or(std::string());
            pairs.emplace_back(std::string(*name), std::move(value));
        }
        return pairs;
    }

    void read_placemark(const XmlElement& placemark) {
        // One pass over the children: the geometries in order, and the first
        // of each attribute element.
        Gathered g;
        std::optional<XmlElement> data, inline_style, style_url, name, description;
        const auto first = [](std::optional<XmlElement>& slot, const XmlElement& e) {
            if (!slot) slot = e;
        };
        dx::for_each_child(placemark, [&](const XmlElement& c) {
            const std::string_view n = c.name();
            if (n == "ExtendedData")
                first(data, c);
            else if (n == "Style")
                first(inline_style, c);
            else if (n == "styleUrl")
                first(style_url, c);
            else if (n == "name")
                first(name, c);
            else if (n == "description")
                first(description, c);
            else
                read_geometry(c, 0, g);
        });
        // Attributes are read even for a placemark without geometry, so the
        // field list does not depend on which placemarks could be drawn.
        std::vector<TextPair> extended = extended_pairs(data);
        const std::string* style = placemark_style(inline_style, style_url);
        if (g.points.empty() && g.lines.empty() && g.polygons.empty()) {
            ++skipped_;
            return;
        }
        const auto text_of = [](const std::optional<XmlElement>& e) -> std::optional<std::string> {
            if (!e) return std::nullopt;
            std::string t = dx::node_text(*e);
            if (t.empty()) return std::nullopt;
            return t;
        };
        const std::size_t folder = current_folder();
        const std::size_t index = placemarks_.size();
        placemarks_.push_back(PlacemarkAttributes{text_of(name), text_of(description), folder,
                                                  style, std::move(extended)});
        // One record per geometry kind, in the order points, lines, polygons.
        // Each record gets its own copy of the inherited texts.
        const std::uint64_t inherited =
            (folder == kNoFolder ? 0 : folder_texts_[folder].size()) + (style ? style->size() : 0);
        const auto add = [&](geom::Geometry geometry) {
            charge(inherited);
            geometries_.push_back(std::move(geometry));
            owners_.push_back(index);
        };
        if (g.points.size() == 1) add(geom::Geometry(geom::Point{g.points.front()}));
        if (g.points.size() > 1) add(geom::Geometry(geom::MultiPoint{std::move(g.points)}));
        if (!g.lines.empty()) add(geom::Geometry(geom::MultiLineString{std::move(g.lines)}));
        if (!g.polygons.empty()) add(geom::Geometry(geom::MultiPolygon{std::move(g.polygons)}));
    }

    base::StringMap<Style> styles_;
    base::StringMap<std::string> style_maps_;
    std::unordered_map<std::string, std::size_t> inline_numbers_;
    std::vector<std::string> extended_names_;
    std::unordered_set<std::string, base::StringHash, std::equal_to<>> extended_known_;
    std::size_t dropped_extended_ = 0;
    std::size_t skipped_ = 0;
    // The names of the Folders being walked, and the joined path of each
    // level once a placemark has needed it.
    std::vector<std::string> folders_;
    std::vector<std::optional<std::size_t>> joined_;
    std::vector<std::string> folder_texts_;
    CopiedTextBudget copied_;
    bool over_limit_ = false;
    std::vector<PlacemarkAttributes> placemarks_;
    // The records in document order: a geometry and the placemark it came from.
    std::vector<geom::Geometry> geometries_;
    std::vector<std::size_t> owners_;
};

std::vector<OpenedLayer> DocumentReader::build(std::string_view path) {
    const std::string base_name = file_stem(path).value_or(std::string("layer"));
    const std::vector<LayerKind> kinds = layer_kinds(geometries_);

    const std::vector<Field> fields = attribute_fields(extended_names_);
    std::vector<std::string> extended_fields;
    for (std::size_t i = std::size(kFixedFields); i < fields.size(); ++i)
        extended_fields.push_back(fields[i].name);
    const NameSlots slots(extended_fields);

    const auto text_or_null = [](std::optional<std::string>&& t) {
        return t ? Value::text(std::move(*t)) : Value::null();
    };
    const auto copy_or_null = [](const std::optional<std::string>& t) {
        return t ? Value::text(*t) : Value::null();
    };
    std::vector<OpenedLayer> layers;
    for (const LayerKind& kind : kinds) {
        OpenedLayer layer;
        Dataset& ds = layer.read.dataset;
        ds = Dataset(kinds.size() == 1 ? base_name : base_name + " " + std::string(kind.word),
                     kind.type, fields);
        std::vector<const std::string*> used_styles;
        std::unordered_set<const std::string*> seen_styles;
        for (std::size_t i = 0; i < geometries_.size(); ++i) {
            if (geometries_[i].layer_kind() != kind.type) continue;
            PlacemarkAttributes& r = placemarks_[owners_[i]];
            std::vector<Value> values;
            values.reserve(fields.size());
            values.push_back(copy_or_null(r.name));
            values.push_back(copy_or_null(r.description));
            values.push_back(r.folder == kNoFolder ? Value::null()
                                                   : Value::text(folder_texts_[r.folder]));
            values.push_back(r.style ? Value::text(*r.style) : Value::null());
            // The pairs' values move into the record of the placemark's last kind.
            const bool last_record = i + 1 == geometries_.size() || owners_[i + 1] != owners_[i];
            auto extended = last_record
                                ? extended_data_values(slots, std::move(r.extended))
                                : extended_data_values(slots, std::vector<TextPair>(r.extended));
            for (auto& v : extended) values.push_back(text_or_null(std::move(v)));
            ds.push_feature(std::move(geometries_[i]), std::move(values));
            if (r.style && seen_styles.insert(r.style).second) used_styles.push_back(r.style);
        }
        io::infer_field_types(ds, kFixedFields);
        for (const std::string* key : used_styles)
            layer.styles.push_back(StyleEntry{*key, styles_.find(*key)->second});
        if (layers.empty()) {
            layer.read.skipped = skipped_;
            for (const std::string& note : left_out())
                layer.read.warnings.push_back(base_name + ": " + note);
        }
        layers.push_back(std::move(layer));
    }
    return layers;
}

// The parsed document of a file, with the archive it came from.
struct OpenedDocument {
    ChosenDocument chosen;
    base::xml::XmlDocument tree;
    std::string_view text;  // the document's text, in the file's or the chosen entry's bytes
};

base::Result<OpenedDocument> open_document(std::string_view path,
                                           std::span<const std::uint8_t> bytes) {
    auto chosen = choose_document(path, bytes);
    if (!chosen) return base::fail(std::move(chosen.error()));
    // A bare file is read in place; only an archive entry needed a copy,
    // whose buffer moves along with the chosen document.
    const std::string_view text = chosen->from_archive ? as_text(chosen->bytes) : as_text(bytes);
    if (!base::text::is_valid_utf8(text))
        return base::fail(std::string(path) + " is not UTF-8 text");
    auto tree = base::xml::parse_document(base::text::skip_boms(text),
                                          base::xml::XmlLimits{25'000'000, false});
    if (!tree) return base::fail(std::string(path) + ": " + tree.error());
    return OpenedDocument{std::move(*chosen), std::move(*tree), text};
}

// A GroundOverlay with the first Icon and the first LatLonBox of its subtree.
struct OverlayParts {
    XmlElement element;
    std::optional<std::string> href;
    std::optional<XmlElement> box;
};

std::optional<GroundOverlay> read_overlay(const OverlayParts& parts) {
    const auto& href = parts.href;
    const auto& box = parts.box;
    if (!href || href->empty() || !box) return std::nullopt;
    const auto north = finite_number(dx::child_text(*box, "north"));
    const auto south = finite_number(dx::child_text(*box, "south"));
    const auto east = finite_number(dx::child_text(*box, "east"));
    const auto west = finite_number(dx::child_text(*box, "west"));
    if (!north || !south || !east || !west) return std::nullopt;
    if (!(std::abs(*west) <= 180 && std::abs(*east) <= 180 && std::abs(*south) <= 90 &&
          std::abs(*north) <= 90 && *west < *east && *south < *north))
        return std::nullopt;
    GroundOverlay out;
    out.name = dx::child_text(parts.element, "name").value_or(std::string("Ground overlay"));
    out.href = *href;
    out.north = *north;
    out.south = *south;
    out.east = *east;
    out.west = *west;
    out.rotation = finite_number(dx::child_text(*box, "rotation")).value_or(0.0);
    return out;
}

// The overlays of a document in one walk, pictures not looked up. An Icon or
// LatLonBox belongs to every open overlay around it that has none yet; those
// overlays are always the innermost ones, the top of the stack of open ones.
OverlayList overlays_of(const XmlElement& root) {
    struct Open {
        std::size_t found;                          // into `found`
        base::xml::XmlDescendants::iterator after;  // the first element past its subtree
    };
    std::vector<OverlayParts> found;
    std::vector<Open> open;
    std::size_t without_icon = 0;  // open[i] for i >= this has no Icon yet
    std::size_t without_box = 0;
    std::size_t seen = 0;
    const base::xml::XmlDescendants all = root.descendants();
    for (auto it = all.begin(); it != all.end(); ++it) {
        while (!open.empty() && it == open.back().after) open.pop_back();
        without_icon = std::min(without_icon, open.size());
        without_box = std::min(without_box, open.size());
        const XmlElement e = *it;
        const std::string_view n = e.name();
        if (n == "GroundOverlay") {
            if (++seen > kMaxOverlays) continue;
            auto after = it;
            after.skip_children();
            found.push_back(OverlayParts{e, std::nullopt, std::nullopt});
            open.push_back(Open{found.size() - 1, after});
        } else if (n == "Icon" && without_icon < open.size()) {
            const std::string href = dx::child_text(e, "href").value_or(std::string());
            for (std::size_t i = without_icon; i < open.size(); ++i)
                found[open[i].found].href = href;
            without_icon = open.size();
        } else if (n == "LatLonBox" && without_box < open.size()) {
            for (std::size_t i = without_box; i < open.size(); ++i) found[open[i].found].box = e;
            without_box = open.size();
        }
    }
    OverlayList out;
    out.left_out = seen - found.size();
    for (const OverlayParts& parts : found) {
        if (auto o = read_overlay(parts))
            out.overlays.push_back(std::move(*o));
        else
            ++out.left_out;
    }
    return out;
}

// The first archive entry (links passed over) a picture reference names:
// in the document's folder, or from the archive's root; ASCII case ignored.
std::optional<std::size_t> picture_entry(std::string_view href, const ChosenDocument& chosen) {
    while (href.starts_with("./")) href.remove_prefix(2);
    const std::string in_folder = chosen.folder + std::string(href);
    for (std::size_t i = 0; i < chosen.entries.size(); ++i) {
        const zip::EntryName& m = chosen.entries[i];
        if (m.is_link) continue;
        if (base::text::eq_ignore_ascii_case(m.name, in_folder) ||
            base::text::eq_ignore_ascii_case(m.name, href))
            return i;
    }
    return std::nullopt;
}

// Reads each archive entry the overlays name once; overlays naming the same
// entry share its bytes.
base::Result<void> attach_pictures(std::span<const std::uint8_t> archive,
                                   const ChosenDocument& chosen,
                                   std::vector<GroundOverlay>& overlays) {
    std::vector<std::optional<std::size_t>> wanted;
    std::vector<std::size_t> positions;
    for (const GroundOverlay& o : overlays) {
        wanted.push_back(picture_entry(o.href, chosen));
        if (wanted.back()) positions.push_back(*wanted.back());
    }
    if (positions.empty()) return {};
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    // The document and its pictures share the archive's budget.
    auto members = zip::read_listed(
        archive, kKmzBudget - std::min<std::uint64_t>(kKmzBudget, chosen.bytes.size()), positions);
    if (!members) return base::fail(std::move(members.error()));
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> pictures;
    pictures.reserve(members->size());
    for (zip::ZipMember& m : *members)
        pictures.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(m.bytes)));
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        if (!wanted[i]) continue;
        const auto at = std::lower_bound(positions.begin(), positions.end(), *wanted[i]);
        overlays[i].picture = pictures[static_cast<std::size_t>(at - positions.begin())];
    }
    return {};
}

}  // namespace

bool may_hold_overlays(std::string_view path, std::span<const std::uint8_t> bytes) {
    return is_archive(path, bytes) || names_ground_overlay(as_text(bytes));
}

base::Result<ChosenDocument> choose_document(std::string_view path,
                                             std::span<const std::uint8_t> bytes) {
    ChosenDocument out;
    if (!is_archive(path, bytes)) return out;
    auto listed = zip::list_entries(bytes);
    if (!listed) return base::fail(std::string(path) + ": " + listed.error());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        const zip::EntryName& m = (*listed)[i];
        // A symbolic link's data is the path it points to, never a document.
        if (m.is_link || !zip::is_kml_member(m.name)) continue;
        if (!best || prefer_entry(m.name, (*listed)[*best].name)) best = i;
    }
    if (!best) return base::fail(std::string(path) + ": no .kml document in the archive");
    // Only the chosen document is decompressed.
    const std::size_t position = *best;
    auto members = zip::read_listed(bytes, kKmzBudget, std::span<const std::size_t>(&position, 1));
    if (!members) return base::fail(std::string(path) + ": " + members.error());
    out.from_archive = true;
    out.folder = folder_of((*listed)[position].name);
    out.bytes = std::move(members->front().bytes);
    out.entries = std::move(*listed);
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
    dx::for_each_white_space_piece(text, [&](std::string_view piece) {
        const auto comma = piece.find(',');
        if (comma == std::string_view::npos) return true;
        const std::string_view rest = piece.substr(comma + 1);
        const auto x = base::parse_f64(base::text::trim(piece.substr(0, comma)));
        const auto y = base::parse_f64(base::text::trim(rest.substr(0, rest.find(','))));
        if (x && y && std::abs(*x) <= 180.0 && std::abs(*y) <= 90.0)
            out.push_back(geom::Coord{*x, *y});
        return true;
    });
    return out;
}

std::optional<geom::Coord> parse_track_coord(const XmlElement& coord) {
    const std::string text = dx::node_text(coord);
    std::array<std::string_view, 2> pieces;
    std::size_t count = 0;
    dx::for_each_white_space_piece(text, [&](std::string_view piece) {
        pieces[count++] = piece;
        return count < pieces.size();
    });
    if (count < 2) return std::nullopt;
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
        for (std::size_t k = 0; k < std::size(kKinds); ++k)
            present[k] = present[k] || g.layer_kind() == kKinds[k].type;
    std::vector<LayerKind> out;
    for (std::size_t k = 0; k < std::size(kKinds); ++k)
        if (present[k]) out.push_back(kKinds[k]);
    return out;
}

std::vector<Field> attribute_fields(std::span<const std::string> extended_names) {
    std::vector<Field> fields;
    for (const std::string_view f : kFixedFields)
        fields.push_back(Field{std::string(f), FieldType::Text, std::nullopt});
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

base::Result<std::vector<OpenedLayer>> read_document(std::string_view path,
                                                     std::span<const std::uint8_t> bytes) {
    return read_document(path, bytes, {});
}

base::Result<std::vector<OpenedLayer>> read_document(std::string_view path,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string> left_out) {
    auto opened = open_document(path, bytes);
    if (!opened) return base::fail(std::move(opened.error()));
    const XmlElement root = opened->tree.root();
    DocumentReader reader(opened->text.size());
    reader.read_styles(root);
    reader.walk_document(root);
    if (const auto too_much = reader.failure())
        return base::fail(std::string(path) + ": " + *too_much);
    // The first layer also lists the document's ground overlays, without
    // their pictures: those are read by read_ground_overlays when wanted.
    std::vector<GroundOverlay> overlays;
    if (names_ground_overlay(opened->text)) overlays = overlays_of(root).overlays;
    {
        // The reader holds copies of all it took, so the tree goes before
        // the layers are built and the two never take memory together.
        const base::xml::XmlDocument released = std::move(opened->tree);
    }
    std::vector<OpenedLayer> layers = reader.build(path);
    if (!layers.empty()) {
        layers.front().overlays = std::move(overlays);
        return layers;
    }
    std::vector<std::string> reasons(left_out.begin(), left_out.end());
    for (std::string& note : reader.left_out()) reasons.push_back(std::move(note));
    if (reasons.empty()) return layers;
    return base::fail(io::with_reasons(std::string(path) + ": nothing to draw", reasons));
}

base::Result<OverlayList> read_ground_overlays(std::string_view path,
                                               std::span<const std::uint8_t> bytes) {
    auto opened = open_document(path, bytes);
    if (!opened) return base::fail(std::move(opened.error()));
    OverlayList out = overlays_of(opened->tree.root());
    if (opened->chosen.from_archive) {
        if (auto attached = attach_pictures(bytes, opened->chosen, out.overlays); !attached)
            return base::fail(std::string(path) + ": " + attached.error());
    }
    return out;
}

}  // namespace orvella::data::kml
