#pragma once
// Shapes of layout drawing in picture pixels: paths of moves, lines, cubic
// curves and closes in 64-bit coordinates, filled with the non-zero rule and
// stroked with miter joins (limit 4) and butt caps, source-over. A path with
// a coordinate that is not finite draws nothing.
#include <optional>
#include <vector>

#include "map/style/color.hpp"
#include "render/pixmap.hpp"

namespace orvella::render::layout {

class ShapePath {
  public:
    enum class Verb : unsigned char { Move = 0, Line = 1, Cubic = 2, Close = 3 };

    void move_to(double x, double y);
    void line_to(double x, double y);
    void cubic_to(double x1, double y1, double x2, double y2, double x, double y);
    void close();
    bool empty() const { return verbs_.empty(); }
    // Every coordinate finite and at least one figure.
    bool drawable() const;
    const std::vector<Verb>& verbs() const { return verbs_; }
    // Move and Line one point each, Cubic three, Close none.
    const std::vector<double>& coords() const { return coords_; }
    // The path with every point mapped by `transform`.
    ShapePath transformed(const Affine& transform) const;

    // A closed rectangle.
    static ShapePath rectangle(double x, double y, double w, double h);
    // The ellipse inscribed in the box, as four cubic quarters; none when the
    // box is empty or not finite.
    static std::optional<ShapePath> ellipse(double x, double y, double w, double h);

  private:
    std::vector<Verb> verbs_;
    std::vector<double> coords_;
};

// Fills and strokes on the picture; anti-aliasing as given.
void fill_shape(Pixmap& target, const ShapePath& path, map::Color color, bool antialias);
void stroke_shape(Pixmap& target, const ShapePath& path, map::Color color, double width,
                  bool antialias);
// Makes the picture transparent outside the path, through an anti-aliased
// coverage mask of the picture's size. False (the picture untouched) when
// the mask can't be made or the path is not drawable.
bool keep_inside(Pixmap& target, const ShapePath& path);

}  // namespace orvella::render::layout
