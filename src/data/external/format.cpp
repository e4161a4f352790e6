/*
 * Tells the format registry, through constant descriptors, which file names and, for JPEG 2000,
 * which leading bytes go to GDAL or DuckDB. The extension arrays feed the descriptors, and the
 * name tests at the end ask those same descriptors, so an extension is added in one place for
 * both. Nothing here opens a file: content arrives as a head already read, and the name tests look
 * at text alone.
 */
#include "data/external/format.hpp"

#include <array>
#include <cstdint>

#include "data/read/names.hpp"

namespace orvella::data {

namespace {

// The JP2 box signature, then the bare codestream's start of image and size
// markers.
std::optional<std::string_view> sniff_jpeg2000(const format::ContentHead& head) {
    // The lengths are given because the first signature begins with NUL bytes: built from the
    // pointer alone, the view would end there and be empty.
    static constexpr std::string_view kJp2("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12);
    static constexpr std::string_view kJ2k("\xFF\x4F\xFF\x51", 4);
    if (head.starts_with(kJp2)) return "jp2";
    if (head.starts_with(kJ2k)) return "j2k";
    return std::nullopt;
}

constexpr std::array<std::string_view, 2> kJpeg2000Extensions{"jp2", "j2k"};
// The count must match the list: too small doesn't compile, too large fills the rest with empty
// extensions.
constexpr std::array<std::string_view, 28> kGdalRasterExtensions{
    "img", "hgt", "dem",  "dt0", "dt1", "dt2",  "nc",  "nc4", "hdf",  "hdf5",
    "h5",  "he5", "bil",  "bsq", "bip", "envi", "grd", "rst", "sdat", "kea",
    "ers", "ntf", "nitf", "ecw", "sid", "gsb",  "bt",  "rsw"};
constexpr std::array<std::string_view, 7> kGdalVectorExtensions{"dwg", "gdb",      "tab",     "osm",
                                                                "gmt", "geojsonl", "geojsons"};
constexpr std::array<std::string_view, 2> kDuckDbExtensions{"ddb", "duckdb"};

}  // namespace

namespace gdal {

const FormatDescriptor kJpeg2000Format{
    .id = "jpeg2000",
    .extensions = kJpeg2000Extensions,
    .sniff = sniff_jpeg2000,
    .opens = format::Opens::GdalRaster,
};

const FormatDescriptor kRasterFormat{
    .id = "gdal-raster",
    .extensions = kGdalRasterExtensions,
    .opens = format::Opens::GdalRaster,
};

// A *.gdb folder that is no geodatabase this program reads natively, given
// with or without a trailing separator, is GDAL's.
const FormatDescriptor kVectorFormat{
    .id = "gdal-vector",
    .extensions = kGdalVectorExtensions,
    .opens = format::Opens::GdalVector,
    .caps = {.several_layers = true, .names_folder = true},
};

}  // namespace gdal

namespace duckdb {

const FormatDescriptor kFormat{
    .id = "duckdb",
    .extensions = kDuckDbExtensions,
    .opens = format::Opens::Database,
    .caps = {.several_layers = true},
};

}  // namespace duckdb

}  // namespace orvella::data

namespace orvella::data::gdal {

// Both descriptors are asked, since jp2 and j2k are not in the general raster list.
bool reads_raster_name(std::string_view path) {
    const auto ext = name_extension(path);
    return ext && (kJpeg2000Format.owns(*ext) || kRasterFormat.owns(*ext));
}

}  // namespace orvella::data::gdal

namespace orvella::data::duckdb {

bool is_database_name(std::string_view path) {
    const auto ext = name_extension(path);
    return ext && kFormat.owns(*ext);
}

}  // namespace orvella::data::duckdb
