/*
 * Checks what SQL a feature query sends and how its rows become features, using a scripted server
 * in place of a real one. Most tests open a table through mss_roads, queue a statement with its
 * answer or failure, run query() on the source, then compare the logged statement texts and the
 * returned batch. Answers are queued before the query, in the order the statements go out: a count
 * and then a read, or one self-counting read when a box filter reaches the server. The opening's
 * own statements are cleared from the log first, so it holds only what the query sent. Two tests
 * skip the server and check filter_polygon directly, since its text is embedded in that filter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "data/sqlserver/client.hpp"
#include "data/sqlserver/source.hpp"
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

// The keyed table dbo.roads (id, shape, name) in SRID 4326, its extent
// measured as (1, 2)-(3, 5); the log cleared after the opening.
Opened mss_roads(TableScript t = {}, Facts facts = {}) {
    // A failed opening is only recorded as a test failure, because a fatal assertion cannot be
    // used in a function that returns a value. The caller still gets the object back, so tests
    // that vary the table assert source() before using it.
    Opened o = open_table(t, facts);
    if (!o.result) ADD_FAILURE() << o.result.error().to_text();
    o.script->log.clear();
    return o;
}

// The condition shared by the count and the read. Both must select the same rows, or the counted
// total could not be used to choose the sampling step or judge completeness.
constexpr std::string_view kWhere = "[shape] IS NOT NULL AND [shape].STSrid = 4326";
// The outer select list, whose order the decoder relies on: c0 is the feature id, c1 the shape as
// WKB, and the attributes start at c2. The key is selected twice because it serves as both id and
// attribute. Curves are turned into line strings before the WKB is made.
constexpr std::string_view kItems =
    "CAST(i1 AS BIGINT) AS c0, i0.STCurveToLine().STAsBinary() AS c1, CAST(i1 AS BIGINT) AS c2, "
    "CAST(i2 AS NVARCHAR(MAX)) AS c3";
// The inner select renames the raw columns, shape first, and the i0, i1 and i2 used by kItems
// refer to these positions. A change in the order here must be matched there.
constexpr std::string_view kInner = "t.[shape] AS i0, t.[id] AS i1, t.[name] AS i2";

std::string mss_count_sql(std::string_view where = kWhere) {
    return "SELECT COUNT_BIG(*) FROM [dbo].[roads] WHERE " + std::string(where);
}

FeatureQuery mss_query(std::uint64_t limit, std::optional<geom::Extent> box = std::nullopt) {
    FeatureQuery q;
    q.limit = limit;
    q.extent = box;
    return q;
}

// The corners are stored without sorting or checking, so tests can also build inverted and NaN
// boxes.
geom::Extent mss_box(double x0, double y0, double x1, double y1) {
    geom::Extent e;
    e.min_x = x0;
    e.min_y = y0;
    e.max_x = x1;
    e.max_y = y1;
    return e;
}

// On an error the message is reported and an empty batch returned, so the test goes on to its
// expectations instead of throwing from std::get.
FeatureQueryResult mss_batch(std::variant<FeatureQueryResult, DataError> r) {
    if (const auto* e = std::get_if<DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        return {};
    }
    return std::get<FeatureQueryResult>(std::move(r));
}

TEST(SqlServerQuery, NothingToAskGivesAnEmptyBatchWithoutStatements) {
    Opened o = mss_roads();
    // Two queries have a limit of zero, two have boxes that miss the extent (1, 2)-(3, 5) in x or
    // in y, one has min x 5 above max x 4, and one has a NaN corner.
    const std::vector<FeatureQuery> queries = {
        mss_query(0),
        mss_query(0, mss_box(0, 0, 10, 10)),
        mss_query(10, mss_box(200, 0, 210, 10)),
        mss_query(10, mss_box(0, -100, 10, -95)),
        mss_query(10, mss_box(5, 0, 4, 10)),
        mss_query(10, mss_box(std::nan(""), 0, 4, 10)),
    };
    for (const FeatureQuery& q : queries) {
        const FeatureQueryResult b = mss_batch(o.source()->query(q));
        EXPECT_TRUE(b.features.empty());
        EXPECT_EQ(b.estimated_total, 0u);
        EXPECT_EQ(b.unreadable, 0u);
        // An empty batch is not reported as complete, so a caller cannot take it for a fully read
        // table.
        EXPECT_FALSE(b.complete);
    }
    EXPECT_TRUE(o.script->log.empty());
}

TEST(SqlServerQuery, ManyRowsAreSampledByTheServer) {
    Opened o = mss_roads();
    o.script->then_rows(mss_count_sql(), one_value(std::int64_t{10000}));
    // The step is 10000 / 2500 = 4, and (rn - 1) % 4 = 0 keeps row numbers 1, 5, 9 and so on,
    // which is 2500 rows spread over the whole table. TOP alone would have returned just one
    // stretch of it.
    const std::string sampled =
        "SELECT TOP (2500) " + std::string(kItems) + ", [orvella total] FROM (SELECT " +
        std::string(kInner) +
        ", ROW_NUMBER() OVER (ORDER BY t.[id]) AS [orvella rn], 0 AS [orvella total] FROM "
        "[dbo].[roads] t WHERE " +
        std::string(kWhere) + ") s WHERE ([orvella rn] - 1) % 4 = 0 ORDER BY [orvella rn]";
    o.script->then_rows(sampled, {feature_row(std::int64_t{1}, point_wkb(1, 2)),
                                  feature_row(std::int64_t{5}, point_wkb(2, 3)),
                                  feature_row(std::int64_t{9}, point_wkb(3, 4))});
    const FeatureQueryResult b = mss_batch(o.source()->query(mss_query(2500)));
    EXPECT_EQ(o.script->texts(), (std::vector<std::string>{mss_count_sql(), sampled}));
    ASSERT_EQ(b.features.size(), 3u);
    EXPECT_EQ(b.features[0].id, 1u);
    EXPECT_EQ(b.features[1].id, 5u);
    EXPECT_EQ(b.features[2].id, 9u);
    // The total comes from the count statement, as the read selects a constant 0 in its total
    // column.
    EXPECT_EQ(b.estimated_total, 10000u);
    EXPECT_FALSE(b.complete);
}

TEST(SqlServerQuery, FewRowsOfAKeyedTableArePlainlyRead) {
    Opened o = mss_roads();
    o.script->then_rows(mss_count_sql(), one_value(std::int64_t{100}));
    // With 100 rows counted and a limit of 500 nothing has to be skipped, and the key already
    // supplies the ids. The read therefore needs no row numbers and no sort.
    const std::string plain = "SELECT TOP (500) " + std::string(kItems) + " FROM (SELECT " +
                              std::string(kInner) + " FROM [dbo].[roads] t WHERE " +
                              std::string(kWhere) + ") s";
    std::vector<SqlServerRow> rows;
    for (std::int64_t i = 1; i <= 100; ++i)
        rows.push_back(feature_row(i, point_wkb(1, 2), {i, std::string("r")}));
    o.script->then_rows(plain, rows);
    const FeatureQueryResult b = mss_batch(o.source()->query(mss_query(500)));
    EXPECT_EQ(o.script->texts(), (std::vector<std::string>{mss_count_sql(), plain}));
    EXPECT_EQ(b.features.size(), 100u);
    EXPECT_EQ(b.estimated_total, 100u);
    EXPECT_TRUE(b.complete);
    // Index 41 is the row with i = 42. Its attributes are the cells after the id and the shape, so
    // the key appears again as the first of them.
    EXPECT_EQ(b.features[41].attrs, (std::vector<Value>{Value::integer(42), Value::text("r")}));

    // Fewer rows than counted: not complete.
    o.script->then_rows(mss_count_sql(), one_value(std::int64_t{100}));
    o.script->then_rows(plain, {rows.front()});
    EXPECT_FALSE(mss_batch(o.source()->query(mss_query(500))).complete);

    // The limit is capped.
    o.script->log.clear();
    (void)o.source()->query(mss_query(5000000));
    // The first statement is the count and the second the read. Only their texts matter here, so
    // the batch is discarded; a requested 5000000 comes out as TOP (2000000).
    ASSERT_EQ(o.script->texts().size(), 2u);
    EXPECT_TRUE(o.script->texts()[1].starts_with("SELECT TOP (2000000) ")) << o.script->texts()[1];
}

TEST(SqlServerQuery, KeylessTablesTakeTheirIdsFromTheRowNumbers) {
    TableScript t;
    // Without an id column or key, the name is the only attribute and moves up to i1 and c2.
    t.columns = {{"shape", "geometry"}, {"name", "nvarchar"}};
    t.keys = {};
    Opened o = mss_roads(t);
    ASSERT_TRUE(o.source());
    o.script->then_rows(mss_count_sql(), one_value(std::int64_t{100}));
    // The row number is the only source of ids here, so the numbered form is used even though 100
    // rows fit in 500 and the step is 1, which skips nothing. ROW_NUMBER requires an ORDER BY, and
    // (SELECT NULL) satisfies it without defining an order, so these ids are not guaranteed to
    // stay with the same rows from one query to the next.
    const std::string sampled =
        "SELECT TOP (500) [orvella rn] AS c0, i0.STCurveToLine().STAsBinary() AS c1, CAST(i1 AS "
        "NVARCHAR(MAX)) AS c2, [orvella total] FROM (SELECT t.[shape] AS i0, t.[name] AS i1, "
        "ROW_NUMBER() OVER (ORDER BY (SELECT NULL)) AS [orvella rn], 0 AS [orvella total] FROM "
        "[dbo].[roads] t WHERE " +
        std::string(kWhere) + ") s WHERE ([orvella rn] - 1) % 1 = 0 ORDER BY [orvella rn]";
    // The last cell of a row stands for the total column, which is 0 because the count was taken
    // separately.
    std::vector<SqlServerRow> rows;
    for (std::int64_t i = 1; i <= 100; ++i)
        rows.push_back(feature_row(i, point_wkb(1, 2), {std::string("n"), std::int64_t{0}}));
    o.script->then_rows(sampled, rows);
    const FeatureQueryResult b = mss_batch(o.source()->query(mss_query(500)));
    EXPECT_EQ(o.script->texts(), (std::vector<std::string>{mss_count_sql(), sampled}));
    ASSERT_EQ(b.features.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(b.features[i].id, i + 1);
    EXPECT_TRUE(b.complete);
}

TEST(SqlServerQuery, BoxesReachTheServerAsAFilter) {
    Opened o = mss_roads();
    // A box holding the whole extent filters nothing on the server.
    o.script->then_rows(mss_count_sql(), one_value(std::int64_t{2}));
    const FeatureQueryResult all =
        mss_batch(o.source()->query(mss_query(100, mss_box(1, 2, 3, 5))));
    EXPECT_EQ(all.features.size(), 2u);
    ASSERT_FALSE(o.script->texts().empty());
    EXPECT_EQ(o.script->texts().front(), mss_count_sql());
    for (const std::string& s : o.script->texts())
        EXPECT_EQ(s.find(".Filter("), std::string::npos) << s;

    // A smaller one is one statement that counts and samples itself.
    o.script->log.clear();
    // The ring starts at the lower left corner, runs counterclockwise and repeats its first point
    // to close.
    const std::string where = std::string(kWhere) +
                              " AND [shape].Filter(geometry::STGeomFromText('POLYGON((0.5 1, 2.5 "
                              "1, 2.5 3, 0.5 3, 0.5 1))', 4326)) = 1";
    // COUNT_BIG(*) OVER () puts the filtered total on the rows themselves, which saves a separate
    // count. The step is rounded up: 250 matches give CEILING(2.5) = 3 and 84 rows, within the
    // limit of 100. Dividing by 100.0 matters, as integer division would turn 2 / 100 into 0 and
    // the modulo would then divide by zero.
    const std::string filtered =
        "SELECT TOP (100) " + std::string(kItems) + ", [orvella total] FROM (SELECT " +
        std::string(kInner) +
        ", ROW_NUMBER() OVER (ORDER BY t.[id]) AS [orvella rn], COUNT_BIG(*) OVER () AS "
        "[orvella total] FROM [dbo].[roads] t WHERE " +
        where +
        ") s WHERE ([orvella rn] - 1) % CAST(CEILING([orvella total] / 100.0) AS BIGINT) = 0 "
        "ORDER BY [orvella rn]";
    // The second row lies outside the box: dropped, not counted unreadable.
    o.script->then_rows(filtered,
                        {feature_row(std::int64_t{1}, point_wkb(1, 2),
                                     {std::int64_t{1}, std::string("a"), std::int64_t{2}}),
                         feature_row(std::int64_t{2}, point_wkb(9, 9),
                                     {std::int64_t{2}, std::string("b"), std::int64_t{2}})});
    // Filter may let through shapes outside the box, so the source tests the box again on the rows
    // it receives.
    const FeatureQueryResult b =
        mss_batch(o.source()->query(mss_query(100, mss_box(0.5, 1, 2.5, 3))));
    EXPECT_EQ(o.script->texts(), std::vector<std::string>{filtered});
    ASSERT_EQ(b.features.size(), 1u);
    EXPECT_EQ(b.features[0].id, 1u);
    // The total is the server's count of 2, not the number of features kept. The batch is complete
    // because both counted rows arrived, even though one was then dropped.
    EXPECT_EQ(b.estimated_total, 2u);
    EXPECT_EQ(b.unreadable, 0u);
    EXPECT_TRUE(b.complete);
}

TEST(SqlServerQuery, GeographyFiltersOnlyFromLevel101) {
    TableScript t;
    t.table = table_of("dbo", "roads", "shape", "geography");
    // Levels 100 and 0 must send no filter, while 101 is the first that does.
    for (std::uint32_t level : {100u, 0u, 101u}) {
        Facts facts;
        facts.compatibility_level = level;
        Opened o = mss_roads(t, facts);
        ASSERT_TRUE(o.source());
        const FeatureQueryResult b =
            mss_batch(o.source()->query(mss_query(100, mss_box(0, 0, 2, 3))));
        ASSERT_FALSE(o.script->texts().empty());
        // The read is the last statement whether or not a count went before it, so back() finds it
        // in both cases.
        const bool filtered =
            o.script->texts().back().find(".Filter(geography::") != std::string::npos;
        EXPECT_EQ(filtered, level >= 101) << level;
        // Whatever the server sent, (3, 5) is outside the box.
        ASSERT_EQ(b.features.size(), 1u) << level;
        EXPECT_EQ(b.features[0].id, 1u);
    }
}

TEST(SqlServerQuery, FilterPolygonRings) {
    // An empty ring means that no polygon can be built for the box. The geography flag selects the
    // rules for the round earth.
    struct Case {
        const char* name;
        geom::Extent box;
        bool geography;
        std::optional<std::string> ring;
    };
    // A box without width or height would give a ring without area, so it is stretched by
    // 0.000000001: geometry moves the maximum up, while the geography point moves the minimum
    // down. The last two boxes begin within 0.0001 degrees of the antimeridian or the pole and
    // yield no ring.
    const std::vector<Case> cases = {
        {"geometry", mss_box(-1.5, 2, 10, 20.25), false,
         "POLYGON((-1.5 2, 10 2, 10 20.25, -1.5 20.25, -1.5 2))"},
        {"geometry of zero width", mss_box(1, 2, 1, 4), false,
         "POLYGON((1 2, 1.000000001 2, 1.000000001 4, 1 4, 1 2))"},
        {"geometry of zero height", mss_box(1, 2, 3, 2), false,
         "POLYGON((1 2, 3 2, 3 2.000000001, 1 2.000000001, 1 2))"},
        {"geography point", mss_box(10, 5, 10, 5), true,
         "POLYGON((9.999999999 4.999999999, 10 4.999999999, 10 5, 9.999999999 5, 9.999999999 "
         "4.999999999))"},
        {"inverted", mss_box(3, 0, 2, 1), false, std::nullopt},
        {"not finite", mss_box(0, 0, std::numeric_limits<double>::infinity(), 1), false,
         std::nullopt},
        {"geography past the antimeridian", mss_box(179.99995, 0, 180, 1), true, std::nullopt},
        {"geography past the pole", mss_box(0, 89.99995, 0.001, 91), true, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(filter_polygon(c.box, c.geography), c.ring) << c.name;
}

TEST(SqlServerQuery, WideGeographyBoxesAreCutAndWidened) {
    // The box is 180 degrees wide, so 18 segments make steps of about 10 degrees.
    const std::optional<std::string> ring = filter_polygon(mss_box(-180, 0, 0, 10), true);
    ASSERT_TRUE(ring);
    // 18 segments per edge: 19 points south, 19 north, then the first again.
    std::vector<std::string> points;
    // "POLYGON((" takes 9 characters and the closing "))" takes 2, hence the 11 removed from the
    // length. The next assertion confirms that both were there.
    const std::string inner = ring->substr(9, ring->size() - 11);
    ASSERT_EQ(*ring, "POLYGON((" + inner + "))");
    // Splits at ", " and steps over its two characters. For the last point next is npos, and
    // substr cuts the oversized count at the end of the text.
    for (std::size_t at = 0;;) {
        const std::size_t next = inner.find(", ", at);
        points.push_back(inner.substr(at, next - at));
        if (next == std::string::npos) break;
        at = next + 2;
    }
    ASSERT_EQ(points.size(), 39u);
    // Geography edges follow great circles, which bow toward the pole between two points of equal
    // latitude. The margin for a 10 degree step is 0.1745 squared, about 0.0305 radians, times
    // 57.3 and 0.0625, about 0.109 degrees. Both edges move outward by it, since in the north the
    // south edge would otherwise bow into the box.
    const double m = std::pow(10 * 0.017453292519943295, 2) * 57.29577951308232 * 0.0625;
    EXPECT_NEAR(m, 0.109, 0.0005);
    const std::string south = base::plain_number(0 - m);
    const std::string north = base::plain_number(10 + m);
    // The west edge is pulled in from -180 to -179.9999. Point 18 ends the south edge, 19 starts
    // the north edge above it, and the ring then runs back west.
    EXPECT_EQ(points[0], "-179.9999 " + south);
    EXPECT_EQ(points[18], "0 " + south);
    EXPECT_EQ(points[19], "0 " + north);
    EXPECT_EQ(points[37], "-179.9999 " + north);
    EXPECT_EQ(points[38], points[0]);
    // Wider boxes get at most 36 segments.
    const std::optional<std::string> world = filter_polygon(mss_box(-180, -80, 180, 80), true);
    ASSERT_TRUE(world);
    // 36 segments give 37 points per edge, and with the closing point that is 75 points, separated
    // by 74 commas.
    EXPECT_EQ(std::count(world->begin(), world->end(), ','), 74);
}

TEST(SqlServerQuery, RowsAreDecodedByFieldType) {
    TableScript t;
    t.columns = {{"id", "int"},      {"shape", "geometry"}, {"flag", "bit"},
                 {"ratio", "float"}, {"label", "nvarchar"}, {"n", "bigint"}};
    Opened o = mss_roads(t);
    ASSERT_TRUE(o.source());
    // An empty point: its coordinates are not numbers.
    std::vector<std::uint8_t> empty_point = {1, 1, 0, 0, 0};
    for (int i = 0; i < 2; ++i) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const auto* b = reinterpret_cast<const std::uint8_t*>(&nan);
        empty_point.insert(empty_point.end(), b, b + 8);
    }
    // The first three rows have an id and a readable shape, so a bad or missing attribute costs
    // only that cell. The other five lose the whole row: a null id, a null shape, text in place of
    // bytes, bytes too short for WKB, and the empty point.
    const std::vector<SqlServerRow> rows = {
        feature_row(std::int64_t{1}, point_wkb(1, 2),
                    {std::int64_t{1}, BitCell{true}, 2.5, std::string("a"), std::string(" 12 ")}),
        feature_row(std::int64_t{2}, point_wkb(1, 2),
                    {std::int64_t{2}, NullCell{}, std::string("x"), NullCell{}, 4.0}),
        feature_row(std::int64_t{3}, point_wkb(1, 2), {std::int64_t{3}, std::int32_t{1}}),
        feature_row(NullCell{}, point_wkb(1, 2)),
        feature_row(std::int64_t{5}, NullCell{}),
        feature_row(std::int64_t{6}, std::string("not bytes")),
        feature_row(std::int64_t{7}, BytesCell{{1, 2, 3}}),
        feature_row(std::int64_t{8}, BytesCell{empty_point}),
    };
    o.script->then_rows(mss_count_sql(), one_value(std::int64_t{8}));
    o.script->then_rows("SELECT TOP (100) ...", rows);
    const FeatureQueryResult b = mss_batch(o.source()->query(mss_query(100)));
    EXPECT_EQ(b.unreadable, 5u);
    ASSERT_EQ(b.features.size(), 3u);
    // Text in a bigint field is parsed with the blanks around it ignored, so " 12 " gives 12.
    EXPECT_EQ(b.features[0].attrs,
              (std::vector<Value>{Value::integer(1), Value::boolean(true), Value::real(2.5),
                                  Value::text("a"), Value::integer(12)}));
    // The text "x" in a float field becomes null, while the real 4.0 in a bigint field is accepted
    // as the integer 4.
    EXPECT_EQ(b.features[1].attrs,
              (std::vector<Value>{Value::integer(2), Value::null(), Value::null(), Value::null(),
                                  Value::integer(4)}));
    // A bit field holding another kind, and columns the row lacks, are null.
    EXPECT_EQ(b.features[2].attrs,
              (std::vector<Value>{Value::integer(3), Value::null(), Value::null(), Value::null(),
                                  Value::null()}));
    ASSERT_TRUE(b.features[0].geometry);
    EXPECT_EQ(b.features[0].geometry->extent().min_x, 1);
    EXPECT_EQ(b.features[0].geometry->extent().min_y, 2);
}

TEST(SqlServerQuery, FailuresAndTimeOutsFailTheQuery) {
    {
        Opened o = mss_roads();
        o.script->then_time_out(mss_count_sql());
        // The second argument selects the shorter limit of 10 s; the next case omits it and gets
        // 120 s.
        const auto r = o.source()->query(mss_query(10), true);
        ASSERT_TRUE(std::holds_alternative<DataError>(r));
        EXPECT_EQ(std::get<DataError>(r).to_text(), "the server took longer than 10 s");
    }
    {
        Opened o = mss_roads();
        o.script->then_rows(mss_count_sql(), one_value(std::int64_t{2}));
        o.script->then_time_out("SELECT TOP (10) ...");
        // The count succeeds and only the read times out. The query must still return an error,
        // not a partial batch.
        const auto r = o.source()->query(mss_query(10));
        ASSERT_TRUE(std::holds_alternative<DataError>(r));
        EXPECT_EQ(std::get<DataError>(r).to_text(), "the server took longer than 120 s");
        ASSERT_EQ(o.script->log.size(), 2u);
        // The read still has more than 100 of the 120 s left after the count, so it is not cut
        // down to the short limit.
        EXPECT_GT(*o.script->log[1].time_left, std::chrono::seconds(100));
    }
    {
        Opened o = mss_roads();
        o.script->then_fail(mss_count_sql(), Script::server(208, "Invalid object name 'roads'."));
        const auto r = o.source()->query(mss_query(10));
        ASSERT_TRUE(std::holds_alternative<DataError>(r));
        // The server's own message must survive inside the error text. A search is used so that
        // the wording around it is left open.
        EXPECT_NE(std::get<DataError>(r).to_text().find("Invalid object name 'roads'."),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace orvella::data::sqlserver
