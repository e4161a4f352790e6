#include "data/cache_folder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace orvella::data::cache_folder {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The trimmer slot; leaked so a worker thread running at exit never sees it
// destroyed.
struct TrimmerSlot {
    std::mutex mutex;
    std::shared_ptr<const Trimmer> trimmer;
};
TrimmerSlot& trimmer_slot() {
    static auto* slot = new TrimmerSlot;
    return *slot;
}

// flock, retried when a signal interrupts the wait.
int flock_retrying(int fd, int op) {
    int rc = 0;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

LockFile::~LockFile() { close(); }

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void LockFile::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<DataError> LockFile::lock() {
    if (fd_ < 0) return DataError::io(std::make_error_code(std::errc::bad_file_descriptor));
    if (flock_retrying(fd_, LOCK_EX) != 0) return DataError::io(last_error());
    return std::nullopt;
}

base::Outcome<bool, DataError> LockFile::try_lock() {
    if (fd_ < 0) return DataError::io(std::make_error_code(std::errc::bad_file_descriptor));
    if (flock_retrying(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    return DataError::io(last_error());
}

std::optional<DataError> LockFile::unlock() {
    if (fd_ < 0) return DataError::io(std::make_error_code(std::errc::bad_file_descriptor));
    if (flock_retrying(fd_, LOCK_UN) != 0) return DataError::io(last_error());
    return std::nullopt;
}

base::Outcome<LockFile, DataError> open_lock(const fs::path& folder, FolderCreation creation) {
    // Never throws: a folder that cannot be looked at (no search permission,
    // a name too long) is an io error like any other.
    std::error_code ec;
    if (creation == FolderCreation::create) fs::create_directories(folder, ec);
    // The folder is opened once and the lock file opened inside that open
    // folder, so a folder swapped between the check and the open cannot send
    // the lock file elsewhere. A link on the folder itself is followed.
    int dir = -1;
    do {
        dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir < 0) {
        const std::error_code open_error = last_error();
        if (open_error == std::errc::not_a_directory) return DataError::io(kNotADirectory);
        // create_directories' own error says more than the open's "no such
        // file" (a file in the way, no permission to create).
        if (ec) {
            struct stat st {};
            if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return DataError::io(kNotADirectory);
            return DataError::io(ec);
        }
        return DataError::io(open_error);
    }
    // The lock file itself is never a link: in a folder others can write to,
    // a planted link would make us open, and create, a file of its choosing.
    int fd = -1;
    do {
        fd = ::openat(dir, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    const std::error_code lock_error = last_error();
    ::close(dir);
    if (fd < 0) {
        if (lock_error == std::errc::too_many_symbolic_link_levels) return DataError::io(kLockIsALink);
        return DataError::io(lock_error);
    }
    return LockFile(fd);
}

void set_trimmer(Trimmer trimmer) {
    std::shared_ptr<const Trimmer> next;
    if (trimmer) next = std::make_shared<const Trimmer>(std::move(trimmer));
    std::shared_ptr<const Trimmer> previous;
    {
        std::lock_guard lock(trimmer_slot().mutex);
        previous = std::exchange(trimmer_slot().trimmer, std::move(next));
    }
}

std::optional<DataError> trim_to_budget(const fs::path& folder, std::uint64_t budget) {
    std::shared_ptr<const Trimmer> trimmer;
    {
        std::lock_guard lock(trimmer_slot().mutex);
        trimmer = trimmer_slot().trimmer;
    }
    if (!trimmer) return std::nullopt;
    return (*trimmer)(folder, budget);
}

}  // namespace orvella::data::cache_folder
