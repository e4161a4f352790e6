#include "data/sqlserver/source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/sqlserver/client.hpp"
#include "source_script.hpp"

namespace orvella::data::sqlserver {
namespace {

using mss_source::feature_row;
using mss_source::one_value;
using mss_source::open_table;
using mss_source::Opened;
using mss_source::point_wkb;
using mss_source::table_of;
using mss_source::TableScript;
using mss_test::Facts;
using mss_test::Script;

constexpr std::string_view kNumberedNote =
    "no single-column integer key: features are numbered as read, so their ids can change from "
    "one read to the next";
constexpr std::string_view kLonLatNote =
    "the geometry doesn't say its coordinate system; read as longitude/latitude (add it again "
    "with \"crs\", such as EPSG:2263)";
constexpr std::string_view kExtentNote =
    "the table's extent couldn't be measured in time: zooming to the layer does nothing";

std::string mss_srid_note(std::uint32_t srid) {
    return "the column doesn't fix a coordinate system: rows in one other than EPSG:" +
           std::to_string(srid) + " are left out";
}

bool mss_has(const std::vector<std::string>& notes, std::string_view note) {
    for (const std::string& n : notes)
        if (n == note) return true;
    return false;
}

std::size_t mss_count_prefix(const Script& s, std::string_view prefix) {
    std::size_t n = 0;
    for (const std::string& t : s.texts())
        if (t.starts_with(prefix)) ++n;
    return n;
}

TEST(SqlServerSource, ColumnsBecomeFieldsInnerItemsAndSelectList) {
    TableScript t;
    t.columns = {{"id", "int"},
                 {"name", "nvarchar"},
                 {"shape", "geometry"},
                 {"created", "datetime2"},
                 {"photo", "varbinary"}};
    const Opened o = open_table(t);
    ASSERT_TRUE(o.result) << o.result.error().to_text();
    const SqlServerSource& s = *o.source();
    const auto& fields = s.info().fields;
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, "id");
    EXPECT_EQ(fields[0].ty, FieldType::Integer);
    EXPECT_EQ(fields[1].name, "name");
    EXPECT_EQ(fields[1].ty, FieldType::Text);
    EXPECT_EQ(fields[2].name, "created");
    EXPECT_EQ(fields[2].ty, FieldType::Text);
    EXPECT_EQ(s.inner_select(), "t.[shape] AS i0, t.[id] AS i1, t.[name] AS i2, t.[created] AS i3");
    EXPECT_EQ(s.select_list(),
              (std::vector<std::string>{"CAST(i1 AS BIGINT)", "i0.STCurveToLine().STAsBinary()",
                                        "CAST(i1 AS BIGINT)", "CAST(i2 AS NVARCHAR(MAX))",
                                        "CONVERT(NVARCHAR(40), i3, 126)"}));
    EXPECT_EQ(s.order_by(), "ORDER BY t.[id]");
    EXPECT_FALSE(s.numbered());
    EXPECT_FALSE(mss_has(s.info().warnings, kNumberedNote));

    // The opening's statements, in order, with their parameters.
    const std::vector<mss_test::Call> calls = o.script->statements();
    const std::string where = "[shape] IS NOT NULL AND [shape].STSrid = 4326";
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"SELECT TOP (1) [shape].STSrid FROM [dbo].[roads] WHERE [shape] IS NOT NULL", {}},
        {mss_source::kColumnsSql, {"dbo", "roads"}},
        {mss_source::kKeySql, {"dbo", "roads"}},
        {mss_source::kIndexSql, {"[dbo].[roads]", "shape"}},
        {mss_source::kPartitionsSql, {"[dbo].[roads]"}},
        {"SELECT COUNT_BIG(*) FROM [dbo].[roads] WHERE " + where, {}},
        // The extent sample: counted again, then read.
        {"SELECT COUNT_BIG(*) FROM [dbo].[roads] WHERE " + where, {}},
        {"SELECT TOP (20000) CAST(i1 AS BIGINT) AS c0, i0.STCurveToLine().STAsBinary() AS c1, "
         "CAST(i1 AS BIGINT) AS c2, CAST(i2 AS NVARCHAR(MAX)) AS c3, CONVERT(NVARCHAR(40), i3, "
         "126) AS c4 FROM (SELECT t.[shape] AS i0, t.[id] AS i1, t.[name] AS i2, t.[created] AS "
         "i3 FROM [dbo].[roads] t WHERE " +
             where + ") s",
         {}},
    };
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].sql, expected[i].first) << i;
        EXPECT_EQ(calls[i].params, expected[i].second) << i;
    }
    // The long statements run under the long limit, the counts and the
    // sample under the short one.
    ASSERT_TRUE(calls[0].time_left && calls[5].time_left);
    EXPECT_GT(*calls[0].time_left, std::chrono::seconds(100));
    EXPECT_LE(*calls[5].time_left, std::chrono::seconds(10));
    EXPECT_LE(*calls[7].time_left, std::chrono::seconds(10));

    EXPECT_EQ(s.info().name, "roads");
    EXPECT_EQ(s.info().kind, "SQL Server");
    EXPECT_EQ(s.info().crs, "EPSG:4326");
    EXPECT_EQ(s.info().feature_count, std::optional<std::uint64_t>(2));
    EXPECT_EQ(s.info().extent.min_x, 1);
    EXPECT_EQ(s.info().extent.min_y, 2);
    EXPECT_EQ(s.info().extent.max_x, 3);
    EXPECT_EQ(s.info().extent.max_y, 5);
    EXPECT_EQ(s.info().geometry_type, geom::GeometryType::None);
}

TEST(SqlServerSource, TablesWithoutASingleIntegerKeyAreNumbered) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> columns;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"keyless", {{"id", "int"}, {"shape", "geometry"}}, {}},
        {"composite", {{"a", "int"}, {"b", "int"}, {"shape", "geometry"}}, {"a", "b"}},
        {"guid", {{"id", "uniqueidentifier"}, {"shape", "geometry"}}, {"id"}},
        {"key is the geometry's name only", {{"shape", "geometry"}, {"n", "int"}}, {"shape"}},
    };
    for (const Case& c : cases) {
        TableScript t;
        t.columns = c.columns;
        t.keys = c.keys;
        const Opened o = open_table(t);
        ASSERT_TRUE(o.result) << c.name << ": " << o.result.error().to_text();
        const SqlServerSource& s = *o.source();
        EXPECT_TRUE(s.numbered()) << c.name;
        EXPECT_EQ(s.order_by(), "ORDER BY (SELECT NULL)") << c.name;
        EXPECT_EQ(s.select_list().front(), "[orvella rn]") << c.name;
        EXPECT_TRUE(mss_has(s.info().warnings, kNumberedNote)) << c.name;
    }
    // A single integer key of any width gives the ids.
    for (const char* type : {"bigint", "tinyint", "smallint"}) {
        TableScript t;
        t.columns = {{"shape", "geometry"}, {"k", type}};
        t.keys = {"k"};
        const Opened o = open_table(t);
        ASSERT_TRUE(o.result) << type;
        EXPECT_FALSE(o.source()->numbered()) << type;
        EXPECT_EQ(o.source()->order_by(), "ORDER BY t.[k]") << type;
        EXPECT_EQ(o.source()->select_list().front(), "CAST(i1 AS BIGINT)") << type;
    }
}

TEST(SqlServerSource, EveryColumnTypeHasItsReading) {
    struct Case {
        const char* type;
        std::optional<FieldType> field;
        const char* expression;
    };
    const std::vector<Case> cases = {
        {"bit", FieldType::Boolean, "i1"},
        {"bigint", FieldType::Integer, "CAST(i1 AS BIGINT)"},
        {"money", FieldType::Double, "CAST(i1 AS FLOAT)"},
        {"numeric", FieldType::Double, "CAST(i1 AS FLOAT)"},
        {"real", FieldType::Double, "CAST(i1 AS FLOAT)"},
        {"datetimeoffset", FieldType::Text, "CONVERT(NVARCHAR(40), i1, 126)"},
        {"date", FieldType::Text, "CONVERT(NVARCHAR(40), i1, 126)"},
        {"uniqueidentifier", FieldType::Text, "CAST(i1 AS NVARCHAR(MAX))"},
        {"xml", FieldType::Text, "CAST(i1 AS NVARCHAR(MAX))"},
        {"image", std::nullopt, ""},
        {"geography", std::nullopt, ""},
        {"rowversion", std::nullopt, ""},
        {"timestamp", std::nullopt, ""},
        {"binary", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        TableScript t;
        t.columns = {{"shape", "geometry"}, {"v", c.type}};
        t.keys = {};
        const Opened o = open_table(t);
        ASSERT_TRUE(o.result) << c.type;
        const SqlServerSource& s = *o.source();
        if (!c.field) {
            EXPECT_TRUE(s.info().fields.empty()) << c.type;
            EXPECT_EQ(s.select_list().size(), 2u) << c.type;
            EXPECT_EQ(s.inner_select(), "t.[shape] AS i0") << c.type;
            continue;
        }
        ASSERT_EQ(s.info().fields.size(), 1u) << c.type;
        EXPECT_EQ(s.info().fields[0].ty, *c.field) << c.type;
        EXPECT_EQ(s.select_list().back(), c.expression) << c.type;
        EXPECT_EQ(s.inner_select(), "t.[shape] AS i0, t.[v] AS i1") << c.type;
    }
}

TEST(SqlServerSource, RowSridFixesTheSystemAndTheCrsOptionIsIgnored) {
    TableScript t;
    t.srid = 2263;
    const Opened o = open_table(t, {}, "EPSG:27700");
    ASSERT_TRUE(o.result) << o.result.error().to_text();
    const SqlServerSource& s = *o.source();
    EXPECT_EQ(s.stored_srid(), 2263u);
    EXPECT_EQ(s.info().crs, "EPSG:2263");
    ASSERT_FALSE(s.info().warnings.empty());
    EXPECT_EQ(s.info().warnings.front(), mss_srid_note(2263));
    EXPECT_FALSE(mss_has(s.info().warnings, kLonLatNote));
    EXPECT_EQ(s.where_clause(std::nullopt), "[shape] IS NOT NULL AND [shape].STSrid = 2263");
    EXPECT_FALSE(s.projection().identity());
}

TEST(SqlServerSource, EmptyGeographyTableIsCountedWithoutAnExtentRead) {
    TableScript t;
    t.table = table_of("dbo", "places", "geog", "geography");
    t.srid = std::nullopt;
    t.partitions = 0;
    t.count = 0;
    const Opened o = open_table(t);
    ASSERT_TRUE(o.result) << o.result.error().to_text();
    const SqlServerSource& s = *o.source();
    EXPECT_TRUE(s.geography());
    EXPECT_EQ(s.stored_srid(), 4326u);
    EXPECT_EQ(s.info().warnings, std::vector<std::string>{mss_srid_note(4326)});
    EXPECT_EQ(s.info().feature_count, std::optional<std::uint64_t>(0));
    EXPECT_TRUE(s.info().extent.is_empty());
    EXPECT_EQ(mss_count_prefix(*o.script, "SELECT COUNT_BIG"), 1u);
    EXPECT_EQ(mss_count_prefix(*o.script, "SELECT TOP (20000)"), 0u);
}

TEST(SqlServerSource, SridZeroReadsTheCrsOption) {
    TableScript t;
    t.srid = 0;
    {
        const Opened o = open_table(t, {}, "   ");
        ASSERT_TRUE(o.result);
        EXPECT_EQ(o.source()->info().crs, "EPSG:4326");
        EXPECT_EQ(o.source()->stored_srid(), 0u);
        EXPECT_EQ(o.source()->info().warnings, std::vector<std::string>{std::string(kLonLatNote)});
        EXPECT_TRUE(o.source()->projection().identity());
    }
    {
        const Opened o = open_table(t, {}, " EPSG:27700 ");
        ASSERT_TRUE(o.result) << o.result.error().to_text();
        const SqlServerSource& s = *o.source();
        EXPECT_EQ(s.info().crs, "EPSG:27700");
        EXPECT_TRUE(s.info().warnings.empty());
        EXPECT_FALSE(s.projection().identity());
        EXPECT_EQ(s.where_clause(std::nullopt), "[shape] IS NOT NULL AND [shape].STSrid = 0");
    }
    {
        // A value that is no 32-bit SRID counts as none.
        TableScript big = t;
        big.srid = std::int64_t{1} << 40;
        const Opened o = open_table(big);
        ASSERT_TRUE(o.result);
        EXPECT_EQ(o.source()->stored_srid(), 0u);
    }
}

TEST(SqlServerSource, UnusableCrsOptionsAreRefused) {
    TableScript t;
    t.srid = 0;
    for (const char* option : {"+proj=longlat +datum=WGS84", "EPSG:0", "not a system"}) {
        const Opened o = open_table(t, {}, option);
        ASSERT_FALSE(o.result) << option;
        EXPECT_EQ(o.result.error().kind(), DataError::Kind::Message) << option;
        EXPECT_EQ(o.result.error().to_text(),
                  "'" + std::string(option) + "': give the coordinate system as EPSG:<code>");
    }
}

TEST(SqlServerSource, OldOrUnknownServersAreRefusedBeforeAnyStatement) {
    for (std::uint32_t version : {10u, 0u}) {
        Facts facts;
        facts.server_major_version = version;
        const Opened o = open_table(TableScript{}, facts);
        ASSERT_FALSE(o.result) << version;
        EXPECT_EQ(o.result.error().kind(), DataError::Kind::UnsupportedFileType);
        EXPECT_EQ(o.result.error().to_text(),
                  "unsupported file type: SQL Server tables are read from SQL Server 2012 and "
                  "later");
        EXPECT_TRUE(o.script->statements().empty()) << version;
    }
    Facts facts;
    facts.server_major_version = 11;
    EXPECT_TRUE(open_table(TableScript{}, facts).result);
}

TEST(SqlServerSource, LargePartitionCountsStandForTheCount) {
    struct Case {
        std::int64_t partitions;
        std::size_t counts;  // COUNT_BIG statements of the opening itself
        std::uint64_t row_count;
    };
    for (const Case& c : {Case{5000000, 0, 5000000}, Case{1999999, 1, 2}}) {
        TableScript t;
        t.partitions = c.partitions;
        const Opened o = open_table(t);
        ASSERT_TRUE(o.result);
        EXPECT_EQ(o.source()->info().feature_count, std::optional<std::uint64_t>(c.row_count));
        // The extent sample counts once more.
        EXPECT_EQ(mss_count_prefix(*o.script, "SELECT COUNT_BIG"), c.counts + 1) << c.partitions;
    }
}

TEST(SqlServerSource, UncheckedConnectionsAreNoted) {
    SqlServerSettings settings;
    settings.encryption = SqlServerEncryption::Off;
    settings.trust_server_certificate = true;
    const Opened o = open_table(TableScript{}, {}, std::nullopt, std::nullopt, settings);
    ASSERT_TRUE(o.result);
    const auto& notes = o.source()->info().warnings;
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], mss_srid_note(4326));
    EXPECT_EQ(notes[1], "the connection isn't encrypted after login (encrypt=false)");
    EXPECT_EQ(notes[2], "the server's certificate isn't checked (trust-server-certificate=true)");
    EXPECT_TRUE(mss_has(open_table(TableScript{}).source()->info().warnings, mss_srid_note(4326)));
    EXPECT_EQ(open_table(TableScript{}).source()->info().warnings.size(), 1u);
}

TEST(SqlServerSource, RequiredStatementsFailTheOpening) {
    const TableScript t;
    {
        auto script = std::make_shared<Script>();
        script->on_time_out(mss_source::srid_sql(t.table));
        mss_source::script_table(*script, t);
        auto client = mss_test::scripted_client(script);
        auto opened = SqlServerSource::open(client, t.table, std::nullopt, std::nullopt);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().to_text(), "the server took longer than 120 s");
    }
    for (const char* failing : {mss_source::kColumnsSql, mss_source::kKeySql}) {
        auto script = std::make_shared<Script>();
        script->on_fail(failing, Script::server(208, "Invalid object name 'roads'."));
        mss_source::script_table(*script, t);
        auto client = mss_test::scripted_client(script);
        auto opened = SqlServerSource::open(client, t.table, std::nullopt, std::nullopt);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().to_text().find("Invalid object name 'roads'."), std::string::npos)
            << opened.error().to_text();
    }
}

TEST(SqlServerSource, OptionalStatementsOnlyLeaveTheirFactOut) {
    const TableScript t;
    auto script = std::make_shared<Script>();
    script->on_fail(mss_source::kIndexSql, Script::server(229, "permission denied"));
    script->on_time_out(mss_source::kPartitionsSql);
    script->on_time_out("SELECT COUNT_BIG(*) FROM ...");
    mss_source::script_table(*script, t);
    auto client = mss_test::scripted_client(script);
    auto opened = SqlServerSource::open(client, t.table, std::nullopt, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().to_text();
    const SourceInfo& info = (*opened)->info();
    EXPECT_FALSE(info.has_index);
    EXPECT_FALSE(info.feature_count);
    // The extent sample counts as well, and its time-out leaves no extent.
    EXPECT_TRUE(info.extent.is_empty());
    EXPECT_EQ(info.warnings.back(), kExtentNote);
}

TEST(SqlServerSource, SpatialIndexAndFamily) {
    TableScript t;
    t.index = true;
    const Opened o = open_table(t, {}, std::nullopt, GeometryFamily::Lines);
    ASSERT_TRUE(o.result);
    const SqlServerSource& s = *o.source();
    EXPECT_TRUE(s.info().has_index);
    EXPECT_EQ(s.info().geometry_type, geom::GeometryType::Polyline);
    EXPECT_EQ(s.where_clause(std::nullopt),
              "[shape] IS NOT NULL AND [shape].STSrid = 4326 AND [shape].STDimension() = 1");
    EXPECT_EQ(s.where_clause("POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))"),
              "[shape] IS NOT NULL AND [shape].STSrid = 4326 AND "
              "[shape].Filter(geometry::STGeomFromText('POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))', "
              "4326)) = 1 AND [shape].STDimension() = 1");

    TableScript g;
    g.table = table_of("sales", "roads", "geog", "geography");
    g.table.several_columns = true;
    const Opened og = open_table(g, {}, std::nullopt, GeometryFamily::Polygons);
    ASSERT_TRUE(og.result);
    EXPECT_EQ(og.source()->info().name, "sales.roads:geog");
    EXPECT_EQ(og.source()->info().geometry_type, geom::GeometryType::Polygon);
    EXPECT_EQ(og.source()->where_clause("POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))"),
              "[geog] IS NOT NULL AND [geog].STSrid = 4326 AND "
              "[geog].Filter(geography::STGeomFromText('POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))', "
              "4326)) = 1 AND [geog].STDimension() = 2");
}

TEST(SqlServerSource, ExtentFromAnUnreadableSampleIsNoted) {
    TableScript t;
    t.rows = {feature_row(std::int64_t{1}, NullCell{})};
    const Opened o = open_table(t);
    ASSERT_TRUE(o.result);
    EXPECT_TRUE(o.source()->info().extent.is_empty());
    EXPECT_EQ(o.source()->info().warnings.back(), kExtentNote);
    EXPECT_TRUE(o.source()->sample_extent().is_empty());

    TableScript ok;
    ok.rows = {feature_row(std::int64_t{4}, point_wkb(-3, 7))};
    const Opened o2 = open_table(ok);
    ASSERT_TRUE(o2.result);
    const geom::Extent e = o2.source()->sample_extent();
    EXPECT_EQ(e.min_x, -3);
    EXPECT_EQ(e.max_y, 7);
    EXPECT_FALSE(mss_has(o2.source()->info().warnings, kExtentNote));
}

}  // namespace
}  // namespace orvella::data::sqlserver
