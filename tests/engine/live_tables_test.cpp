// The live-table road of the database commands, over tables and providers of
// the test's own (no server): which tables are taken, how layers are named,
// the 64-table limit, empty and failing tables, the view and the answers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/db/address.hpp"
#include "data/provider.hpp"
#include "engine/databases.hpp"
#include "engine/session.hpp"

namespace {

using nlohmann::json;
using namespace orvella;
using data::GeometryFamily;
using data::postgis::PostgisTable;
using Outcome = base::Outcome<std::shared_ptr<data::FeatureProvider>, data::DataError>;

// A provider held wholly in memory, whose row count and extent are set by the test. The count in
// its info and the features it returns agree, so a count of 0 is an empty table in both respects.
class LiveFakeProvider final : public data::FeatureProvider {
  public:
    LiveFakeProvider(std::string name, std::uint64_t count, geom::Extent extent) {
        info_.name = std::move(name);
        info_.feature_count = count;
        info_.kind = "PostGIS";
        info_.crs = "EPSG:4326";
        info_.geometry_type = geom::GeometryType::Point;
        info_.extent = extent;
        // Ids run from 1, and all points lie on the lower left corner of the extent, so the
        // reported extent is wider than the points themselves.
        for (std::uint64_t i = 0; i < count; ++i)
            features_.push_back(
                data::Feature{i + 1, geom::Geometry::point(extent.min_x, extent.min_y), {}});
    }
    const data::SourceInfo& info() const override { return info_; }
    // The request is ignored: each query returns a copy of all features, with no filter, limit or
    // paging.
    std::variant<data::FeatureQueryResult, data::DataError> query(
        const data::FeatureQuery&) const override {
        data::FeatureQueryResult r;
        r.features = features_;
        r.estimated_total = features_.size();
        return r;
    }

  private:
    data::SourceInfo info_;
    std::vector<data::Feature> features_;
};

// The schema matters for the label that the tests look tables up by: "public" is dropped and any
// other schema is kept, so ("public", "t01") is "t01" and ("s", "t64") is "s.t64". The column
// joins the label only when several_columns is set.
PostgisTable live_table(std::string schema, std::string name, std::string column = "geom") {
    PostgisTable t;
    t.schema = std::move(schema);
    t.table = std::move(name);
    t.column = std::move(column);
    t.type = "GEOMETRY";
    t.srid = 4326;
    return t;
}

// A database of the test: its tables in listing order, each table's
// families, the row counts by label (default 3) and the labels whose open
// fails. Every open is recorded with its family and "crs".
struct LiveFakeDb {
    std::vector<PostgisTable> tables;
    std::map<std::string, std::vector<GeometryFamily>> families;
    std::map<std::string, std::uint64_t> rows;
    std::map<std::string, std::string> open_fails;
    std::map<std::string, std::string> family_fails;
    std::vector<std::string> opened;

    // The callbacks capture this object, so it must outlive the tables returned here. They read
    // its members when called, so rows or failures set after this call still count.
    engine::LiveTables live() {
        engine::LiveTables db;
        db.list = [this]() -> base::Outcome<std::vector<engine::LiveTable>, data::DataError> {
            // The range constructor converts each PostgisTable to a LiveTable and keeps the
            // listing order, which decides the order of the layers and which tables fall past the
            // limit.
            std::vector<engine::LiveTable> out(tables.begin(), tables.end());
            return out;
        };
        db.find =
            [this](std::string_view name) -> base::Outcome<engine::LiveTable, data::DataError> {
            // The label must match exactly. A padded name such as " mixed " is found only because
            // the command trims it before asking.
            for (const PostgisTable& t : tables)
                if (t.label() == name) return engine::LiveTable(t);
            return data::DataError::message("no table '" + std::string(name) +
                                            "' with a geometry column");
        };
        db.families = [this](const engine::LiveTable& t)
            -> base::Outcome<std::vector<GeometryFamily>, data::DataError> {
            const std::string label = engine::live_table_label(t);
            // A set failure comes before set families, and a table with neither has points only.
            if (auto f = family_fails.find(label); f != family_fails.end())
                return data::DataError::message(f->second);
            if (auto f = families.find(label); f != families.end()) return f->second;
            return std::vector<GeometryFamily>{GeometryFamily::Points};
        };
        db.open = [this](const engine::LiveTable& t, GeometryFamily family,
                         const std::optional<std::string>& crs) -> Outcome {
            const std::string label = engine::live_table_label(t);
            // Recorded before the failure check, so a failing open is listed too. A missing "crs"
            // is written as "-", which keeps it apart from an empty one.
            opened.push_back(label + "/" + data::geometry_family_name(family) + "/" +
                             crs.value_or("-"));
            if (auto f = open_fails.find(label); f != open_fails.end())
                return data::DataError::message(f->second);
            const auto r = rows.find(label);
            // The number of opens so far places each provider one unit further right: the first
            // gets {1,1,2,2}, the second {2,1,3,2}. The view test depends on this, so the extent
            // belongs to the order of opening and not to the table.
            const double x = static_cast<double>(opened.size());
            return std::shared_ptr<data::FeatureProvider>(std::make_shared<LiveFakeProvider>(
                label, r == rows.end() ? 3 : r->second, geom::Extent{x, 1, x + 1, 2}));
        };
        return db;
    }
};

// Only parsed, no connection is made. The scheme is in capitals to show that it is accepted so,
// and the expected messages begin with "gis" from this address.
const data::db::SourceKind kLiveTarget =
    data::db::connection::parse_address("POSTGRES:host=127.0.0.1 dbname=gis user=gis");

// Follows the order of the ids in the answer, not the order of the map's layers. An id without a
// layer becomes "?", so it shows up as a mismatch in the comparison instead of a null pointer
// being read.
std::vector<std::string> live_layer_names(const engine::Session& s, const json& answer) {
    std::vector<std::string> names;
    for (const json& id : answer["layers"]) {
        const map::Layer* l = s.map().find_layer(id.get<std::uint32_t>());
        names.push_back(l ? l->name : "?");
    }
    return names;
}

// Both the whole text and the level must match, so a message logged at the wrong level isn't
// found.
bool live_logged(const engine::Session& s, const std::string& text, engine::MessageLevel level) {
    for (const auto& e : s.log.entries)
        if (e.text == text && e.level == level) return true;
    return false;
}

TEST(LiveTables, SeventyTablesAddTheFirstSixtyFourAndNameTheRest) {
    LiveFakeDb fake;
    for (int i = 1; i <= 70; ++i) {
        // Padding to two digits makes the order by name equal to the listing order, so "t65" to
        // "t70" are the last six either way.
        const std::string n = (i < 10 ? "t0" : "t") + std::to_string(i);
        fake.tables.push_back(live_table("public", n));
    }
    engine::Session s(engine::Project::create("P"));
    const auto got = engine::add_live_tables(s, json{{"stream", true}}, kLiveTarget, fake.live());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["layers"].size(), 64u);
    EXPECT_EQ((*got)["layer"], (*got)["layers"][0]);
    EXPECT_EQ((*got)["tables"], 70);
    EXPECT_EQ((*got)["skippedCount"], 6);
    EXPECT_EQ((*got)["skipped"], json({"t65", "t66", "t67", "t68", "t69", "t70"}));
    // The fake gives 3 rows to a table without a set count, and each table has one family, so 64
    // layers hold 192 features.
    EXPECT_EQ((*got)["features"], 64 * 3);
    EXPECT_EQ((*got)["streamed"], true);
    // Tables past the limit are never opened, so leaving them out costs no reads.
    EXPECT_EQ(fake.opened.size(), 64u);
    EXPECT_TRUE(live_logged(s,
                            "gis: added the first 64 of 70 tables; add others by name with "
                            "\"layer\" (info.databaseTables lists them)",
                            engine::MessageLevel::Info));
    // Each layer keeps where it reads from: the written form, the label, the family.
    const map::Layer* first = s.map().find_layer((*got)["layer"].get<std::uint32_t>());
    // Stops here if the layer or its origin is absent, since the checks below follow both
    // pointers.
    ASSERT_TRUE(first && first->source && first->source->postgis);
    // The kept address has its scheme in lower case, although the target was given in capitals.
    EXPECT_EQ(first->source->postgis->database, "postgres:host=127.0.0.1 dbname=gis user=gis");
    EXPECT_EQ(first->source->postgis->table, "t01");
    EXPECT_EQ(first->source->postgis->family, GeometryFamily::Points);
    // Without a "crs" parameter none is kept, even though the provider itself reports EPSG:4326.
    EXPECT_EQ(first->source->postgis->crs, std::nullopt);
}

TEST(LiveTables, TwoHundredTablesNameTheFirstHundredLeftOut) {
    LiveFakeDb fake;
    // The tables are t0 to t199 and the first 64 are t0 to t63, so 136 are left out. The answer
    // names at most 100 of those, s.t64 to s.t163, while skippedCount still tells the full number.
    for (int i = 0; i < 200; ++i) fake.tables.push_back(live_table("s", "t" + std::to_string(i)));
    engine::Session s(engine::Project::create("P"));
    const auto got = engine::add_live_tables(s, json::object(), kLiveTarget, fake.live());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["skippedCount"], 136);
    ASSERT_EQ((*got)["skipped"].size(), 100u);
    EXPECT_EQ((*got)["skipped"][0], "s.t64");
    EXPECT_EQ((*got)["skipped"][99], "s.t163");
    EXPECT_EQ((*got)["tables"], 200);
    // Small tables are loaded whole unless "stream" says otherwise.
    EXPECT_EQ((*got)["streamed"], false);

    // Listing has no limit.
    const auto names = engine::live_table_names(kLiveTarget, fake.live());
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ((*names)["count"], 200);
    EXPECT_EQ((*names)["layers"].size(), 200u);
    EXPECT_EQ((*names)["layers"][199], "s.t199");
}

TEST(LiveTables, LayersAreNamedByTableFamilyOrTheGivenName) {
    LiveFakeDb fake;
    fake.tables = {live_table("public", "mixed"), live_table("other", "sites"),
                   live_table("public", "two", "geom")};
    // Marks the table as having more than one geometry column, which turns its label into
    // "two:geom".
    fake.tables[2].several_columns = true;
    // Two families split one table into two layers, with one open for each family in this order.
    fake.families["mixed"] = {GeometryFamily::Points, GeometryFamily::Polygons};

    struct Case {
        json params;
        std::vector<std::string> names;
        std::vector<std::string> opened;
    };
    // Each row gives the layer names and the exact opens, in order. The opens show that "crs"
    // reaches the provider trimmed and that a blank one arrives as none.
    const std::vector<Case> cases = {
        // A table of two families: the given name is ignored.
        {{{"layer", " mixed "}, {"name", "Mine"}, {"crs", " EPSG:3857 "}},
         {"mixed (points)", "mixed (polygons)"},
         {"mixed/points/EPSG:3857", "mixed/polygons/EPSG:3857"}},
        // One table of one family takes the name, trimmed.
        {{{"layer", "other.sites"}, {"name", " Sites "}}, {"Sites"}, {"other.sites/points/-"}},
        // A blank name counts as none; "crs" blank as none.
        {{{"layer", "two:geom"}, {"name", "  "}, {"crs", " "}},
         {"two:geom"},
         {"two:geom/points/-"}},
        // Several tables: the name is ignored, each is named by its table.
        {{{"name", "All"}},
         {"mixed (points)", "mixed (polygons)", "other.sites", "two:geom"},
         {"mixed/points/-", "mixed/polygons/-", "other.sites/points/-", "two:geom/points/-"}},
    };
    for (const Case& c : cases) {
        // The fake is shared by all rows, so the record must be emptied or a row would also see
        // the opens of those before it. The session is new for each row, so layers don't add up
        // either.
        fake.opened.clear();
        engine::Session s(engine::Project::create("P"));
        const auto got = engine::add_live_tables(s, c.params, kLiveTarget, fake.live());
        ASSERT_TRUE(got) << got.error() << " " << c.params.dump();
        EXPECT_EQ(live_layer_names(s, *got), c.names) << c.params.dump();
        EXPECT_EQ(fake.opened, c.opened) << c.params.dump();
        // The key is absent, not an empty list, when no table was left out.
        EXPECT_FALSE(got->contains("skipped"));
    }

    // The origins of a split table tell their family and the given "crs".
    engine::Session s(engine::Project::create("P"));
    const auto got =
        engine::add_live_tables(s, json{{"layer", "mixed"}, {"crs", "EPSG:3857"}, {"stream", true}},
                                kLiveTarget, fake.live());
    ASSERT_TRUE(got) << got.error();
    // The second id is the polygon layer, because the families are opened in the order listed
    // above.
    const map::Layer* polygons = s.map().find_layer((*got)["layers"][1].get<std::uint32_t>());
    ASSERT_TRUE(polygons && polygons->source && polygons->source->postgis);
    EXPECT_EQ(polygons->source->postgis->family, GeometryFamily::Polygons);
    EXPECT_EQ(polygons->source->postgis->table, "mixed");
    EXPECT_EQ(polygons->source->postgis->crs, "EPSG:3857");
}

TEST(LiveTables, EmptyAndFailingTables) {
    // One row of the table. If error is set, the command must fail with exactly that text and add
    // no layer; otherwise it must add the layers in names. The logged errors are compared in both
    // cases.
    struct Case {
        const char* what;
        json params;
        std::map<std::string, std::uint64_t> rows;
        std::map<std::string, std::string> open_fails;
        std::map<std::string, std::string> family_fails;
        std::optional<std::string> error;        // the command's failure
        std::vector<std::string> names;          // else the layers added
        std::vector<std::string> errors_logged;  // Error entries
        std::optional<std::string> info_logged;  // an Info entry
    };
    // A single named table hands its own failure back unchanged, with no "gis:" in front and
    // nothing logged. Among several tables each failure is logged with database and label, and the
    // others still go in; the command fails only when no layer comes of it. In the mixed row "a"
    // is empty and "b" fails, so just "c" is added. A failure to read the families counts like a
    // failed open.
    const std::vector<Case> cases = {
        {"one empty table",
         {{"layer", "a"}},
         {{"a", 0}},
         {},
         {},
         "gis: the table is empty",
         {},
         {},
         {}},
        {"all tables empty",
         json::object(),
         {{"a", 0}, {"b", 0}, {"c", 0}},
         {},
         {},
         "gis: the tables with a geometry column are empty",
         {},
         {},
         {}},
        {"one table failing keeps its error unchanged",
         {{"layer", "b"}},
         {},
         {{"b", "'+proj=x': give the coordinate system as EPSG:<code>"}},
         {},
         "'+proj=x': give the coordinate system as EPSG:<code>",
         {},
         {},
         {}},
        {"one table whose families fail",
         {{"layer", "a"}},
         {},
         {},
         {{"a", "boom"}},
         "boom",
         {},
         {},
         {}},
        {"a failing table among others is logged and skipped",
         json::object(),
         {{"a", 0}},
         {{"b", "the server took longer than 150 s"}},
         {},
         std::nullopt,
         {"c"},
         {"gis: b: the server took longer than 150 s"},
         "gis: 1 empty tables were left out"},
        {"every table failing",
         json::object(),
         {},
         {{"a", "x"}, {"b", "y"}},
         {{"c", "z"}},
         "gis: none of its tables could be added",
         {},
         {"gis: a: x", "gis: b: y", "gis: c: z"},
         {}},
        {"an unknown table",
         {{"layer", "nope"}},
         {},
         {},
         {},
         "gis: no table 'nope' with a geometry column",
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        LiveFakeDb fake;
        fake.tables = {live_table("public", "a"), live_table("public", "b"),
                       live_table("public", "c")};
        fake.rows = c.rows;
        fake.open_fails = c.open_fails;
        fake.family_fails = c.family_fails;
        engine::Session s(engine::Project::create("P"));
        const auto got = engine::add_live_tables(s, c.params, kLiveTarget, fake.live());
        if (c.error) {
            // A failed ASSERT leaves the whole test, so the rows after it aren't run; the EXPECT
            // lines let the table go on.
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), *c.error) << c.what;
            // A failing command must leave the map as it was, without a half-added layer.
            EXPECT_TRUE(s.map().layers.empty()) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(live_layer_names(s, *got), c.names) << c.what;
        }
        // All Error entries are gathered, in the order logged, so a row with an empty list also
        // proves that nothing was logged as an error.
        std::vector<std::string> errors;
        for (const auto& e : s.log.entries)
            if (e.level == engine::MessageLevel::Error) errors.push_back(e.text);
        EXPECT_EQ(errors, c.errors_logged) << c.what;
        if (c.info_logged)
            EXPECT_TRUE(live_logged(s, *c.info_logged, engine::MessageLevel::Info)) << c.what;
    }
}

TEST(LiveTables, ConnectionAndListingFailuresAreNamedByTheDatabase) {
    engine::Session s(engine::Project::create("P"));
    // The commands take the tables as an outcome, so a refused connection is passed in as an error
    // and no callback is there to be called.
    const base::Outcome<engine::LiveTables, data::DataError> refused =
        data::DataError::message("the connection: sslmode 'Require'");
    const auto add = engine::add_live_tables(s, json::object(), kLiveTarget, refused);
    ASSERT_FALSE(add);
    EXPECT_EQ(add.error(), "gis: the connection: sslmode 'Require'");
    const auto list = engine::live_table_names(kLiveTarget, refused);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "gis: the connection: sslmode 'Require'");

    // A database without tables is an error when adding but a plain answer with count 0 when
    // listing.
    LiveFakeDb none;
    const auto nothing = engine::add_live_tables(s, json::object(), kLiveTarget, none.live());
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "gis: no tables with a geometry column");
    const auto empty_list = engine::live_table_names(kLiveTarget, none.live());
    ASSERT_TRUE(empty_list) << empty_list.error();
    EXPECT_EQ(*empty_list, json({{"count", 0}, {"layers", json::array()}}));

    LiveFakeDb broken;
    engine::LiveTables db = broken.live();
    // Only the listing is replaced. The other callbacks still point to broken, which lives to the
    // end of the test.
    db.list = []() -> base::Outcome<std::vector<engine::LiveTable>, data::DataError> {
        return data::DataError::message(
            "the database has no PostGIS (CREATE EXTENSION postgis adds it)");
    };
    const auto unlisted = engine::add_live_tables(s, json::object(), kLiveTarget, db);
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error(),
              "gis: the database has no PostGIS (CREATE EXTENSION postgis adds it)");
    // The same session went through each failing add above, so this covers all of them at once.
    EXPECT_TRUE(s.map().layers.empty());
}

TEST(LiveTables, TheViewMovesOnlyWhenTheMapWasEmpty) {
    LiveFakeDb fake;
    fake.tables = {live_table("public", "a"), live_table("public", "b")};
    engine::Session s(engine::Project::create("P"));
    // This is a copy of the camera, so it keeps the old centre when the map's own camera moves.
    const auto before = s.map().camera;
    ASSERT_TRUE(engine::add_live_tables(s, json{{"stream", true}}, kLiveTarget, fake.live()));
    const auto zoomed = s.map().camera;
    EXPECT_NE(zoomed.center, before.center);
    // The joined extents of both tables ({1,1,2,2} and {2,1,3,2}): centred on x = 2.
    engine::Session fresh(engine::Project::create("P"));
    // The expected centre comes from the session's own zoom on the joined extent: x runs from 1 to
    // 3, so its middle is 2. Zooming to the first table alone would give 1.5.
    fresh.zoom_to_extent(geom::Extent{1, 1, 3, 2});
    EXPECT_EQ(zoomed.center, fresh.map().camera.center);

    // This is the third open of the same fake, so table "a" now gets {3,1,4,2}, away from the
    // present centre. A view that followed it would move to x = 3.5, or to 2.5 for all the extents
    // joined, and the next check would fail.
    ASSERT_TRUE(engine::add_live_tables(s, json{{"layer", "a"}, {"stream", true}}, kLiveTarget,
                                        fake.live()));
    EXPECT_EQ(s.map().camera.center, zoomed.center);
    // Adding a table again makes another layer; it neither replaces nor reuses the first one.
    EXPECT_EQ(s.map().layers.size(), 3u);
}

}  // namespace
