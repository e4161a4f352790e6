#pragma once
// The ground overlays of a KML or KMZ file as rasters: pictures packed in the
// archive, or beside a bare file inside its folder, placed in their boxes.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"

namespace orvella::data::io {

// The decoded samples the ground overlays of one file may take together.
inline constexpr std::uint64_t kMaxOverlayRasterBytes = 1073741824;

// One overlay's picture placed in its box.
struct OverlayRaster {
    std::string name;
    RasterGrid grid;
};

// Fetches the bytes at a web address, at most `limit` of them; the host gives
// its fetch road, whose address checks decide what may be reached.
using PictureFetch = std::function<base::Result<std::vector<std::uint8_t>>(std::string_view address,
                                                                           std::uint64_t limit)>;

// The rasters of a file's ground overlays, in document order, with a note
// for each overlay that could not be made and one counting those without a
// picture or a box. A document whose overlays cannot be listed gives none,
// silently: its layers still come from the content reader. A picture named by
// a web address is fetched through `fetch`; any other reference is looked for
// beside the file, inside its folder. Each picture is read once and one
// picture in one box is decoded once; once the decoded samples, or the bytes
// of the pictures read beside the file or fetched, would pass `raster_budget`
// bytes the remaining overlays are left out with a note.
std::vector<OverlayRaster> overlay_rasters(std::string_view source,
                                           std::span<const std::uint8_t> bytes,
                                           std::vector<std::string>& notes,
                                           std::uint64_t raster_budget, const PictureFetch& fetch);

}  // namespace orvella::data::io
