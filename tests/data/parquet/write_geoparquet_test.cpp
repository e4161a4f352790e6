// The GeoParquet writer: value conversion, column naming, the 'geo' metadata
// text, and files read back by two independent Parquet readers (hyparquet and
// parquet-wasm) that must see every value, the schema, the footer settings
// and the covering statistics we wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/geometry_types.hpp"
#include "data/parquet/write.hpp"
#include "data/parquet/write_internal.hpp"
#include "data/parquet/write_steps.hpp"
#include "data/parquet/writer.hpp"
#include "geom/wkb.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace parquet_write_test {

namespace od = orvella::data;
namespace pq = orvella::data::parquet;
namespace geom = orvella::geom;
using orvella::tests::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Cell = std::optional<std::string>;  // none: a null cell; else the cell as text

// Directory that have_node_oracles probes for the npm packages; when one of them is absent there,
// the peer tests skip instead of failing.
constexpr const char* kModules = "/opt/orvella-node/node_modules";

// A write error is recorded with ADD_FAILURE, because a fatal ASSERT cannot be used in a function
// that returns a value. The caller then carries on with empty bytes, so a check that some text is
// absent would pass on its own after a failed write.
Bytes write_ok(const od::Dataset& ds) {
    auto r = pq::write_dataset(ds);
    if (auto* e = std::get_if<od::DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        return {};
    }
    return std::get<Bytes>(std::move(r));
}

// Plain byte search over the whole file, data pages as well as footer. It can find the metadata
// text because the Parquet footer stores its strings as raw, uncompressed bytes.
bool contains(const Bytes& bytes, std::string_view needle) {
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// ---- value conversion ----

struct ConvertCase {
    // Label for SCOPED_TRACE, so a failure inside the loop names its row of the table.
    const char* what;
    od::Value value;
    // In this and the following expectations an empty optional means that the conversion yields a
    // null cell.
    std::optional<std::int64_t> as_int64;
    std::optional<double> as_double;
    std::optional<bool> as_bool;
    Cell as_text;
};

// Runs each value through the four cell conversions. Whole doubles become integers up to a bound
// that lies between 8.9e18 and 9e18, short of the int64 limit. Numeric text is trimmed before
// parsing, while the text cell keeps its blanks. NaN, infinities and overflowing text such as
// "1e400" give null doubles, yet still have a text form. Booleans come from integers and booleans;
// the doubles and texts listed here, even "true", give null.
TEST(GeoParquetWriteCells, ValueTable) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<ConvertCase> cases = {
        {"null", od::Value::null(), {}, {}, {}, {}},
        {"int 7", od::Value::integer(7), 7, 7.0, true, "7"},
        {"int 0", od::Value::integer(0), 0, 0.0, false, "0"},
        {"int 5", od::Value::integer(5), 5, 5.0, true, "5"},
        {"int min", od::Value::integer(INT64_MIN), INT64_MIN, -9223372036854775808.0, true,
         "-9223372036854775808"},
        {"float 3.0", od::Value::real(3.0), 3, 3.0, {}, "3"},
        {"float 3.5", od::Value::real(3.5), {}, 3.5, {}, "3.5"},
        {"float -2.0", od::Value::real(-2.0), -2, -2.0, {}, "-2"},
        {"float 8.9e18",
         od::Value::real(8.9e18),
         std::int64_t(8.9e18),
         8.9e18,
         {},
         "8900000000000000000"},
        {"float 9e18", od::Value::real(9e18), {}, 9e18, {}, "9000000000000000000"},
        {"float -9e18", od::Value::real(-9e18), {}, -9e18, {}, "-9000000000000000000"},
        {"float nan", od::Value::real(nan), {}, {}, {}, "NaN"},
        {"float inf", od::Value::real(inf), {}, {}, {}, "inf"},
        {"text ' 42 '", od::Value::text(" 42 "), 42, 42.0, {}, " 42 "},
        {"text '+42'", od::Value::text("+42"), 42, 42.0, {}, "+42"},
        {"text '-0'", od::Value::text("-0"), 0, -0.0, {}, "-0"},
        {"text '4.2'", od::Value::text("4.2"), {}, 4.2, {}, "4.2"},
        {"text '1e5'", od::Value::text("1e5"), {}, 100000.0, {}, "1e5"},
        {"text 'inf'", od::Value::text("inf"), {}, {}, {}, "inf"},
        {"text '1e400'", od::Value::text("1e400"), {}, {}, {}, "1e400"},
        {"text 'true'", od::Value::text("true"), {}, {}, {}, "true"},
        {"text ''", od::Value::text(""), {}, {}, {}, ""},
        {"text out of range",
         od::Value::text("9223372036854775808"),
         {},
         9223372036854775808.0,
         {},
         "9223372036854775808"},
        {"text '\\t12\\n'", od::Value::text("\t12\n"), 12, 12.0, {}, "\t12\n"},
        {"text '1 2'", od::Value::text("1 2"), {}, {}, {}, "1 2"},
        {"text 'é'", od::Value::text("é"), {}, {}, {}, "é"},
        {"bool true", od::Value::boolean(true), 1, 1.0, true, "True"},
        {"bool false", od::Value::boolean(false), 0, 0.0, false, "False"},
    };
    namespace wc = pq::write_cells;
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wc::int64_cell(c.value), c.as_int64);
        const auto d = wc::double_cell(c.value);
        // Fatal on purpose: the block below dereferences both optionals, so they must agree on
        // being present. A mismatch ends the whole test, not just this row.
        ASSERT_EQ(d.has_value(), c.as_double.has_value());
        if (d) {
            EXPECT_EQ(*d, *c.as_double);
            // -0.0 == 0.0 holds, so the equality check cannot see a lost sign. The text "-0" must
            // give a double with its sign bit set.
            EXPECT_EQ(std::signbit(*d), std::signbit(*c.as_double));
        }
        EXPECT_EQ(wc::bool_cell(c.value), c.as_bool);
        // text_cell appends to its output instead of replacing it. Starting from "x", the integer
        // 7 must leave "x7", and an empty text must return true and leave "x", which keeps it
        // apart from a null.
        std::string text = "x";
        const bool has = wc::text_cell(c.value, text);
        EXPECT_EQ(has, c.as_text.has_value());
        if (has) {
            EXPECT_EQ(text, "x" + *c.as_text);
        }
    }
}

// ---- steps ----

TEST(GeoParquetWriteSteps, FeatureBoxes) {
    // Five features, one for each situation: a point, a line, no geometry, a geometry without
    // coordinates, and a NaN coordinate. The result keeps one box per feature in the same order,
    // so absent boxes still hold their place.
    std::vector<od::Feature> fs(5);
    fs[0].geometry = geom::Geometry::point(1, 2);
    fs[1].geometry = geom::Geometry(geom::MultiLineString{{{{0, 5}, {3, -1}}}});
    fs[2].geometry = std::nullopt;
    fs[3].geometry = geom::Geometry(geom::MultiPoint{});  // empty
    fs[4].geometry = geom::Geometry::point(std::nan(""), 1);
    const auto boxes = pq::feature_boxes(fs);
    ASSERT_EQ(boxes.size(), 5u);
    // The numbers run xmin, ymin, xmax, ymax. A point repeats itself, giving 1, 2, 1, 2; the line
    // from (0, 5) to (3, -1) gives 0, -1, 3, 5.
    EXPECT_EQ(boxes[0], (pq::FeatureBox{true, 1, 2, 1, 2}));
    EXPECT_EQ(boxes[1], (pq::FeatureBox{true, 0, -1, 3, 5}));
    EXPECT_FALSE(boxes[2].present);
    EXPECT_FALSE(boxes[3].present);
    // A NaN coordinate makes the box absent, so no NaN bound gets into the covering column.
    EXPECT_FALSE(boxes[4].present);
}

TEST(GeoParquetWriteSteps, BboxFieldsAndCoveringPaths) {
    // The result is a variant of the field list or an error; index 0, read below, is the field
    // list.
    auto fields = pq::geoparquet::bbox_fields(pq::geoparquet::kBboxMembers);
    ASSERT_TRUE(std::holds_alternative<std::vector<pq::SchemaElement>>(fields));
    const auto& f = std::get<0>(fields);
    ASSERT_EQ(f.size(), 4u);
    const char* names[] = {"xmin", "ymin", "xmax", "ymax"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f[i].name, names[i]);
        EXPECT_EQ(f[i].type, pq::PhysicalType::Double);
        // The members are required because a null box is expressed by the optional group around
        // them, not by its parts.
        EXPECT_EQ(f[i].repetition, pq::Repetition::Required);
        EXPECT_FALSE(f[i].logical_type.has_value());
    }
    // A member list holding an empty name is refused with an error rather than written as a
    // column.
    const std::string_view bad[] = {"xmin", ""};
    auto refused = pq::geoparquet::bbox_fields(bad);
    ASSERT_TRUE(std::holds_alternative<od::DataError>(refused));
    // rfind with position 0 can match at the very start alone, which makes this a prefix test.
    EXPECT_EQ(std::get<od::DataError>(refused).text().rfind("GeoParquet: ", 0), 0u);

    // Each path pairs the group's column name with one member, in the order of kBboxMembers. The
    // group name is passed in because it may carry a suffix such as "_1" after a clash with a
    // field.
    const auto paths = pq::geoparquet::covering_paths("bbox_1", pq::geoparquet::kBboxMembers);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], (std::array<std::string, 2>{"bbox_1", "xmin"}));
    EXPECT_EQ(paths[3], (std::array<std::string, 2>{"bbox_1", "ymax"}));
}

TEST(GeoParquetWriteSteps, GeometryTypeNames) {
    // fs[2] keeps no geometry and adds no name. The two geometries without parts still add theirs,
    // so the type list does not depend on there being coordinates.
    std::vector<od::Feature> fs(5);
    fs[0].geometry = geom::Geometry::point(0, 0);
    fs[1].geometry = geom::Geometry(geom::MultiPoint{{{0, 0}}});
    fs[3].geometry = geom::Geometry(geom::MultiLineString{});
    fs[4].geometry = geom::Geometry(geom::MultiPolygon{});
    // This list is not alphabetical, while the types in the 'geo' text are, so the sorting belongs
    // to a later step than this one.
    EXPECT_EQ(
        pq::geometry_type_names(fs),
        (std::vector<std::string_view>{"Point", "MultiPoint", "MultiLineString", "MultiPolygon"}));

    using GT = geom::GeometryType;
    // Names are matched by exact spelling. Case matters, and a dimension suffix needs a blank
    // before it, so "PointZ" is refused. A repeated " Z" is accepted, but "Z M" written apart is
    // not.
    const std::vector<std::pair<std::string_view, std::optional<GT>>> kinds = {
        {"Point", GT::Point},
        {"MultiPoint Z", GT::Point},
        {"LineString", GT::Polyline},
        {"MultiLineString M", GT::Polyline},
        {"Polygon ZM", GT::Polygon},
        {"MultiPolygon Z", GT::Polygon},
        {"Polygon Z Z", GT::Polygon},
        {"point", std::nullopt},
        {"GeometryCollection", std::nullopt},
        {"Point Z M", std::nullopt},
        {"", std::nullopt},
        {"PointZ", std::nullopt},
    };
    for (const auto& [name, kind] : kinds) EXPECT_EQ(pq::geometry_kind_of_name(name), kind) << name;
}

TEST(GeoParquetWriteSteps, BitLevelsRoundTrip) {
    // A small decoder of the hybrid encoding (bit width 1) checks the runs.
    auto decode = [](const Bytes& in, std::size_t n) {
        // Reads runs until n values are out or the input ends. Each run starts with a varint
        // header whose lowest bit tells the two kinds of run apart.
        std::vector<std::uint8_t> out;
        std::size_t p = 0;
        while (out.size() < n && p < in.size()) {
            std::uint64_t h = 0;
            // Varint, low seven bits first: a set top bit means that another byte follows.
            for (int s = 0; p < in.size(); s += 7) {
                h |= std::uint64_t(in[p] & 0x7F) << s;
                if (!(in[p++] & 0x80)) break;
            }
            // Odd header: h >> 1 groups of eight values, one byte per group at bit width 1, with
            // the first value in the lowest bit.
            if (h & 1) {
                for (std::uint64_t g = 0; g < (h >> 1); ++g, ++p)
                    for (int k = 0; k < 8; ++k) out.push_back((in[p] >> k) & 1);
            } else {
                // Even header: one repeated value, h >> 1 times, stored in a single byte. For
                // example, 0x06 0x01 stands for three ones.
                out.insert(out.end(), h >> 1, in[p++]);
            }
        }
        // Packed groups come in eights, so seven levels decode to eight values and the padding
        // must go. Taking the minimum keeps a short decode short; growing it with zeros could hide
        // lost values.
        out.resize(std::min(out.size(), n));
        return out;
    };
    // Edge cases first: no levels, a single level of each kind, one long run, and seven
    // alternating levels that do not fill a group of eight.
    std::vector<std::vector<std::uint8_t>> cases = {
        {}, {1}, {0}, std::vector<std::uint8_t>(1000, 1), {1, 0, 1, 0, 1, 0, 1}};
    // A fixed seed makes the 200 generated cases the same on each run, so a failure can be
    // repeated.
    std::uint32_t seed = 7;
    for (int c = 0; c < 200; ++c) {
        std::vector<std::uint8_t> v;
        // 7 and 300 share no factor, so the 200 lengths all differ and reach many remainders
        // modulo 8, where padding matters.
        const int len = c * 7 % 300;
        for (int i = 0; i < len; ++i) {
            // Unsigned arithmetic wraps, which the generator relies on. Cases with c divisible by
            // 3 take bit 28 of the seed; the others alternate runs of 1 + c % 13 values, so c = 1
            // gives 0, 0, 1, 1 and so on.
            seed = seed * 1664525u + 1013904223u;
            // Long runs now and then, single flips otherwise.
            v.push_back(c % 3 == 0 ? (seed >> 28) & 1 : (i / (1 + c % 13)) % 2);
        }
        cases.push_back(v);
    }
    for (const auto& v : cases) {
        Bytes enc;
        pq::encode_bit_levels(v, enc);
        // Passing v.size() is necessary because the encoding does not carry the number of values
        // itself.
        EXPECT_EQ(decode(enc, v.size()), v);
    }
    // A full row group with no nulls must shrink to one run. 65536 << 1 is 131072, or 8 times
    // 2^14, so the varint has two zero groups with the continuation bit set, then 0x08. No length
    // prefix comes before it.
    Bytes all_ones;
    pq::encode_bit_levels(std::vector<std::uint8_t>(65536, 1), all_ones);
    EXPECT_EQ(all_ones,
              (Bytes{0x80, 0x80, 0x08, 0x01}));  // one run: (65536 << 1) as a varint, then 1
}

TEST(GeoParquetWriteLowLevel, RefusesBadSchemasAndBatches) {
    // Builds a column without children; the root below is the element that carries a child count.
    auto leaf = [](std::string name, pq::PhysicalType t, pq::Repetition r) {
        pq::SchemaElement e;
        e.name = std::move(name);
        e.type = t;
        e.repetition = r;
        return e;
    };
    // The root promises two children, and the schema lists that follow either keep or break that
    // promise.
    pq::SchemaElement root;
    root.name = "schema";
    root.num_children = 2;
    // Fewer elements than the root's children.
    EXPECT_TRUE(std::holds_alternative<std::string>(pq::FileWriter::create(
        {root, leaf("a", pq::PhysicalType::Int64, pq::Repetition::Optional)}, {})));
    // Repeated columns are not written.
    EXPECT_TRUE(std::holds_alternative<std::string>(
        pq::FileWriter::create({root, leaf("a", pq::PhysicalType::Int64, pq::Repetition::Repeated),
                                leaf("b", pq::PhysicalType::Int64, pq::Repetition::Optional)},
                               {})));
    auto made =
        pq::FileWriter::create({root, leaf("a", pq::PhysicalType::Int64, pq::Repetition::Optional),
                                leaf("b", pq::PhysicalType::Double, pq::Repetition::Required)},
                               {});
    // Fatal, because std::get in the next line would throw if create had returned its error text.
    ASSERT_TRUE(std::holds_alternative<pq::FileWriter>(made));
    auto& w = std::get<pq::FileWriter>(made);
    // The writer's calls return an optional error text, so an empty result means success.
    ASSERT_FALSE(w.start_row_group(3));
    // One flag per row, but values for the present rows alone: 1, 0, 1 means three rows and two
    // values.
    const std::uint8_t flags[] = {1, 0, 1};
    const std::int64_t two[] = {1, 2};
    pq::ColumnBatch a;
    a.defined = flags;
    // The span views the array without copying it, so the array has to outlive the batch.
    a.int64s = std::span<const std::int64_t>(two, 1);  // one value for two present rows
    EXPECT_TRUE(w.write_column(a).has_value());
    a.int64s = two;
    // A refused batch must not advance the writer: column "a" is still the current one and takes
    // the corrected batch.
    EXPECT_FALSE(w.write_column(a).has_value());
    // The refusal also leaves the row group open, so "b" can still be written and the same group
    // closed later.
    EXPECT_TRUE(w.end_row_group().has_value());  // "b" is still missing
    pq::ColumnBatch b;
    const double three[] = {1, 2, 3};
    b.doubles = three;
    b.defined = flags;  // a required column takes no flags
    EXPECT_TRUE(w.write_column(b).has_value());
    // Without flags a required column needs a value for each of the three rows.
    b.defined = {};
    EXPECT_FALSE(w.write_column(b).has_value());
    EXPECT_FALSE(w.has_next_column());
    // With both columns written, a further batch gets an error text, and the group can still be
    // closed afterwards.
    EXPECT_EQ(w.write_column(b), std::optional<std::string>("the schema ended early"));
    EXPECT_FALSE(w.end_row_group());
    auto done = w.finish();
    ASSERT_TRUE(std::holds_alternative<Bytes>(done));
    const Bytes& file = std::get<Bytes>(done);
    // Twelve bytes are the least a Parquet file can have: the leading magic, the four-byte footer
    // length and the closing magic. The check also keeps the iterator arithmetic below in range.
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "PAR1");
    EXPECT_EQ(std::string(file.end() - 4, file.end()), "PAR1");
}

// ---- column names and the 'geo' text ----

od::Dataset points_dataset(std::vector<od::Field> fields) {
    // Two geometries of different types and one missing. Their points (1.5, -2), (3, 4) and (-1,
    // 0.25) give the joint box -1, -2, 3, 4 that the metadata test expects.
    od::Dataset ds("pts", geom::GeometryType::Point, std::move(fields));
    std::vector<od::Value> none;
    ds.push_feature(geom::Geometry::point(1.5, -2), none);
    ds.push_feature(geom::Geometry(geom::MultiPoint{{{3, 4}, {-1, 0.25}}}), none);
    ds.push_feature(std::nullopt, none);
    return ds;
}

TEST(GeoParquetWriteGeo, ColumnNamesAndExactMetadataText) {
    struct Case {
        std::vector<std::string> fields;
        std::string geometry, bbox;
    };
    // A taken name gets the lowest free suffix: with "geometry", "geometry_1" and "geometry_3" in
    // use the result is "geometry_2". Comparison is case-sensitive, so "BBOX" does not clash, and
    // "bbox_1" alone leaves "bbox" free.
    const std::vector<Case> cases = {
        {{}, "geometry", "bbox"},
        {{"geometry", "bbox"}, "geometry_1", "bbox_1"},
        {{"Geometry", "BBOX"}, "geometry", "bbox"},
        {{"geometry", "geometry_1", "geometry_3", "bbox_1"}, "geometry_2", "bbox"},
        {{"bbox", "bbox_1", "geometry_1"}, "geometry", "bbox_2"},
    };
    for (const Case& c : cases) {
        std::vector<od::Field> fields;
        for (const auto& n : c.fields) fields.push_back({n, od::FieldType::Integer, std::nullopt});
        const Bytes file = write_ok(points_dataset(fields));
        const std::string g = c.geometry, b = c.bbox;
        // The text is matched byte for byte, so key order and number format count. Object keys and
        // geometry types are in alphabetical order, there are no blanks, and whole numbers keep
        // ".0". The bbox array alone keeps the order xmin, ymin, xmax, ymax.
        const std::string expected =
            R"({"columns":{")" + g +
            R"(":{"bbox":[-1.0,-2.0,3.0,4.0],"covering":{"bbox":{"xmax":[")" + b +
            R"(","xmax"],"xmin":[")" + b + R"(","xmin"],"ymax":[")" + b + R"(","ymax"],"ymin":[")" +
            b +
            R"(","ymin"]}},"encoding":"WKB","geometry_types":["MultiPoint","Point"]}},"primary_column":")" +
            g + R"(","version":"1.1.0"})";
        EXPECT_TRUE(contains(file, expected)) << expected;
    }
}

TEST(GeoParquetWriteGeo, EmptyAndTableDatasets) {
    // With no features there is no extent to state, so the "bbox" key is left out, while the
    // covering paths stay and the type list is empty.
    od::Dataset empty("e", geom::GeometryType::Polygon, {});
    const Bytes e = write_ok(empty);
    EXPECT_TRUE(contains(
        e,
        R"({"columns":{"geometry":{"covering":{"bbox":{"xmax":["bbox","xmax"],"xmin":["bbox","xmin"],)"
        R"("ymax":["bbox","ymax"],"ymin":["bbox","ymin"]}},"encoding":"WKB","geometry_types":[]}},)"
        R"("primary_column":"geometry","version":"1.1.0"})"));
    // A dataset of type None is written as a plain table, without the geometry column, the
    // covering group or the 'geo' entry. The field is called "n" so that it cannot match the texts
    // searched for below.
    od::Dataset table("t", geom::GeometryType::None, {{"n", od::FieldType::Integer, std::nullopt}});
    table.push_feature(std::nullopt, {od::Value::integer(1)});
    const Bytes t = write_ok(table);
    EXPECT_FALSE(contains(t, "geo"));
    EXPECT_FALSE(contains(t, "geometry"));
    // Also shows that the file was really written; on empty bytes the two absence checks above
    // would pass by themselves.
    EXPECT_TRUE(contains(t, "Orvella"));
}

// ---- peers ----

bool have_node_oracles() {
    // The shell is needed because "command -v" is a shell builtin, not a program that could be
    // started directly.
    if (!orvella::tests::run_program("/bin/sh", {"-c", "command -v node"}).exited) return false;
    for (const char* m : {"hyparquet", "parquet-wasm", "apache-arrow"}) {
        if (!std::filesystem::exists(std::filesystem::path(kModules) / m)) return false;
    }
    return true;
}

// What hyparquet and parquet-wasm read from the bytes.
nlohmann::json read_back(const TempDir& dir, const Bytes& bytes, std::size_t stride = 1) {
    // The name is fixed, so a second call with the same directory overwrites the first file. The
    // JSON is already in memory by then.
    const std::string path = dir.at("out.parquet");
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before node opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The script is looked up beside this source file, so the path recorded at compile time must
    // still exist when the test runs.
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "write_read_back.mjs").string();
    const auto run =
        orvella::tests::run_program("/usr/bin/env", {"node", script, path, std::to_string(stride)});
    EXPECT_TRUE(run.exited) << run.output;
    // The last argument turns exceptions off: bad output yields a discarded value, which is
    // reported with the start of that output.
    auto j = nlohmann::json::parse(run.output, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << run.output.substr(0, 2000);
    return j.is_discarded() ? nlohmann::json::object() : j;
}

// Two lower-case digits per byte, high half first, so 0x1f becomes "1f"; the result is compared
// with the script's text as it stands.
std::string hex(const std::vector<std::uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The last two fields take the default names of the geometry and covering columns, which forces
// the writer to use "geometry_1" and "bbox_1".
std::vector<od::Field> every_field_type() {
    return {{"count", od::FieldType::Integer, std::nullopt},
            {"ratio", od::FieldType::Double, std::nullopt},
            {"label", od::FieldType::Text, std::nullopt},
            {"flag", od::FieldType::Boolean, std::nullopt},
            {"geometry", od::FieldType::Text, std::nullopt},
            {"bbox", od::FieldType::Integer, std::nullopt}};
}

// Five rows covering native values, conversions, nulls, missing attributes and an empty geometry.
// The declared type is Polygon, yet lines and points are stored too, so the type list in the file
// has to come from the features.
od::Dataset mixed_dataset() {
    od::Dataset ds("mixed", geom::GeometryType::Polygon, every_field_type());
    const geom::Polygon holed = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                                 {{2, 2}, {2, 4}, {4, 4}, {2, 2}}};
    ds.push_feature(
        geom::Geometry(geom::MultiPolygon{{holed}}),
        {od::Value::integer(-5), od::Value::real(0.1), od::Value::text("héllo ☃ 日本"),
         od::Value::boolean(true), od::Value::text("g"), od::Value::integer(INT64_MAX)});
    // Values whose types differ from their fields: 3.0 becomes the integer 3, " 2.5e3 " becomes
    // 2500.0, 2.5 becomes the text "2.5" and 0 becomes false. The text "x" is no integer and turns
    // into null.
    ds.push_feature(
        geom::Geometry(geom::MultiLineString{{{{-3, 1}, {5, 7.5}}, {{100, -40}, {101, -41}}}}),
        {od::Value::real(3.0), od::Value::text(" 2.5e3 "), od::Value::real(2.5),
         od::Value::integer(0), od::Value::null(), od::Value::text("x")});
    // More conversions: " 42 " gives 42, "inf" gives a null double, false gives the text "False"
    // and 5 gives true. The empty text must stay an empty text, and 3.5 becomes null because it is
    // not whole.
    ds.push_feature(std::nullopt,
                    {od::Value::text(" 42 "), od::Value::text("inf"), od::Value::boolean(false),
                     od::Value::integer(5), od::Value::text(""), od::Value::real(3.5)});
    ds.push_feature(geom::Geometry::point(7, 8), {});
    auto& fs = ds.features_mut();
    fs.back().attrs.clear();  // fewer values than fields: every cell null
    // Added straight to the vector, so the feature holds just one value for six fields: true
    // becomes 1 in "count" and the other cells are null.
    fs.push_back(od::Feature{
        99, geom::Geometry(geom::MultiPoint{}), {od::Value::boolean(true)}});  // empty geometry
    return ds;
}

// Writes the mixed dataset once and checks it in layers: footer and schema, the 'geo' entry,
// column statistics, and then each cell as both readers return it.
TEST(GeoParquetWritePeers, HyparquetAndParquetWasmReadEveryValue) {
    if (!have_node_oracles())
        GTEST_SKIP()
            << "node or the npm hyparquet / parquet-wasm / apache-arrow packages are missing";
    TempDir dir;
    const od::Dataset ds = mixed_dataset();
    const nlohmann::json j = read_back(dir, write_ok(ds));
    ASSERT_TRUE(j.contains("hyparquet_rows")) << j.dump();

    EXPECT_EQ(j["created_by"], "Orvella");
    // The script returns 64-bit integers as an object holding decimal text. JavaScript numbers are
    // exact only up to 2^53, and INT64_MAX occurs in the data.
    EXPECT_EQ(j["num_rows"]["int"], "5");
    // Schema: root, geometry, the covering group and its members, the fields.
    const nlohmann::json schema = j["schema"];
    // Schema elements are listed depth first, so the four members follow their group directly and
    // the fields come after them.
    const std::vector<std::string> names = {"schema", "geometry_1", "bbox_1", "xmin",  "ymin",
                                            "xmax",   "ymax",       "count",  "ratio", "label",
                                            "flag",   "geometry",   "bbox"};
    ASSERT_EQ(schema.size(), names.size()) << schema.dump();
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(schema[i]["name"], names[i]);
    // Eight direct children: the geometry, the covering group and six fields. The group's members
    // count towards the group, not the root.
    EXPECT_EQ(schema[0]["num_children"], 8);
    EXPECT_EQ(schema[1]["type"], "BYTE_ARRAY");
    EXPECT_EQ(schema[1]["repetition_type"], "OPTIONAL");
    // The WKB column is plain bytes; STRING further down is what marks a text column of the same
    // physical type.
    EXPECT_EQ(schema[1]["logical_type"], nullptr);
    EXPECT_EQ(schema[2]["num_children"], 4);
    EXPECT_EQ(schema[2]["repetition_type"], "OPTIONAL");
    for (int i = 3; i <= 6; ++i) {
        EXPECT_EQ(schema[i]["type"], "DOUBLE");
        EXPECT_EQ(schema[i]["repetition_type"], "REQUIRED");
    }
    EXPECT_EQ(schema[7]["type"], "INT64");
    EXPECT_EQ(schema[8]["type"], "DOUBLE");
    EXPECT_EQ(schema[9]["type"], "BYTE_ARRAY");
    EXPECT_EQ(schema[9]["logical_type"], "STRING");
    EXPECT_EQ(schema[10]["type"], "BOOLEAN");
    for (std::size_t i = 7; i < names.size(); ++i)
        EXPECT_EQ(schema[i]["repetition_type"], "OPTIONAL");

    // The one key-value entry, exactly.
    ASSERT_EQ(j["key_value_metadata"].size(), 1u);
    EXPECT_EQ(j["key_value_metadata"][0][0], "geo");
    // The extent joins several features: -3, -41 and 101 come from the lines, while the upper y of
    // 10 comes from the polygon.
    EXPECT_EQ(
        j["key_value_metadata"][0][1],
        R"({"columns":{"geometry_1":{"bbox":[-3.0,-41.0,101.0,10.0],"covering":{"bbox":{"xmax":["bbox_1","xmax"],)"
        R"("xmin":["bbox_1","xmin"],"ymax":["bbox_1","ymax"],"ymin":["bbox_1","ymin"]}},"encoding":"WKB",)"
        R"("geometry_types":["MultiLineString","MultiPoint","MultiPolygon","Point"]}},)"
        R"("primary_column":"geometry_1","version":"1.1.0"})");

    ASSERT_EQ(j["row_groups"].size(), 1u);
    const nlohmann::json cols = j["row_groups"][0]["columns"];
    // Column chunks exist for leaves alone: thirteen schema elements less the root and the group
    // "bbox_1". Index 0 is therefore the geometry, and 1 to 4 are xmin, ymin, xmax and ymax.
    ASSERT_EQ(cols.size(), 11u);
    for (const auto& c : cols) EXPECT_EQ(c["codec"], "SNAPPY") << c.dump();
    EXPECT_EQ(cols[1]["path"], (nlohmann::json{"bbox_1", "xmin"}));
    // Covering statistics: min of xmin, max of xmax, and so on (3 boxes).
    EXPECT_EQ(cols[1]["statistics"]["min_value"], -3.0);
    EXPECT_EQ(cols[2]["statistics"]["min_value"], -41.0);
    EXPECT_EQ(cols[3]["statistics"]["max_value"], 101.0);
    EXPECT_EQ(cols[4]["statistics"]["max_value"], 10.0);
    // Two nulls: the feature without a geometry and the one whose geometry is empty.
    EXPECT_EQ(cols[1]["statistics"]["null_count"]["int"], "2");

    // Expected cells, as both readers give them back.
    const std::vector<nlohmann::json> geoms = {
        nlohmann::json{{"hex", hex(*geom::wkb::write_geometry(*ds.features()[0].geometry))}},
        nlohmann::json{{"hex", hex(*geom::wkb::write_geometry(*ds.features()[1].geometry))}},
        nullptr,
        nlohmann::json{{"hex", hex(*geom::wkb::write_geometry(*ds.features()[3].geometry))}},
        nlohmann::json{{"hex", hex(*geom::wkb::write_geometry(*ds.features()[4].geometry))}},
    };
    // The last row has WKB bytes but a null box, because an empty geometry is a value without an
    // extent.
    const std::vector<nlohmann::json> boxes = {
        {{"xmin", 0.0}, {"ymin", 0.0}, {"xmax", 10.0}, {"ymax", 10.0}},
        {{"xmin", -3.0}, {"ymin", -41.0}, {"xmax", 101.0}, {"ymax", 7.5}},
        nullptr,
        {{"xmin", 7.0}, {"ymin", 8.0}, {"xmax", 7.0}, {"ymax", 8.0}},
        nullptr,
    };
    // Wraps decimal text in the same object form that the script uses for 64-bit integers.
    auto big = [](std::string s) { return nlohmann::json{{"int", s}}; };
    const std::vector<std::vector<nlohmann::json>> fields = {
        {big("-5"), 0.1, "héllo ☃ 日本", true, "g", big("9223372036854775807")},
        {big("3"), 2500.0, "2.5", false, nullptr, nullptr},
        {big("42"), nullptr, "False", true, "", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {big("1"), nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // hyparquet's own GeoParquet reading decodes our WKB.
    const std::vector<nlohmann::json> geojson = {
        nlohmann::json::parse(
            R"({"coordinates":[[[[0,0],[10,0],[10,10],[0,10],[0,0]],[[2,2],[2,4],[4,4],[2,2]]]],"type":"MultiPolygon"})"),
        nlohmann::json::parse(
            R"({"coordinates":[[[-3,1],[5,7.5]],[[100,-40],[101,-41]]],"type":"MultiLineString"})"),
        nullptr,
        nlohmann::json::parse(R"({"coordinates":[7,8],"type":"Point"})"),
        nlohmann::json::parse(R"({"coordinates":[],"type":"MultiPoint"})"),
    };
    // Checked before the rows are indexed, since the loop reads five of them.
    ASSERT_EQ(j["hyparquet_geo_rows"].size(), 5u);
    for (std::size_t r = 0; r < 5; ++r)
        EXPECT_EQ(j["hyparquet_geo_rows"][r]["geometry_1"], geojson[r]) << r;
    // The order must match the inner lists of the expected fields, which are indexed with the same
    // k.
    const char* field_names[] = {"count", "ratio", "label", "flag", "geometry", "bbox"};
    // Both readers are held to the same expected tables, so a mistake that one of them tolerates
    // can still show in the other.
    for (const char* reader : {"hyparquet_rows", "wasm_rows"}) {
        SCOPED_TRACE(reader);
        const nlohmann::json rows = j[reader];
        ASSERT_EQ(rows.size(), 5u) << rows.dump();
        for (std::size_t r = 0; r < 5; ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(rows[r]["geometry_1"], geoms[r]);
            EXPECT_EQ(rows[r]["bbox_1"], boxes[r]);
            for (std::size_t k = 0; k < 6; ++k)
                EXPECT_EQ(rows[r][field_names[k]], fields[r][k]) << field_names[k];
        }
    }
}

TEST(GeoParquetWritePeers, RowGroupsOfAtMost65536Rows) {
    if (!have_node_oracles())
        GTEST_SKIP()
            << "node or the npm hyparquet / parquet-wasm / apache-arrow packages are missing";
    od::Dataset ds(
        "many", geom::GeometryType::Point,
        {{"i", od::FieldType::Integer, std::nullopt}, {"s", od::FieldType::Text, std::nullopt}});
    // One row more than a full group of 65536, so the second row group holds a single row.
    const std::size_t n = 65537;
    auto& fs = ds.features_mut();
    fs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        od::Feature f;
        f.id = i + 1;
        // Every eleventh row has no geometry. Rows 65535 and 65536 leave remainders 8 and 9, so
        // the last row of the first group and the lone row of the second both have a box for the
        // statistics checks.
        if (i % 11 != 5) f.geometry = geom::Geometry::point(double(i) * 0.001, -double(i % 1000));
        // Four texts of 300,000 bytes in the first group make it two pages.
        f.attrs = {i % 13 == 0 ? od::Value::null() : od::Value::integer(std::int64_t(i)),
                   od::Value::text(i % 16384 == 0 ? std::string(300000, char('a' + i % 26))
                                                  : std::to_string(i))};
        fs.push_back(std::move(f));
    }
    TempDir dir;
    const std::size_t stride = 7;  // rows 0, 7, 14, ... and the last one come back
    const nlohmann::json j = read_back(dir, write_ok(ds), stride);
    ASSERT_EQ(j["row_groups"].size(), 2u);
    EXPECT_EQ(j["row_groups"][0]["num_rows"]["int"], "65536");
    EXPECT_EQ(j["row_groups"][1]["num_rows"]["int"], "1");
    // The second group's covering statistics hold its one box.
    const double last_x = double(n - 1) * 0.001;
    EXPECT_EQ(j["row_groups"][1]["columns"][1]["statistics"]["min_value"], last_x);
    // Column 3 is xmax. The x values grow with the row number, so row 65535 holds the largest of
    // the first group.
    EXPECT_EQ(j["row_groups"][0]["columns"][3]["statistics"]["max_value"], 65535 * 0.001);
    // Both counts cover the whole file, although the stride limits which rows are returned.
    EXPECT_EQ(j["row_count"]["hyparquet"], n);
    EXPECT_EQ(j["row_count"]["wasm"], n);
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < n; i += stride) picked.push_back(i);
    // 65536 is not a multiple of 7, so the last row is added here; the test prevents a duplicate
    // if n or the stride changes. It also brings the second group's row into the comparison.
    if (picked.back() != n - 1) picked.push_back(n - 1);
    for (const char* reader : {"hyparquet_rows", "wasm_rows"}) {
        SCOPED_TRACE(reader);
        const nlohmann::json& rows = j[reader];
        ASSERT_EQ(rows.size(), picked.size());
        for (std::size_t k = 0; k < picked.size(); ++k) {
            const std::size_t i = picked[k];
            const nlohmann::json& row = rows[k];
            if (i % 13 == 0) {
                EXPECT_TRUE(row["i"].is_null()) << i;
            } else {
                EXPECT_EQ(row["i"]["int"], std::to_string(i)) << i;
            }
            // Among the picked rows, 0 and 65536 hold the long texts, one in each row group.
            const std::string text =
                i % 16384 == 0 ? std::string(300000, char('a' + i % 26)) : std::to_string(i);
            EXPECT_EQ(row["s"], text) << i;
            // A missing geometry must make the whole covering group null, not a box with null
            // members.
            if (i % 11 == 5) {
                EXPECT_TRUE(row["geometry"].is_null()) << i;
                EXPECT_TRUE(row["bbox"].is_null()) << i;
            } else {
                const auto wkb = geom::wkb::write_geometry(*ds.features()[i].geometry);
                EXPECT_EQ(row["geometry"]["hex"], hex(*wkb)) << i;
                EXPECT_EQ(row["bbox"]["xmin"], double(i) * 0.001) << i;
                // Where i is a multiple of 1000 the expected value is -0.0, which compares equal
                // to 0.0, so the sign of zero is not checked here.
                EXPECT_EQ(row["bbox"]["ymax"], -double(i % 1000)) << i;
            }
        }
    }
}

TEST(GeoParquetWritePeers, EmptyAndTableFiles) {
    if (!have_node_oracles())
        GTEST_SKIP()
            << "node or the npm hyparquet / parquet-wasm / apache-arrow packages are missing";
    TempDir dir;
    // Without features no row group is written at all, but the schema and the 'geo' entry are
    // still there.
    od::Dataset empty("e", geom::GeometryType::Polyline,
                      {{"a", od::FieldType::Double, std::nullopt}});
    const nlohmann::json e = read_back(dir, write_ok(empty));
    EXPECT_EQ(e["row_groups"].size(), 0u);
    EXPECT_EQ(e["num_rows"]["int"], "0");
    EXPECT_EQ(e["hyparquet_rows"].size(), 0u);
    EXPECT_EQ(e["wasm_rows"].size(), 0u);
    EXPECT_EQ(e["key_value_metadata"].size(), 1u);

    // A field without a name (a blank CSV header) is still written.
    od::Dataset table("t", geom::GeometryType::None,
                      {{"name", od::FieldType::Text, std::nullopt},
                       {"on", od::FieldType::Boolean, std::nullopt},
                       {"", od::FieldType::Double, std::nullopt}});
    // The point is dropped because the dataset's type is None. Both rows also give two values for
    // three fields, so the unnamed column is null throughout.
    table.push_feature(geom::Geometry::point(1, 1), {od::Value::text("a"), od::Value::integer(0)});
    table.push_feature(std::nullopt, {od::Value::integer(12), od::Value::text("true")});
    const nlohmann::json t = read_back(dir, write_ok(table));
    EXPECT_EQ(t["key_value_metadata"].size(), 0u);
    EXPECT_EQ(t["created_by"], "Orvella");
    // The root and three fields; a geometry or covering column would show up in this count.
    ASSERT_EQ(t["schema"].size(), 4u);
    EXPECT_EQ(t["schema"][1]["name"], "name");
    EXPECT_EQ(t["schema"][2]["name"], "on");
    EXPECT_EQ(t["schema"][3]["name"], "");
    // The integer 0 becomes false and 12 becomes the text "12", while the text "true" gives a null
    // boolean, as in the value table.
    const nlohmann::json want =
        nlohmann::json::array({{{"name", "a"}, {"on", false}, {"", nullptr}},
                               {{"name", "12"}, {"on", nullptr}, {"", nullptr}}});
    EXPECT_EQ(t["hyparquet_rows"], want);
    EXPECT_EQ(t["wasm_rows"], want);
}

}  // namespace parquet_write_test
