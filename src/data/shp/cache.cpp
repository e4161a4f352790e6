/*
 * Keeps built index files in a size-limited folder that several processes can share. Each index
 * has a lease file beside it: its one byte gives the entry's state, and a lock on it shows that
 * the entry is in use. lookup_cached hands out a finished index under a shared lease, while
 * open_cached gives an empty file under an exclusive one, to be filled and then published by
 * commit(). Letting go of a CacheLease deletes what is not to be kept and trims the folder through
 * evict. Lookups, claims and commits take turns through one lock on the folder, the root lock.
 */
#include "data/shp/cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "base/app_dir.hpp"
#include "base/numparse.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"
#include "data/cache_retry.hpp"
#include "data/external/runner.hpp"

namespace orvella::data::shp {

namespace fs = std::filesystem;
using cache_lock::LockFile;
using cache_lock::LockMode;

namespace {

constexpr std::string_view kIndexPrefix = "ov-index-v1-";
constexpr std::string_view kWorkPrefix = "ov-index-work-v1-";
constexpr std::string_view kIndexExtension = ".sqlite";
constexpr std::string_view kLeaseExtension = ".lease";
// 12 characters of kIndexPrefix, 33 of key and 7 of kIndexExtension.
constexpr std::size_t kIndexNameLength = 52;
constexpr std::uint64_t kMiB = 1024 * 1024;

DataError last_error() {
    return DataError::io(std::error_code(errno, std::generic_category()));
}

// The entry's state byte; none when it cannot be read (an empty lease too).
std::optional<char> read_state(const LockFile& lease) {
    char state = 0;
    ssize_t got = 0;
    do {
        got = ::pread(lease.fd(), &state, 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got != 1) return std::nullopt;
    return state;
}

// The lease holds exactly the one state byte.
std::optional<DataError> write_state(const LockFile& lease, char state) {
    ssize_t put = 0;
    do {
        put = ::pwrite(lease.fd(), &state, 1, 0);
    } while (put < 0 && errno == EINTR);
    // A write of zero bytes sets no errno, so that case gets an I/O error of its own.
    if (put != 1)
        return put < 0 ? last_error() : DataError::io(std::make_error_code(std::errc::io_error));
    if (::ftruncate(lease.fd(), 1) != 0) return last_error();
    return std::nullopt;
}

// The lease's last-write time is the entry's last use.
std::optional<DataError> touch(const LockFile& lease) {
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_NOW;
    if (::futimens(lease.fd(), times) != 0) return last_error();
    return std::nullopt;
}

// 'B' marks an index under construction, 'C' a complete one that others may share, 'T' one meant
// for its present user alone. With any other byte, evict and open_cached leave the index in place.
bool is_stored_state(char state) {
    return state == 'B' || state == 'C' || state == 'T';
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// "+"? digits, at most 2^128 - 1.
bool is_u128_text(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!base::text::all_ascii_digits(s)) return false;
    unsigned __int128 value = 0;
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (char c : s) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so `value` never wraps. If the maximum were 255, 25 followed
        // by 6 would give (255 - 6) / 10 = 24 and be refused, as 25 > 24; 25 followed by 5 gives
        // 25 and passes as 255.
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Accepts the process id, nanoseconds and counter that work_file_name joins with dashes, for
// example "4321-5000000007-0". The two functions must change together, or evict no longer
// recognises abandoned work files.
bool is_work_name_middle(std::string_view middle) {
    const auto first = middle.find('-');
    if (first == std::string_view::npos) return false;
    const auto second = middle.find('-', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view pid = middle.substr(0, first);
    const std::string_view nanos = middle.substr(first + 1, second - first - 1);
    const std::string_view counter = middle.substr(second + 1);
    if (counter.find('-') != std::string_view::npos) return false;
    const auto pid_value = base::parse_u64(pid);
    if (!pid_value || *pid_value == 0 || *pid_value > UINT32_MAX) return false;
    return is_u128_text(nanos) && base::parse_u64(counter).has_value();
}

// The fallback root must be this user's own folder: anybody may create a
// folder of that name in the shared temporary folder before us.
cache_lock::FolderAccess root_access(const fs::path& root) {
    return root == index_cache::cache_dir() ? cache_lock::FolderAccess::private_to_user
                                            : cache_lock::FolderAccess::any;
}

// open_root and its exclusive lock, waited for; closing the handle lets it go.
base::Outcome<LockFile, DataError> lock_root(const fs::path& root) {
    // commit() waits here while it holds a lease, so code under the root lock must only try leases
    // that others may hold. Waiting for one could leave two processes blocked on each other.
    auto lock = index_cache::open_root(root);
    if (!lock) return lock.error();
    if (auto failed = lock->lock()) return *failed;
    return std::move(*lock);
}

std::optional<DataError> evict_trimmer(const fs::path& root, std::uint64_t budget) {
    auto evicted = index_cache::evict(root, budget);
    if (!evicted) return evicted.error();
    return std::nullopt;
}

// An idle complete entry that eviction may remove: (lease time, name, size),
// ordered in that sequence.
using Candidate = std::tuple<std::int64_t, long, std::string, std::uint64_t>;

}  // namespace

// ---------------------------------------------------------------------------
// CacheLease

CacheLease::CacheLease(LockFile lease, fs::path index_file, std::uint64_t budget, bool work,
                       bool committed)
    : lease_(std::move(lease)),
      index_file_(std::move(index_file)),
      budget_(budget),
      work_(work),
      committed_(committed) {}

CacheLease::~CacheLease() {
    release();
}

// The source's path is emptied, so its own release() only closes a handle and leaves the entry to
// the new owner.
CacheLease::CacheLease(CacheLease&& other) noexcept
    : lease_(std::move(other.lease_)),
      index_file_(std::exchange(other.index_file_, fs::path())),
      budget_(other.budget_),
      work_(other.work_),
      committed_(other.committed_) {}

CacheLease& CacheLease::operator=(CacheLease&& other) noexcept {
    if (this != &other) {
        release();
        lease_ = std::move(other.lease_);
        index_file_ = std::exchange(other.index_file_, fs::path());
        budget_ = other.budget_;
        work_ = other.work_;
        committed_ = other.committed_;
    }
    return *this;
}

// Publishes an index and must be called once it is fully written. A normal entry goes from 'B' to
// 'C', which lets lookup_cached find it; a private one stays 'T'. An index of 130 MiB under a
// budget of 100 MiB also becomes 'T', so others miss it and release() does not keep it. After a
// failure the entry still counts as uncommitted, and release() treats it as an unfinished build.
std::optional<DataError> CacheLease::commit() {
    if (committed_) return std::nullopt;
    if (!work_) {
        struct stat st {};
        if (::stat(index_file_.c_str(), &st) != 0) return last_error();
        // Too large to keep: it serves only this user and goes when released.
        if (static_cast<std::uint64_t>(st.st_size) > budget_) work_ = true;
    }
    const fs::path root = index_file_.parent_path();
    if (root.empty()) return DataError::io(kMissingCacheDirectory);
    {
        // This scope ends before enforce_budget, which waits for the same lock through a handle of
        // its own.
        auto root_lock = lock_root(root);
        if (!root_lock) return root_lock.error();
        // The index is synced before the lease says 'C', so a crash in between cannot leave a
        // complete mark on unwritten data.
        if (!work_) {
            const int fd = ::open(index_file_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) return last_error();
            const int synced = ::fsync(fd);
            // Taken before close, which may overwrite errno.
            const DataError sync_error = last_error();
            ::close(fd);
            if (synced != 0) return sync_error;
        }
        if (!lease_.is_open()) return DataError::io(kMissingCacheLease);
        if (auto failed = write_state(lease_, work_ ? 'T' : 'C')) return *failed;
        if (auto failed = touch(lease_)) return *failed;
        if (!work_ && ::fsync(lease_.fd()) != 0) return last_error();
        // Converted in place: the lease is never unlocked on the way, and
        // nobody else can hold it exclusively while we hold the root lock.
        if (auto failed = lease_.lock(LockMode::shared)) return *failed;
        committed_ = true;
    }
    (void)index_cache::enforce_budget(root, budget_);
    return std::nullopt;
}

void CacheLease::release() noexcept {
    try {
        if (index_file_.empty()) {
            lease_.close();
            return;
        }
        // Emptying the member first means that a second call, such as the destructor's, only
        // closes the lease.
        const fs::path index_file = std::exchange(index_file_, fs::path());
        const fs::path root = index_file.parent_path();
        if (root.empty()) {
            lease_.close();
            return;
        }
        const bool stays = committed_ && !work_;
        if (lease_.is_open()) {
            // Renews the last use while the lease still guards the entry. The unlock after it is
            // needed because remove_entry and evict must take the lease exclusively.
            if (stays) (void)touch(lease_);
            (void)lease_.unlock();
            lease_.close();
        }
        auto root_lock = index_cache::open_root(root);
        if (!root_lock) return;
        auto taken = root_lock->try_lock();
        if (!taken) return;
        if (!*taken) {
            // Never wait here: the worker trims once the folder is free. An
            // entry left behind is abandoned and goes with that trim.
            root_lock->close();
            cache_retry::enqueue(root, budget_, &evict_trimmer, root_access(root));
            return;
        }
        if (!stays) (void)index_cache::remove_entry(index_file);
        (void)index_cache::evict(root, budget_);
    } catch (...) {
        // Releasing never fails: whatever is left is cleaned up by a later
        // eviction.
    }
}

// ---------------------------------------------------------------------------
// The cache folder

namespace index_cache {

fs::path cache_root() {
    // A variable set to nothing counts as unset. The per-user folder in the temporary directory is
    // the last resort, for when there is no application cache folder.
    if (const char* own = std::getenv("ORVELLA_SHP_CACHE"); own && *own) return fs::path(own);
    if (auto base = base::app_dir(base::AppDir::Cache)) return *base / "shp-index";
    return cache_dir();
}

fs::path cache_dir() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec || temp.empty()) temp = "/tmp";
    return temp / ("orvella-shp-index-" + std::to_string(::geteuid()));
}

// Text that is missing, not UTF-8 or not a number means the default. A number outside the limits
// moves to the nearest one, so 0 gives kMinBudgetMiB. The limits are in MiB, the result in bytes.
std::uint64_t budget_from_text(std::optional<std::string_view> mib) {
    std::uint64_t value = kDefaultBudgetMiB;
    if (mib && base::text::is_valid_utf8(*mib)) {
        if (auto parsed = base::parse_u64(*mib, true)) value = *parsed;
    }
    return std::clamp(value, kMinBudgetMiB, kMaxBudgetMiB) * kMiB;
}

std::uint64_t cache_budget() {
    const char* text = std::getenv("ORVELLA_SHP_CACHE_MIB");
    return budget_from_text(text ? std::optional<std::string_view>(text) : std::nullopt);
}

// Sixteen hex digits, a dash and sixteen more. The key becomes part of a file name, so this also
// keeps path separators out of it.
bool is_valid_key(std::string_view key) {
    if (key.size() != 33 || key[16] != '-') return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i != 16 && base::text::hex_digit(key[i]) < 0) return false;
    }
    return true;
}

// Decides what evict may touch: an index whose name fails here is neither counted nor removed, so
// foreign files in the folder are left alone.
bool is_cache_file_name(std::string_view name) {
    if (!ends_with(name, kIndexExtension)) return false;
    const std::string_view stem = name.substr(0, name.size() - kIndexExtension.size());
    if (stem.starts_with(kIndexPrefix)) {
        return name.size() == kIndexNameLength && is_valid_key(stem.substr(kIndexPrefix.size()));
    }
    if (stem.starts_with(kWorkPrefix)) return is_work_name_middle(stem.substr(kWorkPrefix.size()));
    return false;
}

bool is_regular_file(const fs::path& path) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link is refused even when it points to a
    // regular file.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fs::path lease_path(const fs::path& index_file) {
    fs::path lease = index_file;
    lease.replace_extension(kLeaseExtension);
    return lease;
}

std::string work_file_name() {
    // Immortal and lock-free: any thread, at any time, even during exit.
    static std::atomic<std::uint64_t> counter{0};
    // The counter separates names within one process, the process id those of running processes,
    // and the time those of an earlier process with the same id. Relaxed order is enough because
    // only distinct numbers matter. If the clock fails, the time stays 0 and the name is still
    // valid.
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    timespec now{};
    unsigned __int128 nanos = 0;
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec >= 0) {
        nanos = static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u +
                static_cast<unsigned>(now.tv_nsec);
    }
    std::string name(kWorkPrefix);
    name += std::to_string(::getpid());
    name += '-';
    name += u128_text(nanos);
    name += '-';
    name += std::to_string(n);
    name += kIndexExtension;
    return name;
}

base::Outcome<LockFile, DataError> open_root(const fs::path& root) {
    return cache_lock::open_lock(root, cache_lock::FolderCreation::create, root_access(root));
}

base::Outcome<std::optional<CacheLease>, DataError> lookup_cached(const fs::path& root,
                                                                  std::string_view key,
                                                                  std::uint64_t budget) {
    using Found = std::optional<CacheLease>;
    if (!is_valid_key(key)) return DataError::io(kInvalidCacheKey);
    auto root_lock = lock_root(root);
    if (!root_lock) return root_lock.error();
    const fs::path index_file =
        root / (std::string(kIndexPrefix) + std::string(key) + std::string(kIndexExtension));
    if (!index_cache::is_regular_file(index_file)) return Found();
    auto lease = cache_lock::open_regular_file(lease_path(index_file), true);
    if (!lease) return lease.error();
    // Someone builds or removes the entry: never wait for them.
    auto taken = lease->try_lock(LockMode::shared);
    if (!taken || !*taken) return Found();
    // An empty or unreadable lease has no state, which compares unequal to 'C' and so counts as a
    // miss too.
    if (read_state(*lease) != 'C') return Found();
    if (auto failed = touch(*lease)) return *failed;
    // Handed out as already committed, so commit() has nothing to do and release() leaves the
    // entry for others.
    return Found(CacheLease(std::move(*lease), index_file, budget, false, true));
}

// Gives an empty index file to build, never a finished one: an idle entry under this key is
// deleted and started afresh even when it is complete. To reuse an index, call lookup_cached
// first. If the key's own file is in use, the caller gets a private work file instead of waiting.
base::Outcome<CacheLease, DataError> open_cached(const fs::path& root, std::string_view key,
                                                 std::uint64_t budget) {
    if (!is_valid_key(key)) return DataError::io(kInvalidCacheKey);
    auto root_lock = lock_root(root);
    if (!root_lock) return root_lock.error();
    const fs::path index_file =
        root / (std::string(kIndexPrefix) + std::string(key) + std::string(kIndexExtension));
    auto lease = cache_lock::open_regular_file(lease_path(index_file), true);
    if (!lease) return lease.error();
    auto taken = lease->try_lock(LockMode::exclusive);
    if (taken && *taken) {
        // Nobody uses the entry: its own name can be (re)built.
        const auto state = read_state(*lease);
        const bool stale = state && is_stored_state(*state);
        struct stat st {};
        if (::stat(index_file.c_str(), &st) != 0) {
            // claim_entry opens and locks the lease anew, so this handle must go first. The root
            // lock is still held and keeps other lookups and claims out meanwhile.
            lease->close();
            return claim_entry(index_file, false, budget);
        }
        if (stale && index_cache::is_regular_file(index_file) &&
            ::unlink(index_file.c_str()) == 0) {
            lease->close();
            return claim_entry(index_file, false, budget);
        }
    }
    // Busy, or a file in a state we do not know: build a private copy.
    lease->close();
    return claim_entry(root / work_file_name(), true, budget);
}

// Creates the empty index and returns with its lease held exclusively. The state is written before
// the index exists, so an index left by a process that died already carries 'B' or 'T', and evict
// can tell that it is abandoned. open_cached holds the root lock around this call.
base::Outcome<CacheLease, DataError> claim_entry(const fs::path& index_file, bool work,
                                                 std::uint64_t budget) {
    auto lease = cache_lock::open_regular_file(lease_path(index_file), true);
    if (!lease) return lease.error();
    auto taken = lease->try_lock(LockMode::exclusive);
    if (!taken) return taken.error();
    if (!*taken) return DataError::io(cache_lock::kWouldBlock);
    if (auto failed = write_state(*lease, work ? 'T' : 'B')) return *failed;
    if (auto failed = touch(*lease)) return *failed;
    int fd = -1;
    do {
        // O_EXCL refuses a name that already exists, a symbolic link included, so the index is
        // sure to start empty; mode 0600 keeps it to this user.
        fd = ::open(index_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    ::close(fd);
    return CacheLease(std::move(*lease), index_file, budget, work, false);
}

// True means the index is gone; false means there was no regular file or somebody is using it. An
// index without a regular lease is an error, as nothing then shows whether it is in use.
base::Outcome<bool, DataError> remove_entry(const fs::path& index_file) {
    if (!index_cache::is_regular_file(index_file)) return false;
    const fs::path lease_file = lease_path(index_file);
    if (!index_cache::is_regular_file(lease_file)) return DataError::io(kMissingRegularCacheLease);
    auto lease = cache_lock::open_regular_file(lease_file, false);
    if (!lease) return lease.error();
    auto taken = lease->try_lock(LockMode::exclusive);
    if (!taken) return taken.error();
    if (!*taken) return false;
    if (::unlink(index_file.c_str()) != 0) return last_error();
    // Deleted while still locked, so nobody can find a lease without its
    // index in between.
    (void)::unlink(lease_file.c_str());
    return true;
}

// Walks the folder, then deletes idle complete entries, least recently used first, until the total
// fits. With a budget of 100 and idle entries of 60, 30 and 50, oldest first, the sum is 140;
// removing the 60 leaves 80, and the others stay. Orphan leases and abandoned entries are cleared
// during the walk even when the folder is within budget. enforce_budget and release() hold the
// root lock around this call.
base::Outcome<Eviction, DataError> evict(const fs::path& root, std::uint64_t budget) {
    Eviction result;
    for (;;) {
        DIR* dir = ::opendir(root.c_str());
        if (!dir) return last_error();
        const int dir_fd = ::dirfd(dir);
        std::uint64_t total = 0;
        std::uint64_t busy = 0;
        std::vector<Candidate> candidates;  // a max-heap of the least recently used
        std::optional<DataError> failure;
        for (;;) {
            // readdir returns null both at the end and on an error; only errno, cleared
            // beforehand, tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) failure = last_error();
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
            if (ends_with(name, kLeaseExtension)) {
                const std::string data = name.substr(0, name.size() - kLeaseExtension.size()) +
                                         std::string(kIndexExtension);
                struct stat data_st {};
                if (is_cache_file_name(data) &&
                    ::fstatat(dir_fd, data.c_str(), &data_st, AT_SYMLINK_NOFOLLOW) != 0 &&
                    errno == ENOENT) {
                    // An orphan lease: its builder died before creating the
                    // index, or a removal stopped half way.
                    auto lease = cache_lock::open_regular_file(root / name, true);
                    if (lease) {
                        auto taken = lease->try_lock(LockMode::exclusive);
                        if (taken && *taken) (void)::unlinkat(dir_fd, name.c_str(), 0);
                    }
                }
                continue;
            }
            if (!is_cache_file_name(name)) continue;
            const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            const fs::path index_file = root / name;
            const fs::path lease_file = lease_path(index_file);
            // An index without a regular lease still takes up space and is counted, but nothing
            // shows whether it is in use, so it is no candidate for deletion.
            if (!index_cache::is_regular_file(lease_file)) {
                total = base::sat_add_u64(total, size);
                continue;
            }
            auto lease = cache_lock::open_regular_file(lease_file, false);
            if (!lease) {
                total = base::sat_add_u64(total, size);
                continue;
            }
            auto taken = lease->try_lock(LockMode::exclusive);
            if (!taken || !*taken) {
                total = base::sat_add_u64(total, size);
                busy = base::sat_add_u64(busy, size);
                continue;
            }
            const auto state = read_state(*lease);
            if (!state || !is_stored_state(*state)) {
                total = base::sat_add_u64(total, size);
                continue;
            }
            const bool final_name = std::string_view(name).starts_with(kIndexPrefix);
            // If the deletion below fails, the entry falls through and is counted as a candidate
            // like the complete ones.
            if (*state != 'C' || !final_name) {
                // Abandoned: a build that never finished, or a temporary
                // entry its user has let go.
                if (::unlinkat(dir_fd, name.c_str(), 0) == 0) {
                    (void)::unlink(lease_file.c_str());
                    ++result.removed;
                    continue;
                }
            }
            struct stat lease_st {};
            if (::fstat(lease->fd(), &lease_st) != 0) {
                // Leaves the loop instead of returning, so that the folder handle is still closed.
                failure = last_error();
                break;
            }
            total = base::sat_add_u64(total, size);
            candidates.emplace_back(lease_st.st_mtim.tv_sec, lease_st.st_mtim.tv_nsec, name, size);
            std::push_heap(candidates.begin(), candidates.end());
            // The front of the heap is the most recently used candidate, so popping it keeps the
            // older ones. With a limit of 3, adding time 15 to times 10, 20 and 30 drops the 30.
            if (candidates.size() > kMaxCandidates) {
                std::pop_heap(candidates.begin(), candidates.end());
                candidates.pop_back();
            }
        }
        ::closedir(dir);
        if (failure) return *failure;
        result.total = total;
        result.busy = busy;
        if (total <= budget) return result;

        std::sort_heap(candidates.begin(), candidates.end());
        bool removed_any = false;
        for (const auto& [seconds, nanos, name, size] : candidates) {
            if (total <= budget) break;
            // remove_entry takes the lease again, since the walk no longer holds it and the entry
            // may have come into use. One that is busy or cannot be deleted is skipped, and the
            // next oldest is tried.
            auto removed = remove_entry(root / name);
            if (!removed || !*removed) continue;
            total -= std::min(size, total);
            ++result.removed;
            removed_any = true;
        }
        // Without this the loop would never end when busy or undeletable files alone exceed the
        // budget. After a removal another walk may find more to delete, because one walk remembers
        // at most kMaxCandidates entries.
        if (!removed_any) return result;
        // Another walk: it recomputes the sums after the removals.
    }
}

base::Outcome<Eviction, DataError> enforce_budget(const fs::path& root, std::uint64_t budget) {
    auto root_lock = lock_root(root);
    if (!root_lock) return root_lock.error();
    return evict(root, budget);
}

}  // namespace index_cache
}  // namespace orvella::data::shp
