/*
 * Checks text widths in pixels and what is built on them: the two width caches and their key
 * hashes, block heights, letter spacing and wrapping. A cached width must equal the uncached one
 * bit for bit in value, so those comparisons are exact, while widths worked out by hand get a
 * tolerance. The caches are shared state that outlives a single test, each kind split into 16
 * shards. The cache tests therefore compare statistics before and after a call, and pick texts
 * whose shards are far from being emptied. Their counts also rely on texts that no earlier call
 * has stored under the same key.
 */
#include "render/text/measure.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/codec.hpp"
#include "render/text/fonts.hpp"

namespace measure_test_ns {

namespace r = orvella::render;
namespace text = orvella::render::text;
using r::TextStyle;
using text::WidthCacheKind;

// Styles below read TextStyle{bold, italic, serif, family}.
constexpr std::size_t kShards = 16;

// The shards are read one after another, so two totals can be compared only while no other thread
// is storing.
std::size_t total_entries(WidthCacheKind kind) {
    std::size_t n = 0;
    for (std::size_t s = 0; s < kShards; ++s) n += text::width_cache_shard_stats(kind, s).entries;
    return n;
}

// Works out the shard from the key hash alone. If the cache split its keys in another way, the
// tests that watch a single shard would see no change there and fail.
std::size_t plain_shard(std::string_view t, float size, std::uint8_t bold) {
    return text::plain_key_hash(t, size, bold) % kShards;
}

// Even at 96 bytes per entry these limits allow less than 32768 + 64 * 96 = 38912, far below the
// 131072 at which a shard starts over. One more text of 4096 bytes still fits easily.
bool quiet(WidthCacheKind kind, std::size_t shard) {
    const auto st = text::width_cache_shard_stats(kind, shard);
    return st.entries < 64 && st.bytes_held < 32768;
}

// The first of `base` + "a", `base` + "b", ... whose entries would land in
// shards that hold little, so that storing them cannot pass a shard's bound.
template <class Shards>
std::string quiet_text(const std::string& base, Shards shards_of) {
    // The last letter changes the hash, so each candidate gets a new draw of shards.
    for (char c = 'a'; c <= 'z'; ++c) {
        std::string t = base + c;
        bool ok = true;
        // A text may be stored under several keys. One busy shard among them is enough to reject
        // it, since emptying that shard would upset the counts.
        for (const auto& [kind, shard] : shards_of(t)) ok = ok && quiet(kind, shard);
        if (ok) return t;
    }
    // This records a failure but does not stop the test, so a string still has to be returned.
    ADD_FAILURE() << "every candidate shard is busy";
    return base;
}

// Font units are thousandths of an em, and a point is 1.33 px: 1000 units at 10 pt give 13.3 px.
float pixels(float units, float size_pt) {
    return units * (size_pt * 1.33f / 1000.0f);
}

TEST(TextMeasureWidth, HelloAtTenPoints) {
    // H 692 + e 548 + l 255 + l 255 + o 582 = 2332 units; 10 pt = 13.3 px per em.
    EXPECT_NEAR(text::width_uncached("Hello", 10.0f, 0), 31.0156f, 1e-4);
    // Cached or not, and with or without a style, the calls must agree on 2332 * 0.0133 = 31.0156.
    EXPECT_NEAR(text::width_cached("Hello", 10.0f, 0), 31.0156f, 1e-4);
    EXPECT_NEAR(r::text_width_at_size("Hello", 10.0f, 0), 31.0156f, 1e-4);
    EXPECT_NEAR(text::width("Hello", 10.0f, {}), 31.0156f, 1e-4);
    EXPECT_EQ(text::width_cached("", 10.0f, 0), 0.0f);
}

TEST(TextMeasureWidth, UncachedIsTheLaidOutAdvance) {
    const auto regular = r::fonts::sans_regular_face();
    const auto bold = r::fonts::sans_bold_face();
    // Besides plain words, the texts hold a zero-width space, an accented letter and an unassigned
    // code point, so the width has to follow the layout for these too.
    for (const char* t : {"Hello world", "A\u200BV", "caf\u00E9 \u0378", "x"}) {
        for (float size : {8.0f, 10.0f, 17.5f}) {
            EXPECT_EQ(text::width_uncached(t, size, 0),
                      text::layout_glyphs(t, size * 1.33f, regular, nullptr).advance);
            EXPECT_EQ(text::width_uncached(t, size, 1),
                      text::layout_glyphs(t, size * 1.33f, bold, nullptr).advance);
            // The serif style is compared with the sans regular face, because no serif face is
            // loaded here and the measurement falls back.
            EXPECT_EQ(text::width_uncached_styled(t, size, TextStyle{false, false, true, {}}),
                      text::layout_glyphs(t, size * 1.33f, regular, nullptr).advance);
            EXPECT_EQ(text::width_cached(t, size, 0), text::width_uncached(t, size, 0));
        }
    }
    // A space advances by its own width: 228 units.
    EXPECT_NEAR(text::width_uncached("a b", 10.0f, 0), pixels(509 + 228 + 583, 10.0f), 1e-4);
}

TEST(TextMeasureKey, HashCoversTextSizeAndStyleBytesInOrder) {
    // Builds the part that both kinds of key share: the text, a 0xFF byte, then the bits of the
    // size with the low byte first. 0xFF cannot occur in UTF-8, so it marks the end of the text
    // without doubt. For 10.0f, whose bits are 0x41200000, the last four bytes are 00 00 20 41.
    auto bytes_of = [](std::string_view t, float size) {
        std::vector<std::uint8_t> b(t.begin(), t.end());
        b.push_back(0xFF);
        const auto bits = std::bit_cast<std::uint32_t>(size);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        return b;
    };
    auto plain = bytes_of("Hello", 10.0f);
    // A plain key ends with the bold byte and has no place for italic.
    plain.push_back(1);
    EXPECT_EQ(text::plain_key_hash("Hello", 10.0f, 1), orvella::base::siphash13(0, 0, plain));

    auto styled = bytes_of("Hello", 12.5f);
    // Bold, italic and serif take one byte each, in this order.
    for (std::uint8_t v : {1, 0, 1}) styled.push_back(v);
    // Eight bytes, low byte first, say whether a family is set. When it is, its two bytes follow,
    // also low byte first, so 0x1234 is written as 34 12.
    for (int i = 0; i < 8; ++i) styled.push_back(i == 0 ? 1 : 0);
    styled.push_back(0x34);
    styled.push_back(0x12);
    EXPECT_EQ(text::styled_key_hash("Hello", 12.5f, TextStyle{true, false, true, 0x1234}),
              orvella::base::siphash13(0, 0, styled));

    auto absent = bytes_of("", 1.0f);
    for (std::uint8_t v : {0, 1, 0}) absent.push_back(v);
    // Without a family the eight bytes are 0 and nothing follows them, so this key is two bytes
    // shorter.
    for (int i = 0; i < 8; ++i) absent.push_back(0);
    EXPECT_EQ(text::styled_key_hash("", 1.0f, TextStyle{false, true, false, {}}),
              orvella::base::siphash13(0, 0, absent));

    // −0 and 0 differ in their bits, so in their keys.
    EXPECT_NE(text::plain_key_hash("Hello", 0.0f, 0), text::plain_key_hash("Hello", -0.0f, 0));
}

TEST(TextMeasureCache, StoresUpTo4096BytesOnly) {
    const std::string fits = quiet_text(std::string(4095, 'x'), [](const std::string& t) {
        return std::vector<std::pair<WidthCacheKind, std::size_t>>{
            {WidthCacheKind::Plain, plain_shard(t, 10.0f, 0)}};
    });
    // The base has 4095 bytes and quiet_text adds one letter, which makes the longest text that is
    // stored. This also stops the test if no quiet shard was found.
    ASSERT_EQ(fits.size(), 4096u);
    const std::size_t shard = plain_shard(fits, 10.0f, 0);
    const auto before = text::width_cache_shard_stats(WidthCacheKind::Plain, shard);
    const float w = text::width_cached(fits, 10.0f, 0);
    const auto after = text::width_cache_shard_stats(WidthCacheKind::Plain, shard);
    EXPECT_EQ(after.entries, before.entries + 1);
    // The byte count covers the text alone, without the cost of the entry around it.
    EXPECT_EQ(after.bytes_held, before.bytes_held + 4096);
    // Found again: nothing more stored, the same width.
    EXPECT_EQ(text::width_cached(fits, 10.0f, 0), w);
    EXPECT_EQ(text::width_cache_shard_stats(WidthCacheKind::Plain, shard).bytes_held,
              after.bytes_held);
    EXPECT_EQ(w, text::width_uncached(fits, 10.0f, 0));

    const std::string too_long = fits + "a";
    // The longer text hashes to a shard of its own, so the total over all shards is compared.
    // Measuring it twice shows that the second call does not store it either.
    const std::size_t total = total_entries(WidthCacheKind::Plain);
    EXPECT_EQ(text::width_cached(too_long, 10.0f, 0), text::width_uncached(too_long, 10.0f, 0));
    EXPECT_EQ(text::width_cached(too_long, 10.0f, 0), text::width_uncached(too_long, 10.0f, 0));
    EXPECT_EQ(total_entries(WidthCacheKind::Plain), total);
}

TEST(TextMeasureCache, UnusableSizesAreMeasuredNotStored) {
    // Both kinds are counted, as neither cache may take an entry for a size that is not finite.
    const std::size_t plain = total_entries(WidthCacheKind::Plain);
    const std::size_t styled = total_entries(WidthCacheKind::Styled);
    const float inf = std::numeric_limits<float>::infinity();
    // The width scales with the size, so NaN and both infinities pass through to the result.
    EXPECT_TRUE(std::isnan(text::width_cached("nan size", std::nanf(""), 0)));
    EXPECT_EQ(text::width_cached("inf size", inf, 0), inf);
    EXPECT_EQ(text::width_cached("-inf size", -inf, 0), -inf);
    EXPECT_TRUE(std::isnan(
        text::width_cached_styled("nan size", std::nanf(""), TextStyle{false, false, true, {}})));
    EXPECT_EQ(total_entries(WidthCacheKind::Plain), plain);
    EXPECT_EQ(total_entries(WidthCacheKind::Styled), styled);
}

TEST(TextMeasureCache, NegativeZeroIsItsOwnKey) {
    // The text is stored under two keys, and both their shards have to be quiet.
    const std::string t = quiet_text("zero-size-key-probe-", [](const std::string& t) {
        return std::vector<std::pair<WidthCacheKind, std::size_t>>{
            {WidthCacheKind::Plain, plain_shard(t, 0.0f, 0)},
            {WidthCacheKind::Plain, plain_shard(t, -0.0f, 0)}};
    });
    const std::size_t a = plain_shard(t, 0.0f, 0), b = plain_shard(t, -0.0f, 0);
    // The two keys may share a shard. Its bytes are then counted once, or the sum would be
    // doubled.
    const std::size_t before =
        text::width_cache_shard_stats(WidthCacheKind::Plain, a).bytes_held +
        (a == b ? 0 : text::width_cache_shard_stats(WidthCacheKind::Plain, b).bytes_held);
    EXPECT_EQ(text::width_cached(t, 0.0f, 0), 0.0f);
    // 0.0f and -0.0f compare equal, so this check cannot tell the two results apart. The stored
    // bytes below do.
    EXPECT_EQ(text::width_cached(t, -0.0f, 0), 0.0f);
    const std::size_t after =
        text::width_cache_shard_stats(WidthCacheKind::Plain, a).bytes_held +
        (a == b ? 0 : text::width_cache_shard_stats(WidthCacheKind::Plain, b).bytes_held);
    // The same text is held twice, once for each sign of zero.
    EXPECT_EQ(after, before + 2 * t.size());
}

TEST(TextMeasureCache, PlainCacheIgnoresItalicStyledKeepsItApart) {
    // Names the shard of each key used below, so that no store in this test can empty a shard and
    // spoil the totals.
    const std::string t = quiet_text("Slanted or not ", [](const std::string& t) {
        auto styled = [&](const TextStyle& st) {
            return std::pair{WidthCacheKind::Styled, text::styled_key_hash(t, 11.0f, st) % kShards};
        };
        return std::vector<std::pair<WidthCacheKind, std::size_t>>{
            {WidthCacheKind::Plain, plain_shard(t, 11.0f, 0)},
            {WidthCacheKind::Plain, plain_shard(t, 11.0f, 1)},
            styled(TextStyle{false, false, true, {}}),
            styled(TextStyle{false, true, true, {}}),
            styled(TextStyle{false, false, false, 3})};
    });
    const std::size_t plain = total_entries(WidthCacheKind::Plain);
    const std::size_t styled = total_entries(WidthCacheKind::Styled);
    const float upright = text::width(t, 11.0f, {});
    // Italic is not part of the plain key, so this call finds the entry that the upright one has
    // just stored.
    EXPECT_EQ(text::width(t, 11.0f, TextStyle{false, true, false, {}}), upright);
    EXPECT_EQ(total_entries(WidthCacheKind::Plain), plain + 1);  // one entry serves both
    EXPECT_EQ(total_entries(WidthCacheKind::Styled), styled);
    // Serif and family styles go to the styled cache, one entry per style.
    const float serif = text::width(t, 11.0f, TextStyle{false, false, true, {}});
    const float serif_italic = text::width(t, 11.0f, TextStyle{false, true, true, {}});
    const float family = text::width(t, 11.0f, TextStyle{false, false, false, 3});
    // The widths turn out equal, but each style still has its own key: serif, serif italic and
    // family 3 make three entries.
    EXPECT_EQ(total_entries(WidthCacheKind::Styled), styled + 3);
    // With the built-in font only, each falls back to the sans face.
    EXPECT_EQ(serif, upright);
    EXPECT_EQ(serif_italic, upright);
    EXPECT_EQ(family, upright);
    // This uses the bold plain key, the second one in the list given to quiet_text.
    EXPECT_NE(text::width(t, 11.0f, TextStyle{true, false, false, {}}), 0.0f);
}

TEST(TextMeasureCache, ShardStartsOverWhenItsEstimatePassesTheBound) {
    // Long texts all landing in shard 0; the other shards must not change.
    std::vector<std::size_t> others(kShards);
    // Slot 0 stays unused, because shard 0 is the one being filled.
    for (std::size_t s = 1; s < kShards; ++s)
        others[s] = text::width_cache_shard_stats(WidthCacheKind::Plain, s).entries;
    const std::string filler(1000, 'm');
    std::size_t stored = 0;
    bool emptied = false;
    // About one text in 16 lands in shard 0, and each costs at least 1001 + 96 bytes. Some 119
    // stores reach the bound of 131072, which takes around 2000 tries, so the limit of 100000 only
    // keeps a failing run from going on too long.
    for (int i = 0; i < 100000 && !emptied; ++i) {
        std::string t = filler + std::to_string(i);
        // Texts for other shards are skipped before they are measured, or they would be stored
        // there and change the counts checked at the end.
        if (plain_shard(t, 9.0f, 0) != 0) continue;
        const auto before = text::width_cache_shard_stats(WidthCacheKind::Plain, 0);
        // Below the bound the shard keeps what it holds.
        const float w = text::width_cached(t, 9.0f, 0);
        EXPECT_EQ(w, text::width_uncached(t, 9.0f, 0));
        const auto after = text::width_cache_shard_stats(WidthCacheKind::Plain, 0);
        // A store normally adds an entry, so zero entries after a measurement mean that the shard
        // was emptied, new text included. The width returned by that same call has already been
        // checked and is still right.
        if (after.entries == 0) {
            emptied = true;
            EXPECT_EQ(after.bytes_held, 0u);
            // Guards against a shard that is emptied far too early: more than ten texts of about
            // 1000 bytes must have been kept before.
            EXPECT_GT(stored, 10u);
            // The text just measured went too: measuring it stores it anew.
            text::width_cached(t, 9.0f, 0);
            const auto again = text::width_cache_shard_stats(WidthCacheKind::Plain, 0);
            EXPECT_EQ(again.entries, 1u);
            EXPECT_EQ(again.bytes_held, t.size());
        } else {
            // Asserts end the test at the first wrong count, which would otherwise be reported
            // again for each further text.
            ASSERT_EQ(after.entries, before.entries + 1);
            ASSERT_EQ(after.bytes_held, before.bytes_held + t.size());
            // Never held past the bound, counting at least one map slot per entry.
            ASSERT_LE(after.bytes_held + 96 * after.entries, 131072u);
            ++stored;
        }
    }
    // Fails if the loop ran out of texts before the bound was reached.
    EXPECT_TRUE(emptied);
    for (std::size_t s = 1; s < kShards; ++s) {
        EXPECT_EQ(text::width_cache_shard_stats(WidthCacheKind::Plain, s).entries, others[s]) << s;
    }
    // A shard number past the last one gives empty statistics.
    EXPECT_EQ(text::width_cache_shard_stats(WidthCacheKind::Plain, 99).entries, 0u);
}

TEST(TextMeasureCache, ThreadsShareTheCache) {
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) texts.push_back("shared label " + std::to_string(i));
    std::vector<float> expected;
    // The uncached call leaves the cache without these texts, so the threads meet them as new and
    // compete to store them.
    for (const auto& t : texts) expected.push_back(text::width_uncached(t, 10.0f, 0));
    // Each thread counts in its own slot of a vector that does not grow, so the counters need no
    // lock.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        // The thread number is copied because k changes while the threads run. The other captures
        // are references, which stay valid because the threads are joined before the test ends.
        threads.emplace_back([&, k] {
            // The first round mixes stores with lookups, and the later ones mostly find what is
            // already there.
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    if (text::width_cached(texts[i], 10.0f, 0) != expected[i]) ++wrong[k];
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(wrong[k], 0) << k;
}

TEST(TextMeasureLines, BlockHeight) {
    std::string many;
    for (int i = 0; i < 250; ++i) many += "line\n";
    // At 10 pt the first line counts 12.5 and each further one 16.625. Empty text still has one
    // line, and a trailing line feed opens another, so "trailing\n" is as high as two lines. The
    // long text has 251 lines but is counted as 200.
    const std::vector<std::pair<std::string, float>> cases = {
        {"", 12.5f},
        {"one line", 12.5f},
        {"two\nlines", 29.125f},
        {"trailing\n", 29.125f},
        {"\n\n", 12.5f + 2 * 16.625f},
        {many, 12.5f + 199 * 16.625f},  // at most 200 lines
    };
    for (const auto& [t, h] : cases) EXPECT_NEAR(text::block_height(t, 10.0f), h, 1e-3) << t;
    // Both parts grow with the size: 25 + 33.25 at 20 pt.
    EXPECT_FLOAT_EQ(text::block_height("a\nb", 20.0f), 58.25f);
}

TEST(TextMeasureLines, MaxLineWidthMeasuresTheFirstTwoHundredLines) {
    EXPECT_EQ(text::max_line_width("", 10.0f, {}), 0.0f);
    EXPECT_EQ(text::max_line_width("\n\n", 10.0f, {}), 0.0f);
    // The widest line decides wherever it stands, and the empty line after the last line feed adds
    // nothing.
    EXPECT_EQ(text::max_line_width("a\nHello\nb\n", 10.0f, {}), text::width("Hello", 10.0f, {}));
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "ab\n";
    // This line is wider than the others, so the result would change if it were measured.
    lines += "abc\n";  // line 201: ignored
    for (int i = 0; i < 48; ++i) lines += "ab\n";
    EXPECT_EQ(text::max_line_width(lines, 10.0f, {}), text::width("ab", 10.0f, {}));
    // NaN widths never win over 0.
    EXPECT_EQ(text::max_line_width("abc", std::nanf(""), {}), 0.0f);
}

TEST(TextMeasureLines, LetterSpacing) {
    struct Case {
        float width;
        const char* text;
        float spacing;
        float expected;
    };
    // Spacing goes between characters, so n characters get n - 1 gaps of 1.33 * spacing px. "abc"
    // with spacing 1 grows from 10 to 12.66, and with -1 it shrinks to 7.34. With -100 the sum
    // would be -256, which becomes 0. One character or none has no gap.
    const std::vector<Case> cases = {
        {10, "abc", 1, 10 + 1.33f * 2},
        {10, "\u00E9\u00E9", 1, 10 + 1.33f},  // characters, not bytes
        {10, "a", 5, 10},
        {10, "", 5, 10},
        {10, "abc", 0, 10},
        {10, "abc", -100, 0},  // never negative
        {10, "abc", -1, 10 - 1.33f * 2},
        {10, "abc", std::nanf(""), 0},  // an unusable spacing gives no width
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(text::with_letter_spacing(c.width, c.text, c.spacing), c.expected)
            << c.text << c.spacing;
}

TEST(TextMeasureWrap, WordsAndBreaks) {
    // The limits below are derived from measured widths, so the expected breaks do not depend on
    // the numbers of the font.
    const float hello = text::width_cached("Hello", 10.0f, 0);
    const float full = text::width_cached("Hello world", 10.0f, 0);
    using Lines = std::vector<std::string>;
    EXPECT_EQ(text::wrap("Hello world", 10.0f, 0, 0.0f, full + 1.0f), Lines{"Hello world"});
    // A text exactly as wide as the maximum still fits.
    EXPECT_EQ(text::wrap("Hello world", 10.0f, 0, 0.0f, full), Lines{"Hello world"});
    // Halfway between the two widths there is room for the first word but not for both.
    EXPECT_EQ(text::wrap("Hello world", 10.0f, 0, 0.0f, (hello + full) / 2),
              (Lines{"Hello", "world"}));
    // A hyphen stays with the part before it; parts sharing a line join without a space.
    const std::string hy = "abcdefghij-klmnopqrst";
    // One pixel less than the whole forces a break, and the hyphen is the only place for it.
    EXPECT_EQ(text::wrap(hy, 10.0f, 0, 0.0f, text::width_cached(hy, 10.0f, 0) - 1.0f),
              (Lines{"abcdefghij-", "klmnopqrst"}));
    const std::string joined = "ab-cd efghijklmnopqrst";
    // The text can break after the hyphen and at the space. "ab-" and "cd" share the first line
    // and are joined as they stood, while the space at the break is dropped.
    EXPECT_EQ(text::wrap(joined, 10.0f, 0, 0.0f, text::width_cached(joined, 10.0f, 0) - 1.0f),
              (Lines{"ab-cd", "efghijklmnopqrst"}));
    // Runs of spaces become one space in wrapped lines; the one-line result is the input.
    EXPECT_EQ(text::wrap("  Hello   world  ", 10.0f, 0, 0.0f, 1.0f), (Lines{"Hello", "world"}));
    // The text fits, so it comes back untouched, outer spaces included.
    EXPECT_EQ(text::wrap("  Hello   world  ", 10.0f, 0, 0.0f, 1000.0f), Lines{"  Hello   world  "});
    // One segment never splits, however narrow.
    EXPECT_EQ(text::wrap("Unsplittable", 10.0f, 0, 0.0f, 1.0f), Lines{"Unsplittable"});
    EXPECT_EQ(text::wrap("a Unsplittable", 10.0f, 0, 0.0f, 1.0f), (Lines{"a", "Unsplittable"}));
    // Empty text gives one empty line, not an empty list.
    EXPECT_EQ(text::wrap("", 10.0f, 0, 0.0f, 1.0f), Lines{""});
    // Balanced: three words of equal width over two lines put two on the first.
    EXPECT_EQ(
        text::wrap("aaa bbb ccc", 10.0f, 0, 0.0f, text::width_cached("aaa bbb", 10.0f, 0) + 0.5f),
        (Lines{"aaa bbb", "ccc"}));
    // Letter spacing widens the text: the same maximum now needs two lines.
    EXPECT_EQ(text::wrap("Hello world", 10.0f, 0, 5.0f, full + 1.0f), (Lines{"Hello", "world"}));
}

TEST(TextMeasureWrap, UnusableMaximumKeepsOneLine) {
    const std::string t = "many words that would wrap";
    // Zero, negative and non-finite limits all switch wrapping off, and the text comes back whole
    // as a single line.
    for (float max : {0.0f, -0.0f, -10.0f, std::nanf(""), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(text::wrap(t, 10.0f, 0, 0.0f, max), std::vector<std::string>{t}) << max;
    }
}

TEST(TextMeasureWrap, OnlyTheFirstTwoThousandCharacters) {
    std::string t;
    // Each word takes five characters with its space, so the first 2000 characters hold exactly
    // 400 words.
    for (int i = 0; i < 500; ++i) t += "abcd ";  // 2500 characters
    const auto lines =
        text::wrap(t, 10.0f, 0, 0.0f, text::width_cached("abcd abcd abcd", 10.0f, 0));
    // Makes sure that the text was really wrapped, so the comparison below joins several lines.
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    // Breaks fall at spaces, which wrapping drops. Putting one space between lines rebuilds the
    // text whatever breaks were chosen, so the test does not depend on them.
    for (const auto& l : lines) joined += (joined.empty() ? "" : " ") + l;
    std::string first;
    // The 2000th character is the space after word 400. It is dropped at the end, so the expected
    // text ends with the word itself.
    for (int i = 0; i < 400; ++i) first += (i == 0 ? "" : " ") + std::string("abcd");
    EXPECT_EQ(joined, first);
}

}  // namespace measure_test_ns
