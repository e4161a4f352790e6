// A raster warped through a control-point fit as a whole process, beside
// gdalwarp's (warp_vs_gdalwarp.sh): read the GeoTIFF, fit the control points
// (polynomial of order 2), warp bilinearly onto the given cell size and write
// the result as a striped, Deflate-compressed GeoTIFF. The time of each step
// goes to standard error; the output grid (for gdalwarp's -te and -ts) to
// standard output.
//
//   warp_tool make DIR WIDTH HEIGHT            DIR/source.bin + source.hdr: an
//                                              ENVI Float32 image of waves and
//                                              blocks, for gdal_translate; and
//                                              DIR/gcps.txt: 20 control points
//                                              "column row lon lat", bent
//   warp_tool warp IN GCPS CELL OUT THREADS [raw]
//                                              the warp (THREADS 0: every
//                                              usable core); with raw, OUT
//                                              is written as plain ENVI
//                                              samples (OUT + OUT.hdr)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/georef/transform.hpp"
#include "analysis/raster/warp.hpp"
#include "base/atomic_file.hpp"
#include "raster_files.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace an = orvella::analysis;

// Longitude and latitude of a full-resolution pixel position: about 1e-4
// degrees a pixel, bent by a few dozen pixels over the image and waved a
// little, so no polynomial holds it exactly.
void ground_of(double column, double row, double width, double height, double& lon, double& lat) {
    const double c = column / width * 8000.0, r = row / height * 8000.0;
    lon = 10.0 + 1e-4 * c + 2e-10 * c * r - 1e-10 * r * r + 1e-6 * std::sin(c / 900.0);
    lat = 50.0 - 0.8e-4 * r + 1.5e-10 * c * c + 1e-6 * std::cos(r / 700.0);
}

int make(const std::string& dir, long width, long height) {
    std::ofstream bin(dir + "/source.bin", std::ios::binary);
    std::vector<float> row(static_cast<std::size_t>(width));
    for (long r = 0; r < height; ++r) {
        for (long c = 0; c < width; ++c) {
            const double x = static_cast<double>(c), y = static_cast<double>(r);
            const double waves = 500.0 + 120.0 * std::sin(x / 211.0) * std::cos(y / 157.0) +
                                 20.0 * std::sin((x + 2.0 * y) / 37.0);
            const bool block = ((c / 400) + (r / 300)) % 2 == 0;
            row[static_cast<std::size_t>(c)] = static_cast<float>(waves + (block ? 60.0 : 0.0));
        }
        bin.write(reinterpret_cast<const char*>(row.data()),
                  static_cast<std::streamsize>(row.size() * sizeof(float)));
    }
    std::ofstream(dir + "/source.hdr")
        << "ENVI\nsamples = " << width << "\nlines = " << height
        << "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 4\n"
           "interleave = bsq\nbyte order = 0\n";
    std::ofstream gcps(dir + "/gcps.txt");
    gcps.precision(17);
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 5; ++i) {
            // A lattice over the image, each point moved off it a little.
            const double column = w * (0.03 + 0.235 * i) + 0.011 * w * (j % 2);
            const double row = h * (0.04 + 0.31 * j) + 0.017 * h * (i % 3);
            double lon = 0.0, lat = 0.0;
            ground_of(column, row, w, h, lon, lat);
            gcps << column << ' ' << row << ' ' << lon << ' ' << lat << '\n';
        }
    }
    return bin && gcps ? 0 : 1;
}

// The result's first band as plain Float32 samples with an ENVI header, the
// file synced before it is renamed into place as for a GeoTIFF.
void write_raw_or_exit(const orvella::data::RasterGrid& grid, const std::string& path) {
    // The peer writes every band of its result: a second band here would be
    // work only one side does.
    if (grid.bands.size() != 1) {
        std::fprintf(stderr, "%s: the raw form takes a one-band source, this has %zu bands\n",
                     path.c_str(), grid.bands.size());
        std::exit(1);
    }
    const std::vector<float>& samples = grid.bands.front().samples;
    const auto written = orvella::base::write_atomic(
        path, std::string_view(reinterpret_cast<const char*>(samples.data()),
                               samples.size() * sizeof(float)));
    if (!written) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), written.error().message.c_str());
        std::exit(1);
    }
    std::ofstream header(path + ".hdr");
    header << "ENVI\nsamples = " << grid.width << "\nlines = " << grid.height
           << "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n"
              "data type = 4\ninterleave = bsq\nbyte order = 0\n";
    header.close();
    if (!header) {
        std::fprintf(stderr, "%s.hdr: could not be written\n", path.c_str());
        std::exit(1);
    }
}

int warp(const std::string& in, const std::string& gcp_path, double cell, const std::string& out,
         unsigned threads, bool raw) {
    std::vector<an::georef::ControlPoint> points;
    std::ifstream gcps(gcp_path);
    for (an::georef::ControlPoint p; gcps >> p.column >> p.row >> p.x >> p.y;) points.push_back(p);
    const auto t0 = Clock::now();
    orvella::data::RasterGrid source = orvella::bench::read_geotiff_or_exit(in);
    const auto t1 = Clock::now();
    auto fit = an::georef::fit_transform(
        an::georef::TransformKind{an::georef::TransformKind::Polynomial2}, points);
    if (!fit) {
        std::fprintf(stderr, "%s\n", fit.error().c_str());
        return 1;
    }
    an::WarpOptions options;
    options.cell_size = cell;
    options.name = "warped";
    options.resampling = an::WarpResampling::Bilinear;
    const auto t2 = Clock::now();
    auto warped = an::warp_raster(source, *fit, options, {threads});
    if (!warped) {
        std::fprintf(stderr, "%s\n", warped.error().c_str());
        return 1;
    }
    const auto t3 = Clock::now();
    // The source is not needed any more.
    std::vector<orvella::data::RasterBand>().swap(source.bands);
    if (raw)
        write_raw_or_exit(*warped, out);
    else
        orvella::bench::write_geotiff_or_exit(*warped, out, threads);
    const auto t4 = Clock::now();
    const auto& g = warped->georef;
    std::printf("%.17g %.17g %.17g %.17g %u %u\n", g.x0, g.y0 + g.dy * warped->height,
                g.x0 + g.dx * warped->width, g.y0, warped->width, warped->height);
    using orvella::bench::seconds_between;
    std::fprintf(stderr,
                 "warp of %u x %u onto %u x %u: read %.3f s, fit %.3f s, warp %.3f s, write "
                 "%.3f s\n",
                 source.width, source.height, warped->width, warped->height,
                 seconds_between(t0, t1), seconds_between(t1, t2), seconds_between(t2, t3),
                 seconds_between(t3, t4));
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: warp_tool make DIR WIDTH HEIGHT\n"
                 "       warp_tool warp IN GCPS CELL OUT THREADS [raw]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "make" && argc == 5) return make(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    const bool raw = argc == 8 && std::string(argv[7]) == "raw";
    if (mode == "warp" && (argc == 7 || raw))
        return warp(argv[2], argv[3], std::atof(argv[4]), argv[5],
                    static_cast<unsigned>(std::atol(argv[6])), raw);
    return usage();
}
