// Slope and hillshade of an elevation GeoTIFF as a whole process, beside
// gdaldem's (terrain_vs_gdaldem.sh): read the GeoTIFF, compute, wrap the cells
// as a Float32 raster and write it as a striped, Deflate-compressed GeoTIFF.
// The time of each step goes to standard error.
//
//   terrain_tool make DIR WIDTH HEIGHT      DIR/dem.bin + dem.hdr: an ENVI
//                                           Float32 elevation grid of hills,
//                                           valleys and a flat lake, for
//                                           gdal_translate to place
//   terrain_tool slope IN OUT Z             slope in degrees
//   terrain_tool hillshade IN OUT Z AZ ALT  hillshade 0 .. 255
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "analysis/raster/terrain.hpp"
#include "raster_files.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int make(const std::string& dir, long width, long height) {
    std::ofstream bin(dir + "/dem.bin", std::ios::binary);
    std::vector<float> row(static_cast<std::size_t>(width));
    for (long r = 0; r < height; ++r) {
        for (long c = 0; c < width; ++c) {
            const double x = static_cast<double>(c) / 173.0, y = static_cast<double>(r) / 151.0;
            const double hills = 400.0 + 180.0 * std::sin(x) * std::cos(y) +
                                 35.0 * std::sin(2.7 * x + 1.3 * y) + 0.002 * (c + r);
            // A lake: a flat level below 260 m.
            row[static_cast<std::size_t>(c)] = static_cast<float>(hills < 260.0 ? 260.0 : hills);
        }
        bin.write(reinterpret_cast<const char*>(row.data()),
                  static_cast<std::streamsize>(row.size() * sizeof(float)));
    }
    std::ofstream(dir + "/dem.hdr") << "ENVI\nsamples = " << width << "\nlines = " << height
                                    << "\nbands = 1\nheader offset = 0\nfile type = ENVI "
                                       "Standard\ndata type = 4\ninterleave = bsq\nbyte order = "
                                       "0\n";
    return bin ? 0 : 1;
}

int run(const std::string& mode, const std::string& in, const std::string& out, double z,
        double azimuth, double altitude) {
    namespace rasterops = orvella::analysis::rasterops;
    const auto t0 = Clock::now();
    orvella::data::RasterGrid dem = orvella::bench::read_geotiff_or_exit(in);
    const auto t1 = Clock::now();
    auto cells = mode == "slope" ? rasterops::slope(dem, 0, z)
                                 : rasterops::hillshade(dem, 0, azimuth, altitude, z);
    if (!cells) {
        std::fprintf(stderr, "%s\n", cells.error().c_str());
        return 1;
    }
    const auto t2 = Clock::now();
    // The elevations are not needed any more: only the grid's placing is.
    std::vector<float>().swap(dem.bands[0].samples);
    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(*cells));
    auto made = rasterops::new_float32(dem, mode, std::move(bands));
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        return 1;
    }
    const auto t3 = Clock::now();
    orvella::bench::write_geotiff_or_exit(*made, out);
    const auto t4 = Clock::now();
    using orvella::bench::seconds_between;
    std::fprintf(stderr, "%s of %u x %u: read %.3f s, cells %.3f s, wrap %.3f s, write %.3f s\n",
                 mode.c_str(), made->width, made->height, seconds_between(t0, t1),
                 seconds_between(t1, t2), seconds_between(t2, t3), seconds_between(t3, t4));
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: terrain_tool make DIR WIDTH HEIGHT\n"
                 "       terrain_tool slope IN OUT Z\n"
                 "       terrain_tool hillshade IN OUT Z AZIMUTH ALTITUDE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "make" && argc == 5) return make(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (mode == "slope" && argc == 5) return run(mode, argv[2], argv[3], std::atof(argv[4]), 0, 0);
    if (mode == "hillshade" && argc == 7)
        return run(mode, argv[2], argv[3], std::atof(argv[4]), std::atof(argv[5]),
                   std::atof(argv[6]));
    return usage();
}
