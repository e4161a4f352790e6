#pragma once
// Byte ranges at given offsets of a file, read with positioned reads through
// a window whose size follows the requests: while each request starts close
// after the one before it, the window grows (up to its most) and the file is
// read in large blocks; a request that jumps away reads only its own bytes
// and the window starts again from nothing. A walk over a whole file costs a
// few large reads, and a view that needs a few scattered records reads about
// those records and no more.
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

namespace orvella::data::shp {

class WindowFile {
  public:
    // Reads the open descriptor `fd` (closed with the reader when `owns`). A
    // request that begins at most max(its own length, `near`) bytes past the
    // end of the previous one follows on; windows never exceed `most` bytes.
    WindowFile(int fd, std::size_t most, std::uint64_t near, bool owns);
    ~WindowFile();
    WindowFile(WindowFile&& other) noexcept;
    WindowFile& operator=(WindowFile&& other) noexcept;
    WindowFile(const WindowFile&) = delete;
    WindowFile& operator=(const WindowFile&) = delete;

    // Fills `dest` with the file's bytes from `offset`: an empty code, the
    // system's error, or io::ForwardFileError::cut_short when the file ends
    // first.
    std::error_code read_at(std::uint64_t offset, std::span<std::uint8_t> dest);

    // Bytes taken from the file so far.
    std::uint64_t bytes_read() const { return bytes_read_; }

  private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    // The smallest window a run of following requests opens.
    static constexpr std::size_t kFirstWindow = 4096;

    // Reads up to `size` bytes at `offset` into `into`, at least `need` of
    // them unless the file ends first; the count read.
    std::error_code fill(std::uint64_t offset, std::uint8_t* into, std::size_t size,
                         std::size_t need, std::size_t& got);
    void close_fd() noexcept;

    int fd_ = -1;
    bool owns_ = false;
    std::size_t most_ = 0;
    std::uint64_t near_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;  // `most_` bytes, made on first use
    std::uint64_t held_at_ = 0;               // file offset of buffer_[0]
    std::size_t held_ = 0;                    // valid bytes in the buffer
    std::uint64_t last_end_ = kNone;
    std::size_t window_ = 0;
    std::uint64_t bytes_read_ = 0;
};

}  // namespace orvella::data::shp
