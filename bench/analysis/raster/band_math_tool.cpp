// Band math as a whole process, the way gdal_calc.py runs it: reads a
// GeoTIFF, evaluates an expression over its bands, wraps the values as a
// one-band Float32 raster on the input's grid and writes it as a striped,
// Deflate-compressed GeoTIFF.
//
//   bench_band_math_tool INPUT.tif OUTPUT.tif EXPRESSION [THREADS]
//
// THREADS (default 0: every usable core) is how many threads share the
// pixels and the output's strips. The seconds of each stage (read, evaluate, wrap: the new raster
// with its band statistics, write) go to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "analysis/raster/band_math.hpp"
#include "analysis/raster/bands.hpp"
#include "raster_files.hpp"

namespace bench = orvella::bench;
namespace rops = orvella::analysis::rasterops;

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s INPUT.tif OUTPUT.tif EXPRESSION [THREADS]\n", argv[0]);
        return 2;
    }
    const unsigned threads =
        argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 0;
    const auto t0 = std::chrono::steady_clock::now();
    orvella::data::RasterGrid input = bench::read_geotiff_or_exit(argv[1]);
    const auto t1 = std::chrono::steady_clock::now();
    auto values = orvella::analysis::band_math::evaluate(input, argv[3], rops::RowOptions{threads});
    if (!values) {
        std::fprintf(stderr, "%s\n", values.error().c_str());
        return 1;
    }
    const auto t2 = std::chrono::steady_clock::now();
    // The input's samples are not needed any more: only its grid's placing is.
    for (auto& band : input.bands) std::vector<float>().swap(band.samples);
    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(*values));
    auto output = rops::new_float32(input, "band_math", std::move(bands));
    if (!output) {
        std::fprintf(stderr, "%s\n", output.error().c_str());
        return 1;
    }
    const auto t3 = std::chrono::steady_clock::now();
    bench::write_geotiff_or_exit(*output, argv[2], threads);
    const auto t4 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "read %.3f s, evaluate %.3f s, wrap %.3f s, write %.3f s\n",
                 bench::seconds_between(t0, t1), bench::seconds_between(t1, t2),
                 bench::seconds_between(t2, t3), bench::seconds_between(t3, t4));
    return 0;
}
