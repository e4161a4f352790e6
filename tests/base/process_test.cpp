#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tools/process_tree.hpp"

namespace orvella::process_test {

using base::ChildProcess;
using base::ExitStatus;
using base::OutputStream;
using base::SpawnRequest;

SpawnRequest shell(std::string script) {
    return SpawnRequest{"/bin/sh", {"-c", std::move(script)}, {}, {}};
}

ChildProcess start_ok(const SpawnRequest& request) {
    auto child = ChildProcess::start(request);
    // GoogleTest reports the exception as this test's failure.
    if (!child) throw std::runtime_error("start failed: " + child.error().message());
    return std::move(*child);
}

// Drains and waits until the child has ended and both streams are closed.
// The bound only keeps a broken build from hanging the suite.
ExitStatus finish(ChildProcess& child) {
    for (int round = 0; round < 20 * 60; ++round) {
        auto status = child.try_wait();
        EXPECT_TRUE(status.has_value());
        if (status && *status && child.streams_closed()) return **status;
        child.pump(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the child did not end";
    child.kill_group();
    return ExitStatus{-1, std::nullopt};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Killed processes are reaped by whoever adopted them a moment later; wait
// (bounded) until nothing of the group is left.
bool group_gone(pid_t pgid) {
    for (int i = 0; i < 500; ++i) {
        if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool group_alive(pid_t pgid) {
    return ::kill(-pgid, 0) == 0;
}

TEST(ChildProcess, ReportsExitCodeAndBothStreams) {
    ChildProcess child = start_ok(shell("printf out; printf err >&2; exit 3"));
    EXPECT_EQ(finish(child), (ExitStatus{3, std::nullopt}));
    EXPECT_EQ(text_of(child.out()), "out");
    EXPECT_EQ(text_of(child.err()), "err");
    EXPECT_FALSE(child.overflow());
}

TEST(ChildProcess, ReportsTheSignalThatEndedIt) {
    ChildProcess child = start_ok(shell("kill -SEGV $$"));
    const ExitStatus status = finish(child);
    EXPECT_EQ(status, (ExitStatus{128 + SIGSEGV, SIGSEGV}));
    EXPECT_EQ(base::exit_status_text(status), "signal 11 (Segmentation fault)");
    EXPECT_EQ(base::exit_status_text(ExitStatus{3, std::nullopt}), "exit code: 3");
}

TEST(ChildProcess, RefusesBadRequestsWithTheSystemsError) {
    tests::TempDir dir;
    const auto plain = dir.put("plain", "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    struct Case {
        const char* what;
        SpawnRequest request;
        int error;
    };
    const Case cases[] = {
        {"relative program", SpawnRequest{"sh", {"-c", "true"}, {}, {}}, EINVAL},
        {"missing program", SpawnRequest{dir.dir / "missing", {}, {}, {}}, ENOENT},
        {"not executable", SpawnRequest{plain, {}, {}, {}}, EACCES},
        {"name with =", SpawnRequest{"/bin/true", {}, {{"A=B", "1"}}, {}}, EINVAL},
        {"empty name", SpawnRequest{"/bin/true", {}, {{"", "1"}}, {}}, EINVAL},
        {"argument with NUL", SpawnRequest{"/bin/true", {std::string("a\0b", 3)}, {}, {}}, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = ChildProcess::start(c.request);
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error().value(), c.error);
    }
}

TEST(ChildProcess, EnvironmentIsMinimalPlusExtras) {
    ChildProcess child = [] {
        tests::ScopedEnv secret("ORVELLA_PROCESS_TEST_SECRET", "leak");
        return start_ok(
            SpawnRequest{"/usr/bin/env", {}, {{"EXTRA_ONE", "x y"}, {"HOME", "/elsewhere"}}, {}});
    }();
    EXPECT_EQ(finish(child).code, 0);
    std::set<std::string> allowed(base::inherited_environment_names().begin(),
                                  base::inherited_environment_names().end());
    allowed.insert("EXTRA_ONE");
    std::istringstream lines(text_of(child.out()));
    std::multiset<std::string> names;
    std::string line;
    bool saw_extra = false;
    bool saw_home = false;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find('='));
        EXPECT_TRUE(allowed.count(name)) << line;
        names.insert(name);
        saw_extra = saw_extra || line == "EXTRA_ONE=x y";
        saw_home = saw_home || line == "HOME=/elsewhere";
    }
    EXPECT_TRUE(saw_extra);
    EXPECT_TRUE(saw_home);
    EXPECT_EQ(names.count("HOME"), 1u);
    // A child whose group alone is stopped carries no token.
    EXPECT_EQ(names.count(std::string(base::kRunTokenVariable)), 0u);
}

TEST(ChildProcess, WholeEnvironmentPlusExtrasAndItsToken) {
    ChildProcess child = [] {
        tests::ScopedEnv mine("ORVELLA_PROCESS_TEST_MINE", "kept");
        SpawnRequest request{"/usr/bin/env", {}, {{"EXTRA_ONE", "x"}, {"HOME", "/elsewhere"}}, {}};
        request.environment = base::ChildEnvironment::Whole;
        request.stop_whole_tree = true;
        return start_ok(request);
    }();
    EXPECT_EQ(finish(child).code, 0);
    const std::string out = text_of(child.out());
    const std::string token = std::string(base::kRunTokenVariable) + "=" + child.run_token();
    for (const std::string& line :
         {std::string("ORVELLA_PROCESS_TEST_MINE=kept"), std::string("EXTRA_ONE=x"),
          std::string("HOME=/elsewhere"), token}) {
        EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line;
    }
    EXPECT_EQ(child.run_token().rfind(std::to_string(::getpid()) + ".", 0), 0u);
}

TEST(ChildProcess, BareNamesAreFoundOnPathWhenAsked) {
    struct Case {
        const char* program;
        bool search;
        int error;  // 0: runs
    };
    const Case cases[] = {
        {"true", true, 0},
        {"true", false, EINVAL},
        {"orvella-no-such-program", true, ENOENT},
        {"bin/true", true, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        SpawnRequest request{c.program, {}, {}, {}};
        request.search_path = c.search;
        auto child = ChildProcess::start(request);
        if (c.error == 0) {
            ASSERT_TRUE(child.has_value()) << child.error().message();
            EXPECT_EQ(finish(*child).code, 0);
        } else {
            ASSERT_FALSE(child.has_value());
            EXPECT_EQ(child.error().value(), c.error);
        }
    }
}

TEST(ChildProcess, TakenPipesBelongToTheCaller) {
    SpawnRequest request = shell("tr a-z A-Z; echo done >&2");
    request.input_pipe = true;
    ChildProcess child = start_ok(request);
    const base::ChildPipes pipes = child.take_pipes();
    ASSERT_GE(pipes.input, 0);
    ASSERT_GE(pipes.output, 0);
    ASSERT_GE(pipes.error, 0);
    EXPECT_EQ(::write(pipes.input, "hello\n", 6), 6);
    ::close(pipes.input);
    // Blocking reads: each ends at the stream's end.
    auto read_all = [](int fd) {
        std::string text;
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
        ::close(fd);
        return text;
    };
    EXPECT_EQ(read_all(pipes.output), "HELLO\n");
    EXPECT_EQ(read_all(pipes.error), "done\n");
    EXPECT_EQ(finish(child).code, 0);
    EXPECT_TRUE(child.out().empty());  // nothing was left for pump
}

TEST(ChildProcess, StandardInputIsEmptyAndOurDescriptorsStayClosed) {
    // A descriptor opened without close-on-exec must not reach the child.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 57), 57);
    ChildProcess child =
        start_ok(shell("cat; if [ -e /proc/$$/fd/57 ]; then echo open; else echo closed; fi"));
    EXPECT_EQ(finish(child).code, 0);
    ::close(57);
    ::close(fd);
    EXPECT_EQ(text_of(child.out()), "closed\n");
}

TEST(ChildProcess, StartsWithDefaultSignalsAndEmptyMask) {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &before), 0);
    ChildProcess child = start_ok(
        SpawnRequest{"/usr/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}, {}, {}});
    ::sigaction(SIGUSR1, &before, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(finish(child).code, 0);
    std::istringstream lines(text_of(child.out()));
    std::string blocked;
    std::string ignored;
    ASSERT_TRUE(std::getline(lines, blocked) && std::getline(lines, ignored));
    EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
    // The standard signals (1 to 31). glibc's posix_spawn leaves its own two
    // internal real-time signals (32, 33) ignored in every child.
    ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
    EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7FFFFFFFull, 0u) << ignored;
}

TEST(ChildProcess, RunsInTheWorkingFolderAsItsOwnGroupLeader) {
    tests::TempDir dir;
    SpawnRequest request{"/bin/sh", {"-c", "pwd; cut -d' ' -f5 /proc/$$/stat"}, {}, dir.dir};
    ChildProcess child = start_ok(request);
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    EXPECT_EQ(finish(child).code, 0);
    std::istringstream lines(text_of(child.out()));
    std::string folder;
    std::string group;
    std::getline(lines, folder);
    std::getline(lines, group);
    EXPECT_EQ(folder, dir.dir.string());
    EXPECT_EQ(std::stol(group), child.pid());
}

TEST(ChildProcess, KillGroupEndsTheChildAndWhatItStarted) {
    ChildProcess child = start_ok(shell("sleep 100 & sleep 100"));
    const pid_t pgid = child.pid();
    child.pump(std::chrono::milliseconds(100));  // let the shell start its children
    auto running = child.try_wait();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    EXPECT_TRUE(group_alive(pgid));
    child.kill_group();
    ASSERT_TRUE(child.status().has_value());
    EXPECT_EQ(child.status()->signal, SIGKILL);
    EXPECT_TRUE(group_gone(pgid));
    child.kill_group();  // a second stop does nothing
}

TEST(ChildProcess, DestructorLeavesNothingRunning) {
    pid_t pgid = -1;
    {
        ChildProcess child = start_ok(shell("sleep 100 & sleep 100"));
        pgid = child.pid();
        ChildProcess moved = std::move(child);  // the moved-from object owns nothing
        moved.pump(std::chrono::milliseconds(100));
        EXPECT_TRUE(group_alive(pgid));
    }
    EXPECT_TRUE(group_gone(pgid));
}

TEST(ChildProcess, LeftoversOfAnEndedChildAreKilled) {
    // The shell ends at once, leaving a background sleep that holds the
    // pipes: the group goes with its leader, so the streams still close.
    ChildProcess child = start_ok(shell("sleep 100 & echo started"));
    const pid_t pgid = child.pid();
    EXPECT_EQ(finish(child).code, 0);
    EXPECT_EQ(text_of(child.out()), "started\n");
    EXPECT_TRUE(group_gone(pgid));
}

// A tree that leaves its group two ways: a `setsid` child of a living
// parent, and a `setsid` orphan whose parent (a subshell) ended at once.
// Each prints the three sleeps' pids.
constexpr const char* kEscapingTree =
    "sleep 100 & echo $!; setsid sleep 100 & echo $!; "
    "(sh -c 'echo $$; exec setsid sleep 100' &); ";

// The three pids the escaping tree prints, once all are out and the orphan
// leads its own session (bounded only so that a broken build cannot hang the
// suite).
std::vector<pid_t> escaped_pids(ChildProcess& child) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 600; ++i) {
        pids = tests::pids_in(text_of(child.out()));
        if (pids.size() == 3 && tests::proc_state(pids[2]).session == pids[2]) break;
        child.pump(std::chrono::milliseconds(20));
    }
    return pids;
}

TEST(ChildProcess, StoppingATreeLeavesNothingOfIt) {
    struct Case {
        const char* what;
        std::string script;
        bool kill;  // kill_group while it runs; else the shell ends by itself
    };
    const Case cases[] = {
        {"killed", std::string(kEscapingTree) + "echo ready; wait", true},
        {"ended", std::string(kEscapingTree) + "echo ready", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpawnRequest request = shell(c.script);
        request.stop_whole_tree = true;
        ChildProcess child = start_ok(request);
        const std::vector<pid_t> pids = escaped_pids(child);
        ASSERT_EQ(pids.size(), 3u) << text_of(child.out());
        if (c.kill) {
            child.kill_group();
        } else {
            // The orphan may still hold the pipes; the end of the shell is enough.
            while (true) {
                auto status = child.try_wait();
                ASSERT_TRUE(status.has_value());
                if (*status) break;
                child.pump(std::chrono::milliseconds(20));
            }
        }
        // Reaped as well as killed: not even a zombie is left.
        for (pid_t pid : pids) EXPECT_FALSE(tests::proc_left(pid)) << pid;
        EXPECT_TRUE(group_gone(child.pid()));
        tests::clear_left(pids);
    }
}

TEST(ChildProcess, WithoutTheWholeTreeOnlyTheGroupIsStopped) {
    // A program of ours may leave a server running on purpose (a test
    // fixture's database does): what left the group stays.
    ChildProcess child = start_ok(shell(std::string(kEscapingTree) + "echo ready; wait"));
    const std::vector<pid_t> pids = escaped_pids(child);
    ASSERT_EQ(pids.size(), 3u) << text_of(child.out());
    child.kill_group();
    EXPECT_TRUE(group_gone(child.pid()));
    EXPECT_EQ(tests::proc_state(pids[0]).state, "");
    EXPECT_TRUE(tests::proc_left(pids[1]));
    EXPECT_TRUE(tests::proc_left(pids[2]));
    tests::clear_left(pids);
}

TEST(ChildProcess, ChildCleanupStopsTheTreesWhenTheProgramIsEnded) {
    ChildProcess helper = start_ok(SpawnRequest{ORVELLA_CHILD_CLEANUP_HELPER, {}, {}, {}});
    const ExitStatus status = finish(helper);
    EXPECT_EQ(status.signal, SIGTERM) << text_of(helper.err()) << " code " << status.code;
    const std::vector<pid_t> pids = tests::pids_in(text_of(helper.out()));
    // Twenty children, each with a sleep in its group and an orphan that
    // only its token ties to it.
    ASSERT_EQ(pids.size(), 60u) << text_of(helper.out());
    // The killed processes were re-parented to us as the helper ended: once
    // reaped they are gone; a live one (not a zombie) means it escaped.
    // A killed process may still be on its way out for a moment on a busy
    // machine; one that escaped sleeps on (bounded so a fault cannot hang).
    for (pid_t pid : pids) {
        std::string state = tests::proc_state(pid).state;
        for (int i = 0; i < 500 && !state.empty() && state != "Z" && state != "S"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            state = tests::proc_state(pid).state;
        }
        EXPECT_TRUE(state.empty() || state == "Z") << pid << " is " << state;
    }
    tests::clear_left(pids);  // the zombies re-parented to us
    for (std::size_t i = 0; i < pids.size(); i += 3) EXPECT_TRUE(group_gone(pids[i])) << pids[i];
}

TEST(ChildProcess, DrainsTwoLargeStreamsAtOnce) {
    // Standard error first: a drain reading standard output to its end first
    // would leave the child blocked on a full standard-error pipe.
    ChildProcess child =
        start_ok(shell("head -c 1048576 /dev/zero >&2; head -c 1048577 /dev/zero"));
    EXPECT_EQ(finish(child).code, 0);
    EXPECT_EQ(child.err().size(), 1048576u);
    EXPECT_EQ(child.out().size(), 1048577u);
    EXPECT_FALSE(child.overflow());
}

TEST(ChildProcess, StreamCapStopsReadingAtItsLimit) {
    struct Case {
        const char* script;
        std::uint64_t bytes;
        std::optional<OutputStream> overflow;
    };
    const Case cases[] = {
        {"exec yes", 4096, OutputStream::Out},
        {"exec yes >&2", 4096, OutputStream::Err},
        {"head -c 4096 /dev/zero; head -c 4096 /dev/zero >&2", 4096, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        SpawnRequest request = shell(c.script);
        request.out_cap = 4096;
        request.err_cap = 4096;
        ChildProcess child = start_ok(request);
        const pid_t pgid = child.pid();
        for (int round = 0; round < 1200 && !child.overflow() && !child.streams_closed(); ++round) {
            child.pump(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(child.overflow(), c.overflow);
        const auto& kept = c.overflow == OutputStream::Err ? child.err() : child.out();
        EXPECT_EQ(kept.size(), c.bytes);
        child.kill_group();
        EXPECT_TRUE(group_gone(pgid));
    }
}

}  // namespace orvella::process_test
