// One A4 page holding every kind of layout element over a shapefile layer
// and a DEM, drawn at 96 and 300 dpi and probed where each element's own
// layout puts its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/raster.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/open.hpp"
#include "data/shp/source.hpp"
#include "data/shp/write.hpp"
#include "map/camera.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "map/style/raster_source.hpp"
#include "render/layout/chart_table_internal.hpp"
#include "render/layout/layout_test_elements.hpp"
#include "render/layout/page.hpp"
#include "render/layout/scale_bar_internal.hpp"
#include "render/layout/ticks.hpp"
#include "render/pixmap.hpp"
#include "temp_dir.hpp"

namespace orvella::render {
namespace frame_pictures {
void keep_picture(const Pixmap& pixmap, const std::string& name);
}  // namespace frame_pictures
}  // namespace orvella::render

namespace orvella::render::layout {
namespace every_kind_test {

using tests::layout_elements::placed_element;

using map::Color;
namespace ek = map::element_kind;

constexpr Color kEkRed = Color::rgb(220, 20, 20);
constexpr std::uint32_t kEkFrame = 1;
constexpr std::uint32_t kEkGone = 99;

// The zone classes and their fills in the frame.
struct EkClass {
    const char* value;
    Color fill;
};
constexpr EkClass kEkClasses[] = {
    {"forest", Color::rgb(40, 140, 60)},
    {"lake", Color::rgb(60, 110, 220)},
    {"town", Color::rgb(230, 150, 40)},
};
// A class of the renderer whose only feature lies far outside the frame,
// and the catch-all's fill (its feature is far away too).
constexpr EkClass kEkMarsh{"marsh", Color::rgb(150, 60, 160)};
constexpr Color kEkOther = Color::rgb(250, 0, 120);

// Nine one-degree squares round (0, 0), three of each class, with a value
// each for the chart, then a marsh and a quarry (a value no class has) far
// east and west, written as a shapefile in longitude/latitude.
std::filesystem::path ek_write_zones(const tests::TempDir& tmp) {
    data::Dataset ds("zones", geom::GeometryType::Polygon,
                     {data::Field::make("cls", data::FieldType::Text),
                      data::Field::make("val", data::FieldType::Double)});
    int k = 0;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col, ++k) {
            const double x0 = -1.5 + col, y0 = -1.5 + row;
            geom::Geometry square(geom::MultiPolygon{
                {{{{x0, y0}, {x0 + 1, y0}, {x0 + 1, y0 + 1}, {x0, y0 + 1}, {x0, y0}}}}});
            ds.push_feature(std::move(square), {data::Value::text(kEkClasses[k % 3].value),
                                                data::Value::real(10.0 * (k + 1))});
        }
    }
    const auto far_square = [](double x0) {
        return geom::Geometry(
            geom::MultiPolygon{{{{{x0, 0}, {x0 + 1, 0}, {x0 + 1, 1}, {x0, 1}, {x0, 0}}}}});
    };
    ds.push_feature(far_square(20), {data::Value::text(kEkMarsh.value), data::Value::real(5)});
    ds.push_feature(far_square(-20), {data::Value::text("quarry"), data::Value::real(1)});
    auto written = data::shp::write_dataset(ds, data::Crs::epsg(4326));
    EXPECT_TRUE(written.has_value());
    const std::filesystem::path shp = tmp.dir / "zones.shp";
    if (!written) return shp;
    for (const auto& piece : written->files) {
        std::ofstream out(tmp.dir / ("zones." + piece.ext), std::ios::binary);
        out.write(reinterpret_cast<const char*>(piece.bytes.data()),
                  static_cast<std::streamsize>(piece.bytes.size()));
    }
    return shp;
}

map::Layer ek_zones_layer(const std::filesystem::path& shp) {
    auto opened = data::shp::open_source(shp, "zones", std::nullopt);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<data::FeatureProvider>>(opened));
    map::SourceLayer source;
    source.path = shp.string();
    if (auto* provider = std::get_if<std::unique_ptr<data::FeatureProvider>>(&opened))
        source.handle = std::shared_ptr<data::FeatureProvider>(std::move(*provider));
    map::Layer layer = map::Layer::from_source(std::move(source), 1);
    layer.name = "zones";
    map::Renderer::Unique unique;
    unique.field = "cls";
    for (const EkClass& c : {kEkClasses[0], kEkClasses[1], kEkMarsh, kEkClasses[2]}) {
        map::Symbol s;
        s.fill = c.fill;
        s.stroke = c.fill;
        unique.classes.push_back({c.value, s});
    }
    unique.other.fill = kEkOther;
    unique.other.stroke = kEkOther;
    layer.renderer = map::Renderer(std::move(unique));
    return layer;
}

// A DEM climbing from 0 to 1000 m over the zones, written as a GeoTIFF and
// read back as a project's raster is.
map::Layer ek_dem_layer() {
    data::GridParts p;
    p.name = "dem";
    p.width = 64;
    p.height = 64;
    std::vector<float> heights;
    for (int i = 0; i < 64 * 64; ++i) heights.push_back(static_cast<float>(1000.0 * i / 4095.0));
    p.bands.push_back(std::move(heights));
    p.georef = {-2.0, 2.0, 4.0 / 64, -4.0 / 64};
    auto grid = data::RasterGrid::make(std::move(p));
    EXPECT_TRUE(grid);
    std::shared_ptr<const data::RasterGrid> read;
    if (grid) {
        auto bytes = data::export_geotiff(*grid, 0);
        EXPECT_TRUE(bytes);
        if (bytes) {
            auto opened = data::raster::open("dem.tif", *bytes);
            EXPECT_TRUE(opened);
            if (opened) read = std::make_shared<const data::RasterGrid>(std::move(*opened));
        }
    }
    map::Layer dem;
    dem.id = 2;
    dem.name = "dem";
    auto raster = map::RasterLayer::from_contents(read, "dem.tif", nullptr);
    raster.style.renderer = map::RasterRenderer::Stretch{0, map::Preset::Viridis, false};
    raster.style.stretch = map::Stretch::MinMax{};
    dem.raster = std::move(raster);
    return dem;
}

ek::ScaleBar ek_bar(map::ScaleBarStyle style) {
    ek::ScaleBar b;
    b.frame = kEkFrame;
    b.style = style;
    b.divisions = 4;
    return b;
}

ek::Chart ek_chart(std::uint32_t frame) {
    ek::Chart c;
    c.frame = frame;
    c.layer = "zones";
    c.field = "val";
    c.label = "cls";
    return c;
}

constexpr map::NorthArrowStyle kEkArrows[] = {
    map::NorthArrowStyle::Classic, map::NorthArrowStyle::Compass, map::NorthArrowStyle::Triangle,
    map::NorthArrowStyle::Star};

map::Layout ek_layout() {
    map::Layout layout;
    layout.name = "Every kind";
    layout.width = 210;
    layout.height = 297;
    ek::MapFrame frame;
    frame.map = "World";
    frame.center = {0, 0};
    frame.scale = 3'000'000;
    map::Grid grid;
    grid.step = 1;
    grid.color = Color::rgb(60, 60, 60);
    grid.format = map::GridFormat::Dms;
    grid.edges = map::GridEdges{false, true, true, false};  // bottom and left
    frame.grid = grid;
    auto& e = layout.elements;
    e.push_back(placed_element(kEkFrame, 10, 10, 190, 130, frame));
    ek::Legend legend;
    legend.frame = kEkFrame;
    legend.title = "Zones";
    e.push_back(placed_element(2, 10, 145, 60, 55, legend));
    ek::Colorbar colorbar;
    colorbar.frame = kEkFrame;
    colorbar.layer = "dem";
    e.push_back(placed_element(3, 75, 145, 120, 16, colorbar));
    e.push_back(placed_element(4, 75, 166, 60, 10, ek_bar(map::ScaleBarStyle::Alternating)));
    e.push_back(placed_element(5, 75, 178, 60, 10, ek_bar(map::ScaleBarStyle::Stepped)));
    e.push_back(placed_element(6, 75, 190, 60, 10, ek_bar(map::ScaleBarStyle::Line)));
    for (std::uint32_t k = 0; k < 4; ++k) {
        ek::NorthArrow arrow;
        arrow.frame = kEkFrame;
        arrow.style = kEkArrows[k];
        arrow.fill = kEkRed;
        e.push_back(placed_element(7 + k, 140 + 15.0 * k, 166, 13, 30, arrow));
    }
    e.push_back(placed_element(11, 10, 205, 90, 50, ek_chart(kEkFrame)));
    ek::Table table;
    table.frame = kEkFrame;
    table.layer = "zones";
    table.rows = 12;
    e.push_back(placed_element(12, 105, 205, 95, 80, table));
    e.push_back(placed_element(13, 10, 260, 60, 25, ek_chart(kEkGone)));
    return layout;
}

// An element's rectangle in page pixels, as the page drawing places it.
PixelRect ek_rect(const map::Element& e, double px_per_mm) {
    const auto x0 = static_cast<float>(e.x * px_per_mm);
    const auto y0 = static_cast<float>(e.y * px_per_mm);
    const auto w = static_cast<float>(std::max(e.w * px_per_mm, 1.0));
    const auto h = static_cast<float>(std::max(e.h * px_per_mm, 1.0));
    return {x0, y0, x0 + w, y0 + h};
}

PremulPixel ek_at(const Pixmap& pm, double x, double y) {
    return pm.pixel(static_cast<std::uint32_t>(std::floor(x)),
                    static_cast<std::uint32_t>(std::floor(y)));
}
bool ek_is(PremulPixel p, Color c, int tolerance = 3) {
    return p.a == 255 && std::abs(int{p.r} - c.r) <= tolerance &&
           std::abs(int{p.g} - c.g) <= tolerance && std::abs(int{p.b} - c.b) <= tolerance;
}
constexpr Color kEkDark = Color::rgb(0x22, 0x22, 0x22);
constexpr Color kEkWhite = Color::rgb(255, 255, 255);

// Some pixel within `reach` of (x, y) is at least half way to #222222.
bool ek_marked_near(const Pixmap& pm, double x, double y, int reach) {
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (ek_at(pm, x + dx, y + dy).r < 150) return true;
    return false;
}
// A box holds a pixel that is not white.
bool ek_ink_in(const Pixmap& pm, double x0, double y0, double x1, double y1) {
    for (double y = std::floor(y0); y <= y1; ++y)
        for (double x = std::floor(x0); x <= x1; ++x)
            if (!ek_is(ek_at(pm, x, y), kEkWhite, 0)) return true;
    return false;
}

struct EkFixture {
    tests::TempDir tmp;
    std::vector<map::Map> maps;
    map::Layout layout = ek_layout();

    EkFixture() {
        map::Map world("World");
        world.basemap = map::Basemap::Blank;
        world.graticule = false;
        // The zones over the DEM.
        world.layers.push_back(ek_zones_layer(ek_write_zones(tmp)));
        world.layers.push_back(ek_dem_layer());
        maps.push_back(std::move(world));
    }
    const map::Element& element(std::uint32_t id) const {
        return *std::find_if(layout.elements.begin(), layout.elements.end(),
                             [&](const map::Element& e) { return e.id == id; });
    }
};

void ek_write_png(const Pixmap& pm, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> png = pm.encode_png();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

void ek_check_page(EkFixture& fx, double dpi) {
    SCOPED_TRACE(dpi);
    const PagePixels px = page_pixel_scale(fx.layout.width, fx.layout.height, dpi);
    const double ppm = px.px_per_mm;
    const double r = ppm / kPxPerMm;
    const PageDrawing drawn = draw_page(fx.layout, fx.maps, PageInfo{}, ppm,
                                        PageClip{px.width, px.height, 0, 0}, std::nullopt);
    ASSERT_TRUE(drawn);
    const Pixmap& page = *drawn;
    ek_write_png(page,
                 fx.tmp.dir / ("every_kind_" + std::to_string(static_cast<int>(dpi)) + ".png"));
    // Kept in $ORVELLA_TEST_PICTURES when that is set, to be looked at.
    frame_pictures::keep_picture(page, "every_kind_" + std::to_string(static_cast<int>(dpi)));

    // The frame's view, as the scale bars and the rest read it.
    const std::optional<FrameView> view = frame_view(fx.element(kEkFrame), fx.maps);
    ASSERT_TRUE(view);
    const double mpp = view->res * fx.maps[0].ground_scale_at(view->center_x, view->center_y);

    // The map: the middle square (a forest) at the frame's centre.
    const PixelRect frame = ek_rect(fx.element(kEkFrame), ppm);
    const double fcx = (frame.x0 + frame.x1) / 2, fcy = (frame.y0 + frame.y1) / 2;
    EXPECT_TRUE(ek_is(ek_at(page, fcx + 3 * r, fcy + 3 * r), kEkClasses[1].fill, 6) ||
                ek_is(ek_at(page, fcx + 3 * r, fcy + 3 * r), kEkClasses[0].fill, 6) ||
                ek_is(ek_at(page, fcx + 3 * r, fcy + 3 * r), kEkClasses[2].fill, 6));

    // Scale bars: alternating segments dark and white, the stepped stair's
    // treads, the line's base.
    const map::ElementKind::ScaleBar alternating = ek_bar(map::ScaleBarStyle::Alternating);
    const auto ga = scale_bar_geometry(alternating, ek_rect(fx.element(4), ppm), r, mpp);
    ASSERT_TRUE(ga);
    for (std::size_t j = 0; j < ga->segments; ++j) {
        const PremulPixel p =
            ek_at(page, ga->xs + (static_cast<double>(j) + 0.5) * ga->sp, (ga->yt + ga->yb) / 2);
        EXPECT_TRUE(ek_is(p, j % 2 == 0 ? kEkDark : kEkWhite)) << "segment " << j;
    }
    // The white segments are told from the page by the bar's outline.
    bool outlined = false;
    for (int dy = -1; dy <= 1; ++dy)
        outlined = outlined || ek_at(page, ga->xs + 1.5 * ga->sp, ga->yt + dy).r < 235;
    EXPECT_TRUE(outlined);
    const auto gs = scale_bar_geometry(ek_bar(map::ScaleBarStyle::Stepped),
                                       ek_rect(fx.element(5), ppm), r, mpp);
    ASSERT_TRUE(gs);
    for (std::size_t j = 0; j < gs->segments; ++j) {
        const double x = gs->xs + (static_cast<double>(j) + 0.5) * gs->sp;
        EXPECT_TRUE(ek_marked_near(page, x, j % 2 == 0 ? gs->yt : gs->yb, 1)) << "step " << j;
        EXPECT_TRUE(ek_is(ek_at(page, x, j % 2 == 0 ? gs->yb + 2 * r : gs->yt - 2 * r), kEkWhite));
    }
    const auto gl =
        scale_bar_geometry(ek_bar(map::ScaleBarStyle::Line), ek_rect(fx.element(6), ppm), r, mpp);
    ASSERT_TRUE(gl);
    EXPECT_TRUE(ek_marked_near(page, gl->xs + 0.5 * gl->sp, gl->yb, 1));
    EXPECT_TRUE(ek_is(ek_at(page, gl->xs + 0.5 * gl->sp, gl->yt), kEkWhite));
    // Their labels: the first and the last over every bar.
    for (const auto* g : {&*ga, &*gs, &*gl}) {
        const auto labels = scale_bar_labels(*g, r, false);
        const double y = scale_bar_label_y(*g, r);
        const double half = scale_bar_label_size(r) / 2;
        for (const ScaleBarLabel* l : {&labels.front(), &labels.back()}) {
            EXPECT_TRUE(
                ek_ink_in(page, l->x - l->width / 2, y - half, l->x + l->width / 2, y + half))
                << l->text;
        }
    }

    // North arrows: the filled half of each style, upright (the frame has
    // no bearing).
    for (std::size_t k = 0; k < 4; ++k) {
        const PixelRect a = ek_rect(fx.element(static_cast<std::uint32_t>(7 + k)), ppm);
        const double ew = a.width(), eh = a.height();
        const double lt = std::min(0.25 * eh, 14 * r);
        const double ya = a.y0 + lt + 2;
        const double cx = a.x0 + ew / 2;
        double px_ = cx, py_ = 0;
        switch (kEkArrows[k]) {
            case map::NorthArrowStyle::Classic: {
                // Inside the left half, just above the notch.
                const double yn = ya + 0.68 * (a.y1 - ya);
                px_ = cx - 0.15 * std::min(ew / 2, 0.32 * eh);
                py_ = yn - 0.1 * (yn - ya);
                break;
            }
            case map::NorthArrowStyle::Triangle:
                py_ = (ya + 2 * a.y1) / 3;
                break;
            case map::NorthArrowStyle::Compass:
            case map::NorthArrowStyle::Star: {
                // West of the north arm, a third of the way up.
                const double yc = (ya + a.y1) / 2;
                const double big = std::min(ew / 2, (a.y1 - ya) / 2);
                px_ = cx - 0.2 * big / 3;
                py_ = yc - big / 3;
                break;
            }
        }
        EXPECT_TRUE(ek_is(ek_at(page, px_, py_), kEkRed, 4)) << "arrow " << k;
        // And its letter above.
        EXPECT_TRUE(ek_ink_in(page, cx - lt / 3, a.y0 + lt / 4, cx + lt / 3, a.y0 + 3 * lt / 4))
            << "arrow " << k;
    }

    // The chart of the zones: the largest value (90, a town) first, full
    // length, down to the quarry's 1: the whole shapefile, not only the
    // features of the frame's view.
    const PixelRect chart = ek_rect(fx.element(11), ppm);
    {
        const double values[] = {90, 80, 70, 60, 50, 40, 30, 20, 10, 5, 1};
        const double lw = 0.32 * chart.width();
        const double yt = chart.y0 + 15.96 * r;
        const double sh = std::min((chart.y1 - yt) / 11, 18 * r);
        for (int j = 0; j < 11; ++j) {
            const double w = std::max((chart.width() - lw - 4) * values[j] / 90.0, 1.0);
            const double y = yt + (j + 0.5) * sh;
            EXPECT_TRUE(ek_is(ek_at(page, chart.x0 + lw + w / 2, y), Color::rgb(0x3B, 0x82, 0xC4)))
                << "bar " << j;
            EXPECT_TRUE(ek_is(ek_at(page, chart.x0 + lw + w + 2 * r, y), kEkWhite)) << "bar " << j;
        }
    }
    // The legend lists the three classes the frame shows, not the marsh nor
    // the catch-all, whose features lie outside it.
    const PixelRect legend = ek_rect(fx.element(2), ppm);
    {
        const auto has = [&](Color c) {
            for (double y = legend.y0; y < legend.y1; ++y)
                for (double x = legend.x0; x < legend.x1; ++x)
                    if (ek_is(ek_at(page, x, y), c, 1)) return true;
            return false;
        };
        for (const EkClass& c : kEkClasses) EXPECT_TRUE(has(c.fill)) << c.value;
        EXPECT_FALSE(has(kEkMarsh.fill));
        EXPECT_FALSE(has(kEkOther));
    }

    // The grid: DMS labels on the left edge for the parallels 1°S, 0° and
    // 1°N and on the bottom edge for the meridians 2°W ... 2°E, dark text
    // on its white halo; none on the top edge.
    {
        const map::Camera camera = view->camera();
        const double left = std::round(frame.x0), top = std::round(frame.y0);
        const double s = 10.64 * r;
        const auto at = [&](double lon, double lat) {
            const auto m = fx.maps[0].project_lon_lat(lon, lat);
            EXPECT_TRUE(m);
            const auto v = camera.map_to_view(m->x, m->y, view->width_px, view->height_px);
            EXPECT_TRUE(v);
            return v ? geom::Coord{left + v->x * r, top + v->y * r} : geom::Coord{};
        };
        // Dark text and its white halo in a box, away from the grid line
        // through it (a parallel at `line_y`, a meridian at `line_x`).
        const auto dark_and_halo = [&](double x0, double y0, double x1, double y1,
                                       std::optional<double> line_x, std::optional<double> line_y) {
            bool dark = false, halo = false;
            for (double y = std::floor(y0); y <= y1; ++y)
                for (double x = std::floor(x0); x <= x1; ++x) {
                    if (line_x && std::abs(x + 0.5 - *line_x) < 1.5 * r) continue;
                    if (line_y && std::abs(y + 0.5 - *line_y) < 1.5 * r) continue;
                    const PremulPixel p = ek_at(page, x, y);
                    // Small text at 96 dpi seldom covers a whole pixel.
                    dark = dark || std::max({p.r, p.g, p.b}) < 120;
                    halo = halo || std::min({p.r, p.g, p.b}) > 200;
                }
            return dark && halo;
        };
        for (const double lat : {-1.0, 0.0, 1.0}) {
            const geom::Coord c = at(0, lat);
            EXPECT_TRUE(dark_and_halo(left + 3 * r, c.y - 0.4 * s, left + 3 * r + 2 * s,
                                      c.y + 0.4 * s, std::nullopt, c.y))
                << "parallel " << lat;
        }
        const double bottom = top + frame.height();
        for (const double lon : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
            const geom::Coord c = at(lon, 0);
            EXPECT_TRUE(dark_and_halo(c.x - s, bottom - 3 * r - 0.8 * s, c.x + s, bottom - 3 * r,
                                      c.x, std::nullopt))
                << "meridian " << lon;
        }
        // The top edge shows the DEM's dark end with no halo on it (2°W and
        // 2°E are left out: there the DEM ends on the white page).
        for (const double lon : {-1.0, 0.0, 1.0}) {
            const geom::Coord t = at(lon, 0);
            EXPECT_FALSE(dark_and_halo(t.x - s, top + 3 * r, t.x + s, top + 3 * r + 0.8 * s, t.x,
                                       std::nullopt))
                << "top " << lon;
        }
    }

    // The chart whose frame is gone: the grey placeholder.
    const PixelRect gone = ek_rect(fx.element(13), ppm);
    EXPECT_TRUE(
        ek_is(ek_at(page, gone.x0 + 4 * r, gone.y0 + 4 * r), Color::rgb(0xF0, 0xF1, 0xF3), 1));
    EXPECT_TRUE(
        ek_is(ek_at(page, gone.x1 - 4 * r, gone.y1 - 4 * r), Color::rgb(0xF0, 0xF1, 0xF3), 1));

    // The table: the header band, the file's eleven rows, bands on the odd
    // ones.
    const PixelRect table = ek_rect(fx.element(12), ppm);
    {
        const TableGrid g = table_grid(table, r, 2, 11, 12);
        EXPECT_EQ(g.rows, 11u);
        const double right = table.x0 + g.cw * static_cast<double>(g.columns) - 3 * r;
        EXPECT_TRUE(
            ek_is(ek_at(page, right, table.y0 + g.rh / 2), Color::rgb(0xE4, 0xE8, 0xEE), 1));
        for (std::size_t i = 0; i < g.rows; ++i) {
            const double y = table.y0 + g.rh * (static_cast<double>(i) + 1.5);
            EXPECT_TRUE(ek_is(ek_at(page, right, y),
                              i % 2 == 1 ? Color::rgb(0xF5, 0xF6, 0xF8) : kEkWhite, 1))
                << "row " << i;
        }
    }

    // The colour bar of the DEM: the ramp's middle colour in the middle of the bar.
    const PixelRect bar = ek_rect(fx.element(3), ppm);
    {
        const auto key = fx.maps[0].layers[1].raster->color_key();
        ASSERT_TRUE(key);
        const std::vector<Color> colors = colorbar_colors(*key);
        ASSERT_FALSE(colors.empty());
        const double th = bar.height() - 12.768 * r - 4 * r;
        const PremulPixel mid = ek_at(page, (bar.x0 + bar.x1) / 2, bar.y0 + th / 2);
        // Nearest to one of the ramp's middle colours. At 96 dpi a cell is
        // under two pixels wide, so the seams let a little of the page through.
        std::size_t best = 0;
        int distance = 1 << 30;
        for (std::size_t i = 0; i < colors.size(); ++i) {
            const int d = std::abs(int{mid.r} - colors[i].r) + std::abs(int{mid.g} - colors[i].g) +
                          std::abs(int{mid.b} - colors[i].b);
            if (d < distance) {
                distance = d;
                best = i;
            }
        }
        const std::size_t k = colors.size() / 2;
        EXPECT_LE(std::max(best, k) - std::min(best, k), 8u) << best;
        EXPECT_LE(distance, 24) << int{mid.r} << "," << int{mid.g} << "," << int{mid.b};
    }
}

TEST(LayoutEveryKind, A4PageDrawsEveryKindAt96And300Dpi) {
    EkFixture fx;
    ek_check_page(fx, 96);
    ek_check_page(fx, 300);
}

}  // namespace every_kind_test
}  // namespace orvella::render::layout
