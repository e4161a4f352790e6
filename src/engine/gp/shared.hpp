#pragma once
// Small pieces of engine logic the geoprocessing commands share with other
// command families: the input rows a processing extent admits, per-class
// rasters, web addresses hidden in free text, the polygon check's texts and
// the little selection and naming tests of the galleries and exports.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::map {
struct Layer;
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

}  // namespace orvella::engine::gp
