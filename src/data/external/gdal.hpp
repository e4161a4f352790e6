#pragma once
// What the two GDAL bridges share: the programs and where they are found, the
// missing-program errors, the conversion cache (its folder, key texts, entry
// names, expiry filters), the check every source passes before any GDAL run,
// and the summary of a failed run's error output.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/external/runner.hpp"

namespace orvella::data::gdal {

inline constexpr std::string_view kBinVariable = "ORVELLA_GDAL_BIN";
inline constexpr std::string_view kCacheVariable = "ORVELLA_GDAL_CACHE";
inline constexpr std::string_view kDisplayName = "GDAL";
inline constexpr std::uint64_t kInfoSeconds = 300;      // gdalinfo, ogrinfo
inline constexpr std::uint64_t kConvertSeconds = 1800;  // gdal_translate, gdalwarp, ogr2ogr

inline constexpr const char* kRasterMissing =
    "this raster format needs GDAL: install it (gdal_translate and gdalinfo on the PATH, or "
    "ORVELLA_GDAL_BIN "
    "naming their folder) and add the file again";
inline constexpr const char* kVectorMissing =
    "this format needs GDAL: install it (ogr2ogr and ogrinfo on the PATH, or ORVELLA_GDAL_BIN "
    "naming their "
    "folder) and add the file again";
inline constexpr const char* kNoCacheFolder = "no cache folder for GDAL conversions";

// A GDAL program ("gdalinfo", "ogr2ogr", ...) through `find_program` with
// ORVELLA_GDAL_BIN.
std::optional<std::filesystem::path> find(std::string_view program);
// Both "ogr2ogr" and "ogrinfo" are found (the command layer's
// `gdal_bin_configured`).
bool vector_programs_found();

// The conversion cache folder (ORVELLA_GDAL_CACHE, else the per-user cache
// folder joined with "gdal"); kNoCacheFolder when there is none.
base::Outcome<std::filesystem::path, DataError> cache_dir();

// Expiry filters: 16 hexadecimal digits, a dot, then the bridge's endings.
bool is_raster_cache_file(std::string_view name);
bool is_vector_cache_file(std::string_view name);

// A source path as GDAL may get it: made absolute (`absolute_text`), it
// must exist as a file or folder, and a GDAL virtual path ("/vsi...") is
// refused, so no outside text reaches GDAL as an option or a virtual file
// system. Errors: "{path}: GDAL virtual paths (/vsi…) aren't read";
// the system's "no such file" as an input/output error.
base::Outcome<std::filesystem::path, DataError> checked_source(const std::filesystem::path& path);

// Expires the bridge's entries unused for 30 days. Called on a miss, just
// before a conversion writes: a full pass over a large folder costs more
// than a hit may, and a hit touches its own entries, so nothing live
// expires in between.
void expire_entries(const std::filesystem::path& folder, bool raster);

// Key texts (lines joined by "\n", no final line end).
std::string raster_key_text(const std::filesystem::path& absolute,
                            const std::optional<std::string>& subdataset,
                            const std::optional<std::string>& crs,
                            const SourceFingerprint& fingerprint);
std::string vector_key_text(const std::filesystem::path& absolute, std::string_view layer,
                            const std::optional<std::string>& family_name,
                            const std::optional<std::string>& crs, std::string_view nlt,
                            const SourceFingerprint& fingerprint);

// The per-bridge counters of temporary names, taken and incremented atomically.
std::uint64_t next_raster_counter();
std::uint64_t next_vector_counter();
// H "." process id, the counter with at least 4 digits, and the ending
// (".tmp.tif", ".tmp.fgb").
std::string temp_name(std::string_view hash, std::uint64_t counter, std::string_view ending);

// Lines of a program's output: split at line feeds, a carriage return just
// before the line feed dropped, a final unterminated line kept when not empty.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(line)) return;
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// Lines of a program's error output (a carriage return before the line feed
// is not part of the line; a last line without line feed counts when not
// empty).
std::vector<std::string> error_lines(std::string_view text);  // first 3 containing "ERROR"
std::vector<std::string> nonblank_lines(std::string_view text, std::size_t n);  // untrimmed
// Error texts built from a program's error output are cut to this many bytes
// (at a character boundary, "…" added): a run may write 64 MiB there, and the
// text goes into answers and logs.
inline constexpr std::size_t kMaxErrorText = 4096;
std::string capped_error_text(std::string text);

// The error lines joined with single spaces, else the first non-blank line,
// else none; capped as above.
std::optional<std::string> summary_lines(std::string_view text);
// `summary_lines` of the output decoded as UTF-8 (invalid sequences
// replaced), else the fallback.
std::string failure_summary(std::span<const std::uint8_t> err, std::string_view fallback);

// Runs a GDAL program with the display name "GDAL".
base::Outcome<RunOutput, DataError> run(const std::filesystem::path& program,
                                        std::vector<std::string> args, std::uint64_t seconds,
                                        const std::optional<RunWorkspace>& workspace);

}  // namespace orvella::data::gdal
