// The road Add Data takes for a path, as the format registry tells the path's
// format and what that format opens.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "data/io/facades.hpp"
#include "data/io/registry.hpp"
#include "engine/cmd/layer_internal.hpp"
#include "temp_dir.hpp"

namespace orvella::engine::cmd {
namespace {

using tests::TempDir;

// Most of these paths name files that don't exist, so their road follows from the name alone. The
// two directories made first are the exceptions.
TEST(AddRoad, TheFormatOfAPathChoosesItsRoad) {
    TempDir tmp;
    const std::string zarr = tmp.at("grid.zarr");
    std::filesystem::create_directories(zarr);
    tmp.put("grid.zarr/.zgroup", "{\"zarr_format\": 2}");
    const std::string gdb = tmp.at("parcels.gdb");
    std::filesystem::create_directories(gdb);
    // An empty table file is enough to make the directory a Geodatabase; the table's content isn't
    // needed. The case for empty.gdb, which is never created, shows the same extension falling
    // back to GdalVector.
    tmp.put("parcels.gdb/a00000001.gdbtable", "");

    // The scan flag decides between two roads for one path: photo.jpg goes to Photos without it
    // and to Raster with it.
    struct Case {
        std::string path;
        bool scan;
        AddRoad road;
    };
    // Some rows pair up to pin one detail: ROADS.SHP and photo.JPEG show that letter case is
    // ignored, and the geodatabase path with a trailing slash must take the same road as without
    // it. Names with an unknown extension or none end at Whole.
    const Case cases[] = {
        {"photo.jpg", false, AddRoad::Photos},
        {"photo.JPEG", false, AddRoad::Photos},
        {"photo.jpg", true, AddRoad::Raster},
        {"scan.tif", false, AddRoad::Raster},
        {"page.pdf", false, AddRoad::Raster},
        {"scene.jp2", false, AddRoad::GdalRaster},
        {"dem.img", false, AddRoad::GdalRaster},
        {zarr, false, AddRoad::ZarrStore},
        {"roads.ovralyr", false, AddRoad::LayerFile},
        {"roads.fgb", false, AddRoad::InPlace},
        {"roads.gpkg", false, AddRoad::InPlace},
        {"cloud.laz", false, AddRoad::InPlace},
        {"rows.geoparquet", false, AddRoad::InPlace},
        {"roads.geojson", false, AddRoad::WholeOrInPlace},
        {"roads.json", false, AddRoad::WholeOrInPlace},
        {"roads.shp", false, AddRoad::SideFileSet},
        {"ROADS.SHP", false, AddRoad::SideFileSet},
        {"base.pmtiles", false, AddRoad::TileArchive},
        {"base.mbtiles", false, AddRoad::TileArchive},
        {gdb, false, AddRoad::Geodatabase},
        {gdb + "/", false, AddRoad::Geodatabase},
        {tmp.at("empty.gdb"), false, AddRoad::GdalVector},
        {"plan.dwg", false, AddRoad::GdalVector},
        {"tables.duckdb", false, AddRoad::Database},
        {"book.xlsx", false, AddRoad::Workbook},
        {"places.kml", false, AddRoad::Content},
        {"set.zip", false, AddRoad::Content},
        {"survey.xml", false, AddRoad::Content},
        {"extract.pbf", false, AddRoad::Content},
        {"plan.dxf", false, AddRoad::Content},
        {"shapes.topojson", false, AddRoad::Content},
        {"news.rss", false, AddRoad::Content},
        {"points.csv", false, AddRoad::Whole},
        {"parcels.mif", false, AddRoad::Whole},
        {"roads.dbf", false, AddRoad::Whole},
        {"notes.unknown", false, AddRoad::Whole},
        {"no_extension", false, AddRoad::Whole},
    };
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every path that takes a
    // wrong road.
    for (const Case& c : cases)
        EXPECT_EQ(add_road(data::io::registry(), c.path, c.scan), c.road)
            << c.path << (c.scan ? " as a scan" : "");
}

// A format the registry learns is followed without a change to the engine:
// its road is what it opens, and without a reader it is known to have none.
TEST(AddRoad, ANewFormatRowIsFollowed) {
    static constexpr std::array<std::string_view, 1> kExtensions{"survey"};
    data::FormatDescriptor layers{.id = "survey", .extensions = kExtensions};
    // This capability alone moves the format from Whole to Content, as the first two expectations
    // below show.
    layers.caps.several_layers = true;
    // The copy keeps several_layers set, so the InPlace result below also proves that opening in
    // place wins over having several layers.
    data::FormatDescriptor in_place = layers;
    in_place.opens = data::format::Opens::InPlace;

    // Before its row is added the extension is unknown and takes the same road as notes.unknown
    // above, which gives the baseline for the next two checks.
    EXPECT_EQ(add_road(data::io::registry(), "a.survey", false), AddRoad::Whole);
    EXPECT_EQ(add_road(data::io::registry().with(layers), "a.survey", false), AddRoad::Content);
    EXPECT_EQ(add_road(data::io::registry().with(in_place), "a.survey", false), AddRoad::InPlace);
    // The descriptor was given no reader, only an id, extensions and a capability. The kml row
    // from the registry is the counterexample, so the check can't pass by answering true for
    // everything.
    EXPECT_TRUE(data::io::known_without_reader(layers));
    EXPECT_FALSE(data::io::known_without_reader(*data::io::registry().by_id("kml")));
}

}  // namespace
}  // namespace orvella::engine::cmd
