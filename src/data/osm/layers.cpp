/*
 * Turns an OpenStreetMap extract into up to three layers, points, lines and multipolygons, that
 * share one list of fields. OsmPbfReader::read decodes the bytes into a store, and build_layers
 * sorts its node table and then makes features from tagged nodes, ways and relations, in that
 * order. Elements are made in parallel from the store, which no longer changes by then, and are
 * added to the datasets one by one in their old order. Relations join their ways into rings by
 * node id first and look up coordinates afterwards. Elements that can't be drawn for lack of data
 * are counted and reported as a warning on the first layer.
 */
#include "data/osm/layers.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "data/osm/pbf.hpp"
#include "data/record_values.hpp"
#include "geom/rings.hpp"

namespace orvella::data::osm {

namespace {

constexpr std::string_view kCapNote =
    "the extract is larger than Orvella reads at once: the rest is left out (use a smaller "
    "extract; on the "
    "desktop, files over 256 MB open through GDAL when it is installed)";
// Starts with a blank because the count is put directly in front of it.
constexpr std::string_view kMissingNote =
    " ways or relations refer to nodes or ways the file doesn't hold";

const NameSlots& column_slots() {
    // Built on first use. The language makes that safe between threads, which matters because
    // feature_values runs in parallel tasks.
    static const NameSlots slots = [] {
        std::vector<std::string> names(kTagColumns.begin(), kTagColumns.end());
        return NameSlots(names);
    }();
    return slots;
}

// Starts inside out, so the first coordinate sets both sides and a box that never got one contains
// no point. Points on the edge count as inside.
struct Box {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    bool contains(double x, double y) const {
        return x >= min_x && x <= max_x && y >= min_y && y <= max_y;
    }
};

Box box_of(const geom::Ring& ring) {
    Box b;
    for (const geom::Coord& c : ring) {
        if (!std::isnan(c.x)) {
            b.min_x = std::min(b.min_x, c.x);
            b.max_x = std::max(b.max_x, c.x);
        }
        if (!std::isnan(c.y)) {
            b.min_y = std::min(b.min_y, c.y);
            b.max_y = std::max(b.max_y, c.y);
        }
    }
    return b;
}

// Even-odd rule over the ring's consecutive coordinate pairs.
bool ring_contains(const geom::Ring& ring, double x, double y) {
    // Counts the edges crossed by a ray from the point towards greater x. No edge is assumed from
    // last to first coordinate, so the ring must be closed. In the square from (0,0) to (4,4), the
    // point (1,2) crosses only the side at x = 4 and is inside.
    bool inside = false;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const double x0 = ring[i].x, y0 = ring[i].y, x1 = ring[i + 1].x, y1 = ring[i + 1].y;
        // The first test takes an edge only when its ends lie on different sides of y. A level
        // edge never passes it, so the division is never by zero, and a corner at exactly y isn't
        // counted for both edges of a side running through it.
        if ((y < y0) != (y < y1) && x < (y - y0) * (x1 - x0) / (y1 - y0) + x0) inside = !inside;
    }
    return inside;
}

// Whether every tag of the way, key and value, is among the relation's tags.
bool tags_within(std::span<const OsmTag> way, std::span<const OsmTag> relation) {
    return std::all_of(way.begin(), way.end(), [&](const OsmTag& t) {
        return std::find(relation.begin(), relation.end(), t) != relation.end();
    });
}

bool closed(const std::vector<geom::Coord>& c) {
    // A coordinate that is not a number equals nothing, which `==` gives.
    return c.size() >= 4 && c.front().x == c.back().x && c.front().y == c.back().y;
}

// The geometry of one relation, and whether it named a way twice or
// repeated a ring.
struct RelationShape {
    geom::Geometry geometry;
    bool repeated = false;
};

// The feature of one relation, or none when no outer ring can be built. A
// way the relation names again is taken once (with its first role), and a
// ring equal to another is drawn once.
std::optional<RelationShape> relation_geometry(
    const OsmRelation& rel, const OsmStore& store,
    const std::unordered_map<std::int64_t, std::size_t>& way_at) {
    // Positions by node id from member ways that carry their own coordinates. They go before the
    // node table when the rings are resolved.
    ExactNodes exact;
    // These spans look into the store's ways, so nothing is copied until the rings are joined. A
    // member goes to `inner` only when its role is exactly "inner"; any other role counts as
    // outer.
    std::vector<std::span<const std::int64_t>> outer, inner;
    std::unordered_set<std::int64_t> taken;
    bool repeated = false;
    for (const OsmMember& m : rel.members) {
        if (m.type != 1) continue;
        const auto at = way_at.find(m.id);
        // A way the file doesn't hold is passed over and doesn't fail the relation. Rings that
        // close without it can still be drawn.
        if (at == way_at.end()) continue;
        if (!taken.insert(m.id).second) {
            repeated = true;
            continue;
        }
        const OsmWay& w = store.ways[at->second];
        if (w.coords) {
            // The shorter length bounds the loop in case a way has more refs than coordinates or
            // the reverse.
            const std::size_t n = std::min(w.refs.size(), w.coords->size());
            for (std::size_t i = 0; i < n; ++i) exact[w.refs[i]] = (*w.coords)[i];
        }
        (m.role == "inner" ? inner : outer).emplace_back(w.refs);
    }
    std::vector<geom::Ring> outers = resolve_ways(assemble_rings(outer), exact, store.nodes);
    if (outers.empty()) return std::nullopt;
    std::vector<geom::Ring> inners = resolve_ways(assemble_rings(inner), exact, store.nodes);
    // Repeats go before polygons and boxes are built, so each outer ring left gets one polygon and
    // one box at the same position.
    std::size_t dropped = geom::drop_repeated_rings(outers) + geom::drop_repeated_rings(inners);
    geom::MultiPolygon mp;
    std::vector<Box> boxes;
    for (geom::Ring& r : outers) {
        boxes.push_back(box_of(r));
        mp.polygons.emplace_back().push_back(std::move(r));
    }
    // Counted over the whole relation, not for each hole, to bound the work when many holes meet
    // many outer rings. Once the limit is reached, a hole that still needs a ring test is left
    // out.
    std::size_t tests = 0;
    for (geom::Ring& hole : inners) {
        // The hole's first point stands for the whole hole. Assembled rings have at least four
        // points, so front() exists.
        const double x = hole.front().x, y = hole.front().y;
        for (std::size_t p = 0; p < mp.polygons.size(); ++p) {
            // The cheap box test comes first and doesn't count towards the limit.
            if (!boxes[p].contains(x, y)) continue;
            if (tests == kMaxContainmentTests) break;
            ++tests;
            if (ring_contains(mp.polygons[p].front(), x, y)) {
                // The hole goes to the first outer ring that contains it, and the loop must end
                // here because the ring has been moved away. A hole inside no outer ring is
                // dropped.
                mp.polygons[p].push_back(std::move(hole));
                break;
            }
        }
    }
    // An inner ring that repeats its outer one.
    dropped += geom::drop_repeated_rings(mp);
    return RelationShape{geom::Geometry(std::move(mp)), repeated || dropped > 0};
}

// What one element gives: nothing, a feature for one of the datasets, or a
// count of a missing node or way.
struct Made {
    // Nothing is the default, so a maker that returns {} adds no feature and no count.
    enum class To : std::uint8_t { Nothing, Missing, Points, Lines, Areas };
    To to = To::Nothing;
    std::optional<geom::Geometry> geometry;
    std::vector<Value> values;
    bool repeated = false;  // a polygon that lost repeated rings (or a way named again)
};

// Elements 0..n made side by side (each from the store alone, read-only), a
// batch at a time, and handed on in order: the layers are those of a pass
// from first element to last, and only one batch is held at once.
template <class Make, class Take>
void in_batches(std::size_t n, Make&& make, Take&& take) {
    // Limits how many finished features wait in memory: 40000 elements are made as batches of
    // 16384, 16384 and 7232.
    constexpr std::size_t kBatch = 16384;
    std::vector<Made> batch;
    for (std::size_t start = 0; start < n; start += kBatch) {
        const std::size_t count = std::min(kBatch, n - start);
        batch.assign(count, Made{});
        // Each task writes only the batch slots of its own range, so no lock is needed. `make`
        // must not change shared state.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 256),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i)
                                  batch[i] = make(start + i);
                          });
        // Runs on the calling thread after all tasks have ended, which lets `take` change datasets
        // and counters without a lock.
        for (Made& m : batch) take(std::move(m));
    }
}

}  // namespace

// The name the layers are called after: "maps/town.osm.pbf/./" loses "/" and then "/.", is cut
// after the last separator left, and gives "town". The endings are taken off as often as they
// repeat, all ".pbf" before any ".osm".
std::string base_name(std::string_view path) {
    std::string_view p = path;
    // Trailing separators and "." components name no file of their own.
    for (;;) {
        if (p.ends_with('/'))
            p.remove_suffix(1);
        else if (p.ends_with("/."))
            p.remove_suffix(2);
        else
            break;
    }
    std::string_view name =
        p.substr(p.find_last_of('/') == std::string_view::npos ? 0 : p.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == ".." || !base::text::is_valid_utf8(name))
        return "osm";
    while (name.ends_with(".pbf")) name.remove_suffix(4);
    while (name.ends_with(".osm")) name.remove_suffix(4);
    return std::string(name);
}

// The order here must match feature_values: the id, the tag columns, then the rest in one text.
std::vector<Field> layer_fields() {
    std::vector<Field> fields;
    fields.push_back(Field::make("osm_id", FieldType::Integer));
    for (std::string_view k : kTagColumns) fields.push_back(Field::make(k, FieldType::Text));
    fields.push_back(Field::make("other_tags", FieldType::Text));
    return fields;
}

// Only the key decides, so a tag whose key has a column never shows up in other_tags, whatever its
// value.
bool is_other_tag(const OsmTag& tag) {
    return std::find(kTagColumns.begin(), kTagColumns.end(), tag.first) == kTagColumns.end();
}

std::vector<std::string> other_tag_items(std::span<const OsmTag> tags) {
    std::vector<std::string> out;
    for (const OsmTag& tag : tags) {
        if (!is_other_tag(tag)) continue;
        const auto& [key, value] = tag;
        std::string e;
        // The 6 are the four quotes and the "=>" around key and value. Escaped quotes in the value
        // come on top.
        e.reserve(key.size() + value.size() + 6);
        e += '"';
        e += key;
        e += "\"=>\"";
        for (char c : value) {
            // A quote inside the value would end it early: the value 5" is written as "5\"".
            if (c == '"') e += '\\';
            e += c;
        }
        e += '"';
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<Value> feature_values(std::int64_t id, std::span<const OsmTag> tags) {
    std::vector<Value> out;
    out.reserve(kTagColumns.size() + 2);
    out.push_back(Value::integer(id));
    // One value for each tag column, null where the element lacks the tag, so that the row stays
    // in step with layer_fields.
    for (std::optional<std::string>& v : tag_values(column_slots(), tags))
        out.push_back(v ? Value::text(std::move(*v)) : Value::null());
    const std::vector<std::string> entries = other_tag_items(tags);
    // No other tags gives null, not an empty text.
    if (entries.empty()) {
        out.push_back(Value::null());
    } else {
        std::string joined;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) joined += ',';
            joined += entries[i];
        }
        out.push_back(Value::text(std::move(joined)));
    }
    return out;
}

bool is_area(std::span<const OsmTag> tags) {
    const auto area =
        std::find_if(tags.begin(), tags.end(), [](const OsmTag& t) { return t.first == "area"; });
    // An explicit "area" tag goes before all other keys: "no" keeps a closed building outline a
    // line, and "yes" makes an area without any key from the list.
    if (area != tags.end() && area->second == "no") return false;
    if (std::any_of(tags.begin(), tags.end(),
                    [](const OsmTag& t) { return t.first == "area" && t.second == "yes"; }))
        return true;
    static constexpr std::array<std::string_view, 17> kAreaKeys{
        "shop",     "craft",    "place",    "sport",    "water",     "office",
        "aeroway",  "amenity",  "landuse",  "leisure",  "tourism",   "natural",
        "boundary", "building", "historic", "military", "geological"};
    // One fitting tag is enough. A closed way with only natural=cliff stays a line, but
    // building=yes beside it makes it an area.
    return std::any_of(tags.begin(), tags.end(), [](const OsmTag& t) {
        if (std::find(kAreaKeys.begin(), kAreaKeys.end(), t.first) == kAreaKeys.end()) return false;
        if (t.first == "natural")
            return t.second != "cliff" && t.second != "ridge" && t.second != "tree_row" &&
                   t.second != "coastline";
        return true;
    });
}

// Stops at the first unknown node, so the result is then only the part before it. `missing` is set
// but never cleared here; the caller starts it as false.
std::vector<geom::Coord> way_coords(std::span<const std::int64_t> refs, const NodeTable& nodes,
                                    bool& missing) {
    std::vector<geom::Coord> out;
    out.reserve(refs.size());
    for (std::int64_t id : refs) {
        const OsmNode* n = nodes.find(id);
        if (n == nullptr) {
            missing = true;
            break;
        }
        // The table holds degrees as whole numbers of 1e-7: 133000000 is 13.3 degrees.
        out.push_back(
            geom::Coord{static_cast<double>(n->lon) * 1e-7, static_cast<double>(n->lat) * 1e-7});
    }
    return out;
}

// All or nothing, unlike way_coords: one node found neither in `exact` nor in the table gives no
// ring at all.
std::optional<std::vector<geom::Coord>> ring_coordinates(std::span<const std::int64_t> ids,
                                                         const ExactNodes& exact,
                                                         const NodeTable& nodes) {
    std::vector<geom::Coord> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        if (!exact.empty()) {
            const auto at = exact.find(id);
            if (at != exact.end()) {
                out.push_back(at->second);
                continue;
            }
        }
        const OsmNode* n = nodes.find(id);
        if (n == nullptr) return std::nullopt;
        out.push_back(
            geom::Coord{static_cast<double>(n->lon) * 1e-7, static_cast<double>(n->lat) * 1e-7});
    }
    return out;
}

std::vector<std::vector<geom::Coord>> resolve_ways(std::span<const std::vector<std::int64_t>> ways,
                                                   const ExactNodes& exact,
                                                   const NodeTable& nodes) {
    std::vector<std::vector<geom::Coord>> out;
    // A ring that can't be resolved is left out without a count; the others keep their order.
    for (const auto& w : ways)
        if (auto c = ring_coordinates(w, exact, nodes)) out.push_back(std::move(*c));
    return out;
}

// Starts from each unused way in turn and keeps adding an unused way that touches the open end.
// Ways 1-2-3, 5-4-3 and 5-1 give 1-2-3, then 4-5 from the second way read backwards, then 1, which
// closes the ring.
std::vector<std::vector<std::int64_t>> assemble_rings(
    std::span<const std::span<const std::int64_t>> ways) {
    // End node id -> the ways (by position, in order) that end there, and
    // the first of them that may still be unused: used ways are passed over
    // once each, so many ways meeting at one node cost no more than their
    // number.
    struct Ends {
        std::vector<std::size_t> ways;
        std::size_t head = 0;
    };
    std::unordered_map<std::int64_t, Ends> ends;
    for (std::size_t i = 0; i < ways.size(); ++i) {
        if (ways[i].empty()) continue;
        ends[ways[i].front()].ways.push_back(i);
        // A way that is closed by itself is listed once under its single end node.
        if (ways[i].back() != ways[i].front()) ends[ways[i].back()].ways.push_back(i);
    }
    std::vector<bool> used(ways.size(), false);
    std::vector<std::vector<std::int64_t>> rings;
    for (std::size_t i = 0; i < ways.size(); ++i) {
        if (used[i]) continue;
        used[i] = true;
        std::vector<std::int64_t> ring(ways[i].begin(), ways[i].end());
        // Bounds the joins of one ring. A way already closed leaves at once with no join.
        for (std::size_t joins = 0; joins < kMaxRingJoins; ++joins) {
            if (ring.empty() || ring.back() == ring.front()) break;
            const auto at = ends.find(ring.back());
            if (at == ends.end()) break;
            Ends& list = at->second;
            while (list.head < list.ways.size() && used[list.ways[list.head]]) ++list.head;
            if (list.head == list.ways.size()) break;
            const std::size_t next = list.ways[list.head];
            used[next] = true;
            const std::span<const std::int64_t> w = ways[next];
            // Ways are listed under both ends, so if the front doesn't match, the back does and
            // the way is added in reverse. The + 1 skips the shared node, which the ring already
            // has.
            if (w.front() == ring.back())
                ring.insert(ring.end(), w.begin() + 1, w.end());
            else
                ring.insert(ring.end(), w.rbegin() + 1, w.rend());
        }
        // Three different nodes and the first again are the least. The ways of a chain that never
        // closes stay marked as used and aren't tried in another ring.
        if (ring.size() >= 4 && ring.front() == ring.back()) rings.push_back(std::move(ring));
    }
    return rings;
}

DataResult<std::vector<OpenedLayer>> build_layers(OsmStore& store, std::string_view base,
                                                  std::string_view path) {
    // Changes the store, so it has to come before the parallel passes that look up nodes in it.
    store.nodes.sort_by_id();
    const std::vector<Field> fields = layer_fields();
    const std::string name(base);
    Dataset points(name + " points", geom::GeometryType::Point, fields);
    Dataset lines(name + " lines", geom::GeometryType::Polyline, fields);
    Dataset areas(name + " multipolygons", geom::GeometryType::Polygon, fields);
    std::size_t left_out = 0;
    std::size_t repeated = 0;

    auto take = [&](Made&& m) {
        if (m.repeated) ++repeated;
        switch (m.to) {
            case Made::To::Nothing:
                break;
            case Made::To::Missing:
                ++left_out;
                break;
            case Made::To::Points:
                points.push_feature(std::move(m.geometry), std::move(m.values));
                break;
            case Made::To::Lines:
                lines.push_feature(std::move(m.geometry), std::move(m.values));
                break;
            case Made::To::Areas:
                areas.push_feature(std::move(m.geometry), std::move(m.values));
                break;
        }
    };

    in_batches(
        store.tagged_nodes.size(),
        [&](std::size_t i) {
            const OsmTaggedNode& n = store.tagged_nodes[i];
            return Made{Made::To::Points, geom::Geometry(geom::Point{geom::Coord{n.lon, n.lat}}),
                        feature_values(n.id, n.tags)};
        },
        take);

    // Way id -> the stored relations that name it as a way member.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> member_of;
    // Both maps are finished before the passes below, whose tasks only read them. A relation that
    // names a way twice is listed twice, which doesn't change the any_of test.
    for (std::size_t r = 0; r < store.relations.size(); ++r)
        for (const OsmMember& m : store.relations[r].members)
            if (m.type == 1) member_of[m.id].push_back(r);
    // Way id -> position, for the ways relations name (the last way of an id wins).
    std::unordered_map<std::int64_t, std::size_t> way_at;
    for (std::size_t i = 0; i < store.ways.size(); ++i)
        if (member_of.contains(store.ways[i].id)) way_at[store.ways[i].id] = i;

    in_batches(
        store.ways.size(),
        [&](std::size_t i) -> Made {
            const OsmWay& w = store.ways[i];
            // A way without tags makes no feature of its own but can still be part of a relation's
            // rings.
            if (w.tags.empty()) return {};
            const auto rels = member_of.find(w.id);
            // A way that says nothing its relation doesn't say is left to the relation, so it
            // isn't drawn twice. With building=yes on both it is skipped; with a name only on the
            // way it stays a feature.
            if (rels != member_of.end() &&
                std::any_of(rels->second.begin(), rels->second.end(), [&](std::size_t r) {
                    return tags_within(w.tags, store.relations[r].tags);
                }))
                return {};
            std::vector<geom::Coord> coords;
            // Coordinates stored with the way go before the node table, so such a way can't be
            // counted as missing.
            if (w.coords) {
                coords = *w.coords;
            } else {
                bool missing = false;
                coords = way_coords(w.refs, store.nodes, missing);
                if (missing) return Made{Made::To::Missing, std::nullopt, {}};
            }
            // A single point makes no line. It is passed over without being counted as missing.
            if (coords.size() < 2) return {};
            if (closed(coords) && is_area(w.tags)) {
                geom::MultiPolygon mp;
                mp.polygons.emplace_back().push_back(std::move(coords));
                return Made{Made::To::Areas, geom::Geometry(std::move(mp)),
                            feature_values(w.id, w.tags)};
            }
            geom::MultiLineString ml;
            ml.lines.push_back(std::move(coords));
            return Made{Made::To::Lines, geom::Geometry(std::move(ml)),
                        feature_values(w.id, w.tags)};
        },
        take);

    in_batches(
        store.relations.size(),
        [&](std::size_t i) -> Made {
            const OsmRelation& rel = store.relations[i];
            auto shape = relation_geometry(rel, store, way_at);
            // A relation with no outer ring is counted with the missing ones, whether a way, a
            // node or a closing piece was lacking.
            if (!shape) return Made{Made::To::Missing, std::nullopt, {}};
            return Made{Made::To::Areas, std::move(shape->geometry),
                        feature_values(rel.id, rel.tags), shape->repeated};
        },
        take);

    std::vector<OpenedLayer> layers;
    // Fixed order, with empty datasets left out, so the first layer may be lines or areas.
    for (Dataset* d : {&points, &lines, &areas})
        if (d->feature_count() > 0)
            layers.push_back(OpenedLayer{TableRead{std::move(*d), {}, 0}, {}, {}});
    if (layers.empty()) return DataError::message(std::string(path) + ": nothing tagged to draw");
    // Counts cover the whole extract, so they are put on one layer only and not repeated on each.
    // The reference stays valid because no layer is added after this.
    TableRead& first = layers.front().read;
    if (store.size_capped) first.warnings.emplace_back(kCapNote);
    if (left_out > 0)
        first.warnings.push_back(std::to_string(left_out) + std::string(kMissingNote));
    if (repeated > 0)
        first.warnings.push_back(std::to_string(repeated) + std::string(geom::kRepeatedRingsNote));
    first.skipped = left_out;
    return layers;
}

DataResult<std::vector<OpenedLayer>> OsmPbfReader::read(std::string_view path,
                                                        std::span<const std::uint8_t> bytes) {
    // The full path is kept for error messages, and only the short name goes into the layer names.
    const std::string base = base_name(path);
    auto store = read_store(bytes);
    if (!store) return store.error();
    return build_layers(*store, base, path);
}

}  // namespace orvella::data::osm
