// Map frames on pages: the frame pixel ratio, shaped frames with their
// ring, another frame's footprint, and pages given up while a frame's data
// is still on its way.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "data/io/facades.hpp"
#include "data/read/opened.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/frame/vector_test_support.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/layout_test_elements.hpp"
#include "render/layout/page.hpp"

namespace orvella::render::layout {
namespace {

using vector_test_support::box_of;
using vector_test_support::layer_of;
using vector_test_support::symbol_of;

const PremulPixel kMfWhite{255, 255, 255, 255};

// A map without basemap or graticule; with `fill`, one square of that
// colour far larger than any frame of the tests.
map::Map mframe_map(std::string name, std::optional<map::Color> fill) {
    map::Map m(std::move(name));
    m.basemap = map::Basemap::Blank;
    m.graticule = false;
    if (fill) {
        map::Layer l = layer_of(1, geom::GeometryType::Polygon, {},
                                {{box_of(-1.9e7, -1.9e7, 1.9e7, 1.9e7), {}}});
        l.renderer = map::Renderer(map::Renderer::Single{symbol_of(*fill, *fill, 0)});
        m.layers.push_back(std::move(l));
    }
    return m;
}

map::Element mframe_frame(std::uint32_t id, double x, double y, double w, double h,
                          map::ElementKind::MapFrame frame) {
    return tests::layout_elements::placed_element(id, x, y, w, h, std::move(frame));
}

map::ElementKind::MapFrame mframe_of(std::string map_name, double scale, double lon = 0,
                                     double lat = 0) {
    map::ElementKind::MapFrame f;
    f.map = std::move(map_name);
    f.scale = scale;
    f.center = {lon, lat};
    return f;
}

PageDrawing mframe_draw(const map::Layout& layout, std::span<map::Map> maps, double dpi = 96) {
    const PagePixels px = page_pixel_scale(layout.width, layout.height, dpi);
    return draw_page(layout, maps, PageInfo{}, px.px_per_mm, PageClip{px.width, px.height, 0, 0},
                     std::nullopt);
}

map::Layout mframe_layout(std::vector<map::Element> elements) {
    map::Layout layout;
    layout.width = 100;
    layout.height = 100;
    layout.elements = std::move(elements);
    return layout;
}

PremulPixel mframe_at(const Pixmap& pm, double x_mm, double y_mm) {
    return pm.pixel(static_cast<std::uint32_t>(x_mm * kPxPerMm),
                    static_cast<std::uint32_t>(y_mm * kPxPerMm));
}

bool mframe_is_red(PremulPixel p) {
    return p.a == 255 && p.r > 200 && p.g < 40 && p.b < 40;
}

// A pixel of the frame ring within `reach` pixels of (x, y): the #303030
// stroke pulls every channel of the red map, the blue or white page towards
// 0x30, so none stays at 0 or 255.
bool mframe_ring_near(const Pixmap& pm, double x, double y, int reach) {
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const PremulPixel p =
                pm.pixel(static_cast<std::uint32_t>(x + dx), static_cast<std::uint32_t>(y + dy));
            const int hi = std::max({p.r, p.g, p.b});
            const int lo = std::min({p.r, p.g, p.b});
            if (lo >= 15 && hi <= 180) return true;
        }
    }
    return false;
}

TEST(LayoutFrameRatio, CappedAtSixtyMillionPixels) {
    const double w = 500 * kPxPerMm;
    const double h = 400 * kPxPerMm;
    EXPECT_NEAR(w, 1889.76, 0.01);
    EXPECT_NEAR(h, 1511.81, 0.01);
    // 300 dpi: the page's own ratio.
    EXPECT_DOUBLE_EQ(frame_pixel_ratio(3.125, w, h), 3.125);
    // 1200 dpi: held at the 60-million-pixel cap, then scaled up by r / rf.
    const double rf = frame_pixel_ratio(12.5, w, h);
    EXPECT_NEAR(rf, 4.5827, 1e-4);
    EXPECT_NEAR(12.5 / rf, 2.7276, 1e-4);
    EXPECT_LE(w * rf * h * rf, 60'000'000.0 * (1 + 1e-12));
    // Never below 0.01; a size that is not a number keeps the page's ratio.
    EXPECT_DOUBLE_EQ(frame_pixel_ratio(0.001, 10, 10), 0.01);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DOUBLE_EQ(frame_pixel_ratio(2.0, nan, nan), 2.0);
}

TEST(LayoutFrameRatio, DrawnRatioKeepsSidesWithinTheRenderer) {
    const double w = 500 * kPxPerMm;
    const double h = 400 * kPxPerMm;
    EXPECT_DOUBLE_EQ(frame_drawn_ratio(3.125, w, h), 3.125);
    // 1889.76 x 4.58 would pass the renderer's 8192-pixel side.
    const double rf = frame_drawn_ratio(12.5, w, h);
    EXPECT_NEAR(rf, kMaxFrameSide / w, 1e-12);
    EXPECT_LE(std::round(w * rf), kMaxFrameSide);
    EXPECT_DOUBLE_EQ(frame_drawn_ratio(1.0, 300, 200), 1.0);
}

TEST(LayoutMapFrame, RectangleFrameShowsTheMapWithABorder) {
    std::vector<map::Map> maps;
    maps.push_back(mframe_map("World", map::Color::rgb(255, 0, 0)));
    const auto page = mframe_draw(
        mframe_layout({mframe_frame(1, 10, 10, 80, 40, mframe_of("wORLD", 1e6))}), maps);
    ASSERT_TRUE(page);
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 15, 30)));
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 85, 45)));
    EXPECT_EQ(mframe_at(*page, 5, 5), kMfWhite);
    EXPECT_EQ(mframe_at(*page, 50, 60), kMfWhite);
    // The border on the frame's left edge (column 38).
    EXPECT_TRUE(mframe_ring_near(*page, 38, 30 * kPxPerMm, 1));
}

TEST(LayoutMapFrame, FrameLongerThanTheRendererSideReachesItsEnd) {
    // 2,200 mm is 8,315 layout pixels: drawn at a ratio under 1 and scaled
    // up onto the page, the map still fills the frame to its right end.
    std::vector<map::Map> maps;
    maps.push_back(mframe_map("World", map::Color::rgb(255, 0, 0)));
    map::Layout layout = mframe_layout({mframe_frame(1, 10, 5, 2200, 10, mframe_of("World", 1e5))});
    layout.width = 2300;
    layout.height = 20;
    const auto page = mframe_draw(layout, maps);
    ASSERT_TRUE(page);
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 20, 10)));
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 1200, 10)));
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 2205, 10)));
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 2209.5, 10)));
    EXPECT_EQ(mframe_at(*page, 2212, 10), kMfWhite);
}

TEST(LayoutMapFrame, LabelsDrawnOntoTheFrame) {
    std::vector<map::Map> maps;
    maps.push_back(mframe_map("World", std::nullopt));
    map::Layer towns =
        layer_of(2, geom::GeometryType::Point, {data::Field{"name", data::FieldType::Text, {}}},
                 {{geom::Geometry::point(0, 0), {data::Value::text("WWWWWWWW")}}});
    towns.renderer = map::Renderer(map::Renderer::Single{
        symbol_of(map::Color::rgb(255, 255, 255), map::Color::rgb(255, 255, 255), 0, 1)});
    towns.labels.enabled = true;
    towns.labels.default_class.field = "name";
    maps[0].layers.push_back(std::move(towns));
    const auto page = mframe_draw(
        mframe_layout({mframe_frame(1, 10, 10, 80, 40, mframe_of("World", 1e6))}), maps);
    ASSERT_TRUE(page);
    // Dark text pixels around the point at the frame's centre (50, 30) mm,
    // inside the frame and away from its border.
    int dark = 0;
    for (auto y = static_cast<std::uint32_t>(20 * kPxPerMm); y < 40 * kPxPerMm; ++y) {
        for (auto x = static_cast<std::uint32_t>(20 * kPxPerMm); x < 80 * kPxPerMm; ++x) {
            const PremulPixel p = page->pixel(x, y);
            if (p.r < 120 && p.g < 120 && p.b < 120) ++dark;
        }
    }
    EXPECT_GT(dark, 20);
}

TEST(LayoutMapFrame, CircleFrameOnAWideRectangle) {
    std::vector<map::Map> maps;
    maps.push_back(mframe_map("World", map::Color::rgb(255, 0, 0)));
    auto frame = mframe_of("World", 1e6);
    frame.shape.kind = map::FrameShape::Kind::Circle;
    // A grey page under the frame shows that the outside is left as it was.
    map::Element under;
    under.id = 2;
    under.x = 0;
    under.y = 0;
    under.w = 100;
    under.h = 100;
    map::ElementKind::Rectangle box;
    box.fill = map::Color::rgb(0, 0, 200);
    box.outline = box.fill;
    under.kind = box;
    const auto page =
        mframe_draw(mframe_layout({under, mframe_frame(1, 10, 10, 80, 40, frame)}), maps);
    ASSERT_TRUE(page);
    // Round, centred: red at the centre and 18 mm around it, blue in the
    // rectangle's corners and beside the circle.
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 50, 30)));
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 32, 30)));
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 68, 30)));
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 50, 12)));
    const PremulPixel blue{0, 0, 200, 255};
    EXPECT_EQ(mframe_at(*page, 15, 30), blue);
    EXPECT_EQ(mframe_at(*page, 85, 30), blue);
    EXPECT_EQ(mframe_at(*page, 12, 12), blue);
    EXPECT_EQ(mframe_at(*page, 36, 14), blue);
    // The ring: the circle of diameter 40 mm around (50, 30) mm, whose frame
    // rectangle starts at the rounded pixel (38, 38).
    const double left = std::round(10 * kPxPerMm);
    const double top = std::round(10 * kPxPerMm);
    const double side = 40 * kPxPerMm;
    const double cx = left + 80 * kPxPerMm / 2;
    const double cy = top + side / 2;
    EXPECT_TRUE(mframe_ring_near(*page, cx - side / 2, cy, 1));
    EXPECT_TRUE(mframe_ring_near(*page, cx + side / 2, cy, 1));
    EXPECT_TRUE(mframe_ring_near(*page, cx, cy - side / 2, 1));
    EXPECT_TRUE(mframe_ring_near(*page, cx, cy + side / 2, 1));
    EXPECT_FALSE(mframe_ring_near(*page, left, cy, 2));
}

TEST(LayoutMapFrame, EllipseAndPolygonShapes) {
    std::vector<map::Map> maps;
    maps.push_back(mframe_map("World", map::Color::rgb(255, 0, 0)));
    auto ellipse = mframe_of("World", 1e6);
    ellipse.shape.kind = map::FrameShape::Kind::Ellipse;
    auto triangle = mframe_of("World", 1e6);
    // A triangle with its tip at the top middle.
    triangle.shape = map::FrameShape::polygon({{0.5, 0}, {1, 1}, {0, 1}});
    const auto page = mframe_draw(mframe_layout({mframe_frame(1, 10, 10, 80, 30, ellipse),
                                                 mframe_frame(2, 10, 50, 80, 40, triangle)}),
                                  maps);
    ASSERT_TRUE(page);
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 15, 25)));  // the ellipse's left end
    EXPECT_EQ(mframe_at(*page, 12, 12), kMfWhite);         // its corner
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 50, 60)));  // under the triangle's tip
    EXPECT_TRUE(mframe_is_red(mframe_at(*page, 15, 88)));  // near its lower left corner
    EXPECT_EQ(mframe_at(*page, 15, 55), kMfWhite);         // beside the tip
}

TEST(LayoutMapFrame, ShapeWithoutAMaskPaintsNoMap) {
    // A point far beyond any page leaves the polygon without a drawable
    // outline: the map must not be painted as a plain rectangle instead.
    std::vector<map::Map> maps;
    maps.push_back(mframe_map("World", map::Color::rgb(255, 0, 0)));
    auto broken = mframe_of("World", 1e6);
    broken.shape = map::FrameShape::polygon({{0, 0}, {1e308, 0}, {0, 1}});
    const auto page = mframe_draw(mframe_layout({mframe_frame(1, 10, 10, 80, 80, broken)}), maps);
    ASSERT_TRUE(page);
    for (const double at : {20.0, 50.0, 80.0}) {
        EXPECT_EQ(mframe_at(*page, at, at), kMfWhite) << at;
        EXPECT_EQ(mframe_at(*page, 15, at), kMfWhite) << at;
    }
}

TEST(LayoutMapFrame, ExtentIndicatorOfAnotherFrame) {
    for (const double bearing : {0.0, 90.0}) {
        std::vector<map::Map> maps;
        maps.push_back(mframe_map("World", std::nullopt));
        auto overview = mframe_of("World", 5e6);
        overview.extent_of = 2;
        overview.extent_color = map::Color::rgb(0, 160, 0);
        overview.extent_width = 3;
        const map::Element a = mframe_frame(1, 10, 10, 80, 60, overview);
        // B: 40 x 25 km about 1 E, 0.5 N, some 30 x 19 pixels of A.
        auto detail = mframe_of("World", 1e6, 1, 0.5);
        detail.bearing = bearing;
        const map::Element b = mframe_frame(2, 50, 72, 40, 25, detail);
        const auto page = mframe_draw(mframe_layout({a, b}), maps);
        ASSERT_TRUE(page);

        // B's view rectangle in map units, placed in A's frame with A's camera.
        const auto va = frame_view(a, maps);
        const auto vb = frame_view(b, maps);
        ASSERT_TRUE(va && vb);
        const auto to_page = [&](double east, double north) {
            const double px = (vb->center_x + east - va->center_x) / va->res + va->width_px / 2;
            const double py = va->height_px / 2 - (vb->center_y + north - va->center_y) / va->res;
            return std::pair{std::round(10 * kPxPerMm) + px, std::round(10 * kPxPerMm) + py};
        };
        const auto green_near = [&](std::pair<double, double> at) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const PremulPixel p = page->pixel(static_cast<std::uint32_t>(at.first + dx),
                                                      static_cast<std::uint32_t>(at.second + dy));
                    if (p.g > 120 && p.r < 60 && p.b < 60) return true;
                }
            }
            return false;
        };
        const double w = vb->width_px / 2 * vb->res;
        const double h = vb->height_px / 2 * vb->res;
        // Turned by 90 degrees clockwise the view's top looks east and its
        // right edge lies south.
        const bool turned = bearing != 0.0;
        const std::pair<double, double> top = turned ? std::pair{h, 0.0} : std::pair{0.0, h};
        const std::pair<double, double> right = turned ? std::pair{0.0, -w} : std::pair{w, 0.0};
        for (const auto& [e, n] : {top, right, std::pair{-top.first, -top.second},
                                   std::pair{-right.first, -right.second}}) {
            EXPECT_TRUE(green_near(to_page(e, n))) << bearing << ": " << e << ", " << n;
        }
        // Only the outline: inside it, along the long axis, nothing.
        const std::pair<double, double> inside = turned ? std::pair{0.0, h} : std::pair{h, 0.0};
        EXPECT_FALSE(green_near(to_page(inside.first, inside.second))) << bearing;
        EXPECT_FALSE(green_near(to_page(0, 0))) << bearing;
    }
}

TEST(LayoutMapFrame, ExtentIndicatorOfATurnedTiltedFrame) {
    // The footprint of a frame turned 30 degrees and tilted 40 passes where
    // the map camera puts B's edge midpoints.
    std::vector<map::Map> maps;
    maps.push_back(mframe_map("World", std::nullopt));
    auto overview = mframe_of("World", 5e6);
    overview.extent_of = 2;
    overview.extent_color = map::Color::rgb(0, 160, 0);
    overview.extent_width = 3;
    const map::Element a = mframe_frame(1, 10, 10, 80, 60, overview);
    auto detail = mframe_of("World", 1e6, 1, 0.5);
    detail.bearing = 30;
    detail.pitch = 40;
    const map::Element b = mframe_frame(2, 50, 72, 40, 25, detail);
    const auto page = mframe_draw(mframe_layout({a, b}), maps);
    ASSERT_TRUE(page);
    const auto va = frame_view(a, maps);
    const auto vb = frame_view(b, maps);
    ASSERT_TRUE(va && vb);
    map::Camera cb;
    cb.center = {vb->center_x, vb->center_y};
    cb.res = vb->res;
    cb.bearing = vb->bearing;
    cb.pitch = vb->pitch;
    const double W = vb->width_px, H = vb->height_px;
    const auto page_of = [&](double sx, double sy) {
        const geom::Coord m = cb.view_to_map(sx, sy, W, H);
        const double px = (m.x - va->center_x) / va->res + va->width_px / 2;
        const double py = va->height_px / 2 - (m.y - va->center_y) / va->res;
        return std::pair{std::round(10 * kPxPerMm) + px, std::round(10 * kPxPerMm) + py};
    };
    const auto green_near = [&](std::pair<double, double> at) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const PremulPixel p = page->pixel(static_cast<std::uint32_t>(at.first + dx),
                                                  static_cast<std::uint32_t>(at.second + dy));
                if (p.g > 120 && p.r < 60 && p.b < 60) return true;
            }
        }
        return false;
    };
    for (const auto& [sx, sy] :
         {std::pair{W / 2, 0.0}, std::pair{W, H / 2}, std::pair{W / 2, H}, std::pair{0.0, H / 2}}) {
        EXPECT_TRUE(green_near(page_of(sx, sy))) << sx << ", " << sy;
    }
    EXPECT_FALSE(green_near(page_of(W / 2, H / 2)));
    // Turned the other way, the left and right midpoints fall off the line.
    cb.bearing = -30;
    EXPECT_FALSE(green_near(page_of(W, H / 2)) && green_near(page_of(0.0, H / 2)));
}

TEST(LayoutMapFrame, OwnExtentRunsAlongTheImageEdges) {
    std::vector<map::Map> maps;
    maps.push_back(mframe_map("World", std::nullopt));
    auto frame = mframe_of("World", 1e6);
    frame.extent_of = 1;
    frame.extent_color = map::Color::rgb(0, 160, 0);
    frame.extent_width = 6;
    const auto page = mframe_draw(mframe_layout({mframe_frame(1, 10, 10, 80, 40, frame)}), maps);
    ASSERT_TRUE(page);
    const auto green = [](PremulPixel p) { return p.g > 120 && p.r < 60 && p.b < 60; };
    // The inner half of the 6-pixel stroke: pixels 1 and 2 inside the left
    // edge (column 38) are green, the page outside is white.
    const auto row = static_cast<std::uint32_t>(30 * kPxPerMm);
    EXPECT_TRUE(green(page->pixel(39, row)));
    EXPECT_TRUE(green(page->pixel(40, row)));
    EXPECT_FALSE(green(page->pixel(45, row)));
    EXPECT_EQ(page->pixel(35, row), kMfWhite);
}

TEST(LayoutMapFrame, PageGivenUpWhileAShownLayerWaitsForItsFile) {
    // A shapefile that isn't open: the frame can't be drawn and its data is
    // counted as still on its way.
    const auto with_waiting_layer = [](auto adjust) {
        map::Map m = mframe_map("World", std::nullopt);
        map::SourceLayer source;
        source.path = "/nonexistent/mframe/roads.shp";
        map::Layer layer = map::Layer::from_source(std::move(source), 5);
        adjust(layer);
        m.layers.push_back(std::move(layer));
        return m;
    };
    const map::Layout layout =
        mframe_layout({mframe_frame(1, 10, 10, 80, 40, mframe_of("World", 1e6))});

    std::vector<map::Map> waiting;
    waiting.push_back(with_waiting_layer([](map::Layer&) {}));
    EXPECT_FALSE(mframe_draw(layout, waiting));

    // Hidden, or outside its scale range at the frame's 1:1,000,000: the
    // page is drawn.
    std::vector<map::Map> hidden;
    hidden.push_back(with_waiting_layer([](map::Layer& l) { l.visible = false; }));
    EXPECT_TRUE(mframe_draw(layout, hidden));
    std::vector<map::Map> out_of_range;
    out_of_range.push_back(with_waiting_layer([](map::Layer& l) { l.min_scale = 1000; }));
    EXPECT_TRUE(mframe_draw(layout, out_of_range));
}

TEST(LayoutMapFrame, TiltedFramesCountTheirBandsInTheirOwnProjection) {
    // A layer hidden at the frame centre's scale but shown at the scale of
    // the tilted view's nearest band: counted only for a map drawn in a
    // projection of its own.
    const auto map_with = [](map::MapProjection projection) {
        map::Map m = mframe_map("World", std::nullopt);
        m.projection = std::move(projection);
        return m;
    };
    auto frame = mframe_of("World", 1e6);
    frame.pitch = 60;
    const map::Element element = mframe_frame(1, 10, 10, 80, 40, frame);
    const map::Layout layout = mframe_layout({element});
    for (const bool own : {false, true}) {
        std::vector<map::Map> maps;
        maps.push_back(map_with(own ? map::MapProjection::custom("+proj=robin")
                                    : map::MapProjection::web_mercator()));
        const auto view = frame_view(element, maps);
        ASSERT_TRUE(view);
        const map::Map& m = maps[0];
        const double centre =
            view->res * m.ground_scale_at(view->center_x, view->center_y) / map::kPixelSize;
        map::Camera camera;
        camera.center = {view->center_x, view->center_y};
        camera.res = view->res;
        camera.pitch = view->pitch;
        double nearest = centre;
        for (const map::ViewBand& band : camera.pitched_bands(view->width_px, view->height_px)) {
            nearest =
                std::min(nearest, band.res * m.ground_scale_at(band.center[0], band.center[1]) /
                                      map::kPixelSize);
        }
        ASSERT_LT(nearest, centre * 0.9);
        map::SourceLayer source;
        source.path = "/nonexistent/mframe/roads.shp";
        map::Layer layer = map::Layer::from_source(std::move(source), 5);
        layer.min_scale = (nearest + centre) / 2;
        maps[0].layers.push_back(std::move(layer));
        EXPECT_EQ(mframe_draw(layout, maps).has_value(), !own) << own;
    }
}

TEST(LayoutMapFrame, PageGivenUpWhileAMaskWaitsForItsFile) {
    // A shown layer clipped by a hidden polygon layer whose shapefile isn't
    // open yet.
    const auto masked_map = [](std::string mask_name, geom::GeometryType mask_type) {
        map::Map m = mframe_map("World", map::Color::rgb(255, 0, 0));
        m.layers[0].mask = std::move(mask_name);
        map::SourceLayer source;
        source.path = "/nonexistent/mframe/areas.shp";
        map::Layer mask = map::Layer::from_source(std::move(source), 6);
        mask.name = "Areas";
        mask.visible = false;
        mask.dataset.geometry_type = mask_type;
        m.layers.push_back(std::move(mask));
        return m;
    };
    const map::Layout layout =
        mframe_layout({mframe_frame(1, 10, 10, 80, 40, mframe_of("World", 1e6))});
    std::vector<map::Map> waiting;
    waiting.push_back(masked_map("aREAS", geom::GeometryType::Polygon));
    EXPECT_FALSE(mframe_draw(layout, waiting));
}

// The World Atlas countries read through the GeoJSON reader.
std::optional<map::Map> mframe_world_atlas() {
    const auto path = std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
                      "assets/world-atlas/countries-default.geojson";
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto read = data::io::read_geojson_text(text.str(), "countries");
    if (!read) return std::nullopt;
    map::Map m = mframe_map("Atlas", std::nullopt);
    map::Layer l = map::Layer::from_dataset(1, std::move(read->dataset));
    l.renderer = map::Renderer(map::Renderer::Single{
        symbol_of(map::Color::rgb(40, 160, 60), map::Color::rgb(40, 160, 60), 0)});
    m.layers.push_back(std::move(l));
    return m;
}

TEST(LayoutMapFrame, WorldAtlasFrameAtPrintResolution) {
    auto atlas = mframe_world_atlas();
    ASSERT_TRUE(atlas);
    std::vector<map::Map> maps;
    maps.push_back(std::move(*atlas));
    // Africa at 1:100,000,000 in a 90 x 90 mm frame, at 300 dpi.
    const map::Layout layout =
        mframe_layout({mframe_frame(1, 5, 5, 90, 90, mframe_of("Atlas", 1e8, 20, 0))});
    const auto page = mframe_draw(layout, maps, 300);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width(), 1181u);
    const auto at = [&](double x_mm, double y_mm) {
        const double s = 300 / 25.4;
        return page->pixel(static_cast<std::uint32_t>(x_mm * s),
                           static_cast<std::uint32_t>(y_mm * s));
    };
    // The frame centre (20 E, 0 N) is the Congo basin: land.
    const PremulPixel land = at(50, 50);
    EXPECT_GT(land.g, 120);
    EXPECT_LT(land.r, 80);
    // A millimetre is 100 km: 35 mm west and 10 mm south of the centre
    // (about 11.5 W, 9 S) lies in the Atlantic.
    const PremulPixel sea = at(15, 60);
    EXPECT_FALSE(sea.g > 120 && sea.r < 80);
}

}  // namespace
}  // namespace orvella::render::layout
