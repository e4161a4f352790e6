#pragma once
// The ground overlays of a KML or KMZ file as rasters: pictures packed in the
// archive, or beside a bare file inside its folder, placed in their boxes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/io/ground_overlays.hpp"
#include "engine/adding/adding.hpp"

namespace orvella::engine {

using data::io::kMaxOverlayRasterBytes;

// The rasters of a file's ground overlays, in document order, with a note
// for each overlay that could not be made and one counting those without a
// picture or a box. A document whose overlays cannot be listed gives none,
// silently: its layers still come from the content reader. A picture named by
// a web address is fetched through the fetch road and its address checks;
// any other reference is looked for beside the file, inside its folder (the
// work is data::io::overlay_rasters; this gives it the fetch road). Each picture is
// read once and one picture in one box is decoded once; once the decoded
// samples, or the bytes of the pictures read beside the file or fetched, would
// pass `raster_budget` bytes the remaining overlays are left out with a note.
std::vector<NamedRaster> overlay_rasters(std::string_view source,
                                         std::span<const std::uint8_t> bytes,
                                         std::vector<std::string>& notes,
                                         std::uint64_t raster_budget = kMaxOverlayRasterBytes);

}  // namespace orvella::engine
