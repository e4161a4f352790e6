#pragma once
// Writing whole files so that no reader ever sees one half-written and a
// failed write leaves the previous file as it was.
//
// `base::write_atomic` writes the bytes to a temporary file beside the target
// (".{name}.{pid}.{counter}.tmp"), flushes it to disk and renames it over the
// target in one step. A replaced target's permission bits are carried over to
// the new file, and the folder is synced after the rename so the new entry
// survives a power loss.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "base/result.hpp"

namespace orvella::base {

// An input/output failure: the operating system's code and the text shown
// for it (the system's message, or a text of this module such as
// "{path} is not a file path").
struct IoError {
    std::error_code code;
    std::string message;

    static IoError from_code(std::error_code c) { return IoError{c, c.message()}; }
    bool operator==(const IoError&) const = default;
};

// A value or an input/output error.
template <class T>
using IoResult = base::Outcome<T, IoError>;

// The temporary path beside `target`: its folder joined with "." + file name +
// "." + process id + "." + counter + ".tmp". The counter is process-wide and
// taken with one atomic fetch-and-add. Fails (invalid argument,
// "{path} is not a file path") when the path has no file name.
IoResult<std::filesystem::path> temp_sibling_path(const std::filesystem::path& target);

// Flushes a folder's entries to disk, so that a file just renamed or linked
// into it survives a power loss. A failure is not reported: the entry is
// already in place.
void sync_folder(const std::filesystem::path& folder);

// The permission bits a file created now with mode 0666 would get: 0666
// without the process's file-creation mask. Read from the kernel's process
// status rather than with umask(), which would change the mask for every
// thread while it is read; 0644 when the status cannot be read.
unsigned default_file_mode();

// Makes `folder` and every missing parent, each mode 0700 (less the
// file-creation mask), for files only this user may read; folders already
// there are left as they are. "Not a directory" when a part of the path is
// something else; otherwise the system's error of the first that cannot be
// made.
std::error_code make_private_folders(const std::filesystem::path& folder);

// Writes every byte to an open descriptor, retrying interrupted writes.
IoResult<void> write_all(int fd, std::string_view bytes);

// Creates `path` with `mode` (failing when it already exists, a link
// included), writes all bytes, flushes them to the disk and closes it. On a
// failure after creation the file is removed.
IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode = 0666);

// Opens `path` for appending (creating it with `mode` when it is missing),
// writes all bytes in one go after whatever it holds and closes it: a log
// that other readers see grow by whole entries.
IoResult<void> append_file(const std::filesystem::path& path, std::string_view bytes,
                           unsigned mode);

// Writes `bytes` to a temporary sibling and renames it over `target`. On
// failure the target is unchanged and the temporary file is removed. The
// temporary file, and so the target, is created with `mode` (less the
// process's file-creation mask), never through a link. With the default mode
// a replaced regular file's permission bits are kept; any other mode is the
// caller's and wins, so a file of secrets never takes the wider bits of the
// file (or a link's target) it replaces.
IoResult<void> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                            unsigned mode = 0666);

// The same for a file written piece by piece, so that a large file never has
// to be held whole in memory: the pieces go to a temporary sibling, `commit`
// flushes it to disk and renames it over the target. A writer that is
// destroyed (or fails) before committing removes its temporary file and
// leaves the target as it was.
class AtomicWriter {
  public:
    static IoResult<AtomicWriter> open(const std::filesystem::path& target, unsigned mode = 0666);
    AtomicWriter(AtomicWriter&& other) noexcept;
    AtomicWriter& operator=(AtomicWriter&& other) noexcept;
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;
    ~AtomicWriter();

    // Writes after the last appended byte.
    IoResult<void> append(std::string_view bytes);
    // Writes at `offset` (over bytes already there, or past the end with a
    // gap of zero bytes) without moving the place where `append` writes
    // next: a header can be filled in once the data after it is written.
    IoResult<void> write_at(std::uint64_t offset, std::string_view bytes);
    // Flushes, carries a replaced target's permission bits over (only when
    // opened with the default mode 0666), renames and syncs the folder. The
    // writer is finished afterwards, whatever the result.
    IoResult<void> commit();

  private:
    AtomicWriter(std::filesystem::path target, std::filesystem::path temp, int fd,
                 bool keep_old_mode);
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    // Opened with the default mode: the replaced file's bits are carried over.
    bool keep_old_mode_ = true;
};

// The counter value the next temporary name will take (for tests and logs).
std::uint64_t peek_temp_counter();

}  // namespace orvella::base
