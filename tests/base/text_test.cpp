/*
 * Checks the UTF-8 text helpers in two ways: by tables of byte strings with their expected
 * results, and by thousands of random byte strings held against a second way of getting the
 * answer, such as ICU, the standard string search or a forward walk with decode_one. One rule ties
 * the tests together: an ill-formed piece counts as one character and decodes to one U+FFFD, and
 * counting, cutting and trimming must split a text at those same places. The random generators
 * start from fixed seeds, so a failure can be repeated.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

namespace t = orvella::base::text;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// chars holds for both in and out, as each ill-formed piece of in becomes one character of out.
// valid speaks of in alone; out must be valid in each case.
struct LossyCase {
    const char* name;
    std::string in;
    std::string out;
    bool valid;
    std::size_t chars;
};

// A maximal subpart is the longest start of a sequence that could still have become a character.
// E2 82 before x is such a start and gives one replacement, while in E0 80 AF the 80 may not
// follow E0, so the three bytes fail one by one. The last case counts ten: a, one each for F1 80
// 80, E1 80 and C2, then b, one, c, two and d.
TEST(TextLossy, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
    const std::vector<LossyCase> cases = {
        {"ascii", "abc", "abc", true, 3},
        {"empty", "", "", true, 0},
        {"valid multibyte", "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80", true,
         2},
        {"lone FF",
         "a\xFF"
         "b",
         "a" + R + "b", false, 3},
        {"overlong slash C0 AF", "\xC0\xAF", R + R, false, 2},
        {"overlong E0 80 AF", "\xE0\x80\xAF", R + R + R, false, 3},
        {"overlong F0 8F", "\xF0\x8F\xBF\xBF", R + R + R + R, false, 4},
        {"surrogate ED A0 80", "\xED\xA0\x80", R + R + R, false, 3},
        {"truncated 3-byte then ascii", "\xE2\x82x", R + "x", false, 2},
        {"truncated 4-byte at end", "\xF0\x9F\x98", R, false, 1},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, false, 4},
        {"F5 lead", "\xF5\x80", R + R, false, 2},
        {"stray continuation",
         "\x80"
         "a",
         R + "a", false, 2},
        {"max code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true, 1},
        {"Unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d", false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(t::decode_lossy(c.in), c.out);
        EXPECT_EQ(t::is_valid_utf8(c.in), c.valid);
        EXPECT_EQ(t::char_count(c.in), c.chars);
        EXPECT_EQ(t::char_count(c.out), c.chars);
        EXPECT_TRUE(t::is_valid_utf8(c.out));
    }
}

// Random byte soup leaning on the bytes that make UTF-8 go wrong; ICU's own
// conversion follows the same replacement rule and serves as the reference.
std::string random_bytes(std::mt19937& rng, std::size_t max_len) {
    static const unsigned char interesting[] = {
        0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
        0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF, 0x20, 0x85, 0x9A};
    std::uniform_int_distribution<std::size_t> len(0, max_len);
    // Both ends of the range can be drawn, hence the minus one; sizeof gives the number of
    // elements because each is one byte.
    std::uniform_int_distribution<int> pick(0, sizeof interesting - 1);
    std::uniform_int_distribution<int> any(0, 255);
    std::string s(len(rng), '\0');
    for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? any(rng) : interesting[pick(rng)]);
    return s;
}

TEST(TextLossy, AgreesWithIcuOnRandomBytes) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 5000; ++i) {
        const std::string s = random_bytes(rng, 12);
        std::string icu;
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
            .toUTF8String(icu);
        ASSERT_EQ(t::decode_lossy(s), icu) << testing::PrintToString(s);
        // The input is valid exactly when the conversion leaves it as it was: a replacement is
        // well formed and the piece it stands for isn't. A U+FFFD that really was in the input
        // comes through unchanged and counts as valid.
        ASSERT_EQ(t::is_valid_utf8(s), icu == s) << testing::PrintToString(s);
    }
}

// The cases sit where the encoded length changes: 0x7FF is the last code point of two bytes, 0x800
// the first of three and 0x10000 the first of four. A surrogate or a number above 0x10FFFF has no
// encoding, so U+FFFD is appended instead.
TEST(TextUtf8, AppendEncodesAndReplacesImpossibleCodePoints) {
    const std::vector<std::pair<char32_t, std::string>> cases = {
        {U'A', "A"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, R},
        {0x110000, R},
    };
    for (const auto& [cp, bytes] : cases) {
        std::string out;
        t::append_utf8(out, cp);
        EXPECT_EQ(out, bytes) << static_cast<unsigned>(cp);
        const auto d = t::decode_one(out);
        EXPECT_EQ(d.len, out.size());
        EXPECT_TRUE(d.valid);
    }
}

// The two definitions part in both directions: the no-break spaces 0xA0 and 0x202F are white space
// here but not in Java, while 0x1C and 0x1F are white space in Java but not here. A number beyond
// the last code point is answered with false.
TEST(TextWhiteSpace, PropertyIsUnicodeWhiteSpaceNotJavaWhitespace) {
    const std::vector<std::pair<char32_t, bool>> cases = {
        {U'\t', true},   {U'\n', true},  {0x0B, true},    {0x0C, true},      {U'\r', true},
        {U' ', true},    {0x85, true},   {0xA0, true},    {0x1680, true},    {0x2000, true},
        {0x2003, true},  {0x200A, true}, {0x2028, true},  {0x2029, true},    {0x202F, true},
        {0x205F, true},  {0x3000, true}, {0x200B, false}, {0x1C, false},     {0x1F, false},
        {0xFEFF, false}, {U'a', false},  {0x180E, false}, {0x110000, false},
    };
    for (const auto& [cp, ws] : cases)
        EXPECT_EQ(t::is_white_space(cp), ws) << std::hex << static_cast<unsigned>(cp);
}

// The fields after in are expected results: both for trim and trimmed, start for trim_start, which
// leaves the blanks at the end, and end for trim_end, which leaves those at the front.
struct TrimCase {
    const char* name;
    std::string in, both, start, end;
};

TEST(TextWhiteSpace, Trimming) {
    // The last two rows try the backward reading. In x E2 80 80 80 the final byte is a stray one
    // behind a U+2000, so nothing may be cut. In 80 E3 80 80 the last three bytes form U+3000 and
    // go, while the stray 80 before them stays.
    const std::vector<TrimCase> cases = {
        {"ascii", " \t a b \r\n", "a b", "a b \r\n", " \t a b"},
        {"nbsp and ideographic", "\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},
        {"em space", "\xE2\x80\x83y\xE2\x80\x83", "y", "y\xE2\x80\x83", "\xE2\x80\x83y"},
        {"next line", "\xC2\x85z", "z", "z", "\xC2\x85z"},
        {"zero width space stays", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
         "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"file separator stays", "\x1Cx\x1F", "\x1Cx\x1F", "\x1Cx\x1F", "\x1Cx\x1F"},
        {"only blanks", " \xE3\x80\x80 ", "", "", ""},
        {"empty", "", "", "", ""},
        {"invalid byte is not blank", " \xFF ", "\xFF", "\xFF ", " \xFF"},
        {"truncated sequence is not blank", " \xE2\x80", "\xE2\x80", "\xE2\x80", " \xE2\x80"},
        {"blank then stray continuation", "x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80",
         "x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80"},
        {"continuation before blank", "\x80\xE3\x80\x80", "\x80", "\x80\xE3\x80\x80", "\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(t::trim(c.in), c.both);
        EXPECT_EQ(t::trim_start(c.in), c.start);
        EXPECT_EQ(t::trim_end(c.in), c.end);
        EXPECT_EQ(t::trimmed(std::string(c.in)), c.both);
    }
}

// trim_end reads backwards; a forward reading of the same bytes must agree.
TEST(TextWhiteSpace, TrimEndAgreesWithForwardDecoding) {
    std::mt19937 rng(777);
    for (int i = 0; i < 5000; ++i) {
        std::string s = random_bytes(rng, 10);
        if (rng() % 2) s += (rng() % 2) ? "\xE3\x80\x80" : "\xC2\xA0";
        std::size_t keep = 0, pos = 0;
        // keep ends up just behind the last character that isn't blank. For x followed by E3 80
        // 80, pos goes to 1 and then 4 while keep stays at 1, the length trim_end must give. The
        // loop needs decode_one to use up at least one byte each time.
        while (pos < s.size()) {
            const auto d = t::decode_one(std::string_view(s).substr(pos));
            pos += d.len;
            if (!(d.valid && t::is_white_space(d.cp))) keep = pos;
        }
        ASSERT_EQ(t::trim_end(s).size(), keep) << testing::PrintToString(s);
    }
}

// Lower-casing isn't a map from one code point to one: İ grows into two, and a capital sigma
// becomes ς when it ends a word after other letters but σ elsewhere, so its neighbours matter. An
// ill-formed byte comes out as U+FFFD.
TEST(TextCase, FullUnicodeLowerCasing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ABC xyz", "abc xyz"},
        {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},    // ÀÉÎ
        {"\xC4\xB0", "i\xCC\x87"},                                   // İ -> i + combining dot
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},    // ΣΑΣ -> σας
        {"\xCE\x91\xCE\xA3 \xCE\xA3", "\xCE\xB1\xCF\x82 \xCF\x83"},  // ΑΣ Σ -> ας σ
        {"STRASSE \xE1\xBA\x9E", "strasse \xC3\x9F"},                // capital sharp s
        {"A\xFF"
         "B",
         "a" + R + "b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(t::to_lower(in), out) << in;
}

// The pairs [ and {, @ and the backtick, and the last bytes of Ä and ä differ by 0x20, just as A
// and a do. A comparison that dropped that bit without a check for A to Z would call them equal.
TEST(TextCase, AsciiOnlyFolding) {
    struct C {
        std::string a, b;
        bool eq;
    };
    const std::vector<C> cases = {
        {"name", "NAME", true},   {"NaMe_1", "nAmE_1", true},
        {"name", "names", false}, {"\xC3\x84", "\xC3\xA4", false},  // Ä vs ä: only A-Z fold
        {"[", "{", false},        {"@", "`", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::eq_ignore_ascii_case(c.a, c.b), c.eq) << c.a << " / " << c.b;
        EXPECT_EQ(t::eq_ignore_ascii_case(c.b, c.a), c.eq);
    }
    EXPECT_EQ(t::ascii_lowercase("AbZ\xC3\x84[@"), "abz\xC3\x84[@");
    EXPECT_EQ(t::ascii_uppercase("aBz\xC3\xA4{`"), "ABZ\xC3\xA4{`");
}

// max counts bytes, and a character that doesn't fit whole is left out: é takes the second and
// third byte, so a limit of 2 keeps h alone. Ill-formed pieces are units too: E2 82 at the end
// stays or goes as a pair, while stray 80 bytes may be parted.
TEST(TextCut, CutsOnlyBetweenCharacters) {
    struct C {
        std::string s;
        std::size_t max;
        std::string out;
    };
    const std::vector<C> cases = {
        {"h\xC3\xA9llo", 2, "h"},
        {"h\xC3\xA9llo", 3, "h\xC3\xA9"},
        {"\xF0\x9F\x98\x80x", 3, ""},
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"abc", 10, "abc"},
        {"abc", 3, "abc"},
        {"abc", 0, ""},
        {"a\x80\x80\x80\x80"
         "b",
         3, "a\x80\x80"},
        {"a\xE2\x82", 2, "a"},
        {"\xE2\x82\xAC", 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t::cut_at_char_boundary(c.s, c.max), c.out) << testing::PrintToString(c.s);
}

TEST(TextCut, PrefixDecodesAsPrefixOfWhole) {
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        const std::string s = random_bytes(rng, 12);
        const std::size_t max = rng() % 14;
        const std::string_view cut = t::cut_at_char_boundary(s, max);
        ASSERT_LE(cut.size(), max);
        ASSERT_EQ(cut, std::string_view(s).substr(0, cut.size()));
        const std::string whole = t::decode_lossy(s);
        const std::string part = t::decode_lossy(cut);
        // A cut inside a sequence would break this: é cut after C3 decodes to U+FFFD where the
        // whole text has é.
        ASSERT_EQ(whole.substr(0, part.size()), part)
            << testing::PrintToString(s) << " max " << max;
        // Longest: one more unit would not fit.
        if (cut.size() < s.size()) {
            const auto next = t::decode_one(std::string_view(s).substr(cut.size()));
            ASSERT_GT(cut.size() + next.len, max) << testing::PrintToString(s) << " max " << max;
        }
    }
}

// The short way must give what decoding all of s and then keeping limit characters gives, with
// each ill-formed piece counted as one.
TEST(TextCut, LossyFirstCharsMatchTheWholeDecoding) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const std::string s = random_bytes(rng, 40);
        const std::size_t limit = rng() % 12;
        std::string whole = t::decode_lossy(s);
        t::keep_first_chars(whole, limit);
        ASSERT_EQ(t::lossy_first_chars(s, limit), whole)
            << testing::PrintToString(s) << " limit " << limit;
    }
}

// The limit counts characters of the input, not of the escaped output, so three NUL characters
// come out as twelve. The ellipsis marks that something was left out: 65 letters under a limit of
// 64 get one, 64 letters don't.
TEST(TextQuotedPrefix, ShortPrintableAndCutBetweenCharacters) {
    struct C {
        std::string s;
        std::size_t limit;
        std::string out;
    };
    const std::vector<C> cases = {
        {"abc", 64, "abc"},
        {"", 64, ""},
        {std::string(3, '\0'), 64, "\\x00\\x00\\x00"},
        {"a\nb\r\tc\x7f", 64, "a\\nb\\r\\tc\\x7f"},
        {"x\xC2\x85y", 64, "x\\u0085y"},    // a C1 control
        {"\xFF\xC3(", 64, "\\xff\\xc3("},   // invalid bytes, each escaped
        {"h\xC3\xA9llo", 2, "h\xC3\xA9…"},  // a character is kept whole
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80…"},
        {std::string(65, 'a'), 64, std::string(64, 'a') + "…"},
        {std::string(64, 'a'), 64, std::string(64, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t::quoted_prefix(c.s, c.limit), c.out) << testing::PrintToString(c.s);
    // 64 NUL characters at four output characters each, plus the three bytes of the ellipsis, make
    // 259, however long the input is. This also pins the default limit to 64.
    EXPECT_EQ(t::quoted_prefix(std::string(10'000'000, '\0')).size(), 64u * 4 + 3);

    // Whatever the bytes: valid UTF-8 without control characters, and plain
    // short text comes back as it is.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const std::string s = random_bytes(rng, 80);
        const std::string q = t::quoted_prefix(s);
        ASSERT_TRUE(t::is_valid_utf8(q)) << testing::PrintToString(s);
        ASSERT_FALSE(t::has_control(q)) << testing::PrintToString(s);
        if (t::is_valid_utf8(s) && !t::has_control(s) && t::char_count(s) <= 64) ASSERT_EQ(q, s);
    }
}

// The text is decoded before it is judged: C2 85 is the control character U+0085, but a lone 85 is
// just an invalid byte. The row of lone bytes is true in the last column because of its plain
// spaces.
TEST(TextControl, HasControlDecodesAndOptionallyCountsWhiteSpace) {
    struct Case {
        std::string in;
        bool control;
        bool control_or_space;
    };
    const Case cases[] = {
        {"plain-text", false, false},
        {"", false, false},
        {std::string("a\0b", 3), true, true},
        {"tab\there", true, true},
        {"del\x7F", true, true},
        {"c1 \xC2\x85", true, true},    // U+0085 (next line)
        {"a b", false, true},           // a space is white space, not control
        {"nb\xC2\xA0sp", false, true},  // U+00A0
        {"\xE2\x80\x83", false, true},  // U+2003 em space
        {"caf\xC3\xA9", false, false},
        {"\x85\x9F lone bytes", false, true},  // invalid bytes are no control characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(t::has_control(c.in), c.control);
        EXPECT_EQ(t::has_control(c.in, true), c.control_or_space);
    }
}

}  // namespace

TEST(TextReplaceAll, ReplacesEveryOccurrenceOnce) {
    struct Case {
        std::string_view text, from, to, want;
    };
    const Case cases[] = {
        {"a{s}b{s}", "{s}", "x", "axbx"},
        {"{y}/{y}", "{y}", "{-y}",
         "{-y}/{-y}"},                       // replacement holds the pattern: not searched again
        {"&amp;lt;", "&amp;", "&", "&lt;"},  // one pass only
        {"aaaa", "aa", "b", "bb"},           // left to right, without overlaps
        {"int ( 10 )", " (", "(", "int( 10 )"},
        {"nothing here", "zz", "y", "nothing here"},
        {"", "a", "b", ""},
        {"abc", "", "x", "abc"},  // an empty pattern changes nothing
        {"abc", "abc", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t::replace_all(c.text, c.from, c.to), c.want) << c.text << " " << c.from;
}

// The contract is that of std::string::find: from is a byte offset, and the result counts from the
// start of the haystack. Searching aabaab for aab from 1 gives 3, not 2.
TEST(TextFindBytes, FindsLikeStringFind) {
    struct Case {
        std::string_view haystack, needle;
        std::size_t from, want;
    };
    constexpr auto npos = std::string_view::npos;
    const Case cases[] = {
        {"aaaab", "aab", 0, 2},
        {"aabaab", "aab", 1, 3},
        {"ab", "ab", 2, npos},
        {"ab", "", 2, 2},     // an empty needle is found where the search starts
        {"ab", "", 3, npos},  // but not past the end
        {"", "", 0, 0},
        {"", "a", 0, npos},
        {"ab", "abc", 0, npos},
        {"h\xC3\xA9llo", "\xA9l", 0, 2},  // bytes, not characters
        {"abc", "c", 9, npos},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t::find_bytes(c.haystack, c.needle, c.from), c.want)
            << c.haystack << " / " << c.needle << " @" << c.from;
    }
    // Repetitive texts over a two-letter alphabet, where a naive search does
    // the most work, against the standard search.
    std::mt19937 random(24);
    // Haystacks have at most 39 characters while the start runs to 44, so some searches begin past
    // the end, and empty needles are drawn too. Those are the edges where the result must still
    // agree with the standard.
    for (int round = 0; round < 2000; ++round) {
        std::string haystack(random() % 40, 'a');
        std::string needle(random() % 6, 'a');
        for (char& ch : haystack) ch = random() % 5 == 0 ? 'b' : 'a';
        for (char& ch : needle) ch = random() % 5 == 0 ? 'b' : 'a';
        const std::size_t from = random() % 45;
        ASSERT_EQ(t::find_bytes(haystack, needle, from), haystack.find(needle, from))
            << haystack << " / " << needle << " @" << from;
    }
    const std::string long_haystack = std::string(60000, 'a') + "b";
    const std::string long_needle = std::string(30000, 'a') + "b";
    // The needle of 30001 bytes matches once, at the very end: 30000 + 30001 = 60001. A search
    // that started over at each offset would compare some 30000 letters at each of 30000 starts,
    // about 900 million steps.
    EXPECT_EQ(t::find_bytes(long_haystack, long_needle), 30000u);
    EXPECT_EQ(t::find_bytes(long_haystack, long_needle + "c"), npos);
}
