#pragma once
// Records at given offsets of a large file, read through one buffer: cheap
// when the offsets mostly increase, as when an index search hands back
// records in file order. Nearby records are reached by skipping forward
// inside the buffered bytes instead of seeking the file for each one.
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace orvella::data::io {

// The error of a read that reached the end of the file first.
const std::error_category& forward_file_category();
enum class ForwardFileError { cut_short = 1 };
std::error_code make_error_code(ForwardFileError e);

class ForwardFile {
  public:
    // Reads the open file descriptor `fd` (closed with the cursor when `owns`)
    // through a buffer of `buffer_size` bytes (at least 1).
    ForwardFile(int fd, std::size_t buffer_size, bool owns = true);
    ~ForwardFile();
    ForwardFile(ForwardFile&& other) noexcept;
    ForwardFile& operator=(ForwardFile&& other) noexcept;
    ForwardFile(const ForwardFile&) = delete;
    ForwardFile& operator=(const ForwardFile&) = delete;

    // Fills `dest` with the bytes of the file from `offset`. An empty code on
    // success; otherwise the system's error, or `ForwardFileError::cut_short`.
    std::error_code seek_to(std::uint64_t offset, std::span<std::uint8_t> dest);

    // How the file itself was moved so far, for diagnostics.
    struct Moves {
        std::uint64_t from_start = 0;
        std::uint64_t relative = 0;
    };
    const Moves& moves() const { return moves_; }

  private:
    static constexpr std::uint64_t kInvalid = ~std::uint64_t{0};
    // Forward jumps shorter than this skip through the buffer or move the file
    // relatively; longer ones seek from the start.
    static constexpr std::uint64_t kNearJump = 1'048'576;

    std::error_code skip_forward(std::uint64_t distance);
    std::error_code read_exact(std::span<std::uint8_t> dest);
    void drop_buffer() { start_ = end_ = 0; }

    int fd_ = -1;
    bool owns_ = false;
    std::uint64_t pos_ = kInvalid;
    std::vector<std::uint8_t> buffer_;
    // The unread buffered bytes are buffer_[start_, end_).
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    Moves moves_;
};

}  // namespace orvella::data::io

template <>
struct std::is_error_code_enum<orvella::data::io::ForwardFileError> : std::true_type {};
