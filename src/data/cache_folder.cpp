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

base::Outcome<LockFile, DataError> open_lock(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories reports an existing non-directory as an error of its
    // own; the check below gives it the one wording.
    if (!fs::is_directory(folder)) {
        if (ec && fs::exists(folder)) return DataError::io(kNotADirectory);
        if (ec) return DataError::io(ec);
        return DataError::io(kNotADirectory);
    }
    const fs::path lock_path = folder / kLockFileName;
    int fd = -1;
    do {
        fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return DataError::io(last_error());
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
