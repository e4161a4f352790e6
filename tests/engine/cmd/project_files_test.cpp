// Opening and saving projects through the session: the project path, the
// unsaved flag and the history as each command leaves them, the file name
// rules, packages, failures that change nothing and addresses saved without
// their secrets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/zip/zip.hpp"
#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace project_files_test {

namespace fs = std::filesystem;
using nlohmann::json;

std::string pf_error(const CommandResult& r) {
    return r ? std::string("<ok>") : r.error();
}

bool pf_logged(const Session& s, std::string_view text) {
    for (const auto& e : s.log.entries) {
        if (e.text == text) return true;
    }
    return false;
}

class ProjectFiles : public ::testing::Test {
  protected:
    std::string at(std::string_view name) const { return tmp.at(name); }
    tests::TempDir tmp;
    const fs::path& dir = tmp.dir;
};

TEST_F(ProjectFiles, SaveThenOpenFollowsThePathFlagAndHistoryRules) {
    Session s(Project::create("Trip plan"));
    ASSERT_TRUE(s.run("project.rename", json{{"name", "Atlas"}}));
    ASSERT_TRUE(s.project_state.unsaved);
    ASSERT_EQ(s.history.undo_stack.size(), 1u);

    // A path without an extension gets ".ovra"; the name stays.
    const auto saved = s.run("project.save", json{{"path", at("x")}});
    ASSERT_TRUE(saved) << pf_error(saved);
    EXPECT_EQ(*saved, (json{{"path", at("x.ovra")}, {"stripped", 0}}));
    EXPECT_TRUE(fs::exists(at("x.ovra")));
    EXPECT_EQ(s.project.name, "Atlas");
    EXPECT_FALSE(s.project_state.unsaved);
    EXPECT_EQ(s.project_state.path, at("x.ovra"));
    EXPECT_EQ(s.history.undo_stack.size(), 1u);  // saving keeps the history
    EXPECT_TRUE(pf_logged(s, "Saved " + at("x.ovra")));

    // Saving again without a path writes the remembered file.
    ASSERT_TRUE(s.run("project.rename", json{{"name", "Atlas 2"}}));
    ASSERT_TRUE(s.run("project.save", json::object()));
    EXPECT_NE(tests::TempDir::read(at("x.ovra")).find("Atlas 2"), std::string::npos);

    // Opening names the project after the file and forgets the history.
    Session t(Project::create("Other"));
    const auto opened = t.run("project.open", json{{"path", at("x.ovra")}});
    ASSERT_TRUE(opened) << pf_error(opened);
    EXPECT_TRUE(opened->is_null());
    EXPECT_EQ(t.project.name, "x");
    EXPECT_EQ(t.project_state.path, at("x.ovra"));
    EXPECT_FALSE(t.project_state.unsaved);
    EXPECT_TRUE(t.history.undo_stack.empty());
    EXPECT_TRUE(pf_logged(t, "Opened x"));
    EXPECT_EQ(t.project.maps.size(), s.project.maps.size());
}

TEST_F(ProjectFiles, FileNameRulesOfSaveAs) {
    struct Case {
        const char* path;
        const char* written;
        const char* name;
    };
    const Case cases[] = {
        {"Trip", "Trip.ovra", "Trip"},
        {"plan.", "plan.", "plan"},
        {"plan.json", "plan.json", "plan"},
        {"World.old.ovra", "World.old.ovra", "World.old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Session s(Project::create("Before"));
        const auto r = s.run("project.saveAs", json{{"path", at(c.path)}});
        ASSERT_TRUE(r) << pf_error(r);
        EXPECT_EQ((*r)["path"], at(c.written));
        EXPECT_TRUE(fs::exists(at(c.written)));
        EXPECT_EQ(s.project.name, c.name);
        EXPECT_FALSE(s.project_state.unsaved);
        EXPECT_TRUE(s.history.undo_stack.empty());  // renaming by Save As takes no undo step
    }
    // A project file named plan.json opens by its content and saves back there.
    Session s(Project::create("P"));
    ASSERT_TRUE(s.run("project.open", json{{"path", at("plan.json")}}));
    EXPECT_EQ(s.project.name, "plan");
    ASSERT_TRUE(s.run("project.save", json::object()));
    EXPECT_EQ(s.project_state.path, at("plan.json"));
}

TEST_F(ProjectFiles, FailuresChangeNothing) {
    Session s(Project::create("Kept"));
    ASSERT_TRUE(s.run("project.saveAs", json{{"path", at("kept.ovra")}}));
    ASSERT_TRUE(s.run("project.rename", json{{"name", "Renamed"}}));
    const std::string before = tests::TempDir::read(at("kept.ovra"));

    // A folder that cannot exist: a file stands where it should be.
    tmp.put("file", "x");
    const auto bad = s.run("project.saveAs", json{{"path", at("file/Trip")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("could not save " + at("file/Trip.ovra") + ": ", 0), 0u)
        << bad.error();
    EXPECT_EQ(s.project.name, "Renamed");
    EXPECT_TRUE(s.project_state.unsaved);
    EXPECT_EQ(s.project_state.path, at("kept.ovra"));

    // A folder standing at the target: the write fails and the folder stays.
    fs::create_directories(dir / "taken.ovra");
    EXPECT_FALSE(s.run("project.save", json{{"path", at("taken.ovra")}}));
    EXPECT_TRUE(fs::is_directory(dir / "taken.ovra"));
    EXPECT_EQ(tests::TempDir::read(at("kept.ovra")), before);
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_NE(entry.path().extension(), ".tmp")
            << "a temporary file was left: " << entry.path();
    }

    // Opening what is no project leaves the session as it was.
    tmp.put("trip.ovrapkg.bak", "PK\x05\x06");
    const std::size_t undo = s.history.undo_stack.size();
    const auto not_project = s.run("project.open", json{{"path", at("trip.ovrapkg.bak")}});
    ASSERT_FALSE(not_project);
    EXPECT_EQ(not_project.error().rfind("not an Orvella project: ", 0), 0u) << not_project.error();
    EXPECT_EQ(pf_error(s.run("project.open", json{{"path", at("missing.ovra")}}))
                  .rfind(at("missing.ovra") + ": ", 0),
              0u);
    EXPECT_EQ(s.project.name, "Renamed");
    EXPECT_EQ(s.project_state.path, at("kept.ovra"));
    EXPECT_EQ(s.history.undo_stack.size(), undo);
    EXPECT_TRUE(s.project_state.unsaved);

    EXPECT_EQ(pf_error(s.run("project.open", json::object())), "path is required");
    EXPECT_EQ(pf_error(s.run("project.saveAs", json{{"path", 5}})), "path is required");
    EXPECT_EQ(pf_error(s.run("project.openText", json::object())), "text is required");
}

TEST_F(ProjectFiles, TextAndPackagesOpenWithoutAPath) {
    Session s(Project::create("Source"));
    std::string text;
    ASSERT_TRUE(s.project.serialize(text));

    Session t(Project::create("T"));
    ASSERT_TRUE(
        t.run("project.openText", json{{"text", text}, {"fileName", "dir/Field trip.ovra"}}));
    EXPECT_EQ(t.project.name, "Field trip");
    EXPECT_FALSE(t.project_state.path);
    EXPECT_EQ(pf_error(t.run("project.save", json::object())),
              "this project hasn't been saved yet; use Save As");
    ASSERT_TRUE(t.run("project.openText", json{{"text", text}}));
    EXPECT_EQ(t.project.name, "Source");

    // A package is told by its extension alone, letters in any case.
    const std::string doc = text;
    auto zip = data::zip::write_archive(
        {data::zip::ZipMember{"README.txt", {'h', 'i'}},
         data::zip::ZipMember{"maps/Trip.OVRA",
                              std::vector<std::uint8_t>(doc.begin(), doc.end())}});
    ASSERT_TRUE(zip);
    tmp.put("Trip.OVRAPKG",
            std::string_view(reinterpret_cast<const char*>(zip->data()), zip->size()));
    t.project_state.path = "somewhere.ovra";
    const auto opened = t.run("project.open", json{{"path", at("Trip.OVRAPKG")}});
    ASSERT_TRUE(opened) << pf_error(opened);
    EXPECT_EQ(t.project.name, "Source");  // a package keeps the saved name
    EXPECT_FALSE(t.project_state.path);
    EXPECT_EQ(pf_error(t.run("project.save", json::object())),
              "this project hasn't been saved yet; use Save As");
}

TEST_F(ProjectFiles, SavingAsAPackageWritesOneThatOpens) {
    Session s(Project::create("Atlas"));
    ASSERT_TRUE(s.run("project.sample", json::object()));
    map::TileLayer tiles;
    tiles.name = "Base";
    tiles.url = "https://ann:pw@tiles.example.com/{z}/{x}/{y}.png";
    s.map_mut().first.tiles.push_back(tiles);
    const auto saved = s.run("project.saveAs", json{{"path", at("trip.ovrapkg")}});
    ASSERT_TRUE(saved) << pf_error(saved);
    EXPECT_EQ((*saved)["stripped"], 1);
    EXPECT_EQ(tests::TempDir::read(at("trip.ovrapkg")).rfind("PK", 0), 0u);
    EXPECT_EQ(s.project_state.path, at("trip.ovrapkg"));

    Session t(Project::create("T"));
    const auto opened = t.run("project.open", json{{"path", at("trip.ovrapkg")}});
    ASSERT_TRUE(opened) << pf_error(opened);
    EXPECT_EQ(t.project.name, "trip");
    ASSERT_EQ(t.map().layers.size(), s.map().layers.size());
    for (std::size_t i = 0; i < s.map().layers.size(); ++i) {
        EXPECT_EQ(t.map().layers[i].name, s.map().layers[i].name);
        EXPECT_EQ(t.map().layers[i].dataset.feature_count(),
                  s.map().layers[i].dataset.feature_count());
    }
    EXPECT_FALSE(t.project_state.path);
}

TEST_F(ProjectFiles, SecretsStayOutOfTheFileAndComeBackOnlyForThatFile) {
    const std::string full =
        "https://ann:pw@tiles.example.com/{z}/{x}/{y}.png?token=abc&style=dark";
    Session s(Project::create("Secrets"));
    map::TileLayer tiles;
    tiles.name = "Base";
    tiles.url = full;
    s.map_mut().first.tiles.push_back(tiles);

    const auto saved = s.run("project.saveAs", json{{"path", at("secret.ovra")}});
    ASSERT_TRUE(saved) << pf_error(saved);
    EXPECT_EQ((*saved)["stripped"], 1);
    EXPECT_TRUE(pf_logged(
        s,
        "1 layer address(es) were saved without their keys, tokens or passwords: after Orvella "
        "closes, add those layers again to give them"));
    EXPECT_EQ(s.map().tiles[0].url, full);  // the project keeps its secret
    const std::string file = tests::TempDir::read(at("secret.ovra"));
    EXPECT_EQ(file.find("pw@"), std::string::npos);
    EXPECT_EQ(file.find("abc"), std::string::npos);
    EXPECT_NE(file.find("style=dark"), std::string::npos);

    Session opened(Project::create("O"));
    ASSERT_TRUE(opened.run("project.open", json{{"path", at("secret.ovra")}}));
    EXPECT_EQ(opened.map().tiles[0].url, full);

    // Package contents never get secrets back.
    Session pkg(Project::create("P"));
    ASSERT_TRUE(pkg.run("project.openText", json{{"text", file}, {"package", "yes"}}));
    EXPECT_NE(pkg.map().tiles[0].url, full);
    ASSERT_TRUE(pkg.run("project.openText", json{{"text", file}}));
    EXPECT_EQ(pkg.map().tiles[0].url, full);

    // One byte more and the file is read as it stands.
    tmp.put("changed.ovra", file + " ");
    ASSERT_TRUE(pkg.run("project.open", json{{"path", at("changed.ovra")}}));
    EXPECT_NE(pkg.map().tiles[0].url, full);
}

}  // namespace project_files_test
}  // namespace orvella::engine
