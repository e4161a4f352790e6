/*
 * Replaces a file by filling a new one beside it and renaming that over the target, with helpers
 * for exclusive creation, appending, private folders and file modes. AtomicWriter owns one
 * descriptor and one temporary file: open creates both, append and write_at fill the file, and
 * commit comes last, since its rename is the step that changes the target. The descriptor doubles
 * as the writer's state: once it is -1, further writes are refused and the destructor has nothing
 * to remove. write_atomic runs that sequence for bytes already in memory.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

namespace orvella::base {
namespace {

// Shared by all threads; together with the process id it keeps temporary names apart when several
// writers aim at one target.
std::atomic<std::uint64_t> g_temp_counter{0};

// The mode a writer is opened with when its caller names none.
constexpr unsigned kDefaultMode = 0666;

// Must be called before any close or unlink, since those can overwrite errno.
IoError last_os_error() {
    return IoError::from_code(std::error_code(errno, std::generic_category()));
}

// Syncs the folder that holds `path` so a rename into it is durable.
void sync_parent_dir(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    // A bare file name has no parent part, and its folder is the current one.
    if (dir.empty()) dir = ".";
    sync_folder(dir);
}

}  // namespace

std::uint64_t peek_temp_counter() {
    return g_temp_counter.load();
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

unsigned default_file_mode() {
    // Stays in force when the status file cannot be opened or has no Umask line. 0666 without 022
    // is 0644; a mask of 077 would give 0600.
    unsigned mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = value & 0777;
                break;
            }
        }
        std::fclose(f);
    }
    return 0666u & ~mask;
}

IoResult<std::filesystem::path> temp_sibling_path(const std::filesystem::path& target) {
    const std::filesystem::path name = target.filename();
    const std::string& f = name.native();
    // These names denote no file, so no sibling could be renamed over them.
    if (f.empty() || f == "." || f == "..") {
        return IoError{std::make_error_code(std::errc::invalid_argument),
                       target.string() + " is not a file path"};
    }
    const std::uint64_t n = g_temp_counter.fetch_add(1);
    std::string tmp;
    tmp.reserve(f.size() + 40);
    tmp += '.';
    tmp += f;
    tmp += '.';
    tmp += std::to_string(static_cast<long long>(::getpid()));
    tmp += '.';
    tmp += std::to_string(n);
    tmp += ".tmp";
    // Staying in the target's folder keeps both names on one file system in the usual case, which
    // rename needs.
    return target.parent_path() / std::filesystem::path(tmp);
}

std::error_code make_private_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Walks upwards and collects missing folders until one exists. A relative path ends at the
    // empty parent.
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
            break;
        }
        if (errno != ENOENT) return {errno, std::generic_category()};
        missing.push_back(at);
        // The root is its own parent, so without this check the walk would not end there.
        if (at == at.parent_path()) break;
    }
    // The list runs from deepest to shallowest, so it is read backwards to make each parent before
    // its child. A path with a trailing slash lists its last folder twice; the second mkdir then
    // finds it existing and goes on.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) continue;
        const int err = errno;
        struct stat st {};
        // Another process or thread made it at the same moment.
        if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return {err, std::generic_category()};
    }
    return {};
}

IoResult<void> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        if (w == 0)
            return IoError{std::make_error_code(std::errc::io_error),
                           "failed to write whole buffer"};
        // A write may take only part of the bytes, so the next one starts after what was accepted.
        done += static_cast<std::size_t>(w);
    }
    return {};
}

IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode) {
    // O_EXCL also makes the removal on failure sound: the file was created by this call, not found
    // there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return last_os_error();
    auto fail_and_remove = [&](IoError e) -> IoResult<void> {
        ::close(fd);
        ::unlink(path.c_str());
        return e;
    };
    if (auto w = write_all(fd, bytes); !w) return fail_and_remove(w.error());
    // The error is captured as the argument, before the helper's close and unlink can change
    // errno.
    if (::fsync(fd) != 0) return fail_and_remove(last_os_error());
    // Not routed through the helper, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        IoError e = last_os_error();
        ::unlink(path.c_str());
        return e;
    }
    return {};
}

IoResult<void> append_file(const std::filesystem::path& path, std::string_view bytes,
                           unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return last_os_error();
    IoResult<void> written = write_all(fd, bytes);
    // A write error takes precedence over a close error, being the earlier cause.
    if (::close(fd) != 0 && written) return last_os_error();
    return written;
}

// An early return needs no cleanup here, because the writer removes its own temporary file.
IoResult<void> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                            unsigned mode) {
    auto writer = AtomicWriter::open(target, mode);
    if (!writer) return writer.error();
    if (auto w = writer->append(bytes); !w) return w.error();
    return writer->commit();
}

AtomicWriter::AtomicWriter(std::filesystem::path target, std::filesystem::path temp, int fd,
                           bool keep_old_mode)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), keep_old_mode_(keep_old_mode) {}

// The source gives up the descriptor; otherwise its destructor would delete the file this writer
// is still filling.
AtomicWriter::AtomicWriter(AtomicWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      keep_old_mode_(other.keep_old_mode_) {}

AtomicWriter& AtomicWriter::operator=(AtomicWriter&& other) noexcept {
    if (this != &other) {
        // Abandons this writer's own unfinished file first, or its descriptor and temporary file
        // would be left behind.
        discard();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        fd_ = std::exchange(other.fd_, -1);
        keep_old_mode_ = other.keep_old_mode_;
    }
    return *this;
}

AtomicWriter::~AtomicWriter() {
    discard();
}

// Does nothing on a finished or moved-from writer, so it can be called repeatedly.
void AtomicWriter::discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
}

IoResult<AtomicWriter> AtomicWriter::open(const std::filesystem::path& target, unsigned mode) {
    auto tmp = temp_sibling_path(target);
    if (!tmp) return tmp.error();
    const int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd < 0) return last_os_error();
    // Passing 0666 explicitly counts as the default too, so the old file's bits are then carried
    // over.
    return AtomicWriter(target, std::move(*tmp), fd, mode == kDefaultMode);
}

IoResult<void> AtomicWriter::append(std::string_view bytes) {
    if (fd_ < 0)
        return IoError{std::make_error_code(std::errc::bad_file_descriptor),
                       "the file is already closed"};
    if (auto w = write_all(fd_, bytes); !w) {
        // One failed write ends the writer: the temporary file is gone, and later calls report a
        // closed file.
        discard();
        return w.error();
    }
    return {};
}

IoResult<void> AtomicWriter::write_at(std::uint64_t offset, std::string_view bytes) {
    if (fd_ < 0)
        return IoError{std::make_error_code(std::errc::bad_file_descriptor),
                       "the file is already closed"};
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite leaves the file position, where the next append goes, alone.
        const ssize_t w = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            IoError e = last_os_error();
            discard();
            return e;
        }
        if (w == 0) {
            discard();
            return IoError{std::make_error_code(std::errc::io_error),
                           "failed to write whole buffer"};
        }
        done += static_cast<std::size_t>(w);
    }
    return {};
}

IoResult<void> AtomicWriter::commit() {
    if (fd_ < 0)
        return IoError{std::make_error_code(std::errc::bad_file_descriptor),
                       "the file is already closed"};
    // The data must reach the disk before the rename, or a power loss could leave the new name on
    // incomplete content.
    if (::fsync(fd_) != 0) {
        IoError e = last_os_error();
        discard();
        return e;
    }
    // From here discard does nothing, so each failure below has to unlink the temporary file
    // itself.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        IoError e = last_os_error();
        ::unlink(temp_.c_str());
        return e;
    }
    // A replaced file keeps its permission bits: the new content must not
    // become readable (or writable) by more users than the old one was. A
    // mode the caller chose is kept as it is.
    struct stat old_st {};
    // A missing target has no bits to carry over, and the new file keeps those it was created
    // with.
    if (keep_old_mode_ && ::stat(target_.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode)) {
        if (::chmod(temp_.c_str(), old_st.st_mode & 07777) != 0) {
            IoError e = last_os_error();
            ::unlink(temp_.c_str());
            return e;
        }
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        IoError e = last_os_error();
        ::unlink(temp_.c_str());
        return e;
    }
    // Runs after the rename has succeeded, so a failed sync does not turn the commit into an
    // error.
    sync_parent_dir(target_);
    return {};
}

}  // namespace orvella::base
