// Map pictures as PNG bytes: straight alpha, the overlays drawn once on top,
// the missing-frame error and byte-identical output for the same map.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "map/map.hpp"
#include "render/frame/frame.hpp"
#include "render/frame/vector_test_support.hpp"
#include "render/text/scale_bar.hpp"

namespace orvella::render {
namespace frame_pictures {
// Saves PNG bytes of a frame test (frame_test.cpp) for the lead to look at.
void keep_png(const std::vector<std::uint8_t>& png, const std::string& name);
}  // namespace frame_pictures

namespace map_png_test {

using vector_test_support::box_of;
using vector_test_support::layer_of;
using vector_test_support::line_of;
using vector_test_support::symbol_of;

// Holds width × 4 bytes a row with the PNG filter bytes removed, so pixel (x, y) starts at (y ×
// width + x) × 4.
struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // straight, row by row
};

// PNG stores its numbers with the high byte first: 00 00 01 2C reads as 300. Each shifted byte is
// widened to unsigned first, because a plain byte promotes to signed int and a value of 128 or
// more would reach the sign bit when shifted by 24.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// An 8-bit RGBA, non-interlaced PNG read back to its samples.
std::optional<Decoded> decode(const std::vector<std::uint8_t>& png) {
    // The smallest useful start is 33 bytes: the 8-byte signature and the 25-byte IHDR chunk
    // (length, type, 13 data bytes and checksum).
    if (png.size() < 33) return std::nullopt;
    Decoded out;
    std::vector<std::uint8_t> idat;
    // Chunks begin after the signature. Each has 12 bytes around its data, 4 each for length, type
    // and checksum, so the walk stops once not even an empty chunk would fit.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t len = be32(&png[at]);
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        const std::uint8_t* data = &png[at + 8];
        if (type == "IHDR") {
            out.width = be32(data);
            out.height = be32(data + 4);
            // Bit depth 8, colour type 6 (RGBA) and no interlacing are the one layout the row
            // arithmetic below handles; anything else gives no picture.
            if (data[8] != 8 || data[9] != 6 || data[12] != 0) return std::nullopt;
        } else if (type == "IDAT") {
            // An encoder may split one zlib stream over several IDAT chunks, so the pieces are
            // joined in file order before they are inflated.
            idat.insert(idat.end(), data, data + len);
        }
        at += 12 + std::size_t{len};
    }
    const std::size_t stride = std::size_t{out.width} * 4;
    // Each row is preceded by one filter byte: a 3 × 1 picture has a stride of 12 and inflates to
    // 13 bytes.
    std::vector<std::uint8_t> raw((stride + 1) * out.height);
    uLongf raw_len = raw.size();
    // zlib takes raw_len as the room available and returns the bytes written in it, so a stream
    // that ends short is refused as well as a corrupt one.
    if (uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK || raw_len != raw.size())
        return std::nullopt;
    out.rgba.assign(stride * out.height, 0);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* row = &out.rgba[y * stride];
        const std::uint8_t* up = y ? &out.rgba[(y - 1) * stride] : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // The neighbours to the left, above and above left lie 4 bytes apart so that each
            // channel is predicted from its own kind. They come from rows already rebuilt, which
            // is why bytes must be undone from left to right and top to bottom; outside the
            // picture they count as 0.
            const int a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0,
                      c = (up && i >= 4) ? up[i - 4] : 0;
            int pred = 0;
            switch (filter) {
                case 1:
                    pred = a;
                    break;
                case 2:
                    pred = b;
                    break;
                case 3:
                    pred = (a + b) / 2;
                    break;
                // Paeth picks the neighbour nearest to a + b - c, and ties go to a, then b. With a
                // = 10, b = 20 and c = 15 the estimate is 15, the distances are 5, 5 and 0, and c
                // is taken.
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                              pc = std::abs(p - c);
                    pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default:
                    break;
            }
            // The sum wraps modulo 256 as the format requires: 250 + 10 gives 4.
            row[i] = static_cast<std::uint8_t>(in[i] + pred);
        }
    }
    return out;
}

// The pixel must lie inside the picture, as the index is not checked. Ints let a failed comparison
// print numbers instead of characters.
std::array<int, 4> sample(const Decoded& d, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * d.width + x) * 4;
    return {d.rgba[i], d.rgba[i + 1], d.rgba[i + 2], d.rgba[i + 3]};
}

// The ratio comes last here so that it can default to 1, while make_view takes it before the
// resolution.
RenderView view_of(double w, double h, double res, double ratio = 1) {
    return vector_test_support::TestFrame::make_view(w, h, ratio, res);
}

// Points with colliding labels, a dashed double-stroke line, a polygon with
// a hole and a selected feature.
map::Map small_map() {
    map::Map m;
    m.name = "small";
    m.basemap = map::Basemap::Paper;
    std::vector<vector_test_support::FeatureSpec> points;
    // The points stand 8 map units apart, from -60 to -28, which is only 8 pixels at resolution 1
    // and far less than a name needs.
    for (int i = 0; i < 5; ++i)
        points.push_back({geom::Geometry::point(-60 + i * 8.0, 30),
                          {data::Value::text("Town " + std::to_string(i))}});
    map::Layer towns = layer_of(1, geom::GeometryType::Point,
                                {data::Field{"name", data::FieldType::Text, {}}}, points);
    towns.name = "towns";
    towns.renderer = map::Renderer(map::Renderer::Single{
        symbol_of(map::Color::rgb(200, 30, 30), map::Color::rgb(255, 255, 255), 1, 8)});
    towns.labels.enabled = true;
    towns.labels.default_class.field = "name";
    towns.selection = {2};

    map::Layer roads = layer_of(2, geom::GeometryType::Polyline, {},
                                {{line_of({{-90, -40}, {0, 10}, {90, -20}}), {}}});
    roads.name = "roads";
    map::LineStroke under;
    under.color = map::Color::rgb(40, 40, 40);
    under.width = 5;
    map::LineStroke over;
    over.color = map::Color::rgb(250, 200, 60);
    over.width = 2;
    const float dash[] = {6, 3};
    over.dash = map::LineStroke::dash_pattern(dash);
    roads.line_strokes = {under, over};

    // The first ring is the outline, 160 by 80, and the second is the 40 by 40 hole; both repeat
    // their first point to close.
    geom::Geometry park(
        geom::MultiPolygon{{{{{-80, -80}, {80, -80}, {80, 0}, {-80, 0}, {-80, -80}},
                             {{-20, -60}, {20, -60}, {20, -20}, {-20, -20}, {-20, -60}}}}});
    map::Layer parks = layer_of(3, geom::GeometryType::Polygon, {}, {{park, {}}});
    parks.name = "parks";
    parks.renderer = map::Renderer(map::Renderer::Single{
        symbol_of(map::Color::rgba(60, 160, 80, 200), map::Color::rgb(20, 80, 30), 1)});
    m.layers = {towns, roads, parks};
    return m;
}

// Encoding has to divide each colour by its alpha: 64 × 255 / 128 is 127.5, expected as 128. The
// middle pixel is never set and must come out as four zeros.
TEST(MapPng, SamplesAreWrittenWithStraightAlpha) {
    Pixmap pm = *Pixmap::create(3, 1);
    pm.set_pixel(0, 0, PremulPixel{64, 0, 0, 128});
    pm.set_pixel(2, 0, PremulPixel{10, 20, 30, 255});
    const auto d = decode(pm.encode_png());
    ASSERT_TRUE(d);
    ASSERT_EQ(d->width, 3u);
    EXPECT_EQ(sample(*d, 0, 0), (std::array<int, 4>{128, 0, 0, 128}));
    EXPECT_EQ(sample(*d, 1, 0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(sample(*d, 2, 0), (std::array<int, 4>{10, 20, 30, 255}));
    // The frame's own samples stay premultiplied.
    EXPECT_EQ(pm.pixel(0, 0), (PremulPixel{64, 0, 0, 128}));
}

// A width that is not a number leaves nothing to allocate, and the caller must get an error text
// instead of an empty PNG.
TEST(MapPng, NoFrameGivesTheAllocationError) {
    map::Map m;
    auto png = map_png(m, view_of(std::numeric_limits<double>::quiet_NaN(), 10, 1));
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), "could not allocate the image");
}

// The expected picture is built by hand from the settled frame plus one scale bar, so any other
// overlay that changed a pixel would break the byte comparison.
TEST(MapPng, WithoutLabelsOnlyTheScaleBarIsAdded) {
    map::Map m;
    m.basemap = map::Basemap::Blank;
    const RenderView v = view_of(300, 200, 30);
    auto png = map_png(m, v);
    ASSERT_TRUE(png);
    auto frame = map_settled(m, v);
    ASSERT_TRUE(frame);
    draw_scale_bar(frame->pixmap, 1.0f, v.res * m.ground_scale_at(0, 0));
    EXPECT_EQ(*png, frame->pixmap.encode_png());
    // The bar is there: not everything is white.
    const auto d = decode(*png);
    ASSERT_TRUE(d);
    int marked = 0;
    // The red sample alone is tested, one for each 4 bytes: the blank ground has 255 there, and
    // darker bar pixels fall below it.
    for (std::size_t i = 0; i < d->rgba.size(); i += 4)
        if (d->rgba[i] != 255) ++marked;
    EXPECT_GT(marked, 100);
}

// Both items share text, place and size and differ only in colour, so the blue one hides the red
// one only if it is drawn last.
TEST(MapPng, PlacedLabelsLieAboveTheirRedCopies) {
    RenderedFrame frame{*Pixmap::create(120, 40), {}, {}, {}, {}, false, false};
    frame.pixmap.fill(map::Color::rgb(255, 255, 255));
    TextItem placed;
    placed.text = "MMMM";
    placed.x = 60;
    placed.y = 20;
    placed.size = 20;
    placed.color = map::Color::rgb(0, 0, 255);
    TextItem copy = placed;
    copy.color = map::Color::rgb(255, 0, 0);
    frame.placed = {placed};
    frame.unplaced = {copy};
    map::Map m;
    RenderView v = view_of(120, 40, std::numeric_limits<double>::quiet_NaN());  // no scale bar
    draw_frame_overlays(frame, m, v);
    int blue = 0, red = 0;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 120; ++x) {
            const PremulPixel p = frame.pixmap.pixel(x, y);
            // The limits count nearly solid colour. White passes neither, and an edge pixel half
            // covered by both texts blends to about (128, 64, 191), which is not counted either.
            if (p.b > 200 && p.r < 60) ++blue;
            if (p.r > 200 && p.b < 60) ++red;
        }
    EXPECT_GT(blue, 50);
    EXPECT_EQ(red, 0);
}

// Both pictures come from the same map object, so whatever the first call leaves on it must not
// change a byte of the second. Each case builds its own map and inherits nothing from the case
// before.
TEST(MapPng, SameMapGivesIdenticalBytesFlatTurnedAndPitched) {
    struct Case {
        double bearing, pitch, ratio;
        const char* name;
    };
    for (const Case& c : {Case{0, 0, 1, "map_png_flat"}, Case{90, 0, 1, "map_png_bearing_90"},
                          Case{0, 45, 1, "map_png_pitched"}, Case{0, 0, 2, "map_png_ratio_2"}}) {
        map::Map m = small_map();
        RenderView v = view_of(240, 180, 1, c.ratio);
        v.bearing = c.bearing;
        v.pitch = c.pitch;
        auto a = map_png(m, v);
        auto b = map_png(m, v);
        ASSERT_TRUE(a && b) << c.name;
        EXPECT_EQ(*a, *b) << c.name;
        frame_pictures::keep_png(*a, c.name);
        const auto d = decode(*a);
        ASSERT_TRUE(d);
        // The view size is given before scaling: at ratio 2 the 240 × 180 view must give 480 × 360
        // pixels, while bearing and pitch leave the size alone.
        EXPECT_EQ(d->width, static_cast<std::uint32_t>(240 * c.ratio));
        EXPECT_EQ(d->height, static_cast<std::uint32_t>(180 * c.ratio));
    }
}

}  // namespace map_png_test
}  // namespace orvella::render
