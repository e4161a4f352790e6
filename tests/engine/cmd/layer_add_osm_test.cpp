// OpenStreetMap PBF extracts added through the content road, and their
// layers listed before adding.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/osm/pbf_writer.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace layer_add_osm_test {

using nlohmann::json;
using namespace orvella;
using tests::pbf::Pb;

// Two tagged nodes, one road, and a way whose node is missing.
std::string extract() {
    // Field 10 holds string table positions as key and value pairs, with a 0 closing each node's
    // run: 1, 2 gives name=A and 1, 3 gives name=B, which leaves the third node untagged.
    Pb d;
    d.delta(1, {1, 2, 3})
        .delta(8, {0, 1000000, 2000000})
        .delta(9, {0, 1000000, 2000000})
        .packed(10, {1, 2, 0, 1, 3, 0});
    Pb w, broken;
    // Positions 4 and 5 tag both ways highway=road, so they differ only in their nodes: 77 is in
    // no block.
    w.varint(1, 9).packed(2, {4}).packed(3, {5}).delta(8, {1, 2, 3});
    broken.varint(1, 10).packed(2, {4}).packed(3, {5}).delta(8, {1, 77});
    Pb g1, g2;
    g1.msg(2, d);
    g2.msg(3, w).msg(3, broken);
    // The order is fixed by the positions used above, and both blocks get this same table, so one
    // numbering serves nodes and ways.
    const std::initializer_list<std::string_view> strings = {"",  "name",    "A",
                                                             "B", "highway", "road"};
    // Nodes and ways sit in separate blocks, so the road can only be built by looking up nodes
    // from an earlier block.
    return tests::pbf::file(
        {tests::pbf::primitive_block(strings, g1), tests::pbf::primitive_block(strings, g2)});
}

TEST(LayerAddOsm, ExtractAddsItsLayers) {
    tests::TempDir dir;
    const std::string path = dir.put("town.osm.pbf", extract()).string();
    engine::Session s(engine::Project::create("P"));
    auto listed = s.run("info.fileLayers", {{"path", path}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["layers"], json({"town points", "town lines"}));

    auto added = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(added) << added.error();
    // This has to be an ASSERT, since counts[0] and counts[1] are read below.
    ASSERT_EQ(s.map().layers.size(), 2u) << added->dump();
    std::vector<std::string> names;
    std::vector<std::size_t> counts;
    for (const auto& l : s.map().layers) {
        names.push_back(l.name);
        counts.push_back(l.dataset.feature_count());
    }
    // Sorting names breaks their pairing with counts, so only the sum is checked: two tagged nodes
    // plus one road make 3, with nothing from the untagged node or the broken way.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"town lines", "town points"}));
    EXPECT_EQ(counts[0] + counts[1], 3u);
    bool noted = false;
    // The broken way doesn't fail the command; it shows up only as a log entry with the count 1.
    for (const auto& entry : s.log.entries)
        noted = noted || entry.text.find(
                             "1 ways or relations refer to nodes or ways the file doesn't hold") !=
                             std::string::npos;
    EXPECT_TRUE(noted);
}

TEST(LayerAddOsm, DamagedExtractIsRefused) {
    tests::TempDir dir;
    std::string bytes = extract();
    // A block opens with a four-byte length, so one stray byte after the last block is a length
    // cut short. The blocks before it are intact, yet no layer may remain from them.
    bytes += "\x01";
    const std::string path = dir.put("bad.osm.pbf", bytes).string();
    engine::Session s(engine::Project::create("P"));
    auto added = s.run("layer.addData", {{"path", path}});
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().find("not a readable OSM PBF file: a block length"), std::string::npos)
        << added.error();
    EXPECT_TRUE(s.map().layers.empty());
}

}  // namespace layer_add_osm_test
