#pragma once
// The on-disk cache of shapefile index files: one folder shared by every
// process of the user, where an index file is found by its key, claimed,
// built, committed, used and released, and where the least recently used
// files are removed to keep the folder within a byte budget.
//
// Each index file "ov-index-v1-{key}.sqlite" has a lease file beside it
// ("….lease") whose first byte is the entry's state: "B" being built, "T"
// temporary (a private work file, or an index too large for the budget;
// removed when its user lets it go), "C" complete. A shared lock on the lease
// marks a reader, an exclusive one a builder. Every lookup, claim, commit and
// eviction runs under the exclusive lock of the folder's lock file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "data/cache_folder.hpp"
#include "data/dataset.hpp"

namespace orvella::data::shp {

inline constexpr const char* kInvalidCacheKey = "invalid cache key";
inline constexpr const char* kMissingCacheDirectory = "missing cache directory";
inline constexpr const char* kMissingCacheLease = "missing cache lease";
inline constexpr const char* kMissingRegularCacheLease = "missing regular cache lease";

// One held cache entry: its lease file (open and locked), the index file,
// the caller's budget and the entry's state. A hit comes committed; a claim
// comes uncommitted, with an empty index file to build into. Dropping it
// releases the entry: a complete entry stays cached (its use time renewed),
// anything else is deleted once nobody else holds it; then the folder is
// trimmed to the budget, now when its lock is free, else by a background
// worker. Dropping never fails and never waits for the folder's lock.
class CacheLease {
  public:
    CacheLease(cache_lock::LockFile lease, std::filesystem::path index_file, std::uint64_t budget,
               bool work, bool committed);
    ~CacheLease();
    CacheLease(CacheLease&& other) noexcept;
    CacheLease& operator=(CacheLease&& other) noexcept;
    CacheLease(const CacheLease&) = delete;
    CacheLease& operator=(const CacheLease&) = delete;

    // The index file to open (and, before commit, to build into).
    const std::filesystem::path& index_file() const { return index_file_; }
    std::uint64_t budget() const { return budget_; }
    // A temporary entry: a work file, or an index too large for the budget.
    bool is_work() const { return work_; }
    bool is_committed() const { return committed_; }
    bool lease_held() const { return lease_.is_open(); }

    // The build is finished: flushes the index file (unless temporary), marks
    // the lease "C" ("T" when the index is larger than the budget or a work
    // file) and turns the builder's exclusive lock into a shared one; then
    // trims the folder (its result ignored). None on success.
    std::optional<DataError> commit();

  private:
    void release() noexcept;

    cache_lock::LockFile lease_;
    std::filesystem::path index_file_;
    std::uint64_t budget_ = 0;
    bool work_ = false;
    bool committed_ = false;
};

namespace index_cache {

inline constexpr std::uint64_t kDefaultBudgetMiB = 2048;
inline constexpr std::uint64_t kMinBudgetMiB = 64;
inline constexpr std::uint64_t kMaxBudgetMiB = 65536;
// Candidates for eviction kept per pass (the least recently used ones).
inline constexpr std::size_t kMaxCandidates = 256;

// The folder of cached index files: $ORVELLA_SHP_CACHE when set and not
// empty (unchanged), else "shp-index" in the per-user cache folder, else
// cache_dir(). Nothing is created.
std::filesystem::path cache_root();
// The fallback folder: "orvella-shp-index-{uid}" in the system's temporary
// folder, private to this user (see open_root).
std::filesystem::path cache_dir();
// The budget in bytes from $ORVELLA_SHP_CACHE_MIB ("+"? digits, MiB; else
// 2048), clamped to 64 … 65,536 MiB.
std::uint64_t cache_budget();
// The budget for one value of the variable (none: unset).
std::uint64_t budget_from_text(std::optional<std::string_view> mib);

// A key is 16 hexadecimal digits, "-" and 16 hexadecimal digits.
bool is_valid_key(std::string_view key);
// The data-file names the cache owns: "ov-index-v1-{key}.sqlite" and
// "ov-index-work-v1-{pid}-{nanos}-{counter}.sqlite". Only these are ever
// counted or removed.
bool is_cache_file_name(std::string_view name);
// A regular file, links not followed.
bool is_regular_file(const std::filesystem::path& path);
// The lease of an index file: the same name with the extension "lease".
std::filesystem::path lease_path(const std::filesystem::path& index_file);
// A fresh work-file name (process id, time in nanoseconds, process-wide
// counter).
std::string work_file_name();

// Creates the root (and missing parents, mode 0700) and opens its lock file,
// not yet locked. The fallback root cache_dir() must be a private folder of
// this user (not a link, owned by the user, writable by nobody else).
base::Outcome<cache_lock::LockFile, DataError> open_root(const std::filesystem::path& root);

// Looks a key up under the root lock: a hit (the entry is complete and
// nobody builds or removes it: held shared, its use time renewed), a miss
// (none), or an error ("invalid cache key", the system's error).
base::Outcome<std::optional<CacheLease>, DataError> lookup_cached(const std::filesystem::path& root,
                                                                  std::string_view key,
                                                                  std::uint64_t budget);
// Claims a key for building under the root lock: the key's own name when
// nobody uses it (a stale entry there is deleted first), else a private work
// file marked "T". The index file exists, empty; the lease is held exclusive.
base::Outcome<CacheLease, DataError> open_cached(const std::filesystem::path& root,
                                                 std::string_view key, std::uint64_t budget);
// Claims one index file: locks its lease exclusively without waiting (busy:
// kWouldBlock), marks it "T" (work) or "B", and creates the index file
// exclusively. Run under the root lock.
base::Outcome<CacheLease, DataError> claim_entry(const std::filesystem::path& index_file, bool work,
                                                 std::uint64_t budget);
// Deletes an index file and its lease when nobody holds the lease: true when
// removed; false when missing, not a regular file or held;
// kMissingRegularCacheLease when its lease is missing or not a regular file.
base::Outcome<bool, DataError> remove_entry(const std::filesystem::path& index_file);

struct Eviction {
    std::uint64_t removed = 0;  // entries deleted
    std::uint64_t total = 0;    // bytes of index files left (last walk)
    std::uint64_t busy = 0;     // of which held by someone
    bool operator==(const Eviction&) const = default;
};
// Deletes abandoned entries ("B" or "T" held by nobody), leases without an
// index file, and idle complete entries, least recently used first, until
// the index files fit the budget. Held entries and unknown files are never
// touched. The caller holds the root lock.
base::Outcome<Eviction, DataError> evict(const std::filesystem::path& root, std::uint64_t budget);
// evict under the root lock (waiting for it).
base::Outcome<Eviction, DataError> enforce_budget(const std::filesystem::path& root,
                                                  std::uint64_t budget);

}  // namespace index_cache
}  // namespace orvella::data::shp
