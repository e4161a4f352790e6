// Base64 pictures decoded into pixmaps under their limits, their sides read
// from the header alone, and feature pictures drawn through the cache.
#include "render/picture/picture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/codec.hpp"
#include "data/dataset.hpp"
#include "data/raster/picture_write.hpp"

namespace orvella::render {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes rpic_png(std::uint32_t w, std::uint32_t h,
               const std::vector<std::array<std::uint8_t, 4>>& px) {
    data::picture::PngPicture p;
    p.width = w;
    p.height = h;
    p.channels = 4;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const auto& c = px[i % px.size()];
        p.samples8.insert(p.samples8.end(), c.begin(), c.end());
    }
    auto png = data::picture::encode_png(p);
    EXPECT_TRUE(png);
    return *png;
}

std::string rpic_b64(const Bytes& b) {
    return base::base64_encode(b);
}

// A grey PNG of the given sides (one byte a pixel keeps big ones small).
Bytes rpic_grey(std::uint32_t w, std::uint32_t h) {
    data::picture::PngPicture p;
    p.width = w;
    p.height = h;
    p.channels = 1;
    p.samples8.assign(std::size_t{w} * h, 77);
    return *data::picture::encode_png(p);
}

TEST(PictureDecode, PremultipliesAndKeepsOpaqueAndTransparentPixels) {
    const Bytes png = rpic_png(
        4, 1, {{10, 20, 30, 255}, {200, 100, 50, 0}, {255, 128, 1, 128}, {100, 0, 0, 128}});
    const auto pix = picture::decode_pixmap(rpic_b64(png));
    ASSERT_TRUE(pix);
    ASSERT_EQ(pix->width(), 4u);
    EXPECT_EQ(pix->pixel(0, 0), (PremulPixel{10, 20, 30, 255}));
    EXPECT_EQ(pix->pixel(1, 0), (PremulPixel{0, 0, 0, 0}));
    // round(c * a / 255): 255 -> 128, 128 -> 64 (64.25), 1 -> 1 (0.502).
    EXPECT_EQ(pix->pixel(2, 0), (PremulPixel{128, 64, 1, 128}));
    EXPECT_EQ(pix->pixel(3, 0), (PremulPixel{50, 0, 0, 128}));
}

TEST(PictureDecode, TextMustBeCanonicalBase64WithWhiteSpaceOnlyAround) {
    const std::string b64 = rpic_b64(rpic_png(3, 2, {{1, 2, 3, 255}}));
    EXPECT_TRUE(picture::decode_pixmap(" \n\t" + b64 + "\n  \r\n"));
    EXPECT_TRUE(picture::decode_pixmap("\u00A0" + b64 + "\u2003"));
    const std::string broken = b64.substr(0, 8) + "\n" + b64.substr(8);
    EXPECT_FALSE(picture::decode_pixmap(broken));
    EXPECT_FALSE(picture::decode_pixmap(b64.substr(0, 8) + " " + b64.substr(8)));
    EXPECT_FALSE(picture::decode_pixmap(b64 + "="));
    EXPECT_FALSE(picture::decode_pixmap(""));
    EXPECT_FALSE(picture::decode_pixmap(rpic_b64(Bytes{1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(picture::decode_base64("  " + b64 + "\n"), std::make_pair(3u, 2u));
    EXPECT_FALSE(picture::decode_base64(broken));
}

TEST(PictureDecode, SideLimits) {
    const auto wide = picture::decode_pixmap(rpic_b64(rpic_grey(20000, 1)));
    ASSERT_TRUE(wide);
    // Shrunk to the 4096-pixel display side, the height kept at least 1.
    EXPECT_EQ(wide->width(), 4096u);
    EXPECT_EQ(wide->height(), 1u);
    EXPECT_EQ(wide->pixel(100, 0), (PremulPixel{77, 77, 77, 255}));
    const Bytes over = rpic_grey(20001, 1);
    EXPECT_FALSE(picture::decode_pixmap(rpic_b64(over)));
    // The header check alone reports the size without limits.
    EXPECT_EQ(picture::decode_base64(rpic_b64(over)), std::make_pair(20001u, 1u));
    // A header stating 0 x 0.
    Bytes zero = rpic_grey(1, 1);
    std::fill(zero.begin() + 16, zero.begin() + 24, 0);
    EXPECT_FALSE(picture::decode_pixmap(rpic_b64(zero)));
    const auto big = picture::decode_pixmap(rpic_b64(rpic_grey(8192, 2048)));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width(), 4096u);
    EXPECT_EQ(big->height(), 1024u);
}

TEST(PictureDecode, OversizedDecodeIsRefusedNotCut) {
    // A GIF stating a 20000 x 20000 screen passes the side check but would
    // need 1.6 GB decoded: refused before its canvas is made.
    const Bytes gif = {'G',  'I', 'F', '8', '9', 'a', 0x20, 0x4E, 0x20, 0x4E,
                       0x80, 0,   0,   0,   0,   0,   255,  255,  255,  0x3B};
    EXPECT_EQ(picture::decode_base64(rpic_b64(gif)), std::make_pair(20000u, 20000u));
    EXPECT_FALSE(picture::decode_pixmap(rpic_b64(gif)));
}

data::Dataset rpic_dataset(const std::string& field, data::Value v) {
    data::Dataset ds("d", geom::GeometryType::Point,
                     {data::Field::make("name", data::FieldType::Text),
                      data::Field::make(field, data::FieldType::Text)});
    data::Feature f;
    f.attrs = {data::Value::text("x"), std::move(v)};
    ds.set_features({f});
    return ds;
}

TEST(PictureFeature, DrawsTheImageFieldScaledToTheRectangle) {
    const std::string red = rpic_b64(rpic_png(2, 2, {{255, 0, 0, 255}}));
    struct Case {
        std::string field;
        data::Value value;
        picture::PictureRect rect;
        bool drawn;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"IMAGE", data::Value::text(red), {18, 16, 4, 2}, true},
        {"image", data::Value::text("  " + red + "\n"), {4, 2, 18, 16}, true},
        {"images", data::Value::text(red), {4, 2, 18, 16}, false},
        {"image", data::Value::real(12.5), {4, 2, 18, 16}, false},
        {"image", data::Value::null(), {4, 2, 18, 16}, false},
        {"image", data::Value::text(red), {4, 2, 4.5f, 12}, false},
        {"image", data::Value::text(red), {4, 2, inf, 12}, false},
        {"image", data::Value::text("bm90IGEgcGljdHVyZQ=="), {4, 2, 18, 16}, false},
    };
    for (const auto& c : cases) {
        auto target = *Pixmap::create(24, 24);
        const auto ds = rpic_dataset(c.field, c.value);
        picture::draw_feature_picture(target, ds, 0, c.rect, 1.0f);
        EXPECT_EQ(target.pixel(10, 9), c.drawn ? (PremulPixel{255, 0, 0, 255}) : PremulPixel{})
            << c.field << " " << c.value.to_text();
        EXPECT_EQ(target.pixel(2, 1), PremulPixel{});
        EXPECT_EQ(target.pixel(20, 20), PremulPixel{});
        // A feature past the end reads as Null.
        auto other = *Pixmap::create(24, 24);
        picture::draw_feature_picture(other, ds, 1, c.rect, 1.0f);
        EXPECT_EQ(other.pixel(10, 9), PremulPixel{});
    }
}

TEST(PictureFeature, CacheTellsTextsApartAndAppliesOpacity) {
    // Drawn at their own size, so sampling keeps every pixel as it is.
    const std::string red = rpic_b64(rpic_png(4, 4, {{255, 0, 0, 255}}));
    const std::string blue = rpic_b64(rpic_png(4, 4, {{0, 0, 255, 255}}));
    auto a = *Pixmap::create(4, 4);
    // The same key for both: the whole text decides the hit.
    picture::draw_cached(42, red, {0, 0, 4, 4}, 1.0f, a);
    EXPECT_EQ(a.pixel(1, 1), (PremulPixel{255, 0, 0, 255}));
    picture::draw_cached(42, blue, {0, 0, 4, 4}, 1.0f, a);
    EXPECT_EQ(a.pixel(1, 1), (PremulPixel{0, 0, 255, 255}));
    auto b = *Pixmap::create(4, 4);
    picture::draw_cached(42, red, {0, 0, 4, 4}, 0.5f, b);
    const PremulPixel half = b.pixel(2, 2);
    EXPECT_NEAR(half.a, 128, 1);
    EXPECT_NEAR(half.r, 128, 1);
    EXPECT_EQ(half.b, 0);
    // Many distinct pictures pass through the bounded cache and still draw.
    for (int i = 0; i < 40; ++i) {
        const std::string t = rpic_b64(rpic_png(2, 2, {{static_cast<std::uint8_t>(i), 0, 0, 255}}));
        auto c = *Pixmap::create(2, 2);
        picture::draw_cached(static_cast<std::uint64_t>(i), t, {0, 0, 2, 2}, 1.0f, c);
        EXPECT_EQ(c.pixel(0, 0).r, i);
    }
    // A failed decode is kept and draws nothing each time.
    for (int i = 0; i < 2; ++i) {
        auto c = *Pixmap::create(2, 2);
        picture::draw_cached(7, "AAAA", {0, 0, 2, 2}, 1.0f, c);
        EXPECT_EQ(c.pixel(0, 0), PremulPixel{});
    }
}

TEST(PictureFeature, CacheCountsKeptTextsAndStaysWithinItsBudget) {
    // A fresh thread, so the cache starts empty.
    std::string failure;
    std::thread run([&] {
        try {
            auto c = *Pixmap::create(2, 2);
            const std::string bad(1000, '!');
            picture::draw_cached(1, bad, {0, 0, 2, 2}, 1.0f, c);
            if (picture::cache_use().bytes != 1000) failure += "a failed text isn't counted; ";
            const std::string small = rpic_b64(rpic_png(2, 2, {{9, 9, 9, 255}}));
            picture::draw_cached(2, small, {0, 0, 2, 2}, 1.0f, c);
            if (picture::cache_use().bytes != 1000 + 16 + small.size())
                failure += "a picture's text isn't counted; ";
            // Pictures of about 64 MiB each: from the fifth on, older entries
            // are evicted before the new one is added.
            const std::uint64_t budget = 256ull << 20;
            for (std::uint32_t i = 0; i < 6; ++i) {
                const std::string big = rpic_b64(rpic_grey(4096, 4096 - i));
                picture::draw_cached(10 + i, big, {0, 0, 2, 2}, 1.0f, c);
                const auto use = picture::cache_use();
                if (use.bytes > budget)
                    failure += "over budget after " + std::to_string(i + 1) + "; ";
                if (c.pixel(0, 0).r != 77) failure += "a big picture didn't draw; ";
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    run.join();
    EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace orvella::render
