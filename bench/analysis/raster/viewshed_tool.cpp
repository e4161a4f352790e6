// Whole-process tool for the viewshed, timed from outside by
// viewshed_vs_gdal_viewshed.sh beside gdal_viewshed.
//
//   bench_viewshed_tool DEM OUT X Y HEIGHT RADIUS [THREADS]
//       reads band 1 of the GeoTIFF DEM, works out what an observer HEIGHT
//       metres above the cell holding (X, Y) (in the DEM's own system, as
//       gdal_viewshed's -ox/-oy) sees within RADIUS metres on THREADS threads
//       (0 or absent: one per processor it may run on), and writes the
//       result to OUT as a 32-bit float GeoTIFF (striped, Deflate, its strips
//       made on as many threads); prints the
//       seconds spent reading, working and writing, and the cells seen and
//       hidden
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "analysis/raster/visibility.hpp"
#include "raster_files.hpp"

int main(int argc, char** argv) {
    using namespace orvella;
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s DEM OUT X Y HEIGHT RADIUS [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string out_path = argv[2];
    const double x = std::strtod(argv[3], nullptr);
    const double y = std::strtod(argv[4], nullptr);
    const double height = std::strtod(argv[5], nullptr);
    const double radius = std::strtod(argv[6], nullptr);
    const unsigned threads =
        argc > 7 ? static_cast<unsigned>(std::strtoul(argv[7], nullptr, 10)) : 0;

    const auto start = std::chrono::steady_clock::now();
    const data::RasterGrid dem = bench::read_geotiff_or_exit(argv[1]);
    const auto read = std::chrono::steady_clock::now();
    const auto lonlat = dem.transform.to_lonlat(x, y);
    if (!lonlat) {
        std::fprintf(stderr, "(%g, %g) does not convert to longitude/latitude\n", x, y);
        return 1;
    }
    auto seen = analysis::rasterops::viewshed(dem, 0, lonlat->x, lonlat->y, height, radius,
                                              analysis::rasterops::RowOptions{threads});
    if (!seen) {
        std::fprintf(stderr, "viewshed: %s\n", seen.error().c_str());
        return 1;
    }
    const auto worked = std::chrono::steady_clock::now();
    const auto visible = std::count(seen->begin(), seen->end(), 1.0f);
    const auto hidden = std::count(seen->begin(), seen->end(), 0.0f);
    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(*seen));
    auto grid = analysis::rasterops::new_float32(dem, "viewshed", std::move(bands));
    if (!grid) {
        std::fprintf(stderr, "viewshed raster: %s\n", grid.error().c_str());
        return 1;
    }
    bench::write_geotiff_or_exit(*grid, out_path, threads);
    const auto written = std::chrono::steady_clock::now();
    std::printf("read %.3f s, viewshed %.3f s, write %.3f s; %ld seen, %ld hidden\n",
                bench::seconds_between(start, read), bench::seconds_between(read, worked),
                bench::seconds_between(worked, written), static_cast<long>(visible),
                static_cast<long>(hidden));
    return 0;
}
