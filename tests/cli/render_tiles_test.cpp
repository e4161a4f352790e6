// `render ... --tiles X` with the built program: web tiles from a server, a
// local PMTiles archive, a local MBTiles file and a cloud-optimised GeoTIFF
// over the web are all drawn under the data's own layers. The servers listen
// on a public address that the test namespace gives its loopback interface
// (tests/tools/netns_public.sh): the program rightly refuses to fetch from
// loopback or local-network hosts, and has no switch to allow it.
#define PMTILES_FIXTURE_NO_BROTLI
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/raster/picture.hpp"
#include "gdal_fixtures.hpp"
#include "program_runner.hpp"
#include "public_tile_server.hpp"
#include "render/pixmap.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/source/pmtiles_writer.hpp"

namespace render_tiles_test_h6 {

using namespace orvella;

// The tiles' colour: nothing else in a picture of the test data has it.
constexpr std::array<std::uint8_t, 3> kTileColour{255, 0, 255};
constexpr int kWidth = 600;
constexpr int kHeight = 300;
// A place left of the country, where only the basemap or a tile can show,
// and the country's middle.
constexpr std::array<int, 2> kOpenPlace{40, 150};
constexpr std::array<int, 2> kCountryPlace{300, 150};

// A square country of 20 by 20 degrees; the picture is wider than it, so
// open ground shows on both sides.
std::string write_country(const tests::TempDir& dir) {
    return dir
        .put(
            "countries.geojson",
            R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"Square"},)"
            R"("geometry":{"type":"Polygon","coordinates":[[[0,0],[20,0],[20,20],[0,20],[0,0]]]}}]})")
        .string();
}

std::string tile_png() {
    auto pixmap = render::Pixmap::create(256, 256);
    pixmap->fill(map::Color::rgb(kTileColour[0], kTileColour[1], kTileColour[2]));
    const auto bytes = pixmap->encode_png();
    return std::string(bytes.begin(), bytes.end());
}

// The picture `render` wrote with `tiles` (none: no tile option).
base::Result<data::picture::Rgba8> render_picture(const tests::TempDir& dir,
                                                  const std::string& input,
                                                  std::optional<std::string> tiles) {
    const std::string out = dir.at("map.png");
    std::filesystem::remove(out);
    std::vector<std::string> args = {"render",
                                     input,
                                     out,
                                     "--width",
                                     std::to_string(kWidth),
                                     "--height",
                                     std::to_string(kHeight)};
    if (tiles) {
        args.push_back("--tiles");
        args.push_back(*tiles);
    }
    const tests::ProgramRan ran = tests::run_cli(args);
    if (ran.code != 0)
        return base::fail("render failed (" + std::to_string(ran.code) + "): " + ran.err);
    const std::string png = tests::TempDir::read(out);
    return data::picture::decode_rgba8(base::text::as_bytes(png), 10000, 10000, 1u << 30);
}

std::array<std::uint8_t, 3> pixel_at(const data::picture::Rgba8& p, std::array<int, 2> at) {
    const std::size_t i =
        (static_cast<std::size_t>(at[1]) * p.width + static_cast<std::size_t>(at[0])) * 4;
    return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]};
}

bool is_tile_colour(std::array<std::uint8_t, 3> c) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(int(c[i]) - int(kTileColour[i])) > 3) return false;
    }
    return true;
}

// The tiles fill the open ground and lie under the country, whose fill
// (drawn over them) changes their colour there.
void expect_tiles_under_country(const base::Result<data::picture::Rgba8>& picture) {
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_EQ(picture->width, static_cast<std::uint32_t>(kWidth));
    const auto open = pixel_at(*picture, kOpenPlace);
    EXPECT_TRUE(is_tile_colour(open)) << int(open[0]) << "," << int(open[1]) << "," << int(open[2]);
    const auto country = pixel_at(*picture, kCountryPlace);
    EXPECT_FALSE(is_tile_colour(country))
        << int(country[0]) << "," << int(country[1]) << "," << int(country[2]);
}

TEST(RenderTiles, WithoutTilesTheOpenGroundIsNotTheTileColour) {
    tests::TempDir dir;
    const auto picture = render_picture(dir, write_country(dir), std::nullopt);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_FALSE(is_tile_colour(pixel_at(*picture, kOpenPlace)));
}

// A template whose tiles end in ".tif" stays a template too: its
// placeholders are filled per tile, not fetched as one GeoTIFF's path.
TEST(RenderTiles, WebTilesFromAServer) {
    auto server = tests::PublicTileServer::start();
    if (!server) GTEST_SKIP() << tests::kNoPublicNamespace;
    const std::string png = tile_png();
    server->http().Get(R"(/t/(\d+)/(\d+)/(\d+)\.(png|tif))",
                       [&](const httplib::Request&, httplib::Response& r) {
                           server->count();
                           r.set_content(png, "image/png");
                       });
    for (const char* templ : {"/t/{z}/{x}/{y}.png", "/t/{z}/{x}/{y}.tif"}) {
        SCOPED_TRACE(templ);
        const int before = server->requests();
        tests::TempDir dir;
        expect_tiles_under_country(render_picture(dir, write_country(dir), server->url(templ)));
        EXPECT_GT(server->requests(), before);
    }
}

// A PMTiles archive of the tile colour over the world, zooms 0 to `max_zoom`.
void write_world_archive(const std::string& path, std::uint8_t max_zoom) {
    const auto png = tile_png();
    pmtiles_fixture::Tiles tiles;
    for (std::uint8_t z = 0; z <= max_zoom; ++z) {
        for (std::uint32_t x = 0; x < (1u << z); ++x) {
            for (std::uint32_t y = 0; y < (1u << z); ++y)
                tiles[{z, x, y}] = pmtiles_fixture::bytes_of(png);
        }
    }
    pmtiles_fixture::Options o;
    o.tile_type = 2;
    pmtiles_fixture::write(path, tiles, o);
}

TEST(RenderTiles, LocalPmtilesArchive) {
    tests::TempDir dir;
    const std::string archive = dir.at("world.pmtiles");
    write_world_archive(archive, 5);
    expect_tiles_under_country(render_picture(dir, write_country(dir), archive));
}

// A magenta world in Web Mercator, written by GDAL as `format`.
std::string gdal_world(const tests::TempDir& dir, const std::string& format,
                       const std::string& name) {
    const auto create = tests::gdal_program("gdal_create");
    const auto translate = tests::gdal_program("gdal_translate");
    if (!create || !translate) return "";
    const std::string solid = dir.at("solid.tif");
    if (!std::filesystem::exists(solid)) {
        const auto made = tests::run_program(*create, {"-of",
                                                       "GTiff",
                                                       "-outsize",
                                                       "1024",
                                                       "1024",
                                                       "-bands",
                                                       "3",
                                                       "-ot",
                                                       "Byte",
                                                       "-burn",
                                                       "255",
                                                       "-burn",
                                                       "0",
                                                       "-burn",
                                                       "255",
                                                       "-a_srs",
                                                       "EPSG:3857",
                                                       "-a_ullr",
                                                       "-20037508.34",
                                                       "20037508.34",
                                                       "20037508.34",
                                                       "-20037508.34",
                                                       solid});
        if (!made.exited) return "";
    }
    const std::string out = dir.at(name);
    if (!tests::run_program(*translate, {"-q", "-of", format, solid, out}).exited) return "";
    return out;
}

TEST(RenderTiles, LocalMbtilesFile) {
    if (!tests::gdal_program("gdaladdo")) GTEST_SKIP() << "gdal-bin is not installed";
    tests::TempDir dir;
    const std::string archive = gdal_world(dir, "MBTILES", "world.mbtiles");
    ASSERT_FALSE(archive.empty());
    ASSERT_TRUE(tests::run_program(*tests::gdal_program("gdaladdo"), {"-q", archive, "2", "4", "8"})
                    .exited);
    expect_tiles_under_country(render_picture(dir, write_country(dir), archive));
}

TEST(RenderTiles, CloudOptimisedGeotiffFromAServer) {
    if (!tests::gdal_program("gdal_translate")) GTEST_SKIP() << "gdal-bin is not installed";
    auto server = tests::PublicTileServer::start();
    if (!server) GTEST_SKIP() << tests::kNoPublicNamespace;
    tests::TempDir dir;
    const std::string cog = gdal_world(dir, "COG", "w.tif");
    ASSERT_FALSE(cog.empty());
    const std::string body = tests::TempDir::read(cog);
    server->http().Get("/w.tif", [&](const httplib::Request& q, httplib::Response& r) {
        server->count();
        // The library would cut the answer again by the request's ranges.
        const_cast<httplib::Request&>(q).ranges.clear();
        tests::LoopbackServer::answer_range(q, r, body);
    });
    expect_tiles_under_country(render_picture(dir, write_country(dir), server->url("/w.tif")));
    EXPECT_GT(server->requests(), 0);
}

TEST(RenderTiles, RefusedTileAddressesFailTheRender) {
    tests::TempDir dir;
    const std::string input = write_country(dir);
    struct Case {
        std::string tiles;
        std::string error;
    };
    // The whole text the front end prints.
    const std::vector<Case> cases = {
        {"   ", "timbrelpro-gis-cli: map.addTiles: url is required\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tiles);
        const std::string out = dir.at("never.png");
        std::filesystem::remove(out);
        const tests::ProgramRan ran = tests::run_cli({"render", input, out, "--tiles", c.tiles});
        EXPECT_NE(ran.code, 0);
        EXPECT_EQ(ran.err, c.error);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Whether the npm PMTiles reader (or, for MBTiles, gdalinfo) reads the archive.
bool peer_reads(const std::string& archive) {
    if (archive.ends_with(".mbtiles")) {
        const auto gdalinfo = tests::gdal_program("gdalinfo");
        return gdalinfo && tests::run_program("/bin/sh", {"-c", "exec \"$0\" \"$1\" 2>/dev/null",
                                                          *gdalinfo, archive})
                               .exited;
    }
    const std::string script = (std::filesystem::path(__FILE__).parent_path().parent_path() /
                                "tiles" / "source" / "pmtiles_peer.js")
                                   .string();
    return tests::run_program("/bin/sh",
                              {"-c", "exec node \"$0\" \"$1\" none 2>/dev/null", script, archive})
        .exited;
}

// An archive that is missing, empty or no archive fails the render with
// status 1 and one line naming it, as its peer reader fails on it; nothing
// is written.
TEST(RenderTiles, UnreadableArchivesFailTheRender) {
    tests::TempDir dir;
    const std::string input = write_country(dir);
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::vector<std::string> archives = {
        dir.at("missing.pmtiles"),
        dir.put("empty.pmtiles", "").string(),
        dir.put("noise.pmtiles", noise).string(),
        dir.put("short.pmtiles", "PMTiles\x03").string(),
        dir.at("missing.mbtiles"),
        dir.put("empty.mbtiles", "").string(),
        dir.put("noise.mbtiles", noise).string(),
    };
    const bool have_peers =
        std::filesystem::exists("/usr/bin/node") && tests::gdal_program("gdalinfo");
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive);
        if (have_peers) EXPECT_FALSE(peer_reads(archive));
        const std::string out = dir.at("never.png");
        std::filesystem::remove(out);
        const tests::ProgramRan ran = tests::run_cli({"render", input, out, "--tiles", archive});
        EXPECT_EQ(ran.code, 1) << ran.err;
        EXPECT_TRUE(ran.err.starts_with("timbrelpro-gis-cli: ")) << ran.err;
        EXPECT_NE(ran.err.find(archive), std::string::npos) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_TRUE(ran.err.ends_with("\n")) << ran.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A relative archive path is found from the working folder, as the input and
// output paths are.
TEST(RenderTiles, RelativeArchivePathsAreFoundFromTheWorkingFolder) {
    tests::TempDir dir;
    std::filesystem::create_directories(dir.dir / "sub");
    write_world_archive(dir.at("sub/world.pmtiles"), 3);
    write_country(dir);
    const std::vector<std::string> size = {"--width", std::to_string(kWidth), "--height",
                                           std::to_string(kHeight)};
    std::vector<std::string> args = {"render", "countries.geojson", "map.png", "--tiles",
                                     "sub/world.pmtiles"};
    args.insert(args.end(), size.begin(), size.end());
    const tests::ProgramRan ran = tests::run_cli_in(dir.dir.string(), args);
    ASSERT_EQ(ran.code, 0) << ran.err;
    const std::string bytes = tests::TempDir::read(dir.at("map.png"));
    expect_tiles_under_country(
        data::picture::decode_rgba8(base::text::as_bytes(bytes), 10000, 10000, 1u << 30));

    // From another folder the same relative path names nothing there.
    std::filesystem::create_directories(dir.dir / "other");
    args[1] = dir.at("countries.geojson");
    args[2] = "map.png";
    const tests::ProgramRan elsewhere = tests::run_cli_in((dir.dir / "other").string(), args);
    EXPECT_EQ(elsewhere.code, 1);
    EXPECT_NE(elsewhere.err.find((dir.dir / "other" / "sub" / "world.pmtiles").string()),
              std::string::npos)
        << elsewhere.err;
    EXPECT_FALSE(std::filesystem::exists(dir.dir / "other" / "map.png"));
}

// With both options the basemap is set first: its refusal is the one told,
// though the tile address is refused too.
TEST(RenderTiles, TheBasemapOptionRunsBeforeTheTiles) {
    tests::TempDir dir;
    const std::string out = dir.at("never.png");
    const auto ran =
        tests::run_cli({"render", write_country(dir), out, "--basemap", "nope", "--tiles", "   "});
    EXPECT_NE(ran.code, 0);
    EXPECT_EQ(ran.err, "timbrelpro-gis-cli: map.basemap: unknown basemap 'nope'\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace render_tiles_test_h6
