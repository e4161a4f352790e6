// Geometry text is read by a quick path first; whatever it reads must equal
// what the token reader gives, list capacities included.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/read/rules.hpp"
#include "data/wkt/wkt.hpp"

namespace {

namespace wkt = orvella::data::wkt;

// The token reader alone, as parse_ewkt runs it after an SRID prefix.
orvella::base::Result<std::optional<orvella::geom::Geometry>> by_tokens(std::string_view text) {
    // Tokenizing runs over the whole trimmed text before any grammar, so a bad character near the
    // end is reported ahead of an earlier grammar error. An SRID= prefix isn't handled here, so
    // the texts compared below carry none.
    auto t = wkt::tokenize(orvella::base::text::trim(text));
    if (!t) return orvella::base::fail(t.error());
    auto g = wkt::parse_wkt(*t, 0);
    if (!g) return g;
    // Whatever tokens remain after the geometry make the text a refusal. The wording has to match
    // parse_ewkt's, because the tests compare the messages too.
    if (t->peek()) return orvella::base::fail(std::string("text after the geometry"));
    return g;
}

TEST(WktQuick, SameAsTheTokenReader) {
    // The texts mix forms that read, forms that are refused and forms that are merely odd: square
    // brackets, control characters as blanks, long digit strings, negative zero. The no-break
    // space row is split into two literals because a hex escape takes as many hex digits as
    // follow, and would swallow the 2.
    const std::vector<std::string> texts = {
        "POINT (1 2)",
        "point(-1.5 +2.25)",
        "POINT[1 2]",
        "POINT (1 2 3 4)",
        "POINT (1 2 3 4 5)",
        "POINT (1)",
        "POINT (1e3 2E-2)",
        "POINT (.5 5.)",
        "POINT (1e999 2)",
        "POINT (1-2 3)",
        "POINT (1 2) x",
        "POINT (1 2),",
        "LINESTRING (0 0, 1 1, 2 2)",
        "LINESTRING(0 0,1 1,2 2,3 3,4 4,5 5,6 6,7 7,8 8)",
        "LINESTRING ()",
        "POLYGON ((0 0, 1 0, 1 1, 0 0))",
        "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1),(3 3,3.5 3,3.5 3.5,3 3))",
        "MULTIPOINT ((1 2), (3 4))",
        "MULTIPOINT (1 2, 3 4, (5 6))",
        "MULTIPOINT ((1 2 , 3 4))",
        "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3, 4 4))",
        "MULTIPOLYGON (((0 0, 1 0, 0 1, 0 0)), ((5 5, 6 5, 5 6, 5 5)))",
        "POLYGON Z ((0 0 1, 1 0 1, 1 1 1, 0 0 1))",
        "POINTZ (1 2 3)",
        "POINT EMPTY",
        "GEOMETRYCOLLECTION (POINT (1 2))",
        "CIRCLE (1 2)",
        "POINT\t(\n1\r2\x0b)",
        "POINT (1\xc2\xa0"
        "2)",
        "POINT (0.1234567890123456789 12345678901234567.5)",
        "POINT (-0 -0.0)",
        "POINT (123456789012345 0.000000000000001)",
        "POLYGON ((0 0, 1 0, 1 1, 0 0)",
        "POLYGON ((0 0, 1 0, 1 1, 0 0)))",
        "MULTIPOLYGON ((0 0, 1 0, 0 1, 0 0))",
        "LINESTRING (0 0; 1 1)",
    };
    for (const std::string& text : texts) {
        const auto quick = wkt::parse_ewkt(text);
        const auto tokens = by_tokens(text);
        // Agreement on success comes first, since the lines below take the error from both results
        // or the geometry from both.
        ASSERT_EQ(quick.has_value(), tokens.has_value()) << text;
        if (!quick) {
            // A refusal must carry the same message from both readers, not just fail in both.
            EXPECT_EQ(quick.error(), tokens.error()) << text;
            continue;
        }
        // A successful read may still hold no geometry, as for POINT EMPTY, so presence is
        // compared apart from success.
        ASSERT_EQ(quick->geometry.has_value(), tokens->has_value()) << text;
        if (!quick->geometry) continue;
        EXPECT_EQ(*quick->geometry, **tokens) << text;
        // Equality of lists ignores spare capacity, so the heap size is compared as well to catch
        // a list that grew larger than it needed.
        EXPECT_EQ(orvella::data::geometry_heap_size(*quick->geometry),
                  orvella::data::geometry_heap_size(**tokens))
            << text;
    }
}

// Texts put together from pieces of geometry text, well-formed or not, with
// numbers of every shape: both readers must agree on every one, to the bit.
TEST(WktQuick, AgreesOnGeneratedTexts) {
    // Each type word with the bracket depth of its coordinates.
    static const std::pair<const char*, int> kWords[] = {
        {"POINT", 1},           {"LINESTRING", 1},        {"POLYGON", 2}, {"MULTIPOINT", 1},
        {"MULTILINESTRING", 2}, {"MULTIPOLYGON", 3},      {"point", 1},   {"MultiPoint", 2},
        {"POINTZ", 1},          {"GEOMETRYCOLLECTION", 2}};
    // These exercise rounding as well as syntax. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and correct rounding gives 9007199254740992; a reader that gathers digits
    // carelessly would differ in the last bit.
    static const char* const kNumbers[] = {"1",
                                           "-2.5",
                                           "+3",
                                           ".5",
                                           "5.",
                                           "1e3",
                                           "1E-2",
                                           "-0",
                                           "00012",
                                           "0.1234567890123456789",
                                           "123456789012345678",
                                           "9007199254740993",
                                           "0.30000000000000004",
                                           "123456789012345",
                                           "-.5e+1",
                                           "7"};
    static const char* const kBadNumbers[] = {"1e999", "1e", "-", "1-2", "."};
    static const char* const kPunct[] = {"(",  ")",  "[", "]", ",",     " ",
                                         "\t", "\n", ";", "Z", "EMPTY", "x"};
    // The seed is fixed and the standard defines this engine's output, so a failing text comes up
    // again on the next run.
    std::mt19937 rng(20261216);
    // The list is taken by reference to keep its array type, which std::size needs to find the
    // length.
    auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
    // About one number in 40 is malformed or out of range, so most shaped texts still have a
    // chance to be read.
    auto number = [&] { return rng() % 40 ? pick(kNumbers) : pick(kBadNumbers); };
    std::size_t read = 0;
    for (int i = 0; i < 60000; ++i) {
        const auto& [word, depth] = kWords[rng() % std::size(kWords)];
        std::string text = std::string(word) + (rng() % 2 ? " " : "");
        // Three rounds in four, 45000 of the 60000, build something shaped like a geometry; the
        // rest are loose pieces that mainly test refusals.
        if (i % 4 != 0) {
            // Shaped like a geometry: nested lists of coordinates, now and then broken.
            text += std::string(depth, '(');
            const int count = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < count; ++k) {
                // Seven times in eight the separator is a comma. Otherwise it is either a closed
                // and reopened bracket or a lone space, which runs two coordinates together: "1 7"
                // and "5. 7" become one coordinate of four numbers.
                if (k) text += rng() % 8 ? ", " : (rng() % 2 ? "), (" : " ");
                // Usually two to four numbers, the valid range. One time in 20 the count is drawn
                // from one to five, so too short and too long coordinates turn up as well.
                const int numbers =
                    rng() % 20 ? 2 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 5);
                for (int n = 0; n < numbers; ++n) text += (n ? " " : "") + number();
            }
            // One time in 20 a closing bracket is missing. The depth is at least 1, so the length
            // can't go below zero.
            text += std::string(depth - (rng() % 20 == 0 ? 1 : 0), ')');
            if (rng() % 20 == 0) text += pick(kPunct);
        } else {
            const int pieces = static_cast<int>(rng() % 20);
            for (int k = 0; k < pieces; ++k) text += rng() % 2 ? number() : pick(kPunct);
        }
        const auto quick = wkt::parse_ewkt(text);
        const auto tokens = by_tokens(text);
        ASSERT_EQ(quick.has_value(), tokens.has_value()) << text;
        if (!quick) {
            // Assertions end the test at the first disagreement, which keeps one fault from
            // printing thousands of failures.
            ASSERT_EQ(quick.error(), tokens.error()) << text;
            continue;
        }
        ASSERT_EQ(quick->geometry.has_value(), tokens->has_value()) << text;
        if (!quick->geometry) continue;
        // Counts just the texts that gave a geometry; refusals and empty geometries have already
        // gone on to the next round.
        ++read;
        std::vector<orvella::geom::Coord> a, b;
        quick->geometry->push_coords(a);
        (*tokens)->push_coords(b);
        ASSERT_EQ(a.size(), b.size()) << text;
        for (std::size_t k = 0; k < a.size(); ++k) {
            // The bits are compared because 0.0 == -0.0 holds for doubles, and a reader that lost
            // the sign of "-0" would otherwise pass.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k].x), std::bit_cast<std::uint64_t>(b[k].x))
                << text;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k].y), std::bit_cast<std::uint64_t>(b[k].y))
                << text;
        }
        // The flat coordinate lists don't show how points are divided among rings and parts, so
        // the whole geometry is compared too.
        ASSERT_EQ(*quick->geometry, **tokens) << text;
        ASSERT_EQ(orvella::data::geometry_heap_size(*quick->geometry),
                  orvella::data::geometry_heap_size(**tokens))
            << text;
    }
    // The generator must reach the readers' success path often enough to mean something.
    EXPECT_GT(read, 5000u);
}

TEST(WktQuick, ListsHoldNoSpareRoom) {
    // A five-point ring and a two-ring polygon: 24 for the polygon list, 24 per
    // ring slot, 16 per coordinate, nothing more.
    const auto r = wkt::parse_ewkt(
        "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0), (0.2 0.2, 0.4 0.2, 0.2 0.4, 0.2 0.2))");
    ASSERT_TRUE(r && r->geometry);
    // The sum is 24 + 48 + 80 + 64 = 216 bytes. The 24 is the size of a vector made of three
    // 64-bit pointers, and the 16 is two doubles, so the figures depend on the platform's library
    // layout.
    EXPECT_EQ(orvella::data::geometry_heap_size(*r->geometry), 24u + 24u * 2 + 16u * 5 + 16u * 4);
}

}  // namespace
