// The map tokens of layout and graphics texts, their dates and scale texts.
#include "map/layout/placeholders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace orvella::map::layout {
namespace {

PlaceholderContext ph_context() {
    PlaceholderContext c;
    c.map = "World";
    c.crs = "Web Mercator";
    c.scale = 25000;
    c.layers = 3;
    c.center = {-3.5, 40.25};
    c.time = 1700000000;
    return c;
}

TEST(LayoutPlaceholders, TokensFilledAndOthersKept) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Names must match exactly, letter case included, and an unmatched token stays with its
    // braces. A second opening brace before any closing one starts the token afresh, so "{{map}}"
    // keeps its outer pair and gives "{World}". In "33.5000" the first 3 is the layer count,
    // directly followed by the longitude.
    const Case cases[] = {
        {"Scale {scale}", "Scale 1:25,000"},
        {"{layers} layers", "3 layers"},
        {"{map} in {crs}", "World in Web Mercator"},
        {"{date} {time}", "2023-11-14 22:13"},
        {"{center}", "3.5000\u00B0 W  40.2500\u00B0 N"},
        {"{Map} stays", "{Map} stays"},
        {"open {map without end", "open {map without end"},
        {"{{map}}", "{World}"},
        {"{x}{map}", "{x}World"},
        {"{unknown {map}", "{unknown World"},
        {"no tokens", "no tokens"},
        {"", ""},
        {"{", "{"},
        {"}{", "}{"},
        {"{layers}{center}x", "33.5000\u00B0 W  40.2500\u00B0 Nx"},
        {"{map}}", "World}"},
        {"{ma p}{map}", "{ma p}World"},
        {"{longername}{map}", "{longername}World"},
    };
    const auto ctx = ph_context();
    for (const auto& c : cases) EXPECT_EQ(expand_placeholders(c.text, ctx), c.want) << c.text;
}

TEST(LayoutPlaceholders, LongRunsOfOpeningBracesAreKept) {
    const auto ctx = ph_context();
    for (const std::string tail : {"}", "map}", "{map}", ""}) {
        const std::string run(200000, '{');
        // With the tail "map}" the last brace of the run opens the token, so 199,999 braces remain
        // before "World"; "{map}" brings its own brace and all 200,000 stay. The other two tails
        // complete no known token.
        const std::string want = tail == "{map}"  ? run + "World"
                                 : tail == "map}" ? run.substr(1) + "World"
                                                  : run + tail;
        EXPECT_EQ(expand_placeholders(run + tail, ctx), want) << tail;
    }
}

TEST(LayoutPlaceholders, CentreSignsAndEmptyContext) {
    PlaceholderContext c;
    // Tokens with empty or zero values are still replaced, not kept as text, and zero coordinates
    // take E and N.
    EXPECT_EQ(expand_placeholders("{center}|{map}|{crs}|{scale}|{layers}", c),
              "0.0000\u00B0 E  0.0000\u00B0 N|||1:0|0");
    c.center = {12.34567, -0.5};
    EXPECT_EQ(expand_placeholders("{center}", c), "12.3457\u00B0 E  0.5000\u00B0 S");
}

TEST(LayoutPlaceholders, DateTimeTexts) {
    struct Case {
        std::uint64_t time;
        const char* date;
        const char* clock;
    };
    // 951868799 is 951782400 + 86399, the last second of the same day. The last two rows are one
    // second apart and cross into a five-digit year.
    const Case cases[] = {
        {0, "1970-01-01", "00:00"},
        {951782400, "2000-02-29", "00:00"},  // the first second of a leap day
        {951868799, "2000-02-29", "23:59"},
        {1700000000, "2023-11-14", "22:13"},
        {253402300799, "9999-12-31", "23:59"},
        {253402300800, "10000-01-01", "00:00"},
    };
    for (const auto& c : cases) {
        const auto [date, clock] = date_time_text(c.time);
        EXPECT_EQ(date, c.date) << c.time;
        EXPECT_EQ(clock, c.clock) << c.time;
    }
    // The largest count still gives a date, never a crash.
    EXPECT_FALSE(date_time_text(std::numeric_limits<std::uint64_t>::max()).first.empty());
}

TEST(LayoutPlaceholders, ScaleTexts) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double scale;
        const char* want;
    };
    // Negative and NaN scales give "0"; anything above 10^15, infinity included, is capped there.
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {25000, "25,000"},
        {37795.3, "37,795"},
        {2500.5, "2,500"},  // an exact half to the even neighbour
        {2501.5, "2,502"},
        {1e6, "1,000,000"},
        {-5, "0"},
        {kNaN, "0"},
        {kInf, "1,000,000,000,000,000"},
        {1e20, "1,000,000,000,000,000"},
    };
    for (const auto& c : cases) EXPECT_EQ(scale_text(c.scale), c.want) << c.scale;
}

}  // namespace
}  // namespace orvella::map::layout
