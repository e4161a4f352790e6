// What the whole-process raster tools share: a GeoTIFF read into a grid, a
// grid written as a striped, Deflate-compressed GeoTIFF (the file GDAL's
// programs write with -co COMPRESS=DEFLATE), each ending the process with the
// reason on failure, and the seconds between two moments.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "data/raster.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/geotiff.hpp"

namespace orvella::bench {

inline data::RasterGrid read_geotiff_or_exit(const std::string& path) {
    auto grid = data::geotiff::read_file(path, "input");
    if (!grid) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), grid.error().c_str());
        std::exit(1);
    }
    // A read reduced to the sample budget would do less work than the peer.
    if (grid->full_size) {
        std::fprintf(stderr, "%s: read reduced from %u x %u; give a smaller raster\n", path.c_str(),
                     grid->full_size->first, grid->full_size->second);
        std::exit(1);
    }
    return std::move(*grid);
}

// `threads` make and compress the strips (0: every usable core).
inline void write_geotiff_or_exit(const data::RasterGrid& grid, const std::string& path,
                                  unsigned threads = 0) {
    auto bytes = data::export_geotiff(grid, std::nullopt, data::CogWriteOptions{threads});
    if (!bytes) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), bytes.error().c_str());
        std::exit(1);
    }
    const auto written = base::write_atomic(
        path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!written) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), written.error().message.c_str());
        std::exit(1);
    }
}

inline double seconds_between(std::chrono::steady_clock::time_point from,
                              std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace orvella::bench
