// The record readers: records offered by position become features with
// their rows, skipped and counted when they cannot be read, dropped without
// a count when their row is deleted; the chunk sink keeps chunks within the
// budget.
#include "data/shp/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data/shp/dbf.hpp"
#include "data/shp/shp_set_builder.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace shp_records_test {

using namespace orvella;
namespace sets = orvella::tests::shp_sets;
using data::shp::RecordChunkSink;
using data::shp::RecordListSink;
using data::shp::RecordReader;

// Where each record's content starts in a .shp written by the builder.
std::vector<std::uint32_t> content_offsets(const std::vector<sets::Bytes>& contents) {
    std::vector<std::uint32_t> out;
    std::uint32_t pos = 100;
    for (const auto& c : contents) {
        out.push_back(pos + 8);
        pos += 8 + static_cast<std::uint32_t>(c.size());
    }
    return out;
}

// A set on disk opened for one walk: its layout, files and reader.
struct OpenSet {
    tests::TempDir dir;
    std::vector<sets::Bytes> contents;
    std::vector<std::uint32_t> offsets;
    data::dbf::DbfLayout layout;
    std::optional<data::shp::RecordFiles> files;
    data::shp::ShpEncoding encoding;
    data::source_crs::SourceCrs crs;
    std::optional<RecordReader> reader;

    OpenSet(std::vector<sets::Bytes> records, const std::vector<sets::Row>& rows,
            data::source_crs::SourceCrs system = {})
        : contents(std::move(records)), offsets(content_offsets(contents)), crs(std::move(system)) {
        const auto shp = sets::write_set(dir.dir, "s", sets::shp_files({}, contents),
                                         sets::dbf_bytes({{"name", 'C', 8}}, rows));
        auto read = data::dbf::read_layout(dir.dir / "s.dbf");
        EXPECT_TRUE(read);
        if (read) layout = *read;
        auto opened = data::shp::RecordFiles::open(shp, dir.dir / "s.dbf");
        EXPECT_TRUE(opened);
        if (opened) files.emplace(std::move(*opened));
        reader.emplace(*files, layout, encoding, crs);
    }
    std::uint32_t len(std::uint32_t id) const {
        return static_cast<std::uint32_t>(contents[id].size());
    }
};

std::string text_of(const data::Feature& f) {
    const std::string* t = f.attrs.at(0).as_text();
    return t ? *t : std::string("<null>");
}

TEST(ShpRecords, RecordsBecomeFeaturesOrAreSkipped) {
    sets::Bytes multipatch(40, 0);
    multipatch[0] = 31;
    OpenSet set(
        {sets::point(1, 2), sets::null_shape(), sets::point(3, 4), multipatch, sets::point(5, 6)},
        {{{"a"}}, {{"b"}}, {{"c"}, true}, {{"d"}}});
    RecordListSink sink(*set.reader);
    for (std::uint32_t id = 0; id < 5; ++id)
        EXPECT_FALSE(sink.push(id, set.offsets[id], set.len(id)));
    // Bytes past the end of the .shp cannot be read. A length past it (a
    // damaged index row) is refused before any room is taken for it.
    EXPECT_FALSE(sink.push(5, 100000, 20));
    {
        tests::ScopedAddressCap cap(std::uint64_t{1} << 30);
        std::optional<data::DataError> error;
        EXPECT_NO_THROW(error = sink.push(5, 100, 0xFFFFFFF0u));
        EXPECT_FALSE(error);
    }

    const auto& f = sink.features();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].id, 1u);
    EXPECT_EQ(f[0].geometry, geom::Geometry::point(1, 2));
    EXPECT_EQ(text_of(f[0]), "a");
    // A null shape with a readable row: a feature without geometry.
    EXPECT_EQ(f[1].id, 2u);
    EXPECT_FALSE(f[1].geometry);
    EXPECT_EQ(text_of(f[1]), "b");
    // Past the table's last row every value is Null.
    EXPECT_EQ(f[2].id, 5u);
    EXPECT_EQ(text_of(f[2]), "<null>");
    // The deleted row is not counted; the MultiPatch and the unreadable bytes are.
    EXPECT_EQ(sink.skipped(), 3u);
}

TEST(ShpRecords, IdsFollowTheRecordPositionWhateverTheSampling) {
    std::vector<sets::Bytes> points;
    std::vector<sets::Row> rows;
    for (int i = 0; i < 9; ++i) {
        points.push_back(sets::point(i, i));
        rows.push_back({{"r" + std::to_string(i)}});
    }
    OpenSet set(points, rows);
    RecordListSink sink(*set.reader);
    for (std::uint32_t id : {0u, 3u, 6u}) EXPECT_FALSE(sink.push(id, set.offsets[id], set.len(id)));
    std::vector<std::uint64_t> ids;
    std::vector<std::string> names;
    for (const auto& f : sink.features()) {
        ids.push_back(f.id);
        names.push_back(text_of(f));
    }
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 4, 7}));
    EXPECT_EQ(names, (std::vector<std::string>{"r0", "r3", "r6"}));
}

TEST(ShpRecords, OnlyConvertedCoordinatesAreTestedForBeingFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<sets::Bytes> records = {sets::point(0, 0), sets::point(nan, 0)};
    const std::vector<sets::Row> rows = {{{"a"}}, {{"b"}}};
    struct Case {
        const char* what;
        data::source_crs::SourceCrs crs;
        std::size_t features;
        std::uint64_t skipped;
    };
    const Case cases[] = {
        {"longitude/latitude: nothing converted", {}, 2, 0},
        {"Web Mercator: the NaN point does not convert",
         {data::Crs::web_mercator(), data::CrsTransform::web_mercator()},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenSet set(records, rows, c.crs);
        RecordListSink sink(*set.reader);
        for (std::uint32_t id = 0; id < 2; ++id)
            EXPECT_FALSE(sink.push(id, set.offsets[id], set.len(id)));
        EXPECT_EQ(sink.features().size(), c.features);
        EXPECT_EQ(sink.skipped(), c.skipped);
        ASSERT_FALSE(sink.features().empty());
        EXPECT_EQ(sink.features()[0].geometry, geom::Geometry::point(0, 0));
    }
}

// A feature without values whose estimated size is 64 + 16 per point.
data::Feature sized_feature(std::uint64_t id, std::size_t points) {
    std::vector<geom::Coord> coords(points, geom::Coord{1, 1});
    coords.shrink_to_fit();
    return data::Feature{id, geom::Geometry(geom::MultiPoint{std::move(coords)}), {}};
}

TEST(ShpRecords, ChunksKeepWithinTheBudget) {
    ASSERT_EQ(data::feature_heap_size(sized_feature(1, 21)), 336u);
    struct Case {
        const char* what;
        std::uint64_t budget;
        std::size_t points;  // per feature
        std::size_t features;
        std::vector<std::size_t> handed_before_finish;  // chunk lengths
        std::uint64_t bytes_before_finish;
        std::vector<std::size_t> handed_after_finish;
    };
    const Case cases[] = {
        // 400 bytes each: two fit in 1,000; the third (1,200) sends them on.
        {"budget 1,000, features of 400", 1000, 21, 3, {2}, 400, {2, 1}},
        {"exactly at the budget", 800, 21, 4, {2}, 800, {2, 2}},
        // Each feature over the budget travels alone; nothing is kept back.
        {"budget below every feature", 100, 21, 3, {1, 1, 1}, 0, {1, 1, 1}},
    };
    OpenSet set({sets::point(0, 0)}, {{{"a"}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::size_t> handed;
        std::vector<std::uint64_t> ids;
        const data::ChunkCallback consumer =
            [&](std::vector<data::Feature>&& chunk) -> std::optional<data::DataError> {
            EXPECT_EQ(chunk.capacity(), chunk.size());
            handed.push_back(chunk.size());
            for (const auto& f : chunk) ids.push_back(f.id);
            return std::nullopt;
        };
        RecordChunkSink sink(*set.reader, c.budget, consumer);
        for (std::size_t i = 0; i < c.features; ++i)
            EXPECT_FALSE(sink.take(sized_feature(i + 1, c.points)));
        EXPECT_EQ(handed, c.handed_before_finish);
        EXPECT_EQ(sink.chunk_bytes(), c.bytes_before_finish);
        EXPECT_FALSE(sink.finish());
        EXPECT_EQ(handed, c.handed_after_finish);
        std::vector<std::uint64_t> in_order;
        for (std::size_t i = 0; i < c.features; ++i) in_order.push_back(i + 1);
        EXPECT_EQ(ids, in_order);
    }
}

TEST(ShpRecords, ConsumerErrorStopsTheWalk) {
    OpenSet set({sets::point(0, 0), sets::point(1, 1), sets::point(2, 2)},
                {{{"a"}}, {{"b"}}, {{"c"}}});
    int calls = 0;
    const data::ChunkCallback consumer =
        [&](std::vector<data::Feature>&&) -> std::optional<data::DataError> {
        ++calls;
        return data::DataError::message("stop");
    };
    // A budget of one byte: every feature goes on its own, and the first
    // hand-over fails.
    RecordChunkSink sink(*set.reader, 1, consumer);
    auto e = sink.push(0, set.offsets[0], set.len(0));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->to_text(), "stop");
    EXPECT_EQ(calls, 1);
    // Nothing is left over for the last hand-over.
    EXPECT_FALSE(sink.finish());
    EXPECT_EQ(calls, 1);
}

}  // namespace shp_records_test
