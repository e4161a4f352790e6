// `render ... --tiles .../style.json` with the built program: a style document,
// vector tiles that GDAL made, and a sprite, all served over the web, drawn
// as a basemap under the data; and the built-in vector style over a local
// MBTiles archive of vector tiles. The server listens on the public address
// of the test namespace (tests/tools/netns_public.sh).
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/raster/picture.hpp"
#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "public_tile_server.hpp"
#include "render/pixmap.hpp"
#include "temp_dir.hpp"

namespace render_style_test_h6 {

using namespace orvella;

constexpr int kRsWidth = 800;
constexpr int kRsHeight = 600;
using Rgb = std::array<int, 3>;
constexpr Rgb kBackground{0xe0, 0xe0, 0xe0};
constexpr Rgb kWater{0x30, 0x70, 0xc0};
constexpr Rgb kPark{0x40, 0xa0, 0x40};
constexpr Rgb kRoad{0xc0, 0x30, 0x30};
constexpr Rgb kDot{0xff, 0xcc, 0x00};
constexpr Rgb kIcon{0xff, 0x00, 0xff};

std::string rs_fixture(const std::string& name) {
    return std::string(ORVELLA_TEST_DATA) + "/styles/" + name;
}

// The features of the fixture split into one layer per kind, in a
// GeoPackage that GDAL's vector tile writers read.
bool rs_layers(const tests::TempDir& dir, const std::string& gpkg,
               const std::vector<std::string>& kinds, const std::string& features) {
    const auto ogr2ogr = tests::gdal_program("ogr2ogr");
    if (!ogr2ogr) return false;
    bool first = true;
    for (const std::string& kind : kinds) {
        std::vector<std::string> args = {"-f", "GPKG"};
        if (!first) args.push_back("-update");
        for (const std::string a : {gpkg, features, std::string("-where"), "kind='" + kind + "'",
                                    std::string("-nln"), kind})
            args.push_back(a);
        if (!tests::run_program(*ogr2ogr, args).exited) return false;
        first = false;
    }
    return std::filesystem::exists(gpkg);
}

struct RsPicture {
    data::picture::Rgba8 rgba;
    Rgb at(int x, int y) const {
        x = std::clamp(x, 0, static_cast<int>(rgba.width) - 1);
        y = std::clamp(y, 0, static_cast<int>(rgba.height) - 1);
        const std::size_t i =
            (static_cast<std::size_t>(y) * rgba.width + static_cast<std::size_t>(x)) * 4;
        return {rgba.pixels[i], rgba.pixels[i + 1], rgba.pixels[i + 2]};
    }
};

bool rs_near(Rgb a, Rgb b, int tolerance = 8) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

std::string rs_text(Rgb c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

base::Result<RsPicture> rs_render(const tests::TempDir& dir, const std::string& input,
                                  const std::string& tiles) {
    const std::string out = dir.at("map.png");
    std::filesystem::remove(out);
    const tests::ProgramRan ran =
        tests::run_cli({"render", input, out, "--width", std::to_string(kRsWidth), "--height",
                        std::to_string(kRsHeight), "--tiles", tiles});
    if (ran.code != 0)
        return base::fail("render failed (" + std::to_string(ran.code) + "): " + ran.err);
    const std::string png = tests::TempDir::read(out);
    auto rgba = data::picture::decode_rgba8(base::text::as_bytes(png), 10000, 10000, 1u << 30);
    if (!rgba) return base::fail(rgba.error());
    return RsPicture{std::move(*rgba)};
}

// Where a longitude and latitude lie in the picture, worked out from the
// pixels of the lake (longitudes 1 to 4, latitudes 1 to 4).
struct RsPlaces {
    double left = 0, top = 0, per_degree = 0;
    static std::optional<RsPlaces> from_lake(const RsPicture& p) {
        int x0 = kRsWidth, x1 = -1, y0 = kRsHeight, y1 = -1;
        for (int y = 0; y < kRsHeight; ++y)
            for (int x = 0; x < kRsWidth; ++x)
                if (rs_near(p.at(x, y), kWater, 4)) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        if (x1 - x0 < 30 || y1 - y0 < 30) return std::nullopt;
        RsPlaces out;
        out.per_degree = (x1 + 1 - x0) / 3.0;
        out.left = x0 - out.per_degree;                                        // longitude 0
        out.top = y0 + mercator(4) * out.per_degree * 180 / std::numbers::pi;  // y of latitude 0
        return out;
    }
    static double mercator(double lat) {
        return std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360));
    }
    int x(double lon) const { return static_cast<int>(std::lround(left + lon * per_degree)); }
    int y(double lat) const {
        return static_cast<int>(
            std::lround(top - mercator(lat) * per_degree * 180 / std::numbers::pi));
    }
};

// How many pixels of a square around (x, y) are near a colour.
int rs_count(const RsPicture& p, int cx, int cy, int half, auto&& pick) {
    int n = 0;
    for (int y = cy - half; y <= cy + half; ++y)
        for (int x = cx - half; x <= cx + half; ++x)
            if (x >= 0 && y >= 0 && x < kRsWidth && y < kRsHeight && pick(p.at(x, y))) ++n;
    return n;
}

// The picture is compared with the golden one channel by channel: a channel
// may differ by up to 24 on at most 1% of the pixels. Shapes are drawn by
// our own rasteriser and land on the same pixels every time; the margin is
// for label text, whose glyphs come from the machine's fonts and whose
// placement may move a pixel with a different font version.
void rs_expect_like_golden(const tests::TempDir& dir, const RsPicture& got) {
    const std::string golden_path = rs_fixture("basemap_golden.png");
    const char* update = std::getenv("ORVELLA_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::filesystem::copy_file(dir.at("map.png"), golden_path,
                                   std::filesystem::copy_options::overwrite_existing);
        GTEST_SKIP() << "golden picture written to " << golden_path;
    }
    const std::string png = tests::TempDir::read(golden_path);
    auto golden = data::picture::decode_rgba8(base::text::as_bytes(png), 10000, 10000, 1u << 30);
    ASSERT_TRUE(golden) << golden.error();
    ASSERT_EQ(golden->width, got.rgba.width);
    ASSERT_EQ(golden->height, got.rgba.height);
    std::size_t differing = 0;
    const std::size_t count = std::size_t{golden->width} * golden->height;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < 4; ++c) {
            if (std::abs(int(golden->pixels[i * 4 + c]) - int(got.rgba.pixels[i * 4 + c])) > 24) {
                ++differing;
                break;
            }
        }
    }
    EXPECT_LE(differing, count / 100)
        << differing << " of " << count << " pixels differ from the golden picture";
}

TEST(RenderStyle, AStyleDocumentIsDrawnAsABasemapUnderTheData) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    const std::filesystem::path site = dir.dir / "site";
    std::filesystem::create_directories(site);
    auto server = tests::PublicTileServer::serving(site);
    if (!server) GTEST_SKIP() << tests::kNoPublicNamespace;

    // Vector tiles made by GDAL from the fixture's features, one layer per kind.
    const std::string gpkg = dir.at("layers.gpkg");
    ASSERT_TRUE(rs_layers(dir, gpkg, {"water", "park", "road", "place", "poi"},
                          rs_fixture("basemap_features.geojson")));
    ASSERT_TRUE(
        tests::run_program(*tests::gdal_program("ogr2ogr"),
                           {"-f", "MVT", (site / "tiles").string(), gpkg, "-dsco", "MAXZOOM=6"})
            .exited);
    ASSERT_TRUE(std::filesystem::exists(site / "tiles" / "6"));

    // The style, pointing at this server, and a sprite of one magenta icon.
    std::string style = tests::TempDir::read(rs_fixture("basemap_style.json"));
    for (std::size_t at = style.find("{base}"); at != std::string::npos; at = style.find("{base}"))
        style.replace(at, 6, server->url(""));
    std::ofstream(site / "style.json") << style;
    std::ofstream(site / "sprite.json")
        << R"({"tower": {"x": 0, "y": 0, "width": 16, "height": 16, "pixelRatio": 1}})";
    auto icon = render::Pixmap::create(16, 16);
    icon->fill(map::Color::rgb(kIcon[0], kIcon[1], kIcon[2]));
    const auto icon_png = icon->encode_png();
    std::ofstream(site / "sprite.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(icon_png.data()),
               static_cast<std::streamsize>(icon_png.size()));

    // The user's data: a line along the west and south edges of the area.
    const std::string data =
        dir.put("data.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                                R"("properties":{},"geometry":{"type":"LineString",)"
                                R"("coordinates":[[0,10],[0,0],[10,0]]}}]})")
            .string();

    const auto picture = rs_render(dir, data, server->url("/style.json"));
    ASSERT_TRUE(picture) << picture.error();
    const RsPicture& p = *picture;
    ASSERT_EQ(p.rgba.width, static_cast<std::uint32_t>(kRsWidth));
    const auto places = RsPlaces::from_lake(p);
    ASSERT_TRUE(places) << "no lake in the picture";
    const RsPlaces& at = *places;

    // Fills, the lake's outline, the background between them.
    EXPECT_TRUE(rs_near(p.at(at.x(2.5), at.y(2.5)), kWater)) << rs_text(p.at(at.x(2.5), at.y(2.5)));
    EXPECT_TRUE(rs_near(p.at(at.x(7.5), at.y(2.5)), kPark)) << rs_text(p.at(at.x(7.5), at.y(2.5)));
    EXPECT_TRUE(rs_near(p.at(at.x(5), at.y(2.5)), kBackground))
        << rs_text(p.at(at.x(5), at.y(2.5)));
    const auto dark = [](Rgb c) { return c[0] < 70 && c[1] < 70 && c[2] < 70; };
    EXPECT_GT(rs_count(p, at.x(1), at.y(2.5), 2, dark), 0) << "no outline on the lake's west edge";
    EXPECT_EQ(rs_count(p, at.x(7.5), at.y(2.5), 20, dark), 0) << "an outline inside the park";

    // The dashed road: along the row nearest its middle, its colour comes
    // and goes.
    int most_runs = 0;
    for (int y = at.y(7) - 3; y <= at.y(7) + 3; ++y) {
        int runs = 0;
        bool in_dash = false;
        for (int x = at.x(1); x <= at.x(9); ++x) {
            const bool road = rs_near(p.at(x, y), kRoad, 30);
            if (road && !in_dash) ++runs;
            in_dash = road;
        }
        most_runs = std::max(most_runs, runs);
    }
    EXPECT_GE(most_runs, 8) << "dashes along the road";
    EXPECT_GT(rs_count(p, at.x(5), at.y(7), 12, [](Rgb c) { return rs_near(c, kRoad, 30); }), 20);

    // The town's dot, its label below it, and the tower's icon.
    EXPECT_TRUE(rs_near(p.at(at.x(2), at.y(9)), kDot)) << rs_text(p.at(at.x(2), at.y(9)));
    EXPECT_TRUE(rs_near(p.at(at.x(8), at.y(9)), kIcon, 12)) << rs_text(p.at(at.x(8), at.y(9)));
    const int label_pixels = rs_count(p, at.x(2), at.y(9) + 35, 30,
                                      [](Rgb c) { return c[0] < 90 && c[1] < 90 && c[2] < 90; });
    EXPECT_GT(label_pixels, 15) << "no label text below the town";

    // The user's line is drawn over the basemap along the south edge.
    const int line_pixels =
        rs_count(p, at.x(5), at.y(0), 3, [](Rgb c) { return !rs_near(c, kBackground, 12); });
    EXPECT_GT(line_pixels, 3) << "the data's line is not over the basemap: "
                              << rs_text(p.at(at.x(5), at.y(0)));

    rs_expect_like_golden(dir, p);
}

// A vector archive whose layers have well-known names is drawn in the
// built-in vector style.
TEST(RenderStyle, TheBuiltInVectorStyleDrawsALocalVectorArchive) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    const std::string features =
        dir.put("features.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"kind":"earth"},"geometry":{"type":"Polygon","coordinates":[[[-5,-5],[15,-5],[15,15],[-5,15],[-5,-5]]]}},
{"type":"Feature","properties":{"kind":"water"},"geometry":{"type":"Polygon","coordinates":[[[2,2],[8,2],[8,8],[2,8],[2,2]]]}},
{"type":"Feature","properties":{"kind":"place","class":"town","name":"Town"},"geometry":{"type":"Point","coordinates":[1,9]}}]})")
            .string();
    const std::string gpkg = dir.at("layers.gpkg");
    ASSERT_TRUE(rs_layers(dir, gpkg, {"earth", "water", "place"}, features));
    const std::string archive = dir.at("world.mbtiles");
    ASSERT_TRUE(tests::run_program(*tests::gdal_program("ogr2ogr"),
                                   {"-f", "MBTILES", archive, gpkg, "-dsco", "MAXZOOM=4"})
                    .exited);
    const std::string data =
        dir.put("data.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                                R"("properties":{},"geometry":{"type":"LineString",)"
                                R"("coordinates":[[0,10],[0,0],[10,0]]}}]})")
            .string();
    const auto picture = rs_render(dir, data, archive);
    ASSERT_TRUE(picture) << picture.error();
    // The middle of the picture is the middle of the water: the built-in
    // style's water colour.
    const Rgb middle = picture->at(kRsWidth / 2, kRsHeight / 2);
    EXPECT_TRUE(rs_near(middle, Rgb{0xaa, 0xd3, 0xdf})) << rs_text(middle);
}

}  // namespace render_style_test_h6
