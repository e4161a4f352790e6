// Reading views of the fixture's tables: the limit, the server's even sample,
// the box (in the table's own system or the server's), unreadable rows, and
// the features beside GDAL's reading of the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program_runner.hpp"
#include "data/external/runner.hpp"
#include "data/postgis/session.hpp"
#include "data/postgis/source.hpp"
#include "live/pg_fixture.hpp"

namespace orvella::data::postgis {
namespace {

// Requires an encrypted connection but passes no authority file, unlike cat_open in the catalogue
// tests. Each call makes a new session; a failure is thrown.
std::shared_ptr<postgres::PostgresSession> qry_connect(const std::string& db) {
    const live::PgFixture& f = live::pg_fixture();
    postgres::PostgresSettings s;
    s.user = f.user;
    s.password = f.password;
    s.dbname = db;
    s.hosts = {f.host};
    s.ports = {static_cast<std::uint16_t>(f.port)};
    s.ssl_mode = postgres::SslMode::Require;
    postgres::PostgresTls tls;
    tls.kind = postgres::PostgresTls::Kind::Unverified;
    auto made = postgres::PostgresSession::create(std::move(s), std::move(tls));
    if (!made) throw std::runtime_error("session: " + made.error().text());
    return *made;
}

// One session serves every test that brings none of its own, and it lasts until the process ends.
// A test that ends its connection or needs another database must call qry_connect instead. If the
// first connect throws, the static stays unset and the next call tries again.
std::shared_ptr<postgres::PostgresSession> qry_session() {
    static std::shared_ptr<postgres::PostgresSession> session = qry_connect("gis");
    return session;
}

// Looks the name up as a user would type it and opens the source on the table found. Without a
// family no restriction is passed on; "mixed" is opened with one to read a single kind of
// geometry. Both steps throw with the name in front, so a failure tells which table was meant.
std::shared_ptr<PostgisSource> qry_open(std::string_view name,
                                        std::optional<GeometryFamily> family = std::nullopt,
                                        std::shared_ptr<postgres::PostgresSession> session = {}) {
    if (!session) session = qry_session();
    auto table = find_table(*session, name);
    if (!table) throw std::runtime_error(std::string(name) + ": " + table.error().text());
    auto opened = PostgisSource::open(session, *table, family, std::nullopt);
    if (!opened) throw std::runtime_error(std::string(name) + ": " + opened.error().text());
    return *opened;
}

// Goes through query_as so that the result format can be chosen, and turns an error into an
// exception. A test that expects an error has to call query itself.
FeatureQueryResult qry_read(const PostgisSource& source, FeatureQuery q,
                            postgres::ResultFormat format = postgres::ResultFormat::Binary) {
    auto read = source.query_as(q, format);
    if (auto* e = std::get_if<DataError>(&read)) throw std::runtime_error("query: " + e->text());
    return std::get<FeatureQueryResult>(std::move(read));
}

// Keeps the order in which the features arrived. Tests of the stored order compare this list
// directly; the others sort it first.
std::vector<std::uint64_t> qry_ids(const FeatureQueryResult& r) {
    std::vector<std::uint64_t> ids;
    for (const Feature& f : r.features) ids.push_back(f.id);
    return ids;
}

TEST(PostgisQueryLive, LimitZeroReadsNothing) {
    // A session of its own whose connection the server then ends: a
    // statement sent would find it gone and connect again.
    const auto session = qry_connect("gis");
    const auto five = qry_open("five_k", std::nullopt, session);
    const int pid = session->backend_pid();
    // The process id stands for the connection: as long as it stays the same, no new connection
    // was made. Zero would leave nothing to compare.
    ASSERT_NE(pid, 0);
    live::psql_super("gis", "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    const FeatureQueryResult r = qry_read(*five, FeatureQuery{std::nullopt, 0});
    EXPECT_TRUE(r.features.empty());
    EXPECT_EQ(r.unreadable, 0u);
    // An empty result for limit 0 is not complete, since the table does have rows. Compare the box
    // without any rows further down, which is complete.
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(session->backend_pid(), pid);
    // A real read does notice.
    EXPECT_EQ(qry_read(*five, FeatureQuery{std::nullopt, 10}).features.size(), 10u);
    // The read above succeeded although its connection had been ended, so the session connected
    // again by itself and now has another server process.
    EXPECT_NE(session->backend_pid(), pid);
}

TEST(PostgisQueryLive, MoreRowsThanAskedForComeSampled) {
    const auto five = qry_open("five_k");
    // 5,000 rows in pages of 2,000: every third row, in the order stored.
    const FeatureQueryResult sampled = qry_read(*five, FeatureQuery{std::nullopt, 2000});
    EXPECT_FALSE(sampled.complete);
    EXPECT_EQ(sampled.estimated_total, 5000u);
    // The step is the total divided by the limit, rounded up: 5,000 / 2,000 = 2.5 becomes 3. That
    // gives ids 1, 4, ... 4999, which is 1,667 features, so a sample can stay well below its
    // limit.
    std::vector<std::uint64_t> want;
    for (std::uint64_t id = 1; id <= 5000; id += 3) want.push_back(id);
    EXPECT_EQ(qry_ids(sampled), want);

    // One short of the total: two pages, every second row.
    const FeatureQueryResult halves = qry_read(*five, FeatureQuery{std::nullopt, 4999});
    EXPECT_FALSE(halves.complete);
    // 5,000 / 4,999 is just above 1 and rounds up to 2, so a limit short by a single row already
    // halves the result: ids 1, 3, ... 4999.
    ASSERT_EQ(halves.features.size(), 2500u);
    EXPECT_EQ(halves.features[1].id, 3u);
    EXPECT_EQ(halves.features.back().id, 4999u);

    // A limit equal to the total, or above it, gives a step of 1 and therefore every row.
    for (std::uint64_t limit : {5000u, 6000u}) {
        const FeatureQueryResult all = qry_read(*five, FeatureQuery{std::nullopt, limit});
        EXPECT_TRUE(all.complete) << limit;
        EXPECT_EQ(all.estimated_total, 5000u);
        ASSERT_EQ(all.features.size(), 5000u);
        const std::vector<std::uint64_t> listed = qry_ids(all);
        // 5,000 distinct ids with smallest 1 and largest 5000 can only be each id once, whatever
        // the order.
        const std::set<std::uint64_t> ids(listed.begin(), listed.end());
        EXPECT_EQ(ids.size(), 5000u);
        EXPECT_EQ(*ids.begin(), 1u);
        EXPECT_EQ(*ids.rbegin(), 5000u);
    }
}

// The features of a whole read that meet the box, by the same closed test.
std::vector<std::uint64_t> qry_meeting(const FeatureQueryResult& all, const geom::Extent& box) {
    // The 1 fills the limit and does not cap the list: each feature is tested on its own, and the
    // UTM check below expects more than three ids. Features without a geometry are left out.
    FeatureQuery q{box, 1};
    std::vector<std::uint64_t> ids;
    for (const Feature& f : all.features)
        if (f.geometry && FeatureQuery::matches(*f.geometry, q)) ids.push_back(f.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(PostgisQueryLive, BoxKeepsOnlyFeaturesMeetingIt) {
    // Stored in longitude/latitude: the box goes to the server as it is.
    const auto parcels = qry_open("parcels");
    const geom::Extent box{12.0, 41.0, 12.05, 41.05};
    const FeatureQueryResult r = qry_read(*parcels, FeatureQuery{box, 10000});
    EXPECT_TRUE(r.complete);
    std::vector<std::uint64_t> got = qry_ids(r);
    // The server's list is ordered by id, while the order of a boxed read is not part of this
    // check.
    std::sort(got.begin(), got.end());
    // The server's own answer: the squares touching or crossing the box.
    const std::string listed = live::psql_super(
        "gis",
        "SELECT string_agg(id::text, ',' ORDER BY id) FROM parcels WHERE ST_Intersects(geom, "
        "ST_MakeEnvelope(12.0, 41.0, 12.05, 41.05, 4326))");
    std::vector<std::uint64_t> want;
    std::stringstream in(listed);
    for (std::string id; std::getline(in, id, ',');) want.push_back(std::stoull(id));
    // Keeps the comparison from passing on two empty lists, as it would if the box met no parcel.
    EXPECT_GE(want.size(), 25u);
    EXPECT_EQ(got, want);
    // A second check that does not depend on the server: each geometry's own extent has to reach
    // the box, edges included.
    for (const Feature& f : r.features) {
        ASSERT_TRUE(f.geometry);
        EXPECT_TRUE(f.geometry->extent().touches_or_overlaps(box)) << f.id;
    }

    // Stored in UTM: the box is brought into the table's system first.
    const auto utm = qry_open("utm");
    const FeatureQueryResult whole = qry_read(*utm, FeatureQuery{std::nullopt, 1000});
    // All 50 rows have to be here, because this read is the reference for the boxed one. A sample
    // would make the expected list too short.
    ASSERT_EQ(whole.features.size(), 50u);
    const geom::Extent lonlat{14.8, 44.9, 14.9, 45.1};
    // The box is in degrees and is compared with the features as they were read, so this also
    // relies on the UTM coordinates arriving as longitude/latitude.
    const std::vector<std::uint64_t> expected = qry_meeting(whole, lonlat);
    // The two bounds make sure that the box really divides the table: more than 3 but fewer than
    // 40 of the 50 rows.
    EXPECT_GT(expected.size(), 3u);
    EXPECT_LT(expected.size(), 40u);
    const FeatureQueryResult boxed = qry_read(*utm, FeatureQuery{lonlat, 1000});
    std::vector<std::uint64_t> boxed_ids = qry_ids(boxed);
    std::sort(boxed_ids.begin(), boxed_ids.end());
    EXPECT_EQ(boxed_ids, expected);
    // With a box the total counts the rows that meet it, not the 50 of the table.
    EXPECT_EQ(boxed.estimated_total, expected.size());

    // A box far from every row.
    const FeatureQueryResult none =
        qry_read(*parcels, FeatureQuery{geom::Extent{-60, -30, -59, -29}, 10});
    EXPECT_TRUE(none.features.empty());
    EXPECT_EQ(none.estimated_total, 0u);
    EXPECT_TRUE(none.complete);
}

// Views of more rows than one fetch holds arrive in batches: every row of a
// large box, in both result forms, and a sample over the batches.
TEST(PostgisQueryLive, LargeViewsArriveWhole) {
    const auto parcels = qry_open("parcels");
    const geom::Extent box{10.001, 40.001, 11.999, 49.999};
    // Count and id sum come back as one text, "count sum". The sum catches what the count alone
    // would miss, such as one row lost and another delivered twice. The && operator compares
    // bounding boxes only.
    const std::string expected =
        live::psql_super("gis",
                         "SELECT count(*) || ' ' || sum(id) FROM parcels WHERE geom && "
                         "ST_MakeEnvelope(10.001, 40.001, 11.999, 49.999, 4326)");
    for (const auto format : {postgres::ResultFormat::Binary, postgres::ResultFormat::Text}) {
        // The limit is above the table's 1,000,000 rows, so no step applies and every row in the
        // box has to arrive.
        const FeatureQueryResult r = qry_read(*parcels, FeatureQuery{box, 2000000}, format);
        std::uint64_t sum = 0;
        for (const Feature& f : r.features) sum += f.id;
        EXPECT_EQ(std::to_string(r.features.size()) + " " + std::to_string(sum), expected);
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.estimated_total, r.features.size());
        EXPECT_EQ(r.unreadable, 0u);
    }
    // 1,000,000 rows at 60,000: every 17th row, 58,824 of them.
    const FeatureQueryResult sampled = qry_read(*parcels, FeatureQuery{std::nullopt, 60000});
    // 1,000,000 / 60,000 = 16.7 rounds up to 17. Starting at the first row, 1,000,000 / 17 =
    // 58,823.5 also rounds up, to 58,824.
    EXPECT_EQ(sampled.features.size(), 58824u);
    EXPECT_EQ(sampled.estimated_total, 1000000u);
    EXPECT_FALSE(sampled.complete);
    const std::vector<std::uint64_t> ids = qry_ids(sampled);
    const std::set<std::uint64_t> distinct(ids.begin(), ids.end());
    // Equal sizes mean that no row was delivered twice where one batch follows another.
    EXPECT_EQ(distinct.size(), sampled.features.size());
}

TEST(PostgisQueryLive, ValuesComeTypedInBothResultForms) {
    const auto attrs = qry_open("attrs");
    const FeatureQueryResult binary = qry_read(*attrs, FeatureQuery{std::nullopt, 10});
    ASSERT_EQ(binary.features.size(), 2u);
    const Feature& one = binary.features[0];
    EXPECT_EQ(one.id, 1u);
    // One value per column in table order; the id is among them, the geometry is not. Dates,
    // times, JSON, arrays and UUIDs arrive as text in the server's spelling. The long decimal is
    // held as a double, so it is compared after rounding to the nearest one, not digit by digit.
    const std::vector<Value> want = {
        Value::integer(1),
        Value::integer(12),
        Value::integer(123456),
        Value::integer(1234567890123),
        Value::integer(4242),
        Value::real(1.5),
        Value::real(2.25),
        Value::real(12345678901234567890.123456789),
        Value::boolean(true),
        Value::text("Zürich ✓"),
        Value::text("short text"),
        Value::text("2024-02-29"),
        Value::text("2024-02-29 12:34:56.789+00"),
        Value::text("{\"a\": 1, \"b\": [true, null]}"),
        Value::text("{1,2,3}"),
        Value::text("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
    };
    EXPECT_EQ(one.attrs, want);
    const Feature& two = binary.features[1];
    // The second row holds values at the edge of their ranges: the smallest 16-bit and the largest
    // 64-bit integer, the largest unsigned 32-bit number, which must not turn negative, and the
    // lowest finite double.
    EXPECT_EQ(two.attrs[1], Value::integer(-32768));
    EXPECT_EQ(two.attrs[3], Value::integer(9223372036854775807));
    EXPECT_EQ(two.attrs[4], Value::integer(4294967295));
    EXPECT_EQ(two.attrs[6], Value::real(-1.7976931348623157e308));
    EXPECT_EQ(two.attrs[8], Value::boolean(false));
    EXPECT_EQ(two.attrs[10], Value::text("quote ' and \"double\""));

    const FeatureQueryResult text =
        qry_read(*attrs, FeatureQuery{std::nullopt, 10}, postgres::ResultFormat::Text);
    // Compares whole features, so ids, geometries and attributes must not depend on the result
    // format.
    EXPECT_EQ(text.features, binary.features);
}

// GDAL's features of a table: the FID and the WKT line of each.
struct QryOgrFeature {
    std::uint64_t id = 0;
    // x and y by turns in one flat list, the same layout the comparison builds from our own
    // points.
    std::vector<double> coords;
};

std::vector<QryOgrFeature> qry_ogrinfo(const std::string& table) {
    const live::PgFixture& f = live::pg_fixture();
    // The password travels in PGPASSWORD, which the PostgreSQL client library reads from the
    // environment, and so stays out of the argument list.
    const tests::ProgramRan ran = tests::run_command_line(ProgramCommand{
        "/usr/bin/ogrinfo",
        {"-ro", "-al", "-q",
         "PG:host=" + f.host + " port=" + std::to_string(f.port) + " dbname=gis user=" + f.user,
         table},
        {{"PGPASSWORD", f.password}}});
    if (ran.code != 0) throw std::runtime_error("ogrinfo: " + ran.err);
    std::vector<QryOgrFeature> out;
    std::stringstream in(ran.out);
    for (std::string line; std::getline(in, line);) {
        const std::string head = "OGRFeature(" + table + "):";
        // A line such as "OGRFeature(roads):7" begins feature 7. The lines after it belong to that
        // feature until the next such heading.
        if (line.rfind(head, 0) == 0) {
            out.push_back(QryOgrFeature{std::stoull(line.substr(head.size())), {}});
            continue;
        }
        const std::size_t open = line.find("LINESTRING (");
        if (open == std::string::npos || out.empty()) continue;
        // "LINESTRING (" has 12 characters, so this starts at the first number. With commas and
        // the closing bracket turned into blanks, "1 2,3 4)" reads as 1, 2, 3, 4.
        std::string numbers = line.substr(open + 12);
        std::replace(numbers.begin(), numbers.end(), ',', ' ');
        std::replace(numbers.begin(), numbers.end(), ')', ' ');
        std::stringstream nums(numbers);
        for (double v; nums >> v;) out.back().coords.push_back(v);
    }
    return out;
}

TEST(PostgisQueryLive, FeaturesAgreeWithGdal) {
    const std::vector<QryOgrFeature> gdal = qry_ogrinfo("roads");
    ASSERT_EQ(gdal.size(), 100u);
    const auto roads = qry_open("roads");
    const FeatureQueryResult r = qry_read(*roads, FeatureQuery{std::nullopt, 1000});
    ASSERT_EQ(r.features.size(), gdal.size());
    EXPECT_TRUE(r.complete);
    // Features are paired by position, so both readings must list the roads in the same order; a
    // differing id ends the test before any coordinates are compared.
    for (std::size_t i = 0; i < gdal.size(); ++i) {
        const Feature& f = r.features[i];
        ASSERT_EQ(f.id, gdal[i].id);
        ASSERT_TRUE(f.geometry);
        std::vector<geom::Coord> points;
        f.geometry->push_coords(points);
        std::vector<double> ours;
        for (const geom::Coord& c : points) {
            ours.push_back(c.x);
            ours.push_back(c.y);
        }
        ASSERT_EQ(ours.size(), gdal[i].coords.size()) << f.id;
        // GDAL's numbers have been through decimal text, hence a small tolerance instead of
        // equality.
        for (std::size_t k = 0; k < ours.size(); ++k)
            EXPECT_NEAR(ours[k], gdal[i].coords[k], 1e-12) << f.id;
        ASSERT_EQ(f.attrs.size(), 2u);
        EXPECT_EQ(f.attrs[1], Value::text("road " + std::to_string(f.id)));
    }
}

TEST(PostgisQueryLive, KeylessAndViewIds) {
    // The row's place: block 0, slots 1 to 10.
    const auto keyless = qry_open("keyless");
    const FeatureQueryResult places = qry_read(*keyless, FeatureQuery{std::nullopt, 100});
    // Slots count from 1, so the ten rows of the first block get the ids 1 to 10 without any key
    // column.
    std::vector<std::uint64_t> want;
    for (std::uint64_t slot = 1; slot <= 10; ++slot) want.push_back(slot);
    EXPECT_EQ(qry_ids(places), want);
    // Sampled, the id is still the row's place.
    const FeatureQueryResult sampled = qry_read(*keyless, FeatureQuery{std::nullopt, 5});
    // 10 rows at a limit of 5 give a step of 2. The ids are 1, 3, 5, 7, 9 and not 1 to 5:
    // numbering the sample afresh would give a row different ids at different limits.
    EXPECT_EQ(qry_ids(sampled), (std::vector<std::uint64_t>{1, 3, 5, 7, 9}));

    const auto view = qry_open("roads_view");
    const FeatureQueryResult numbered = qry_read(*view, FeatureQuery{std::nullopt, 50});
    EXPECT_FALSE(numbered.complete);
    ASSERT_EQ(numbered.features.size(), 50u);
    const std::vector<std::uint64_t> listed = qry_ids(numbered);
    const std::set<std::uint64_t> ids(listed.begin(), listed.end());
    // For the view only distinct ids are required; no particular values are expected.
    EXPECT_EQ(ids.size(), 50u);
}

TEST(PostgisQueryLive, MixedColumnReadPerFamily) {
    const auto polygons = qry_open("mixed", GeometryFamily::Polygons);
    const FeatureQueryResult r = qry_read(*polygons, FeatureQuery{std::nullopt, 100});
    // The sampling and the completeness count only rows of the chosen family: four polygons are a
    // complete read although the table also holds points.
    EXPECT_EQ(qry_ids(r), (std::vector<std::uint64_t>{3, 6, 8, 10}));
    EXPECT_TRUE(r.complete);
    // Opening a family that the column does not hold is no error; it reads as empty and complete.
    const auto lines = qry_open("mixed", GeometryFamily::Lines);
    const FeatureQueryResult none = qry_read(*lines, FeatureQuery{std::nullopt, 100});
    EXPECT_TRUE(none.features.empty());
    EXPECT_TRUE(none.complete);
}

TEST(PostgisQueryLive, ViewsReadThroughTheProvider) {
    const auto five = qry_open("five_k");
    // Calls go through the base class, the way a caller that knows nothing of PostGIS makes them.
    const FeatureProvider& provider = *five;
    EXPECT_FALSE(provider.supports_chunks());
    EXPECT_EQ(provider.remote_file(), nullptr);
    auto view = provider.load_view(FeatureQuery{std::nullopt, 10000}, 64ull << 20);
    // load_view can return something other than a result, so the kind is checked before std::get,
    // which would throw.
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(view));
    const FeatureQueryResult& r = std::get<FeatureQueryResult>(view);
    EXPECT_EQ(r.features.size(), 5000u);
    EXPECT_TRUE(r.complete);
}

TEST(PostgisQueryLive, GeographyBox) {
    // Points at longitudes 11 ... 20 on latitude 45.
    const auto geog = qry_open("geog");
    const FeatureQueryResult r = qry_read(*geog, FeatureQuery{geom::Extent{12.5, 44, 15, 46}, 100});
    std::vector<std::uint64_t> ids = qry_ids(r);
    std::sort(ids.begin(), ids.end());
    // Ids 3, 4 and 5 are the points at longitudes 13, 14 and 15. The last lies exactly on the
    // box's edge and still counts.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 4, 5}));
    EXPECT_EQ(r.features[0].attrs.at(1).as_text()->rfind("place ", 0), 0u);
}

TEST(PostgisQueryLive, UnreadableRowsAreCountedAndFailuresReported) {
    // A database of its own, so the shared one keeps its tables.
    live::psql_super("postgres", "DROP DATABASE IF EXISTS qry_scratch");
    live::psql_super("postgres", "CREATE DATABASE qry_scratch");
    live::psql_super(
        "qry_scratch",
        "CREATE EXTENSION postgis; CREATE TABLE pts (id int4 PRIMARY KEY, geom "
        "geometry(Point, 4326)); INSERT INTO pts VALUES (1, ST_SetSRID(ST_MakePoint(1, "
        "2), 4326)), (2, ST_SetSRID(ST_MakePoint(3, 'Infinity'), 4326)), (3, "
        "ST_SetSRID(ST_MakePoint(5, 6), 4326)); GRANT SELECT ON pts TO gis;");
    {
        // The block ends the session and its source before the database is dropped below.
        const auto session = qry_connect("qry_scratch");
        const auto pts = qry_open("pts", std::nullopt, session);
        const FeatureQueryResult r = qry_read(*pts, FeatureQuery{std::nullopt, 10});
        // Row 2 has an infinite y and is left out, but it is counted: two features and one
        // unreadable row make up the total of 3.
        EXPECT_EQ(qry_ids(r), (std::vector<std::uint64_t>{1, 3}));
        EXPECT_EQ(r.unreadable, 1u);
        EXPECT_EQ(r.estimated_total, 3u);
        // A box holding only the first point: the other is dropped uncounted.
        const FeatureQueryResult boxed = qry_read(*pts, FeatureQuery{geom::Extent{0, 0, 2, 3}, 10});
        // The box reaches from (0, 0) to (2, 3) and holds only the point (1, 2). Row 2 lies
        // outside it, so it does not count as unreadable here.
        EXPECT_EQ(qry_ids(boxed), (std::vector<std::uint64_t>{1}));
        EXPECT_EQ(boxed.unreadable, 0u);

        // The table goes away under the source: the read fails with the
        // server's words, and the next read on the same session works again.
        live::psql_super("qry_scratch", "ALTER TABLE pts RENAME TO pts_gone");
        // Uses query directly because qry_read would throw on the expected error and skip the
        // renaming back.
        auto failed = pts->query(FeatureQuery{std::nullopt, 10});
        // Restores the name before the first ASSERT, which could leave the test, and for the last
        // read, which needs the table again.
        live::psql_super("qry_scratch", "ALTER TABLE pts_gone RENAME TO pts");
        ASSERT_TRUE(std::holds_alternative<DataError>(failed));
        EXPECT_NE(std::get<DataError>(failed).text().find("pts"), std::string::npos)
            << std::get<DataError>(failed).text();
        EXPECT_EQ(qry_read(*pts, FeatureQuery{std::nullopt, 10}).features.size(), 2u);
    }
    // FORCE ends connections that are still open to the database; without it a single one would
    // make the DROP fail.
    live::psql_super("postgres", "DROP DATABASE qry_scratch WITH (FORCE)");
}

}  // namespace
}  // namespace orvella::data::postgis
