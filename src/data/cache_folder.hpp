#pragma once
// Cache folders on disk shared by threads and processes: the folder's lock
// file, whose exclusive lock guards every change to the folder, and the
// locked files a cache keeps in it. Locks are open-file-description locks
// over the whole file: they belong to the open handle, so two threads with
// their own handles exclude each other like two processes do, and closing
// one handle never drops a lock held through another.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data::cache_lock {

inline constexpr const char* kLockFileName = ".orvella-cache-v1.lock";
inline constexpr const char* kNotADirectory = "cache root is not a directory";
inline constexpr const char* kNotPrivate = "cache root is not a private directory of this user";
inline constexpr const char* kNotARegularFile = "cache lease is not a regular file";
inline constexpr const char* kWouldBlock =
    "cache lease is locked by another user (the lock would block)";

enum class LockMode { shared, exclusive };

// An open file of a cache folder and the lock held through it. Closing it
// (destruction) also lets go of its lock.
class LockFile {
  public:
    LockFile() = default;
    explicit LockFile(int fd) : fd_(fd) {}
    ~LockFile();
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // None: done; else the error.
    // Takes the lock, waiting as long as another holder keeps a conflicting
    // one. Asking for the other mode while holding one converts it in place.
    std::optional<DataError> lock(LockMode mode = LockMode::exclusive);
    // Takes the lock if it is free: true when taken, false when busy.
    base::Outcome<bool, DataError> try_lock(LockMode mode = LockMode::exclusive);
    std::optional<DataError> unlock();
    void close();

  private:
    int fd_ = -1;
};

// Opens `path` for reading and writing, creating it (mode 0600, never
// truncating) when asked. A link, a folder or anything else that is not a
// regular file is refused with kNotARegularFile; links are never followed.
base::Outcome<LockFile, DataError> open_regular_file(const std::filesystem::path& path,
                                                     bool create);

// Whether open_lock creates a missing folder.
enum class FolderCreation { create, existing_only };
// Who may use the folder. `private_to_user`: the folder itself is not a link,
// belongs to this user and nobody else may write to it (kNotPrivate), as a
// folder under a fixed name in a shared place must be.
enum class FolderAccess { any, private_to_user };

// Creates the folder (with its missing parents, each mode 0700) unless told
// not to, refuses a path that does not lead to a directory (links followed
// unless the folder must be private), and opens, creating it when needed,
// the lock file inside it (not yet locked). Never throws.
base::Outcome<LockFile, DataError> open_lock(const std::filesystem::path& folder,
                                             FolderCreation creation = FolderCreation::create,
                                             FolderAccess access = FolderAccess::any);

// The trim of one folder to a byte budget, run with the folder's exclusive
// lock held.
using Trimmer = std::optional<DataError> (*)(const std::filesystem::path& folder,
                                             std::uint64_t budget);

}  // namespace orvella::data::cache_lock
