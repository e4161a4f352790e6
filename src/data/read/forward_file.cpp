/*
 * Serves reads at caller-given offsets through one buffer and one file descriptor, moving the file
 * as little as it can. While `pos_` is known it is the offset just after the last bytes handed
 * out, and the descriptor stands `end_ - start_` bytes beyond it. `seek_to` stays, skips forward
 * or seeks from the start to reach the offset, then `read_exact` drains the buffer before it asks
 * the file for more.
 */
#include "data/read/forward_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace orvella::data::io {

namespace {

class ForwardFileCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "forward_file"; }
    std::string message(int) const override { return "the file ended before the record"; }
};

std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

}  // namespace

const std::error_category& forward_file_category() {
    // Error categories are compared by address, so every code must refer to this one object.
    static const ForwardFileCategory category;
    return category;
}

std::error_code make_error_code(ForwardFileError e) {
    return {static_cast<int>(e), forward_file_category()};
}

ForwardFile::ForwardFile(int fd, std::size_t buffer_size, bool owns)
    : fd_(fd), owns_(owns), buffer_(std::max<std::size_t>(buffer_size, 1)) {}

ForwardFile::~ForwardFile() {
    if (owns_ && fd_ >= 0) ::close(fd_);
}

// The source is left with descriptor -1 and no ownership, so its destructor closes nothing.
ForwardFile::ForwardFile(ForwardFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owns_(std::exchange(other.owns_, false)),
      pos_(std::exchange(other.pos_, kInvalid)),
      buffer_(std::move(other.buffer_)),
      start_(std::exchange(other.start_, 0)),
      end_(std::exchange(other.end_, 0)),
      moves_(other.moves_) {}

ForwardFile& ForwardFile::operator=(ForwardFile&& other) noexcept {
    if (this != &other) {
        if (owns_ && fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        owns_ = std::exchange(other.owns_, false);
        pos_ = std::exchange(other.pos_, kInvalid);
        buffer_ = std::move(other.buffer_);
        start_ = std::exchange(other.start_, 0);
        end_ = std::exchange(other.end_, 0);
        moves_ = other.moves_;
    }
    return *this;
}

std::error_code ForwardFile::skip_forward(std::uint64_t distance) {
    const std::size_t held = end_ - start_;
    if (distance <= held) {
        start_ += static_cast<std::size_t>(distance);
        return {};
    }
    // The file stands at the end of the buffered bytes: move past the rest.
    const auto beyond = static_cast<off_t>(distance - held);
    // With 100 bytes held, a skip of 250 moves the file by 150. When the move fails, the buffer
    // and `pos_` are still unchanged and agree with the file.
    if (::lseek(fd_, beyond, SEEK_CUR) < 0) return last_error();
    ++moves_.relative;
    drop_buffer();
    return {};
}

std::error_code ForwardFile::read_exact(std::span<std::uint8_t> dest) {
    std::size_t done = 0;
    while (done < dest.size()) {
        const std::size_t held = end_ - start_;
        if (held > 0) {
            const std::size_t n = std::min(held, dest.size() - done);
            std::memcpy(dest.data() + done, buffer_.data() + start_, n);
            start_ += n;
            done += n;
            continue;
        }
        const std::size_t want = dest.size() - done;
        // A request at least as large as the buffer goes straight to the file.
        const bool direct = want >= buffer_.size();
        std::uint8_t* into = direct ? dest.data() + done : buffer_.data();
        const std::size_t room = direct ? want : buffer_.size();
        // The buffer is empty here, so refilling it loses nothing. A read may give fewer bytes
        // than asked; the loop goes on until `dest` is full.
        const ssize_t got =
            ::read(fd_, into, std::min<std::size_t>(room, std::numeric_limits<ssize_t>::max()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // The front of `dest` may already be overwritten by now.
        if (got == 0) return ForwardFileError::cut_short;
        if (direct) {
            done += static_cast<std::size_t>(got);
        } else {
            start_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
    }
    return {};
}

std::error_code ForwardFile::seek_to(std::uint64_t offset, std::span<std::uint8_t> dest) {
    // An unknown position always seeks, even to the offset that equals the
    // marker of an unknown position.
    if (pos_ == kInvalid || offset != pos_) {
        // From `pos_` 1,000, offset 5,000 skips 4,000 bytes, while offset 500 seeks from the start
        // even if the buffer still has those bytes.
        if (pos_ != kInvalid && offset > pos_ && offset - pos_ < kNearJump) {
            if (auto e = skip_forward(offset - pos_)) return e;
        } else {
            // A larger offset would not fit the signed `off_t` of the cast below.
            if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
                return std::make_error_code(std::errc::invalid_argument);
            }
            if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
            ++moves_.from_start;
            drop_buffer();
        }
    }
    if (auto e = read_exact(dest)) {
        // Nothing is known of the file position now: the next call seeks from
        // the start.
        pos_ = kInvalid;
        drop_buffer();
        return e;
    }
    // An empty `dest` reads nothing, so even an offset past the end of the file succeeds and
    // becomes the position.
    pos_ = offset + dest.size();
    return {};
}

}  // namespace orvella::data::io
