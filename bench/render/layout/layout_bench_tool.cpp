// The layout benchmark's own side, a whole process timed from outside by
// bench/render/layout/layout_vs_peers.sh, which also prints the figures this
// program writes to standard output.
//
//   bench_layout_bench_tool pdf-a0 OUT.pdf [--png OUT.png]
//       An A0 page (841 x 1189 mm) at 300 dpi, held to 60 million pixels
//       (6514 x 9210), mostly one map frame of the World Atlas, drawn with
//       layout::draw_page and written as a one-page PDF. --png also writes the
//       same pixels as a PNG, the input of the gdal_translate peer.
//   bench_layout_bench_tool frame OUT.png [REPEATS]
//       A 1600 x 900 pixel page (423.33 x 238.125 mm at 96 dpi) holding one map
//       frame of the World Atlas, drawn REPEATS times (default 1), the last
//       picture written as PNG.
//
// Output: one line of "key=value" words: the page size, the milliseconds of
// each step and, for pdf-a0, the peak resident memory of the PDF step alone
// (the high-water mark is reset once the page is drawn, after its reading for
// the drawing is printed; the process's own figure then covers the PDF step
// alone), what the process held when that step began, and the bytes of the
// page pixmap.
//
// The World Atlas layers are read from assets/world-atlas through the data
// layer's readers and styled as the program's sample styles them: countries in
// five population classes with name labels, lakes, rivers, and cities sized by
// population, on the Ocean backdrop.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.hpp"
#include "data/io/vector_io.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "map/style/renderer.hpp"
#include "process_memory.hpp"
#include "render/layout/page.hpp"
#include "render/layout/pdf/pdf.hpp"

namespace {

using orvella::bench::peak_kib;
using orvella::bench::reset_peak;
using orvella::bench::status_kib;

namespace om = orvella::map;
namespace ol = orvella::render::layout;

// The sample's world view: 1200 x 720 pixels at 26,000 m a pixel around
// 10 E 18 N in Web Mercator, kept whole at any size.
constexpr double kCenterX = 1113194.9079327357;
constexpr double kCenterY = 2037548.5447506013;
constexpr double kBaseRes = 26000.0;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

om::Symbol symbol(om::Color fill, om::Color stroke, float width, float size = 0.f) {
    return om::Symbol{.fill = fill, .stroke = stroke, .stroke_width = width, .size = size};
}

std::optional<om::Layer> read_layer(om::Map& map, const std::string& file, const char* name) {
    const std::string path = std::string(ORVELLA_SOURCE_DIR) + "/assets/world-atlas/" + file;
    auto read = orvella::data::io::open_path(path);
    if (!read) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), read.error().to_text().c_str());
        return std::nullopt;
    }
    auto layer = om::Layer::from_dataset(map.take_next_layer_id(), std::move(read->dataset));
    layer.name = name;
    return layer;
}

std::optional<om::Map> atlas_map() {
    om::Map map("World");
    map.basemap = om::Basemap::Ocean;
    auto countries = read_layer(map, "countries-default.geojson", "Countries");
    auto lakes = read_layer(map, "lakes.geojson", "Lakes");
    auto rivers = read_layer(map, "rivers.geojson", "Rivers");
    auto cities = read_layer(map, "cities.geojson", "Cities");
    if (!countries || !lakes || !rivers || !cities) return std::nullopt;

    const om::Color outline = om::Color::from_rgb24(0x7D8C96);
    auto classes = om::symbology::graduated_classes_for_field(
        countries->dataset, {}, "pop_est", 5, om::Classification::NaturalBreaks,
        om::RampName(om::Preset::Lagoon), symbol(om::Color::from_rgb24(0xC8C8C8), outline, 0.6f));
    if (!classes) {
        std::fprintf(stderr, "countries: %s\n", classes.error().c_str());
        return std::nullopt;
    }
    countries->renderer = std::move(*classes);
    countries->renderer.set_outline(outline, 0.6f);
    countries->labels.enabled = true;
    countries->labels.default_class.field = "name";
    countries->labels.default_class.size = 8.5f;
    countries->labels.default_class.color = om::Color::from_rgb24(0x333A44);

    lakes->renderer = om::Renderer(om::Renderer::Single{
        symbol(om::Color::from_rgb24(0x9CC6E0), om::Color::from_rgb24(0x6EA4C8), 0.5f)});
    const om::Color blue = om::Color::from_rgb24(0x4F8FC6);
    rivers->renderer = om::Renderer(om::Renderer::Single{symbol(blue, blue, 1.2f)});

    auto sized = om::symbology::proportional_symbols_of_field(
        cities->dataset, {}, "pop_max",
        symbol(om::Color::rgba(0xE0, 0x6A, 0x3B, 0xDC), om::Color::from_rgb24(0xFFFFFF), 0.8f,
               6.f));
    if (!sized) {
        std::fprintf(stderr, "cities: %s\n", sized.error().c_str());
        return std::nullopt;
    }
    cities->renderer = std::move(*sized);
    if (auto* p = std::get_if<om::Renderer::Proportional>(&cities->renderer.kind)) {
        p->min_size = 3.5f;
        p->max_size = 18.f;
    }
    for (auto* layer : {&*countries, &*lakes, &*rivers, &*cities}) map.add_layer(std::move(*layer));
    return map;
}

// A map frame over (x, y, w, h) mm showing the whole world view, its scale
// worked out from the resolution that keeps the sample's view whole.
om::Element world_frame(const om::Map& map, std::uint32_t id, double x, double y, double w,
                        double h) {
    const double wpx = w * ol::kPxPerMm, hpx = h * ol::kPxPerMm;
    const double res = kBaseRes * std::max(1200.0 / wpx, 720.0 / hpx);
    om::ElementKind::MapFrame frame;
    frame.map = map.name;
    if (auto lonlat = map.unproject(kCenterX, kCenterY)) frame.center = *lonlat;
    frame.scale = ol::frame_scale(map, kCenterX, kCenterY, res);
    om::Element e;
    e.id = id;
    e.name = "Map";
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.kind = std::move(frame);
    // The frame's camera turns a scale into a resolution by a 96-dpi pixel,
    // the scale above by a 0.28 mm one: bring the frame to the wanted view.
    if (auto view = ol::frame_view(e, std::span<const om::Map>(&map, 1)); view && view->res > 0)
        e.kind.get_if<om::ElementKind::MapFrame>()->scale *= res / view->res;
    return e;
}

bool write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto w = orvella::base::write_atomic(path, view); !w) {
        std::fprintf(stderr, "%s\n", w.error().message.c_str());
        return false;
    }
    return true;
}

std::optional<orvella::render::Pixmap> draw(const om::Layout& layout, std::span<om::Map> maps,
                                            const ol::PagePixels& pixels) {
    auto drawn = ol::draw_page(layout, maps, ol::PageInfo{}, pixels.px_per_mm,
                               ol::PageClip{pixels.width, pixels.height, 0, 0}, std::nullopt);
    if (!drawn) return std::nullopt;
    return std::move(*drawn);
}

int pdf_a0(const std::string& out, const std::optional<std::string>& png) {
    auto map = atlas_map();
    if (!map) return 1;
    om::Layout layout;
    layout.name = "A0";
    layout.width = 841.0;
    layout.height = 1189.0;
    layout.elements.push_back(world_frame(*map, 1, 20.0, 20.0, 801.0, 1100.0));
    om::Element title;
    title.id = 2;
    title.name = "Title";
    title.x = 20.0;
    title.y = 1130.0;
    title.w = 801.0;
    title.h = 40.0;
    title.kind = om::ElementKind::Text{.text = "The World Atlas on an A0 page",
                                       .size = 72.0,
                                       .color = om::Color::from_rgb24(0x202830),
                                       .bold = true,
                                       .align = om::TextAlign::Center};
    layout.elements.push_back(std::move(title));
    layout.next_id = 3;

    const auto pixels = ol::page_pixel_scale(layout.width, layout.height, 300.0);
    std::vector<om::Map> maps;
    maps.push_back(std::move(*map));
    const auto t0 = std::chrono::steady_clock::now();
    auto page = draw(layout, maps, pixels);
    if (!page) {
        std::fprintf(stderr, "the page could not be drawn\n");
        return 1;
    }
    const double draw_ms = ms_since(t0);
    if (png && !write_file(*png, page->encode_png())) return 1;

    // What drawing took at its peak, and what the process holds when the PDF
    // step starts (the page pixmap, the map's data, the libraries).
    const long draw_peak = peak_kib();
    const long held = status_kib("VmRSS");
    const bool peak_reset = reset_peak();
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<orvella::render::pdf::PdfPageImage> pages;
    pages.push_back(orvella::render::pdf::page_image(*page, layout.width, layout.height));
    const double image_ms = ms_since(t1);
    const std::size_t stream_bytes = pages.front().data.size();
    const auto t2 = std::chrono::steady_clock::now();
    const auto document = orvella::render::write_pdf(pages, "The World Atlas on A0");
    pages.clear();
    pages.shrink_to_fit();
    if (!write_file(out, document)) return 1;
    const double pdf_ms = ms_since(t1);
    const double write_ms = ms_since(t2);
    const std::uint64_t pixmap_bytes = std::uint64_t{page->width()} * page->height() * 4;
    std::printf(
        "page=%ux%u draw_ms=%.1f image_ms=%.1f write_ms=%.1f pdf_ms=%.1f stream_bytes=%zu "
        "pdf_bytes=%zu pixmap_kib=%llu draw_peak_kib=%ld held_kib=%ld pdf_peak_kib=%ld "
        "peak_reset=%d\n",
        page->width(), page->height(), draw_ms, image_ms, write_ms, pdf_ms, stream_bytes,
        document.size(), static_cast<unsigned long long>(pixmap_bytes / 1024), draw_peak, held,
        peak_reset ? peak_kib() : -1L, peak_reset ? 1 : 0);
    return 0;
}

int frame(const std::string& out, int repeats) {
    auto map = atlas_map();
    if (!map) return 1;
    // 1600 x 900 layout pixels at 96 dpi.
    om::Layout layout;
    layout.name = "Frame";
    layout.width = 1600.0 * ol::kMmPerPx;
    layout.height = 900.0 * ol::kMmPerPx;
    layout.elements.push_back(world_frame(*map, 1, 0.0, 0.0, layout.width, layout.height));
    layout.next_id = 2;
    auto pixels = ol::page_pixel_scale(layout.width, layout.height, 96.0);
    if (pixels.width != 1600 || pixels.height != 900) {
        std::fprintf(stderr, "the page is %u x %u pixels, not 1600 x 900\n", pixels.width,
                     pixels.height);
        return 1;
    }
    std::vector<om::Map> maps;
    maps.push_back(std::move(*map));
    std::optional<orvella::render::Pixmap> page;
    const auto view = ol::frame_view(layout.elements.front(), maps);
    std::printf("page=%ux%u frame_res=%.1f draw_ms=", pixels.width, pixels.height,
                view ? view->res : 0.0);
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        page = draw(layout, maps, pixels);
        if (!page) {
            std::fprintf(stderr, "the page could not be drawn\n");
            return 1;
        }
        std::printf("%s%.1f", r ? "," : "", ms_since(t0));
    }
    std::printf("\n");
    return write_file(out, page->encode_png()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "pdf-a0") {
        std::optional<std::string> png;
        if (args.size() == 4 && args[2] == "--png") png = args[3];
        if (args.size() == 2 || png) return pdf_a0(args[1], png);
    }
    if (args.size() >= 2 && args.size() <= 3 && args[0] == "frame") {
        const int repeats = args.size() == 3 ? std::atoi(args[2].c_str()) : 1;
        if (repeats >= 1) return frame(args[1], repeats);
    }
    std::fprintf(stderr,
                 "usage: bench_layout_bench_tool pdf-a0 OUT.pdf [--png OUT.png] | frame OUT.png "
                 "[REPEATS]\n");
    return 2;
}
