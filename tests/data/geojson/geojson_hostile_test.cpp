// GeoJSON built to hurt the reader: schemas that grow with every feature,
// byte order marks, and text that is not JSON, which must fail with the JSON
// reader's own message without the document being built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "data/geojson/geojson.hpp"
#include "data/read/limits.hpp"

namespace orvella::data::geojson_hostile_test {
namespace {

namespace fs = std::filesystem;
using geojson::GeoJsonSource;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kCollection = R"({"type":"FeatureCollection","features":[)";

class GeoJsonHostileTest : public ::testing::Test {
  protected:
    fs::path dir_;
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvella-geojson-hostile-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& text, const std::string& name = "in.geojson") {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

// `n` features without geometry, feature i with the one property "k<i>":
// every feature brings a new field, so the table is n × n.
std::string growing_schema(int n) {
    std::string out = kCollection;
    for (int i = 0; i < n; ++i) {
        if (i) out += ",";
        out += R"({"type":"Feature","properties":{"k)" + std::to_string(i) + R"(":)" +
               std::to_string(i) + R"(},"geometry":null})";
    }
    return out + "]}";
}

std::string error_text(const std::variant<TableRead, DataError>& r) {
    if (const auto* e = std::get_if<DataError>(&r)) return e->text();
    return "read";
}

std::string error_text(const std::variant<GeoJsonSource, DataError>& r) {
    if (const auto* e = std::get_if<DataError>(&r)) return e->text();
    return "opened";
}

TEST_F(GeoJsonHostileTest, GrowingSchemaPastTheCellLimitIsRefusedOnEveryRoad) {
    // 2897 × 2897 is just over the smallest table cell limit (2^23), which
    // 2896 × 2896 is not: the count is of features times final fields.
    constexpr int kFeatures = 2897;
    const std::string text = growing_schema(kFeatures);
    ASSERT_LT(text.size(), kMinTableCells);
    ASSERT_FALSE(table_cells_error(kFeatures - 1, kFeatures - 1, text.size()));
    const auto limit = table_cells_error(kFeatures, kFeatures, text.size());
    ASSERT_TRUE(limit);
    const std::string expected = "GeoJSON: " + *limit;

    auto streamed = geojson::read(text, "x");
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), expected);
    auto tree = geojson::read_value(*base::json::parse(text), "x", text.size());
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), expected);

    const std::string path = write(text);
    auto file = geojson::read_file(path, "x");
    EXPECT_EQ(error_text(file), expected);
    // In place: read whole, and walked from disk.
    EXPECT_EQ(error_text(GeoJsonSource::open(path, "x")), expected);
    EXPECT_EQ(error_text(GeoJsonSource::open(path, "x", 0, 4096)), expected);
    ASSERT_TRUE(std::holds_alternative<DataError>(file));
    EXPECT_EQ(std::get<DataError>(file).kind(), DataError::Kind::Message);

    // A few features fewer fit, and read.
    const std::string fits = growing_schema(300);
    auto small = geojson::read(fits, "x");
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->dataset.fields.size(), 300u);
    EXPECT_TRUE(std::holds_alternative<GeoJsonSource>(
        GeoJsonSource::open(write(fits, "fits.geojson"), "x")));
}

// A document whose features name fields in every pattern: a wide first
// feature, features adding one new field each (kept sparse), features
// without properties, old fields met again, and a field whose type widens
// after sparse rows held it. Every feature has `geometry` (the quick scanner
// takes a plain Point, the checked reader one with an exponent). The expected rows are
// worked out here from the same properties.
struct SparseDoc {
    std::string text;
    std::vector<std::string> fields;                 // in order first met
    std::vector<std::map<std::string, Value>> rows;  // final values by name
};

SparseDoc sparse_doc(const std::string& geometry) {
    std::vector<std::vector<std::pair<std::string, std::string>>> features;
    std::vector<std::pair<std::string, std::string>> wide;
    for (int j = 0; j < 20; ++j)
        wide.emplace_back("a" + std::to_string(10 + j), std::to_string(100 + j));
    features.push_back(wide);
    for (int i = 0; i < 60; ++i) {
        std::vector<std::pair<std::string, std::string>> props = {
            {"n" + std::to_string(100 + i), std::to_string(i)}};
        if (i % 7 == 3) props.emplace_back("w", std::to_string(i));
        if (i % 11 == 5) props.emplace_back("a" + std::to_string(10 + i % 20), "-1");
        if (i % 13 == 0) props.clear();
        if (i == 4) {
            for (int j = 0; j < 15; ++j)
                props.emplace_back("a" + std::to_string(10 + j), std::to_string(j));
        }
        features.push_back(props);
    }
    features.push_back({{"w", "0.5"}, {"n100", "7"}});

    SparseDoc doc;
    doc.text = kCollection;
    for (std::size_t i = 0; i < features.size(); ++i) {
        auto& props = features[i];
        std::sort(props.begin(), props.end());
        std::string p;
        std::map<std::string, Value> row;
        for (const auto& [k, v] : props) {
            p += (p.empty() ? "\"" : ",\"") + k + "\":" + v;
            if (std::find(doc.fields.begin(), doc.fields.end(), k) == doc.fields.end())
                doc.fields.push_back(k);
            // "w" ends as a Double field; every other field holds integers.
            row[k] = k == "w" ? Value::real(std::stod(v)) : Value::integer(std::stoll(v));
        }
        doc.rows.push_back(std::move(row));
        doc.text += (i ? ",\n" : "") + std::string(R"({"type":"Feature","properties":{)") + p +
                    R"(},"geometry":)" + geometry + "}";
    }
    doc.text += "]}";
    return doc;
}

void expect_rows(const SparseDoc& doc, const std::vector<Field>& fields,
                 const std::vector<Feature>& got, const std::string& road) {
    ASSERT_EQ(fields.size(), doc.fields.size()) << road;
    for (std::size_t j = 0; j < fields.size(); ++j) {
        EXPECT_EQ(fields[j].name, doc.fields[j]) << road;
        EXPECT_EQ(fields[j].ty, doc.fields[j] == "w" ? FieldType::Double : FieldType::Integer)
            << road;
    }
    ASSERT_EQ(got.size(), doc.rows.size()) << road;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].attrs.size(), fields.size()) << road << " feature " << i;
        for (std::size_t j = 0; j < fields.size(); ++j) {
            const auto it = doc.rows[i].find(doc.fields[j]);
            EXPECT_EQ(got[i].attrs[j], it == doc.rows[i].end() ? Value::null() : it->second)
                << road << " feature " << i << " field " << doc.fields[j];
        }
    }
}

TEST_F(GeoJsonHostileTest, SparseRowsComeOutAsFullRowsOnEveryRoad) {
    for (const std::string geometry :
         {R"({"type":"Point","coordinates":[1,2]})", R"({"type":"Point","coordinates":[1e0,2]})"}) {
        SCOPED_TRACE(geometry);
        const SparseDoc doc = sparse_doc(geometry);
        auto streamed = geojson::read(doc.text, "x");
        ASSERT_TRUE(streamed) << streamed.error();
        expect_rows(doc, streamed->dataset.fields, streamed->dataset.features(), "streamed");
        for (const Feature& f : streamed->dataset.features())
            EXPECT_EQ(f.attrs.capacity(), f.attrs.size());

        auto tree = geojson::read_value(*base::json::parse(doc.text), "x");
        ASSERT_TRUE(tree) << tree.error();
        expect_rows(doc, tree->dataset.fields, tree->dataset.features(), "tree");

        auto opened = GeoJsonSource::open(write(doc.text), "x");
        ASSERT_TRUE(std::holds_alternative<GeoJsonSource>(opened)) << error_text(opened);
        auto view = std::get<GeoJsonSource>(opened).read_chunk({std::nullopt, 1000});
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(view));
        expect_rows(doc, std::get<GeoJsonSource>(opened).info().fields,
                    std::get<FeatureQueryResult>(view).features, "in place");
    }
}

TEST_F(GeoJsonHostileTest, OneLeadingByteOrderMarkIsSkipped) {
    const std::string doc =
        kCollection +
        R"({"type":"Feature","properties":{"a":1},"geometry":{"type":"Point","coordinates":[1,2]}},
{"type":"Feature","properties":{"b":"\u00e9"},"geometry":{"type":"Point","coordinates":[3,4]}}]})";
    auto plain = geojson::read(doc, "x");
    ASSERT_TRUE(plain) << plain.error();
    auto marked = geojson::read(kBom + doc, "x");
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(marked->dataset.fields, plain->dataset.fields);
    EXPECT_EQ(marked->dataset.features(), plain->dataset.features());
    auto file = geojson::read_file(write(kBom + doc), "x");
    ASSERT_TRUE(std::holds_alternative<TableRead>(file)) << error_text(file);
    EXPECT_EQ(std::get<TableRead>(file).dataset.features(), plain->dataset.features());

    // Messages place faults as in the text without the mark; a second mark is
    // not skipped.
    const std::pair<std::string, std::string> cases[] = {
        {kBom + R"({"type":)", "GeoJSON: EOF while parsing a value at line 1 column 8"},
        {kBom + "[1]", "GeoJSON: missing \"type\""},
        {kBom + kBom + doc, "GeoJSON: expected value at line 1 column 1"},
    };
    for (const auto& [text, message] : cases) {
        auto r = geojson::read(text, "x");
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(r.error(), message);
        EXPECT_EQ(error_text(geojson::read_file(write(text), "x")), message);
    }
    auto bare = geojson::read(kBom + R"({"type":"Point","coordinates":[5,6]})", "x");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->dataset.features()[0].geometry, geom::Geometry::point(5, 6));

    // In place, read whole and walked from disk: ranges stay file offsets.
    const std::string path = write(kBom + doc);
    for (std::uint64_t whole_limit : {GeoJsonSource::kWholeReadLimit, std::uint64_t{0}}) {
        auto opened = GeoJsonSource::open(path, "x", whole_limit, 16);
        ASSERT_TRUE(std::holds_alternative<GeoJsonSource>(opened)) << error_text(opened);
        const auto& s = std::get<GeoJsonSource>(opened);
        ASSERT_EQ(s.ranges().size(), 2u);
        EXPECT_EQ(s.ranges()[0].offset, kBom.size() + kCollection.size());
        EXPECT_EQ(s.ranges()[0].offset + s.ranges()[0].length, kBom.size() + doc.find("}},") + 2);
        auto view = s.read_chunk({std::nullopt, 10});
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(view));
        EXPECT_EQ(std::get<FeatureQueryResult>(view).features, plain->dataset.features());
    }
    EXPECT_EQ(
        error_text(GeoJsonSource::open(write(kBom + "[1]"), "x", 0, 16)),
        "GeoJSON: invalid type: sequence, expected a GeoJSON FeatureCollection at line 1 column 3");
    EXPECT_EQ(error_text(GeoJsonSource::open(write(kBom + "[1]"), "x")),
              "GeoJSON: invalid type: sequence, expected a GeoJSON object at line 1 column 3");
}

// Text that is not JSON fails with the message the JSON reader gives for the
// whole text, also where the walk over the members stops elsewhere or says
// it otherwise (a fault hidden in a feature the walk only skims, the end of
// the text in the top object).
TEST_F(GeoJsonHostileTest, TextThatIsNotJsonFailsWithTheReadersMessage) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string docs[] = {
        kCollection + R"({"properties":{"d":)" + deep + "}}, x]}",
        kCollection + R"({"properties":{"v":1e999}}, x]})",
        kCollection + R"({"properties":{"s":"\uDC00"}},)" + "\n x]}",
        kCollection + "{\"properties\":{\"s\":\"\xff\"}}, x]}",
        kCollection + "[1.",
        kCollection + R"({"properties":{"v":2e)",
        R"({"type":"FeatureCollection",)",
        R"({"type":"FeatureCollection","features":{}, x})",
        R"({"features":[{"a":1}],"type":"FeatureCollection"}})",
        kCollection + R"({"properties":{"a":1}},)" + "\n" + R"({"properties":{"a":2}})",
    };
    for (const std::string& doc : docs) {
        const auto parsed = base::json::parse(doc);
        ASSERT_FALSE(parsed) << doc;
        auto r = geojson::read(doc, "x");
        ASSERT_FALSE(r) << doc;
        EXPECT_EQ(r.error(), "GeoJSON: " + parsed.error()) << doc;
    }
    // JSON of another shape is still read as a whole.
    auto not_array = geojson::read(R"({"type":"FeatureCollection","features":{}})", "x");
    ASSERT_TRUE(not_array) << not_array.error();
    EXPECT_EQ(not_array->dataset.feature_count(), 0u);
}

// Files large enough that the pages read are given back during the walk:
// the message is still the JSON reader's over the whole file, lines counted
// from its start.
TEST_F(GeoJsonHostileTest, LargeFileThatIsNotJsonFailsWithTheReadersMessage) {
    std::string body;
    for (int i = 0; body.size() < (std::size_t{9} << 20); ++i) {
        body += R"({"type":"Feature","properties":{"id":)" + std::to_string(i) +
                R"(,"name":"some name"},"geometry":{"type":"Point","coordinates":[1.5,2.5]}},)" +
                "\n";
    }
    body += R"({"type":"Feature","properties":{"id":0},"geometry":null}]})";
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string docs[] = {
        kCollection + body.substr(0, body.size() - 2),
        kCollection + R"({"properties":{"d":)" + deep + "}},\n" + body + "x",
    };
    for (const std::string& doc : docs) {
        const auto parsed = base::json::parse(doc);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(error_text(geojson::read_file(write(doc), "x")), "GeoJSON: " + parsed.error());
    }
}

}  // namespace
}  // namespace orvella::data::geojson_hostile_test
