// The project module's commands through the session: the catalogue rows,
// new project and sample, renaming, the map tool, and what installing a
// project resets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/session.hpp"
#include "map/worldview.hpp"

namespace orvella::engine {
namespace project_cmd_test {

using nlohmann::json;

// A layer of the given geometry appended at the bottom of the active map.
std::uint32_t pc_add(Session& s, const std::string& name, geom::GeometryType type) {
    // Layers of other geometry types stay empty. The tool tests depend on the declared geometry
    // type rather than on any feature being present.
    data::Dataset ds(name, type, {});
    if (type == geom::GeometryType::Point) ds.push_feature(geom::Geometry::point(1, 2), {});
    // The map is changed directly rather than through a command, so no undo step or unsaved flag
    // comes from it. Tests that later expect an empty undo stack or a clear flag rely on this.
    auto& m = s.map_mut().first;
    // The id comes from the map's own counter, so layers added one after another can be told
    // apart. Callers keep the returned id to make the layer active or to look up its edit counts.
    const auto id = m.take_next_layer_id();
    m.layers.push_back(map::Layer::from_dataset(id, std::move(ds)));
    return id;
}

// `text` written n times.
std::string pc_repeat(std::string_view text, int n) {
    // n counts copies, not bytes: 300 copies of a two-byte character give a string of 600 bytes.
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// Flattens a result to one comparable string. A command that succeeds where a refusal was expected
// shows up as "<ok>" in the failure message, and error() is never read from a successful result.
std::string pc_error(const CommandResult& r) {
    return r ? std::string("<ok>") : r.error();
}

// Puts the process-wide worldview back when a test changed it.
struct WorldviewGuard {
    // Read when the guard is constructed, so the guard has to be declared before the test sets a
    // worldview of its own.
    map::Worldview saved = map::worldview::current();
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later
    // tests in the same process don't inherit the changed view.
    ~WorldviewGuard() { map::worldview::set(saved); }
};

TEST(ProjectCommands, RegistersTheTwelveRowsInOrder) {
    const auto specs = cmd::project_commands();
    // One expected catalogue row. A null params means the text is not compared here; tool.set uses
    // that, and its tool list is examined separately after the loop.
    struct Row {
        const char* id;
        const char* label;
        const char* ribbon;
        const char* shortcut;
        const char* params;
        bool mutating;
        bool handled;
    };
    // Order matters: specs are compared by index, and the tool list check below takes index 9 for
    // tool.set. A row inserted before it has to move that index too.
    const Row rows[] = {
        {"project.new", "New Project", "Project", "Mod+N", R"({"name"?: string})", false, true},
        {"project.sample", "World Atlas Sample", "Project", "", "{}", false, true},
        {"project.open", "Open Project", "Project", "Mod+O", R"({"path": string})", false, true},
        {"project.openText", "Open Project (from text)", "Project", "",
         R"({"text": project JSON, "fileName"?: string, "package"?: "true for package contents: never restore saved layer secrets"})",
         false, true},
        {"project.save", "Save Project", "Project", "Mod+S", R"({"path"?: string})", false, true},
        {"project.saveAs", "Save Project As", "Project", "Mod+Shift+S", R"({"path": string})",
         false, true},
        {"project.rename", "Rename Project", "Project", "", R"({"name": string})", true, true},
        {"edit.undo", "Undo", "Quick Access Toolbar", "Mod+Z", "{}", false, true},
        {"edit.redo", "Redo", "Quick Access Toolbar", "Mod+Y", "{}", false, true},
        {"tool.set", "Set Map Tool", "Home › Navigate", "", nullptr, false, true},
        {"info.project", "Project Info", "Project", "",
         R"({"nameFilter"?: string, "includeFields"?: bool})", false, true},
        {"info.commands", "List Commands", "Help", "", "{}", false, true},
    };
    // Has to be an ASSERT, because the loop indexes both lists with one counter and would read
    // past the end of the shorter one.
    ASSERT_EQ(specs.size(), std::size(rows));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(specs[i].id, rows[i].id);
        EXPECT_EQ(specs[i].label, rows[i].label);
        EXPECT_EQ(specs[i].ribbon, rows[i].ribbon);
        EXPECT_EQ(specs[i].shortcut, rows[i].shortcut);
        if (rows[i].params) EXPECT_EQ(specs[i].params, rows[i].params);
        EXPECT_EQ(specs[i].mutating, rows[i].mutating);
        EXPECT_EQ(specs[i].run != nullptr, rows[i].handled);
        EXPECT_NE(specs[i].enabled, nullptr);
    }
    // The tool list names every tool in table order.
    const std::string_view tool_params = specs[9].params;
    // The length pins the text between the names as well, which the search below would skip over.
    // Adding or renaming a tool normally changes this number.
    EXPECT_EQ(tool_params.size(), 341u);
    // The search position moves past each match, so a name that appears only before the previous
    // one is not found and the test fails. Searching with the quotes included keeps a short name
    // from matching inside a longer one.
    std::size_t at = 0;
    for (const auto& info : map_tools()) {
        const std::string quoted = "\"" + std::string(info.text) + "\"";
        const auto found = tool_params.find(quoted, at);
        ASSERT_NE(found, std::string_view::npos) << info.text;
        at = found + quoted.size();
    }
}

TEST(ProjectCommands, InfoCommandsListsTheCatalogueHeadedByTheProjectRows) {
    Session s(Project::create("P"));
    const auto r = s.run("info.commands", json::object());
    ASSERT_TRUE(r) << pc_error(r);
    // Checked first so that a short list stops the test before the indexing below.
    ASSERT_EQ(r->size(), s.catalog.size());
    const std::vector<std::string> head = {"project.new",      "project.sample", "project.open",
                                           "project.openText", "project.save",   "project.saveAs",
                                           "project.rename",   "edit.undo",      "edit.redo",
                                           "tool.set",         "info.project",   "info.commands"};
    // Compares just the leading ids. Commands from other modules may follow and are covered here
    // by the size check alone.
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ((*r)[i]["id"], head[i]);
    const json& undo = (*r)[7];
    // Compares the whole object, so an added or missing key fails too. Note that params is passed
    // on as the text "{}", not as a parsed object.
    EXPECT_EQ(undo, (json{{"id", "edit.undo"},
                          {"label", "Undo"},
                          {"location", "Quick Access Toolbar"},
                          {"shortcut", "Mod+Z"},
                          {"params", "{}"}}));
    EXPECT_EQ((*r)[0]["shortcut"], "Mod+N");
    // A command without a shortcut still carries the key, with an empty string as its value.
    EXPECT_EQ((*r)[1]["shortcut"], "");
}

TEST(ProjectCommands, UndoAndRedoWithEmptyStacksAnswerWithTheTitle) {
    Session s(Project::create("P"));
    // An empty stack is reported as an error, with the command's label in front of the reason,
    // rather than passing as a silent success.
    EXPECT_EQ(pc_error(s.run("edit.undo", json::object())), "Undo: nothing to undo");
    EXPECT_EQ(pc_error(s.run("edit.redo", json::object())), "Redo: nothing to redo");
}

TEST(ProjectCommands, NewProjectTakesAStringNameAsItIs) {
    // A missing or non-string name falls back to "Untitled", while a string is kept even when
    // empty, padded or 300 characters long. This differs from project.rename, which trims, cuts
    // and refuses blank names.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), "Untitled"},
        {json{{"name", 5}}, "Untitled"},
        {json{{"name", nullptr}}, "Untitled"},
        {json{{"name", ""}}, ""},
        {json{{"name", "  Trip  "}}, "  Trip  "},
        {json{{"name", std::string(300, 'x')}}, std::string(300, 'x')},
    };
    for (const auto& [params, want] : cases) {
        Session s(Project::create("Old"));
        // The old project gets a layer and a path first, so that the checks for an empty map and
        // no path have something to detect.
        pc_add(s, "A", geom::GeometryType::Point);
        s.project_state.path = "/tmp/old.ovra";
        const auto r = s.run("project.new", params);
        ASSERT_TRUE(r) << pc_error(r);
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(s.project.name, want) << params.dump();
        ASSERT_EQ(s.project.maps.size(), 1u);
        EXPECT_EQ(s.project.maps[0].name, "Map");
        EXPECT_TRUE(s.project.maps[0].layers.empty());
        EXPECT_FALSE(s.selection.active_layer.has_value());
        EXPECT_FALSE(s.project_state.path.has_value());
        EXPECT_FALSE(s.project_state.unsaved);
    }
}

TEST(ProjectCommands, SampleInstallsTheAtlasWithCountriesActive) {
    WorldviewGuard guard;
    // Runs the sample under both views because the Countries data depends on the process-wide
    // setting at the time of the command: 177 features by default, 173 under the China view.
    for (const auto view : {map::Worldview::Default, map::Worldview::China}) {
        map::worldview::set(view);
        Session s(Project::create("P"));
        s.project_state.path = "/tmp/p.ovra";
        // The rename leaves an undo step and sets the unsaved flag, so the checks after the sample
        // show that both were cleared rather than never set.
        ASSERT_TRUE(s.run("project.rename", json{{"name", "Q"}}));
        s.map_tool = MapTool::Measure;
        const auto r = s.run("project.sample", json::object());
        ASSERT_TRUE(r) << pc_error(r);
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(s.project.name, "World Atlas");
        ASSERT_EQ(s.project.maps.size(), 1u);
        EXPECT_EQ(s.map().layers.size(), 4u);
        EXPECT_EQ(s.map().bookmarks.size(), 5u);
        // The optional is dereferenced on the next line, so an empty one must end the test here.
        ASSERT_TRUE(s.selection.active_layer.has_value());
        const map::Layer* active = s.map().find_layer(*s.selection.active_layer);
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->name, "Countries");
        // Countries is not the first layer of the drawing order: it was chosen by name.
        EXPECT_NE(s.map().layers.front().id, *s.selection.active_layer);
        EXPECT_EQ(active->dataset.feature_count(), view == map::Worldview::China ? 173u : 177u);
        EXPECT_FALSE(s.project_state.path.has_value());
        EXPECT_FALSE(s.project_state.unsaved);
        EXPECT_TRUE(s.history.undo_stack.empty());
        EXPECT_EQ(s.map_tool, MapTool::Explore);
    }
}

TEST(ProjectCommands, RenameTrimsCutsAndCanBeUndone) {
    struct Case {
        json params;
        std::optional<std::string> want;  // none: refused
    };
    const std::string_view e_acute = "\xC3\xA9";  // two bytes, one character
    // 300 characters in 600 bytes. The expected result is 200 characters in 400 bytes, so a limit
    // counted in bytes would keep just 100 characters and fail.
    const std::string long_name = pc_repeat(e_acute, 300);
    const std::string first_200 = pc_repeat(e_acute, 200);
    // The no-break space U+00A0 and the ideographic space U+3000 are trimmed like ASCII blanks. A
    // name that is empty after trimming is refused, just like a missing or non-string one.
    const std::vector<Case> cases = {
        {json{{"name", "  Trip \n"}}, "Trip"},  {json{{"name", "\u00a0Atlas\u3000"}}, "Atlas"},
        {json{{"name", long_name}}, first_200}, {json{{"name", "   "}}, std::nullopt},
        {json{{"name", ""}}, std::nullopt},     {json{{"name", 7}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        Session s(Project::create("Before"));
        const auto r = s.run("project.rename", c.params);
        // A refused rename must leave no trace: the name stays, the project is not marked unsaved,
        // and there is no undo step that would change nothing.
        if (!c.want) {
            EXPECT_EQ(pc_error(r), "name is required");
            EXPECT_EQ(s.project.name, "Before");
            EXPECT_FALSE(s.project_state.unsaved);
            EXPECT_TRUE(s.history.undo_stack.empty());
            continue;
        }
        ASSERT_TRUE(r) << pc_error(r);
        EXPECT_EQ(s.project.name, *c.want);
        EXPECT_TRUE(s.project_state.unsaved);
        // One rename makes exactly one step, so a single undo has to bring "Before" back and a
        // single redo the trimmed or cut name.
        ASSERT_EQ(s.history.undo_stack.size(), 1u);
        ASSERT_TRUE(s.run("edit.undo", json::object()));
        EXPECT_EQ(s.project.name, "Before");
        ASSERT_TRUE(s.run("edit.redo", json::object()));
        EXPECT_EQ(s.project.name, *c.want);
    }
}

TEST(ProjectCommands, SetToolReadsTheNameAndChecksTheLayerOrEditing) {
    struct Case {
        const char* what;
        json tool;                                 // null: no "tool" key
        std::optional<geom::GeometryType> active;  // the active layer's geometry; none: no layer
        bool editing = true;
        std::optional<MapTool> want;  // none: refused with `error`
        const char* error = "";
    };
    using G = geom::GeometryType;
    // Names match regardless of case and surrounding blanks, but an unknown word is quoted back
    // untrimmed. Creation tools need an active layer of their own geometry; editVertices needs
    // editing turned on but no layer; select needs neither.
    const std::vector<Case> cases = {
        {"spaced upper case", "  ZOOMIN ", std::nullopt, true, MapTool::ZoomIn},
        {"graphic in lower case", "graphicpicture", std::nullopt, true, MapTool::GraphicPicture},
        {"unknown word quoted as written", " pan ", std::nullopt, true, std::nullopt,
         "unknown tool ' pan '"},
        {"no tool", nullptr, std::nullopt, true, std::nullopt, "tool is required"},
        {"tool not a text", 3, std::nullopt, true, std::nullopt, "tool is required"},
        {"point on a point layer", "createPoint", G::Point, true, MapTool::CreatePoint},
        {"line on a line layer", "CREATELINE", G::Polyline, true, MapTool::CreateLine},
        {"polygon on a polygon layer", "createPolygon", G::Polygon, true, MapTool::CreatePolygon},
        {"line on a point layer", "createLine", G::Point, true, std::nullopt,
         "Create Line needs a line layer"},
        {"point on a polygon layer", "createPoint", G::Polygon, true, std::nullopt,
         "Create Point needs a point layer"},
        {"polygon on a table", "createPolygon", G::None, true, std::nullopt,
         "Create Polygon needs a polygon layer"},
        {"creation without a layer", "createLine", std::nullopt, true, std::nullopt,
         "select the layer to edit in the Layers pane first"},
        {"vertices while editing", "editVertices", std::nullopt, true, MapTool::EditVertices},
        {"vertices with editing off", "editVertices", std::nullopt, false, std::nullopt,
         "editing is turned off (Edit › Edit)"},
        {"plain tool with editing off", "select", std::nullopt, false, MapTool::Select},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(Project::create("P"));
        if (c.active) s.selection.active_layer = pc_add(s, "L", *c.active);
        // The editing switch is stored with the map, so it is set on the active map rather than on
        // the session.
        s.map_mut().first.editing.settings.enabled = c.editing;
        // No case asks for Measure, so a successful switch is visible and a refusal can be seen to
        // have left the tool alone.
        s.map_tool = MapTool::Measure;
        json params = json::object();
        // The key is left out for a null tool, so that case tests a missing parameter, not an
        // explicit null.
        if (!c.tool.is_null()) params["tool"] = c.tool;
        const auto r = s.run("tool.set", params);
        if (c.want) {
            ASSERT_TRUE(r) << pc_error(r);
            EXPECT_TRUE(r->is_null());
            EXPECT_EQ(s.map_tool, *c.want);
        } else {
            EXPECT_EQ(pc_error(r), c.error);
            EXPECT_EQ(s.map_tool, MapTool::Measure);
        }
        // Holds for accepted and refused calls alike: the chosen tool is session state, not
        // project content, so it neither needs saving nor can be undone.
        EXPECT_FALSE(s.project_state.unsaved);
        EXPECT_TRUE(s.history.undo_stack.empty());
    }
}

TEST(ProjectCommands, SetToolFollowsTheActiveLayerOfTheActiveMap) {
    Session s(Project::create("P"));
    // Sets the active layer before running the command and returns the outcome as text, so each
    // call below tests one choice of layer.
    const auto create_line = [&s](std::optional<std::uint32_t> active) {
        s.selection.active_layer = active;
        return pc_error(s.run("tool.set", json{{"tool", "createLine"}}));
    };
    const auto point = pc_add(s, "Points", geom::GeometryType::Point);
    const auto line = pc_add(s, "Lines", geom::GeometryType::Polyline);
    EXPECT_EQ(create_line(line), "<ok>");
    EXPECT_EQ(create_line(point), "Create Line needs a line layer");
    // A layer id left over from another map is no active layer here.
    s.project.maps.push_back(map::Map::create("Other"));
    // The id in line still exists in map 0, but the lookup goes to map 1, which has no such layer.
    // The answer is therefore the one for no layer at all, not the one for a wrong geometry.
    s.project.active_map = 1;
    EXPECT_EQ(create_line(line), "select the layer to edit in the Layers pane first");
}

TEST(SessionReplaceProject, ResetsHistoryFlagsToolAndActiveItems) {
    Session s(Project::create("Old"));
    const auto a = pc_add(s, "A", geom::GeometryType::Point);
    const auto b = pc_add(s, "B", geom::GeometryType::Point);
    s.selection.active_layer = b;
    ASSERT_TRUE(s.run("project.rename", json{{"name", "Renamed"}}));
    ASSERT_EQ(s.history.undo_stack.size(), 1u);
    ASSERT_TRUE(s.project_state.unsaved);
    // Pushed by hand because running edit.undo to fill the redo stack would take the rename off
    // the undo stack, and both need to hold something before the install.
    s.history.redo_stack.push_back(UndoSnapshot{Project::create("R"), std::nullopt, "x"});
    s.map_tool = MapTool::GraphicCircle;
    s.project_state.work.edit_counts[a] = EditCounts{1, 2, 3};
    s.selection.layers = {a, b};
    s.selection.table_view_layer = a;
    s.selection.active_table = 9;
    s.open_layout = 0;
    s.views.back_views.push_back(CameraEntry{});
    s.history.group = "g";
    // Both counters are read after the setup, so the rename above can't affect the expected
    // differences of one.
    const auto generation = s.history.generation;
    const auto installs = s.project_state.installation_count;

    Project next = Project::create("Next");
    data::Dataset ds("First", geom::GeometryType::Polygon, {});
    // The ids 7 and 8 differ from the position in the list, so the check for 7 below shows that
    // the first layer's id becomes active, not its index and not the old selection b.
    next.maps[0].layers.push_back(map::Layer::from_dataset(7, ds));
    next.maps[0].layers.push_back(map::Layer::from_dataset(8, ds));
    s.replace_project(std::move(next));

    EXPECT_EQ(s.project.name, "Next");
    EXPECT_EQ(s.selection.active_layer, std::optional<std::uint32_t>(7));
    EXPECT_TRUE(s.history.undo_stack.empty());
    EXPECT_TRUE(s.history.redo_stack.empty());
    EXPECT_FALSE(s.history.group.has_value());
    EXPECT_FALSE(s.history.last_group.has_value());
    EXPECT_FALSE(s.project_state.unsaved);
    EXPECT_TRUE(s.project_state.work.edit_counts.empty());
    EXPECT_TRUE(s.selection.layers.empty());
    EXPECT_TRUE(s.views.back_views.empty());
    EXPECT_FALSE(s.selection.table_view_layer.has_value());
    EXPECT_FALSE(s.selection.active_table.has_value());
    EXPECT_FALSE(s.open_layout.has_value());
    EXPECT_EQ(s.map_tool, MapTool::Explore);
    // The generation goes up by one while the stacks are emptied; it is not reset along with them.
    EXPECT_EQ(s.history.generation, generation + 1);
    EXPECT_EQ(s.project_state.installation_count, installs + 1);
    EXPECT_FALSE(s.parked_state) << "nothing is parked outside a changing command";

    // A map without layers leaves no active layer; the active map counts.
    Project two = Project::create("Two");
    two.maps.push_back(map::Map::create("Second"));
    // Layer 3 sits in map 0 while map 1 is active, so choosing the first layer of the first map
    // would wrongly give 3 instead of nothing.
    two.maps[0].layers.push_back(map::Layer::from_dataset(3, ds));
    two.active_map = 1;
    s.replace_project(std::move(two));
    EXPECT_FALSE(s.selection.active_layer.has_value());
}

// A changing command that installs a project and then fails: the run puts
// back the old project and, with it, its history and flags.
CommandResult pc_install_then_fail(Session& s, const nlohmann::json&) {
    // The install itself succeeds and wipes history, flags and selection at once. Undoing it
    // therefore takes more than putting the old project back.
    s.replace_project(Project::create("Installed"));
    return base::fail("went wrong");
}

TEST(SessionReplaceProject, AFailedChangingCommandBringsTheOldStateBack) {
    std::vector<CommandSpec> catalog = cmd::project_commands();
    // The final true marks the row as mutating, which is what makes the run restore the earlier
    // state on failure. The row is appended to the project commands so that rename and undo stay
    // available in the same session.
    catalog.push_back(CommandSpec{"test.installFails", "Install Fails", "Test", "", "{}",
                                  checks::always, pc_install_then_fail, true});
    Session s(Project::create("Old"), catalog);
    const auto a = pc_add(s, "A", geom::GeometryType::Point);
    s.selection.active_layer = a;
    ASSERT_TRUE(s.run("project.rename", json{{"name", "Kept"}}));
    // Edit counts and path are set directly, after the rename, to give the rollback values that
    // are not part of the project itself.
    s.project_state.work.edit_counts[a] = EditCounts{4, 0, 0};
    s.project_state.path = "/tmp/kept.ovra";

    EXPECT_EQ(pc_error(s.run("test.installFails", json::object())), "went wrong");
    EXPECT_EQ(s.project.name, "Kept");
    EXPECT_EQ(s.history.undo_stack.size(), 1u);
    EXPECT_TRUE(s.project_state.unsaved);
    EXPECT_EQ(s.selection.active_layer, std::optional<std::uint32_t>(a));
    EXPECT_EQ(s.project_state.path, std::optional<std::string>("/tmp/kept.ovra"));
    // The key is counted before it is read, since operator[] on a standard map would insert a
    // zeroed entry and hide a lost one.
    ASSERT_EQ(s.project_state.work.edit_counts.count(a), 1u);
    EXPECT_EQ(s.project_state.work.edit_counts[a].added, 4u);
    EXPECT_FALSE(s.parked_state);
    // The kept history still works.
    ASSERT_TRUE(s.run("edit.undo", json::object()));
    // Undo leads from "Kept" to "Old", so the restored step still holds the snapshot from before
    // the rename, untouched by the failed install.
    EXPECT_EQ(s.project.name, "Old");
}

TEST(SessionNameFromPath, NamesAfterTheTrimmedStem) {
    const std::string long_stem = pc_repeat("\xC3\xA9", 250);
    const std::string first_200 = pc_repeat("\xC3\xA9", 200);
    // Just the last extension goes, so "World.old.ovra" gives "World.old". A leading dot belongs
    // to the stem, a dot in a folder name doesn't count, and the stem is trimmed and cut to 200
    // characters. A stem that isn't valid UTF-8 is rejected as a whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/World.old.ovra", "World.old"},
        {"/data/.ovra", ".ovra"},
        {"plan.", "plan"},
        {"plan.json", "plan"},
        {"Trip", "Trip"},
        {"/data/  Trip \t.ovra", "Trip"},
        {"/a.b/c", "c"},
        {"/data/" + long_stem + ".ovra", first_200},
        // No usable stem: the name stays.
        {"/data/", "Keep"},
        {"", "Keep"},
        {"/data/..", "Keep"},
        {"/data/   .ovra", "Keep"},
        {"/data/bad\xFF.ovra", "Keep"},
    };
    for (const auto& [path, want] : cases) {
        Session s(Project::create("Keep"));
        // Returns nothing to check, so an unusable path shows only in the name still being "Keep".
        s.name_from_path(path);
        EXPECT_EQ(s.project.name, want) << path;
    }
}

}  // namespace project_cmd_test
}  // namespace orvella::engine
