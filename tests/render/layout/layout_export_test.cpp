// A whole A4 layout (a circular World Atlas map frame outlining a second
// frame's extent, a text with map tokens, a picture, a rounded rectangle, an
// ellipse and an arrow) drawn and written as PDF and as SVG, then read back by
// the real readers: qpdf, pdfinfo and pdftoppm for the PDF, xmllint and
// rsvg-convert for the SVG. The PDF's structure is checked byte for byte
// against the document built here from its templates.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "data/io/vector_io.hpp"
#include "data/raster/picture.hpp"
#include "map/camera.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "map/style/renderer.hpp"
#include "memory_cap.hpp"
#include "render/layout/layout_test_elements.hpp"
#include "render/layout/page.hpp"
#include "render/layout/pdf/pdf.hpp"
#include "render/layout/pdf/pdf_reference.hpp"
#include "render/layout/svg/svg.hpp"
#include "render/layout/tokens.hpp"
#include "render/pixmap.hpp"
#include "temp_dir.hpp"

namespace orvella::render::layout_export_test {
namespace {

namespace om = orvella::map;
namespace ol = orvella::render::layout;
using orvella::tests::TempDir;

// The fills are opaque and far apart in at least one channel, so a probe with a tolerance of 10
// can't take one element for another or for the white page.
constexpr om::Color kBoxFill = om::Color::rgba(0x20, 0xA0, 0x40, 255);
constexpr om::Color kBoxOutline = om::Color::rgba(0x10, 0x40, 0x20, 255);
constexpr om::Color kOvalFill = om::Color::rgba(0xF0, 0xC0, 0x10, 255);
constexpr om::Color kArrowColor = om::Color::rgba(0x10, 0x30, 0xD0, 255);
constexpr om::Color kPictureColor = om::Color::rgba(0xE0, 0x20, 0xC0, 255);
constexpr om::Color kLandFill = om::Color::rgba(0xB4, 0xC8, 0xA0, 255);
// Nothing in the layout sets this colour. It has to match what draw_page uses for the outline that
// extent_of asks for, within the tolerance of 50 used by the footprint check.
constexpr om::Color kExtent = om::Color::rgba(208, 28, 28, 255);

struct LxRgb {
    int r = 0, g = 0, b = 0;
};

// ---- the layout ----

std::string lx_atlas(const char* file) {
    // Each parent_path() drops one component of the test data path, so the assets folder is looked
    // up two levels above it. A trailing slash in the macro would use up one of those steps.
    return (std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
            "assets/world-atlas" / file)
        .string();
}

// A file that can't be read fails the test through EXPECT but still gives a layer with an empty
// dataset, so the map can be built to the end. The id comes from the same map the caller later
// adds the layer to.
om::Layer lx_layer(om::Map& map, const char* file, const char* name) {
    auto read = data::io::open_path(lx_atlas(file));
    EXPECT_TRUE(read) << file;
    auto layer = om::Layer::from_dataset(map.take_next_layer_id(),
                                         read ? std::move(read->dataset) : data::Dataset{});
    layer.name = name;
    return layer;
}

// Width comes before size, and size stays 0 for polygon and line layers; the cities pass 4 to get
// visible dots.
om::Symbol lx_symbol(om::Color fill, om::Color stroke, float width, float size = 0.f) {
    return om::Symbol{.fill = fill, .stroke = stroke, .stroke_width = width, .size = size};
}

// The World Atlas layers in plain colours, so a probe knows what it should see.
om::Map lx_atlas_map() {
    // The frames find this map by its name, and the title test expects the same word where {map}
    // stood, so renaming it breaks both.
    om::Map map("World");
    map.basemap = om::Basemap::Ocean;
    auto countries = lx_layer(map, "countries-default.geojson", "Countries");
    // Land takes the colour that the probe in the middle of the circle looks for.
    countries.renderer = om::Renderer(
        om::Renderer::Single{lx_symbol(kLandFill, om::Color::rgba(0x7D, 0x8C, 0x96, 255), 0.6f)});
    auto lakes = lx_layer(map, "lakes.geojson", "Lakes");
    lakes.renderer = om::Renderer(om::Renderer::Single{lx_symbol(
        om::Color::rgba(0x9C, 0xC6, 0xE0, 255), om::Color::rgba(0x6E, 0xA4, 0xC8, 255), 0.5f)});
    auto rivers = lx_layer(map, "rivers.geojson", "Rivers");
    const om::Color blue = om::Color::rgba(0x4F, 0x8F, 0xC6, 255);
    rivers.renderer = om::Renderer(om::Renderer::Single{lx_symbol(blue, blue, 1.2f)});
    auto cities = lx_layer(map, "cities.geojson", "Cities");
    cities.renderer = om::Renderer(om::Renderer::Single{lx_symbol(
        om::Color::rgba(0xE0, 0x6A, 0x3B, 255), om::Color::rgba(255, 255, 255, 255), 0.8f, 4.f)});
    // The list holds pointers because the elements of an initializer list are const: listing the
    // layers themselves would copy them and std::move could not empty them. The four locals are
    // moved from after this loop.
    for (auto* l : {&countries, &lakes, &rivers, &cities}) map.add_layer(std::move(*l));
    return map;
}

om::Element lx_element(std::uint32_t id, const char* name, double x, double y, double w, double h,
                       om::ElementKind kind) {
    om::Element e =
        orvella::tests::layout_elements::placed_element(id, x, y, w, h, std::move(kind));
    e.name = name;
    return e;
}

// One flat colour keeps the probe independent of scaling: however the 4 x 4 pixels are stretched
// over 30 x 30 mm, there is no second colour to blend with. The element stores the PNG as base64
// text.
std::string lx_picture_text() {
    auto pixmap = Pixmap::create(4, 4);
    pixmap->fill(kPictureColor);
    return base::base64_encode(pixmap->encode_png());
}

// The frame over the world (a circle outlining frame 2), frame 2 over Europe,
// a text with map tokens, a picture, a rounded rectangle, an ellipse, an
// arrow and a hidden rectangle.
om::Layout lx_layout(const om::Map& map) {
    om::Layout layout;
    layout.name = "Atlas page";
    layout.width = 210.0;
    layout.height = 297.0;
    // A frame stores its centre as longitude and latitude, but frame_scale takes map coordinates,
    // so both centres are projected first.
    const auto world_center = map.project_lon_lat(10.0, 18.0);
    const auto europe_center = map.project_lon_lat(10.0, 50.0);
    EXPECT_TRUE(world_center && europe_center);
    om::ElementKind::MapFrame world;
    world.map = "world";  // names match whatever the ASCII letter case
    world.center = {10.0, 18.0};
    world.scale = ol::frame_scale(map, world_center->x, world_center->y, 45000.0);
    world.shape.kind = om::FrameShape::Kind::Circle;
    // The reference is the element id, not its index, so it can name frame 2 before that element
    // has been added.
    world.extent_of = 2;
    layout.elements.push_back(lx_element(1, "World map", 15, 15, 180, 120, world));
    om::ElementKind::MapFrame europe;
    europe.map = "World";
    europe.center = {10.0, 50.0};
    europe.scale = ol::frame_scale(map, europe_center->x, europe_center->y, 8000.0);
    layout.elements.push_back(lx_element(2, "Europe", 140, 150, 55, 40, europe));
    layout.elements.push_back(
        lx_element(3, "Title", 15, 140, 120, 8,
                   om::ElementKind::Text{.text = "Map {map} at 1:{scale}",
                                         .size = 14.0,
                                         .color = om::Color::rgba(0x20, 0x20, 0x20, 255),
                                         .bold = true}));
    layout.elements.push_back(
        lx_element(4, "Logo", 15, 150, 30, 30, om::ElementKind::Picture{lx_picture_text()}));
    layout.elements.push_back(
        lx_element(5, "Box", 60, 150, 60, 40,
                   om::ElementKind::Rectangle{
                       .fill = kBoxFill, .outline = kBoxOutline, .width = 2.0, .radius = 5.0}));
    layout.elements.push_back(
        lx_element(6, "Oval", 15, 200, 80, 40,
                   om::ElementKind::Ellipse{.fill = kOvalFill, .outline = kBoxOutline}));
    // The line runs level through the middle of its box: y is 250 + 10 / 2 = 255 and x goes from
    // 20 to 100, with the head at x = 100. The probes and the SVG path rely on these numbers.
    layout.elements.push_back(lx_element(7, "Arrow", 20, 250, 80, 10,
                                         om::ElementKind::Line{.color = kArrowColor,
                                                               .width = 4.0,
                                                               .dir = om::LineDirection::Horizontal,
                                                               .head = om::ArrowHead::End}));
    // Bright red, so that it would be noticed if drawn. Its centre, 150 by 220 mm, is where the
    // PDF test expects white.
    auto hidden = lx_element(8, "Hidden", 110, 200, 80, 40,
                             om::ElementKind::Rectangle{.fill = om::Color::rgba(255, 0, 0, 255)});
    hidden.visible = false;
    layout.elements.push_back(std::move(hidden));
    // One above the highest id in use, which is 8 for the hidden rectangle.
    layout.next_id = 9;
    return layout;
}

// ---- running the readers ----

orvella::tests::ProgramRun lx_run(const std::string& program,
                                  const std::vector<std::string>& args) {
    return orvella::tests::run_program(program, args);
}

std::vector<std::uint8_t> lx_bytes(const std::filesystem::path& path) {
    const std::string text = TempDir::read(path);
    return {text.begin(), text.end()};
}

// Rows run from the top with four bytes a pixel and no padding. at() needs a picture with at least
// one pixel.
struct LxPicture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    LxRgb at(double x_px, double y_px) const {
        // Clamping comes before the cast, since a negative double has no defined value as an
        // unsigned integer. A probe past the edge reads the edge pixel: -2.4 gives column 0, while
        // 340.16 gives column 340.
        const auto x = static_cast<std::uint32_t>(std::clamp(x_px, 0.0, width - 1.0));
        const auto y = static_cast<std::uint32_t>(std::clamp(y_px, 0.0, height - 1.0));
        // Widening y first makes the whole index computation use std::size_t. Alpha is skipped, so
        // a transparent pixel would be judged by its stored colour alone.
        const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

// A file that doesn't decode gives nullopt, which the tests turn into a stop with ASSERT_TRUE
// before they probe.
std::optional<LxPicture> lx_png(const std::filesystem::path& path) {
    const auto bytes = lx_bytes(path);
    auto decoded = data::picture::decode_rgba8(bytes, 20000, 20000, 1ull << 30);
    if (!decoded) return std::nullopt;
    return LxPicture{decoded->width, decoded->height, std::move(decoded->pixels)};
}

// Each channel is compared on its own and the tolerance is inclusive: with 10, a difference of 10
// in all three still counts as near.
bool lx_near(LxRgb a, om::Color b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Most of the 5 x 5 pixels round a point (in pixels) near a colour: a probe
// that a thin outline or a city dot crossing it can't fool.
bool lx_mostly(const LxPicture& pic, double x, double y, om::Color colour, int tolerance = 10) {
    int hits = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) hits += lx_near(pic.at(x + dx, y + dy), colour, tolerance);
    // 17 of 25 leaves room for 8 misses. A straight line one pixel wide costs 5 and passes with
    // 20; one two pixels wide costs 10 and fails with 15.
    return hits >= 17;
}

// Whole-number brightness from 0 to 255. The weights add up to 10, so a grey keeps its value: the
// title's 0x20 gives 32 and white gives 255.
int lx_luma(LxRgb c) {
    return (3 * c.r + 6 * c.g + c.b) / 10;
}

// What pdfinfo prints, key by key ("Page    1 size" is "Page 1 size"), values
// trimmed.
std::map<std::string, std::string> lx_info(const std::string& output) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        // Stepping past the newline also ends the loop when the last line has none, because the
        // position is then beyond the size.
        at = end + 1;
        // The first colon splits the line, so a value with colons of its own, such as a time of
        // day, stays whole. Lines without a colon are passed over.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key;
        // Leading spaces are dropped and a run of spaces inside the key becomes one, which gives
        // the tests a fixed key whatever padding is printed.
        for (char c : line.substr(0, colon))
            if (c != ' ' || (!key.empty() && key.back() != ' ')) key += c;
        const std::size_t v = line.find_first_not_of(' ', colon + 1);
        // A value of nothing but spaces becomes an empty string, and a key printed twice keeps its
        // last value.
        out[key] = v == std::string::npos ? "" : line.substr(v);
    }
    return out;
}

// ---- the PDF's expected structure ----

// The document with every image stream's bytes cut out (the text between
// "stream\n" and "\nendstream" of the image objects), for messages and a
// second comparison that doesn't depend on the compressor.
std::string lx_without_streams(std::string doc) {
    std::size_t at = 0;
    while ((at = doc.find("/Subtype /Image", at)) != std::string::npos) {
        const std::size_t begin = doc.find("stream\n", at);
        const std::size_t end = doc.find("\nendstream", begin);
        if (begin == std::string::npos || end == std::string::npos) break;
        // "stream\n" is 7 characters long. Both markers stay in the text and only what lies
        // between them goes.
        doc.erase(begin + 7, end - begin - 7);
        // The search goes on from the stream, past the image's dictionary. Without this step the
        // same "/Subtype /Image" would be found again and the loop would never end.
        at = begin;
    }
    return doc;
}

// Unpacks a whole zlib stream into a buffer that doubles when full, starting at 64 KiB. A start-up
// failure, bad data or a stream that stops early gives an empty vector, which then fails the
// comparison with the expected bytes.
std::vector<std::uint8_t> lx_inflate(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out(1 << 16);
    // The zeroed structure matters: inflateInit reads its allocator fields, and null there selects
    // zlib's own allocators.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    // zlib declares next_in without const unless told otherwise, but inflate doesn't write to its
    // input.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    std::size_t have = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        // Growth has to come before next_out is set, because resize may move the buffer. The
        // pointer is therefore worked out again from the byte count on each round.
        if (have == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(out.size() - have);
        // Z_OK means there is more to do. A truncated stream ends the loop too: once the input is
        // used up and no progress is possible, inflate returns Z_BUF_ERROR.
        rc = inflate(&z, Z_NO_FLUSH);
        have = out.size() - z.avail_out;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    out.resize(have);
    return out;
}

// The layout and its maps travel together because frames refer to maps by name, and the frame
// views found from them index into this vector.
struct LxDrawn {
    om::Layout layout;
    std::vector<om::Map> maps;
};

// The map comes first, since the layout needs its projection to work out the frame scales.
LxDrawn lx_drawn() {
    LxDrawn d;
    d.maps.push_back(lx_atlas_map());
    d.layout = lx_layout(d.maps.front());
    return d;
}

// Draws at 96 dpi with a clip that covers the full page from its top left corner. The layout is
// left as it was, so one LxDrawn can serve several pages.
ol::PageDrawing lx_page(LxDrawn& d, const ol::PageInfo& info = {}) {
    const auto pixels = ol::page_pixel_scale(d.layout.width, d.layout.height, 96.0);
    return ol::draw_page(d.layout, d.maps, info, pixels.px_per_mm,
                         ol::PageClip{pixels.width, pixels.height, 0, 0}, std::nullopt);
}

// The page pixel (at 96 dpi) of a millimetre position.
double lx_px(double mm) {
    return mm * ol::kPxPerMm;
}

// ---- the tests ----

TEST(LayoutExport, A4PageAsPdfReadsBackThroughPoppler) {
    auto d = lx_drawn();
    const auto pixels = ol::page_pixel_scale(210.0, 297.0, 96.0);
    // A4 at 96 dpi is 793.70 by 1122.52 pixels, and the drawing keeps the whole pixels only.
    ASSERT_EQ(pixels.width, 793u);
    ASSERT_EQ(pixels.height, 1122u);
    auto page = lx_page(d);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->width(), 793u);
    ASSERT_EQ(page->height(), 1122u);

    // The title's tokens name the first frame's map and a scale number.
    const auto view = ol::frame_view(d.layout.elements[0], d.maps);
    ASSERT_TRUE(view);
    // The tokens are filled from the same view of frame 1 that is used further down to place the
    // extent outline.
    const ol::FrameContext context{&d.maps[view->map], view->center_x, view->center_y, view->res};
    const std::string title =
        ol::fill_text("Map {map} at 1:{scale}", d.layout, ol::PageInfo{}, context);
    EXPECT_NE(title.find("World"), std::string::npos) << title;
    // A brace left in the text would mean a token that was not replaced.
    EXPECT_EQ(title.find('{'), std::string::npos) << title;

    TempDir tmp;
    const std::vector<pdf::PdfPageImage> pages{pdf::page_image(*page, 210.0, 297.0)};
    const auto doc = write_pdf(pages, "Atlas page");
    const auto pdf_path =
        tmp.put("page.pdf", {reinterpret_cast<const char*>(doc.data()), doc.size()});

    const auto check = lx_run("/usr/bin/qpdf", {"--check", pdf_path.string()});
    EXPECT_TRUE(check.exited) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos)
        << check.output;
    const auto info = lx_run("/usr/bin/pdfinfo", {pdf_path.string()});
    ASSERT_TRUE(info.exited) << info.output;
    auto fields = lx_info(info.output);
    // 210 mm x 72 / 25.4 is 595.28 points and 297 mm is 841.89.
    EXPECT_EQ(fields["Page size"], "595.28 x 841.89 pts (A4)") << info.output;
    EXPECT_EQ(fields["Title"], "Atlas page");
    EXPECT_EQ(fields["Pages"], "1");
    EXPECT_EQ(fields["Producer"], "Orvella");

    // With -singlefile, pdftoppm adds no page number to the name, so the output root "page"
    // becomes page.png.
    const auto ppm = lx_run("/usr/bin/pdftoppm",
                            {"-r", "96", "-png", "-singlefile", pdf_path.string(), tmp.at("page")});
    ASSERT_TRUE(ppm.exited) << ppm.output;
    const auto pic = lx_png(tmp.dir / "page.png");
    ASSERT_TRUE(pic);
    // The reader rounds the page size up where the drawing cut it off: 793.70 becomes 794. The
    // image of 793 pixels is stretched over the full page, which moves a probe by less than a
    // pixel.
    ASSERT_EQ(pic->width, 794u);
    ASSERT_EQ(pic->height, 1123u);
    const om::Color white = om::Color::rgba(255, 255, 255, 255);

    // The middle of the box: 60 + 60 / 2 and 150 + 40 / 2 mm. The ellipse and picture probes are
    // the middles of their boxes in the same way.
    EXPECT_TRUE(lx_mostly(*pic, lx_px(90), lx_px(170), kBoxFill)) << "rectangle fill";
    EXPECT_TRUE(lx_mostly(*pic, lx_px(55), lx_px(220), kOvalFill)) << "ellipse fill";
    // The ellipse leaves its rectangle's corners to the page.
    EXPECT_TRUE(lx_mostly(*pic, lx_px(17), lx_px(202), white)) << "outside the ellipse";
    EXPECT_TRUE(lx_mostly(*pic, lx_px(30), lx_px(165), kPictureColor)) << "picture";
    // The line is just 4 pixels thick, less than the 5 x 5 window, so one pixel on its axis is
    // read with a wider tolerance.
    EXPECT_TRUE(lx_near(pic->at(lx_px(60), lx_px(255)), kArrowColor, 24)) << "line colour";
    EXPECT_TRUE(lx_mostly(*pic, lx_px(60), lx_px(258), white)) << "beside the line";
    // The arrowhead (16 px long, 7.2 px across each side at its base) is
    // wider than the line; 12 px before the tip the line has stopped.
    EXPECT_TRUE(lx_near(pic->at(lx_px(100) - 12, lx_px(255) + 4), kArrowColor, 60)) << "arrowhead";
    EXPECT_TRUE(lx_near(pic->at(lx_px(100) - 12, lx_px(255) - 4), kArrowColor, 60)) << "arrowhead";
    // The window covers 8 to 12 pixels off the axis, clear of the 5.4 that the head reaches.
    EXPECT_TRUE(lx_mostly(*pic, lx_px(100) - 12, lx_px(255) + 10, white)) << "beside the head";
    EXPECT_TRUE(lx_mostly(*pic, lx_px(150), lx_px(220), white)) << "the hidden element";

    // The title's bold letters darken its box.
    int darkest = 255;
    for (double y = lx_px(140); y < lx_px(148); y += 1)
        for (double x = lx_px(15); x < lx_px(135); x += 1)
            darkest = std::min(darkest, lx_luma(pic->at(x, y)));
    // The letters are 32 bright at full cover. The limit of 90 leaves room for smoothed edges but
    // not for an empty white box.
    EXPECT_LT(darkest, 90);

    // The circle: centred in the 180 x 120 mm frame, 60 mm across its radius.
    const double cx = std::round(lx_px(15)) + lx_px(180) / 2;
    const double cy = std::round(lx_px(15)) + lx_px(120) / 2;
    const double radius = lx_px(120) / 2;
    EXPECT_TRUE(lx_mostly(*pic, cx + 4, cy - 4, kLandFill, 14)) << "the map in the circle";
    // This point is 85 mm left of and 55 mm above the circle's centre, about 101 mm away, well
    // beyond the 60 mm radius.
    EXPECT_TRUE(lx_mostly(*pic, lx_px(20), lx_px(20), white)) << "frame corner outside the circle";
    EXPECT_TRUE(lx_mostly(*pic, lx_px(17), cy, white)) << "frame side outside the circle";
    // Angles in radians, with at least one inside each quarter, so a circle that is squashed or
    // off centre misses the ring somewhere.
    for (double angle : {0.0, 0.8, 2.3, 3.14159, 4.0, 5.5}) {
        const double ux = std::cos(angle), uy = std::sin(angle);
        int ring = 255;
        // The darkest of 13 samples across the edge is kept, so the ring may lie up to 3 pixels
        // from its computed place.
        for (double t = -3; t <= 3; t += 0.5)
            ring = std::min(ring, lx_luma(pic->at(cx + (radius + t) * ux, cy + (radius + t) * uy)));
        EXPECT_LT(ring, 160) << "the ring at angle " << angle;
        EXPECT_TRUE(lx_near(pic->at(cx + (radius + 6) * ux, cy + (radius + 6) * uy), white, 6))
            << "outside the ring at angle " << angle;
        // Inside the ring the pixel must differ from the white page by more than 8, whichever map
        // colour happens to be there.
        EXPECT_GT(std::abs(lx_luma(pic->at(cx + (radius - 8) * ux, cy + (radius - 8) * uy)) - 255),
                  8)
            << "the map inside the ring at angle " << angle;
    }

    // Frame 2's footprint, in the extent colour on frame 1: the middle of
    // its top and left edges, through the two frames' cameras.
    const auto inset = ol::frame_view(d.layout.elements[1], d.maps);
    ASSERT_TRUE(inset);
    // Camera a is frame 1 and camera b is frame 2. Both show the same map, so a map position read
    // through b can go straight into a.
    om::Camera a, b;
    a.center = {view->center_x, view->center_y};
    a.res = view->res;
    b.center = {inset->center_x, inset->center_y};
    b.res = inset->res;
    for (auto [sx, sy] :
         {std::pair{inset->width_px / 2, 0.0}, std::pair{0.0, inset->height_px / 2}}) {
        const auto m = b.view_to_map(sx, sy, inset->width_px, inset->height_px);
        const auto p = a.map_to_view(m.x, m.y, view->width_px, view->height_px);
        ASSERT_TRUE(p);
        // The view position counts from the frame's own corner, so the rounded page position of
        // that corner is added, as for the circle.
        const double px = std::round(lx_px(15)) + p->x, py = std::round(lx_px(15)) + p->y;
        bool red = false;
        // One matching pixel in the window is enough, because the outline is too thin to fill it.
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) red |= lx_near(pic->at(px + dx, py + dy), kExtent, 50);
        EXPECT_TRUE(red) << "extent indicator near " << px << ", " << py;
    }
}

// One layout is drawn three times with page numbers 1 to 3. Its text uses no page token, so the
// checks are on the page count, sizes and title rather than on pixels.
TEST(LayoutExport, ThreePagesGiveThreePdfPages) {
    auto d = lx_drawn();
    std::vector<pdf::PdfPageImage> pages;
    for (std::uint64_t n = 1; n <= 3; ++n) {
        auto page = lx_page(d, ol::PageInfo{"", n, 3});
        ASSERT_TRUE(page);
        pages.push_back(pdf::page_image(*page, 210.0, 297.0));
    }
    const auto doc = write_pdf(pages, "Three pages");
    TempDir tmp;
    const auto path = tmp.put("three.pdf", {reinterpret_cast<const char*>(doc.data()), doc.size()});
    const auto check = lx_run("/usr/bin/qpdf", {"--check", path.string()});
    EXPECT_TRUE(check.exited) << check.output;
    // Given a page range, pdfinfo prints one size line for each page, under keys that lx_info
    // reduces to "Page 1 size" and so on.
    const auto info = lx_run("/usr/bin/pdfinfo", {"-f", "1", "-l", "3", path.string()});
    ASSERT_TRUE(info.exited) << info.output;
    auto fields = lx_info(info.output);
    EXPECT_EQ(fields["Pages"], "3") << info.output;
    for (const char* n : {"1", "2", "3"})
        EXPECT_EQ(fields[std::string("Page ") + n + " size"], "595.28 x 841.89 pts (A4)")
            << info.output;
    EXPECT_EQ(fields["Title"], "Three pages");
}

// Tiny pages whose pixels say what the image streams must hold.
pdf::PdfPageImage lx_tiny_page(double width_mm, double height_mm) {
    // The colours are premultiplied, so no channel may exceed its alpha. The set covers opaque,
    // half transparent and fully transparent pixels.
    auto pixmap = Pixmap::create(3, 2);
    pixmap->set_pixel(0, 0, PremulPixel{10, 20, 30, 255});
    // Dividing the alpha out gives 64 x 255 / 128 = 127.5, stored as 128, and 32 x 255 / 128 =
    // 63.75, stored as 64. The last pixel's 100 over 200 also comes to 128.
    pixmap->set_pixel(1, 0, PremulPixel{64, 32, 0, 128});
    pixmap->set_pixel(2, 0, PremulPixel{0, 0, 0, 0});
    pixmap->set_pixel(0, 1, PremulPixel{255, 255, 255, 255});
    pixmap->set_pixel(1, 1, PremulPixel{1, 2, 3, 255});
    pixmap->set_pixel(2, 1, PremulPixel{100, 100, 100, 200});
    return pdf::page_image(*pixmap, width_mm, height_mm);
}

// title_token is the title as it must stand in the file, delimiters included. It is written out by
// hand or built in the test, so the writer's own encoding is not used to check itself.
struct LxDocCase {
    const char* name;
    std::vector<pdf::PdfPageImage> pages;
    std::string title;
    std::string title_token;
};

TEST(LayoutExport, PdfStructureMatchesItsTemplatesByteForByte) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::string long_title(300, 'x');
    long_title[0] = '(';
    long_title[10] = '\n';
    long_title[20] = '\t';
    long_title[30] = '\\';
    // 200 characters kept of the 298 that are not control characters.
    std::string kept = long_title;
    // Control characters go before the cut to 200, so they don't count towards it. The opening
    // bracket and the backslash, which moves from place 30 to 28, both survive.
    kept.erase(
        std::remove_if(kept.begin(), kept.end(), [](char c) { return c == '\n' || c == '\t'; }),
        kept.end());
    kept.resize(200);
    std::string long_token = "(";
    for (char c : kept) {
        // Escapes are added after the cut and don't count either: 200 characters, 2 escapes and 2
        // enclosing brackets make a token of 204.
        if (c == '(' || c == ')' || c == '\\') long_token += '\\';
        long_token += c;
    }
    long_token += ")";

    std::vector<LxDocCase> cases;
    cases.push_back({"no pages", {}, "", "()"});
    // A title outside ASCII is written as hex UTF-16, big end first, after the mark FEFF: the two
    // UTF-8 bytes C3 AB become 00EB. Brackets need no escape in this form, so 0028 and 0029 stand
    // plain.
    cases.push_back({"three pages",
                     {lx_tiny_page(210, 297), lx_tiny_page(6000, 100), lx_tiny_page(nan, -5)},
                     "Kart\xC3\xAB (2)",
                     "<FEFF004B00610072007400EB0020002800320029>"});
    cases.push_back({"a 300-character title", {lx_tiny_page(210, 297)}, long_title, long_token});
    // The other text form: a plain ASCII title in brackets, where both brackets and the backslash
    // each get a backslash in front.
    cases.push_back({"escapes", {lx_tiny_page(0.001, 5000)}, "a(b)c\\d", "(a\\(b\\)c\\\\d)"});

    TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto doc = write_pdf(c.pages, c.title);
        const std::string got(doc.begin(), doc.end());
        const std::string want = pdfref_document(c.pages, c.title_token);
        EXPECT_EQ(lx_without_streams(got), lx_without_streams(want));
        EXPECT_EQ(got, want);
        const auto path = tmp.put("case.pdf", got);
        const auto check = lx_run("/usr/bin/qpdf", {"--check", path.string()});
        EXPECT_TRUE(check.exited) << check.output;
        // Poppler refuses a document without pages ("Invalid page count 0");
        // qpdf's check above reads it.
        if (c.pages.empty()) continue;
        const auto info = lx_run("/usr/bin/pdfinfo", {path.string()});
        EXPECT_TRUE(info.exited) << info.output;
        EXPECT_EQ(lx_info(info.output)["Pages"], std::to_string(c.pages.size())) << info.output;
    }
    // The sides as the pages hold them: out of range become 210 or 5000.
    const auto& three = cases[1].pages;
    // The sides were replaced when page_image built the pages, before any writing. 6000 is held to
    // 5000, while NaN and -5 both fall back to 210.
    EXPECT_EQ(three[1].width_mm, 5000.0);
    EXPECT_EQ(three[1].height_mm, 100.0);
    EXPECT_EQ(three[2].width_mm, 210.0);
    EXPECT_EQ(three[2].height_mm, 210.0);
    EXPECT_EQ(pdfref_points(5000.0), "14173.23");
    // A tiny positive side is kept as it is; the fallback is for values that are not positive
    // numbers.
    EXPECT_EQ(cases[3].pages[0].width_mm, 0.001);
    // The image streams inflate to the straight RGB of the pixels.
    const std::vector<std::uint8_t> rgb{10,  20,  30,  128, 64, 0, 0,   0,   0,
                                        255, 255, 255, 1,   2,  3, 128, 128, 128};
    // The three pages share their pixels and differ only in millimetres, so the page size must not
    // affect the image data.
    for (const auto& p : three) {
        EXPECT_EQ(p.width_px, 3u);
        EXPECT_EQ(p.height_px, 2u);
        EXPECT_EQ(lx_inflate(p.data), rgb);
    }
}

TEST(LayoutExport, OnePageA4OffsetsAreTheWorkedOnes) {
    const std::vector<pdf::PdfPageImage> pages{lx_tiny_page(210, 297)};
    const auto doc = write_pdf(pages, "Map");
    const std::string got(doc.begin(), doc.end());
    EXPECT_EQ(got, pdfref_document(pages, "(Map)"));
    const std::size_t xref = got.rfind("xref\n0 7\n0000000000 65535 f \n");
    ASSERT_NE(xref, std::string::npos);
    // Skips the section header and the free entry of object 0, landing on the entry of object 1.
    std::size_t at = xref + std::string("xref\n0 7\n0000000000 65535 f \n").size();
    std::vector<std::size_t> offsets;
    // A cross-reference entry is 20 bytes with its line end, and its first ten digits are the
    // offset.
    for (int i = 0; i < 6; ++i, at += 20) offsets.push_back(std::stoul(got.substr(at, 10)));
    EXPECT_EQ(offsets, (std::vector<std::size_t>{15, 64, 121, 175, 311, 397}));
    // Each offset must land exactly on its object's heading. "1 0 obj\n" is 8 characters, which
    // holds while the numbers have one digit.
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(got.substr(offsets[i], 8), std::to_string(i + 1) + " 0 obj\n");
    // An image fills a unit square in PDF, so this matrix stretches it to the full page in points.
    EXPECT_NE(got.find("stream\nq 595.28 0 0 841.89 0 0 cm /Im0 Do Q\nendstream"),
              std::string::npos);
    // The length counts the 36 characters from "q" to "Q", without the line break before
    // endstream.
    EXPECT_NE(got.find("<< /Length 36 >>"), std::string::npos);
    // The number after startxref, 10 characters on with its line break, must be the byte where the
    // table was found, and nothing may follow the end mark.
    EXPECT_EQ(got.substr(got.rfind("startxref\n") + 10), std::to_string(xref) + "\n%%EOF\n");
}

// Number text of the SVG writer: three decimals, trailing zeros and point
// dropped, -0 as 0.
std::string lx_num(double v) {
    if (!std::isfinite(v)) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    // The format always writes a point, so stripping zeros stops there at the latest: 40.000
    // becomes "40." and then "40", while 100.000 keeps its own zeros.
    if (s.back() == '.') s.pop_back();
    // A small negative such as -0.0001 prints as -0.000 and would otherwise end up as "-0".
    return s == "-0" ? "0" : s;
}

std::size_t lx_count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(LayoutExport, A4PageAsSvgHasOneLayerPerVisibleElement) {
    auto d = lx_drawn();
    const auto svg = write_svg(d.layout, d.maps, 96.0, ol::PageInfo{});
    ASSERT_TRUE(svg);
    TempDir tmp;
    const auto path = tmp.put("page.svg", *svg);
    const auto lint = lx_run("/usr/bin/xmllint", {"--noout", path.string()});
    EXPECT_TRUE(lint.exited) << lint.output;
    const auto png = tmp.at("svg.png");
    const auto drawn = lx_run("/usr/bin/rsvg-convert", {"-o", png, path.string()});
    ASSERT_TRUE(drawn.exited) << drawn.output;
    const auto pic = lx_png(png);
    ASSERT_TRUE(pic);
    // 210 mm at 96 dpi is 793.70 pixels, rounded up here as by the PDF reader, so the same probe
    // positions serve both formats.
    EXPECT_EQ(pic->width, 794u);
    EXPECT_EQ(pic->height, 1123u);
    EXPECT_TRUE(lx_mostly(*pic, lx_px(90), lx_px(170), kBoxFill)) << "rectangle in the SVG";
    EXPECT_TRUE(lx_mostly(*pic, lx_px(55), lx_px(220), kOvalFill)) << "ellipse in the SVG";
    EXPECT_TRUE(lx_mostly(*pic, lx_px(30), lx_px(165), kPictureColor)) << "picture in the SVG";

    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(svg->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    EXPECT_NE(svg->find(" width=\"210mm\" height=\"297mm\" viewBox=\"0 0 210 297\">\n"
                        "<rect width=\"210\" height=\"297\" fill=\"#ffffff\"/>\n"),
              std::string::npos);
    // Eight elements less the hidden one.
    EXPECT_EQ(lx_count(*svg, "inkscape:groupmode=\"layer\""), 7u);
    EXPECT_EQ(svg->find("element-8"), std::string::npos);
    const std::vector<std::pair<std::uint32_t, const char*>> groups{
        {1, "World map"}, {2, "Europe"}, {3, "Title"}, {4, "Logo"},
        {5, "Box"},       {6, "Oval"},   {7, "Arrow"}};
    std::size_t last = 0;
    for (const auto& [id, name] : groups) {
        const std::string open = "<g id=\"element-" + std::to_string(id) + "\" inkscape:label=\"" +
                                 name + "\" inkscape:groupmode=\"layer\">\n";
        const std::size_t at = svg->find(open);
        ASSERT_NE(at, std::string::npos) << open;
        // Starting from 0 works for the first group too, since the XML heading stands before it.
        // Later elements must come later in the file, because SVG paints in document order.
        EXPECT_GT(at, last) << "stored order";
        last = at;
    }
    // The frames and the picture are embedded pictures.
    EXPECT_EQ(lx_count(*svg, "preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64,"),
              3u);

    // The drawing's unit is the millimetre, so box and radius appear as stored, while the outline
    // width is in pixels and is converted: 2 / 3.78 is 0.529.
    EXPECT_NE(svg->find("<g id=\"element-5\" inkscape:label=\"Box\" inkscape:groupmode=\"layer\">\n"
                        "<rect x=\"60\" y=\"150\" width=\"60\" height=\"40\" rx=\"5\" "
                        "fill=\"#20a040\" stroke=\"#104020\" stroke-width=\"" +
                        lx_num(2.0 / ol::kPxPerMm) + "\"/>\n</g>\n"),
              std::string::npos);
    // Centre and half sides of the 80 x 40 box at 15, 200. The layout gives the oval an outline
    // colour but no width, and the stroke is then "none".
    EXPECT_NE(
        svg->find("<g id=\"element-6\" inkscape:label=\"Oval\" inkscape:groupmode=\"layer\">\n"
                  "<ellipse cx=\"55\" cy=\"220\" rx=\"40\" ry=\"20\" fill=\"#f0c010\" "
                  "stroke=\"none\"/>\n</g>\n"),
        std::string::npos);
    // The arrow: the line stops 0.8 of a head short of the tip, then the head.
    const double head = std::min((2.5 * 4.0 + 6.0) / ol::kPxPerMm, 0.4 * 80.0);
    // The head is the smaller of 16 pixels, 4.233 mm, and 0.4 of the 80 mm line, 32 mm, so the
    // first applies. The line's own width comes to 1.058 mm.
    const double t = 4.0 / ol::kPxPerMm;
    // Half the head's base is 0.45 x 4.233 = 1.905 mm. The line width is the lower bound, and here
    // it doesn't come into play.
    const double half = std::max(0.45 * head, t);
    const double base = 100.0 - head;
    // 0.8 x 4.233 is 3.387, and 100 - 3.387 is 96.613. Ending the line inside the head keeps its
    // square end from showing at the tip.
    EXPECT_EQ(lx_num(100.0 - 0.8 * head), "96.613");
    EXPECT_NE(
        svg->find("<g id=\"element-7\" inkscape:label=\"Arrow\" inkscape:groupmode=\"layer\">\n"
                  "<path d=\"M20 255L96.613 255\" fill=\"none\" stroke=\"#1030d0\" "
                  "stroke-width=\"" +
                  lx_num(t) + "\"/>\n<path d=\"M100 255L" + lx_num(base) + " " +
                  lx_num(255.0 + half) + "L" + lx_num(base) + " " + lx_num(255.0 - half) +
                  "Z\" fill=\"#1030d0\"/>\n</g>\n"),
        std::string::npos)
        << svg->substr(svg->find("element-7"), 300);
    // The title: one line, its tokens filled, bold sans at 14 pt.
    const double size = 14 * 1.33 / ol::kPxPerMm;
    // The size is 4.927 mm, and the baseline lies 0.6 of that below the top of the box, at
    // 142.956. The search stops after "1:" because the scale number is worked out from the frame.
    const std::size_t text =
        svg->find("<text x=\"15\" y=\"" + lx_num(140 + 0.6 * size) +
                  "\" font-family=\"sans-serif\" font-size=\"" + lx_num(size) +
                  "\" font-weight=\"bold\" font-style=\"normal\" "
                  "text-anchor=\"start\" letter-spacing=\"0\" fill=\"#202020\" "
                  "xml:space=\"preserve\">Map World at 1:");
    EXPECT_NE(text, std::string::npos) << svg->substr(svg->find("element-3"), 400);
    EXPECT_EQ(svg->substr(svg->size() - 7), "</svg>\n");
}

}  // namespace
}  // namespace orvella::render::layout_export_test
