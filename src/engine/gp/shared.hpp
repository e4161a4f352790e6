#pragma once
// Small pieces of engine logic the geoprocessing commands share with other
// command families: the input rows a processing extent admits, per-class
// rasters, web addresses hidden in free text, the polygon check's texts and
// the little selection and naming tests of the galleries and exports.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/raster/zones.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"

namespace orvella::map {
struct Layer;
}
namespace orvella::analysis {
struct ToolSpec;
}

namespace orvella::engine::gp {

// The datasets that stand in for layers' own data during a run (the whole
// copies of streamed layers), by the layer's name in ASCII lower case.
using OverrideDatasets = std::map<std::string, data::Dataset>;
// The positions (0-based, in the dataset's feature order) of a layer's
// features inside the processing extent, by the layer's name in ASCII lower
// case.
using ExtentCandidates = std::map<std::string, std::vector<std::uint64_t>>;

// Adds the input layer's in-extent positions to `candidates`, replacing an
// earlier entry of its lower-cased name. Nothing is added when there is no
// layer, when it is a raster layer or when it has selected features (the
// selection is what the tool runs over then). The dataset walked is the
// override stored under the lower-cased name, else the layer's own. A
// feature qualifies when it has a geometry whose box is not empty and meets
// the extent, borders included; an extent whose minimum exceeds its maximum
// on either axis admits nothing.
void extent_candidates(const geom::Extent& extent, const map::Layer* layer,
                       const OverrideDatasets& overrides, ExtentCandidates& candidates);

// ---- per-class rasters ----

// One class of a classified grid: its class value, if any, and one sample
// per cell of the source grid, in the grid's cell order.
struct ClassItem {
    std::optional<float> value;
    std::vector<float> samples;
};

// The name of a class's raster: the base name, " class " and the class value
// as the shortest plain decimal that reads back as the same 32-bit float
// (class 2.5 gives "<base> class 2.5"); the base name alone without a value.
std::string class_raster_name(std::string_view base_name, std::optional<float> value);

// Takes the first item of `items` (moving its samples out and dropping it
// from the span) and builds its one-band Float32 raster of width x height
// cells, placed as `source` is (georeferencing and coordinate system), with
// no no-data value. Nothing when `items` is empty. The raster builder's
// refusal (a sample count other than width x height, say) is the error of
// the whole collection: the caller takes no further item.
base::Result<std::optional<data::RasterGrid>> class_raster_next(std::span<ClassItem>& items,
                                                                std::string_view base_name,
                                                                const data::RasterGrid& source,
                                                                std::uint32_t width,
                                                                std::uint32_t height);

// ---- addresses in free text ----

// The text with every web address in it (in a word holding "://") replaced
// by its shown form (`sources::redact_address`): an address runs from its
// scheme (the letters, digits, "+", "-" and "." just before "://") to the end
// of its word, or to the scheme of the next address in the same word, less
// the punctuation that closes a sentence or a bracket (":,;.)]>\"'" and the
// closing quotation marks » › ” ’), never less than the "://" itself.
// Everything else, white space included, is kept as it is.
std::string redact_addresses_in_text(std::string_view text);

// ---- the polygon check's texts ----

// Why a polygon failed the check raster processing makes.
using PolygonError = analysis::rasterops::PolygonError;

// ---- small selection and naming tests ----

// Whether a tool belongs to the raster group of the tool gallery: its
// toolbox text, lower-cased by the full Unicode rules, holds "raster".
bool is_raster_tool(const analysis::ToolSpec& tool);

// The address parts of one row for geocoding: the value of each address
// field in turn as its text, trimmed of white space; null values, positions
// beyond the row and texts that come out empty are left out. The caller
// joins them with ", ".
std::vector<std::string> row_address_texts(const data::Feature& row,
                                           std::span<const std::size_t> address_fields);

// Each name paired with the position of the first field called that (ASCII
// letter case ignored), or with none.
std::vector<std::pair<std::string, std::optional<std::size_t>>> field_positions(
    std::span<const data::Field> fields, std::span<const std::string> names);

// One feature's attributes for a sharing export: each field's name paired
// with its value's display text as a JSON string, in field order (the caller
// sorts them into an object).
std::vector<std::pair<std::string, nlohmann::json>> feature_attribute_texts(
    std::span<const data::Field> fields, const data::Feature& feature);

// An error as a group of web services reports it: "<name>: <error>".
std::string error_with_name(std::string_view name, std::string_view error);

}  // namespace orvella::engine::gp
