// MySQL tables opened as layers and read on the live MariaDB server: counts,
// extents, coordinate systems, ids, field types and the sampled reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/mysql/address.hpp"
#include "data/mysql/client.hpp"
#include "data/mysql/session.hpp"
#include "data/mysql/source.hpp"
#include "live/my_fixture.hpp"

namespace orvella::data::mysql {
namespace {

// Parses the URL of the login gis, opens one connection and hands it to a new session, turning
// either failure into an exception that ends the calling test with the error's text. An empty
// `version` keeps what the server reported.
std::shared_ptr<MysqlSession> mysl_session(std::string_view version = {}) {
    auto settings = parse_mysql_address(live::my_url("gis"));
    if (!settings) throw std::runtime_error(settings.error().to_text());
    // Held in a variable because it is used twice: for this first connection and again by the
    // session created from it.
    const std::optional<std::string> password = live::my_fixture().password;
    auto opened = open_connection(*settings, password);
    if (!opened) throw std::runtime_error(opened.error().to_text());
    OpenedConnection first = std::move(*opened);
    // A session that takes the server for another version.
    if (!version.empty()) first.version = read_version(version);
    // Any version override has to be in place by now, since the opened connection is moved into
    // the session here.
    return MysqlSession::create(*settings, password, std::move(first));
}

// Describes a table by hand instead of looking it up in the catalogue, so the caller must pass a
// type that fits the column: "geometry" for a column that mixes kinds, else the single kind, such
// as "polygon". The schema and the default-database flag agree with the URL that mysl_session
// connects with, whose database is gis too.
MysqlTable mysl_table(std::string table, std::string type, std::string column = "geom") {
    MysqlTable t;
    t.schema = "gis";
    t.table = std::move(table);
    t.geometry_column = std::move(column);
    t.geometry_type = std::move(type);
    t.in_default_database = true;
    return t;
}

// Opens a layer or throws. Without a `family` the column isn't split by kind of geometry, and
// without `crs` the coordinate system comes from the table or its rows. A test that expects
// opening to fail must call MysqlSource::open itself, as the old-server test does.
std::shared_ptr<MysqlSource> mysl_open(const std::shared_ptr<MysqlSession>& session,
                                       MysqlTable table,
                                       std::optional<GeometryFamily> family = std::nullopt,
                                       std::optional<std::string_view> crs = std::nullopt) {
    auto opened = MysqlSource::open(session, std::move(table), family, crs);
    if (!opened) throw std::runtime_error(opened.error().to_text());
    return *opened;
}

FeatureQueryResult mysl_read(const MysqlSource& source, FeatureQuery q) {
    auto got = source.query(q);
    // The query answers with either an error or a result. The error is taken out first, so the
    // std::get below can't meet the wrong alternative.
    if (auto* e = std::get_if<DataError>(&got)) throw std::runtime_error(e->to_text());
    return std::get<FeatureQueryResult>(std::move(got));
}

// Keeps the order in which the features were read, so comparing with a list checks order as well
// as membership.
std::vector<std::uint64_t> mysl_ids(const FeatureQueryResult& r) {
    std::vector<std::uint64_t> ids;
    for (const Feature& f : r.features) ids.push_back(f.id);
    return ids;
}

TEST(MysqlSourceLive, ParcelsWholeAndInABox) {
    auto session = mysl_session();
    // The grid is 1000 by 1000 cells of 0.02 by 0.015 degrees, from (-100, 30) to (-80, 45), with
    // parcel 1 in the lower left corner and parcel 1000000 in the upper right.
    auto parcels = mysl_open(session, mysl_table("parcels", "polygon"));
    const SourceInfo& info = parcels->info();
    EXPECT_EQ(info.feature_count, std::optional<std::uint64_t>(1000000));
    EXPECT_TRUE(info.has_index);
    EXPECT_EQ(info.kind, "MariaDB");
    EXPECT_EQ(info.crs, "EPSG:4326");
    EXPECT_EQ(info.geometry_type, geom::GeometryType::Polygon);
    // The extent is measured by a first read under the ten-second limit; a
    // server busy with the other tests may not finish it, and the layer then
    // says so instead.
    const std::vector<std::string> late = {
        "the table's extent couldn't be measured in time: zooming to the layer does nothing"};
    // The whole list is compared, so the late warning together with a second one goes to the other
    // branch and fails there.
    if (info.warnings == late) {
        std::printf("parcels: the extent was not measured in time\n");
        EXPECT_TRUE(info.extent.is_empty());
    } else {
        // The streamed message is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(info.warnings.empty()) << info.warnings.front();
        // The measured extent lies within the grid's.
        ASSERT_FALSE(info.extent.is_empty());
        // The 1e-9 allows for rounding at the grid's outer edges. The two checks without it,
        // further down, make sure the extent isn't far too small: each side in x must come within
        // 0.1 degrees, or five cells, of the grid's edge.
        EXPECT_GE(info.extent.min_x, -100 - 1e-9);
        EXPECT_LE(info.extent.max_x, -80 + 1e-9);
        EXPECT_GE(info.extent.min_y, 30 - 1e-9);
        EXPECT_LE(info.extent.max_y, 45 + 1e-9);
        EXPECT_LT(info.extent.min_x, -99.9);
        EXPECT_GT(info.extent.max_x, -80.1);
    }

    const auto start = std::chrono::steady_clock::now();
    // The limit is twice the row count, so nothing is sampled and the read must come back
    // complete.
    const FeatureQueryResult whole = mysl_read(*parcels, FeatureQuery{std::nullopt, 2000000});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("parcels: %zu features read whole in %.2f s\n", whole.features.size(), seconds);
    EXPECT_EQ(whole.features.size(), 1000000u);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(whole.unreadable, 0u);
    const Feature& first = whole.features.front();
    EXPECT_EQ(first.id, 1u);
    // An assertion, because the lines below index up to attrs[5] and would run past the end of a
    // shorter list.
    ASSERT_EQ(first.attrs.size(), 6u);  // id, name, population, area, active, created
    EXPECT_EQ(first.attrs[1], data::Value::text("parcel 1"));
    EXPECT_EQ(first.attrs[2], data::Value::integer(1000003));
    EXPECT_EQ(first.attrs[3], data::Value::real(0.25));
    EXPECT_EQ(first.attrs[4], data::Value::boolean(false));
    EXPECT_EQ(first.attrs[5], data::Value::text("2020-01-01"));

    // The box's edges fall inside cells, not on their borders, so rounding can't change the count.
    // In x it runs from the middle of column 0 to the middle of column 199, which is 200 columns.
    // In y it touches all 1000 rows, and 200 * 1000 = 200000.
    const geom::Extent box{-99.99, 30.005, -96.01, 44.99};
    const FeatureQueryResult part = mysl_read(*parcels, FeatureQuery{box, 2000000});
    EXPECT_EQ(part.features.size(), 200000u);
    EXPECT_TRUE(part.complete);
}

TEST(MysqlSourceLive, MixedColumnSplitByFamily) {
    auto session = mysl_session();
    // Both layers read the same column of the same table; the family alone decides which rows each
    // one gets. The counts 6 and 4 add up to the table's 10 rows, so no row is lost or shown
    // twice.
    auto points = mysl_open(session, mysl_table("mixed", "geometry"), GeometryFamily::Points);
    auto polygons = mysl_open(session, mysl_table("mixed", "geometry"), GeometryFamily::Polygons);
    EXPECT_EQ(points->info().feature_count, std::optional<std::uint64_t>(6));
    EXPECT_EQ(polygons->info().feature_count, std::optional<std::uint64_t>(4));
    EXPECT_EQ(mysl_ids(mysl_read(*polygons, FeatureQuery{std::nullopt, 100})),
              (std::vector<std::uint64_t>{3, 6, 9, 10}));
    EXPECT_EQ(points->info().geometry_type, geom::GeometryType::Point);
    // The loop's reference to `features` keeps the whole temporary result alive until the loop
    // ends.
    for (const Feature& f : mysl_read(*points, FeatureQuery{std::nullopt, 100}).features)
        EXPECT_EQ(f.geometry->layer_kind(), geom::GeometryType::Point);
}

TEST(MysqlSourceLive, CoordinateSystems) {
    auto session = mysl_session();
    // The first row's SRID, with its warning; features in longitude/latitude.
    auto ny = mysl_open(session, mysl_table("ny", "geometry"));
    // The catalogue declares no SRID for this column, so 2263 can come only from the rows, and
    // srid_declared() stays false.
    EXPECT_EQ(ny->srid(), 2263u);
    EXPECT_FALSE(ny->srid_declared());
    EXPECT_EQ(ny->info().crs, "EPSG:2263");
    ASSERT_FALSE(ny->info().warnings.empty());
    EXPECT_EQ(ny->info().warnings.front(),
              "the column doesn't fix a coordinate system: rows in one other than EPSG:2263 are "
              "left out");
    const FeatureQueryResult nyr = mysl_read(*ny, FeatureQuery{std::nullopt, 100});
    ASSERT_EQ(nyr.features.size(), 6u);
    const geom::Extent e = nyr.features.front().geometry->extent();
    // Coordinates left in feet, or with longitude and latitude swapped, would miss these values by
    // far more than 0.1.
    EXPECT_NEAR(e.min_x, -73.99, 0.1);
    EXPECT_NEAR(e.min_y, 40.70, 0.1);
    // A box around it in longitude/latitude finds it in feet.
    EXPECT_EQ(mysl_read(*ny, FeatureQuery{geom::Extent{e.min_x - 0.001, e.min_y - 0.001,
                                                       e.min_x + 0.001, e.min_y + 0.001},
                                          100})
                  .features.size(),
              1u);

    // A declared SRID filters nothing by SRID.
    auto declared = mysl_open(session, mysl_table("ny_declared", "point"));
    EXPECT_TRUE(declared->srid_declared());
    // With no box and a declared SRID the clause has just one condition, which leaves out rows
    // without a geometry.
    EXPECT_EQ(declared->where_clause(std::nullopt), "`geom` IS NOT NULL");
    EXPECT_EQ(declared->info().crs, "EPSG:2263");
    EXPECT_EQ(mysl_read(*declared, FeatureQuery{std::nullopt, 100}).features.size(), 4u);

    // No SRID: the requested system, else longitude/latitude with a warning.
    auto lonlat = mysl_open(session, mysl_table("nosrid", "geometry"));
    // The rows carry SRID 0. With no system requested, the point (1, 2) comes back unchanged
    // below, as degrees.
    EXPECT_EQ(lonlat->info().crs, "EPSG:4326");
    EXPECT_EQ(lonlat->info().warnings.front(),
              "the geometry doesn't say its coordinate system; read as longitude/latitude (add it "
              "again with \"crs\", such as EPSG:2263)");
    EXPECT_EQ(mysl_read(*lonlat, FeatureQuery{std::nullopt, 100}).features.front().geometry,
              geom::Geometry::point(1, 2));
    // The same rows with a requested system. The spaces around the name are deliberate: it must be
    // accepted and reported without them, and naming a system removes the warning.
    auto mercator = mysl_open(session, mysl_table("nosrid", "geometry"), std::nullopt,
                              std::string_view(" EPSG:3857 "));
    EXPECT_EQ(mercator->info().crs, "EPSG:3857");
    EXPECT_TRUE(mercator->info().warnings.empty());
    const geom::Extent m =
        mysl_read(*mercator, FeatureQuery{std::nullopt, 100}).features.front().geometry->extent();
    // The x of 1 is now a metre. One degree of longitude is about 111319.49 m in this projection,
    // so the result is about 0.00000898 degrees, and the tolerance of 1e-7 is near one percent of
    // that.
    EXPECT_NEAR(m.min_x, 1 / 111319.49, 1e-7);
}

TEST(MysqlSourceLive, KeylessTableIsNumbered) {
    auto keyless = mysl_open(mysl_session(), mysl_table("keyless", "point"));
    EXPECT_TRUE(keyless->numbered_ids());
    EXPECT_EQ(
        keyless->info().warnings,
        (std::vector<std::string>{"no single-column integer key: features are numbered as "
                                  "read, so their ids can change from one read to the next"}));
    const FeatureQueryResult r = mysl_read(*keyless, FeatureQuery{std::nullopt, 100});
    // Numbering starts at 1 and has no gaps over the ten rows.
    EXPECT_EQ(mysl_ids(r), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(r.complete);
}

TEST(MysqlSourceLive, FieldTypesAndValues) {
    auto attrs = mysl_open(mysl_session(), mysl_table("attrs", "point"));
    std::vector<std::pair<std::string, FieldType>> fields;
    // Names and types are gathered in pairs so that one comparison covers the order of the fields
    // too. The table's c_blob column isn't among those expected: binary data is not offered as a
    // field.
    for (const Field& f : attrs->info().fields) fields.emplace_back(f.name, f.ty);
    const std::vector<std::pair<std::string, FieldType>> want = {
        {"id", FieldType::Integer},         {"c_int", FieldType::Integer},
        {"c_bigint_u", FieldType::Integer}, {"c_bool", FieldType::Boolean},
        {"c_tiny", FieldType::Integer},     {"c_bit", FieldType::Integer},
        {"c_year", FieldType::Integer},     {"c_decimal", FieldType::Double},
        {"c_float", FieldType::Double},     {"c_double", FieldType::Double},
        {"c_varchar", FieldType::Text},     {"c_text", FieldType::Text},
        {"c_date", FieldType::Text},        {"c_datetime", FieldType::Text},
        {"c_time", FieldType::Text},        {"c_json", FieldType::Text},
        {"c_enum", FieldType::Text},        {"c_set", FieldType::Text},
    };
    EXPECT_EQ(fields, want);
    const FeatureQueryResult r = mysl_read(*attrs, FeatureQuery{std::nullopt, 100});
    ASSERT_EQ(r.features.size(), 2u);  // the row without a geometry is not selected
    // Values are found by position in the field list above: a[2] is c_bigint_u, a[7] is c_decimal
    // and a[17] is c_set.
    const std::vector<data::Value>& a = r.features[0].attrs;
    EXPECT_EQ(a[2], data::Value::integer(1234567890123));
    EXPECT_EQ(a[3], data::Value::boolean(true));
    EXPECT_EQ(a[5], data::Value::integer(1));
    EXPECT_EQ(a[6], data::Value::integer(2024));
    EXPECT_EQ(a[7], data::Value::real(1234.56));
    // Characters of two and three bytes in UTF-8 show that text crosses the connection without
    // being converted to a narrower character set.
    EXPECT_EQ(a[10], data::Value::text("Zürich ✓"));
    EXPECT_EQ(a[12], data::Value::text("2024-02-29"));
    EXPECT_EQ(a[13], data::Value::text("2024-02-29 12:34:56"));
    EXPECT_EQ(a[15], data::Value::text("{\"a\": 1, \"b\": [true, null]}"));
    EXPECT_EQ(a[17], data::Value::text("a,c"));
    // 18446744073709551615 fits no signed whole number: read as a float.
    EXPECT_EQ(r.features[1].attrs[2].kind(), data::Value::Kind::Float);
    // This is the lowest TIME the server can hold. It is negative and longer than a day, so it is
    // no time of day, and text keeps it exact.
    EXPECT_EQ(r.features[1].attrs[14], data::Value::text("-838:59:59"));
}

TEST(MysqlSourceLive, SampledReads) {
    auto five = mysl_open(mysl_session(), mysl_table("five_k", "point"));
    EXPECT_EQ(five->info().feature_count, std::optional<std::uint64_t>(5000));
    // A box holding the whole extent: no filter, the counted sample.
    const FeatureQueryResult all =
        mysl_read(*five, FeatureQuery{geom::Extent{-99.5, 30.5, -97.5, 32}, 2000});
    std::vector<std::uint64_t> ids = mysl_ids(all);
    // 5000 rows don't fit in 2000, so the step is 5000 / 2000 rounded up, 3. Taking ids 1, 4, 7
    // and so on up to 4999 gives 1667 features. The assertion also protects the begin() + 3 below.
    ASSERT_EQ(ids.size(), 1667u);
    EXPECT_EQ(std::vector<std::uint64_t>(ids.begin(), ids.begin() + 3),
              (std::vector<std::uint64_t>{1, 4, 7}));
    EXPECT_EQ(all.estimated_total, 5000u);
    EXPECT_FALSE(all.complete);
    // A box that cuts the table: one statement, the server's own step.
    const FeatureQueryResult cut =
        mysl_read(*five, FeatureQuery{geom::Extent{-99.5, 30.5, -97.5, 31.295}, 2000});
    ids = mysl_ids(cut);
    // The box holds 2999 rows, so the step is 2999 / 2000 rounded up, 2, and ids 1, 3, 5 and so on
    // give 1500 features. The estimated total stays the number before sampling.
    ASSERT_EQ(ids.size(), 1500u);
    EXPECT_EQ(std::vector<std::uint64_t>(ids.begin(), ids.begin() + 3),
              (std::vector<std::uint64_t>{1, 3, 5}));
    EXPECT_EQ(cut.estimated_total, 2999u);
    EXPECT_FALSE(cut.complete);
    // Enough room: everything, complete.
    const FeatureQueryResult room =
        mysl_read(*five, FeatureQuery{geom::Extent{-99.5, 30.5, -97.5, 31.295}, 5000});
    EXPECT_EQ(room.features.size(), 2999u);
    EXPECT_TRUE(room.complete);
}

TEST(MysqlSourceLive, EmptyTableAndOldServers) {
    auto session = mysl_session();
    auto empty = mysl_open(session, mysl_table("empty_lines", "linestring"));
    EXPECT_EQ(empty->info().feature_count, std::optional<std::uint64_t>(0));
    // An empty table has an empty extent without any warning, unlike a table whose extent wasn't
    // measured in time. The read counts as complete because there was nothing to leave out.
    EXPECT_TRUE(empty->info().warnings.empty());
    EXPECT_TRUE(empty->info().extent.is_empty());
    const FeatureQueryResult r = mysl_read(*empty, FeatureQuery{std::nullopt, 10});
    EXPECT_TRUE(r.features.empty());
    EXPECT_TRUE(r.complete);

    // The server is the same one as before; just the version recorded in the session differs, and
    // 10.1 is below the 10.2 that the refusal names.
    auto old = mysl_session("10.1.48-MariaDB");
    auto refused =
        MysqlSource::open(old, mysl_table("parcels", "polygon"), std::nullopt, std::nullopt);
    // Must stop the test if opening worked, since there would be no error to look at below.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), DataError::Kind::UnsupportedFileType);
    EXPECT_EQ(refused.error().to_text(),
              "unsupported file type: MySQL tables are read from MySQL 8 or MariaDB 10.2 and "
              "later");
}

}  // namespace
}  // namespace orvella::data::mysql
