// Zipped shapefile sets added as layers, with and without a coordinate-system
// override for the sets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "data/shp/shp_set_builder.hpp"
#include "data/zip/zip.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace layer_add_zip_test {

using nlohmann::json;
using namespace orvella;
namespace sets = orvella::tests::shp_sets;

// A zip of one shapefile set "utm" without .prj: one point in UTM zone 33N metres.
std::string utm_archive() {
    const auto files = sets::shp_files(sets::Header{}, {sets::point(500000, 5000000)});
    const auto table = sets::dbf_bytes({{"id", 'N', 4}}, {{{"1"}}});
    // No .prj member goes in, so the set itself says nothing about its coordinate system.
    auto bytes = data::zip::write_archive(
        {{"utm.shp", files.shp}, {"utm.shx", files.shx}, {"utm.dbf", table}});
    EXPECT_TRUE(bytes);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Use only after a successful run: the lookup isn't checked for null. The reference points into
// the session's map, so read it before running another command.
const data::Dataset& added_dataset(const engine::Session& s, const json& answer) {
    return s.map().find_layer(answer["layer"].get<std::uint32_t>())->dataset;
}

TEST(LayerAddZip, CrsOverridesTheShapefileSetsOfAnArchive) {
    tests::TempDir dir;
    const auto path = dir.put("sets.zip", utm_archive()).string();
    engine::Session s(engine::Project::create("P"));

    auto plain = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(plain) << plain.error();
    // Without a coordinate system the metres stay as they were written.
    EXPECT_EQ(std::get<geom::Point>(added_dataset(s, *plain).features()[0].geometry->value).c.x,
              500000.0);

    auto overridden = s.run("layer.addData", {{"path", path}, {"crs", "EPSG:32633"}});
    ASSERT_TRUE(overridden) << overridden.error();
    const auto& ds = added_dataset(s, *overridden);
    EXPECT_EQ(ds.crs, data::Crs::epsg(32633));
    // In UTM an easting of 500000 lies on the central meridian, which for zone 33 is 33 * 6 - 183
    // = 15 degrees east.
    EXPECT_NEAR(std::get<geom::Point>(ds.features()[0].geometry->value).c.x, 15.0, 1e-9);

    // Counted before the failing run, to show that a bad code adds no layer at all.
    const auto layers = s.map().layers.size();
    auto bad = s.run("layer.addData", {{"path", path}, {"crs", "nonsense"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), data::Crs::parse("nonsense").error());
    EXPECT_EQ(s.map().layers.size(), layers);
}

}  // namespace layer_add_zip_test
