#pragma once
// Rasters the built-in readers don't read (JPEG 2000, NetCDF, HDF, ERDAS
// Imagine, DTED, ...) are converted by the GDAL programs into a
// cloud-optimised GeoTIFF in the conversion cache, and read from there. The
// bridge chooses a subdataset of a multi-dataset file, decides the coordinate
// system to assign, and re-wraps 0-to-360 longitudes into -180 to 180.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/external/runner.hpp"

namespace orvella::data {

// A finished conversion.
struct GdalConversion {
    std::filesystem::path path;             // H".tif" in the output folder
    std::optional<std::string> subdataset;  // label of the subdataset converted
    std::vector<std::string> others;        // labels of the file's other subdatasets
    bool assumed_lonlat = false;            // EPSG:4326 assigned from lon/lat-looking corners
};

// What gdalinfo tells of one source.
struct GdalInfo {
    struct Bounds {
        double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    };
    std::optional<Bounds> bounds;
    std::optional<double> pixel_width;
    bool has_crs = false;
    bool geographic = false;
};

class GdalRasterBridge {
  public:
    // `convert` into the GDAL conversion cache, without a workspace budget.
    static base::Outcome<GdalConversion, DataError> convert_cached(
        const std::filesystem::path& path, const std::optional<std::string>& subdataset,
        const std::optional<std::string>& crs);
    // Downloaded JPEG 2000 bytes converted in a private temporary folder
    // (made with mkdtemp, removed on every way out): the GeoTIFF's bytes (in
    // a string, read once with no second copy) and whether lon/lat was
    // assumed; a GeoTIFF over `limit` bytes is refused.
    static base::Outcome<std::pair<std::string, bool>, DataError> convert_jpeg2000(
        std::span<const std::uint8_t> bytes, const std::optional<std::string>& crs,
        std::uint64_t limit);
    static base::Outcome<GdalConversion, DataError> convert(
        const std::filesystem::path& output_folder, const std::filesystem::path& source,
        const std::optional<std::string>& subdataset, const std::optional<std::string>& crs,
        const std::optional<RunWorkspace>& workspace);
    // gdalinfo's view of a source: an absolute path or a subdataset name as
    // gdalinfo lists them; any other text (an option, a virtual path) is
    // refused before gdalinfo runs.
    static base::Outcome<GdalInfo, DataError> probe(const std::string& source_text,
                                                    const std::optional<RunWorkspace>& workspace);

  private:
    // `convert`; `expire` false leaves old entries of the folder alone.
    static base::Outcome<GdalConversion, DataError> convert_into(
        const std::filesystem::path& output_folder, const std::filesystem::path& source,
        const std::optional<std::string>& subdataset, const std::optional<std::string>& crs,
        const std::optional<RunWorkspace>& workspace, bool expire);
};

namespace gdal {

inline constexpr std::uint64_t kJpeg2000Limit = 536870912;  // 512 MiB

// An EPSG code, a PROJ string, WKT or a URN naming no file (no grids, init
// files, EXTENSION or PARAMETERFILE) nor pipeline; else
// "crs '{}': give an EPSG code (EPSG:32633), a PROJ string or WKT".
std::optional<DataError> check_raster_crs(std::string_view crs);
// The file inside a subdataset name: between the first two double quotes,
// else between the first two colons.
std::optional<std::string> subdataset_file(std::string_view name);
// Both canonical paths, component by component; else the texts with
// backslashes as slashes.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The text after the last ":" with double quotes at both ends removed.
std::string subdataset_short_name(std::string_view name);
// The short name of each subdataset name, in order.
std::vector<std::string> subdataset_short_names(std::span<const std::string> names);
// The first name equal to the request, or whose short name equals it with
// ASCII case ignored.
std::optional<std::size_t> find_subdataset(std::span<const std::string> names,
                                           std::string_view request);
// "no subdataset '{request}' (it has: {short names joined by ", "})".
DataError no_subdataset_error(std::span<const std::string> names, std::string_view request);
// The short names of the listed subdatasets except the chosen one.
std::vector<std::string> other_subdatasets(std::span<const std::string> names,
                                           const std::optional<std::string>& chosen);

// gdalinfo's JSON text read: the subdataset names (at most 256) and the probe.
base::Result<std::vector<std::string>> subdataset_names(std::string_view json_text);
base::Result<GdalInfo> read_gdal_info(std::string_view json_text);

}  // namespace gdal

}  // namespace orvella::data
