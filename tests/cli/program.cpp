// The program run as a user runs it: a child process with its standard output
// and standard error captured in files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "cli/cli.hpp"
#include "testing.hpp"

// Starts the built program with chosen arguments and a controlled environment, then checks its
// exit status, output and errors, mostly to the exact byte. The tests go through run_cli, which
// fills an Outcome from two capture files and removes them before it returns. Tests that need
// input files call program_data_folder first and remove that folder at the end; their expected
// counts, extents and error columns follow from the contents written there. The environment is
// declared by hand because POSIX leaves that to the program using it.
extern char** environ;

namespace {

// A status of -1 means that the program was never started, as a finished run gives 0 or more.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that can't be opened reads as an empty string, so a capture file that was never made
// looks like no output.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Outcome run_cli(const std::vector<std::string>& args,
                const std::vector<std::string>& extra_env = {}) {
    // The folder name joins the process id and the running test's name, so separate test processes
    // don't share captures. It needs a running test, since the name comes from
    // current_test_info(). Several runs in one test reuse the folder one after another, as each
    // run removes it at its end.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("orvella-cli-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    const auto out_path = dir / "out.txt";
    const auto err_path = dir / "err.txt";

    std::vector<std::string> argv_s{ORVELLA_CLI_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of argv_s, so argv_s must not change from here until the
    // program has been started. The list has to end with a null pointer.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    // The caller's own worldview and plugins folder are left out of the copy, or the results would
    // depend on the shell that started the tests.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.starts_with("ORVELLA_WORLDVIEW=")) continue;
        if (entry.starts_with("ORVELLA_PLUGINS_DIR=")) continue;
        env_s.push_back(entry);
    }
    // No plugin a user installed takes part in these runs.
    env_s.push_back("ORVELLA_PLUGINS_DIR=" + (dir / "plugins").string());
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors 1 and 2 are opened onto the files in the child, before the program starts, so
    // the test's own output isn't touched.
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome o;
    // Returns 0 on success and an error number otherwise, in which case nothing is waited for and
    // the status stays -1. The program is started by its path, without a search through PATH.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A normal exit gives its own code; an end by a signal gives 128 plus the signal's number,
        // so signal 9 reads as 137, as in a shell.
        o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    // Read after the wait, when the program has written everything, and before the folder is
    // removed.
    o.out = slurp(out_path);
    o.err = slurp(err_path);
    std::filesystem::remove_all(dir);
    return o;
}

TEST(Program, NoArgumentsPrintsExactlyTheUsageWithStatus2) {
    const Outcome o = run_cli({});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    // Shows that the program prints the linked text unchanged, but both sides would move together
    // if the text were edited. The size and digest below pin the text itself and need updating
    // with it.
    EXPECT_EQ(o.err, std::string(orvella::cli::usage_text()));
    // Counts bytes, not characters: the ellipsis in the usage takes three bytes in UTF-8.
    EXPECT_EQ(o.err.size(), 1389u);
    // The digest of the exact text, so no edit of the constant slips by.
    EXPECT_EQ(orvella::base::sha256_hex(o.err),
              "807c840a1387f1cc2f0e12c09c2271b410e7285178d63b07505996247c42f968");
    EXPECT_TRUE(o.err.starts_with("usage:\n  timbrelpro-gis-cli commands | tools\n"));
    EXPECT_TRUE(o.err.ends_with("(TimbrelPro: see the desktop README)\n"));
    EXPECT_NE(o.err.find("[--data F]\xE2\x80\xA6 --cmd 'id={json}'\xE2\x80\xA6"),
              std::string::npos);
}

TEST(Program, FailureMessagesAndStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // A bad worldview gives status 2 and is reported ahead of an unknown subcommand, as the
    // "bogus" case with "zh" shows. "auto" has to match exactly, so "AUTO" and " auto " are
    // refused. In "={}" the part before the first "=" is empty, so the unknown command has an
    // empty name.
    const std::vector<Case> cases = {
        {{"bogus"}, 1, "timbrelpro-gis-cli: unknown subcommand 'bogus'\n"},
        {{"Commands"}, 1, "timbrelpro-gis-cli: unknown subcommand 'Commands'\n"},
        {{"--no-plugins"}, 1, "timbrelpro-gis-cli: unknown subcommand '--no-plugins'\n"},
        {{"run", "--worldview", "AUTO"},
         2,
         "timbrelpro-gis-cli: --worldview AUTO: expected auto, default or china\n"},
        {{"run", "--worldview", " auto "},
         2,
         "timbrelpro-gis-cli: --worldview  auto : expected auto, default or china\n"},
        {{"run", "--worldview", ""},
         2,
         "timbrelpro-gis-cli: --worldview : expected auto, default or china\n"},
        {{"bogus", "--worldview", "zh"},
         2,
         "timbrelpro-gis-cli: --worldview zh: expected auto, default or china\n"},
        {{"run", "--cmd", "no.such"},
         1,
         "timbrelpro-gis-cli: no.such: unknown command 'no.such'\n"},
        {{"run", "--cmd", "={}"}, 1, "timbrelpro-gis-cli: : unknown command ''\n"},
    };
    for (const Case& c : cases) {
        // Adds the third argument where there is one, so the worldview cases can be told apart, as
        // in "run AUTO"; the cases with a single argument show just that.
        SCOPED_TRACE(c.args.front() + (c.args.size() > 2 ? " " + c.args[2] : std::string()));
        const Outcome o = run_cli(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(Program, BadCommandJsonIsRefusedBeforeRunning) {
    // In order: no JSON after the "=", a second value after the first, an object left open, and
    // arrays nested 200 and 128 deep. The last is one level over the 127 that are accepted.
    for (const std::string& value : std::vector<std::string>{
             "project.rename=", "project.rename={\"name\":\"A\"} {}", "project.rename={",
             "project.rename=" + std::string(200, '[') + std::string(200, ']'),
             "project.rename=" + std::string(128, '[') + std::string(128, ']')}) {
        SCOPED_TRACE(value);
        const Outcome o = run_cli({"run", "--cmd", value, "--cmd", "info.commands"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");  // the later command never ran
        // The reader's own wording isn't pinned, just the prefix, a mention of the line and the
        // final newline.
        EXPECT_TRUE(o.err.starts_with("timbrelpro-gis-cli: project.rename: bad JSON: ")) << o.err;
        EXPECT_NE(o.err.find("line"), std::string::npos) << o.err;
        EXPECT_TRUE(o.err.ends_with("\n"));
    }
}

// The nesting limit is the one every JSON reading of the program has: the
// outermost value and 126 levels inside it, so 128 nested arrays are refused.
TEST(Program, CommandJsonMayNest127Deep) {
    // The command is given an array where parameters would be an object, and still runs: the test
    // is about the depth alone, so other messages on standard error are allowed.
    const Outcome o =
        run_cli({"run", "--cmd", "info.commands=" + std::string(127, '[') + std::string(127, ']')});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("bad JSON"), std::string::npos) << o.err;
}

TEST(Program, NoPluginsAfterTheSubcommandWordIsAnOption) {
    // As the first argument the same word is taken for an unknown subcommand, which the failure
    // cases above cover.
    const Outcome o = run_cli({"run", "--no-plugins"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

TEST(Program, WorldviewValuesAccepted) {
    // Spaces around the value and upper case are accepted for the named worldviews, unlike for
    // "auto".
    for (const std::string v : {" China ", "DEFAULT", "cn", "chn", "auto", "default"}) {
        SCOPED_TRACE(v);
        const Outcome o = run_cli({"run", "--worldview", v});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
    // The option as the last argument means auto.
    EXPECT_EQ(run_cli({"run", "--worldview"}).status, 0);
}

TEST(Program, RunWithoutOptionsSucceedsSilently) {
    const Outcome o = run_cli({"run"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
}

TEST(Program, CommandsPrintsTheCataloguePretty) {
    const Outcome o = run_cli({"commands"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    ASSERT_TRUE(o.out.ends_with("\n"));
    const nlohmann::json parsed = nlohmann::json::parse(o.out);
    ASSERT_TRUE(parsed.is_array());
    EXPECT_FALSE(parsed.empty());
    // Parsing and printing again with an indent of 2 must give the same text. This pins the layout
    // and also the order of keys, because nlohmann::json keeps the keys of an object sorted.
    EXPECT_EQ(o.out, parsed.dump(2) + "\n");
    EXPECT_TRUE(o.out.starts_with("[\n  {\n    \""));
    bool listed = false;
    for (const auto& c : parsed) {
        // The key is looked for first, since reading a missing key of a constant object is
        // undefined.
        if (c.contains("id") && c["id"] == "info.commands") listed = true;
    }
    EXPECT_TRUE(listed);
}

TEST(Program, CommandResultsAndLoggedMessages) {
    // Only the first "=" splits; the parameter the command does not read is
    // reported through the log on standard error; the result goes to standard
    // output; white space after the JSON value is accepted.
    const Outcome o =
        run_cli({"run", "--cmd", "info.commands={\"a=b\": 1} \n\t", "--cmd", "info.commands"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "timbrelpro-gis-cli: info.commands ignores a=b (it reads no parameters)\n");
    // info.commands prints the same catalogue as the commands subcommand, so two runs of it give
    // that text twice, with nothing but the final newline of each between them.
    const std::string one = nlohmann::json::parse(run_cli({"commands"}).out).dump(2) + "\n";
    EXPECT_EQ(o.out, one + one);
}

TEST(Program, FailingSecondCommandKeepsFirstResultAndSkipsSave) {
    // Separate from the capture folder, which run_cli deletes before the check for the target can
    // be made.
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvella-cli-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto target = dir / "never.ovra";
    // A new program has nothing to undo, so edit.undo is a dependable failure in the middle. What
    // follows it, the third command and the save, must not happen.
    const Outcome o = run_cli({"run", "--cmd", "info.commands", "--cmd", "edit.undo", "--cmd",
                               "info.commands", "--save", target.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.starts_with("[\n")) << o.out;
    EXPECT_EQ(o.out, run_cli({"commands"}).out);  // printed once: the third never ran
    EXPECT_EQ(o.err, "timbrelpro-gis-cli: edit.undo: Undo: nothing to undo\n");
    EXPECT_FALSE(std::filesystem::exists(target));
    std::filesystem::remove_all(dir);
}

TEST(Program, DataInputsAreOpenedBeforeCommands) {
    // The data value may itself be "--cmd": it is opened as a file (and fails,
    // as there is no such data file), so no command runs.
    const Outcome o =
        run_cli({"run", "--cmd", "info.commands", "--data", "--cmd", "info.commands"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "timbrelpro-gis-cli: layer.addData: --cmd: unsupported file type: no extension in "
              "--cmd to tell its "
              "format\n");
    // The message starts with project.open, as the one above starts with layer.addData: a failing
    // input is reported under the command that opens it.
    const Outcome p = run_cli({"run", "--project", "a.OVRA", "--project", "b.geojson"});
    // Only the first --project is opened.
    EXPECT_EQ(p.err, "timbrelpro-gis-cli: project.open: a.OVRA: No such file or directory\n");
}

TEST(Program, LastCmdOrDataWithoutValueIsIgnored) {
    // An option that needs a value and comes last is dropped without a message, and the run still
    // succeeds.
    EXPECT_EQ(run_cli({"run", "--cmd"}).status, 0);
    EXPECT_EQ(run_cli({"run", "--data"}).status, 0);
    EXPECT_EQ(run_cli({"run", "--project"}).status, 0);
}

TEST(Program, PluginSubcommandListsAndAPluginOptionThatFailsRefuses) {
    // The run's own plugins folder does not exist: nothing is installed.
    const Outcome p = run_cli({"plugins"});
    EXPECT_EQ(p.status, 0) << p.err;
    const nlohmann::json listing = nlohmann::json::parse(p.out);
    EXPECT_EQ(listing.at("plugins"), nlohmann::json::array());
    EXPECT_TRUE(listing.at("folder").is_string()) << p.out;
    // The catalogue isn't printed either: a plugin that fails to load ends the run before the
    // listing.
    const Outcome l = run_cli({"commands", "--plugin", "/nonexistent/plugin"});
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.out, "");
    EXPECT_TRUE(l.err.starts_with("timbrelpro-gis-cli: /nonexistent/plugin: ")) << l.err;
    // A "--plugin" that is the last argument is ignored.
    EXPECT_EQ(run_cli({"run", "--plugin"}).status, 0);
}

}  // namespace

namespace {

// A folder with a small country file and a city table, as a user has them.
std::filesystem::path program_data_folder() {
    // The name depends on the process id alone, so tests in one process share this folder in turn.
    // Each caller removes it at its end, and a folder left by a failed assertion is simply written
    // over.
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvella-cli-data-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Two triangles, A over longitudes 0 to 1 and B over 2 to 3, both with latitudes 0 to 1. Tests
    // expect 2 features and the extent 0, 0, 3, 1 from them.
    std::ofstream(dir / "countries.geojson")
        << R"({"type":"FeatureCollection","features":[)"
           R"({"type":"Feature","properties":{"name":"A"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}},)"
           R"({"type":"Feature","properties":{"name":"B"},"geometry":{"type":"Polygon","coordinates":[[[2,0],[3,0],[3,1],[2,0]]]}}]})";
    std::ofstream(dir / "cities.csv")
        << "name,lon,lat\nOslo,10.75,59.91\nLima,-77.04,-12.05\nPerth,115.86,-31.95\n";
    std::ofstream(dir / "broken.geojson") << R"({"type":"FeatureCollection","features":[{)";
    std::ofstream(dir / "notes.xyz") << "not data";
    return dir;
}

}  // namespace

TEST(Program, AddDataAnswersEachLayerAndDataAddsSilently) {
    const auto dir = program_data_folder();
    const std::string countries = (dir / "countries.geojson").string();
    const std::string cities = (dir / "cities.csv").string();
    const Outcome o = run_cli({"run", "--cmd", "layer.addData={\"path\":\"" + countries + "\"}",
                               "--cmd", "layer.addData={\"path\":\"" + cities + "\"}"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Layers are numbered from 1 in the order they are added, across the commands of one run. The
    // feature counts are the two triangles and the three cities.
    EXPECT_EQ(
        o.out,
        "{\n  \"features\": 2,\n  \"layer\": 1\n}\n{\n  \"features\": 3,\n  \"layer\": 2\n}\n");
    EXPECT_EQ(o.err, "");

    // The same files as inputs: added without a word, then listed.
    const Outcome d =
        run_cli({"run", "--data", countries, "--data", cities, "--cmd", "layer.fields"});
    EXPECT_EQ(d.status, 0) << d.err;
    const auto fields = nlohmann::json::parse(d.out);
    // The layer added last becomes the active one, so layer.fields describes the three columns
    // name, lon and lat. The field at index 1 is lon, whose decimal values are read as Double.
    ASSERT_EQ(fields.size(), 3u);  // the active layer is the city table
    EXPECT_EQ(fields[0]["name"], "name");
    EXPECT_EQ(fields[1]["type"], "Double");
    std::filesystem::remove_all(dir);
}

TEST(Program, BadDataInputsFailWithOneLine) {
    const auto dir = program_data_folder();
    struct Case {
        std::string params;
        std::string error;
    };
    const std::string d = dir.string();
    // The folder itself is refused for its name, which has no extension, and notes.xyz for its
    // ending. A path that is a number counts as no path at all. The JSON is joined from raw
    // strings, so the folder's path has to be free of quotes and backslashes.
    const std::vector<Case> cases = {
        {R"({"path":")" + d + R"(/missing.geojson"})",
         d + "/missing.geojson: i/o: No such file or directory"},
        {R"({"path":")" + d + R"("})", d + ": unsupported file type: no extension in " +
                                           dir.filename().string() + " to tell its format"},
        {R"({"path":")" + d + R"(/notes.xyz"})", d + "/notes.xyz: unsupported file type: xyz"},
        {R"({"path":")" + d + R"(/broken.geojson"})",
         d + "/broken.geojson: GeoJSON: EOF while parsing an object at line 1 column 41"},
        {R"({"path":3})", "path is required"},
        {R"({"path":")" + d + R"(/countries.geojson","as":"picture"})",
         R"(unknown "as": "picture" ("scan"))"},
    };
    for (const auto& c : cases) {
        const Outcome o =
            run_cli({"run", "--cmd", "layer.addData=" + c.params, "--cmd", "info.commands"});
        EXPECT_EQ(o.status, 1) << c.params;
        EXPECT_EQ(o.out, "") << c.params;  // the later command never ran
        EXPECT_EQ(o.err, "timbrelpro-gis-cli: layer.addData: " + c.error + "\n") << c.params;
    }
    std::filesystem::remove_all(dir);
}

namespace {

// Hands the file's bytes to the shared reader. The result compares equal to a plain array only
// when it holds a size, so a picture without one fails the checks.
std::optional<std::array<std::uint32_t, 2>> png_size(const std::filesystem::path& p) {
    return orvella::tests::png_size(slurp(p));
}

}  // namespace

TEST(Program, RenderDrawsEachKindOfFileZoomedToItsData) {
    const auto dir = program_data_folder();
    const std::vector<std::string> inputs = {
        (dir / "countries.geojson").string(), (dir / "cities.csv").string(),
        std::string(ORVELLA_TEST_DATA) + "/topojson/world.topo.json"};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const auto out = dir / "map.png";
        // Removed before each input, so a picture left by the previous one can't pass for this
        // one's.
        std::filesystem::remove(out);
        const Outcome o = run_cli({"render", input, out.string()});
        ASSERT_EQ(o.status, 0) << o.err;
        // The export's own line comes last, after any notes of the reader.
        EXPECT_TRUE(o.err.ends_with("timbrelpro-gis-cli: Exported " + out.string() + "\n"))
            << o.err;
        const auto printed = nlohmann::json::parse(o.out);
        EXPECT_EQ(printed["path"], out.string());
        // The printed size must be that of the finished file on disk.
        EXPECT_EQ(printed["bytes"], std::filesystem::file_size(out));
        // 1600 by 900 is the size used when no size options are given, whatever the kind of input.
        EXPECT_EQ(png_size(out), (std::array<std::uint32_t, 2>{1600, 900}));
    }
    std::filesystem::remove_all(dir);
}

TEST(Program, RenderSizeOptionsAreBoundedAndBadNumbersMeanTheDefault) {
    const auto dir = program_data_folder();
    const std::string input = (dir / "countries.geojson").string();
    struct Case {
        std::vector<std::string> options;
        std::uint32_t width, height;
    };
    // A width of 10 is raised to 16 and a height of 20000 lowered to 8000, while "abc" falls back
    // to the default 1600. With --dpi 192 the 200 by 100 picture doubles to 400 by 200 pixels.
    const std::vector<Case> cases = {
        {{"--width", "800", "--height", "400"}, 800, 400},
        {{"--width", "10", "--height", "20000"}, 16, 8000},
        {{"--width", "abc", "--height", "300"}, 1600, 300},
        {{"--width", "200", "--height", "100", "--dpi", "192"}, 400, 200},
    };
    for (const Case& c : cases) {
        // Uses the values at places 1 and 3, so each case has to start with two options that have
        // values.
        SCOPED_TRACE(c.options[1] + " " + c.options[3]);
        const auto out = dir / "sized.png";
        std::vector<std::string> args = {"render", input, out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome o = run_cli(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(png_size(out), (std::array{c.width, c.height}));
    }
    std::filesystem::remove_all(dir);
}

TEST(Program, RenderAndInfoFailuresAreOneLineAndLeaveNoFile) {
    const auto dir = program_data_folder();
    const std::string d = dir.string();
    const std::string out = d + "/never.png";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A failure carries the name of the step it came from: layer.addData for reading the input,
    // map.basemap for the background, share.exportMap for writing. Missing arguments are reported
    // without such a name.
    const std::vector<Case> cases = {
        {{"render", d + "/countries.geojson"}, "render needs <input> <out.png>"},
        {{"info"}, "info needs a file"},
        {{"render", d + "/missing.geojson", out},
         "layer.addData: " + d + "/missing.geojson: i/o: No such file or directory"},
        {{"render", d + "/broken.geojson", out},
         "layer.addData: " + d +
             "/broken.geojson: GeoJSON: EOF while parsing an object at line 1 column 41"},
        {{"info", d + "/notes.xyz"},
         "layer.addData: " + d + "/notes.xyz: unsupported file type: xyz"},
        {{"render", d + "/countries.geojson", d + "/no/such/folder/map.png"},
         "share.exportMap: " + d + "/no/such/folder/map.png: No such file or directory"},
        {{"render", d + "/countries.geojson", out, "--basemap", "dark"},
         "map.basemap: unknown basemap 'dark'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Outcome o = run_cli(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "timbrelpro-gis-cli: " + c.err + "\n");
        // Checked after each case, so a failing render may not leave a picture at the shared
        // target, even when the input was good and the basemap was the problem.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Nothing half-written beside the unwritable target either.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    std::filesystem::remove_all(dir);
}

TEST(Program, InfoPrintsTheProjectOfOneFile) {
    const auto dir = program_data_folder();
    const Outcome o = run_cli({"info", (dir / "countries.geojson").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto info = nlohmann::json::parse(o.out);
    // With no project opened, the file is put into a new one named "Untitled", and the layer takes
    // the file's name without its extension.
    EXPECT_EQ(info["name"], "Untitled");
    ASSERT_EQ(info["layers"].size(), 1u);
    EXPECT_EQ(info["layers"][0]["name"], "countries");
    EXPECT_EQ(info["layers"][0]["features"], 2);
    // West, south, east and north: A starts at longitude 0, B ends at 3, and both reach latitude
    // 1. Whole and decimal numbers compare by value, so 3 equals 3.0.
    EXPECT_EQ(info["layers"][0]["extent"], nlohmann::json::parse("[0, 0, 3, 1]"));
    std::filesystem::remove_all(dir);
}

TEST(Program, SampleProjectPerWorldview) {
    struct Case {
        std::string worldview;
        int countries;
    };
    // The worldview changes the number of country features in the sample, 177 against 173; the
    // other expectations are the same for both.
    for (const Case& c : std::vector<Case>{{"default", 177}, {"china", 173}}) {
        const Outcome o =
            run_cli({"run", "--sample", "--worldview", c.worldview, "--cmd", "info.project"});
        ASSERT_EQ(o.status, 0) << o.err;
        const auto info = nlohmann::json::parse(o.out);
        EXPECT_EQ(info["name"], "World Atlas");
        EXPECT_EQ(info["maps"], nlohmann::json::parse(R"(["World"])"));
        EXPECT_EQ(info["basemap"], "ocean");
        // Compared with a small tolerance because the centre is a decimal number that may not come
        // back exact.
        EXPECT_NEAR(info["center"]["lon"].get<double>(), 10.0, 1e-9);
        EXPECT_NEAR(info["center"]["lat"].get<double>(), 18.0, 1e-9);
        EXPECT_EQ(info["activeLayer"]["name"], "Countries");
        // An assertion, since the checks below read index 3 and would go past the end of a shorter
        // list.
        ASSERT_EQ(info["layers"].size(), 4u);
        std::vector<std::string> names;
        for (const auto& layer : info["layers"]) names.push_back(layer["name"]);
        // Drawing order: points on top, then lines, then polygons.
        EXPECT_EQ(names, (std::vector<std::string>{"Cities", "Rivers", "Lakes", "Countries"}));
        EXPECT_EQ(info["layers"][3]["features"], c.countries);
        EXPECT_EQ(info["layers"][3]["renderer"], "Graduated Colors");
        EXPECT_EQ(info["layers"][3]["label"], "name");
    }
}

TEST(Program, SampleExportedAtTheExportSize) {
    const auto dir = program_data_folder();
    const auto out = dir / "world.png";
    const Outcome o = run_cli(
        {"run", "--sample", "--cmd", "share.exportMap={\"path\":\"" + out.string() + "\"}"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "timbrelpro-gis-cli: Exported " + out.string() + "\n");
    // The export command has its own default of 1200 by 720, different from the 1600 by 900 of the
    // render subcommand.
    EXPECT_EQ(png_size(out), (std::array<std::uint32_t, 2>{1200, 720}));
    std::filesystem::remove_all(dir);
}
