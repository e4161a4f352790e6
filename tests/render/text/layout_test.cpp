/*
 * Checks text layout from characters to glyphs, pen positions, pixel boxes and the ink extent of a
 * whole line. The expected numbers come from the built-in font, whose units are turned into pixels
 * by a factor of size / 1000. To test kerning and fallback between faces, helpers take that font
 * apart, swap in a new character map or kerning table, and parse the resulting bytes as a new
 * face. Such a face keeps the glyph numbers, advances and outlines of the built-in one, so the
 * same constants serve for both.
 */
#include "render/text/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/text/fonts.hpp"

namespace layout_test_ns {

using namespace orvella::render;
using orvella::render::TextStyle;
namespace text = orvella::render::text;

// The built-in font (Ubuntu Light, 1000 units per em, hhea ascender 932 and
// descender −189): advances and outline boxes of a few glyphs, read from its
// hmtx and glyf tables.
constexpr std::uint16_t kGlyphA = 36, kGlyphV = 57, kGlyphW = 58;
// Advances are in font units. At 100 px one unit is 0.1 px, so 'A' moves the pen 64.1 px.
constexpr float kAdvA = 641, kAdvV = 624, kAdvW = 921, kAdvSpace = 228;

std::shared_ptr<const Face> sans() {
    auto face = fonts::sans_regular_face();
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_NE(face, nullptr);
    return face;
}

// --- a font file rebuilt with some of its tables replaced -----------------

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Font files are big-endian, so the high byte goes first. The casts drop whatever lies above
    // the low 16 bits.
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
// Reads four bytes, high byte first; the caller must make sure that at + 3 is still inside the
// data.
std::uint32_t get32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
           (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}
// The array of five is four letters and the closing zero, so a tag of another length does not
// compile. Going through uint8_t keeps a negative char from spreading its sign bit over the other
// letters. "kern" gives 0x6B65726E.
constexpr std::uint32_t tag_of(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// Power-of-two search fields of the binary-searched headers.
struct SearchFields {
    std::uint32_t range, selector, shift;
};
// Finds the largest power of two, p, not above count, and its exponent s. For 5 entries of 6
// bytes, p is 4 and s is 2, which gives range 24, selector 2 and shift 30 - 24 = 6. The count must
// be at least 1, or the unsigned shift wraps round.
SearchFields search_fields(std::uint32_t count, std::uint32_t unit) {
    std::uint32_t p = 1, s = 0;
    while (p * 2 <= count) {
        p *= 2;
        ++s;
    }
    return {p * unit, s, count * unit - p * unit};
}

std::vector<std::uint8_t> rebuild_font(
    const std::vector<std::uint8_t>& src,
    const std::map<std::uint32_t, std::vector<std::uint8_t>>& replaced) {
    // The map keeps the tables sorted by tag, the order a font directory must have for binary
    // search.
    std::map<std::uint32_t, std::vector<std::uint8_t>> tables;
    const std::uint32_t count = (std::uint32_t{src[4]} << 8) | src[5];
    for (std::uint32_t i = 0; i < count; ++i) {
        // The directory follows a 12-byte header, with 16 bytes for each table: tag, checksum,
        // offset and length. Record 2 starts at 12 + 32 = 44.
        const std::size_t rec = 12 + 16 * i;
        const std::uint32_t off = get32(src, rec + 8), len = get32(src, rec + 12);
        tables[get32(src, rec)] =
            std::vector<std::uint8_t>(src.begin() + off, src.begin() + off + len);
    }
    // A replacement overwrites a table of the same tag or adds one that the source did not have,
    // so the table count is taken only after this step.
    for (const auto& [tag, bytes] : replaced) tables[tag] = bytes;
    // The first four bytes, which tell the kind of font file, are kept; the rest of the header
    // depends on the table count and is written anew.
    std::vector<std::uint8_t> out(src.begin(), src.begin() + 4);
    const auto n = static_cast<std::uint32_t>(tables.size());
    const SearchFields sf = search_fields(n, 16);
    put16(out, n);
    put16(out, sf.range);
    put16(out, sf.selector);
    put16(out, sf.shift);
    // Table data starts right after the directory. This offset is already a multiple of 4, so the
    // first table needs no padding.
    std::size_t offset = 12 + 16 * tables.size();
    for (const auto& [tag, bytes] : tables) {
        // A table's checksum is the sum of its big-endian 32-bit words, wrapping on overflow.
        // Adding byte by byte with shifts of 24, 16, 8 and 0 counts the missing bytes of a last,
        // partial word as zero.
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            sum += std::uint32_t{bytes[i]} << (24 - 8 * (i % 4));
        put32(out, tag);
        put32(out, sum);
        put32(out, static_cast<std::uint32_t>(offset));
        put32(out, static_cast<std::uint32_t>(bytes.size()));
        // The record holds the true length, while the next offset is rounded up to 4: a table of
        // 30 bytes takes up 32.
        offset += (bytes.size() + 3) / 4 * 4;
    }
    // The data must follow in the same map order and with the same padding as in the loop above,
    // or the offsets already written would point to the wrong tables.
    for (const auto& [tag, bytes] : tables) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        while (out.size() % 4 != 0) out.push_back(0);
    }
    return out;
}

// A Windows Unicode character map (format 4) of the given characters only.
std::vector<std::uint8_t> cmap_of(std::map<char32_t, std::uint16_t> chars) {
    // Each character becomes a segment of its own, whose start and end code are the same. The map
    // delivers them in ascending order, as format 4 requires, and the closing 0xFFFF segment is
    // also required by the format. Codes are cut to 16 bits, so only characters below 0xFFFF can
    // be used.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> segs;
    for (const auto& [c, g] : chars) segs.emplace_back(static_cast<std::uint16_t>(c), g);
    segs.emplace_back(0xFFFF, 0);
    const auto n = static_cast<std::uint32_t>(segs.size());
    std::vector<std::uint8_t> sub;
    const SearchFields sf = search_fields(n, 2);
    put16(sub, 4);
    // The length is 14 bytes of header, 2 of padding and four arrays of 2 bytes per segment: 3
    // segments give 16 + 24 = 40.
    put16(sub, 16 + 8 * n);
    put16(sub, 0);
    // The format stores twice the segment count, which is the size of one array in bytes.
    put16(sub, 2 * n);
    put16(sub, sf.range);
    put16(sub, sf.selector);
    put16(sub, sf.shift);
    for (const auto& s : segs) put16(sub, s.first);  // end codes
    // The format demands this zero between the end codes and the start codes; without it a reader
    // would take every later array two bytes off.
    put16(sub, 0);
    for (const auto& s : segs) put16(sub, s.first);  // start codes
    // A glyph is the character plus the delta, modulo 65536. For 'A' (65) and glyph 36 the delta
    // is -29, stored as 65507, and 65 + 65507 wraps to 36. The last segment's delta of 1 takes
    // 0xFFFF to glyph 0, the missing glyph.
    for (const auto& s : segs)
        put16(sub, s.first == 0xFFFF ? 1 : (s.second - s.first) & 0xFFFF);  // deltas
    // A range offset of zero tells the reader to use the delta alone, so no glyph array follows.
    for (std::uint32_t i = 0; i < n; ++i) put16(sub, 0);                    // range offsets
    std::vector<std::uint8_t> out;
    // Table version 0 with one record: platform 3, encoding 1, and the subtable's offset, which is
    // 4 + 8 = 12 bytes from the start of the table.
    put16(out, 0);
    put16(out, 1);
    put16(out, 3);
    put16(out, 1);
    put32(out, 12);
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
}

// A Microsoft 'kern' table with one format-0 subtable of the given pairs.
std::vector<std::uint8_t> kern_of(
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::int16_t> pairs) {
    const auto n = static_cast<std::uint32_t>(pairs.size());
    // A pair takes 6 bytes: left glyph, right glyph and value. The list must not be empty, because
    // search_fields needs at least one entry.
    const SearchFields sf = search_fields(n, 6);
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, 0);
    // The subtable's length counts its own 14-byte header but not the 4 bytes of the table header:
    // two pairs give 26.
    put16(out, 14 + 6 * n);
    // Coverage 1 means horizontal kerning, with the zero high byte naming format 0.
    put16(out, 0x0001);
    put16(out, n);
    put16(out, sf.range);
    put16(out, sf.selector);
    put16(out, sf.shift);
    // The map orders pairs by left and then right glyph, which is the order the binary search of
    // format 0 relies on.
    for (const auto& [pair, value] : pairs) {
        put16(out, pair.first);
        put16(out, pair.second);
        // Negative values are stored in two's complement, so -80 is written as 65456.
        put16(out, static_cast<std::uint16_t>(value));
    }
    return out;
}

// The built-in font reduced to 'A' and 'V' (no space), with kerning −80 for
// the pairs A-V and A-W.
std::shared_ptr<const Face> kerned_av_face() {
    // 'W' is left out of the character map, but the A-W pair stays in the kerning table. A layout
    // that looked up the pair by glyph number alone, without comparing faces, would therefore kern
    // "AW" by mistake and be caught.
    const FontBytes builtin = fonts::builtin_font();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rebuild_font(
        *builtin,
        {{tag_of("cmap"), cmap_of({{U'A', kGlyphA}, {U'V', kGlyphV}})},
         {tag_of("kern"), kern_of({{{kGlyphA, kGlyphV}, -80}, {{kGlyphA, kGlyphW}, -80}})}}));
    // Parsing goes through the same path as for a real font file, so an error in the rebuilt
    // tables shows up here as a null face.
    std::shared_ptr<const Face> face = Face::parse(bytes, 0);
    EXPECT_NE(face, nullptr);
    return face;
}

// The built-in font whole, with kerning −80 for the pair A-W and −50 for W-W.
std::shared_ptr<const Face> kerned_aw_face() {
    // The character map is left alone, so this face finds 'W' and the space that the reduced face
    // lacks.
    const FontBytes builtin = fonts::builtin_font();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rebuild_font(
        *builtin,
        {{tag_of("kern"), kern_of({{{kGlyphA, kGlyphW}, -80}, {{kGlyphW, kGlyphW}, -50}})}}));
    std::shared_ptr<const Face> face = Face::parse(bytes, 0);
    EXPECT_NE(face, nullptr);
    return face;
}

// --------------------------------------------------------------------------

TEST(TextLayoutChars, InvisibleCharacters) {
    // The cases sit on both sides of the range edges: U+200F is invisible and U+2010 is not.
    // U+202E and U+2065 count as visible although invisible characters lie close by.
    const std::vector<std::pair<char32_t, bool>> cases = {
        {0x0000, true},   {0x0009, true},  {0x001F, true},   {0x0020, true},  {0x0021, false},
        {0x007E, false},  {0x007F, true},  {0x0085, true},   {0x009F, true},  {0x00A0, true},
        {0x00A1, false},  {0x00AD, true},  {0x00AE, false},  {0x1680, true},  {0x1FFF, false},
        {0x2000, true},   {0x200A, true},  {0x200B, true},   {0x200F, true},  {0x2010, false},
        {0x2027, false},  {0x2028, true},  {0x2029, true},   {0x202E, false}, {0x202F, true},
        {0x205F, true},   {0x2060, true},  {0x2064, true},   {0x2065, false}, {0x3000, true},
        {0x3001, false},  {0xFDFF, false}, {0xFE00, true},   {0xFE0F, true},  {0xFE10, false},
        {0xFEFF, true},   {U'A', false},   {0xE00FF, false}, {0xE0100, true}, {0xE01EF, true},
        {0xE01F0, false},
    };
    for (const auto& [c, invisible] : cases)
        EXPECT_EQ(text::is_invisible_char(c), invisible)
            << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TextLayoutChars, CjkFallbackOrderFollowsTheScript) {
    using S = CjkScript;
    const std::array<S, 3> korean{S::Korean, S::Chinese, S::Japanese};
    const std::array<S, 3> japanese{S::Japanese, S::Chinese, S::Korean};
    const std::array<S, 3> chinese{S::Chinese, S::Japanese, S::Korean};
    // The first and last characters of each range are paired with neighbours outside it, such as
    // U+FF65 against U+FF66. What is neither Korean nor Japanese takes the Chinese order, even a
    // Latin letter.
    const std::vector<std::pair<char32_t, std::array<S, 3>>> cases = {
        {0x1100, korean},   {0x11FF, korean},   {0x3130, korean},   {0x318F, korean},
        {0xA960, korean},   {0xA97F, korean},   {0xAC00, korean},   {0xD55C, korean},
        {0xD7FF, korean},   {0x3040, japanese}, {0x3042, japanese}, {0x30FF, japanese},
        {0x31F0, japanese}, {0x31FF, japanese}, {0xFF66, japanese}, {0xFF9F, japanese},
        {0x4E2D, chinese},  {0x10FF, chinese},  {0x303F, chinese},  {0x3190, chinese},
        {0xFF65, chinese},  {0xFFA0, chinese},  {U'A', chinese},
    };
    for (const auto& [c, order] : cases)
        EXPECT_EQ(text::cjk_fallback_order(c), order) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TextLayoutChars, GlyphLookupPrimaryThenSecondaryInvisibleNeverFallsBack) {
    const auto kerned = kerned_av_face();
    const auto builtin = sans();
    // Found in the primary face.
    auto a = text::glyph_for_char(U'A', kerned, builtin);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->face, kerned);
    EXPECT_EQ(a->glyph, kGlyphA);
    // Missing there: the secondary face.
    auto w = text::glyph_for_char(U'W', kerned, builtin);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->face, builtin);
    EXPECT_EQ(w->glyph, kGlyphW);
    // A space the primary lacks is not taken from the secondary face.
    EXPECT_FALSE(text::glyph_for_char(U' ', kerned, builtin));
    // The same space is found once the primary face has it, so the refusal above depends on the
    // primary face alone.
    ASSERT_TRUE(text::glyph_for_char(U' ', builtin, nullptr));
    // No secondary face and no font with an unassigned character: nothing.
    EXPECT_FALSE(text::glyph_for_char(U'W', kerned, nullptr));
    // Here both faces are the same and neither has the character, so the result is empty rather
    // than a missing-glyph box.
    EXPECT_FALSE(text::glyph_for_char(0x0378, builtin, builtin));
}

TEST(TextLayoutFace, SelectFaceForStyles) {
    const auto regular = fonts::sans_regular_face();
    const auto bold = fonts::sans_bold_face();
    ASSERT_TRUE(regular && bold);
    struct Case {
        TextStyle style;
        std::shared_ptr<const Face> face;
        ObliqueMode mode;
    };
    // The built-in set has no serif faces and an empty catalog: serif and
    // family indexes fall back to the sans pair, italic is always simulated.
    // Styles read TextStyle{bold, italic, serif, family}.
    const std::vector<Case> cases = {
        {{}, regular, ObliqueMode::Upright},
        {TextStyle{false, true, false, {}}, regular, ObliqueMode::Synthetic},
        {TextStyle{true, false, false, {}}, bold, ObliqueMode::Upright},
        {TextStyle{true, true, false, {}}, bold, ObliqueMode::Synthetic},
        {TextStyle{false, false, true, {}}, regular, ObliqueMode::Upright},
        {TextStyle{true, true, true, {}}, bold, ObliqueMode::Synthetic},
        {TextStyle{false, false, false, 0}, regular, ObliqueMode::Upright},
        {TextStyle{true, false, false, 65535}, bold, ObliqueMode::Upright},
        {TextStyle{false, true, false, 7}, regular, ObliqueMode::Synthetic},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SelectedFace got = text::select_face(cases[i].style);
        // This compares pointers, not contents, so it also relies on the font functions returning
        // the same face object on each call.
        EXPECT_EQ(got.face, cases[i].face) << i;
        EXPECT_EQ(got.mode, cases[i].mode) << i;
    }
}

TEST(TextLayoutFace, UnitFactorIsPixelsPerEm) {
    const auto face = sans();
    // The two factors differ in their base: face_scale covers the height from descender to
    // ascender, 932 + 189 = 1121 units, while unit_factor is pixels for a single unit. At 13.3 px
    // they are about 14.91 and 0.0133.
    EXPECT_FLOAT_EQ(text::face_scale(*face, 13.3f), 13.3f * 1121.0f / 1000.0f);
    EXPECT_FLOAT_EQ(text::unit_factor(*face, 13.3f), 0.0133f);
    EXPECT_FLOAT_EQ(text::unit_factor(*face, 100.0f), 0.1f);
}

TEST(TextLayoutLine, HelloPlacesEveryGlyphAtTheSumOfAdvances) {
    const auto face = sans();
    const GlyphLine line = text::layout_glyphs("Hello", 13.3f, face, nullptr);
    ASSERT_EQ(line.count, 5u);
    ASSERT_EQ(line.glyphs.size(), 5u);
    // H 692 + e 548 + l 255 + l 255 + o 582 = 2332 units at 0.0133 px per unit.
    EXPECT_NEAR(line.advance, 31.0156f, 1e-4);
    float pen = 0;
    const std::u32string chars = U"Hello";
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(line.glyphs[i].face, face);
        EXPECT_EQ(line.glyphs[i].glyph, face->glyph_index(chars[i]));
        EXPECT_FLOAT_EQ(line.glyphs[i].x, pen) << i;
        // The pen is summed glyph by glyph, as in a layout run, so float rounding builds up in the
        // same way as in the expected positions.
        pen += face->advance(line.glyphs[i].glyph) * 0.0133f;
    }
    // Positions are not rounded to pixels.
    EXPECT_NE(line.glyphs[1].x, std::round(line.glyphs[1].x));
}

TEST(TextLayoutLine, SpacesAdvanceOrAreDroppedWithTheFace) {
    const auto face = sans();
    const float u = text::unit_factor(*face, 100.0f);
    // The built-in font has a space: it advances.
    const GlyphLine with_space = text::layout_glyphs("A V", 100.0f, face, nullptr);
    EXPECT_EQ(with_space.count, 3u);
    // The brackets keep the left-to-right order of the additions, since float sums depend on it:
    // 64.1 + 22.8 + 62.4 = 149.3.
    EXPECT_FLOAT_EQ(with_space.advance, (kAdvA * u + kAdvSpace * u) + kAdvV * u);
    // Characters without any glyph (zero-width space, unassigned) take no room.
    const GlyphLine dropped = text::layout_glyphs("A\u200B\u0378V", 100.0f, face, nullptr);
    EXPECT_EQ(dropped.count, 2u);
    EXPECT_FLOAT_EQ(dropped.advance, kAdvA * u + kAdvV * u);
    // A face without a space drops it, even with a secondary face that has one.
    const GlyphLine no_space = text::layout_glyphs("A V", 100.0f, kerned_av_face(), face);
    // Only 'A' and 'V' remain: the space is dropped, not replaced by a gap of some default width.
    EXPECT_EQ(no_space.count, 2u);
    EXPECT_EQ(text::layout_glyphs("", 100.0f, face, nullptr).count, 0u);
    EXPECT_EQ(text::layout_glyphs("", 100.0f, face, nullptr).advance, 0.0f);
}

TEST(TextLayoutLine, AtMostFiveHundredCharacters) {
    const auto face = sans();
    EXPECT_EQ(text::layout_glyphs(std::string(600, 'x'), 10.0f, face, nullptr).count, 500u);
    EXPECT_EQ(text::layout_glyphs(std::string(500, 'x'), 10.0f, face, nullptr).count, 500u);
    // Characters without a glyph count towards the 500.
    std::string mixed;
    for (int i = 0; i < 300; ++i) mixed += "x\u200B";
    // The limit counts characters read, not glyphs placed: the first 500 of these 600 are 250
    // letters and 250 zero-width spaces, which leaves 250 glyphs.
    EXPECT_EQ(text::layout_glyphs(mixed, 10.0f, face, nullptr).count, 250u);
    // Multi-byte characters count once each.
    std::string accents;
    for (int i = 0; i < 600; ++i) accents += "\u00E9";
    EXPECT_EQ(text::layout_glyphs(accents, 10.0f, face, nullptr).count, 500u);
}

TEST(TextLayoutLine, KerningOnlyBetweenNeighboursOfOneFace) {
    const auto kerned = kerned_av_face();
    // The secondary face kerns A-W too: still no pair across the two faces.
    const auto builtin = kerned_aw_face();
    // Both faces must really hold these pairs, or the cases without kerning below would pass for
    // the wrong reason.
    ASSERT_EQ(kerned->kerning(kGlyphA, kGlyphV), std::optional<std::int16_t>(-80));
    ASSERT_EQ(builtin->kerning(kGlyphA, kGlyphW), std::optional<std::int16_t>(-80));
    const float u = 0.1f;  // 100 px per em, 1000 units
    struct Case {
        const char* text;
        std::vector<float> xs;
        float advance;
    };
    // At 0.1 px per unit, V in "AV" starts at 64.1 - 8 = 56.1 and the line ends at 56.1 + 62.4 =
    // 118.5. For "WW" the second glyph starts at 92.1 - 5 = 87.1. Kerning moves the following
    // glyph and so also shortens the whole advance.
    const std::vector<Case> cases = {
        // A-V kerned by −80 units.
        {"AV", {0, kAdvA * u + -80 * u}, (kAdvA * u + -80 * u) + kAdvV * u},
        // A dropped zero-width space or space leaves A and V neighbours: still kerned.
        {"A\u200BV", {0, kAdvA * u + -80 * u}, (kAdvA * u + -80 * u) + kAdvV * u},
        {"A V", {0, kAdvA * u + -80 * u}, (kAdvA * u + -80 * u) + kAdvV * u},
        // No pair V-A.
        {"VA", {0, kAdvV * u}, kAdvV * u + kAdvA * u},
        // W comes from the secondary face: neither face's A-W pair is used.
        {"AW", {0, kAdvA * u}, kAdvA * u + kAdvW * u},
        // Within the secondary face its own pairs apply.
        {"WW", {0, kAdvW * u + -50 * u}, (kAdvW * u + -50 * u) + kAdvW * u},
    };
    for (const auto& c : cases) {
        const GlyphLine line = text::layout_glyphs(c.text, 100.0f, kerned, builtin);
        ASSERT_EQ(line.count, c.xs.size()) << c.text;
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_FLOAT_EQ(line.glyphs[i].x, c.xs[i]) << c.text << i;
        EXPECT_FLOAT_EQ(line.advance, c.advance) << c.text;
    }
    const GlyphLine aw = text::layout_glyphs("AW", 100.0f, kerned, builtin);
    // Confirms that the two glyphs of "AW" come from different faces, without which that case
    // would not test the boundary between them.
    EXPECT_EQ(aw.glyphs[0].face, kerned);
    EXPECT_EQ(aw.glyphs[1].face, builtin);
}

TEST(TextLayoutOutline, PixelBoundsFromTheOutlineBox) {
    const auto face = sans();
    const std::uint16_t h = face->glyph_index(U'H');  // box 90, 0 .. 602, 693
    // The scale is 112.1 for 100 px, and dividing it by the face's 1121 units gives back the 0.1
    // px per unit expected in hf below.
    const float s = text::face_scale(*face, 100.0f);
    struct Case {
        float x, y;
        std::int32_t min_x, min_y, max_x, max_y;
    };
    // Font units count upwards and pixels downwards, so the top of the box at 693 becomes -69.3.
    // The whole part of the position is set aside, the box is rounded outwards with the fraction,
    // and the whole part is added back. In the second row the left edge is floor(9 - 0.75) - 10 =
    // -2 and the right edge ceil(60.2 - 0.75) - 10 = 50.
    const std::vector<Case> cases = {
        // floor(9.0 + 0.25) + 10, floor(0.5 − 69.3) + 20, ceil(60.2 + 0.25) + 10, ceil(0.5 − 0) +
        // 20
        {10.25f, 20.5f, 19, -49, 71, 21},
        // Negative positions split towards zero: −10 and −0.75.
        {-10.75f, 0.0f, -2, -70, 50, 0},
        {0.0f, 0.0f, 9, -70, 61, 0},
    };
    for (const auto& c : cases) {
        const auto o = text::outline_glyph(face, h, s, s, c.x, c.y);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->min_x, c.min_x) << c.x;
        EXPECT_EQ(o->min_y, c.min_y) << c.x;
        EXPECT_EQ(o->max_x, c.max_x) << c.x;
        EXPECT_EQ(o->max_y, c.max_y) << c.x;
        EXPECT_FLOAT_EQ(o->hf, 0.1f);
        EXPECT_EQ(o->glyph, h);
        EXPECT_FALSE(o->outline->segments.empty());
    }
    // A space has no outline; absurd positions stay inside the integer range.
    EXPECT_FALSE(text::outline_glyph(face, face->glyph_index(U' '), s, s, 0, 0));
    // Converting a float beyond the range of an integer is undefined in C++, so huge and infinite
    // positions have to end at the integer limits.
    const auto far =
        text::outline_glyph(face, h, s, s, 1e30f, -std::numeric_limits<float>::infinity());
    ASSERT_TRUE(far);
    EXPECT_EQ(far->max_x, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(far->min_y, std::numeric_limits<std::int32_t>::min());
}

TEST(TextLayoutInk, UprightAndSlantedBounds) {
    const auto face = sans();
    // At 100 px the baseline is at (932 − 189) × 0.1 / 2 = 37.15; 'H' spans
    // pixels 9..61 across and −33..38 down.
    const auto upright = text::ink_bounds("H", 100.0f, {}, 0.0f);
    EXPECT_FLOAT_EQ(upright.first, 9.0f);
    EXPECT_FLOAT_EQ(upright.second, 61.0f);
    const auto italic = text::ink_bounds("H", 100.0f, TextStyle{false, true, false, {}}, 0.0f);
    // Left moves by 0.2126 × (37.15 − 38), right by 0.2126 × (37.15 + 33) + 1.
    EXPECT_NEAR(italic.first, 9.0f - 0.85f * 0.2126f, 1e-4);
    EXPECT_NEAR(italic.second, 61.0f + 70.15f * 0.2126f + 1.0f, 1e-4);

    // Longer text: the right end is the last glyph's, its own slant added.
    const float px = 40.0f;
    const GlyphLine line = text::layout_glyphs("Hello", px, face, nullptr);
    // The descender is negative, so this is half of the difference, 932 - 189 = 743 units: at 40
    // px, 743 × 0.04 / 2 = 14.86. The last glyph must be outlined at this height, because the
    // slant depends on its distance from the baseline.
    const float y0 = (face->ascender() + face->descender()) * text::unit_factor(*face, px) / 2.0f;
    const float s = text::face_scale(*face, px);
    const auto last = text::outline_glyph(face, line.glyphs[4].glyph, s, s, line.glyphs[4].x, y0);
    ASSERT_TRUE(last);
    const auto plain = text::ink_bounds("Hello", px, {}, 0.0f);
    const auto slanted = text::ink_bounds("Hello", px, TextStyle{false, true, false, {}}, 0.0f);
    EXPECT_FLOAT_EQ(plain.second, static_cast<float>(last->max_x));
    EXPECT_NEAR(slanted.second - plain.second,
                0.2126f * (y0 - static_cast<float>(last->min_y)) + 1.0f, 1e-4);

    // Letter spacing moves glyph i right by i × spacing.
    const auto spaced = text::ink_bounds("Hello", px, {}, 3.0f);
    // The fifth glyph has index 4, so a spacing of 3 moves it by 12 px. The first has index 0 and
    // stays, which is why the left end is unchanged.
    const auto last_spaced =
        text::outline_glyph(face, line.glyphs[4].glyph, s, s, line.glyphs[4].x + 12.0f, y0);
    EXPECT_FLOAT_EQ(spaced.first, plain.first);
    EXPECT_FLOAT_EQ(spaced.second, static_cast<float>(last_spaced->max_x));
}

TEST(TextLayoutInk, NothingInkedGivesZero) {
    for (const char* t : {"", " ", "    ", "\u200B\u00A0 "}) {
        EXPECT_EQ(text::ink_bounds(t, 20.0f, {}, 0.0f), std::make_pair(0.0f, 0.0f)) << t;
        // Bold, slant and spacing must not leak into an empty result: neither the extra pixel of
        // the slant nor the spacing between blanks may show.
        EXPECT_EQ(text::ink_bounds(t, 20.0f, TextStyle{true, true, false, {}}, 2.0f),
                  std::make_pair(0.0f, 0.0f))
            << t;
    }
}

TEST(TextLayoutCoverage, SansFaceCoversVisibleCharacters) {
    // A single visible character without a glyph makes the whole text uncovered, while invisible
    // ones are not looked up at all. A text with nothing visible in it, even an empty one,
    // therefore counts as covered.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"Hello", true},    {"", true},          {"\u200B\u00AD\u2060 \t", true},  // invisible only
        {"x\u200By", true}, {"caf\u00E9", true}, {"Hello \u0378", false},         {"\u0378", false},
    };
    for (const auto& [t, covered] : cases) {
        EXPECT_EQ(text::covers(t, false), covered) << t;
        EXPECT_EQ(text::covers(t, true), covered) << t;
    }
}

TEST(TextLayoutFace, SecondarySansLeavesOutThePrimaryItself) {
    const auto regular = fonts::sans_regular_face();
    // A null secondary face is what glyph_for_char accepts for "no fallback", so the same face is
    // not offered twice.
    EXPECT_EQ(text::secondary_sans(regular, false), nullptr);
    const auto kerned = kerned_av_face();
    // The rebuilt face is a different object from the shared sans face, so it does get a secondary
    // one, regular or bold according to the flag.
    EXPECT_EQ(text::secondary_sans(kerned, false), regular);
    EXPECT_EQ(text::secondary_sans(kerned, true), fonts::sans_bold_face());
}

}  // namespace layout_test_ns
