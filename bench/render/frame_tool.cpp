// The frame benchmark's own side: draws one generated layer at 1600×900 and
// prints the milliseconds of each frame, data loading excluded, the same
// measure bench/render/mapnik_frame.py gives for Mapnik.
//
//   bench_frame_tool generate CASE FILE        writes the case's GeoJSON
//   bench_frame_tool draw CASE FILE OUT.png N  draws it N times
//   bench_frame_tool raster SIDE OUT.png N     a SIDE×SIDE Float32 grid, hillshaded
//
// Cases: points (1,000,000 points), polygons (100,000 decagons: 1,000,000
// vertices), lines (200 lines of 1,000 vertices, read in place and drawn
// chunk by chunk from the file), labels (20,000 labelled points). The first
// frame of an in-memory layer also projects its geometries into the map's
// projection, which later frames reuse; both are printed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "data/raster.hpp"
#include "map/map.hpp"
#include "map/source.hpp"
#include "map/style/raster_source.hpp"
#include "map/style/raster_style.hpp"
#include "render/frame/frame.hpp"
#include "render/text/draw.hpp"

namespace {

namespace om = orvella::map;
namespace og = orvella::geom;
namespace orr = orvella::render;

constexpr double kWidth = 1600, kHeight = 900;

// A low-discrepancy spread over lon -10..10, lat -5..5, the same for every run.
double spread_x(std::uint64_t i) {
    return std::fmod(static_cast<double>(i) * 0.6180339887498949, 1.0) * 20.0 - 10.0;
}
double spread_y(std::uint64_t i) {
    return std::fmod(static_cast<double>(i) * 0.7548776662466927, 1.0) * 10.0 - 5.0;
}

int generate(const std::string& kind, const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    std::fputs("{\"type\":\"FeatureCollection\",\"features\":[\n", f);
    auto head = [&](std::uint64_t i) {
        std::fprintf(
            f, "%s{\"type\":\"Feature\",\"properties\":{\"name\":\"place %llu\"},\"geometry\":",
            i ? "," : "", static_cast<unsigned long long>(i));
    };
    if (kind == "points" || kind == "labels") {
        const std::uint64_t n = kind == "points" ? 1'000'000 : 20'000;
        for (std::uint64_t i = 0; i < n; ++i) {
            head(i);
            std::fprintf(f, "{\"type\":\"Point\",\"coordinates\":[%.6f,%.6f]}}\n", spread_x(i),
                         spread_y(i));
        }
    } else if (kind == "polygons") {
        // 400 × 250 decagons of radius 0.02° on a 0.05° grid.
        for (std::uint64_t i = 0; i < 100'000; ++i) {
            const double cx = -10.0 + 0.025 + static_cast<double>(i % 400) * 0.05;
            const double cy = -5.0 + 0.02 + static_cast<double>(i / 400) * 0.04;
            head(i);
            std::fputs("{\"type\":\"Polygon\",\"coordinates\":[[", f);
            for (int k = 0; k <= 10; ++k) {
                const double a = (k % 10) * 0.6283185307179586;
                std::fprintf(f, "%s[%.6f,%.6f]", k ? "," : "", cx + 0.02 * std::cos(a),
                             cy + 0.015 * std::sin(a));
            }
            std::fputs("]]}}\n", f);
        }
    } else if (kind == "lines") {
        for (std::uint64_t i = 0; i < 200; ++i) {
            head(i);
            std::fputs("{\"type\":\"LineString\",\"coordinates\":[", f);
            const double y0 = -5.0 + static_cast<double>(i) * 0.05;
            for (int k = 0; k < 1000; ++k) {
                const double x = -10.0 + k * 0.02;
                std::fprintf(f, "%s[%.6f,%.6f]", k ? "," : "", x, y0 + 0.3 * std::sin(x * 1.7 + i));
            }
            std::fputs("]}}\n", f);
        }
    } else {
        std::fprintf(stderr, "unknown case %s\n", kind.c_str());
        return 2;
    }
    std::fputs("]}\n", f);
    return std::fclose(f) == 0 ? 0 : 1;
}

om::Symbol symbol_for(const std::string& kind) {
    om::Symbol s;
    if (kind == "points") {
        s.fill = om::Color::rgb(0xd0, 0x40, 0x20);
        s.stroke = om::Color::rgb(255, 255, 255);
        s.stroke_width = 0.5f;
        s.size = 4.0f;
    } else if (kind == "polygons") {
        s.fill = om::Color::rgb(0x88, 0xaa, 0xcc);
        s.stroke = om::Color::rgb(0x33, 0x55, 0x77);
        s.stroke_width = 0.5f;
    } else if (kind == "lines") {
        s.fill = om::Color::rgb(0x20, 0x40, 0x80);
        s.stroke = om::Color::rgb(0x20, 0x40, 0x80);
        s.stroke_width = 1.5f;
    } else {  // labels: the points themselves are not drawn, as with Mapnik's text-only style
        s.fill = om::Color::rgba(0, 0, 0, 0);
        s.stroke = om::Color::rgba(0, 0, 0, 0);
        s.size = 1.0f;
    }
    return s;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

orr::RenderView view_of(const om::Map& map) {
    orr::RenderView v;
    v.width = kWidth;
    v.height = kHeight;
    v.center_x = map.camera.center[0];
    v.center_y = map.camera.center[1];
    v.res = map.camera.res;
    return v;
}

// One frame as the picture entry draws it: the frame, then the labels on top.
bool draw_once(om::Map& map, const orr::RenderView& view, std::vector<std::uint8_t>* png) {
    auto frame = orr::render_frame(map, view, true, orr::FrameMode{});
    if (!frame) return false;
    for (const auto& item : frame->placed) orr::text::draw(frame->pixmap, item, 1.0f);
    if (png) *png = frame->pixmap.encode_png();
    return true;
}

int report(om::Map& map, const char* out, int repeats) {
    const auto view = view_of(map);
    std::vector<std::uint8_t> png;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!draw_once(map, view, nullptr)) {
            std::fprintf(stderr, "no frame\n");
            return 1;
        }
        std::printf("%s%.1f", r ? " " : "", ms_since(t0));
    }
    std::printf("\n");
    draw_once(map, view, &png);
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (auto w = orvella::base::write_atomic(out, bytes); !w) {
        std::fprintf(stderr, "%s\n", w.error().message.c_str());
        return 1;
    }
    return 0;
}

int draw(const std::string& kind, const char* path, const char* out, int repeats) {
    om::SourceLayer source;
    source.path = path;
    if (auto opened = om::Layer::open_source(source); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    om::Map map("bench");
    map.basemap = om::Basemap::Paper;
    const og::Extent lonlat{-10, -5, 10, 5};
    if (kind == "lines") {
        // Read in place: every frame walks the file's features chunk by chunk.
        map.add_layer(om::Layer::from_source(std::move(source), map.take_next_layer_id()));
    } else {
        auto all = om::Layer::from_source(std::move(source), 0).read_all_features();
        if (!all) {
            std::fprintf(stderr, "%s\n", all.error().c_str());
            return 1;
        }
        map.add_layer(om::Layer::from_dataset(map.take_next_layer_id(), std::move(*all)));
    }
    om::Layer& layer = map.layers.back();
    layer.renderer.kind = om::Renderer::Single{symbol_for(kind)};
    if (kind == "labels") {
        layer.labels = om::Labeling::default_for(layer.dataset);
        layer.labels.enabled = true;
        layer.labels.default_class.field = "name";
    }
    map.zoom_to_extent(lonlat, kWidth, kHeight);
    return report(map, out, repeats);
}

int raster(std::uint32_t side, const char* out, int repeats) {
    // A smooth field of hills and valleys, in metres.
    orvella::data::RasterGrid grid;
    grid.width = side;
    grid.height = side;
    std::vector<float> band(std::size_t{side} * side);
    for (std::uint32_t r = 0; r < side; ++r) {
        for (std::uint32_t c = 0; c < side; ++c) {
            const double x = c * 12.0 / side, y = r * 12.0 / side;
            band[std::size_t{r} * side + c] =
                static_cast<float>(400 * std::sin(x) * std::cos(y * 1.3) + 30 * x);
        }
    }
    orvella::data::RasterBand b;
    b.name = "Band 1";
    b.samples = std::move(band);
    b.stats = orvella::data::sample_statistics(b.samples);
    grid.bands.push_back(std::move(b));
    grid.sample_type = "Float32";
    // Longitude/latitude cells over lon 0..1, lat 45..45.5, north up: hills
    // some 8 km apart and 800 m high.
    grid.georef = orvella::data::GeoTransform{0.0, 45.5, 1.0 / side, -0.5 / side};
    om::Map map("bench");
    auto layer = om::Layer::from_dataset(map.take_next_layer_id(), orvella::data::Dataset{});
    layer.name = "dem";
    om::RasterLayer raster;
    raster.style.renderer.v = om::RasterRenderer::ShadedRelief{};
    raster.style.fit_bands(grid);
    raster.raster = std::make_shared<const orvella::data::RasterGrid>(std::move(grid));
    layer.raster = std::move(raster);
    map.add_layer(std::move(layer));
    map.zoom_to_extent(og::Extent{0, 45, 1, 45.5}, kWidth, kHeight);
    return report(map, out, repeats);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4) return generate(argv[2], argv[3]);
    if (mode == "draw" && argc == 6) return draw(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (mode == "raster" && argc == 5)
        return raster(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), argv[3],
                      std::atoi(argv[4]));
    std::fprintf(stderr,
                 "usage: bench_frame_tool generate CASE FILE | draw CASE FILE OUT.png N | raster "
                 "SIDE OUT.png N\n");
    return 2;
}
