// layer.addData's "crs" over a LAS file: it stands for the system the file's
// projection records name (or gives one a file lacks), and the points land
// where PROJ's cs2cs places the same numbers in that system.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/provider.hpp"
#include "engine/project/document.hpp"
#include "engine/session.hpp"
#include "las_fixtures.hpp"
#include "temp_dir.hpp"

namespace {

using nlohmann::json;
using namespace orvella;
namespace lf = orvella::tests::las_fixtures;

// Each case adds the same two points under a different choice of system, reads the layer back
// through its source handle and compares every point with what cs2cs computes. Both outside tools
// are needed, cs2cs for the expected positions and python3 for the fixtures, so the test skips
// when either is missing.
TEST(LayerAddLas, CrsParameterPlacesTheCloud) {
    if (!lf::available()) GTEST_SKIP() << "cs2cs or python3 missing";
    tests::TempDir dir;
    // Easting 500000 is the central meridian of a UTM zone, so the first point falls at 15° E in
    // EPSG:32633, 21° E in EPSG:32634 and 9° E in EPSG:32632. A wrongly chosen system is therefore
    // off by hundreds of kilometres, far beyond the 3 metre tolerance below.
    const std::vector<std::array<double, 3>> points = {{500000.0, 5400000.0, 10.0},
                                                       {501234.5, 5401234.5, 11.0}};
    json pts = json::array();
    for (const auto& p : points) pts.push_back({p[0], p[1], p[2]});
    const std::string keyed = dir.at("keyed.las");
    const std::string bare = dir.at("bare.las");
    ASSERT_EQ(lf::write_las(keyed, {{"minor", 4},
                                    {"points", pts},
                                    {"keys", json::array({{1024, 0, 1, 1}, {3072, 0, 1, 32633}})}}),
              "");
    ASSERT_EQ(lf::write_las(bare, {{"minor", 2}, {"points", pts}, {"keys", json::array()}}), "");

    struct Case {
        std::string path;
        std::optional<std::string> crs;
        std::string placed_in;  // the system cs2cs is given
    };
    const std::vector<Case> cases = {
        {keyed, std::nullopt, "EPSG:32633"},
        {keyed, "EPSG:32634", "EPSG:32634"},
        {bare, "EPSG:32632", "EPSG:32632"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.crs.value_or("-"));
        engine::Session s(engine::Project::create("P"));
        json params = {{"path", c.path}};
        // The key is left out entirely when a case has no system, so the first case exercises the
        // file's own records.
        if (c.crs) params["crs"] = *c.crs;
        auto r = s.run("layer.addData", params);
        ASSERT_TRUE(r) << r.error();
        const auto* l = s.map().find_layer((*r)["layer"].get<std::uint32_t>());
        ASSERT_TRUE(l && l->source && l->source->handle);
        auto q = l->source->handle->query(data::FeatureQuery{std::nullopt, 1000});
        ASSERT_TRUE(std::holds_alternative<data::FeatureQueryResult>(q));
        const auto& features = std::get<data::FeatureQueryResult>(q).features;
        // Both size checks must stop the case on failure, because the loop indexes features and
        // want by the position of the input point.
        ASSERT_EQ(features.size(), points.size());
        const auto want = lf::cs2cs({c.placed_in, "EPSG:4326"}, points, dir);
        ASSERT_EQ(want.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto& g = std::get<geom::Point>(features[i].geometry->value);
            // EPSG:4326 answers latitude first.
            EXPECT_LT(lf::metres_between(g.c.x, g.c.y, want[i][1], want[i][0]), 3.0)
                << g.c.x << " " << g.c.y;
        }
    }

    // A system that doesn't read is refused and adds nothing.
    engine::Session s(engine::Project::create("P"));
    // The first case loads this same file, so the refusal can only come from the system's name.
    auto bad = s.run("layer.addData", {{"path", keyed}, {"crs", "EPSG:nonsense"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(s.map().layers.empty());
}

}  // namespace
