#pragma once
// The memory rule every reader follows: what a reader builds is bounded by
// the bytes it was given, or by a named limit. Expansions that the input does
// not pay for byte by byte (empty cells that pad a short row to the table's
// width, text repeated or shared by many cells) are counted before they are
// made, and a read that would pass a limit fails with a message naming it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "data/read/opened.hpp"

namespace orvella::data {

// A table read from `n` bytes may hold one cell (row × column) per byte, and
// never fewer than this many: small files with sparse columns stay readable,
// while a few kilobytes can no longer ask for gigabytes of empty cells.
inline constexpr std::uint64_t kMinTableCells = std::uint64_t{1} << 23;

// Text copied from one place of the input into many cells (repeated cells,
// shared strings) may take as many bytes as the input holds, and never fewer
// than this.
inline constexpr std::uint64_t kMinCopiedTextBytes = std::uint64_t{256} << 20;

// The table cell limit for `input_bytes` bytes of input.
std::uint64_t table_cell_limit(std::uint64_t input_bytes);

// "the table cell limit of {limit} cells for this input (one cell per byte
// of it, at least {floor})", for messages that name the limit.
std::string table_cell_limit_text(std::uint64_t input_bytes);

// None when a table of `rows` × `columns` fits the table cell limit of
// `input_bytes`; else the message naming the limit (without a reader's prefix).
std::optional<std::string> table_cells_error(std::uint64_t rows, std::uint64_t columns,
                                             std::uint64_t input_bytes);

// Counts the bytes of text a reader copies, against the copied-text limit of
// its input.
class CopiedTextBudget {
  public:
    explicit CopiedTextBudget(std::uint64_t input_bytes);
    // Adds `bytes` to the count; false once the count passes the limit (and
    // from then on).
    bool charge(std::uint64_t bytes);
    std::uint64_t limit() const { return limit_; }
    // The message naming the limit (without a reader's prefix).
    std::string error() const;

  private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

// A count a file's header gives that the file's bytes cannot hold, told as
// the header's claim rather than as fact: "{claimant} says {claimed}
// {things}, more than the file can hold".
std::string untrue_count(std::string_view claimant, std::uint64_t claimed, std::string_view things);

// A database file from outside may hold a view that never ends (over an
// endless recursive query) or runs for hours (a cross join): a statement that
// runs longer than its limit without giving a row is stopped. The limit is a
// base and one second more for each this many bytes of the file, so that a
// healthy aggregate over a large file (a count over millions of index
// entries, read from a slow disk) is not cut.
inline constexpr std::chrono::milliseconds kQueryTimeBase{2000};
inline constexpr std::uint64_t kQueryBytesPerSecond = std::uint64_t{64} << 20;

// The longest query time limit, however large the file.
inline constexpr std::chrono::hours kQueryTimeMost{24};

// The query time limit of a file of `file_bytes` bytes over `base`, at most
// kQueryTimeMost.
std::chrono::milliseconds query_time_limit(std::chrono::milliseconds base,
                                           std::uint64_t file_bytes);

// "file is too large ({n} bytes)", the error of a file or byte string over
// kMaxReadBytes.
DataError too_large(std::uint64_t n);

namespace io {

// Fails with an input/output error when the metadata cannot be read, and with
// "file is too large ({n} bytes)" above 256 MiB.
DataResult<std::monostate> check_file_size(const std::filesystem::path& path);

}  // namespace io

}  // namespace orvella::data
