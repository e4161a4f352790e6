/*
 * Writes small GeoJSON documents to temporary files, opens them as a GeoJsonSource and checks its
 * summary, its boxes and its answers to chunk reads. Opening and reading both return a variant of
 * a result or a DataError, so a test has to see which one it holds before taking the value out.
 * The first fixture opens with two arguments; the second passes a further 0 and checks reading and
 * failures on that path. Within a test a new write replaces the earlier file, so a source has to
 * be read before the next write.
 */
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "data/geojson.hpp"

namespace orvella::data {
namespace {

using geojson::GeoJsonSource;
namespace fs = std::filesystem;

class GeoJsonSourceTest : public ::testing::Test {
protected:
    fs::path dir_;
    void SetUp() override {
        // The test's name is part of the directory name, which keeps the tests of one run out of
        // each other's files.
        dir_ = fs::temp_directory_path() /
               ("orvella-geojson-src-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // GoogleTest runs this after a failed assertion too, so the directory goes away with whatever
    // the test wrote.
    void TearDown() override { fs::remove_all(dir_); }
    // Binary mode puts the bytes on disk as given, including the invalid ones some tests need. The
    // temporary stream closes at the end of its statement, so the file is complete before its path
    // is returned.
    std::string write(const std::string& text) {
        const fs::path p = dir_ / "in.geojson";
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    GeoJsonSource open_ok(const std::string& text) {
        auto r = GeoJsonSource::open(write(text), "lyr");
        // ASSERT macros need a void function, so the error text is recorded as a non-fatal failure
        // and std::get then throws, which ends the test.
        if (auto* e = std::get_if<DataError>(&r)) ADD_FAILURE() << e->to_text();
        return std::get<GeoJsonSource>(std::move(r));
    }
    // A box of nullopt asks for features anywhere; max caps how many come back, not how many are
    // counted as matched.
    static GeoJsonSource::Answer query(const GeoJsonSource& s, std::optional<geom::Extent> box, std::uint64_t max) {
        auto r = s.read_chunk({box, max});
        if (auto* e = std::get_if<DataError>(&r)) ADD_FAILURE() << e->to_text();
        return std::get<GeoJsonSource::Answer>(std::move(r));
    }
};

// Feature i lies at (i, 0). Its v is 1 for the first and i.5 for the others, so points(3) holds 1,
// 1.5 and 2.5: one whole number followed by decimals, which forces the field's type to widen after
// the first feature.
std::string points(int n) {
    std::string f;
    for (int i = 0; i < n; ++i) {
        if (i) f += ",\n";
        f += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + std::to_string(i) + ",0]}," +
             R"("properties":{"v":)" + (i == 0 ? std::string("1") : std::to_string(i) + ".5") + "}}";
    }
    return R"({"type":"FeatureCollection","features":[)" + f + "]}";
}

TEST_F(GeoJsonSourceTest, StrideSpreadsPicksAndValuesTakeFinalType) {
    auto s = open_ok(points(10));
    EXPECT_EQ(s.info().feature_count, 10u);
    EXPECT_EQ(s.info().geometry_type, geom::GeometryType::Point);
    ASSERT_EQ(s.info().fields.size(), 1u);
    EXPECT_EQ(s.info().fields[0].ty, FieldType::Double);
    // Ten matches for three places give a stride of 4 (10 / 3 rounded up), hence ids 1, 5 and 9.
    // Ids count from 1, so id 5 is the point at x = 4.
    auto a = query(s, std::nullopt, 3);
    ASSERT_EQ(a.features.size(), 3u);
    EXPECT_EQ(a.features[0].id, 1u);
    EXPECT_EQ(a.features[1].id, 5u);
    EXPECT_EQ(a.features[2].id, 9u);
    EXPECT_EQ(a.matched, 10u);
    EXPECT_FALSE(a.complete);
    // Written as 1 in the file, but returned as a real because later features made the field
    // Double.
    EXPECT_EQ(a.features[0].attrs[0], Value::real(1.0));
    EXPECT_EQ(a.features[1].geometry, geom::Geometry::point(4, 0));

    // The points at x = 3 and x = 4 match, ids 4 and 5: a point on the box's edge counts as
    // inside. Both fit under the limit, so the answer is complete.
    auto boxed = query(s, geom::Extent{2.5, -1, 4, 1}, 100);
    ASSERT_EQ(boxed.features.size(), 2u);
    EXPECT_EQ(boxed.features[0].id, 4u);
    EXPECT_TRUE(boxed.complete);

    // A limit of 0 still counts the matches, so a caller can ask for the number alone.
    auto zero = query(s, std::nullopt, 0);
    EXPECT_TRUE(zero.features.empty());
    EXPECT_EQ(zero.matched, 10u);
    EXPECT_EQ(query(s, geom::Extent{5, 0, 4, 1}, 10).matched, 0u);  // min x above max x
}

TEST_F(GeoJsonSourceTest, NullGeometryUnreadableAndRepeatedFeatures) {
    // The features key appears twice and the later array wins: the point at (9, 9) shows up
    // neither in the count nor in the extent. The type also comes after the first array, so member
    // order must not matter.
    auto s = open_ok(R"({"features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[9,9]}}],
        "type":"FeatureCollection",
        "features":[{"type":"Feature","geometry":null,"properties":{"a":1}},
                    {"type":"Feature","geometry":{"type":"Point","coordinates":[]}},
                    {"type":"Feature","geometry":{"type":"Point","coordinates":[1,1]}}]})");
    // Of the three features in the second array, the one with null geometry is kept and the one
    // with empty coordinates is dropped with a warning.
    EXPECT_EQ(s.info().feature_count, 2u);
    EXPECT_EQ(s.info().warnings, std::vector<std::string>{"1 features had unreadable geometry"});
    // A feature without geometry keeps a place in the box list, filled with NaN. Comparisons with
    // NaN are false, which suits a feature that no box query may return.
    EXPECT_TRUE(std::isnan(s.boxes()[0].min_x));
    EXPECT_EQ(s.info().extent, (geom::Extent{1, 1, 1, 1}));
    auto all = query(s, std::nullopt, 10);
    ASSERT_EQ(all.features.size(), 2u);
    EXPECT_FALSE(all.features[0].geometry);
    EXPECT_EQ(all.features[1].id, 2u);  // ids close up over the dropped feature
    // This box covers every position in the file, yet the feature without geometry stays out of
    // the answer.
    auto boxed = query(s, geom::Extent{-100, -100, 100, 100}, 10);
    ASSERT_EQ(boxed.features.size(), 1u);
    EXPECT_EQ(boxed.features[0].id, 2u);
}

// A box that shrank in rounding could miss a query touching the feature's edge. In single
// precision, rounding to nearest makes 0.1 about 0.1000000015 and 0.7 about 0.69999999, both
// inside the line's true extent, so minima must go down and maxima up.
TEST_F(GeoJsonSourceTest, BoxesRoundOutward) {
    auto s = open_ok(R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"LineString","coordinates":[[0.1,0.1],[0.3,0.7]]}}]})");
    const auto& b = s.boxes()[0];
    EXPECT_LE(double(b.min_x), 0.1);
    EXPECT_LE(double(b.min_y), 0.1);
    EXPECT_GE(double(b.max_x), 0.3);
    EXPECT_GE(double(b.max_y), 0.7);
}

TEST_F(GeoJsonSourceTest, OpeningErrors) {
    // Returns the whole error, so callers can check its text as well as its kind. If the document
    // opens after all, std::get throws and the test stops.
    auto kind = [this](const std::string& text) {
        auto r = GeoJsonSource::open(write(text), "x");
        EXPECT_TRUE(std::holds_alternative<DataError>(r)) << text;
        return std::get<DataError>(r);
    };
    // A lone Feature or a bare geometry is valid GeoJSON, but this source refuses it by file type
    // rather than as a syntax error.
    const auto single = kind(R"({"type":"Feature","geometry":null})");
    EXPECT_EQ(single.kind(), DataError::Kind::UnsupportedFileType);
    EXPECT_EQ(single.text(), "only GeoJSON FeatureCollections are read in place");
    EXPECT_EQ(kind(R"({"type":"Point","coordinates":[1,2]})").kind(), DataError::Kind::UnsupportedFileType);
    const auto arr = kind("[1]");
    EXPECT_EQ(arr.kind(), DataError::Kind::Message);
    EXPECT_EQ(arr.text(), "GeoJSON: invalid type: sequence, expected a GeoJSON object at line 1 column 3");
    const auto feats = kind(R"({"type":"FeatureCollection","features":{}})");
    EXPECT_NE(feats.text().find("expected an array of features"), std::string::npos);
    // The byte 0xff cannot occur in UTF-8. It sits in a member the source has no use for, and
    // opening still fails, with the same kind as a missing file.
    EXPECT_EQ(kind("{\"type\":\"FeatureCollection\",\"features\":[],\"x\":\"\xff\"}").kind(), DataError::Kind::Io);
    auto missing = GeoJsonSource::open((dir_ / "none.geojson").string(), "x");
    ASSERT_TRUE(std::holds_alternative<DataError>(missing));
    EXPECT_EQ(std::get<DataError>(missing).kind(), DataError::Kind::Io);
}

TEST_F(GeoJsonSourceTest, EmptyCollection) {
    // A collection without a features member opens as an empty one instead of failing.
    auto s = open_ok(R"({"type":"FeatureCollection"})");
    EXPECT_EQ(s.info().feature_count, 0u);
    EXPECT_EQ(s.info().geometry_type, geom::GeometryType::None);
    EXPECT_TRUE(s.info().extent.is_empty());
    auto a = query(s, std::nullopt, 5);
    EXPECT_TRUE(a.features.empty());
    EXPECT_EQ(a.matched, 0u);
    EXPECT_TRUE(a.complete);
}

TEST_F(GeoJsonSourceTest, ChangedFileFailsReads) {
    const std::string text = points(3);
    auto s = open_ok(text);
    EXPECT_EQ(query(s, std::nullopt, 10).features.size(), 3u);
    // The pause lets the file's modification time move on, and the new text is two bytes longer,
    // so time and size both differ. The added blanks leave the JSON valid, so the failure can come
    // only from noticing the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(dir_ / "in.geojson", std::ios::binary) << text << "\n ";
    auto r = s.read_chunk({std::nullopt, 10});
    ASSERT_TRUE(std::holds_alternative<DataError>(r));
    EXPECT_EQ(std::get<DataError>(r).kind(), DataError::Kind::Io);
    EXPECT_NE(std::get<DataError>(r).text().find("changed since it was opened"), std::string::npos);
}

}  // namespace
}  // namespace orvella::data

namespace orvella::data {
namespace {

// The process id keeps parallel test processes apart. Tests within one process share the path,
// which TearDown clears between them.
class GeoJsonMappedSourceTest : public ::testing::Test {
protected:
    std::filesystem::path file_ = std::filesystem::temp_directory_path() /
                                  ("orvella-geojson-mapped-" + std::to_string(::getpid()) + ".geojson");
    void TearDown() override { std::filesystem::remove(file_); }
    std::variant<geojson::GeoJsonSource, DataError> open_mapped(const std::string& text) {
        std::ofstream(file_, std::ios::binary) << text;
        // The 0 is what sends these tiny documents down the path meant for large files.
        return geojson::GeoJsonSource::open(file_.string(), "big", 0);
    }
};

TEST_F(GeoJsonMappedSourceTest, LargeFilePathIndexesAndServesTheSameFeatures) {
    auto r = open_mapped(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"n":1}},
        {"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"n":2.5}}]})");
    ASSERT_TRUE(std::holds_alternative<geojson::GeoJsonSource>(r)) << std::get<DataError>(r).to_text();
    const auto& s = std::get<geojson::GeoJsonSource>(r);
    EXPECT_EQ(s.info().feature_count, 2u);
    auto a = s.read_chunk({std::nullopt, 10});
    ASSERT_TRUE(std::holds_alternative<geojson::GeoJsonSource::Answer>(a));
    const auto& ans = std::get<geojson::GeoJsonSource::Answer>(a);
    ASSERT_EQ(ans.features.size(), 2u);
    EXPECT_EQ(ans.features[0].attrs[0], Value::real(1.0));
    EXPECT_EQ(ans.features[1].geometry, geom::Geometry::point(3, 4));
}

TEST_F(GeoJsonMappedSourceTest, LargeFilePathFailsOnUnreadableElementAndNamesExpectation) {
    // An element nested 200 arrays deep makes the whole opening fail, unlike a feature with empty
    // coordinates, which the other path drops with a warning.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto r = open_mapped(R"({"type":"FeatureCollection","features":[)" + deep + "]}");
    ASSERT_TRUE(std::holds_alternative<DataError>(r));
    EXPECT_EQ(std::get<DataError>(r).kind(), DataError::Kind::Message);
    EXPECT_NE(std::get<DataError>(r).text().find("GeoJSON: recursion limit exceeded"), std::string::npos);
    auto top = open_mapped("\"text\"");
    ASSERT_TRUE(std::holds_alternative<DataError>(top));
    EXPECT_EQ(std::get<DataError>(top).text(),
              "GeoJSON: invalid type: string \"text\", expected a GeoJSON FeatureCollection at line 1 column 6");
    auto empty = open_mapped("");
    ASSERT_TRUE(std::holds_alternative<DataError>(empty));
}

}  // namespace
}  // namespace orvella::data
