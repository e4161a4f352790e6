/*
 * Turns feed text into point, line and polygon datasets in one pass over its items. read_document
 * checks the encoding, parses the XML and walks the items; place_of settles where each one lies,
 * and texts_of gathers its texts for the same feature. The place readers share one route:
 * node_text collects an element's text, parse_coords turns it into checked positions, and small
 * builders wrap them as geometry. A place that fails along the way comes back as a Place kind
 * rather than an error, so one bad item is counted and the rest of the feed is still read.
 */
#include "data/feed/feed.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"
#include "data/xml_lookups.hpp"

namespace orvella::data {

namespace georss {

// A text of separators alone gives an empty list, not nullopt; parse_coords refuses it later by
// its count. Nullopt is kept for a piece that does not parse.
std::optional<std::vector<double>> numbers(std::string_view text) {
    std::vector<double> out;
    auto number = [&](std::string_view piece) {
        // Neighbouring commas leave empty pieces between them, which count as separators:
        // "45,,-110" gives 45 and -110.
        if (piece.empty()) return true;
        const auto v = base::parse_f64(piece);
        if (v) out.push_back(*v);
        return v.has_value();
    };
    const bool all = xml::for_each_white_space_piece(text, [&](std::string_view piece) {
        // A comma separates like white space (runs of them too).
        for (std::size_t cut = piece.find(','); cut != std::string_view::npos;
             cut = piece.find(',')) {
            if (!number(piece.substr(0, cut))) return false;
            piece.remove_prefix(cut + 1);
        }
        return number(piece);
    });
    if (!all) return std::nullopt;
    return out;
}

std::optional<std::vector<geom::Coord>> lat_lon_pairs(std::span<const double> numbers) {
    std::vector<geom::Coord> out;
    out.reserve(numbers.size() / 2);
    // Testing i + 1 avoids subtracting from an unsigned size of zero, and a last number without a
    // partner is never read: with five numbers the loop stops after two pairs.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
        const double lat = numbers[i];
        const double lon = numbers[i + 1];
        // Written so that a NaN fails both tests.
        if (!(std::fabs(lat) <= 90.0) || !(std::fabs(lon) <= 180.0)) return std::nullopt;
        // The order swaps here and nowhere else: "45 -110" becomes x = -110, y = 45. Code after
        // this point works in x, y.
        out.push_back(geom::Coord{lon, lat});
    }
    return out;
}

}  // namespace georss

namespace feed {

namespace {

constexpr std::size_t kSniffBytes = 8192;

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// Makes an empty text the same as an absent one, so that first_text moves on to its next name and
// an item without either ends up with Null in the field.
std::optional<std::string> found(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// node_text of the first child with this local name, when not empty.
std::optional<std::string> child_node_text(const base::xml::XmlElement& e, std::string_view name) {
    const auto child = xml::first_child(e, name);
    if (!child) return std::nullopt;
    return found(node_text(*child));
}

// The first of the named children whose text is not empty.
std::optional<std::string> first_text(const base::xml::XmlElement& e,
                                      std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (auto t = child_node_text(e, n)) return t;
    return std::nullopt;
}

// The attribute of the first child with this name when the attribute is
// present (even empty), else the child's text.
std::optional<std::string> attr_or_text(const base::xml::XmlElement& e, std::string_view name,
                                        std::string_view attribute) {
    const auto child = xml::first_child(e, name);
    if (!child) return std::nullopt;
    // An empty attribute is returned as an empty text, so it becomes a Text value and not Null;
    // the element's own text is then not looked at. This serves both <link href="..."/> and
    // <link>...</link>.
    if (const auto a = child->attr(attribute)) return std::string(*a);
    return found(node_text(*child));
}

// An item or entry: its children belong to it alone, so what is found for an
// item never reaches into another item nested inside it.
bool is_item(const base::xml::XmlElement& e) {
    return e.name() == "item" || e.name() == "entry";
}

enum class Walk : std::uint8_t { Enter, Pass, Stop };

// Calls `visit` with each element below `e` (not `e` itself) in document
// order, items nested there excepted; its answer enters the element, passes
// over its inside, or ends the walk.
template <class Visit>
void walk_below(const base::xml::XmlElement& e, Visit&& visit) {
    const base::xml::XmlDescendants all = e.descendants();
    auto it = all.begin();
    // The descendants start with `e` itself, so the first step moves past it before any visit.
    ++it;
    while (it != all.end()) {
        const base::xml::XmlElement d = *it;
        // Nested items are sorted out before `visit` is called, so no visitor has to test for
        // them.
        const Walk step = is_item(d) ? Walk::Pass : visit(d);
        if (step == Walk::Stop) return;
        if (step == Walk::Pass) {
            it.skip_children();
        } else {
            ++it;
        }
    }
}

// The first element below `e` whose local name is one of `names`.
std::optional<base::xml::XmlElement> first_below(const base::xml::XmlElement& e,
                                                 std::initializer_list<std::string_view> names) {
    std::optional<base::xml::XmlElement> out;
    // Document order decides, not the order of `names`: an element deep inside an early child wins
    // over a later direct child.
    walk_below(e, [&](const base::xml::XmlElement& d) {
        if (std::find(names.begin(), names.end(), d.name()) == names.end()) return Walk::Enter;
        out = d;
        return Walk::Stop;
    });
    return out;
}

// The text of `e` and the elements inside it, in document order, items nested
// there excepted.
void append_text(const base::xml::XmlElement& e, std::string& out) {
    for (const base::xml::XmlNode n : e.nodes()) {
        if (n.is_text()) {
            out += n.text();
        } else if (n.is_element() && !is_item(n.element())) {
            append_text(n.element(), out);
        }
    }
}

// Takes the optional that first_below returns, so a missing element and an unreadable text both
// end as nullopt and callers test once.
std::optional<std::vector<geom::Coord>> coords_of(const std::optional<base::xml::XmlElement>& e) {
    if (!e) return std::nullopt;
    return parse_coords(node_text(*e));
}

geom::Geometry point_at(geom::Coord c) {
    return geom::Geometry(geom::Point{c});
}

geom::Geometry line_through(std::vector<geom::Coord> coords) {
    geom::MultiLineString ml;
    ml.lines.push_back(std::move(coords));
    return geom::Geometry(std::move(ml));
}

geom::Geometry area_of(geom::Polygon polygon) {
    geom::MultiPolygon mp;
    mp.polygons.push_back(std::move(polygon));
    return geom::Geometry(std::move(mp));
}

// What an item's place turned out to be.
struct Place {
    // Unreadable is the default, so a bare Place{} means a place that was given but could not be
    // used. Unplaced has to be set on purpose, and only basic_geo does so.
    enum class Kind : std::uint8_t { Placed, Unreadable, Unplaced } kind = Kind::Unreadable;
    std::optional<geom::Geometry> geometry;
};

Place placed(geom::Geometry g) {
    return Place{Place::Kind::Placed, std::move(g)};
}
// Lets box_ring's refusal pass straight through: no geometry turns into an unreadable place.
Place placed(std::optional<geom::Geometry> g) {
    if (!g) return Place{};
    return placed(std::move(*g));
}
const Place kUnreadable{};

Place simple_point(const base::xml::XmlElement& e) {
    const auto c = parse_coords(node_text(e));
    if (!c) return kUnreadable;
    // parse_coords never returns an empty list, so front() exists. Further pairs are ignored: "45
    // -110 46 -111" is placed at the first.
    return placed(point_at(c->front()));
}

Place simple_line(const base::xml::XmlElement& e) {
    auto c = parse_coords(node_text(e));
    // A single position makes no line, so the item counts as unreadable instead of becoming a
    // point.
    if (!c || c->size() < 2) return kUnreadable;
    return placed(line_through(std::move(*c)));
}

Place simple_polygon(const base::xml::XmlElement& e) {
    auto c = parse_coords(node_text(e));
    if (!c) return kUnreadable;
    auto ring = close_ring(std::move(*c));
    if (!ring) return kUnreadable;
    return placed(area_of(geom::Polygon{std::move(*ring)}));
}

Place simple_box(const base::xml::XmlElement& e) {
    const auto c = parse_coords(node_text(e));
    // Exactly two corners, the lower one first. "42 -71 43 -70" gives x from -71 to -70 and y from
    // 42 to 43; corners in the other order are refused by box_ring, not swapped.
    if (!c || c->size() != 2) return kUnreadable;
    return placed(box_ring((*c)[0].x, (*c)[0].y, (*c)[1].x, (*c)[1].y));
}

// A closed ring from the first posList below `e`.
std::optional<geom::Ring> pos_list_ring(const base::xml::XmlElement& e) {
    auto c = coords_of(first_below(e, {"posList"}));
    if (!c) return std::nullopt;
    return close_ring(std::move(*c));
}

Place gml_where(const base::xml::XmlElement& where) {
    // Searches at any depth, so wrapper elements around the shape do not matter. The first shape
    // found decides, and a later one is not tried when it proves unreadable.
    const auto g = first_below(where, {"Point", "Polygon", "Envelope", "LineString"});
    if (!g) return kUnreadable;
    const std::string_view kind = g->name();
    if (kind == "Point") {
        const auto c = coords_of(first_below(*g, {"pos"}));
        if (!c) return kUnreadable;
        return placed(point_at(c->front()));
    }
    if (kind == "LineString") {
        auto c = coords_of(first_below(*g, {"posList"}));
        if (!c || c->size() < 2) return kUnreadable;
        return placed(line_through(std::move(*c)));
    }
    if (kind == "Polygon") {
        // The outline is looked for inside the exterior only; searching the whole polygon for a
        // posList could pick up a hole that is written first.
        const auto exterior = first_below(*g, {"exterior"});
        if (!exterior) return kUnreadable;
        auto outer = pos_list_ring(*exterior);
        if (!outer) return kUnreadable;
        geom::Polygon polygon{std::move(*outer)};
        walk_below(*g, [&](const base::xml::XmlElement& d) {
            if (d.name() != "interior") return Walk::Enter;
            // A hole that cannot be read is left out; the outline still stands.
            // An interior inside this one is part of it, not a hole of its own.
            if (auto hole = pos_list_ring(d)) polygon.push_back(std::move(*hole));
            return Walk::Pass;
        });
        return placed(area_of(std::move(polygon)));
    }
    // Envelope.
    const auto lower = coords_of(first_below(*g, {"lowerCorner"}));
    const auto upper = coords_of(first_below(*g, {"upperCorner"}));
    // Both corners are needed. Their order and a width and height above zero are checked by
    // box_ring.
    if (!lower || !upper) return kUnreadable;
    return placed(box_ring(lower->front().x, lower->front().y, upper->front().x, upper->front().y));
}

// W3C Basic Geo lat and long (or lon) children of the item or of its Point.
Place basic_geo(const base::xml::XmlElement& item) {
    const auto point = xml::first_child(item, "Point");
    // Once a Point child exists only its children count: lat and long placed directly on the item
    // are then not consulted.
    const base::xml::XmlElement& container = point ? *point : item;
    const auto lat = child_node_text(container, "lat");
    auto lon = child_node_text(container, "long");
    // An empty long counts as absent, so lon still gets its turn.
    if (!lon) lon = child_node_text(container, "lon");
    // Neither coordinate means that the item gives no place at all, while one without the other is
    // a damaged place. The two are counted and reported separately.
    if (!lat && !lon) return Place{Place::Kind::Unplaced, std::nullopt};
    if (!lat || !lon) return kUnreadable;
    // Joined latitude first, "45" and "-110" become "45 -110" and go through the same number and
    // range checks as GeoRSS text.
    const auto c = parse_coords(*lat + " " + *lon);
    if (!c) return kUnreadable;
    return placed(point_at(c->front()));
}

// The forms of place in the order they are tried; the first present decides.
struct PlaceForm {
    std::string_view child;
    Place (*read)(const base::xml::XmlElement&);
};
// Order matters: an item with a broken point and a good line is unreadable, because place_of
// returns the first form's answer whatever it is.
constexpr std::array<PlaceForm, 5> kPlaceForms{{
    {"point", simple_point},
    {"line", simple_line},
    {"polygon", simple_polygon},
    {"box", simple_box},
    {"where", gml_where},
}};

Place place_of(const base::xml::XmlElement& item) {
    for (const PlaceForm& form : kPlaceForms)
        if (const auto child = xml::first_child(item, form.child)) return form.read(*child);
    return basic_geo(item);
}

// The entries must stay in the order of fields(), since values meet their fields by position
// alone. Within a list the earlier name wins: an entry with both summary and content keeps its
// summary.
ItemTexts texts_of(const base::xml::XmlElement& item) {
    return ItemTexts{
        child_node_text(item, "title"),
        attr_or_text(item, "link", "href"),
        first_text(item, {"description", "summary", "content"}),
        first_text(item, {"pubDate", "updated", "published", "date"}),
        first_text(item, {"guid", "id"}),
        attr_or_text(item, "category", "term"),
    };
}

constexpr std::array<std::string_view, 3> kRoots{"rss", "feed", "RDF"};

}  // namespace

bool is_feed_text(std::string_view text) {
    const std::string_view head = base::text::cut_at_char_boundary(text, kSniffBytes);
    // Both halves are required, so an ordinary news feed that declares no position vocabulary in
    // its head is not claimed. These are plain substring searches; nothing is parsed yet.
    return (contains(head, "<rss") || contains(head, "<feed") || contains(head, "<rdf:RDF")) &&
           (contains(head, "georss") || contains(head, "w3.org/2003/01/geo"));
}

std::string node_text(const base::xml::XmlElement& element) {
    std::string all;
    append_text(element, all);
    // Trimming happens once, after everything is joined, so spaces between inner elements survive:
    // "a <b>c</b>" gives "a c".
    return base::text::trimmed(std::move(all));
}

std::optional<std::vector<geom::Coord>> parse_coords(std::string_view text) {
    const auto n = georss::numbers(text);
    // An odd count such as "45 -110 46" is refused whole, which also keeps lat_lon_pairs to its
    // even-count precondition.
    if (!n || n->size() < 2 || n->size() % 2 != 0) return std::nullopt;
    return georss::lat_lon_pairs(*n);
}

std::optional<std::vector<geom::Coord>> close_ring(std::vector<geom::Coord> points) {
    // The empty test comes first because front() and back() need an element. Three distinct points
    // become a ring of four and pass; two become three and are refused below.
    if (!points.empty() && !(points.back() == points.front())) points.push_back(points.front());
    if (points.size() < 4) return std::nullopt;
    return points;
}

std::optional<geom::Geometry> box_ring(double x0, double y0, double x1, double y1) {
    // Negated comparisons refuse NaN as well as equal or reversed corners.
    if (!(x0 < x1) || !(y0 < y1)) return std::nullopt;
    // Counterclockwise from the lower left corner, with the first point repeated to close the
    // ring.
    return area_of(geom::Polygon{geom::Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}});
}

std::vector<Field> fields() {
    std::vector<Field> out;
    for (const char* name : {"title", "link", "description", "date", "id", "category"})
        out.push_back(Field{name, FieldType::Text, std::nullopt});
    return out;
}

std::vector<Value> item_values(const ItemTexts& texts) {
    std::vector<Value> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(t ? Value::text(*t) : Value::null());
    return out;
}

base::Result<std::vector<OpenedLayer>> read_document(std::string_view path,
                                                     std::span<const std::uint8_t> bytes) {
    const std::string shown = base::text::decode_lossy(path);
    const std::string base_name = file_stem(path).value_or("feed");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Checked before parsing, so a file in another encoding gets this message rather than an XML
    // error.
    if (!base::text::is_valid_utf8(text)) return base::fail(shown + " is not UTF-8 text");
    auto doc = base::xml::parse_document(text, base::xml::XmlLimits{25'000'000, false});
    if (!doc) return base::fail(shown + ": " + doc.error());
    const base::xml::XmlElement root = doc->root();
    if (std::find(kRoots.begin(), kRoots.end(), root.name()) == kRoots.end())
        return base::fail(shown + ": not an RSS or Atom feed");

    // Points, lines and polygons, in the order the layers are returned.
    std::array<Dataset, 3> layers{
        Dataset(base_name + " points", geom::GeometryType::Point, fields()),
        Dataset(base_name + " lines", geom::GeometryType::Polyline, fields()),
        Dataset(base_name + " polygons", geom::GeometryType::Polygon, fields()),
    };
    std::size_t unreadable = 0;
    std::size_t unplaced = 0;
    // This walk does enter items, unlike walk_below, so an item nested in another becomes a
    // feature of its own.
    for (const base::xml::XmlElement item : root.descendants()) {
        if (item.name() != "item" && item.name() != "entry") continue;
        Place place = place_of(item);
        if (place.kind == Place::Kind::Unplaced) {
            ++unplaced;
            continue;
        }
        if (place.kind == Place::Kind::Unreadable || !place.geometry) {
            ++unreadable;
            continue;
        }
        // The layer is chosen before the geometry is moved into the feature. Whatever is neither
        // point nor line goes to the polygons.
        const geom::GeometryType type = place.geometry->layer_kind();
        Dataset& target = type == geom::GeometryType::Point      ? layers[0]
                          : type == geom::GeometryType::Polyline ? layers[1]
                                                                 : layers[2];
        target.push_feature(std::move(place.geometry), item_values(texts_of(item)));
    }

    std::vector<std::string> notes;
    if (unreadable != 0)
        notes.push_back(std::to_string(unreadable) + " items had places that couldn't be read");
    if (unplaced != 0)
        notes.push_back(std::to_string(unplaced) + " items have no place and were left out");

    std::vector<OpenedLayer> out;
    for (Dataset& d : layers) {
        if (d.features().empty()) continue;
        OpenedLayer layer;
        layer.read.dataset = std::move(d);
        // True only for the first layer kept, so the notes are moved once and the count is not
        // repeated. With two unreadable items and one unplaced, that layer gets both notes and
        // skipped = 2.
        if (out.empty()) {
            layer.read.warnings = std::move(notes);
            layer.read.skipped = unreadable;
        }
        out.push_back(std::move(layer));
    }
    // When no item could be placed the notes are dropped and this error stands in for them.
    if (out.empty()) return base::fail(shown + ": no items with a place");
    return out;
}

}  // namespace feed
}  // namespace orvella::data
