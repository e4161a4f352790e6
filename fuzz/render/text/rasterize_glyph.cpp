// Rasterises arbitrary glyph outlines (the shapes come from font files) at
// arbitrary positions, scales and slants into a small picture. Nothing may
// crash or read outside the coverage buffer, and every pixel must stay a
// valid premultiplied colour (no channel above its alpha).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "render/text/draw.hpp"

namespace {

using namespace orvella::render;

void check(bool ok) {
    if (!ok) std::abort();
}

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    float number() {
        std::uint8_t b[4] = {byte(), byte(), byte(), byte()};
        // Small readable values most of the time, any bit pattern sometimes.
        if (b[0] & 1) {
            float f;
            std::memcpy(&f, b, 4);
            return f;
        }
        return static_cast<float>(static_cast<std::int16_t>(b[1] | (b[2] << 8))) /
               static_cast<float>(1 + b[3] % 64);
    }
    std::int32_t bound() { return static_cast<std::int8_t>(byte()) * (1 + byte() % 8); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint32_t w = 1 + in.byte() % 48, h = 1 + in.byte() % 48;
    auto pm = Pixmap::create(w, h);
    check(pm.has_value());
    const std::uint8_t flags = in.byte();

    auto outline = std::make_shared<GlyphOutline>();
    OutlinedGlyph g;
    g.hf = in.number();
    g.vf = in.number();
    g.x = in.number();
    g.y = in.number();
    g.min_x = in.bound();
    g.min_y = in.bound();
    g.max_x = g.min_x + in.byte() % 96;
    g.max_y = g.min_y + in.byte() % 96;
    if (flags & 2) g.max_x = g.min_x - 3;  // a negative extent
    while (in.n > 0 && outline->segments.size() < 256) {
        OutlineSegment s;
        s.kind = static_cast<OutlineSegment::Kind>(in.byte() % 5);
        s.x0 = in.number(), s.y0 = in.number();
        if (s.kind == OutlineSegment::Kind::QuadTo || s.kind == OutlineSegment::Kind::CubicTo) {
            s.x1 = in.number(), s.y1 = in.number();
        }
        if (s.kind == OutlineSegment::Kind::CubicTo) s.x2 = in.number(), s.y2 = in.number();
        outline->segments.push_back(s);
    }
    g.outline = outline;
    const auto color =
        orvella::map::Color::rgba(flags, 255 - flags, 77, static_cast<std::uint8_t>(flags * 37));
    const std::optional<float> slant =
        (flags & 1) ? std::optional<float>(g.y + (flags >> 4)) : std::nullopt;
    text::rasterize_glyph(*pm, g, color, slant);

    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const PremulPixel p = pm->pixel(x, y);
            check(p.r <= p.a && p.g <= p.a && p.b <= p.a);
        }
    }
    return 0;
}
