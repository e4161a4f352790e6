// The codec's limits on small hostile inputs: footers and schemas that would
// expand a few bytes into gigabytes, pages that declare more values than
// their bytes hold, and the page-level faults whose sound reading is easy to
// get subtly wrong (flat v2 pages whose row count disagrees, all-null pages
// in delta encodings, decompressed streams with bytes after their end). The
// memory-bound cases run in a forked child under an address-space cap, so a
// reader that allocates from a declared count fails them with its
// out-of-memory text (or dies) instead of the refusal they expect.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <snappy-c.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/codec_internal.hpp"
#include "data/parquet/reader.hpp"
#include "data/parquet/writer.hpp"
#include "memory_cap.hpp"

namespace parquet_codec_limits_test {

namespace pq = orvella::data::parquet;
namespace pd = orvella::data::parquet::detail;
using Bytes = std::vector<std::uint8_t>;

template <class T>
std::string error_of(const std::variant<T, std::string>& v) {
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v)
                                                  : std::string("<no error>");
}

// Runs `body` in a forked child whose address space may grow by `extra`
// bytes; the child writes what `body` returns to a pipe. Returns that text,
// or how the child ended when it did not finish.
std::string in_capped_child(std::uint64_t extra, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::uint64_t cap = orvella::tests::mapped_bytes() + extra;
        const rlimit limit{cap, cap};
        std::string text;
        if (orvella::tests::kMemoryCapAvailable && ::setrlimit(RLIMIT_AS, &limit) != 0) {
            text = "setrlimit failed";
        } else {
            try {
                text = body();
            } catch (const std::exception& e) {
                text = std::string("exception: ") + e.what();
            } catch (...) {
                text = "an unknown exception";
            }
        }
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return "fork failed";
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child died: " + out;
    return out;
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

void put_le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes uleb(std::uint64_t v) {
    Bytes b;
    do {
        std::uint8_t byte = v & 0x7f;
        v >>= 7;
        if (v != 0) byte |= 0x80;
        b.push_back(byte);
    } while (v != 0);
    return b;
}

// "PAR1", `chunk` (the pages of one column), the footer and its tail.
Bytes parquet_file(const Bytes& chunk, pq::FileMetaData md) {
    Bytes file = {'P', 'A', 'R', '1'};
    file.insert(file.end(), chunk.begin(), chunk.end());
    for (auto& rg : md.row_groups) {
        for (auto& c : rg.columns) {
            c.meta_data->data_page_offset = 4;
            c.meta_data->total_compressed_size = static_cast<std::int64_t>(chunk.size());
        }
    }
    const Bytes footer = pq::serialize_file_metadata(md);
    file.insert(file.end(), footer.begin(), footer.end());
    put_le32(file, static_cast<std::uint32_t>(footer.size()));
    file.insert(file.end(), {'P', 'A', 'R', '1'});
    return file;
}

// A file of one column `name` of `type` and `repetition` whose chunk is
// `chunk`, holding `rows` rows and `values` values.
Bytes one_column_file(pq::PhysicalType type, pq::Repetition repetition, const Bytes& chunk,
                      std::int64_t rows, std::int64_t values) {
    pq::FileMetaData md;
    pq::SchemaElement root;
    root.name = "schema";
    root.num_children = 1;
    pq::SchemaElement leaf;
    leaf.name = "v";
    leaf.type = type;
    leaf.repetition = repetition;
    md.schema = {root, leaf};
    md.num_rows = rows;
    pq::RowGroup rg;
    rg.num_rows = rows;
    pq::ColumnChunk c;
    pq::ColumnMetaData m;
    m.type = type;
    m.path_in_schema = {"v"};
    m.codec = pq::Codec::Uncompressed;
    m.num_values = values;
    c.meta_data = m;
    rg.columns.push_back(c);
    md.row_groups = {rg};
    return parquet_file(chunk, md);
}

Bytes page(pq::PageHeader h, const Bytes& body) {
    h.uncompressed_page_size = static_cast<std::int32_t>(body.size());
    h.compressed_page_size = static_cast<std::int32_t>(body.size());
    Bytes b = pq::serialize_page_header(h);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::variant<pq::ColumnValues, std::string> read_all(const Bytes& file,
                                                     std::span<const std::uint8_t> mask = {}) {
    auto f = pq::ParquetFile::open(pq::memory_source(std::make_shared<const Bytes>(file)));
    if (auto* e = std::get_if<std::string>(&f)) return *e;
    return std::get<std::shared_ptr<const pq::ParquetFile>>(f)->read_column(0, 0, mask);
}

// ---- the footer and the schema

// A schema of a chain of `depth` one-child groups with `leaves` leaves
// under the deepest.
std::vector<pq::SchemaElement> deep_schema(int depth, int leaves) {
    std::vector<pq::SchemaElement> s;
    pq::SchemaElement root;
    root.name = "schema";
    root.num_children = 1;
    s.push_back(root);
    for (int i = 0; i < depth; ++i) {
        pq::SchemaElement g;
        g.name = "g";
        g.repetition = pq::Repetition::Optional;
        g.num_children = i + 1 == depth ? leaves : 1;
        s.push_back(g);
    }
    for (int i = 0; i < leaves; ++i) {
        pq::SchemaElement l;
        l.name = "x";
        l.type = pq::PhysicalType::Int32;
        l.repetition = pq::Repetition::Optional;
        s.push_back(l);
    }
    return s;
}

TEST(ParquetLimits, SchemaDepthAndPathNamesAreCapped) {
    const struct {
        const char* what;
        int depth;
        int leaves;
        const char* error;  // null: read
    } cases[] = {
        {"nesting the levels can carry", 40, 4, nullptr},
        {"nesting past the cap", 80, 1, "the schema nests too deeply"},
        {"leaves whose paths hold too many names", 60, 40000, "the schema is too large to read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto schema = deep_schema(c.depth, c.leaves);
        pq::FileMetaData md;
        md.schema = schema;
        const Bytes file = parquet_file({}, md);
        // Each leaf keeps its whole path: under a deep path a few footer
        // bytes per leaf become kilobytes.
        const std::string got = in_capped_child(256 * kMiB, [&] {
            auto f = pq::ParquetFile::open(pq::memory_source(std::make_shared<const Bytes>(file)));
            if (auto* e = std::get_if<std::string>(&f)) return *e;
            const auto& leaves = std::get<std::shared_ptr<const pq::ParquetFile>>(f)->leaves();
            return "read " + std::to_string(leaves.size()) + " " +
                   std::to_string(leaves.back().max_definition_level);
        });
        if (c.error == nullptr) {
            EXPECT_EQ(got, "read " + std::to_string(c.leaves) + " " + std::to_string(c.depth + 1));
        } else {
            EXPECT_EQ(got, c.error);
        }
    }
}

TEST(ParquetLimits, FooterMemoryIsBudgeted) {
    // A list of `n` elements each one byte (an empty struct or column chunk)
    // inside field `field_header` of FileMetaData.
    auto empty_structs = [](std::uint8_t field_header, std::uint64_t n, std::uint8_t element) {
        Bytes b = {field_header, 0xfc};  // the list: 15+ elements of structs
        const Bytes count = uleb(n);
        b.insert(b.end(), count.begin(), count.end());
        b.insert(b.end(), static_cast<std::size_t>(n), element);
        b.push_back(0x00);
        return b;
    };
    // 900,000 empty schema elements: under the count cap, but ~100 times
    // their bytes once parsed.
    const Bytes schema = empty_structs(0x29, 900000, 0x00);
    // One row group of four million empty column chunks.
    Bytes chunks = {0x49, 0x1c, 0x19, 0xfc};
    const Bytes n = uleb(4000000);
    chunks.insert(chunks.end(), n.begin(), n.end());
    chunks.insert(chunks.end(), 4000000, 0x00);
    chunks.insert(chunks.end(), {0x00, 0x00});
    // Over the count cap outright.
    const Bytes many = empty_structs(0x29, 2000000, 0x00);
    const Bytes* footers[] = {&schema, &chunks, &many};
    for (const Bytes* footer : footers) {
        const std::string got =
            in_capped_child(256 * kMiB, [&] { return error_of(pq::parse_file_metadata(*footer)); });
        EXPECT_EQ(got, "the metadata is too large to read");
    }
    // A modest footer of the same shape still parses.
    const Bytes small = empty_structs(0x29, 1000, 0x00);
    auto md = pq::parse_file_metadata(small);
    ASSERT_TRUE(std::holds_alternative<pq::FileMetaData>(md)) << error_of(md);
    EXPECT_EQ(std::get<pq::FileMetaData>(md).schema.size(), 1000u);
}

// ---- pages

pq::PageHeader v1(std::int32_t values, pq::Encoding encoding) {
    pq::PageHeader h;
    h.type = pq::PageType::DataPage;
    pq::DataPageHeader d;
    d.num_values = values;
    d.encoding = encoding;
    h.data_page_header = d;
    return h;
}

TEST(ParquetLimits, DeclaredValueCountsAreCheckedBeforeRoomIsTaken) {
    // A required INT64 page claiming 16 M values over 16 bytes: refused
    // before levels, selections or values are sized from the count (the
    // selections alone would take 32 MB).
    const Bytes chunk = page(v1(1 << 24, pq::Encoding::Plain), Bytes(16, 7));
    const Bytes file =
        one_column_file(pq::PhysicalType::Int64, pq::Repetition::Required, chunk, 1 << 24, 1 << 24);
    const std::string got = in_capped_child(24 * kMiB, [&] { return error_of(read_all(file)); });
    EXPECT_EQ(got, "a page holds fewer values than it declares");
}

TEST(ParquetLimits, EmptyDeltaLengthStringsStayWithinTheirValues) {
    // 16 M empty strings in DELTA_LENGTH_BYTE_ARRAY take a few bytes; their
    // ends (8 bytes each) are the read's own size, with no second copy of
    // the lengths beside them.
    constexpr std::uint32_t kCount = 1u << 24;
    Bytes body;
    for (std::uint64_t v :
         {std::uint64_t{1} << 20, std::uint64_t{1}, std::uint64_t{kCount}, std::uint64_t{0}}) {
        const Bytes b = uleb(v);
        body.insert(body.end(), b.begin(), b.end());
    }
    for (std::uint32_t block = 0; block < kCount / (1u << 20); ++block)
        body.insert(body.end(), {0x00, 0x00});
    const Bytes chunk =
        page(v1(static_cast<std::int32_t>(kCount), pq::Encoding::DeltaLengthByteArray), body);
    const Bytes file = one_column_file(pq::PhysicalType::ByteArray, pq::Repetition::Required, chunk,
                                       kCount, kCount);
    const std::string got = in_capped_child(300 * kMiB, [&] {
        auto r = read_all(file);
        if (auto* e = std::get_if<std::string>(&r)) return *e;
        const auto& v = std::get<pq::ColumnValues>(r);
        return std::to_string(v.value_count()) + " values of " + std::to_string(v.bytes.size()) +
               " bytes, " + std::to_string(v.definition_levels.size()) + " levels";
    });
    EXPECT_EQ(got, std::to_string(kCount) + " values of 0 bytes, 0 levels");
}

TEST(ParquetLimits, FlatV2PagesFollowTheirValueCount) {
    // A required INT32 v2 page of four values whose header says one row:
    // in a flat column every value is a row, so row 2 is read.
    pq::PageHeader h;
    h.type = pq::PageType::DataPageV2;
    pq::DataPageHeaderV2 d;
    d.num_values = 4;
    d.num_rows = 1;
    d.is_compressed = false;
    h.data_page_header_v2 = d;
    Bytes body;
    for (std::uint32_t v : {10u, 11u, 12u, 13u}) put_le32(body, v);
    const Bytes file =
        one_column_file(pq::PhysicalType::Int32, pq::Repetition::Required, page(h, body), 4, 4);
    const Bytes mask = {0, 0, 1, 0};
    auto r = read_all(file, mask);
    ASSERT_TRUE(std::holds_alternative<pq::ColumnValues>(r)) << error_of(r);
    EXPECT_EQ(std::get<pq::ColumnValues>(r).int32s, std::vector<std::int32_t>{12});
}

TEST(ParquetLimits, AllNullPagesNeedNoValueBytesInAnyEncoding) {
    // Three optional slots, all null (an RLE run of three 0 levels), and
    // no value bytes at all.
    Bytes levels = {0x02, 0x00, 0x00, 0x00, 0x06, 0x00};
    for (pq::Encoding e :
         {pq::Encoding::Plain, pq::Encoding::DeltaBinaryPacked, pq::Encoding::DeltaLengthByteArray,
          pq::Encoding::DeltaByteArray, pq::Encoding::RleDictionary}) {
        SCOPED_TRACE(static_cast<int>(e));
        const pq::PhysicalType type = e == pq::Encoding::DeltaBinaryPacked
                                          ? pq::PhysicalType::Int64
                                          : pq::PhysicalType::ByteArray;
        const Bytes file =
            one_column_file(type, pq::Repetition::Optional, page(v1(3, e), levels), 3, 3);
        auto r = read_all(file);
        ASSERT_TRUE(std::holds_alternative<pq::ColumnValues>(r)) << error_of(r);
        const auto& v = std::get<pq::ColumnValues>(r);
        EXPECT_EQ(v.value_count(), 0u);
        EXPECT_EQ(v.definition_levels, (std::vector<std::int16_t>{0, 0, 0}));
    }
}

TEST(ParquetLimits, PackedGroupsCutShortFailInLaterCalls) {
    // An RLE run of three 1s, then a packed run of one group at 3 bits with
    // one byte present (two values). Asked for 3, 2, then 6 values: the
    // last call reaches past the bytes.
    const Bytes b = {0x06, 0x01, 0x03, 0x88};
    pd::RleHybridDecoder d(b, 3);
    std::uint32_t out[8];
    d.get(out, 3);
    d.get(out, 2);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 1u);
    try {
        d.get(out, 6);
        ADD_FAILURE() << "values past the bytes were returned";
    } catch (const pd::DecodeError& e) {
        EXPECT_STREQ(e.what(), "the levels or indexes end early");
    }
}

// ---- decompression

TEST(ParquetLimits, DecompressedStreamsMustEndWithTheirBytes) {
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    const Bytes brotli = {0x0b, 0x02, 0x80, 'h', 'e', 'l', 'l', 'o', 0x03};
    const Bytes gzip = {0x1f, 0x8b, 0x08, 0,    0,    0,   0,   0,   0,   0xff,
                        0x01, 0x05, 0x00, 0xfa, 0xff, 'h', 'e', 'l', 'l', 'o',
                        0x86, 0xa6, 0x10, 0x36, 0x05, 0,   0,   0};
    const Bytes zstd = {0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x05, 0x29,
                        0x00, 0x00, 'h',  'e',  'l',  'l',  'o'};
    // An empty zstd frame (no content, one empty raw block).
    const Bytes zstd_empty = {0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x00, 0x01, 0x00, 0x00};
    // "hel" and "lo" in two frames of unknown size; the second lacks its last
    // block (its only block is not marked last).
    const Bytes zstd_hel = {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x00, 0x19, 0x00, 0x00, 'h', 'e', 'l'};
    const Bytes zstd_lo_open = {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x00, 0x10, 0x00, 0x00, 'l', 'o'};
    const Bytes zstd_lo = {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x00, 0x11, 0x00, 0x00, 'l', 'o'};
    auto plus = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    {
        auto r = pq::decompress(pq::Codec::Brotli, brotli, 5);
        ASSERT_TRUE(std::holds_alternative<Bytes>(r)) << error_of(r);
        EXPECT_EQ(std::get<Bytes>(r), hello);
        EXPECT_NE(error_of(pq::decompress(pq::Codec::Brotli, brotli, 4)), "<no error>");
        EXPECT_NE(error_of(pq::decompress(pq::Codec::Brotli, brotli, 6)), "<no error>");
        EXPECT_EQ(
            error_of(pq::decompress(pq::Codec::Brotli, Bytes(brotli.begin(), brotli.end() - 1), 5)),
            "a Brotli page is malformed");
    }
    // A second, empty zstd frame after the first is still the page.
    auto two = pq::decompress(pq::Codec::Zstd, plus(zstd, zstd_empty), 5);
    ASSERT_TRUE(std::holds_alternative<Bytes>(two)) << error_of(two);
    EXPECT_EQ(std::get<Bytes>(two), hello);
    auto split = pq::decompress(pq::Codec::Zstd, plus(zstd_hel, zstd_lo), 5);
    ASSERT_TRUE(std::holds_alternative<Bytes>(split)) << error_of(split);
    EXPECT_EQ(std::get<Bytes>(split), hello);
    const struct {
        const char* what;
        pq::Codec codec;
        Bytes in;
        const char* error;
    } bad[] = {
        {"zstd whose last frame lacks its last block", pq::Codec::Zstd,
         plus(zstd_hel, zstd_lo_open), "a Zstandard page ends early"},
        {"gzip with trailing bytes", pq::Codec::Gzip, plus(gzip, {0x00, 0x01}),
         "a compressed page has bytes after its end"},
        {"brotli with trailing bytes", pq::Codec::Brotli, plus(brotli, {0x00}),
         "a compressed page has bytes after its end"},
        {"zstd with a trailing frame cut short", pq::Codec::Zstd,
         plus(zstd, Bytes(zstd_empty.begin(), zstd_empty.end() - 2)),
         "a Zstandard page ends early"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(pq::decompress(c.codec, c.in, 5)), c.error);
    }
}

TEST(ParquetLimits, PagesOfAnotherSizeThanDeclaredSaySo) {
    // Pages compressed by each codec's own library, read back with the size
    // they have, one byte less and one byte more declared.
    Bytes text;
    for (int i = 0; text.size() < 5000; ++i) {
        const std::string piece = "row " + std::to_string(i * 7919 % 1000) + "; ";
        text.insert(text.end(), piece.begin(), piece.end());
    }
    const std::uint64_t n = text.size();
    const auto gzip = [&] {
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
        Bytes out(deflateBound(&z, n) + 32);
        z.next_in = const_cast<Bytef*>(text.data());
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    const auto zstd = [&] {
        Bytes out(ZSTD_compressBound(n));
        out.resize(ZSTD_compress(out.data(), out.size(), text.data(), n, 3));
        return out;
    };
    const auto brotli = [&] {
        std::size_t size = BrotliEncoderMaxCompressedSize(n);
        Bytes out(size);
        EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                          BROTLI_MODE_GENERIC, n, text.data(), &size, out.data()));
        out.resize(size);
        return out;
    };
    const auto snappy = [&] {
        std::size_t size = snappy_max_compressed_length(n);
        Bytes out(size);
        EXPECT_EQ(snappy_compress(reinterpret_cast<const char*>(text.data()), n,
                                  reinterpret_cast<char*>(out.data()), &size),
                  SNAPPY_OK);
        out.resize(size);
        return out;
    };
    const auto lz4 = [&] {
        Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n))));
        out.resize(static_cast<std::size_t>(LZ4_compress_default(
            reinterpret_cast<const char*>(text.data()), reinterpret_cast<char*>(out.data()),
            static_cast<int>(n), static_cast<int>(out.size()))));
        return out;
    };
    const struct {
        const char* name;  // as the messages name the codec
        pq::Codec codec;
        Bytes page;
    } cases[] = {
        {"gzip", pq::Codec::Gzip, gzip()},       {"Zstandard", pq::Codec::Zstd, zstd()},
        {"Brotli", pq::Codec::Brotli, brotli()}, {"Snappy", pq::Codec::Snappy, snappy()},
        {"LZ4", pq::Codec::Lz4Raw, lz4()},       {"LZ4", pq::Codec::Lz4, lz4()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.page.empty());
        auto whole = pq::decompress(c.codec, c.page, n);
        ASSERT_TRUE(std::holds_alternative<Bytes>(whole)) << error_of(whole);
        EXPECT_EQ(std::get<Bytes>(whole), text);
        EXPECT_EQ(error_of(pq::decompress(c.codec, c.page, n - 1)),
                  std::string("a ") + c.name + " page inflates past its declared size of " +
                      std::to_string(n - 1) + " bytes");
        EXPECT_EQ(error_of(pq::decompress(c.codec, c.page, n + 1)),
                  std::string("a ") + c.name + " page inflates to " + std::to_string(n) +
                      " bytes, short of its declared size of " + std::to_string(n + 1) + " bytes");
    }
}

TEST(ParquetLimits, SnappyLengthsBeyondTheirBytesTakeNoRoom) {
    // A Snappy stream declaring 200 MB over six bytes: refused by the ratio
    // check with its own text, not by running out of room for 200 MB.
    constexpr std::uint64_t kDeclared = 200'000'000;
    Bytes in = uleb(kDeclared);
    in.insert(in.end(), {0x00, 0x00});
    const std::string got = in_capped_child(
        64 * kMiB, [&] { return error_of(pq::decompress(pq::Codec::Snappy, in, kDeclared)); });
    EXPECT_EQ(got, "a Snappy page is malformed");
    EXPECT_EQ(error_of(pq::decompress(pq::Codec::Snappy, in, pq::kMaxPageBytes + 1)),
              "a page too large to read");
}

}  // namespace parquet_codec_limits_test
