#pragma once
// The picture everything is drawn into: premultiplied RGBA pixels, rows from
// the top. The pixels are kept in the 2-D rasteriser's own layout (32-bit
// words A<<24 | R<<16 | G<<8 | B, premultiplied), so shapes, glyphs and
// pictures composite without copying; `pixel` and `set_pixel` give the
// channels by name, and only the encoders see bytes in file order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "map/style/color.hpp"

namespace orvella::render {

// One premultiplied pixel.
struct PremulPixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const PremulPixel&) const = default;
};

// An affine map of pixel coordinates: (x, y) → (xx·x + xy·y + x0, yx·x + yy·y + y0).
struct Affine {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
    static Affine translate(double tx, double ty) { return Affine{1, 0, 0, 1, tx, ty}; }
    // Maps (1, 0) to (cos a, sin a): clockwise on a y-down picture.
    static Affine rotate(double radians);
    // The map that applies `second` after `first`.
    static Affine then(const Affine& first, const Affine& second);
};

struct StrokeStyle {
    double width = 1;
    double miter_limit = 4;  // miter joins, butt caps
};

class Pixmap {
  public:
    // A transparent picture; nothing for a zero or an over-large size (either
    // side above 32,767 pixels, the rasteriser's limit).
    static std::optional<Pixmap> create(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    PremulPixel pixel(std::uint32_t x, std::uint32_t y) const;
    void set_pixel(std::uint32_t x, std::uint32_t y, PremulPixel p);
    // Every pixel set to one colour (straight alpha in, premultiplied stored).
    void fill(map::Color color);

    // Shapes, source-over. A rectangle with a non-finite corner or a
    // negative extent is skipped.
    void fill_rect(double x, double y, double w, double h, map::Color color, bool antialias);
    void stroke_rect(double x, double y, double w, double h, map::Color color,
                     const StrokeStyle& stroke, bool antialias);
    // Draws `src` through the transform (source pixels to these pixels) with
    // an opacity, source-over; bilinear or nearest sampling. A transform that
    // is not finite or not invertible draws nothing. With `Edge::Transparent`
    // the samples beyond the source are clear, so a picture scaled up fades
    // along its border; with `Edge::Pad` they repeat the border pixels and the
    // drawing is clipped to where the source lands, so the border keeps its
    // colour and nothing reaches past the box.
    enum class Edge { Transparent, Pad };
    void draw_pixmap(const Pixmap& src, const Affine& transform, double opacity, bool bilinear,
                     Edge edge = Edge::Transparent);

    // The 32-bit words (see above), width × height of them.
    std::uint32_t* words() { return words_.data(); }
    const std::uint32_t* words() const { return words_.data(); }

    // A PNG of the picture (straight alpha, 8 bits per channel).
    std::vector<std::uint8_t> encode_png() const;
    // The same PNG deflated in strips of `strip_rows` rows (the last one
    // shorter), or in the encoder's own strips for 0: any split gives the
    // same pixels.
    std::vector<std::uint8_t> encode_png_strips(std::uint32_t strip_rows) const;
    // The picture laid over white: 8-bit red, green, blue, rows from the top.
    std::vector<std::uint8_t> rgb_over_white() const;

  private:
    Pixmap(std::uint32_t w, std::uint32_t h)
        : width_(w), height_(h), words_(std::size_t{w} * h, 0) {}
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint32_t> words_;
};

// The anti-aliasing switch of the render running on this thread (on unless
// the map rendering turns it off); text drawing reads it for its boxes.
bool render_antialias();
void set_render_antialias(bool on);

}  // namespace orvella::render
