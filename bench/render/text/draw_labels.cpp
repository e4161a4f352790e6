// Drawing a map's worth of labels: 10,000 short place names of 9 to 12 pt,
// each with a white halo, at scattered positions on a 1600 × 900 picture.
//
// Beside the engine's own text drawing stands a peer doing the same work with
// cairo's FreeType text path over the very same built-in font bytes: the fill
// with cairo_show_text and the halo either as the same 8 offset fills the
// engine draws, or as one stroke of the text's outline (cairo's idiomatic
// halo). The figures of the three sit side by side in one run.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/pixmap.hpp"
#include "render/text/draw.hpp"
#include "render/text/fonts.hpp"

namespace {

using orvella::map::Color;
using orvella::render::Pixmap;
using orvella::render::TextItem;

const bool kBuiltinFontsOnly = (setenv("ORVELLA_BUILTIN_FONTS", "", 1), true);

constexpr int kWidth = 1600;
constexpr int kHeight = 900;
constexpr std::size_t kLabels = 10'000;
// The engine's halo: 8 copies offset by 1.2 pixels at scale 1.
constexpr float kHaloOffset = 1.2f;
constexpr std::array<std::array<float, 2>, 8> kHaloDirections = {{
    {-1, 0},
    {1, 0},
    {0, -1},
    {0, 1},
    {-0.7f, -0.7f},
    {0.7f, 0.7f},
    {-0.7f, 0.7f},
    {0.7f, -0.7f},
}};

struct LabelSample {
    std::string text;
    float x = 0, y = 0;
    float size_pt = 10;
};

// The same scattered labels for every benchmark (a fixed linear
// congruential sequence, no dependence on the standard library's engines).
const std::vector<LabelSample>& label_samples() {
    static const std::vector<LabelSample> samples = [] {
        static const char* const kNames[] = {
            "Nairobi", "Mombasa",  "Kisumu", "Nakuru", "Eldoret", "Thika",  "Malindi", "Garissa",
            "Lamu",    "Naivasha", "Nyeri",  "Embu",   "Voi",     "Kitale", "Narok",   "Wajir",
            "Busia",   "Isiolo",   "Kilifi", "Meru",   "Kericho", "Bomet",  "Kajiado", "Homa Bay",
        };
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        auto next = [&state] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<std::uint32_t>(state >> 33);
        };
        std::vector<LabelSample> out;
        out.reserve(kLabels);
        for (std::size_t i = 0; i < kLabels; ++i) {
            LabelSample s;
            s.text = kNames[next() % std::size(kNames)];
            s.x = static_cast<float>(next() % kWidth);
            s.y = static_cast<float>(next() % kHeight);
            s.size_pt = 9.0f + static_cast<float>(next() % 31) / 10.0f;  // 9.0 .. 12.0
            out.push_back(std::move(s));
        }
        return out;
    }();
    return samples;
}

void BM_DrawLabels_Engine(benchmark::State& state) {
    benchmark::DoNotOptimize(kBuiltinFontsOnly);
    std::vector<TextItem> items;
    items.reserve(kLabels);
    for (const LabelSample& s : label_samples()) {
        TextItem item;
        item.text = s.text;
        item.x = s.x;
        item.y = s.y;
        item.size = s.size_pt;
        item.color = Color::rgb(0x2B, 0x2B, 0x2B);
        item.halo = true;
        item.halo_color = Color::rgb(255, 255, 255);
        items.push_back(std::move(item));
    }
    auto pixmap = Pixmap::create(kWidth, kHeight);
    if (!pixmap) {
        state.SkipWithError("no pixmap");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        pixmap->fill(Color::rgba(0, 0, 0, 0));
        state.ResumeTiming();
        for (const TextItem& item : items) orvella::render::text::draw(*pixmap, item, 1.0f);
        benchmark::DoNotOptimize(pixmap->words());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLabels));
}
BENCHMARK(BM_DrawLabels_Engine)->Unit(benchmark::kMillisecond);

// The cairo font face over the built-in font's bytes, made once for the run.
// cairo keeps font faces in its own caches past their last reference, so the
// FreeType face is handed to it and released only by cairo's destroy hook.
cairo_font_face_t* peer_font_face() {
    static cairo_font_face_t* const face = []() -> cairo_font_face_t* {
        static const orvella::render::FontBytes bytes = orvella::render::fonts::builtin_font();
        static FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) return nullptr;
        FT_Face ft = nullptr;
        if (FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size()), 0,
                               &ft) != 0) {
            return nullptr;
        }
        cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(ft, 0);
        static cairo_user_data_key_t key;
        const auto done = [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); };
        if (cairo_font_face_set_user_data(cf, &key, ft, done) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(cf);
            FT_Done_Face(ft);
            return nullptr;
        }
        return cf;
    }();
    return face;
}

// A 1600 x 900 cairo picture set up to draw with the peer's face.
class CairoPeer {
  public:
    CairoPeer() {
        cairo_font_face_t* face = peer_font_face();
        if (!face) return;
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cr_ = cairo_create(surface_);
        cairo_set_font_face(cr_, face);
        // Unhinted outlines with grey anti-aliasing, as the engine draws them.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(cr_, options);
        cairo_font_options_destroy(options);
        ok_ = cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
    }
    ~CairoPeer() {
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
    }
    CairoPeer(const CairoPeer&) = delete;
    CairoPeer& operator=(const CairoPeer&) = delete;

    bool ok() const { return ok_; }
    cairo_t* cr() { return cr_; }
    void clear() {
        cairo_save(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }
    void flush() { cairo_surface_flush(surface_); }

  private:
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    bool ok_ = false;
};

enum class PeerHalo { OffsetFills, Stroke };

void draw_labels_cairo(benchmark::State& state, PeerHalo halo) {
    CairoPeer peer;
    if (!peer.ok()) {
        state.SkipWithError("cairo/FreeType setup failed");
        return;
    }
    cairo_t* cr = peer.cr();
    const auto& samples = label_samples();
    for (auto _ : state) {
        state.PauseTiming();
        peer.clear();
        state.ResumeTiming();
        for (const LabelSample& s : samples) {
            cairo_set_font_size(cr, s.size_pt * orvella::render::kPixelsPerPoint);
            cairo_text_extents_t ext;
            cairo_text_extents(cr, s.text.c_str(), &ext);
            const double left = s.x - ext.x_advance / 2.0;
            const double base = s.y;
            if (halo == PeerHalo::OffsetFills) {
                cairo_set_source_rgb(cr, 1, 1, 1);
                for (const auto& d : kHaloDirections) {
                    cairo_move_to(cr, left + d[0] * kHaloOffset, base + d[1] * kHaloOffset);
                    cairo_show_text(cr, s.text.c_str());
                }
                cairo_set_source_rgb(cr, 0x2B / 255.0, 0x2B / 255.0, 0x2B / 255.0);
                cairo_move_to(cr, left, base);
                cairo_show_text(cr, s.text.c_str());
            } else {
                cairo_move_to(cr, left, base);
                cairo_text_path(cr, s.text.c_str());
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_set_line_width(cr, 2.0 * kHaloOffset);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                cairo_stroke_preserve(cr);
                cairo_set_source_rgb(cr, 0x2B / 255.0, 0x2B / 255.0, 0x2B / 255.0);
                cairo_fill(cr);
            }
        }
        peer.flush();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLabels));
}

void BM_DrawLabels_CairoOffsetHalo(benchmark::State& state) {
    draw_labels_cairo(state, PeerHalo::OffsetFills);
}
BENCHMARK(BM_DrawLabels_CairoOffsetHalo)->Unit(benchmark::kMillisecond);

void BM_DrawLabels_CairoStrokeHalo(benchmark::State& state) {
    draw_labels_cairo(state, PeerHalo::Stroke);
}
BENCHMARK(BM_DrawLabels_CairoStrokeHalo)->Unit(benchmark::kMillisecond);

}  // namespace
