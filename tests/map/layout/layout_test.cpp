// The layout model's repair, element deletion and option words.
#include "map/layout/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvella::map {
namespace layout_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The box of 10 by 10 and the short name are already valid, so sanitize leaves them alone and a
// test sees just the change it asks for.
Element lt_element(std::uint32_t id, ElementKind kind) {
    Element e;
    e.id = id;
    e.name = "e" + std::to_string(id);
    e.w = 10;
    e.h = 10;
    e.kind = std::move(kind);
    return e;
}

Element lt_frame(std::uint32_t id) {
    // The scale lies within the allowed range, so a plain frame passes through sanitize with it
    // unchanged.
    return lt_element(id, ElementKind::MapFrame{.map = "Map", .scale = 50000});
}

// The ids come in list order, so comparing them checks both which elements are left and how they
// are ordered.
std::vector<std::uint32_t> lt_ids(const Layout& l) {
    std::vector<std::uint32_t> ids;
    for (const auto& e : l.elements) ids.push_back(e.id);
    return ids;
}

Layout lt_page() {
    Layout l;
    l.name = "L";
    l.width = 210;
    l.height = 297;
    return l;
}

const ElementKind::MapFrame& lt_frame_of(const Layout& l, std::size_t i) {
    // Both at and std::get throw on a wrong index or kind, so a mistaken test fails instead of
    // reading the wrong memory. The reference points into the layout and lasts only until its
    // elements move.
    return std::get<ElementKind::MapFrame>(l.elements.at(i).kind.value);
}

// Values that are not finite are replaced first, by 210 for the width and 297 for the height, and
// finite ones are then clamped to 20..5000. Minus infinity thus gives 297 rather than 20. Each
// side is repaired by itself, so the width 300 stays beside a replaced height.
TEST(LayoutSanitize, PageSizeFallsBackToA4ThenIsClamped) {
    struct Case {
        double w, h, want_w, want_h;
    };
    for (const Case c :
         {Case{kNaN, kInf, 210, 297}, Case{10, 9000, 20, 5000}, Case{300, -kInf, 300, 297}}) {
        Layout l = lt_page();
        l.width = c.w;
        l.height = c.h;
        l.sanitize();
        EXPECT_EQ(l.width, c.want_w) << c.w;
        EXPECT_EQ(l.height, c.want_h) << c.h;
    }
}

// Guides out of range are dropped, not moved to the limit: 6000 goes, while -5000 lies on the
// limit and stays.
TEST(LayoutSanitize, GuidesLoseBadValuesKeepOrderAndAreCapped) {
    Layout l = lt_page();
    l.guides.x = {1, kNaN, 6000, -5000, 3};
    for (int i = 0; i < 100; ++i) l.guides.y.push_back(i);
    l.sanitize();
    EXPECT_EQ(l.guides.x, (std::vector<double>{1, -5000, 3}));
    ASSERT_EQ(l.guides.y.size(), 64u);
    // The cap keeps the first 64 of the values 0 to 99, so the last one left is 63.
    EXPECT_EQ(l.guides.y.back(), 63);
}

// The first use of a valid id keeps it; a repeated, zero or too large id gets a new one above the
// largest valid id. That is 7 here, although it stands last, so the largest must be known before
// any id is handed out. The new ids are 8, 9 and 10.
TEST(LayoutSanitize, IdsRepairedInOrderAndNextIdFollows) {
    Layout l = lt_page();
    for (std::uint32_t id : {3u, 3u, 0u, 2000000u, 7u})
        l.elements.push_back(lt_element(id, ElementKind::Picture{}));
    l.next_id = 99;
    l.sanitize();
    EXPECT_EQ(lt_ids(l), (std::vector<std::uint32_t>{3, 8, 9, 10, 7}));
    // The next id is worked out again from the repaired elements, and the stored 99 is not kept.
    EXPECT_EQ(l.next_id, 11u);

    Layout zeros = lt_page();
    for (int i = 0; i < 3; ++i) zeros.elements.push_back(lt_element(0, ElementKind::Picture{}));
    zeros.sanitize();
    // With no valid id to build on, numbering starts at 1.
    EXPECT_EQ(lt_ids(zeros), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(zeros.next_id, 4u);
}

TEST(LayoutSanitize, KeepsFirst500ElementsAndDroppedIdsPlayNoPart) {
    Layout l = lt_page();
    for (std::uint32_t i = 1; i <= 600; ++i)
        l.elements.push_back(lt_element(i, ElementKind::Picture{}));
    l.sanitize();
    ASSERT_EQ(l.elements.size(), 500u);
    // Had the dropped elements still counted, this would be 601.
    EXPECT_EQ(l.next_id, 501u);
}

// A position that is not finite becomes 0 and a size that is not finite becomes 20. Finite values
// are clamped instead, so y stops at -5000 and a height of 0 becomes 0.05.
TEST(LayoutSanitize, BoxAndNameRepaired) {
    Layout l = lt_page();
    Element e = lt_element(1, ElementKind::Picture{});
    e.x = kNaN;
    e.y = -9000;
    e.w = kInf;
    e.h = 0;
    e.name = std::string(250, 'n');
    l.elements.push_back(e);
    Element f = lt_element(2, ElementKind::Text{.text = "", .size = 12});
    f.name.clear();
    for (int i = 0; i < 250; ++i) f.name += "é";  // two bytes each
    l.elements.push_back(f);
    l.sanitize();
    const Element& a = l.elements[0];
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, -5000);
    EXPECT_EQ(a.w, 20);
    EXPECT_EQ(a.h, 0.05);
    EXPECT_EQ(a.name.size(), 200u);
    // Names are cut at 200 characters, not bytes, so 200 two-byte letters leave 400 bytes and no
    // letter is split.
    EXPECT_EQ(l.elements[1].name.size(), 400u);
}

// Bearings wrap into the range above -180 up to 180, so -180 itself becomes 180 and 190 becomes
// -170. Pitch is held within 0..85, and a tiny value such as 1e-7 becomes exactly 0. These are the
// same rules that frame_camera follows.
TEST(LayoutSanitize, MapFrameViewRepaired) {
    struct Case {
        double bearing, pitch, want_bearing, want_pitch;
    };
    for (const Case c : {Case{540, 0.0000001, 180, 0}, Case{-180, 90, 180, 85},
                         Case{190, -3, -170, 0}, Case{kNaN, kNaN, 0, 0}, Case{45, 30, 45, 30}}) {
        Layout l = lt_page();
        l.elements.push_back(lt_frame(1));
        auto& f = std::get<ElementKind::MapFrame>(l.elements[0].kind.value);
        f.bearing = c.bearing;
        f.pitch = c.pitch;
        l.sanitize();
        EXPECT_EQ(lt_frame_of(l, 0).bearing, c.want_bearing) << c.bearing;
        EXPECT_EQ(lt_frame_of(l, 0).pitch, c.want_pitch) << c.pitch;
    }
    Layout l = lt_page();
    l.elements.push_back(lt_frame(1));
    l.elements.push_back(lt_frame(2));
    // The references are taken after both frames have been added, because push_back may move the
    // elements and leave earlier references dangling.
    auto& a = std::get<ElementKind::MapFrame>(l.elements[0].kind.value);
    a.center = {kNaN, 45};
    a.scale = kNaN;
    a.extent_width = 0;
    auto& b = std::get<ElementKind::MapFrame>(l.elements[1].kind.value);
    // Both coordinates are finite here, so they are clamped one by one to 540 and -85. In the
    // first frame a single NaN replaces the whole centre, and its valid latitude 45 is lost too.
    b.center = {600, -90};
    b.scale = 1;
    b.extent_width = kInf;
    b.grid = Grid{.step = kNaN, .tick_length = 50, .width = -1};
    l.sanitize();
    EXPECT_EQ(lt_frame_of(l, 0).center, (geom::Coord{0, 0}));
    // A NaN scale takes a default of 50 million, whereas the too small scale of the other frame is
    // raised to the limit of 100.
    EXPECT_EQ(lt_frame_of(l, 0).scale, 50'000'000);
    EXPECT_EQ(lt_frame_of(l, 0).extent_width, 0.1);
    EXPECT_EQ(lt_frame_of(l, 1).center, (geom::Coord{540, -85}));
    EXPECT_EQ(lt_frame_of(l, 1).scale, 100);
    // An infinite extent width is replaced by 2, while the finite 0 above is raised to the minimum
    // of 0.1.
    EXPECT_EQ(lt_frame_of(l, 1).extent_width, 2);
    EXPECT_EQ(lt_frame_of(l, 1).grid->step, 0);
    EXPECT_EQ(lt_frame_of(l, 1).grid->tick_length, 20);
    EXPECT_EQ(lt_frame_of(l, 1).grid->width, 0);
}

// Points with NaN are dropped and the others are clamped to the unit square. The first polygon is
// left with two points, too few for an area, and becomes the default rectangle. The second keeps
// all three, with (-1, 0) moved to (0, 0) and (0.5, 2) to (0.5, 1).
TEST(LayoutSanitize, PolygonFramesLoseBadPointsAndShortOnesBecomeRectangles) {
    Layout l = lt_page();
    l.elements.push_back(lt_frame(1));
    l.elements.push_back(lt_frame(2));
    std::get<ElementKind::MapFrame>(l.elements[0].kind.value).shape =
        FrameShape::polygon({{0, 0}, {2, 0.5}, {kNaN, 1}});
    std::get<ElementKind::MapFrame>(l.elements[1].kind.value).shape =
        FrameShape::polygon({{-1, 0}, {0.5, 2}, {1, 1}});
    l.sanitize();
    EXPECT_EQ(lt_frame_of(l, 0).shape, FrameShape{});
    EXPECT_EQ(lt_frame_of(l, 1).shape, FrameShape::polygon({{0, 0}, {0.5, 1}, {1, 1}}));
}

TEST(LayoutSanitize, KindSettingsHeldInRange) {
    Layout l = lt_page();
    // The frame has to be there: the scale bars, tables and legend below refer to id 1 and would
    // be removed without it.
    l.elements.push_back(lt_frame(1));
    l.elements.push_back(lt_element(2, ElementKind::ScaleBar{.frame = 1, .divisions = 0}));
    l.elements.push_back(lt_element(3, ElementKind::ScaleBar{.frame = 1, .divisions = 50}));
    l.elements.push_back(lt_element(4, ElementKind::Table{.frame = 1, .rows = 0}));
    l.elements.push_back(lt_element(5, ElementKind::Table{.frame = 1, .rows = 900}));
    l.elements.push_back(lt_element(6, ElementKind::Line{.width = 0}));
    l.elements.push_back(lt_element(7, ElementKind::Rectangle{.width = 0, .radius = kNaN}));
    l.elements.push_back(lt_element(8, ElementKind::Ellipse{.width = kNaN}));
    l.elements.push_back(lt_element(9, ElementKind::Line{.width = kNaN}));
    std::string text;
    for (int i = 0; i < 6000; ++i) text += "ü";
    l.elements.push_back(
        lt_element(10, ElementKind::Text{.text = text, .size = kNaN, .letter_spacing = 80}));
    ElementKind::Legend legend{.frame = 1};
    legend.exclude.assign(1200, "x");
    l.elements.push_back(lt_element(11, legend));
    l.sanitize();
    // Takes the index in the list, which is one less than the element's id here, so kind(1) is the
    // scale bar with id 2.
    const auto kind = [&](std::size_t i) -> const ElementKind::Value& {
        return l.elements.at(i).kind.value;
    };
    EXPECT_EQ(std::get<ElementKind::ScaleBar>(kind(1)).divisions, 1u);
    EXPECT_EQ(std::get<ElementKind::ScaleBar>(kind(2)).divisions, 10u);
    EXPECT_EQ(std::get<ElementKind::Table>(kind(3)).rows, 1u);
    EXPECT_EQ(std::get<ElementKind::Table>(kind(4)).rows, 500u);
    // A line keeps a width of at least 0.1, while a rectangle may have a width of 0. A NaN width
    // is replaced by 1 for both lines and ellipses.
    EXPECT_EQ(std::get<ElementKind::Line>(kind(5)).width, 0.1);
    EXPECT_EQ(std::get<ElementKind::Rectangle>(kind(6)).width, 0);
    EXPECT_EQ(std::get<ElementKind::Rectangle>(kind(6)).radius, 0);
    EXPECT_EQ(std::get<ElementKind::Ellipse>(kind(7)).width, 1);
    EXPECT_EQ(std::get<ElementKind::Line>(kind(8)).width, 1);
    const auto& t = std::get<ElementKind::Text>(kind(9));
    // The text limit counts characters, as it does for names.
    EXPECT_EQ(t.text.size(), 10000u);  // 5000 two-byte characters
    EXPECT_EQ(t.size, 12);
    // The spacing of 80 is finite and therefore clamped to 50, while the NaN size above takes the
    // default of 12.
    EXPECT_EQ(t.letter_spacing, 50);
    EXPECT_EQ(std::get<ElementKind::Legend>(kind(10)).exclude.size(), 1000u);
}

// An attached element stays only if its frame id belongs to an element that really is a map frame.
// Frame 9 does not exist and element 4 is a text, so the legend and the chart that name them go.
TEST(LayoutSanitize, AttachedElementsWithoutTheirFrameGo) {
    Layout l = lt_page();
    l.elements.push_back(lt_frame(1));
    l.elements.push_back(lt_element(2, ElementKind::Legend{.frame = 1, .title = "kept"}));
    l.elements.push_back(lt_element(3, ElementKind::Legend{.frame = 9}));
    l.elements.push_back(lt_element(4, ElementKind::Text{.text = "t", .size = 12}));
    l.elements.push_back(lt_element(5, ElementKind::Chart{.frame = 4}));  // a text is no frame
    l.sanitize();
    EXPECT_EQ(lt_ids(l), (std::vector<std::uint32_t>{1, 2, 4}));

    Layout bare = lt_page();
    // This arrow names its own id as its frame. An element with that id exists, but it is no map
    // frame, so the arrow goes like the rest.
    bare.elements.push_back(lt_element(1, ElementKind::NorthArrow{.frame = 1}));
    bare.elements.push_back(lt_element(2, ElementKind::ScaleBar{.frame = 1}));
    bare.elements.push_back(lt_element(3, ElementKind::Colorbar{.frame = 1}));
    bare.elements.push_back(lt_element(4, ElementKind::Table{.frame = 1}));
    bare.elements.push_back(lt_element(5, ElementKind::Picture{}));
    bare.sanitize();
    EXPECT_EQ(lt_ids(bare), (std::vector<std::uint32_t>{5}));
}

// A bad link is cleared and its frame stays, unlike attached elements, which are removed. A link
// is bad when it names the frame itself or an element that is not a frame.
TEST(LayoutSanitize, ExtentLinksAndSeriesFollowTheFrames) {
    Layout l = lt_page();
    l.elements.push_back(lt_frame(1));
    l.elements.push_back(lt_frame(2));
    l.elements.push_back(lt_frame(3));
    l.elements.push_back(lt_element(4, ElementKind::Picture{}));
    std::get<ElementKind::MapFrame>(l.elements[0].kind.value).extent_of = 1;  // itself
    std::get<ElementKind::MapFrame>(l.elements[1].kind.value).extent_of = 4;  // not a frame
    std::get<ElementKind::MapFrame>(l.elements[2].kind.value).extent_of = 1;
    l.series = MapSeries{.frame = 2, .layer = "idx", .margin = kNaN};
    l.sanitize();
    EXPECT_EQ(lt_frame_of(l, 0).extent_of, std::nullopt);
    EXPECT_EQ(lt_frame_of(l, 1).extent_of, std::nullopt);
    EXPECT_EQ(lt_frame_of(l, 2).extent_of, 1u);
    ASSERT_TRUE(l.series);
    // A NaN margin becomes 0.1, while a finite one that is too large is lowered to 5, as the next
    // step shows.
    EXPECT_EQ(l.series->margin, 0.1);

    l.series->margin = 7;
    l.sanitize();
    EXPECT_EQ(l.series->margin, 5);
    // Element 4 is a picture. A series cannot do without its frame, so the whole series is dropped
    // rather than just the link.
    l.series->frame = 4;
    l.sanitize();
    EXPECT_FALSE(l.series);
}

// Removing a frame has to take along everything that refers to it, or the layout would hold
// dangling ids. The scale bar and legend of frame 1 are deleted, while the legend of frame 2
// stays.
TEST(LayoutRemove, FrameGoesWithItsSurroundsLinksAndSeries) {
    Layout l = lt_page();
    l.elements.push_back(lt_frame(1));
    l.elements.push_back(lt_frame(2));
    l.elements.push_back(lt_element(3, ElementKind::ScaleBar{.frame = 1}));
    l.elements.push_back(lt_element(4, ElementKind::Legend{.frame = 1}));
    l.elements.push_back(lt_element(5, ElementKind::Legend{.frame = 2}));
    std::get<ElementKind::MapFrame>(l.elements[1].kind.value).extent_of = 1;
    l.series = MapSeries{.frame = 1, .layer = "idx"};
    EXPECT_TRUE(l.remove_element(1));
    EXPECT_EQ(lt_ids(l), (std::vector<std::uint32_t>{2, 5}));
    // Frame 2 has moved up to index 0. It survives the removal and loses only its link to frame 1.
    EXPECT_EQ(lt_frame_of(l, 0).extent_of, std::nullopt);
    EXPECT_FALSE(l.series);
}

// The return value says whether an element was removed, not whether the layout changed: the call
// returns false here and still clears the link and the series that name id 9.
TEST(LayoutRemove, UnknownIdStillClearsLinksAndSeries) {
    Layout l = lt_page();
    l.elements.push_back(lt_frame(2));
    std::get<ElementKind::MapFrame>(l.elements[0].kind.value).extent_of = 9;
    l.series = MapSeries{.frame = 9, .layer = "idx"};
    EXPECT_FALSE(l.remove_element(9));
    EXPECT_EQ(l.elements.size(), 1u);
    EXPECT_EQ(lt_frame_of(l, 0).extent_of, std::nullopt);
    EXPECT_FALSE(l.series);
}

// The search covers the element itself and, for a frame, the elements attached to it. The first
// locked one in list order is returned, so a caller can name what is in the way.
TEST(LayoutFindLocked, FindsTheElementOrAnAttachedOneInListOrder) {
    Layout l = lt_page();
    l.elements.push_back(lt_frame(1));
    l.elements.push_back(lt_element(2, ElementKind::Legend{.frame = 1}));
    l.elements.push_back(lt_element(3, ElementKind::ScaleBar{.frame = 1}));
    l.elements.push_back(lt_element(4, ElementKind::Picture{}));
    EXPECT_EQ(l.find_locked(1), nullptr);
    l.elements[2].locked = true;
    // The picture is locked as well but not attached to frame 1, so it must not turn up in the
    // search for that frame.
    l.elements[3].locked = true;
    ASSERT_NE(l.find_locked(1), nullptr);
    EXPECT_EQ(l.find_locked(1)->id, 3u);
    l.elements[0].locked = true;
    // Frame 1 stands before the scale bar in the list, so once locked it is found first.
    EXPECT_EQ(l.find_locked(1)->id, 1u);
    // Frame 1 is locked by now, and this shows that its lock does not pass to the legend attached
    // to it.
    EXPECT_EQ(l.find_locked(2), nullptr);  // a legend has no surrounds of its own
    EXPECT_EQ(l.find_locked(4)->id, 4u);
}

// Trimming includes the ideographic space U+3000. Blanks inside a word still count, so "lines and
// ticks" is not "LINESANDTICKS". Several words may lead to one value, but only listed ones:
// "Metres" is known and "metre" is not. An unknown word gives nullopt, which leaves the choice of
// a default to the caller.
TEST(LayoutWords, ParsersTrimAndIgnoreCase) {
    EXPECT_EQ(parse_scale_units("  KM \u3000"), ScaleUnits::Kilometers);
    EXPECT_EQ(parse_scale_units("metre"), std::nullopt);
    EXPECT_EQ(parse_scale_units("Metres"), ScaleUnits::Meters);
    EXPECT_EQ(parse_scale_units("ft"), ScaleUnits::Feet);
    EXPECT_EQ(parse_scale_units("mi"), ScaleUnits::Miles);
    // Sides can be named for either direction of a scale: "below" is the end and "left" the start.
    EXPECT_EQ(parse_tick_side("Below"), TickSide::End);
    EXPECT_EQ(parse_tick_side("left"), TickSide::Start);
    EXPECT_EQ(parse_tick_side("middle"), std::nullopt);
    EXPECT_EQ(parse_grid_style("LINESANDTICKS"), GridStyle::LinesAndTicks);
    EXPECT_EQ(parse_grid_style("lines and ticks"), std::nullopt);
    EXPECT_EQ(parse_grid_format("DD"), GridFormat::Decimal);
    EXPECT_EQ(parse_grid_format("dms"), GridFormat::Dms);
    EXPECT_EQ(parse_font_family("Sans-Serif"), FontFamily::Sans);
    EXPECT_EQ(parse_font_family("serif"), FontFamily::Serif);
    EXPECT_EQ(parse_font_family("mono"), std::nullopt);
    EXPECT_EQ(parse_line_direction("Rising"), LineDirection::Rising);
    EXPECT_EQ(parse_line_direction("up"), std::nullopt);
    EXPECT_EQ(parse_arrow_head(" both"), ArrowHead::Both);
    EXPECT_EQ(parse_arrow_head("none"), ArrowHead::None);
    EXPECT_EQ(parse_north_arrow_style("Star"), NorthArrowStyle::Star);
    EXPECT_EQ(parse_north_arrow_style("arrow"), std::nullopt);
    EXPECT_EQ(parse_scale_bar_style("STEPPED"), ScaleBarStyle::Stepped);
    EXPECT_EQ(parse_scale_bar_style("bar"), std::nullopt);
}

TEST(LayoutKinds, AttachedFrameOnlyForSurroundsOfAFrame) {
    EXPECT_EQ(ElementKind(ElementKind::Chart{.frame = 3}).attached_frame(), 3u);
    // The stored id is returned without a check, even 0. An id of 0 and no attachment at all are
    // therefore different answers, and the optional must be tested rather than its value.
    EXPECT_EQ(ElementKind(ElementKind::Colorbar{.frame = 0}).attached_frame(), 0u);
    EXPECT_EQ(ElementKind(ElementKind::MapFrame{}).attached_frame(), std::nullopt);
    EXPECT_EQ(ElementKind(ElementKind::Text{}).attached_frame(), std::nullopt);
}

TEST(LayoutFind, ElementsAndFramesById) {
    Layout l;
    // push_element returns the id it gave the new element, which is what the lookups take, not the
    // index in the list.
    const std::uint32_t frame = l.push_element("Map", 0, 0, 10, 10, ElementKind::MapFrame{});
    const std::uint32_t text = l.push_element("Title", 0, 0, 10, 10, ElementKind::Text{});
    // The span looks into the layout's own list, so both elements are added before it is made; a
    // later push could move the list away from under it.
    const std::span<const Element> elements(l.elements);
    ASSERT_NE(layout::find_element(elements, text), nullptr);
    EXPECT_EQ(layout::find_element(elements, text)->name, "Title");
    EXPECT_EQ(layout::find_element(elements, 99), nullptr);
    // The addresses are compared to show that find_frame returns the stored settings and not a
    // copy.
    EXPECT_EQ(layout::find_frame(elements, frame),
              l.elements[0].kind.get_if<ElementKind::MapFrame>());
    // Another kind, or no element, is no frame.
    EXPECT_EQ(layout::find_frame(elements, text), nullptr);
    EXPECT_EQ(layout::find_frame(elements, 99), nullptr);
    // The mutable lookup gives the element itself.
    layout::find_element(l.elements, text)->name = "Heading";
    // The change made through the returned pointer is visible in the list, so the lookup did not
    // hand out a copy.
    EXPECT_EQ(l.elements[1].name, "Heading");
}

}  // namespace layout_test
}  // namespace orvella::map
