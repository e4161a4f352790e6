/*
 * Checks an on-disk cache of index files, each beside a lease file whose single byte tells its
 * state: "B" while being built, "C" when complete, "T" for a temporary copy. A test claims a key,
 * writes the index file and commits; when the CacheLease is destroyed, a complete entry stays and
 * an unfinished or temporary one is removed. Lookups share complete entries, and enforce_budget
 * clears abandoned entries and then the least recently used. Cases are staged by writing state
 * bytes and lease times directly, and the last tests use child processes to check locks between
 * processes and after a death.
 */
#include "data/shp/cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/app_dir.hpp"
#include "memory_cap.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::data::shp_cache_test {
namespace {

namespace fs = std::filesystem;
namespace ic = shp::index_cache;
using shp::CacheLease;

// A key is two groups of sixteen hex digits joined by a hyphen. Several keys are needed because
// assigning a claim of another key to a lease is how some tests let the first one go.
constexpr const char* kKey = "0123456789abcdef-fedcba9876543210";
constexpr const char* kOtherKey = "1111111111111111-2222222222222222";
constexpr const char* kThirdKey = "3333333333333333-4444444444444444";
// 2^40 bytes, far more than a test writes, so no entry is evicted or turned temporary for its
// size.
constexpr std::uint64_t kRoomy = 1ull << 40;

// The name is spelled out here instead of being asked from the cache, so a change to the naming
// scheme makes the tests fail.
fs::path index_of(const fs::path& root, const std::string& key) {
    return root / ("ov-index-v1-" + key + ".sqlite");
}

// Returns the whole lease file, so comparing it with "B" also fails on an empty lease or on extra
// bytes.
std::string lease_byte(const fs::path& index_file) {
    return tests::TempDir::read(ic::lease_path(index_file));
}

void write_file(const fs::path& path, std::string_view bytes) {
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before a following commit looks at its size.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A lease's last-write time, seconds since 1970.
std::int64_t lease_time(const fs::path& index_file) {
    struct stat st {};
    // -1 is earlier than the times the tests set, so a missing lease fails the "was renewed"
    // comparisons instead of passing them.
    if (::stat(ic::lease_path(index_file).c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

void set_lease_time(const fs::path& index_file, std::int64_t seconds) {
    timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    // A fatal assertion leaves only this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, ic::lease_path(index_file).c_str(), times, 0), 0);
}

// An entry as a builder that finished (or died) would leave it: the index
// file with `size` bytes and its lease holding `state`.
fs::path put_entry(const fs::path& root, const std::string& name, std::size_t size,
                   std::string_view state, std::int64_t lease_seconds = 1'000'000'000) {
    fs::create_directories(root);
    const fs::path index_file = root / name;
    write_file(index_file, std::string(size, 'x'));
    write_file(ic::lease_path(index_file), state);
    // Set last, because writing the state byte gives the lease the present time. The default is
    // long past, so a later renewal is easy to see.
    set_lease_time(index_file, lease_seconds);
    return index_file;
}

// The names in the root other than its lock file.
std::vector<std::string> entries(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name != ".orvella-cache-v1.lock") names.push_back(name);
    }
    // Directory order is unspecified, so the names are sorted to be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A claim through open_cached that must succeed.
CacheLease claim(const fs::path& root, const std::string& key, std::uint64_t budget = kRoomy) {
    auto claimed = ic::open_cached(root, key, budget);
    if (!claimed) ADD_FAILURE() << claimed.error().to_text();
    return std::move(*claimed);
}

// A finished build: content written and committed.
CacheLease build(const fs::path& root, const std::string& key, std::string_view content,
                 std::uint64_t budget = kRoomy) {
    CacheLease lease = claim(root, key, budget);
    write_file(lease.index_file(), content);
    // commit returns an error or nothing, so false means success. The lease goes back to the
    // caller still held, and the entry is let go only when the caller's lease ends.
    EXPECT_FALSE(lease.commit());
    return lease;
}

// A miss is a successful result with an empty optional, unlike a failed lookup. Both give false
// here, so tests that care about the difference look at the error itself.
bool is_hit(const base::Outcome<std::optional<CacheLease>, DataError>& found) {
    return found && found->has_value();
}

TEST(ShpCache, BudgetFromTheVariable) {
    constexpr std::uint64_t MiB = 1ull << 20;
    // Text that is not a number gives the default of 2048 MiB, while a number is clamped to 64
    // through 65536. So the largest 64-bit value gives 65536, but one more cannot be read and
    // gives 2048. The "\xff" literal is split because a hex escape would take the digits of "100"
    // as its own.
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
        {std::nullopt, 2048},
        {"", 2048},
        {"abc", 2048},
        {"-5", 2048},
        {"+", 2048},
        {"-", 2048},
        {" 5", 2048},
        {"5 ", 2048},
        {"1e3", 2048},
        {"18446744073709551616", 2048},  // overflows 64 bits
        {"\xff"
         "100",
         2048},  // not valid text
        {"0", 64},
        {"10", 64},
        {"64", 64},
        {"+512", 512},
        {"0512", 512},
        {"65536", 65536},
        {"100000", 65536},
        {"18446744073709551615", 65536},
    };
    for (const auto& [text, mib] : cases) {
        const auto view = text ? std::optional<std::string_view>(*text) : std::nullopt;
        EXPECT_EQ(ic::budget_from_text(view), mib * MiB) << text.value_or("(unset)");
        // The same text now goes through the environment, which checks that cache_budget reads
        // this variable and follows the same rules.
        tests::ScopedEnv env("ORVELLA_SHP_CACHE_MIB", text);
        EXPECT_EQ(ic::cache_budget(), mib * MiB) << text.value_or("(unset)");
    }
}

TEST(ShpCache, RootFromTheVariableElseThePerUserCacheElseTheTemporaryFolder) {
    tests::TempDir tmp;
    // Points the temporary folder into the test's own, so the fallback path is known and the last
    // check can tell that asking for a root creates nothing.
    tests::ScopedEnv temp("TMPDIR", tmp.dir.string());
    const fs::path fallback = tmp.dir / ("orvella-shp-index-" + std::to_string(::geteuid()));
    EXPECT_EQ(ic::cache_dir(), fallback);
    {
        tests::ScopedEnv own("ORVELLA_SHP_CACHE", std::string("relative/../cache"));
        EXPECT_EQ(ic::cache_root(), fs::path("relative/../cache"));  // used unchanged
    }
    // An empty variable counts as unset. It stays empty for the rest of the test, so the per-user
    // folder and then the fallback decide.
    tests::ScopedEnv own("ORVELLA_SHP_CACHE", std::string(""));
    const std::string app_cache_variable(base::app_dir_override_name(base::AppDir::Cache));
    {
        tests::ScopedEnv app(app_cache_variable.c_str(), (tmp.dir / "app-cache").string());
        EXPECT_EQ(ic::cache_root(), tmp.dir / "app-cache" / "shp-index");
    }
    tests::ScopedEnv app(app_cache_variable.c_str(), std::nullopt);
    tests::ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    tests::ScopedEnv home("HOME", std::nullopt);
    // app_dir may still find a per-user folder with these variables gone, and the fallback applies
    // only when it finds none, hence the condition.
    if (!base::app_dir(base::AppDir::Cache)) EXPECT_EQ(ic::cache_root(), fallback);
    EXPECT_FALSE(fs::exists(fallback));  // nothing is created
}

TEST(ShpCache, AFileWhereTheRootShouldBeIsTheSystemsError) {
    tests::TempDir tmp;
    const fs::path file = tmp.put("not-a-folder", "x");
    // A root that is not a folder must come back as an error, not as a miss, and the file in its
    // place must keep its content.
    auto looked = ic::lookup_cached(file, kKey, kRoomy);
    ASSERT_FALSE(looked);
    EXPECT_EQ(looked.error().kind(), DataError::Kind::Io);
    EXPECT_EQ(looked.error().code(), std::errc::not_a_directory);
    EXPECT_FALSE(ic::open_cached(file, kKey, kRoomy));
    EXPECT_EQ(tests::TempDir::read(file), "x");
}

TEST(ShpCache, TheTemporaryFolderRootMustBeThisUsersOwn) {
    tests::TempDir tmp;
    tests::ScopedEnv temp("TMPDIR", tmp.dir.string());
    const fs::path root = ic::cache_dir();
    // Another user could have made the folder first, or planted a link.
    fs::create_directory(root);
    // Set after creation because the process's umask would otherwise remove some of these
    // permissions, and the test needs a folder that others can write to.
    fs::permissions(root, fs::perms::all);
    auto refused = ic::lookup_cached(root, kKey, kRoomy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), cache_lock::kNotPrivate);
    EXPECT_FALSE(ic::open_cached(root, kKey, kRoomy));
    // The refusal comes before the lock file is created, so nothing is left in a folder that fails
    // the check.
    EXPECT_FALSE(fs::exists(root / ".orvella-cache-v1.lock"));
    fs::remove(root);
    fs::create_directory(tmp.dir / "elsewhere");
    // The target is an ordinary folder of this user, so it is the link itself that is refused. The
    // target staying empty shows that nothing was written through it.
    fs::create_directory_symlink(tmp.dir / "elsewhere", root);
    auto linked = ic::open_cached(root, kKey, kRoomy);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text(), cache_lock::kNotPrivate);
    EXPECT_TRUE(fs::is_empty(tmp.dir / "elsewhere"));
    fs::remove(root);

    // Made by us: mode 0700, and it works.
    {
        // The root no longer exists, so this claim creates it. The lookup after the block then
        // shows that a folder made by the cache passes the same check when it is opened again.
        CacheLease lease = build(root, kKey, "index");
        EXPECT_EQ(fs::symlink_status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_TRUE(is_hit(ic::lookup_cached(root, kKey, kRoomy)));
}

TEST(ShpCache, KeysAndFileNames) {
    EXPECT_TRUE(ic::is_valid_key(kKey));
    EXPECT_TRUE(ic::is_valid_key("0123456789ABCDEF-FEDCBA9876543210"));
    tests::TempDir tmp;
    for (const std::string bad :
         {"0123456789abcdef-fedcba987654321", "0123456789abcdef_fedcba9876543210",
          "0123456789abcdef-fedcba98765432100", "0123456789abcdeg-fedcba9876543210",
          "0123456789abcdef-fedcba987654321/", ""}) {
        EXPECT_FALSE(ic::is_valid_key(bad)) << bad;
        // Both ways in check the key before they touch the folder, which is why the folder is
        // still empty after the loop.
        auto looked = ic::lookup_cached(tmp.dir, bad, kRoomy);
        ASSERT_FALSE(looked) << bad;
        EXPECT_EQ(looked.error().text(), "invalid cache key");
        auto claimed = ic::open_cached(tmp.dir, bad, kRoomy);
        ASSERT_FALSE(claimed) << bad;
        EXPECT_EQ(claimed.error().text(), "invalid cache key");
    }
    EXPECT_TRUE(tmp.names().empty());

    // A work name carries three decimal numbers that must fit 32, 128 and 64 bits: 4294967295
    // passes as the first and 4294967296 does not. The first may not be 0, and a leading "+" is
    // accepted. Lease files do not count as cache file names.
    const std::vector<std::pair<std::string, bool>> names = {
        {"ov-index-v1-0123456789abcdef-fedcba9876543210.sqlite", true},
        {"ov-index-v1-0123456789ABCDEF-FEDCBA9876543210.sqlite", true},
        {"ov-index-v1-0123456789abcdef-fedcba9876543210.lease", false},
        {"ov-index-v1-0123456789abcdef_fedcba9876543210.sqlite", false},
        {"ov-index-v1-0123456789abcdef-fedcba987654321.sqlite", false},
        {"ov-index-v2-0123456789abcdef-fedcba9876543210.sqlite", false},
        {"ov-index-work-v1-1-2-3.sqlite", true},
        {"ov-index-work-v1-+1-+2-+3.sqlite", true},
        {"ov-index-work-v1-4294967295-340282366920938463463374607431768211455-18446744073709551615."
         "sqlite",
         true},
        {"ov-index-work-v1-0-2-3.sqlite", false},
        {"ov-index-work-v1-4294967296-2-3.sqlite", false},
        {"ov-index-work-v1-1-340282366920938463463374607431768211456-3.sqlite", false},
        {"ov-index-work-v1-1-2-18446744073709551616.sqlite", false},
        {"ov-index-work-v1-1-2-3-4.sqlite", false},
        {"ov-index-work-v1-1-2.sqlite", false},
        {"ov-index-work-v1-1--3.sqlite", false},
        {"ov-index-work-v1--1-2-3.sqlite", false},
        {"ov-index-work-v1-1-2-3.lease", false},
        {"notes.sqlite", false},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(ic::is_cache_file_name(name), expected) << name;

    const std::string first = ic::work_file_name();
    const std::string second = ic::work_file_name();
    EXPECT_TRUE(ic::is_cache_file_name(first)) << first;
    EXPECT_TRUE(first.starts_with("ov-index-work-v1-" + std::to_string(::getpid()) + "-")) << first;
    EXPECT_NE(first, second);
    // Takes the digits between the last hyphen and ".sqlite", so a name ending in "-2-3.sqlite"
    // gives 3.
    const auto counter = [](const std::string& name) {
        const auto end = name.rfind(".sqlite");
        const auto start = name.rfind('-', end) + 1;
        return std::stoull(name.substr(start, end - start));
    };
    // The counter goes up by one for each name, which keeps two names from one process apart even
    // when they are made at the same moment.
    EXPECT_EQ(counter(second), counter(first) + 1);
}

TEST(ShpCache, ClaimBuildCommitLookupAndRelease) {
    tests::TempDir tmp;
    const fs::path root = tmp.dir / "cache" / "nested";
    EXPECT_FALSE(is_hit(ic::lookup_cached(root, kKey, kRoomy)));  // a miss makes the root
    const fs::path index_file = index_of(root, kKey);
    {
        CacheLease lease = claim(root, kKey);
        EXPECT_EQ(lease.index_file(), index_file);
        EXPECT_FALSE(lease.is_work());
        EXPECT_FALSE(lease.is_committed());
        EXPECT_TRUE(lease.lease_held());
        // The claim itself creates the index file, empty and readable by its owner only, so a
        // builder fills a file that already exists.
        EXPECT_TRUE(fs::is_regular_file(index_file));
        EXPECT_EQ(fs::file_size(index_file), 0u);
        EXPECT_EQ(lease_byte(index_file), "B");
        EXPECT_EQ(fs::status(index_file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // Being built: a lookup misses at once.
        EXPECT_FALSE(is_hit(ic::lookup_cached(root, kKey, kRoomy)));
        write_file(index_file, "built index");
        ASSERT_FALSE(lease.commit());
        EXPECT_TRUE(lease.is_committed());
        EXPECT_FALSE(lease.is_work());
        EXPECT_EQ(lease_byte(index_file), "C");

        // Readers share it with the builder.
        auto found = ic::lookup_cached(root, kKey, kRoomy);
        // The builder's lease is still alive here, and the same lookup missed before the commit.
        // It is commit that opens the entry to readers, not the end of the build's lease.
        ASSERT_TRUE(is_hit(found));
        EXPECT_EQ((*found)->index_file(), index_file);
        EXPECT_TRUE((*found)->is_committed());
        EXPECT_FALSE((*found)->is_work());
        EXPECT_EQ((*found)->budget(), kRoomy);
    }
    // Complete entries stay after their users let go.
    EXPECT_EQ(tests::TempDir::read(index_file), "built index");
    EXPECT_EQ(lease_byte(index_file), "C");

    // Each hit and each release of a complete entry renews its use time.
    set_lease_time(index_file, 1'000'000'000);
    {
        auto found = ic::lookup_cached(root, kKey, kRoomy);
        ASSERT_TRUE(is_hit(found));
        EXPECT_GT(lease_time(index_file), 1'000'000'000);
        // The hit has already renewed the time, so it is put back; the later time seen after the
        // block can then come only from the release.
        set_lease_time(index_file, 1'000'000'000);
    }
    EXPECT_GT(lease_time(index_file), 1'000'000'000);
    EXPECT_EQ(entries(root),
              (std::vector<std::string>{"ov-index-v1-" + std::string(kKey) + ".lease",
                                        "ov-index-v1-" + std::string(kKey) + ".sqlite"}));
}

TEST(ShpCache, ABusyKeyIsBuiltUnderAWorkNameRemovedOnRelease) {
    tests::TempDir tmp;
    CacheLease builder = claim(tmp.dir, kKey);
    fs::path work_file;
    {
        // The first claim is in this same process, so a held lease keeps out other claims here
        // just as it does those of other processes.
        CacheLease second = claim(tmp.dir, kKey);
        work_file = second.index_file();
        EXPECT_TRUE(second.is_work());
        EXPECT_TRUE(work_file.filename().string().starts_with("ov-index-work-v1-")) << work_file;
        EXPECT_EQ(work_file.parent_path(), tmp.dir);
        EXPECT_EQ(lease_byte(work_file), "T");
        write_file(work_file, "private copy");
        // Committing a work copy succeeds, but its state stays "T" and both of its files go when
        // the lease ends.
        ASSERT_FALSE(second.commit());
        EXPECT_EQ(lease_byte(work_file), "T");  // a work file never becomes complete
        EXPECT_TRUE(fs::exists(work_file));
    }
    EXPECT_FALSE(fs::exists(work_file));
    EXPECT_FALSE(fs::exists(ic::lease_path(work_file)));
    EXPECT_TRUE(fs::exists(builder.index_file()));  // the builder's files are left alone
    EXPECT_EQ(lease_byte(builder.index_file()), "B");

    // Claiming a lease somebody holds is refused without waiting.
    auto refused = ic::claim_entry(builder.index_file(), false, kRoomy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), cache_lock::kWouldBlock);
}

TEST(ShpCache, AnIndexLargerThanTheBudgetServesItsUserAndGoes) {
    tests::TempDir tmp;
    fs::path index_file;
    {
        CacheLease lease = claim(tmp.dir, kKey, 10);
        index_file = lease.index_file();
        write_file(index_file, std::string(11, 'x'));
        // Eleven bytes do not fit a budget of ten, yet this is no error: the lease turns into a
        // work lease under the key's own name. Its holder can go on reading the index, while
        // lookups by others miss.
        ASSERT_FALSE(lease.commit());
        EXPECT_TRUE(lease.is_work());
        EXPECT_TRUE(lease.is_committed());
        EXPECT_EQ(lease_byte(index_file), "T");
        EXPECT_EQ(tests::TempDir::read(index_file), std::string(11, 'x'));
        EXPECT_FALSE(is_hit(ic::lookup_cached(tmp.dir, kKey, 10)));
    }
    EXPECT_EQ(entries(tmp.dir), std::vector<std::string>{});
    // Exactly the budget fits.
    { CacheLease kept = build(tmp.dir, kKey, std::string(10, 'x'), 10); }
    // The comparison with the budget is inclusive: ten bytes with a budget of ten are kept after
    // release.
    EXPECT_TRUE(is_hit(ic::lookup_cached(tmp.dir, kKey, 10)));
}

TEST(ShpCache, CommitNeedsAFolderAndAHeldLease) {
    tests::TempDir tmp;
    // A bare relative name has no parent folder, and commit reports that first, although this
    // lease holds no lock either.
    CacheLease no_folder(cache_lock::LockFile(), "relative.sqlite", kRoomy, true, false);
    auto failed = no_folder.commit();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), "missing cache directory");
    const fs::path index_file = tmp.put("ov-index-v1-" + std::string(kKey) + ".sqlite", "x");
    CacheLease no_lease(cache_lock::LockFile(), index_file, kRoomy, false, false);
    failed = no_lease.commit();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), "missing cache lease");
    // This one lacks both the index file and a held lease, and the error is about the file, so
    // commit looks at the index before it checks the lease.
    CacheLease gone(cache_lock::LockFile(), tmp.dir / "gone.sqlite", kRoomy, false, false);
    failed = gone.commit();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), std::errc::no_such_file_or_directory);
}

TEST(ShpCache, AClaimReplacesAStaleEntryAndSidestepsAnUnknownOne) {
    tests::TempDir tmp;
    // Nobody holds these entries, so whatever the known state says, the claim takes over the key's
    // own name and empties the five-byte index.
    for (const char* state : {"C", "B", "T"}) {
        const fs::path index_file =
            put_entry(tmp.dir, "ov-index-v1-" + std::string(kKey) + ".sqlite", 5, state);
        CacheLease lease = claim(tmp.dir, kKey);
        EXPECT_EQ(lease.index_file(), index_file) << state;
        EXPECT_EQ(fs::file_size(index_file), 0u) << state;  // rebuilt from empty
        EXPECT_EQ(lease_byte(index_file), "B") << state;
        // The new claim is made first and the old lease is released by the assignment. This lease
        // ends with the loop's pass, so the third key is free again for the next state.
        lease = claim(tmp.dir, kThirdKey);  // let the first go (an unfinished build: deleted)
        EXPECT_FALSE(fs::exists(index_file)) << state;
    }
    // A lease without a state, with an index file, is not ours to replace.
    const fs::path unknown =
        put_entry(tmp.dir, "ov-index-v1-" + std::string(kOtherKey) + ".sqlite", 5, "");
    {
        CacheLease lease = claim(tmp.dir, kOtherKey);
        EXPECT_TRUE(lease.is_work());
        EXPECT_EQ(tests::TempDir::read(unknown), "xxxxx");
    }
    EXPECT_EQ(tests::TempDir::read(unknown), "xxxxx");
    // A lease without an index: the key's own name is claimed.
    fs::remove(unknown);
    // With the index gone, the stateless lease guards no content, so it no longer forces the claim
    // onto a work name.
    CacheLease lease = claim(tmp.dir, kOtherKey);
    EXPECT_FALSE(lease.is_work());
}

TEST(ShpCache, RemoveEntryOnlyWhenNobodyHoldsIt) {
    tests::TempDir tmp;
    const fs::path bare = tmp.put("ov-index-v1-" + std::string(kKey) + ".sqlite", "x");
    // Without a lease file there is no lock that could show the index to be unused, so this is an
    // error. An index that does not exist, or one that is held, gives a plain false.
    auto no_lease = ic::remove_entry(bare);
    ASSERT_FALSE(no_lease);
    EXPECT_EQ(no_lease.error().text(), "missing regular cache lease");
    EXPECT_EQ(*ic::remove_entry(tmp.dir / "missing.sqlite"), false);

    CacheLease held = build(tmp.dir, kOtherKey, "index");
    EXPECT_EQ(*ic::remove_entry(held.index_file()), false);
    EXPECT_TRUE(fs::exists(held.index_file()));
    // The path is copied out first, because the assignment below replaces the lease it is read
    // from.
    const fs::path index_file = held.index_file();
    held = claim(tmp.dir, kThirdKey);  // the complete entry is let go and stays
    ASSERT_TRUE(fs::exists(index_file));
    EXPECT_EQ(*ic::remove_entry(index_file), true);
    EXPECT_FALSE(fs::exists(index_file));
    EXPECT_FALSE(fs::exists(ic::lease_path(index_file)));
}

TEST(ShpCache, EvictionRemovesTheLeastRecentlyUsedUntilTheBudgetHolds) {
    tests::TempDir tmp;
    const std::string a = "ov-index-v1-aaaaaaaaaaaaaaaa-0000000000000000.sqlite";
    const std::string b = "ov-index-v1-bbbbbbbbbbbbbbbb-0000000000000000.sqlite";
    const std::string c = "ov-index-v1-cccccccccccccccc-0000000000000000.sqlite";
    // b is the oldest, then c, then a.
    put_entry(tmp.dir, a, 30, "C", 1'300'000'000);
    put_entry(tmp.dir, b, 30, "C", 1'100'000'000);
    put_entry(tmp.dir, c, 30, "C", 1'200'000'000);
    auto evicted = ic::enforce_budget(tmp.dir, 64);
    ASSERT_TRUE(evicted);
    // The fields are entries removed, bytes left and bytes in held entries. The three entries make
    // 90 bytes; removing b leaves 60, which is within 64, so c and a stay.
    EXPECT_EQ(*evicted, (ic::Eviction{1, 60, 0}));
    EXPECT_FALSE(fs::exists(tmp.dir / b));
    EXPECT_TRUE(fs::exists(tmp.dir / a) && fs::exists(tmp.dir / c));

    // Within budget: nothing goes.
    EXPECT_EQ(*ic::enforce_budget(tmp.dir, 60), (ic::Eviction{0, 60, 0}));

    // A held entry is never removed; it counts in the total and the busy sum,
    // and eviction stops when only such entries are left.
    auto held = ic::lookup_cached(tmp.dir, "cccccccccccccccc-0000000000000000", kRoomy);
    ASSERT_TRUE(is_hit(held));
    // A budget of 0 asks for everything to go. Only a can, which leaves the 30 bytes of c, all of
    // them busy.
    EXPECT_EQ(*ic::enforce_budget(tmp.dir, 0), (ic::Eviction{1, 30, 30}));
    EXPECT_FALSE(fs::exists(tmp.dir / a));
    EXPECT_TRUE(fs::exists(tmp.dir / c));
}

TEST(ShpCache, EvictionClearsAbandonedEntriesAndLeavesUnknownFiles) {
    tests::TempDir tmp;
    const fs::path root = tmp.dir;
    const std::string work = "ov-index-work-v1-7-123-4.sqlite";
    const std::string work_done = "ov-index-work-v1-7-123-5.sqlite";
    const std::string building = "ov-index-v1-aaaaaaaaaaaaaaaa-0000000000000000.sqlite";
    const std::string temporary = "ov-index-v1-bbbbbbbbbbbbbbbb-0000000000000000.sqlite";
    const std::string unknown_state = "ov-index-v1-cccccccccccccccc-0000000000000000.sqlite";
    const std::string no_lease = "ov-index-v1-dddddddddddddddd-0000000000000000.sqlite";
    const std::string kept = "ov-index-v1-eeeeeeeeeeeeeeee-0000000000000000.sqlite";
    put_entry(root, work, 3, "T");
    // A work name is temporary whatever its lease says, so this one is cleared although its state
    // is "C".
    put_entry(root, work_done, 3, "C");
    put_entry(root, building, 3, "B");
    put_entry(root, temporary, 3, "T");
    put_entry(root, unknown_state, 4, "X");
    write_file(root / no_lease, "12345");
    put_entry(root, kept, 6, "C");
    // Orphan leases (a final name and a work name) and things that are not ours.
    write_file(root / "ov-index-v1-ffffffffffffffff-0000000000000000.lease", "B");
    write_file(root / "ov-index-work-v1-9-9-9.lease", "T");
    write_file(root / "notes.lease", "B");
    write_file(root / "notes.sqlite", std::string(100, 'n'));
    write_file(root / "ov-index-v1-bad.sqlite", std::string(100, 'n'));
    // A folder and a link under valid final names: only regular files are treated as entries, so
    // both stay and neither is counted.
    fs::create_directory(root / "ov-index-v1-9999999999999999-0000000000000000.sqlite");
    fs::create_symlink(root / "notes.sqlite",
                       root / "ov-index-v1-8888888888888888-0000000000000000.sqlite");

    auto evicted = ic::enforce_budget(root, kRoomy);
    ASSERT_TRUE(evicted);
    // The four are the two work files and the final names in states "B" and "T", removed although
    // the budget is ample. The bytes left are 4 for the unknown state, 5 for the missing lease and
    // 6 for the complete entry. Orphan leases are deleted without being counted, and the 100-byte
    // files do not enter the sum.
    EXPECT_EQ(*evicted, (ic::Eviction{4, 4 + 5 + 6, 0}));
    const std::vector<std::string> expected = {
        "notes.lease",
        "notes.sqlite",
        "ov-index-v1-8888888888888888-0000000000000000.sqlite",
        "ov-index-v1-9999999999999999-0000000000000000.sqlite",
        "ov-index-v1-bad.sqlite",
        "ov-index-v1-cccccccccccccccc-0000000000000000.lease",
        unknown_state,
        no_lease,
        "ov-index-v1-eeeeeeeeeeeeeeee-0000000000000000.lease",
        kept,
    };
    EXPECT_EQ(entries(root), expected);

    // The entry without a lease and the one in an unknown state are counted
    // but never removed, even over budget; the complete one goes.
    EXPECT_EQ(*ic::enforce_budget(root, 0), (ic::Eviction{1, 9, 0}));
    EXPECT_TRUE(fs::exists(root / no_lease) && fs::exists(root / unknown_state));
    EXPECT_FALSE(fs::exists(root / kept));
}

TEST(ShpCache, AnOrphanLeaseSomebodyHoldsStays) {
    tests::TempDir tmp;
    const fs::path index_file = index_of(tmp.dir, kKey);
    CacheLease building = claim(tmp.dir, kKey);
    fs::remove(index_file);  // as if the builder had not created it yet
    // A lease without an index adds nothing to the totals. Being held is what saves it, since an
    // orphan lease that nobody holds is deleted.
    EXPECT_EQ(*ic::enforce_budget(tmp.dir, 0), (ic::Eviction{0, 0, 0}));
    EXPECT_TRUE(fs::exists(ic::lease_path(index_file)));
}

TEST(ShpCache, AReleaseWhileTheRootIsBusyLeavesTheCleanUpToTheWorker) {
    tests::TempDir tmp;
    fs::path work_file;
    auto root_lock = ic::open_root(tmp.dir);
    ASSERT_TRUE(root_lock);
    {
        CacheLease builder = claim(tmp.dir, kKey);
        CacheLease work = claim(tmp.dir, kKey);
        work_file = work.index_file();
        ASSERT_TRUE(work.is_work());
        // The root is locked only after both claims are made, so it is just the releases at the
        // end of this block that meet a busy root.
        ASSERT_FALSE(root_lock->lock());
        // Both let go while another handle holds the root: no waiting here.
    }
    // Neither lease was committed, so both entries are due for removal, but they must still be
    // here while the root is locked.
    EXPECT_TRUE(fs::exists(work_file));
    EXPECT_TRUE(fs::exists(index_of(tmp.dir, kKey)));
    root_lock->close();
    // The removal happens in the background, so the test polls every 2 ms, up to 5000 times or
    // about ten seconds, and stops as soon as both index files are gone.
    for (int i = 0; i < 5000 && (fs::exists(work_file) || fs::exists(index_of(tmp.dir, kKey)));
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(entries(tmp.dir), std::vector<std::string>{});
}

// Two processes. Each child is a fresh program (tests/tools/shp_cache_child)
// that keeps its lease until told to end and ends without letting it go.
using Child = tests::PipedChild;

char child_read(int fd) {
    char c = 0;
    // A failed read is repeated, for example after a signal. When the child has ended, read
    // returns 0 and the character stays zero, which matches none of the answers.
    while (::read(fd, &c, 1) < 0) {
    }
    return c;
}

void child_write(int fd, char c) {
    while (::write(fd, &c, 1) < 0) {
    }
}

// On 'g' the child claims the key and answers 'f' (its own name) or 'w' (a
// work name); on 'c' it writes `content` and commits ('d'); on 'x' it ends.
Child start_builder(const fs::path& root, const std::string& key, const std::string& content) {
    // The child claims nothing until it gets 'g', so a test can have several of them running
    // before their claims begin.
    return tests::start_piped(ORVELLA_SHP_CACHE_CHILD, {"claim", root.string(), key, content});
}

int finish(Child& child) {
    child_write(child.to_child, 'x');
    ::close(child.to_child);
    ::close(child.from_child);
    int status = 0;
    // Waiting also collects the ended child. The result is its exit code, or -1 when it was killed
    // by a signal or could not be waited for, so 0 means a normal end.
    if (::waitpid(child.pid, &status, 0) != child.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ShpCache, TwoProcessesClaimingOneKeyEndWithOneCompleteEntry) {
    tests::TempDir tmp;
    const fs::path root = tmp.dir / "shared";
    Child first = start_builder(root, kKey, "first");
    Child second = start_builder(root, kKey, "second");
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    // Both children are told to go before either answer is read, so their claims can overlap and
    // either of them may win the key's own name.
    child_write(first.to_child, 'g');
    child_write(second.to_child, 'g');
    const char a = child_read(first.from_child);
    const char b = child_read(second.from_child);
    // Exactly one builds under the key's own name; the other, finding it
    // busy, builds a private copy.
    EXPECT_TRUE((a == 'f' && b == 'w') || (a == 'w' && b == 'f')) << a << b;
    // Meanwhile this process misses at once, and its own claim gets a work name.
    EXPECT_FALSE(is_hit(ic::lookup_cached(root, kKey, kRoomy)));
    {
        CacheLease mine = claim(root, kKey);
        EXPECT_TRUE(mine.is_work());
    }
    child_write(first.to_child, 'c');
    child_write(second.to_child, 'c');
    EXPECT_EQ(child_read(first.from_child), 'd');
    EXPECT_EQ(child_read(second.from_child), 'd');
    {
        auto found = ic::lookup_cached(root, kKey, kRoomy);
        ASSERT_TRUE(is_hit(found));
        // The entry holds the text of the child that answered 'f'; the other child's text went
        // into its work copy and is not found under the key.
        EXPECT_EQ(tests::TempDir::read((*found)->index_file()), a == 'f' ? "first" : "second");
        // The children end while this lookup is still held. Its release then comes after their
        // locks are gone, so it can clear the work copy; released earlier, it would find that copy
        // still in use.
        EXPECT_EQ(finish(first), 0);
        EXPECT_EQ(finish(second), 0);
    }
    // The children ended without letting go: their locks went with them, and
    // the release above cleared the abandoned work copy.
    EXPECT_EQ(entries(root),
              (std::vector<std::string>{"ov-index-v1-" + std::string(kKey) + ".lease",
                                        "ov-index-v1-" + std::string(kKey) + ".sqlite"}));
    EXPECT_EQ(lease_byte(index_of(root, kKey)), "C");
}

TEST(ShpCache, ABuildAbandonedByADeadProcessIsReclaimed) {
    tests::TempDir tmp;
    Child builder = start_builder(tmp.dir, kKey, "unused");
    ASSERT_GT(builder.pid, 0);
    child_write(builder.to_child, 'g');
    // Waiting for 'f' makes sure that the claim is complete before the child is killed, so there
    // is an abandoned build to take over.
    ASSERT_EQ(child_read(builder.from_child), 'f');
    EXPECT_FALSE(is_hit(ic::lookup_cached(tmp.dir, kKey, kRoomy)));
    ::kill(builder.pid, SIGKILL);
    ::close(builder.to_child);
    ::close(builder.from_child);
    ::waitpid(builder.pid, nullptr, 0);
    // A killed process cleans nothing up, so the byte still says "B", just as for a running build.
    // Only the lock tells the two apart, and waiting for the child first makes sure that its lock
    // is gone.
    EXPECT_EQ(lease_byte(index_of(tmp.dir, kKey)), "B");
    // Its lock died with it: the key's own name is claimed again.
    CacheLease lease = claim(tmp.dir, kKey);
    EXPECT_FALSE(lease.is_work());
    EXPECT_EQ(lease.index_file(), index_of(tmp.dir, kKey));
}

}  // namespace
}  // namespace orvella::data::shp_cache_test
