// The vector basemap's own side of bench/render/tiles/basemap.sh: styled
// tile pictures per second and frames over a vector basemap. No packaged
// program draws MapLibre styles here to compare with, so only our figures
// are printed.
//
//   bench_basemap_tool generate DIR          writes DIR/dense.geojson and DIR/style.json
//   bench_basemap_tool pictures DIR N        paints the zoom 14 tiles over the data from DIR/tiles
//                                            (made by ogr2ogr -f MVT) at 512 px on all cores, N
//                                            rounds
//   bench_basemap_tool frames DIR N          a 1600×900 map over the style: the first frame
//                                            settled (tiles fetched and painted), then N warm ones
//
// The files of DIR are served in process under a web address (the fetch
// cache's reader of a host), so no network is involved.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "map/map.hpp"
#include "render/frame/frame.hpp"
#include "render/tiles/style/basemap.hpp"
#include "render/tiles/style/tile_pictures.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/source/tile_url.hpp"

namespace {

namespace ot = orvella::tiles;
namespace orr = orvella::render;
namespace om = orvella::map;

const std::string kHost = "http://basemap-bench.test/";
// The data covers lon 0..0.2, lat 0..0.2: some 10 × 10 tiles of zoom 14.
constexpr double kSpan = 0.2;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int generate(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::FILE* f = std::fopen((dir / "dense.geojson").c_str(), "wb");
    if (!f) return 1;
    std::fputs("{\"type\":\"FeatureCollection\",\"features\":[\n", f);
    bool first = true;
    const auto head = [&](const char* kind, int i) {
        std::fprintf(
            f, "%s{\"type\":\"Feature\",\"properties\":{\"kind\":\"%s\",\"rank\":%d},\"geometry\":",
            first ? "" : ",", kind, i % 5);
        first = false;
    };
    // 40,000 building-like squares on a 200 × 200 grid.
    for (int i = 0; i < 40000; ++i) {
        const double x = (i % 200) * kSpan / 200, y = (i / 200) * kSpan / 200,
                     s = kSpan / 200 * 0.6;
        head("building", i);
        std::fprintf(f,
                     "{\"type\":\"Polygon\",\"coordinates\":[[[%.7f,%.7f],[%.7f,%.7f],[%.7f,%.7f],["
                     "%.7f,%.7f],[%.7f,%.7f]]]}}\n",
                     x, y, x + s, y, x + s, y + s, x, y + s, x, y);
    }
    // 400 wavy roads of 200 vertices.
    for (int i = 0; i < 400; ++i) {
        head("road", i);
        std::fputs("{\"type\":\"LineString\",\"coordinates\":[", f);
        const bool across = i % 2 == 0;
        const double at = (i / 2) * kSpan / 200 + kSpan / 400;
        for (int k = 0; k < 200; ++k) {
            const double along = k * kSpan / 199, wave = 0.0004 * std::sin(k * 0.3 + i);
            std::fprintf(f, "%s[%.7f,%.7f]", k ? "," : "", across ? along : at + wave,
                         across ? at + wave : along);
        }
        std::fputs("]}}\n", f);
    }
    // 10,000 points.
    for (int i = 0; i < 10000; ++i) {
        head("poi", i);
        std::fprintf(f, "{\"type\":\"Point\",\"coordinates\":[%.7f,%.7f]}}\n",
                     std::fmod(i * 0.6180339887498949, 1.0) * kSpan,
                     std::fmod(i * 0.7548776662466927, 1.0) * kSpan);
    }
    std::fputs("]}\n", f);
    if (std::fclose(f) != 0) return 1;
    std::ofstream(dir / "style.json")
        << R"({"version": 8,
  "sources": {"d": {"type": "vector", "tiles": [")"
        << kHost << R"(tiles/{z}/{x}/{y}.pbf"], "minzoom": 12, "maxzoom": 14}},
  "layers": [
    {"id": "bg", "type": "background", "paint": {"background-color": "#f2efe9"}},
    {"id": "buildings", "type": "fill", "source": "d", "source-layer": "dense",
     "filter": ["==", ["get", "kind"], "building"],
     "paint": {"fill-color": ["match", ["get", "rank"], 0, "#e0d8cf", 1, "#d8d0c8", "#d0c8c0"], "fill-outline-color": "#b0a090"}},
    {"id": "roads", "type": "line", "source": "d", "source-layer": "dense", "filter": ["==", ["get", "kind"], "road"],
     "layout": {"line-join": "round", "line-cap": "round"},
     "paint": {"line-color": "#ffffff", "line-width": ["interpolate", ["linear"], ["zoom"], 12, 1, 16, 4]}},
    {"id": "pois", "type": "circle", "source": "d", "source-layer": "dense", "filter": ["==", ["get", "kind"], "poi"],
     "paint": {"circle-color": "#c04040", "circle-radius": 2.5, "circle-stroke-color": "#ffffff", "circle-stroke-width": 1}}
  ]})";
    return 0;
}

// Serves DIR's files under kHost from the fetch cache's own reader.
void serve(const std::filesystem::path& dir) {
    ot::install_sources();
    orr::install_style_drawing();
    ot::cache::set_tile_reader(kHost, [dir](std::string address, ot::fetch::ReplyFn reply) {
        const std::filesystem::path file = dir / address.substr(kHost.size());
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            reply(std::string("HTTP 404"));
            return;
        }
        ot::fetch::Bytes bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        reply(ot::fetch::FetchReply{std::move(bytes)});
    });
}

bool settle() {
    for (int i = 0; i < 60000; ++i) {
        if (ot::cache::pending() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::optional<ot::SharedSource> resolved_style(const ot::TileSourceSpec& spec) {
    for (int i = 0; i < 10; ++i) {
        const auto r = ot::resolve_tile_source(spec);
        if (const auto* s = std::get_if<ot::SharedSource>(&r)) return *s;
        if (const auto* e = std::get_if<std::string>(&r)) {
            std::fprintf(stderr, "%s\n", e->c_str());
            return std::nullopt;
        }
        settle();
    }
    return std::nullopt;
}

ot::TileSourceSpec style_spec() {
    ot::TileSourceSpec spec;
    spec.kind = ot::SourceKind::Style;
    spec.url = kHost + "style.json";
    return spec;
}

int pictures(const std::filesystem::path& dir, int rounds) {
    serve(dir);
    const auto style = resolved_style(style_spec());
    if (!style) return 1;
    // The zoom 14 tiles over the data, fetched and decoded once.
    const double metres = kSpan * 20037508.342789244 / 180;
    const ot::MercatorBox area{0, 0, metres, metres};
    const auto tiles = ot::tile_url::tiles_covering(area, 14);
    const auto& source = (*style)->style.sources.front().second;
    for (const auto& t : tiles)
        ot::cache::request(ot::draw::source_tile_address(source.tiles, t.tile),
                           ot::AnswerKind::VectorTile);
    if (!settle()) return 1;
    const double mpp = 40075016.68557849 / std::exp2(14) / 512;
    // A first round asks for the neighbours that the pictures' padding
    // reaches into; the timed rounds find every tile in the cache.
    orr::draw_styled_tiles((*style)->style, tiles, 512, mpp, 1.0f, 16.0f);
    if (!settle()) return 1;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto made = orr::draw_styled_tiles((*style)->style, tiles, 512, mpp, 1.0f, 16.0f);
        const double ms = ms_since(t0);
        std::size_t ok = 0;
        for (const auto& m : made) ok += m && !m->incomplete;
        std::printf("%s%.0f", r ? " " : "", tiles.size() / (ms / 1000.0));
        if (ok != tiles.size())
            std::fprintf(stderr, "(%zu of %zu pictures complete)", ok, tiles.size());
    }
    std::printf("\n");
    return 0;
}

int frames(const std::filesystem::path& dir, int rounds) {
    serve(dir);
    om::Map map("bench");
    om::TileLayer layer;
    layer.name = "basemap";
    layer.kind = om::TileKind::Style;
    layer.url = kHost + "style.json";
    map.tiles.push_back(layer);
    map.zoom_to_extent(orvella::geom::Extent{0.05, 0.05, 0.15, 0.15}, 1600, 900);
    orr::RenderView view;
    view.width = 1600;
    view.height = 900;
    view.center_x = map.camera.center[0];
    view.center_y = map.camera.center[1];
    view.res = map.camera.res;
    const auto t0 = std::chrono::steady_clock::now();
    if (!orr::map_settled(map, view)) return 1;
    std::printf("settled %.1f\nwarm", ms_since(t0));
    for (int r = 0; r < rounds; ++r) {
        const auto t1 = std::chrono::steady_clock::now();
        if (!orr::render_frame(map, view, true, orr::FrameMode{})) return 1;
        std::printf(" %.1f", ms_since(t1));
    }
    std::printf("\n");
    // The last frame, to look at.
    if (auto png = orr::map_png(map, view)) {
        std::ofstream(dir / "frame.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()),
                   static_cast<std::streamsize>(png->size()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 3) return generate(argv[2]);
    if (mode == "pictures" && argc == 4) return pictures(argv[2], std::atoi(argv[3]));
    if (mode == "frames" && argc == 4) return frames(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: bench_basemap_tool generate DIR | pictures DIR N | frames DIR N\n");
    return 2;
}
