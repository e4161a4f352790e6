/*
 * Picks a reader from a raster's extension and returns either a grid or an error as display text.
 * Bytes in memory go through raster::open, paths through open_raster_for_mosaic, and a layer's
 * saved source through open_source, which falls back to the path route unless GDAL is needed. The
 * path route checks the file, reads it, then applies the statistics side file and records the
 * source path. Formats handled by GDAL take a detour: convert, then open_converted reads the
 * resulting GeoTIFF under the original file's name.
 */
#include "data/raster/open.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/crs/prj.hpp"
#include "data/crs/wkt.hpp"
#include "data/dataset.hpp"
#include "data/external/format.hpp"
#include "data/external/gdal_raster.hpp"
#include "data/raster/ascii_grid.hpp"
#include "data/raster/geopdf.hpp"
#include "data/raster/geotiff.hpp"
#include "data/raster/kept_parts.hpp"
#include "data/raster/pam.hpp"
#include "data/raster/picture.hpp"
#include "data/read/limits.hpp"
#include "data/read/names.hpp"
#include "data/read/opened.hpp"
#include "data/read/path_tests.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rings.hpp"

namespace orvella::data {

namespace {

// An ASCII grid larger than this is refused before it is read.
constexpr std::uint64_t kMaxAsciiGridBytes = 1073741824;
// A ".prj" side file larger than this is ignored.
// A GeoPDF is read whole; its size is bounded like a picture's.
constexpr std::uint64_t kMaxPdfBytes = 480000000;

// A path without an extension is reported as a bare ".", because the missing extension becomes an
// empty string.
std::string unsupported(std::string_view path) {
    return DataError::unsupported_file_type("." + name_extension(path).value_or("")).to_text();
}

std::string io_text(const base::IoError& e) {
    return DataError::io(e).to_text();
}

// The whole file, at most `limit` bytes; the I/O error's text otherwise.
base::Result<std::string> read_whole(const std::string& path, std::uint64_t limit,
                                     std::string_view too_large) {
    // Two levels of failure come back: the outer result is an I/O error, and an empty inner value
    // means the file exceeds `limit`, which gets the caller's own wording.
    auto read = base::read_capped(path, limit);
    if (!read) return base::fail(io_text(read.error()));
    if (!*read) return base::fail(std::string(too_large));
    return std::move(**read);
}

// A ".tif" whose bytes begin with the part-file magic holds kept byte ranges
// of a remote GeoTIFF, not a TIFF.
bool has_part_file_magic(std::span<const std::uint8_t> bytes) {
    const auto& magic = geotiff::kPartFileMagic;
    // The length test must come first: std::equal walks the whole magic and would read past the
    // end of a shorter span.
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

base::Result<RasterGrid> open_tiff_bytes(std::span<const std::uint8_t> bytes,
                                         const std::string& name) {
    // The magic is tested before the TIFF reader sees the bytes, since a part file also carries a
    // ".tif" name. A part file yields a grid only when its kept ranges cover the whole overview;
    // otherwise the outcome holds no ready grid and the last message is returned.
    if (has_part_file_magic(bytes)) {
        auto parts = geotiff::read_part_file(bytes);
        if (!parts) return base::fail("a damaged GeoTIFF part file");
        auto outcome = geotiff::read_kept_parts(*parts, name);
        if (!outcome) return base::fail(std::move(outcome.error()));
        if (auto* ready = outcome->ready()) return std::move(*ready);
        return base::fail("the parts of the GeoTIFF kept don't hold the whole overview");
    }
    return open_geotiff_bytes(bytes, name);
}

// A file only GDAL reads, converted (once, into the conversion cache) and
// read from the converted GeoTIFF.
base::Result<RasterGrid> open_through_gdal(const std::string& path,
                                           const std::optional<std::string>& subdataset,
                                           const std::optional<std::string>& crs) {
    auto converted = GdalRasterBridge::convert_cached(path, subdataset, crs);
    if (!converted) return base::fail(converted.error().to_text());
    return raster::open_converted(path, *converted);
}

}  // namespace

namespace raster {

DataError not_text_error() {
    return DataError::message("not a text file");
}

std::string raster_name(std::string_view path) {
    return file_stem(path).value_or("raster");
}

base::Result<RasterGrid> open(std::string_view path, std::span<const std::uint8_t> bytes) {
    std::string name = raster_name(path);
    const auto ext = name_extension(path);
    if (!ext) return base::fail(unsupported(path));
    if (*ext == "tif" || *ext == "tiff") return open_tiff_bytes(bytes, name);
    if (*ext == "png" || *ext == "jpg" || *ext == "jpeg") return picture::open_bytes(name, bytes);
    if (*ext == "pdf") return open_geopdf(bytes, name);
    if (*ext == "asc") {
        const std::string_view text = base::text::as_chars(bytes);
        if (!base::text::is_valid_utf8(text)) return base::fail(not_text_error().to_text());
        // Bytes in memory have no neighbouring files, so no coordinate system is passed here,
        // unlike the path route, which looks for a ".prj".
        return read_ascii_grid(text, std::move(name), std::nullopt);
    }
    return base::fail(unsupported(path));
}

base::Result<RasterGrid> open_source(const std::string& path,
                                     const std::optional<std::string>& subdataset,
                                     const std::optional<std::string>& crs) {
    // Only the GDAL conversion takes a subdataset or a coordinate system; a
    // file the built-in readers read ignores both.
    if ((subdataset || crs) && gdal::reads_raster_name(path))
        return open_through_gdal(path, subdataset, crs);
    return open_raster_for_mosaic(path);
}

base::Result<RasterGrid> open_converted(const std::string& path, const GdalConversion& conversion) {
    const std::string name = raster_name(path);
    // The pixels come from the converted file, but the name and source path are those of the
    // original, so the layer still points at the user's own file.
    auto read = geotiff::read_file(conversion.path.string(), name);
    if (!read) return read;
    if (conversion.subdataset)
        read->name = name + " " + *conversion.subdataset;  // already the short label
    read->source_path = path;
    return read;
}

}  // namespace raster

base::Result<RasterGrid> open_raster_for_mosaic(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted; errno is read at once,
    // before another call can change it.
    if (::stat(path.c_str(), &st) != 0) {
        return base::fail(DataError::io(std::error_code(errno, std::generic_category())).to_text());
    }
    if (!S_ISREG(st.st_mode)) return base::fail(path + " is not a regular file");

    std::string name = raster::raster_name(path);
    const auto ext = name_extension(path);
    // A starting value that each branch below either replaces or bypasses by returning.
    base::Result<RasterGrid> read = base::fail(unsupported(path));
    if (ext && (*ext == "tif" || *ext == "tiff")) {
        read = geotiff::read_file(path, name);
    } else if (ext && *ext == "pdf") {
        auto bytes = read_whole(path, kMaxPdfBytes, name + ": the PDF is too large to open");
        if (!bytes) return base::fail(std::move(bytes.error()));
        read = open_geopdf(base::text::as_bytes(*bytes), name);
    } else if (ext && *ext == "asc") {
        auto text = read_whole(path, kMaxAsciiGridBytes, "the ASCII grid is too large to open");
        if (!text) return base::fail(std::move(text.error()));
        if (!base::text::is_valid_utf8(*text)) {
            return base::fail(
                DataError::io(std::make_error_code(std::errc::illegal_byte_sequence)).to_text());
        }
        // `name` is moved from here, so nothing after this branch may use it.
        read = read_ascii_grid(*text, std::move(name), raster::prj_crs(path));
    } else if (ext && (*ext == "png" || *ext == "jpg" || *ext == "jpeg")) {
        read = picture::open_file(name, path);
    } else if (gdal::reads_raster_name(path)) {
        // Returns directly: open_converted has already set the source path, and the side file step
        // below is skipped for converted rasters.
        return open_through_gdal(path, std::nullopt, std::nullopt);
    } else {
        return base::fail(unsupported(path));
    }
    if (!read) return read;
    // Runs only on a successful read, because the side file's records change the grid in place.
    if (auto side = pam::read_sidecar(path)) pam::apply(*read, *side);
    read->source_path = path;
    return read;
}

}  // namespace orvella::data
