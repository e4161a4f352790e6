// The pieces of the PMTiles format read without any I/O: tile ids, varints
// and directories, the header checks, decompression with its limits, local
// paths and metadata members.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tiles/source/pmtiles.hpp"
#include "tiles/source/pmtiles_writer.hpp"

namespace orvella::tiles::pmtiles {
namespace pmtiles_format_cases {

namespace fx = pmtiles_fixture;
using Bytes = std::vector<std::uint8_t>;

// These overloads give "<ok>" for a success, which no expected message equals, so a fault that
// goes unnoticed fails its comparison instead of asking a good result for its error.
std::string error_of(const base::Result<Directory>& r) {
    return r ? "<ok>" : r.error();
}
std::string error_of(const base::Result<Header>& r) {
    return r ? "<ok>" : r.error();
}
std::string error_of(const base::Result<Bytes>& r) {
    return r ? "<ok>" : r.error();
}
// The output, or a marker that never equals an output.
Bytes output_of(const base::Result<Bytes>& r) {
    return r ? *r : fx::bytes_of("<error: " + r.error() + ">");
}
// -1 becomes the largest size_t, which no output reaches, so a refusal can't match an expected
// size.
std::size_t size_of(const base::Result<Bytes>& r) {
    return r ? r->size() : static_cast<std::size_t>(-1);
}

// Ids start with the single tile of zoom 0 and go on zoom by zoom, along the curve within each. At
// zoom 1 it visits column/row 0/0, 0/1, 1/1 and 1/0, which get ids 1 to 4.
TEST(PmtilesFormat, TileIdsFollowTheHilbertCurveZoomByZoom) {
    EXPECT_EQ(tile_id(0, 0, 0), 0u);
    EXPECT_EQ(tile_id(1, 0, 0), 1u);
    EXPECT_EQ(tile_id(1, 0, 1), 2u);
    EXPECT_EQ(tile_id(1, 1, 1), 3u);
    EXPECT_EQ(tile_id(1, 1, 0), 4u);
    // The first tile of a zoom comes right after every tile of the zooms above.
    EXPECT_EQ(tile_id(30, 0, 0), ((std::uint64_t{1} << 60) - 1) / 3);
    // Zooms 0 to 11 hold (4^12 - 1) / 3 = 5592405 tiles, so zoom 12 starts at that id; its curve
    // ends at column 4095, row 0, after 4^12 - 1 steps, at id 22369620.
    EXPECT_EQ(tile_id(12, 4095, 0),
              ((std::uint64_t{1} << 24) - 1) / 3 + (std::uint64_t{1} << 24) - 1);
    // Every tile of zooms 0 to 6 gets a distinct id, all of them together
    // exactly the ids below (4^7 - 1) / 3, as the fixture writer counts them.
    std::vector<bool> seen(((1u << 14) - 1) / 3, false);
    // Zooms 0 to 6 have 1 + 4 + 16 + 64 + 256 + 1024 + 4096 = 5461 tiles, the size of seen. With
    // every id below that size and none met twice, no id can be left out.
    for (std::uint8_t z = 0; z <= 6; ++z)
        for (std::uint32_t x = 0; x < (1u << z); ++x)
            for (std::uint32_t y = 0; y < (1u << z); ++y) {
                const std::uint64_t id = tile_id(z, x, y);
                ASSERT_EQ(id, fx::tile_id(z, x, y)) << int(z) << "/" << x << "/" << y;
                ASSERT_LT(id, seen.size());
                ASSERT_FALSE(seen[id]);
                seen[id] = true;
            }
    EXPECT_EQ(tile_id(29, 123456789, 987654), fx::tile_id(29, 123456789, 987654));
}

TEST(PmtilesFormat, DirectoriesRoundTripWithRunsAndChainedOffsets) {
    // The second and fourth entries start where the one before ends (0 + 10 and 100 + 3), the
    // third and fifth don't, so offsets of both kinds are read back. Run length 0 marks a leaf
    // directory, and the last id needs more than 32 bits.
    const std::vector<fx::Entry> written = {
        {0, 0, 10, 1}, {1, 10, 5, 1}, {7, 100, 3, 4}, {20, 103, 9, 0}, {1ull << 40, 0, 7, 2}};
    auto parsed = parse_directory(fx::encode_directory(written));
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const Entry want{written[i].tile_id, written[i].offset, written[i].length,
                         written[i].run_length};
        EXPECT_EQ((*parsed)[i], want) << i;
    }
    // Offset varints of 0 after the first entry chain each entry behind the
    // previous one; a first entry's 0 is offset 0.
    const Bytes raw = {3, /*ids*/ 5,     1, 1, /*runs*/ 1, 1, 1, /*lengths*/ 4, 6,
                       2, /*offsets*/ 0, 0, 0};
    // The columns come one after another, and ids are stored as steps: 5, 1, 1 gives 5, 6, 7. The
    // offsets then follow from the lengths: 0, 0 + 4 = 4 and 4 + 6 = 10.
    auto chained = parse_directory(raw);
    ASSERT_TRUE(chained) << chained.error();
    EXPECT_EQ((*chained)[0], (Entry{5, 0, 4, 1}));
    EXPECT_EQ((*chained)[1], (Entry{6, 4, 6, 1}));
    EXPECT_EQ((*chained)[2], (Entry{7, 10, 2, 1}));
}

TEST(PmtilesFormat, DirectoryAndVarintFaults) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    Bytes huge;  // a count of 0x100001 entries with 4 bytes for each
    // The count is one over 1,048,576. With four bytes for each entry the input is long enough, so
    // it is the limit on entries that refuses it.
    fx::put_varint(huge, 0x100001);
    huge.resize(4 * 0x100001 + 8, 0);
    Bytes overflow;
    fx::put_varint(overflow, 2);
    // The first id is 2^64 - 1 and the next step is 1, so the sum no longer fits. The eight bytes
    // added afterwards keep the directory from being refused as too short first.
    fx::put_varint(overflow, ~std::uint64_t{0});
    fx::put_varint(overflow, 1);
    overflow.resize(overflow.size() + 8, 1);
    // An entry takes at least four varints, so three need 12 bytes and 11 can't hold them. One
    // entry in four bytes, its count included, gets past that check but ends before its offset. A
    // varint whose tenth byte still has the high bit set would go on past 64 bits.
    const std::vector<Case> cases = {
        {"count 3 in 11 bytes",
         {3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         "a directory with more entries than it can hold"},
        {"over 1,048,576 entries", huge, "a directory with more entries than it can hold"},
        {"ten bytes, the last with its high bit",
         {1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0, 0},
         "a varint too long"},
        {"a varint cut", {1, 0x80, 0x80, 0x80}, "a truncated directory"},
        {"empty", {}, "a truncated directory"},
        {"an entry cut", {1, 1, 1, 1}, "a truncated directory"},
        {"ids past 2^64", overflow, "tile ids overflow"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(parse_directory(c.bytes)), c.message) << c.what;
    // Of a tenth byte only its lowest bit counts, as bit 63.
    const Bytes tenth = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0};
    // Nine bytes of 0xFF fill bits 0 to 62 and the tenth adds bit 63; its six other bits are
    // dropped, not refused.
    auto one = parse_directory(tenth);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ((*one)[0].tile_id, ~std::uint64_t{0});
    // One zero byte is a count of no entries and so a whole directory, unlike input without a
    // byte, which the table above refuses.
    auto empty = parse_directory(Bytes{0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// A header of `size` bytes (at least 127 written, then cut), with an
// uncompressed empty root directory right behind it.
Bytes header_bytes(std::size_t size, std::function<void(Bytes&)> edit = {}) {
    // Without compression or metadata the byte at 127 is the root's entry count, so a case can
    // write into it directly.
    fx::Options o;
    o.internal_compression = fx::Compress::None;
    o.metadata.clear();
    Bytes b = fx::build({}, o);
    // A larger size adds zero bytes. The edit runs after the resize, so it must stay inside the
    // size asked for.
    b.resize(size);
    if (edit) edit(b);
    return b;
}

// When several things are wrong, the earliest check gives the message: the magic, the version in
// byte 7, the compressions in bytes 97 and 98, then the root directory. A header of 117 bytes is
// truncated, but an unknown compression in byte 97 is reported first, as that byte is there to be
// read. The magic alone reads as version 0, its missing byte counting as zero.
TEST(PmtilesFormat, HeaderChecksInOrder) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    // In the overflowing case, an offset of 2^64 - 1 wraps to a small number once a length is
    // added, so a plain comparison of the sum would let it through.
    const std::vector<Case> cases = {
        {"six bytes", fx::bytes_of("PMTile"), "not a PMTiles archive"},
        {"another magic", header_bytes(127, [](Bytes& b) { b[0] = 'X'; }), "not a PMTiles archive"},
        {"the magic alone", fx::bytes_of("PMTiles"), "PMTiles version 0 isn't read (only 3)"},
        {"version 2", header_bytes(127, [](Bytes& b) { b[7] = 2; }),
         "PMTiles version 2 isn't read (only 3)"},
        {"97 bytes", header_bytes(97), "a truncated PMTiles header"},
        {"117 bytes", header_bytes(117), "a truncated PMTiles header"},
        {"117 bytes, directories compression 7", header_bytes(117, [](Bytes& b) { b[97] = 7; }),
         "unknown directories compression 7"},
        {"98 bytes, directories compression 255", header_bytes(98, [](Bytes& b) { b[97] = 255; }),
         "unknown directories compression 255"},
        {"tiles compression 5", header_bytes(127, [](Bytes& b) { b[98] = 5; }),
         "unknown tiles compression 5"},
        {"root past the bytes", header_bytes(127, [](Bytes& b) { fx::put_u64(b, 16, 2); }),
         "the root directory isn't where it should be"},
        {"root offset overflowing",
         header_bytes(128, [](Bytes& b) { fx::put_u64(b, 8, ~std::uint64_t{0}); }),
         "the root directory isn't where it should be"},
        {"root undecodable",
         header_bytes(129,
                      [](Bytes& b) {
                          // The root now covers bytes 127 and 128, and a count of 9 can't fit in
                          // two bytes.
                          fx::put_u64(b, 16, 2);
                          b[127] = 9;
                      }),
         "a directory with more entries than it can hold"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(parse_header(c.bytes)), c.message) << c.what;
}

TEST(PmtilesFormat, HeaderFields) {
    fx::Tiles tiles;
    tiles[{3, 1, 2}] = fx::bytes_of("a");
    fx::Options o;
    // The coordinates have at most seven decimals, as many as the format keeps, so they can be
    // compared exactly after the round trip.
    o.min_lon = -12.5;
    o.min_lat = -45.25;
    o.max_lon = 179.9999999;
    o.max_lat = 85.0511;
    o.tile_type = 2;
    o.center_lon = -71.0589;
    o.center_lat = 42.3601;
    o.center_zoom = 13;
    o.tile_compression = fx::Compress::Zstd;
    o.internal_compression = fx::Compress::Brotli;
    Bytes b = fx::build(tiles, o);
    auto h = parse_header(b);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->min_lon, -12.5);
    EXPECT_EQ(h->min_lat, -45.25);
    EXPECT_EQ(h->max_lon, 179.9999999);
    EXPECT_EQ(h->max_lat, 85.0511);
    EXPECT_EQ(h->tile_type, 2);
    ASSERT_TRUE(h->center);
    EXPECT_EQ(h->center->lon, -71.0589);
    EXPECT_EQ(h->center->lat, 42.3601);
    EXPECT_EQ(h->center->zoom, 13);
    EXPECT_EQ(h->min_zoom, 3);
    EXPECT_EQ(h->max_zoom, 3);
    EXPECT_EQ(h->internal_compression, Compression::Brotli);
    EXPECT_EQ(h->tile_compression, Compression::Zstd);
    ASSERT_TRUE(h->root);
    ASSERT_EQ(h->root->size(), 1u);
    EXPECT_EQ((*h->root)[0].tile_id, tile_id(3, 1, 2));
    EXPECT_TRUE(h->metadata.is_null());
    EXPECT_EQ(h->tile_data_offset + h->tile_data_length, b.size());
    EXPECT_EQ(h->leaf_directories_length, 0u);

    // Zooms above 30 are clamped and the minimum never passes the maximum;
    // tile types from 6 up are unknown; compression 0 reads as none.
    b[100] = 35;
    b[101] = 40;
    b[99] = 9;
    b[98] = 0;
    // Bytes 98 to 101 hold the tile compression, the tile type, the minimum and the maximum zoom.
    // Both 35 and 40 come down to 30, and type 9 becomes 0.
    auto clamped = parse_header(b);
    ASSERT_TRUE(clamped) << clamped.error();
    EXPECT_EQ(clamped->max_zoom, 30);
    EXPECT_EQ(clamped->min_zoom, 30);
    EXPECT_EQ(clamped->tile_type, 0);
    EXPECT_EQ(clamped->tile_compression, Compression::None);
    // A minimum of 7 over a maximum of 4 is lowered to 4.
    b[100] = 7;
    b[101] = 4;
    EXPECT_EQ(parse_header(b)->min_zoom, 4);
}

TEST(PmtilesFormat, DecompressionRoundTrips) {
    Bytes text;
    for (int i = 0; i < 20000; ++i)
        text.push_back(static_cast<std::uint8_t>("pmtiles archive "[i % 16] + i % 3));
    for (auto [ours, theirs] : {std::pair{Compression::None, fx::Compress::None},
                                {Compression::Gzip, fx::Compress::Gzip},
                                {Compression::Brotli, fx::Compress::Brotli},
                                {Compression::Zstd, fx::Compress::Zstd}}) {
        auto out = decompress(ours, fx::compress(theirs, text));
        ASSERT_TRUE(out) << int(ours) << ": " << out.error();
        EXPECT_EQ(*out, text) << int(ours);
    }
    // Bytes that aren't gzip or zlib pass unchanged under Gzip; empty
    // Zstandard input is empty output.
    EXPECT_EQ(output_of(decompress(Compression::Gzip, fx::bytes_of("plain"))),
              fx::bytes_of("plain"));
    EXPECT_EQ(output_of(decompress(Compression::Zstd, Bytes{})), Bytes{});
}

TEST(PmtilesFormat, DecompressionFaults) {
    const Bytes text = fx::bytes_of(std::string(5000, 'q') + "tail of the text");
    Bytes brotli = fx::compress(fx::Compress::Brotli, text);
    Bytes cut_brotli(brotli.begin(),
                     brotli.begin() + static_cast<std::ptrdiff_t>(brotli.size() / 2));
    Bytes gzip = fx::compress(fx::Compress::Gzip, text);
    // Bytes 12 and 13 lie behind gzip's ten-byte header. The signature must stay whole: without
    // it, the input would pass unchanged as plain bytes instead of failing.
    gzip[12] ^= 0xFF;
    gzip[13] ^= 0xFF;
    Bytes zstd = fx::compress(fx::Compress::Zstd, text);
    Bytes cut_zstd(zstd.begin(), zstd.end() - 3);
    struct Case {
        const char* what;
        Compression compression;
        Bytes bytes;
        std::string message;  // the whole message, or its start when it ends in "*"
    };
    // A skippable frame has a four-byte magic, 0x184D2A50 to 0x184D2A5F with the low byte first,
    // then a four-byte length and that many bytes. One case has three of the four length bytes,
    // the other announces four bytes and brings three.
    const std::vector<Case> cases = {
        {"brotli garbage", Compression::Brotli, Bytes(64, 0xFF), "Brotli: Invalid Data"},
        {"brotli cut", Compression::Brotli, cut_brotli, "Brotli: Invalid Data"},
        {"gzip damaged", Compression::Gzip, gzip, "gzip: *"},
        {"zstd garbage", Compression::Zstd, fx::bytes_of("not a zstd frame at all"),
         "Zstandard: *"},
        {"zstd cut", Compression::Zstd, cut_zstd, "Zstandard: *"},
        {"skippable header cut",
         Compression::Zstd,
         {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0},
         "Zstandard: a cut frame"},
        {"skippable body cut",
         Compression::Zstd,
         {0x5F, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3},
         "Zstandard: a cut frame"},
    };
    for (const Case& c : cases) {
        auto r = decompress(c.compression, c.bytes);
        ASSERT_FALSE(r) << c.what;
        if (c.message.ends_with('*'))
            EXPECT_TRUE(r.error().starts_with(c.message.substr(0, c.message.size() - 1)))
                << c.what << ": " << r.error();
        else
            EXPECT_EQ(r.error(), c.message) << c.what;
    }
    // A cut stream is never taken for a whole one.
    EXPECT_NE(error_of(decompress(Compression::Zstd, cut_zstd)), "<ok>");
}

TEST(PmtilesFormat, ZstandardFramesAndSkippableFrames) {
    const Bytes a = fx::bytes_of("first frame "), b = fx::bytes_of("second frame");
    Bytes input = fx::compress(fx::Compress::Zstd, a);
    // Three bytes of content that must not show up in the output: the frames on either side are
    // joined as if it weren't there.
    const Bytes skippable = {0x53, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 9, 9, 9};
    input.insert(input.end(), skippable.begin(), skippable.end());
    const Bytes second = fx::compress(fx::Compress::Zstd, b);
    input.insert(input.end(), second.begin(), second.end());
    auto out = decompress(Compression::Zstd, input);
    ASSERT_TRUE(out) << out.error();
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(*out, want);
    // A skippable frame alone gives nothing.
    EXPECT_EQ(output_of(decompress(Compression::Zstd, skippable)), Bytes{});
}

// Quality 1 keeps inputs of 64 MiB quick to compress. size goes in as the room available and comes
// back as the length written, to which the buffer is then cut.
Bytes brotli_fast(const Bytes& in) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    Bytes out(size);
    EXPECT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                      in.data(), &size, out.data()));
    out.resize(size);
    return out;
}

// window_log is the window's size as a power of two: 20 is 1 MiB, 25 is 32 MiB and 26 is 64 MiB.
Bytes zstd_streamed(const Bytes& in, int window_log) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
    Bytes out(ZSTD_compressBound(in.size()));
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_inBuffer i{in.data(), in.size(), 0};
    // Streamed without a size given: the frame records its window, not its
    // content size.
    while (ZSTD_compressStream2(cctx, &o, &i, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(cctx);
    out.resize(o.pos);
    return out;
}

// With the size known and a window as large as the content, the frame is
// one segment: its content size stands for its window.
Bytes zstd_single_segment(const Bytes& in) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 26);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
    Bytes out(ZSTD_compressBound(in.size()));
    const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeCCtx(cctx);
    // An error from the library becomes empty output, which fails the check below. There the size
    // is tested before out[4], the byte behind the four of the magic, is read.
    out.resize(ZSTD_isError(n) ? 0 : n);
    // Frame header descriptor: the single-segment flag is bit 5.
    EXPECT_TRUE(out.size() > 4 && (out[4] & 0x20)) << "not a single-segment frame";
    return out;
}

TEST(PmtilesFormat, DecompressedSizeAndWindowLimits) {
    // 64 MiB, or 67108864 bytes, is the most that may come out. An output of exactly that size
    // passes and one more byte is refused.
    constexpr std::size_t kLimit = 64u << 20;
    Bytes exact(kLimit, 'z');
    Bytes over(kLimit + 1, 'z');
    EXPECT_EQ(size_of(decompress(Compression::Brotli, brotli_fast(exact))), kLimit);
    EXPECT_EQ(error_of(decompress(Compression::Brotli, brotli_fast(over))),
              "Brotli: too large once decompressed");
    // Zstandard frames one after another share the budget.
    Bytes half(kLimit / 2, 'z');
    // Two frames of 32 MiB come to exactly the limit and pass; the frame of one byte added later
    // tips the total over it. A window of 1 MiB keeps the window limit out of this.
    Bytes two = zstd_streamed(half, 20);
    Bytes more = two;
    more.insert(more.end(), two.begin(), two.end());
    EXPECT_EQ(size_of(decompress(Compression::Zstd, more)), kLimit);
    const Bytes one = zstd_streamed(Bytes(1, 'z'), 20);
    more.insert(more.end(), one.begin(), one.end());
    EXPECT_EQ(error_of(decompress(Compression::Zstd, more)),
              "Zstandard: too large once decompressed");
    // Windows above 32 MiB are refused, whether recorded as a window or as
    // the content size of a single-segment frame.
    Bytes forty(40u << 20, 'w');
    // 40 MiB is below the limit on output, so the refusal has to come from the window. The second
    // check on each message rules out the other reason.
    const std::string wide = error_of(decompress(Compression::Zstd, zstd_streamed(forty, 26)));
    EXPECT_TRUE(wide.starts_with("Zstandard: ")) << wide;
    EXPECT_NE(wide, "Zstandard: too large once decompressed");
    const std::string single = error_of(decompress(Compression::Zstd, zstd_single_segment(forty)));
    EXPECT_TRUE(single.starts_with("Zstandard: ")) << single;
    EXPECT_NE(single, "Zstandard: too large once decompressed");
    // 32 MiB windows are read.
    Bytes thirty(30u << 20, 'w');
    EXPECT_EQ(size_of(decompress(Compression::Zstd, zstd_streamed(thirty, 25))), thirty.size());
}

TEST(PmtilesFormat, LocalPathsAndRemoteAddresses) {
    const std::string full = "a PMTiles file is given by its full path on this computer";
    struct Case {
        std::string address;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"C:\\maps\\world.PMTILES", ""},
        {"file:///C:/maps/world.pmtiles", ""},
        {"/data/world.pmtiles", ""},
        {"maps\\world.pmtiles", "'maps\\world.pmtiles': " + full},
        {"\\\\server\\share\\world.pmtiles", "'\\\\server\\share\\world.pmtiles': " + full},
        {"//server/share/world.pmtiles", "'//server/share/world.pmtiles': " + full},
        {"file://C:/maps/world.pmtiles", "'C:/maps/world.pmtiles': " + full},
        {"file://", "'': " + full},
        {"/data/wo\x01rld.pmtiles", "'/data/wo\x01rld.pmtiles': " + full},
        {"/" + std::string(4096, 'a') + ".pmtiles",
         "'/" + std::string(4096, 'a') + ".pmtiles': " + full},
        {"C:\\maps\\world.mbtiles", "'C:\\maps\\world.mbtiles' isn't a .pmtiles file"},
    };
    for (const Case& c : cases) {
        auto r = check_local_path(c.address);
        EXPECT_EQ(r ? std::string() : r.error(), c.message) << c.address.substr(0, 60);
    }
    // http, https and s3 addresses are remote even in capitals, while ORVELLA-S3 in capitals
    // counts as local, and so does an ftp address.
    for (const auto& [address, local] :
         std::vector<std::pair<std::string, bool>>{{"orvella-s3:conn/bucket/a.pmtiles", false},
                                                   {"ORVELLA-S3:conn/bucket/a.pmtiles", true},
                                                   {"HTTPS://HOST/A.PMTILES", false},
                                                   {"Http://host/a.pmtiles", false},
                                                   {"S3://bucket/a.pmtiles", false},
                                                   {"ftp://host/a.pmtiles", true},
                                                   {"/data/a.pmtiles", true},
                                                   {"file:///data/a.pmtiles", true}})
        EXPECT_EQ(is_local(address), local) << address;
}

TEST(PmtilesFormat, MetadataMembers) {
    struct Case {
        const char* json;  // nullptr: a null value
        std::string attribution;
        std::vector<std::string> ids;
    };
    // Members of the wrong kind are skipped, not reported: a numeric attribution gives "", an
    // object in place of the vector_layers array gives no ids, and inside the array the entries
    // without a string id fall out while the others keep their order.
    const std::vector<Case> cases = {
        {nullptr, "", {}},
        {R"({"attribution":"© OpenStreetMap","vector_layers":[{"id":"water"},{"id":7},"x",{"name":"n"},{"id":"roads"}]})",
         "© OpenStreetMap",
         {"water", "roads"}},
        {R"({"attribution":5,"vector_layers":{"id":"a"}})", "", {}},
        {R"(["attribution"])", "", {}},
        {R"("text")", "", {}},
    };
    for (const Case& c : cases) {
        const base::JsonValue v =
            c.json ? base::JsonValue(nlohmann::json::parse(c.json)) : base::JsonValue();
        EXPECT_EQ(attribution(v), c.attribution) << (c.json ? c.json : "null");
        EXPECT_EQ(vector_layer_ids(v), c.ids) << (c.json ? c.json : "null");
    }
}

}  // namespace pmtiles_format_cases
}  // namespace orvella::tiles::pmtiles
