// Opening the fixture's tables as layer sources: the coordinate system, the
// fields and their SQL, the id rule and its notes, the count, the extent and
// the index, each as the server's own tables hold them.
#include "data/postgis/source.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/postgis/session.hpp"
#include "data/postgis/source_sql.hpp"
#include "live/pg_fixture.hpp"

namespace orvella::data::postgis {
namespace {

// One session for the file's tests, as the login gis over TLS.
std::shared_ptr<postgres::PostgresSession> src_session() {
    // A static local is set up by the first caller and then shared. If setting it up throws, it
    // stays unset and the next call tries again, so each test reports the connection error for
    // itself.
    static std::shared_ptr<postgres::PostgresSession> session = [] {
        const live::PgFixture& f = live::pg_fixture();
        postgres::PostgresSettings s;
        s.user = f.user;
        s.password = f.password;
        s.dbname = "gis";
        s.hosts = {f.host};
        s.ports = {static_cast<std::uint16_t>(f.port)};
        s.ssl_mode = postgres::SslMode::Require;
        postgres::PostgresTls tls;
        tls.kind = postgres::PostgresTls::Kind::RootFile;
        tls.root_file = f.ca;
        auto made = postgres::PostgresSession::create(std::move(s), std::move(tls));
        if (!made) throw std::runtime_error("session: " + made.error().text());
        return *made;
    }();
    return session;
}

// The name may carry a schema before a dot, as in "other.sites", or a geometry column after a
// colon, as in "two:centroid".
PostgisTable src_table(std::string_view name) {
    auto found = find_table(*src_session(), name);
    if (!found) throw std::runtime_error(std::string(name) + ": " + found.error().text());
    return *found;
}

// Mind the order of the optional arguments: the system comes before the family here, the other way
// round from PostgisSource::open. Leaving one out means that the option was not given.
std::shared_ptr<PostgisSource> src_open(std::string_view name,
                                        std::optional<std::string_view> crs = std::nullopt,
                                        std::optional<GeometryFamily> family = std::nullopt) {
    auto opened = PostgisSource::open(src_session(), src_table(name), family, crs);
    if (!opened) throw std::runtime_error(std::string(name) + ": " + opened.error().text());
    return *opened;
}

// The server's exact extent of an expression over a table, as four floats.
geom::Extent src_server_extent(const std::string& expression, const std::string& table) {
    // Both strings go into the SQL as they stand. The expression can thus be a function call, and
    // the table can bring its own WHERE, as the test of the loose table does.
    const std::string out = live::psql_super(
        "gis",
        "SELECT ST_XMin(b) || ',' || ST_YMin(b) || ',' || ST_XMax(b) || ',' || ST_YMax(b) "
        "FROM (SELECT ST_Extent(" +
            expression + ") AS b FROM " + table + ") s");
    geom::Extent e;
    // Over no rows ST_Extent is NULL, and so is the joined text. Four numbers can't be read then,
    // and the helper throws rather than compare against a made-up box.
    if (std::sscanf(out.c_str(), "%lf,%lf,%lf,%lf", &e.min_x, &e.min_y, &e.max_x, &e.max_y) != 4)
        throw std::runtime_error("extent: " + out);
    return e;
}

// The tolerance is in the units of the extents, which are degrees in nearly all these calls.
// Callers pick it by where the box came from: wide for a planner's estimate, tiny for a measured
// one.
void src_expect_near(const geom::Extent& got, const geom::Extent& want, double tolerance) {
    EXPECT_NEAR(got.min_x, want.min_x, tolerance);
    EXPECT_NEAR(got.min_y, want.min_y, tolerance);
    EXPECT_NEAR(got.max_x, want.max_x, tolerance);
    EXPECT_NEAR(got.max_y, want.max_y, tolerance);
}

TEST(PostgisSourceLive, DeclaredSystemIgnoresTheOption) {
    const auto roads = src_open("roads", "EPSG:3857");
    const SourceInfo& info = roads->info();
    // The two numbers answer different questions: srid() is the system the coordinates are read
    // in, stored_srid() the one the rows carry. They agree here and part in the test of the column
    // without a system.
    EXPECT_EQ(roads->srid(), 4326);
    EXPECT_EQ(roads->stored_srid(), 4326);
    EXPECT_EQ(info.crs, "EPSG:4326");
    EXPECT_EQ(roads->geometry_sql(), "\"geom\"");
    // The layout is the feature's id, then the geometry as WKB, then one entry per field. The key
    // shows up twice because it is both the id and a field. No ST_Transform appears, as the rows
    // are already in EPSG:4326.
    const std::vector<std::string> select = {
        "\"id\"::int8", "ST_AsBinary(ST_CurveToLine(\"geom\"))", "\"id\"::int8", "\"name\"::text"};
    EXPECT_EQ(roads->select_list(), select);
    const std::vector<Field> fields = {Field::make("id", FieldType::Integer),
                                       Field::make("name", FieldType::Text)};
    EXPECT_EQ(info.fields, fields);
    EXPECT_TRUE(info.warnings.empty());
    EXPECT_EQ(info.name, "roads");
    EXPECT_EQ(info.kind, "PostGIS");
    EXPECT_TRUE(info.has_index);
    EXPECT_EQ(info.feature_count, std::optional<std::uint64_t>(100));
    EXPECT_EQ(info.geometry_type, geom::GeometryType::Polyline);
    EXPECT_EQ(roads->family(), std::optional<GeometryFamily>(GeometryFamily::Lines));
    ASSERT_TRUE(roads->projection());
    EXPECT_TRUE(roads->projection()->identity());
    // The planner's extent holds the table's (it is rounded outwards).
    const geom::Extent exact = src_server_extent("geom", "roads");
    src_expect_near(info.extent, exact, 1e-3);
    // Being near is not enough, as a box slightly too small would pass too. These two check that
    // no data is cut off on the west and north sides.
    EXPECT_LE(info.extent.min_x, exact.min_x);
    EXPECT_GE(info.extent.max_y, exact.max_y);
}

TEST(PostgisSourceLive, ColumnWithoutSystemAndTheOption) {
    // No option: read as longitude/latitude, with the note.
    const auto plain = src_open("nosrid");
    // Zero is how PostGIS marks an unknown system. It stays zero although crs says EPSG:4326,
    // because that system is only assumed here, and the warning says so.
    EXPECT_EQ(plain->srid(), 0);
    EXPECT_EQ(plain->stored_srid(), 0);
    EXPECT_EQ(plain->info().crs, "EPSG:4326");
    EXPECT_EQ(plain->info().warnings, std::vector<std::string>{std::string(kLonLatNote)});
    EXPECT_EQ(plain->geometry_sql(), "\"geom\"");
    EXPECT_EQ(plain->info().feature_count, std::optional<std::uint64_t>(5));
    // The rows are (101, 201) ... (105, 205), taken as they are; the
    // planner's box is a little wider.
    src_expect_near(plain->info().extent, geom::Extent{101, 201, 105, 205}, 0.05);
    EXPECT_TRUE(plain->info().extent.contains(101, 201));
    EXPECT_TRUE(plain->info().extent.contains(105, 205));

    // The same system as the one assumed above, but now chosen by the user. The note goes away and
    // the geometry is tagged with the SRID. The spaces around the code have to be ignored.
    const auto lonlat = src_open("nosrid", " EPSG:4326 ");
    EXPECT_EQ(lonlat->srid(), 4326);
    EXPECT_EQ(lonlat->stored_srid(), 0);
    EXPECT_TRUE(lonlat->info().warnings.empty());
    EXPECT_EQ(lonlat->info().crs, "EPSG:4326");
    EXPECT_EQ(lonlat->geometry_sql(), "ST_SetSRID(\"geom\", 4326)");
    EXPECT_EQ(lonlat->select_list()[1], "ST_AsBinary(ST_CurveToLine(ST_SetSRID(\"geom\", 4326)))");

    // A system other than longitude/latitude needs both steps, tagging inside and transforming
    // outside. ST_Transform can't work on rows whose SRID is 0, so the order matters.
    const auto feet = src_open("nosrid", "EPSG:2263");
    EXPECT_EQ(feet->srid(), 2263);
    EXPECT_EQ(feet->stored_srid(), 0);
    EXPECT_EQ(feet->info().crs, "EPSG:2263");
    EXPECT_EQ(feet->geometry_sql(), "ST_SetSRID(\"geom\", 2263)");
    EXPECT_EQ(feet->select_list()[1],
              "ST_AsBinary(ST_CurveToLine(ST_Transform(ST_SetSRID(\"geom\", 2263), 4326)))");
    // No SRID clause: the rows' own SRID is 0.
    EXPECT_EQ(where_clause(feet->table(), feet->stored_srid(), feet->family(), false),
              "\"geom\" IS NOT NULL AND NOT ST_IsEmpty(\"geom\")");
    EXPECT_TRUE(feet->projection());

    // The first text is a real PROJ definition and the second is nonsense. Both get the same
    // answer, which quotes the text as given, since only EPSG codes are taken.
    for (const char* bad : {"+proj=tmerc +lon_0=15", "garbage"}) {
        auto opened = PostgisSource::open(src_session(), src_table("nosrid"), std::nullopt,
                                          std::string_view(bad));
        ASSERT_FALSE(opened) << bad;
        EXPECT_EQ(opened.error().text(),
                  "'" + std::string(bad) + "': give the coordinate system as EPSG:<code>");
    }
}

TEST(PostgisSourceLive, ColumnOfSeveralSystemsKeepsTheFirstRowsOne) {
    const auto loose = src_open("loose", "EPSG:4326");
    // The option names EPSG:4326 and is ignored, because the rows carry systems of their own.
    EXPECT_EQ(loose->stored_srid(), 2263);
    EXPECT_EQ(loose->srid(), 2263);
    EXPECT_EQ(loose->info().crs, "EPSG:2263");
    EXPECT_EQ(loose->info().warnings, std::vector<std::string>{mixed_srid_note(2263)});
    // The rows already carry their SRID, so the geometry is transformed without being tagged
    // first.
    EXPECT_EQ(loose->select_list()[1], "ST_AsBinary(ST_CurveToLine(ST_Transform(\"geom\", 4326)))");
    // The row in EPSG:4326 is not counted.
    EXPECT_EQ(loose->info().feature_count, std::optional<std::uint64_t>(5));
    // Measured over the kept rows only: the planner's box would take in the
    // row of the other system as if it were in feet.
    const geom::Extent lonlat =
        src_server_extent("ST_Transform(geom, 4326)", "loose WHERE ST_SRID(geom) = 2263");
    // The extent is compared in longitude/latitude although crs names EPSG:2263: info().crs tells
    // how the table is stored, while the extent is given in degrees.
    src_expect_near(loose->info().extent, lonlat, 1e-3);
}

TEST(PostgisSourceLive, IdsWithoutKey) {
    const auto keyless = src_open("keyless");
    // A ctid is the place of a row in its table. It identifies the row for now but can change when
    // the row is updated or the table rewritten, so the source carries a note.
    EXPECT_EQ(keyless->select_list()[0], kCtidId);
    EXPECT_EQ(keyless->info().warnings, std::vector<std::string>{std::string(kCtidNote)});
    EXPECT_EQ(keyless->info().fields, std::vector<Field>{Field::make("name", FieldType::Text)});

    const auto view = src_open("roads_view");
    // This view offers neither a key nor a ctid of its own, so the rows are numbered as they are
    // read.
    EXPECT_EQ(view->select_list()[0], kRowNumberId);
    EXPECT_EQ(view->info().warnings, std::vector<std::string>{std::string(kRowNumberNote)});
    // The roads table behind the view has an index, but the source reports on the relation it was
    // opened on.
    EXPECT_FALSE(view->info().has_index);
    EXPECT_EQ(view->info().feature_count, std::optional<std::uint64_t>(100));
    // A view has no planner extent: the exact one is measured.
    src_expect_near(view->info().extent, src_server_extent("geom", "roads"), 1e-12);
}

TEST(PostgisSourceLive, AttributeTypesBecomeFields) {
    const auto attrs = src_open("attrs");
    const std::vector<Field> fields = {
        Field::make("id", FieldType::Integer),         Field::make("c_int2", FieldType::Integer),
        Field::make("c_int4", FieldType::Integer),     Field::make("c_int8", FieldType::Integer),
        Field::make("c_oid", FieldType::Integer),      Field::make("c_float4", FieldType::Double),
        Field::make("c_float8", FieldType::Double),    Field::make("c_numeric", FieldType::Double),
        Field::make("c_bool", FieldType::Boolean),     Field::make("c_text", FieldType::Text),
        Field::make("c_varchar", FieldType::Text),     Field::make("c_date", FieldType::Text),
        Field::make("c_timestamptz", FieldType::Text), Field::make("c_jsonb", FieldType::Text),
        Field::make("c_int4_array", FieldType::Text),  Field::make("c_uuid", FieldType::Text),
    };
    EXPECT_EQ(attrs->info().fields, fields);
    // The two extra entries are the id and the geometry in front, so 16 fields make 18 entries and
    // field n stands at n + 2. For example, c_int2 is field 1 and found at 3, and c_numeric is
    // field 7 and found at 9.
    EXPECT_EQ(attrs->select_list().size(), fields.size() + 2);
    EXPECT_EQ(attrs->select_list()[3], "\"c_int2\"::int8");
    // A numeric is read as a double, so digits beyond a double's precision are lost.
    EXPECT_EQ(attrs->select_list()[9], "\"c_numeric\"::float8");
    // Types without a field type of their own, such as dates, JSON, arrays and UUIDs, are turned
    // into text by the server.
    EXPECT_EQ(attrs->select_list().back(), "\"c_uuid\"::text");
    // The row without geometry is not a feature.
    EXPECT_EQ(attrs->info().feature_count, std::optional<std::uint64_t>(2));
    EXPECT_EQ(attrs->info().geometry_type, geom::GeometryType::Point);
}

TEST(PostgisSourceLive, QuotedNamesAndSecondColumns) {
    const auto weird = src_open("we\"ird");
    // The table keeps the bare name with a single quote mark. Doubling it belongs to writing SQL,
    // as the select list on the next line shows.
    EXPECT_EQ(weird->table().column, "g\"eom");
    EXPECT_EQ(weird->select_list()[1], "ST_AsBinary(ST_CurveToLine(\"g\"\"eom\"))");
    EXPECT_EQ(weird->info().feature_count, std::optional<std::uint64_t>(3));
    EXPECT_TRUE(weird->info().has_index == false);
    src_expect_near(weird->info().extent, geom::Extent{15, 44, 17, 44}, 1e-3);

    const auto centroid = src_open("two:centroid");
    // The suffix stays in the name, so two layers made from the two geometry columns of one table
    // can be told apart.
    EXPECT_EQ(centroid->info().name, "two:centroid");
    // The other geometry column is no field.
    EXPECT_EQ(centroid->info().fields, std::vector<Field>{Field::make("id", FieldType::Integer)});
    EXPECT_EQ(centroid->info().geometry_type, geom::GeometryType::Point);
}

TEST(PostgisSourceLive, LargeTableIsCountedBelowTheEstimateLimit) {
    // ANALYZE leaves reltuples near 1,000,000: under the trusted estimate, so
    // the rows are counted exactly.
    const auto parcels = src_open("parcels");
    // An exact match is asked for on purpose: the planner's row estimate would only be close to a
    // million.
    EXPECT_EQ(parcels->info().feature_count, std::optional<std::uint64_t>(1000000));
    EXPECT_TRUE(parcels->info().has_index);
    EXPECT_EQ(parcels->info().geometry_type, geom::GeometryType::Polygon);
    // The tolerance allows for the planner's box, which is a little wider than the data.
    src_expect_near(parcels->info().extent, geom::Extent{10, 40, 20, 50}, 1e-3);
    EXPECT_EQ(parcels->info().fields.size(), 6u);
    EXPECT_EQ(parcels->info().fields[5], Field::make("created", FieldType::Text));
}

TEST(PostgisSourceLive, GeographyIsMeasuredExactly) {
    const auto geog = src_open("geog", "EPSG:3857");
    // A geography column declares its system, so the EPSG:3857 option has no effect, just as with
    // roads.
    EXPECT_EQ(geog->stored_srid(), 4326);
    EXPECT_EQ(geog->srid(), 4326);
    // The cast comes first because ST_CurveToLine takes a geometry and not a geography.
    EXPECT_EQ(geog->geometry_sql(), "\"geog\"::geometry");
    EXPECT_EQ(geog->select_list()[1], "ST_AsBinary(ST_CurveToLine(\"geog\"::geometry))");
    EXPECT_TRUE(geog->info().warnings.empty());
    EXPECT_EQ(geog->info().feature_count, std::optional<std::uint64_t>(10));
    // Exactly the points' box, not a rounded planner one.
    EXPECT_EQ(geog->info().extent.min_x, 11);
    EXPECT_EQ(geog->info().extent.min_y, 45);
    EXPECT_EQ(geog->info().extent.max_x, 20);
    EXPECT_EQ(geog->info().extent.max_y, 45);
}

TEST(PostgisSourceLive, ProjectedTableComesInLonLat) {
    const auto utm = src_open("utm");
    EXPECT_EQ(utm->srid(), 32633);
    EXPECT_EQ(utm->info().crs, "EPSG:32633");
    // ST_SetSRID is missing on purpose: the rows already carry 32633, and ST_Transform takes the
    // source system from them.
    EXPECT_EQ(utm->select_list()[1], "ST_AsBinary(ST_CurveToLine(ST_Transform(\"geom\", 4326)))");
    ASSERT_TRUE(utm->projection());
    // The stored coordinates are metres, so the projection has real work to do, unlike the one for
    // roads.
    EXPECT_FALSE(utm->projection()->identity());
    // The planner's box of the stored squares brought to longitude/latitude
    // holds the squares' own longitude/latitude box, closely.
    const geom::Extent lonlat = src_server_extent("ST_Transform(geom, 4326)", "utm");
    const geom::Extent& got = utm->info().extent;
    src_expect_near(got, lonlat, 0.01);
    // Near and containing are checked apart again, here on the west and east sides. The 1e-6
    // degrees leave room for rounding between the server's transformation and the one behind the
    // extent.
    EXPECT_LE(got.min_x, lonlat.min_x + 1e-6);
    EXPECT_GE(got.max_x, lonlat.max_x - 1e-6);
}

TEST(PostgisSourceLive, MixedColumnOpenedPerFamily) {
    const auto lines = src_open("mixed", std::nullopt, GeometryFamily::Lines);
    // The type follows the family asked for, not the rows found: the source is Polyline although
    // the table has no lines and the count is 0.
    EXPECT_EQ(lines->info().geometry_type, geom::GeometryType::Polyline);
    // ST_Dimension is 0 for points, 1 for lines and 2 for polygons, so the family turns into a
    // filter on that number.
    EXPECT_EQ(
        where_clause(lines->table(), lines->stored_srid(), lines->family(), false),
        "\"geom\" IS NOT NULL AND NOT ST_IsEmpty(\"geom\") AND ST_Dimension(\"geom\") IN (1)");
    EXPECT_EQ(lines->info().feature_count, std::optional<std::uint64_t>(0));
    const auto polygons = src_open("mixed", std::nullopt, GeometryFamily::Polygons);
    EXPECT_EQ(polygons->info().geometry_type, geom::GeometryType::Polygon);
    EXPECT_EQ(polygons->info().feature_count, std::optional<std::uint64_t>(4));
    const auto all = src_open("mixed");
    // With no family chosen and a column that doesn't fix one, there is no single geometry type to
    // report. All ten features are counted, the four polygons among them.
    EXPECT_FALSE(all->family());
    EXPECT_EQ(all->info().geometry_type, geom::GeometryType::None);
    EXPECT_EQ(all->info().feature_count, std::optional<std::uint64_t>(10));
    // A family given for a column whose type fixes one adds no filter.
    const auto sites = src_open("other.sites", std::nullopt, GeometryFamily::Polygons);
    EXPECT_EQ(sites->info().geometry_type, geom::GeometryType::Polygon);
    EXPECT_EQ(sites->info().feature_count, std::optional<std::uint64_t>(20));
}

TEST(PostgisSourceLive, EmptyTableHasNoExtent) {
    const auto empty = src_open("empty_lines");
    EXPECT_EQ(empty->info().feature_count, std::optional<std::uint64_t>(0));
    // The extent has to be empty and not a box at 0,0, which would look like a real place.
    EXPECT_TRUE(empty->info().extent.is_empty());
}

TEST(PostgisSourceLive, ServerTransformsBoxes) {
    postgres::PostgresSession& session = *src_session();
    // A point still transforms, as a point.
    auto point = transform_box(session, geom::Extent{15, 45, 15, 45}, 4326, 32633);
    ASSERT_TRUE(point);
    // 15 degrees east is the central meridian of UTM zone 33, where the easting is 500000 by
    // definition, so the expected x needs no calculation.
    EXPECT_NEAR(point->min_x, 500000, 1e-3);
    // A box without width has to stay without width, or the result would no longer be a point.
    EXPECT_NEAR(point->min_x, point->max_x, 1e-6);
    EXPECT_NEAR(point->min_y, 4982950.4, 1.0);
    auto back = transform_box(session, *point, 32633, 4326);
    ASSERT_TRUE(back);
    // There and back has to return the starting point. This catches swapped axes or swapped
    // systems that one direction alone might hide.
    src_expect_near(*back, geom::Extent{15, 45, 15, 45}, 1e-9);
    // Boxes that hold nothing give no result: first the empty extent, then one turned inside out,
    // with min_x 1 above max_x 0.
    EXPECT_FALSE(transform_box(session, geom::Extent::empty(), 4326, 32633));
    EXPECT_FALSE(transform_box(session, geom::Extent{1, 1, 0, 2}, 4326, 32633));
    // A system the server does not know gives none, and the session goes on.
    EXPECT_FALSE(transform_box(session, geom::Extent{0, 0, 1, 1}, 4326, 999999));
    // Uses the same session right after the server's error, so that failure must not leave it
    // stuck in a broken transaction.
    EXPECT_TRUE(transform_box(session, geom::Extent{0, 0, 1, 1}, 4326, 3857));
}

}  // namespace
}  // namespace orvella::data::postgis
