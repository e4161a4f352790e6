#pragma once
// ASCII DXF drawings as at most three layers, "{stem} points", "{stem} lines"
// and "{stem} polygons", each with the fields layer, entity, color, linetype,
// text, height, rotation, block, elevation and paperspace. Blocks are placed
// with their arrays and nesting, curves drawn as vertices, hatches as
// polygons with holes. A drawing names no coordinate system: the caller may
// give one, and the layers are then converted to longitude/latitude.
//
// Hostile drawings are bounded: at most 2000000 features, 20000000
// coordinates, 8000000 placed entities, 10000 copies per block array, 100000
// along a nesting path and 8 nesting levels; what is left out is told in the
// notes of the first layer. A binary DXF is refused.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/read/opened.hpp"

namespace orvella::data::dxf {

struct DxfOptions {
    // The system the drawing's coordinates are in; none keeps them as they are.
    std::optional<Crs> crs;
    // Draw only the entities on this layer (ASCII case ignored).
    std::optional<std::string> layer;
    // Draw the entities of the drawing's layouts (paper space) too.
    bool paper_space = false;
};

struct DxfReader {
    // The layers of a drawing held in memory; `source` is the name shown in
    // layer names and messages.
    static DataResult<std::vector<OpenedLayer>> read(std::string_view source,
                                                     std::span<const std::uint8_t> bytes,
                                                     const DxfOptions& options);
};

// The drawing's layer names once each (ASCII case ignored; the first form met
// is kept, the layer table's first), from the layer table, the top-level
// entities and the block entities not on layer "0", sorted ignoring ASCII case.
DataResult<std::vector<std::string>> layer_names(std::string_view source,
                                                 std::span<const std::uint8_t> bytes);

// Whether the path's file name has the extension "dxf" in any ASCII case.
bool is_dxf_path(std::string_view path);

// Whether layer name `a` sorts before `b`: A-Z folded to a-z, then bytes.
bool layer_name_before(std::string_view a, std::string_view b);

// The ten attribute fields of every DXF layer.
std::vector<Field> fields();

}  // namespace orvella::data::dxf
