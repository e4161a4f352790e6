/*
 * Tests how parsed OpenStreetMap data becomes point, line and polygon layers. Most tests fill a
 * store by hand with StoreBuilder, pass it through build, and look at the resulting layers by the
 * end of their names. Node ids encode grid positions, so the expected rings can be written as
 * lists of the same ids. Others call single steps directly, such as naming, tag rules and ring
 * assembly, and two encode a complete PBF file to cover the way from bytes to layers. Notes and
 * the count of skipped items are looked for on the first layer, whichever kind that is.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/io/vector_io.hpp"
#include "data/osm/layers.hpp"
#include "data/osm/pbf.hpp"
#include "data/osm/pbf_writer.hpp"

namespace osm_layers_test {

namespace osm = orvella::data::osm;
namespace geom = orvella::geom;
namespace od = orvella::data;
using orvella::tests::pbf::as_bytes;
using orvella::tests::pbf::Pb;
using Tags = std::vector<osm::OsmTag>;
using Ids = std::vector<std::int64_t>;

// A store built by hand: nodes on a grid (id -> (id % 100, id / 100) degrees).
struct StoreBuilder {
    // Public, so that tests can set what the methods do not cover, such as ways with their own
    // coordinates or the size mark.
    osm::OsmStore s;
    // Coordinates are whole numbers of 1e-7 degrees: id 202 lies at column 2, row 2, stored as
    // 20000000 and 20000000. The row has to stay at 214 or below, since 215 * 10000000 no longer
    // fits in 32 bits. Nodes are kept in the order of the calls, unsorted if the calls are.
    StoreBuilder& node(std::int64_t id) {
        s.nodes.push_back(osm::OsmNode{id, static_cast<std::int32_t>((id % 100) * 10000000),
                                       static_cast<std::int32_t>((id / 100) * 10000000)});
        return *this;
    }
    StoreBuilder& nodes(std::initializer_list<std::int64_t> ids) {
        for (auto id : ids) node(id);
        return *this;
    }
    // All tagged nodes lie at 1.5, 2.5 whatever their id. They go in a list of their own and are
    // not added to the nodes that ways refer to.
    StoreBuilder& tagged(std::int64_t id, Tags tags) {
        s.tagged_nodes.push_back(osm::OsmTaggedNode{1.5, 2.5, id, std::move(tags)});
        return *this;
    }
    // Leaves the way's own coordinates empty, so they have to be looked up through its node ids.
    StoreBuilder& way(std::int64_t id, Ids refs, Tags tags) {
        s.ways.push_back(osm::OsmWay{std::move(refs), std::move(tags), id, std::nullopt});
        return *this;
    }
    // A member is an id, a kind and a role. The kind follows the PBF member types: 0 is a node, 1
    // a way.
    StoreBuilder& relation(std::int64_t id, std::vector<osm::OsmMember> members, Tags tags) {
        s.relations.push_back(osm::OsmRelation{std::move(members), id, std::move(tags)});
        return *this;
    }
};

// The outcome of build: either layers or an error text, the other being empty.
struct Built {
    std::vector<od::OpenedLayer> layers;
    std::string error;
    // Tests pass the suffix with its leading space, as in " lines", because layer names are the
    // base name, a space and the kind. The pointer refers into layers and is valid as long as this
    // object is unchanged.
    const od::OpenedLayer* layer(const std::string& suffix) const {
        for (const auto& l : layers)
            if (l.read.dataset.name.ends_with(suffix)) return &l;
        return nullptr;
    }
    // Column 0 is osm_id. A layer that does not exist gives an empty list, so a comparison with
    // expected ids fails cleanly instead of dereferencing null.
    std::vector<std::int64_t> ids(const std::string& suffix) const {
        std::vector<std::int64_t> out;
        if (const auto* l = layer(suffix))
            for (const auto& f : l->read.dataset.features()) out.push_back(*f.attrs[0].as_int());
        return out;
    }
};

// The fixed name t starts all layer names, and the fixed path starts the error texts that tests
// compare.
Built build(osm::OsmStore& store) {
    Built b;
    auto r = osm::build_layers(store, "t", "/in/t.osm.pbf");
    if (r)
        b.layers = std::move(*r);
    else
        b.error = r.error().to_text();
    return b;
}

// The reference points into b, which must outlive it; callers keep the result of build in a
// variable.
const od::Feature& only(const Built& b, const std::string& suffix) {
    const auto* l = b.layer(suffix);
    EXPECT_NE(l, nullptr) << suffix;
    EXPECT_EQ(l->read.dataset.feature_count(), 1u) << suffix;
    return l->read.dataset.features().front();
}

// Multiplies the same whole number by 1e-7 instead of returning plain degrees. The rounding is
// then the same as in the layers, and tests can compare coordinates with exact equality.
geom::Coord grid(std::int64_t id) {
    return {static_cast<double>((id % 100) * 10000000) * 1e-7,
            static_cast<double>((id / 100) * 10000000) * 1e-7};
}
// Does not close the ring: the caller repeats the first id at the end.
geom::Ring ring_of(Ids ids) {
    geom::Ring r;
    for (auto id : ids) r.push_back(grid(id));
    return r;
}

TEST(OsmLayers, BaseName) {
    // All .pbf endings go first and then all .osm endings, without going back: x.pbf.osm loses
    // .osm and keeps .pbf. Endings match in lower case only. A trailing slash is ignored, and a
    // path without a usable last part, or with bytes that are not UTF-8, falls back to osm. A name
    // made of nothing but the endings becomes empty and does not fall back.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/city.osm.pbf", "city"},
        {"city.pbf.pbf", "city"},
        {"a.osm.osm.pbf", "a"},
        {"CITY.OSM.PBF", "CITY.OSM.PBF"},
        {"/data/", "data"},
        {"", "osm"},
        {"/", "osm"},
        {"x/..", "osm"},
        {"bad\xff.pbf", "osm"},
        {"x.pbf.osm", "x.pbf"},
        {".osm.pbf", ""},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(osm::base_name(path), want) << path;
}

TEST(OsmLayers, FieldsAndValues) {
    const auto fields = osm::layer_fields();
    // One id, nineteen columns for single tags and one that collects the remaining tags. Tests
    // elsewhere in this file use these positions: 1 is name, 11 is amenity, 20 is other_tags.
    ASSERT_EQ(fields.size(), 21u);
    EXPECT_EQ(fields[0].name, "osm_id");
    EXPECT_EQ(fields[0].ty, od::FieldType::Integer);
    EXPECT_EQ(fields[19].name, "ref");
    EXPECT_EQ(fields[20].name, "other_tags");
    // The first of two equal keys wins: amenity is cafe, and the later bar appears neither in its
    // column nor in other_tags.
    auto v = osm::feature_values(
        7, Tags{{"amenity", "cafe"}, {"opening_hours", "Mo 8-5"}, {"amenity", "bar"}});
    ASSERT_EQ(v.size(), 21u);
    EXPECT_EQ(*v[0].as_int(), 7);
    EXPECT_EQ(*v[11].as_text(), "cafe");
    EXPECT_TRUE(v[1].is_null());
    EXPECT_EQ(*v[20].as_text(), R"("opening_hours"=>"Mo 8-5")");
    // Quotes are escaped inside a value but not inside a key, and a backslash is left as it is.
    // This fixes the exact text of other_tags.
    auto q =
        osm::feature_values(1, Tags{{"name", "A"}, {"note\"k", R"(say "hi" \o/)"}, {"x", "1"}});
    EXPECT_EQ(*q[20].as_text(), R"("note"k"=>"say \"hi\" \o/","x"=>"1")");
    // With no tags left over the column is null, not an empty text.
    EXPECT_TRUE(osm::feature_values(1, Tags{{"name", "A"}})[20].is_null());
}

TEST(OsmLayers, AreaTags) {
    struct Case {
        Tags tags;
        bool area;
    };
    // An area tag outranks the others: no wins over building and over a later yes, while maybe
    // does not stop a later yes from counting. The values coastline and tree_row don't make
    // natural an area, but another key such as leisure still can. Keys are matched with their
    // case.
    const std::vector<Case> cases = {
        {{{"building", "yes"}}, true},
        {{{"building", "yes"}, {"area", "no"}}, false},
        {{{"area", "no"}, {"area", "yes"}}, false},
        {{{"area", "maybe"}, {"area", "yes"}}, true},
        {{{"highway", "pedestrian"}, {"area", "yes"}}, true},
        {{{"highway", "service"}}, false},
        {{{"natural", "coastline"}}, false},
        {{{"natural", "coastline"}, {"leisure", "park"}}, true},
        {{{"natural", "wood"}}, true},
        {{{"natural", "tree_row"}}, false},
        {{{"geological", "x"}}, true},
        {{{"Building", "yes"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(osm::is_area(c.tags), c.area) << c.tags.front().first;
}

// One way for each branch of the decision between area, line and nothing. Ways 10 and 11 have the
// same ring, so only the tags can tell them apart.
TEST(OsmLayers, WaysBecomeLinesOrAreas) {
    StoreBuilder b;
    // Nodes 1, 2, 102 and 101 are the corners of a square of one degree. Node 99 is not added,
    // which is what way 17 needs.
    b.nodes({1, 2, 102, 101, 3});
    b.way(10, {1, 2, 102, 101, 1}, {{"building", "yes"}});
    b.way(11, {1, 2, 102, 101, 1}, {{"building", "yes"}, {"area", "no"}});
    b.way(12, {1, 2, 102, 1}, {{"natural", "coastline"}});
    b.way(13, {1, 2, 1}, {{"building", "yes"}});    // 3 coordinates
    b.way(14, {1, 2, 102}, {{"building", "yes"}});  // open
    b.way(15, {1}, {{"highway", "x"}});             // one coordinate: dropped quietly
    b.way(16, {1, 2}, {});                          // untagged
    b.way(17, {1, 99}, {{"highway", "x"}});         // a missing node: counted
    auto r = build(b.s);
    ASSERT_TRUE(r.error.empty()) << r.error;
    // Ways 13 and 14 have an area tag but no usable ring, and become lines instead of being lost.
    // Way 12 is closed and still a line because of its tag.
    EXPECT_EQ(r.ids(" lines"), (Ids{11, 12, 13, 14}));
    EXPECT_EQ(r.ids(" multipolygons"), (Ids{10}));
    const auto& area = only(r, " multipolygons");
    EXPECT_EQ(std::get<geom::MultiPolygon>(area.geometry->value).polygons,
              (std::vector<geom::Polygon>{{ring_of({1, 2, 102, 101, 1})}}));
    // Only way 17 is counted. The way with one coordinate and the untagged one are left out
    // without a note.
    EXPECT_EQ(r.layers.front().read.skipped, 1u);
    EXPECT_EQ(r.layers.front().read.warnings,
              (std::vector<std::string>{
                  "1 ways or relations refer to nodes or ways the file doesn't hold"}));
    EXPECT_EQ(r.layers.front().read.dataset.name, "t lines");
}

// The store holds no nodes at all, so the coordinates can come only from the way itself.
TEST(OsmLayers, OwnLocationsWin) {
    StoreBuilder b;
    b.s.ways.push_back(
        osm::OsmWay{{7, 8}, {{"highway", "x"}}, 1, std::vector<geom::Coord>{{1, 2}, {3, 4}}});
    auto r = build(b.s);
    EXPECT_EQ(std::get<geom::MultiLineString>(only(r, " lines").geometry->value).lines,
              (std::vector<geom::Line>{{{1, 2}, {3, 4}}}));
}

// Way 10 says nothing that relation 20 does not say too, so it would be drawn twice and is left
// out. Way 11 has a name of its own and stays beside relation 21.
TEST(OsmLayers, RelationStandsForItsWay) {
    StoreBuilder b;
    b.nodes({1, 2, 102, 101});
    b.way(10, {1, 2, 102, 101, 1}, {{"building", "yes"}});
    b.way(11, {1, 2, 102, 101, 1}, {{"building", "yes"}, {"name", "X"}});
    b.relation(20, {{10, 1, "outer"}}, {{"type", "multipolygon"}, {"building", "yes"}});
    b.relation(21, {{11, 1, "outer"}}, {{"type", "multipolygon"}, {"building", "yes"}});
    auto r = build(b.s);
    // Areas made from ways come before those made from relations.
    EXPECT_EQ(r.ids(" multipolygons"), (Ids{11, 20, 21}));
}

// Covers joining open ways into rings, placing holes in the right outer ring, members that are
// missing or are not ways, and relations that yield no ring.
TEST(OsmLayers, RelationAssembly) {
    StoreBuilder b;
    // Two squares side by side: 0..2 and 4..6 degrees (ids: row * 100 + col).
    b.nodes({0, 2, 202, 200, 4, 6, 206, 204, 101, 102, 1});
    // Relation 30: the first square from two halves, the second reversed.
    b.way(1, {0, 2, 202}, {});
    // Runs from 0 to 202 like way 1, so the two share both ends. Joined at 202 this one is walked
    // backwards, which gives 0, 2, 202, 200, 0.
    b.way(2, {0, 200, 202}, {});
    // Relation 31: two outer squares; an inner ring inside the second, one
    // outside both, and role spellings that all count as outer.
    b.way(3, {4, 6, 206, 204, 4}, {});
    b.way(4, {0, 2, 202, 200, 0}, {});
    b.way(5, {101, 102, 1, 101}, {});  // a small triangle, inside the second outer ring (way 4)
    b.relation(30, {{1, 1, "outer"}, {2, 1, ""}}, {{"type", "multipolygon"}, {"landuse", "grass"}});
    // Way 3 has the role Inner with a capital, which counts as outer, as does the empty role in
    // relation 30. The last member is node 1 and must not be confused with way 1. The missing way
    // 99 does not cost the relation its other rings.
    b.relation(
        31, {{3, 1, "Inner"}, {4, 1, "outer"}, {5, 1, "inner"}, {99, 1, "outer"}, {1, 0, "inner"}},
        {{"type", "boundary"}, {"name", "B"}});
    b.relation(32, {{99, 1, "outer"}}, {{"type", "multipolygon"}, {"name", "missing"}});
    // Way 1 alone ends at 202 and does not close, so this relation has no ring.
    b.relation(33, {{1, 1, "outer"}}, {{"type", "multipolygon"}, {"name", "open"}});
    auto r = build(b.s);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.ids(" multipolygons"), (Ids{30, 31}));
    const auto& feats = r.layer(" multipolygons")->read.dataset.features();
    EXPECT_EQ(std::get<geom::MultiPolygon>(feats[0].geometry->value).polygons,
              (std::vector<geom::Polygon>{{ring_of({0, 2, 202, 200, 0})}}));
    const auto& two = std::get<geom::MultiPolygon>(feats[1].geometry->value).polygons;
    // One polygon per outer ring, in member order. The triangle goes to the second because it lies
    // in the square from 0 to 2 degrees and not in the one from 4 to 6.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], (geom::Polygon{ring_of({4, 6, 206, 204, 4})}));
    EXPECT_EQ(two[1], (geom::Polygon{ring_of({0, 2, 202, 200, 0}), ring_of({101, 102, 1, 101})}));
    EXPECT_EQ(r.layers.front().read.skipped, 2u);  // relations 32 and 33
}

// A relation that names one closed way 200,000 times: about a kilobyte of
// file for 200,000 rings. The way is taken once and the note says so.
TEST(OsmLayers, RelationNamingOneWayAgainAndAgain) {
    const std::string file = orvella::tests::pbf::repeated_member_file(200000);
    // Confirms that the input really is small, which is the point of the test: the size of the
    // file does not bound the number of rings.
    EXPECT_LT(file.size(), 2048u);
    auto r = osm::OsmPbfReader::read("/in/one.osm.pbf", as_bytes(file));
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_EQ(r->size(), 1u);
    const auto& read = r->front().read;
    ASSERT_EQ(read.dataset.feature_count(), 1u);
    const geom::Ring square = {
        {10.0, 50.0}, {10.01, 50.0}, {10.01, 50.01}, {10.0, 50.01}, {10.0, 50.0}};
    const auto& polygons =
        std::get<geom::MultiPolygon>(read.dataset.features()[0].geometry->value).polygons;
    ASSERT_EQ(polygons.size(), 1u);
    ASSERT_EQ(polygons[0].size(), 1u);
    ASSERT_EQ(polygons[0][0].size(), square.size());
    for (std::size_t i = 0; i < square.size(); ++i) {
        EXPECT_NEAR(polygons[0][0][i].x, square[i].x, 1e-9);
        EXPECT_NEAR(polygons[0][0][i].y, square[i].y, 1e-9);
    }
    // The note counts polygon features with repeats, not the repeats themselves, so it says 1.
    // Nothing counts as skipped, as the feature is drawn.
    EXPECT_EQ(read.warnings,
              (std::vector<std::string>{"1 polygons had repeated rings, drawn once"}));
    EXPECT_EQ(read.skipped, 0u);
}

// Repeats that come from other ways: rings of equal coordinates, a hole equal
// to its outline, and a way named with two roles. Only exact repeats go.
TEST(OsmLayers, RepeatedRingsFromOtherWays) {
    StoreBuilder b;
    b.nodes({0, 2, 202, 200, 101, 102, 1, 4, 6, 206, 204});
    b.way(1, {0, 2, 202, 200, 0}, {});
    b.way(2, {0, 2, 202, 200, 0}, {});  // the same nodes as way 1
    b.way(3, {0, 2}, {});               // with way 4, way 1's ring again
    b.way(4, {2, 202, 200, 0}, {});
    b.way(5, {101, 102, 1, 101}, {});
    b.way(6, {4, 6, 206, 204, 4}, {});
    b.way(7, {0, 200, 202, 2, 0}, {});  // way 1 reversed: another ring
    // Three ways to the same ring: way 1, way 2 with equal nodes, and ways 3 and 4, which join to
    // 0, 2, 202, 200, 0. One polygon remains.
    b.relation(50, {{1, 1, "outer"}, {2, 1, "outer"}, {3, 1, "outer"}, {4, 1, "outer"}},
               {{"type", "multipolygon"}});
    // The second use of way 5 is a repeated hole, and way 1 as inner is a hole equal to its own
    // outline. If kept, that hole would empty the polygon.
    b.relation(51, {{1, 1, "outer"}, {5, 1, "inner"}, {5, 1, "inner"}, {1, 1, "inner"}},
               {{"type", "multipolygon"}});
    b.relation(52, {{1, 1, "outer"}, {2, 1, "inner"}}, {{"type", "multipolygon"}});
    // Holds no exact repeat, since way 7 has the ring of way 1 in the opposite direction. All
    // three polygons stay, and the relation is not part of the note.
    b.relation(53, {{1, 1, "outer"}, {6, 1, "outer"}, {7, 1, "outer"}}, {{"type", "multipolygon"}});
    auto r = build(b.s);
    ASSERT_TRUE(r.error.empty()) << r.error;
    const auto& feats = r.layer(" multipolygons")->read.dataset.features();
    // The relations have no tag besides type and are still drawn, unlike an untagged way.
    ASSERT_EQ(feats.size(), 4u);
    const auto polygons = [&](std::size_t i) {
        return std::get<geom::MultiPolygon>(feats[i].geometry->value).polygons;
    };
    const geom::Ring one = ring_of({0, 2, 202, 200, 0});
    EXPECT_EQ(polygons(0), (std::vector<geom::Polygon>{{one}}));
    EXPECT_EQ(polygons(1), (std::vector<geom::Polygon>{{one, ring_of({101, 102, 1, 101})}}));
    EXPECT_EQ(polygons(2), (std::vector<geom::Polygon>{{one}}));
    EXPECT_EQ(polygons(3),
              (std::vector<geom::Polygon>{
                  {one}, {ring_of({4, 6, 206, 204, 4})}, {ring_of({0, 200, 202, 2, 0})}}));
    // Relations 50, 51 and 52 count once each, although 51 has two repeats.
    EXPECT_EQ(r.layers.front().read.warnings,
              (std::vector<std::string>{"3 polygons had repeated rings, drawn once"}));
}

// The triangle near 5, 5 lies outside the square from 0 to 2 degrees. It must neither become a
// hole there nor turn into a polygon of its own.
TEST(OsmLayers, InnerRingOutsideEveryOuterIsDropped) {
    StoreBuilder b;
    b.nodes({0, 2, 202, 200, 505, 506, 606});
    b.way(1, {0, 2, 202, 200, 0}, {});
    b.way(2, {505, 506, 606, 505}, {});
    b.relation(40, {{1, 1, "outer"}, {2, 1, "inner"}}, {{"type", "multipolygon"}});
    auto r = build(b.s);
    EXPECT_EQ(std::get<geom::MultiPolygon>(only(r, " multipolygons").geometry->value).polygons,
              (std::vector<geom::Polygon>{{ring_of({0, 2, 202, 200, 0})}}));
}

// Compares the lookups that turn node ids into coordinates, above all in what they do about a node
// that is not there.
TEST(OsmLayers, RingCoordinates) {
    osm::NodeTable t;
    t.push_back(osm::OsmNode{1, 25, -7});
    t.push_back(osm::OsmNode{2, 10, 10});
    // Node 2 is in both tables with different positions. The exact one has to win, which the 9.5,
    // 8.5 below shows.
    osm::ExactNodes exact{{2, geom::Coord{9.5, 8.5}}};
    auto c = osm::ring_coordinates(Ids{1, 2}, exact, t);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)[0].x, 25 * 1e-7);
    EXPECT_EQ((*c)[0].y, -7 * 1e-7);
    EXPECT_EQ((*c)[1], (geom::Coord{9.5, 8.5}));
    // One missing node fails the whole ring, because a ring without one of its corners would have
    // another shape.
    EXPECT_FALSE(osm::ring_coordinates(Ids{1, 3, 2}, exact, t));
    const std::vector<Ids> rings = {{1, 3}, {2, 1}};
    // Ring 1, 3 is dropped for its missing node and ring 2, 1 is kept.
    EXPECT_EQ(osm::resolve_ways(rings, {}, t).size(), 1u);
    bool missing = false;
    // For a way the lookup stops at the missing node 3 and returns what came before it, the single
    // coordinate of node 1. The flag tells the caller that the way is incomplete.
    EXPECT_EQ(osm::way_coords(Ids{1, 3, 2}, t, missing).size(), 1u);
    EXPECT_TRUE(missing);
}

TEST(OsmLayers, AssembleRings) {
    // Way b has to be turned round to continue a at 3, and c then leads from 5 back to 1. The way
    // open finds no partner. The way tri is closed but has only three ids, too few for a ring.
    const Ids a = {1, 2, 3}, b = {5, 4, 3}, c = {5, 6, 1}, open = {7, 8, 9}, tri = {10, 11, 10},
              empty = {};
    // The spans are views of the id lists above, which must outlive the call.
    std::vector<std::span<const std::int64_t>> ways = {a, open, b, c, tri, empty};
    EXPECT_EQ(osm::assemble_rings(ways), (std::vector<Ids>{{1, 2, 3, 4, 5, 6, 1}}));
    // A way that is closed already passes through unchanged.
    const Ids square = {1, 2, 3, 4, 1};
    std::vector<std::span<const std::int64_t>> one = {square};
    EXPECT_EQ(osm::assemble_rings(one), (std::vector<Ids>{square}));
}

TEST(OsmLayers, NothingTaggedAndNotes) {
    StoreBuilder b;
    b.nodes({1, 2});
    b.way(1, {1, 2}, {});
    auto r = build(b.s);
    EXPECT_EQ(r.error, "/in/t.osm.pbf: nothing tagged to draw");
    StoreBuilder c;
    c.nodes({1, 2}).tagged(5, {{"name", "P"}});
    c.way(1, {1, 3}, {{"highway", "x"}});
    // Set by hand in place of reading a file that is too large. Its note comes before the one
    // about missing nodes.
    c.s.size_capped = true;
    auto n = build(c.s);
    // The only tagged way refers to the missing node 3, so no lines layer is made, not even an
    // empty one. Its note and count go to the points layer, the first and only one.
    ASSERT_EQ(n.layers.size(), 1u);
    EXPECT_EQ(n.layers[0].read.dataset.name, "t points");
    EXPECT_EQ(n.layers[0].read.warnings,
              (std::vector<std::string>{
                  "the extract is larger than Orvella reads at once: the rest is left out (use a "
                  "smaller extract; "
                  "on the desktop, files over 256 MB open through GDAL when it is installed)",
                  "1 ways or relations refer to nodes or ways the file doesn't hold"}));
    EXPECT_EQ(n.layers[0].read.skipped, 1u);
    EXPECT_EQ(std::get<geom::Point>(only(n, " points").geometry->value).c, (geom::Coord{1.5, 2.5}));
}

TEST(OsmLayers, UnsortedNodesAreSorted) {
    StoreBuilder b;
    // Pushed in falling order of id, while the way must still find all three positions.
    b.nodes({102, 2, 1});
    b.way(1, {1, 2, 102}, {{"highway", "x"}});
    auto r = build(b.s);
    EXPECT_EQ(std::get<geom::MultiLineString>(only(r, " lines").geometry->value).lines.front(),
              ring_of({1, 2, 102}));
}

// A whole file read through the vector import's content road.
TEST(OsmLayers, ReadThroughTheImport) {
    // Tags in the file are indexes into this table, counted from 0 with the empty string first: 1
    // is name, 2 is Cafe, up to 8 for road.
    const std::initializer_list<std::string_view> strings = {
        "", "name", "Cafe", "created_by", "me", "amenity", "cafe", "highway", "road"};
    Pb d;
    // Dense nodes: field 1 holds the ids, 8 the latitudes, 9 the longitudes and 10 the tags as
    // pairs of indexes, with a 0 after each node. So 3, 4, 0 gives node 1 created_by=me, and 1, 2,
    // 5, 6, 0 gives node 2 its name and amenity.
    d.delta(1, {1, 2, 3})
        .delta(8, {0, 100000, 200000})
        .delta(9, {0, 100000, 200000})
        .packed(10, {3, 4, 0, 1, 2, 5, 6, 0});
    Pb w;
    // Way 9 with key 7 and value 8, highway=road, through nodes 1, 2 and 3.
    w.varint(1, 9).packed(2, {7}).packed(3, {8}).delta(8, {1, 2, 3});
    // Nodes and the way go into separate blocks, so the way has to find nodes read from an earlier
    // block.
    Pb g1, g2;
    g1.msg(2, d);
    g2.msg(3, w);
    const std::string file =
        orvella::tests::pbf::file({orvella::tests::pbf::primitive_block(strings, g1),
                                   orvella::tests::pbf::primitive_block(strings, g2)});
    auto r = od::io::open_by_content("/in/city.osm.pbf", as_bytes(file));
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].read.dataset.name, "city points");
    EXPECT_EQ((*r)[1].read.dataset.name, "city lines");
    EXPECT_EQ((*r)[0].read.dataset.source, "/in/city.osm.pbf");
    const auto& p = (*r)[0].read.dataset.features();
    ASSERT_EQ(p.size(), 1u);  // node 1 has only created_by
    EXPECT_EQ(*p[0].attrs[0].as_int(), 2);
    EXPECT_EQ(*p[0].attrs[1].as_text(), "Cafe");
    EXPECT_EQ(*p[0].attrs[11].as_text(), "cafe");
    EXPECT_TRUE(p[0].attrs[20].is_null());
    const auto& line =
        std::get<geom::MultiLineString>((*r)[1].read.dataset.features()[0].geometry->value);
    // The last node was written as 200000, in the format's default unit of 100 nanodegrees: 0.02
    // degrees.
    EXPECT_DOUBLE_EQ(line.lines[0].back().x, 0.02);
    EXPECT_DOUBLE_EQ(line.lines[0].back().y, 0.02);
    // A file of untagged nodes only.
    Pb bare;
    bare.msg(2, Pb().delta(1, {1}).delta(8, {0}).delta(9, {0}));
    auto none = od::io::open_by_content(
        "/in/bare.osm.pbf",
        as_bytes(orvella::tests::pbf::file({orvella::tests::pbf::primitive_block({""}, bare)})));
    // The import passes on the same message as the direct call to build_layers, with the path in
    // front.
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_text(), "/in/bare.osm.pbf: nothing tagged to draw");
}

}  // namespace osm_layers_test
