// Point-wise LAZ (formats 0 to 5): files made by the test encoder decode to
// exactly the records encoded, by our decoder and by the decoders bundled in
// @loaders.gl/las (laz-perf and laz-rs); chunk tables in each placement, a
// lost table, damaged and cut files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "data/las/las.hpp"
#include "data/las/laz.hpp"
#include "laz_coder.hpp"
#include "laz_encoder.hpp"
#include "temp_dir.hpp"

namespace laz_pointwise_test {

namespace od = orvella::data;
namespace las = orvella::data::las;
namespace enc = orvella::data::las::lazenc;
using enc::Bytes;

// What a decoding run hands back: the records it kept, in the order they came, next to the
// decoder's own verdict.
struct Decoded {
    std::vector<Bytes> records;  // kept prefixes, or whole records
    // On success the number of points the decoder got through, otherwise its error text. The count
    // covers points the stride passed over too, so it can be far above records.size().
    std::variant<std::uint64_t, std::string> passed;
};

// Reads a little-endian 32-bit value without a bounds check, so b must hold at least at + 4 bytes.
// Each byte is widened before its shift, since a byte promoted to int and shifted by 24 could
// reach the sign bit.
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
           (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// Finds the laszip record the way a reader would, from the LAS header: the VLRs start at byte 227,
// their number is at 100 and the offset of the point data, which ends the search, is at 96. Bytes
// 105 and 106 hold the point record length, against which the record's items are checked.
las::LazInfo info_of(const Bytes& file) {
    auto vlrs = las::read_vlrs(file, 227, u32(file, 100), false, true, u32(file, 96));
    for (const auto& v : std::get<0>(vlrs)) {
        if (v.record_id == 22204) {
            auto info = las::parse_laszip_record(
                v.payload, static_cast<std::uint16_t>(file[105] | (file[106] << 8)));
            // EXPECT is used because ASSERT returns without a value and needs a void function. If
            // parsing failed, the std::get below throws, so no half-filled LazInfo gets out.
            EXPECT_EQ(info.index(), 0u);
            return std::get<las::LazInfo>(info);
        }
    }
    ADD_FAILURE() << "no laszip record";
    return {};
}

// Decodes a whole in-memory file through decode_points, taking the point count (byte 107) and
// record length from the header, not from the test's own records. A test can therefore change the
// header and see its effect here. Nothing is asserted about the outcome; callers look at passed.
Decoded decode_all(const Bytes& file, std::uint64_t stride = 1) {
    Decoded d;
    const auto info = info_of(file);
    las::LazInput in;
    in.size = file.size();
    in.whole = file;
    const std::uint64_t count = u32(file, 107);
    d.passed = las::decode_points(info, in, u32(file, 96), count,
                                  static_cast<std::uint16_t>(file[105] | (file[106] << 8)), count,
                                  stride, [&d](std::uint64_t, std::span<const std::uint8_t> r) {
                                      // Copies the bytes out of the span, so the result owns its
                                      // records after the decoder is done.
                                      d.records.emplace_back(r.begin(), r.end());
                                  });
    return d;
}

// Builds what decode_all should return for the same stride: records 0, stride, 2 * stride and so
// on, counted over the whole file and not per chunk, each cut to the prefix that decode_points
// keeps. For 10007 records a stride of 2500 gives five: 0, 2500, 5000, 7500 and 10000. A stride of
// 0 would never end the loop.
std::vector<Bytes> prefixes(const std::vector<Bytes>& records, std::uint64_t stride = 1) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < records.size(); i += stride) {
        const std::size_t n = std::min<std::size_t>(records[i].size(), las::kKeptRecordPrefix);
        Bytes p(records[i].begin(), records[i].begin() + static_cast<std::ptrdiff_t>(n));
        p.resize(std::min<std::size_t>(records[i].size(), las::kKeptRecordPrefix), 0);
        out.push_back(p);
    }
    return out;
}

// A point format and the number of extra bytes added to that format's shortest record; {3, 5}
// means records of 34 + 5 = 39 bytes.
struct FormatCase {
    std::uint8_t format;
    std::uint16_t extra;
};
const FormatCase kFormats[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0},
                               {5, 0}, {0, 3}, {3, 5}, {1, 1}};

// The base settings that tests adjust: a compressed file whose record length follows from the
// format and the extra bytes.
enc::LasSpec spec_of(FormatCase c, std::uint32_t chunk) {
    enc::LasSpec s;
    s.format = c.format;
    s.record_length = static_cast<std::uint16_t>(enc::min_record_length(c.format) + c.extra);
    s.compressed = true;
    s.chunk_size = chunk;
    // These bounds are far too large to be degrees. Tests that check the reader's warnings put
    // small ones in their place, so that no warning about coordinates mixes with those they look
    // for.
    s.max[0] = s.max[1] = 1e6;
    return s;
}

TEST(LazPointwise, WholeChunkDecodesToTheRecordsEncoded) {
    for (const auto c : kFormats) {
        // A chunk size above the 3000 points puts them all in one chunk, so a single decode_chunk
        // call must return the lot.
        const auto spec = spec_of(c, 100000);
        const auto records =
            enc::sample_records(c.format, spec.record_length, 3000, c.format * 7u + c.extra);
        const Bytes file = enc::write_las(spec, records);
        const auto info = info_of(file);
        // The point data opens with the 8-byte position of the chunk table; the first chunk's
        // bytes come right after it. The span passed on below runs to the end of the file, so the
        // point count, not the span, tells the decoder where to stop.
        const std::uint64_t start = u32(file, 96) + 8;
        std::vector<Bytes> got;
        auto n = las::decode_chunk(info, std::span<const std::uint8_t>(file).subspan(start), 0,
                                   records.size(), spec.record_length, 1,
                                   [&got](std::uint64_t, std::span<const std::uint8_t> r) {
                                       got.emplace_back(r.begin(), r.end());
                                   });
        // The streamed std::get runs only if the assertion fails, when the variant does hold the
        // string; on success it would throw.
        ASSERT_EQ(n.index(), 0u) << std::get<std::string>(n);
        EXPECT_EQ(std::get<std::uint64_t>(n), records.size());
        // Must stop the test on a mismatch, because the loop indexes records by got's size. The
        // format is cast to int since a uint8_t would print as a character.
        ASSERT_EQ(got.size(), records.size()) << int(c.format);
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Full records are compared here, extra bytes included, while the tests built on
            // decode_all compare the kept prefixes.
            ASSERT_EQ(got[i], records[i])
                << "format " << int(c.format) << " extra " << c.extra << " point " << i;
        }
    }
}

TEST(LazPointwise, TablePlacementsAndStrides) {
    const auto c = FormatCase{3, 2};
    // 10007 points in chunks of 1000 leave a last chunk of only 7, so the short final chunk is
    // covered for each placement. The length 36 is format 3's 34 bytes plus the 2 extra ones in c.
    const auto records = enc::sample_records(3, 36, 10007, 99);
    for (auto placement : {enc::TablePlacement::AfterChunks, enc::TablePlacement::AtEndWithPointer,
                           enc::TablePlacement::Missing}) {
        auto spec = spec_of(c, 1000);
        spec.table = placement;
        const Bytes file = enc::write_las(spec, records);
        // Strides of 1 and 1000 fit the chunk size evenly, while 3 doesn't: after point 999 the
        // next one kept is 1002, the third of its chunk. At 2500 whole chunks, such as points 1000
        // to 1999, give no record, yet the count must still reach 10007.
        for (std::uint64_t stride : {1u, 3u, 1000u, 2500u}) {
            const auto d = decode_all(file, stride);
            ASSERT_EQ(d.passed.index(), 0u);
            EXPECT_EQ(std::get<std::uint64_t>(d.passed), records.size());
            EXPECT_EQ(d.records, prefixes(records, stride))
                << int(placement) << " stride " << stride;
        }
    }
    // Chunks of varying size (their point counts are in the table).
    auto spec = spec_of(c, 0xFFFFFFFFu);
    // The sizes add up to the 10007 records. With a stride of 7 the one-point chunk supplies point
    // 0, and the next record kept, point 7, is the seventh of the second chunk, so the stride has
    // to carry over uneven chunk borders.
    spec.variable_chunks = {1, 5000, 17, 3000, 1989};
    const auto d = decode_all(enc::write_las(spec, records), 7);
    EXPECT_EQ(std::get<std::uint64_t>(d.passed), records.size());
    EXPECT_EQ(d.records, prefixes(records, 7));
}

// Compares the in-memory reader with the file reader on the same points, after tying the in-memory
// result to the source records.
TEST(LazPointwise, ReadBytesAndFileAgree) {
    orvella::tests::TempDir dir;
    auto spec = spec_of({2, 0}, 500);
    spec.max[0] = spec.max[1] = 0.5;  // bounds that look like degrees: no warning
    spec.min[0] = spec.min[1] = -0.5;
    spec.scale[0] = spec.scale[1] = 1e-7;
    const auto records = enc::sample_records(2, 26, 4321, 5);
    const Bytes file = enc::write_las(spec, records);
    auto a = las::read_bytes(file, "z", std::nullopt);
    ASSERT_EQ(a.index(), 0u) << std::get<od::DataError>(a).to_text();
    const auto& ra = std::get<las::LasRead>(a);
    EXPECT_TRUE(ra.warnings.empty());
    // With as many features as records, feature i can be matched to record i below.
    ASSERT_EQ(ra.dataset.feature_count(), records.size());
    // Decodes the source record directly, without any compression, as an independent check.
    // Otherwise the two readers could agree on the same wrong coordinates. Point 4000 is the first
    // of the ninth chunk of 500, so a mistake in finding chunks would show.
    const auto p =
        las::decode_point(records[4000], 2, std::get<las::LasHeader>(las::parse_header(file)));
    EXPECT_EQ(ra.dataset.features()[4000].geometry, orvella::geom::Geometry::point(p.x, p.y));
    // The file form, with the table after the chunks, at the end, or lost.
    for (auto placement : {enc::TablePlacement::AfterChunks, enc::TablePlacement::AtEndWithPointer,
                           enc::TablePlacement::Missing}) {
        auto placed = spec;
        placed.table = placement;
        const Bytes f = enc::write_las(placed, records);
        const auto path =
            dir.put("z" + std::to_string(int(placement)) + ".laz", std::string(f.begin(), f.end()));
        auto b = las::read_file(path.string(), "z", std::nullopt);
        ASSERT_EQ(b.index(), 0u) << std::get<od::DataError>(b).to_text();
        // A lost table must not cause a warning: with chunks of 500 points the reader can walk
        // them and still recover all the points.
        EXPECT_TRUE(std::get<las::LasRead>(b).warnings.empty());
        EXPECT_EQ(std::get<las::LasRead>(b).dataset.features(), ra.dataset.features())
            << int(placement);
    }
}

// Damages one sound file in three ways. Losing part of the points leaves a usable result with a
// warning, while having no points at all or a contradictory laszip record is an error.
TEST(LazPointwise, DamageStopsWithAWarningOrFails) {
    const auto records = enc::sample_records(1, 28, 5000, 3);
    auto spec = spec_of({1, 0}, 1000);
    spec.max[0] = spec.max[1] = 1;
    const Bytes file = enc::write_las(spec, records);
    const auto d = decode_all(file);
    // Shows first that the undamaged file decodes in full, so that any shortfall below comes from
    // the damage.
    ASSERT_EQ(std::get<std::uint64_t>(d.passed), 5000u);
    {
        // Cut the file in the middle of the point data and drop the table.
        Bytes cut(file.begin(),
                  file.begin() + static_cast<std::ptrdiff_t>(u32(file, 96) +
                                                             (file.size() - u32(file, 96)) / 2));
        // Clears the table position at the start of the point data, as it would point past the end
        // of the shortened file.
        std::memset(cut.data() + u32(file, 96), 0, 8);
        auto r = las::read_bytes(cut, "cut", std::nullopt);
        ASSERT_EQ(r.index(), 0u) << std::get<od::DataError>(r).to_text();
        const auto& read = std::get<las::LasRead>(r);
        ASSERT_EQ(read.warnings.size(), 1u);
        const std::size_t kept = read.dataset.feature_count();
        // Only a range can be asked for, since where the cut falls among the points depends on how
        // well they compress. More than 1000 means that decoding got beyond the first of the five
        // chunks.
        EXPECT_GT(kept, 1000u);
        EXPECT_LT(kept, 5000u);
        // The number in the warning must be the number of features actually returned.
        EXPECT_EQ(read.warnings[0], "cut: decompression stopped after " + std::to_string(kept) +
                                        " of 5000 points (a damaged or cut-off file)");
    }
    {
        // Nothing but the header and the laszip record: nothing decodes.
        Bytes none(file.begin(), file.begin() + u32(file, 96));
        // The file ends exactly where the point data would start, so even the 8-byte table
        // position is absent.
        auto r = las::read_bytes(none, "n", std::nullopt);
        ASSERT_EQ(r.index(), 1u);
        EXPECT_EQ(std::get<od::DataError>(r).to_text(),
                  "not a readable LAS file (its compressed points couldn't be read (a damaged "
                  "file, or one written "
                  "with a LAZ variant Orvella doesn't read))");
    }
    {
        // A laszip record whose items don't fill the record.
        Bytes bad = file;
        // The header takes 227 bytes and a VLR header 54, so this is where the payload of the
        // first VLR, the laszip record, begins.
        const std::size_t vlr = 227 + 54;
        // The items start at byte 34 of the payload with a two-byte type, then a two-byte size.
        // Writing 19 over the low byte of the size makes the items add up to 27 bytes, not the
        // record's 28.
        bad[vlr + 34 + 2] = 19;  // POINT10 of 19 bytes
        auto r = las::read_bytes(bad, "b", std::nullopt);
        ASSERT_EQ(r.index(), 1u);
        // rfind from position 0 can match only at the start, so this asks for the prefix without
        // fixing the rest of the message.
        EXPECT_EQ(std::get<od::DataError>(r).to_text().rfind("LAZ: ", 0), 0u)
            << std::get<od::DataError>(r).to_text();
    }
}

// Changes one byte of a valid format 3 payload at a time, so that a refusal can be put down to
// that byte alone.
TEST(LazPointwise, LaszipRecordRules) {
    struct Case {
        std::uint16_t offset;  // byte to change in the payload
        std::uint8_t value;
        bool ok;
    };
    const Bytes good = enc::laszip_payload(3, 0, 50000);
    for (const Case c :
         {Case{0, 2, true}, Case{0, 0, false}, Case{0, 9, false}, Case{2, 1, false},
          Case{38, 1, false} /* POINT10 version 1 */, Case{34, 30, false} /* unknown type */}) {
        Bytes p = good;
        p[c.offset] = c.value;
        EXPECT_EQ(las::parse_laszip_record(p, 34).index() == 0, c.ok)
            << c.offset << "=" << int(c.value);
    }
    // 33 bytes end one short of the item list, which begins at byte 34, so the fixed part itself
    // is incomplete.
    EXPECT_EQ(las::parse_laszip_record(std::span<const std::uint8_t>(good).first(33), 34).index(),
              1u);
    // Format 3's items take 20 + 8 + 6 = 34 bytes, so the same payload that is right for 34-byte
    // records must be refused for 35.
    EXPECT_EQ(las::parse_laszip_record(good, 35).index(), 1u);
}

// A chunk table may list chunks too small to hold their raw first point:
// they end the table, so a table of millions of one-byte chunks (which codes
// into a few KB) costs nothing, neither memory nor decode work.
TEST(LazPointwise, ImpossibleChunksEndTheTable) {
    const std::uint64_t n = 2000000;  // one-byte chunks, one point each
    auto spec = spec_of({0, 0}, 0xFFFFFFFFu);
    spec.table = enc::TablePlacement::Missing;
    // Only one real record is encoded; the header has to claim two million for the decoder to want
    // all the chunks in the forged table.
    spec.point_count_override = static_cast<std::int64_t>(n);
    spec.max[0] = spec.max[1] = 1;
    Bytes file = enc::write_las(spec, enc::sample_records(0, 20, 1, 1));
    const std::size_t data_start = u32(file, 96) + 8;
    // Pads the point data to n bytes, one for each chunk, so the table's sizes really fit in the
    // file and can't be refused for running past its end.
    file.resize(data_start + n, 0);
    const std::uint64_t table_at = file.size();
    for (int i = 0; i < 8; ++i)
        file[data_start - 8 + i] = static_cast<std::uint8_t>(table_at >> (8 * i));
    // The table's uncompressed start: four zero bytes, then the number of chunks in little-endian
    // order. For 2000000, or 0x1E8480, these are 80 84 1E 00 in hex.
    const Bytes head = {0,
                        0,
                        0,
                        0,
                        static_cast<std::uint8_t>(n),
                        static_cast<std::uint8_t>(n >> 8),
                        static_cast<std::uint8_t>(n >> 16),
                        static_cast<std::uint8_t>(n >> 24)};
    file.insert(file.end(), head.begin(), head.end());
    enc::ArithmeticEncoder coder;
    enc::IntegerCompressor ic(32, 2);
    ic.init();
    // Each chunk has two values, a point count and a byte size, each coded against the previous
    // chunk's value in its own context. The first pair codes a step from 0 to 1 and the others no
    // change, which is why two million entries shrink so far.
    for (std::uint64_t i = 0; i < n; ++i) {
        ic.compress(coder, i ? 1 : 0, 1, 0);
        ic.compress(coder, i ? 1 : 0, 1, 1);
    }
    // Finishes the coded stream; the bytes are complete only after this call.
    coder.done();
    file.insert(file.end(), coder.bytes().begin(), coder.bytes().end());
    const auto d = decode_all(file);
    // The result is a success with no points, not an error: a one-byte chunk can't hold a raw
    // 20-byte point, so the first entry already ends the table.
    EXPECT_EQ(std::get<std::uint64_t>(d.passed), 0u);
    EXPECT_TRUE(d.records.empty());
}

// Every extra byte of a point-wise record keeps its own 256-symbol model:
// a record may code at most as many of them as a layered one.
TEST(LazPointwise, BoundsTheModelsOfManyExtraBytes) {
    struct Case {
        std::uint16_t extra;
        bool refused;
    };
    // 4096 is the largest number accepted and 4097 the first refused. 65515 gives 20 + 65515 =
    // 65535, the longest record a 16-bit length can state.
    for (const Case c : {Case{4096, false}, Case{4097, true}, Case{65515, true}}) {
        const std::uint16_t len = static_cast<std::uint16_t>(20 + c.extra);
        const auto payload = enc::laszip_payload(0, c.extra, 50000);
        auto parsed = las::parse_laszip_record(payload, len);
        // The laszip record parses even for the refused sizes; the limit is applied later, by
        // decode_chunk.
        ASSERT_EQ(parsed.index(), 0u) << std::get<std::string>(parsed);
        // The raw first point, then bytes that decode as changes.
        Bytes chunk(len + 16384u, 0);
        for (std::size_t i = len; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(i * 151u + 7u);
        std::uint64_t kept = 0;
        // Two points are the fewest that need the models, since the first is stored raw. The
        // filler isn't a real encoding, so only the number of points is checked and not their
        // contents.
        auto r =
            las::decode_chunk(std::get<las::LazInfo>(parsed), chunk, 0, 2, len, 1,
                              [&kept](std::uint64_t, std::span<const std::uint8_t>) { ++kept; });
        if (c.refused) {
            ASSERT_EQ(r.index(), 1u) << c.extra;
            EXPECT_EQ(std::get<std::string>(r), "too many coded extra bytes in a point record");
            // The refusal must come before the raw first point is handed out, so a caller gets no
            // partial result.
            EXPECT_EQ(kept, 0u);
        } else {
            ASSERT_EQ(r.index(), 0u) << std::get<std::string>(r);
            EXPECT_EQ(kept, 2u);
        }
    }
}

// Without the table, chunks of a fixed size are walked one after another,
// each walk step setting up a whole decoder set: implausibly small chunks
// are not walked (with the table they read as usual).
TEST(LazPointwise, TinyChunksAreNotWalked) {
    const auto records = enc::sample_records(1, 28, 500, 8);
    // 99 and 100 sit on either side of the smallest chunk size that is walked without a table.
    for (const std::uint32_t chunk : {10u, 99u, 100u}) {
        for (auto placement : {enc::TablePlacement::AfterChunks, enc::TablePlacement::Missing}) {
            auto spec = spec_of({1, 0}, chunk);
            spec.table = placement;
            const auto d = decode_all(enc::write_las(spec, records));
            const bool whole = placement == enc::TablePlacement::AfterChunks || chunk >= 100;
            // Refusing to walk isn't reported as an error at this level: passed still holds a
            // count, which is 0.
            EXPECT_EQ(std::get<std::uint64_t>(d.passed), whole ? records.size() : 0u)
                << chunk << " " << int(placement);
            if (whole) {
                EXPECT_EQ(d.records, prefixes(records)) << chunk;
            }
        }
    }
}

// ---- the @loaders.gl/las decoders as the oracle ----

bool have_node_oracle() {
    return std::system("command -v node >/dev/null 2>&1") == 0 &&
           std::filesystem::exists("/opt/orvella-node/node_modules/@loaders.gl/las/dist");
}

// Runs one of the bundled decoders in a node process and returns the raw records it wrote to out,
// end to end. Any non-zero exit gives nullopt, and what the process printed as errors stays in out
// + ".err" for the caller's message.
std::optional<Bytes> oracle_decode(const std::string& which, const std::string& laz,
                                   const std::string& out) {
    const std::string cmd = "NODE_PATH=/opt/orvella-node/node_modules node " ORVELLA_TEST_DATA
                            "/las/laz_oracle.mjs " +
                            which + " " + laz + " " + out + " 2>" + out + ".err";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    const std::string s = orvella::tests::TempDir::read(out);
    return Bytes(s.begin(), s.end());
}

TEST(LazPointwise, LoadersGlDecodersAgree) {
    if (!have_node_oracle()) GTEST_SKIP() << "node or @loaders.gl/las is not installed";
    orvella::tests::TempDir dir;
    for (const auto c : kFormats) {
        for (const std::string which : {"laz-perf", "laz-rs"}) {
            // Neither bundled decoder reads wave packets (laz-rs refuses item
            // type 9); formats 4 and 5 are checked by the round trip alone.
            if (c.format == 4 || c.format == 5) continue;
            // Chunks of 1500 split the 4000 points into 1500, 1500 and 1000, so the other decoders
            // must also get through chunk borders and a shorter last chunk.
            auto spec = spec_of(c, 1500);
            const auto records =
                enc::sample_records(c.format, spec.record_length, 4000, 11u + c.format + c.extra);
            const Bytes file = enc::write_las(spec, records);
            const std::string name = "f" + std::to_string(c.format) + "_" + std::to_string(c.extra);
            const auto path = dir.put(name + ".laz", std::string(file.begin(), file.end()));
            auto got = oracle_decode(which, path.string(), dir.at(name + "." + which + ".bin"));
            ASSERT_TRUE(got.has_value())
                << which << " failed on format " << int(c.format) << ": "
                << orvella::tests::TempDir::read(dir.at(name + "." + which + ".bin.err"));
            // Has to stop the test on a mismatch: the comparison below reads got at i *
            // record_length with no bounds check of its own.
            ASSERT_EQ(got->size(), records.size() * spec.record_length);
            for (std::size_t i = 0; i < records.size(); ++i) {
                ASSERT_TRUE(std::equal(records[i].begin(), records[i].end(),
                                       got->begin() + i * spec.record_length))
                    << which << " format " << int(c.format) << " extra " << c.extra << " point "
                    << i;
            }
            // And our decoder gives the same points.
            EXPECT_EQ(decode_all(file).records, prefixes(records));
        }
    }
}

}  // namespace laz_pointwise_test
