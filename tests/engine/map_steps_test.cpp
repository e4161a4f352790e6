// Steps over the project's maps: tile references, relationships by name and
// the running extent of downloaded layers.
#include "engine/map_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvella::engine {
namespace map_steps_test_h5 {

using nlohmann::json;

map::TileLayer ms_tiles(std::string url, std::optional<std::string> time_url = std::nullopt) {
    map::TileLayer t;
    t.url = std::move(url);
    t.time_url = std::move(time_url);
    return t;
}

TEST(S3TileReferences, CountsEachLayerOnce) {
    std::vector<map::Map> maps(2);
    // The first layer holds the address as its url and the second as its time url, so both count.
    // The third holds it in neither.
    maps[0].tiles = {ms_tiles("s3://a/{z}"), ms_tiles("s3://b/{z}", "s3://a/{z}"),
                     ms_tiles("s3://c/{z}")};
    maps[1].tiles = {ms_tiles("s3://a/{z}", "s3://a/{z}"), ms_tiles("S3://A/{z}")};
    const std::vector<std::string> addresses = {"s3://a/{z}"};
    EXPECT_EQ(s3::count_tile_references(maps, addresses), 3u);
    EXPECT_EQ(s3::count_tile_references(maps, {}), 0u);
}

TEST(LinkChartRelationship, FindsByNameIgnoringAsciiCase) {
    std::vector<map::Map> maps(3);
    // The first map has no relationships, so the search has to go on to later maps. "OWNERS" comes
    // before the exact "Owners" of the last map, and the earlier one wins.
    maps[1].editing.relationships.push_back({"OWNERS", "Parcels", "id", "Owners", "parcel"});
    maps[2].editing.relationships.push_back({"Owners", "Lots", "id", "People", "lot"});
    maps[2].editing.relationships.push_back({"Roads", "Roads", "id", "Signs", "road"});
    struct Case {
        std::optional<std::string_view> wanted;
        std::string origin;  // empty: none found
    };
    const std::vector<Case> cases = {
        {"Owners", "Parcels"}, {"roads", "Roads"}, {std::nullopt, "Parcels"},
        {"Owner", ""},         {"Öwners", ""},
    };
    // With no name wanted, the first relationship found is returned. A name has to match in full:
    // "Owner" does not find "Owners".
    for (const Case& c : cases) {
        const auto* r = link_chart::find_relationship(maps, c.wanted);
        // A null result is turned into an empty origin, which is how the rows write "none found".
        EXPECT_EQ(r ? r->origin : std::string(), c.origin) << (c.wanted ? *c.wanted : "none");
    }
}

// One map with three point layers: layer 1 spans (1, 2) to (3, 4), layer 2 is the single point
// (-5, 10), and layer 3 has no features, so no extent to add.
Project ms_project() {
    Project p = Project::create("P");
    // Drops whatever maps a new project starts with, so that the layer ids below are the only
    // ones.
    p.maps.clear();
    map::Map m = map::Map::create("A");
    data::Dataset a("a", geom::GeometryType::Point, {});
    a.push_feature(geom::Geometry::point(1, 2), {});
    a.push_feature(geom::Geometry::point(3, 4), {});
    m.layers.push_back(map::Layer::from_dataset(1, a));
    data::Dataset b("b", geom::GeometryType::Point, {});
    b.push_feature(geom::Geometry::point(-5, 10), {});
    m.layers.push_back(map::Layer::from_dataset(2, b));
    m.layers.push_back(
        map::Layer::from_dataset(3, data::Dataset("empty", geom::GeometryType::Point, {})));
    p.maps.push_back(std::move(m));
    return p;
}

TEST(DownloadUniteExtent, GrowsByValidLayerExtents) {
    const Project p = ms_project();
    const geom::Extent empty = geom::Extent::empty();
    const geom::Extent first = download::unite_layer_extent(p, empty, json(1));
    EXPECT_EQ(first, (geom::Extent{1, 2, 3, 4}));
    // Only the sides that layer 2 passes move: min x goes from 1 to -5 and max y from 4 to 10.
    EXPECT_EQ(download::unite_layer_extent(p, first, json(2)), (geom::Extent{-5, 2, 3, 10}));
    struct Case {
        std::string what;
        json id;
    };
    // Ids that name no usable layer give back the running extent instead of an error. 4294967297
    // is 2^32 + 1, too large for a 32-bit id.
    const std::vector<Case> unchanged = {
        {"negative", json(-1)},    {"fraction", json(1.5)},
        {"text", json("1")},       {"too large", json(4294967297ULL)},
        {"absent layer", json(9)}, {"empty layer", json(3)},
    };
    for (const Case& c : unchanged)
        EXPECT_EQ(download::unite_layer_extent(p, first, c.id), first) << c.what;
    // A running extent that is not valid (a NaN side) becomes the layer's.
    const geom::Extent with_nan{std::nan(""), 0, 2, 2};
    // One NaN side is enough to discard the other three as well.
    const geom::Extent grown = download::unite_layer_extent(p, with_nan, json(1));
    EXPECT_EQ(grown.min_x, 1);
    EXPECT_EQ(grown.max_y, 4);
    EXPECT_EQ(download::unite_layer_extent(Project::create("P"), first, json(1)), first);
}

}  // namespace map_steps_test_h5
}  // namespace orvella::engine
