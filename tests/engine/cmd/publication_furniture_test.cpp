// The map furniture of publication layouts: the corner search and its
// warnings over hand-made content grids, and the furniture placed on the
// World Atlas sample (the globe locator's map, the inset locator's size,
// the colorbar-only legend and the side column).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/raster.hpp"
#include "data/shp/source.hpp"
#include "data/shp/write.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/cmd/publication.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "map/layout/frame_geometry.hpp"
#include "map/map.hpp"
#include "map/projection/globe.hpp"
#include "render/layout/page.hpp"
#include "render/view/view.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace publication_furniture_test {

using layout::Box;
using layout::ContentGrid;
using publication::CornerItem;
using publication::CornerKind;
using publication::Insets;

// A grid of `columns` x `rows` cells, each 1 unless `free` says otherwise.
ContentGrid pf_grid(std::uint32_t columns, std::uint32_t rows,
                    bool (*free)(std::uint32_t col, std::uint32_t row)) {
    // Cells are stored row by row, so the cell at column c and row r has index r * columns + c. A
    // cell holds 1 where the map shows data and 0 where it is free. The predicate is a plain
    // function pointer, so the lambdas passed in can't capture anything.
    ContentGrid g;
    g.columns = columns;
    g.rows = rows;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) g.cells.push_back(free(c, r) ? 0.0 : 1.0);
    }
    return g;
}

// Data everywhere but the top-right quarter of a 4 x 4 grid.
ContentGrid pf_three_corners() {
    // Row 0 is the top of the map, so the free cells are columns 2 and 3 of rows 0 and 1. On the
    // 100 mm square below, each cell is 25 mm wide and high, which leaves the area from x = 50 to
    // 100 and y = 0 to 50 free. That is corner 1; corners run 0 top-left, 1 top-right, 2
    // bottom-left, 3 bottom-right.
    return pf_grid(4, 4, [](std::uint32_t c, std::uint32_t r) { return c >= 2 && r <= 1; });
}

// With no insets a corner box touches the edges of the square, so the areas and overlaps in the
// cost tests can be worked out by hand.
const Box kPfSquare{0.0, 0.0, 100.0, 100.0};
const Insets kPfNoInsets{};

// Each item holds its width, height, kind and own corner, and here the own corner equals the
// item's index. The areas are 900, 96, 800 and 420, all different, so the search has a clear order
// of who gains most from a free corner. The corner lists in the tests follow this same item order.
std::vector<CornerItem> pf_four_items() {
    return {CornerItem{30.0, 30.0, CornerKind::Locator, 0},
            CornerItem{8.0, 12.0, CornerKind::NorthArrow, 1},
            CornerItem{40.0, 20.0, CornerKind::Legend, 2},
            CornerItem{30.0, 14.0, CornerKind::ScaleBar, 3}};
}

TEST(PublicationFurniture, CoverageAveragesTheCellsUnderABox) {
    // Columns 0 and 1 free, 2 and 3 covered, on a 4 x 2 grid over 100 x 50.
    const ContentGrid g = pf_grid(4, 2, [](std::uint32_t c, std::uint32_t) { return c < 2; });
    // A cell is 25 x 25 here. The box expected at 0.5 runs from x = 25 to 75 and so covers one
    // free and one covered column of row 0. The boxes lying outside the map check that cell
    // indices are held to the grid instead of running past it.
    const Box map{0.0, 0.0, 100.0, 50.0};
    struct Case {
        Box box;
        double want;
    };
    const Case cases[] = {
        {{0.0, 0.0, 50.0, 50.0}, 0.0},    // columns 0..1
        {{50.0, 0.0, 50.0, 50.0}, 1.0},   // columns 2..3
        {{25.0, 0.0, 50.0, 25.0}, 0.5},   // columns 1..2, row 0
        {{60.0, 10.0, 1.0, 1.0}, 1.0},    // thinner than a cell: still one cell
        {{99.0, 49.0, 30.0, 30.0}, 1.0},  // past the edge: the last cell
        {{-40.0, 0.0, 20.0, 50.0}, 0.0},  // before the edge: the first cell
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(publication::coverage(g, map, c.box), c.want)
            << c.box.x << " " << c.box.y << " " << c.box.w << " " << c.box.h;
    }
    // No grid at all counts as nothing covered: the same box that scored 1.0 on the grid scores 0
    // here. A missing grid therefore adds nothing to a placement's cost.
    EXPECT_EQ(publication::coverage(std::nullopt, map, cases[1].box), 0.0);
}

TEST(PublicationFurniture, CornerBoxesKeepTheInsets) {
    // The second argument is the furniture's scale factor. At 1.5 the sheet's left inset is 15,
    // while the raster legend test below finds 13 at the default factor, so the insets grow with
    // the factor but not in proportion to it.
    const Insets sheet = publication::furniture_insets(true, 1.5);
    EXPECT_DOUBLE_EQ(sheet.left, 15.0);
    EXPECT_DOUBLE_EQ(sheet.right, 15.0);
    EXPECT_DOUBLE_EQ(sheet.top, 12.0);
    EXPECT_DOUBLE_EQ(sheet.bottom, 12.0);
    // The figure's insets differ between left and right and between top and bottom. Using them for
    // the corner boxes below shows up a mix-up of opposite sides, which the sheet's symmetrical
    // values would hide.
    const Insets figure = publication::furniture_insets(false, 1.5);
    EXPECT_DOUBLE_EQ(figure.left, 11.0);
    EXPECT_DOUBLE_EQ(figure.right, 2.0);
    EXPECT_DOUBLE_EQ(figure.top, 2.0);
    EXPECT_DOUBLE_EQ(figure.bottom, 8.0);

    const Box map{10.0, 20.0, 200.0, 100.0};
    // Corner 3 is measured back from the far edges, using the right and bottom insets: x = 210 - 2
    // - 30 = 178 and y = 120 - 8 - 10 = 102. Corner 0 below adds the left and top insets to the
    // map's origin, so the two corners together use all four insets.
    const Box b3 = publication::corner_box(map, figure, 30.0, 10.0, 3);
    EXPECT_DOUBLE_EQ(b3.x, 10.0 + 200.0 - 2.0 - 30.0);
    EXPECT_DOUBLE_EQ(b3.y, 20.0 + 100.0 - 8.0 - 10.0);
    const Box b0 = publication::corner_box(map, figure, 30.0, 10.0, 0);
    EXPECT_DOUBLE_EQ(b0.x, 21.0);
    EXPECT_DOUBLE_EQ(b0.y, 22.0);
}

TEST(PublicationFurniture, TheFreeCornerGoesToTheCostliestItem) {
    const auto grid = std::optional<ContentGrid>(pf_three_corners());
    const auto items = pf_four_items();
    // The search weighs the total cost and not one item at a time. Giving the free corner to the
    // legend instead would cost 8 for the legend, 900 for the locator, 96.96 for the arrow moved
    // to corner 2 and 420 for the scale bar, 1424.96 in all, against 1325.96 for the placement
    // expected here.
    const std::vector<int> corners =
        publication::choose_corners(items, grid, kPfSquare, kPfNoInsets);
    // The locator (30 x 30) hides most: it takes the free top-right corner;
    // the legend and scale bar keep theirs, the north arrow takes the last.
    EXPECT_EQ(corners, (std::vector<int>{1, 0, 2, 3}));
    // Locator 900 x (0 + 0.01), arrow 96 x (1 + 0.01), legend 800 x 1,
    // scale bar 420 x 1, no overlaps.
    EXPECT_NEAR(publication::placement_cost(items, corners, grid, kPfSquare, kPfNoInsets),
                9.0 + 96.96 + 800.0 + 420.0, 1e-9);

    // Without data every item keeps its own corner.
    const auto none = std::optional<ContentGrid>(
        pf_grid(4, 4, [](std::uint32_t, std::uint32_t) { return true; }));
    // With nothing covered, what remains is the charge of 0.01 of an item's area for leaving its
    // own corner. Staying put costs 0, while swapping just the locator and the arrow would cost 9
    // + 0.96, so the charge settles what would otherwise be a tie.
    EXPECT_EQ(publication::choose_corners(items, none, kPfSquare, kPfNoInsets),
              (std::vector<int>{0, 1, 2, 3}));
}

TEST(PublicationFurniture, OverlapsCostTenTimesTheirArea) {
    // Two 60 x 60 items in corners 0 and 1 of a 100 mm square overlap by
    // 20 x 60; side by side in 0 and 2 by 60 x 20.
    const std::vector<CornerItem> items{CornerItem{60.0, 60.0, CornerKind::Locator, 0},
                                        CornerItem{60.0, 60.0, CornerKind::Legend, 2}};
    // The legend has left its own corner 2 for corner 1, which adds 36 to the overlap's 12000.
    // There is no grid, so coverage adds nothing.
    const std::vector<int> across{0, 1};
    EXPECT_NEAR(publication::placement_cost(items, across, std::nullopt, kPfSquare, kPfNoInsets),
                3600.0 * 0.01 + 10.0 * 1200.0, 1e-9);
    // Both items are at home, so the overlap is the whole cost. It is as large as in the first
    // placement, and the 36 for moving is what makes this one cheaper.
    const std::vector<int> own{0, 2};
    EXPECT_NEAR(publication::placement_cost(items, own, std::nullopt, kPfSquare, kPfNoInsets),
                10.0 * 1200.0, 1e-9);
}

TEST(PublicationFurniture, ItemsOnDataAreNamedWithTheRightVerb) {
    const auto grid = std::optional<ContentGrid>(pf_three_corners());
    const auto items = pf_four_items();
    // The corners are written out instead of taken from choose_corners, so a change in the search
    // can't alter what this test says about the warnings. The locator has the free corner and the
    // other three lie on covered cells.
    const std::vector<int> corners{1, 0, 2, 3};
    std::vector<publication::PlacedItem> placed;
    // These names must stay in the order of pf_four_items, since both are read with the same
    // index. The warnings put "the" before them and quote them as given.
    const char* names[] = {"locator", "north arrow", "legend", "scale bar"};
    for (std::size_t i = 0; i < items.size(); ++i) {
        placed.push_back({names[i], publication::corner_box(kPfSquare, kPfNoInsets, items[i].w,
                                                            items[i].h, corners[i])});
    }
    std::vector<std::string> warnings;
    // Warnings are added to the caller's list, which is why the test clears it before each further
    // call. Three items on data give one sentence with a plural verb and not three sentences.
    publication::placement_warnings(placed, grid, kPfSquare, kPfNoInsets, warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "the north arrow, the legend and the scale bar sit on what the map "
                            "shows, the freer corners having gone to the others: move by hand "
                            "what matters"}));

    // One item on data.
    warnings.clear();
    // The locator lies on free cells and isn't named, which leaves the arrow as the sole subject
    // and turns the verb into "sits".
    const std::vector<publication::PlacedItem> one{placed[0], placed[1]};
    publication::placement_warnings(one, grid, kPfSquare, kPfNoInsets, warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "the north arrow sits on what the map shows, the freer corners having "
                            "gone to the others: move by hand what matters"}));

    // Covered everywhere: no corner is freer, so nothing sits; overlapping
    // boxes are named pair by pair.
    warnings.clear();
    const auto full = std::optional<ContentGrid>(
        pf_grid(4, 4, [](std::uint32_t, std::uint32_t) { return false; }));
    // The locator reaches down to y = 60 and the legend starts at y = 50, so they share 60 x 10.
    // The legend ends at x = 60 and the scale bar starts at x = 50, so they share 10 x 10. The
    // arrow touches nothing and must not be named. The pairs come out in the order of this list.
    const std::vector<publication::PlacedItem> crowded{{"locator", {0.0, 0.0, 60.0, 60.0}},
                                                       {"north arrow", {90.0, 0.0, 10.0, 10.0}},
                                                       {"legend", {0.0, 50.0, 60.0, 50.0}},
                                                       {"scale bar", {50.0, 90.0, 50.0, 10.0}}};
    publication::placement_warnings(crowded, full, kPfSquare, kPfNoInsets, warnings);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "the locator and the legend overlap: the frame is too small for both",
                  "the legend and the scale bar overlap: the frame is too small for both"}));
}

TEST(PublicationFurniture, TheLegendIsHeldToTheRoomItsNeighboursLeave) {
    struct Case {
        double map_w;
        CornerKind beside;
        std::optional<double> want_w;  // none: left out
    };
    // Legend 40 x 20 in corner 2, the other item (30 x 30) in corner 3; the
    // room across is the map width - 2 - 30.
    const Case cases[] = {
        {100.0, CornerKind::Locator, 40.0},  // 68 of room: unchanged
        {50.0, CornerKind::Locator, 18.0},
        {41.0, CornerKind::Locator, std::nullopt},  // 9 of room beside a locator
        {41.0, CornerKind::ScaleBar, 10.0},         // never below 10 mm otherwise
    };
    // The room across is 68, 18 and 9 mm for map widths of 100, 50 and 41. At 9 mm the result
    // depends on the neighbour: beside a locator the legend is dropped, beside a scale bar it is
    // held at 10 mm even though that is more than the room left.
    for (const Case& c : cases) {
        const std::vector<CornerItem> items{CornerItem{40.0, 20.0, CornerKind::Legend, 2},
                                            CornerItem{30.0, 30.0, c.beside, 3}};
        const std::vector<int> corners{2, 3};
        std::vector<std::string> warnings;
        const Box map{0.0, 0.0, c.map_w, 100.0};
        // The third argument, 0, is the legend's index in the items and not its corner. The last
        // number before the warnings is the extra space kept between a legend and a locator above
        // it, which the side-by-side cases leave at 0.
        const auto fitted =
            publication::fit_legend_beside(items, corners, 0, map, kPfNoInsets, 0.0, warnings);
        if (!c.want_w) {
            EXPECT_FALSE(fitted);
            EXPECT_EQ(warnings, (std::vector<std::string>{
                                    "the frame leaves the legend no room beside the locator, so "
                                    "it is left out: give the map more room, or set \"locator\": "
                                    "\"none\""}));
            continue;
        }
        // The assertion has to come before the result is read, because an empty optional must not
        // be dereferenced. Fitting beside a neighbour changes the width alone, so the height stays
        // 20, and a legend that was merely narrowed gives no warning.
        ASSERT_TRUE(fitted) << c.map_w;
        EXPECT_DOUBLE_EQ(fitted->w, *c.want_w) << c.map_w;
        EXPECT_DOUBLE_EQ(fitted->h, 20.0);
        EXPECT_TRUE(warnings.empty());
    }
    // A locator above: the room down is the height less the insets, v and
    // the locator's height (100 - 4 - 90 = 6 < 10).
    const std::vector<CornerItem> items{CornerItem{40.0, 20.0, CornerKind::Legend, 2},
                                        CornerItem{30.0, 90.0, CornerKind::Locator, 0}};
    const std::vector<int> corners{2, 0};
    std::vector<std::string> warnings;
    // Here the legend and the locator share the left side, so the height decides: 6 mm is under
    // the 10 mm a legend needs, and it is left out with a single warning.
    EXPECT_FALSE(
        publication::fit_legend_beside(items, corners, 0, kPfSquare, kPfNoInsets, 4.0, warnings));
    EXPECT_EQ(warnings.size(), 1u);
}

// ---------------------------------------------------------------------------
// On the sample
// ---------------------------------------------------------------------------

const Box kPfMapBox{20.0, 30.0, 250.0, 160.0};

// The parts depend on each other: the layout's frame finds its map by name in the session's
// project, and the inputs hold the id of that frame. The session is held by a unique pointer, so a
// sheet can be moved but not copied.
struct PfSheet {
    std::unique_ptr<Session> session;
    map::Layout layout;
    publication::FurnitureInputs in;
};

// A layout with the main frame of the active map over `box`, centred on
// Europe at 1:30,000,000.
PfSheet pf_sheet(std::unique_ptr<Session> session, const Box& box = kPfMapBox) {
    // The parameter is empty once it has been moved from, so the rest of the function reaches the
    // map through the sheet.
    PfSheet sheet{std::move(session), {}, {}};
    sheet.layout.name = "Sheet";
    sheet.layout.width = 297.0;
    sheet.layout.height = 210.0;
    map::ElementKind::MapFrame frame;
    frame.map = sheet.session->map().name;
    frame.center = {10.0, 50.0};
    frame.scale = 30'000'000.0;
    // push_element returns the new element's id, which the tests later compare with the locator's
    // extent and the colorbar's frame. The box, centre and scale are then repeated in the inputs,
    // so that the furniture is worked out for the same view that the main frame shows.
    sheet.in.frame = sheet.layout.push_element("Map", box.x, box.y, box.w, box.h, frame);
    sheet.in.map = box;
    sheet.in.center = frame.center;
    sheet.in.scale = frame.scale;
    return sheet;
}

// Every call builds a session of its own, so a test may rename maps, add layers or append layouts
// without affecting another test.
std::unique_ptr<Session> pf_atlas() {
    return std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
}

// Names come out in element order. Comparing the whole list therefore checks what was placed, in
// which order, and that nothing else was added.
std::vector<std::string> pf_names(const map::Layout& l) {
    std::vector<std::string> out;
    for (const auto& e : l.elements) out.push_back(e.name);
    return out;
}

// The result refers to an element inside the layout, so it is good only until the layout's
// elements change or the layout goes away. A missing name throws, which fails the test at once
// with the name in the message.
const map::Element& pf_named(const map::Layout& l, const std::string& name) {
    for (const auto& e : l.elements) {
        if (e.name == name) return e;
    }
    throw std::runtime_error("no element " + name);
}

// Three sheets are placed in one session, because whether a globe map may be reused depends on the
// layouts already in the project. The steps build on each other and must stay in this order.
TEST(PublicationFurniture, GlobeLocatorsAreNamedAndReusedOnceNoLayoutShowsThem) {
    auto session = pf_atlas();
    Session& s = *session;
    // The locator map's name is made from the active map's name, so the rename lets the test
    // expect "Lakes Locator" whatever the sample calls its map.
    s.project.maps[s.project.active_map].name = "Lakes";
    const std::size_t polygons = [&] {
        std::size_t n = 0;
        for (const auto& l : s.map().layers)
            n += l.dataset.geometry_type == geom::GeometryType::Polygon ? 1 : 0;
        return n;
    }();
    // Without a polygon layer the loop over the globe's layers would have nothing to check, and
    // the test would say nothing about the copies.
    ASSERT_GT(polygons, 0u);

    // The layout is built by hand instead of with pf_sheet, which takes over the session it is
    // given; all the sheets here have to share one.
    const auto place = [&](std::vector<std::string>& warnings) {
        map::Layout l;
        l.name = "Sheet";
        map::ElementKind::MapFrame frame;
        frame.map = "Lakes";
        frame.center = {10.0, 50.0};
        frame.scale = 30'000'000.0;
        publication::FurnitureInputs in;
        in.frame = l.push_element("Map", kPfMapBox.x, kPfMapBox.y, kPfMapBox.w, kPfMapBox.h, frame);
        in.map = kPfMapBox;
        in.center = frame.center;
        in.scale = frame.scale;
        in.locator = publication::LocatorKind::Globe;
        // The layout joins the project only after its furniture is placed. During the call the
        // project therefore holds the earlier sheets alone, and those decide which globe maps are
        // still in use.
        const auto shown = publication::place_furniture(s, l, in, warnings);
        s.project.layouts.push_back(std::move(l));
        return shown;
    };

    std::vector<std::string> warnings;
    EXPECT_EQ(place(warnings), std::optional<std::string>("Lakes Locator"));
    ASSERT_EQ(s.project.maps.size(), 2u);
    // This refers to an entry of the project's maps. The next placement adds a map and may move
    // the stored ones, so every use of the reference comes before that.
    const map::Map& globe = s.project.maps[1];
    EXPECT_EQ(globe.name, "Lakes Locator");
    EXPECT_TRUE(globe.projection.is_globe());
    EXPECT_EQ(globe.layers.size(), polygons);
    // Generalised copies: never more vertices than the active map's, fewer
    // in all (the sample's coasts are finer than 0.1 mm at the globe's scale).
    const auto vertices = [](const map::Layer& l) {
        std::size_t n = 0;
        for (const auto& f : l.dataset.features()) {
            if (const auto* mp =
                    f.geometry ? std::get_if<geom::MultiPolygon>(&f.geometry->value) : nullptr) {
                for (const auto& polygon : mp->polygons) {
                    for (const auto& ring : polygon) n += ring.size();
                }
            }
        }
        return n;
    };
    std::size_t before = 0, after = 0;
    for (const auto& l : globe.layers) {
        EXPECT_EQ(l.dataset.geometry_type, geom::GeometryType::Polygon);
        // The copies keep the layer's id and name, so each one can be matched with its original
        // below, but not the selection. They also hold features of their own, since generalising
        // shared ones would change the active map as well.
        EXPECT_TRUE(l.selection.empty());
        const map::Layer* original = s.map().find_layer(l.id);
        ASSERT_TRUE(original);
        EXPECT_EQ(original->name, l.name);
        EXPECT_LE(vertices(l), vertices(*original)) << l.name;
        EXPECT_FALSE(l.dataset.shares_features_with(original->dataset));
        before += vertices(*original);
        after += vertices(l);
    }
    // The strict comparison is made on the totals, because a single layer may already be too
    // simple to lose any vertices.
    EXPECT_LT(after, before);
    EXPECT_EQ(s.project.active_map, 0u);
    EXPECT_EQ(s.map().name, "Lakes");
    // Nothing existed to be replaced on the first placement, so no warning may speak of it.
    // Warnings about the furniture's corners are still allowed.
    for (const auto& w : warnings) EXPECT_EQ(w.find("replaced"), std::string::npos) << w;

    // The first layout still shows the first globe.
    warnings.clear();
    // The name "Lakes Locator" is taken and its map is in use, so a third map is added with a
    // number after its name.
    EXPECT_EQ(place(warnings), std::optional<std::string>("Lakes Locator 2"));
    ASSERT_EQ(s.project.maps.size(), 3u);

    // Once it is gone, the first globe is free again and is replaced in place.
    s.project.layouts.erase(s.project.layouts.begin());
    warnings.clear();
    EXPECT_EQ(place(warnings), std::optional<std::string>("Lakes Locator"));
    // The count stays at 3 and the replaced globe keeps index 1. The second globe is left alone,
    // because the second sheet still shows it.
    ASSERT_EQ(s.project.maps.size(), 3u);
    EXPECT_EQ(s.project.maps[1].name, "Lakes Locator");
    EXPECT_EQ(s.project.maps[2].name, "Lakes Locator 2");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front(),
              "the map 'Lakes Locator', which no layout showed, is replaced by this sheet's globe");

    // The locator frame: a circle of the globe at the scale that fills it,
    // outlining the main frame.
    const map::Layout& last = s.project.layouts.back();
    const map::Element& locator = pf_named(last, "Locator");
    const auto* frame = locator.kind.get_if<map::ElementKind::MapFrame>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->map, "Lakes Locator");
    EXPECT_EQ(frame->shape.kind, map::FrameShape::Kind::Circle);
    EXPECT_EQ(frame->extent_of, std::optional<std::uint32_t>(last.elements.front().id));
    EXPECT_FALSE(frame->grid);
    // The sheet's locator: 0.24 of the shorter side, 38.4 mm (within 25..70).
    EXPECT_DOUBLE_EQ(locator.w, 0.24 * 160.0);
    // The globe's disc is expected to span 0.92 of the frame: 35.328 of the 38.4 mm, which leaves
    // 1.536 mm on each side. The length is turned into pixels for the view built below.
    const double d = 0.92 * locator.w * render::layout::kPxPerMm;
    // The camera is rebuilt from the centre and scale stored in the locator frame, so the check
    // covers what the layout will show. The tolerance is relative to the disc's diameter.
    const map::Camera camera = map::layout::frame_camera(s.project.maps[1], frame->center.x,
                                                         frame->center.y, frame->scale, 0.0, 0.0);
    EXPECT_NEAR(map::GlobeView::make(camera, d, d).disc_radius_x, d / 2.0, 1e-6 * d);
}

TEST(PublicationFurniture, ARasterOnlyLegendHoldsOnlyTheColorbar) {
    auto session = std::make_unique<Session>(Project::create("P"));
    {
        data::GridParts p;
        p.name = "dem";
        p.width = 10;
        p.height = 10;
        std::vector<float> values(100);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
        p.bands.push_back(std::move(values));
        p.georef = {100.0, -30.0, 1.0, -1.0};
        p.sample_type = "Float32";
        auto grid = data::RasterGrid::make(std::move(p));
        // The grid must be valid before it is moved into the layer below; on failure the message
        // carries the reason.
        ASSERT_TRUE(grid) << grid.error();
        map::Map& m = session->map_mut().first;
        map::Layer layer;
        layer.id = m.take_next_layer_id();
        layer.name = "Heights";
        // The grid is handed over in memory, so the path is just a label and the file needn't
        // exist.
        layer.raster = map::RasterLayer::from_path(
            std::make_shared<const data::RasterGrid>(std::move(*grid)), "/nowhere/dem.tif");
        m.add_layer(std::move(layer));
    }
    PfSheet sheet = pf_sheet(std::move(session));
    std::vector<std::string> warnings;
    // No locator was asked for, so the call returns no map name. That is the normal result here
    // and not a sign of failure.
    EXPECT_FALSE(publication::place_furniture(*sheet.session, sheet.layout, sheet.in, warnings));
    // A raster has no class rows to list, so the box holds a "Colorbar" and there is no "Legend"
    // element.
    EXPECT_EQ(pf_names(sheet.layout),
              (std::vector<std::string>{"Map", "North Arrow", "Legend Box", "Colorbar", "Scale Box",
                                        "Scale Bar", "Scale"}));
    // 50 + 4 wide, 15 + 4 high, in the bottom-left corner of the map box.
    const map::Element& box = pf_named(sheet.layout, "Legend Box");
    // The box is the 50 x 15 colorbar with 2 mm of margin on every side. The sheet's left inset of
    // 13 and bottom inset of 10 put its corner at x = 33 and y = 190 - 10 - 19 = 161.
    EXPECT_DOUBLE_EQ(box.w, 54.0);
    EXPECT_DOUBLE_EQ(box.h, 19.0);
    EXPECT_DOUBLE_EQ(box.x, 20.0 + 13.0);
    EXPECT_DOUBLE_EQ(box.y, 30.0 + 160.0 - 10.0 - 19.0);
    const map::Element& bar = pf_named(sheet.layout, "Colorbar");
    EXPECT_DOUBLE_EQ(bar.x, box.x + 2.0);
    EXPECT_DOUBLE_EQ(bar.y, box.y + 2.0);
    EXPECT_DOUBLE_EQ(bar.w, 50.0);
    EXPECT_DOUBLE_EQ(bar.h, 15.0);
    const auto* colorbar = bar.kind.get_if<map::ElementKind::Colorbar>();
    ASSERT_TRUE(colorbar);
    EXPECT_EQ(colorbar->layer, std::optional<std::string>("Heights"));
    EXPECT_EQ(colorbar->title, "Heights");
    EXPECT_EQ(colorbar->frame, sheet.in.frame);
    // The message is evaluated only when the check fails, which is when there is a first warning
    // to read.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST(PublicationFurniture, AFigureInsetShowsFourTimesTheGroundWidth) {
    struct Case {
        double w, h;
        double side;
    };
    // 0.3 of the shorter side held to 18..45 mm.
    const Case cases[] = {{120.0, 80.0, 24.0}, {170.0, 200.0, 45.0}, {150.0, 40.0, 18.0}};
    for (const Case& c : cases) {
        PfSheet sheet = pf_sheet(pf_atlas(), Box{10.0, 10.0, c.w, c.h});
        sheet.in.sheet = false;
        // Four significant figures make the rounding visible. For the 120 mm frame the ground is 4
        // x 12,340,000 x 120 = 5,923,200,000, which over 24 mm gives 246,800,000, rounded up to
        // 250,000,000. The frame element keeps its 1:30,000,000, so the result also shows that the
        // inset follows the scale in the inputs.
        sheet.in.scale = 12'340'000.0;
        sheet.in.locator = publication::LocatorKind::Inset;
        std::vector<std::string> warnings;
        EXPECT_EQ(publication::place_furniture(*sheet.session, sheet.layout, sheet.in, warnings),
                  std::optional<std::string>("World"));
        // An inset shows the active map itself, hence the name "World" returned above, so unlike a
        // globe it adds no map to the project.
        EXPECT_EQ(sheet.session->project.maps.size(), 1u);
        const map::Element& locator = pf_named(sheet.layout, "Locator");
        EXPECT_DOUBLE_EQ(locator.w, c.side) << c.w;
        EXPECT_DOUBLE_EQ(locator.h, c.side) << c.w;
        const auto* frame = locator.kind.get_if<map::ElementKind::MapFrame>();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->shape.kind, map::FrameShape::Kind::Rectangle);
        EXPECT_EQ(frame->extent_of, std::optional<std::uint32_t>(sheet.in.frame));
        EXPECT_EQ(frame->extent_color, publication::kExtentRed);
        // Four times the main frame's ground width, rounded up to two figures.
        const double ground = 4.0 * 12'340'000.0 * c.w;
        EXPECT_EQ(frame->scale, publication::round_scale(ground / c.side)) << c.w;
        // Rounding up means the inset never shows less than four times the ground width. Going up
        // to the next two-figure number adds less than a tenth, the worst case being a value just
        // above 10 that becomes 11.
        EXPECT_GE(frame->scale * c.side, ground);
        EXPECT_LT(frame->scale * c.side, ground * 1.1);
        // The figure's north arrow and scale text.
        const map::Element& arrow = pf_named(sheet.layout, "North Arrow");
        EXPECT_DOUBLE_EQ(arrow.w, 5.0);
        EXPECT_DOUBLE_EQ(arrow.h, 7.5);
        const auto* text = pf_named(sheet.layout, "Scale").kind.get_if<map::ElementKind::Text>();
        ASSERT_TRUE(text);
        // The layout stores the placeholder and not a number, so the text itself doesn't fix the
        // scale.
        EXPECT_EQ(text->text, "{scale}");
        EXPECT_DOUBLE_EQ(text->size, 6.0);
    }
}

TEST(PublicationFurniture, ASideColumnTakesTheLocatorAndTheLegend) {
    PfSheet sheet = pf_sheet(pf_atlas());
    const double k = 1.2;
    // The column starts at the same height as the map box and is as tall, 10 mm to its right. Its
    // bottom edge, y = 190, is the limit for the legend below.
    const Box column{280.0, 30.0, 60.0, 160.0};
    sheet.in.k = k;
    sheet.in.column = column;
    sheet.in.style = publication::Style::Modular;
    sheet.in.locator = publication::LocatorKind::Inset;
    std::vector<std::string> warnings;
    ASSERT_TRUE(publication::place_furniture(*sheet.session, sheet.layout, sheet.in, warnings));
    EXPECT_EQ(
        pf_names(sheet.layout),
        (std::vector<std::string>{"Map", "Locator Card", "Locator", "North Arrow", "Legend Box",
                                  "Legend", "Scale Box", "Scale Bar", "Scale"}));
    // The locator: min(60, 52 x 1.2, 0.45 x 160) = 60, centred at the top.
    const double side = 60.0;
    const map::Element& locator = pf_named(sheet.layout, "Locator");
    EXPECT_DOUBLE_EQ(locator.x, 280.0);
    EXPECT_DOUBLE_EQ(locator.y, 30.0);
    EXPECT_DOUBLE_EQ(locator.w, side);
    const map::Element& card = pf_named(sheet.layout, "Locator Card");
    // With k = 1.2 the card reaches 3 mm past the locator on every side, from x = 277 and y = 27,
    // and measures 66 x 66.
    EXPECT_DOUBLE_EQ(card.x, 280.0 - 2.5 * k);
    EXPECT_DOUBLE_EQ(card.y, 30.0 - 2.5 * k);
    EXPECT_DOUBLE_EQ(card.w, 60.0 + 5.0 * k);
    EXPECT_DOUBLE_EQ(card.h, side + 5.0 * k);
    const auto* card_rect = card.kind.get_if<map::ElementKind::Rectangle>();
    ASSERT_TRUE(card_rect);
    EXPECT_EQ(card_rect->outline, map::Color::rgba(0x2B, 0x26, 0x20, 60));
    EXPECT_DOUBLE_EQ(card_rect->radius, 3.0 * k);

    // The legend under it, widened by 2.5 k either side, as high as its rows
    // and margins.
    const map::Element& lbox = pf_named(sheet.layout, "Legend Box");
    const double top = 30.0 + side + 3.0 * k + 5.0 * k;
    EXPECT_DOUBLE_EQ(lbox.x, 280.0 - 2.5 * k);
    EXPECT_DOUBLE_EQ(lbox.y, top);
    EXPECT_DOUBLE_EQ(lbox.w, 60.0 + 5.0 * k);
    map::Map& active = sheet.session->project.maps[0];
    // The centre and scale repeat those of pf_sheet. The legend's natural size depends on the
    // scale and on the area in view, so the test has to measure it for the same view as the placed
    // frame.
    const map::Camera camera =
        map::layout::frame_camera(active, 10.0, 50.0, 30'000'000.0, 0.0, 0.0);
    const double scale = layout::frame_scale_denominator(active, camera);
    const render::RenderView view = render::RenderView::of(camera, 250.0 * render::layout::kPxPerMm,
                                                           160.0 * render::layout::kPxPerMm, 1.0);
    const auto natural =
        layout::legend_size(active, scale, render::view_lonlat_bounds(active, view));
    ASSERT_TRUE(natural);
    // A legend of no height would reduce the next check to its 4 mm of margins and prove nothing
    // about the rows.
    ASSERT_GT(natural->height, 0.0);
    // The legend starts at 30 + 60 + 3.6 + 6 = 99.6, which leaves 90.4 mm to the column's bottom.
    // A longer legend is cut to that height.
    EXPECT_DOUBLE_EQ(lbox.h, std::fmin(30.0 + 160.0 - top, natural->height + 4.0));
    const map::Element& legend = pf_named(sheet.layout, "Legend");
    EXPECT_DOUBLE_EQ(legend.x, lbox.x + 2.0);
    EXPECT_DOUBLE_EQ(legend.w, lbox.w - 4.0);

    // Only the north arrow and the scale bar sit in the map box's corners,
    // and the warnings never name the column's items.
    const publication::Insets insets = publication::furniture_insets(true, k);
    const map::Element& arrow = pf_named(sheet.layout, "North Arrow");
    EXPECT_DOUBLE_EQ(arrow.w, 8.0 * k);
    EXPECT_DOUBLE_EQ(arrow.h, 12.0 * k);
    const map::Element& bar = pf_named(sheet.layout, "Scale Box");
    EXPECT_DOUBLE_EQ(bar.w, 0.3 * 250.0);
    EXPECT_NEAR(bar.h, 8.0 * k + publication::line_height(6.5 * k) + 0.5, 1e-12);
    // Which corners the two items get depends on where the sample has data, so any of the four
    // will do. Exact comparison works because the expected position comes from corner_box with the
    // sizes read back from the layout.
    bool arrow_in_corner = false, bar_in_corner = false;
    for (int c = 0; c < 4; ++c) {
        const Box a = publication::corner_box(kPfMapBox, insets, arrow.w, arrow.h, c);
        const Box b = publication::corner_box(kPfMapBox, insets, bar.w, bar.h, c);
        arrow_in_corner = arrow_in_corner || (a.x == arrow.x && a.y == arrow.y);
        bar_in_corner = bar_in_corner || (b.x == bar.x && b.y == bar.y);
    }
    EXPECT_TRUE(arrow_in_corner);
    EXPECT_TRUE(bar_in_corner);
    for (const auto& w : warnings) {
        EXPECT_EQ(w.find("the locator"), std::string::npos) << w;
        // Stopping at "sit" matches both the singular and the plural wording, and "the legend and"
        // on the next line matches the start of an overlap warning.
        EXPECT_EQ(w.find("the legend sit"), std::string::npos) << w;
        EXPECT_EQ(w.find("the legend and"), std::string::npos) << w;
    }
}

TEST(PublicationFurniture, ASheetPlacesEveryItemInTheCorners) {
    PfSheet sheet = pf_sheet(pf_atlas());
    sheet.in.locator = publication::LocatorKind::Inset;
    std::vector<std::string> warnings;
    ASSERT_TRUE(publication::place_furniture(*sheet.session, sheet.layout, sheet.in, warnings));
    EXPECT_EQ(pf_names(sheet.layout),
              (std::vector<std::string>{"Map", "Locator", "North Arrow", "Legend Box", "Legend",
                                        "Scale Box", "Scale Bar", "Scale"}));
    // Every item in a corner of its own, found again by the corner search
    // over the same grid.
    map::Map& active = sheet.session->project.maps[0];
    // The grid is computed again for the centre, scale and size of the main frame, so the search
    // below works on the same cells as the placement did.
    const auto grid = layout::content_grid(active, sheet.in.center, sheet.in.scale, 250.0, 160.0);
    ASSERT_TRUE(grid);
    EXPECT_LE(std::max(grid->columns, grid->rows), 96u);
    const publication::Insets insets = publication::furniture_insets(true, 1.0);
    // The boxes are looked up and not the legend or scale bar inside them, because a box is what
    // occupies a corner. Names and kinds share one index, which also serves as the item's own
    // corner in the loop below.
    const char* names[] = {"Locator", "North Arrow", "Legend Box", "Scale Box"};
    const CornerKind kinds[] = {CornerKind::Locator, CornerKind::NorthArrow, CornerKind::Legend,
                                CornerKind::ScaleBar};
    std::vector<CornerItem> items;
    for (int i = 0; i < 4; ++i) {
        const map::Element& e = pf_named(sheet.layout, names[i]);
        items.push_back({e.w, e.h, kinds[i], i});
    }
    const std::vector<int> corners = publication::choose_corners(items, grid, kPfMapBox, insets);
    ASSERT_EQ(corners.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const map::Element& e = pf_named(sheet.layout, names[i]);
        const Box want = publication::corner_box(kPfMapBox, insets, e.w, e.h, corners[i]);
        EXPECT_DOUBLE_EQ(e.x, want.x) << names[i];
        EXPECT_DOUBLE_EQ(e.y, want.y) << names[i];
    }
    // The sample's countries cover part of the frame, not all of it.
    double sum = 0.0;
    // A grid that was all free or all covered would not tell the corners apart, and the search
    // would have little to decide.
    for (double c : grid->cells) sum += c;
    EXPECT_GT(sum, 0.0);
    EXPECT_LT(sum, static_cast<double>(grid->cells.size()));
}

TEST(PublicationFurniture, AnUnreadableSourceGivesTheLegendAFixedSize) {
    // A streamed point layer over a shapefile that loses its .shp once opened.
    tests::TempDir dir;
    const auto folder = dir.dir / "index";
    // The shapefile cache is pointed at a folder inside the temporary directory, which must exist
    // and be set before the source is opened. The variable's change lasts as long as the object
    // that makes it.
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    tests::ScopedEnv cache("ORVELLA_SHP_CACHE", folder.string());
    data::Dataset points("pts", geom::GeometryType::Point,
                         {data::Field::make("kind", data::FieldType::Text)});
    // The 200 points run from 5.0 to 14.95 degrees east at 48 degrees north, around the frame's
    // centre at 10, 50. Odd ones are "A" and even ones "B", a hundred each, matching the two
    // classes of the renderer below.
    for (int i = 0; i < 200; ++i) {
        points.push_feature(geom::Geometry(geom::MultiPoint{{{5.0 + 0.05 * i, 48.0}}}),
                            {data::Value::text(i % 2 ? "A" : "B")});
    }
    auto written = data::shp::write_dataset(points, data::Crs::lonlat());
    ASSERT_TRUE(written);
    for (const auto& piece : written->files) {
        // The stream is closed at the end of each pass, so every piece is fully written before the
        // source is opened.
        std::ofstream out(dir.dir / ("pts." + piece.ext), std::ios::binary);
        out.write(reinterpret_cast<const char*>(piece.bytes.data()),
                  static_cast<std::streamsize>(piece.bytes.size()));
    }
    const auto shp = dir.dir / "pts.shp";
    auto opened = data::shp::open_source(shp, "pts", std::nullopt);
    // The source may be opened in more than one form. The test needs the streamed provider, as
    // features already held in memory would survive the loss of the file.
    auto* provider = std::get_if<std::unique_ptr<data::FeatureProvider>>(&opened);
    ASSERT_TRUE(provider);
    map::SourceLayer source;
    source.path = shp.string();
    source.handle = std::shared_ptr<data::FeatureProvider>(std::move(*provider));

    PfSheet sheet = pf_sheet(pf_atlas());
    map::Map& m = sheet.session->project.maps[0];
    map::Layer layer = map::Layer::from_source(std::move(source), m.take_next_layer_id());
    layer.name = "Stations";
    map::Renderer::Unique unique;
    unique.field = "kind";
    for (const char* v : {"A", "B"}) {
        unique.classes.push_back(
            {v, map::default_layer_symbol(geom::GeometryType::Point, map::Color::rgb(1, 2, 3))});
    }
    layer.renderer = map::Renderer(std::move(unique));
    m.layers.insert(m.layers.begin(), std::move(layer));
    // The removal must come after open_source, which needs the file, and before place_furniture,
    // whose reading of the features then fails.
    std::filesystem::remove(shp);

    std::vector<std::string> warnings;
    // The empty result again means that no locator was asked for. The unreadable source doesn't
    // stop the placement: it shows up as the first warning, and the legend is still placed.
    EXPECT_FALSE(publication::place_furniture(*sheet.session, sheet.layout, sheet.in, warnings));
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front(),
              "a layer's source couldn't be read through, so the legend has a fixed size; "
              "exporting says why");
    // 0.3 of the map box's width by 0.25 of its height, and the margins.
    const map::Element& box = pf_named(sheet.layout, "Legend Box");
    // That is 79 x 44 for the box, with 75 x 40 left for the legend inside its margins.
    EXPECT_DOUBLE_EQ(box.w, 0.3 * 250.0 + 4.0);
    EXPECT_DOUBLE_EQ(box.h, 0.25 * 160.0 + 4.0);
    const map::Element& legend = pf_named(sheet.layout, "Legend");
    EXPECT_DOUBLE_EQ(legend.w, 0.3 * 250.0);
    EXPECT_DOUBLE_EQ(legend.h, 0.25 * 160.0);
}

TEST(PublicationFurniture, AShortColumnLeavesTheLegendOut) {
    struct Case {
        double column_h;
        bool legend;
    };
    // The locator takes 0.45 of the column's height and 3 mm under it: the
    // legend needs 10 mm of the rest.
    const Case cases[] = {{20.0, false}, {23.0, false}, {24.0, true}, {100.0, true}};
    for (const Case& c : cases) {
        PfSheet sheet = pf_sheet(pf_atlas());
        sheet.in.column = Box{280.0, 30.0, 60.0, c.column_h};
        sheet.in.locator = publication::LocatorKind::Inset;
        std::vector<std::string> warnings;
        ASSERT_TRUE(publication::place_furniture(*sheet.session, sheet.layout, sheet.in, warnings));
        const bool warned =
            std::find(warnings.begin(), warnings.end(),
                      "the side column leaves the legend no room under the locator, so it is left "
                      "out: shorten its texts") != warnings.end();
        // The warning and the missing box must go together, so a legend can't vanish without a
        // word or be reported missing while it is there.
        EXPECT_EQ(warned, !c.legend) << c.column_h;
        const auto names = pf_names(sheet.layout);
        const bool boxed = std::find(names.begin(), names.end(), "Legend Box") != names.end();
        EXPECT_EQ(boxed, c.legend) << c.column_h;
        const map::Element& locator = pf_named(sheet.layout, "Locator");
        EXPECT_DOUBLE_EQ(locator.w, 0.45 * c.column_h) << c.column_h;
        if (!c.legend) continue;
        const map::Element& lbox = pf_named(sheet.layout, "Legend Box");
        EXPECT_DOUBLE_EQ(lbox.y, 30.0 + 0.45 * c.column_h + 3.0);
        // The small allowance is for rounding in the sums. At a height of 24 the legend starts at
        // 43.8 and must end by 54.
        EXPECT_LE(lbox.y + lbox.h, 30.0 + c.column_h + 1e-9);
    }
}

TEST(PublicationFurniture, ANarrowFrameWarnsWhenTheLegendIsCut) {
    // The legend is held to 0.45 of the map box's width: on a narrow box its
    // rows are wider than what is left inside the margins.
    for (const double width : {40.0, 250.0}) {
        const Box map_box{20.0, 30.0, width, 160.0};
        PfSheet sheet = pf_sheet(pf_atlas(), map_box);
        std::vector<std::string> warnings;
        EXPECT_FALSE(
            publication::place_furniture(*sheet.session, sheet.layout, sheet.in, warnings));
        map::Map& active = sheet.session->project.maps[0];
        const map::Camera camera =
            map::layout::frame_camera(active, 10.0, 50.0, 30'000'000.0, 0.0, 0.0);
        const render::RenderView view = render::RenderView::of(
            camera, width * render::layout::kPxPerMm, 160.0 * render::layout::kPxPerMm, 1.0);
        const auto natural =
            layout::legend_size(active, layout::frame_scale_denominator(active, camera),
                                render::view_lonlat_bounds(active, view));
        ASSERT_TRUE(natural);
        ASSERT_GT(natural->height, 0.0);
        const map::Element& lbox = pf_named(sheet.layout, "Legend Box");
        // Held to the box's share, and on the narrow box to the room the scale
        // bar beside it leaves (10 mm at the least).
        EXPECT_LE(lbox.w, std::fmin(natural->width + 4.0, 0.45 * width) + 1e-9);
        if (width > 100.0) EXPECT_DOUBLE_EQ(lbox.w, natural->width + 4.0);
        // The rows have the box's width less 2 mm of margin on each side, so at most 14 mm on the
        // narrow box. The small allowance keeps a legend that fits exactly from counting as cut.
        const bool cut = natural->width > lbox.w - 4.0 + 1e-6;
        const bool warned =
            std::find(warnings.begin(), warnings.end(),
                      "the legend lists more than fits its corner: its last rows or the ends of "
                      "long labels are left out") != warnings.end();
        EXPECT_EQ(warned, cut) << width;
        // The narrow box cuts the sample's legend, the wide one does not.
        EXPECT_EQ(cut, width < 100.0) << natural->width;
    }
}

TEST(PublicationFurniture, AnUnknownLegendGetsAFixedShareOfTheMapBox) {
    const std::string unreadable =
        "a layer's source couldn't be read through, so the legend has a fixed size; exporting "
        "says why";
    const std::string reading =
        "the legend's classes aren't known yet (a layer still reading): it has a fixed size to "
        "fit by hand";
    const Box map{0.0, 0.0, 200.0, 120.0};  // 0.3 x 200 = 60, 0.25 x 120 = 30
    // An empty measurement stands for a source that couldn't be read. The two flags say whether a
    // layer is still being read and whether it is a feature layer; the size is affected only when
    // both hold, as the fifth case shows.
    struct Case {
        std::optional<layout::LegendSize> measured;
        bool still_reading;
        bool feature_layer;
        double want_w, want_h;
        std::vector<std::string> want_warnings;
    };
    // While a feature layer is being read, the fixed share is a minimum for each dimension on its
    // own: 10 x 50 becomes 60 x 50, and 80 x 5 becomes 80 x 30. When both problems occur, the
    // unreadable source is reported first.
    const Case cases[] = {
        {layout::LegendSize{10.0, 5.0}, false, true, 10.0, 5.0, {}},
        {std::nullopt, false, true, 60.0, 30.0, {unreadable}},
        {layout::LegendSize{10.0, 50.0}, true, true, 60.0, 50.0, {reading}},
        {layout::LegendSize{80.0, 5.0}, true, true, 80.0, 30.0, {reading}},
        // A raster or graphics layer still reading leaves the rows as measured.
        {layout::LegendSize{10.0, 5.0}, true, false, 10.0, 5.0, {}},
        {std::nullopt, true, true, 60.0, 30.0, {unreadable, reading}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        const layout::LegendSize got = publication::legend_natural(c.measured, c.still_reading,
                                                                   c.feature_layer, map, warnings);
        EXPECT_DOUBLE_EQ(got.width, c.want_w);
        EXPECT_DOUBLE_EQ(got.height, c.want_h);
        EXPECT_EQ(warnings, c.want_warnings);
    }
}

}  // namespace publication_furniture_test
}  // namespace orvella::engine
