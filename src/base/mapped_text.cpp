#include "base/mapped_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/read_file.hpp"
#include "base/text.hpp"

namespace orvella::base {

namespace {

std::size_t page_size() {
    static const std::size_t size = [] {
        const long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? std::size_t(s) : std::size_t{4096};
    }();
    return size;
}

}  // namespace

Outcome<MappedText, IoError> MappedText::open(const std::string& path) {
    auto handle = ReadHandle::open(path);
    if (!handle) return std::move(handle.error());
    const int fd = handle->fd();
    // The bytes are copied into private anonymous pages rather than mapped
    // from the file: a file cut short by another program while it is read
    // would otherwise end the process (SIGBUS), and a file changed after the
    // UTF-8 check could hand the readers text that was never checked.
    MappedText m;
    const std::size_t wanted = static_cast<std::size_t>(handle->size());
    if (wanted > 0) {
        void* base =
            ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            return IoError::from_code(std::error_code(errno, std::generic_category()));
        }
        m.base_ = static_cast<const char*>(base);
        m.mapped_ = wanted;
        std::size_t got = 0;
        while (got < wanted) {
            const ssize_t n = ::read(fd, static_cast<char*>(base) + got, wanted - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return IoError::from_code(std::error_code(errno, std::generic_category()));
            }
            if (n == 0) break;  // the file shrank since its size was read
            got += static_cast<std::size_t>(n);
        }
        m.size_ = got;
    }

    // The check goes in pieces that end before the first byte of a character;
    // pieces of whole characters are valid exactly when their sequence is.
    const std::string_view all = m.text();
    constexpr std::size_t kPiece = std::size_t{8} << 20;
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = std::min(all.size(), at + kPiece);
        int back = 0;
        while (end < all.size() && end > at && base::text::is_continuation(all[end])) {
            if (++back > 3) return IoError{{}, "stream did not contain valid UTF-8"};
            --end;
        }
        if (!base::text::is_valid_utf8(all.substr(at, end - at))) {
            return IoError{{}, "stream did not contain valid UTF-8"};
        }
        at = end;
    }
    return m;
}

MappedText::MappedText(MappedText&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)) {}

MappedText& MappedText::operator=(MappedText&& other) noexcept {
    if (this != &other) {
        if (base_) ::munmap(const_cast<char*>(base_), mapped_);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        released_ = std::exchange(other.released_, 0);
    }
    return *this;
}

MappedText::~MappedText() {
    if (base_) ::munmap(const_cast<char*>(base_), mapped_);
}

void MappedText::release_before(std::string_view in_use, std::size_t step) {
    if (!base_) return;
    // Compared as addresses: a view into some other buffer is no error, it
    // just says nothing of how far the reader is.
    const auto first = reinterpret_cast<std::uintptr_t>(base_);
    const auto at = reinterpret_cast<std::uintptr_t>(in_use.data());
    if (at < first || at - first > size_ || in_use.size() > size_ - (at - first)) return;
    const std::size_t offset = (at - first) / page_size() * page_size();
    if (offset <= released_ || offset - released_ < step) return;
    ::madvise(const_cast<char*>(base_) + released_, offset - released_, MADV_DONTNEED);
    released_ = offset;
}

}  // namespace orvella::base
