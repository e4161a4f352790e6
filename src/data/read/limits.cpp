/*
 * Turns the size of an input into the ceilings a reader works under: table cells, copied text,
 * query time and file size. The cell and text limits are the larger of a fixed floor and the
 * input's byte count, so they grow with the input. The checks do not throw: they hand back an
 * empty optional, a bool or a DataError for the caller to act on, along with wording that names
 * the limit.
 */
#include "data/read/limits.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orvella::data {

std::uint64_t table_cell_limit(std::uint64_t input_bytes) {
    return std::max(kMinTableCells, input_bytes);
}

std::optional<std::string> table_cells_error(std::uint64_t rows, std::uint64_t columns,
                                             std::uint64_t input_bytes) {
    // The quotient is rounded down, which loses nothing for whole counts. At the floor of 8388608
    // cells and 1000 columns it is 8388, so 8388 rows pass and 8389 do not. Zero columns must be
    // let through first, since they would divide by zero.
    const std::uint64_t limit = table_cell_limit(input_bytes);
    // Compared by division: the product of two large counts could wrap.
    if (columns == 0 || rows <= limit / columns) return std::nullopt;
    return "the attribute table would hold " + std::to_string(rows) + " rows × " +
           std::to_string(columns) + " columns, more than " + table_cell_limit_text(input_bytes);
}

std::string table_cell_limit_text(std::uint64_t input_bytes) {
    return "the table cell limit of " + std::to_string(table_cell_limit(input_bytes)) +
           " cells for this input (one cell per byte of it, at least " +
           std::to_string(kMinTableCells) + ")";
}

CopiedTextBudget::CopiedTextBudget(std::uint64_t input_bytes)
    : limit_(std::max(kMinCopiedTextBytes, input_bytes)) {}

bool CopiedTextBudget::charge(std::uint64_t bytes) {
    // The count stops at limit_ + 1 instead of growing, so a huge charge cannot wrap it back under
    // the limit. With a limit of 100 and 90 used, a charge of 20 exceeds the 10 left and sets 101;
    // from then on the room left is 0 and the count stays at 101.
    used_ = bytes > limit_ - std::min(used_, limit_) ? limit_ + 1 : used_ + bytes;
    return used_ <= limit_;
}

std::string CopiedTextBudget::error() const {
    return "the text copied into cells would take more than the copied-text limit of " +
           std::to_string(limit_) + " bytes for this input (its own size, at least " +
           std::to_string(kMinCopiedTextBytes) + " bytes)";
}

std::string untrue_count(std::string_view claimant, std::uint64_t claimed,
                         std::string_view things) {
    return std::string(claimant) + " says " + std::to_string(claimed) + " " + std::string(things) +
           ", more than the file can hold";
}

std::chrono::milliseconds query_time_limit(std::chrono::milliseconds base,
                                           std::uint64_t file_bytes) {
    using Ms = std::chrono::milliseconds;
    constexpr Ms::rep kMost = std::chrono::duration_cast<Ms>(kQueryTimeMost).count();
    const Ms::rep from = std::clamp<Ms::rep>(base.count(), 0, kMost);
    // Whole bytes per millisecond, 67108 of them, so a 64 MiB file earns 1000 ms and a base of
    // 2000 ms becomes 3000 ms.
    const std::uint64_t extra = file_bytes / (kQueryBytesPerSecond / 1000);
    // The extra is cut to the room left under kMost before the addition, which keeps both the cast
    // and the sum in range.
    return Ms(from + static_cast<Ms::rep>(
                         std::min<std::uint64_t>(extra, static_cast<std::uint64_t>(kMost - from))));
}

DataError too_large(std::uint64_t n) {
    return DataError::message("file is too large (" + std::to_string(n) + " bytes)");
}

namespace io {

DataResult<std::monostate> check_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return DataError::io(std::error_code(errno, std::generic_category()));
    // A file of exactly kMaxReadBytes still passes.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes)
        return too_large(static_cast<std::uint64_t>(st.st_size));
    return std::monostate{};
}

}  // namespace io

}  // namespace orvella::data
