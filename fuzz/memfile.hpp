// The fuzz input as a file: an anonymous in-memory file that file readers can
// open by path, without touching the disk.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fuzz {

class MemFile {
  public:
    // Nothing when the system refuses the file or a write fails.
    static std::optional<MemFile> make(const std::uint8_t* data, std::size_t size) {
        const int fd = ::memfd_create("orvella_fuzz", MFD_CLOEXEC);
        if (fd < 0) return std::nullopt;
        MemFile f(fd);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t w = ::write(fd, data + done, size - done);
            if (w <= 0) return std::nullopt;
            done += std::size_t(w);
        }
        return f;
    }
    MemFile(MemFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    MemFile& operator=(MemFile&&) = delete;
    ~MemFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    explicit MemFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace fuzz
