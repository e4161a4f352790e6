#pragma once
// Cache folders on disk shared by threads and processes: the folder's lock
// file, whose exclusive lock guards trimming, and the trim of the folder to a
// byte budget. What a trim removes is the business of the cache that owns the
// folder: it installs its trimmer here.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data::cache_folder {

inline constexpr const char* kLockFileName = ".orvella-cache-v1.lock";
inline constexpr const char* kNotADirectory = "cache root is not a directory";
inline constexpr const char* kLockIsALink = "the cache lock file is a symbolic link";

// An open lock file. Closing it (destruction) also lets go of its lock.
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
    // None: done; else the error.
    // Takes the exclusive lock, waiting as long as another holder keeps it.
    std::optional<DataError> lock();
    // Takes the exclusive lock if it is free: true when taken, false when busy.
    base::Outcome<bool, DataError> try_lock();
    std::optional<DataError> unlock();
    void close();

private:
    int fd_ = -1;
};

// Whether open_lock creates a missing folder.
enum class FolderCreation { create, existing_only };
// Creates the folder (with its parents) when missing (unless told not to),
// refuses a path that does not lead to a directory (links followed), and
// opens, creating it when needed, the lock file inside it. A lock file that
// is a symbolic link is refused. Never throws.
base::Outcome<LockFile, DataError> open_lock(const std::filesystem::path& folder,
                                             FolderCreation creation = FolderCreation::create);

// The trim of one folder to a byte budget, run with the folder's exclusive
// lock held.
using Trimmer = std::function<std::optional<DataError>(const std::filesystem::path& folder, std::uint64_t budget)>;
// Installs the process-wide trimmer (an empty one uninstalls it).
void set_trimmer(Trimmer trimmer);
// Trims with the installed trimmer; with none installed nothing is removed.
std::optional<DataError> trim_to_budget(const std::filesystem::path& folder, std::uint64_t budget);

}  // namespace orvella::data::cache_folder
