/*
 * Checks how a MySQL source turns a feature query into SQL and the returned rows into features. A
 * test opens a source on a scripted connection, registers answers by statement prefix, runs the
 * query, then compares both the logged statements and the result. A query that needs a spatial
 * filter goes out as one statement that counts and thins on the server; otherwise a count and a
 * row select share one read-only transaction. Answers must be registered before the query runs,
 * and a log that already holds statements must be cleared before its size or positions are
 * checked.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/mysql/scripted_connection.hpp"
#include "data/mysql/session.hpp"
#include "data/mysql/source.hpp"
#include "data/mysql/source_script.hpp"

namespace orvella::data::mysql {
namespace {

using scripted::Script;
using source_script::column;
using source_script::feature_row;
using source_script::one_value;
using source_script::open_parcels;
using source_script::parcel_columns;
using source_script::point_wkb;

using source_script::kMaria;
using source_script::kMysql;

// Turns an error into a test failure and an empty result, so the caller goes on to its own checks
// instead of throwing. Tests that expect an error call query directly.
FeatureQueryResult myq_run(const MysqlSource& source, FeatureQuery q, bool limited = false) {
    auto got = source.query(q, limited);
    if (auto* e = std::get_if<DataError>(&got)) {
        ADD_FAILURE() << e->to_text();
        return {};
    }
    return std::get<FeatureQueryResult>(std::move(got));
}

std::vector<std::uint64_t> myq_ids(const FeatureQueryResult& r) {
    std::vector<std::uint64_t> ids;
    for (const Feature& f : r.features) ids.push_back(f.id);
    return ids;
}

// Points are separated by commas, so four commas mean five points. The closing point, which
// repeats the first, is counted too.
std::size_t myq_points(const std::string& polygon) {
    std::size_t n = 1;
    for (char c : polygon) n += c == ',';
    return n;
}

TEST(MysqlQuery, EarlyAnswersSendNothing) {
    // Declared 0: no coordinate system, read as longitude/latitude.
    auto o = open_parcels(kMysql, parcel_columns(), std::nullopt, 0);
    ASSERT_TRUE(o.source);
    // In order: a limit of zero without and with a box, boxes wholly beyond the longitude or
    // latitude range, an inverted box and one with a NaN edge. The box from -300 to -190 is not
    // wrapped round to 60 to 170.
    const std::vector<FeatureQuery> queries = {
        FeatureQuery{std::nullopt, 0},
        FeatureQuery{geom::Extent{0, 0, 1, 1}, 0},
        FeatureQuery{geom::Extent{200, 0, 210, 10}, 10},
        FeatureQuery{geom::Extent{0, 100, 10, 110}, 10},
        FeatureQuery{geom::Extent{-300, 0, -190, 10}, 10},
        FeatureQuery{geom::Extent{5, 0, 4, 10}, 10},
        FeatureQuery{geom::Extent{0, 0, std::numeric_limits<double>::quiet_NaN(), 10}, 10},
    };
    for (const FeatureQuery& q : queries) {
        const FeatureQueryResult r = myq_run(*o.source, q);
        EXPECT_TRUE(r.features.empty());
        EXPECT_EQ(r.unreadable, 0u);
        // An empty early answer is still not reported as complete, since nothing was counted to
        // prove that no features exist.
        EXPECT_FALSE(r.complete);
    }
    EXPECT_TRUE(o.script->log.empty());
}

TEST(MysqlQueryPolygon, StepsAndNumbers) {
    struct Case {
        geom::Extent box;
        bool lonlat;
        std::size_t points;
        std::string starts;
    };
    // A longitude/latitude box is cut into equal steps along its bottom and top edges. With n
    // steps there are n + 1 points on either edge and one to close: 25 degrees takes 3 steps and 9
    // points, 360 degrees takes 36 steps and 75 points. The box from -190 to 170 is a full turn as
    // well, so it gives the same 75 rather than being cut off at -180.
    const std::vector<Case> cases = {
        {{-180, -10, 180, 10}, true, 75, "POLYGON((-180 "},
        {{-190, -10, 170, 10}, true, 75, "POLYGON((-180 "},
        {{0, 0, 25, 10}, true, 9, "POLYGON((0 "},
        {{0, 0, 5, 5}, true, 5, "POLYGON((0 "},
        {{1000, 2000, 5000, 9000}, false, 5, "POLYGON((1000 2000, 5000 2000, 5000 9000, "},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> p = filter_polygon(c.box, c.lonlat);
        ASSERT_TRUE(p) << c.starts;
        EXPECT_EQ(myq_points(*p), c.points) << *p;
        EXPECT_TRUE(p->starts_with(c.starts)) << *p;
        EXPECT_TRUE(p->ends_with("))")) << *p;
        EXPECT_EQ(p->find('e'), std::string::npos) << *p;  // never an exponent
    }
    // A zero-sized box is widened by 1e-9, in one step, without a margin.
    EXPECT_EQ(filter_polygon(geom::Extent{0, 0, 0, 0}, true),
              "POLYGON((0 0, 0.000000001 0, 0.000000001 0.000000001, 0 0.000000001, 0 0))");
    // Projected boxes are taken as they are, corners only.
    EXPECT_EQ(filter_polygon(geom::Extent{0, 0, 10, 5}, false),
              "POLYGON((0 0, 10 0, 10 5, 0 5, 0 0))");
    // The 25-degree box: steps of 25/3 degrees, its latitudes widened by the
    // bulge of one step.
    const std::optional<std::string> three = filter_polygon(geom::Extent{0, 0, 25, 10}, true);
    ASSERT_TRUE(three);
    // The step is about 0.1454 radians and the margin about 0.0758 degrees, so the latitudes run
    // from about -0.0758 to 10.0758. The comparison is on printed digits, so even a rounding
    // difference in this formula can make it fail.
    const double step = 25.0 / 3 * 3.141592653589793 / 180;
    const double margin = step * step * (180 / 3.141592653589793) / 16;
    EXPECT_NE(three->find("25 " + base::plain_number(-margin)), std::string::npos) << *three;
    // This is the top left corner followed by the start of the closing point, which proves that
    // the upper edge was moved outwards too.
    EXPECT_NE(three->find("0 " + base::plain_number(10 + margin) + ", 0 "), std::string::npos);
    // No filter for an inverted or unbounded box.
    EXPECT_FALSE(filter_polygon(geom::Extent{1, 0, 0, 1}, false));
    EXPECT_FALSE(
        filter_polygon(geom::Extent{0, 0, std::numeric_limits<double>::infinity(), 1}, false));
    EXPECT_FALSE(filter_polygon(geom::Extent{}, true));
}

// The box query: one statement, the server counts and thins.
TEST(MysqlQuery, BoxQueryIsOneSampledStatement) {
    // The extent reaches past the queried box, so a spatial filter has to be sent.
    auto o = open_parcels(kMysql, parcel_columns(), geom::Extent{-10, -10, 10, 10});
    ASSERT_TRUE(o.source);
    std::vector<Row> rows;
    for (std::int64_t id : {1, 4, 7})
        rows.push_back(
            feature_row(id, point_wkb(0.5, 0.5), {id, std::string("p"), std::int64_t{5000}}));
    // One more inside the polygon's margin but outside the box: dropped.
    rows.push_back(feature_row(std::int64_t{10}, point_wkb(3, 3),
                               {std::int64_t{10}, std::string("q"), std::int64_t{5000}}));
    // The last cell stands for `orvella total`. With 5000 matches and a limit of 2000 the step is
    // CEIL(5000 / 2000) = 3, which keeps row numbers 1, 4 and 7. The point at 3 3 lies outside the
    // queried box, so its row is left out of the features without counting as unreadable.
    o.script->on_rows("SELECT `id`", rows);
    const FeatureQueryResult r = myq_run(*o.source, FeatureQuery{geom::Extent{0, 0, 1, 1}, 2000});
    const std::vector<std::string> want = {
        "SELECT `id` AS c0, ST_AsBinary(`geom`, 'axis-order=long-lat') AS c1, `id` AS c2, "
        "CAST(`name` AS CHAR) AS c3, `orvella total` FROM (SELECT t.`geom`, t.`id`, t.`name`, "
        "ROW_NUMBER() OVER "
        "(ORDER BY t.`id`) AS `orvella rn`, COUNT(*) OVER () AS `orvella total` FROM "
        "`gis`.`parcels` t WHERE `geom` IS NOT NULL AND MBRIntersects(`geom`, "
        "ST_GeomFromText('POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))', 4326, 'axis-order=long-lat'))) s "
        "WHERE MOD(`orvella rn` - 1, GREATEST(CEIL(`orvella total` / 2000), 1)) = 0 LIMIT 2000"};
    EXPECT_EQ(o.script->texts(), want);
    EXPECT_EQ(myq_ids(r), (std::vector<std::uint64_t>{1, 4, 7}));
    EXPECT_EQ(r.unreadable, 0u);
    // The estimate comes from the total cell, not from the number of rows received. That cell must
    // not turn up among the attributes, which hold just the two selected fields.
    EXPECT_EQ(r.estimated_total, 5000u);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.features.front().attrs,
              (std::vector<data::Value>{data::Value::integer(1), data::Value::text("p")}));

    // Under the probe limit the MySQL hint leads the statement.
    o.script->log.clear();
    (void)myq_run(*o.source, FeatureQuery{geom::Extent{0, 0, 1, 1}, 2000}, true);
    ASSERT_EQ(o.script->log.size(), 1u);
    // The first seven characters are "SELECT ", which the hinted form replaces. MySQL takes this
    // limit in milliseconds, so 10000 is ten seconds.
    EXPECT_EQ(o.script->log[0].sql, "SELECT /*+ MAX_EXECUTION_TIME(10000) */ " + want[0].substr(7));
}

TEST(MysqlQuery, MariadbBoxHasNoAxisOrder) {
    auto o = open_parcels(kMaria, parcel_columns(), geom::Extent{-10, -10, 10, 10});
    ASSERT_TRUE(o.source);
    (void)myq_run(*o.source, FeatureQuery{geom::Extent{0, 0, 1, 1}, 10}, true);
    // No answer is registered for the select, so it yields no rows; only the statement text
    // matters here. MariaDB counts max_statement_time in seconds, hence 10 where MySQL is given
    // 10000.
    ASSERT_EQ(o.script->log.size(), 1u);
    const std::string& sql = o.script->log[0].sql;
    EXPECT_TRUE(
        sql.starts_with("SET STATEMENT max_statement_time = 10 FOR SELECT `id` AS c0, "
                        "ST_AsBinary(`geom`) AS c1"))
        << sql;
    // The two closing brackets right after 4326 end ST_GeomFromText and MBRIntersects, which shows
    // that no axis-order argument follows.
    EXPECT_NE(sql.find("ST_GeomFromText('POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))', 4326))"),
              std::string::npos)
        << sql;
}

TEST(MysqlQuery, ABoxHoldingTheExtentSendsNoFilter) {
    // No key: still the sampled form.
    auto o = open_parcels(
        kMysql, {column("name", "varchar", "varchar(40)"), column("geom", "polygon", "polygon")},
        geom::Extent{-10, -10, 10, 10});
    ASSERT_TRUE(o.source);
    // Two rows are far below the limit, so the step is 1 and MOD by 1 keeps them all. The numbered
    // form is still needed, because without a key the row numbers serve as feature ids.
    o.script->on_rows("SELECT COUNT(*)", one_value(std::int64_t{2}));
    o.script->on_rows(
        "SELECT `orvella rn`",
        {feature_row(std::int64_t{1}, point_wkb(1, 1), {std::string("a"), std::int64_t{0}}),
         feature_row(std::int64_t{2}, point_wkb(2, 2), {std::string("b"), std::int64_t{0}})});
    const FeatureQueryResult r =
        myq_run(*o.source, FeatureQuery{geom::Extent{-20, -20, 20, 20}, 2000});
    // SET TRANSACTION applies to the next transaction, so it has to come before START. The
    // snapshot lets the count and the rows see the same data. As the count is already known, the
    // inner select carries 0 as the total instead of a window count.
    const std::vector<std::string> want = {
        "SET TRANSACTION READ ONLY", "START TRANSACTION WITH CONSISTENT SNAPSHOT",
        "SELECT COUNT(*) FROM `gis`.`parcels` WHERE `geom` IS NOT NULL",
        "SELECT `orvella rn` AS c0, ST_AsBinary(`geom`, 'axis-order=long-lat') AS c1, CAST(`name` "
        "AS CHAR) AS c2, `orvella total` FROM (SELECT t.`geom`, t.`name`, ROW_NUMBER() OVER () AS "
        "`orvella rn`, 0 AS `orvella total` FROM `gis`.`parcels` t WHERE `geom` IS NOT NULL) s "
        "WHERE MOD(`orvella rn` - 1, 1) = 0 LIMIT 2000",
        "COMMIT"};
    EXPECT_EQ(o.script->texts(), want);
    EXPECT_EQ(myq_ids(r), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(r.complete);
}

TEST(MysqlQuery, WithoutABoxCountThenPlainOrSampled) {
    struct Case {
        std::int64_t total;
        std::size_t returned;
        bool sampled;
        std::string step;
        bool complete;
    };
    // Sampling starts only above the limit: 2000 rows are read plainly, while 2001 need a step of
    // 2 and 5000 a step of 3. A plain read is complete only if as many rows arrive as were
    // counted, so a total of 3 with 2 returned is not.
    const std::vector<Case> cases = {
        {5000, 3, true, "3", false}, {3, 3, false, "", true},     {3, 2, false, "", false},
        {0, 0, false, "", true},     {2000, 3, false, "", false}, {2001, 3, true, "2", false},
    };
    for (const Case& c : cases) {
        auto o = open_parcels(kMaria, parcel_columns(), geom::Extent{-10, -10, 10, 10});
        ASSERT_TRUE(o.source);
        o.script->on_rows("SELECT COUNT(*)", one_value(c.total));
        std::vector<Row> rows;
        for (std::size_t i = 0; i < c.returned; ++i)
            rows.push_back(feature_row(std::int64_t(i + 1), point_wkb(1, 1),
                                       {std::int64_t(i + 1), std::string("n")}));
        o.script->on_rows("SELECT `id`", rows);
        const FeatureQueryResult r = myq_run(*o.source, FeatureQuery{std::nullopt, 2000});
        const std::vector<std::string> texts = o.script->texts();
        // Two statements open the transaction, then come the count, the rows and the commit, so
        // the indexes below are fixed.
        ASSERT_EQ(texts.size(), 5u) << c.total;
        EXPECT_EQ(texts[2], "SELECT COUNT(*) FROM `gis`.`parcels` WHERE `geom` IS NOT NULL");
        const std::string items =
            "SELECT `id` AS c0, ST_AsBinary(`geom`) AS c1, `id` AS c2, CAST(`name` AS CHAR) AS c3";
        if (c.sampled) {
            EXPECT_EQ(texts[3], items +
                                    ", `orvella total` FROM (SELECT t.`geom`, t.`id`, t.`name`, "
                                    "ROW_NUMBER() OVER (ORDER BY t.`id`) AS `orvella rn`, 0 AS "
                                    "`orvella total` FROM `gis`.`parcels` t WHERE `geom` IS NOT "
                                    "NULL) s WHERE MOD(`orvella rn` - 1, " +
                                    c.step + ") = 0 LIMIT 2000");
        } else {
            EXPECT_EQ(texts[3],
                      items + " FROM `gis`.`parcels` WHERE `geom` IS NOT NULL LIMIT 2000");
        }
        EXPECT_EQ(texts[4], "COMMIT");
        EXPECT_EQ(r.features.size(), c.returned);
        EXPECT_EQ(r.complete, c.complete) << c.total << " " << c.returned;
        // The rows here carry no total cell, so the estimate can only come from the separate
        // count.
        EXPECT_EQ(r.estimated_total, std::uint64_t(c.total));
    }
}

TEST(MysqlQuery, RowsToFeatures) {
    struct Case {
        Value id;
        Value geometry;
        std::optional<std::uint64_t> want;  // none: left out and counted
    };
    const std::string wkb = point_wkb(1, 2);
    // Signed ids keep their bits when made unsigned, so -5 becomes 18446744073709551611. Text ids
    // may have spaces around them and a sign but must fit a signed 64-bit integer;
    // 9223372036854775808 is one too large, although an unsigned cell may go up to its full
    // maximum. A null, a number, text that is not WKB or a truncated value in the geometry cell
    // makes the row unreadable, even when its id is good.
    const std::vector<Case> cases = {
        {std::int64_t{5}, wkb, 5},
        {std::int64_t{-5}, wkb, static_cast<std::uint64_t>(std::int64_t{-5})},
        {std::numeric_limits<std::uint64_t>::max(), wkb, std::numeric_limits<std::uint64_t>::max()},
        {std::string(" 42 "), wkb, 42},
        {std::string("+7"), wkb, 7},
        {std::string("-9"), wkb, static_cast<std::uint64_t>(std::int64_t{-9})},
        {3.0, wkb, 3},
        {std::monostate{}, wkb, std::nullopt},
        {std::string("9223372036854775808"), wkb, std::nullopt},
        {std::string(""), wkb, std::nullopt},
        {std::string("-"), wkb, std::nullopt},
        {std::string("4x"), wkb, std::nullopt},
        {std::int64_t{1}, std::monostate{}, std::nullopt},
        {std::int64_t{1}, std::int64_t{12}, std::nullopt},
        {std::int64_t{1}, std::string("not wkb"), std::nullopt},
        {std::int64_t{1}, wkb.substr(0, 10), std::nullopt},
    };
    auto o = open_parcels(kMaria, parcel_columns(), geom::Extent{-10, -10, 10, 10});
    ASSERT_TRUE(o.source);
    std::vector<Row> rows;
    for (const Case& c : cases)
        rows.push_back(feature_row(c.id, c.geometry, {std::int64_t{3}, std::string("n")}));
    // A row cut short: its field reads as null.
    rows.push_back(Row{std::int64_t{99}, wkb});
    // Seventeen rows are below the limit of 100, so the plain form is sent and no sampling hides a
    // row from the checks.
    o.script->on_rows("SELECT COUNT(*)", one_value(std::int64_t(rows.size())));
    o.script->on_rows("SELECT `id`", rows);
    const FeatureQueryResult r = myq_run(*o.source, FeatureQuery{std::nullopt, 100});
    std::vector<std::uint64_t> want;
    std::uint64_t skipped = 0;
    for (const Case& c : cases) {
        if (c.want)
            want.push_back(*c.want);
        else
            ++skipped;
    }
    // Features keep the order of the rows, so the short row comes last and its missing fields can
    // be checked through back().
    want.push_back(99);
    EXPECT_EQ(myq_ids(r), want);
    EXPECT_EQ(r.unreadable, skipped);
    EXPECT_EQ(r.features.back().attrs,
              (std::vector<data::Value>{data::Value::null(), data::Value::null()}));
    EXPECT_EQ(r.features.front().attrs,
              (std::vector<data::Value>{data::Value::integer(3), data::Value::text("n")}));
    EXPECT_EQ(r.features.front().geometry, geom::Geometry::point(1, 2));
}

TEST(MysqlQuery, NumberedIdsAreTheRowNumbers) {
    auto o = open_parcels(kMysql, {column("geom", "polygon", "polygon")},
                          geom::Extent{-10, -10, 10, 10});
    ASSERT_TRUE(o.source);
    o.script->on_rows("SELECT COUNT(*)", one_value(std::int64_t{7}));
    o.script->on_rows("SELECT `orvella rn`",
                      {feature_row(std::int64_t{1}, point_wkb(1, 1), {std::int64_t{0}}),
                       feature_row(std::int64_t{4}, point_wkb(1, 1), {std::int64_t{0}}),
                       feature_row(std::int64_t{7}, point_wkb(1, 1), {std::int64_t{0}})});
    const FeatureQueryResult r = myq_run(*o.source, FeatureQuery{std::nullopt, 3});
    ASSERT_EQ(o.script->log.size(), 5u);
    // Seven rows with a limit of 3 give a step of CEIL(7 / 3) = 3. Index 3 of the log is the row
    // select, after the two transaction statements and the count.
    EXPECT_NE(o.script->log[3].sql.find("MOD(`orvella rn` - 1, 3) = 0 LIMIT 3"), std::string::npos);
    EXPECT_EQ(myq_ids(r), (std::vector<std::uint64_t>{1, 4, 7}));
    EXPECT_FALSE(r.complete);
}

TEST(MysqlQuery, ProjectedSourceFiltersInItsOwnSystem) {
    auto script = std::make_shared<Script>();
    // These rules must stand before open runs, because opening reads the coordinate system, the
    // columns and the row counts. A prefix is matched from the very start of a statement, so the
    // rule for the time-limited count has to include its SET STATEMENT lead.
    script->on_rows("SELECT NULLIF", one_value(std::int64_t{2263}));
    script->on_rows("SELECT COLUMN_NAME", parcel_columns());
    script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{0}));
    script->on_rows("SET STATEMENT max_statement_time = 10 FOR SELECT COUNT(*)",
                    one_value(std::int64_t{0}));
    auto session = scripted::scripted_session(script, kMaria);
    auto opened = MysqlSource::open(session, source_script::table_of("parcels", "geom", "polygon"),
                                    std::nullopt, std::nullopt);
    ASSERT_TRUE(opened);
    // Drops the statements sent while opening, so the log holds only the query under test.
    script->log.clear();
    // A point of Manhattan in US feet comes back in longitude/latitude.
    script->on_rows("SELECT `id`",
                    {feature_row(std::int64_t{1}, point_wkb(988000, 194000),
                                 {std::int64_t{1}, std::string("x"), std::int64_t{1}})});
    const FeatureQueryResult r =
        myq_run(**opened, FeatureQuery{geom::Extent{-74.1, 40.6, -73.8, 40.9}, 10});
    ASSERT_EQ(script->log.size(), 1u);
    const std::string& sql = script->log[0].sql;
    const std::size_t at = sql.find("ST_GeomFromText('POLYGON((");
    ASSERT_NE(at, std::string::npos);
    // The offset 17 is the length of "ST_GeomFromText('", so the cut runs from POLYGON up to the
    // closing quote. A projected box has corners only, hence five points.
    const std::string polygon = sql.substr(at + 17, sql.find("'", at + 17) - at - 17);
    EXPECT_EQ(myq_points(polygon), 5u) << polygon;
    EXPECT_NE(sql.find("', 2263))"), std::string::npos);
    ASSERT_EQ(r.features.size(), 1u);
    const geom::Extent e = r.features[0].geometry->extent();
    // The box is given in degrees and the row in feet, so the feature passes only if both are
    // brought into the same system before they are compared.
    EXPECT_NEAR(e.min_x, -73.97, 0.05);
    EXPECT_NEAR(e.min_y, 40.70, 0.05);
}

TEST(MysqlQuery, LostConnectionRerunsTheTransactionOnce) {
    auto o = open_parcels(kMysql, parcel_columns(), geom::Extent{-10, -10, 10, 10});
    ASSERT_TRUE(o.source);
    o.script->on_rows("SELECT COUNT(*)", one_value(std::int64_t{1}));
    o.script->on_rows("SELECT `id`", {feature_row(std::int64_t{1}, point_wkb(1, 1),
                                                  {std::int64_t{1}, std::string("a")})});
    // Lost at the count: the rerun starts again from the transaction.
    o.script->then_rows("SET TRANSACTION", {});
    o.script->then_rows("START TRANSACTION", {});
    // Queued steps are used up in order and go before the standing rules. The first run therefore
    // meets this failure, while the rerun finds the queue empty and gets the count and the row
    // from the rules.
    o.script->then_fail("SELECT COUNT(*)", Script::lost());
    const FeatureQueryResult r = myq_run(*o.source, FeatureQuery{std::nullopt, 10});
    EXPECT_EQ(myq_ids(r), (std::vector<std::uint64_t>{1}));
    std::vector<std::string> second;
    for (const scripted::Statement& s : o.script->log)
        if (s.connection == 2) second.push_back(s.sql);
    ASSERT_FALSE(second.empty());
    // The new connection knows nothing of the lost transaction, so resuming at the count would
    // read outside any snapshot.
    EXPECT_EQ(second.front(), "SET TRANSACTION READ ONLY");
    EXPECT_EQ(second.back(), "COMMIT");

    // Lost twice: the query fails.
    o.script->lose_connection_once();
    // The pending loss is answered first and leaves this queued step untouched, so it strikes the
    // first statement of the rerun. There is no third attempt.
    o.script->then_fail("SET TRANSACTION", Script::lost());
    auto failed = o.source->query(FeatureQuery{std::nullopt, 10});
    ASSERT_TRUE(std::holds_alternative<DataError>(failed));
    // The second loss is the answer, and its connection is gone.
    EXPECT_EQ(std::get<DataError>(failed).kind(), DataError::Kind::Message);
    EXPECT_FALSE(o.session->connected());
}

TEST(MysqlQuery, FailureRollsBackAndMasksThePassword) {
    auto o = open_parcels(kMysql, parcel_columns(), geom::Extent{-10, -10, 10, 10}, 4326,
                          std::string("s3cr3t-pw"));
    ASSERT_TRUE(o.source);
    o.script->on_rows("SELECT COUNT(*)", one_value(std::int64_t{1}));
    // The server's message repeats the session's password, as an error that quotes its input
    // might. It must come back as eight asterisks; the password has nine characters, so the mask
    // does not give away its length.
    o.script->on_fail("SELECT `id`", Script::server(1054, "Unknown column 's3cr3t-pw' in list"));
    auto failed = o.source->query(FeatureQuery{std::nullopt, 10});
    ASSERT_TRUE(std::holds_alternative<DataError>(failed));
    const DataError& e = std::get<DataError>(failed);
    EXPECT_EQ(e.kind(), DataError::Kind::Message);
    EXPECT_EQ(e.text(), "Unknown column '********' in list");
    // The connection stays open for later queries, so the failed transaction has to be ended on it
    // first.
    EXPECT_EQ(o.script->texts().back(), "ROLLBACK");
    // A server refusal keeps the connection.
    EXPECT_TRUE(o.session->connected());
}

}  // namespace
}  // namespace orvella::data::mysql
