#pragma once
// Where a GeoTIFF image lies and in which coordinate system: the model tags,
// the GeoKey directory and the GDAL no-data tag read into a `GeoReferencing`,
// and a coordinate system written back as GeoKeys for the writers.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/crs/geokey_crs.hpp"

namespace orvella::data {
struct RasterGrid;
}

namespace orvella::data::geotiff {

class Decoder;

// The georeferencing tags of one image, as read from the file; an absent or
// unreadable tag is none (the three GeoKey lists are then empty).
struct GeoTags {
    std::vector<std::uint16_t> key_directory;           // 34735
    std::vector<double> doubles;                        // 34736
    std::string ascii;                                  // 34737
    std::optional<std::vector<double>> pixel_scale;     // 33550
    std::optional<std::vector<double>> tiepoint;        // 33922
    std::optional<std::vector<double>> transformation;  // 34264
    std::optional<std::string> gdal_nodata;             // 42113
    bool has_key_directory = false;
};

// Reads the tags above from the decoder's current image.
GeoTags read_geo_tags(const Decoder& decoder);

struct GeoReferencing {
    bool rotated = false;
    // x = x0 + a*col + b*row, y = y0 + d*col + e*row (kept when rotated).
    double x0 = 0.0, a = 1.0, b = 0.0, y0 = 0.0, d = 0.0, e = -1.0;
    // North-up georeferencing (also filled when rotated).
    double origin_x = 0.0, origin_y = 0.0, pixel_width = 1.0, pixel_height = -1.0;
    std::optional<double> nodata;
    // Why no coordinate system could be made ("GeoTIFF: ..." already).
    std::optional<std::string> problem;
    std::optional<Crs> crs;
    // The code tried with `Crs::from_code`, when one came from the keys.
    std::optional<std::uint32_t> epsg_code;
    // GTModelTypeGeoKey (1024) is 2.
    bool geographic_model = false;
    // A transform came from the file.
    bool georeferenced = false;
};

// The georeferencing of the tags; fails with "GeoTIFF: the file isn't
// georeferenced" when the file means to be georeferenced but has no usable
// transform. A custom projected system is registered (`Crs::register_custom`).
base::Result<GeoReferencing> read_georeferencing(const GeoTags& tags);
// The same, over the decoder's current image.
base::Result<GeoReferencing> read_georeferencing(const Decoder& decoder);

// The value of one GeoKey and the user-defined projection's PROJ text, shared
// with the other formats that carry GeoKeys.
using geokey::GeoKeyValue;
using geokey::key_value;
using geokey::user_projection;

// The GeoKeys of a raster's coordinate system: the key directory, and the
// custom-system entry (with its GeoTIFF key copies filled in) whose double and
// ASCII parameters are to be written; none for a built-in system. Fails with
// "GeoTIFF: {label}: a coordinate system without GeoTIFF keys can't be
// written".
struct GeoKeys {
    std::vector<std::uint16_t> directory;
    std::shared_ptr<const CustomCrs> custom;

    const std::vector<double>& doubles() const;
    const std::string& ascii() const;
};
base::Result<GeoKeys> keys_for_crs(const Crs& crs);
base::Result<GeoKeys> keys_for_crs(const RasterGrid& raster);
// The keys of one custom-system entry: its own keys when it carries some,
// otherwise keys built from its PROJ text and proven by reading them back.
// The entry is shared, not copied, when its own keys are used.
base::Result<GeoKeys> keys_for_custom(std::shared_ptr<const CustomCrs> entry);

// Whether two PROJ texts describe the same projection (five test offsets
// agree within 1e-9 degrees, or 1e-7 for two sinusoidal systems).
bool same_projection(const std::string& a, const std::string& b);

// Writer steps: SHORT keys as directory entries (key, 0, 1, value), and the
// values of DOUBLE keys in the order given.
std::vector<std::array<std::uint16_t, 4>> short_key_entries(
    const std::vector<std::pair<std::uint16_t, std::uint16_t>>& keys);
std::vector<double> double_key_values(const std::vector<std::pair<std::uint16_t, double>>& keys);

}  // namespace orvella::data::geotiff
