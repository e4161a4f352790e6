// A reprojected map tile of a UTM COG beside gdalwarp's nearest-neighbour
// warp of the same Web Mercator box.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cog_fixtures.hpp"

namespace orvella::tiles::cog {
namespace cog_gdalwarp_cases {

namespace fx = tests::cog_fixtures;

// The reader fetches the file from the loopback server, while gdalwarp reads the copy in the
// temporary directory. The pixels are then compared by count, so a few differing ones along
// rounding edges do not fail the test.
TEST(CogGdalwarp, UtmTileMatchesGdalwarp) {
    const auto warp = tests::gdal_program("gdalwarp");
    ASSERT_TRUE(warp) << "gdalwarp is not installed";
    tests::NoProxies no_proxy;
    tests::LoopbackServer server;
    tests::TempDir dir;
    // 1024 pixels of 10 m span 10240 m, hence the far corner at 510240, 4989760. DEFLATE is
    // lossless, so both programs start from the same samples.
    const std::string bytes =
        fx::make_cog(dir, "utm", 1024, 1024, 3, fx::rgb_gradient(1024), 1,
                     {"-co", "BLOCKSIZE=256", "-co", "COMPRESS=DEFLATE", "-a_srs", "EPSG:32633",
                      "-a_ullr", "500000", "5000000", "510240", "4989760"});
    ASSERT_FALSE(bytes.empty());
    server.serve_bytes("/utm.tif", bytes);
    const std::string a = server.url("/utm.tif");
    auto f = fx::open_now(a);
    ASSERT_TRUE(f) << f.error();

    // The zoom-14 map tile under the image's centre.
    const auto centre = (*f)->transform.to_lonlat(505120, 4994880);
    ASSERT_TRUE(centre);
    // At zoom 14 a map pixel is 40075016.69 / 16384 / 256 = 9.55 Mercator metres, about 6.7 m on
    // the ground here, finer than the file's 10 m. The tile is some 1.7 km wide around a point 5.1
    // km from the image's edges, so every pixel should have a source.
    const std::uint8_t z = 14;
    const double n = std::ldexp(1.0, z), lat = centre->y * std::numbers::pi / 180;
    const auto x = static_cast<std::uint32_t>((centre->x + 180) / 360 * n);
    const auto y = static_cast<std::uint32_t>(
        (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / std::numbers::pi) / 2 * n);
    const MercatorBox box = tile_box(x, y, z);

    auto reply =
        fx::fetch_tile_now("cog:14/" + std::to_string(x) + "/" + std::to_string(y) + "@" + a);
    ASSERT_TRUE(std::holds_alternative<fetch::Bytes>(reply)) << std::get<std::string>(reply);
    const auto& ours = std::get<fetch::Bytes>(reply);
    ASSERT_EQ(ours.size(), 20u + 65536u * 4u);

    const auto fmt = [](double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.6f", v);
        return std::string(b);
    };
    // -te takes west, south, east, north, and with -ts it holds gdalwarp to the same 256 x 256
    // grid. ENVI output is raw band planes, readable without a decoder.
    const auto run = tests::run_program(
        *warp, {"-q", "-t_srs", "EPSG:3857", "-te", fmt(box.west), fmt(box.south), fmt(box.east),
                fmt(box.north), "-ts", "256", "256", "-r", "near", "-of", "ENVI", dir.at("utm.tif"),
                dir.at("warped.bin")});
    ASSERT_TRUE(run.exited) << run.output;
    const std::string theirs = tests::TempDir::read(dir.at("warped.bin"));
    ASSERT_EQ(theirs.size(), 3u * 65536u);

    std::size_t close = 0;
    for (std::size_t i = 0; i < 65536; ++i) {
        bool same = ours[20 + i * 4 + 3] == 255;
        // Ours is interleaved RGBA after 20 header bytes, theirs one plane per band. One file
        // pixel sideways or down changes a gradient by at most 1, so 2 levels forgive a
        // neighbouring nearest pixel.
        for (std::size_t k = 0; k < 3; ++k)
            same = same && std::abs(int(ours[20 + i * 4 + k]) -
                                    int(std::uint8_t(theirs[k * 65536 + i]))) <= 2;
        if (same) ++close;
    }
    EXPECT_GE(close, 65536u * 99 / 100) << close << " of 65536 pixels within 2 levels";
    EXPECT_TRUE(fx::pending_settles());
}

}  // namespace cog_gdalwarp_cases
}  // namespace orvella::tiles::cog
