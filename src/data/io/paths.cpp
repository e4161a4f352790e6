/*
 * Sorts paths into kinds and takes a few facts from them for the code that opens files. The
 * raster, vector, database and MBTiles tests go through one registry lookup by name and compare
 * the opening group or the id of the descriptor found, so a changed registry row changes their
 * answers. Archive addresses, photo names and delimited text names are judged on their text alone,
 * without the registry. The index count asks the file system for a size and never reads the file's
 * content. Nothing is kept between calls.
 */
#include "data/io/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "base/text.hpp"
#include "data/io/registry.hpp"
#include "data/io/vector_io.hpp"
#include "data/read/path_tests.hpp"
#include "data/shp/set_files.hpp"
#include "data/zarr/format.hpp"

namespace orvella::data {

namespace {

// The format the registry gives a path's name, or none.
const FormatDescriptor* format_of(std::string_view path) {
    return io::registry().by_name(path);
}

// A name no row takes gives a null descriptor, which counts as false rather than an error;
// is_format does the same.
bool opens_as(std::string_view path, format::Opens opens) {
    const FormatDescriptor* f = format_of(path);
    return f && f->opens == opens;
}

bool is_format(std::string_view path, std::string_view id) {
    const FormatDescriptor* f = format_of(path);
    return f && f->id == id;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

using base::text::ends_with_ignore_case;

}  // namespace

bool is_raster_path(std::string_view path) {
    return opens_as(path, format::Opens::Raster);
}

bool is_gdal_raster_path(std::string_view path) {
    return opens_as(path, format::Opens::GdalRaster);
}

bool is_jpeg2000_path(std::string_view path) {
    return is_format(path, "jpeg2000");
}

// Separators go first because a geodatabase is a folder: "roads.gdb/" is looked up as "roads.gdb".
bool is_gdal_vector_path(std::string_view path) {
    return opens_as(strip_trailing_separators(path), format::Opens::GdalVector);
}

bool is_duckdb_path(std::string_view path) {
    return opens_as(path, format::Opens::Database);
}

bool is_mbtiles_path(std::string_view path) {
    return is_format(path, "mbtiles");
}

// The checks run in order and the first failure is reported. The path in the answer is a view into
// `address`, so the caller's text must outlive it.
std::optional<ArchivePathProblem> archive_path_problem(std::string_view address,
                                                       std::string_view extension) {
    using Kind = ArchivePathProblem::Kind;
    constexpr std::string_view kFileScheme = "file://";
    constexpr std::size_t kMaxPathBytes = 4096;
    const bool file_url = address.starts_with(kFileScheme);
    const std::string_view path = file_url ? address.substr(kFileScheme.size()) : address;
    if (path.size() > kMaxPathBytes || base::text::has_control(path))
        return ArchivePathProblem{Kind::TooLongOrControl, path};
    // This must come before the rooted test, which a share such as "//host/a" would otherwise pass
    // by its first slash.
    if (path.starts_with("\\\\") || path.starts_with("//"))
        return ArchivePathProblem{Kind::NotFull, path};
    const bool rooted = path.starts_with('/');
    const bool drive = path.size() >= 2 && base::text::is_ascii_letter(path[0]) && path[1] == ':';
    if (!(rooted || (!file_url && drive))) return ArchivePathProblem{Kind::NotFull, path};
    if (!ends_with_ignore_case(path, extension))
        return ArchivePathProblem{Kind::WrongExtension, path};
    return std::nullopt;
}

bool is_jpeg_name(std::string_view path) {
    return ends_with_ignore_case(path, ".jpg") || ends_with_ignore_case(path, ".jpeg");
}

bool is_delimited_text_name(std::string_view name) {
    return ends_with_ignore_case(name, ".csv") || ends_with_ignore_case(name, ".tsv") ||
           ends_with_ignore_case(name, ".txt");
}

std::optional<std::string> gdb_folder_of(std::string_view path) {
    const std::string_view file = final_component(path);
    if (file.size() == path.size()) return std::nullopt;  // no parent folder
    // The extra 1 drops the separator between folder and file.
    const std::string_view folder = path.substr(0, path.size() - file.size() - 1);
    bool own = file == "gdb" || file == "timestamps";
    // The table files are named by a lower-case "a" and eight hexadecimal
    // digits; only their extension is matched without regard to case.
    if (!own && file.size() > 10 && file[0] == 'a' && file[9] == '.') {
        // Positions 1 to 8 are the digits and 9 the full stop, so the extension starts at 10; the
        // size test above ensures it has at least one character.
        bool hex = true;
        for (std::size_t i = 1; i <= 8; ++i) hex = hex && is_hex(file[i]);
        static constexpr std::array<std::string_view, 7> kList{
            "atx", "spx", "horizon", "gdbtable", "gdbtablx", "freelist", "gdbindexes"};
        // The whole rest is the extension: "a00000001.x.gdbtable" is no member.
        const std::string_view rest = file.substr(10);
        own = hex && std::any_of(kList.begin(), kList.end(), [rest](std::string_view e) {
                  return base::text::eq_ignore_ascii_case(rest, e);
              });
    }
    // The folder is tested only once the file name fits.
    if (!own || !is_gdb_folder(folder)) return std::nullopt;
    return std::string(folder);
}

bool is_zarr_store(std::string_view path) {
    return zarr::is_store(path);
}

std::optional<std::uint64_t> shx_record_count(std::string_view shp_path) {
    const std::filesystem::path shx =
        shp::side_file(std::filesystem::path(std::string(shp_path)), "shx");
    struct stat st {};
    if (::stat(shx.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Without this guard the unsigned subtraction below would wrap round to a huge count for a
    // short file.
    if (size < 100) return std::nullopt;
    // Each record takes 8 bytes after the header: 124 bytes give 3 records, and 100 bytes give 0,
    // which is an answer and not "none". A partial last record is dropped by the division.
    return (size - 100) / 8;
}

base::Result<std::optional<char>> parse_delimiter_option(std::optional<std::string_view> text) {
    // Success holding no character, which is distinct from the failure at the end.
    if (!text) return std::optional<char>();
    const std::string_view t = *text;
    if (t == "\t" || t == "\\t" || t == "tab") return std::optional<char>('\t');
    if (t.size() == 1) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the ASCII test,
        // hence the cast.
        const auto c = static_cast<unsigned char>(t[0]);
        if (c < 0x80 && c != '\n' && c != '\r' && c != '"') return std::optional<char>(t[0]);
    }
    return base::fail("delimiter '" + std::string(t) + "': give one character, such as ; or \\t");
}

}  // namespace orvella::data
