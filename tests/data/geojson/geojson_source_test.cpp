/*
 * Writes small GeoJSON texts to temporary files, opens them with GeoJsonSource and checks the
 * index made on opening, the views read later and the errors. The first group opens files with the
 * default limits, while the later ones mostly pass a whole-read limit of 0, which makes the source
 * walk the file from disk through a buffer. Opening settles the field types, feature ranges and
 * boxes, and read_chunk then goes back to the file, so a test must leave the file unchanged until
 * its last view. For the walk from disk, the expected index, views and messages come largely from
 * reading the same text whole.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/json.hpp"
#include "data/geojson/geojson.hpp"

namespace orvella::data {
namespace {

using geojson::GeoJsonSource;
namespace fs = std::filesystem;

// Gives each test a directory of its own, named after the test, and removes it with all its
// contents at the end.
class GeoJsonSourceTest : public ::testing::Test {
  protected:
    fs::path dir_;
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvella-geojson-src-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Each call replaces the same file, so a source opened from an earlier text can no longer be
    // read after another write.
    std::string write(const std::string& text) {
        const fs::path p = dir_ / "in.geojson";
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before the path is returned. Binary mode keeps the offsets in the file equal to
        // those in the string.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Opens a text that is expected to work. On an error it records the message, and std::get then
    // throws, which ends the test.
    GeoJsonSource open_ok(const std::string& text) {
        auto r = GeoJsonSource::open(write(text), "lyr");
        if (auto* e = std::get_if<DataError>(&r)) ADD_FAILURE() << e->to_text();
        return std::get<GeoJsonSource>(std::move(r));
    }
    // Reads one view. Without a box it covers all features, and max caps how many are returned.
    static FeatureQueryResult query(const GeoJsonSource& s, std::optional<geom::Extent> box,
                                    std::uint64_t max) {
        auto r = s.read_chunk({box, max});
        if (auto* e = std::get_if<DataError>(&r)) ADD_FAILURE() << e->to_text();
        return std::get<FeatureQueryResult>(std::move(r));
    }
};

// Builds n points at (0,0), (1,0) and so on. The first has the integer 1 as "v" and the others
// i.5, so n = 3 gives 1, 1.5 and 2.5. The field thus begins as an integer and must widen with the
// second feature.
std::string points(int n) {
    std::string f;
    for (int i = 0; i < n; ++i) {
        if (i) f += ",\n";
        f += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + std::to_string(i) +
             ",0]}," + R"("properties":{"v":)" +
             (i == 0 ? std::string("1") : std::to_string(i) + ".5") + "}}";
    }
    return R"({"type":"FeatureCollection","features":[)" + f + "]}";
}

TEST_F(GeoJsonSourceTest, StrideSpreadsPicksAndValuesTakeFinalType) {
    auto s = open_ok(points(10));
    EXPECT_EQ(s.info().feature_count, 10u);
    EXPECT_EQ(s.info().geometry_type, geom::GeometryType::Point);
    ASSERT_EQ(s.info().fields.size(), 1u);
    EXPECT_EQ(s.info().fields[0].ty, FieldType::Double);
    // Three out of ten means a step of 4: indexes 0, 4 and 8, whose ids are one higher. The total
    // still reports all ten, and complete is false because features were passed over.
    auto a = query(s, std::nullopt, 3);
    ASSERT_EQ(a.features.size(), 3u);
    EXPECT_EQ(a.features[0].id, 1u);
    EXPECT_EQ(a.features[1].id, 5u);
    EXPECT_EQ(a.features[2].id, 9u);
    EXPECT_EQ(a.estimated_total, 10u);
    EXPECT_FALSE(a.complete);
    // The text has the integer 1 here, but the value comes back in the type that the field reached
    // after all features were seen.
    EXPECT_EQ(a.features[0].attrs[0], Value::real(1.0));
    EXPECT_EQ(a.features[1].geometry, geom::Geometry::point(4, 0));

    // The points at x = 3 and x = 4 match, the second by lying right on the edge of the box. Their
    // ids stay 4 and 5, counted over the whole file and not within the view.
    auto boxed = query(s, geom::Extent{2.5, -1, 4, 1}, 100);
    ASSERT_EQ(boxed.features.size(), 2u);
    EXPECT_EQ(boxed.features[0].id, 4u);
    EXPECT_TRUE(boxed.complete);

    // A limit of 0 returns no features and still gives the count.
    auto zero = query(s, std::nullopt, 0);
    EXPECT_TRUE(zero.features.empty());
    EXPECT_EQ(zero.estimated_total, 10u);
    EXPECT_EQ(query(s, geom::Extent{5, 0, 4, 1}, 10).estimated_total, 0u);  // min x above max x
}

// Covers three kinds of element: a null geometry is kept, a geometry without coordinates is
// dropped with a warning, and the whole first "features" list gives way to the second one.
TEST_F(GeoJsonSourceTest, NullGeometryUnreadableAndRepeatedFeatures) {
    auto s =
        open_ok(R"({"features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[9,9]}}],
        "type":"FeatureCollection",
        "features":[{"type":"Feature","geometry":null,"properties":{"a":1}},
                    {"type":"Feature","geometry":{"type":"Point","coordinates":[]}},
                    {"type":"Feature","geometry":{"type":"Point","coordinates":[1,1]}}]})");
    EXPECT_EQ(s.info().feature_count, 2u);
    EXPECT_EQ(s.info().warnings, std::vector<std::string>{"1 features had unreadable geometry"});
    // A feature without geometry still has a box, filled with NaN, so that boxes and features keep
    // the same index.
    EXPECT_TRUE(std::isnan(s.boxes()[0].min_x));
    // The point (9,9) stood in the list that was replaced, so it must not widen the extent.
    EXPECT_EQ(s.info().extent, (geom::Extent{1, 1, 1, 1}));
    auto all = query(s, std::nullopt, 10);
    ASSERT_EQ(all.features.size(), 2u);
    EXPECT_FALSE(all.features[0].geometry);
    EXPECT_EQ(all.features[1].id, 2u);  // ids close up over the dropped feature
    // The box covers all the coordinates in the file, yet the feature without geometry isn't in
    // the view: it can't meet any box.
    auto boxed = query(s, geom::Extent{-100, -100, 100, 100}, 10);
    ASSERT_EQ(boxed.features.size(), 1u);
    EXPECT_EQ(boxed.features[0].id, 2u);
}

TEST_F(GeoJsonSourceTest, BoxesRoundOutward) {
    auto s = open_ok(
        R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"LineString","coordinates":[[0.1,0.1],[0.3,0.7]]}}]})");
    const auto& b = s.boxes()[0];
    EXPECT_LE(double(b.min_x), 0.1);
    EXPECT_LE(double(b.min_y), 0.1);
    EXPECT_GE(double(b.max_x), 0.3);
    EXPECT_GE(double(b.max_y), 0.7);

    // The rounded box meets a query box that the line itself misses: the
    // geometry decides, and the false match leaves the count.
    const double past = std::nextafter(0.3, 1.0);
    // Without this the next query would prove nothing: the stored box must reach the query box for
    // the geometry to have a false match to reject.
    ASSERT_GE(double(b.max_x), past);
    const auto missed = query(s, geom::Extent{past, 0, 1, 1}, 10);
    EXPECT_TRUE(missed.features.empty());
    EXPECT_EQ(missed.estimated_total, 0u);
    EXPECT_EQ(query(s, geom::Extent{0.3, 0, 1, 1}, 10).features.size(), 1u);  // touching counts
}

TEST_F(GeoJsonSourceTest, OpeningErrors) {
    // Opens a text that must fail and returns the error. If it opens after all, std::get throws
    // and the test ends.
    auto kind = [this](const std::string& text) {
        auto r = GeoJsonSource::open(write(text), "x");
        EXPECT_TRUE(std::holds_alternative<DataError>(r)) << text;
        return std::get<DataError>(r);
    };
    // A lone feature is sound GeoJSON but not a collection. It gets an error kind of its own, so
    // that a caller can tell it from a broken file.
    const auto single = kind(R"({"type":"Feature","geometry":null})");
    EXPECT_EQ(single.kind(), DataError::Kind::UnsupportedFileType);
    EXPECT_EQ(single.text(), "only GeoJSON FeatureCollections are read in place");
    EXPECT_EQ(kind(R"({"type":"Point","coordinates":[1,2]})").kind(),
              DataError::Kind::UnsupportedFileType);
    // The column is that of the closing bracket: the position reported is the end of the value
    // with the wrong type.
    const auto arr = kind("[1]");
    EXPECT_EQ(arr.kind(), DataError::Kind::Message);
    EXPECT_EQ(arr.text(),
              "GeoJSON: invalid type: sequence, expected a GeoJSON object at line 1 column 3");
    const auto feats = kind(R"({"type":"FeatureCollection","features":{}})");
    EXPECT_NE(feats.text().find("expected an array of features"), std::string::npos);
    // In a file read whole, bytes that aren't valid UTF-8 count as an input failure. The walk from
    // disk reports the same kind of fault as a message with a position.
    EXPECT_EQ(kind("{\"type\":\"FeatureCollection\",\"features\":[],\"x\":\"\xff\"}").kind(),
              DataError::Kind::Io);
    auto missing = GeoJsonSource::open((dir_ / "none.geojson").string(), "x");
    ASSERT_TRUE(std::holds_alternative<DataError>(missing));
    EXPECT_EQ(std::get<DataError>(missing).kind(), DataError::Kind::Io);
}

// A collection without a "features" member opens as an empty one rather than failing, and its
// views are complete with a total of 0.
TEST_F(GeoJsonSourceTest, EmptyCollection) {
    auto s = open_ok(R"({"type":"FeatureCollection"})");
    EXPECT_EQ(s.info().feature_count, 0u);
    EXPECT_EQ(s.info().geometry_type, geom::GeometryType::None);
    EXPECT_TRUE(s.info().extent.is_empty());
    auto a = query(s, std::nullopt, 5);
    EXPECT_TRUE(a.features.empty());
    EXPECT_EQ(a.estimated_total, 0u);
    EXPECT_TRUE(a.complete);
}

// A source relies on offsets taken when it was opened, so it must refuse a file that has since
// been rewritten, even if the old offsets would still lead to the same features.
TEST_F(GeoJsonSourceTest, ChangedFileFailsReads) {
    const std::string text = points(3);
    auto s = open_ok(text);
    EXPECT_EQ(query(s, std::nullopt, 10).features.size(), 3u);
    // The pause gives the rewritten file a later write time. The text added at the end also makes
    // it two bytes longer.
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

// Opens texts with a whole-read limit of 0. The file name holds the process id, so runs at the
// same time don't share a file, while the tests of one run reuse it one after another.
class GeoJsonMappedSourceTest : public ::testing::Test {
  protected:
    std::filesystem::path file_ =
        std::filesystem::temp_directory_path() /
        ("orvella-geojson-mapped-" + std::to_string(::getpid()) + ".geojson");
    void TearDown() override { std::filesystem::remove(file_); }
    // Hands back the result unopened, because some tests expect a source and others an error. The
    // limit of 0 sends even a tiny text down the path for large files.
    std::variant<geojson::GeoJsonSource, DataError> open_mapped(const std::string& text) {
        std::ofstream(file_, std::ios::binary) << text;
        return geojson::GeoJsonSource::open(file_.string(), "big", 0);
    }
};

// The second "n" is 2.5, so the integer 1 of the first feature must come back as 1.0 on this path
// too.
TEST_F(GeoJsonMappedSourceTest, LargeFilePathIndexesAndServesTheSameFeatures) {
    auto r = open_mapped(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"n":1}},
        {"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"n":2.5}}]})");
    ASSERT_TRUE(std::holds_alternative<geojson::GeoJsonSource>(r))
        << std::get<DataError>(r).to_text();
    // This refers into r, which has to live as long as the source is used.
    const auto& s = std::get<geojson::GeoJsonSource>(r);
    EXPECT_EQ(s.info().feature_count, 2u);
    auto a = s.read_chunk({std::nullopt, 10});
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(a));
    const auto& ans = std::get<FeatureQueryResult>(a);
    ASSERT_EQ(ans.features.size(), 2u);
    EXPECT_EQ(ans.features[0].attrs[0], Value::real(1.0));
    EXPECT_EQ(ans.features[1].geometry, geom::Geometry::point(3, 4));
}

TEST_F(GeoJsonMappedSourceTest, LargeFilePathFailsOnUnreadableElementAndNamesExpectation) {
    // Two hundred nested lists go well past the depth the reader allows, inside an element that is
    // otherwise balanced.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto r = open_mapped(R"({"type":"FeatureCollection","features":[)" + deep + "]}");
    ASSERT_TRUE(std::holds_alternative<DataError>(r));
    EXPECT_EQ(std::get<DataError>(r).kind(), DataError::Kind::Message);
    EXPECT_NE(std::get<DataError>(r).text().find("GeoJSON: recursion limit exceeded"),
              std::string::npos);
    // The message quotes the text found and names what was expected. Column 6 is the end of the
    // six characters in the file.
    auto top = open_mapped("\"text\"");
    ASSERT_TRUE(std::holds_alternative<DataError>(top));
    EXPECT_EQ(std::get<DataError>(top).text(),
              "GeoJSON: invalid type: string \"text\", expected a GeoJSON FeatureCollection at "
              "line 1 column 6");
    auto empty = open_mapped("");
    ASSERT_TRUE(std::holds_alternative<DataError>(empty));
}

}  // namespace
}  // namespace orvella::data

namespace orvella::data {
namespace {

namespace fs = std::filesystem;
using geojson::GeoJsonSource;

// The walk from disk (forced by a whole-read limit of 0) against the whole-text
// walk of the same files, with buffers small enough that values span refills.
class GeoJsonDiskWalkTest : public ::testing::Test {
  protected:
    fs::path dir_;
    void SetUp() override {
        // The process id and the test name together keep both parallel runs and the tests of one
        // run apart.
        dir_ = fs::temp_directory_path() /
               ("orvella-geojson-disk-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& text) {
        const fs::path p = dir_ / "in.geojson";
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // The smallest sizes are shorter than a typical member of the documents, so names, numbers and
    // escapes get cut by a refill. Sizes 17 and 23 move those cuts to other places than 16 does.
    static constexpr std::size_t kBuffers[] = {16, 17, 23, 64, 4096, geojson::kWalkBufferSize};
};

// Two NaN bounds count as equal, since a feature without geometry has them on both sides.
bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// An empty piece of text passes too, which covers ranges that start at the same offset.
bool separators_only(std::string_view s) {
    return s.find_first_not_of(" \t\r\n,") == std::string_view::npos;
}

FeatureQueryResult answer(const GeoJsonSource& s, std::optional<geom::Extent> box,
                          std::uint64_t max) {
    auto r = s.read_chunk({box, max});
    if (auto* e = std::get_if<DataError>(&r)) ADD_FAILURE() << e->to_text();
    return std::get<FeatureQueryResult>(std::move(r));
}

// Reads each document whole once, then from disk with each buffer size. Both must give the same
// description, index and views.
TEST_F(GeoJsonDiskWalkTest, IndexesAndServesWhatTheWholeTextWalkDoes) {
    // A text of over 5000 bytes doesn't fit a 4096-byte buffer, so it spans refills there too. It
    // ends with an escaped quote, a simple escape, a surrogate pair and a two-byte character, each
    // of which can be cut in the middle by a refill.
    std::string long_text(5000, 'x');
    long_text += "\\\"\\u00e9\\ud83d\\ude00\xc3\xa9";
    const std::vector<std::string> docs = {
        // Several shapes, widening types, a null and an unreadable geometry.
        R"({"type":"FeatureCollection","features":[
            {"type":"Feature","geometry":{"type":"Point","coordinates":[1.5,2.25]},"properties":{"n":1,"s":"a"}},
            {"type":"Feature","geometry":null,"properties":{"n":2.5,"b":true}},
            {"type":"Feature","geometry":{"type":"Point","coordinates":[]}},
            {"type":"Feature","geometry":{"type":"LineString","coordinates":[[0.1,0.1],[3.3,-7.7]]},"properties":{"s":5}},
            {"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]]},"properties":null},
            {"type":"Feature","geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[9,9]}]}}
        ],"name":"x","bbox":[0,0,9,9]})",
        // Repeated "features" (the last counts), members after it, odd spacing.
        "{ \"features\" : [ {\"geometry\":{\"type\":\"Point\",\"coordinates\":[7,7]}} ] "
        ",\r\n\t\"type\" :"
        " \"FeatureCollection\" , \"features\":[\n\n  "
        "{\"type\":\"Feature\",\"properties\":{\"t\":\"" +
            long_text +
            "\"},\"geometry\":{\"type\":\"MultiPoint\",\"coordinates\":[[1,2],[3,4]]}}  ,\n\n"
            "  "
            "{\"properties\":{\"t\":null,\"k\":[1,{\"d\":[]}]},\"geometry\":{\"type\":\"Point\","
            "\"coordinates\":[-1e-7,1E+2]}}"
            "\n]\n}\n\n",
        // Elements that are not objects, and an empty features list before.
        R"({"features":[],"type":"FeatureCollection","features":[1,"two",null,[3],{"geometry":{"type":"Point","coordinates":[0,0]}}]})",
        // No features at all.
        R"({"type":"FeatureCollection"})",
    };
    for (const std::string& doc : docs) {
        const std::string path = write(doc);
        auto whole_r = GeoJsonSource::open(path, "lyr");
        ASSERT_TRUE(std::holds_alternative<GeoJsonSource>(whole_r))
            << std::get<DataError>(whole_r).to_text();
        const auto& whole = std::get<GeoJsonSource>(whole_r);
        // Three views serve as the standard: all features, those meeting a box, and a sample of
        // two. The limit of 100 lies above the feature count of each document.
        const auto whole_all = answer(whole, std::nullopt, 100);
        const auto whole_box = answer(whole, geom::Extent{0, 0, 2, 3}, 100);
        const auto whole_stride = answer(whole, std::nullopt, 2);
        for (std::size_t buffer : kBuffers) {
            SCOPED_TRACE("buffer " + std::to_string(buffer) + " doc " + doc.substr(0, 60));
            auto disk_r = GeoJsonSource::open(path, "lyr", 0, buffer);
            ASSERT_TRUE(std::holds_alternative<GeoJsonSource>(disk_r))
                << std::get<DataError>(disk_r).to_text();
            const auto& disk = std::get<GeoJsonSource>(disk_r);
            EXPECT_EQ(disk.info().feature_count, whole.info().feature_count);
            EXPECT_EQ(disk.info().fields, whole.info().fields);
            EXPECT_EQ(disk.info().warnings, whole.info().warnings);
            EXPECT_EQ(disk.info().extent, whole.info().extent);
            EXPECT_EQ(disk.info().geometry_type, whole.info().geometry_type);
            EXPECT_EQ(disk.info().kind, "GeoJSON");
            // Stops before the loop would index two lists of different length.
            ASSERT_EQ(disk.ranges().size(), whole.ranges().size());
            for (std::size_t i = 0; i < disk.ranges().size(); ++i) {
                const auto d = disk.ranges()[i];
                const auto w = whole.ranges()[i];
                // The same end; the start may come earlier, over separators only.
                EXPECT_EQ(d.offset + d.length, w.offset + w.length) << i;
                // An ASSERT, because the offsets are subtracted next and an unsigned difference
                // would wrap round if the disk range began later.
                ASSERT_LE(d.offset, w.offset) << i;
                EXPECT_TRUE(
                    separators_only(std::string_view(doc).substr(d.offset, w.offset - d.offset)))
                    << i;
                const auto& db = disk.boxes()[i];
                const auto& wb = whole.boxes()[i];
                EXPECT_TRUE(same_float(db.min_x, wb.min_x) && same_float(db.min_y, wb.min_y) &&
                            same_float(db.max_x, wb.max_x) && same_float(db.max_y, wb.max_y))
                    << i;
            }
            // Each pair holds a view from disk and the same view from the whole text.
            for (const auto& [got, want] :
                 {std::pair{answer(disk, std::nullopt, 100), whole_all},
                  std::pair{answer(disk, geom::Extent{0, 0, 2, 3}, 100), whole_box},
                  std::pair{answer(disk, std::nullopt, 2), whole_stride}}) {
                EXPECT_EQ(got.features, want.features);
                EXPECT_EQ(got.estimated_total, want.estimated_total);
                EXPECT_EQ(got.unreadable, want.unreadable);
                EXPECT_EQ(got.complete, want.complete);
                // A geometry that couldn't be read was dropped on opening, so none is left to fail
                // when the view is read.
                EXPECT_EQ(got.unreadable, 0u);
            }
        }
    }
}

TEST_F(GeoJsonDiskWalkTest, LargeElementsAcrossManyRefills) {
    // Elements of a few MiB: gathered across refills of the default buffer,
    // passing the checks made while a long value grows.
    std::string coords;
    // The x values run from 0.125 to 89.125 and the y values from 0 to 44, and both cycle many
    // times over the 120000 points. The extent checked below follows from these bounds.
    for (int i = 0; i < 120000; ++i)
        coords +=
            (i ? ",[" : "[") + std::to_string(i % 90) + ".125," + std::to_string(i % 45) + "]";
    const std::string feature =
        R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[)" + coords +
        R"(]},"properties":{"p":")" + std::string(1500000, 'q') + "\"}}";
    const std::string doc =
        R"({"type":"FeatureCollection","features":[)" + feature + ",\n" + feature + "]}";
    const std::string path = write(doc);
    for (std::size_t buffer : {std::size_t{4096}, geojson::kWalkBufferSize}) {
        auto r = GeoJsonSource::open(path, "big", 0, buffer);
        ASSERT_TRUE(std::holds_alternative<GeoJsonSource>(r)) << std::get<DataError>(r).to_text();
        const auto& s = std::get<GeoJsonSource>(r);
        ASSERT_EQ(s.ranges().size(), 2u);
        // Two characters, the closing bracket and brace of the collection, follow the last
        // feature, so its range must end exactly two before the end of the text.
        EXPECT_EQ(s.ranges()[1].offset + s.ranges()[1].length, doc.size() - 2);
        EXPECT_EQ(s.info().extent, (geom::Extent{0.125, 0, 89.125, 44}));
        const auto a = answer(s, std::nullopt, 10);
        ASSERT_EQ(a.features.size(), 2u);
        EXPECT_EQ(a.features[1].attrs[0], Value::text(std::string(1500000, 'q')));
    }
    // A long element that goes wrong early is refused without reading on to
    // the end of the file, with the message the whole text gives.
    std::string bad = R"({"type":"FeatureCollection","features":[{"a":[)";
    // Puts 800000 characters of sound list before the fault, and three million more follow it. The
    // fault therefore lies many refills into the element but far from the end of the file.
    for (int i = 0; i < 400000; ++i) bad += "1,";
    bad += "x" + std::string(3000000, 'y');
    const auto whole = base::json::parse(bad);
    ASSERT_FALSE(whole);
    auto r = GeoJsonSource::open(write(bad), "bad", 0, 4096);
    ASSERT_TRUE(std::holds_alternative<DataError>(r));
    EXPECT_EQ(std::get<DataError>(r).text(), "GeoJSON: " + whole.error());
}

// Faults found by the walk from disk: the whole-text walker (told the same
// expectation) or the JSON reader over the whole document gives the very same
// message, whatever the buffer size.
TEST_F(GeoJsonDiskWalkTest, FailuresMatchTheReaderOverTheWholeText) {
    // Walk covers faults in the collection's own structure, including sound JSON of the wrong
    // type: "[1]" parses without error, so the plain reader would have no message to offer. Parse
    // covers faults inside an element and input that ends within or after one.
    enum class Oracle { Walk, Parse };
    const std::string fc = R"({"type":"FeatureCollection","features":[)";
    // At 130 levels this is too deep even before the levels around it are counted.
    const std::string deep = std::string(130, '[') + std::string(130, ']');
    const std::vector<std::pair<Oracle, std::string>> cases = {
        {Oracle::Walk, "[1]"},
        {Oracle::Walk, "\"text\""},
        {Oracle::Walk, " 12 "},
        {Oracle::Walk, ""},
        {Oracle::Walk, "  \n\n "},
        {Oracle::Walk, "[{\"type\":\"Feature\"},\n{\"b\":[1,2,{\"c\":\"\\u00e9\"}]}, 3]"},
        {Oracle::Walk, "[1,2,]"},
        {Oracle::Walk, "[1 2]"},
        {Oracle::Walk,
         "{\"type\":\"FeatureCollection\",\n\"features\":{\"a\":[1,{\"b\":2}],\"c\":\"d\"}}"},
        {Oracle::Walk, R"({"type":"FeatureCollection","features":{"a":1,}})"},
        {Oracle::Walk, R"({"features":"x","type":"FeatureCollection"})"},
        {Oracle::Walk, R"({"features":null})"},
        {Oracle::Walk, R"({"type":"FeatureCollection"} x)"},
        {Oracle::Walk, R"({"type":"FeatureCollection",})"},
        {Oracle::Walk, R"({"type":"FeatureCollection",)"},
        {Oracle::Walk, R"({"type":"FeatureCollection" "x":1})"},
        {Oracle::Walk, R"({"type":"FeatureCollection", 3:1})"},
        {Oracle::Walk, "{\"t\xffype\":\"FeatureCollection\"}"},
        {Oracle::Walk, R"({"type":"FeatureCollection","x":[)" + deep + "]}"},
        {Oracle::Walk, R"({"type":"FeatureCollection","features":[1,]})"},
        {Oracle::Walk, R"({"type":"FeatureCollection","features":[1 2]})"},
        {Oracle::Walk, R"({"type":"FeatureCollection","features":[)"},
        {Oracle::Parse, fc + R"({"type":"Feature","geometry":null},{"properties":{"v":1e999}}]})"},
        {Oracle::Parse, fc + R"({"a":tru}]})"},
        {Oracle::Parse, fc + "{\"a\":\"tab\there\"}]}"},
        {Oracle::Parse, fc + R"({"a":"\uDC00"}]})"},
        {Oracle::Parse, fc + R"({"a":"\u12"}]})" + "\n}"},
        {Oracle::Parse, fc + R"("\u"]})" + "\n}"},
        {Oracle::Parse, fc + R"({"\u":1}]})" + "\n}"},
        {Oracle::Walk, R"({"\u":"FeatureCollection"})"},
        {Oracle::Parse, fc + "12x]}"},
        {Oracle::Parse, fc + "-]}"},
        {Oracle::Parse, fc + "\xff]}"},
        {Oracle::Parse, fc + "{\"p\":{\"n\":\"\xff\"}}]}"},
        {Oracle::Parse, fc + "{\"p\":{\"n\xc3\":1}}]}"},
        {Oracle::Parse, fc + deep + "]}"},
        {Oracle::Parse, fc + R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,)"},
        {Oracle::Parse, fc + R"({"type":"Feature","properties":{"name":"abc)"},
        {Oracle::Parse, fc + "{\"a\":1},\n  "},
    };
    for (const auto& [oracle, doc] : cases) {
        std::string expected;
        if (oracle == Oracle::Walk) {
            // Receives the members the walker reads on its way. Just the error matters here.
            nlohmann::json members;
            auto walked = geojson::stream_members(doc, {}, members, "a GeoJSON FeatureCollection");
            ASSERT_FALSE(walked) << doc;
            // The source puts this prefix before the reader's message, so it has to be added to
            // the expected text.
            expected = "GeoJSON: " + walked.error();
        } else {
            auto parsed = base::json::parse(doc);
            ASSERT_FALSE(parsed) << doc;
            expected = "GeoJSON: " + parsed.error();
        }
        const std::string path = write(doc);
        // Position and wording must not depend on where the refills happen to fall.
        for (std::size_t buffer : kBuffers) {
            auto r = GeoJsonSource::open(path, "x", 0, buffer);
            ASSERT_TRUE(std::holds_alternative<DataError>(r)) << doc;
            EXPECT_EQ(std::get<DataError>(r).kind(), DataError::Kind::Message) << doc;
            EXPECT_EQ(std::get<DataError>(r).text(), expected) << doc << " buffer " << buffer;
        }
    }
}

// Pins the messages as fixed texts. The comparison with the whole-text readers would still pass if
// both sides changed in the same way, and this test would not.
TEST_F(GeoJsonDiskWalkTest, NamedFailures) {
    // Returns an empty message when the file opens after all, so the checks on its text fail and
    // the remaining cases still run.
    auto fails = [this](const std::string& doc) {
        auto r = GeoJsonSource::open(write(doc), "x", 0, 16);
        EXPECT_TRUE(std::holds_alternative<DataError>(r)) << doc;
        return std::holds_alternative<DataError>(r) ? std::get<DataError>(r)
                                                    : DataError::message("");
    };
    EXPECT_EQ(
        fails("[1]").text(),
        "GeoJSON: invalid type: sequence, expected a GeoJSON FeatureCollection at line 1 column 3");
    EXPECT_EQ(fails(R"({"type":"FeatureCollection","features":{}})").text(),
              "GeoJSON: invalid type: map, expected an array of features at line 1 column 41");
    EXPECT_EQ(fails("").text(), "GeoJSON: EOF while parsing a value at line 1 column 0");
    const std::string fc = "{\"type\":\"FeatureCollection\",\n\"features\":[";
    // The object and the features list take two of the 127 levels allowed.
    EXPECT_EQ(fails(fc + std::string(126, '[') + std::string(126, ']') + "]}").text(),
              "GeoJSON: recursion limit exceeded at line 2 column 138");
    // Columns 19 and 20 hold the first two bytes of a three-byte character. The fault is found at
    // column 21, where a quote stands in place of the third byte.
    EXPECT_EQ(fails(fc + "{\"n\":\"\xe2\x82\"}]}").text(),
              "GeoJSON: invalid unicode code point at line 2 column 21");
    // The element ends at column 19 and the text stops there, so the features list is the
    // innermost thing left open.
    EXPECT_EQ(fails(fc + "{\"n\":1}").text(),
              "GeoJSON: EOF while parsing a list at line 2 column 19");
    // Not a collection: the caller's signal to read the file whole.
    EXPECT_EQ(fails(R"({"type":"Feature","geometry":null})").kind(),
              DataError::Kind::UnsupportedFileType);
    // One level less than the failing case: 125 lists within the object and the features list make
    // exactly 127. The element is no object, yet it counts as a feature.
    auto ok = GeoJsonSource::open(write(fc + std::string(125, '[') + std::string(125, ']') + "]}"),
                                  "x", 0, 16);
    ASSERT_TRUE(std::holds_alternative<GeoJsonSource>(ok)) << std::get<DataError>(ok).to_text();
    EXPECT_EQ(std::get<GeoJsonSource>(ok).info().feature_count, 1u);
    // A file that cannot be read is an input/output failure.
    auto dir = GeoJsonSource::open(dir_.string(), "x", 0);
    ASSERT_TRUE(std::holds_alternative<DataError>(dir));
    EXPECT_EQ(std::get<DataError>(dir).kind(), DataError::Kind::Io);
}

// The source holds ranges from the time of opening, so a file that has since shrunk or gone must
// give an input error, not a shorter list of features.
TEST_F(GeoJsonDiskWalkTest, FileCutShortAfterOpeningFailsQueries) {
    std::string doc = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 50; ++i) {
        doc += (i ? "," : "") +
               std::string(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)") +
               std::to_string(i) + ",1]}}";
    }
    doc += "]}";
    const std::string path = write(doc);
    auto r = GeoJsonSource::open(path, "x", 0, 64);
    ASSERT_TRUE(std::holds_alternative<GeoJsonSource>(r)) << std::get<DataError>(r).to_text();
    const auto& s = std::get<GeoJsonSource>(r);
    // Shows that the views worked before the file was touched, so the failures below come from the
    // change.
    EXPECT_EQ(answer(s, std::nullopt, 100).features.size(), 50u);
    // Cutting to a third leaves the later ranges pointing past the end of the file.
    fs::resize_file(path, doc.size() / 3);
    auto q = s.read_chunk({std::nullopt, 100});
    ASSERT_TRUE(std::holds_alternative<DataError>(q));
    EXPECT_EQ(std::get<DataError>(q).kind(), DataError::Kind::Io);
    // With the file removed, the source that is still open has nothing to read from, and the error
    // must be of the same kind.
    fs::remove(path);
    auto gone = s.read_chunk({std::nullopt, 100});
    ASSERT_TRUE(std::holds_alternative<DataError>(gone));
    EXPECT_EQ(std::get<DataError>(gone).kind(), DataError::Kind::Io);
}

}  // namespace
}  // namespace orvella::data
