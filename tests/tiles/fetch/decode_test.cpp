/*
 * Checks how the bytes of a fetched answer become a picture, a JSON document or a vector tile, and
 * how gzip and zlib data are inflated on the way. Small helpers build the inputs, often byte by
 * byte, so that one field at a time can be wrong. The tests pass them to the decoders in `cache`
 * and `data` and compare the pixels, bytes, accounted sizes and error texts. The vector decoder is
 * process-wide state, so the test that replaces it must put it back.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/inflate.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/vector/mvt_writer.hpp"
#include "tiles/vector/vector_tile.hpp"

namespace orvella::tiles {
namespace decode_test_h4 {

using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Builds the raw picture form: 12 bytes of magic, then width and height as four bytes each, lowest
// byte first, so 256 is 00 01 00 00. `header_cut` takes bytes off the end of this 20-byte header:
// 4 removes the height, 8 leaves the magic alone. The cut must come before the pixel bytes are
// added, or it would shorten those instead.
Bytes raw(std::uint32_t w, std::uint32_t h, std::size_t pixel_bytes, std::size_t header_cut = 0) {
    Bytes b = text_bytes("ORVELLA-RGBA");
    for (std::uint32_t v : {w, h}) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    b.resize(b.size() - header_cut);
    b.insert(b.end(), pixel_bytes, 200);
    return b;
}

// A PNG of w x h pixels, RGBA, every pixel `px`.
Bytes png_of(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
    Bytes out;
    png_image image{};
    // libpng's simplified API refuses an image whose version field is not set; the other fields
    // start at zero.
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), px.begin(), px.end());
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size needed. The second call then writes into a
    // buffer of that size and reports the length used, to which the result is trimmed.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// The window bits follow zlib's convention: 15 gives a zlib stream and 31 a gzip member. Level 0
// stores the bytes uncompressed.
Bytes compress(const Bytes& in, int window_bits, int level = 6) {
    return ::orvella::tests::mvt::deflate_bytes(in, window_bits, level);
}

TEST(AnswerDecode, SizeLimitIsSixteenMiBExactly) {
    // A digit followed by spaces is valid JSON at whatever length, so only the size decides the
    // result. The limit is 16 x 1024 x 1024 = 16777216 bytes, and that length itself is still
    // accepted.
    std::string doc(16777216, ' ');
    doc[0] = '1';
    auto ok = cache::decode_answer(text_bytes(doc), AnswerKind::Json);
    ASSERT_TRUE(ok) << ok.error();
    doc.push_back(' ');
    // The text is no picture or vector tile, yet the three kinds give the same message, so the
    // size is checked before the kind matters.
    for (auto kind : {AnswerKind::Json, AnswerKind::Picture, AnswerKind::VectorTile}) {
        auto big = cache::decode_answer(text_bytes(doc), kind);
        ASSERT_FALSE(big);
        EXPECT_EQ(big.error(), "16777217 bytes is too large for a tile");
    }
}

TEST(AnswerDecode, RawRgbaSides) {
    struct Case {
        std::uint32_t w, h;
        // Counts bytes, not pixels: four for each pixel.
        std::size_t pixels;
        std::size_t header_cut;
        bool ok;
    };
    // A 256 x 256 picture needs 256 x 256 x 4 = 262144 bytes, and one byte more or less is
    // refused. The 0 x 256 and 4097-wide cases have the byte count that their sides call for, so
    // they fail for the side itself, which must be from 1 to 4096.
    const Case cases[] = {
        {256, 256, 262144, 0, true},   {256, 256, 262143, 0, false},
        {256, 256, 262145, 0, false},  {0, 256, 0, 0, false},
        {4097, 1, 4097 * 4, 0, false}, {1, 4097, 4097 * 4, 0, false},
        {4096, 1, 4096 * 4, 0, true},  {1, 1, 4, 0, true},
        {1, 1, 0, 4, false},           {1, 1, 0, 8, false},  // bytes end before the width
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                     std::to_string(c.pixels));
        auto got = cache::decode_picture(raw(c.w, c.h, c.pixels, c.header_cut));
        if (c.ok) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->width, c.w);
            EXPECT_EQ(got->height, c.h);
            EXPECT_EQ(got->pixels.size(), c.pixels);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "a picture of the wrong size");
        }
    }
    // Fewer than 12 bytes, or another magic, are ordinary picture files.
    EXPECT_NE(cache::decode_picture(text_bytes("ORVELLA-RGB")).error(),
              "a picture of the wrong size");
}

TEST(AnswerDecode, Premultiplies) {
    struct Case {
        std::array<std::uint8_t, 4> in, out;
    };
    // Each colour becomes colour x alpha / 255, rounded to nearest, and alpha is kept. 128 at
    // alpha 128 gives 64.25, so 64; 3 at alpha 254 gives 2.99, so 3, where cutting off the
    // fraction would give 2.
    const Case cases[] = {
        {{255, 128, 0, 128}, {128, 64, 0, 128}}, {{200, 100, 50, 255}, {200, 100, 50, 255}},
        {{255, 255, 255, 0}, {0, 0, 0, 0}},      {{255, 255, 255, 1}, {1, 1, 1, 1}},
        {{1, 2, 3, 254}, {1, 2, 3, 254}},
    };
    for (const auto& c : cases) {
        // A header for one pixel with no pixel bytes; the four bytes of the case follow as that
        // pixel.
        Bytes b = raw(1, 1, 0);
        b.insert(b.end(), c.in.begin(), c.in.end());
        auto got = cache::decode_picture(b);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->pixels, Bytes(c.out.begin(), c.out.end()));
        // The same pixel through a picture file is premultiplied alike.
        auto png = cache::decode_picture(png_of(1, 1, c.in));
        ASSERT_TRUE(png) << png.error();
        EXPECT_EQ(png->pixels, Bytes(c.out.begin(), c.out.end()));
    }
}

TEST(AnswerDecode, PictureFilesAreBoundedBeforeDecoding) {
    auto ok = cache::decode_answer(png_of(4096, 1, {1, 2, 3, 255}), AnswerKind::Picture);
    ASSERT_TRUE(ok) << ok.error();
    // The size accounted is that of the decoded pixels, 4096 x 4 = 16384 bytes, not that of the
    // much smaller PNG file.
    EXPECT_EQ(cache::answer_size(**ok), 4096u * 4);
    // One pixel over the limit in either direction is refused, and the message must name the
    // offending side. Its other wording is left open, as is the text for junk below.
    for (auto [w, h] : {std::pair{4097u, 1u}, std::pair{1u, 4097u}}) {
        auto wide = cache::decode_picture(png_of(w, h, {0, 0, 0, 255}));
        ASSERT_FALSE(wide);
        EXPECT_NE(wide.error().find("4097"), std::string::npos) << wide.error();
    }
    auto junk = cache::decode_picture(text_bytes("not a picture at all"));
    ASSERT_FALSE(junk);
    EXPECT_FALSE(junk.error().empty());
}

TEST(AnswerDecode, JsonIsAccountedByItsRealSize) {
    // A 10 MiB string and a 10 MiB array of small numbers.
    std::string text = "\"" + std::string(10 << 20, 'x') + "\"";
    std::string numbers = "[";
    while (numbers.size() < (10u << 20)) numbers += "1,";
    // The loop leaves a trailing comma, which JSON doesn't allow, so a last number closes the
    // array.
    numbers += "1]";
    for (const auto& doc : {text, numbers}) {
        auto got = cache::decode_answer(text_bytes(doc), AnswerKind::Json);
        ASSERT_TRUE(got) << got.error();
        // Both documents must count for at least 10 MiB once parsed. The stored `size` is held to
        // the full document length, which for the string includes its two quotes.
        EXPECT_GE(cache::answer_size(**got), 10u << 20);
        EXPECT_GE((*got)->size, doc.size());
    }
    // A broken document and one nested a million deep are refused alike.
    for (const std::string& doc : {std::string("{oops"), std::string(1000000, '[')}) {
        auto bad = cache::decode_answer(text_bytes(doc), AnswerKind::Json);
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().starts_with("not JSON: ")) << bad.error();
    }
}

// Puts the process's own decoder back however the test ends, so that a
// failed check here leaves the tests that follow as they expect.
struct OwnDecoderBack {
    OwnDecoderBack() = default;
    // Copying is ruled out because the destructor of a copy would reinstall the decoder while the
    // test still needs its own.
    OwnDecoderBack(const OwnDecoderBack&) = delete;
    OwnDecoderBack& operator=(const OwnDecoderBack&) = delete;
    ~OwnDecoderBack() { vector_tile::install_decoder(); }
};

TEST(AnswerDecode, VectorTilesAreInflatedAndAccounted) {
    // Without a decoder the bytes are kept undecoded.
    const OwnDecoderBack restore;
    cache::set_vector_decoder(nullptr);
    // The text begins with "vv" (0x76 0x76), which is neither the gzip magic 1F 8B nor a zlib
    // header, whose low four bits are 8. It therefore passes as it is, and the three inputs end as
    // the same 5004 bytes.
    const Bytes plain = text_bytes(std::string(5000, 'v') + "tile");
    for (const auto& input : {plain, compress(plain, 15), compress(plain, 31)}) {
        auto got = cache::decode_answer(input, AnswerKind::VectorTile);
        ASSERT_TRUE(got) << got.error();
        const auto& tile = std::get<VectorTileAnswer>((*got)->value);
        EXPECT_EQ(tile.bytes, plain);
        EXPECT_EQ(tile.layers, nullptr);
        EXPECT_EQ(cache::answer_size(**got), plain.size());
    }
    // Once an installed decoder gives layers, the bytes are let go and only
    // the layers are accounted; layers that are not measured are taken at
    // twice the bytes.
    for (std::uint64_t reported : {std::uint64_t{777}, std::uint64_t{0}}) {
        cache::set_vector_decoder(
            [reported](std::span<const std::uint8_t>) -> base::Result<cache::DecodedLayers> {
                // The layers are held through an untyped pointer, so an int will do here; reading
                // 5 back below shows that the decoder's own object was kept.
                return cache::DecodedLayers{std::make_shared<int>(5), reported};
            });
        auto got = cache::decode_answer(compress(plain, 31), AnswerKind::VectorTile);
        ASSERT_TRUE(got);
        const auto& tile = std::get<VectorTileAnswer>((*got)->value);
        EXPECT_TRUE(tile.bytes.empty());
        // An empty vector can still hold its storage, which would be memory that the accounted
        // size leaves out. A capacity of 0 shows that it was released.
        EXPECT_EQ(tile.bytes.capacity(), 0u);
        ASSERT_NE(tile.layers, nullptr);
        EXPECT_EQ(*std::static_pointer_cast<const int>(tile.layers), 5);
        EXPECT_EQ(cache::answer_size(**got), reported ? reported : 2 * plain.size());
    }
    // A decoder's failure must fail the whole answer with its message unchanged, rather than fall
    // back to keeping the bytes.
    cache::set_vector_decoder(
        [](std::span<const std::uint8_t>) -> base::Result<cache::DecodedLayers> {
            return base::fail("unknown wire type 7");
        });
    auto bad = cache::decode_answer(plain, AnswerKind::VectorTile);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unknown wire type 7");
}

TEST(InflateTileBytes, Messages) {
    const Bytes plain = text_bytes("hello hello hello");
    Bytes gz = compress(plain, 31);
    Bytes method = gz;
    // Byte 2 of a gzip header is the compression method, where 8 is deflate. Byte 3 holds the
    // flags that say which optional fields follow the fixed 10 bytes.
    method[2] = 7;
    Bytes cut_header(gz.begin(), gz.begin() + 6);
    Bytes named = gz;  // a file name that never ends
    named[3] = 0x08;
    named.resize(12);
    named[10] = 'a';
    named[11] = 'b';
    // Every optional header field at once: extra bytes, a name, a comment and
    // a header CRC (not checked) before the same deflate data.
    Bytes all_fields(gz.begin(), gz.begin() + 10);
    // 0x1E = 0x02 + 0x04 + 0x08 + 0x10: header CRC, extra bytes, name and comment. The bytes added
    // next follow the order gzip sets: the extra length 3 as two bytes, "xyz", the name "n" and
    // the comment "c" each ended by a zero, then the two CRC bytes.
    all_fields[3] = 0x1E;
    all_fields.insert(all_fields.end(), {3, 0, 'x', 'y', 'z', 'n', 0, 'c', 0, 0xAB, 0xCD});
    all_fields.insert(all_fields.end(), gz.begin() + 10, gz.end());
    Bytes extra_past_end(gz.begin(), gz.begin() + 10);  // extra bytes said to be 65,535 long
    extra_past_end[3] = 0x04;
    extra_past_end.insert(extra_past_end.end(), {0xFF, 0xFF, 1, 2, 3});
    Bytes extra_length_cut(gz.begin(), gz.begin() + 11);  // one of the two length bytes
    extra_length_cut[3] = 0x04;
    Bytes header_crc_past_end(gz.begin(), gz.begin() + 11);  // one of the two CRC bytes
    header_crc_past_end[3] = 0x02;
    Bytes cut_gzip_body = gz;
    // Takes off the 8 bytes of trailer and 4 more of the deflate data, so that the body itself is
    // incomplete. Cutting the trailer alone gives another message, checked in the next test.
    cut_gzip_body.resize(gz.size() - 12);
    Bytes bad_block = gz;  // a final block of the reserved type 3
    bad_block.resize(10);
    bad_block.insert(bad_block.end(), {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    Bytes z = compress(plain, 15);
    Bytes bad_adler = z;
    // The last byte belongs to the Adler-32 checksum, so the data still inflates and only the
    // check fails. The cut stream below loses these four bytes and two of the data.
    bad_adler.back() ^= 0x01;
    Bytes cut_zlib(z.begin(), z.end() - 6);
    struct Case {
        Bytes in;
        std::string error;  // empty: inflates to `plain`
    };
    // With only the two magic bytes the method can't be read and is reported as unsupported; from
    // the third byte on, a header that ends early is reported as truncated.
    const Case cases[] = {
        {gz, ""},
        {z, ""},
        {method, "unsupported gzip compression method"},
        {{0x1F, 0x8B}, "unsupported gzip compression method"},
        {{0x1F, 0x8B, 0x08}, "truncated gzip header"},
        {cut_header, "truncated gzip header"},
        {named, "truncated gzip header"},
        {all_fields, ""},
        {extra_past_end, "truncated gzip header"},
        {extra_length_cut, "truncated gzip header"},
        {header_crc_past_end, "truncated gzip header"},
        {cut_gzip_body, "gzip: NeedsMoreInput"},
        {bad_block, "gzip: Failed"},
        {bad_adler, "zlib: Adler32Mismatch"},
        {cut_zlib, "zlib: NeedsMoreInput"},
    };
    for (const auto& c : cases) {
        auto got = data::inflate_if_compressed(c.in);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, plain);
        } else {
            ASSERT_FALSE(got) << c.error;
            EXPECT_EQ(got.error(), c.error);
        }
    }
    // Input too short to hold a two-byte signature is returned as it is, not refused.
    EXPECT_EQ(*data::inflate_if_compressed({}), Bytes{});
    EXPECT_EQ(*data::inflate_if_compressed(Bytes{0x42}), Bytes{0x42});
    // Two bytes that are no zlib header (not a multiple of 31) pass unchanged.
    const Bytes other = {0x78, 0x00, 1, 2};
    // The first byte would suit zlib, but 0x7800 is 30720, one less than 31 x 991 = 30721, so the
    // header check fails and the input counts as uncompressed.
    EXPECT_EQ(*data::inflate_if_compressed(other), other);
}

TEST(InflateTileBytes, GzipTrailerIsChecked) {
    const Bytes plain = text_bytes("a gzip member with its trailer");
    const Bytes gz = compress(plain, 31);
    const Bytes stored = compress(plain, 31, 0);
    // A stored body: a changed byte still inflates, to different bytes.
    Bytes damaged_body = stored;
    // The stored text ends right before the 8 bytes of trailer, so this is the "l" of the closing
    // "trailer", turned into "L". The body still inflates to the right length, and only the CRC-32
    // can tell.
    damaged_body[damaged_body.size() - 8 - 3] ^= 0x20;
    Bytes bad_crc = gz;
    // The trailer is the CRC-32 in four bytes, then the inflated length in four, lowest byte
    // first. The change at size - 4 below therefore turns the recorded length from 30 to 31 and
    // leaves the CRC right.
    bad_crc[gz.size() - 8] ^= 0x01;
    Bytes bad_length = gz;
    bad_length[gz.size() - 4] ^= 0x01;
    const Bytes no_trailer(gz.begin(), gz.end() - 8);
    // A trailer short by one byte counts as missing, so the member is refused rather than accepted
    // with half of its checks done.
    const Bytes short_trailer(gz.begin(), gz.end() - 1);
    Bytes followed = gz;  // bytes after the member are not read
    followed.push_back(0x42);
    const std::string crc = "gzip: the inflated bytes do not match the member's CRC-32";
    const std::string length =
        "gzip: the inflated length does not match the member's recorded length";
    const std::string ends = "gzip: the member ends before its trailer";
    struct Case {
        const char* name;
        Bytes in;
        std::string error;  // empty: inflates to `plain`
    };
    const Case cases[] = {
        {"whole member", gz, ""},
        {"stored member", stored, ""},
        {"followed by other bytes", followed, ""},
        {"damaged stored body", damaged_body, crc},
        {"damaged CRC", bad_crc, crc},
        {"damaged length", bad_length, length},
        {"no trailer", no_trailer, ends},
        {"trailer cut short", short_trailer, ends},
    };
    for (const auto& c : cases) {
        auto got = data::inflate_if_compressed(c.in);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, plain) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
        }
    }
}

TEST(InflateTileBytes, OutputIsCappedAt32MiB) {
    // 32 MiB is 33554432 bytes: exactly that many pass and one more is refused, not cut short.
    // Zeros compress to a tiny input, so it is the output that has to be limited while inflating.
    for (std::size_t n : {std::size_t{32u << 20}, std::size_t{(32u << 20) + 1}}) {
        const Bytes zeros(n, 0);
        auto got = data::inflate_if_compressed(compress(zeros, 31));
        if (n == (32u << 20)) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->size(), n);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "gzip: HasMoreOutput");
        }
    }
}

}  // namespace decode_test_h4
}  // namespace orvella::tiles
