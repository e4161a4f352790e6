// GeoParquet files shaped by hand: a repeated "geometry" leaf (never taken
// as the geometry column), a per-row covering test over millions of null rows
// under a memory cap, the layer kind found by a probe on a remote file, a
// chunk whose dictionary offset is written as 0, and an inverted query box
// over a group without statistics.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/reader.hpp"
#include "data/parquet/source.hpp"
#include "data/parquet/writer.hpp"
#include "data/remote/file_fetcher.hpp"
#include "data/remote/remote.hpp"
#include "data/remote/remote_testing.hpp"
#include "geom/wkb.hpp"
#include "memory_cap.hpp"

namespace geoparquet_hostile_test {

using namespace orvella;
using namespace orvella::data;
using namespace orvella::data::parquet;
using SourcePtr = std::shared_ptr<GeoParquetSource>;
using Bytes = std::vector<std::uint8_t>;

void varint(Bytes& o, std::uint64_t v) {
    while (v >= 0x80) {
        o.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    o.push_back(static_cast<std::uint8_t>(v));
}

// One RLE run of a 1-bit level.
void level_run(Bytes& o, std::uint64_t n, std::uint8_t value) {
    varint(o, n << 1);
    o.push_back(value);
}

// Levels of a v1 data page: their byte length first.
void with_length(Bytes& page, const Bytes& levels) {
    const auto n = static_cast<std::uint32_t>(levels.size());
    for (int i = 0; i < 4; ++i) page.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    page.insert(page.end(), levels.begin(), levels.end());
}

void put_u32(Bytes& o, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// Appends one uncompressed PLAIN data page as a whole column chunk.
ColumnMetaData add_chunk(Bytes& file, const Bytes& body, std::int32_t values, PhysicalType type,
                         std::vector<std::string> path) {
    PageHeader h;
    h.type = PageType::DataPage;
    h.uncompressed_page_size = static_cast<std::int32_t>(body.size());
    h.compressed_page_size = static_cast<std::int32_t>(body.size());
    DataPageHeader d;
    d.num_values = values;
    h.data_page_header = d;
    const Bytes head = serialize_page_header(h);
    ColumnMetaData md;
    md.type = type;
    md.encodings = {Encoding::Plain, Encoding::Rle};
    md.path_in_schema = std::move(path);
    md.data_page_offset = static_cast<std::int64_t>(file.size());
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), body.begin(), body.end());
    md.total_compressed_size = static_cast<std::int64_t>(head.size() + body.size());
    md.total_uncompressed_size = md.total_compressed_size;
    md.num_values = values;
    return md;
}

void finish(Bytes& file, const FileMetaData& meta) {
    const Bytes foot = serialize_file_metadata(meta);
    file.insert(file.end(), foot.begin(), foot.end());
    put_u32(file, static_cast<std::uint32_t>(foot.size()));
    for (char c : std::string("PAR1")) file.push_back(static_cast<std::uint8_t>(c));
}

// One row whose "geometry" is a repeated binary leaf of `slots` points, and
// a list column "emb" of one empty list.
Bytes repeated_geometry_file(std::size_t slots) {
    Bytes file{'P', 'A', 'R', '1'};
    Bytes page, lv;
    level_run(lv, 1, 0);
    level_run(lv, slots - 1, 1);
    with_length(page, lv);
    lv.clear();
    level_run(lv, slots, 1);
    with_length(page, lv);
    const Bytes wkb = *geom::wkb::write_geometry(geom::Geometry::point(1, 1));
    for (std::size_t i = 0; i < slots; ++i) {
        put_u32(page, static_cast<std::uint32_t>(wkb.size()));
        page.insert(page.end(), wkb.begin(), wkb.end());
    }
    const ColumnMetaData g = add_chunk(file, page, static_cast<std::int32_t>(slots),
                                       PhysicalType::ByteArray, {"geometry"});
    page.clear();
    lv.clear();
    level_run(lv, 1, 0);
    with_length(page, lv);
    lv.clear();
    level_run(lv, 1, 0);
    with_length(page, lv);
    const ColumnMetaData e = add_chunk(file, page, 1, PhysicalType::Float, {"emb", "element"});
    FileMetaData m;
    m.num_rows = 1;
    SchemaElement root;
    root.name = "schema";
    root.num_children = 2;
    SchemaElement ge;
    ge.name = "geometry";
    ge.type = PhysicalType::ByteArray;
    ge.repetition = Repetition::Repeated;
    SchemaElement eg;
    eg.name = "emb";
    eg.repetition = Repetition::Optional;
    eg.num_children = 1;
    SchemaElement el;
    el.name = "element";
    el.type = PhysicalType::Float;
    el.repetition = Repetition::Repeated;
    m.schema = {root, ge, eg, el};
    RowGroup rg;
    rg.num_rows = 1;
    ColumnChunk c1, c2;
    c1.meta_data = g;
    c2.meta_data = e;
    rg.columns = {c1, c2};
    m.row_groups.push_back(rg);
    finish(file, m);
    return file;
}

// The same file with its footer changed by `edit`.
Bytes with_footer(const Bytes& file, const std::function<void(FileMetaData&)>& edit) {
    const std::size_t n = file.size();
    const std::uint32_t len = static_cast<std::uint32_t>(file[n - 8]) |
                              (static_cast<std::uint32_t>(file[n - 7]) << 8) |
                              (static_cast<std::uint32_t>(file[n - 6]) << 16) |
                              (static_cast<std::uint32_t>(file[n - 5]) << 24);
    auto parsed =
        parse_file_metadata(std::span<const std::uint8_t>(file.data() + n - 8 - len, len));
    EXPECT_EQ(parsed.index(), 0u);
    FileMetaData meta = std::get<0>(std::move(parsed));
    edit(meta);
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n - 8 - len));
    finish(out, meta);
    return out;
}

std::shared_ptr<RemoteFile> cached_remote(const Bytes& file, const std::string& url) {
    auto rf = std::make_shared<RemoteFile>(url);
    rf->store_tail(file.size() + 100, file);
    rf->store(0, file.size() + 100, file);
    return rf;
}

TEST(GeoParquetHostile, RepeatedGeometryLeafIsNeverTheGeometryColumn) {
    // Far more slots than rows: read as rows, they would index past the
    // group's row masks.
    const Bytes file = repeated_geometry_file(5000);
    auto rf = cached_remote(file, "https://example.test/repeated.parquet");
    auto r = read_point_vectors(rf, geom::Extent{0, 0, 2, 2}, "emb", 10, 1000000000);
    ASSERT_TRUE(std::holds_alternative<DataError>(r));
    EXPECT_EQ(std::get<DataError>(r).to_text(), "GeoParquet: no geometry column");

    auto opened = ParquetFile::open(memory_source(std::make_shared<const Bytes>(file)));
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    const ParquetFile& pq = *std::get<0>(opened);
    auto g = read_geometry_column(pq, 0, 0, {}, 1);
    ASSERT_TRUE(std::holds_alternative<DataError>(g));
    EXPECT_EQ(std::get<DataError>(g).to_text(), "GeoParquet: the geometry column is repeated");

    // Nor does the layer take it.
    auto local = open_local(std::make_shared<const Bytes>(file), "repeated");
    EXPECT_TRUE(std::holds_alternative<DataError>(local));
}

TEST(GeoParquetHostile, PointVectorsRefuseGeometryTooLargeToReadInPlace) {
    // The declared chunk size alone decides, before any byte of it is read.
    const Bytes file = with_footer(repeated_geometry_file(2), [](FileMetaData& m) {
        m.schema[1].repetition = Repetition::Optional;
        m.row_groups[0].columns[0].meta_data->total_compressed_size = std::int64_t{300} << 20;
    });
    auto rf = cached_remote(file, "https://example.test/large.parquet");
    auto r = read_point_vectors(rf, geom::Extent{0, 0, 2, 2}, "emb", 10, 1000);
    ASSERT_TRUE(std::holds_alternative<DataError>(r));
    EXPECT_EQ(std::get<DataError>(r).to_text(),
              "GeoParquet: its geometry is too large to read in place");
}

// A file of `rows` rows in one group: an optional geometry and a bbox struct
// of four optional doubles, both written by `fill` (geometry bytes or none,
// and the box or none per row).
struct RowSpec {
    std::optional<geom::Geometry> geometry;
    std::optional<std::array<double, 4>> box;
};

Bytes covered_file(std::size_t rows, const std::function<RowSpec(std::size_t)>& fill) {
    std::vector<SchemaElement> schema;
    SchemaElement root;
    root.name = "schema";
    root.num_children = 2;
    schema.push_back(root);
    SchemaElement g;
    g.name = "geometry";
    g.type = PhysicalType::ByteArray;
    g.repetition = Repetition::Optional;
    schema.push_back(g);
    SchemaElement b;
    b.name = "bbox";
    b.repetition = Repetition::Required;
    b.num_children = 4;
    schema.push_back(b);
    for (const char* n : {"xmin", "ymin", "xmax", "ymax"}) {
        SchemaElement e;
        e.name = n;
        e.type = PhysicalType::Double;
        e.repetition = Repetition::Optional;
        schema.push_back(e);
    }
    auto w = FileWriter::create(schema, WriterSettings{});
    EXPECT_EQ(w.index(), 0u);
    FileWriter& fw = std::get<FileWriter>(w);
    std::vector<std::uint8_t> gdef(rows, 0), bdef(rows, 0);
    Bytes gbytes;
    std::vector<std::uint64_t> gends;
    std::vector<double> cols[4];
    for (std::size_t r = 0; r < rows; ++r) {
        const RowSpec s = fill(r);
        if (s.geometry) {
            const Bytes wkb = *geom::wkb::write_geometry(*s.geometry);
            gbytes.insert(gbytes.end(), wkb.begin(), wkb.end());
            gends.push_back(gbytes.size());
            gdef[r] = 1;
        }
        if (s.box) {
            for (int i = 0; i < 4; ++i) cols[i].push_back((*s.box)[i]);
            bdef[r] = 1;
        }
    }
    EXPECT_FALSE(fw.start_row_group(static_cast<std::int64_t>(rows)));
    ColumnBatch gb;
    gb.defined = gdef;
    gb.bytes = gbytes;
    gb.ends = gends;
    EXPECT_FALSE(fw.write_column(gb));
    for (int i = 0; i < 4; ++i) {
        ColumnBatch cb;
        cb.defined = bdef;
        cb.doubles = cols[i];
        EXPECT_FALSE(fw.write_column(cb));
    }
    EXPECT_FALSE(fw.end_row_group());
    auto done = fw.finish();
    EXPECT_EQ(done.index(), 0u);
    return std::get<0>(std::move(done));
}

TEST(GeoParquetHostile, CoveringRowTestOfManyNullRowsStaysSmall) {
    if (!orvella::tests::kMemoryCapAvailable)
        GTEST_SKIP() << "address-space caps do not work under sanitizers";
    // 4M rows without geometry or box: a few hundred bytes of file whose row
    // test once held four columns of optional numbers (over 80 bytes a row).
    constexpr std::size_t kRows = std::size_t{1} << 22;
    const Bytes file = covered_file(kRows, [](std::size_t) { return RowSpec{}; });
    ASSERT_LT(file.size(), 4096u);
    auto bytes = std::make_shared<const Bytes>(file);
    auto opened = open_local(bytes, "nulls");
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened).to_text();
    const SourcePtr s = std::get<0>(opened);
    ASSERT_TRUE(s->schema().has_covering);
    // The query runs in a child under an address-space cap of 128 MiB more
    // than it has mapped (the row test needs about 11 bytes a row).
    const std::uint64_t cap = orvella::tests::mapped_bytes() + (std::uint64_t{128} << 20);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit lim{cap, cap};
        setrlimit(RLIMIT_AS, &lim);
        int code = 3;
        try {
            auto r = s->query(FeatureQuery{geom::Extent{0, 0, 1, 1}, 100});
            if (auto* q = std::get_if<FeatureQueryResult>(&r)) {
                code = q->features.empty() && q->estimated_total == kRows ? 0 : 1;
            } else {
                code = 2;
            }
        } catch (...) {
            code = 4;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the query was killed (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: wrong answer, 2: an error, 4: an exception (out of memory)";
}

// 200 points along x (x = r / 10, y = 0.5), row 0 without a geometry; each
// box is the point's.
RowSpec point_row(std::size_t r) {
    if (r == 0) return RowSpec{};
    const double x = static_cast<double>(r) / 10;
    return RowSpec{geom::Geometry::point(x, 0.5), std::array<double, 4>{x, 0.5, x, 0.5}};
}

std::vector<std::uint64_t> ids_of(const FeatureQueryResult& r) {
    std::vector<std::uint64_t> ids;
    for (const Feature& f : r.features) ids.push_back(f.id);
    return ids;
}

TEST(GeoParquetHostile, UndeclaredKindIsProbedOnARemoteFileAndPastAFirstNullRow) {
    const Bytes file = covered_file(200, point_row);
    // Locally: the first row has no geometry, the sample finds a point.
    auto local = open_local(std::make_shared<const Bytes>(file), "probe");
    ASSERT_EQ(local.index(), 0u) << std::get<1>(local).to_text();
    EXPECT_TRUE(std::get<0>(local)->schema().needs_probe);
    EXPECT_EQ(std::get<0>(local)->info().geometry_type, geom::GeometryType::Point);

    // By address: the probe's bytes are not there on the first attempt; the
    // open waits for them rather than settling on a table.
    orvella::tests::FileFetcher fetcher(file);
    orvella::tests::FetcherScope installed(fetcher.fetcher());
    auto rf = std::make_shared<RemoteFile>("https://example.test/probe.parquet");
    auto opened = orvella::tests::run_remote_read<SourcePtr>(rf, [rf]() -> RemoteResult<SourcePtr> {
        auto r = open_remote(rf, "probe");
        if (auto* e = std::get_if<DataError>(&r)) return *e;
        return std::get<0>(r);
    });
    ASSERT_EQ(opened.index(), 0u) << orvella::tests::remote_error_text(opened);
    EXPECT_EQ(std::get<0>(opened)->info().geometry_type, geom::GeometryType::Point);
    fetcher.join();
}

TEST(GeoParquetHostile, RemoteChunksWithDictionaryOffsetZeroReadTheirDataPages) {
    // Some writers put 0 in the dictionary offset to mean "none".
    const Bytes file = with_footer(covered_file(200, point_row), [](FileMetaData& m) {
        for (RowGroup& g : m.row_groups) {
            for (ColumnChunk& c : g.columns) c.meta_data->dictionary_page_offset = 0;
        }
        m.key_value_metadata.push_back(
            KeyValue{"geo", std::string(R"({"version":"1.1.0","primary_column":"geometry",)"
                                        R"("columns":{"geometry":{"encoding":"WKB",)"
                                        R"("geometry_types":["Point"]}}})")});
    });
    auto local = open_local(std::make_shared<const Bytes>(file), "zero");
    ASSERT_EQ(local.index(), 0u) << std::get<1>(local).to_text();
    const geom::Extent box{2, 0, 5, 1};
    auto want = std::get<0>(local)->query(FeatureQuery{box, 1000});
    ASSERT_EQ(want.index(), 0u);
    ASSERT_EQ(std::get<0>(want).features.size(), 31u);

    orvella::tests::FileFetcher fetcher(file);
    orvella::tests::FetcherScope installed(fetcher.fetcher());
    auto rf = std::make_shared<RemoteFile>("https://example.test/zero.parquet");
    auto opened = orvella::tests::run_remote_read<SourcePtr>(rf, [rf]() -> RemoteResult<SourcePtr> {
        auto r = open_remote(rf, "zero");
        if (auto* e = std::get_if<DataError>(&r)) return *e;
        return std::get<0>(r);
    });
    ASSERT_EQ(opened.index(), 0u) << orvella::tests::remote_error_text(opened);
    const SourcePtr s = std::get<0>(opened);
    auto got = orvella::tests::run_remote_read<FeatureQueryResult>(rf, [s, box]() {
        return s->query(FeatureQuery{box, 1000});
    });
    ASSERT_EQ(got.index(), 0u) << orvella::tests::remote_error_text(got);
    EXPECT_EQ(ids_of(std::get<0>(got)), ids_of(std::get<0>(want)));
    // No range starts at the file's magic: every chunk is asked for from its
    // data page on.
    for (const ByteRequest& r : fetcher.requests()) {
        if (r.kind == ByteRequest::Kind::Range) {
            EXPECT_GT(r.first, 0u);
        }
    }
    fetcher.join();
}

TEST(GeoParquetHostile, InvertedBoxSelectsNoRowsInTheRowTest) {
    // Row boxes [x - 2, x + 2] wide; the group's statistics removed, so its
    // rows are tested one by one.
    const Bytes file =
        with_footer(covered_file(200,
                                 [](std::size_t r) {
                                     const double x = static_cast<double>(r) / 10;
                                     return RowSpec{geom::Geometry::point(x, 0.5),
                                                    std::array<double, 4>{x - 2, 0, x + 2, 1}};
                                 }),
                    [](FileMetaData& m) {
                        for (RowGroup& g : m.row_groups) {
                            for (ColumnChunk& c : g.columns) c.meta_data->statistics.reset();
                        }
                    });
    auto local = open_local(std::make_shared<const Bytes>(file), "inverted");
    ASSERT_EQ(local.index(), 0u) << std::get<1>(local).to_text();
    // min_x 5 > max_x 4: row boxes from [3, 7] on straddle the gap.
    auto r = std::get<0>(local)->query(FeatureQuery{geom::Extent{5, 0, 4, 1}, 1000});
    ASSERT_EQ(r.index(), 0u) << std::get<1>(r).to_text();
    EXPECT_TRUE(std::get<0>(r).features.empty());
    EXPECT_EQ(std::get<0>(r).estimated_total, 0u);
    // The proper box finds the rows whose box meets it.
    auto proper = std::get<0>(local)->query(FeatureQuery{geom::Extent{4, 0, 5, 1}, 1000});
    ASSERT_EQ(proper.index(), 0u);
    EXPECT_EQ(std::get<0>(proper).estimated_total,
              51u);  // x - 2 <= 5 and x + 2 >= 4: rows 20 to 70
}

}  // namespace geoparquet_hostile_test
