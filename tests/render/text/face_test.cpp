/*
 * Checks kerning lookup against tables built byte by byte, and face parsing against the built-in
 * font. The byte helpers feed the format builders, whose bodies are wrapped with Microsoft or
 * Apple style headers and passed through lookup to kern_lookup. One list of cases serves two
 * tests: each complete table must yield its value, and each shorter prefix must yield nothing. The
 * parsing tests cover metrics, glyph mapping, outlines, byte ownership, rejected input and the
 * bold-weight helper on a font without a weight axis.
 */
#include "render/text/face.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/text/fonts.hpp"

namespace orvella::render {
namespace face_test_ {

// Writes the high byte first, as font files do. Negative values come out in two's complement, so
// -50 becomes FF CE; anything outside 16 bits loses its upper bits.
std::string u16(int v) {
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string u32(std::uint32_t v) {
    return u16(static_cast<int>(v >> 16)) + u16(static_cast<int>(v & 0xFFFF));
}
std::string u8(int v) {
    return std::string(1, static_cast<char>(v & 0xFF));
}

struct Pair {
    int left, right, value;
};

// Format 0 body: nPairs, searchRange, entrySelector, rangeShift, then pairs.
std::string format0(const std::vector<Pair>& pairs) {
    std::string s = u16(static_cast<int>(pairs.size())) + u16(6) + u16(0) + u16(0);
    for (const Pair& p : pairs) s += u16(p.left) + u16(p.right) + u16(p.value);
    return s;
}

// Format 2 body for a subtable whose header is `header_len` bytes: left
// glyphs 10 and 11 (rows 0 and 1), right glyphs 20 and 21 (columns 0 and 1),
// values row by row; the value of (11, 21) is the last two bytes.
std::string format2(std::size_t header_len, const std::vector<int>& values) {
    const int left_at = static_cast<int>(header_len) + 8;
    const int right_at = left_at + 8;
    const int array_at = right_at + 8;
    std::string s = u16(4) + u16(left_at) + u16(right_at) + u16(array_at);
    // Left entries are row offsets that already include the array offset; right entries are plain
    // column offsets in bytes. For (11, 21) with a 6-byte header the sum is 34 + 2 = 36, the
    // fourth value of the array at 30.
    s += u16(10) + u16(2) + u16(array_at) + u16(array_at + 4);
    s += u16(20) + u16(2) + u16(0) + u16(2);
    for (int v : values) s += u16(v);
    return s;
}

// Format 3 body: 4 glyphs; glyphs 0,1 left class 0/1, glyphs 2,3 right class
// 0/1 (the others 0); the index of (1, 3) is the last byte.
std::string format3(const std::vector<int>& values, const std::vector<int>& index) {
    std::string s = u16(4) + u8(static_cast<int>(values.size())) + u8(2) + u8(2) + u8(0);
    for (int v : values) s += u16(v);
    s += u8(0) + u8(1) + u8(0) + u8(0);  // left classes
    s += u8(0) + u8(0) + u8(0) + u8(1);  // right classes
    for (int i : index) s += u8(i);
    return s;
}

// The body must suit the format named in coverage, and a format 2 body must also be built for the
// header length of the table that wraps it.
struct Sub {
    int coverage;
    std::string body;
};

// The subtable length counts its own 6-byte header, and coverage carries the format in its high
// byte.
std::string ms_table(const std::vector<Sub>& subs) {
    std::string s = u16(0) + u16(static_cast<int>(subs.size()));
    for (const Sub& sub : subs)
        s += u16(0) + u16(static_cast<int>(6 + sub.body.size())) + u16(sub.coverage) + sub.body;
    return s;
}

// Version, count and subtable lengths are 32 bits wide here, and the header is 8 bytes because a
// 16-bit zero follows coverage. The format sits in the low byte of coverage, unlike in ms_table.
std::string apple_table(const std::vector<Sub>& subs) {
    std::string s = u32(0x00010000) + u32(static_cast<std::uint32_t>(subs.size()));
    for (const Sub& sub : subs) {
        s += u32(static_cast<std::uint32_t>(8 + sub.body.size())) + u16(sub.coverage) + u16(0) +
             sub.body;
    }
    return s;
}

// Passes a view of the string's own bytes, so the table must live until the call returns; a
// temporary from substr does.
std::optional<std::int16_t> lookup(const std::string& table, int left, int right) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(table.data());
    return kern_lookup({p, table.size()}, static_cast<std::uint16_t>(left),
                       static_cast<std::uint16_t>(right));
}

constexpr int kMsH0 = 0x0001;  // format 0, horizontal
constexpr int kMsH2 = 0x0201;
constexpr int kMsH3 = 0x0301;

// The pair each table is asked for sits at its very end, so any shorter
// prefix of the table must give nothing.
struct KernCase {
    const char* what;
    std::string table;
    int left, right;
    // Set in every entry of kern_cases, since the test dereferences it without checking.
    std::optional<int> expected;
};

std::vector<KernCase> kern_cases() {
    // The last entry of kern_cases puts this body behind a subtable that lacks (3, 4), so the
    // search has to go on past the first subtable.
    const std::string f0 = format0({{1, 2, -50}, {3, 4, 20}});
    return {
        {"ms format 0 last pair", ms_table({{kMsH0, f0}}), 3, 4, 20},
        {"ms format 2", ms_table({{kMsH2, format2(6, {0, 5, -7, -40})}}), 11, 21, -40},
        {"ms format 3", ms_table({{kMsH3, format3({0, -30, 12}, {0, 0, 0, 2})}}), 1, 3, 12},
        {"apple format 0", apple_table({{0x0000, f0}}), 3, 4, 20},
        {"apple format 2", apple_table({{0x0002, format2(8, {0, 5, -7, -40})}}), 11, 21, -40},
        {"apple format 3", apple_table({{0x0003, format3({0, -30, 12}, {0, 0, 0, 2})}}), 1, 3, 12},
        {"second subtable holds the pair", ms_table({{kMsH0, format0({{1, 2, 7}})}, {kMsH0, f0}}),
         3, 4, 20},
    };
}

TEST(FaceKern, FindsPairsInEveryLayoutAndFormat) {
    for (const KernCase& c : kern_cases()) {
        SCOPED_TRACE(c.what);
        const auto v = lookup(c.table, c.left, c.right);
        // Must be an assert: reading *v from an empty optional is undefined.
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, *c.expected);
    }
}

TEST(FaceKern, OtherCellsOfClassTables) {
    const std::string ms2 = ms_table({{kMsH2, format2(6, {0, 5, -7, -40})}});
    // Row 0, column 1 of {0, 5, -7, -40}; the next check reads row 1, column 0, so swapped rows
    // and columns would show up.
    EXPECT_EQ(lookup(ms2, 10, 21), 5);
    EXPECT_EQ(lookup(ms2, 11, 20), -7);
    EXPECT_FALSE(lookup(ms2, 12, 21).has_value());  // left glyph in no class
    const std::string ap3 = apple_table({{0x0003, format3({0, -30, 12}, {0, 1, 0, 2})}});
    // Left class 0 and right class 1 give index position 1, which holds 1, and values[1] is -30.
    EXPECT_EQ(lookup(ap3, 0, 3), -30);
    EXPECT_FALSE(lookup(ap3, 9, 3).has_value());  // beyond the glyph count
    // Format 0 pairs are signed.
    const std::string ms0 = ms_table({{kMsH0, format0({{1, 2, -50}, {3, 4, 20}})}});
    EXPECT_EQ(lookup(ms0, 1, 2), -50);
    // Pairs are ordered: (3, 4) exists but its reverse does not, and below, a known left glyph
    // with another right glyph is no match.
    EXPECT_FALSE(lookup(ms0, 4, 3).has_value());
    EXPECT_FALSE(lookup(ms0, 1, 3).has_value());
}

TEST(FaceKern, TruncatedTablesGiveNothing) {
    for (const KernCase& c : kern_cases()) {
        SCOPED_TRACE(c.what);
        // Starts at zero bytes and stops one short of the full size, so cuts fall inside the
        // headers, the class tables and the final value alike.
        for (std::size_t n = 0; n < c.table.size(); ++n) {
            EXPECT_FALSE(lookup(c.table.substr(0, n), c.left, c.right).has_value())
                << "cut at " << n;
        }
    }
}

TEST(FaceKern, SubtablesThatAreNotPlainHorizontalPairsGiveNothing) {
    const std::string f0 = format0({{1, 2, -50}});
    // Each table would give a value for its pair were it not for its fault.
    const struct {
        const char* what;
        std::string table;
        int left, right;
    } cases[] = {
        {"ms vertical", ms_table({{0x0000, f0}}), 1, 2},
        {"ms minimum values", ms_table({{0x0003, f0}}), 1, 2},
        {"ms cross-stream", ms_table({{0x0005, f0}}), 1, 2},
        {"ms unknown format", ms_table({{0x0101, f0}}), 1, 2},
        {"apple vertical", apple_table({{0x8000, f0}}), 1, 2},
        {"apple cross-stream", apple_table({{0x4000, f0}}), 1, 2},
        {"apple variation", apple_table({{0x2000, f0}}), 1, 2},
        {"unknown version", u16(2) + ms_table({{kMsH0, f0}}).substr(2), 1, 2},
        {"apple version 1.1", u32(0x00010001) + apple_table({{0x0000, f0}}).substr(4), 1, 2},
        {"ms subtable length shorter than its header",
         u16(0) + u16(1) + u16(0) + u16(2) + u16(kMsH2) + format2(6, {1, 2, 3, 4}), 11, 21},
        {"format 3 index beyond the values", ms_table({{kMsH3, format3({0, -30}, {0, 0, 0, 5})}}),
         1, 3},
        {"format 3 class beyond the class count",
         apple_table({{0x0003, u16(4) + u8(1) + u8(1) + u8(1) + u8(0) + u16(9) +
                                   std::string(8, '\x03') + u8(0)}}),
         1, 2},
        {"format 2 class tables outside",
         ms_table({{kMsH2, u16(4) + u16(0x7000) + u16(0x7000) + u16(14)}}), 11, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(lookup(c.table, c.left, c.right).has_value());
    }
    // A table claiming more subtables than it holds stops at its end.
    std::string many = ms_table({{kMsH0, format0({{1, 2, 9}})}});
    // Byte 3 is the low byte of the subtable count, so the count goes from 1 to 127. The pair in
    // the real subtable is still found, while an absent pair forces the walk on to where the data
    // ends.
    many[3] = '\x7F';
    EXPECT_EQ(lookup(many, 1, 2), 9);
    EXPECT_FALSE(lookup(many, 5, 6).has_value());
}

TEST(FaceParse, BuiltinFont) {
    const std::shared_ptr<const Face> face = Face::parse(fonts::builtin_font(), 0);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->units_per_em(), 1000);
    EXPECT_GT(face->ascender(), 500.0f);
    EXPECT_LT(face->descender(), -50.0f);
    EXPECT_TRUE(face->axes().empty());
    EXPECT_FALSE(face->has_axis(kWeightAxisTag));

    const std::uint16_t a = face->glyph_index(U'A');
    const std::uint16_t space = face->glyph_index(U' ');
    // Glyph 0 stands for a character the font lacks, as the U+10FFFF check below shows, so the
    // later checks on these glyphs would mean nothing with it.
    ASSERT_NE(a, 0);
    ASSERT_NE(space, 0);
    EXPECT_NE(a, face->glyph_index(U'B'));
    EXPECT_EQ(face->glyph_index(U'A'), a);  // remembered answer agrees
    EXPECT_EQ(face->glyph_index(U'\U0010FFFF'), 0);
    EXPECT_GT(face->advance(a), 300.0f);
    EXPECT_LT(face->advance(a), 1000.0f);
    EXPECT_GT(face->advance(space), 0.0f);
    EXPECT_EQ(face->advance(0xFFFF), 0.0f);

    const auto outline = face->outline(a);
    ASSERT_NE(outline, nullptr);
    ASSERT_FALSE(outline->segments.empty());
    EXPECT_EQ(outline->segments.front().kind, OutlineSegment::Kind::MoveTo);
    EXPECT_EQ(outline->segments.back().kind, OutlineSegment::Kind::Close);
    EXPECT_GE(outline->x_min, 0.0f);
    EXPECT_GT(outline->x_max, outline->x_min + 300.0f);
    EXPECT_EQ(outline->y_min, 0.0f);  // 'A' stands on the baseline
    EXPECT_GT(outline->y_max, 600.0f);
    EXPECT_LE(outline->x_max, face->advance(a) + 50.0f);
    // Every point lies inside the bounds, and the extremes are reached.
    float lo_x = 1e9f, hi_x = -1e9f, lo_y = 1e9f, hi_y = -1e9f;
    for (const OutlineSegment& s : outline->segments) {
        // Curve control points count towards the bounds as well as end points. Close contributes
        // none, so whatever its coordinate fields hold cannot shift the extremes.
        const int points = s.kind == OutlineSegment::Kind::Close     ? 0
                           : s.kind == OutlineSegment::Kind::QuadTo  ? 2
                           : s.kind == OutlineSegment::Kind::CubicTo ? 3
                                                                     : 1;
        const float xs[] = {s.x0, s.x1, s.x2};
        const float ys[] = {s.y0, s.y1, s.y2};
        for (int k = 0; k < points; ++k) {
            lo_x = std::min(lo_x, xs[k]);
            hi_x = std::max(hi_x, xs[k]);
            lo_y = std::min(lo_y, ys[k]);
            hi_y = std::max(hi_y, ys[k]);
        }
    }
    EXPECT_EQ(lo_x, outline->x_min);
    EXPECT_EQ(hi_x, outline->x_max);
    EXPECT_EQ(lo_y, outline->y_min);
    EXPECT_EQ(hi_y, outline->y_max);
    // A round letter is drawn with curves.
    const auto o = face->outline(face->glyph_index(U'o'));
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(std::any_of(o->segments.begin(), o->segments.end(), [](const OutlineSegment& s) {
        return s.kind == OutlineSegment::Kind::QuadTo || s.kind == OutlineSegment::Kind::CubicTo;
    }));
    // Compares pointers, not shapes: asking again must return the same object. A space has an
    // advance but no outline, so it gives null just like a glyph out of range.
    EXPECT_EQ(face->outline(a), outline);  // shared, not rebuilt
    EXPECT_EQ(face->outline(space), nullptr);
    EXPECT_EQ(face->outline(0xFFFF), nullptr);

    EXPECT_FALSE(face->table(0x6E616D65).empty());  // 'name'
    EXPECT_TRUE(face->table(0x7A7A7A7A).empty());
    // The built-in font has no 'kern' table.
    EXPECT_FALSE(face->kerning(a, face->glyph_index(U'V')).has_value());
}

TEST(FaceParse, KeepsItsBytesAlive) {
    // Copies the font into a buffer of its own, since other owners of the built-in bytes could
    // keep them alive and spoil the expiry check.
    FontBytes bytes = std::make_shared<const std::vector<std::uint8_t>>(*fonts::builtin_font());
    const std::weak_ptr<const std::vector<std::uint8_t>> watch = bytes;
    // Moving the pointer in leaves the test with only the weak reference, so the bytes survive
    // just as long as the face holds them.
    std::unique_ptr<Face> face = Face::parse(std::move(bytes), 0);
    ASSERT_NE(face, nullptr);
    EXPECT_FALSE(watch.expired());
    const auto b = face->outline(face->glyph_index(U'B'));
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->segments.empty());
    // The outline b is still in scope here, so the expiry also shows that an outline does not keep
    // the font bytes alive.
    face.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(FaceParse, RefusesWhatIsNotAFace) {
    const auto builtin = fonts::builtin_font();
    auto make = [](std::vector<std::uint8_t> v) {
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
    };
    // Needs a built-in font of at least 200 bytes, or the end iterator would run past the buffer.
    std::vector<std::uint8_t> cut(builtin->begin(), builtin->begin() + 200);
    const struct {
        const char* what;
        FontBytes bytes;
        // The index 0x10000 has zero in its low 16 bits, so cutting it to 16 bits would wrongly
        // select face 0.
        std::uint32_t index;
    } cases[] = {
        {"null", nullptr, 0},
        {"empty", make({}), 0},
        {"text", make({'h', 'e', 'l', 'l', 'o'}), 0},
        {"cut after the table directory", make(cut), 0},
        {"second face of a single font", builtin, 1},
        {"index beyond 16 bits", builtin, 0x10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Face::parse(c.bytes, c.index), nullptr);
    }
}

TEST(FaceParse, BoldWeightLeavesAFaceWithoutWeightAxisAsItIs) {
    std::unique_ptr<Face> face = Face::parse(fonts::builtin_font(), 0);
    ASSERT_NE(face, nullptr);
    // Kept only to compare addresses after ownership has passed through apply_bold_weight, which
    // must hand back the same object.
    Face* raw = face.get();
    const float before = face->advance(face->glyph_index(U'm'));
    face = fonts::apply_bold_weight(std::move(face), true);
    ASSERT_EQ(face.get(), raw);
    // Setting a missing axis reports false and must leave the advance of 'm' exactly as measured
    // before.
    EXPECT_FALSE(face->set_axis(kWeightAxisTag, 700.0f));
    EXPECT_EQ(face->advance(face->glyph_index(U'm')), before);
    EXPECT_EQ(fonts::apply_bold_weight(nullptr, true), nullptr);
}

}  // namespace face_test_
}  // namespace orvella::render
