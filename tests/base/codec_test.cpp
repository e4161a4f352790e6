/*
 * Checks the text and hash helpers: Base64 in its standard and URL-safe forms, SHA-256, lower-case
 * hex, percent encoding and a SipHash with one compression and three finalisation rounds. Most
 * tests run a table of known pairs, and the reversible codecs are also run forth and back.
 * Decoders are tested for what they refuse or repair as well as for what they accept. The two
 * hashers are fed in pieces and compared with known results, and they differ after finishing:
 * SHA-256 starts a new message, while SipHash keeps its state and can go on.
 */
#include "base/codec.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace g = orvella::base;

namespace {

TEST(Base64, Rfc4648Vectors) {
    // The lengths cover the three possible endings: no bytes left over, one (two pad characters)
    // and two (one pad character). The last row needs its explicit length to keep the zero byte;
    // 00 FF FE splits into the six-bit values 0, 15, 63, 62 and so reaches both "/" and "+".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(g::base64_encode(raw), text);
        EXPECT_EQ(g::base64_decode_to_string(text), raw) << text;
        const auto bytes = g::base64_decode(text);
        ASSERT_TRUE(bytes.has_value()) << text;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), raw);
        // The bound may be larger than the real size but never smaller, or a buffer sized by it
        // would be too short.
        EXPECT_LE(raw.size(), g::base64_decoded_size_bound(text.size()));
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    // 37 is one more than a multiple of three, so successive lengths (0, 37, 74, ...) leave zero,
    // one and two bytes over in turn.
    for (std::size_t len = 0; len <= all.size(); len += 37) {
        const std::span<const std::uint8_t> part(all.data(), len);
        const std::string text = g::base64_encode(part);
        EXPECT_EQ(text.size() % 4, 0u);
        const auto back = g::base64_decode(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(std::equal(back->begin(), back->end(), part.begin(), part.end()));
    }
}

TEST(Base64, RefusesNonCanonicalText) {
    // Accepting only one spelling per byte string is the rule here. In "Zh==" the "h" is 33,
    // binary 100001, but only its top two bits belong to the byte; the lower four must be zero, as
    // in "Zg==". Several rows have a length that is a multiple of four, so a length check alone
    // does not refuse them.
    const std::vector<std::string> refused = {
        "Zg",        // padding missing
        "Zg=",       // length not a multiple of four
        "Zm9v=",     // surplus padding
        "Zm9v====",  // a quantum of padding only
        "====",
        "Z===",      // three pad characters
        "Zh==",      // unused bits set
        "Zm9=",      // unused bits set
        "Zg==Zg==",  // padding in the middle
        "Zm=v",      // padding inside a quantum
        "Zm 9v",     // white space
        "Zm9v\n",    // line break
        "Zm-v",      // URL-safe alphabet
        "Zm_v",
        "\xC3\xA9"
        "AA",
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(g::base64_decode(text).has_value()) << text;
        EXPECT_FALSE(g::base64_decode_to_string(text).has_value()) << text;
    }
}

TEST(Base64Url, UnpaddedUrlSafeVectors) {
    // The alphabet differs from the standard one only for 62 and 63: FB FF splits into 62, 63 and
    // 60, which gives "-_8". The length alone tells how many bytes the last group holds, as there
    // is no padding.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP_-"},
        {"\xfb\xff", "-_8"},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(g::base64url_encode(raw), text);
        // The byte-span overload must agree with the string one.
        EXPECT_EQ(g::base64url_encode(
                      std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())),
                  text);
        EXPECT_EQ(g::base64url_decode(text), raw) << text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // 17 leaves a remainder of two when divided by three, so the lengths again go through all
    // three endings.
    for (std::size_t len = 0; len <= all.size(); len += 17) {
        const std::string part = all.substr(0, len);
        const std::string text = g::base64url_encode(part);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(g::base64url_decode(text), part);
    }
}

TEST(Base64Url, RefusesAnythingButTheCanonicalForm) {
    // A single leftover character carries six bits, too few for a byte, so "Z" and "Zm9vY" cannot
    // be valid. The explicit length in the last row keeps the zero byte inside the text.
    const std::vector<std::string> refused = {
        "Zg==",  // padding
        "Zm8=",   "Zg=",
        "Z",  // one more than a multiple of four
        "Zm9vY",
        "Zh",  // unused bits set
        "Zm9",
        "AP/+",   // standard alphabet
        "Zm 9v",  // white space
        "Zm9v\n", "Zm9v.", "\xC3\xA9AA", std::string("Zm\0v", 4),
    };
    for (const auto& text : refused) EXPECT_FALSE(g::base64url_decode(text).has_value()) << text;
}

TEST(Sha256, KnownDigests) {
    // The third message is 56 bytes long. With the 0x80 marker and the eight-byte length it needs
    // 65 bytes, one more than a block, so the padding spills into a second block.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& [msg, hex] : cases) {
        EXPECT_EQ(g::sha256_hex(msg), hex);
        EXPECT_EQ(g::hex_lower(g::sha256(msg)), hex);
    }
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    EXPECT_EQ(g::sha256_hex(std::span<const std::uint8_t>(abc)), cases[1].second);
}

TEST(Sha256, IncrementalHashingOfAMillionAs) {
    g::Sha256 h;
    const std::string chunk(1000, 'a');
    // 1000 is not a multiple of the 64-byte block (15 blocks and 40 bytes), so unfinished blocks
    // have to carry over from one update to the next.
    for (int i = 0; i < 1000; ++i) h.update(chunk);
    EXPECT_EQ(h.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The hasher starts over after finishing.
    h.update("a");
    // An empty update must not disturb the message; the digest is still that of "abc".
    h.update("");
    h.update("bc");
    EXPECT_EQ(h.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A moved-from hasher is usable again from scratch.
    g::Sha256 moved = std::move(h);
    h.update("abc");
    moved.update("abc");
    EXPECT_EQ(h.finish(), moved.finish());
}

TEST(HexLower, TwoDigitsPerByte) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0A, 0xAB, 0xFF};
    EXPECT_EQ(g::hex_lower(bytes), "000aabff");
    EXPECT_EQ(g::hex_lower({}), "");
}

TEST(PercentEncode, KeepsOnlyTheUnreservedBytes) {
    struct Case {
        std::string_view text;
        bool keep_slash;
        std::string_view encoded;
    };
    const Case cases[] = {
        {"aZ09-._~", false, "aZ09-._~"},
        {"", false, ""},
        {"a b+c", false, "a%20b%2Bc"},
        {"é", false, "%C3%A9"},
        {"https://x/y", false, "https%3A%2F%2Fx%2Fy"},
        {"a/b c", true, "a/b%20c"},
        {"%\x7f", false, "%25%7F"},
        {std::string_view("\0\xff", 2), false, "%00%FF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g::percent_encode(c.text, c.keep_slash), c.encoded) << c.text;
}

TEST(PercentDecode, EscapesAndPlusAsTheCallerReadsThem) {
    struct Case {
        std::string_view text;
        bool plus_is_space;
        std::string_view decoded;
    };
    // A malformed escape is kept as text and scanning resumes right after its "%": in "%%41" the
    // first "%" stays and "%41" still becomes "A". An escaped plus remains a plus even when a bare
    // one means a space. Bytes that do not form valid UTF-8 come out as U+FFFD (EF BF BD), so
    // "%FF" does not yield a raw FF.
    const Case cases[] = {
        {"a+b%20c", true, "a b c"},
        {"a+b%20c", false, "a+b c"},
        {"%2B+", true, "+ "},
        {"%41%4a%4A%2f%2F", false, "AJJ//"},
        {"%c3%a9%C3%A9", false, "éé"},
        {"%", true, "%"},
        {"50%", false, "50%"},
        {"%4", false, "%4"},
        {"%41%zz%4", false, "A%zz%4"},
        {"%%41", true, "%A"},
        {"a%00b", false, std::string_view("a\0b", 3)},
        {"%FF", false, "\xEF\xBF\xBD"},
        {"a%C3", true, "a\xEF\xBF\xBD"},
        {"\xC3(", false, "\xEF\xBF\xBD("},
        {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g::percent_decode(c.text, c.plus_is_space), c.decoded)
            << c.text << " plus_is_space=" << c.plus_is_space;
    // What encoding makes, decoding gives back, whichever way "+" is read.
    const std::string_view round_trips[] = {"a b+c&d=e/f", "é~%", std::string_view("\0\x7f", 2)};
    for (const std::string_view text : round_trips)
        for (const bool plus_is_space : {false, true})
            EXPECT_EQ(g::percent_decode(g::percent_encode(text), plus_is_space), text) << text;
}

// Expected values from a separate reference written from the SipHash paper
// (its SipHash-2-4 vector checked first), run with one compression and three
// finalisation rounds over the messages 00 01 02 ... of each length.
struct SipVector {
    std::size_t length;
    std::uint64_t keyed;   // key bytes 00..0f
    std::uint64_t zeroed;  // all-zero key
};
// The lengths sit on and around multiples of eight, because SipHash takes its input in eight-byte
// words and packs the remainder into the last one.
constexpr SipVector kSipVectors[] = {
    {0, 12370263754033579228ull, 15130871412783076140ull},
    {1, 14552427766023178899ull, 7541581120933061747ull},
    {7, 15245385783003124032ull, 3389392686435873370ull},
    {8, 3931806377309739662ull, 16921169381604339434ull},
    {9, 2712449776846519780ull, 8471974163824919394ull},
    {15, 15213397504630561110ull, 17514137373579004394ull},
    {16, 14722228812742953830ull, 9904005486622393783ull},
    {63, 11320237892036178856ull, 4061470857350050649ull},
    {64, 17400105676453863525ull, 8493894268803903686ull},
};
// The sixteen key bytes are read as two little-endian words, so byte 00 is the lowest byte of the
// first.
constexpr std::uint64_t kSipK0 = 0x0706050403020100ull;
constexpr std::uint64_t kSipK1 = 0x0f0e0d0c0b0a0908ull;

std::vector<std::uint8_t> sip_message(std::size_t n) {
    std::vector<std::uint8_t> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
    return m;
}

TEST(SipHash13, ReferenceVectors) {
    for (const auto& v : kSipVectors) {
        const auto msg = sip_message(v.length);
        EXPECT_EQ(g::siphash13(kSipK0, kSipK1, msg), v.keyed) << v.length;
        EXPECT_EQ(g::siphash13(0, 0, msg), v.zeroed) << v.length;
    }
    EXPECT_EQ(g::siphash13(0, 0, std::string_view("abc")), 13851880170939887858ull);
}

TEST(SipHash13, IncrementalMatchesOneShotAtEveryCut) {
    const auto msg = sip_message(64);
    for (const auto& v : kSipVectors) {
        const std::span<const std::uint8_t> whole(msg.data(), v.length);
        for (std::size_t a = 0; a <= v.length; ++a) {
            // Feeds [0, a) as a span, [a, b) byte by byte and the rest as a span. With length 9, a
            // = 5 and b = 8, the single bytes complete a word that the first span began, and one
            // byte is left for the last update.
            for (std::size_t b = a; b <= v.length; b += 3) {
                g::SipHash13 h(kSipK0, kSipK1);
                h.update(whole.subspan(0, a));
                for (std::size_t i = a; i < b; ++i) h.update_byte(whole[i]);
                h.update(whole.subspan(b));
                ASSERT_EQ(h.finish(), v.keyed) << v.length << " cut at " << a << "," << b;
            }
        }
    }
    // finish() leaves the hasher as it was.
    g::SipHash13 h;
    h.update(std::string_view("ab"));
    (void)h.finish();
    h.update(std::string_view("c"));
    // Same number as the one-shot hash of "abc" under a zero key, so this also pins the key of a
    // default-constructed hasher.
    EXPECT_EQ(h.finish(), 13851880170939887858ull);
}

}  // namespace
