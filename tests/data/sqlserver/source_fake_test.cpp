/*
 * Opens a SQL Server table through a fake server that answers from a JSON script, then checks the
 * source's facts, the features read and the exact statements sent. The script lists the statements
 * in the order the source sends them, so it serves both as the fake's answers and as the basis of
 * the expected log. Positions in that list matter: one test repeats entry 5 when it builds the
 * expected log, and the other turns entry 1 into an error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/sqlserver/client.hpp"
#include "data/sqlserver/source.hpp"
#include "geom/wkb.hpp"
#include "tds_fake.hpp"

namespace orvella::data::sqlserver {
namespace {

using nlohmann::json;

constexpr const char* kMssFakePassword = "Secret#1";

// Gives the point's WKB as lowercase hex, two digits a byte with the high half first, so 0x1F
// becomes "1f". The "hex" object sets such a cell apart from the plain strings of text cells.
json mss_fake_point(double x, double y) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto bytes = geom::wkb::write_geometry(geom::Geometry::point(x, y));
    std::string hex;
    for (std::uint8_t b : *bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    return json{{"hex", hex}};
}

json mss_fake_statement(std::string sql, json columns, json rows,
                        std::optional<std::vector<std::string>> params = std::nullopt) {
    json s = {{"sql", std::move(sql)}, {"columns", std::move(columns)}, {"rows", std::move(rows)}};
    if (params) s["params"] = *params;
    return s;
}

const std::string kMssFakeWhere = "[geom] IS NOT NULL AND [geom].STSrid = 4326";
// c0 and c2 both come from the key column, i1: the first becomes the feature's id, the second its
// "id" attribute. c1 is the geometry as WKB, with curves turned into lines.
const std::string kMssFakeItems =
    "CAST(i1 AS BIGINT) AS c0, i0.STCurveToLine().STAsBinary() AS c1, CAST(i1 AS BIGINT) AS c2, "
    "CAST(i2 AS NVARCHAR(MAX)) AS c3, CONVERT(NVARCHAR(40), i3, 126) AS c4, i4 AS c5";
// kMssFakeItems reads these i aliases, so the two strings must change together. The varbinary
// column photo has no alias because it is not read as a field.
const std::string kMssFakeInner =
    "t.[geom] AS i0, t.[id] AS i1, t.[name] AS i2, t.[created] AS i3, t.[ok] AS i4";

json mss_feature_columns(bool total) {
    json c = json::array({{{"name", "c0"}, {"type", "bigint"}},
                          {{"name", "c1"}, {"type", "varbinary(max)"}},
                          {{"name", "c2"}, {"type", "bigint"}},
                          {{"name", "c3"}, {"type", "nvarchar(max)"}},
                          {{"name", "c4"}, {"type", "nvarchar(40)"}},
                          {{"name", "c5"}, {"type", "bit"}}});
    if (total) c.push_back({{"name", "orvella total"}, {"type", "bigint"}});
    return c;
}

// The fake's dbo.parcels: three points, a key, a date and a flag.
json mss_parcels_script() {
    const json text2 = json::array({{{"name", "COLUMN_NAME"}, {"type", "nvarchar(128)"}},
                                    {{"name", "DATA_TYPE"}, {"type", "nvarchar(128)"}}});
    const json one_int = json::array({{{"name", "v"}, {"type", "int"}}});
    const json one_big = json::array({{{"name", "v"}, {"type", "bigint"}}});
    json statements = json::array();
    // The SRID found here, 4326, comes back in the WHERE text of later statements and in the
    // source's CRS.
    statements.push_back(mss_fake_statement(
        "SELECT TOP (1) [geom].STSrid FROM [dbo].[parcels] WHERE [geom] IS NOT NULL", one_int,
        json::array({json::array({4326})})));
    // This is entry 1, which AServerErrorFailsTheOpening edits by position, so nothing can go
    // before it without changing that test.
    statements.push_back(mss_fake_statement(
        "SELECT COLUMN_NAME, LOWER(DATA_TYPE) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA "
        "= @P1 AND TABLE_NAME = @P2 ORDER BY ORDINAL_POSITION",
        text2,
        json::array({json::array({"id", "int"}), json::array({"geom", "geometry"}),
                     json::array({"name", "nvarchar"}), json::array({"created", "datetime2"}),
                     json::array({"ok", "bit"}), json::array({"photo", "varbinary"})}),
        std::vector<std::string>{"dbo", "parcels"}));
    statements.push_back(mss_fake_statement(
        "SELECT k.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS c JOIN "
        "INFORMATION_SCHEMA.KEY_COLUMN_USAGE k ON k.CONSTRAINT_SCHEMA = c.CONSTRAINT_SCHEMA AND "
        "k.CONSTRAINT_NAME = c.CONSTRAINT_NAME WHERE c.CONSTRAINT_TYPE = 'PRIMARY KEY' AND "
        "c.TABLE_SCHEMA = @P1 AND c.TABLE_NAME = @P2",
        json::array({{{"name", "COLUMN_NAME"}, {"type", "nvarchar(128)"}}}),
        json::array({json::array({"id"})}), std::vector<std::string>{"dbo", "parcels"}));
    statements.push_back(mss_fake_statement(
        "SELECT TOP (1) 1 FROM sys.spatial_indexes si JOIN sys.index_columns ic ON ic.object_id "
        "= si.object_id AND ic.index_id = si.index_id JOIN sys.columns c ON c.object_id = "
        "ic.object_id AND c.column_id = ic.column_id WHERE si.object_id = OBJECT_ID(@P1) AND "
        "c.name = @P2",
        one_int, json::array({json::array({1})}),
        std::vector<std::string>{"[dbo].[parcels]", "geom"}));
    // Index ids 0 and 1 are the heap and the clustered index, so rows are counted once and not
    // again for each further index.
    statements.push_back(
        mss_fake_statement("SELECT SUM(p.rows) FROM sys.partitions p WHERE p.object_id = "
                           "OBJECT_ID(@P1) AND p.index_id IN (0, 1)",
                           one_big, json::array({json::array({3})})));
    statements.push_back(
        mss_fake_statement("SELECT COUNT_BIG(*) FROM [dbo].[parcels] WHERE " + kMssFakeWhere,
                           one_big, json::array({json::array({3})})));
    // Cells follow c0 to c5, so the key appears twice. The points run from (1, 2) to (5, 6), which
    // is the extent the test expects.
    const json rows = json::array(
        {json::array({1, mss_fake_point(1, 2), 1, "north", "2024-05-01T10:00:00", true}),
         json::array({2, mss_fake_point(3, 4), 2, "south", "2024-05-02T11:30:00", false}),
         json::array({3, mss_fake_point(5, 6), 3, nullptr, nullptr, nullptr})});
    statements.push_back(mss_fake_statement(
        "SELECT TOP (20000) " + kMssFakeItems + " FROM (SELECT " + kMssFakeInner +
            " FROM [dbo].[parcels] t WHERE " + kMssFakeWhere + ") s",
        mss_feature_columns(false), rows));
    // A box around the first two points: one sampling statement.
    const std::string filtered =
        "SELECT TOP (100) " + kMssFakeItems + ", [orvella total] FROM (SELECT " + kMssFakeInner +
        ", ROW_NUMBER() OVER (ORDER BY t.[id]) AS [orvella rn], COUNT_BIG(*) OVER () AS [orvella "
        "total] FROM [dbo].[parcels] t WHERE " +
        kMssFakeWhere +
        " AND [geom].Filter(geometry::STGeomFromText('POLYGON((0 1, 3.5 1, 3.5 4.5, 0 4.5, 0 "
        "1))', 4326)) = 1) s WHERE ([orvella rn] - 1) % CAST(CEILING([orvella total] / 100.0) AS "
        "BIGINT) = 0 ORDER BY [orvella rn]";
    json boxed = json::array();
    // Points (1, 2) and (3, 4) lie in the box from (0, 1) to (3.5, 4.5); (5, 6) does not. Each row
    // also carries the total, 2. The sampling step is CEILING(2 / 100.0) = 1, so both rows pass; a
    // total of 250 would give a step of 3 and keep rows 1, 4, 7 and so on.
    for (std::size_t i = 0; i < 2; ++i) {
        json r = rows[i];
        r.push_back(2);
        boxed.push_back(r);
    }
    statements.push_back(mss_fake_statement(filtered, mss_feature_columns(true), boxed));
    // The setup batch and the probe are not listed here, though the test expects them in the
    // fake's log ahead of these statements.
    return json{{"tls", "ca"},
                {"logins", json::array({{{"user", "sa"}, {"password", kMssFakePassword}}})},
                {"version", "16.0.1000.6"},
                {"statements", statements},
                {"unknown", "error"}};
}

std::shared_ptr<SqlServerClient> mss_fake_client(const tdsfake::TdsFake& fake) {
    // The lookup answers for one name and gives nothing for others, so it does not pass on
    // variables of the machine that runs the test.
    const db::Environment env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "SQLCMDPASSWORD") return std::string(kMssFakePassword);
        return std::nullopt;
    };
    auto client = connect_with(fake.address(), true, env);
    // A failed connection is recorded here and then returned as null, so callers must check the
    // client before they use it.
    if (!client) ADD_FAILURE() << client.error().to_text();
    return client ? *client : nullptr;
}

// The schema, table and column must agree with the parameters and bracketed names in the script,
// or the statements sent would no longer match it.
SqlServerTable mss_parcels() {
    SqlServerTable t;
    t.schema = "dbo";
    t.table = "parcels";
    t.column = "geom";
    t.type = "geometry";
    t.in_default_schema = true;
    return t;
}

TEST(SqlServerSourceFake, OpensAndReadsTheServersRows) {
    tdsfake::TdsFake fake(mss_parcels_script());
    auto client = mss_fake_client(fake);
    ASSERT_TRUE(client);
    auto opened = SqlServerSource::open(client, mss_parcels(), std::nullopt, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().to_text();
    const SqlServerSource& s = **opened;
    const SourceInfo& info = s.info();
    EXPECT_EQ(info.name, "parcels");
    EXPECT_EQ(info.crs, "EPSG:4326");
    EXPECT_TRUE(info.has_index);
    EXPECT_EQ(info.feature_count, std::optional<std::uint64_t>(3));
    EXPECT_EQ(info.extent.min_x, 1);
    EXPECT_EQ(info.extent.min_y, 2);
    EXPECT_EQ(info.extent.max_x, 5);
    EXPECT_EQ(info.extent.max_y, 6);
    // Six columns less geom and photo leave id, name, created and ok, so index 3 is the bit
    // column.
    ASSERT_EQ(info.fields.size(), 4u);
    EXPECT_EQ(info.fields[3].ty, FieldType::Boolean);

    FeatureQuery q;
    // The limit and the box are written into the scripted statement as TOP (100), the divisor
    // 100.0 and the polygon, so they must change together.
    q.limit = 100;
    q.extent = geom::Extent{0.0, 1.0, 3.5, 4.5};
    const auto read = s.query(q);
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(read))
        << std::get<DataError>(read).to_text();
    const FeatureQueryResult& b = std::get<FeatureQueryResult>(read);
    ASSERT_EQ(b.features.size(), 2u);
    EXPECT_EQ(b.estimated_total, 2u);
    EXPECT_TRUE(b.complete);
    EXPECT_EQ(b.features[0].id, 1u);
    EXPECT_EQ(b.features[0].attrs,
              (std::vector<Value>{Value::integer(1), Value::text("north"),
                                  Value::text("2024-05-01T10:00:00"), Value::boolean(true)}));
    EXPECT_EQ(b.features[1].attrs,
              (std::vector<Value>{Value::integer(2), Value::text("south"),
                                  Value::text("2024-05-02T11:30:00"), Value::boolean(false)}));
    ASSERT_TRUE(b.features[1].geometry);
    EXPECT_EQ(b.features[1].geometry->extent().min_x, 3);
    EXPECT_EQ(b.features[1].geometry->extent().min_y, 4);

    // The session's setup and probe, then the opening and the read, each
    // answered by its scripted reply.
    const std::vector<std::string> sent = fake.statements();
    const json scripted = mss_parcels_script()["statements"];
    std::vector<std::string> expected = {std::string(kSetupBatch), std::string(kProbeStatement)};
    // Two session statements, eight scripted ones and one repeat make eleven. The whole list is
    // compared, so an extra, lost or reordered statement fails the test.
    for (std::size_t i = 0; i < scripted.size(); ++i) {
        expected.push_back(scripted[i]["sql"].get<std::string>());
        // The extent sample counts again before it reads.
        if (i == 5) expected.push_back(scripted[i]["sql"].get<std::string>());
    }
    EXPECT_EQ(sent, expected);
}

TEST(SqlServerSourceFake, AServerErrorFailsTheOpening) {
    json script = mss_parcels_script();
    json& columns = script["statements"][1];
    // The text and parameters stay as they are, so the same statement now has an error in place of
    // its rows.
    columns.erase("rows");
    columns["error"] = {{"number", 208},
                        {"message", "Invalid object name 'dbo.parcels'."},
                        {"severity", 16},
                        {"state", 1}};
    tdsfake::TdsFake fake(script);
    auto client = mss_fake_client(fake);
    ASSERT_TRUE(client);
    auto opened = SqlServerSource::open(client, mss_parcels(), std::nullopt, std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().to_text().find("Invalid object name 'dbo.parcels'."),
              std::string::npos)
        << opened.error().to_text();
    EXPECT_EQ(opened.error().to_text().find(kMssFakePassword), std::string::npos);
}

}  // namespace
}  // namespace orvella::data::sqlserver
