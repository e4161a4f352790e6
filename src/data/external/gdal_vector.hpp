#pragma once
// Vector formats without a built-in reader are listed by ogrinfo (its JSON
// listing on GDAL 3.7 and later, its text summary on older GDAL) and
// converted by "ogr2ogr", layer by layer (a layer of mixed geometry family by
// family), into FlatGeobuf files in the GDAL conversion cache, which the
// FlatGeobuf reader then reads in place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/geometry_family.hpp"

namespace orvella::data {

// Geometry family codes of the bridge are those of geometry_family.hpp: 0
// points, 1 lines, 2 polygons, kFamilyNone (mixed or not recognised).

// One layer as ogrinfo lists it.
struct GdalLayerInfo {
    std::optional<std::int64_t> feature_count;
    std::string name;
    bool has_crs = false;
    std::uint8_t family = kFamilyNone;
};

// One converted layer (or family of a layer).
struct GdalVectorLayer {
    std::filesystem::path path;  // the FlatGeobuf file
    std::string title;           // the layer name, or "{name} ({family})"
    std::string layer;           // the name as listed
    bool unprojected = false;    // copied without reprojection
    std::uint8_t family = kFamilyNone;
};

struct GdalVectorResult {
    std::vector<GdalVectorLayer> layers;
    std::vector<std::string> warnings;
};

// A converted FlatGeobuf file and whether it was copied without reprojection.
struct GdalConvertedFile {
    std::filesystem::path path;
    bool unprojected = false;
};

class GdalVectorBridge {
  public:
    static base::Outcome<std::vector<GdalLayerInfo>, DataError> list_layers(
        const std::filesystem::path& path);
    static base::Outcome<std::vector<std::string>, DataError> layer_names(
        const std::filesystem::path& path);
    // None: the layer holds no feature of the family asked for.
    static base::Outcome<std::optional<GdalConvertedFile>, DataError> convert_layer(
        const std::filesystem::path& cache, const std::filesystem::path& path,
        const std::string& layer, std::uint8_t asked_family, std::uint8_t layer_family,
        const std::optional<std::string>& crs, bool has_crs);
    // Every layer with features (or the named one) converted for adding to a
    // map (the command layer's `GdalVectorBridge::convert`).
    static base::Outcome<GdalVectorResult, DataError> open_all(
        const std::filesystem::path& path, const std::optional<std::string>& layer,
        const std::optional<std::string>& crs);
    // One stored layer and family converted again when a saved map reopens.
    static base::Outcome<std::optional<GdalConvertedFile>, DataError> open_layer(
        const std::filesystem::path& path, const std::string& layer, std::uint8_t family,
        const std::optional<std::string>& crs);
};

// True when the opened file yields at least one feature on its first read; a
// file that cannot be opened or read has none. The bridge asks this of every
// file it converts; the test opens the file as any streamed source is opened,
// so it is defined beside those openers, in the format table.
bool chunked_source_has_features(const std::filesystem::path& path);

namespace gdal {
// "points", "lines", "polygons"; none for 255.
std::optional<std::string> family_name(std::uint8_t family);
// ogrinfo's JSON text read into its layers (at most 64).
base::Result<std::vector<GdalLayerInfo>> read_ogrinfo_layers(std::string_view json_text);
}  // namespace gdal

}  // namespace orvella::data
