// Whole-process tool for the GeoTIFF read comparison (geotiff_read_vs_gdal.sh).
//
//   bench_raster_read_tool read IN.tif OUT.raw
//       reads IN.tif whole (a stored overview or a power-of-two step when it
//       is over the sample budget) and writes every band's samples as raw
//       32-bit floats, band after band, to OUT.raw. Prints one JSON line with
//       the size read, the full size and the band count.
//   bench_raster_read_tool --stats IN.tif
//       reads IN.tif whole and prints each band's statistics as the grid
//       computed them (count, min, max, mean, standard deviation and the
//       256-bin histogram's total).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

#include "data/raster/geotiff.hpp"

namespace {

namespace gt = orvella::data::geotiff;

int usage() {
    std::fprintf(stderr, "usage: bench_raster_read_tool read IN.tif OUT.raw | --stats IN.tif\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    if (mode != "read" && mode != "--stats") return usage();
    if (mode == "read" && argc < 4) return usage();
    auto grid = gt::read_file(argv[2], "bench");
    if (!grid) {
        std::fprintf(stderr, "%s\n", grid.error().c_str());
        return 1;
    }
    if (mode == "--stats") {
        for (std::size_t b = 0; b < grid->bands.size(); ++b) {
            const auto& s = grid->bands[b].stats;
            const std::uint64_t total =
                std::accumulate(s.histogram.begin(), s.histogram.end(), std::uint64_t{0});
            std::printf("{\"band\":%zu,\"count\":%" PRIu64
                        ",\"min\":%.17g,\"max\":%.17g,\"mean\":%.17g,\"stddev\":%.17g,"
                        "\"histogram_total\":%" PRIu64 "}\n",
                        b + 1, s.count, s.min, s.max, s.mean, s.stddev, total);
        }
        return 0;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }
    for (const auto& band : grid->bands) {
        if (std::fwrite(band.samples.data(), sizeof(float), band.samples.size(), out) !=
            band.samples.size()) {
            std::perror(argv[3]);
            std::fclose(out);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    const auto full = grid->full_size.value_or(std::pair{grid->width, grid->height});
    std::printf(
        "{\"width\":%u,\"height\":%u,\"full_width\":%u,\"full_height\":%u,\"bands\":%zu,\"sample_"
        "type\":\"%s\"}\n",
        grid->width, grid->height, full.first, full.second, grid->bands.size(),
        grid->sample_type.c_str());
    return 0;
}
