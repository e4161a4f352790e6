// MapInfo interchange pairs read whole: tokens, objects, .mid rows and the
// conversion of projected coordinates. Inputs are generated in memory as GDAL
// writes them (one region of a square and a hole per object, a comma-separated
// .mid); ORVELLA_MIF_FILE names a .mif to read instead (its .mid beside it).
#include "data/mif/mif.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "shapes.hpp"

namespace {

namespace mif = orvella::data::mif;
using Bytes = std::vector<std::uint8_t>;

// One input held in memory as two byte buffers. An empty mid means there is no attribute file,
// which is distinct from a .mid of zero bytes.
struct Pair {
    Bytes mif;
    std::optional<Bytes> mid;
};

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// `n` regions of a 40-point square ring with a 4-point hole; `projected`
// writes them in UTM zone 33 metres, otherwise in degrees.
Pair make_pair(std::size_t n, bool projected) {
    std::string m = "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\n";
    m += projected ? "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0\n"
                   : "CoordSys Earth Projection 1, 104\n";
    m += "Columns 3\n  name Char(254)\n  pop Integer\n  area Float\nData\n\n";
    std::string d;
    // Squares are one step wide and start two steps apart, so neighbours keep a gap of one step in
    // either unit.
    const double step = projected ? 1000.0 : 0.01;
    const double x0 = projected ? 300000.0 : 10.0, y0 = projected ? 4000000.0 : 40.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Objects fill rows of 300: i = 301 lands in column 1, row 1, so in degrees its corner is
        // (10.02, 40.02).
        const double x = x0 + double(i % 300) * step * 2, y = y0 + double(i / 300) * step * 2;
        m += "Region 2\n  40\n";
        for (int k = 0; k < 40; ++k) {
            // Ten points per side, each side starting at its corner. For example k = 25 gives side
            // 2 and t = 5, the middle of the top edge at (x + step/2, y + step). The ring ends at
            // k = 39, one tenth of a step above the start, without repeating the first point.
            const int side = k / 10, t = k % 10;
            const double f = double(t) / 10.0 * step;
            const double px = side == 0   ? x + f
                              : side == 1 ? x + step
                              : side == 2 ? x + step - f
                                          : x;
            const double py = side == 0   ? y
                              : side == 1 ? y + f
                              : side == 2 ? y + step
                                          : y + step - f;
            orvella::base::append_plain_number(m, px);
            m += ' ';
            orvella::base::append_plain_number(m, py);
            m += '\n';
        }
        m += "  4\n";
        // The hole spans a quarter to a half of the step on both axes, so it stays strictly inside
        // the square.
        const double q = step / 4;
        for (const auto& [dx, dy] : {std::pair{q, q}, {2 * q, q}, {2 * q, 2 * q}, {q, 2 * q}}) {
            orvella::base::append_plain_number(m, x + dx);
            m += ' ';
            orvella::base::append_plain_number(m, y + dy);
            m += '\n';
        }
        m += "    Pen (1,2,0)\n    Brush (1,0,16777215)\n";
        // One row per region in the same order, since rows pair with objects by position; the
        // fields follow the Columns list above. Object 3 gives "place 3",21,3.5.
        d += "\"place " + std::to_string(i) + "\"," + std::to_string(i * 7) + "," +
             std::to_string(i) + ".5\n";
    }
    return {bytes_of(m), bytes_of(d)};
}

// With the environment variable set, n and projected are ignored, so both benchmarks read the same
// file.
Pair input(std::size_t n, bool projected) {
    if (const char* path = std::getenv("ORVELLA_MIF_FILE")) {
        Pair p{bytes_of(orvella::bench::read_whole(path)), std::nullopt};
        std::filesystem::path mid = path;
        mid.replace_extension(".mid");
        if (std::filesystem::exists(mid))
            p.mid = bytes_of(orvella::bench::read_whole(mid.string()));
        return p;
    }
    return make_pair(n, projected);
}

// The input is built before the loop and stays untimed, while destroying each result falls inside
// the timing.
void read_pair(benchmark::State& state, bool projected) {
    const Pair p = input(std::size_t(state.range(0)), projected);
    std::optional<std::span<const std::uint8_t>> mid;
    // This view borrows from p, which must outlive the loop.
    if (p.mid) mid = std::span<const std::uint8_t>(*p.mid);
    for (auto _ : state) {
        auto r = mif::read(p.mif, mid, "bench");
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            return;
        }
        // Assigned, not added, so it reports the features of one read whatever the iteration
        // count.
        state.counters["features"] = double(r->dataset.feature_count());
        benchmark::DoNotOptimize(r);
    }
    // Throughput counts both files' bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(p.mif.size() + (p.mid ? p.mid->size() : 0)));
}

void BM_ReadLonLat(benchmark::State& state) {
    read_pair(state, false);
}
void BM_ReadProjected(benchmark::State& state) {
    read_pair(state, true);
}
BENCHMARK(BM_ReadLonLat)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProjected)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
