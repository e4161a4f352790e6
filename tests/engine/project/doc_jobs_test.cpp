// The saved forms of a project's jobs and offline areas: defaults, the
// whole written form, exact reading faults and byte-for-byte round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/project/doc_map.hpp"
#include "engine/project/doc_team.hpp"
#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_jobs_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;

// ---- jobs ----

TEST(DocJobsJob, RequiredKeysAloneGiveDefaultsAndEveryKeyIsWritten) {
    // `created` is given as an integer but held as a double, which is why the written form below
    // ends in `.0`.
    const Job j = read_ok<Job>(R"({"id":3,"name":"Survey","status":"new","created":1700000000})");
    EXPECT_EQ(j.id, 3u);
    EXPECT_EQ(j.name, "Survey");
    EXPECT_EQ(j.description, "");
    EXPECT_EQ(j.assigned, "");
    EXPECT_FALSE(j.extent.has_value());
    EXPECT_EQ(j.created, 1700000000.0);
    EXPECT_EQ(j.updated, 0.0);
    // Nothing is left out; no area is null.
    EXPECT_EQ(to_text(j),
              R"({"id":3,"name":"Survey","description":"","status":"new","assigned":"",)"
              R"("extent":null,"created":1700000000.0,"updated":0.0})");

    // The array order is id, name, description, status, assigned, extent, created, updated.
    // `created` is the last one without a default, so seven values are the fewest that read;
    // `updated` is then 0.
    EXPECT_EQ(read_ok<Job>(R"([3,"Survey","","new","",null,1700000000])"), j);
    EXPECT_EQ(read_ok<Job>(
                  R"({"id":3,"name":"Survey","status":"new","created":1700000000,"extent":null})"),
              j);
    // Any status text is kept.
    EXPECT_EQ(read_ok<Job>(R"({"id":1,"name":"n","status":"Blocked?","created":0})").status,
              "Blocked?");
    // An unknown key is skipped, one differing in case too.
    EXPECT_EQ(
        read_ok<Job>(
            R"({"id":3,"Name":1,"name":"Survey","status":"new","created":1700000000,"x":{}})"),
        j);
}

TEST(DocJobsJob, AreaReadsInBothForms) {
    // The numbers are exact in binary, so the areas can be compared for equality. The array order
    // is min_x, min_y, max_x, max_y.
    const geom::Extent e{-10.5, 40.0, 2.0, 52.25};
    // Ends right after the colon of `extent`, so that each form of the area can be added together
    // with the closing brace.
    const std::string head = R"({"id":1,"name":"n","status":"done","created":0,"extent":)";
    EXPECT_EQ(read_ok<Job>(head + "[-10.5,40,2,52.25]}").extent, std::optional<geom::Extent>(e));
    // The keys are shuffled to show that an area in object form is matched by key and not by
    // place.
    EXPECT_EQ(read_ok<Job>(head + R"({"max_y":52.25,"min_x":-10.5,"max_x":2,"min_y":40}})").extent,
              std::optional<geom::Extent>(e));
}

TEST(DocJobsJob, FullJobIsGoldenAndRoundTrips) {
    // The id is the largest u32. Letters beyond ASCII stay as they are, while the quote and the
    // line break are escaped. Near 1.7e9 neighbouring doubles lie about 2.4e-7 apart, so the
    // writer needs all seven decimals of `created`: rounding to six would give another number.
    expect_golden<Job>(
        R"({"id":4294967295,"name":"Ünïcode \"q\"","description":"line\nbreak","status":"in progress",)"
        R"("assigned":"bo","extent":{"min_x":-10.5,"min_y":40.0,"max_x":2.0,"max_y":52.25},)"
        R"("created":1700000000.1234567,"updated":1700000001.5})");
    Job j;
    j.id = 9;
    j.name = "n";
    j.status = "on hold";
    // A very small and a very large bound would show up a writer that prints a fixed number of
    // decimals: with six of them, 1e-7 would come back as 0.
    j.extent = geom::Extent{0, 0, 1e-7, 1e300};
    // Negative zero equals 0.0 in a comparison, so only the written text can show that the sign is
    // kept.
    j.created = -0.0;
    j.updated = 0.1;
    expect_round_trip(j);
}

TEST(DocJobsJob, ATimeThatIsNotFiniteIsSavedAsNullAndOpensAgain) {
    Job j;
    j.name = "n";
    j.status = "new";
    // JSON has no way to write NaN or infinity, so both become null instead of making the document
    // unreadable.
    j.created = std::numeric_limits<double>::quiet_NaN();
    j.updated = std::numeric_limits<double>::infinity();
    const std::string text = to_text(j);
    EXPECT_EQ(text,
              R"({"id":0,"name":"n","description":"","status":"new","assigned":"","extent":null,)"
              R"("created":null,"updated":null})");
    const Job back = read_ok<Job>(text);
    EXPECT_TRUE(std::isnan(back.created));
    // Infinity doesn't survive: it was saved as null, and null reads as NaN. The test compares
    // texts from here on, because NaN is not equal to itself and comparing the times would fail.
    EXPECT_TRUE(std::isnan(back.updated));
    EXPECT_EQ(to_text(back), text);
}

TEST(DocJobsJob, Faults) {
    // A missing key can only be reported once the object has ended. For a text on a single line
    // that column is its length in bytes, so it is worked out here rather than counted by hand.
    const auto at_end = [](const std::string& t) {
        return " at line 1 column " + std::to_string(t.size());
    };
    const std::string no_id = R"({"name":"n","status":"new","created":0})";
    // `Name` is an unknown key, as case counts, so it is skipped and `name` is then found missing.
    const std::string no_name = R"({"id":1,"Name":"n","status":"new","created":0})";
    const std::string no_status = R"({"id":1,"name":"n","created":0})";
    const std::string no_created = R"({"id":1,"name":"n","status":"new","updated":0})";
    // An array that is too short reports the place of the first value that has no default, not its
    // own length. `[1,"n"]` gives 3, because the description at place 2 falls back to empty and
    // the status at place 3 cannot. With four values, assigned and extent fall back too, and
    // `created` at place 6 gives 6. Null is accepted for `extent` but not for `description`.
    expect_faults<Job>({
        {no_id, "missing field `id`" + at_end(no_id)},
        {no_name, "missing field `name`" + at_end(no_name)},
        {no_status, "missing field `status`" + at_end(no_status)},
        {no_created, "missing field `created`" + at_end(no_created)},
        {R"({"id":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
        {R"({"id":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
        {R"({"id":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
        {R"({"id":1,"id":1})", "duplicate field `id` at line 1 column 12"},
        {R"({"id":1,"name":"n","status":"new","created":"today"})",
         "invalid type: string \"today\", expected f64 at line 1 column 51"},
        {R"({"id":1,"name":"n","status":"new","created":1e400})",
         "number out of range at line 1 column 49"},
        {R"({"id":1,"name":"n","status":"new","created":0,"description":null})",
         "invalid type: null, expected a string at line 1 column 64"},
        {R"({"id":1,"name":"n","status":"new","created":0,"extent":[1,2,3]})",
         "invalid length 3, expected struct Extent with 4 elements at line 1 column 62"},
        {R"({"id":1,"name":"n","status":"new","created":0,"extent":"x"})",
         "invalid type: string \"x\", expected struct Extent at line 1 column 58"},
        {R"([1,"n","","new"])",
         "invalid length 6, expected struct Job with 8 elements at line 1 column 16"},
        {R"([1,"n"])", "invalid length 3, expected struct Job with 8 elements at line 1 column 7"},
        {R"([])", "invalid length 0, expected struct Job with 8 elements at line 1 column 2"},
        {R"([1,"n","","new","",null,0,0,0])", "trailing characters at line 1 column 29"},
        {"null", "invalid type: null, expected struct Job at line 1 column 4"},
    });
}

// ---- offline areas ----

namespace {

// A short map for reading. The tests compare the written area with what the map's own writer
// gives, not with this text.
constexpr const char* kMap =
    R"({"name":"Roads","layers":[],"basemap":"Paper","camera":{"center":[1.0,2.0],"res":3.0}})";

// `extra` comes after the map and before the area's closing brace, so it must be empty or start
// with a comma. `synced` is left out, which lets a test add it without making a duplicate.
std::string area_text(const std::string& extra = "") {
    return std::string(
               R"({"name":"North","map":"Roads","extent":[1,2,3,4],"created":10.5,"data":)") +
           kMap + extra + "}";
}

}  // namespace

TEST(DocJobsOfflineArea, ReadsWithDefaultsAndWritesEveryKey) {
    const OfflineArea a = read_ok<OfflineArea>(area_text());
    EXPECT_EQ(a.name, "North");
    EXPECT_EQ(a.map, "Roads");
    EXPECT_EQ(a.extent, (geom::Extent{1, 2, 3, 4}));
    EXPECT_EQ(a.created, 10.5);
    EXPECT_EQ(a.synced, 0.0);
    EXPECT_EQ(a.data.name, "Roads");
    EXPECT_EQ(a.data.camera.res, 3.0);

    const std::string text = to_text(a);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the text begins with this prefix. The area was read as an array of four and is written
    // as an object.
    EXPECT_EQ(
        text.rfind(
            R"({"name":"North","map":"Roads","extent":{"min_x":1.0,"min_y":2.0,"max_x":3.0,"max_y":4.0},)"
            R"("created":10.5,"synced":0.0,"data":{"name":"Roads","layers":[],)",
            0),
        0u)
        << text;
    // The map inside is written by the map's own writer.
    EXPECT_EQ(text.substr(text.find(R"("data":)") + 7), to_text(a.data) + "}");
    // The text came from the writer, so reading it and writing it again must give it back
    // unchanged.
    expect_golden<OfflineArea>(text);

    // The array form holds the same six values.
    const std::string array = std::string(R"(["North","Roads",[1,2,3,4],10.5,0,)") + kMap + "]";
    // The two areas are compared through their written texts, which covers every key at once, the
    // map included.
    EXPECT_EQ(to_text(read_ok<OfflineArea>(array)), text);
}

TEST(DocJobsOfflineArea, AreaWithLayersRoundTripsByteForByte) {
    OfflineArea a;
    a.name = "Ünïcode area";
    a.map = "Roads";
    a.extent = geom::Extent{-180, -90, 180, 90};
    a.created = 1700000000.25;
    a.synced = 1700000100.75;
    a.data = map::Map::create("Roads");
    data::Dataset ds("pts", geom::GeometryType::Point,
                     {data::Field{"a", data::FieldType::Integer, {}}});
    // The values of a feature follow the order of the fields, so the single integer matches the
    // single field "a".
    ds.push_feature(geom::Geometry::point(1.5, 2.5), {data::Value::integer(7)});
    // The dataset is moved into the layer, so `ds` must not be used after this; the checks below
    // go through the layer instead.
    a.data.layers.push_back(map::Layer::from_dataset(1, std::move(ds)));
    // The layer took id 1 and was pushed straight onto the list, so the next free id is set by
    // hand.
    a.data.next_layer_id = 2;
    const std::string text = to_text(a);
    const OfflineArea back = read_ok<OfflineArea>(text);
    EXPECT_EQ(back.name, a.name);
    EXPECT_EQ(back.extent, a.extent);
    EXPECT_EQ(back.synced, a.synced);
    ASSERT_EQ(back.data.layers.size(), 1u);
    EXPECT_EQ(back.data.layers[0].dataset.features(), a.data.layers[0].dataset.features());
    // The single checks above tell which part went wrong; this one covers all the rest of the
    // record.
    EXPECT_EQ(to_text(back), text);
}

TEST(DocJobsOfflineArea, Faults) {
    const auto at_end = [](const std::string& t) {
        return " at line 1 column " + std::to_string(t.size());
    };
    const std::string no_data =
        R"({"name":"North","map":"Roads","extent":[1,2,3,4],"created":10.5})";
    const std::string no_extent =
        std::string(R"({"name":"North","map":"Roads","created":1,"data":)") + kMap + "}";
    const std::string cased =
        std::string(R"({"Name":"North","map":"Roads","extent":[1,2,3,4],"created":1,"data":)") +
        kMap + "}";
    // Ends after the colon, so a value that follows it starts at the next column: the `null` added
    // below ends 4 characters on.
    const std::string head = R"({"name":"North","map":"Roads","extent":)";
    // A fault inside the map names its place inside the map.
    const std::string bad_map =
        R"({"name":"North","map":"Roads","extent":[1,2,3,4],"created":1,"data":{"name":"m"}})";
    // The fault inside the map falls on the map's own closing brace, one before the end of the
    // text. The extra keys take the place of the area's last brace: `,"synced":"x"` is 13
    // characters, so its value ends 12 past the plain length, and `,"name"` is 7, so it ends 6
    // past it.
    expect_faults<OfflineArea>({
        {no_data, "missing field `data`" + at_end(no_data)},
        {no_extent, "missing field `extent`" + at_end(no_extent)},
        {cased, "missing field `name`" + at_end(cased)},
        {head + "null}", "invalid type: null, expected struct Extent at line 1 column " +
                             std::to_string(head.size() + 4)},
        {bad_map, "missing field `layers` at line 1 column " + std::to_string(bad_map.size() - 1)},
        {R"(["North","Roads",[1,2,3,4],10.5,0])",
         "invalid length 5, expected struct OfflineArea with 6 elements at line 1 column 34"},
        {R"(["North","Roads",[1,2,3,4]])",
         "invalid length 3, expected struct OfflineArea with 6 elements at line 1 column 27"},
        {area_text(R"(,"synced":"x")"),
         "invalid type: string \"x\", expected f64 at line 1 column " +
             std::to_string(area_text().size() + 12)},
        {area_text(R"(,"name":"x")"),
         "duplicate field `name` at line 1 column " + std::to_string(area_text().size() + 6)},
        {"[]", "invalid length 0, expected struct OfflineArea with 6 elements at line 1 column 2"},
    });
}

TEST(DocJobsLists, JobsAndAreasReadAsLists) {
    // One list mixes both forms: the first job is an object and the second an array of all eight
    // values, whose last two are created 2 and updated 3.
    const auto jobs = read_ok<std::vector<Job>>(
        R"([{"id":1,"name":"a","status":"new","created":1},[2,"b","","done","",[0,0,1,1],2,3]])");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].updated, 3.0);
    EXPECT_EQ(jobs[1].extent, std::optional<geom::Extent>(geom::Extent{0, 0, 1, 1}));
    expect_round_trip(jobs);
    EXPECT_TRUE(read_ok<std::vector<OfflineArea>>("[]").empty());
    // The list itself may not be null. The fault of a job in it is placed at the brace of that
    // job, column 35, and not at the end of the list.
    expect_faults<std::vector<Job>>({
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
        {R"([{"id":1,"name":"a","status":"new"}])", "missing field `created` at line 1 column 35"},
    });
}

}  // namespace doc_jobs_test
}  // namespace orvella::base::record
