// Connected folders and the catalogue list of the project's items, run
// through the session.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace items_folders_test {

using nlohmann::json;
namespace eng = orvella::engine;

// A connectable folder and its path text.
struct TempFolder {
    // The tests need the directory to last as long as this object and to vanish with it.
    // ConnectionsListsEveryItemKind uses that to get a connected path that no longer exists.
    orvella::tests::TempDir made;
    std::string text() const { return made.dir.string(); }
};

// Gives the error text, or "<ok>" when the command succeeded. A command that wrongly succeeds then
// shows up as a text that lacks the expected message, and the error of a successful result is
// never read.
std::string error_of(eng::Session& s, std::string_view cmd, const json& params) {
    auto r = s.run(cmd, params);
    return r ? std::string("<ok>") : r.error();
}

// The reply of project.addFolder is the whole folder list after the change, so the test compares
// it with a full object both times and then checks the project itself.
TEST(ItemsFolders, AddTrimsKeepsOneEntryAndUndoes) {
    TempFolder dir;
    eng::Session s(eng::Project::create("P"));
    // Two spaces in front and a tab behind: both must be gone from the reply and from the stored
    // path.
    auto r = s.run("project.addFolder", json{{"path", "  " + dir.text() + "\t"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"folders", json::array({dir.text()})}}));
    // The same folder again, written without spaces: still one entry.
    r = s.run("project.addFolder", json{{"path", dir.text()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"folders", json::array({dir.text()})}}));
    EXPECT_EQ(s.project.folders, std::vector<std::string>{dir.text()});
    // Two undos must succeed because each run of the command leaves a step, even the second one,
    // which left the list as it was.
    ASSERT_TRUE(s.undo());
    ASSERT_TRUE(s.undo());
    EXPECT_TRUE(s.project.folders.empty());
}

// A path that is absent, of the wrong type or blank gets one message. A path that is given but
// names no folder gets another, which quotes the path.
TEST(ItemsFolders, AddRefusals) {
    TempFolder dir;
    const std::string file = dir.made.put("data.csv", "a,b\n").string();
    // Never created, so the two "isn't a folder" cases differ: one path exists as a plain file,
    // the other doesn't exist at all.
    const std::string missing = (dir.made.dir / "gone").string();
    struct Case {
        json params;
        std::string error;
    };
    const Case cases[] = {
        {json::object(), "path is required"},
        {json{{"path", 5}}, "path is required"},
        {json{{"path", "   "}}, "path is required"},
        {json{{"path", file}}, file + " isn't a folder"},
        {json{{"path", " " + missing}}, missing + " isn't a folder"},
    };
    eng::Session s(eng::Project::create("P"));
    // One session serves all cases, so the list is checked after each of them and not just at the
    // end. The message is searched for inside the error, which may hold more text around it.
    for (const auto& c : cases) {
        const std::string e = error_of(s, "project.addFolder", c.params);
        EXPECT_NE(e.find(c.error), std::string::npos) << c.params.dump() << " gave " << e;
        EXPECT_TRUE(s.project.folders.empty());
    }
}

// Removal compares the path as sent with the stored text, unlike adding, which trims first. A
// caller has to send back the path as the project lists it.
TEST(ItemsFolders, RemoveMatchesExactly) {
    TempFolder dir;
    eng::Session s(eng::Project::create("P"));
    ASSERT_TRUE(s.run("project.addFolder", json{{"path", dir.text()}}));
    std::string other_case = dir.text();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold when the path has bytes outside ASCII.
    for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(error_of(s, "project.removeFolder", json{{"path", other_case}})
                  .find(other_case + " isn't connected"),
              std::string::npos);
    // The path is not trimmed.
    EXPECT_NE(error_of(s, "project.removeFolder", json{{"path", dir.text() + " "}})
                  .find("isn't connected"),
              std::string::npos);
    EXPECT_NE(error_of(s, "project.removeFolder", json::object()).find("path is required"),
              std::string::npos);
    // The three refused calls must have left the folder connected, or the removal below would
    // prove nothing.
    ASSERT_EQ(s.project.folders.size(), 1u);
    auto r = s.run("project.removeFolder", json{{"path", dir.text()}});
    ASSERT_TRUE(r) << r.error();
    // Removing replies with null, not with the remaining folders as adding does.
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(s.project.folders.empty());
}

TEST(ItemsFolders, ConnectionsListsEveryItemKind) {
    eng::Session s(eng::Project::create("P"));
    auto r = s.run("project.connections", json::object());
    ASSERT_TRUE(r) << r.error();
    // A named empty array, because a default json value is null and would not equal the empty
    // lists in the reply. A new project has just its map called "Map", so the other six lists are
    // empty.
    const json empty = json::array();
    EXPECT_EQ(*r, (json{{"folders", empty},
                        {"maps", json::array({"Map"})},
                        {"layouts", empty},
                        {"tables", empty},
                        {"styles", empty},
                        {"ramps", empty},
                        {"tasks", empty}}));

    // A folder that vanished after it was connected stays, unavailable.
    std::string gone;
    {
        // The inner block matters: the folder must exist while it is added, since a missing one is
        // refused, and must be gone before the list is read.
        TempFolder dir;
        gone = dir.text();
        ASSERT_TRUE(s.run("project.addFolder", json{{"path", gone}}));
    }
    TempFolder here;
    ASSERT_TRUE(s.run("project.addFolder", json{{"path", here.text()}}));
    // Items are put straight into the project, so the listing is tested without depending on the
    // commands that would make them.
    s.project.maps.push_back(orvella::map::Map::create("Second"));
    eng::StyleItem style;
    style.name = "Roads";
    s.project.styles.push_back(style);
    eng::Task task;
    task.name = "Clean";
    s.project.tasks.push_back(task);
    eng::Layout layout;
    layout.name = "Poster";
    s.project.layouts.push_back(layout);
    s.project.ramps.push_back(
        *orvella::map::Ramp::create("Sea", orvella::map::RampKind::Sequential,
                                    {{std::nullopt, orvella::map::Color::rgb(0, 0, 0)},
                                     {std::nullopt, orvella::map::Color::rgb(9, 9, 9)}}));
    // The list shows the name of the dataset, "Sites", and not the number stored beside it.
    s.project.tables.push_back(eng::StandaloneTable{
        1, orvella::data::Dataset("Sites", orvella::geom::GeometryType::None, {})});

    // Taken after both folders were added, since those runs leave undo steps of their own. What is
    // compared below is the effect of the listing alone.
    const std::size_t undo_depth = s.history.undo_stack.size();
    r = s.run("project.connections", json::object());
    ASSERT_TRUE(r) << r.error();
    // Folders come in the order they were connected. Whether one is available is found out at
    // listing time: the first was there when it was added and is reported as false now.
    EXPECT_EQ((*r)["folders"], (json::array({json{{"available", false}, {"path", gone}},
                                             json{{"available", true}, {"path", here.text()}}})));
    EXPECT_EQ((*r)["maps"], (json::array({"Map", "Second"})));
    EXPECT_EQ((*r)["layouts"], (json::array({"Poster"})));
    EXPECT_EQ((*r)["tables"], (json::array({"Sites"})));
    EXPECT_EQ((*r)["styles"], (json::array({"Roads"})));
    EXPECT_EQ((*r)["ramps"], (json::array({"Sea"})));
    EXPECT_EQ((*r)["tasks"], (json::array({"Clean"})));
    // Listing changes nothing.
    EXPECT_EQ(s.history.undo_stack.size(), undo_depth);
}

}  // namespace items_folders_test
