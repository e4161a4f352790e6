// The skills subcommand as a new user runs it: the catalogue of a fresh
// settings folder, installing from an archive written by Python's zipfile,
// switching and removing, and the refusals that leave nothing installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_skills {

using namespace orvella;
using nlohmann::json;
namespace fs = std::filesystem;

// A user's settings for one test, kept in a temporary folder. Each run gets ORVELLA_CONFIG_DIR and
// HOME pointing into it, so runs on the same Home see each other's installs and switches, while
// two Homes share nothing. Neither subfolder is created here, and the first test needs that to
// show that listing makes no config folder.
struct Home {
    tests::TempDir root;
    fs::path config() const { return root.dir / "config"; }
    fs::path home() const { return root.dir / "home"; }
    tests::ProgramRan run(std::vector<std::string> args) const {
        return tests::run_cli(std::move(args), {{"ORVELLA_CONFIG_DIR", config().string()},
                                                {"HOME", home().string()}});
    }
};

void write_text(const fs::path& path, std::string_view text) {
    // An ofstream doesn't create missing folders: without this step the write would fail silently
    // and leave no file.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A zip archive of (name, text) members written by /usr/bin/python3.
void write_zip(const fs::path& path, const json& members) {
    // The members travel as JSON in the second argument, so quotes and newlines in a skill's text
    // need no escaping inside the Python source. writestr keeps a name such as ../x/SKILL.md,
    // which the refusal test depends on.
    const std::string script =
        "import json, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name, text in json.loads(sys.argv[2]):\n"
        "        z.writestr(name, text)\n";
    const auto ran = tests::run_command_line(data::ProgramCommand{
        "/usr/bin/python3", {"-c", script, path.string(), members.dump()}, {}});
    ASSERT_EQ(ran.code, 0) << ran.err;
}

std::string skill_text(std::string_view name) {
    // The front matter between the two --- lines holds the name and description, and the body
    // follows. The same name gives the same bytes, so a test can compare an installed file with a
    // second call.
    return "---\nname: " + std::string(name) + "\ndescription: The skill " + std::string(name) +
           ".\n---\n# " + std::string(name) + "\n\nDo " + std::string(name) + ".\n";
}

json listing(const Home& home) {
    const auto ran = home.run({"skills"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    // The whole of standard output must be one JSON value; a warning printed there would make the
    // parse throw and fail the test.
    return json::parse(ran.out);
}

TEST(SkillsCli, AFreshUserHasTheSixBuiltInSkillsOn) {
    Home home;
    const json list = listing(home);
    // Compared by position, so the order counts. AddSwitchAndRemove relies on it too: add-data is
    // entry 4, and the user's skills start at entry 6.
    const std::vector<std::string> names = {"thematic-map",  "explore-data", "print-layout",
                                            "geoprocessing", "add-data",     "share-web-map"};
    // Stops the test on a wrong size, because indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(list.size(), names.size()) << list.dump();
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(list[i]["name"], names[i]);
        EXPECT_EQ(list[i]["source"], "built-in");
        EXPECT_EQ(list[i]["on"], true);
        EXPECT_TRUE(list[i]["folder"].is_null());
        EXPECT_FALSE(list[i]["description"].get<std::string>().empty());
    }
    // The members print in the byte order of their keys.
    const auto ran = home.run({"skills", "list"});
    // The first quote in the output opens the first key, so the two positions agree when that key
    // is "description", which sorts before folder, name, on and source.
    EXPECT_EQ(ran.out.find("\"description\""), ran.out.find('"'));
    // Listing creates nothing.
    EXPECT_FALSE(fs::exists(home.config()));
}

TEST(SkillsCli, AddSwitchAndRemove) {
    Home home;
    const fs::path zip = home.root.dir / "two-skills.zip";
    // Each pair is an explicit array, since a braced list of pairs that start with a string would
    // become a JSON object.
    write_zip(zip, json::array({json::array({"a/SKILL.md", skill_text("a")}),
                                json::array({"b/SKILL.md", skill_text("b")})}));
    const auto added = home.run({"skills", "add", zip.string()});
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(json::parse(added.out), json::parse(R"({"added":["a","b"]})"));

    const json list = listing(home);
    // Six built-in skills and the two from the archive.
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[6]["name"], "a");
    EXPECT_EQ(list[6]["source"], "user");
    EXPECT_EQ(list[6]["folder"], (home.config() / "skills" / "a").string());
    EXPECT_EQ(list[7]["name"], "b");
    EXPECT_EQ(tests::TempDir::read(home.config() / "skills" / "b" / "SKILL.md"), skill_text("b"));

    const auto disabled = home.run({"skills", "disable", "add-data"});
    ASSERT_EQ(disabled.code, 0) << disabled.err;
    EXPECT_EQ(json::parse(disabled.out), json::parse(R"({"name":"add-data","on":false})"));
    // The switch is kept as a list of disabled names in skills.json, apart from the skills
    // themselves. The next listing, a new process, must read it back from there.
    const json state = json::parse(tests::TempDir::read(home.config() / "skills.json"));
    EXPECT_EQ(state["disabled"], json::array({"add-data"}));
    EXPECT_EQ(listing(home)[4]["on"], false);

    const auto removed = home.run({"skills", "remove", "a"});
    ASSERT_EQ(removed.code, 0) << removed.err;
    EXPECT_EQ(json::parse(removed.out), json::parse(R"({"removed":"a"})"));
    EXPECT_FALSE(fs::exists(home.config() / "skills" / "a"));

    const auto builtin = home.run({"skills", "remove", "add-data"});
    // A refusal leaves standard output empty, so a script that reads JSON from it doesn't mistake
    // the message for an answer.
    EXPECT_EQ(builtin.code, 1);
    EXPECT_EQ(builtin.out, "");
    EXPECT_EQ(
        builtin.err,
        "timbrelpro-gis-cli: 'add-data' isn't one of your skills (others can be switched off)\n");
}

TEST(SkillsCli, BadInputFailsAndInstallsNothing) {
    Home home;
    const fs::path parent = home.root.dir / "parent.zip";
    // The valid skill comes before the bad member, so the check for skills/ok at the end shows
    // that one refused member stops the whole archive.
    write_zip(parent, json::array({json::array({"ok/SKILL.md", skill_text("ok")}),
                                   json::array({"../x/SKILL.md", skill_text("x")})}));
    const fs::path big = home.root.dir / "big.zip";
    { std::ofstream out(big, std::ios::binary); }
    // Grows the empty file without writing its content. 17,000,000 bytes exceed 16 MB whether that
    // means 16,000,000 or 16,777,216. The file isn't a zip archive, so the expected message also
    // shows that the size is judged first.
    fs::resize_file(big, 17u * 1000u * 1000u);
    const fs::path upper = home.root.dir / "SKILL.md";
    write_text(upper, "---\nname: Add-Data\ndescription: d\n---\nbody\n");

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Two cases are less obvious: a 100-letter subcommand is echoed as its first 64 letters and an
    // ellipsis, and --yes after add doesn't count as the argument that add needs.
    const std::vector<Case> cases = {
        {{"skills", "add", parent.string()},
         "timbrelpro-gis-cli: ../x/SKILL.md: parent path is not allowed\n"},
        {{"skills", "add", big.string()},
         "timbrelpro-gis-cli: " + big.string() + ": larger than 16 MB\n"},
        {{"skills", "add", upper.string()},
         "timbrelpro-gis-cli: 'Add-Data': a skill's name is lower case letters, digits and "
         "hyphens\n"},
        {{"skills", "frobnicate"}, "timbrelpro-gis-cli: unknown skills subcommand 'frobnicate'\n"},
        {{"skills", std::string(100, 'v')},
         "timbrelpro-gis-cli: unknown skills subcommand '" + std::string(64, 'v') + "\u2026'\n"},
        {{"skills", "enable"}, "timbrelpro-gis-cli: skills enable needs an argument\n"},
        {{"skills", "add", "--yes"}, "timbrelpro-gis-cli: skills add needs an argument\n"},
        {{"skills", "enable", "nope"}, "timbrelpro-gis-cli: no skill 'nope'\n"},
    };
    for (const Case& c : cases) {
        const auto ran = home.run(c.args);
        EXPECT_EQ(ran.code, 1) << c.args.back();
        EXPECT_EQ(ran.out, "") << c.args.back();
        EXPECT_EQ(ran.err, c.err) << c.args.back();
    }
    EXPECT_FALSE(fs::exists(home.config() / "skills" / "ok"));
    // Not even the failed enable of an unknown skill may write the state file.
    EXPECT_FALSE(fs::exists(home.config() / "skills.json"));
    EXPECT_EQ(listing(home).size(), 6u);
}

TEST(SkillsCli, WarningsGoToStandardErrorBeforeTheListing) {
    Home home;
    write_text(home.config() / "skills" / "broken" / "SKILL.md", "no front matter\n");
    write_text(home.config() / "skills" / "fine" / "SKILL.md", skill_text("fine"));
    const auto ran = home.run({"skills"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // The exact match means one warning for the broken skill and none for the fine one, and the
    // run still exits 0. Both folders were put in place by hand, without skills add.
    EXPECT_EQ(ran.err,
              "timbrelpro-gis-cli: " + (home.config() / "skills" / "broken" / "SKILL.md").string() +
                  ": a skill starts with front matter between --- lines\n");
    const json list = json::parse(ran.out);
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[6]["name"], "fine");
}

}  // namespace cli_skills
