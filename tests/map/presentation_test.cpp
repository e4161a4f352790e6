/*
 * Feeds Presentation::sanitize out-of-range input and reads the result back from the same object,
 * since the call works in place. Each case fills a Presentation, sanitizes it once and compares
 * the fields without tolerance. Between them the tests fix the limits for numbers, the number of
 * pages, the length of texts and the size of embedded pictures, along with the values that replace
 * numbers that are not finite.
 */
#include "map/presentation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing.hpp"

namespace orvella::map {
namespace presentation_test {

using orvella::tests::kInf;
using orvella::tests::kNaN;

// n counts copies of ch, not bytes. ch may be one character of several UTF-8 bytes, which lets the
// tests tell a cut by characters from a cut by bytes.
std::string pres_repeat(std::string_view ch, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += ch;
    return s;
}

Page page_of(PageKind::Map m) {
    Page p;
    p.kind.value = std::move(m);
    return p;
}

TEST(PresentationSanitize, PageSizeAndPageCount) {
    struct Case {
        double width, height, want_width, want_height;
    };
    // Finite sizes are clamped to 50..2000. NaN and the infinities get the default 254 by 142.875
    // instead of the nearest limit, and each side is judged alone: in the first row the width
    // falls back while the height is clamped from 10 to 50.
    const Case cases[] = {
        {kNaN, 10, 254, 50},  {kInf, -kInf, 254, 142.875}, {10, 9000, 50, 2000},
        {50, 2000, 50, 2000}, {300.5, 80, 300.5, 80},
    };
    for (const Case& c : cases) {
        Presentation p;
        p.width = c.width;
        p.height = c.height;
        p.sanitize();
        EXPECT_EQ(p.width, c.want_width) << c.width;
        EXPECT_EQ(p.height, c.want_height) << c.height;
    }

    Presentation p;
    // The titles number the pages, so the checks of front and back show that surplus pages are
    // removed from the end.
    for (int i = 0; i < 600; ++i) {
        Page page;
        page.title = std::to_string(i);
        p.pages.push_back(page);
    }
    p.sanitize();
    ASSERT_EQ(p.pages.size(), 500u);
    EXPECT_EQ(p.pages.front().title, "0");
    EXPECT_EQ(p.pages.back().title, "499");
}

TEST(PresentationSanitize, DisplayTimes) {
    // Minus infinity gives 5, not the lower limit 0.5, so the check for finite values has to come
    // before the clamp to 0.5..3600.
    const std::pair<double, double> cases[] = {
        {0, 0.5}, {kNaN, 5}, {7200, 3600}, {-kInf, 5}, {12.5, 12.5}};
    for (const auto& [seconds, want] : cases) {
        Presentation p;
        p.pages.resize(1);
        p.pages[0].seconds = seconds;
        p.sanitize();
        EXPECT_EQ(p.pages[0].seconds, want) << seconds;
    }
}

TEST(PresentationSanitize, MapViewsStayOnTheGlobe) {
    struct Case {
        geom::Coord center;
        double width_m;
        geom::Coord want_center;
        double want_width_m;
    };
    // One bad coordinate resets the whole centre: NaN beside latitude 50 gives {0, 0}, not {0,
    // 50}.
    const Case cases[] = {
        {{200, 89}, 1, {180, 85}, 10},
        {{-200, -89}, 5e7, {-180, -85}, 4e7},
        {{kNaN, 50}, kNaN, {0, 0}, 4e7},
        {{10, kInf}, kInf, {0, 0}, 4e7},
        {{-3.5, 40.25}, 1500, {-3.5, 40.25}, 1500},
    };
    for (const Case& c : cases) {
        Presentation p;
        p.pages.push_back(page_of(PageKind::Map{"World", c.center, c.width_m}));
        p.sanitize();
        const auto& m = std::get<PageKind::Map>(p.pages[0].kind.value);
        EXPECT_EQ(m.center, c.want_center) << c.center.x << "," << c.center.y;
        EXPECT_EQ(m.width_m, c.want_width_m) << c.width_m;
    }
}

TEST(PresentationSanitize, TextsAreCutByCharacters) {
    Presentation p;
    p.name = pres_repeat("n", 201);
    Page page;
    // 600 two-byte characters are 1200 bytes. The cut to 500 characters leaves 1000 bytes, which
    // the size check below confirms; a cut at 500 bytes would leave just 250 characters.
    page.title = pres_repeat("\u00e9", 600);
    page.notes = pres_repeat("\u4e16", 20001);
    page.kind.value = PageKind::Blank{pres_repeat("t", 20001), Color::rgb(1, 2, 3)};
    p.pages.push_back(page);
    p.pages.push_back(page_of(PageKind::Map{pres_repeat("m", 501), {}, 100}));
    Page image;
    image.kind.value = PageKind::Image{"abc", pres_repeat("\U0001F600", 2001)};
    p.pages.push_back(image);
    Page video;
    video.kind.value =
        PageKind::Video{pres_repeat("s", 4001), std::string("p"), pres_repeat("c", 2001)};
    p.pages.push_back(video);
    p.sanitize();

    EXPECT_EQ(p.name, pres_repeat("n", 200));
    EXPECT_EQ(p.pages[0].title, pres_repeat("\u00e9", 500));
    EXPECT_EQ(p.pages[0].title.size(), 1000u);
    EXPECT_EQ(p.pages[0].notes, pres_repeat("\u4e16", 20000));
    EXPECT_EQ(std::get<PageKind::Blank>(p.pages[0].kind.value).text, pres_repeat("t", 20000));
    EXPECT_EQ(std::get<PageKind::Blank>(p.pages[0].kind.value).background, Color::rgb(1, 2, 3));
    EXPECT_EQ(std::get<PageKind::Map>(p.pages[1].kind.value).map, pres_repeat("m", 500));
    EXPECT_EQ(std::get<PageKind::Image>(p.pages[2].kind.value).image, "abc");
    EXPECT_EQ(std::get<PageKind::Image>(p.pages[2].kind.value).caption,
              pres_repeat("\U0001F600", 2000));
    const auto& v = std::get<PageKind::Video>(p.pages[3].kind.value);
    EXPECT_EQ(v.source, pres_repeat("s", 4000));
    EXPECT_EQ(v.poster, std::optional<std::string>("p"));
    EXPECT_EQ(v.caption, pres_repeat("c", 2000));
}

TEST(PresentationSanitize, OversizedPicturesAreDroppedWhole) {
    // In bytes and inclusive: a poster of exactly this size stays, one byte more removes it.
    constexpr std::size_t kLimit = 23068672;
    Presentation p;
    Page image;
    image.kind.value = PageKind::Image{std::string(30u << 20, 'A'), "cap"};
    p.pages.push_back(image);
    Page at_limit;
    at_limit.kind.value = PageKind::Video{"v.mp4", std::string(kLimit, 'B'), ""};
    p.pages.push_back(at_limit);
    Page over;
    over.kind.value = PageKind::Video{"v.mp4", std::string(kLimit + 1, 'B'), ""};
    p.pages.push_back(over);
    p.sanitize();

    // An Image keeps its caption and has an empty string in place of the picture, while a Video's
    // optional poster is reset to no value.
    EXPECT_TRUE(std::get<PageKind::Image>(p.pages[0].kind.value).image.empty());
    EXPECT_EQ(std::get<PageKind::Image>(p.pages[0].kind.value).caption, "cap");
    ASSERT_TRUE(std::get<PageKind::Video>(p.pages[1].kind.value).poster.has_value());
    EXPECT_EQ(std::get<PageKind::Video>(p.pages[1].kind.value).poster->size(), kLimit);
    EXPECT_FALSE(std::get<PageKind::Video>(p.pages[2].kind.value).poster.has_value());
}

}  // namespace presentation_test
}  // namespace orvella::map
