// Raster layers through the session: adding files and grids, placing
// pictures over the view, the default raster style and the GeoTIFF export.
#include "data/raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/open.hpp"
#include "engine/adding/adding.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/raster.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace raster_cmd_test {

using nlohmann::json;
namespace eng = orvella::engine;
namespace odata = orvella::data;
namespace omap = orvella::map;

// A north-up grid over [10, 20] x [40, 50] in degrees, values 0..n-1.
odata::RasterGrid rc_grid(std::uint32_t w, std::uint32_t h, std::size_t bands = 1,
                          std::string type = "UInt8") {
    odata::GridParts p;
    p.name = "dem";
    p.width = w;
    p.height = h;
    for (std::size_t b = 0; b < bands; ++b) {
        std::vector<float> v(static_cast<std::size_t>(w) * h);
        // The sample values wrap at 200, so they fit a byte, and each band starts one higher than
        // the band before it. In a 10 x 10 grid band 0 holds 0 to 99, band 1 holds 1 to 100 and
        // band 2 holds 2 to 101, so a mix-up of bands shows in the statistics.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i + b) % 200);
        p.bands.push_back(std::move(v));
    }
    // Left edge, top edge, cell width and cell height. The height is negative because rows run
    // south from latitude 50: a 40 x 30 grid has cells of 0.25 by -0.333 degrees.
    p.georef = {10.0, 50.0, 10.0 / w, -10.0 / h};
    p.sample_type = std::move(type);
    auto g = odata::RasterGrid::make(std::move(p));
    EXPECT_TRUE(g) << g.error();
    return std::move(*g);
}

// An unplaced picture of w x h cells.
odata::RasterGrid rc_picture(std::uint32_t w, std::uint32_t h) {
    auto located = odata::picture::locate(rc_grid(w, h, 3));
    EXPECT_TRUE(located) << located.error();
    located->interpretation = odata::BandInterpretation::rgb(false);
    return std::move(*located);
}

std::string rc_write_tif(const orvella::tests::TempDir& dir, const std::string& name,
                         const odata::RasterGrid& g) {
    // The test files come from the project's own GeoTIFF writer, so a test that opens one covers
    // the writer and the reader together.
    auto bytes = odata::export_geotiff(g, 0);
    EXPECT_TRUE(bytes) << bytes.error();
    return dir.put(name, std::string(bytes->begin(), bytes->end())).string();
}

TEST(RasterLayers, AddDataOpensAGeoTiffAsARasterLayerKeptByItsAbsolutePath) {
    orvella::tests::TempDir dir;
    const std::string path = rc_write_tif(dir, "dem.tif", rc_grid(40, 30));
    eng::Session s(eng::Project::create("P"));
    auto r = s.run("layer.addData", json{{"path", path}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["width"], 40);
    EXPECT_EQ((*r)["height"], 30);
    EXPECT_EQ((*r)["bands"], 1);
    // A raster with coordinates gets no "georeferenced" key at all. The scan test below gets the
    // key with the value false.
    EXPECT_FALSE(r->contains("georeferenced"));
    const omap::Layer* layer = s.map().find_layer((*r)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(layer && layer->raster && layer->raster->raster);
    EXPECT_EQ(layer->name, "dem");
    EXPECT_EQ(layer->raster->path, std::filesystem::absolute(path).string());
    EXPECT_FALSE(layer->raster->embedded);
    EXPECT_EQ(s.selection.active_layer, layer->id);
    // The first layer of the map is zoomed to.
    const auto view = s.view_extent_lonlat();
    // The view has to contain the grid's 10 to 20 degrees of longitude, with 0.01 degree of slack.
    // It may be wider, so these are one-sided checks.
    EXPECT_LE(view.min_x, 10.01);
    EXPECT_GE(view.max_x, 19.99);

    // The same file again, named from the working folder, gets a distinct
    // name, is kept by its absolute path too and leaves the view alone.
    const std::string relative = std::filesystem::relative(path).string();
    // Guards the second half of the test: with an absolute path here it would only repeat the
    // first half.
    ASSERT_FALSE(std::filesystem::path(relative).is_absolute()) << relative;
    auto again = s.run("layer.addData", json{{"path", relative}});
    ASSERT_TRUE(again) << again.error();
    const omap::Layer* second = s.map().find_layer((*again)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(second && second->raster);
    EXPECT_EQ(second->name, "dem (2)");
    // The expected text is built from the relative path, not from the first one. absolute() may
    // keep ".." pieces, so the same file can have two different absolute spellings.
    EXPECT_EQ(second->raster->path, std::filesystem::absolute(relative).string());
    const auto after = s.view_extent_lonlat();
    // Exact equality is meant: the view has to stay as it was, not be worked out again to nearly
    // the same numbers.
    EXPECT_EQ(after.min_x, view.min_x);
    EXPECT_EQ(after.max_y, view.max_y);
}

TEST(RasterLayers, ScanDropsCoordinatesAndPlacesThePictureOverTheView) {
    orvella::tests::TempDir dir;
    const std::string path = rc_write_tif(dir, "scan.tif", rc_grid(80, 60));
    eng::Session s(eng::Project::create("P"));
    s.map_mut();
    // The file's own coordinates run from 10 to 20 degrees east, beside this view. A picture that
    // kept them would be centred on longitude 15 instead of 5, and the centre check below would
    // fail.
    s.zoom_to_extent(orvella::geom::Extent{0.0, 40.0, 10.0, 50.0});
    const auto view = s.view_extent_lonlat();
    auto r = s.run("layer.addData", json{{"path", path}, {"as", "scan"}, {"name", "Old map"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["georeferenced"], false);
    EXPECT_EQ(
        (*r)["note"],
        "it has no coordinates, so it is drawn over the current view until it is georeferenced");
    // The box is west, south, east, north in degrees, the order in which the checks below pair its
    // numbers with the view.
    const auto box = (*r)["placedOver"].get<std::vector<double>>();
    ASSERT_EQ(box.size(), 4u);
    // Centred on the view, within it, keeping the picture's aspect on the ground.
    EXPECT_NEAR((box[0] + box[2]) / 2, (view.min_x + view.max_x) / 2, 1e-9);
    EXPECT_NEAR((box[1] + box[3]) / 2, (view.min_y + view.max_y) / 2, 1e-9);
    // The picture may fill at most 90 % of the view in either direction. The 1e-9 only absorbs
    // rounding on the side that reaches the limit.
    EXPECT_LE(box[2] - box[0], 0.9 * (view.max_x - view.min_x) + 1e-9);
    EXPECT_LE(box[3] - box[1], 0.9 * (view.max_y - view.min_y) + 1e-9);
    // A degree of longitude is shorter than one of latitude by the cosine of the latitude, so the
    // width is scaled before the aspect is compared. Near latitude 45 a box 9 degrees wide must be
    // about 9 * 0.707 / 1.333 = 4.77 degrees high to look like 80 x 60 cells.
    const double c = std::cos((box[1] + box[3]) / 2 * 3.141592653589793 / 180);
    EXPECT_NEAR((box[2] - box[0]) * c / (box[3] - box[1]), 80.0 / 60.0, 1e-9);
    const omap::Layer* layer = s.map().find_layer((*r)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(layer && layer->raster);
    EXPECT_EQ(layer->name, "Old map");
    ASSERT_TRUE(layer->raster->placement);
    // The answer, the layer's placement and the bounds held by the grid itself must all agree,
    // since each is stored or reported separately.
    EXPECT_EQ((*layer->raster->placement)[0], box[0]);
    EXPECT_FALSE(layer->raster->raster->georeferenced);
    EXPECT_EQ(layer->raster->raster->lonlat_bounds[0], box[0]);
    ASSERT_FALSE(s.log.entries.empty());
    // The log entry is the layer's name followed by the same sentence as the answer's note, so a
    // change of wording has to be made in both expectations.
    EXPECT_EQ(s.log.entries.back().text,
              "Old map: it has no coordinates, so it is drawn over the current view until it is "
              "georeferenced");

    // "scan" is for TIFF, PNG and JPEG files only.
    const std::string asc =
        dir.put("g.asc", "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n5\n").string();
    // The file is a complete one-cell ASCII grid, so the refusal comes from the "as" parameter and
    // not from a broken file.
    auto refused = s.run("layer.addData", json{{"path", asc}, {"as", "scan"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), asc + ": \"as\": \"scan\" opens a TIFF, PNG or JPEG");
}

TEST(RasterLayers, UnplacedPictureOverAViewWithoutAnExtentGoesAroundTheEquator) {
    eng::Session s(eng::Project::create("P"));
    // A view that cannot be converted to degrees (its camera has no size).
    s.map_mut().first.camera.res = std::numeric_limits<double>::quiet_NaN();
    // Checks that the NaN really leaves the view without an extent. Otherwise the picture would be
    // placed over a normal view and the fallback below would go untested.
    ASSERT_TRUE(s.view_extent_lonlat().is_empty());
    // The layer goes straight to add_raster_layer, so no file is opened. The grid is handed over
    // ready-made, and the picture's stored bytes can stay empty.
    auto r = add_raster_layer(s, "pic",
                              omap::RasterLayer::from_contents(
                                  std::make_shared<const odata::RasterGrid>(rc_picture(100, 100)),
                                  "pic.png", std::make_shared<const std::vector<std::uint8_t>>()));
    ASSERT_TRUE(r) << r.error();
    const auto box = (*r)["placedOver"].get<std::vector<double>>();
    // 90 % of the fallback's 40 degrees of latitude, square on the ground at
    // the equator, centred on 0, 0.
    EXPECT_NEAR(box[0], -18.0, 1e-9);
    // 0.9 * 40 = 36 degrees, so 18 on each side of zero. The width is the same because the picture
    // has 100 x 100 cells and the cosine at the equator is 1.
    EXPECT_NEAR(box[1], -18.0, 1e-9);
    EXPECT_NEAR(box[2], 18.0, 1e-9);
    EXPECT_NEAR(box[3], 18.0, 1e-9);
    // The layer joined the map that map_mut() had already returned. A second map here would mean
    // that the add made one of its own.
    EXPECT_EQ(s.project.maps.size(), 1u);
}

TEST(RasterLayers, DrawnRangeFollowsTheRendererAndStretch) {
    // Three bands with different minimum and maximum values, so each expectation below can be met
    // only by the right band.
    auto grid = std::make_shared<const odata::RasterGrid>(rc_grid(10, 10, 3, "Float32"));
    auto layer = omap::RasterLayer::from_path(grid, "/x.tif");
    layer.style.renderer = omap::RasterRenderer::Stretch{1, omap::Preset::Greys, true};
    layer.style.stretch = omap::Stretch::MinMax{};
    // The second argument counts drawn channels, not bands. Channel 0 of this stretch is the band
    // at index 1, so the expected range is that band's 1 to 100.
    const auto range = layer.drawn_range(*grid, 0);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, grid->bands[1].stats.min);
    EXPECT_EQ(range->second, grid->bands[1].stats.max);
    EXPECT_FALSE(layer.drawn_range(*grid, 1));  // one band drawn
    layer.style.renderer = omap::RasterRenderer::Rgb{2, 1, 0};
    // Red, green and blue are drawn from bands 2, 1 and 0, so channel 2 (blue) has to report the
    // maximum of band 0, which is 99, and not that of band 2, which is 101.
    ASSERT_TRUE(layer.drawn_range(*grid, 2));
    EXPECT_EQ(layer.drawn_range(*grid, 2)->second, grid->bands[0].stats.max);
}

TEST(RasterLayers, OverviewRasterIsLoggedAndAnswered) {
    eng::Session s(eng::Project::create("P"));
    auto g = rc_grid(20, 10);
    // Marks the 20 x 10 grid as a reduced copy of a 400 x 200 raster. The answer must name the
    // full size, while the log line names both.
    g.full_size = std::make_pair(400u, 200u);
    auto r = add_raster_layer(
        s, "big",
        omap::RasterLayer::from_path(std::make_shared<const odata::RasterGrid>(g), "/x/big.tif"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["overviewOf"], json::array({400, 200}));
    // The whole log is searched, so the test doesn't depend on where in it the message lands.
    bool logged = false;
    for (const auto& e : s.log.entries)
        logged =
            logged || e.text == "big: showing a 20 \u00d7 10 overview of the 400 \u00d7 200 raster";
    EXPECT_TRUE(logged);
}

TEST(RasterLayers, DefaultRasterStyleCommandAndItsUse) {
    eng::Session s(eng::Project::create("P"));
    struct Case {
        json params;
        std::string want;  // the answer, or the error
    };
    // The cases share one session and run in order, each starting from the settings the last one
    // left. An n of 50 is held to 10. A low of 7 without "stretch" changes nothing, so low stays
    // at the 2 set just before. The refused cases leave the settings alone too, which is why the
    // last case still shows low as 2. Moving a case changes what the later ones must expect.
    const std::vector<Case> cases = {
        {json{{"reset", true}},
         R"({"high":0.5,"invert":true,"low":0.5,"ramp":"Greys","resampling":"Nearest","stretch":"percentClip"})"},
        {json{{"stretch", "standardDeviation"}, {"n", 50}},
         R"({"invert":true,"n":10.0,"ramp":"Greys","resampling":"Nearest","stretch":"standardDeviation"})"},
        {json{{"stretch", "percentClip"}, {"low", 2}},
         R"({"high":0.5,"invert":true,"low":2.0,"ramp":"Greys","resampling":"Nearest","stretch":"percentClip"})"},
        {json{{"low", 7}},
         R"({"high":0.5,"invert":true,"low":2.0,"ramp":"Greys","resampling":"Nearest","stretch":"percentClip"})"},
        {json{{"stretch", " Custom "}},
         "a custom stretch is in one raster's own units, so it can't be the default"},
        {json{{"stretch", "Custom Min/Max"}}, "unknown stretch 'Custom Min/Max'"},
        {json{{"ramp", "nope"}}, "unknown colour scheme 'nope'"},
        {json{{"resampling", "cubic"}}, "unknown resampling 'cubic'"},
        {json{{"resampling", "bilinear"}, {"ramp", "viridis"}, {"invert", false}},
         R"({"high":0.5,"invert":false,"low":2.0,"ramp":"Viridis","resampling":"Bilinear","stretch":"percentClip"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto r = s.run("raster.setDefaultStyle", c.params);
        // An expected text that starts with a brace is an answer; anything else is the error
        // message of a refused command.
        if (c.want.starts_with("{")) {
            ASSERT_TRUE(r) << r.error();
            // The dumps are compared because json's == takes 10 and 10.0 as equal, while dump()
            // writes them differently. Parsing the expected text first puts its keys and spacing
            // into the same form.
            EXPECT_EQ(r->dump(), json::parse(c.want).dump());
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.want);
        }
    }
    // No undo step: the settings belong to the session.
    EXPECT_TRUE(s.history.undo_stack.empty());

    // A grey raster added now is drawn with the session's settings; one whose
    // caller set a style of its own keeps it.
    auto plain = omap::RasterLayer::from_path(
        std::make_shared<const odata::RasterGrid>(rc_grid(4, 4, 1, "Float32")), "/a.tif");
    auto r = add_raster_layer(s, "a", std::move(plain));
    ASSERT_TRUE(r) << r.error();
    const auto& style = s.map().find_layer((*r)["layer"].get<std::uint32_t>())->raster->style;
    // Bilinear comes from the last case above; a layer that took no session settings would have
    // Nearest, as the next one does.
    EXPECT_EQ(style.resampling, omap::Resampling::Bilinear);
    auto own = omap::RasterLayer::from_path(
        std::make_shared<const odata::RasterGrid>(rc_grid(4, 4, 1, "Float32")), "/b.tif");
    // One changed setting is enough to make the style count as the caller's own. Its resampling
    // was never touched, yet it must stay Nearest instead of taking the session's Bilinear.
    own.style.gamma = 2.0;
    auto r2 = add_raster_layer(s, "b", std::move(own));
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(s.map().find_layer((*r2)["layer"].get<std::uint32_t>())->raster->style.resampling,
              omap::Resampling::Nearest);

    // fromLayer on a stretch layer takes its stretch, ramp and resampling; a
    // given invert wins over the layer's own flag.
    {
        auto& a_style =
            s.map_mut().first.find_layer((*r)["layer"].get<std::uint32_t>())->raster->style;
        // Ramp, stretch and resampling all differ from the session's Viridis, percentClip and
        // Bilinear, so the answer below can only have got them from the layer. Invert is false
        // here so that the true given in the command is seen to win.
        a_style.renderer = omap::RasterRenderer::Stretch{0, omap::Preset::Magma, false};
        a_style.stretch = omap::Stretch::MinMax{};
        a_style.resampling = omap::Resampling::Nearest;
    }
    auto from = s.run("raster.setDefaultStyle",
                      json{{"fromLayer", true}, {"layer", "a"}, {"invert", true}});
    ASSERT_TRUE(from) << from.error();
    // The minMax stretch has no numbers of its own, so the low and high of the earlier percentClip
    // must be gone from the answer.
    EXPECT_EQ(*from, json({{"invert", true},
                           {"ramp", "Magma"},
                           {"resampling", "Nearest"},
                           {"stretch", "minMax"}}));
    // A custom stretch is in the layer's own units and is refused.
    s.map_mut().first.find_layer((*r)["layer"].get<std::uint32_t>())->raster->style.stretch =
        omap::Stretch::Custom{0.0, 5.0, std::nullopt};
    auto custom = s.run("raster.setDefaultStyle", json{{"fromLayer", true}, {"layer", "a"}});
    ASSERT_FALSE(custom);
    EXPECT_EQ(custom.error(),
              "a: a custom stretch is in this raster's own units; pick another stretch type first");
}

TEST(RasterLayers, ExportRasterWritesGeoTiffAndCogThatReadBack) {
    orvella::tests::TempDir dir;
    eng::Session s(eng::Project::create("P"));
    // Availability comes first: without a raster layer the command is refused
    // before its parameters are read.
    auto vector_only = s.run("share.exportRaster", json{{"path", dir.at("x.tif")}});
    ASSERT_FALSE(vector_only);
    EXPECT_EQ(vector_only.error(), "Export Raster: select a raster layer in the Layers pane first");

    // The grid is large enough for the COG below to get one overview of its own. That is separate
    // from full_size, which says that this grid is itself an overview of a 1400 x 1200 raster.
    auto g = rc_grid(700, 600);
    g.full_size = std::make_pair(1400u, 1200u);
    auto added = add_raster_layer(
        s, "dem",
        omap::RasterLayer::from_path(std::make_shared<const odata::RasterGrid>(g), "/dem.tif"));
    ASSERT_TRUE(added) << added.error();
    // A raster layer now exists, so the command gets past the availability check and reaches its
    // parameters. No layer is named in these calls; the one just added is used.
    EXPECT_EQ(s.run("share.exportRaster", json::object()).error(), "path is required");

    const std::string plain = dir.at("plain.tif");
    auto r = s.run("share.exportRaster", json{{"path", plain}});
    ASSERT_TRUE(r) << r.error();
    // Width and height are those of the grid written to the file, while "overview" holds the size
    // of the full raster it was reduced from.
    EXPECT_EQ(*r,
              json({{"height", 600}, {"overview", {1400, 1200}}, {"path", plain}, {"width", 700}}));
    EXPECT_EQ(
        s.log.entries.back().text,
        "Exported " + plain + " (the 700 \u00d7 600 overview of the 1400 \u00d7 1200 raster)");
    auto back = odata::open_raster_for_mosaic(plain);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 700u);
    // Samples are compared exactly: they are whole numbers from 0 to 199, which a UInt8 file
    // stores without loss.
    EXPECT_EQ(back->bands[0].samples, g.bands[0].samples);
    // Exporting leaves no undo step. The layer was added by a direct call to add_raster_layer,
    // which left none either.
    EXPECT_TRUE(s.history.undo_stack.empty());

    const std::string cog = dir.at("cog.tif");
    auto rc = s.run("share.exportRaster", json{{"path", cog}, {"cog", true}});
    ASSERT_TRUE(rc) << rc.error();
    EXPECT_EQ((*rc)["cog"]["overviews"], 1);
    EXPECT_EQ((*rc)["cog"]["bigTiff"], false);
    EXPECT_EQ((*rc)["cog"]["bytes"], std::filesystem::file_size(cog));
    auto cog_back = odata::open_raster_for_mosaic(cog);
    ASSERT_TRUE(cog_back) << cog_back.error();
    EXPECT_EQ(cog_back->bands[0].samples, g.bands[0].samples);

    // Run for the plain and the COG export, since both must refuse the band. Bands count from 1
    // and the grid has one, so 2 is the first number out of range.
    for (const bool c : {false, true}) {
        auto bad =
            s.run("share.exportRaster", json{{"path", dir.at("b.tif")}, {"band", 2}, {"cog", c}});
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "band 2: the raster has bands 1\u20131");
    }
    // Checked after both attempts: a refused export must not leave a file behind, not even an
    // empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.at("b.tif")));
}

TEST(RasterLayers, BandNumbersAndTheLayerLookup) {
    // The caller's number counts from 1 and the result from 0. A fraction is cut off, so 2.9 means
    // band 2 and gives index 1.
    EXPECT_EQ(*eng::cmd::band_index(2.9, "band", 3), 1u);
    // 3.5 is refused although cutting its fraction would give the valid band 3, so the upper limit
    // applies to the number as given.
    for (double v : {0.0, 4.0, -1.0, 3.5}) {
        auto r = eng::cmd::band_index(v, "red", 3);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "red " + orvella::base::plain_number(v) + ": the raster has bands 1\u20133");
    }
    eng::Session s(eng::Project::create("P"));
    odata::Dataset d("Roads", orvella::geom::GeometryType::Polyline, {});
    s.add_layer(std::move(d));
    // The check returns the reason for a refusal. With only a vector layer in the map there is no
    // raster layer to use, and the command's title is not part of this text.
    EXPECT_EQ(eng::checks::raster_layer(s),
              std::optional<std::string_view>("select a raster layer in the Layers pane first"));
    EXPECT_EQ(eng::cmd::raster_layer_param(s, json{{"layer", "Roads"}}).error(),
              "Roads isn't a raster layer");
}

}  // namespace raster_cmd_test
