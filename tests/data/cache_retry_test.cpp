#include "data/cache_retry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/cache_folder.hpp"
#include "temp_dir.hpp"

namespace orvella::data::cache_retry_tests {
namespace {

namespace fs = std::filesystem;
using Trim = std::pair<fs::path, std::uint64_t>;
constexpr std::uint64_t kCrMiB = 1ull << 20;

// Records the trims the worker runs, in order. One recorder at a time: the
// worker calls a plain function.
class TrimRecorder;
TrimRecorder* cr_recorder = nullptr;

class TrimRecorder {
  public:
    TrimRecorder() { cr_recorder = this; }
    ~TrimRecorder() { cr_recorder = nullptr; }
    TrimRecorder(const TrimRecorder&) = delete;
    TrimRecorder& operator=(const TrimRecorder&) = delete;

    static std::optional<DataError> trim(const fs::path& folder, std::uint64_t budget) {
        if (cr_recorder) cr_recorder->record(folder, budget);
        return std::nullopt;
    }

    // The trims once `count` have run (a fail-safe ends a wait that would
    // otherwise hang the program; the test then fails on the contents).
    std::vector<Trim> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return trims_.size() >= count; });
        return trims_;
    }
    std::vector<Trim> now() {
        std::lock_guard lock(mutex_);
        return trims_;
    }
    // Whether every trim ran while the folder's lock was held.
    bool always_under_the_lock() {
        std::lock_guard lock(mutex_);
        return seen_locked_;
    }

  private:
    void record(const fs::path& folder, std::uint64_t budget) {
        {
            std::lock_guard lock(mutex_);
            // Another handle cannot take the folder's lock during a trim.
            auto probe = cache_lock::open_lock(folder, cache_lock::FolderCreation::existing_only);
            bool busy = false;
            if (probe) {
                auto taken = probe->try_lock();
                busy = taken && !*taken;
            }
            seen_locked_ = seen_locked_ && busy;
            trims_.emplace_back(folder, budget);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Trim> trims_;
    bool seen_locked_ = true;
};

void cr_enqueue(const fs::path& folder, std::uint64_t budget) {
    cache_retry::enqueue(folder, budget, &TrimRecorder::trim);
}

// Waits until the worker has taken every pending folder.
void cr_wait_until_taken() {
    for (int i = 0; i < 60000 && cache_retry::testing::pending_count() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Keeps the worker waiting: holds a folder's lock through a second open
// file description and hands that folder over, so the worker takes it and
// waits on the lock until `release`.
class CrBlocker {
  public:
    explicit CrBlocker(const fs::path& folder) : folder_(folder) {
        auto opened = cache_lock::open_lock(folder);
        EXPECT_TRUE(opened);
        if (opened) held_ = std::move(*opened);
        EXPECT_FALSE(held_.lock());
        cr_enqueue(folder, 1);
        cr_wait_until_taken();
    }
    void release() { held_.close(); }
    const fs::path& folder() const { return folder_; }

  private:
    fs::path folder_;
    cache_lock::LockFile held_;
};

std::size_t cr_threads_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm = tests::TempDir::read(task.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) ++n;
    }
    return n;
}

TEST(CacheFolder, OpenLockMakesPrivateFoldersAndRefusesAFile) {
    tests::TempDir tmp;
    const fs::path nested = tmp.dir / "one" / "two";
    auto lock = cache_lock::open_lock(nested);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(fs::is_regular_file(nested / ".orvella-cache-v1.lock"));
    for (const fs::path& made : {tmp.dir / "one", nested}) {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    }
    EXPECT_EQ(fs::status(nested / ".orvella-cache-v1.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A file where the folder should be: the folder cannot be made there.
    const fs::path file = tmp.put("plain", "x");
    auto refused = cache_lock::open_lock(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), DataError::Kind::Io);
    EXPECT_EQ(refused.error().code(), std::errc::not_a_directory);
    EXPECT_EQ(tests::TempDir::read(file), "x");

    // Links are followed: a link to a folder is that folder.
    fs::create_directory_symlink(nested, tmp.dir / "link");
    EXPECT_TRUE(cache_lock::open_lock(tmp.dir / "link"));
    fs::create_symlink(file, tmp.dir / "file-link");
    EXPECT_FALSE(cache_lock::open_lock(tmp.dir / "file-link"));
}

TEST(CacheFolder, APrivateFolderMustBeOwnNotALinkAndWritableByNobodyElse) {
    tests::TempDir tmp;
    const auto priv = cache_lock::FolderAccess::private_to_user;
    const auto existing = cache_lock::FolderCreation::existing_only;
    EXPECT_TRUE(cache_lock::open_lock(tmp.dir / "mine", cache_lock::FolderCreation::create, priv));
    fs::create_directory(tmp.dir / "open");
    fs::permissions(tmp.dir / "open", fs::perms::all);
    fs::create_directory(tmp.dir / "group");
    fs::permissions(tmp.dir / "group",
                    fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec);
    fs::create_directory_symlink(tmp.dir / "mine", tmp.dir / "link");
    for (const char* name : {"open", "group", "link"}) {
        auto refused = cache_lock::open_lock(tmp.dir / name, existing, priv);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().text(), cache_lock::kNotPrivate) << name;
    }
    EXPECT_FALSE(fs::exists(tmp.dir / "open" / cache_lock::kLockFileName));
    EXPECT_TRUE(
        cache_lock::open_lock(tmp.dir / "open", existing));  // fine where privacy is not asked for
    EXPECT_TRUE(cache_lock::open_lock(tmp.dir / "mine", existing, priv));
    if (::geteuid() != 0) {
        // A folder of another user: root owns "/".
        auto foreign = cache_lock::open_lock("/", existing, priv);
        ASSERT_FALSE(foreign);
        EXPECT_EQ(foreign.error().text(), cache_lock::kNotPrivate);
    }
}

TEST(CacheFolder, LeaseFilesMustBeRegularFiles) {
    tests::TempDir tmp;
    fs::create_directory(tmp.dir / "folder");
    fs::create_symlink(tmp.dir / "target", tmp.dir / "link");
    ASSERT_EQ(::mkfifo((tmp.dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(tmp.dir / "shared");
    fs::create_symlink(tmp.dir / "target", tmp.dir / "shared" / cache_lock::kLockFileName);
    for (const char* name : {"folder", "link", "fifo"}) {
        for (bool create : {false, true}) {
            auto refused = cache_lock::open_regular_file(tmp.dir / name, create);
            ASSERT_FALSE(refused) << name;
            EXPECT_EQ(refused.error().text(), "cache lease is not a regular file") << name;
        }
    }
    // The folder's lock file is held to the same rule.
    auto lock_link = cache_lock::open_lock(tmp.dir / "shared");
    ASSERT_FALSE(lock_link);
    EXPECT_EQ(lock_link.error().text(), "cache lease is not a regular file");
    EXPECT_FALSE(fs::exists(tmp.dir / "target"));  // the link's target was never created

    EXPECT_FALSE(cache_lock::open_regular_file(tmp.dir / "missing", false));
    EXPECT_FALSE(fs::exists(tmp.dir / "missing"));
    ASSERT_TRUE(cache_lock::open_regular_file(tmp.dir / "made", true));
    EXPECT_EQ(fs::status(tmp.dir / "made").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(CacheFolder, OpenLockWithoutCreationLeavesAMissingFolderMissing) {
    tests::TempDir tmp;
    const fs::path gone = tmp.dir / "gone" / "deeper";
    EXPECT_FALSE(cache_lock::open_lock(gone, cache_lock::FolderCreation::existing_only));
    EXPECT_FALSE(fs::exists(tmp.dir / "gone"));
    auto refused =
        cache_lock::open_lock(tmp.put("plain", "x"), cache_lock::FolderCreation::existing_only);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "cache root is not a directory");
    EXPECT_TRUE(cache_lock::open_lock(tmp.dir, cache_lock::FolderCreation::existing_only));
}

TEST(CacheFolder, OpenLockUnderAnUnsearchableFolderIsAnErrorNotAThrow) {
    tests::TempDir tmp;
    // A name longer than the system allows is an error, not a throw.
    for (const auto creation :
         {cache_lock::FolderCreation::create, cache_lock::FolderCreation::existing_only}) {
        EXPECT_NO_THROW(
            EXPECT_FALSE(cache_lock::open_lock(tmp.dir / std::string(300, 'n') / "x", creation)));
    }
    if (::geteuid() == 0) GTEST_SKIP() << "root searches every folder";
    const fs::path closed = tmp.dir / "closed";
    fs::create_directories(closed / "inner");
    fs::permissions(closed, fs::perms::none);
    for (const auto creation :
         {cache_lock::FolderCreation::create, cache_lock::FolderCreation::existing_only}) {
        base::Outcome<cache_lock::LockFile, DataError> got = DataError::io("not run");
        EXPECT_NO_THROW(got = cache_lock::open_lock(closed / "inner" / "cache", creation));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), DataError::Kind::Io);
    }
    fs::permissions(closed, fs::perms::owner_all);
}

TEST(CacheFolder, LocksBelongToTheOpenFile) {
    tests::TempDir tmp;
    using cache_lock::LockMode;
    auto first = cache_lock::open_lock(tmp.dir);
    auto second = cache_lock::open_lock(tmp.dir);
    auto third = cache_lock::open_lock(tmp.dir);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(*first->try_lock(), true);
    EXPECT_EQ(*second->try_lock(), false);
    EXPECT_EQ(*second->try_lock(LockMode::shared), false);
    EXPECT_FALSE(first->unlock());
    EXPECT_EQ(*second->try_lock(), true);
    third->close();  // closing another handle of the same file keeps the lock
    EXPECT_EQ(*first->try_lock(), false);
    second->close();  // closing the holder lets it go
    EXPECT_EQ(*first->try_lock(), true);

    // A holder turns its exclusive lock into a shared one in place; shared
    // locks go together and keep an exclusive one out.
    auto fourth = cache_lock::open_lock(tmp.dir);
    ASSERT_TRUE(fourth);
    EXPECT_FALSE(first->lock(LockMode::shared));
    EXPECT_EQ(*fourth->try_lock(LockMode::shared), true);
    EXPECT_EQ(*fourth->try_lock(), false);  // the other shared holder stays
    EXPECT_FALSE(first->unlock());
    EXPECT_EQ(*fourth->try_lock(), true);  // its own shared lock converts

    // A thread with its own handle waits for the holder like a process would.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto mine = cache_lock::open_lock(tmp.dir);
        if (mine && !mine->lock()) got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    fourth->close();
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST(CacheRetry, WorkerTrimsUnderTheFolderLockOnOneNamedThread) {
    TrimRecorder recorder;
    tests::TempDir tmp;
    cr_enqueue(tmp.dir, 42);
    EXPECT_EQ(recorder.wait_for(1), (std::vector<Trim>{{tmp.dir, 42}}));

    auto other = cache_lock::open_lock(tmp.dir);
    ASSERT_TRUE(other);
    ASSERT_FALSE(other->lock());
    cr_enqueue(tmp.dir, 7);
    cr_wait_until_taken();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder.now().size(), 1u);  // busy: the worker waits
    other->close();
    EXPECT_EQ(recorder.wait_for(2), (std::vector<Trim>{{tmp.dir, 42}, {tmp.dir, 7}}));
    EXPECT_TRUE(recorder.always_under_the_lock());
    // One worker, named by the first 15 bytes of its name.
    EXPECT_EQ(cr_threads_named("orvella-cache-r"), 1u);
}

TEST(CacheRetry, FoldersServedInPathOrderEachOnceWithTheSmallestBudget) {
    TrimRecorder recorder;
    tests::TempDir tmp;
    for (const char* name : {"a", "b", "c"}) fs::create_directory(tmp.dir / name);
    CrBlocker blocker(tmp.dir / "blocker");
    // Arrival order c, b, c, b, a; budgets 500 then 200 MiB and 200 then 500.
    cr_enqueue(tmp.dir / "c", 200 * kCrMiB);
    cr_enqueue(tmp.dir / "b", 500 * kCrMiB);
    cr_enqueue(tmp.dir / "c", 500 * kCrMiB);
    cr_enqueue(tmp.dir / "b", 200 * kCrMiB);
    cr_enqueue(tmp.dir / "a", 7);
    EXPECT_EQ(cache_retry::testing::pending_count(), 3u);
    EXPECT_TRUE(recorder.now().empty());  // the worker waits on the held lock
    blocker.release();
    const std::vector<Trim> expected = {{tmp.dir / "blocker", 1},
                                        {tmp.dir / "a", 7},
                                        {tmp.dir / "b", 200 * kCrMiB},
                                        {tmp.dir / "c", 200 * kCrMiB}};
    EXPECT_EQ(recorder.wait_for(4), expected);
    cr_wait_until_taken();
    EXPECT_EQ(recorder.now(), expected);
    EXPECT_EQ(cr_threads_named("orvella-cache-r"), 1u);
}

TEST(CacheRetry, AtMost64FoldersWaitButAWaitingOneStillLowersItsBudget) {
    TrimRecorder recorder;
    tests::TempDir tmp;
    auto name = [&](int i) {
        char text[8];
        std::snprintf(text, sizeof text, "f%02d", i);
        return tmp.dir / text;
    };
    for (int i = 0; i <= 64; ++i) fs::create_directory(name(i));
    CrBlocker blocker(tmp.dir / "blocker");
    for (int i = 0; i < 64; ++i) cr_enqueue(name(i), 100);
    EXPECT_EQ(cache_retry::testing::pending_count(), 64u);
    cr_enqueue(name(64), 100);  // a 65th folder: dropped
    EXPECT_EQ(cache_retry::testing::pending_count(), 64u);
    cr_enqueue(name(10), 50);  // one of the 64: lowered
    EXPECT_EQ(cache_retry::testing::pending_count(), 64u);
    blocker.release();

    const std::vector<Trim> trims = recorder.wait_for(65);
    ASSERT_EQ(trims.size(), 65u);
    EXPECT_EQ(trims[0].first, tmp.dir / "blocker");
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(trims[i + 1], Trim(name(i), i == 10 ? 50 : 100)) << i;
    }
    cr_wait_until_taken();
    EXPECT_EQ(recorder.now().size(), 65u);
}

TEST(CacheRetry, DeletedOrReplacedFoldersAreDroppedWithoutCreatingAnything) {
    TrimRecorder recorder;
    tests::TempDir tmp;
    for (const char* name : {"a-gone", "b-file", "c-kept"}) fs::create_directory(tmp.dir / name);
    CrBlocker blocker(tmp.dir / "blocker");
    for (const char* name : {"a-gone", "b-file", "c-kept"}) cr_enqueue(tmp.dir / name, 9);
    fs::remove(tmp.dir / "a-gone");
    fs::remove(tmp.dir / "b-file");
    tmp.put("b-file", "not a folder");
    blocker.release();

    // The kept folder comes last in path order: once it is trimmed the others
    // have been looked at.
    EXPECT_EQ(recorder.wait_for(2),
              (std::vector<Trim>{{tmp.dir / "blocker", 1}, {tmp.dir / "c-kept", 9}}));
    EXPECT_FALSE(fs::exists(tmp.dir / "a-gone"));
    EXPECT_TRUE(fs::is_regular_file(tmp.dir / "b-file"));
    EXPECT_EQ(tests::TempDir::read(tmp.dir / "b-file"), "not a folder");
}

TEST(CacheRetry, WorkerWaitsForAnotherProcessHoldingTheLock) {
    TrimRecorder recorder;
    tests::TempDir tmp;
    const fs::path held = tmp.dir / "a-held";
    const fs::path later = tmp.dir / "b-later";
    fs::create_directory(later);
    ASSERT_TRUE(cache_lock::open_lock(held));
    const std::string lock_path = (held / cache_lock::kLockFileName).string();

    int locked[2];
    int go[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: this process has other threads.
        ::close(go[1]);  // else the parent's close would never reach us
        ::close(locked[0]);
        const int fd = ::open(lock_path.c_str(), O_RDWR);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLKW, &whole) != 0) ::_exit(1);
        char c = 'l';
        if (::write(locked[1], &c, 1) != 1) ::_exit(1);
        while (::read(go[0], &c, 1) < 0) {
        }
        ::_exit(0);
    }
    ::close(locked[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(locked[0], &c, 1), 1);  // the child holds the lock

    cr_enqueue(held, 11);
    cr_wait_until_taken();  // the worker took the folder and waits on its lock
    cr_enqueue(later, 12);
    EXPECT_EQ(cache_retry::testing::pending_count(), 1u);
    EXPECT_TRUE(recorder.now().empty());

    ::close(go[1]);  // the child ends, and its lock with it
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(locked[0]);
    EXPECT_EQ(recorder.wait_for(2), (std::vector<Trim>{{held, 11}, {later, 12}}));
}

}  // namespace
}  // namespace orvella::data::cache_retry_tests
