/*
 * Runs real /bin/sh children through ProgramRunner and checks their exit status, captured output
 * and the limits on time, output and workspace size, then checks the file helpers around it:
 * program lookup, cache folders, fingerprints, pruning and key texts. A script that must be killed
 * first writes its group id to a file, which the test reads back after run returns to see that the
 * group is gone. Files live in temporary folders, and ages are set with utimensat instead of being
 * waited for. Environment variables and the working folder belong to the whole process, so tests
 * that change them do so through scoped objects.
 */
#include "data/external/runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "base/app_dir.hpp"
#include "data/external/runner_internal.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::runner_test {

namespace fs = std::filesystem;
using data::ProgramCommand;
using data::ProgramRunner;
using data::RunOptions;
using data::RunWorkspace;
using data::runner_detail::measure_workspace;
using data::runner_detail::WorkspaceState;

// The script travels as one argument after -c, so quoting, redirects and background jobs are the
// shell's work and not the runner's.
ProgramCommand shell(std::string script) {
    return ProgramCommand{"/bin/sh", {"-c", std::move(script)}, {}};
}

RunOptions options(std::uint64_t seconds, std::optional<RunWorkspace> workspace = std::nullopt) {
    RunOptions o;
    o.limit_seconds = seconds;
    // This name appears in the expected error texts, such as "Tool ran for more than 0 minutes".
    // Fields not set here keep their defaults; a test that depends on output_cap sets it itself.
    o.display_name = "Tool";
    o.workspace = std::move(workspace);
    return o;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The process group id a script wrote as its first act ("echo $$ > file").
pid_t written_pgid(const fs::path& file) {
    std::ifstream in(file);
    // With a missing or empty file the read fails and -1 stays, which runner_group_gone refuses.
    long id = -1;
    in >> id;
    return static_cast<pid_t>(id);
}

// Killed processes are reaped by whoever adopted them a moment later; wait
// (bounded) until nothing of the group is left.
bool runner_group_gone(pid_t pgid) {
    // Negating 0 would address the test's own group, and negating -1 would ask about process 1.
    // Refusing both makes a script that never wrote its id fail the test.
    if (pgid <= 0) return false;
    // 500 rounds of 10 ms bound the wait at about five seconds.
    for (int i = 0; i < 500; ++i) {
        // Signal 0 sends nothing and only asks whether the group exists. A dead but unreaped
        // process still counts as a member, so an early success does not mean that something runs.
        // ESRCH alone means an empty group; EPERM, for one, would mean that a process is still
        // there.
        if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Without the flag utimensat follows a link and changes the age of its target; with it the link
// itself is aged.
void set_age(const fs::path& path, std::int64_t seconds_ago, bool the_link_itself = false) {
    const timespec times[2] = {{std::time(nullptr) - seconds_ago, 0},
                               {std::time(nullptr) - seconds_ago, 0}};
    // An ASSERT in a helper leaves only the helper: the calling test is marked as failed but goes
    // on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, the_link_itself ? AT_SYMLINK_NOFOLLOW : 0),
              0)
        << path;
}

std::int64_t mtime_of(const fs::path& path) {
    struct stat st {};
    // EXPECT is used because ASSERT needs a void function. lstat reads a link's own time, and the
    // zeroed struct makes a failed call return 0.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

// The mode is set by chmod after the file is written, because creation is subject to the umask and
// ofstream gives no execute permission.
void make_program(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ::chmod(path.c_str(), mode);
}

TEST(ProgramRunner, NonZeroExitIsNoError) {
    // A program that fails by its own account is still a completed run: the value holds its code
    // and both streams, and the error side is left for failures of the run itself.
    auto out = ProgramRunner::run(shell("printf 'a'; printf 'b' >&2; exit 3"), options(30));
    ASSERT_TRUE(out.has_value()) << out.error().to_text();
    EXPECT_EQ(out->exit_code, 3);
    EXPECT_FALSE(out->signal);
    EXPECT_EQ(text_of(out->out), "a");
    EXPECT_EQ(text_of(out->err), "b");
    EXPECT_EQ(data::exit_status_text(*out), "exit code: 3");
}

TEST(ProgramRunner, SignalIsReportedInTheSystemsWords) {
    auto out = ProgramRunner::run(shell("kill -TERM $$"), options(30));
    ASSERT_TRUE(out.has_value());
    // The code follows the shell convention of 128 plus the signal number, here 128 + 15 = 143.
    // The signal is kept separately as well, and the status text is built from it and not from
    // 143.
    EXPECT_EQ(out->exit_code, 128 + SIGTERM);
    EXPECT_EQ(out->signal, SIGTERM);
    EXPECT_EQ(data::exit_status_text(*out), "signal 15 (Terminated)");
}

TEST(ProgramRunner, StartFailureIsTheSystemsError) {
    tests::TempDir dir;
    // A program that cannot be started must give the system's ENOENT, not an exit code that the
    // caller could take for the program's own.
    auto out = ProgramRunner::run(ProgramCommand{dir.dir / "missing", {}, {}}, options(30));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), data::DataError::Kind::Io);
    EXPECT_EQ(out.error().code(), std::error_code(ENOENT, std::system_category()));
}

TEST(ProgramRunner, TimeOutKillsTheWholeGroup) {
    tests::TempDir dir;
    const fs::path pid_file = dir.dir / "pid";
    // The background sleep is a second process in the group. Killing only the shell would leave it
    // running, and the check on the group would then fail.
    auto out = ProgramRunner::run(
        shell("echo $$ > '" + pid_file.string() + "'; sleep 100 & sleep 100"), options(1));
    ASSERT_FALSE(out.has_value());
    // The limit is shown in whole minutes, so 1 second gives 1 / 60 = 0.
    EXPECT_EQ(out.error().to_text(), "i/o: Tool ran for more than 0 minutes");
    EXPECT_TRUE(runner_group_gone(written_pgid(pid_file)));
}

TEST(ProgramRunner, TimeOutTextGivesWholeMinutes) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {59, "GDAL ran for more than 0 minutes"},
        {60, "GDAL ran for more than 1 minutes"},
        {119, "GDAL ran for more than 1 minutes"},
        {1800, "GDAL ran for more than 30 minutes"},
    };
    // Integer division rounds down: 59 gives 0, 119 still gives 1, and 1800 gives 30.
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(data::runner_detail::timeout_text("GDAL", seconds), text);
}

TEST(ProgramRunner, OutputPastTheCapStopsTheRun) {
    struct Case {
        const char* redirect;
        const char* text;
    };
    const Case cases[] = {
        {"", "i/o: Tool wrote more than 65536 bytes to its standard output; it was stopped"},
        {" >&2", "i/o: Tool wrote more than 65536 bytes to its standard error; it was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirect);
        tests::TempDir dir;
        const fs::path pid_file = dir.dir / "pid";
        // The time limit lies far above what yes needs to write 65536 bytes, so the cap ends the
        // run and the error names the stream.
        RunOptions o = options(60);
        o.output_cap = 65536;
        // exec replaces the shell with yes under the same process id, so the id written before it
        // remains valid for the group check.
        auto out = ProgramRunner::run(
            shell("echo $$ > '" + pid_file.string() + "'; exec yes" + c.redirect), o);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().to_text(), c.text);
        EXPECT_TRUE(runner_group_gone(written_pgid(pid_file)));
    }
}

TEST(ProgramRunner, OutputExactlyAtTheCapIsKept) {
    RunOptions o = options(60);
    o.output_cap = 65536;
    // The cap holds for each stream on its own: 65536 bytes on both make 131072 together and are
    // still accepted. Only a byte beyond the cap is an error.
    auto out = ProgramRunner::run(shell("head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2"), o);
    ASSERT_TRUE(out.has_value()) << out.error().to_text();
    EXPECT_EQ(out->out.size(), 65536u);
    EXPECT_EQ(out->err.size(), 65536u);
}

TEST(ProgramRunner, DrainsLargeStandardOutputAndErrorTogether) {
    // Each part is larger than a usual pipe buffer, so the script blocks until someone reads. A
    // runner that read standard output to its end before turning to standard error would wait
    // forever on the first part; both must be drained together.
    auto out = ProgramRunner::run(shell("head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; "
                                        "head -c 1048576 /dev/zero >&2"),
                                  options(60));
    ASSERT_TRUE(out.has_value()) << out.error().to_text();
    EXPECT_EQ(out->out.size(), 1048576u);
    EXPECT_EQ(out->err.size(), 2u * 1048576u);
}

TEST(ProgramRunner, WorkspaceIsTheChildsTemporaryFolder) {
    tests::TempDir dir;
    const fs::path ws = dir.dir / "ws";
    fs::create_directory(ws);
    ProgramCommand command = shell("echo \"$CPL_TMPDIR|$TMPDIR|$TMP|$TEMP|$OWN\"");
    // TMPDIR is set here on purpose to show that the workspace wins over the command's own value,
    // while unrelated variables such as OWN pass through.
    command.env = {{"TMPDIR", "/elsewhere"}, {"OWN", "mine"}};
    auto out = ProgramRunner::run(command, options(30, RunWorkspace{ws, 1000}));
    ASSERT_TRUE(out.has_value()) << out.error().to_text();
    const std::string w = ws.string();
    EXPECT_EQ(text_of(out->out), w + "|" + w + "|" + w + "|" + w + "|mine\n");
}

TEST(ProgramRunner, WorkspaceOverItsLimitBeforeTheStartRefusesTheRun) {
    tests::TempDir dir;
    const fs::path ws = dir.dir / "ws";
    fs::create_directory(ws);
    // The file is one byte over the limit of 10, so the check made before the start must refuse
    // the run. The marker would exist if the shell had been started anyway.
    std::ofstream(ws / "data") << "01234567890";  // 11 bytes
    const fs::path marker = dir.dir / "started";
    auto out = ProgramRunner::run(shell("touch '" + marker.string() + "'"),
                                  options(30, RunWorkspace{ws, 10}));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().to_text(),
              "i/o: Tool: temporary workspace exceeds its 10-byte limit; conversion stopped");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ProgramRunner, WorkspaceAtItsLimitIsAcceptedAndOneByteMoreStops) {
    tests::TempDir dir;
    const fs::path ws = dir.dir / "ws";
    fs::create_directories(ws / "inner");
    std::ofstream(ws / "a") << "01234";
    std::ofstream(ws / "inner" / "b") << "56789";
    // 5 bytes at the top and 5 in the subfolder make exactly 10: subfolders are counted, and a
    // total equal to the limit is allowed.
    auto fine = ProgramRunner::run(shell("exit 0"), options(30, RunWorkspace{ws, 10}));
    ASSERT_TRUE(fine.has_value()) << fine.error().to_text();

    // The id file lies outside the workspace, so its bytes do not add to the measured total.
    const fs::path pid_file = dir.dir / "pid";
    // The script writes one byte, making 11, and then sleeps beyond the 60-second limit. The
    // workspace error therefore shows that the size is checked while the program runs and not just
    // after it ends.
    auto over = ProgramRunner::run(shell("echo $$ > '" + pid_file.string() +
                                         "'; printf x > \"$TMPDIR/more\"; sleep 100 & sleep 100"),
                                   options(60, RunWorkspace{ws, 10}));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().to_text(),
              "i/o: Tool: temporary workspace exceeds its 10-byte limit; conversion stopped");
    EXPECT_TRUE(runner_group_gone(written_pgid(pid_file)));
}

TEST(ProgramRunner, WorkspaceThatCannotBeListedIsTheSystemsError) {
    tests::TempDir dir;
    auto out =
        ProgramRunner::run(shell("exit 0"), options(30, RunWorkspace{dir.dir / "missing", 10}));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code(), std::error_code(ENOENT, std::system_category()));
}

TEST(WorkspaceMeasure, EntryAllowanceCountsFilesFoldersAndLinks) {
    tests::TempDir dir;
    fs::create_directory(dir.dir / "sub");
    fs::create_symlink("/etc/hostname", dir.dir / "link");
    // 4094 files plus the folder and the link make 4096 entries, the largest number accepted. The
    // files are empty, so the byte limit plays no part; one more file makes 4097 and turns the
    // result into an error instead of Exceeded.
    for (int i = 0; i < 4096 - 2; ++i) std::ofstream(dir.dir / "sub" / std::to_string(i));
    auto full = measure_workspace(dir.dir, 100);
    ASSERT_TRUE(full.has_value()) << full.error().to_text();
    EXPECT_EQ(*full, WorkspaceState::Within);
    std::ofstream(dir.dir / "one-more");
    auto over = measure_workspace(dir.dir, 100);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().to_text(), "i/o: too many files in temporary workspace");
}

TEST(WorkspaceMeasure, NestingDepthLimit) {
    tests::TempDir dir;
    fs::path deep = dir.dir;
    for (int i = 0; i < 16; ++i) deep /= "d";
    fs::create_directories(deep);
    std::ofstream(deep / "f") << "xy";
    // The two-byte file lies in the sixteenth nested folder. It fits a limit of 2 and exceeds a
    // limit of 1, so the deepest allowed level is really measured.
    auto sixteen = measure_workspace(dir.dir, 2);
    ASSERT_TRUE(sixteen.has_value()) << sixteen.error().to_text();
    EXPECT_EQ(*sixteen, WorkspaceState::Within);
    EXPECT_EQ(*measure_workspace(dir.dir, 1),
              WorkspaceState::Exceeded);  // the deepest file is counted
    // The seventeenth folder is empty, so the error comes from its depth and not from any bytes in
    // it.
    fs::create_directory(deep / "d");
    auto seventeen = measure_workspace(dir.dir, 2);
    ASSERT_FALSE(seventeen.has_value());
    EXPECT_EQ(seventeen.error().to_text(), "i/o: temporary workspace is nested too deeply");
}

TEST(WorkspaceMeasure, LinksAreNeverFollowed) {
    tests::TempDir dir;
    tests::TempDir outside;
    std::ofstream(outside.dir / "big") << std::string(1000, 'x');
    fs::create_directory(dir.dir / "ws");
    fs::create_symlink(outside.dir / "big", dir.dir / "ws" / "file-link");
    fs::create_directory_symlink(outside.dir, dir.dir / "ws" / "folder-link");
    // The file behind both links has 1000 bytes. Following either link would exceed the limit of
    // 10.
    auto state = measure_workspace(dir.dir / "ws", 10);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, WorkspaceState::Within);
}

TEST(FindProgram, SearchOrderAndWhatCounts) {
    tests::TempDir dir;
    const fs::path a = dir.dir / "a";
    const fs::path b = dir.dir / "b";
    const fs::path own = dir.dir / "own";
    for (const auto& f : {a, b, own}) fs::create_directory(f);
    make_program(b / "tool", 0755);

    // Every case: a/tool as set up, b/tool a good program, PATH = relative entries, a, b.
    struct Case {
        const char* what;
        // Setup is stored as a function so that it runs only when its case is reached, after the
        // leftovers of the previous case are removed.
        std::function<void()> setup;
        std::optional<fs::path> own_folder;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"first folder wins", [&] { make_program(a / "tool", 0755); }, std::nullopt, a / "tool"},
        {"folder of that name skipped", [&] { fs::create_directory(a / "tool"); }, std::nullopt,
         b / "tool"},
        {"not executable skipped", [&] { make_program(a / "tool", 0644); }, std::nullopt,
         b / "tool"},
        {"link to a program followed", [&] { fs::create_symlink(b / "tool", a / "tool"); },
         std::nullopt, a / "tool"},
        {"dangling link skipped", [&] { fs::create_symlink(a / "none", a / "tool"); }, std::nullopt,
         b / "tool"},
        {"own variable first", [&] { make_program(own / "tool", 0755); }, own, own / "tool"},
        {"relative own variable skipped", [&] { make_program(own / "tool", 0755); },
         fs::path("own"), b / "tool"},
    };
    // "own" and "rel" below are real folders from the test's folder.
    struct Cwd {
        // This member is initialised before the constructor body changes the folder, so it holds
        // the old one.
        fs::path before = fs::current_path();
        explicit Cwd(const fs::path& to) { fs::current_path(to); }
        // Locals are destroyed in reverse order, so the process leaves the temporary folder before
        // dir itself is destroyed.
        ~Cwd() { fs::current_path(before); }
    } cwd(dir.dir);
    fs::create_directory(dir.dir / "rel");
    // A good program in rel, and another in the working folder, make the relative entries
    // tempting: a search that accepted them would find a tool before reaching a.
    make_program(dir.dir / "rel" / "tool", 0755);
    make_program(dir.dir / "tool", 0755);  // what an empty PATH entry would find
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all handles a file, a folder or a link alike, removes a link without touching its
        // target, and accepts a missing path, so it suits whatever the last case left.
        fs::remove_all(a / "tool");
        fs::remove_all(own / "tool");
        c.setup();
        tests::ScopedEnv var("ORVELLA_RUNNER_TEST_BIN",
                             c.own_folder ? std::optional(c.own_folder->string()) : std::nullopt);
        // The gap between the two colons is an empty entry, by convention the working folder. It
        // and rel must be passed over.
        tests::ScopedEnv path("PATH", "rel::" + a.string() + ":" + b.string());
        EXPECT_EQ(data::find_program("ORVELLA_RUNNER_TEST_BIN", "tool"), c.expected);
    }
    {
        // All three entries, the last one empty, lead to a folder with a runnable tool, yet none
        // is absolute, so nothing may be found.
        tests::ScopedEnv path("PATH", "rel:.:");
        EXPECT_EQ(data::find_program("ORVELLA_RUNNER_TEST_BIN", "tool"), std::nullopt);
    }
}

TEST(CacheFolder, VariableOrPerUserCache) {
    tests::TempDir dir;
    const std::string override_name(base::app_dir_override_name(base::AppDir::Cache));
    // The application's own cache override is cleared first, since a value from the user's
    // environment could decide the result instead of XDG_CACHE_HOME.
    tests::ScopedEnv over(override_name.c_str(), std::nullopt);
    tests::ScopedEnv xdg("XDG_CACHE_HOME", dir.dir.string());
    const fs::path per_user = dir.dir / std::string(base::kProductFolderName) / "gdal";
    {
        // An empty variable counts as unset and falls back to the per-user folder.
        tests::ScopedEnv var("ORVELLA_RUNNER_TEST_CACHE", "");
        EXPECT_EQ(data::cache_folder("ORVELLA_RUNNER_TEST_CACHE", "gdal"), per_user);
    }
    {
        tests::ScopedEnv var("ORVELLA_RUNNER_TEST_CACHE", std::nullopt);
        EXPECT_EQ(data::cache_folder("ORVELLA_RUNNER_TEST_CACHE", "gdal"), per_user);
    }
    {
        // A set variable is taken as the whole path; the "gdal" part is not appended.
        tests::ScopedEnv var("ORVELLA_RUNNER_TEST_CACHE", "/some/cache");
        EXPECT_EQ(data::cache_folder("ORVELLA_RUNNER_TEST_CACHE", "gdal"), fs::path("/some/cache"));
    }
    {
        // A relative folder is made absolute once, here.
        tests::ScopedEnv var("ORVELLA_RUNNER_TEST_CACHE", "rel/cache");
        EXPECT_EQ(data::cache_folder("ORVELLA_RUNNER_TEST_CACHE", "gdal"),
                  fs::current_path() / "rel/cache");
    }
    EXPECT_FALSE(fs::exists(per_user));  // nothing is created
}

TEST(SourceFingerprint, FileAndFolder) {
    tests::TempDir dir;
    const fs::path file = dir.put("f.bin", "12345");
    set_age(file, 1000);
    auto fp = data::source_fingerprint(file);
    ASSERT_TRUE(fp.has_value());
    EXPECT_EQ(fp->size, 5u);
    // The seconds are widened to 128 bits before the multiplication, so the product in nanoseconds
    // cannot overflow.
    EXPECT_EQ(fp->modified_ns,
              static_cast<unsigned __int128>(std::time(nullptr) - 1000) * 1'000'000'000u);

    // Before 1970 counts as 0.
    const timespec old[2] = {{-100, 0}, {-100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    // Converted directly to the unsigned type, -100 seconds would wrap to a huge value, which
    // would look like a very recent file.
    EXPECT_EQ(data::source_fingerprint(file)->modified_ns, 0u);

    EXPECT_EQ(data::source_fingerprint(dir.dir / "missing").error().code(),
              std::error_code(ENOENT, std::system_category()));
}

TEST(SourceFingerprint, FolderSeesDirectChildrenOnly) {
    tests::TempDir dir;
    const fs::path src = dir.dir / "src";
    fs::create_directories(src / "one" / "two");
    std::ofstream(src / "a") << "aaa";
    std::ofstream(src / "one" / "two" / "deep") << "d";
    for (const auto& p :
         {src / "one" / "two" / "deep", src / "one" / "two", src / "one", src / "a", src}) {
        // Ages are set once the whole tree exists, because creating an entry renews the time of
        // the folder that holds it.
        set_age(p, 5000);
    }
    auto first = data::source_fingerprint(src);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size, 3u);  // folders count by their time only

    // Two levels down: unseen.
    std::ofstream(src / "one" / "two" / "deep") << "changed";
    // Creating this file renews the time of "two", which is itself a grandchild of src, so neither
    // src nor "one" changes.
    std::ofstream(src / "one" / "two" / "new") << "n";
    EXPECT_EQ(*data::source_fingerprint(src), *first);

    // A direct child rewritten: seen (size and time).
    std::ofstream(src / "a") << "bbbb";
    // The folder's own time is put back, so the difference has to come from the child, which grew
    // from 3 to 4 bytes and has a new time.
    set_age(src, 5000);
    const auto rewritten = data::source_fingerprint(src);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_NE(*rewritten, *first);

    // A direct child added with an old time: seen through the size.
    std::ofstream(src / "added") << "x";
    set_age(src / "added", 6000);
    set_age(src / "a", 5000);
    set_age(src, 5000);
    // The direct files now total 5 bytes where there were 4.
    EXPECT_NE(*data::source_fingerprint(src), *rewritten);
}

TEST(PruneCacheFolder, DeletesOnlyOldAcceptedFiles) {
    tests::TempDir dir;
    tests::TempDir outside;
    const fs::path cache = dir.dir / "cache";
    fs::create_directory(cache);
    // The two ages stand on either side of the limit: 31 days are 2678400 seconds and must be
    // pruned, 29 days are 2505600 and must stay.
    const std::int64_t days31 = 31 * 86400;
    std::ofstream(cache / "old.entry") << "x";
    std::ofstream(cache / "fresh.entry") << "x";
    std::ofstream(cache / "old.other") << "x";
    fs::create_directory(cache / "folder.entry");
    const fs::path target = outside.put("target.entry", "keep");
    fs::create_symlink(target, cache / "link.entry");
    set_age(cache / "old.entry", days31);
    set_age(cache / "fresh.entry", 29 * 86400);
    set_age(cache / "old.other", days31);
    set_age(cache / "folder.entry", days31);
    set_age(target, days31);
    // The link itself has to be old. Aged through its target it would stay fresh and survive for
    // its age, not for being a link.
    set_age(cache / "link.entry", days31, true);

    data::prune_cache_folder(
        cache, [](std::string_view name) { return name.ends_with(".entry"); },
        data::kCacheMaxAgeSeconds, 0);
    std::vector<std::string> left;
    // The order of directory iteration is unspecified, so the names are sorted before they are
    // compared.
    for (auto& e : fs::directory_iterator(cache)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"folder.entry", "fresh.entry", "link.entry", "old.other"}));
    EXPECT_EQ(tests::TempDir::read(target), "keep");

    data::prune_cache_folder(
        dir.dir / "missing", [](std::string_view) { return true; }, 0, 0);  // never fails
}

TEST(TouchFile, MarksUseWithoutCreatingOrFollowing) {
    tests::TempDir dir;
    const fs::path file = dir.put("entry", "x");
    set_age(file, 40 * 86400);
    data::touch_file(file);
    // The age goes from 40 days to about now; a minute of slack allows for a slow run.
    EXPECT_GE(mtime_of(file), std::time(nullptr) - 60);
    EXPECT_EQ(tests::TempDir::read(file), "x");

    data::touch_file(dir.dir / "missing");
    EXPECT_FALSE(fs::exists(dir.dir / "missing"));

    const fs::path target = dir.put("target", "t");
    set_age(target, 40 * 86400);
    fs::create_symlink(target, dir.dir / "link");
    data::touch_file(dir.dir / "link");
    // The target must keep its age of 40 days. Comparing with 39 leaves a day of slack.
    EXPECT_LT(mtime_of(target), std::time(nullptr) - 39 * 86400);
}

TEST(CacheFiles, LinksAreNeverFollowed) {
    tests::TempDir tmp;
    const fs::path real = tmp.put("real", "key text");
    const fs::path empty = tmp.put("empty", "");
    fs::create_symlink(real, tmp.dir / "link");
    EXPECT_EQ(data::read_cache_file(real, 100), "key text");
    EXPECT_EQ(data::read_cache_file(real, 8), "key text");    // exactly at the cap
    // A file over the cap gives nothing at all, not its first three bytes, so a caller never takes
    // a cut text for a whole one.
    EXPECT_EQ(data::read_cache_file(real, 3), std::nullopt);  // over the cap
    EXPECT_EQ(data::read_cache_file(tmp.dir / "link", 100), std::nullopt);
    EXPECT_EQ(data::read_cache_file(tmp.dir, 100), std::nullopt);
    EXPECT_EQ(data::read_cache_file(tmp.dir / "none", 100), std::nullopt);
    EXPECT_TRUE(data::is_nonempty_cache_file(real));
    EXPECT_FALSE(data::is_nonempty_cache_file(empty));
    // An empty file is regular but not nonempty, which is what tells the two checks apart.
    EXPECT_TRUE(data::is_regular_cache_file(empty));
    EXPECT_FALSE(data::is_regular_cache_file(tmp.dir));
    EXPECT_FALSE(data::is_nonempty_cache_file(tmp.dir / "link"));
    EXPECT_FALSE(data::is_regular_cache_file(tmp.dir / "link"));
    EXPECT_FALSE(data::is_regular_cache_file(tmp.dir / "none"));
}

TEST(CacheFiles, FolderIsMadeWithItsParents) {
    tests::TempDir tmp;
    // The result holds an error if there was one, so false means success, also when the folder
    // already exists.
    EXPECT_FALSE(data::prepare_cache_folder(tmp.dir / "new" / "cache"));
    EXPECT_TRUE(fs::is_directory(tmp.dir / "new" / "cache"));
    EXPECT_FALSE(data::prepare_cache_folder(tmp.dir / "new" / "cache"));  // already there

    const fs::path file = tmp.put("plain", "x");
    // A regular file stands where a parent folder is needed, so creation must fail and say so.
    auto failed = data::prepare_cache_folder(file / "cache");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), data::DataError::Kind::Io);
}

TEST(PrivateFolder, OwnerOnlyAndRemovedWithItsContents) {
    tests::TempDir tmp;
    const fs::path outside = tmp.put("outside", "keep");
    // Declared outside the block so that the path can still be checked after its owner is gone.
    fs::path made;
    {
        auto folder = data::PrivateFolder::make(tmp.dir, "run-");
        ASSERT_TRUE(folder) << folder.error().to_text();
        made = folder->path();
        EXPECT_EQ(made.parent_path(), tmp.dir);
        EXPECT_TRUE(made.filename().string().starts_with("run-"));
        // The 4 characters of the prefix and 6 more make each name 10 long.
        EXPECT_EQ(made.filename().string().size(), 10u);
        struct stat st {};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        fs::create_directories(made / "deep" / "er");
        std::ofstream(made / "deep" / "f") << "x";
        fs::create_symlink(outside, made / "link");
        // Moved: only the last owner removes it.
        data::PrivateFolder moved = *std::move(folder);
        EXPECT_EQ(moved.path(), made);
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(tests::TempDir::read(outside), "keep");  // the link went, not its target

    auto failed = data::PrivateFolder::make(tmp.dir / "missing", "run-");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), data::DataError::Kind::Io);
}

TEST(RunnerText, HashesAndKeyTexts) {
    EXPECT_EQ(data::fnv1a_hex(""), "cbf29ce484222325");
    EXPECT_EQ(data::fnv1a_hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(data::fnv1a_hex("foobar"), "85944171f73967e8");

    // Absent and present values stay distinct: a present text is wrapped in Some and quoted, so
    // even the text None cannot pass for a missing value.
    EXPECT_EQ(data::optional_key_text(std::nullopt), "None");
    EXPECT_EQ(data::optional_key_text(std::string("plain é")), "Some(\"plain é\")");
    // The length 14 is given because the text contains a zero byte; built from the literal alone,
    // the string would end after z, at 11 characters. Quotes, backslashes and control characters
    // are escaped, while the é above stays as it is.
    EXPECT_EQ(data::optional_key_text(std::string("q\"b\\n\nr\rt\tz\0e\x1b", 14)),
              "Some(\"q\\\"b\\\\n\\nr\\rt\\tz\\0e\\u{1b}\")");

    EXPECT_EQ(data::u128_text(0), "0");
    EXPECT_EQ(data::u128_text(1'700'000'000'123'456'789ull), "1700000000123456789");
    // Inverting zero gives 2^128 - 1, the largest value, with 39 digits.
    EXPECT_EQ(data::u128_text(~static_cast<unsigned __int128>(0)),
              "340282366920938463463374607431768211455");
}

TEST(RunnerText, AbsoluteSource) {
    // The path is not normalised: if /x is a link, /x/../y may name another file than /y.
    EXPECT_EQ(data::absolute_source("/x/../y"), fs::path("/x/../y"));
    EXPECT_EQ(data::absolute_source("rel/f.tif"), fs::current_path() / "rel/f.tif");
    // An empty path stays empty and does not turn into the working folder.
    EXPECT_EQ(data::absolute_source(""), fs::path(""));
}

}  // namespace orvella::runner_test
