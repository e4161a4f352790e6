#include "base/atomic_file.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella::base {
namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

IoError last_os_error() { return IoError::from_code(std::error_code(errno, std::generic_category())); }

// Syncs the folder that holds `path` so a rename into it is durable. A
// failure here is not reported: the new file is already in place.
void sync_parent_dir(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::uint64_t peek_temp_counter() { return g_temp_counter.load(); }

IoResult<std::filesystem::path> temp_sibling_path(const std::filesystem::path& target) {
    const std::filesystem::path name = target.filename();
    const std::string& f = name.native();
    if (f.empty() || f == "." || f == "..") {
        return IoError{std::make_error_code(std::errc::invalid_argument), target.string() + " is not a file path"};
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
    return target.parent_path() / std::filesystem::path(tmp);
}

IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return last_os_error();
    auto fail_and_remove = [&](IoError e) -> IoResult<void> {
        ::close(fd);
        ::unlink(path.c_str());
        return e;
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail_and_remove(last_os_error());
        }
        if (w == 0) {
            return fail_and_remove(
                IoError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
        }
        done += static_cast<std::size_t>(w);
    }
    if (::fsync(fd) != 0) return fail_and_remove(last_os_error());
    if (::close(fd) != 0) {
        IoError e = last_os_error();
        ::unlink(path.c_str());
        return e;
    }
    return {};
}

IoResult<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    auto tmp = temp_sibling_path(target);
    if (!tmp) return tmp.error();
    if (auto w = write_file(*tmp, bytes); !w) return w.error();
    // A replaced file keeps its permission bits: the new content must not
    // become readable (or writable) by more users than the old one was.
    struct stat old_st {};
    if (::stat(target.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode)) {
        if (::chmod(tmp->c_str(), old_st.st_mode & 07777) != 0) {
            IoError e = last_os_error();
            ::unlink(tmp->c_str());
            return e;
        }
    }
    if (::rename(tmp->c_str(), target.c_str()) != 0) {
        IoError e = last_os_error();
        ::unlink(tmp->c_str());
        return e;
    }
    sync_parent_dir(target);
    return {};
}

}  // namespace orvella::base
