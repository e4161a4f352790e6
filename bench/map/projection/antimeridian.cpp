// Cutting a world's country outlines at a projection's wrap seam: the work done
// for every polygon layer of a world map drawn in a world projection.
//
// The outlines come from the world atlas GeoJSON (about 180 countries). With the
// window centred on 0 the seam is the antimeridian, which few outlines touch;
// centred on 100 the seam runs along 80 degrees west through both Americas and
// Antarctica, so many outlines are cut; the latitude-dependent margin stands for
// a curved seam such as a PROJ projection's.
#include "map/projection/antimeridian.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "geom/geometry.hpp"
#include "map/projection/projection.hpp"

namespace {

using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::MultiPolygon;
using orvella::geom::Polygon;
using orvella::geom::Ring;
namespace am = orvella::map::antimeridian;

// The World Atlas data shared beside the work tree.
constexpr const char* kDefaultWorld =
    ORVELLA_SOURCE_DIR "/../shared/data/world-atlas/countries-default.geojson";

Ring read_ring(const nlohmann::json& j) {
    Ring r;
    r.reserve(j.size());
    for (const auto& p : j) r.push_back({p.at(0).get<double>(), p.at(1).get<double>()});
    return r;
}

Polygon read_polygon(const nlohmann::json& j) {
    Polygon p;
    for (const auto& r : j) p.push_back(read_ring(r));
    return p;
}

struct World {
    std::vector<Geometry> shapes;
    std::size_t vertices = 0;
    std::size_t polygons = 0;
    std::string error;
};

const World& world() {
    static const World w = [] {
        World out;
        const char* env = std::getenv("ORVELLA_BENCH_WORLD");
        const std::string path = env && *env ? env : kDefaultWorld;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            out.error = "cannot open " + path;
            return out;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        auto doc = orvella::base::json::parse(ss.str());
        if (!doc) {
            out.error = doc.error();
            return out;
        }
        for (const auto& f : (*doc)["features"]) {
            const auto& g = f["geometry"];
            if (!g.is_object()) continue;
            MultiPolygon mp;
            if (g["type"] == "Polygon") {
                mp.polygons.push_back(read_polygon(g["coordinates"]));
            } else if (g["type"] == "MultiPolygon") {
                for (const auto& p : g["coordinates"]) mp.polygons.push_back(read_polygon(p));
            } else {
                continue;
            }
            Geometry geom(std::move(mp));
            out.vertices += geom.vertex_count();
            out.polygons += std::get<MultiPolygon>(geom.value).polygons.size();
            out.shapes.push_back(std::move(geom));
        }
        return out;
    }();
    return w;
}

// Wider towards the poles, the way a curved seam strays from its meridian.
double curved_margin(double lat) {
    return std::abs(lat) > 60 ? (std::abs(lat) - 60) / 10 : 0.0;
}
double no_margin(double) {
    return 0.0;
}

void run(benchmark::State& state, double centre, double (*margin)(double)) {
    const World& w = world();
    if (!w.error.empty() || w.shapes.empty()) {
        state.SkipWithError(w.error.empty() ? "no polygons in the world file" : w.error.c_str());
        return;
    }
    std::size_t pieces = 0;
    for (auto _ : state) {
        pieces = 0;
        for (const Geometry& g : w.shapes) {
            Geometry out = am::wrap_at_seam(g, centre, [&](double lat) { return margin(lat); });
            pieces += std::get<MultiPolygon>(out.value).polygons.size();
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["polygons_in"] = static_cast<double>(w.polygons);
    state.counters["polygons_out"] = static_cast<double>(pieces);
    state.counters["vertices"] = benchmark::Counter(static_cast<double>(w.vertices),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WorldSeamAtAntimeridian(benchmark::State& state) {
    run(state, 0.0, no_margin);
}
void BM_WorldSeamAt80West(benchmark::State& state) {
    run(state, 100.0, no_margin);
}
void BM_WorldSeamAt80WestCurved(benchmark::State& state) {
    run(state, 100.0, curved_margin);
}
// Every longitude moved a turn east: each outline lies in window 1 whole.
void BM_WorldShiftedWhole(benchmark::State& state) {
    run(state, -360.0, no_margin);
}

// The whole drawing step: cut at the projection's own seam, then project.
void run_projection(benchmark::State& state, const char* spec) {
    const World& w = world();
    if (!w.error.empty() || w.shapes.empty()) {
        state.SkipWithError(w.error.empty() ? "no polygons in the world file" : w.error.c_str());
        return;
    }
    auto built = orvella::map::Projection::from_spec(spec);
    if (!built) {
        state.SkipWithError(built.error().c_str());
        return;
    }
    const orvella::map::Projection* p = built->get();
    p->seam_profile();  // built once per projection, outside the timing
    for (auto _ : state) {
        for (const Geometry& g : w.shapes) {
            Geometry out = orvella::map::Projection::split_at_seam(p, g);
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["vertices"] = benchmark::Counter(static_cast<double>(w.vertices),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SplitAtSeamRobinson(benchmark::State& state) {
    run_projection(state, "robinson");
}
void BM_SplitAtSeamMollweide100E(benchmark::State& state) {
    run_projection(state, "mollweide +lon_0=100");
}

}  // namespace

BENCHMARK(BM_SplitAtSeamRobinson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitAtSeamMollweide100E)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldSeamAtAntimeridian)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldSeamAt80West)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldSeamAt80WestCurved)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldShiftedWhole)->Unit(benchmark::kMicrosecond);
