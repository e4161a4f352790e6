// Map tiles of COG files: tile addresses, placing pixels and choosing the
// level, and colouring, over layouts and decoded tiles made in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cog_fixtures.hpp"

namespace orvella::tiles::cog {
namespace cog_tile_cases {

using tests::cog_fixtures::fetch_tile_now;
using tests::cog_fixtures::layout_only;
using tests::cog_fixtures::level_of;

std::string message_of(const fetch::FetchReply& r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "<bytes>";
}

TEST(CogTile, AddressesThatDoNotRead) {
    for (const std::string a :
         {"cog:3/4/5@", "cog:3/4@ftp://h/a.tif", "cog:31/0/0@ftp://h/a.tif",
          "cog:-1/0/0@ftp://h/a.tif", "cog:3/+/5@ftp://h/a.tif", "COG:3/4/5@ftp://h/a.tif",
          "cog:3/4/4294967296@ftp://h/a.tif", "cog:256/0/0@ftp://h/a.tif", "cog:3/4/5",
          "cog:3//5@ftp://h/a.tif"}) {
        EXPECT_EQ(message_of(fetch_tile_now(a)), a + ": not a COG tile address");
    }
}

TEST(CogTile, WebMercatorPixelsFallOnTheMapPositions) {
    // A whole-world file of 256 x 256 pixels: map tile 0/0/0 is the image.
    auto file = layout_only({level_of(256, 256, 256, 1)});
    auto plan = plan_tile(*file, TileAddress{0, 0, 0});
    ASSERT_TRUE(plan && *plan);
    ASSERT_EQ((*plan)->pixels.size(), 65536u);
    EXPECT_EQ((*plan)->tiles, std::vector<std::uint32_t>{0});
    std::size_t wrong = 0;
    for (std::uint64_t r = 0; r < 256; ++r)
        for (std::uint64_t c = 0; c < 256; ++c) {
            const PixelSource& s = (*plan)->pixels[r * 256 + c];
            if (!s.has_source || s.tile != 0 || s.offset != c + 256 * r) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);

    // Map tile 1/1/0 (north-east quarter) with tiles of 128: tile 1 of 4.
    auto quartered = layout_only({level_of(256, 256, 128, 4)});
    auto q = plan_tile(*quartered, TileAddress{1, 0, 1});
    ASSERT_TRUE(q && *q);
    EXPECT_EQ((*q)->tiles, std::vector<std::uint32_t>{1});
    EXPECT_EQ((*q)->pixels[0].offset, 0u);
    EXPECT_EQ((*q)->pixels[65535].offset, 127u + 128u * 127u);
}

TEST(CogTile, LevelByTheQuarterRule) {
    // Map tile 0/0/0 wants pixels of at most 1.25 x 156543 m = 195679 m; a
    // level n pixels wide has pixels of 40075016.69 / n m.
    struct Case {
        std::vector<std::uint32_t> widths;
        std::size_t level;
    };
    const std::vector<Case> cases = {
        {{1024, 512, 256, 128}, 2}, {{410, 205}, 1}, {{408, 204}, 0}, {{100, 50}, 0}};
    for (const auto& c : cases) {
        std::vector<data::CogInfoLevel> levels;
        for (auto w : c.widths) levels.push_back(level_of(w, w, w, 1));
        auto file = layout_only(levels);
        auto plan = plan_tile(*file, TileAddress{0, 0, 0});
        ASSERT_TRUE(plan && *plan);
        EXPECT_EQ((*plan)->level, c.level) << c.widths.front();
    }
}

TEST(CogTile, TileLimits) {
    // 25 tiles at level 0 and a coarser level of 9: the coarser one.
    auto two = layout_only({level_of(80, 80, 16, 25), level_of(40, 40, 16, 9)});
    auto p = plan_tile(*two, TileAddress{0, 0, 0});
    ASSERT_TRUE(p && *p);
    EXPECT_EQ((*p)->level, 1u);
    EXPECT_EQ((*p)->tiles.size(), 9u);
    // 64 at the coarsest level are used, 65 fail.
    auto sixty_four = layout_only({level_of(128, 128, 16, 64)});
    auto q = plan_tile(*sixty_four, TileAddress{0, 0, 0});
    ASSERT_TRUE(q && *q);
    EXPECT_EQ((*q)->tiles.size(), 64u);
    auto sixty_five = layout_only({level_of(13 * 16, 5 * 16, 16, 65)});
    auto r = plan_tile(*sixty_five, TileAddress{0, 0, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "too many GeoTIFF tiles for one map tile");
}

TEST(CogTile, OutsideTheFileIsEmpty) {
    auto file = layout_only({level_of(256, 256, 256, 1)});
    auto& f = const_cast<CogFile&>(*file);
    f.mercator_bounds = {0, 0, 1000, 1000};
    auto far = plan_tile(*file, TileAddress{0, 0, 10});  // the north-west corner of the world
    ASSERT_TRUE(far);
    EXPECT_FALSE(*far);
    auto near = plan_tile(*file, TileAddress{512, 511, 10});  // overlaps (0..1000, 0..1000)
    ASSERT_TRUE(near);
    EXPECT_TRUE(*near);
}

// A one-tile plan over a 256 x 256 file tile whose planes are given.
struct Painted {
    std::vector<PixelSource> pixels = std::vector<PixelSource>(65536);
    std::vector<std::uint32_t> tiles{0};
    std::vector<std::vector<BandView>> views;
    explicit Painted(std::vector<std::vector<float>> planes) {
        auto t = std::make_shared<DecodedTile>();
        t->planes = std::move(planes);
        views.emplace_back();
        for (std::size_t k = 0; k < t->planes.size(); ++k) views[0].push_back(BandView{t, k});
    }
    void source(std::size_t pixel, std::uint64_t offset) {
        pixels[pixel] = PixelSource{true, 0, offset};
    }
    std::array<std::uint8_t, 4> at(const std::vector<std::uint8_t>& picture,
                                   std::size_t pixel) const {
        std::array<std::uint8_t, 4> out{};
        std::copy_n(picture.begin() + 20 + static_cast<std::ptrdiff_t>(pixel * 4), 4, out.begin());
        return out;
    }
};

TEST(CogTile, GreyStretchAndNoData) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Painted p({{15, 25, nan, 5, 10, 20}});
    for (std::size_t i = 0; i < 6; ++i) p.source(i * 3, i);  // pixels 0, 3, 6, ...
    const auto pic = colour_tile(p.pixels, p.tiles, p.views, Stretch{{10, 20}}, ColourFlags{});
    ASSERT_EQ(pic.size(), 20u + 65536u * 4);
    EXPECT_EQ(std::string(pic.begin(), pic.begin() + 12), "ORVELLA-RGBA");
    auto decoded = cache::decode_picture(pic);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 256u);
    EXPECT_EQ(p.at(pic, 0),
              (std::array<std::uint8_t, 4>{128, 128, 128, 255}));  // 127.5 away from zero
    EXPECT_EQ(p.at(pic, 3), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(p.at(pic, 6), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));  // no data: transparent
    EXPECT_EQ(p.at(pic, 9), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(p.at(pic, 12), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(p.at(pic, 15), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

TEST(CogTile, RangeOfOneFloatColoursWithoutNaN) {
    // Both ends equal as floats (3e9 and 3e9 + 1): values at the low end are
    // the darkest shade, values above it the brightest.
    Painted p({{3e9f, 3e9f + 1024.0f, 1e9f}});
    for (std::size_t i = 0; i < 3; ++i) p.source(i, i);
    const auto pic =
        colour_tile(p.pixels, p.tiles, p.views, Stretch{{3e9f, 3e9f + 1.0f}}, ColourFlags{});
    EXPECT_EQ(p.at(pic, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(p.at(pic, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(p.at(pic, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

TEST(CogTile, RgbaAlphaRules) {
    Painted p({{10, 10, 10, 10}, {20, 20, 20, 20}, {30, 30, 30, 30}, {300, 0.5f, 0, -1}});
    for (std::size_t i = 0; i < 4; ++i) p.source(i * 3, i);
    const auto pic = colour_tile(p.pixels, p.tiles, p.views, Stretch{{0, 255}, {0, 255}, {0, 255}},
                                 ColourFlags{true, true, false});
    EXPECT_EQ(p.at(pic, 0), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
    EXPECT_EQ(p.at(pic, 3), (std::array<std::uint8_t, 4>{10, 20, 30, 0}));
    EXPECT_EQ(p.at(pic, 6), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(p.at(pic, 9), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    // A missing stretch pair counts as 0..255; dequantized values are stretched.
    Painted d({{127.5f}, {-127.5f}, {63.75f}});
    d.source(0, 0);
    const auto deq =
        colour_tile(d.pixels, d.tiles, d.views, Stretch{{-1, 1}}, ColourFlags{true, false, true});
    EXPECT_EQ(d.at(deq, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST(CogTile, EdgeGrowsByOnePixelFromTheLeftFirst) {
    Painted p({{0, 100, 200}});
    // Row 10: source at columns 5 and 7, none at 6; column 8 has no source.
    p.source(10 * 256 + 5, 1);
    p.source(10 * 256 + 7, 2);
    // A drawn pixel below-right only, for the diagonal order.
    p.source(50 * 256 + 51, 1);
    const auto pic = colour_tile(p.pixels, p.tiles, p.views, Stretch{{0, 200}}, ColourFlags{});
    const auto left = p.at(pic, 10 * 256 + 5), right = p.at(pic, 10 * 256 + 7);
    EXPECT_EQ(p.at(pic, 10 * 256 + 6), left);
    EXPECT_EQ(p.at(pic, 10 * 256 + 8), right);
    EXPECT_EQ(p.at(pic, 10 * 256 + 4), left);
    EXPECT_EQ(p.at(pic, 9 * 256 + 6), left);   // below-left comes before below-right
    EXPECT_EQ(p.at(pic, 10 * 256 + 9)[3], 0);  // two away: untouched (no chain)
    EXPECT_EQ(p.at(pic, 49 * 256 + 50), p.at(pic, 50 * 256 + 51));
    EXPECT_EQ(p.at(pic, 48 * 256 + 49)[3], 0);

    // Nothing drawn: empty answer.
    Painted none(std::vector<std::vector<float>>{{std::numeric_limits<float>::quiet_NaN()}});
    none.source(0, 0);
    EXPECT_TRUE(colour_tile(none.pixels, none.tiles, none.views, Stretch{}, ColourFlags{}).empty());
}

}  // namespace cog_tile_cases
}  // namespace orvella::tiles::cog
