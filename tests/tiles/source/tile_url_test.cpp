/*
 * Checks the arithmetic and text handling behind tile addresses, mostly as tables of inputs with
 * their expected results. Templates pass through two stages: one settles subdomains and the row
 * flip for a whole source, the other fills in the numbers of a single tile. Map boxes in Mercator
 * metres become ranges of columns and rows, and those become lists of tiles with the nearest
 * first. The remaining tests split display parameters off an address, write them back, and join,
 * tidy and classify addresses. The tests share no state and can run in any order.
 */
#include "tiles/source/tile_url.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvella::tiles {
namespace tile_url_tests {

struct ExpandCase {
    const char* templ;
    TileAddress tile;
    const char* want;
};

TEST(TileUrlExpand, FillsEveryPlaceholder) {
    // Column 3, row 5, zoom 4. The grid has 16 rows, so {-y} is 16 - 1 - 5 = 10. For the quadkey,
    // 3 is 0011 and 5 is 0101; each digit is the column bit plus twice the row bit, which gives
    // 0213.
    const TileAddress t{3, 5, 4};
    // Boxes are written as west, south, east, north with three decimals. Tile 1, 0 at zoom 1 is
    // the north-east quarter of the world, so its west and south are 0.000.
    const ExpandCase cases[] = {
        {"t/{z}/{x}/{y}.png", t, "t/4/3/5.png"},
        {"{-y}", t, "10"},
        {"{s}", t, "c"},  // (3 + 5) mod 3 = 2
        {"{q}", t, "0213"},
        {"{quadkey}", t, "0213"},
        {"{zoom}", t, "4"},
        {"{width}x{height}", t, "256x256"},
        {"{ratio}", t, "1"},
        {"a{r}b", t, "ab"},
        {"{switch:a,b}", t, "a"},  // 8 mod 2 = 0
        {"{switch:a,b,c}", t, "c"},
        {"{switch:x,,y}", TileAddress{1, 0, 1}, ""},  // empty items are kept
        {"{switch:}", t, ""},
        {"{q}", TileAddress{3, 5, 3}, "213"},
        {"{q}", TileAddress{0, 0, 0}, ""},
        {"{bbox-epsg-3857}", TileAddress{0, 0, 0},
         "-20037508.343,-20037508.343,20037508.343,20037508.343"},
        {"{bbox-epsg-3857}", TileAddress{1, 0, 1}, "0.000,0.000,20037508.343,20037508.343"},
        // Zoom 31: the zoom is written as given, the row flip and box use 30.
        {"{z}", TileAddress{0, 5, 31}, "31"},
        {"{-y}", TileAddress{0, 5, 31}, "1073741818"},
        {"{-y}", TileAddress{0, 9, 3}, "0"},  // a row beyond the grid flips to 0
        // Unknown names, letter case and unclosed braces stay as written.
        {"{Z}/{foo}/{}", t, "{Z}/{foo}/{}"},
        {"a/{z", t, "a/{z"},
        {"a/{x}/{z", t, "a/3/{z"},
        {"{{x}", t, "{{x}"},  // the name is "{x"
        {"no braces", t, "no braces"},
        {"", t, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tile_url::expand(c.templ, c.tile, 256), c.want) << c.templ;
    }
}

TEST(TileUrlExpand, SwitchAndSubdomainAddWithoutOverflow) {
    // Added in 32 bits, the sum would wrap to 4294967294, which leaves 2 when divided by 3, and
    // {s} would wrongly give c in place of a.
    const TileAddress t{0xFFFFFFFFu, 0xFFFFFFFFu, 32};
    // 2^33 - 2 = 8589934590: mod 3 = 0, mod 2 = 0.
    EXPECT_EQ(tile_url::expand("{s}{switch:p,q}", t, 512), "ap");
}

TEST(TileUrlSourceTemplates, SubdomainsAndTms) {
    using V = std::vector<std::string>;
    // An empty subdomain list means a, b and c. With the flip asked for, {y} turns into {-y} and
    // stays a placeholder.
    EXPECT_EQ(tile_url::source_templates("{s}.t/{z}/{x}/{y}.png", true, {}),
              (V{"a.t/{z}/{x}/{-y}.png", "b.t/{z}/{x}/{-y}.png", "c.t/{z}/{x}/{-y}.png"}));
    EXPECT_EQ(tile_url::source_templates("{s}.t/{z}/{x}/{y}.png", true, {"t1", "t2"}),
              (V{"t1.t/{z}/{x}/{-y}.png", "t2.t/{z}/{x}/{-y}.png"}));
    // Without {s} the subdomains have no effect, and the result is one template instead of two
    // equal ones.
    EXPECT_EQ(tile_url::source_templates("t/{z}/{x}/{y}.png", false, {"t1", "t2"}),
              (V{"t/{z}/{x}/{y}.png"}));
    // Both places get the same subdomain; they are not combined with one another.
    EXPECT_EQ(tile_url::source_templates("{s}/{s}", false, {"q"}), (V{"q/q"}));
    // Even an empty template gives one entry, so the list itself is not empty.
    EXPECT_EQ(tile_url::source_templates("", false, {}), (V{""}));
}

TEST(TileBox, GridGeometry) {
    EXPECT_EQ(tile_box(0, 0, 0), (MercatorBox{-kWorldHalf, -kWorldHalf, kWorldHalf, kWorldHalf}));
    // Columns may lie outside the world. At zoom 1 a tile is half the world wide, so column -1
    // starts a full world width west of the centre. Row 1 is the southern half, with its north
    // edge on the equator.
    const MercatorBox b = tile_box(-1, 1, 1);
    EXPECT_EQ(b.west, -kWorldHalf - kWorldHalf);
    EXPECT_EQ(b.north, 0.0);
    EXPECT_EQ(b.south, -kWorldHalf);
    // Above zoom 30 the tiles keep the zoom-30 size.
    EXPECT_EQ(tile_box(1, 7, 40), tile_box(1, 7, 30));
    // Compared without a tolerance, so the result must match this calculation to the last bit:
    // tile side first, then times the column, then minus half the world.
    EXPECT_EQ(tile_box(2, 0, 30).west, 2 * (kWorldSide / 1073741824.0) - kWorldHalf);
}

TEST(TileUrlRange, RangesAndClamps) {
    const MercatorBox world{-kWorldHalf, -kWorldHalf, kWorldHalf, kWorldHalf};
    // Both ends are included. The east edge lies exactly where column 32 begins, and columns run
    // on into the next world copy, while rows stop at 31.
    EXPECT_EQ(tile_url::tile_range(world, 5), (TileRange{0, 32, 0, 31}));
    // A box with an infinite or not-a-number edge has no range at all, and nothing is returned.
    EXPECT_FALSE(
        tile_url::tile_range(MercatorBox{0, 0, std::numeric_limits<double>::infinity(), 1}, 3));
    EXPECT_FALSE(tile_url::tile_range(MercatorBox{std::nan(""), 0, 1, 1}, 3));
    // Far beyond the world: columns clamp to -4n ... 5n, rows to their ends.
    EXPECT_EQ(tile_url::tile_range(MercatorBox{-1e300, -1e300, 1e300, 1e300}, 1),
              (TileRange{-8, 10, 0, 1}));
    const auto above =
        tile_url::tile_range(MercatorBox{0, kWorldHalf + 10, 10, kWorldHalf + 100}, 3);
    ASSERT_TRUE(above);
    // A box wholly north of the world still gets a range, but one whose last row comes before its
    // first. Callers have to treat that as empty.
    EXPECT_LT(above->south, above->north);
}

TEST(TileUrlCovering, WholeWorldAndLimits) {
    const MercatorBox world{-kWorldHalf, -kWorldHalf, kWorldHalf, kWorldHalf};
    const auto tiles = tile_url::tiles_covering(world, 5);
    // The range holds 33 x 32 = 1056 tiles and is cut to the nearest 400. At zoom 6 there are 65 x
    // 64 = 4160, and then the list is empty instead of cut.
    ASSERT_EQ(tiles.size(), 400u);
    // Nearest the centre (16, 15.5) first; ties keep column-major order.
    EXPECT_EQ(tiles[0], (PlacedTile{16, TileAddress{16, 15, 5}}));
    EXPECT_EQ(tiles[1], (PlacedTile{16, TileAddress{16, 16, 5}}));
    for (std::size_t i = 1; i < tiles.size(); ++i) {
        // Measures with the unwrapped column. Column 32 has the tile address 0 after wrapping and
        // would otherwise seem far from where it is drawn.
        auto d = [](const PlacedTile& t) {
            return (t.column - 16.0) * (t.column - 16.0) + (t.tile.y - 15.5) * (t.tile.y - 15.5);
        };
        EXPECT_LE(d(tiles[i - 1]), d(tiles[i]));
    }
    EXPECT_TRUE(tile_url::tiles_covering(world, 6).empty());  // 65 x 64 tiles
    EXPECT_TRUE(
        tile_url::tiles_covering(MercatorBox{0, kWorldHalf + 10, 10, kWorldHalf + 100}, 3).empty());
    EXPECT_TRUE(tile_url::tiles_covering(MercatorBox{0, 0, std::nan(""), 1}, 3).empty());
}

TEST(TileUrlCovering, AntimeridianCopiesWrap) {
    // Reaches 1000 metres to either side of the antimeridian. Column -1 wraps to -1 + 4 = 3 for
    // the tile's address, while the column itself still tells in which world copy the tile is
    // placed.
    const MercatorBox box{-kWorldHalf - 1000, 5'000'000, -kWorldHalf + 1000, 5'001'000};
    const auto tiles = tile_url::tiles_covering(box, 2);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0], (PlacedTile{-1, TileAddress{3, 1, 2}}));
    EXPECT_EQ(tiles[1], (PlacedTile{0, TileAddress{0, 1, 2}}));
}

TEST(TileUrlCovering, SmallCountsAreComplete) {
    // 3 x 2 tiles at zoom 3, all listed.
    const double side = kWorldSide / 8;
    // Spans columns 2.5 to 4.5 and rows 3.5 to 4.5, so it touches columns 2, 3 and 4 and rows 3
    // and 4.
    const MercatorBox box{-kWorldHalf + side * 2.5, kWorldHalf - side * 4.5,
                          -kWorldHalf + side * 4.5, kWorldHalf - side * 3.5};
    const auto tiles = tile_url::tiles_covering(box, 3);
    EXPECT_EQ(tiles.size(), 6u);
}

// When a fragment is refused, the wanted address is the whole input and the parameters stay at
// their defaults.
struct SplitCase {
    const char* address;
    const char* want_address;
    DisplayParams want;
};

TEST(AddressFragment, SplitTable) {
    const DisplayParams none;
    DisplayParams b210;
    // Bands count from 1 in an address and from 0 in the parameters, so 3,2,1 is read as 2, 1, 0.
    b210.bands = {2, 1, 0};
    b210.range = std::pair{0.0f, 3000.0f};
    DisplayParams r;
    r.range = std::pair{-1.5f, 2.0f};
    DisplayParams hex;
    hex.bands = {1};
    DisplayParams b0;
    b0.bands = {0};
    DisplayParams dq;
    // Only the value aef sets this. Another value, such as yes, is still taken off the address but
    // changes nothing.
    dq.dequantize = true;
    DisplayParams oct;
    oct.bands = {7, 4};  // 010 octal = 8, +5
    DisplayParams last;
    // Of a repeated parameter the last one counts: bands=2 wins over bands=1 and becomes index 1.
    last.bands = {1};
    // One bad part refuses the whole fragment. Bands go from 1 to 65535, at most three of them,
    // without spaces. A range needs two finite numbers that fit a float, the second larger than
    // the first, and may have spaces around them. The split is made at the last #.
    const SplitCase cases[] = {
        {"f.tif", "f.tif", none},
        {"f.tif#bands=3,2,1&range=0,3000", "f.tif", b210},
        {"f.tif#range= -1.5 , 2", "f.tif", r},
        {"f.tif#range=+-1.5,2", "f.tif#range=+-1.5,2", none},
        {"f.tif#bands=0x2", "f.tif", hex},
        {"f.tif#bands=0X+2", "f.tif", hex},
        {"f.tif#bands=010,+5", "f.tif", oct},
        {"f.tif#dequantize=aef", "f.tif", dq},
        {"f.tif#dequantize=yes", "f.tif", none},
        {"f.tif#bands=1&bands=2", "f.tif", last},
        {"a#b#bands=1", "a#b", b0},
        // Each of these leaves the whole address with empty parameters.
        {"f.tif#bands=0", "f.tif#bands=0", none},
        {"f.tif#bands=65536", "f.tif#bands=65536", none},
        {"f.tif#bands=1,2,3,4", "f.tif#bands=1,2,3,4", none},
        {"f.tif#bands=1, 2", "f.tif#bands=1, 2", none},
        {"f.tif#bands=", "f.tif#bands=", none},
        {"f.tif#bands=0x", "f.tif#bands=0x", none},
        {"f.tif#bands=09", "f.tif#bands=09", none},
        {"f.tif#range=5,5", "f.tif#range=5,5", none},
        {"f.tif#range=6,5", "f.tif#range=6,5", none},
        {"f.tif#range=1", "f.tif#range=1", none},
        {"f.tif#range=0,inf", "f.tif#range=0,inf", none},
        {"f.tif#range=0,1e39", "f.tif#range=0,1e39", none},
        {"f.tif#color=red", "f.tif#color=red", none},
        {"f.tif#bands=1&", "f.tif#bands=1&", none},
        {"f.tif#bands", "f.tif#bands", none},
        {"f.tif#", "f.tif#", none},
        {"f.tif#orvella-range=0-9", "f.tif#orvella-range=0-9", none},
    };
    for (const auto& c : cases) {
        const auto [addr, params] = address::split_fragment(c.address);
        EXPECT_EQ(addr, c.want_address) << c.address;
        EXPECT_EQ(params, c.want) << c.address;
    }
}

TEST(AddressFragment, WithFragmentRoundTrips) {
    DisplayParams p;
    p.bands = {0, 1, 2};
    p.range = std::pair{0.0f, 255.0f};
    // A fragment that can be read is replaced as a whole, not merged with the new parameters.
    EXPECT_EQ(address::with_fragment("f.tif#bands=1", p), "f.tif#bands=1,2,3&range=0,255");
    EXPECT_EQ(address::with_fragment("f.tif#bands=1", DisplayParams{}), "f.tif");
    // An unknown fragment belongs to the address, so it survives even when there is nothing to
    // write.
    EXPECT_EQ(address::with_fragment("f.tif#color=red", DisplayParams{}), "f.tif#color=red");
    EXPECT_EQ(address::fragment_text(DisplayParams{}), "");

    DisplayParams q;
    // Index 65534 is written as 65535, the highest band that can be read back.
    q.bands = {65534};
    q.range = std::pair{-0.1f, 1e20f};
    q.dequantize = true;
    const std::string text = address::fragment_text(q);
    // Large numbers are written out without an exponent, with the shortest digits that still give
    // the same float and zeros after them.
    EXPECT_EQ(text, "#bands=65535&range=-0.1,100000000000000000000&dequantize=aef");
    // Exact equality matters here: the text must restore the very same float values.
    EXPECT_EQ(address::split_fragment("x" + text).second, q);
    DisplayParams tiny;
    tiny.range = std::pair{1e-7f, 3.0e-7f};
    EXPECT_EQ(address::fragment_text(tiny), "#range=0.0000001,0.0000003");
    EXPECT_EQ(address::split_fragment("x" + address::fragment_text(tiny)).second, tiny);
    DisplayParams wide;
    wide.range = std::pair{0.0f, 1.2345679e11f};  // shortest digits, not the float's exact value
    EXPECT_EQ(address::fragment_text(wide), "#range=0,123456790000");
    EXPECT_EQ(address::split_fragment("x" + address::fragment_text(wide)).second, wide);
}

TEST(AddressJoin, Table) {
    struct Case {
        const char* base;
        const char* reference;
        const char* want;
    };
    // The base loses its query before its last slash is looked for, so ?q=/z/y does not count as
    // folders. Steps above the root stop there, a reference keeps its own query and fragment, and
    // an empty reference gives the base's folder.
    const Case cases[] = {
        {"https://h/a/b/style.json?x=1", "../tiles/{z}/{x}/{y}.pbf",
         "https://h/a/tiles/{z}/{x}/{y}.pbf"},
        {"https://h/a/b/style.json?x=1", "//c/s.json", "https://c/s.json"},
        {"https://h/a/b/style.json?x=1", "/c?d#e", "https://h/c?d#e"},
        {"https://h/a/b/style.json?x=1", "https://other/x", "https://other/x"},
        {"style.json", "tiles/1.pbf", "tiles/1.pbf"},
        {"https://h", "t.json", "https://h/t.json"},
        {"https://h/a/b?q=/z/y", "c", "https://h/a/c"},
        {"https://h/a/", "./b/../../../c", "https://h/c"},
        {"https://h:8080/a/b", "c#frag", "https://h:8080/a/c#frag"},
        {"https://h/a/b", "", "https://h/a/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address::join(c.base, c.reference), c.want) << c.base << " + " << c.reference;
}

TEST(AddressNormalizePath, Table) {
    // A closing dot segment leaves a slash at the end, as in /a/b/.. to /a/. Double slashes are
    // kept, and steps above the root are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/../c/./d", "/a/c/d"}, {"/a/b/..", "/a/"}, {"/..", "/"},       {"/a/.", "/a/"},
        {"/a//b", "/a//b"},          {"", ""},           {"/../../x", "/x"}, {"/a/b/", "/a/b/"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(address::normalize_path(in), want) << in;
}

TEST(AddressHostLimit, Table) {
    // The lower value holds for the named tile host, with or without a port, and for hosts that
    // end in a dot plus that name. Sharing the ending alone is not enough, as xtile shows. Only an
    // entirely empty host gets 32; a port alone gets 16.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"", 32u},
        {"t:8080", 16u},
        {":8080", 16u},
        {"tile.openstreetmap.org", 8u},
        {"tile.openstreetmap.org:443", 8u},
        {"a.tile.openstreetmap.org", 8u},
        {"xtile.openstreetmap.org", 16u},
        {"openstreetmap.org", 16u},
        {"example.com", 16u},
    };
    for (const auto& [host, want] : cases) EXPECT_EQ(address::host_limit(host), want) << host;
}

}  // namespace tile_url_tests
}  // namespace orvella::tiles
