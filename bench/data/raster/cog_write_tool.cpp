// Whole-process tool for the cloud-optimised GeoTIFF writer, timed from
// outside by cog_write_vs_gdal.sh.
//
//   bench_cog_write_tool make TYPE WIDTH HEIGHT RAW
//       writes a generated band (TYPE uint8 or float32) as raw samples and an
//       ENVI header beside it (RAW with .hdr for its extension)
//   bench_cog_write_tool write TYPE WIDTH HEIGHT RAW OUT [THREADS]
//       reads the raw samples, builds the raster (statistics included) placed
//       in Web Mercator and writes OUT as a cloud-optimised GeoTIFF with
//       THREADS tile threads (0 or absent: one per processor it may run on);
//       prints the seconds spent reading, building the raster and writing
//   bench_cog_write_tool striped TYPE WIDTH HEIGHT RAW OUT [THREADS]
//       the same raster written as a striped Deflate GeoTIFF (the writer of
//       every raster result) with THREADS strip threads, its bytes then
//       stored in OUT
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "data/raster.hpp"
#include "data/raster/cogwrite.hpp"

namespace {

using namespace orvella;

float terrain(std::uint32_t x, std::uint32_t y) {
    const double fx = x * 0.0021;
    const double fy = y * 0.0017;
    return static_cast<float>(400.0 + 250.0 * std::sin(fx) * std::cos(fy) +
                              80.0 * std::sin(fx * 7.3 + fy * 3.1) +
                              15.0 * std::cos(fx * 31.0 - fy * 23.0));
}

int make(const std::string& type, std::uint32_t w, std::uint32_t h, const std::string& raw) {
    std::ofstream out(raw, std::ios::binary);
    std::vector<char> line(std::size_t{w} * (type == "uint8" ? 1 : 4));
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const float v = terrain(x, y);
            if (type == "uint8") {
                line[x] = static_cast<char>(static_cast<std::uint8_t>(static_cast<int>(v) % 256));
            } else {
                std::memcpy(&line[std::size_t{x} * 4], &v, 4);
            }
        }
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    std::string hdr = raw.substr(0, raw.rfind('.')) + ".hdr";
    std::ofstream(hdr) << "ENVI\nsamples = " << w << "\nlines = " << h
                       << "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = "
                       << (type == "uint8" ? 1 : 4) << "\ninterleave = bsq\nbyte order = 0\n";
    return out ? 0 : 1;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The raw samples as a raster (statistics included) placed in Web Mercator;
// none, with a message on stderr, when they can't be read.
std::optional<data::RasterGrid> load(const std::string& type, std::uint32_t w, std::uint32_t h,
                                     const std::string& raw) {
    const std::size_t n = std::size_t{w} * h;
    // Through a small buffer, as a file reader would, filling the samples
    // once (no zeroed array written over).
    std::vector<float> samples;
    samples.reserve(n);
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::size_t{1} << 20);
    std::vector<float> floats(std::size_t{1} << 18);
    while (samples.size() < n && in) {
        if (type == "uint8") {
            const std::size_t k = std::min(bytes.size(), n - samples.size());
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(k));
            samples.insert(samples.end(), bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            const std::size_t k = std::min(floats.size(), n - samples.size());
            in.read(reinterpret_cast<char*>(floats.data()), static_cast<std::streamsize>(k * 4));
            samples.insert(samples.end(), floats.begin(),
                           floats.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    if (!in) {
        std::cerr << "couldn't read " << raw << "\n";
        return std::nullopt;
    }
    data::GridParts parts;
    parts.name = "bench";
    parts.width = w;
    parts.height = h;
    parts.bands.push_back(std::move(samples));
    parts.crs = data::Crs::web_mercator();
    parts.georef = data::GeoTransform{0.0, 1000000.0, 10.0, -10.0};
    parts.sample_type = type == "uint8" ? "UInt8" : "Float32";
    auto grid = data::RasterGrid::make(std::move(parts));
    if (!grid) {
        std::cerr << grid.error() << "\n";
        return std::nullopt;
    }
    return std::move(*grid);
}

int write(const std::string& type, std::uint32_t w, std::uint32_t h, const std::string& raw,
          const std::string& path, unsigned threads, bool striped) {
    const auto start = Clock::now();
    auto grid = load(type, w, h, raw);
    if (!grid) return 1;
    const auto built = Clock::now();
    if (striped) {
        auto bytes = data::export_geotiff(*grid, 0, data::CogWriteOptions{threads});
        if (!bytes) {
            std::cerr << bytes.error() << "\n";
            return 1;
        }
        const auto encoded = Clock::now();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->data()),
                  static_cast<std::streamsize>(bytes->size()));
        out.close();
        if (!out) {
            std::cerr << "couldn't write " << path << "\n";
            return 1;
        }
        std::cout << bytes->size() << " bytes; seconds: read and raster " << seconds(start, built)
                  << ", encode " << seconds(built, encoded) << ", store "
                  << seconds(encoded, Clock::now()) << "\n";
        return 0;
    }
    auto done = data::write_geotiff_export(*grid, 0, path, data::CogWriteOptions{threads});
    if (!done) {
        std::cerr << done.error() << "\n";
        return 1;
    }
    std::cout << done->bytes << " bytes, " << done->levels.size()
              << " levels; seconds: read and raster " << seconds(start, built) << ", write "
              << seconds(built, Clock::now()) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 5 && a[0] == "make") {
        return make(a[1], static_cast<std::uint32_t>(std::stoul(a[2])),
                    static_cast<std::uint32_t>(std::stoul(a[3])), a[4]);
    }
    if ((a.size() == 6 || a.size() == 7) && (a[0] == "write" || a[0] == "striped")) {
        return write(a[1], static_cast<std::uint32_t>(std::stoul(a[2])),
                     static_cast<std::uint32_t>(std::stoul(a[3])), a[4], a[5],
                     a.size() == 7 ? static_cast<unsigned>(std::stoul(a[6])) : 0u,
                     a[0] == "striped");
    }
    std::cerr << "usage: bench_cog_write_tool make TYPE WIDTH HEIGHT RAW | write|striped TYPE "
                 "WIDTH HEIGHT RAW OUT [THREADS]\n";
    return 2;
}
