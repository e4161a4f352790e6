// The layout commands' readers of an element's look (colours, box, widths,
// radius, text style, font, orientation, grid, extent indicator, the layers a
// legend leaves out, a colour bar's raster) and the shared tick count and
// extent shape measures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/cmd/layout.hpp"
#include "engine/session.hpp"

namespace orvella::engine {
namespace layout_style_test_h {

using map::Color;
using map::ElementKind;
using nlohmann::json;

// Four small, different channels, so the fallback cannot be mistaken for a colour given in the
// cases, nor for one with its channels swapped.
constexpr Color kStyleFallback = Color::rgba(1, 2, 3, 4);

// Either the value a reader should give or its error text.
template <class T>
void style_expect(const base::Result<T>& got, const std::optional<T>& want,
                  const std::string& error, const std::string& name) {
    // An empty `want` means that an error is expected. Where T is itself an optional, the outer
    // one says whether the read succeeds and the inner one whether it found a value. A failed
    // ASSERT leaves only this helper, so the caller's loop goes on to its next case.
    if (want) {
        ASSERT_TRUE(got.has_value()) << name << ": " << got.error();
        EXPECT_EQ(*got, *want) << name;
    } else {
        ASSERT_FALSE(got.has_value()) << name;
        EXPECT_EQ(got.error(), error) << name;
    }
}

// The reader judges texts only. A text that is not a colour is an error, while a value of another
// type, a missing key or parameters that are no object give the fallback silently.
// read_extent_style is stricter and refuses a number.
TEST(LayoutReadColor, ReadsColourTextsAndKeepsTheFallbackForOtherValues) {
    struct Case {
        std::string name;
        json params;
        std::optional<Color> want;
        std::string error;
    };
    const std::string refused = "fill must be #RRGGBB or #RRGGBBAA";
    // Eight digits carry the alpha last, so 80 in hexadecimal gives 128; six digits give an alpha
    // of 255. Blanks around the text are dropped. Seven digits match neither form and are refused.
    const std::vector<Case> cases = {
        {"with alpha", {{"fill", "#ff000080"}}, Color::rgba(255, 0, 0, 128), ""},
        {"opaque, blanks around", {{"fill", " #00FF00 "}}, Color::rgba(0, 255, 0, 255), ""},
        {"a colour word", {{"fill", "red"}}, std::nullopt, refused},
        {"empty text", {{"fill", ""}}, std::nullopt, refused},
        {"seven digits", {{"fill", "#1234567"}}, std::nullopt, refused},
        {"a number", {{"fill", 12}}, kStyleFallback, ""},
        {"null", {{"fill", nullptr}}, kStyleFallback, ""},
        {"a list", {{"fill", json::array({"#ffffff"})}}, kStyleFallback, ""},
        {"an object", {{"fill", {{"r", 1}}}}, kStyleFallback, ""},
        {"a boolean", {{"fill", true}}, kStyleFallback, ""},
        {"absent", {{"color", "#ffffff"}}, kStyleFallback, ""},
        {"parameters not an object", json("#ffffff"), kStyleFallback, ""},
    };
    for (const auto& c : cases) {
        style_expect(layout::read_color(c.params, "fill", kStyleFallback), c.want, c.error, c.name);
    }
    // The message names the key that was read.
    const auto other = layout::read_color(json{{"accent", "teal"}}, "accent", kStyleFallback);
    // The key is part of the message, so one reader can serve "fill", "color" and "accent" and
    // still say which was wrong.
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "accent must be #RRGGBB or #RRGGBBAA");
}

TEST(LayoutReadBox, FitsDefaultsToThePageAndTakesGivenValuesAsTheyAre) {
    struct Case {
        std::string name;
        double page_w;
        double page_h;
        json params;
        std::optional<layout::Box> want;
    };
    // The fallback's width and height differ, as do its x and y, so a mix-up of the two axes would
    // show.
    const layout::Box fallback{7.0, 8.0, 45.0, 35.0};
    // A default size is cut to the page less 10 mm, then raised to at least 5 mm. On a 40 x 30
    // page, 45 x 35 becomes 30 x 20; on 12 x 8 the cut gives 2 and -2, and both become 5. The
    // default position is not fitted, and a given size is kept even when it is larger than the
    // page.
    const std::vector<Case> cases = {
        {"default on a roomy page", 300, 200, json::object(), layout::Box{7, 8, 45, 35}},
        {"default on 40 x 30", 40, 30, json::object(), layout::Box{7, 8, 30, 20}},
        {"default on 20 x 20", 20, 20, json::object(), layout::Box{7, 8, 10, 10}},
        {"default raised to 5 mm", 12, 8, json::object(), layout::Box{7, 8, 5, 5}},
        {"given w not fitted", 20, 20, {{"w", 300}}, layout::Box{7, 8, 300, 10}},
        {"w and h as texts", 300, 200, {{"w", "60"}, {"h", " 12.5 "}}, layout::Box{7, 8, 60, 12.5}},
        {"x and y given", 300, 200, {{"x", -5000}, {"y", 5000}}, layout::Box{-5000, 5000, 45, 35}},
        {"unreadable values fall back",
         300,
         200,
         {{"x", "left"}, {"w", nullptr}, {"h", true}},
         layout::Box{7, 8, 45, 35}},
        {"largest size", 300, 200, {{"w", 5000}, {"h", 5000}}, layout::Box{7, 8, 5000, 5000}},
        {"x below the range", 300, 200, {{"x", -5000.5}}, std::nullopt},
        {"y above the range", 300, 200, {{"y", 5001}}, std::nullopt},
        {"w zero", 300, 200, {{"w", 0}}, std::nullopt},
        {"h negative", 300, 200, {{"h", -1}}, std::nullopt},
        {"w too large", 300, 200, {{"w", 5000.1}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = layout::read_box(c.params, c.page_w, c.page_h, fallback);
        // Positions from -5000 to 5000 and sizes above 0 and up to 5000 are accepted, ends
        // included except for 0. A position out of range gets the same message as a size.
        if (!c.want) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), "element sizes are more than 0 and up to 5000 mm") << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_DOUBLE_EQ(got->x, c.want->x) << c.name;
        EXPECT_DOUBLE_EQ(got->y, c.want->y) << c.name;
        EXPECT_DOUBLE_EQ(got->w, c.want->w) << c.name;
        EXPECT_DOUBLE_EQ(got->h, c.want->h) << c.name;
    }
}

TEST(LayoutReadWidthAndRadius, ReadTheirKeysWithTheirOwnRules) {
    struct Case {
        std::string name;
        json params;
        std::optional<double> want;
    };
    // Null and a missing key give the fallback. Beyond that the width must be a number or a text
    // holding one, and it is not held to a range here: -7 comes back as -7. read_extent_style does
    // hold its width.
    const std::vector<Case> widths = {
        {"absent", json::object(), 1.5},
        {"null", {{"width", nullptr}}, 1.5},
        {"a number", {{"width", 2.25}}, 2.25},
        {"a text holding a number", {{"width", " 3 "}}, 3.0},
        {"out of any range, kept", {{"width", -7}}, -7.0},
        {"a word", {{"width", "thick"}}, std::nullopt},
        {"a boolean", {{"width", true}}, std::nullopt},
        {"a list", {{"width", json::array({1})}}, std::nullopt},
    };
    for (const auto& c : widths) {
        style_expect(layout::read_width(c.params, 1.5), c.want, "width is a number of points",
                     "width " + c.name);
    }
    // The radius takes JSON numbers only, so the text "5", which would do for a width, is refused.
    // Its two ends are treated differently: 80 is lowered to 50, but -1 is an error and is not
    // raised to 0.
    const std::vector<Case> radii = {
        {"absent", json::object(), 4.0},
        {"null", {{"radius", nullptr}}, 4.0},
        {"zero", {{"radius", 0}}, 0.0},
        {"fractional", {{"radius", 3.5}}, 3.5},
        {"held to 50", {{"radius", 80}}, 50.0},
        {"negative", {{"radius", -1}}, std::nullopt},
        {"a text holding a number", {{"radius", "5"}}, std::nullopt},
        {"a boolean", {{"radius", false}}, std::nullopt},
    };
    for (const auto& c : radii) {
        style_expect(layout::read_radius(c.params, 4.0), c.want, "radius is millimetres, 0 or more",
                     "radius " + c.name);
    }
    // Negative zero is not below zero, so it passes the check for negative values. The result must
    // still be plain zero.
    const auto negative_zero = layout::read_radius(json{{"radius", -0.0}}, 4.0);
    ASSERT_TRUE(negative_zero);
    EXPECT_EQ(*negative_zero, 0.0);
    // The sign has to be tested on its own, because -0.0 == 0.0 holds and the comparison before it
    // would accept either.
    EXPECT_FALSE(std::signbit(*negative_zero));
}

TEST(LayoutReadTextStyle, ReadsItalicAlignAndLetterSpacingInOrder) {
    using map::TextAlign;
    // The spacing of 99 lies outside the range -5 to 50 that given values are held to. It shows
    // that a fallback is handed back untouched when the key is missing or null.
    const layout::TextStyle fallback{false, TextAlign::Right, 99.0};
    struct Case {
        std::string name;
        json params;
        std::optional<layout::TextStyle> want;
        std::string error;
    };
    // Builds the expected style as a filled optional; a case that expects an error uses
    // std::nullopt instead.
    const auto style = [](bool italic, TextAlign align, double spacing) {
        return std::optional<layout::TextStyle>(layout::TextStyle{italic, align, spacing});
    };
    // "align" has two kinds of error: this general one for a value of the wrong type, and another
    // that quotes the word when a text is not a known alignment.
    const std::string italic_error = "italic must be true or false";
    const std::string align_error = "align must be left, center or right";
    const std::string spacing_error = "letterSpacing must be a number of points";
    // Italic takes a boolean or one of a few words in lower case, so "Yes" is refused, and so is
    // the number 1. Alignment ignores letter case and accepts the spelling "centre". Spacing is
    // held to its range: 80 becomes 50 and -12 becomes -5. The cases with two bad keys fix the
    // order of reading through the error that comes back.
    const std::vector<Case> cases = {
        {"nothing given keeps the fallback, spacing unheld", json::object(),
         style(false, TextAlign::Right, 99.0), ""},
        {"nulls keep the fallback",
         {{"italic", nullptr}, {"align", nullptr}, {"letterSpacing", nullptr}},
         style(false, TextAlign::Right, 99.0),
         ""},
        {"italic boolean", {{"italic", true}}, style(true, TextAlign::Right, 99.0), ""},
        {"italic yes with blanks", {{"italic", " yes "}}, style(true, TextAlign::Right, 99.0), ""},
        {"italic on", {{"italic", "on"}}, style(true, TextAlign::Right, 99.0), ""},
        {"italic 0", {{"italic", "0"}}, style(false, TextAlign::Right, 99.0), ""},
        {"italic off", {{"italic", "off"}}, style(false, TextAlign::Right, 99.0), ""},
        {"italic capital Yes", {{"italic", "Yes"}}, std::nullopt, italic_error},
        {"italic other word", {{"italic", "maybe"}}, std::nullopt, italic_error},
        {"italic number", {{"italic", 1}}, std::nullopt, italic_error},
        {"italic list", {{"italic", json::array()}}, std::nullopt, italic_error},
        {"align Centre", {{"align", "CeNtRe"}}, style(false, TextAlign::Center, 99.0), ""},
        {"align left with blanks", {{"align", " left "}}, style(false, TextAlign::Left, 99.0), ""},
        {"align unknown word",
         {{"align", "middle"}},
         std::nullopt,
         "unknown alignment 'middle' (left, center or right)"},
        {"align number", {{"align", 3}}, std::nullopt, align_error},
        {"align boolean", {{"align", false}}, std::nullopt, align_error},
        {"spacing held to 50", {{"letterSpacing", 80}}, style(false, TextAlign::Right, 50.0), ""},
        {"spacing held to -5", {{"letterSpacing", -12}}, style(false, TextAlign::Right, -5.0), ""},
        {"spacing text", {{"letterSpacing", "2.5"}}, style(false, TextAlign::Right, 2.5), ""},
        {"spacing word", {{"letterSpacing", "wide"}}, std::nullopt, spacing_error},
        {"spacing boolean", {{"letterSpacing", true}}, std::nullopt, spacing_error},
        {"italic read before align",
         {{"italic", "maybe"}, {"align", 3}},
         std::nullopt,
         italic_error},
        {"align read before spacing",
         {{"align", 3}, {"letterSpacing", "wide"}},
         std::nullopt,
         align_error},
        {"all three",
         {{"italic", "true"}, {"align", "center"}, {"letterSpacing", 1.25}},
         style(true, TextAlign::Center, 1.25),
         ""},
    };
    for (const auto& c : cases) {
        const auto got = layout::read_text_style(c.params, fallback);
        if (!c.want) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        // The members are compared one by one, so a failure tells which of the three was read
        // wrongly.
        EXPECT_EQ(got->italic, c.want->italic) << c.name;
        EXPECT_EQ(got->align, c.want->align) << c.name;
        EXPECT_DOUBLE_EQ(got->letter_spacing, c.want->letter_spacing) << c.name;
    }
}

TEST(LayoutReadFontAndOrientation, ReadTheirWords) {
    using map::FontFamily;
    using map::Orientation;
    struct FontCase {
        std::string name;
        json params;
        std::optional<FontFamily> want;
        std::string error;
    };
    // Not const, because the long word is added afterwards from built strings. An unknown font is
    // quoted as it was given, blanks included, while a value that is no text gets a general
    // message.
    std::vector<FontCase> fonts = {
        {"absent", json::object(), FontFamily::Serif, ""},
        {"null", {{"font", nullptr}}, FontFamily::Serif, ""},
        {"Sans-Serif", {{"font", "Sans-Serif"}}, FontFamily::Sans, ""},
        {"sans with blanks", {{"font", " sans "}}, FontFamily::Sans, ""},
        {"SERIF", {{"font", "SERIF"}}, FontFamily::Serif, ""},
        {"mono", {{"font", "mono"}}, std::nullopt, "unknown font 'mono' (sans or serif)"},
        {"blanks kept in the message",
         {{"font", " mono "}},
         std::nullopt,
         "unknown font ' mono ' (sans or serif)"},
        {"a boolean", {{"font", true}}, std::nullopt, "font must be sans or serif"},
        {"a number", {{"font", 1}}, std::nullopt, "font must be sans or serif"},
    };
    // A long word is quoted by its first 64 characters only.
    fonts.push_back({"a long word",
                     {{"font", std::string(100, 'x')}},
                     std::nullopt,
                     "unknown font '" + std::string(64, 'x') + "\u2026' (sans or serif)"});
    // Serif is the fallback, so the two Sans cases are those that show a given word overriding it.
    for (const auto& c : fonts) {
        style_expect(layout::read_font(c.params, FontFamily::Serif), c.want, c.error,
                     "font " + c.name);
    }

    struct OrientationCase {
        std::string name;
        json params;
        // Three outcomes need two optionals: an empty outer one expects an error, a filled outer
        // one with nothing inside expects success without an orientation, and a filled inner one
        // expects that orientation.
        std::optional<std::optional<Orientation>> want;
        std::string error;
    };
    // Going through this variable gives a filled outer optional with an empty inner one. Writing
    // std::nullopt in the table instead would empty the outer one and so ask for an error.
    const std::optional<Orientation> none;
    // A number is ignored here, though read_font refuses one. The word in the message is trimmed
    // and in lower case, so " Diagonal " is quoted as 'diagonal', again unlike the font message.
    const std::vector<OrientationCase> orientations = {
        {"absent", json::object(), none, ""},
        {"null", {{"orientation", nullptr}}, none, ""},
        {"a number", {{"orientation", 3}}, none, ""},
        {"Vertical with blanks", {{"orientation", " Vertical "}}, Orientation::Vertical, ""},
        {"horizontal", {{"orientation", "HORIZONTAL"}}, Orientation::Horizontal, ""},
        {"Diagonal",
         {{"orientation", " Diagonal "}},
         std::nullopt,
         "unknown orientation 'diagonal' (horizontal or vertical)"},
        {"empty",
         {{"orientation", ""}},
         std::nullopt,
         "unknown orientation '' (horizontal or vertical)"},
    };
    for (const auto& c : orientations) {
        style_expect(layout::read_orientation(c.params, "orientation"), c.want, c.error,
                     "orientation " + c.name);
    }
}

// The grid's members are pinned to exact values because read_grid_options is tested on top of this
// grid: a changed default also changes the starting point of those cases.
TEST(LayoutDefaultGrid, HoldsTheGridAFrameGets) {
    const map::Grid g = layout::default_grid();
    EXPECT_EQ(g.step, 0.0);
    EXPECT_EQ(g.color, Color::rgba(64, 72, 85, 150));
    EXPECT_TRUE(g.labels);
    EXPECT_EQ(g.style, map::GridStyle::Lines);
    EXPECT_EQ(g.tick_length, 2.0);
    EXPECT_EQ(g.width, 0.6);
    EXPECT_EQ(g.format, map::GridFormat::Decimal);
    EXPECT_TRUE(g.hemisphere);
    // Labels go on the bottom and left edges by default, so a case that names only "top" has to
    // switch those two off.
    EXPECT_EQ(g.edges,
              (map::GridEdges{.top = false, .bottom = true, .left = true, .right = false}));
    EXPECT_EQ(g.label_orientation, map::Orientation::Horizontal);
}

TEST(LayoutReadGridOptions, ChangesACopyOfTheBaseGrid) {
    using map::GridEdges;
    struct Case {
        std::string name;
        json params;
        // The change is applied to a copy of the base grid, so a case states only what should
        // differ. An empty function stands for "nothing to apply" because the read fails.
        std::function<void(map::Grid&)> change;  // null: an error
        std::string error;
    };
    const auto edges = [](bool top, bool bottom, bool left, bool right) {
        // The four flags are captured by value, since the returned function runs long after this
        // call has ended and references to the parameters would dangle.
        return [=](map::Grid& g) { g.edges = GridEdges{top, bottom, left, right}; };
    };
    const std::string edge_list = "edges is a list of top, bottom, left and right";
    // Many unreadable values are ignored, such as a step of "wide" or a colour of 5, while texts
    // that are no colour, style or format are errors. A labels text that is not a true word turns
    // labels off, but the number 0 leaves them on. "edges" replaces the whole set, skips empty
    // items, and refuses even null.
    const std::vector<Case> cases = {
        {"nothing given", json::object(), [](map::Grid&) {}, ""},
        {"step held to 90", {{"step", 120}}, [](map::Grid& g) { g.step = 90; }, ""},
        {"step held to 0", {{"step", -3}}, [](map::Grid& g) { g.step = 0; }, ""},
        {"step as text", {{"step", "15"}}, [](map::Grid& g) { g.step = 15; }, ""},
        {"step unreadable, ignored", {{"step", "wide"}}, [](map::Grid&) {}, ""},
        {"colour",
         {{"color", "#11223344"}},
         [](map::Grid& g) { g.color = Color::rgba(0x11, 0x22, 0x33, 0x44); },
         ""},
        {"colour word", {{"color", "blue"}}, nullptr, "color must be #RRGGBB or #RRGGBBAA"},
        {"colour number ignored", {{"color", 5}}, [](map::Grid&) {}, ""},
        {"labels off", {{"labels", false}}, [](map::Grid& g) { g.labels = false; }, ""},
        {"labels other text is false",
         {{"labels", "nope"}},
         [](map::Grid& g) { g.labels = false; },
         ""},
        {"labels number ignored", {{"labels", 0}}, [](map::Grid&) {}, ""},
        {"style",
         {{"style", "LINESANDTICKS"}},
         [](map::Grid& g) { g.style = map::GridStyle::LinesAndTicks; },
         ""},
        {"style unknown",
         {{"style", "Dots"}},
         nullptr,
         "unknown grid style 'Dots' (lines, ticks or linesAndTicks)"},
        {"style number ignored", {{"style", 2}}, [](map::Grid&) {}, ""},
        {"tick length held to 20",
         {{"tickLength", 30}},
         [](map::Grid& g) { g.tick_length = 20; },
         ""},
        {"width held to 10", {{"width", 12}}, [](map::Grid& g) { g.width = 10; }, ""},
        {"width held to 0", {{"width", -1}}, [](map::Grid& g) { g.width = 0; }, ""},
        {"format dms",
         {{"format", " DMS "}},
         [](map::Grid& g) { g.format = map::GridFormat::Dms; },
         ""},
        {"format unknown", {{"format", "hex"}}, nullptr, "unknown format 'hex' (decimal or dms)"},
        {"hemisphere off", {{"hemisphere", "0"}}, [](map::Grid& g) { g.hemisphere = false; }, ""},
        {"edges text", {{"edges", "top, LEFT"}}, edges(true, false, true, false), ""},
        {"edges text with an empty item",
         {{"edges", "right,,bottom"}},
         edges(false, true, false, true),
         ""},
        {"edges empty text", {{"edges", ""}}, edges(false, false, false, false), ""},
        {"edges empty list", {{"edges", json::array()}}, edges(false, false, false, false), ""},
        {"edges list",
         {{"edges", json::array({" Top", "right "})}},
         edges(true, false, false, true),
         ""},
        {"edges list holding a number",
         {{"edges", json::array({"top", 3})}},
         nullptr,
         "edges are names"},
        {"edges null", {{"edges", nullptr}}, nullptr, edge_list},
        {"edges number", {{"edges", 4}}, nullptr, edge_list},
        {"edges unknown item",
         {{"edges", "top, Middle "}},
         nullptr,
         "unknown edge 'middle' (top, bottom, left or right)"},
        {"label orientation",
         {{"labelOrientation", "vertical"}},
         [](map::Grid& g) { g.label_orientation = map::Orientation::Vertical; },
         ""},
        {"label orientation unknown",
         {{"labelOrientation", "Up"}},
         nullptr,
         "unknown orientation 'up' (horizontal or vertical)"},
        {"the first error wins",
         {{"step", 10}, {"color", "bad"}, {"style", "bad"}},
         nullptr,
         "color must be #RRGGBB or #RRGGBBAA"},
        {"several options",
         {{"step", 5}, {"labels", "yes"}, {"style", "ticks"}, {"edges", "top"}},
         [](map::Grid& g) {
             // "labels" is also given in this case but needs no line here, as the base grid
             // already has labels on.
             g.step = 5;
             g.style = map::GridStyle::Ticks;
             g.edges = GridEdges{true, false, false, false};
         },
         ""},
    };
    map::Grid base = layout::default_grid();
    // Labels must start on, or the case that turns them off and the case whose number is ignored
    // could not be told apart.
    base.labels = true;
    for (const auto& c : cases) {
        const auto got = layout::read_grid_options(c.params, base);
        // The base is passed again for each case, and later cases count on it being unchanged, so
        // the reader must work on a copy.
        if (!c.change) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        // The whole grid is compared, so an option that also altered some other member would fail
        // even though its own value was right.
        map::Grid want = base;
        c.change(want);
        EXPECT_EQ(*got, want) << c.name;
    }
}

TEST(LayoutReadExtentStyle, StartsFromTheFrameAndHoldsTheWidth) {
    // The frame's colour and width both differ from the red and the 2 points used without a frame,
    // so the results show which start was taken.
    ElementKind::MapFrame shown;
    shown.extent_color = Color::rgba(1, 2, 3, 255);
    shown.extent_width = 5.0;
    // Both kinds are kept in named variables because the cases hold pointers to them; temporaries
    // would be gone before the loop runs.
    const ElementKind frame(shown);
    const ElementKind text(ElementKind::Text{});
    // The start when there is no frame, or when the element given is not a map frame. That is not
    // an error.
    const Color red = Color::rgba(208, 28, 28, 255);

    struct Case {
        std::string name;
        // Null means that no frame was found. The reader takes the element's kind and checks for
        // itself whether it is a map frame.
        const ElementKind* frame;
        json params;
        std::optional<layout::ExtentStyle> want;
        std::string error;
    };
    const auto style = [](Color c, double w) {
        return std::optional<layout::ExtentStyle>(layout::ExtentStyle{c, w});
    };
    const std::string width_error = "width must be a number of points";
    const std::string color_error = "color must be #RRGGBB or #RRGGBBAA";
    // The width is held to 0.1 to 20, so 0 gives 0.1 and 40 gives 20. Null keeps the start, but a
    // colour of 5 is refused here, where read_color would fall back. The width is read first, so
    // with two bad values its message wins.
    const std::vector<Case> cases = {
        {"no frame", nullptr, json::object(), style(red, 2.0), ""},
        {"not a map frame", &text, json::object(), style(red, 2.0), ""},
        {"a map frame", &frame, json::object(), style(Color::rgba(1, 2, 3, 255), 5.0), ""},
        {"nulls keep the start",
         &frame,
         {{"width", nullptr}, {"color", nullptr}},
         style(Color::rgba(1, 2, 3, 255), 5.0),
         ""},
        {"width held to 20", nullptr, {{"width", 40}}, style(red, 20.0), ""},
        {"width held to 0.1", nullptr, {{"width", 0}}, style(red, 0.1), ""},
        {"width text", nullptr, {{"width", "3"}}, style(red, 3.0), ""},
        {"width word", nullptr, {{"width", "big"}}, std::nullopt, width_error},
        {"width boolean", nullptr, {{"width", true}}, std::nullopt, width_error},
        {"colour", &frame, {{"color", "#00ff00"}}, style(Color::rgba(0, 255, 0, 255), 5.0), ""},
        {"colour word", nullptr, {{"color", "nope"}}, std::nullopt, color_error},
        {"colour number", nullptr, {{"color", 5}}, std::nullopt, color_error},
        {"width read before colour",
         nullptr,
         {{"width", "big"}, {"color", 5}},
         std::nullopt,
         width_error},
    };
    for (const auto& c : cases) {
        const auto got = layout::read_extent_style(c.params, c.frame);
        if (!c.want) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(got->color, c.want->color) << c.name;
        EXPECT_DOUBLE_EQ(got->width, c.want->width) << c.name;
    }
}

// A layer named `name`; a raster layer when asked.
map::Layer style_layer(std::uint32_t id, std::string name, bool raster, bool visible = true) {
    // The dataset takes a copy of the name. It must come before the move two lines down, after
    // which `name` no longer holds the text.
    map::Layer l = map::Layer::from_dataset(
        id, data::Dataset(name, geom::GeometryType::Point, std::vector<data::Field>{}));
    l.name = std::move(name);
    l.visible = visible;
    // A default raster is enough, since the readers ask only whether the layer has one. The layer
    // keeps its empty point dataset as well.
    if (raster) l.raster.emplace();
    return l;
}

// Two maps: "Main" (vector and raster layers) and "Vectors" (no raster), and
// the elements of a layout: frames 1 (main, named in another letter case),
// 3 (a map that is gone) and 4 (Vectors), and a text 2.
struct StyleProject {
    // Kept apart, as the readers take the maps and the elements as separate arguments and need no
    // session.
    std::vector<map::Map> maps;
    std::vector<map::Element> elements;
};

StyleProject style_project() {
    StyleProject p;
    // The order of the layers is part of the test. A hidden raster comes before the visible ones,
    // so the colour bar must skip it to reach "Elevation", and the vector "Twin" comes before the
    // raster "twin", so a search by name meets the vector first.
    map::Map main("Main");
    main.layers.push_back(style_layer(1, "Roads", false));
    main.layers.push_back(style_layer(2, "Hidden shade", true, false));
    main.layers.push_back(style_layer(3, "Elevation", true));
    main.layers.push_back(style_layer(4, "Slope", true));
    main.layers.push_back(style_layer(5, "Rivers", false));
    main.layers.push_back(style_layer(6, "Twin", false));
    main.layers.push_back(style_layer(7, "twin", true));
    // The raster layer in this map is hidden, so a colour bar that names no layer finds nothing
    // here. "Rivers" is absent, which lets the legend test ask for a layer that only the other map
    // has.
    map::Map vectors("Vectors");
    vectors.layers.push_back(style_layer(1, "Roads", false));
    vectors.layers.push_back(style_layer(2, "Hidden shade", true, false));
    p.maps.push_back(std::move(main));
    p.maps.push_back(std::move(vectors));

    // Sets only the map's name; the rest of the frame keeps its defaults, which these readers do
    // not look at.
    const auto frame = [](std::string map_name) {
        ElementKind::MapFrame f;
        f.map = std::move(map_name);
        return ElementKind(f);
    };
    // The ids are given by hand so that the cases can name an element by number. No element has id
    // 99, which the cases use for a missing frame.
    p.elements.push_back(map::Element{.id = 1, .name = "Frame", .kind = frame("MAIN")});
    p.elements.push_back(map::Element{.id = 2, .name = "Title", .kind = ElementKind::Text{}});
    p.elements.push_back(map::Element{.id = 3, .name = "Old", .kind = frame("Gone")});
    p.elements.push_back(map::Element{.id = 4, .name = "Plain", .kind = frame("vectors")});
    return p;
}

TEST(LayoutReadLegendExclude, ListsTheFramesLayersOnceEach) {
    const StyleProject p = style_project();
    using Names = std::optional<std::vector<std::string>>;
    struct Case {
        std::string name;
        std::uint32_t frame;
        json params;
        // Names is itself an optional: Names{} means that nothing was given, and a filled but
        // empty list means that "exclude" was given and leaves nothing out. The two must stay
        // distinct.
        std::optional<Names> want;
        std::string error;
    };
    const std::string names_error = "exclude is a list of layer names";
    // One name over the limit. This case also uses a frame that does not exist, so its message
    // shows that the length is checked before the frame is looked up.
    json many = json::array();
    for (int i = 0; i < 1001; ++i) many.push_back("Roads");
    json thousand = json::array();
    // Exactly 1000 items are accepted. Even positions say "Rivers" and odd ones "roads", so the
    // list shrinks to two layers, in the order they were first named and with the map's own
    // spelling. The limit therefore counts the items given, not the layers that remain.
    for (int i = 0; i < 1000; ++i) thousand.push_back(i % 2 ? "roads" : "Rivers");
    // Names are trimmed and matched in any letter case, but an unknown one is quoted as written,
    // as in ' Lakes '. The frame is checked even for an empty list, and the map's name in a
    // message is its own, "Main", not the frame's "MAIN".
    const std::vector<Case> cases = {
        {"absent", 1, json::object(), Names{}, ""},
        {"null", 1, {{"exclude", nullptr}}, Names{}, ""},
        {"empty list", 1, {{"exclude", json::array()}}, Names{std::vector<std::string>{}}, ""},
        {"a text", 1, {{"exclude", "Roads"}}, std::nullopt, names_error},
        {"named twice in other cases",
         1,
         {{"exclude", json::array({"roads", " ROADS ", "Rivers"})}},
         Names{std::vector<std::string>{"Roads", "Rivers"}},
         ""},
        {"1000 names",
         1,
         {{"exclude", thousand}},
         Names{std::vector<std::string>{"Rivers", "Roads"}},
         ""},
        {"1001 names before the frame",
         99,
         {{"exclude", many}},
         std::nullopt,
         "a legend leaves out at most 1000 layers"},
        {"no such element",
         99,
         {{"exclude", json::array()}},
         std::nullopt,
         "the legend's frame isn't a map frame"},
        {"not a map frame",
         2,
         {{"exclude", json::array()}},
         std::nullopt,
         "the legend's frame isn't a map frame"},
        {"frame of a map that is gone",
         3,
         {{"exclude", json::array()}},
         std::nullopt,
         "no map 'Gone'"},
        {"an item not a text",
         1,
         {{"exclude", json::array({"Roads", 3})}},
         std::nullopt,
         names_error},
        {"unknown layer, quoted untrimmed",
         1,
         {{"exclude", json::array({"Roads", " Lakes "})}},
         std::nullopt,
         "no layer ' Lakes ' in map 'Main'"},
        {"a layer of another map",
         4,
         {{"exclude", json::array({"Rivers"})}},
         std::nullopt,
         "no layer 'Rivers' in map 'Vectors'"},
    };
    for (const auto& c : cases) {
        style_expect(layout::read_legend_exclude(p.maps, p.elements, c.frame, c.params), c.want,
                     c.error, c.name);
    }
}

TEST(LayoutColorbarRaster, FindsTheRasterLayerOfTheFramesMap) {
    const StyleProject p = style_project();
    using Name = std::optional<std::string>;
    struct Case {
        std::string name;
        std::uint32_t frame;
        // The views point at string literals, which live as long as the program, so the table can
        // hold them without copies.
        std::optional<std::string_view> layer;
        // As in the legend test, the inner optional tells "no raster to show", which is a success,
        // from the outer one's error.
        std::optional<Name> want;
        std::string error;
    };
    // Without a name, or with a blank one, the first visible raster is taken. With a name the
    // layer may be hidden, but the first layer of that name decides: "TWIN" meets the vector and
    // is refused, although a raster "twin" follows. The name is quoted trimmed, so " roads " gives
    // 'roads'.
    const std::vector<Case> cases = {
        {"top visible raster", 1, std::nullopt, Name{"Elevation"}, ""},
        {"blank text is no text", 1, "  ", Name{"Elevation"}, ""},
        {"named, other case, blanks", 1, "  slope ", Name{"Slope"}, ""},
        {"a hidden raster when named", 1, "hidden SHADE", Name{"Hidden shade"}, ""},
        {"no visible raster", 4, std::nullopt, Name{}, ""},
        {"a vector layer", 1, " roads ", std::nullopt, "no raster layer 'roads' in Main"},
        {"no such layer", 1, "Lakes", std::nullopt, "no raster layer 'Lakes' in Main"},
        {"the first of the name is a vector", 1, "TWIN", std::nullopt,
         "no raster layer 'TWIN' in Main"},
        {"no such element", 99, std::nullopt, std::nullopt, "no such frame"},
        {"not a map frame", 2, "Slope", std::nullopt, "no such frame"},
        {"frame of a map that is gone", 3, std::nullopt, std::nullopt, "no map 'Gone'"},
    };
    for (const auto& c : cases) {
        style_expect(layout::colorbar_raster(p.maps, p.elements, c.frame, c.layer), c.want, c.error,
                     c.name);
    }
}

TEST(LayoutTicksParam, RoundsAndHoldsTheCount) {
    struct Case {
        json params;
        std::optional<std::uint64_t> want;
    };
    // Halves round up, so 6.5 gives 7 where rounding to the even number would give 6. The result
    // is held to 2 to 21: 1 and -4 become 2, and "30" becomes 21. A value that is no number gives
    // nothing and no error, which leaves the choice to the caller.
    const std::vector<Case> cases = {
        {{{"ticks", 1}}, 2},        {{{"ticks", 7.5}}, 8},   {{{"ticks", 6.5}}, 7},
        {{{"ticks", 7.49}}, 7},     {{{"ticks", "30"}}, 21}, {{{"ticks", 20.5}}, 21},
        {{{"ticks", -4}}, 2},       {{{"ticks", 5}}, 5},     {{{"ticks", "many"}}, {}},
        {{{"ticks", nullptr}}, {}}, {{{"ticks", true}}, {}}, {json::object(), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout::ticks_param(c.params), c.want) << c.params.dump();
    }
}

TEST(LayoutExtentAspect, MeasuresTheFootprintOnTheActiveProjection) {
    // The first checks leave the new project's projection as it is and expect it to be Web
    // Mercator.
    Session s(Project::create("P"));
    // Web Mercator, by its formula.
    const double r = 6378137.0;
    const double rad = std::acos(-1.0) / 180.0;
    // The northing of latitude 10 is r * ln(tan(45° + 5°)), about 0.17543 r. The easting of
    // longitude 10 is r times 10 degrees in radians, about 0.17453 r. Their ratio is about 1.005,
    // and r cancels out.
    const double y10 = r * std::log(std::tan(std::acos(-1.0) / 4 + 10 * rad / 2));
    const auto square = layout::extent_aspect(s, {0, 0, 10, 10});
    ASSERT_TRUE(square);
    EXPECT_NEAR(*square, y10 / (r * 10 * rad), 1e-12);
    // These bounds are plain numbers, so they would still catch a mistake made in the formula
    // above.
    EXPECT_GT(*square, 1.004);
    EXPECT_LT(*square, 1.006);
    // An extent without width, here 5 to 5, or without height, 3 to 3 on the next line, has no
    // aspect, and the result is empty instead of a zero or a division by zero.
    EXPECT_FALSE(layout::extent_aspect(s, {5, 0, 5, 10}));
    EXPECT_FALSE(layout::extent_aspect(s, {0, 3, 10, 3}));

    // On a polar projection the parallel at 60 degrees bows out between the
    // corners: the sample at longitude 0 sets the bottom of the footprint.
    s.map_mut().first.projection = map::MapProjection::custom("northPolar");
    const map::Map& m = s.map();
    // The helper returns a value, and an ASSERT may only be used in a function returning void. So
    // it records the failure with EXPECT and goes on with a default coordinate.
    const auto at = [&](double lon, double lat) {
        const auto p = m.project_lon_lat(lon, lat);
        EXPECT_TRUE(p);
        return p.value_or(geom::Coord{});
    };
    const auto polar = layout::extent_aspect(s, {-45, 60, 45, 80});
    ASSERT_TRUE(polar);
    // The 60 degree parallel lies farther from the pole than the 80 degree one, so its two corners
    // give the full width.
    const double width = at(45, 60).x - at(-45, 60).x;
    // The top is at the corners on the 80 degree parallel and the bottom is where longitude 0
    // meets the 60 degree one. Taking the bottom from the corners alone would give too small a
    // height.
    const double height = at(45, 80).y - at(0, 60).y;
    EXPECT_NEAR(*polar, height / width, 1e-9);

    // With north below south only three corners are measured: (west, south),
    // (west, north) and (east, south).
    const auto inverted = layout::extent_aspect(s, {-45, 80, 45, 60});
    ASSERT_TRUE(inverted);
    // The arguments run west, south, east, north, so south is 80 and north is 60 here. The corner
    // (east, north), at 45 and 60, is left out on purpose: it lies farther east than the other
    // three and would widen the box.
    const geom::Coord ws = at(-45, 80), wn = at(-45, 60), es = at(45, 80);
    // The three points are not in a fixed order on either axis, so the least and greatest of each
    // are taken instead of assuming which corner is outermost.
    const double iw = std::max({ws.x, wn.x, es.x}) - std::min({ws.x, wn.x, es.x});
    const double ih = std::max({ws.y, wn.y, es.y}) - std::min({ws.y, wn.y, es.y});
    EXPECT_NEAR(*inverted, ih / iw, 1e-9);
}

}  // namespace layout_style_test_h
}  // namespace orvella::engine
