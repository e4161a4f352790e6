// Sprite sheets fetched from a server through the fetch cache, their index,
// the cache of finished sheets, icons cut and tinted out of a sheet, and the
// mean colour of an icon.
#include "tiles/vector/sprite.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::tiles {
namespace sprite_test_h4 {

using namespace std::chrono_literals;

// Polls until no fetch is pending, for 4000 rounds of 5 ms, so it gives up after at least 20 s and
// returns false. It returns at once when nothing is pending. Callers that go on to check results
// wrap it in ASSERT_TRUE or EXPECT_TRUE, so a stuck fetch shows up there.
bool sp_settled() {
    for (int i = 0; i < 4000; ++i) {
        if (cache::pending() == 0) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A sheet picture whose pixel (x, y) is (x, y, 7, alpha(x, y)), premultiplied
// values taken as they are.
std::shared_ptr<const CachedAnswer> sp_picture(std::uint32_t w, std::uint32_t h,
                                               std::uint8_t alpha = 255) {
    PictureAnswer p;
    p.width = w;
    p.height = h;
    // The width is widened to size_t before the multiplication, so the byte count is not worked
    // out in 32 bits. The offset of each pixel below is computed the same way.
    p.pixels.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 4];
            // The coordinates are cut to 8 bits, so column 300 would store 44. Tests that tell a
            // cut by its pixel values therefore use sheets far smaller than 256 on a side; the
            // 1024-pixel sheet is used only for an SDF icon, where nothing but the alpha counts.
            px[0] = static_cast<std::uint8_t>(x);
            px[1] = static_cast<std::uint8_t>(y);
            px[2] = 7;
            px[3] = alpha;
        }
    }
    auto answer = std::make_shared<CachedAnswer>();
    answer->value = std::move(p);
    return answer;
}

// Builds a sheet without any fetch. The index text goes through parse_index, so the entries a test
// writes here pass the same checks as those from a server, and one that fails them is simply
// absent from the sheet.
SpriteSheet sp_sheet(std::uint32_t w, std::uint32_t h, const char* index_json,
                     std::uint8_t alpha = 255) {
    return SpriteSheet(sp_picture(w, h, alpha),
                       sprite::parse_index(nlohmann::json::parse(index_json)));
}

// Reads the running byte total that the sheet keeps, under the lock that guards the icon cache. It
// is not a recount, so comparing it with sp_cached_icons shows whether the total has drifted from
// the pictures actually kept.
std::uint64_t sp_cached_bytes(const SpriteSheet& sheet) {
    std::lock_guard lock(sheet.icons_mu);
    return sheet.icon_bytes;
}

// The cache is nested, name first and then tint, so the inner sizes are added up: one icon kept in
// three tints counts as three.
std::size_t sp_cached_icons(const SpriteSheet& sheet) {
    std::lock_guard lock(sheet.icons_mu);
    std::size_t n = 0;
    for (const auto& [name, tints] : sheet.icons) n += tints.size();
    return n;
}

// Raw picture bytes (straight alpha) as the server's body.
std::string sp_raw_body(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
    const auto bytes = cache::raw_picture(w, h, px);
    // The body is built from an iterator range and not as a C string, since picture bytes may
    // contain zeros that would end the text early.
    return std::string(bytes.begin(), bytes.end());
}

// The tail goes in front of the first question mark and everything from there on is kept as it
// stands, even a second question mark or an empty query. An address without a query gets the tail
// at its end.
TEST(SpriteUrl, InsertsTheTailBeforeTheQuery) {
    const struct {
        const char* address;
        const char* tail;
        const char* want;
    } cases[] = {
        {"https://h/s/sprite?key=1", "@2x.json", "https://h/s/sprite@2x.json?key=1"},
        {"https://h/s/sprite?key=1", "@2x.png", "https://h/s/sprite@2x.png?key=1"},
        {"https://h/s/sprite?a=1?b=2", ".png", "https://h/s/sprite.png?a=1?b=2"},
        {"https://h/s/sprite", "@2x.json", "https://h/s/sprite@2x.json"},
        {"https://h/s/sprite", ".png", "https://h/s/sprite.png"},
        {"https://h/s/sprite?", ".json", "https://h/s/sprite.json?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sprite_url(c.address, c.tail), c.want) << c.address << " " << c.tail;
}

// The table separates values that are repaired from those that drop the whole entry. Fractions are
// cut (1.9 gives 1, 3.5 gives 3) and a negative position becomes 0, while an unusable pixelRatio
// falls back to 1 and a non-boolean sdf to false. A position of 16385, a size of 0, 0.5 or 2000, a
// text in place of a number, a missing width or a member that is no object loses the entry.
TEST(SpriteIndex, MembersAreCheckedAndConverted) {
    const auto index = sprite::parse_index(nlohmann::json::parse(R"({
        "plain": {"x": 1, "y": 2, "width": 3, "height": 4},
        "frac": {"x": 1.9, "y": 2.99, "width": 3.5, "height": 1.0, "pixelRatio": 2, "sdf": true},
        "neg": {"x": -5, "y": -0.5, "width": 1, "height": 1024},
        "edge": {"x": 16384, "y": 16384, "width": 1024, "height": 1},
        "ratio12": {"x": 0, "y": 0, "width": 1, "height": 1, "pixelRatio": 12, "sdf": "yes"},
        "ratio0": {"x": 0, "y": 0, "width": 1, "height": 1, "pixelRatio": 0},
        "ratio8": {"x": 0, "y": 0, "width": 1, "height": 1, "pixelRatio": 8.0},
        "ratiotext": {"x": 0, "y": 0, "width": 1, "height": 1, "pixelRatio": "2"},
        "w0": {"x": 0, "y": 0, "width": 0, "height": 1},
        "w2000": {"x": 0, "y": 0, "width": 2000, "height": 1},
        "hsmall": {"x": 0, "y": 0, "width": 1, "height": 0.5},
        "xbig": {"x": 16385, "y": 0, "width": 1, "height": 1},
        "xtext": {"x": "1", "y": 0, "width": 1, "height": 1},
        "nowidth": {"x": 0, "y": 0, "height": 1},
        "notobject": [0, 0, 1, 1]
    })"));
    const struct {
        const char* name;
        std::optional<SpriteEntry> want;
    } cases[] = {
        {"plain", SpriteEntry{1, 2, 3, 4, 1.0f, false}},
        {"frac", SpriteEntry{1, 2, 3, 1, 2.0f, true}},
        {"neg", SpriteEntry{0, 0, 1, 1024, 1.0f, false}},
        {"edge", SpriteEntry{16384, 16384, 1024, 1, 1.0f, false}},
        {"ratio12", SpriteEntry{0, 0, 1, 1, 1.0f, false}},
        {"ratio0", SpriteEntry{0, 0, 1, 1, 1.0f, false}},
        {"ratio8", SpriteEntry{0, 0, 1, 1, 8.0f, false}},
        {"ratiotext", SpriteEntry{0, 0, 1, 1, 1.0f, false}},
        {"w0", std::nullopt},
        {"w2000", std::nullopt},
        {"hsmall", std::nullopt},
        {"xbig", std::nullopt},
        {"xtext", std::nullopt},
        {"nowidth", std::nullopt},
        {"notobject", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto it = index.find(std::string_view(c.name));
        // No wanted entry means that the name must be absent from the index, not present with
        // default values.
        if (!c.want) {
            EXPECT_EQ(it, index.end()) << c.name;
            continue;
        }
        // This has to be fatal, because the next line reads through the iterator.
        ASSERT_NE(it, index.end()) << c.name;
        EXPECT_EQ(it->second, *c.want) << c.name;
    }
    // Eight of the fifteen members survive. The total would also reveal an entry stored under a
    // name that the table does not look up.
    EXPECT_EQ(index.size(), 8u);
    // A document that is valid JSON but no object gives an empty index and no exception, even when
    // the array holds an object.
    EXPECT_TRUE(sprite::parse_index(nlohmann::json::parse(R"([{"x": 0}])")).empty());
    EXPECT_TRUE(sprite::parse_index(nlohmann::json::parse("7")).empty());
}

// The document has 10006 members, of which the first 10000 in name order are looked at. These are
// "!bad" and n00000 to n09998, so 9999 entries come out and n09999 is the first one past the
// limit.
TEST(SpriteIndex, AtMostTenThousandMembersInNameOrderEachCounting) {
    nlohmann::json doc = nlohmann::json::object();
    // "!bad" sorts before every "n..." name and is passed over, yet counts.
    doc["!bad"] = nlohmann::json::object({{"x", 0}});
    for (int i = 0; i < 10005; ++i) {
        char name[16];
        // The zero padding makes name order equal to number order; without it "n10" would sort
        // before "n2" and the cut would fall elsewhere.
        std::snprintf(name, sizeof name, "n%05d", i);
        doc[name] = nlohmann::json::object({{"x", i % 100}, {"y", 0}, {"width", 1}, {"height", 1}});
    }
    const auto index = sprite::parse_index(doc);
    EXPECT_EQ(index.size(), 9999u);
    EXPECT_TRUE(index.contains(std::string_view("n00000")));
    EXPECT_TRUE(index.contains(std::string_view("n09998")));
    EXPECT_FALSE(index.contains(std::string_view("n09999")));
}

// Alpha is read as a distance and turned into coverage with a smooth step between 0.69 and 0.81.
// For alpha 191, s = (0.74902 − 0.69) / 0.12 = 0.4918 and t = 0.48775, so the red tint of 200
// gives 98 and the alpha 124.
TEST(SpriteSdf, AlphaBecomesTheTintedCoverage) {
    const StyleColor red{200, 100, 50, 255};
    // Pixel alphas and the coverage t they give; the input colour is ignored.
    const struct {
        std::uint8_t alpha;
        float t;
    } cases[] = {
        {0, 0.0f}, {175, 0.0f}, {176, 0.0f}, {191, 0.48775f}, {207, 1.0f}, {255, 1.0f},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> px{9, 9, 9, c.alpha};
        colourise_sdf(px, red);
        // (s/255 − 0.69)/0.12 smoothed with (3 − 2t)t².
        const float s = std::clamp((c.alpha / 255.0f - 0.69f) / 0.12f, 0.0f, 1.0f);
        const float t = (3 - 2 * s) * s * s;
        // The formula is first held against the table's own figures, so that a slip in the test's
        // arithmetic cannot agree with itself. The margin is there because the table is rounded:
        // alpha 176 lies just above the lower edge and gives a tiny t, not exactly 0.
        EXPECT_NEAR(t, c.t, 1e-3) << int(c.alpha);
        EXPECT_EQ(px[0], std::lround(t * 200)) << int(c.alpha);
        EXPECT_EQ(px[1], std::lround(t * 100)) << int(c.alpha);
        EXPECT_EQ(px[2], std::lround(t * 50)) << int(c.alpha);
        EXPECT_EQ(px[3], std::lround(t * 255)) << int(c.alpha);
    }
    // The tint's alpha scales every channel: premultiplied by construction.
    std::vector<std::uint8_t> half{0, 0, 0, 255, 1, 2, 3, 100};
    colourise_sdf(half, StyleColor{255, 0, 100, 128});
    // The first pixel has full coverage, so red is 255 · 128 / 255 = 128 and blue 100 · 128 / 255
    // = 50.2, rounded to 50. The second has alpha 100, below the lower edge, and becomes all zeros
    // whatever its colour was.
    EXPECT_EQ(half, (std::vector<std::uint8_t>{128, 0, 50, 128, 0, 0, 0, 0}));
}

// Lookup tries the whole name and then what follows the first colon. "b:c" must therefore find the
// entry at (4, 4) and not "c" at (5, 5), while "a:b:c" reaches the same entry through its
// remainder. "bus:" leaves an empty remainder, which matches nothing.
TEST(SpriteIcon, FindsNamesWholeOrAfterTheFirstColon) {
    const auto sheet = sp_sheet(8, 8, R"({
        "bus": {"x": 1, "y": 2, "width": 2, "height": 3},
        "b:c": {"x": 4, "y": 4, "width": 1, "height": 1},
        "c": {"x": 5, "y": 5, "width": 1, "height": 1}})");
    const struct {
        const char* name;
        std::optional<std::array<std::uint8_t, 2>> first_pixel;  // (x, y) of the cut's top-left
    } cases[] = {
        {"bus", std::array<std::uint8_t, 2>{1, 2}},
        {"maki:bus", std::array<std::uint8_t, 2>{1, 2}},
        {"a:b:c", std::array<std::uint8_t, 2>{4, 4}},  // everything after the first colon
        {"b:c", std::array<std::uint8_t, 2>{4, 4}},    // the whole name first
        {"x:c", std::array<std::uint8_t, 2>{5, 5}},
        {"train", std::nullopt},
        {"maki:train", std::nullopt},
        {"bus:", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = sprite::icon(sheet, c.name, std::nullopt);
        // A fatal check, since a mismatch would let the lines below dereference an empty optional
        // on one side or the other.
        ASSERT_EQ(got.has_value(), c.first_pixel.has_value()) << c.name;
        if (!got) continue;
        // The icon is not an SDF, so its pixels are copied unchanged and the first two bytes still
        // say which sheet column and row they came from.
        EXPECT_EQ(got->image->pixels[0], (*c.first_pixel)[0]) << c.name;
        EXPECT_EQ(got->image->pixels[1], (*c.first_pixel)[1]) << c.name;
    }
    const auto bus = sprite::icon(sheet, "bus", std::nullopt);
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->image->width, 2u);
    EXPECT_EQ(bus->image->height, 3u);
    // Row 2 of the cut is sheet row 4, columns 1 and 2.
    EXPECT_EQ(bus->image->pixels[2 * 8 + 4 + 0], 2);
    // A row of the cut is 2 pixels of 4 bytes, so the offset 2 * 8 + 4 skips two rows and one
    // pixel. This holds only if the cut is packed tightly; the sheet's own rows are 32 bytes long.
    EXPECT_EQ(bus->image->pixels[2 * 8 + 4 + 1], 4);
}

// The index is parsed without knowing the picture's size, so the fit is tested when an icon is
// cut. "fits" ends exactly at 16 and 8 and is accepted; "wide" would end at column 17 and "tall"
// at row 9. Such an entry gives nothing at all, not a clipped picture, and "far" shows that
// passing the index limits is not enough.
TEST(SpriteIcon, EntriesOutsideTheSheetGiveNothing) {
    const auto sheet = sp_sheet(16, 8, R"({
        "fits": {"x": 12, "y": 4, "width": 4, "height": 4},
        "wide": {"x": 13, "y": 0, "width": 4, "height": 4},
        "tall": {"x": 0, "y": 5, "width": 4, "height": 4},
        "far": {"x": 16384, "y": 0, "width": 1, "height": 1}})");
    EXPECT_TRUE(sprite::icon(sheet, "fits", std::nullopt));
    EXPECT_FALSE(sprite::icon(sheet, "wide", std::nullopt));
    EXPECT_FALSE(sprite::icon(sheet, "tall", std::nullopt));
    EXPECT_FALSE(sprite::icon(sheet, "far", std::nullopt));
}

TEST(SpriteIcon, TintedAndPlainPicturesAreCachedByNameAndTint) {
    const auto sheet = sp_sheet(4, 4, R"({
        "dot": {"x": 0, "y": 0, "width": 2, "height": 2, "sdf": true, "pixelRatio": 2},
        "pin": {"x": 2, "y": 2, "width": 2, "height": 2}})");
    const StyleColor red{255, 0, 0, 255};
    const StyleColor blue{0, 0, 255, 255};
    // The sheet is opaque throughout, so an SDF icon has full coverage and each pixel is the tint
    // itself. The repeated red ask must return the very same picture object, not an equal copy.
    const auto r1 = sprite::icon(sheet, "dot", red);
    const auto b1 = sprite::icon(sheet, "dot", blue);
    const auto r2 = sprite::icon(sheet, "dot", red);
    ASSERT_TRUE(r1 && b1 && r2);
    EXPECT_EQ(r1->pixel_ratio, 2.0f);
    EXPECT_NE(r1->image, b1->image);
    EXPECT_EQ(r1->image, r2->image);
    EXPECT_EQ((std::vector<std::uint8_t>(r1->image->pixels.begin(), r1->image->pixels.begin() + 4)),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ((std::vector<std::uint8_t>(b1->image->pixels.begin(), b1->image->pixels.begin() + 4)),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    // An SDF icon without a tint is opaque black.
    const auto black = sprite::icon(sheet, "dot", std::nullopt);
    ASSERT_TRUE(black);
    EXPECT_EQ(
        (std::vector<std::uint8_t>(black->image->pixels.begin(), black->image->pixels.begin() + 4)),
        (std::vector<std::uint8_t>{0, 0, 0, 255}));
    // No tint and an explicit opaque black share one cache entry for an SDF icon, so both asks
    // give the same picture.
    EXPECT_EQ(black->image, sprite::icon(sheet, "dot", StyleColor{0, 0, 0, 255})->image);
    // A plain icon ignores the tint: one cached picture for both asks.
    const auto plain = sprite::icon(sheet, "pin", std::nullopt);
    const auto plain_tinted = sprite::icon(sheet, "pin", red);
    ASSERT_TRUE(plain && plain_tinted);
    EXPECT_EQ(plain->image, plain_tinted->image);
    EXPECT_EQ(plain->image->pixels[0], 2);  // not coloured
    // Three tints of "dot" (red, blue, black) and one untinted "pin". The black asked for twice
    // and the tinted "pin" have added nothing.
    EXPECT_EQ(sp_cached_icons(sheet), 4u);
    // Found through a prefix, the icon is cached under the indexed name.
    EXPECT_EQ(sprite::icon(sheet, "maki:pin", red)->image, plain->image);
    EXPECT_EQ(sp_cached_icons(sheet), 4u);
}

// The bound is inclusive: eight pictures of 4 MiB make exactly 32 MiB and all stay. The ninth
// would bring the total to 36 MiB, so the whole cache is dropped and it is kept alone; older
// pictures are not thrown out one by one.
TEST(SpriteIcon, TheCacheStartsAgainPastThirtyTwoMebibytes) {
    // One 1024 x 1024 SDF icon: 4 MiB per tint, so eight tints fill 32 MiB.
    const auto sheet = sp_sheet(
        1024, 1024, R"({"big": {"x": 0, "y": 0, "width": 1024, "height": 1024, "sdf": true}})");
    std::vector<SharedIcon> held;
    for (std::uint8_t i = 0; i < 8; ++i) {
        const auto got = sprite::icon(sheet, "big", StyleColor{i, 0, 0, 255});
        ASSERT_TRUE(got);
        // The pictures are held here so that the end of the test can read one that the cache has
        // long since dropped.
        held.push_back(got->image);
    }
    EXPECT_EQ(sp_cached_icons(sheet), 8u);
    EXPECT_EQ(sp_cached_bytes(sheet), 32u << 20);
    const auto ninth = sprite::icon(sheet, "big", StyleColor{200, 0, 0, 255});
    ASSERT_TRUE(ninth);
    EXPECT_EQ(sp_cached_icons(sheet), 1u);
    EXPECT_EQ(sp_cached_bytes(sheet), 4u << 20);
    // The picture that caused the clearing must itself be in the cache, so asking for it again
    // gives the same object.
    EXPECT_EQ(sprite::icon(sheet, "big", StyleColor{200, 0, 0, 255})->image, ninth->image);
    // The kept total follows the cache through a second round.
    for (std::uint8_t i = 0; i < 7; ++i)
        ASSERT_TRUE(sprite::icon(sheet, "big", StyleColor{i, 1, 0, 255}));
    // The ninth picture and the seven new ones make eight. Their green of 1 keeps these tints
    // apart from the ninth. If clearing left the old byte total standing, the cache would have
    // started again before this point.
    EXPECT_EQ(sp_cached_icons(sheet), 8u);
    EXPECT_EQ(sp_cached_bytes(sheet), 32u << 20);
    ASSERT_TRUE(sprite::icon(sheet, "big", StyleColor{9, 9, 9, 255}));
    EXPECT_EQ(sp_cached_icons(sheet), 1u);
    EXPECT_EQ(sp_cached_bytes(sheet), 4u << 20);
    // Pictures handed out before stay valid.
    EXPECT_EQ(held[3]->pixels.size(), 1024u * 1024 * 4);
    // Red 3 at full coverage, unchanged although the cache has been emptied twice since this
    // picture was made. The holder shares ownership with the cache.
    EXPECT_EQ(held[3]->pixels[0], 3);
}

TEST(SpriteIcon, ManyTinyTintsAreBoundedByCount) {
    // 4-byte icons in many tints stay far below the byte bound: the number
    // of kept pictures starts the cache again.
    const auto sheet =
        sp_sheet(1, 1, R"({"dot": {"x": 0, "y": 0, "width": 1, "height": 1, "sdf": true}})");
    for (std::size_t i = 0; i < sprite::kMaxCachedIcons; ++i) {
        // The counter is spread over red, green and blue, so each round has a tint of its own: 300
        // becomes red 44 and green 1. A repeated tint would be a cache hit and the count would
        // fall short.
        const auto c = static_cast<std::uint32_t>(i);
        ASSERT_TRUE(
            sprite::icon(sheet, "dot",
                         StyleColor{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                    static_cast<std::uint8_t>(c >> 16), 255}));
    }
    EXPECT_EQ(sp_cached_icons(sheet), sprite::kMaxCachedIcons);
    // Every tint above has alpha 255, so alpha 4 makes this one new. It is the first picture over
    // the limit, and it remains alone in the cache.
    ASSERT_TRUE(sprite::icon(sheet, "dot", StyleColor{1, 2, 3, 4}));
    EXPECT_EQ(sp_cached_icons(sheet), 1u);
    EXPECT_EQ(sp_cached_bytes(sheet), 4u);
}

// Colours are premultiplied, so each channel is its sum divided by the sum of the alphas, while
// alpha is the mean over all pixels. For green 51 with alpha 51 and blue 204 with alpha 204 the
// alphas add up to 255: green is 0.2, blue 0.8 and alpha 255 / 510 = 0.5. Clear pixels thus lower
// the alpha without darkening the colour. An alpha sum of 0 gives all zeros, and a picture without
// pixels gives no colour.
TEST(SpriteMeanColor, AlphaWeightedChannelsAndPlainAlpha) {
    auto picture = [](std::vector<std::uint8_t> px, std::uint32_t w, std::uint32_t h) {
        return IconPicture{std::move(px), w, h};
    };
    const struct {
        const char* what;
        IconPicture picture;
        std::optional<std::array<float, 4>> want;
    } cases[] = {
        {"transparent", picture({0, 0, 0, 0, 0, 0, 0, 0}, 2, 1), std::array<float, 4>{0, 0, 0, 0}},
        {"opaque red", picture({255, 0, 0, 255, 255, 0, 0, 255}, 1, 2),
         std::array<float, 4>{1, 0, 0, 1}},
        {"half red", picture({255, 0, 0, 255, 0, 0, 0, 0}, 2, 1),
         std::array<float, 4>{1, 0, 0, 0.5f}},
        {"half-alpha green and opaque blue", picture({0, 51, 0, 51, 0, 0, 204, 204}, 2, 1),
         std::array<float, 4>{0, 0.2f, 0.8f, 0.5f}},
        {"no pixels", picture({}, 0, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = sprite::mean_color(c.picture);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (!got) continue;
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ((*got)[i], (*c.want)[i]) << c.what << " channel " << i;
    }
}

// A sprite served by a loopback server, fetched through the real cache.
class SpriteFetchTest : public ::testing::Test {
  protected:
    // Both caches outlive a single test, so they are emptied first; otherwise a file or sheet from
    // an earlier test could answer, and the counts of cached sheets would be off.
    void SetUp() override {
        cache::testing::reset();
        clear_sprite_cache();
        fetch::testing::set_loopback_public(true);
    }
    void TearDown() override {
        // Waits for running fetches before the loopback setting and the caches are put back under
        // them. The result is ignored on purpose: the clean-up has to happen even if a fetch never
        // ends.
        sp_settled();
        fetch::testing::set_loopback_public(false);
        cache::testing::reset();
        clear_sprite_cache();
    }
    // Asks until the answer is no longer Pending.
    SpriteFetch settle(const std::function<SpriteFetch()>& ask) {
        // One wait may not be enough, because an answer can start further fetches: a missing "@2x"
        // sheet is followed by the plain one. After ten more asks the result is returned even if
        // still Pending, so callers check which kind they got.
        SpriteFetch got = ask();
        for (int i = 0; i < 10 && std::holds_alternative<SpritePending>(got); ++i) {
            EXPECT_TRUE(sp_settled());
            got = ask();
        }
        return got;
    }
    tests::NoProxies no_proxies;
    // Members are destroyed after TearDown has run, so the server can still answer while TearDown
    // waits for the last fetches.
    tests::LoopbackServer server;
};

TEST_F(SpriteFetchTest, IndexAndPictureMakeOneCachedSheet) {
    server.serve_text("/s/sprite.json",
                      R"({"dot": {"x": 1, "y": 0, "width": 2, "height": 1, "sdf": true}})");
    server.serve_text("/s/sprite.png", sp_raw_body(4, 2, {10, 20, 30, 255}));
    const std::string base = server.url("/s/sprite?key=1");
    // Nothing has been fetched yet, so the first ask can only start the loading and report
    // Pending.
    EXPECT_TRUE(std::holds_alternative<SpritePending>(fetch_sprite_sheet(base, "")));
    const SpriteFetch got = settle([&] { return fetch_sprite_sheet(base, ""); });
    ASSERT_TRUE(std::holds_alternative<SpriteReady>(got));
    const auto& sheet = *std::get<SpriteReady>(got).sheet;
    EXPECT_EQ(sheet.picture().width, 4u);
    EXPECT_EQ(sheet.picture().height, 2u);
    ASSERT_EQ(sheet.index().size(), 1u);
    EXPECT_EQ(sheet.index().at("dot"), (SpriteEntry{1, 0, 2, 1, 1.0f, true}));
    const auto log = server.log();
    ASSERT_FALSE(log.empty());
    // Whichever file was asked for first, its request must carry the query of the base address.
    EXPECT_EQ(log[0].query, "key=1");
    EXPECT_EQ(sprite_cache_size(), 1u);
    // The second ask is the cached sheet itself.
    const SpriteFetch again = fetch_sprite_sheet(base, "");
    ASSERT_TRUE(std::holds_alternative<SpriteReady>(again));
    // The pointers are compared, so a sheet built anew from the same files would fail here.
    EXPECT_EQ(std::get<SpriteReady>(again).sheet, std::get<SpriteReady>(got).sheet);
    // The reload of the fetch cache empties the sprite cache too.
    install_sources();
    // A finished sheet is made from fetched files, so keeping it past a reload would go on showing
    // the old ones.
    cache::reload_all();
    EXPECT_EQ(sprite_cache_size(), 0u);
}

// An array is valid JSON and gives a usable sheet without icons. The three others each lack one
// half: "/broken" has an index cut off in the middle, "/nopng" a body that is no picture, and
// "/gone" no picture file at all.
TEST_F(SpriteFetchTest, ArrayIndexGivesAnEmptyIndexAndFailuresGiveMissing) {
    server.serve_text("/a/sprite.json", R"([{"x": 0, "y": 0, "width": 1, "height": 1}])");
    server.serve_text("/a/sprite.png", sp_raw_body(1, 1, {0, 0, 0, 255}));
    server.serve_text("/broken/sprite.json", "{\"dot\": ");
    server.serve_text("/broken/sprite.png", sp_raw_body(1, 1, {0, 0, 0, 255}));
    server.serve_text("/nopng/sprite.json", "{}");
    server.serve_text("/nopng/sprite.png", "not a picture");
    server.serve_text("/gone/sprite.json", "{}");
    const SpriteFetch array =
        settle([&] { return fetch_sprite_sheet(server.url("/a/sprite"), ""); });
    ASSERT_TRUE(std::holds_alternative<SpriteReady>(array));
    EXPECT_TRUE(std::get<SpriteReady>(array).sheet->index().empty());
    for (const char* base : {"/broken/sprite", "/nopng/sprite", "/gone/sprite"}) {
        const SpriteFetch got = settle([&] { return fetch_sprite_sheet(server.url(base), ""); });
        EXPECT_TRUE(std::holds_alternative<SpriteMissing>(got)) << base;
    }
    // Only the array sheet was kept; a failed sheet takes no place in this cache.
    EXPECT_EQ(sprite_cache_size(), 1u);
}

TEST_F(SpriteFetchTest, HighDensityFallsBackOnlyWhenMissing) {
    server.serve_text("/p/sprite.json", R"({"a": {"x": 0, "y": 0, "width": 1, "height": 1}})");
    server.serve_text("/p/sprite.png", sp_raw_body(1, 1, {0, 0, 0, 255}));
    server.serve_text("/d/sprite@2x.json",
                      R"({"a": {"x": 0, "y": 0, "width": 2, "height": 2, "pixelRatio": 2}})");
    server.serve_text("/d/sprite@2x.png", sp_raw_body(2, 2, {0, 0, 0, 255}));
    // Only plain files: the "@2x" ones answer 404.
    const std::string plain_only = server.url("/p/sprite");
    // While "@2x" is loading the answer is Pending and the plain sheet is
    // not asked for.
    EXPECT_TRUE(std::holds_alternative<SpritePending>(fetch_sprite_for_density(plain_only, true)));
    // The counts are read after all fetches have ended, so a request for the plain index that had
    // been started too early would be seen.
    ASSERT_TRUE(sp_settled());
    EXPECT_EQ(server.count("/p/sprite.json"), 0u);
    EXPECT_EQ(server.count("/p/sprite@2x.json"), 1u);
    const SpriteFetch fell_back =
        settle([&] { return fetch_sprite_for_density(plain_only, true); });
    ASSERT_TRUE(std::holds_alternative<SpriteReady>(fell_back));
    // The width tells the sheets apart: the plain picture is 1 pixel wide, the "@2x" one 2.
    EXPECT_EQ(std::get<SpriteReady>(fell_back).sheet->picture().width, 1u);
    // With "@2x" files the dense sheet is used; not asked for, the plain one.
    const SpriteFetch dense =
        settle([&] { return fetch_sprite_for_density(server.url("/d/sprite"), true); });
    ASSERT_TRUE(std::holds_alternative<SpriteReady>(dense));
    EXPECT_EQ(std::get<SpriteReady>(dense).sheet->index().at("a").pixel_ratio, 2.0f);
    const SpriteFetch low = settle([&] { return fetch_sprite_for_density(plain_only, false); });
    ASSERT_TRUE(std::holds_alternative<SpriteReady>(low));
    // The fallback has stored the plain sheet so that a plain ask finds it; both ways lead to the
    // same object and not to two copies.
    EXPECT_EQ(std::get<SpriteReady>(low).sheet, std::get<SpriteReady>(fell_back).sheet);
}

TEST_F(SpriteFetchTest, TheEighteenthSheetEmptiesTheCacheFirst) {
    server.serve_text("/m/sprite.json", "{}");
    server.serve_text("/m/sprite.png", sp_raw_body(1, 1, {0, 0, 0, 255}));
    // The same two files serve all the sheets. The number in the query makes each address
    // different, and each address counts as a sheet of its own.
    auto base = [&](int i) { return server.url("/m/sprite?n=" + std::to_string(i)); };
    // The answers are ignored, as these asks only start the loading. Once the files have arrived,
    // each ask below builds one sheet at once, which is why the cache grows by one per round.
    for (int i = 0; i < 18; ++i) fetch_sprite_sheet(base(i), "");
    ASSERT_TRUE(sp_settled());
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(std::holds_alternative<SpriteReady>(fetch_sprite_sheet(base(i), ""))) << i;
        EXPECT_EQ(sprite_cache_size(), static_cast<std::size_t>(i + 1));
    }
    ASSERT_TRUE(std::holds_alternative<SpriteReady>(fetch_sprite_sheet(base(17), "")));
    // Seventeen sheets are kept. Number 17, counted from 0, finds the cache full, so the cache is
    // emptied and holds just this one.
    EXPECT_EQ(sprite_cache_size(), 1u);
}

// SheetOnce remembers the outcome of its first get, even when that was no sheet. One that began
// while the files were loading stays without a sheet after they arrive, and a fresh object is
// needed to pick it up.
TEST_F(SpriteFetchTest, SheetOnceAsksOnlyTheFirstTime) {
    server.serve_text("/o/sprite.json", "{}");
    server.serve_text("/o/sprite.png", sp_raw_body(1, 1, {0, 0, 0, 255}));
    MapStyle style;
    style.sprite = server.url("/o/sprite");
    sprite::SheetOnce once;
    bool pending = false;
    EXPECT_EQ(once.get(style, pending), nullptr);
    EXPECT_TRUE(pending);
    ASSERT_TRUE(sp_settled());
    // Set back by hand, so that the check below shows that the second get does not raise it again.
    pending = false;
    // Kept nothing, and asks no more in the same call.
    EXPECT_EQ(once.get(style, pending), nullptr);
    EXPECT_FALSE(pending);
    // Files that have arrived become a sheet only when somebody asks, so an empty cache proves
    // that the second get did not ask.
    EXPECT_EQ(sprite_cache_size(), 0u);
    sprite::SheetOnce next;
    const SpriteSheet* sheet = next.get(style, pending);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(pending);
    EXPECT_EQ(next.get(style, pending), sheet);
    // A style without a sprite keeps nothing and is never pending.
    MapStyle bare;
    sprite::SheetOnce none;
    EXPECT_EQ(none.get(bare, pending), nullptr);
    EXPECT_FALSE(pending);
}

}  // namespace sprite_test_h4
}  // namespace orvella::tiles
