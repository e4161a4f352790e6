// Legends: which layers and classes a legend lists for what its frame
// shows (in-memory layers on what they hold, shapefiles walked for the
// frame's view and checked against GDAL's own reading of the file), the
// entries, the patches, the drawn rows and a legend's natural size.
#include "render/layout/legend.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "data/shp/source.hpp"
#include "data/shp/write.hpp"
#include "gdal_fixtures.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/frame/vector_test_support.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/layout_test_elements.hpp"
#include "render/layout/page.hpp"
#include "render/text/measure.hpp"
#include "render/view/view.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::render::legend {

using orvella::tests::layout_elements::placed_element;
namespace {

using geom::GeometryType;
using map::Color;
using vector_test_support::symbol_of;

const PremulPixel kLgWhite{255, 255, 255, 255};

map::Symbol lg_point(Color c, float size = 10) {
    return symbol_of(c, c, 1, size);
}

// A Unique Values renderer on `field` with one class per value, each its
// own colour (see `lg_class_color`).
map::Renderer lg_unique(std::string field, const std::vector<std::string>& values,
                        GeometryType geometry = GeometryType::Point);

Color lg_class_color(std::size_t i) {
    return Color::rgb(static_cast<std::uint8_t>(20 + 9 * i), static_cast<std::uint8_t>(230 - 7 * i),
                      static_cast<std::uint8_t>((60 + 37 * i) % 256));
}

map::Renderer lg_unique(std::string field, const std::vector<std::string>& values,
                        GeometryType geometry) {
    map::Renderer::Unique u;
    u.field = std::move(field);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Color c = lg_class_color(i);
        u.classes.push_back(
            {values[i], geometry == GeometryType::Point ? lg_point(c) : symbol_of(c, c, 1)});
    }
    u.other = lg_point(Color::rgb(0xB0, 0xB0, 0xB0));
    return map::Renderer(std::move(u));
}

// An in-memory point layer with one text field "kind" and a point per value.
map::Layer lg_points(std::uint32_t id, std::string name, const std::vector<std::string>& values) {
    data::Dataset ds(name, GeometryType::Point, {data::Field::make("kind", data::FieldType::Text)});
    for (std::size_t i = 0; i < values.size(); ++i)
        ds.push_feature(geom::Geometry(geom::MultiPoint{{{double(i), double(i)}}}),
                        {data::Value::text(values[i])});
    map::Layer l = map::Layer::from_dataset(id, std::move(ds));
    l.name = std::move(name);
    return l;
}

map::Map lg_map() {
    map::Map m("World");
    m.basemap = map::Basemap::Blank;
    m.graticule = false;
    return m;
}

std::vector<std::uint32_t> lg_ids(const std::vector<LayerLegend>& list) {
    std::vector<std::uint32_t> out;
    for (const LayerLegend& l : list) out.push_back(l.layer);
    return out;
}

std::vector<std::string> lg_labels(const std::vector<map::LegendRow>& rows) {
    std::vector<std::string> out;
    for (const map::LegendRow& r : rows) out.push_back(r.label);
    return out;
}

const geom::Extent kLgWorld{-180, -85, 180, 85};

TEST(LegendSelection, OnlyShownVectorLayersAreListed) {
    const double s = 1e6;
    map::Map m = lg_map();
    m.layers.push_back(lg_points(1, "shown", {"a"}));
    m.layers.push_back(lg_points(2, "hidden", {"a"}));
    m.layers[1].visible = false;
    m.layers.push_back(lg_points(3, "in hidden group", {"a"}));
    m.layers.push_back(lg_points(4, "in small-scale group", {"a"}));
    m.layers.push_back(lg_points(5, "below its min scale", {"a"}));
    m.layers[4].min_scale = 5e5;  // shown only when zoomed in beyond 1:500,000
    m.layers.push_back(lg_points(6, "above its max scale", {"a"}));
    m.layers[5].max_scale = 2e6;
    m.layers.push_back(lg_points(7, "graphics", {"a"}));
    m.layers[6].graphics = true;
    m.layers.push_back(lg_points(8, "raster", {"a"}));
    m.layers[7].raster = map::RasterLayer{};
    m.layers.push_back(lg_points(9, "empty", {}));
    m.layers.push_back(lg_points(10, "filtered out", {"a", "b"}));
    ASSERT_TRUE(m.layers[9].set_definition_query("kind = 'z'"));
    m.layers.push_back(lg_points(11, "in range", {"a"}));
    m.layers[10].min_scale = 2e6;
    m.layers[10].max_scale = 5e5;
    m.groups.push_back({100, "off", false, true, 0.0f, std::nullopt, std::nullopt, {3}});
    m.groups.push_back({101, "far", true, true, 0.0f, 5e5, std::nullopt, {4}});

    EXPECT_EQ(layout::legend_layer_positions(m, s), (std::vector<std::uint64_t>{0, 8, 9, 10}));
    auto classes = visible_classes(m, s, kLgWorld);
    ASSERT_TRUE(classes);
    EXPECT_EQ(lg_ids(*classes), (std::vector<std::uint32_t>{1, 11}));

    // Listing every class still leaves out what never shows.
    std::vector<std::string> names;
    for (const LegendEntry& e : entries(m, nullptr, {}, false)) names.push_back(e.text);
    EXPECT_EQ(names, (std::vector<std::string>{"shown", "in small-scale group",
                                               "below its min scale", "above its max scale",
                                               "empty", "filtered out", "in range"}));
}

TEST(LegendSelection, UniqueValuesListTheClassesMetAndTheCatchAllWhenNeeded) {
    struct Case {
        std::vector<std::string> values;
        bool hide_catch_all;
        std::vector<std::string> rows;
    };
    const std::string other = "<all other values>";
    const Case cases[] = {
        {{"B", "B"}, false, {"B"}},
        {{"B", "D", "B"}, false, {"B", other}},
        {{"B", "D"}, true, {"B"}},
        {{"C", "A"}, false, {"A", "C"}},
    };
    for (const Case& c : cases) {
        map::Map m = lg_map();
        m.layers.push_back(lg_points(1, "kinds", c.values));
        m.layers[0].renderer = lg_unique("kind", {"A", "B", "C"});
        if (c.hide_catch_all) {
            auto& u = std::get<map::Renderer::Unique>(m.layers[0].renderer.kind);
            u.other.fill = Color::rgba(0, 0, 0, 0);
            u.other.stroke = Color::rgba(0, 0, 0, 0);
        }
        auto classes = visible_classes(m, 1e6, kLgWorld);
        ASSERT_TRUE(classes);
        ASSERT_EQ(classes->size(), 1u);
        EXPECT_EQ(lg_labels((*classes)[0].rows), c.rows) << c.values.size();
    }
}

TEST(LegendEntries, HeadingsRowsExclusionsAndTheCatchAll) {
    map::Map m = lg_map();
    m.layers.push_back(lg_points(1, "Roads", {"a"}));
    m.layers[0].renderer = map::Renderer(map::Renderer::Single{lg_point(Color::rgb(9, 9, 9))});
    m.layers.push_back(lg_points(2, "Kinds", {"A", "Q"}));
    m.layers[1].renderer = lg_unique("kind", {"A", "B"});
    m.layers.push_back(lg_points(3, "Only others", {"Q"}));
    m.layers[2].renderer = lg_unique("kind", {"A"});
    auto classes = visible_classes(m, 1e6, kLgWorld);
    ASSERT_TRUE(classes);

    const auto texts = [](const std::vector<LegendEntry>& list) {
        std::vector<std::string> out;
        for (const LegendEntry& e : list)
            out.push_back(std::to_string(static_cast<int>(e.kind)) + ":" + e.text);
        return out;
    };
    EXPECT_EQ(texts(entries(m, &*classes, {}, false)),
              (std::vector<std::string>{"0:Roads", "1:Kinds", "2:A", "2:<all other values>",
                                        "1:Only others", "2:<all other values>"}));
    // Leaving the catch-all out drops the layer listed by it alone; names
    // are excluded whatever their case.
    const std::vector<std::string> exclude = {"ROADS"};
    EXPECT_EQ(texts(entries(m, &*classes, exclude, true)),
              (std::vector<std::string>{"1:Kinds", "2:A"}));
    // Every class of every layer.
    EXPECT_EQ(
        texts(entries(m, nullptr, {}, true)),
        (std::vector<std::string>{"0:Roads", "1:Kinds", "2:A", "2:B", "1:Only others", "2:A"}));
    // A Unique Values layer the frame shows nothing of lists nothing.
    const std::vector<LayerLegend> none;
    EXPECT_TRUE(entries(m, &none, {}, false).empty());
    // A class row carries its symbol and the layer's geometry.
    const auto list = entries(m, &*classes, {}, false);
    EXPECT_EQ(list[2].symbol.fill, lg_class_color(0));
    EXPECT_EQ(list[2].geometry, GeometryType::Point);
    EXPECT_EQ(list[0].symbol, m.layers[0].renderer.default_symbol());
}

TEST(LegendNaturalSize, RowsOfFifteenPixelsAndTheWidestEntry) {
    map::Map m = lg_map();
    m.layers.push_back(lg_points(1, "Kinds", {"A"}));
    m.layers[0].renderer = lg_unique("kind", {"A", "A much longer label"});
    // Shown: the heading and class A.
    auto shown = natural_size(m, 1e6, kLgWorld, false, false, {});
    ASSERT_TRUE(shown);
    EXPECT_DOUBLE_EQ(shown->height_mm, 2 * 15 * 0.26458333333333334);
    const double a = text::width_cached("A", 8.5f, 0) + 28.0f;
    const double heading = text::width_cached("Kinds", 9.0f, 1);
    EXPECT_DOUBLE_EQ(shown->width_mm, std::max(a, heading) * 0.26458333333333334);
    // Every class (the catch-all left out): three entries.
    auto all = natural_size(m, 1e6, kLgWorld, true, true, {});
    ASSERT_TRUE(all);
    EXPECT_DOUBLE_EQ(all->height_mm, 11.90625);
    EXPECT_DOUBLE_EQ(all->width_mm, (text::width_cached("A much longer label", 8.5f, 0) + 28.0f) *
                                        0.26458333333333334);
    // Nothing listed: nothing measured.
    const std::vector<std::string> exclude = {"kinds"};
    auto empty = natural_size(m, 1e6, kLgWorld, true, false, exclude);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->width_mm, 0.0);
    EXPECT_EQ(empty->height_mm, 0.0);
}

// ---- patches ----

Pixmap lg_white(std::uint32_t w, std::uint32_t h) {
    Pixmap p = *Pixmap::create(w, h);
    p.fill(Color::rgb(255, 255, 255));
    return p;
}

bool lg_is(PremulPixel p, Color c, int tolerance = 3) {
    return std::abs(int(p.r) - c.r) <= tolerance && std::abs(int(p.g) - c.g) <= tolerance &&
           std::abs(int(p.b) - c.b) <= tolerance && p.a == 255;
}

TEST(LegendPatch, PointRadiusIsHeldWithinTheRow) {
    const Color red = Color::rgb(255, 0, 0);
    struct Case {
        float size;
        double r;
        double radius;  // expected
    };
    // Size 40 in a 15 r row: 7.5 r - 1. Size 2: at least 1.5 r.
    const Case cases[] = {{40, 1, 6.5}, {40, 4, 29}, {2, 4, 6}, {10, 1, 5}};
    for (const Case& c : cases) {
        const double w = 16 * c.r, h = 15 * c.r;
        Pixmap p = lg_white(static_cast<std::uint32_t>(w + 20), static_cast<std::uint32_t>(h + 20));
        map::Symbol s = symbol_of(red, red, 0.5f, c.size);
        draw_patch(p, 10, 10, static_cast<float>(w), static_cast<float>(h), GeometryType::Point, s,
                   c.r);
        const double cx = 10 + w / 2, cy = 10 + h / 2;
        // Stroke half width r / 4 beyond the radius; probe a pixel well in
        // and one just past the edge, along the row.
        const auto at = [&](double dx) {
            return p.pixel(static_cast<std::uint32_t>(cx + dx), static_cast<std::uint32_t>(cy));
        };
        EXPECT_TRUE(lg_is(at(c.radius - 1.5), red)) << c.size << " " << c.r;
        EXPECT_EQ(at(c.radius + c.r * 0.25 + 1.5), kLgWhite) << c.size << " " << c.r;
        EXPECT_EQ(at(-c.radius - c.r * 0.25 - 2.5), kLgWhite) << c.size << " " << c.r;
    }
}

TEST(LegendPatch, LinesAndPolygons) {
    const Color blue = Color::rgb(0, 0, 255);
    const Color green = Color::rgb(0, 200, 0);
    Pixmap p = lg_white(40, 40);
    // A polygon: the middle three fifths of the box.
    draw_patch(p, 4, 4, 16, 15, GeometryType::Polygon, symbol_of(green, blue, 1), 1.0);
    EXPECT_TRUE(lg_is(p.pixel(12, 11), green));
    EXPECT_EQ(p.pixel(12, 5), kLgWhite);   // above y + 0.2 h
    EXPECT_EQ(p.pixel(12, 17), kLgWhite);  // below y + 0.8 h
    // A line through (x, y + 0.7 h), (x + 0.4 w, y + 0.3 h), (x + w, y + 0.6 h):
    // at r = 2 it is 4 pixels wide at least.
    Pixmap q = lg_white(60, 60);
    draw_patch(q, 10, 10, 32, 30, GeometryType::Polyline, symbol_of(green, blue, 0), 2.0);
    EXPECT_TRUE(lg_is(q.pixel(static_cast<std::uint32_t>(10 + 0.4 * 32), 19), blue, 40));
    EXPECT_EQ(q.pixel(12, 12), kLgWhite);
}

// ---- the element on a page ----

map::ElementKind::MapFrame lg_frame_of(double scale, double lon, double lat) {
    map::ElementKind::MapFrame f;
    f.map = "World";
    f.scale = scale;
    f.center = {lon, lat};
    return f;
}

map::ElementKind::Legend lg_legend_of(std::uint32_t frame, std::string title, bool all = false) {
    map::ElementKind::Legend l;
    l.frame = frame;
    l.title = std::move(title);
    l.all_classes = all;
    return l;
}

layout::PageDrawing lg_draw(const map::Layout& layout, std::span<map::Map> maps) {
    const layout::PagePixels px = layout::page_pixel_scale(layout.width, layout.height, 96);
    return layout::draw_page(layout, maps, layout::PageInfo{}, px.px_per_mm,
                             layout::PageClip{px.width, px.height, 0, 0}, std::nullopt);
}

// The centre of the patch of the class row drawn at `row` (0 the first row
// under the title) of a legend whose element's top-left is (x0, y0), r = 1.
std::pair<std::uint32_t, std::uint32_t> lg_patch_centre(double x0_mm, double y0_mm, bool title,
                                                        int row) {
    const double x0 = static_cast<float>(x0_mm * layout::kPxPerMm);
    const double y0 = static_cast<float>(y0_mm * layout::kPxPerMm);
    const double top = title ? y0 + 19.5 : y0;
    return {static_cast<std::uint32_t>(x0 + 6 + 8),
            static_cast<std::uint32_t>(top + 15 * row + 7.5)};
}

TEST(LegendElement, StopsAtTheLastRowThatFits) {
    std::vector<map::Map> maps;
    maps.push_back(lg_map());
    maps[0].layers.push_back(lg_points(1, "Kinds", {"A", "B", "C"}));
    maps[0].layers[0].renderer = lg_unique("kind", {"A", "B", "C"}, GeometryType::Polygon);
    maps[0].layers[0].dataset.geometry_type = GeometryType::Polygon;
    // Rows of 15 layout pixels below a 19.5-pixel title: the heading and
    // two class rows fit 65 pixels, the third class row does not.
    const double height_mm = (19.5 + 3 * 15 + 5) / layout::kPxPerMm;
    map::Layout layout;
    layout.width = 120;
    layout.height = 100;
    layout.elements.push_back(placed_element(1, 0, 0, 60, 60, lg_frame_of(1e7, 0, 0)));
    layout.elements.back().visible = false;
    layout.elements.push_back(placed_element(2, 70, 10, 40, height_mm, lg_legend_of(1, "Legend")));
    auto page = lg_draw(layout, maps);
    ASSERT_TRUE(page);
    for (int row = 1; row <= 3; ++row) {
        const auto [x, y] = lg_patch_centre(70, 10, true, row);
        if (row < 3)
            EXPECT_TRUE(lg_is(page->pixel(x, y), lg_class_color(row - 1))) << row;
        else
            EXPECT_EQ(page->pixel(x, y), kLgWhite);
    }

    // Shorter than 34.5 layout pixels: the title alone.
    layout.elements[1].h = 34 / layout::kPxPerMm;
    auto short_page = lg_draw(layout, maps);
    ASSERT_TRUE(short_page);
    const auto [x, y] = lg_patch_centre(70, 10, true, 1);
    EXPECT_EQ(short_page->pixel(x, y), kLgWhite);
    const auto x0 = static_cast<std::uint32_t>(70 * layout::kPxPerMm);
    const auto y0 = static_cast<std::uint32_t>(10 * layout::kPxPerMm);
    bool title_ink = false, heading_ink = false;
    for (std::uint32_t dy = 0; dy < 15; ++dy)
        for (std::uint32_t dx = 0; dx < 40; ++dx) {
            title_ink |= short_page->pixel(x0 + dx, y0 + dy) != kLgWhite;
            heading_ink |= short_page->pixel(x0 + dx, y0 + 20 + dy) != kLgWhite;
        }
    EXPECT_TRUE(title_ink);
    EXPECT_FALSE(heading_ink);

    // A legend whose frame is missing draws nothing.
    layout.elements[1].h = height_mm;
    layout.elements[1].kind = lg_legend_of(9, "Legend");
    auto missing = lg_draw(layout, maps);
    ASSERT_TRUE(missing);
    for (std::uint32_t dy = 0; dy < 60; ++dy)
        for (std::uint32_t dx = 0; dx < 60; ++dx)
            ASSERT_EQ(missing->pixel(x0 + dx, y0 + dy), kLgWhite);
}

// ---- shapefiles read in place ----

// The index cache of the shapefile reader kept in a private folder of the
// test's own.
struct LgShpCache {
    tests::TempDir dir;
    std::optional<tests::ScopedEnv> env;
    LgShpCache() {
        const auto folder = dir.dir / "index";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        env.emplace("ORVELLA_SHP_CACHE", folder.string());
    }
};

// A streamed layer over the shapefile at `path`.
map::Layer lg_streamed(std::uint32_t id, const std::filesystem::path& path, std::string name) {
    auto opened = data::shp::open_source(path, name, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<data::FeatureProvider>>(opened));
    map::SourceLayer source;
    source.path = path.string();
    if (auto* p = std::get_if<std::unique_ptr<data::FeatureProvider>>(&opened))
        source.handle = std::shared_ptr<data::FeatureProvider>(std::move(*p));
    map::Layer l = map::Layer::from_source(std::move(source), id);
    l.name = std::move(name);
    return l;
}

// Writes `dataset` as a shapefile set named `stem` in `dir`.
std::filesystem::path lg_write_small(const std::filesystem::path& dir, const std::string& stem,
                                     const data::Dataset& dataset) {
    auto written = data::shp::write_dataset(dataset, data::Crs::lonlat());
    EXPECT_TRUE(written);
    if (!written) return {};
    for (const auto& piece : written->files) {
        std::ofstream out(dir / (stem + "." + piece.ext), std::ios::binary);
        out.write(reinterpret_cast<const char*>(piece.bytes.data()),
                  static_cast<std::streamsize>(piece.bytes.size()));
    }
    return dir / (stem + ".shp");
}

data::Dataset lg_small_points(const std::string& field, const std::vector<std::string>& values) {
    data::Dataset ds("pts", GeometryType::Point, {data::Field::make(field, data::FieldType::Text)});
    for (std::size_t i = 0; i < values.size(); ++i)
        ds.push_feature(geom::Geometry(geom::MultiPoint{{{double(i), double(i) / 2}}}),
                        {data::Value::text(values[i])});
    return ds;
}

TEST(LegendSelection, ShapefileFieldsMatchWhateverTheirCaseAndAMissingFieldMeetsTheCatchAll) {
    LgShpCache cache;
    const auto shp =
        lg_write_small(cache.dir.dir, "kinds", lg_small_points("KIND", {"B", "B", "C"}));
    map::Map m = lg_map();
    m.layers.push_back(lg_streamed(1, shp, "kinds"));
    ASSERT_TRUE(m.layers[0].source->chunked_provider());
    m.layers[0].renderer = lg_unique("kind", {"A", "B", "C"});
    auto classes = visible_classes(m, 1e6, kLgWorld);
    ASSERT_TRUE(classes);
    ASSERT_EQ(classes->size(), 1u);
    EXPECT_EQ(lg_labels((*classes)[0].rows), (std::vector<std::string>{"B", "C"}));

    // Only the features meeting the view count.
    auto near_origin = visible_classes(m, 1e6, geom::Extent{-0.5, -0.5, 0.5, 0.25});
    ASSERT_TRUE(near_origin);
    ASSERT_EQ(near_origin->size(), 1u);
    EXPECT_EQ(lg_labels((*near_origin)[0].rows), (std::vector<std::string>{"B"}));
    auto nowhere = visible_classes(m, 1e6, geom::Extent{50, 50, 60, 60});
    ASSERT_TRUE(nowhere);
    EXPECT_TRUE(nowhere->empty());

    // A definition query applies to the walked features too.
    ASSERT_TRUE(m.layers[0].set_definition_query("KIND = 'C'"));
    auto filtered = visible_classes(m, 1e6, kLgWorld);
    ASSERT_TRUE(filtered);
    ASSERT_EQ(filtered->size(), 1u);
    EXPECT_EQ(lg_labels((*filtered)[0].rows), (std::vector<std::string>{"C"}));
    ASSERT_TRUE(m.layers[0].set_definition_query(std::nullopt));

    // A renderer field the file does not have: one feature without an
    // attribute, which only the catch-all takes.
    m.layers[0].renderer = lg_unique("colour", {"A", "B", "C"});
    map::Layer copy = m.layers[0];
    copy.source.reset();
    ClassCollector state = class_collector(m.layers[0], copy, 1e6);
    EXPECT_FALSE(state.field);
    auto all = data::shp::open_source(shp, "kinds", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<data::FeatureProvider>>(all));
    auto read = std::get<std::unique_ptr<data::FeatureProvider>>(all)->query(
        data::FeatureQuery{std::nullopt, 1000});
    ASSERT_TRUE(std::holds_alternative<data::FeatureQueryResult>(read));
    EXPECT_FALSE(
        collect_chunk(state, std::move(std::get<data::FeatureQueryResult>(read).features)));
    ASSERT_EQ(state.met.feature_count(), 1u);
    EXPECT_TRUE(state.met.fields.empty());
    EXPECT_TRUE(state.met.features()[0].attrs.empty());
    EXPECT_FALSE(state.met.features()[0].geometry);
    EXPECT_TRUE(state.any_shown);
    EXPECT_EQ(copy.dataset.feature_count(), 0u);  // the chunk is not kept

    auto missing = visible_classes(m, 1e6, kLgWorld);
    ASSERT_TRUE(missing);
    ASSERT_EQ(missing->size(), 1u);
    EXPECT_EQ(lg_labels((*missing)[0].rows), (std::vector<std::string>{"<all other values>"}));

    // A single symbol: listed with no rows, drawn as the layer's own symbol.
    m.layers[0].renderer = map::Renderer(map::Renderer::Single{lg_point(Color::rgb(1, 2, 3))});
    auto single = visible_classes(m, 1e6, kLgWorld);
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_TRUE((*single)[0].rows.empty());
    const auto list = entries(m, &*single, {}, true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, LegendEntry::Kind::LayerSymbol);
    EXPECT_EQ(list[0].text, "kinds");
}

TEST(LegendSelection, AnUnreadableShapefileFailsThePageWithItsNameAndError) {
    // The set loses a file after it was opened: its .shp, its .dbf, or the
    // .shp turns into a folder.
    for (const std::string damage : {"shp gone", "dbf gone", "shp a folder"}) {
        LgShpCache cache;
        std::vector<std::string> values;
        for (int i = 0; i < 200; ++i) values.push_back(i % 2 ? "A" : "B");
        const auto shp = lg_write_small(cache.dir.dir, "broken", lg_small_points("kind", values));
        std::vector<map::Map> maps;
        maps.push_back(lg_map());
        maps[0].layers.push_back(lg_points(1, "Before", {"A"}));
        maps[0].layers.push_back(lg_streamed(2, shp, "Broken roads"));
        maps[0].layers[1].renderer = lg_unique("kind", {"A", "B"});
        maps[0].layers.push_back(lg_points(3, "After", {"A"}));

        map::Layout layout;
        layout.width = 120;
        layout.height = 100;
        layout.elements.push_back(placed_element(1, 0, 0, 60, 60, lg_frame_of(5e7, 50, 25)));
        layout.elements.push_back(placed_element(2, 70, 10, 40, 60, lg_legend_of(1, "Legend")));
        {
            auto page = lg_draw(layout, maps);
            ASSERT_TRUE(page) << page.error().layer << ": " << page.error().error;
        }

        auto dbf = shp;
        dbf.replace_extension(".dbf");
        if (damage == "dbf gone") {
            std::filesystem::remove(dbf);
        } else {
            std::filesystem::remove(shp);
            if (damage == "shp a folder") std::filesystem::create_directory(shp);
        }
        auto classes = visible_classes(maps[0], 5e7, kLgWorld);
        ASSERT_FALSE(classes) << damage;
        EXPECT_EQ(classes.error().layer, 2u);
        EXPECT_EQ(classes.error().name, "Broken roads");
        EXPECT_FALSE(classes.error().error.empty());
        EXPECT_EQ(maps[0].layers[1].source->last_error, classes.error().error);

        maps[0].layers[1].source->last_error.reset();
        auto page = lg_draw(layout, maps);
        ASSERT_FALSE(page) << damage;
        EXPECT_EQ(page.error().kind, layout::PageFailure::Kind::LayerUnreadable);
        EXPECT_EQ(page.error().layer, "Broken roads");
        ASSERT_TRUE(maps[0].layers[1].source->last_error);
        EXPECT_EQ(page.error().error, *maps[0].layers[1].source->last_error);
        if (damage != "shp a folder") {
            EXPECT_NE(page.error().error.find("No such file or directory"), std::string::npos)
                << page.error().error;
        }
        // Nor can the legend be measured: nothing to place it by.
        EXPECT_FALSE(natural_size(maps[0], 5e7, kLgWorld, false, false, {}));
        EXPECT_TRUE(natural_size(maps[0], 5e7, kLgWorld, true, false, {}));

        // A layer the legend can't list is not read: hidden, the page is drawn.
        maps[0].layers[1].visible = false;
        auto hidden = lg_draw(layout, maps);
        EXPECT_TRUE(hidden) << damage;
    }
}

// ---- a large shapefile, checked against GDAL ----

void lg_put_be32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void lg_put_le32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void lg_put_f64(std::vector<std::uint8_t>& out, std::size_t at, double v) {
    std::memcpy(&out[at], &v, 8);  // little-endian machine, as the format is
}

// A point shapefile set (.shp, .shx, .dbf with one text column of `width`
// bytes, .prj) written record by record: `point(i)` gives the i-th
// point and its text. Nothing of it is held but one buffer per file.
template <class F>
std::filesystem::path lg_write_points(const std::filesystem::path& dir, const std::string& stem,
                                      const std::string& column, std::uint8_t width,
                                      std::uint32_t count, F&& point) {
    constexpr std::size_t kRecord = 28;  // 8-byte header + type + x + y
    std::vector<std::uint8_t> shp(100 + kRecord * std::size_t{count}, 0);
    std::vector<std::uint8_t> shx(100 + 8 * std::size_t{count}, 0);
    const std::size_t row = 1 + width;
    const std::size_t header = 32 + 32 + 1;
    std::vector<std::uint8_t> dbf(header + row * count + 1, ' ');
    double box[4] = {1e300, 1e300, -1e300, -1e300};
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto [x, y, text] = point(i);
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
        const std::size_t at = 100 + kRecord * std::size_t{i};
        lg_put_be32(shp, at, i + 1);
        lg_put_be32(shp, at + 4, 10);  // content length in 16-bit words
        lg_put_le32(shp, at + 8, 1);   // Point
        lg_put_f64(shp, at + 12, x);
        lg_put_f64(shp, at + 20, y);
        lg_put_be32(shx, 100 + 8 * std::size_t{i}, static_cast<std::uint32_t>(at / 2));
        lg_put_be32(shx, 104 + 8 * std::size_t{i}, 10);
        std::memcpy(&dbf[header + row * i + 1], text.data(),
                    std::min<std::size_t>(text.size(), width));
    }
    for (auto* file : {&shp, &shx}) {
        lg_put_be32(*file, 0, 9994);
        lg_put_be32(*file, 24, static_cast<std::uint32_t>(file->size() / 2));
        lg_put_le32(*file, 28, 1000);
        lg_put_le32(*file, 32, 1);
        for (int k = 0; k < 4; ++k) lg_put_f64(*file, 36 + 8 * k, box[k]);
    }
    std::fill(dbf.begin(), dbf.begin() + header, 0);
    dbf[0] = 0x03;
    dbf[1] = 126;  // 2026-12-21
    dbf[2] = 12;
    dbf[3] = 21;
    lg_put_le32(dbf, 4, count);
    dbf[8] = static_cast<std::uint8_t>(header);
    dbf[9] = static_cast<std::uint8_t>(header >> 8);
    dbf[10] = static_cast<std::uint8_t>(row);
    dbf[11] = static_cast<std::uint8_t>(row >> 8);
    std::memcpy(&dbf[32], column.data(), std::min<std::size_t>(column.size(), 10));
    dbf[32 + 11] = 'C';
    dbf[32 + 16] = width;
    dbf[64] = 0x0D;
    dbf.back() = 0x1A;
    const auto put = [&](const std::string& ext, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(dir / (stem + ext), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    put(".shp", shp);
    put(".shx", shx);
    put(".dbf", dbf);
    std::ofstream(dir / (stem + ".prj")) << data::shp::kLonLatPrj;
    return dir / (stem + ".shp");
}

// The distinct texts of `column` over the points of the file meeting the
// box (edges counting), as GDAL's SQLite dialect finds them.
std::expected<std::set<std::string>, std::string> lg_ogr_distinct(const std::string& path,
                                                                  const std::string& layer,
                                                                  const std::string& column,
                                                                  const geom::Extent& box) {
    char where[256];
    std::snprintf(where, sizeof where,
                  " WHERE MbrIntersects(GEOMETRY, BuildMbr(%.17g, %.17g, %.17g, %.17g))", box.min_x,
                  box.min_y, box.max_x, box.max_y);
    auto text =
        tests::run_gdal("ogrinfo", {"-ro", "-q", path, "-dialect", "SQLite", "-sql",
                                    "SELECT DISTINCT " + column + " FROM " + layer + where});
    if (!text) return std::unexpected(text.error());
    std::set<std::string> out;
    std::istringstream in(*text);
    const std::regex value("^  " + column + R"( \(String\) = (.*)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, value)) out.insert(m[1]);
    }
    return out;
}

// A small random number source of the test's own (the same points on every run).
struct LgRandom {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// No index cache the reader can use, so that it scans the record headers
// on each read instead of building an index of the whole file first: the
// cache folder and the fallback folder under the temporary folder are both
// files of the test's own folder.
struct LgNoShpCache {
    tests::TempDir dir;
    std::optional<tests::ScopedEnv> cache_env;
    std::optional<tests::ScopedEnv> tmp_env;
    LgNoShpCache() {
        dir.put("index", "not a folder");
        std::filesystem::create_directories(dir.dir / "tmp");
        dir.put("tmp/orvella-shp-index-" + std::to_string(::getuid()), "not a folder");
        cache_env.emplace("ORVELLA_SHP_CACHE", dir.at("index"));
        tmp_env.emplace("TMPDIR", dir.at("tmp"));
    }
};

TEST(LegendSelection, AFrameOverALargeShapefileListsWhatGdalFindsInItsView) {
    LgNoShpCache cache;
    // 2,000,000 points in 16 cells of 70 x 24 degrees, 10 and 6 degrees
    // apart; cell c holds the class "C{c}" and, every 97th point, the rare
    // class "R{c / 2}" shared by two cells.
    constexpr std::uint32_t kPoints = 2'000'000;
    LgRandom random;
    const auto shp =
        lg_write_points(cache.dir.dir, "places", "CLS", 4, kPoints, [&](std::uint32_t i) {
            const std::uint32_t cell = i % 16;
            const double x = -155 + 80.0 * (cell % 4) + 70 * random.next();
            const double y = -57 + 30.0 * (cell / 4) + 24 * random.next();
            char text[8];
            if (i % 97 == 0)
                std::snprintf(text, sizeof text, "R%u", cell / 2);
            else
                std::snprintf(text, sizeof text, "C%02u", cell);
            return std::tuple<double, double, std::string>{x, y, text};
        });

    // Every class but R4, which only the catch-all row shows.
    std::vector<std::string> classes;
    for (int c = 0; c < 16; ++c) classes.push_back((c < 10 ? "C0" : "C") + std::to_string(c));
    for (int r = 0; r < 8; ++r)
        if (r != 4) classes.push_back("R" + std::to_string(r));
    std::vector<map::Map> maps;
    maps.push_back(lg_map());
    maps[0].layers.push_back(lg_streamed(1, shp, "places"));
    ASSERT_TRUE(maps[0].layers[0].source->chunked_provider());
    maps[0].layers[0].renderer = lg_unique("cls", classes);

    // A frame around (-80, 0) over parts of four cells.
    map::Layout layout;
    layout.width = 180;
    layout.height = 160;
    layout.elements.push_back(placed_element(1, 5, 5, 100, 80, lg_frame_of(5e7, -80, 0)));
    layout.elements.push_back(placed_element(2, 110, 5, 65, 150, lg_legend_of(1, "")));

    // The view bounds the page drawing reads the classes for.
    const auto view = layout::frame_view(layout.elements[0], maps);
    ASSERT_TRUE(view);
    const RenderView rv = RenderView::of(view->camera(), view->width_px, view->height_px, 1.0);
    const geom::Extent bounds = view_lonlat_bounds(maps[0], rv);
    const double s = layout::frame_scale(maps[0], view->center_x, view->center_y, view->res);
    ASSERT_LT(bounds.min_x, -85);  // cuts the cells of columns 0 and 1, rows 1 and 2
    ASSERT_GT(bounds.max_x, -75);
    ASSERT_LT(bounds.min_y, -3);
    ASSERT_GT(bounds.max_y, 3);
    ASSERT_GT(bounds.min_y, -33);
    ASSERT_LT(bounds.max_y, 33);

    auto peer = lg_ogr_distinct(shp.string(), "places", "CLS", bounds);
    ASSERT_TRUE(peer) << peer.error();
    ASSERT_GE(peer->size(), 4u);
    ASSERT_LT(peer->size(), 12u);       // a part of the file's classes
    std::vector<std::string> expected;  // in the legend's order
    bool outside = false;
    for (const std::string& v : *peer) {
        if (std::find(classes.begin(), classes.end(), v) == classes.end())
            outside = true;
        else
            expected.push_back(v);
    }
    ASSERT_TRUE(outside);  // R4 is there
    std::vector<std::string> expected_rows = expected;
    expected_rows.push_back("<all other values>");

    auto listed = visible_classes(maps[0], s, bounds);
    ASSERT_TRUE(listed) << listed.error().error;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(lg_labels((*listed)[0].rows), expected_rows);

    // The drawn legend: the heading, then a patch in each class's colour,
    // in the same order, and nothing below.
    auto page = lg_draw(layout, maps);
    ASSERT_TRUE(page) << page.error().layer << ": " << page.error().error;
    for (std::size_t k = 0; k <= expected_rows.size(); ++k) {
        const auto [x, y] = lg_patch_centre(110, 5, false, static_cast<int>(k) + 1);
        if (k == expected_rows.size()) {
            EXPECT_EQ(page->pixel(x, y), kLgWhite);
            continue;
        }
        const auto at = std::find(classes.begin(), classes.end(), expected_rows[k]);
        const Color colour = at == classes.end() ? Color::rgb(0xB0, 0xB0, 0xB0)
                                                 : lg_class_color(at - classes.begin());
        EXPECT_TRUE(lg_is(page->pixel(x, y), colour)) << expected_rows[k];
    }

    // Every class with `all_classes`, the frame's view regardless (the
    // frame itself left undrawn this time).
    layout.elements[0].visible = false;
    layout.elements[1].kind = lg_legend_of(1, "", true);
    auto all_page = lg_draw(layout, maps);
    ASSERT_TRUE(all_page);
    std::vector<std::string> sorted = classes;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        const auto [x, y] = lg_patch_centre(110, 5, false, static_cast<int>(k) + 1);
        const auto at = std::find(classes.begin(), classes.end(), sorted[k]);
        EXPECT_TRUE(lg_is(all_page->pixel(x, y), lg_class_color(at - classes.begin())))
            << sorted[k];
    }
}

}  // namespace
}  // namespace orvella::render::legend
