// GeoParquet read by web address: the footer and the needed column chunks
// come by byte ranges through the fetch hook, a read answers "waiting for the
// file's bytes" until they are cached, and the answers equal those of the
// same file read on disk. Also the point-vector read of a list column.
#include <gtest/gtest.h>

#include <memory>
#include <variant>

#include "data/parquet/geoparquet_testing.hpp"
#include "data/parquet/source.hpp"
#include "data/remote/file_fetcher.hpp"
#include "data/remote/remote.hpp"
#include "data/remote/remote_testing.hpp"

namespace geoparquet_remote_test {

using namespace orvella;
using namespace orvella::data;
using namespace orvella::data::parquet;
using nlohmann::json;
namespace gp = orvella::tests::geoparquet;
using SourcePtr = std::shared_ptr<GeoParquetSource>;

std::string text_of(const DataError& e) {
    return e.to_text();
}

// Opens the file under the test driver. The closure holds the file by value and keeps no state
// between runs, so it can be started again from the beginning.
RemoteResult<SourcePtr> open_through_driver(const std::shared_ptr<RemoteFile>& file) {
    return orvella::tests::run_remote_read<SourcePtr>(file, [file]() -> RemoteResult<SourcePtr> {
        auto r = open_remote(file, "remote");
        // open_remote returns a variant of its own, so the error or the source is taken out and
        // wrapped again. In the result, index 0 is the value and index 1 the error, which the
        // tests below rely on.
        if (auto* e = std::get_if<DataError>(&r)) return *e;
        return std::get<0>(r);
    });
}

// The source and the query are copied into the closure, so a repeated run asks exactly the same
// question.
RemoteResult<FeatureQueryResult> query_through_driver(const std::shared_ptr<RemoteFile>& file,
                                                      const SourcePtr& s, FeatureQuery q) {
    return orvella::tests::run_remote_read<FeatureQueryResult>(file,
                                                               [s, q]() { return s->query(q); });
}

// Keeps the order of the features, so a comparison with brute_force_ids also demands ascending
// file order.
std::vector<std::uint64_t> ids_of(const FeatureQueryResult& r) {
    std::vector<std::uint64_t> ids;
    for (const Feature& f : r.features) ids.push_back(f.id);
    return ids;
}

TEST(GeoParquetRemote, QueriesEqualTheLocalReadAfterWaiting) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    orvella::tests::TempDir dir;
    std::string why;
    auto path = gp::make_file(dir, "covered.parquet", gp::mixed_spec(true, true), why);
    ASSERT_TRUE(path) << why;
    const auto rows = gp::read_rows(*path);
    // read_rows returns nothing when the peer fails; without this check the expected ids would be
    // empty too.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(gp::kRows));

    // The fetcher serves the bytes of the file made above, and it is installed before the first
    // open so that the address is answered from memory.
    orvella::tests::FileFetcher fetcher(gp::file_bytes(*path));
    orvella::tests::FetcherScope installed(fetcher.fetcher());
    auto file = std::make_shared<RemoteFile>("https://example.test/data/covered.parquet");

    // Nothing cached yet: the open waits.
    auto first = open_remote(file, "remote");
    ASSERT_TRUE(std::holds_alternative<DataError>(first));
    EXPECT_EQ(text_of(std::get<DataError>(first)), "waiting for the file's bytes");

    auto opened = open_through_driver(file);
    ASSERT_EQ(opened.index(), 0u) << orvella::tests::remote_error_text(opened);
    const SourcePtr s = std::get<0>(opened);
    EXPECT_EQ(s->remote_file(), file);
    EXPECT_TRUE(s->info().has_index);
    // The count is that of the rows, including those with a null or unreadable geometry.
    EXPECT_EQ(s->info().feature_count, std::optional<std::uint64_t>(gp::kRows));
    // The footer came as one tail read.
    const auto requests = fetcher.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().kind, ByteRequest::Kind::Tail);

    // The edges x = 10 and x = 20 of the first box fall on the points of rows 100 and 200, so ids
    // 101 and 201 test that touching counts. The second box meets nothing, and the third takes in
    // every readable geometry.
    const std::vector<geom::Extent> boxes = {{10, 0, 20, 25}, {-5, -5, -1, -1}, {0, 0, 200, 100}};
    for (const geom::Extent& box : boxes) {
        // The limit is far above the 1000 rows, so no group is thinned out and the ids can be
        // compared in full.
        auto got = query_through_driver(file, s, FeatureQuery{box, 100000});
        ASSERT_EQ(got.index(), 0u) << orvella::tests::remote_error_text(got);
        EXPECT_EQ(ids_of(std::get<0>(got)), gp::brute_force_ids(rows, box));
        // Asked again, the cached bytes answer at once.
        auto again = s->query(FeatureQuery{box, 100000});
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(again));
        EXPECT_EQ(ids_of(std::get<FeatureQueryResult>(again)), ids_of(std::get<0>(got)));
    }
    // 1000 values in 10 groups for 10 features: more than 8 per feature, so
    // only every ceil(1000 / 40) = 25th candidate group is read (group 0)
    // and the estimate scales its 100 rows back up.
    auto thinned = query_through_driver(file, s, FeatureQuery{std::nullopt, 10});
    ASSERT_EQ(thinned.index(), 0u) << orvella::tests::remote_error_text(thinned);
    const FeatureQueryResult& t = std::get<0>(thinned);
    EXPECT_FALSE(t.complete);
    // 100 rows times the stride of 25 is 2500, although the file holds 1000 rows: the estimate
    // follows the stride and not the number of groups.
    EXPECT_EQ(t.estimated_total, 2500u);
    EXPECT_FALSE(t.features.empty());
    EXPECT_LE(t.features.size(), 10u);
    // Ids start at 1, so the rows of group 0 are 1 to 100.
    for (std::uint64_t id : ids_of(t)) EXPECT_LE(id, 100u);
    fetcher.join();
}

TEST(GeoParquetRemote, RefusalsOfTheFooterAndOfFilesWithoutCovering) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    orvella::tests::TempDir dir;
    std::string why;
    // This file has neither the bbox struct nor the geo key, and its refusal is the one case below
    // of kind Unsupported.
    auto path = gp::make_file(dir, "plain.parquet", gp::mixed_spec(false, false), why);
    ASSERT_TRUE(path) << why;
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string error;
        DataError::Kind kind;
    };
    // A file of 16 bytes whose tail claims a footer of 1000. The message says 1008, since the four
    // length bytes and the closing PAR1 are added.
    std::vector<std::uint8_t> long_footer{'P', 'A', 'R', '1', 0, 0, 0, 0};
    for (std::uint8_t b : {0xE8, 0x03, 0x00, 0x00}) long_footer.push_back(b);  // 1000
    for (char c : std::string("PAR1")) long_footer.push_back(static_cast<std::uint8_t>(c));
    std::vector<std::uint8_t> huge_footer(300000, 0);
    // The little-endian length 0x04000019 is 67108889, and 8 more give the 67108897 of the
    // message. The buffer starts with zeros instead of PAR1, so the length is judged from the tail
    // before the start of the file matters.
    const std::uint8_t tail[8] = {0x19, 0x00, 0x00, 0x04, 'P', 'A', 'R', '1'};  // 67108889
    std::copy(std::begin(tail), std::end(tail), huge_footer.end() - 8);
    // The last two cases differ in length: five bytes are too few for the 8-byte tail, while forty
    // are enough but don't end in PAR1.
    const std::vector<Case> cases = {
        {gp::file_bytes(*path), "a GeoParquet without a bbox covering can't be read in place",
         DataError::Kind::Unsupported},
        {long_footer,
         "GeoParquet: a footer of 1008 bytes, longer than the file or too long to read",
         DataError::Kind::Message},
        {huge_footer,
         "GeoParquet: a footer of 67108897 bytes, longer than the file or too long to read",
         DataError::Kind::Message},
        {std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}, "not a Parquet file",
         DataError::Kind::Message},
        {std::vector<std::uint8_t>(40, 'x'), "not a Parquet file", DataError::Kind::Message},
    };
    int n = 0;
    for (const Case& c : cases) {
        orvella::tests::FileFetcher fetcher(c.bytes);
        orvella::tests::FetcherScope installed(fetcher.fetcher());
        // Each case gets an address of its own, so bytes kept under one address can't answer for
        // another case.
        auto file = std::make_shared<RemoteFile>("https://example.test/refused" +
                                                 std::to_string(n++) + ".parquet");
        auto opened = open_through_driver(file);
        ASSERT_EQ(opened.index(), 1u) << c.error;
        EXPECT_EQ(std::get<1>(opened).to_text(), c.error);
        EXPECT_EQ(std::get<1>(opened).kind(), c.kind) << c.error;
        fetcher.join();
    }
}

// 60 points on a grid of 10 columns in row groups of 20, with a list column
// of three floats per row; row 3 is a multipoint, row 4 a polygon, row 12
// has an empty list, row 13 none and row 14 a list of two.
json vectors_spec() {
    json geometry = json::array(), emb = json::array();
    for (int i = 0; i < 60; ++i) {
        // y uses integer division, so row 37 is the point (7, 3). A row group of 20 therefore
        // holds two full grid lines, group 0 those at y 0 and 1.
        const double x = i % 10, y = i / 10;
        if (i == 3) {
            geometry.push_back(gp::wkb_json(geom::Geometry(geom::MultiPoint{{{x, y}, {x, y}}})));
        } else if (i == 4) {
            geometry.push_back(gp::wkb_json(
                geom::Geometry(geom::MultiPolygon{{{{{x, y}, {x + 1, y}, {x, y + 1}, {x, y}}}}})));
        } else {
            geometry.push_back(gp::wkb_json(geom::Geometry::point(x, y)));
        }
        if (i == 12) {
            emb.push_back(json::array());
        } else if (i == 13) {
            emb.push_back(nullptr);
        } else if (i == 14) {
            emb.push_back({1.0, 2.0});
        } else {
            // Halves and whole numbers of this size are exact in a float, so the test can compare
            // them with equality. Row 2 gives 2, 2.5 and 4.
            emb.push_back({i * 1.0, i + 0.5, i * 2.0});
        }
    }
    // A Parquet list takes three levels: the outer optional group, the repeated group and the
    // element. The values sit in the element column, while the outer levels tell a null list from
    // an empty one.
    json schema = json::array({
        {{"name", "root"}, {"num_children", 2}},
        {{"name", "geometry"}, {"type", "BYTE_ARRAY"}, {"repetition_type", "OPTIONAL"}},
        {{"name", "emb"},
         {"repetition_type", "OPTIONAL"},
         {"converted_type", "LIST"},
         {"num_children", 1}},
        {{"name", "list"}, {"repetition_type", "REPEATED"}, {"num_children", 1}},
        {{"name", "element"}, {"type", "FLOAT"}, {"repetition_type", "OPTIONAL"}},
    });
    return {{"rowGroupSize", 20},
            {"schema", schema},
            {"columns",
             {{{"name", "geometry"}, {"data", geometry}}, {{"name", "emb"}, {"data", emb}}}}};
}

// Runs the read under the driver with two limits, first the number of row groups and then the
// number of points.
RemoteResult<PointVectors> vectors(const std::shared_ptr<RemoteFile>& file, geom::Extent box,
                                   std::string column, std::uint64_t groups, std::uint64_t points) {
    return orvella::tests::run_remote_read<PointVectors>(
        file, [=]() { return read_point_vectors(file, box, column, groups, points); });
}

TEST(GeoParquetRemote, PointVectorsOfABox) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    orvella::tests::TempDir dir;
    std::string why;
    auto path = gp::make_file(dir, "vectors.parquet", vectors_spec(), why);
    ASSERT_TRUE(path) << why;
    orvella::tests::FileFetcher fetcher(gp::file_bytes(*path));
    orvella::tests::FetcherScope installed(fetcher.fetcher());
    auto file = std::make_shared<RemoteFile>("https://example.test/vectors.parquet");

    auto first = read_point_vectors(file, geom::Extent{0, 0, 4, 3}, "emb", 10, 100);
    ASSERT_TRUE(std::holds_alternative<DataError>(first));
    EXPECT_EQ(std::get<DataError>(first).to_text(), "waiting for the file's bytes");

    auto got = vectors(file, geom::Extent{0, 0, 4, 3}, "emb", 10, 100);
    ASSERT_EQ(got.index(), 0u) << orvella::tests::remote_error_text(got);
    const PointVectors& pv = std::get<0>(got);
    std::vector<int> want_rows;
    for (int i = 0; i < 60; ++i) {
        // The box covers 5 columns by 4 lines, which is 20 rows. Rows 3 and 4 are no points and
        // rows 12, 13 and 14 lack a full list, so 15 points remain. A row without a usable vector
        // is dropped whole, which keeps points and values aligned.
        if (i % 10 <= 4 && i / 10 <= 3 && i != 3 && i != 4 && i != 12 && i != 13 && i != 14)
            want_rows.push_back(i);
    }
    EXPECT_EQ(pv.dimension, 3u);
    ASSERT_EQ(pv.points.size(), want_rows.size());
    ASSERT_EQ(pv.values.size(), want_rows.size() * 3);
    for (std::size_t k = 0; k < want_rows.size(); ++k) {
        // The values lie flat, three to a point. For k = 3 the row is 10: the point is (0, 1) and
        // values 9 to 11 are 10, 10.5 and 20.
        const int i = want_rows[k];
        EXPECT_EQ(pv.points[k],
                  (geom::Coord{static_cast<double>(i % 10), static_cast<double>(i / 10)}));
        EXPECT_EQ(pv.values[k * 3], static_cast<float>(i));
        EXPECT_EQ(pv.values[k * 3 + 1], static_cast<float>(i + 0.5));
        EXPECT_EQ(pv.values[k * 3 + 2], static_cast<float>(i * 2));
    }

    // A box without points answers nothing, without reading the list column:
    // the geometry chunks are cached by now, so no byte is asked for.
    const std::size_t asked = fetcher.requests().size();
    auto empty = vectors(file, geom::Extent{100, 100, 200, 200}, "emb", 10, 100);
    ASSERT_EQ(empty.index(), 0u) << orvella::tests::remote_error_text(empty);
    EXPECT_TRUE(std::get<0>(empty).points.empty());
    // The dimension comes from the lists that were read, so it stays 0 here.
    EXPECT_EQ(std::get<0>(empty).dimension, 0u);
    EXPECT_EQ(fetcher.requests().size(), asked);

    // Too many points: the count over every group scanned (rows 0..2 of 0..59
    // with x <= 2: 18 points in 3 groups).
    auto many = vectors(file, geom::Extent{0, 0, 2, 5}, "emb", 10, 10);
    ASSERT_EQ(many.index(), 1u);
    EXPECT_EQ(std::get<1>(many).to_text(),
              "the area holds 18 points in 3 row groups, more than are read at once: zoom in");
    // Here 18 points are within the limit of 100, but 3 groups exceed the limit of 2; either limit
    // alone leads to the same refusal.
    auto groups = vectors(file, geom::Extent{0, 0, 2, 5}, "emb", 2, 100);
    ASSERT_EQ(groups.index(), 1u);
    EXPECT_EQ(std::get<1>(groups).to_text(),
              "the area holds 18 points in 3 row groups, more than are read at once: zoom in");

    // The column exists but is a plain BYTE_ARRAY, so the refusal depends on its type and not just
    // on its name.
    auto no_list = vectors(file, geom::Extent{0, 0, 2, 5}, "geometry", 10, 100);
    ASSERT_EQ(no_list.index(), 1u);
    EXPECT_EQ(std::get<1>(no_list).to_text(), "GeoParquet: no list column 'geometry' of numbers");
    fetcher.join();
}

}  // namespace geoparquet_remote_test
