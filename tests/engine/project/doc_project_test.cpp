// The project document's root: reading faults and defaults, the lists of
// records every family adds, standalone tables, the geoprocessing environment, the written
// form of a new project, the size limit of a saved document and the taking
// back of coordinate systems registered by a failed reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "engine/project.hpp"
#include "engine/project/doc_testing.hpp"
#include "engine/project/document.hpp"

namespace orvella::engine {
namespace doc_project_test {

// The three required keys; `extra` goes before the closing brace. The prefix
// is 36 bytes long, so `extra` starts at column 37.
std::string project_text(const std::string& extra = "") {
    // Without an argument this is a complete document of 37 bytes. With one, `extra` has to bring
    // its own leading comma, since the text before it ends in a value.
    return R"({"name":"p","maps":[],"active_map":0)" + extra + "}";
}

Project read_project(const std::string& text) {
    auto r = Project::from_text(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? std::string() : r.error());
    return r ? std::move(*r) : Project{};
}

// The opposite of read_project: the text must be refused. If it is accepted after all, the empty
// string returned differs from every message expected here, so the caller's comparison fails too.
std::string fault(const std::string& text) {
    auto r = Project::from_text(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

// `r.error()` needs no guard here, because GoogleTest evaluates the streamed text only when the
// expectation has failed.
std::string written(const Project& p) {
    std::string out;
    const auto r = p.serialize(out);
    EXPECT_TRUE(r.has_value()) << r.error();
    return out;
}

// The shortest table in object form that the tests read: `id` and `source` are both left out,
// which ReadingRules uses to show the default id.
const std::string kTable = R"({"name":"t","geometry_type":"None","fields":[],"features":[]})";

}  // namespace doc_project_test

using namespace doc_project_test;

TEST(DocProject, RequiredKeysAloneGiveEveryDefault) {
    const Project p = read_project(project_text());
    EXPECT_EQ(p.format, 1u);
    EXPECT_EQ(p.name, "p");
    EXPECT_TRUE(p.maps.empty());
    EXPECT_EQ(p.active_map, 0u);
    EXPECT_TRUE(p.tables.empty());
    // A document without the counter reads 0; a new project starts at 1.
    EXPECT_EQ(p.next_table_id, 0u);
    EXPECT_EQ(Project::create("x").next_table_id, 1u);
    EXPECT_TRUE(p.gp_history.empty() && p.layouts.empty() && p.styles.empty() && p.tasks.empty());
    EXPECT_TRUE(p.models.empty() && p.workspaces.empty() && p.jobs.empty() &&
                p.offline_areas.empty());
    EXPECT_TRUE(p.reports.empty() && p.presentations.empty() && p.notebooks.empty() &&
                p.dl_models.empty());
    EXPECT_TRUE(p.shared.empty() && p.data_stores.empty());
    EXPECT_FALSE(p.timbrel.has_value());
    EXPECT_TRUE(p.folders.empty());
    EXPECT_TRUE(p.ramps.empty());
    EXPECT_EQ(p.gp_env, GpEnvironment{});
    EXPECT_FALSE(p.link_views);
    EXPECT_FALSE(p.thumbnail.has_value());

    // The array form gives values by position: format, name, maps, active_map. Four are enough,
    // because everything after active_map has a default; three are refused, as the Faults test
    // shows.
    const Project four = read_project(R"([1,"p",[],0])");
    EXPECT_EQ(four.name, "p");
    EXPECT_EQ(four.next_table_id, 0u);
}

TEST(DocProject, ValuesReadAsTheyStand) {
    // The reader stores whatever format number it finds and does not refuse one above the 1 that a
    // new project has.
    EXPECT_EQ(read_project(project_text(R"(,"format":2)")).format, 2u);
    // The index is not checked against the list: 5 is kept although there are no maps. Code that
    // uses active_map after a reading must check the range itself.
    EXPECT_EQ(read_project(R"({"name":"p","maps":[],"active_map":5})").active_map, 5u);
    // For these two optional keys null means the same as absence. That does not hold for the whole
    // root: a null `tables` or `gp_env` is a fault.
    const Project nulls = read_project(project_text(R"(,"thumbnail":null,"timbrel":null)"));
    EXPECT_FALSE(nulls.thumbnail.has_value());
    EXPECT_FALSE(nulls.timbrel.has_value());
    // Keys that differ in letter case are not the root's keys.
    const Project cased =
        read_project(project_text(R"(,"Timbrel":{"a":1},"GP_history":[1],"Name":5)"));
    // `"Name":5` would be a type fault if it were taken for `name`. It passes because unknown keys
    // are skipped whatever their value is.
    EXPECT_FALSE(cased.timbrel.has_value());
    EXPECT_TRUE(cased.gp_history.empty());
    EXPECT_EQ(read_project(project_text(R"(,"folders":["/a","b"],"link_views":true)")).folders,
              (std::vector<std::string>{"/a", "b"}));

    // Each of these forms leaves both settings unset: no keys, no elements, explicit nulls, and an
    // unknown key beside a null extent. The array may be shorter than the record, as both members
    // have defaults.
    for (const char* env : {"{}", "[]", "[null,null]", R"({"extent":null,"other":[1]})"})
        EXPECT_EQ(read_project(project_text(std::string(R"(,"gp_env":)") + env)).gp_env,
                  GpEnvironment{})
            << env;
    // By position the extent comes first and the cell size second, so null must hold the extent's
    // place to reach the 30.
    EXPECT_EQ(read_project(project_text(R"(,"gp_env":[null,30])")).gp_env.cell_size, 30.0);
    const Project extent = read_project(
        project_text(R"(,"gp_env":{"extent":{"min_x":1,"min_y":2,"max_x":3,"max_y":4}})"));
    // This has to end the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(extent.gp_env.extent.has_value());
    EXPECT_EQ(extent.gp_env.extent->max_y, 4.0);
}

TEST(DocProject, Faults) {
    // Columns count from 1 and name the last byte read when the fault was found. With
    // `,"tables":null` the key and colon take columns 37 to 46 and null takes 47 to 50, so the
    // fault stands at 50. A missing key is known only at the closing brace, a duplicate one at the
    // closing quote of its second appearance. `[]` reports length 1, not 0: format at index 0 has
    // a default, and name at index 1 is the first value that cannot be left out.
    const std::vector<doc::testing::FaultCase> cases = {
        {"5", "invalid type: integer `5`, expected struct Project at line 1 column 1"},
        {"{}", "missing field `name` at line 1 column 2"},
        {R"({"maps":[],"active_map":0})", "missing field `name` at line 1 column 26"},
        {R"({"name":"p","maps":[]})", "missing field `active_map` at line 1 column 22"},
        {R"({"name":"p","maps":[],"active_map":-1})",
         "invalid value: integer `-1`, expected usize at line 1 column 37"},
        {R"({"format":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {project_text(R"(,"tables":null)"),
         "invalid type: null, expected a sequence at line 1 column 50"},
        {project_text(R"(,"gp_env":null)"),
         "invalid type: null, expected struct GpEnvironment at line 1 column 50"},
        {project_text(R"(,"gp_env":{"cell_size":1,"cell_size":2})"),
         "duplicate field `cell_size` at line 1 column 72"},
        {project_text(R"(,"timbrel":null,"timbrel":null)"),
         "duplicate field `timbrel` at line 1 column 61"},
        {project_text(R"(,"next_table_id":1.5)"),
         "invalid type: floating point `1.5`, expected u32 at line 1 column 56"},
        {project_text(R"(,"link_views":1)"),
         "invalid type: integer `1`, expected a boolean at line 1 column 51"},
        {"[]", "invalid length 1, expected struct Project with 26 elements at line 1 column 2"},
        {R"([1,"p"])",
         "invalid length 2, expected struct Project with 26 elements at line 1 column 7"},
        {R"([1,"p",[]])",
         "invalid length 3, expected struct Project with 26 elements at line 1 column 10"},
        // A fault inside a list's record ends the whole reading, placed where
        // the record reached.
        {project_text(R"(,"layouts":[{"a":]})"), "expected value at line 1 column 54"},
        {project_text(R"(,"gp_history":[{}])"), "missing field `tool` at line 1 column 53"},
        {project_text(R"(,"timbrel":{"server":"s"})"),
         "missing field `team_id` at line 1 column 61"},
        {project_text(R"(,"offline_areas":[{"name":"a","map":"m","extent":null}])"),
         "invalid type: null, expected struct Extent at line 1 column 89"},
        {project_text(R"(,"presentations":[{"pages":[{"kind":"blank"}]}])"),
         "invalid type: string \"blank\", expected internally tagged enum PageKind at line 1 "
         "column 79"},
        {project_text(R"(,"ramps":[{"name":"r","stops":["#000000","nope"]}])"),
         "'nope' is not a colour (#RRGGBB or #RRGGBBAA) at line 1 column 86"},
        {project_text() + " {}", "trailing characters at line 1 column 39"},
    };
    // Message and position are compared as one exact string, so a change of wording or of where
    // the reader stops shows up here. The input is printed to tell the cases apart.
    for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.message) << c.text;
}

// The whole text is compared, which fixes the order of the keys as well as their presence.
// `thumbnail` and `timbrel` are the conditional keys: unset, they are not written at all, while
// the unset members of `gp_env` are written as null. A new key at the root must be added to this
// expected text.
TEST(DocProject, NewProjectWritesEveryListAndNoConditionalKey) {
    const Project p = Project::create("P");
    // The map's own text comes from the map writer, so a change to the form of maps does not break
    // this test of the root.
    const std::string map = document::write_map_text(p.maps[0]);
    EXPECT_EQ(written(p),
              R"({"format":1,"name":"P","maps":[)" + map +
                  R"(],"active_map":0,"tables":[],"next_table_id":1,"gp_history":[],"layouts":[],)"
                  R"("folders":[],"styles":[],"ramps":[],"tasks":[],"gp_env":{"extent":null,)"
                  R"("cell_size":null},"models":[],"workspaces":[],"link_views":false,"jobs":[],)"
                  R"("offline_areas":[],"reports":[],"presentations":[],"notebooks":[],)"
                  R"("dl_models":[],"shared":[],"data_stores":[]})");
}

// Every list of the root holds its own records, written where the root's
// table puts them and read back the same.
TEST(DocProject, EveryListHoldsItsRecords) {
    Project p = Project::create("P");
    // emplace_back returns the new record, so one member is set and the rest keep their defaults.
    // The value set makes each record differ from a default one, and a record read back empty
    // would be noticed.
    p.gp_history.emplace_back().tool = "Buffer";
    p.layouts.emplace_back().name = "A4";
    p.styles.emplace_back().name = "Roads";
    p.tasks.emplace_back().name = "T";
    p.models.emplace_back().name = "M";
    p.workspaces.emplace_back().name = "W";
    p.jobs.emplace_back().name = "J";
    // An offline area carries a whole map as its data, here a copy of the new project's first map.
    p.offline_areas.emplace_back().data = p.maps[0];
    p.reports.emplace_back().name = "R";
    p.presentations.emplace_back().name = "Pr";
    p.notebooks.emplace_back().name = "N";
    p.dl_models.emplace_back().name = "D";
    p.shared.emplace_back().id = 4;
    p.data_stores.emplace_back().path = "/data";
    Link& link = p.timbrel.emplace();
    link.server = "https://team.example";
    link.team_id = "t";
    link.team_name = "Team";
    link.project_id = "p";
    link.project_name = "Project";
    const std::string out = written(p);
    for (const char* key : {"gp_history", "layouts", "styles", "tasks", "models", "workspaces",
                            "jobs", "offline_areas", "reports", "presentations", "notebooks",
                            "dl_models", "shared", "data_stores"}) {
        // The `[{` after the key proves that the list holds at least one record; an empty list
        // would be written as `[]`.
        EXPECT_NE(out.find(std::string("\"") + key + "\":[{"), std::string::npos)
            << key << " in " << out;
    }
    // The link is the last key of the root, so the text must end with it. Of the two closing
    // braces the first ends the link and the second ends the project.
    EXPECT_TRUE(out.ends_with(
        R"("timbrel":{"server":"https://team.example","team_id":"t","team_name":"Team",)"
        R"("project_id":"p","project_name":"Project","layers":[]}})"))
        << out;
    const Project back = read_project(out);
    EXPECT_EQ(back.gp_history, p.gp_history);
    EXPECT_EQ(back.layouts, p.layouts);
    EXPECT_EQ(back.styles, p.styles);
    EXPECT_EQ(back.tasks, p.tasks);
    EXPECT_EQ(back.models, p.models);
    EXPECT_EQ(back.workspaces, p.workspaces);
    EXPECT_EQ(back.jobs, p.jobs);
    ASSERT_EQ(back.offline_areas.size(), 1u);
    // Only the name of the area's map is compared here. The rest of what is written for it is
    // covered by the last check, where the second writing must equal the first.
    EXPECT_EQ(back.offline_areas[0].data.name, "Map");
    EXPECT_EQ(back.reports, p.reports);
    EXPECT_EQ(back.presentations, p.presentations);
    EXPECT_EQ(back.notebooks, p.notebooks);
    EXPECT_EQ(back.dl_models, p.dl_models);
    EXPECT_EQ(back.shared, p.shared);
    EXPECT_EQ(back.data_stores, p.data_stores);
    EXPECT_EQ(back.timbrel, p.timbrel);
    // Equal bytes also cover what was not compared member by member above, such as the maps and
    // the counters.
    EXPECT_EQ(written(back), out);
}

TEST(DocProject, RampsReadIntoRampsAndWrittenBack) {
    // The input is shorter than what the writer produces, so the first writing is not compared
    // with it. The test compares the first writing with the second instead.
    const Project p =
        read_project(project_text(R"(,"ramps":[{"name":"Heat","stops":["#000000","#ff0000"]}])"));
    ASSERT_EQ(p.ramps.size(), 1u);
    EXPECT_EQ(p.ramps[0].name(), "Heat");
    const std::string out = written(p);
    const Project back = read_project(out);
    EXPECT_EQ(back.ramps, p.ramps);
    EXPECT_EQ(written(back), out);
}

// ---- standalone tables ----

TEST(DocProjectTables, ReadingRules) {
    const Project p = read_project(project_text(R"(,"tables":[)" + kTable + "," + kTable + "]"));
    ASSERT_EQ(p.tables.size(), 2u);
    // Both tables lack an id and both read as 0. The reader neither assigns numbers nor refuses
    // duplicates, so an id is not proof of uniqueness in a project that was read.
    EXPECT_EQ(p.tables[0].id, 0u);
    EXPECT_EQ(p.tables[1].id, 0u);
    EXPECT_EQ(p.tables[0].name(), "t");

    // A table's saved coordinate system is read back with the rest, so a
    // save cannot lose it.
    const Project crs = read_project(project_text(
        R"(,"tables":[{"id":4294967295,"name":"t","geometry_type":"None","fields":[],"features":[],)"
        R"("source":"a.csv","crs":"LonLat","crs_incomplete":true}])"));
    ASSERT_EQ(crs.tables.size(), 1u);
    // 4294967295 is the largest 32-bit unsigned value and is kept; 4294967296 is refused further
    // down.
    EXPECT_EQ(crs.tables[0].id, 4294967295u);
    EXPECT_EQ(crs.tables[0].dataset.crs, data::Crs::lonlat());
    EXPECT_TRUE(crs.tables[0].dataset.crs_incomplete);
    EXPECT_EQ(crs.tables[0].dataset.source, "a.csv");

    // In array form a table is id, name, geometry type, fields, features, source. Five values
    // suffice, because the sixth, the source, may be absent.
    const Project five =
        read_project(project_text(R"(,"tables":[[3,"t","Point",[],)"
                                  R"([{"id":1,"geometry":{"Point":{"x":1,"y":2}},"attrs":[]}]]])"));
    ASSERT_EQ(five.tables.size(), 1u);
    EXPECT_EQ(five.tables[0].id, 3u);
    EXPECT_FALSE(five.tables[0].dataset.source.has_value());
    EXPECT_EQ(five.tables[0].dataset.feature_count(), 1u);
    EXPECT_EQ(five.tables[0].dataset.geometry_type, geom::GeometryType::Point);

    // `,"tables":[` takes columns 37 to 47.
    EXPECT_EQ(fault(project_text(R"(,"tables":[[]])")),
              "invalid length 1, expected struct TableFile with 6 elements at line 1 column 49");
    EXPECT_EQ(fault(project_text(R"(,"tables":[[1,"t"]])")),
              "invalid length 2, expected struct TableFile with 6 elements at line 1 column 54");
    EXPECT_EQ(fault(project_text(R"(,"tables":[{"id":4294967296}])")),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 63");
    // The missing name is reported at the closing brace in column 78, not at the key that follows
    // the gap, since keys may come in any order.
    EXPECT_EQ(fault(project_text(R"(,"tables":[{"id":1,"geometry_type":"None"}])")),
              "missing field `name` at line 1 column 78");
    EXPECT_EQ(fault(project_text(R"(,"tables":[{"id":1,"id":2}])")),
              "duplicate field `id` at line 1 column 59");
    EXPECT_EQ(fault(project_text(R"(,"tables":[5])")),
              "invalid type: integer `5`, expected struct TableFile at line 1 column 48");
}

// A table is written flat: the dataset's keys stand next to `id`, whereas a layer nests them under
// `dataset`.
TEST(DocProjectTables, WrittenFlatWithTheirFeaturesAlways) {
    Project p =
        read_project(project_text(R"(,"tables":[[3,"t","Point",[],)"
                                  R"([{"id":1,"geometry":{"Point":{"x":1,"y":2}},"attrs":[]}]]])"));
    ASSERT_EQ(p.tables.size(), 1u);
    // A table has no source to read rows from again: the mark must not cost
    // it its features.
    p.tables[0].dataset.features_from_source = true;
    p.tables[0].dataset.crs = data::Crs::from_code(4326);
    const std::string out = written(p);
    // With the mark set, the features list must still open with the record of feature 1.
    EXPECT_NE(
        out.find(
            R"("tables":[{"id":3,"name":"t","geometry_type":"Point","fields":[],"features":[{"id":1,)"),
        std::string::npos)
        << out;
    // Code 4326 is written by the name `LonLat`. The absent source is written as null, while
    // `crs_incomplete` is left out when it is false. The counter stays at the 0 that was read,
    // although a table with id 3 exists.
    EXPECT_NE(out.find(R"("attrs":[]}],"source":null,"crs":"LonLat"}],"next_table_id":0,)"),
              std::string::npos)
        << out;
    const Project back = read_project(out);
    ASSERT_EQ(back.tables.size(), 1u);
    EXPECT_EQ(back.tables[0].dataset.feature_count(), 1u);
    EXPECT_EQ(back.tables[0].dataset.crs, data::Crs::from_code(4326));
    EXPECT_EQ(written(back), out);
}

// ---- whole documents ----

TEST(DocProject, ThumbnailAndLinkStandWhereTheyBelong) {
    Project p = Project::create("P");
    // The thumbnail is plain text to the document: any string is stored as it is, and this one is
    // not image data.
    p.thumbnail = "png";
    Link& link = p.timbrel.emplace();
    link.server = "s";
    link.team_id = "1";
    link.team_name = "t";
    link.project_id = "2";
    link.project_name = "p";
    p.link_views = true;
    const std::string out = written(p);
    // Once set, the thumbnail takes a fixed place between `link_views` and `jobs`, and the link
    // comes after all the lists.
    EXPECT_NE(out.find(R"("link_views":true,"thumbnail":"png","jobs":[])"), std::string::npos)
        << out;
    EXPECT_TRUE(
        out.ends_with(R"("data_stores":[],"timbrel":{"server":"s","team_id":"1","team_name":"t",)"
                      R"("project_id":"2","project_name":"p","layers":[]}})"))
        << out;
}

TEST(DocProject, FullProjectRoundTripsByteForByte) {
    // The layer must be spelled exactly as the writer gives it, with every key that it writes, in
    // its order, and with fractions such as `1.0` and `-2.0`. A shortened form would read just as
    // well but come back longer, and the byte comparison would fail.
    const std::string layer =
        R"({"id":2,"name":"L","visible":true,"dataset":{"name":"d","geometry_type":"Point","fields":[],)"
        R"("features":[{"id":1,"geometry":{"Point":{"x":1.5,"y":-2.0}},"attrs":[]}],"source":null},)"
        R"("renderer":{"Single":{"fill":[1,2,3,255],"stroke":[0,0,0,255],"stroke_width":1.0,"size":6.0,)"
        R"("marker":"Circle"}},"labels":{"enabled":false,"field":"name","size":10.0,"color":[0,0,0,255],)"
        R"("halo":false,"bold":false,"min_scale":null,"max_scale":null,"closest":null,"farthest":null,)"
        R"("placement":"Auto"},"transparency":0.0,"min_scale":null,"max_scale":null,"definition_query":null,)"
        R"("selection":[],"expanded":true,"selectable":true,"graphics":false,"blend":"Normal","mask":null,)"
        R"("display_filters":[],"aggregation":null,"extrusion":null,"priority":0,"geometry_rev":0})";
    Project p = Project::create("Atlas");
    p.maps[0].name = "World";
    const std::string map_text = document::write_map_text(p.maps[0]);
    // The layer is put into a map written by the program itself. The cut starts at the first `],`
    // in that text, which has to be the end of the empty layers list; everything after it is
    // reused unchanged. A list written before the layers would move the cut to the wrong place.
    const std::string map_with_layer =
        R"({"name":"World","layers":[)" + layer + map_text.substr(map_text.find("],"));
    const std::string text =
        R"({"format":1,"name":"Atlas","maps":[)" + map_with_layer +
        R"(],"active_map":0,"tables":[{"id":1,"name":"t","geometry_type":"None","fields":[],"features":[],)"
        R"("source":null}],"next_table_id":2,"gp_history":[{"tool":"Buffer","params":null,"ok":true,)"
        R"("messages":[],"millis":3,"outputs":[]}],"layouts":[],"folders":["/x"],"styles":[],)"
        R"("ramps":[],"tasks":[],"gp_env":{"extent":null,"cell_size":30.0},"models":[],"workspaces":[],)"
        R"("link_views":true,"thumbnail":"t","jobs":[],"offline_areas":[],"reports":[],"presentations":[],)"
        R"("notebooks":[],"dl_models":[],"shared":[],"data_stores":[],"timbrel":{"server":"s","team_id":"1",)"
        R"("team_name":"t","project_id":"2","project_name":"p","layers":[]}})";
    const Project read = read_project(text);
    // Reading and writing must restore each byte, including the optional thumbnail and link, which
    // are set here.
    EXPECT_EQ(written(read), text);
}

// A saved document must always open again: saving refuses what the opener
// would refuse for its size.
TEST(DocProject, SavingRefusesADocumentOverTheLimit) {
    Project p = Project::create("P");
    // The extra maps make the text far longer than 100 bytes, so that the small limit below is
    // passed early in the writing and not at its end.
    for (int i = 0; i < 20; ++i) p.maps.push_back(map::Map::create("Map " + std::to_string(i)));
    std::string out;
    ASSERT_TRUE(p.serialize(out).has_value());
    const std::size_t size = out.size();

    std::string exact;
    // The limit is inclusive: a document of exactly `size` bytes is still written, and one byte
    // less is refused below.
    EXPECT_TRUE(p.serialize(exact, size).has_value());
    EXPECT_EQ(exact, out);

    // Over the limit at the very end, and far over it after the first maps.
    for (const std::size_t limit : {size - 1, std::size_t{100}}) {
        // The string starts with old text to show that a refusal empties it. A caller can thus
        // find neither the former content nor a part of the new document.
        std::string refused = "old content";
        const auto r = p.serialize(refused, limit);
        ASSERT_FALSE(r.has_value()) << limit;
        EXPECT_EQ(r.error(), "the project file is too large");
        EXPECT_TRUE(refused.empty());
    }
    // 536870912 bytes are 512 * 1024 * 1024, or 512 MiB. The check is made when the test is
    // compiled.
    static_assert(kMaxProjectFileBytes == 536870912);

    // Written in pieces: the same bytes, the same refusal, and the sink's
    // own fault ends the writing.
    std::string pieces;
    ASSERT_TRUE(p.write_to([&](std::string_view b) -> base::Result<void> {
        pieces += b;
        return {};
    }));
    EXPECT_EQ(pieces, out);
    // The sink accepts everything and keeps nothing, so the refusal must come from the writer's
    // own count of bytes.
    EXPECT_EQ(p.write_to([](std::string_view) -> base::Result<void> { return {}; }, 100).error(),
              "the project file is too large");
    // This sink fails on its first call, and its message must reach the caller unchanged.
    EXPECT_EQ(p.write_to([](std::string_view) -> base::Result<void> {
                   return base::fail("disk full");
               }).error(),
              "disk full");
}

// Custom coordinate systems met by a reading that then fails are taken back,
// so broken documents cannot fill the registry.
TEST(DocProject, FailedReadingTakesBackItsCoordinateSystems) {
    // The definition must be one that the process has not registered yet, hence the unusual
    // central meridian. If another test used the same one, the count at the end would not grow by
    // one.
    const std::string crs =
        R"({"Proj":{"proj4":"+proj=tmerc +lat_0=0 +lon_0=15.4172093 +k=0.9996 +x_0=500000 )"
        R"(+y_0=0 +ellps=GRS80 +units=m +no_defs","label":"doc project test"}})";
    const std::string map =
        R"({"name":"m","layers":[{"id":1,"name":"L","visible":true,"dataset":{"name":"d",)"
        R"("geometry_type":"Point","fields":[],"features":[],"crs":)" +
        crs +
        R"(},"renderer":{"Single":{"fill":[1,2,3,255],"stroke":[0,0,0,255],)"
        R"("stroke_width":1.0,"size":6.0,"marker":"Circle"}},"labels":{"enabled":false,)"
        R"("field":"n","size":10.0,"color":[0,0,0,255],"halo":false,"bold":false},)"
        R"("transparency":0.0}],"basemap":"Paper","camera":{"center":[0,0],"res":1}})";
    // The registry is shared by the whole process, so sizes are compared with this starting value
    // and not with fixed numbers.
    const std::size_t before = data::crs::registry_size();
    // The map is sound, but the root lacks `active_map`. That is found only at the closing brace,
    // when the map and its coordinate system have already been read.
    EXPECT_FALSE(Project::from_text(R"({"name":"p","maps":[)" + map + "]}").has_value());
    EXPECT_EQ(data::crs::registry_size(), before);
    // Reading a single map follows the same rule: the trailing `x` is met after the complete map.
    EXPECT_FALSE(document::read_map_text(map + "x").has_value());
    EXPECT_EQ(data::crs::registry_size(), before);

    // The same map in a complete document shows that it really does register one system, without
    // which the checks above would prove nothing. It must come last, because an entry that is
    // already registered would hide a failure to take it back.
    const auto kept = Project::from_text(R"({"name":"p","maps":[)" + map + R"(],"active_map":0})");
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(data::crs::registry_size(), before + 1);
}

}  // namespace orvella::engine

namespace orvella::engine::doc_project_test {

// A text held with broken UTF-8 must not make a saved project unopenable.
TEST(DocProject, BrokenUtf8InMemoryStillReopens) {
    // The byte FF cannot occur in UTF-8 at all, so the name is broken in memory from the start.
    Project p = Project::create("bad \xFF name");
    std::string out;
    ASSERT_TRUE(p.serialize(out));
    auto back = Project::from_text(out);
    ASSERT_TRUE(back) << back.error();
    // The bad byte comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD. The
    // reopened name therefore differs from the one in memory, and only the text around the byte is
    // kept.
    EXPECT_EQ(back->name, "bad \xEF\xBF\xBD name");
}

}  // namespace orvella::engine::doc_project_test
