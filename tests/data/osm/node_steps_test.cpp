// The steps through which the OSM PBF reader places its nodes and fills
// its tag columns: block coordinates in degrees, the bounded node store and
// its too-large mark, and the other_tags items.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "data/osm/layers.hpp"
#include "data/osm/pbf.hpp"
#include "data/osm/pbf_writer.hpp"

namespace osm_node_steps_test {

namespace osm = orvella::data::osm;
using orvella::tests::pbf::as_bytes;
using orvella::tests::pbf::Pb;
using orvella::tests::pbf::primitive_block;

osm::BlockCoords osn_coords(std::int64_t granularity, std::int64_t lat_offset,
                            std::int64_t lon_offset) {
    return osm::BlockCoords{granularity, lat_offset, lon_offset};
}

TEST(OsmNodeSteps, DecodePoints) {
    const std::vector<std::int64_t> lats = {515000000, 2}, lons = {-1000000, 0, 9};
    auto c = osm::decode_points(osn_coords(100, 0, 0), lats, lons);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_DOUBLE_EQ(c[0].x, -0.1);
    EXPECT_DOUBLE_EQ(c[0].y, 51.5);
    auto sat = osm::decode_points(osn_coords(std::numeric_limits<std::int64_t>::max(), 5, -5),
                                  std::vector<std::int64_t>{2}, std::vector<std::int64_t>{-2});
    EXPECT_DOUBLE_EQ(sat[0].y,
                     static_cast<double>(std::numeric_limits<std::int64_t>::max()) * 1e-9);
    EXPECT_DOUBLE_EQ(sat[0].x,
                     static_cast<double>(std::numeric_limits<std::int64_t>::min()) * 1e-9);
    {
        // Each step saturates on its own: a product of two negatives goes to
        // the top, and a sum can saturate after a product that did not.
        constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
        const double top = static_cast<double>(hi) * 1e-9, bottom = static_cast<double>(lo) * 1e-9;
        auto neg = osm::decode_points(osn_coords(-1, 0, -1), std::vector<std::int64_t>{lo},
                                      std::vector<std::int64_t>{lo});
        EXPECT_DOUBLE_EQ(neg[0].y, top);
        EXPECT_DOUBLE_EQ(neg[0].x, top);  // hi - 1 still fits
        auto sum = osm::decode_points(osn_coords(1, 1, -1), std::vector<std::int64_t>{hi},
                                      std::vector<std::int64_t>{lo});
        EXPECT_DOUBLE_EQ(sum[0].y, top);
        EXPECT_DOUBLE_EQ(sum[0].x, bottom);
        auto zero = osm::decode_points(osn_coords(0, 7, -7), std::vector<std::int64_t>{hi},
                                       std::vector<std::int64_t>{lo});
        EXPECT_DOUBLE_EQ(zero[0].y, 7e-9);
        EXPECT_DOUBLE_EQ(zero[0].x, -7e-9);
    }

    // Latitude and longitude lists of 5 and 3 entries give 3 points.
    const std::vector<std::int64_t> five = {1, 2, 3, 4, 5}, three = {1, 2, 3};
    EXPECT_EQ(osm::decode_points(osn_coords(100, 0, 0), five, three).size(), 3u);
}

TEST(OsmNodeSteps, AddNodeConvertsAndKeepsTaggedPoints) {
    osm::NodeTable nodes;
    std::vector<osm::OsmTaggedNode> tagged;
    bool too_large = false;
    // With granularity 100 a raw latitude of 5 is 500 nanodegrees: 5 units of
    // 1e-7 degree in the table, 500e-9 degrees for the tagged point.
    osm::add_node(osn_coords(100, 0, 0), nodes, tagged, too_large, 42, 5, -7, {{"name", "A"}});
    osm::add_node(osn_coords(100, 0, 0), nodes, tagged, too_large, 43, 1, 1, {});
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0], (osm::OsmNode{42, -7, 5}));
    EXPECT_EQ(nodes[1], (osm::OsmNode{43, 1, 1}));
    ASSERT_EQ(tagged.size(), 1u);  // a node without tags adds no point
    EXPECT_EQ(tagged[0].id, 42);
    EXPECT_DOUBLE_EQ(tagged[0].lat, 500e-9);
    EXPECT_DOUBLE_EQ(tagged[0].lon, -700e-9);
    EXPECT_EQ(tagged[0].tags, (std::vector<osm::OsmTag>{{"name", "A"}}));
    EXPECT_FALSE(too_large);

    // Beyond the 32-bit range of the table a position is held at its bound,
    // while the tagged point keeps the full value.
    const std::int64_t big = std::int64_t{300} * std::numeric_limits<std::int32_t>::max();
    osm::add_node(osn_coords(1, big, -big), nodes, tagged, too_large, 44, 0, 0, {{"k", "v"}});
    EXPECT_EQ(nodes[2].lat, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(nodes[2].lon, std::numeric_limits<std::int32_t>::min());
    EXPECT_DOUBLE_EQ(tagged[1].lat, static_cast<double>(big) * 1e-9);
}

TEST(OsmNodeSteps, BoundsSetTheTooLargeMark) {
    // The default bounds are 40,000,000 nodes and 40,000,000 tagged points.
    EXPECT_EQ(osm::NodeBounds{}.nodes, 40000000u);
    EXPECT_EQ(osm::NodeBounds{}.tagged, 40000000u);
    EXPECT_EQ(osm::OsmStore{}.bounds.nodes, 40000000u);
    EXPECT_EQ(osm::OsmStore{}.bounds.tagged, 40000000u);

    // With room for 3 nodes and 2 tagged points, as 40,000,000 stand for in
    // the reader: the node after the last that fits is not stored and sets
    // the mark; tagged points are counted on their own.
    const osm::NodeBounds bounds{3, 2};
    const osm::BlockCoords c = osn_coords(100, 0, 0);
    osm::NodeTable nodes;
    std::vector<osm::OsmTaggedNode> tagged;
    bool too_large = false;
    osm::add_node(c, nodes, tagged, too_large, 1, 0, 0, {{"a", "1"}}, bounds);
    osm::add_node(c, nodes, tagged, too_large, 2, 0, 0, {}, bounds);
    osm::add_node(c, nodes, tagged, too_large, 3, 0, 0, {{"b", "2"}}, bounds);
    EXPECT_FALSE(too_large);
    osm::add_node(c, nodes, tagged, too_large, 4, 0, 0, {}, bounds);
    EXPECT_TRUE(too_large);
    EXPECT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[2].id, 3);
    // A full tagged list drops the tags (and sets the mark) even while the
    // node table has room.
    osm::NodeTable roomy;
    std::vector<osm::OsmTaggedNode> two = tagged;
    bool mark = false;
    osm::add_node(c, roomy, two, mark, 5, 0, 0, {{"c", "3"}}, bounds);
    EXPECT_TRUE(mark);
    EXPECT_EQ(roomy.size(), 1u);
    EXPECT_EQ(two.size(), 2u);

    // The reader takes its nodes through the store's bounds.
    osm::OsmStore store;
    store.bounds = osm::NodeBounds{2, 1};
    Pb d;
    d.delta(1, {1, 2, 3}).delta(8, {10, 20, 30}).delta(9, {1, 2, 3}).packed(10, {1, 2, 0, 1, 2, 0});
    Pb g;
    g.msg(2, d);
    ASSERT_FALSE(osm::read_primitive_block(as_bytes(primitive_block({"", "name", "x"}, g)), store));
    EXPECT_EQ(store.nodes.size(), 2u);
    EXPECT_EQ(store.tagged_nodes.size(), 1u);
    EXPECT_EQ(store.tagged_nodes[0].id, 1);
    EXPECT_TRUE(store.size_capped);
}

TEST(OsmTagSteps, OtherTagsTestAndItems) {
    const struct {
        std::string key;
        bool other;
    } cases[] = {
        {"name", false}, {"admin_level", false}, {"ref", false},        {"Name", true},
        {"NAME", true},  {"name:en", true},      {"addr:street", true}, {"building:levels", true},
        {"", true},      {"highway ", true}};
    for (const auto& c : cases) EXPECT_EQ(osm::is_other_tag({c.key, "v"}), c.other) << c.key;
    for (std::string_view k : osm::kTagColumns)
        EXPECT_FALSE(osm::is_other_tag({std::string(k), ""}));

    EXPECT_EQ(
        osm::other_tag_items(std::vector<osm::OsmTag>{{"name", "Main St"}, {"surface", "asphalt"}}),
        (std::vector<std::string>{R"("surface"=>"asphalt")"}));
    EXPECT_EQ(osm::other_tag_items(std::vector<osm::OsmTag>{{"no\"te", R"(say "hi")"}, {"b", "2"}}),
              (std::vector<std::string>{R"("no"te"=>"say \"hi\"")", R"("b"=>"2")"}));
    EXPECT_TRUE(osm::other_tag_items(std::vector<osm::OsmTag>{{"highway", "primary"}}).empty());
}

}  // namespace osm_node_steps_test
