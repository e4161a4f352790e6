// Whole-process tool for the view-read comparison (view_reads_vs_gdal.sh).
//
//   bench_view_reads_tool generate PATH N
//       writes a GeoJSON FeatureCollection of N points on a regular grid of
//       2,000 columns over longitude -180..180 and latitude -85..85, about 200
//       bytes per feature; feature k (numbered from 1) is grid cell k - 1.
//   bench_view_reads_tool view PATH MINX MINY MAXX MAXY
//       opens PATH in place as the one source layer of a map and draws one
//       frame's worth of view refreshes for the box (as the map renderer
//       does: the reader pads the view by half its size on every side), then
//       checks every feature it holds against the grid: its id gives its
//       cell, its point must be that cell's centre and lie in the extent read,
//       and a complete view must hold exactly the cells of that extent. Prints one
//       JSON line; exits 1 when a check fails.
//   bench_view_reads_tool index PATH [checked] [disk]
//       opens PATH in place once, as a map's source does, and prints one JSON
//       line with the file's size, the features indexed, the seconds the
//       opening took and the bytes indexed a second (MB/s, 10^6 bytes);
//       "checked" reads every feature as a JSON value instead of the quick
//       way, "disk" walks the file from disk whatever its size. Run it pinned
//       to one core for the index speed on one core.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "data/geojson/geojson.hpp"
#include "data/provider.hpp"
#include "map/map.hpp"
#include "map/source.hpp"

namespace {

namespace om = orvella::map;
namespace og = orvella::geom;

constexpr std::uint64_t kCols = 2000;

struct Grid {
    std::uint64_t rows = 1;
    double lon(std::uint64_t cell) const {
        return -180.0 + (static_cast<double>(cell % kCols) + 0.5) * 360.0 / kCols;
    }
    double lat(std::uint64_t cell) const {
        return -85.0 +
               (static_cast<double>(cell / kCols) + 0.5) * 170.0 / static_cast<double>(rows);
    }
};

// The point as the file writes it (six decimals), read back.
double rounded(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return std::strtod(buf, nullptr);
}

int generate(const char* path, std::uint64_t n) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    const Grid grid{(n + kCols - 1) / kCols};
    std::fputs("{\"type\":\"FeatureCollection\",\"features\":[\n", f);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::fprintf(
            f,
            "%s{\"type\":\"Feature\",\"properties\":{\"name\":\"grid cell %" PRIu64
            "\",\"pop\":%" PRIu64
            ",\"kind\":\"sample point\",\"score\":%.3f,\"note\":\"generated for "
            "the view "
            "comparison\"},\"geometry\":{\"type\":\"Point\",\"coordinates\":[%.6f,%.6f]}}\n",
            i ? "," : "", i, i * 7 % 100003, static_cast<double>(i % 1000) / 7.0, grid.lon(i),
            grid.lat(i));
    }
    std::fputs("]}\n", f);
    return std::fclose(f) == 0 ? 0 : 1;
}

int view(const char* path, og::Extent box) {
    const auto start = std::chrono::steady_clock::now();
    om::SourceLayer source;
    source.path = path;
    if (auto opened = om::Layer::open_source(source); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    const std::uint64_t n = source.handle->info().feature_count.value_or(0);
    const Grid grid{std::max<std::uint64_t>(1, (n + kCols - 1) / kCols)};
    om::Map map("bench");
    map.add_layer(om::Layer::from_source(std::move(source), map.take_next_layer_id()));
    const auto opened_at = std::chrono::steady_clock::now();
    while (map.refresh_layer_views(box, 1e6, false))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto done = std::chrono::steady_clock::now();

    const om::Layer& layer = map.layers.front();
    const om::SourceLayer& s = *layer.source;
    if (s.last_error) {
        std::fprintf(stderr, "%s\n", s.last_error->c_str());
        return 1;
    }
    const og::Extent read = s.view_extent;
    bool ok = true;
    for (const auto& f : layer.dataset.features()) {
        const std::uint64_t cell = f.id - 1;
        const auto* p = f.geometry ? std::get_if<og::Point>(&f.geometry->value) : nullptr;
        if (!p || cell >= n || p->c.x != rounded(grid.lon(cell)) ||
            p->c.y != rounded(grid.lat(cell)) || !read.contains(p->c.x, p->c.y)) {
            ok = false;
            break;
        }
    }
    // Cells whose centre lies in the extent read.
    std::uint64_t expected = 0;
    for (std::uint64_t row = 0; row < grid.rows; ++row) {
        const double lat = rounded(grid.lat(row * kCols));
        if (lat < read.min_y || lat > read.max_y) continue;
        for (std::uint64_t col = 0; col < kCols && row * kCols + col < n; ++col) {
            const double lon = rounded(grid.lon(col));
            if (lon >= read.min_x && lon <= read.max_x) ++expected;
        }
    }
    const bool complete = s.view_coverage == om::ViewCoverage::Complete;
    // A complete view holds every cell of the extent read; a sampled one
    // counts at least those (the source's count may include a few features
    // whose rounded boxes touch the extent) and holds fewer.
    if (complete ? s.view_total != expected || layer.dataset.feature_count() != expected
                 : s.view_total < expected || layer.dataset.feature_count() > s.view_total)
        ok = false;
    const double open_s = std::chrono::duration<double>(opened_at - start).count();
    const double read_s = std::chrono::duration<double>(done - opened_at).count();
    std::printf("{\"features\":%zu,\"total\":%" PRIu64 ",\"expected\":%" PRIu64
                ",\"complete\":%s,\"held_bytes\":%" PRIu64
                ",\"extent\":[%.17g,%.17g,%.17g,%.17g],\"open_s\":%.3f,\"read_s\":%.3f,\"checks\":"
                "\"%s\"}\n",
                layer.dataset.feature_count(), s.view_total, expected, complete ? "true" : "false",
                layer.held_bytes(true), read.min_x, read.min_y, read.max_x, read.max_y, open_s,
                read_s, ok ? "passed" : "FAILED");
    om::join_layer_readers();
    return ok ? 0 : 1;
}

int index(const char* path, bool checked, bool disk) {
    namespace gj = orvella::data::geojson;
    const auto start = std::chrono::steady_clock::now();
    auto opened = gj::GeoJsonSource::open(
        path, "index", disk ? 0 : gj::GeoJsonSource::kWholeReadLimit, gj::kWalkBufferSize,
        checked ? gj::GeoJsonSource::Reading::Checked : gj::GeoJsonSource::Reading::Quick);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (const auto* e = std::get_if<orvella::data::DataError>(&opened)) {
        std::fprintf(stderr, "%s\n", e->to_text().c_str());
        return 1;
    }
    const auto& src = std::get<gj::GeoJsonSource>(opened);
    std::uint64_t bytes = 0;
    if (std::FILE* f = std::fopen(path, "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes = static_cast<std::uint64_t>(std::ftell(f));
        std::fclose(f);
    }
    std::printf(
        "{\"bytes\":%" PRIu64 ",\"features\":%" PRIu64 ",\"open_s\":%.3f,\"mb_per_s\":%.1f}\n",
        bytes, src.info().feature_count.value_or(0), s, s > 0 ? double(bytes) / 1e6 / s : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4)
        return generate(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "view" && argc == 7) {
        return view(argv[2],
                    og::Extent{std::strtod(argv[3], nullptr), std::strtod(argv[4], nullptr),
                               std::strtod(argv[5], nullptr), std::strtod(argv[6], nullptr)});
    }
    if (mode == "index" && argc >= 3) {
        bool checked = false, disk = false, known = true;
        for (int i = 3; i < argc; ++i) {
            const std::string word = argv[i];
            checked |= word == "checked";
            disk |= word == "disk";
            known &= word == "checked" || word == "disk";
        }
        if (known) return index(argv[2], checked, disk);
    }
    std::fprintf(stderr,
                 "usage: bench_view_reads_tool generate PATH N\n"
                 "       bench_view_reads_tool view PATH MINX MINY MAXX MAXY\n"
                 "       bench_view_reads_tool index PATH [checked] [disk]\n");
    return 2;
}
