// The GeoParquet description taken from a footer: geometry column, fields,
// coordinate system and its warnings, covering columns, layer kind, extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/parquet/schema.hpp"
#include "data/parquet/steps.hpp"

namespace geoparquet_schema_test {

using namespace orvella;
using namespace orvella::data;
using namespace orvella::data::parquet;

// Builds one schema column by hand. The definition level is fixed at 1, as for an optional
// top-level column, and a repetition level above 0 marks the column as repeated, which the lookups
// below must refuse as a geometry column or a top-level name.
LeafColumn leaf(std::vector<std::string> path, PhysicalType type, std::int16_t rep = 0) {
    LeafColumn l;
    l.path = std::move(path);
    l.type = type;
    l.max_repetition_level = rep;
    l.max_definition_level = 1;
    return l;
}

// The Utf8 mark is what makes a binary column a text field. A bare ByteArray leaf such as "blob"
// in FieldsByType gives no field.
LeafColumn text_leaf(std::string name) {
    LeafColumn l = leaf({std::move(name)}, PhysicalType::ByteArray);
    l.converted_type = ConvertedType::Utf8;
    return l;
}

// The text goes in as it stands, so a caller can pass broken JSON to see how an unreadable
// description is handled.
FileMetaData with_geo(const std::string& geo) {
    FileMetaData m;  // no rows: a count would need groups that hold them
    m.key_value_metadata.push_back(KeyValue{"geo", geo});
    return m;
}

// Copies the value's bytes in the machine's own order. Parquet keeps DOUBLE statistics as 8
// little-endian bytes, so the result matches a real footer on a little-endian machine.
std::string double_bytes(double v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}

// The width must match the column type: a FLOAT statistic is 4 bytes, so passing double_bytes for
// such a column would not be a valid statistic.
std::string float_bytes(float v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// One row group whose four covering chunks have these statistics (none: no statistics).
RowGroup covering_group(std::size_t columns, const std::array<std::size_t, 4>& at,
                        std::optional<std::array<double, 4>> stats,
                        PhysicalType type = PhysicalType::Double) {
    RowGroup g;
    g.num_rows = 10;
    g.columns.resize(columns);
    // Every chunk gets metadata first, because the loop below dereferences it. The indexes in `at`
    // must therefore be below `columns`.
    for (auto& c : g.columns) c.meta_data = ColumnMetaData{};
    for (std::size_t i = 0; i < 4; ++i) {
        ColumnMetaData& md = *g.columns[at[i]].meta_data;
        md.type = type;
        // The type is already set by now, so a group without statistics still has typed chunks and
        // differs only in the missing numbers.
        if (!stats) continue;
        Statistics st;
        // The four numbers are xmin, ymin, xmax and ymax, in the order of `at`. Each one serves as
        // both the minimum and the maximum of its column, so the group's box is exactly these four
        // numbers.
        const std::string v = type == PhysicalType::Double
                                  ? double_bytes((*stats)[i])
                                  : float_bytes(static_cast<float>((*stats)[i]));
        if (i < 2) {
            st.min_value = v;
            st.max_value = v;
        } else {
            st.max_value = v;
            st.min_value = v;
        }
        md.statistics = st;
    }
    return g;
}

// Geometry is leaf 0, and "name" and "n" are the two fields. Columns that a test appends start at
// leaf 3, which is where the covering indexes expected below come from.
std::vector<LeafColumn> basic_leaves() {
    return {leaf({"geometry"}, PhysicalType::ByteArray), text_leaf("name"),
            leaf({"n"}, PhysicalType::Int64)};
}

// Unwraps a description that should succeed. On an error it records a failure and returns an empty
// schema, so the calling test goes on and its own checks fail too instead of a wrong variant
// access throwing.
GeoParquetSchema described(const FileMetaData& m, const std::vector<LeafColumn>& leaves) {
    auto r = describe_schema(m, leaves, "layer");
    // The streamed message is evaluated only when the check fails, so taking the DataError out of
    // the variant here does not throw on success.
    EXPECT_TRUE(std::holds_alternative<GeoParquetSchema>(r)) << std::get<DataError>(r).to_text();
    if (!std::holds_alternative<GeoParquetSchema>(r)) return {};
    return std::get<GeoParquetSchema>(std::move(r));
}

// The counterpart of described() for inputs that should be refused. A success comes back as the
// text "no error", so it shows up as an ordinary mismatch in the comparison.
std::string error_of(const FileMetaData& m, const std::vector<LeafColumn>& leaves) {
    auto r = describe_schema(m, leaves, "layer");
    if (std::holds_alternative<GeoParquetSchema>(r)) return "no error";
    return std::get<DataError>(r).to_text();
}

// The expected count is the smaller of the footer's number and what the groups can hold. A group
// holds the least of its row count and its columns' value counts, and a negative count holds
// nothing. In "past a column's values" the groups hold min(5, 5, 2) = 2 and min(7, 7) = 7, so 9 is
// below the footer's 12 and the warning is due.
TEST(GeoParquetSchema, FooterCountsTheGroupsCannotHoldAreTheFooters) {
    // Row groups of (rows, values of each column); none: a chunk without
    // metadata, which holds no count.
    using Group = std::pair<std::int64_t, std::vector<std::optional<std::int64_t>>>;
    const struct {
        const char* what;
        std::int64_t footer;
        std::vector<Group> groups;
        std::uint64_t count;
        bool told;
    } cases[] = {
        {"true", 12, {{5, {5, 9}}, {7, {7, 7}}}, 12, false},
        {"fewer than the groups", 3, {{5, {5}}}, 3, false},
        {"past the groups' rows", std::int64_t{1} << 62, {{5, {5}}, {7, {7}}}, 12, true},
        {"past a column's values", 12, {{5, {5, 2}}, {7, {std::nullopt, 7}}}, 9, true},
        {"no groups", 7, {}, 0, true},
        {"negative group rows", 4, {{-3, {}}, {2, {}}}, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileMetaData m;
        m.num_rows = c.footer;
        for (const auto& [rows, values] : c.groups) {
            RowGroup g;
            g.num_rows = rows;
            for (const auto& v : values) {
                // A chunk without metadata is still added to the group, so the "no count" case is
                // a column that exists but says nothing, and must not pull the group down to zero.
                ColumnChunk chunk;
                if (v) {
                    chunk.meta_data = ColumnMetaData{};
                    chunk.meta_data->num_values = *v;
                }
                g.columns.push_back(chunk);
            }
            m.row_groups.push_back(g);
        }
        const GeoParquetSchema s = described(m, basic_leaves());
        EXPECT_EQ(s.feature_count, c.count);
        // The warning names both numbers, so the text is rebuilt for each case from the footer's
        // count and the expected one.
        const std::string told = "the footer says " + std::to_string(c.footer) +
                                 " rows, more than its row groups hold: they hold " +
                                 std::to_string(c.count);
        // Counting the exact text, rather than comparing the whole list, checks that the warning
        // appears once or not at all and leaves room for other warnings.
        EXPECT_EQ(std::count(s.warnings.begin(), s.warnings.end(), told), c.told ? 1 : 0);
    }
}

TEST(GeoParquetSchema, CoordinateSystemsAndWarnings) {
    const std::string no_code =
        "its coordinate system has no EPSG code; read as longitude/latitude";
    struct Case {
        const char* crs;  // the "crs" member's JSON, or nullptr for none
        const char* crs_text;
        std::vector<std::string> warnings;
    };
    // Authority and code match without regard to case, but "CRS84" inside a name must be in
    // capitals. The code 4294967296 is 2^32: cut to 32 bits it would become 0, which is accepted
    // below without a warning, so this case shows that too large a number is refused and not
    // wrapped. A bare string or number is not an object with an id, so even "EPSG:3857" counts as
    // having no code.
    const std::vector<Case> cases = {
        {nullptr, "EPSG:4326", {}},
        {"null", "EPSG:4326", {}},
        {R"({"id":{"authority":"EPSG","code":3857}})", "EPSG:3857", {}},
        {R"({"id":{"authority":"epsg","code":"+3857"}})", "EPSG:3857", {}},
        {R"({"id":{"authority":"EPSG","code":"-3857"}})", "EPSG:4326", {no_code}},
        {R"({"id":{"authority":"EPSG","code":"+"}})", "EPSG:4326", {no_code}},
        {R"({"id":{"authority":"EPSG","code":"99999999999999999999999"}})", "EPSG:4326", {no_code}},
        {R"({"id":{"authority":"EPSG","code":4294967296}})", "EPSG:4326", {no_code}},
        {R"({"id":{"authority":"OGC","code":"CRS84"}})", "EPSG:4326", {}},
        {R"({"id":{"authority":"ogc","code":"crs84"}})", "EPSG:4326", {}},
        {R"j({"name":"WGS 84 (CRS84)"})j", "EPSG:4326", {}},
        {R"j({"name":"WGS 84 (crs84)"})j", "EPSG:4326", {no_code}},
        {R"("EPSG:3857")", "EPSG:4326", {no_code}},
        {R"(4326)", "EPSG:4326", {no_code}},
        {R"({"id":{"authority":"EPSG","code":0}})", "EPSG:4326", {}},
        {R"({"id":{"authority":"EPSG","code":987654}})",
         "EPSG:4326",
         {"unknown coordinate system EPSG:987654; read as longitude/latitude"}},
    };
    for (const Case& c : cases) {
        std::string column = R"({"encoding":"WKB")";
        // A null pointer leaves the member out, while the text "null" writes "crs":null. The two
        // are different inputs that must both end as EPSG:4326 without a warning.
        if (c.crs) column += std::string(R"(,"crs":)") + c.crs;
        column += "}";
        const auto s = described(
            with_geo(R"({"primary_column":"geometry","columns":{"geometry":)" + column + "}}"),
            basic_leaves());
        EXPECT_EQ(s.crs_text, c.crs_text) << (c.crs ? c.crs : "absent");
        EXPECT_EQ(s.warnings, c.warnings) << (c.crs ? c.crs : "absent");
    }
}

TEST(GeoParquetSchema, GeometryColumnChoiceAndErrors) {
    // No "geo" key: the fallback names, binary columns only.
    {
        // With no description at all the column is found by its name, the coordinate system is the
        // default, and the layer kind stays open, so the source has to look at a feature to learn
        // it.
        FileMetaData m;
        const auto s = described(
            m, {leaf({"id"}, PhysicalType::Int32), leaf({"geom"}, PhysicalType::ByteArray)});
        EXPECT_EQ(s.geometry_column, 1u);
        EXPECT_TRUE(s.warnings.empty());
        EXPECT_EQ(s.crs_text, "EPSG:4326");
        EXPECT_TRUE(s.needs_probe);
    }
    {
        // "geometry" is passed over because it holds integers, and the search goes on to the next
        // known name instead of stopping with an error.
        FileMetaData m;
        const auto s = described(
            m, {leaf({"geometry"}, PhysicalType::Int64), leaf({"wkb"}, PhysicalType::ByteArray)});
        EXPECT_EQ(s.geometry_column, 1u);
    }
    // Unreadable "geo" is as if missing.
    {
        const auto s = described(with_geo("{not json"),
                                 {text_leaf("x"), leaf({"the_geom"}, PhysicalType::ByteArray)});
        EXPECT_EQ(s.geometry_column, 1u);
    }
    // A text column called "name" does not match a fallback name, so there is nothing to choose
    // and the file is refused.
    EXPECT_EQ(error_of(FileMetaData{}, {text_leaf("name")}),
              "not a GeoParquet file: no geometry column");
    // A declared primary column binds: when it is missing the result is an error, although
    // basic_leaves() has a "geometry" column that the fallback would have found.
    EXPECT_EQ(error_of(with_geo(R"({"primary_column":"shape"})"), basic_leaves()),
              "no column 'shape'");
    // A nested or repeated column of that name is not it.
    EXPECT_EQ(error_of(with_geo(R"({"primary_column":"g"})"),
                       {leaf({"g", "x"}, PhysicalType::ByteArray)}),
              "no column 'g'");
    EXPECT_EQ(
        error_of(with_geo(R"({"primary_column":"g"})"), {leaf({"g"}, PhysicalType::ByteArray, 1)}),
        "no column 'g'");
    // Here the column exists but has the wrong type, and the message says so. A declared column is
    // not silently replaced by a fallback.
    EXPECT_EQ(error_of(with_geo(R"({"primary_column":"g"})"), {leaf({"g"}, PhysicalType::Int32)}),
              "geometry column 'g' is not binary");
    // The encoding name is compared without regard to case, so "wkb" is read like "WKB".
    EXPECT_EQ(
        error_of(
            with_geo(R"({"primary_column":"geometry","columns":{"geometry":{"encoding":"wkb"}}})"),
            basic_leaves()),
        "no error");
    // Called directly rather than through error_of(), because the kind of the error is checked as
    // well as its text.
    auto wkt = describe_schema(
        with_geo(R"({"primary_column":"geometry","columns":{"geometry":{"encoding":"WKT"}}})"),
        basic_leaves(), "layer");
    ASSERT_TRUE(std::holds_alternative<DataError>(wkt));
    EXPECT_EQ(std::get<DataError>(wkt).kind(), DataError::Kind::UnsupportedFileType);
    EXPECT_EQ(std::get<DataError>(wkt).to_text(),
              "unsupported file type: GeoParquet geometry encoding 'WKT' (WKB, point, "
              "linestring, polygon, multipoint, multilinestring and multipolygon are read)");
    // "point" is among the encodings that are read, but not over a plain binary column. Only the
    // presence of an error is checked, not its wording.
    EXPECT_NE(
        error_of(with_geo(R"({"columns":{"geometry":{"encoding":"point"}}})"), basic_leaves()),
        "no error");
}

TEST(GeoParquetSchema, FieldsByType) {
    // A decimal can be marked by the newer logical type or by the older converted type. Both must
    // give a Double field although the stored values are integers, while the unmarked "i32" stays
    // an Integer.
    LeafColumn dec = leaf({"price"}, PhysicalType::Int64);
    dec.logical_type = LogicalType{LogicalKind::Decimal, 2, 10, 0, true};
    dec.scale = 2;
    LeafColumn conv_dec = leaf({"p32"}, PhysicalType::Int32);
    conv_dec.converted_type = ConvertedType::Decimal;
    // JSON is marked here by logical type and the enum by converted type. Either mark turns a
    // binary column into text.
    LeafColumn json_col = leaf({"doc"}, PhysicalType::ByteArray);
    json_col.logical_type = LogicalType{LogicalKind::Json};
    LeafColumn enum_col = leaf({"kind"}, PhysicalType::ByteArray);
    enum_col.converted_type = ConvertedType::Enum;
    // Positions matter, since the checks below are on leaf indexes. Leaf 0 is the geometry, 1 to 9
    // become fields, and 10 to 13 are dropped as unmarked binary, Int96, fixed-length or repeated.
    // Leaves 14 to 17 are the covering.
    const std::vector<LeafColumn> leaves = {
        leaf({"geometry"}, PhysicalType::ByteArray),
        leaf({"flag"}, PhysicalType::Boolean),
        leaf({"i32"}, PhysicalType::Int32),
        dec,
        conv_dec,
        leaf({"f"}, PhysicalType::Float),
        leaf({"d"}, PhysicalType::Double),
        text_leaf("name"),
        json_col,
        enum_col,
        leaf({"blob"}, PhysicalType::ByteArray),
        leaf({"ts96"}, PhysicalType::Int96),
        leaf({"fixed"}, PhysicalType::FixedLenByteArray),
        leaf({"list", "element"}, PhysicalType::Double, 1),
        leaf({"bbox", "xmin"}, PhysicalType::Double),
        leaf({"bbox", "ymin"}, PhysicalType::Double),
        leaf({"bbox", "xmax"}, PhysicalType::Double),
        leaf({"bbox", "ymax"}, PhysicalType::Double),
    };
    const auto s = described(FileMetaData{}, leaves);
    std::vector<std::pair<std::string, FieldType>> got;
    for (const Field& f : s.fields) got.emplace_back(f.name, f.ty);
    const std::vector<std::pair<std::string, FieldType>> want = {
        {"flag", FieldType::Boolean}, {"i32", FieldType::Integer}, {"price", FieldType::Double},
        {"p32", FieldType::Double},   {"f", FieldType::Double},    {"d", FieldType::Double},
        {"name", FieldType::Text},    {"doc", FieldType::Text},    {"kind", FieldType::Text},
    };
    EXPECT_EQ(got, want);
    // Field i is read from leaf field_columns[i], so this list must stay in step with the fields:
    // "flag" is field 0 but leaf 1, because the geometry takes leaf 0.
    EXPECT_EQ(s.field_columns, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The fallback "bbox" struct is the covering.
    ASSERT_TRUE(s.covering_columns);
    EXPECT_EQ(*s.covering_columns, (CoveringColumns{14, 15, 16, 17}));
}

TEST(GeoParquetSchema, CoveringChoices) {
    // Appends a struct of four leaves behind the basic three, so its covering indexes are 3 to 6
    // in the order xmin, ymin, xmax, ymax.
    auto leaves_with = [](PhysicalType t, const std::string& prefix) {
        std::vector<LeafColumn> l = basic_leaves();
        for (const char* k : {"xmin", "ymin", "xmax", "ymax"}) l.push_back(leaf({prefix, k}, t));
        return l;
    };
    // "{geometry}_bbox" is tried before "bbox".
    {
        // "bbox" comes first in the file at leaves 3 to 6, and "geometry_bbox" follows at 7 to 10.
        // Expecting the latter proves that the name decides and not the position. The preferred
        // struct is FLOAT, which is accepted as well as DOUBLE.
        auto l = leaves_with(PhysicalType::Double, "bbox");
        for (const char* k : {"xmin", "ymin", "xmax", "ymax"})
            l.push_back(leaf({"geometry_bbox", k}, PhysicalType::Float));
        const auto s = described(FileMetaData{}, l);
        ASSERT_TRUE(s.covering_columns);
        EXPECT_EQ(*s.covering_columns, (CoveringColumns{7, 8, 9, 10}));
        EXPECT_TRUE(s.has_covering);
    }
    // Integer covering columns: no covering, and their nested leaves are no fields.
    {
        // The two remaining fields are "name" and "n".
        const auto s = described(FileMetaData{}, leaves_with(PhysicalType::Int32, "bbox"));
        EXPECT_FALSE(s.covering_columns);
        EXPECT_FALSE(s.has_covering);
        EXPECT_EQ(s.fields.size(), 2u);
    }
    // Declared paths, in key order whatever the text's order.
    {
        // The leaves are maxy 3, minx 4, miny 5 and maxx 6. Put in the fixed order xmin, ymin,
        // xmax, ymax they give 4, 5, 6, 3. The number in the path [1,"miny"] is skipped, leaving
        // "miny".
        std::vector<LeafColumn> l = basic_leaves();
        for (const char* k : {"maxy", "minx", "miny", "maxx"})
            l.push_back(leaf({k}, PhysicalType::Double));
        const auto s = described(
            with_geo(
                R"({"columns":{"geometry":{"covering":{"bbox":{"ymax":["maxy"],"xmin":["minx"],"ymin":[1,"miny"],"xmax":["maxx"]}}}}})"),
            l);
        ASSERT_TRUE(s.covering_columns);
        EXPECT_EQ(*s.covering_columns, (CoveringColumns{4, 5, 6, 3}));
        // Top-level covering columns are no fields either.
        EXPECT_EQ(s.fields.size(), 2u);
    }
    // A declared covering that is unusable is no covering (no fallback).
    {
        // Only xmin is declared. The file has a complete "bbox" struct that the fallback would
        // accept, but a declaration that cannot be used switches the fallback off.
        const auto s = described(
            with_geo(R"({"columns":{"geometry":{"covering":{"bbox":{"xmin":["bbox","xmin"]}}}}})"),
            leaves_with(PhysicalType::Double, "bbox"));
        EXPECT_FALSE(s.covering_columns);
    }
}

TEST(GeoParquetSchema, LayerKindAndExtent) {
    auto with_column = [](const std::string& column) {
        return with_geo(R"({"primary_column":"geometry","columns":{"geometry":)" + column + "}}");
    };
    struct Case {
        std::string types;
        std::optional<geom::GeometryType> kind;
    };
    // The first name that is recognised decides, so "Polygon Z" wins over "Point", and the number
    // and "Triangle" are passed over. Each suffix comes off as often as it repeats: "LineString Z
    // Z" loses both in the " Z" step, but "Point Z M" loses " M" only after that step is over and
    // stays "Point Z", which is no known name.
    const std::vector<Case> cases = {
        {R"(["Polygon Z","Point"])", geom::GeometryType::Polygon},
        {R"(["MultiLineString ZM"])", geom::GeometryType::Polyline},
        {R"(["MultiPoint M"])", geom::GeometryType::Point},
        {R"([3,"Triangle","LineString"])", geom::GeometryType::Polyline},
        {R"([])", std::nullopt},
        {R"("Point")", std::nullopt},
        // The suffixes come off in one pass, " Z" then " M" then " ZM":
        // names outside that order are passed over.
        {R"(["Point M ZM"])", std::nullopt},
        {R"(["Point Z M"])", std::nullopt},
        {R"(["Point Z M","LineString Z Z"])", geom::GeometryType::Polyline},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(geometry_kind_from_types(nlohmann::json::parse(c.types)), c.kind) << c.types;
        const auto s =
            described(with_column(R"({"geometry_types":)" + c.types + "}"), basic_leaves());
        // The schema carries the result on: when the declared types give no kind, it asks for a
        // probe of the data.
        EXPECT_EQ(s.needs_probe, !c.kind.has_value()) << c.types;
    }
    EXPECT_EQ(described(with_column(R"({"bbox":[1,2,3,4]})"), basic_leaves()).extent,
              (geom::Extent{1, 2, 3, 4}));
    // Dropping the text leaves 1, 2, 9, 3, 4, 8, a box with heights. The third and sixth numbers
    // are the height range, so x runs from 1 to 3 and y from 2 to 4.
    EXPECT_EQ(described(with_column(R"({"bbox":[1,2,"x",9,3,4,8]})"), basic_leaves()).extent,
              (geom::Extent{1, 2, 3, 4}));
    // Five numbers fit neither a flat box nor one with heights, and these leaves have no covering
    // to fall back on, so the extent stays empty.
    EXPECT_TRUE(
        described(with_column(R"({"bbox":[1,2,3,4,5]})"), basic_leaves()).extent.is_empty());
    EXPECT_EQ(described(FileMetaData{}, basic_leaves()).feature_count,
              std::optional<std::uint64_t>(0));
    // A negative footer count means the number is not known, which differs from the 0 of an empty
    // file just above.
    FileMetaData negative;
    negative.num_rows = -1;
    EXPECT_FALSE(described(negative, basic_leaves()).feature_count);

    // A 5-number bbox falls back to the covering statistics' union; groups
    // with a missing statistic or an inverted box add nothing; FLOAT widens.
    std::vector<LeafColumn> l = basic_leaves();
    for (const char* k : {"xmin", "ymin", "xmax", "ymax"})
        l.push_back(leaf({"bbox", k}, PhysicalType::Double));
    FileMetaData m = with_column(R"({"bbox":[1,2,3,4,5]})");
    const CoveringColumns at{3, 4, 5, 6};
    // Only the first and last groups count. The third is inverted, with xmin 5 above xmax 4. The
    // union takes min_x -1 and max_y 26 from the last group, and min_y 20 and max_x 11 from the
    // first.
    m.row_groups.push_back(covering_group(7, at, std::array<double, 4>{10, 20, 11, 21}));
    m.row_groups.push_back(covering_group(7, at, std::nullopt));
    m.row_groups.push_back(covering_group(7, at, std::array<double, 4>{5, 30, 4, 31}));
    m.row_groups.push_back(covering_group(7, at, std::array<double, 4>{-1, 25, 10.5, 26}));
    EXPECT_EQ(described(m, l).extent, (geom::Extent{-1, 20, 11, 26}));
    EXPECT_FALSE(row_group_covering_box(m.row_groups, 1, at));
    EXPECT_FALSE(row_group_covering_box(m.row_groups, 2, at));
    // Group 9 lies past the four groups, and an index out of range yields no box rather than an
    // error.
    EXPECT_FALSE(row_group_covering_box(m.row_groups, 9, at));
    // These values are exact in single precision, so widening them to double can be compared for
    // equality.
    std::vector<RowGroup> floats{
        covering_group(7, at, std::array<double, 4>{0.5, 1.25, 2.5, 3.75}, PhysicalType::Float)};
    EXPECT_EQ(row_group_covering_box(floats, 0, at), (geom::Extent{0.5, 1.25, 2.5, 3.75}));

    // A NaN statistic counts as missing: the group has no box, so a box query
    // keeps it as a candidate and tests its rows, instead of a NaN box that
    // meets nothing dropping its features.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each of the four statistics is made NaN in turn, since a check on only some of them would
    // let a half-valid box through.
    for (std::size_t i = 0; i < 4; ++i) {
        std::array<double, 4> v{10, 20, 11, 21};
        v[i] = nan;
        // The second group lies at 50 to 51, clear of the 0 to 30 query, so it must be dropped.
        // That shows the first group is kept for want of a box and not because filtering is off.
        std::vector<RowGroup> g{covering_group(7, at, v),
                                covering_group(7, at, std::array<double, 4>{50, 50, 51, 51})};
        EXPECT_FALSE(row_group_covering_box(g, 0, at)) << i;
        EXPECT_EQ(candidate_row_groups(geom::Extent{0, 0, 30, 30}, at, g),
                  (std::vector<std::size_t>{0}))
            << i;
        // A group without a box cannot be shown to lie wholly inside the query, so it also counts
        // as partly covered and its rows get tested one by one.
        EXPECT_EQ(partly_covered_row_groups(std::vector<std::size_t>{0}, geom::Extent{0, 0, 30, 30},
                                            at, g),
                  (std::vector<std::size_t>{0}))
            << i;
    }
}

TEST(GeoParquetSchema, ColumnLookups) {
    const std::vector<LeafColumn> l = {
        leaf({"a"}, PhysicalType::Int32), leaf({"b", "c"}, PhysicalType::Int32),
        leaf({"r"}, PhysicalType::Int32, 1), leaf({"b.c"}, PhysicalType::Int32)};
    // Only leaf 0 is a plain top-level column. Leaf 1 is nested, leaf 2 is repeated, and 9 is past
    // the end, which gives no name rather than an error.
    EXPECT_EQ(top_level_column_name(l, 0), std::optional<std::string>("a"));
    EXPECT_FALSE(top_level_column_name(l, 1));
    EXPECT_FALSE(top_level_column_name(l, 2));
    EXPECT_FALSE(top_level_column_name(l, 9));
    const std::vector<std::string> bc{"b", "c"};
    const std::vector<std::string> dotted{"b.c"};
    const std::vector<std::string> none{"x"};
    EXPECT_EQ(find_column_by_path(l, bc), std::optional<std::size_t>(1));
    // Dotted paths compare as texts: the first leaf spelling "b.c" wins.
    EXPECT_EQ(find_column_by_path(l, dotted), std::optional<std::size_t>(1));
    EXPECT_FALSE(find_column_by_path(l, none));
    EXPECT_FALSE(crs_is_other_than_crs84(nlohmann::json(nullptr)));
    // The authority must match as a whole, so "OGCX" does not pass for "OGC". In the next check
    // the code's own text contains quotation marks, and it still counts as CRS84.
    EXPECT_TRUE(crs_is_other_than_crs84(
        nlohmann::json::parse(R"({"id":{"authority":"OGCX","code":"CRS84"}})")));
    EXPECT_FALSE(crs_is_other_than_crs84(
        nlohmann::json::parse(R"({"id":{"authority":"OGC","code":"\"CRS84\""}})")));
}

}  // namespace geoparquet_schema_test
