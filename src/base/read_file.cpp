/*
 * Opens a path, checks the type on the open descriptor and reads the content into a string under a
 * byte cap. A ReadHandle owns its descriptor until it is destroyed or moved from, and read_capped
 * joins the open, the size check and the read. System failures come back as IoError values.
 */
#include "base/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/text.hpp"

namespace orvella::base {

namespace {

IoError os_error(int err) {
    return IoError::from_code(std::error_code(err, std::generic_category()));
}

}  // namespace

IoResult<ReadHandle> ReadHandle::open(const std::filesystem::path& path, Links links) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                                            (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) return os_error(errno);
    // The handle owns the descriptor before the checks, so their early returns close it.
    ReadHandle handle(fd, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) {
        return IoError{std::make_error_code(std::errc::invalid_argument),
                       text::decode_lossy(path.native()) + " is not a regular file"};
    }
    handle.size_ = static_cast<std::uint64_t>(st.st_size);
    return handle;
}

// Leaves -1 behind, so the moved-from handle's destructor closes nothing.
ReadHandle::ReadHandle(ReadHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
    // Without this test, a self-move would close the descriptor still in use.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ReadHandle::~ReadHandle() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult<std::string> ReadHandle::read_up_to(std::size_t cap, std::size_t reserve) {
    std::string out;
    out.reserve(std::min(reserve, cap));
    char buf[65536];
    while (out.size() < cap) {
        // With a cap of 100000, a full first read takes 65536 bytes and the next asks for 34464.
        const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, cap - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

IoResult<std::optional<std::string>> read_capped(const std::filesystem::path& path,
                                                 std::uint64_t limit, Links links) {
    auto file = ReadHandle::open(path, links);
    if (!file) return file.error();
    if (file->size() > limit) return std::optional<std::string>();
    // The extra byte reveals growth: with limit 10, a file grown from 8 to 12 bytes yields 11, and
    // the result is none.
    auto content = file->read_up_to(static_cast<std::size_t>(limit) + 1,
                                    static_cast<std::size_t>(file->size()));
    if (!content) return content.error();
    if (content->size() > limit) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*content));
}

}  // namespace orvella::base
