// Longitude/latitude grids of map frames: the interval, lines and ticks by
// style, labels kept off the corners and off each other, their text
// (decimal comma, plain primes) and quarter-turned side labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/grid_internal.hpp"
#include "render/layout/page.hpp"
#include "render/text/draw.hpp"
#include "render/text/fonts.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::layout {
namespace {

// About 4 degrees of longitude across a 100 mm frame at the equator.
constexpr double kGrdScale = 4.45e6;
// The tests compute expected label widths and insets from this size, so it has to agree with the
// size the grid drawing gives its labels.
constexpr double kGrdLabelPt = 8.0;

// With a blank basemap and the graticule off, the red and dark pixels the tests look for in a
// frame come from the grid, apart from the frame's own border.
map::Map grd_map() {
    map::Map m("World");
    m.basemap = map::Basemap::Blank;
    m.graticule = false;
    return m;
}

// Pure red is what grd_red looks for, and it fails grd_dark, so lines and labels can be told apart
// by colour. Labels, edges, tick length and format stay at the Grid defaults. Several tests rely
// on those: a tick of 2 mm, and labels on the bottom and left edges.
map::Grid grd_grid(map::GridStyle style, double step) {
    map::Grid g;
    g.step = step;
    g.style = style;
    g.color = map::Color::rgb(255, 0, 0);
    g.width = 2.0;
    return g;
}

// A 120 x 80 mm page with one 100 x 60 mm frame at (10, 10) mm.
map::Layout grd_layout(const map::Grid& grid, double lon = 0.5, double lat = 0.0) {
    map::ElementKind::MapFrame f;
    // The name has to equal the one grd_map gives its map, as this is how the frame finds it.
    f.map = "World";
    f.scale = kGrdScale;
    // With the default centre of 0.5° the frame spans about -1.5° to 2.5° and, being 60 mm high,
    // about 1.2° to either side of the equator. A step of 1° then puts the meridians -1, 0, 1 and
    // 2 and the parallels -1, 0 and 1 inside, well away from the corners.
    f.center = {lon, lat};
    f.grid = grid;
    map::Element e;
    e.id = 1;
    e.x = 10;
    e.y = 10;
    e.w = 100;
    e.h = 60;
    e.kind = std::move(f);
    map::Layout layout;
    layout.width = 120;
    layout.height = 80;
    layout.elements.push_back(std::move(e));
    return layout;
}

// Draws the whole page, with the clip as large as the page and starting at 0, 0. The scale comes
// from the same page_pixel_scale call as in grd_frame, so the pixel positions worked out there
// hold for this drawing.
PageDrawing grd_draw(const map::Layout& layout, std::span<map::Map> maps, double dpi) {
    const PagePixels px = page_pixel_scale(layout.width, layout.height, dpi);
    return draw_page(layout, maps, PageInfo{}, px.px_per_mm, PageClip{px.width, px.height, 0, 0},
                     std::nullopt);
}

// Where the frame image lies on the page, and its pixel of a point.
struct GrdFrame {
    FrameView view;
    // Pixels of the drawn image per pixel of the view: the camera works in view pixels, and
    // everything measured on the page is multiplied by this.
    double rf = 1;
    double left = 0, top = 0;  // page pixel of the image's (0, 0)
    double w = 0, h = 0;       // image size

    // Projects the point, lets the camera turn it into view pixels and scales those by rf. The
    // result counts from the image's corner, not the page's; left and top are added later by the
    // pixel readers. Both optionals are dereferenced, so the point must be one the projection
    // accepts.
    geom::Coord at(const map::Map& map, double lon, double lat) const {
        const auto p = map.project_lon_lat(lon, lat);
        const auto v = view.camera().map_to_view(p->x, p->y, view.width_px, view.height_px);
        return {v->x * rf, v->y * rf};
    }
    // The label size in pixels of the drawn image. The expected insets and centre lines are given
    // as multiples of it.
    double s() const { return kGrdLabelPt * kPixelsPerPoint * rf; }
};

// Repeats the renderer's placement of the frame so that tests can predict pixels. The layout's
// first element must be a map frame whose map is in `maps`, since the view is dereferenced without
// a check.
GrdFrame grd_frame(const map::Layout& layout, std::span<const map::Map> maps, double dpi) {
    const double ppm = page_pixel_scale(layout.width, layout.height, dpi).px_per_mm;
    GrdFrame f;
    f.view = *frame_view(layout.elements[0], maps);
    f.rf = frame_drawn_ratio(ppm / kPxPerMm, f.view.width_px, f.view.height_px);
    // The product goes through float before it is rounded; a value close to half a pixel could
    // otherwise round to the other side and shift every later pixel check by one.
    f.left = std::round(static_cast<float>(layout.elements[0].x * ppm));
    f.top = std::round(static_cast<float>(layout.elements[0].y * ppm));
    f.w = std::round(f.view.width_px * f.rf);
    f.h = std::round(f.view.height_px * f.rf);
    return f;
}

// Scaling the point size by rf gives the width directly in pixels of the drawn image.
float grd_width(std::string_view text, double rf) {
    return text_width_at_size(text, static_cast<float>(kGrdLabelPt * rf), 0);
}

// Asks for an opaque, dark and nearly grey pixel. Ink of 0x20 passes, while a red of 255, 0, 0
// fails on its brightest channel. A pixel half covered by such ink over white comes to about 143
// and fails too, so measured bounds are a little tighter than the glyphs and the tests allow a
// tolerance.
bool grd_dark(PremulPixel p) {
    const int hi = std::max({p.r, p.g, p.b});
    const int lo = std::min({p.r, p.g, p.b});
    return p.a == 255 && hi < 120 && hi - lo < 30;
}

// Only well covered pixels pass: red at half coverage over white is about 255, 128, 128 and fails.
// Samples therefore have to fall on the body of a line, not on its soft edge.
bool grd_red(PremulPixel p) {
    return p.a == 255 && p.r > 200 && p.g < 60 && p.b < 60;
}

// The dark (label ink) pixels of a box of frame-image pixels.
struct GrdInk {
    int count = 0;
    // They start inside out, so the first dark pixel sets all four. With a count of 0 they stay at
    // these values and mean nothing, which is why the tests assert the count before they use them.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;  // their bounds
};

// The box is widened outwards to whole pixels and both ends are included. The bounds found are
// pixel indices in the image, so a run from x0 to x1 is x1 - x0 + 1 pixels wide.
GrdInk grd_ink(const Pixmap& page, const GrdFrame& f, double x0, double y0, double x1, double y1) {
    GrdInk ink;
    for (int y = static_cast<int>(std::floor(y0)); y <= static_cast<int>(std::ceil(y1)); ++y) {
        for (int x = static_cast<int>(std::floor(x0)); x <= static_cast<int>(std::ceil(x1)); ++x) {
            const double px = f.left + x;
            const double py = f.top + y;
            // The box is cut off at the page, not at the frame image, so a box that reaches past
            // the image also counts dark page pixels beside it.
            if (px < 0 || py < 0 || px >= page.width() || py >= page.height()) continue;
            if (!grd_dark(
                    page.pixel(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py))))
                continue;
            ++ink.count;
            ink.x0 = std::min(ink.x0, static_cast<double>(x));
            ink.y0 = std::min(ink.y0, static_cast<double>(y));
            ink.x1 = std::max(ink.x1, static_cast<double>(x));
            ink.y1 = std::max(ink.y1, static_cast<double>(y));
        }
    }
    return ink;
}

// Takes image coordinates and floors them to the pixel that contains them. There is no range
// check, so the point has to lie on the page.
PremulPixel grd_image_pixel(const Pixmap& page, const GrdFrame& f, double x, double y) {
    return page.pixel(static_cast<std::uint32_t>(f.left + std::floor(x)),
                      static_cast<std::uint32_t>(f.top + std::floor(y)));
}

TEST(LayoutGrid, IntervalChoice) {
    struct Case {
        double span, step, interval;
    };
    // Where the interval is chosen, the span holds at most 8 of it: 0.3 / 0.05 = 6, 1 / 0.25 = 4
    // and 360.5 / 60 is just over 6. A given step is not held to that limit, as 1 / 0.001 = 1000
    // shows.
    const Case cases[] = {
        {360.0, 0.0, 45.0},    // 360 / 45 = 8
        {360.5, 0.0, 60.0},    // wider than every interval allows
        {3.0, 0.0, 0.5},       // 3 / 0.25 = 12, 3 / 0.5 = 6
        {0.08, 0.0, 0.01},     // 8 lines of 0.01
        {0.3, 0.0, 0.05},      //
        {1.0, -2.0, 0.25},     // no positive step: chosen
        {1.0, 2.5, 2.5},       // a positive step is kept
        {1.0, 0.0001, 0.001},  // and raised to 0.001
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(grid_interval(c.span, c.step), c.interval)
            << "span " << c.span << " step " << c.step;
    }
}

TEST(LayoutGrid, LabelTextDecimalCommaAndPlainPrimes) {
    // A Grid without a set format writes decimal degrees. In the calls below the first flag picks
    // E/W or N/S, the number after it is the grid's interval and the last flag asks for the
    // decimal comma.
    map::Grid decimal;
    EXPECT_EQ(drawn_grid_label(decimal, 12.5, true, 0.5, false), "12.5\u00B0E");
    EXPECT_EQ(drawn_grid_label(decimal, 12.5, true, 0.5, true), "12,5\u00B0E");
    EXPECT_EQ(drawn_grid_label(decimal, -12.5, false, 0.5, true), "12,5\u00B0S");
    // Meridians past the antimeridian are named as the longitudes they show.
    EXPECT_EQ(drawn_grid_label(decimal, 190.0, true, 10.0, false), "170\u00B0W");
    // Whole turns are taken off first: -190 + 360 = 170, hence east. In the same way 540 - 360 =
    // 180, and 180 carries no letter because it is both east and west.
    EXPECT_EQ(drawn_grid_label(decimal, -190.0, true, 10.0, false), "170\u00B0E");
    EXPECT_EQ(drawn_grid_label(decimal, 180.0, true, 10.0, false), "180\u00B0");
    EXPECT_EQ(drawn_grid_label(decimal, 540.0, true, 10.0, false), "180\u00B0");

    // Only the single and the double prime are replaced; the degree sign, the triple prime in the
    // next check and plain text pass through unchanged.
    EXPECT_EQ(ascii_primes("12\u00B030\u203215\u2033N"), "12\u00B030'15\"N");
    EXPECT_EQ(ascii_primes("\u2032\u2033\u2034"), "'\"\u2034");
    EXPECT_EQ(ascii_primes("plain"), "plain");

    map::Grid dms;
    dms.format = map::GridFormat::Dms;
    // The grid's own text keeps the typographic prime; the swap to plain ones happens on the way
    // to the drawn label.
    const std::string full = dms.label_text(12.5, false, 0.5);
    ASSERT_EQ(full, "12\u00B030\u2032N");
    // The built-in label face has the degree sign but no primes, so the
    // drawn label takes plain ones.
    ASSERT_TRUE(fonts::builtin_fonts_only());
    EXPECT_TRUE(text::covers("12\u00B030N", false));
    EXPECT_FALSE(text::covers("\u2032", false));
    EXPECT_FALSE(text::covers("\u2033", false));
    EXPECT_EQ(drawn_grid_label(dms, 12.5, false, 0.5, false), "12\u00B030'N");
}

// A grid over the test frame, its pieces worked out by hand.
struct GrdLineCase {
    // The members are initialised in the order they are declared: f is worked out from map and
    // layout, and frame from f. Reordering them would make the constructor read members that do
    // not exist yet.
    map::Map map = grd_map();
    map::Layout layout;
    GrdFrame f;
    GridFrame frame;

    // Builds the GridFrame that grid_line takes, at 96 dpi. Lines style gets a tick of 0, other
    // styles the grid's tick length in image pixels. The last two values are the interval of 1°
    // and the decimal comma, which a test may overwrite afterwards.
    explicit GrdLineCase(const map::Grid& grid)
        : layout(grd_layout(grid)),
          f(grd_frame(layout, std::span<const map::Map>(&map, 1), 96)),
          frame{map,
                f.view.camera(),
                f.view.width_px,
                f.view.height_px,
                f.rf,
                f.w,
                f.h,
                grid.style == map::GridStyle::Lines ? 0.0 : grid.tick_length * kPxPerMm * f.rf,
                1.0,
                false} {}
};

// Makes 49 points in 48 equal steps with both ends included, running from lat0 to lat1. From -3 to
// 3 that is 0.125° a step, far enough past the frame's 1.2° or so to cross both its bottom and top
// edges.
std::vector<geom::Coord> grd_meridian(double lon, double lat0, double lat1) {
    std::vector<geom::Coord> points;
    for (int i = 0; i < 49; ++i) points.push_back({lon, lat0 + (lat1 - lat0) * i / 48.0});
    return points;
}

TEST(LayoutGrid, LineRunsAndTicksByStyle) {
    for (const auto style :
         {map::GridStyle::Lines, map::GridStyle::Ticks, map::GridStyle::LinesAndTicks}) {
        map::Grid grid = grd_grid(style, 1.0);
        // The flags run top, bottom and then the two sides. One side is switched on here as well,
        // but a meridian does not meet it, so two labels are expected and not three.
        grid.edges = map::GridEdges{true, true, true, false};
        const GrdLineCase c(grid);
        ShapePath path;
        std::vector<GridLabel> labels;
        grid_line(1.0, true, grd_meridian(1.0, -3.0, 3.0), c.frame, grid, path, labels);
        const double x = c.f.at(c.map, 1.0, 0.0).x;
        const double t = c.frame.tick;

        std::size_t at = 0;
        const auto& verbs = path.verbs();
        const auto& xy = path.coords();
        if (style != map::GridStyle::Ticks) {
            // One Move and 48 Lines for the 49 points: points outside the image stay in the path,
            // so the line is not cut at the frame's edges.
            ASSERT_GE(verbs.size(), 49u);
            EXPECT_EQ(verbs[0], ShapePath::Verb::Move);
            for (int i = 1; i < 49; ++i) EXPECT_EQ(verbs[i], ShapePath::Verb::Line);
            EXPECT_NEAR(xy[0], x, 1e-6);
            // The index of the first verb after the line. Both Move and Line carry one coordinate
            // pair, so the coordinates of verb n start at xy[2 * n].
            at = 49;
        }
        if (style == map::GridStyle::Lines) {
            EXPECT_EQ(verbs.size(), 49u);  // no ticks
        } else {
            // The line runs south to north: it enters at the bottom, leaves
            // at the top; each tick points into the frame.
            ASSERT_EQ(verbs.size(), at + 4);
            // At ratio 1 the default tick of 2 mm is about 7.56 pixels. This catches a tick length
            // of zero, with which the checks below would prove little.
            EXPECT_GT(t, 7.5);
            // Image rows count downwards, so the tick at the bottom runs from h up to h - t and
            // the one at the top from 0 down to t. Each is a separate Move and Line starting on
            // the edge.
            const double expected[2][4] = {{x, c.f.h, x, c.f.h - t}, {x, 0.0, x, t}};
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(verbs[at + 2 * k], ShapePath::Verb::Move);
                EXPECT_EQ(verbs[at + 2 * k + 1], ShapePath::Verb::Line);
                for (int j = 0; j < 4; ++j)
                    EXPECT_NEAR(xy[2 * (at + 2 * k) + j], expected[k][j], 1e-6);
            }
        }
        // Labels on the two labelled edges it crosses, in crossing order.
        ASSERT_EQ(labels.size(), 2u);
        EXPECT_EQ(labels[0].edge, GridEdge::Bottom);
        EXPECT_EQ(labels[1].edge, GridEdge::Top);
        for (const GridLabel& l : labels) {
            EXPECT_EQ(l.text, "1\u00B0E");
            EXPECT_TRUE(l.meridian);
            EXPECT_NEAR(l.position, x, 1e-3);
        }
    }
}

TEST(LayoutGrid, LabelsOffOrUnlabelledEdgesAreNotCollected) {
    map::Grid grid = grd_grid(map::GridStyle::Lines, 1.0);
    grid.edges = map::GridEdges{false, true, false, false};
    const GrdLineCase c(grid);
    ShapePath path;
    std::vector<GridLabel> labels;
    grid_line(1.0, true, grd_meridian(1.0, -3.0, 3.0), c.frame, grid, path, labels);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].edge, GridEdge::Bottom);

    // With labels off, grid_line still takes the same line but must add nothing. It appends to the
    // vector it is given, so the label from the first call has to be cleared before the check.
    grid.labels = false;
    labels.clear();
    grid_line(1.0, true, grd_meridian(1.0, -3.0, 3.0), c.frame, grid, path, labels);
    EXPECT_TRUE(labels.empty());

    // A meridian left of the image crosses no edge.
    grid.labels = true;
    grid_line(-5.0, true, grd_meridian(-5.0, -3.0, 3.0), c.frame, grid, path, labels);
    EXPECT_TRUE(labels.empty());
}

TEST(LayoutGrid, LineLabelsFollowTheDecimalComma) {
    map::Grid grid = grd_grid(map::GridStyle::Lines, 0.5);
    GrdLineCase c(grid);
    // The number of decimals follows from the interval, not from the value: 1 is written 1.0 at an
    // interval of 0.5, but plain 1 at an interval of 1. Without this the label would hold no
    // separator to check.
    c.frame.interval = 0.5;
    for (const bool comma : {false, true}) {
        c.frame.decimal_comma = comma;
        ShapePath path;
        std::vector<GridLabel> labels;
        grid_line(1.0, true, grd_meridian(1.0, -3.0, 3.0), c.frame, grid, path, labels);
        // The line crosses both top and bottom, but of these two the default edges label only one.
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].text, comma ? "1,0\u00B0E" : "1.0\u00B0E");
    }
}

GridLabel grd_label(std::string text, float pos, GridEdge edge, bool meridian) {
    return GridLabel{std::move(text), pos, edge, meridian};
}

std::vector<float> grd_positions(const std::vector<GridLabel>& labels) {
    std::vector<float> out;
    for (const GridLabel& l : labels) out.push_back(l.position);
    return out;
}

TEST(LayoutGrid, LabelsKeepClearOfEachOther) {
    for (const double rf : {1.0, 2.0}) {
        // The labels share one text, so the two half widths add up to e, and with 2 rf at either
        // side the least distance is e + 4 rf. For a width of 20 at ratio 1 that is 24 pixels:
        // 23.9 clashes and 24.1 fits.
        const double e = grd_width("1\u00B0E", rf);
        const auto p0 = static_cast<float>(100.0 * rf);
        // Closer than the two widths' halves plus 2 rf each: the first wins.
        const auto near = static_cast<float>(p0 + e + 3.9 * rf);
        const auto far = static_cast<float>(p0 + e + 4.1 * rf);
        auto placed = placed_grid_labels({grd_label("1\u00B0E", p0, GridEdge::Bottom, true),
                                          grd_label("1\u00B0E", near, GridEdge::Bottom, true),
                                          grd_label("1\u00B0E", near, GridEdge::Top, true)},
                                         600 * rf, 400 * rf, rf, map::Orientation::Horizontal);
        // The top one is on another edge: kept.
        EXPECT_EQ(grd_positions(placed), (std::vector<float>{p0, near}));
        EXPECT_EQ(placed[1].edge, GridEdge::Top);

        placed = placed_grid_labels({grd_label("1\u00B0E", p0, GridEdge::Bottom, true),
                                     grd_label("1\u00B0E", far, GridEdge::Bottom, true)},
                                    600 * rf, 400 * rf, rf, map::Orientation::Horizontal);
        EXPECT_EQ(grd_positions(placed), (std::vector<float>{p0, far}));

        // A parallel's label on the bottom comes after the meridians' and
        // keeps a berth wider by its width at both ends.
        const auto berth = static_cast<float>(p0 + 2 * e + 3.9 * rf);
        const auto clear = static_cast<float>(p0 + 2 * e + 4.1 * rf);
        // The parallel's label is passed first and still loses, so the order among labels of one
        // edge is not simply the order of the input. The distance needed here is 2e + 4 rf: for a
        // width of 20 at ratio 1, 43.9 is dropped and 44.1 kept.
        placed = placed_grid_labels({grd_label("1\u00B0E", berth, GridEdge::Bottom, false),
                                     grd_label("1\u00B0E", p0, GridEdge::Bottom, true)},
                                    600 * rf, 400 * rf, rf, map::Orientation::Horizontal);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_TRUE(placed[0].meridian);
        placed = placed_grid_labels({grd_label("1\u00B0E", clear, GridEdge::Bottom, false),
                                     grd_label("1\u00B0E", p0, GridEdge::Bottom, true)},
                                    600 * rf, 400 * rf, rf, map::Orientation::Horizontal);
        // Both fit now, and the meridian's label still comes out ahead of the parallel's although
        // it was passed second.
        ASSERT_EQ(placed.size(), 2u);
        EXPECT_TRUE(placed[0].meridian);
        EXPECT_FALSE(placed[1].meridian);
    }
}

TEST(LayoutGrid, LabelsNeverNearACorner) {
    for (const double rf : {1.0, 2.0}) {
        const double w = 600 * rf;
        const double h = 400 * rf;
        const double s = kGrdLabelPt * kPixelsPerPoint * rf;
        const double e = grd_width("1", rf);
        // Along the top and bottom the limit is the larger of 12 rf and half the width plus 3 rf.
        // This makes sure the short label is bound by the 12 rf, which the cases at 11.9 and 12.1
        // depend on.
        ASSERT_LT(e / 2 + 3 * rf, 12 * rf);
        struct Case {
            double pos;
            GridEdge edge;
            bool kept;
        };
        const Case cases[] = {
            {11.9 * rf, GridEdge::Bottom, false},
            {12.1 * rf, GridEdge::Bottom, true},
            {w - 11.9 * rf, GridEdge::Top, false},
            {w - 12.1 * rf, GridEdge::Top, true},
            // The sides keep two label sizes clear.
            {2 * s - 0.1, GridEdge::Left, false},
            {2 * s + 0.1, GridEdge::Left, true},
            {h - 2 * s + 0.1, GridEdge::Right, false},
            {h - 2 * s - 0.1, GridEdge::Right, true},
        };
        for (const Case& c : cases) {
            const bool meridian = c.edge == GridEdge::Top || c.edge == GridEdge::Bottom;
            // Only one label is placed at a time, so a missing one was dropped because of the
            // corner and not because of a neighbour.
            const auto placed =
                placed_grid_labels({grd_label("1", static_cast<float>(c.pos), c.edge, meridian)}, w,
                                   h, rf, map::Orientation::Horizontal);
            EXPECT_EQ(placed.size(), c.kept ? 1u : 0u) << c.pos << " rf " << rf;
        }
        // A wide label keeps half its width and 3 rf clear.
        const std::string wide = "179.9999\u00B0W";
        // This text has to be wider than 18 rf for half of it plus 3 rf to exceed 12 rf. At ratio
        // 1 a width of 50 would need 28 pixels. The loop tries 0.1 pixel to either side of that
        // limit.
        const double ew = grd_width(wide, rf);
        for (const double d : {-0.1, 0.1}) {
            const auto placed = placed_grid_labels(
                {grd_label(wide, static_cast<float>(ew / 2 + 3 * rf + d), GridEdge::Top, true)}, w,
                h, rf, map::Orientation::Horizontal);
            EXPECT_EQ(placed.size(), d > 0 ? 1u : 0u);
        }
    }
}

TEST(LayoutGrid, LinesStyleDrawsLinesAndLabelsThreeRfFromTheEdge) {
    for (const double dpi : {96.0, 192.0}) {
        std::vector<map::Map> maps{grd_map()};
        // The same frame with ticks: labels move inwards by the tick length.
        double bottoms[2] = {0, 0};
        for (const auto style : {map::GridStyle::Lines, map::GridStyle::LinesAndTicks}) {
            const map::Layout layout = grd_layout(grd_grid(style, 1.0));
            const GrdFrame f = grd_frame(layout, maps, dpi);
            const auto page = grd_draw(layout, maps, dpi);
            ASSERT_TRUE(page);
            for (const double lon : {-1.0, 0.0, 1.0, 2.0}) {
                const double x = f.at(maps[0], lon, 0.0).x;
                // A height of 0.3 is near latitude 0.5°, midway between the parallels at 0° and
                // 1°, so red there comes from the meridian alone. The sample 6 rf to the side must
                // miss it for the same reason.
                EXPECT_TRUE(grd_red(grd_image_pixel(*page, f, x, f.h * 0.3)))
                    << lon << " at " << dpi;
                // Beside the line: none.
                EXPECT_FALSE(grd_red(grd_image_pixel(*page, f, x + 6 * f.rf, f.h * 0.3)));
            }
            // The parallels cross the frame too.
            const double y = f.at(maps[0], 0.0, 1.0).y;
            // Column 0.3 is near longitude -0.3° and so lies between the meridians at -1° and 0°.
            EXPECT_TRUE(grd_red(grd_image_pixel(*page, f, f.w * 0.3, y)));

            // The 2 mm is Grid's default tick length, which grd_grid leaves alone. The inset
            // called i below is 3 rf plus this t.
            const double t = style == map::GridStyle::Lines ? 0.0 : 2.0 * kPxPerMm * f.rf;
            const double s = f.s();
            // The label of 1°E, centred under its line at H - i - 0.4 s.
            const double x = f.at(maps[0], 1.0, 0.0).x;
            const double cy = f.h - 3 * f.rf - t - 0.4 * s;
            const double half = grd_width("1\u00B0E", f.rf) / 2;
            // (The frame's border covers the image's outer pixel or two.)
            const GrdInk ink =
                grd_ink(*page, f, x - half - 2, cy - s, x + half + 2, f.h - 2 * f.rf);
            ASSERT_GT(ink.count, 5) << dpi;
            EXPECT_NEAR((ink.x0 + ink.x1) / 2, x, 2.0 * f.rf);
            // No ink may reach into the inset. The box goes lower than that, down to 2 rf from the
            // edge, so a label placed too low would be seen here.
            EXPECT_LT(ink.y1, f.h - 3 * f.rf - t);
            EXPECT_GT(ink.y0, cy - 0.6 * s);
            // Keeps the lowest ink row of both styles, to be compared after the loop.
            bottoms[style == map::GridStyle::Lines ? 0 : 1] = ink.y1;
            // Parallel labels on the left edge, left-aligned at x = i.
            const double ly = f.at(maps[0], 0.0, 0.0).y;
            // The box begins 1 rf outside the inset, so a label starting too far left shows up as
            // an x0 that is too small. Its width of 6 s leaves room for the whole text.
            const GrdInk left = grd_ink(*page, f, 2 * f.rf, ly - s, 6 * s, ly + s);
            ASSERT_GT(left.count, 5);
            EXPECT_GE(left.x0, 3 * f.rf + t - 1);
            EXPECT_LT(left.x0, 3 * f.rf + t + 2 * f.rf);
            EXPECT_NEAR((left.y0 + left.y1) / 2, ly, 2.0 * f.rf);
        }
        // Going from no ticks to ticks has to lift the label by exactly the tick: about 7.56
        // pixels at 96 dpi and 15.1 at 192. The tolerance covers both rows being whole pixels.
        EXPECT_NEAR(bottoms[0] - bottoms[1], 2.0 * kPxPerMm * dpi / 96.0, 1.5);
    }
}

TEST(LayoutGrid, TicksStyleDrawsTicksAndLabelsButNoLines) {
    std::vector<map::Map> maps{grd_map()};
    const map::Layout layout = grd_layout(grd_grid(map::GridStyle::Ticks, 1.0));
    const GrdFrame f = grd_frame(layout, maps, 96);
    const auto page = grd_draw(layout, maps, 96);
    ASSERT_TRUE(page);
    // The ratio is left out because the page is drawn at 96 dpi, where it is 1.
    const double t = 2.0 * kPxPerMm;
    for (const double lon : {-1.0, 0.0, 1.0, 2.0}) {
        const double x = f.at(maps[0], lon, 0.0).x;
        EXPECT_FALSE(grd_red(grd_image_pixel(*page, f, x, f.h * 0.5)));
        // Two pixels past the inner end of the tick: red here would mean a tick that is too long,
        // or a line.
        EXPECT_FALSE(grd_red(grd_image_pixel(*page, f, x, f.h - t - 2)));
        // The ticks at both ends, inside the frame.
        EXPECT_TRUE(grd_red(grd_image_pixel(*page, f, x, f.h - t / 2))) << lon;
        EXPECT_TRUE(grd_red(grd_image_pixel(*page, f, x, t / 2))) << lon;
    }
    const double y = f.at(maps[0], 0.0, 1.0).y;
    EXPECT_TRUE(grd_red(grd_image_pixel(*page, f, t / 2, y)));
    EXPECT_TRUE(grd_red(grd_image_pixel(*page, f, f.w - t / 2, y)));
    EXPECT_FALSE(grd_red(grd_image_pixel(*page, f, f.w * 0.5, y)));
    // The labels inside the ticks.
    const double x = f.at(maps[0], 1.0, 0.0).x;
    // The box reaches down across the tick almost to the edge, so that a label overlapping the
    // tick would push y1 past the limit checked below.
    const GrdInk ink = grd_ink(*page, f, x - 15, f.h - t - 3 - f.s(), x + 15, f.h - 1);
    ASSERT_GT(ink.count, 5);
    EXPECT_LT(ink.y1, f.h - t - 3);
}

TEST(LayoutGrid, CrowdedLabelsOnlyTheFirstOfEachClashDrawn) {
    std::vector<map::Map> maps{grd_map()};
    map::Grid grid = grd_grid(map::GridStyle::Lines, 0.1);
    grid.width = 1.0;
    grid.edges = map::GridEdges{false, true, false, false};
    const map::Layout layout = grd_layout(grid);
    const GrdFrame f = grd_frame(layout, maps, 96);
    const auto page = grd_draw(layout, maps, 96);
    ASSERT_TRUE(page);
    // The meridians' labels as the lines meet the bottom, west to east.
    std::vector<GridLabel> labels;
    // From -2° to 3° is wider than the frame, and the lines that fall outside are skipped.
    // Multiplying a whole number by 0.1 keeps rounding errors from adding up as a running sum
    // would.
    for (int k = -20; k <= 30; ++k) {
        const double v = k * 0.1;
        const double x = f.at(maps[0], v, 0.0).x;
        if (x < 0 || x > f.w) continue;
        labels.push_back(grd_label(grid.label_text(v, true, 0.1), static_cast<float>(x),
                                   GridEdge::Bottom, true));
    }
    ASSERT_GT(labels.size(), 30u);
    const auto placed = placed_grid_labels(labels, f.w, f.h, f.rf, map::Orientation::Horizontal);
    // 0.1 degrees is under 10 pixels, a label wider than 25: about one in
    // four is drawn, and the first one past the corner.
    ASSERT_GE(placed.size(), 6u);
    ASSERT_LE(placed.size(), labels.size() / 3);
    const double first_clear = 12.0;
    // The corner rule for top and bottom edges worked out independently at ratio 1. The first
    // label to satisfy it has nothing before it to clash with, so it must be the first one placed.
    const auto first = std::find_if(labels.begin(), labels.end(), [&](const GridLabel& l) {
        return l.position >= std::max(first_clear, grd_width(l.text, 1) / 2.0 + 3.0);
    });
    ASSERT_NE(first, labels.end());
    EXPECT_EQ(placed[0].position, first->position);
    const double s = f.s();
    const double cy = f.h - 3 - 0.4 * s;
    // Right end of the last label seen, starting at the image's left edge. The gap check relies on
    // `placed` running from west to east.
    double covered_to = 0;
    for (const GridLabel& l : placed) {
        const double half = grd_width(l.text, 1) / 2;
        const GrdInk ink =
            grd_ink(*page, f, l.position - half, cy - s / 2, l.position + half, cy + s / 2);
        EXPECT_GT(ink.count, 5) << l.text;
        // No ink in the gap before it: the clashing labels are not drawn.
        const GrdInk gap =
            grd_ink(*page, f, covered_to + 1, cy - s / 2, l.position - half - 1, cy + s / 2);
        EXPECT_EQ(gap.count, 0) << "before " << l.text;
        covered_to = l.position + half;
    }
}

TEST(LayoutGrid, LabelAtACornerIsNotDrawn) {
    std::vector<map::Map> maps{grd_map()};
    map::Grid grid = grd_grid(map::GridStyle::Lines, 1.0);
    grid.edges = map::GridEdges{false, true, false, false};
    // The centre longitude that puts 0° at column `x` of the frame image.
    const GrdFrame probe = grd_frame(grd_layout(grid, 0.0), maps, 96);
    // Map units per pixel divided by map units per degree of longitude on the Mercator sphere. For
    // this frame it is about 0.0106° a pixel.
    const double deg_per_px = probe.view.res / (map::kMercatorRadius * std::numbers::pi / 180.0);
    for (const double x : {8.0, 30.0}) {
        const double centre = probe.view.width_px * probe.rf / 2;
        // Moving the centre east moves 0° to the left. The centre column is about 189, so for x =
        // 8 the centre lies 181 pixels, or some 1.9°, east of 0°.
        const map::Layout layout = grd_layout(grid, (centre - x) * deg_per_px);
        const GrdFrame f = grd_frame(layout, maps, 96);
        ASSERT_NEAR(f.at(maps[0], 0.0, 0.0).x, x, 0.01);
        const auto page = grd_draw(layout, maps, 96);
        ASSERT_TRUE(page);
        // The box runs from the corner to 15 pixels past the line. The next meridian is over 90
        // pixels further on, so its label cannot be counted by mistake.
        const GrdInk ink = grd_ink(*page, f, 1, f.h - 3 - f.s(), x + 15, f.h - 2);
        // The same 12 pixels as the corner limit at ratio 1: column 8 is inside it and column 30
        // well clear.
        if (x < 12) {
            EXPECT_EQ(ink.count, 0);
        } else {
            EXPECT_GT(ink.count, 5);
        }
    }
}

TEST(LayoutGrid, VerticalLabelIsTheTextTurnedAQuarter) {
    const std::string text = "10.5\u00B0N";
    for (const double s : {10.64, 21.28}) {
        // The width function takes points while s is in pixels, hence the division.
        const double tw = text_width_at_size(text, static_cast<float>(s / kPixelsPerPoint), 0);
        // The upright picture must have the same size as the one draw_vertical_label turns,
        // because the comparison below is exact to the pixel. It is 0.4 s wider than the text and
        // 1.6 s high: for s = 10.64 the height is 17.02, rounded up to 18.
        const auto pw = static_cast<std::uint32_t>(std::ceil(tw + 0.4 * s));
        const auto ph = static_cast<std::uint32_t>(std::ceil(1.6 * s));
        auto upright = Pixmap::create(pw, ph);
        ASSERT_TRUE(upright);
        text::draw_layout_text(*upright, text, pw / 2.0f, ph / 2.0f, static_cast<float>(s),
                               map::Color::rgb(0x20, 0x20, 0x20), false, true, true);
        auto image = Pixmap::create(200, 200);
        ASSERT_TRUE(image);
        const double x = 80.3;
        const double y = 90.6;
        draw_vertical_label(*image, text, x, y, s);
        // The picture's height becomes the width on the page: with ph = 18 the left column is 80.3
        // - 9 = 71.3, rounded to 71. ty is the bottom row, where the text begins. Both are signed,
        // so that ty - u is worked out in signed numbers.
        const auto tx = static_cast<std::int64_t>(std::round(x - ph / 2.0));
        const auto ty = static_cast<std::int64_t>(std::round(y + pw / 2.0));
        int ink = 0;
        for (std::uint32_t v = 0; v < ph; ++v) {
            for (std::uint32_t u = 0; u < pw; ++u) {
                const PremulPixel want = upright->pixel(u, v);
                // Counts the pixels with any coverage. Without the check after the loop, two empty
                // pictures would match and the test would pass.
                if (want.a > 0) ++ink;
                // Column u of the upright picture goes to row ty - u and row v to column tx + v.
                // The start of the text is therefore at the bottom and its upper side at the left,
                // a quarter turn anticlockwise.
                ASSERT_EQ(image->pixel(static_cast<std::uint32_t>(tx + v),
                                       static_cast<std::uint32_t>(ty - u)),
                          want)
                    << u << "," << v;
            }
        }
        EXPECT_GT(ink, 20);
        // Nothing outside the turned picture.
        EXPECT_EQ(image->pixel(static_cast<std::uint32_t>(tx - 1), static_cast<std::uint32_t>(y)),
                  PremulPixel{});
        EXPECT_EQ(image->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(ty + 1)),
                  PremulPixel{});
    }
}

TEST(LayoutGrid, SideLabelsTurnedWhenVertical) {
    std::vector<map::Map> maps{grd_map()};
    for (const auto orientation : {map::Orientation::Horizontal, map::Orientation::Vertical}) {
        map::Grid grid = grd_grid(map::GridStyle::Lines, 0.5);
        // Labels on the two sides only, so that no meridian label can get into the boxes measured
        // here.
        grid.edges = map::GridEdges{false, false, true, true};
        grid.label_orientation = orientation;
        const map::Layout layout = grd_layout(grid);
        const GrdFrame f = grd_frame(layout, maps, 96);
        const auto page = grd_draw(layout, maps, 96);
        ASSERT_TRUE(page);
        const double s = f.s();
        const double y = f.at(maps[0], 0.0, 0.5).y;
        const double tw = grd_width("0.5\u00B0N", 1);
        const bool vertical = orientation == map::Orientation::Vertical;
        for (const bool left : {true, false}) {
            // Both boxes span the 3 pixel inset, the text's full width and 4 pixels to spare, and
            // reach a text width above and below the line. The label fits in either orientation,
            // so its shape alone tells which was drawn.
            const GrdInk ink = left ? grd_ink(*page, f, 1, y - tw, 3 + tw + 4, y + tw)
                                    : grd_ink(*page, f, f.w - 3 - tw - 4, y - tw, f.w - 2, y + tw);
            ASSERT_GT(ink.count, 10);
            const double across = ink.x1 - ink.x0;
            const double along = ink.y1 - ink.y0;
            EXPECT_NEAR((ink.y0 + ink.y1) / 2, y, 2.5);
            if (vertical) {
                // Reads upwards: tall and narrow, centred 3 + 0.4 s in.
                EXPECT_GT(along, tw * 0.7);
                EXPECT_LT(across, s);
                const double cx = left ? 3 + 0.4 * s : f.w - 3 - 0.4 * s;
                EXPECT_NEAR((ink.x0 + ink.x1) / 2, cx, 2.5);
            } else {
                // The extents swap roles against the turned case. The 0.7 allows for side bearings
                // and for faint rims that do not count as dark.
                EXPECT_GT(across, tw * 0.7);
                EXPECT_LT(along, s);
                if (left) {
                    EXPECT_NEAR(ink.x0, 3, 2.0);
                } else {
                    // The right-hand label ends at its inset, where the left-hand one starts at
                    // it.
                    EXPECT_NEAR(ink.x1, f.w - 3, 2.0);
                }
            }
        }
    }
}

// A frame image of `w` x `h` pixels at ratio 1 over a map, centred on a map
// point.
FrameView grd_view(double cx, double cy, double res, double w, double h) {
    FrameView v;
    v.center_x = cx;
    v.center_y = cy;
    v.res = res;
    v.width_px = w;
    v.height_px = h;
    return v;
}

TEST(LayoutGrid, PointsThatCannotBeProjectedSplitTheLine) {
    // The USA Albers map refuses points north of 55°: a line that leaves
    // its region and comes back is drawn as two runs.
    map::Map usa = grd_map();
    usa.projection = map::MapProjection::custom("usaAlbers");
    ASSERT_TRUE(map::projection::cached(usa.projection));
    // Confirms that the point the lines below use as a gap is in fact refused; without that there
    // would be nothing to split.
    ASSERT_FALSE(usa.project_lon_lat(-100.0, 60.0));
    const auto centre = usa.project_lon_lat(-96.0, 40.0);
    ASSERT_TRUE(centre);
    // At 20,000 map units a pixel the image spans 8,000,000 units each way.
    const FrameView v = grd_view(centre->x, centre->y, 20000.0, 400.0, 400.0);
    const map::Grid grid = grd_grid(map::GridStyle::Lines, 5.0);
    const GridFrame frame{usa, v.camera(), 400.0, 400.0, 1.0, 400.0, 400.0, 0.0, 5.0, false};
    std::vector<geom::Coord> points;
    for (int i = 0; i < 49; ++i)
        points.push_back({-120.0 + 1.0 * i, i >= 20 && i <= 28 ? 60.0 : 40.0});
    ShapePath path;
    std::vector<GridLabel> labels;
    grid_line(40.0, false, points, frame, grid, path, labels);
    const auto& verbs = path.verbs();
    // Points 20 to 28 are refused, which leaves 49 - 9 = 40 verbs. The first run is points 0 to
    // 19, so the second one, from point 29 on, opens with a Move at verb 20.
    ASSERT_EQ(verbs.size(), 40u);
    EXPECT_EQ(verbs[0], ShapePath::Verb::Move);
    EXPECT_EQ(verbs[20], ShapePath::Verb::Move);
    EXPECT_EQ(std::count(verbs.begin(), verbs.end(), ShapePath::Verb::Move), 2);
    EXPECT_TRUE(path.drawable());
    // A run of one point draws nothing.
    points.assign(49, geom::Coord{-100.0, 60.0});
    // The only point that projects, with refused ones on both sides. The path must stay empty,
    // without even a lone Move.
    points[10] = {-100.0, 40.0};
    ShapePath lone;
    grid_line(40.0, false, points, frame, grid, lone, labels);
    EXPECT_TRUE(lone.empty());
}

TEST(LayoutGrid, ParallelAtTheNinetiethDegreeIsDrawn) {
    // Plate carrée, the image's top edge on the pole.
    std::vector<map::Map> maps{grd_map()};
    maps[0].projection = map::MapProjection::custom("equirectangular");
    ASSERT_TRUE(map::projection::cached(maps[0].projection));
    const auto pole = maps[0].project_lon_lat(0.0, 90.0);
    const auto one = maps[0].project_lon_lat(1.0, 89.0);
    ASSERT_TRUE(pole && one);
    // The x of 1° divided by 100. In plate carrée a degree of latitude is as long as a degree of
    // longitude, so rows are 100 to the degree as well.
    const double res = one->x / 100.0;  // 1 degree in 100 pixels
    // The image is 300 high, so a centre 150 pixels below the pole puts 90° on row 0, 89° on row
    // 100 and longitude 0° on column 150.
    const FrameView v = grd_view(0.0, pole->y - 150.0 * res, res, 300.0, 300.0);
    auto image = Pixmap::create(300, 300);
    ASSERT_TRUE(image);
    map::Grid grid = grd_grid(map::GridStyle::Lines, 1.0);
    // Without labels the pixels read below can hold only lines or nothing.
    grid.labels = false;
    draw_frame_grid(*image, maps[0], v, 1.0, grid, false);
    // 89° and 90° across the image; the one at 90° along its top row.
    // (Meridians run down columns 50, 150 and 250.)
    for (const double y : {0.0, 100.0}) {
        // Column 120 lies between the meridians at 50 and 150. The line is 2 pixels wide and
        // centred on its parallel, so the one at 90° has half its width above the image and still
        // covers row 0 fully.
        EXPECT_EQ(image->pixel(120, static_cast<std::uint32_t>(y)).r, 255) << y;
        EXPECT_GT(image->pixel(120, static_cast<std::uint32_t>(y)).a, 200) << y;
    }
    // A point between lines stays fully transparent, so the checks above did not pass on a filled
    // image.
    EXPECT_EQ(image->pixel(120, 50).a, 0);
    EXPECT_GT(image->pixel(150, 50).a, 200);
}

}  // namespace
}  // namespace orvella::render::layout
