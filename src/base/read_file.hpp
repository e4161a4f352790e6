#pragma once
// Opening files that are read as data. Only a regular file is data: a pipe
// named like a data file would block the open or never end, and a device such
// as /dev/zero reports no size and never runs dry. The type is checked on the
// open descriptor, so a file swapped after a check by name cannot slip through,
// and the open does not wait for a pipe's writer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/atomic_file.hpp"

namespace orvella::base {

// Whether a link at the path itself is followed. Refuse fails the open on a
// link (ELOOP), for files a link planted by someone else must not redirect.
enum class Links { Follow, Refuse };

class ReadHandle {
  public:
    // Opens `path` for reading; anything but a regular file fails with
    // "{path} is not a regular file".
    static IoResult<ReadHandle> open(const std::filesystem::path& path,
                                     Links links = Links::Follow);

    ReadHandle(ReadHandle&& other) noexcept;
    ReadHandle& operator=(ReadHandle&& other) noexcept;
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    ~ReadHandle();

    int fd() const { return fd_; }
    // The size the file had when it was opened.
    std::uint64_t size() const { return size_; }

    // Reads on from the current position until the end or until `cap` bytes,
    // whichever comes first; `reserve` is a hint for the room to take at once.
    IoResult<std::string> read_up_to(std::size_t cap, std::size_t reserve);

  private:
    ReadHandle(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A whole regular file of at most `limit` bytes; none when it is larger,
// told from its size before anything is read and again from what was read
// (a file may grow while it is read).
IoResult<std::optional<std::string>> read_capped(const std::filesystem::path& path,
                                                 std::uint64_t limit, Links links = Links::Follow);

}  // namespace orvella::base
