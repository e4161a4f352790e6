#include "data/cache_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/atomic_file.hpp"

namespace orvella::data::cache_lock {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

// One open-file-description lock request over the whole file.
int ofd_lock(int fd, int command, short type) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;  // to the end, however the file grows
    request.l_pid = 0;  // required for open-file-description locks
    int rc = 0;
    do {
        rc = ::fcntl(fd, command, &request);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

short lock_type(LockMode mode) {
    return mode == LockMode::shared ? F_RDLCK : F_WRLCK;
}

DataError closed_handle() {
    return DataError::io(std::make_error_code(std::errc::bad_file_descriptor));
}

// Opens `name` (relative to the open folder `dir`, or a path with AT_FDCWD)
// for reading and writing without following a link, and checks the handle
// is a regular file. O_NONBLOCK keeps a planted FIFO from stalling the open.
base::Outcome<LockFile, DataError> open_regular_at(int dir, const char* name, bool create) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = -1;
    do {
        fd = ::openat(dir, name, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const std::error_code error = last_error();
        if (error == std::errc::too_many_symbolic_link_levels ||
            error == std::errc::is_a_directory) {
            return DataError::io(kNotARegularFile);
        }
        return DataError::io(error);
    }
    LockFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return DataError::io(last_error());
    if (!S_ISREG(st.st_mode)) return DataError::io(kNotARegularFile);
    return file;
}

}  // namespace

LockFile::~LockFile() {
    close();
}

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

std::optional<DataError> LockFile::lock(LockMode mode) {
    if (fd_ < 0) return closed_handle();
    if (ofd_lock(fd_, F_OFD_SETLKW, lock_type(mode)) != 0) return DataError::io(last_error());
    return std::nullopt;
}

base::Outcome<bool, DataError> LockFile::try_lock(LockMode mode) {
    if (fd_ < 0) return closed_handle();
    if (ofd_lock(fd_, F_OFD_SETLK, lock_type(mode)) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    return DataError::io(last_error());
}

std::optional<DataError> LockFile::unlock() {
    if (fd_ < 0) return closed_handle();
    if (ofd_lock(fd_, F_OFD_SETLK, F_UNLCK) != 0) return DataError::io(last_error());
    return std::nullopt;
}

base::Outcome<LockFile, DataError> open_regular_file(const fs::path& path, bool create) {
    return open_regular_at(AT_FDCWD, path.c_str(), create);
}

base::Outcome<LockFile, DataError> open_lock(const fs::path& folder, FolderCreation creation,
                                             FolderAccess access) {
    // Never throws: a folder that cannot be looked at (no search permission,
    // a name too long) is an io error like any other.
    if (creation == FolderCreation::create) {
        if (const std::error_code error = base::make_private_folders(folder))
            return DataError::io(error);
    }
    // The folder is opened once and the lock file opened inside that open
    // folder, so a folder swapped between the check and the open cannot send
    // the lock file elsewhere. A link on the folder itself is followed unless
    // the folder must be private.
    const bool must_be_private = access == FolderAccess::private_to_user;
    int dir = -1;
    do {
        dir = ::open(folder.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | (must_be_private ? O_NOFOLLOW : 0));
    } while (dir < 0 && errno == EINTR);
    if (dir < 0) {
        const std::error_code error = last_error();
        if (error == std::errc::not_a_directory) {
            // O_NOFOLLOW on a link reports it as "not a directory" too.
            struct stat st {};
            if (must_be_private && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                return DataError::io(kNotPrivate);
            }
            return DataError::io(kNotADirectory);
        }
        if (error == std::errc::too_many_symbolic_link_levels && must_be_private)
            return DataError::io(kNotPrivate);
        return DataError::io(error);
    }
    LockFile folder_handle(dir);  // closes the folder on every way out
    if (must_be_private) {
        struct stat st {};
        if (::fstat(dir, &st) != 0) return DataError::io(last_error());
        if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return DataError::io(kNotPrivate);
    }
    return open_regular_at(dir, kLockFileName, true);
}

}  // namespace orvella::data::cache_lock
