/*
 * Reads byte ranges of a file by position, with a read-ahead window that grows while requests run
 * forward. `read_at` judges whether a request follows the last one, serves what the buffer holds,
 * and gets the rest through `fill`, either straight into the caller's memory or by way of the
 * buffer. The buffer, the window size and the end of the last request change on reads, so one
 * object must not be read from two threads at once.
 */
#include "data/shp/window_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "data/read/forward_file.hpp"

namespace orvella::data::shp {

WindowFile::WindowFile(int fd, std::size_t most, std::uint64_t near, bool owns)
    : fd_(fd), owns_(owns), most_(std::max<std::size_t>(most, 1)), near_(near) {}

WindowFile::~WindowFile() {
    close_fd();
}

// A borrowed descriptor is only forgotten, not closed. Setting -1 makes a second call harmless.
void WindowFile::close_fd() noexcept {
    if (owns_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The source is left without descriptor, ownership or held bytes, so its destructor closes
// nothing.
WindowFile::WindowFile(WindowFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owns_(std::exchange(other.owns_, false)),
      most_(other.most_),
      near_(other.near_),
      buffer_(std::move(other.buffer_)),
      held_at_(std::exchange(other.held_at_, 0)),
      held_(std::exchange(other.held_, 0)),
      last_end_(std::exchange(other.last_end_, kNone)),
      window_(std::exchange(other.window_, 0)),
      bytes_read_(other.bytes_read_) {}

WindowFile& WindowFile::operator=(WindowFile&& other) noexcept {
    // Without this test a self-move would close the object's own descriptor.
    if (this != &other) {
        close_fd();
        fd_ = std::exchange(other.fd_, -1);
        owns_ = std::exchange(other.owns_, false);
        // Travels with the buffer, which was allocated with this size.
        most_ = other.most_;
        near_ = other.near_;
        buffer_ = std::move(other.buffer_);
        held_at_ = std::exchange(other.held_at_, 0);
        held_ = std::exchange(other.held_, 0);
        last_end_ = std::exchange(other.last_end_, kNone);
        window_ = std::exchange(other.window_, 0);
        bytes_read_ = other.bytes_read_;
    }
    return *this;
}

// Reads until `need` bytes are in, taking up to `size` when the system gives more; `need` must not
// exceed `size`. Thus read-ahead past the end of the file is no error, but an end before `need`
// is.
std::error_code WindowFile::fill(std::uint64_t offset, std::uint8_t* into, std::size_t size,
                                 std::size_t need, std::size_t& got) {
    got = 0;
    while (got < need) {
        const std::uint64_t at = offset + got;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return std::make_error_code(std::errc::invalid_argument);
        const std::size_t ask =
            std::min<std::size_t>(size - got, std::numeric_limits<ssize_t>::max());
        const ssize_t n = ::pread(fd_, into + got, ask, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::error_code(errno, std::generic_category());
        }
        if (n == 0) return io::ForwardFileError::cut_short;
        got += static_cast<std::size_t>(n);
        bytes_read_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::error_code WindowFile::read_at(std::uint64_t offset, std::span<std::uint8_t> dest) {
    const std::size_t n = dest.size();
    // A request follows if it starts at or after the last end, with a gap no larger than its own
    // size or `near_`. With a last end of 1,000, `near_` 100 and 50 bytes asked, offset 1,100
    // follows; 1,101 and 990 do not.
    const bool follows = last_end_ != kNone && offset >= last_end_ &&
                         offset - last_end_ <= std::max<std::uint64_t>(n, near_);
    // Doubles on each following request up to `most_`; any jump resets it to 0, which means no
    // read-ahead.
    window_ = follows ? std::min(most_, std::max(kFirstWindow, window_ * 2)) : 0;
    last_end_ = offset + n;

    std::size_t done = 0;
    // What the window already holds: the request's start, or all of it.
    if (held_ > 0 && offset >= held_at_ && offset - held_at_ < held_) {
        // With 500 bytes held from 1,000, a request for 200 at 1,400 copies 100 from here and
        // leaves 100 to read at 1,500.
        const std::size_t from = static_cast<std::size_t>(offset - held_at_);
        done = std::min(n, held_ - from);
        std::memcpy(dest.data(), buffer_.get() + from, done);
    }
    if (done == n) return {};
    const std::uint64_t at = offset + done;
    const std::size_t rest = n - done;
    std::size_t got = 0;
    if (window_ <= rest) {
        // A request at least as large as the window goes straight to the file.
        held_ = 0;
        return fill(at, dest.data() + done, rest, rest, got);
    }
    // Allocated once at full size on the first read-ahead, so later growth of the window always
    // fits.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(most_);
    held_ = 0;
    // Only `rest` bytes are required; whatever more arrived is kept for the next request.
    if (auto e = fill(at, buffer_.get(), window_, rest, got)) {
        // What was read ahead is still the file's bytes, but a failed read
        // leaves nothing to be trusted.
        return e;
    }
    held_at_ = at;
    held_ = got;
    std::memcpy(dest.data() + done, buffer_.get(), rest);
    return {};
}

}  // namespace orvella::data::shp
