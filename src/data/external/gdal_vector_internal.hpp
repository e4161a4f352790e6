#pragma once
// The vector bridge's checks of outside texts and its test for features,
// open to its tests and fuzz target.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/external/gdal_vector.hpp"
#include "data/external/runner.hpp"

namespace orvella::data {

namespace gdal {

inline constexpr std::size_t kMaxListedLayers = 64;

// The "-nlt" value of a family ("PROMOTE_TO_MULTI" for none) and the
// "-where" filter that keeps only its geometries (none for none).
std::string_view nlt_value(std::uint8_t family);
std::optional<std::string_view> family_filter(std::uint8_t family);

// A coordinate-system code handed to ogr2ogr: at most 64 bytes of ASCII
// letters, digits, ".", ":" and "_", not beginning with "-". Returns the
// refusal ("crs '{}': give a code such as EPSG:2263") or none.
std::optional<std::string> crs_refusal(std::string_view crs);

// The release "ogrinfo --version" names ("GDAL 3.6.2, released 2023/01/02"
// gives 3 and 6); none for any other text.
struct GdalVersion {
    int major = 0;
    int minor = 0;
};
std::optional<GdalVersion> read_gdal_version(std::string_view text);

// Whether this ogrinfo lists layers as JSON ("-json", GDAL 3.7 on), asked of
// the program once per path and remembered. A version that cannot be read
// counts as one that can: only a GDAL known to be older is listed from its
// text summary.
bool lists_json(const std::filesystem::path& ogrinfo);

// ogrinfo's text summary ("-ro -so -al -nomd -noextent") read into its layers
// (at most 64): a layer without a geometry field ("Geometry: None") is left
// out, as the JSON listing leaves out one with no geometry fields.
std::vector<GdalLayerInfo> read_ogrinfo_summary(std::string_view text);

// What a failed GDAL run whose error output was blank said: the "ERROR"
// lines of its standard output, else the "FAILURE:" line there with the next
// non-blank line (GDAL 3.6 prints there why it could not open a source),
// else "{program} failed ({exit status})". Capped as every GDAL error text.
std::string quiet_failure(const RunOutput& output, std::string_view program);

}  // namespace gdal
}  // namespace orvella::data
