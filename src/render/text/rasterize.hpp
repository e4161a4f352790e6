#pragma once
// The glyph accumulation rasteriser: outlines made of lines and quadratic and
// cubic curves (curves flattened into lines) add signed areas to a buffer of
// cells; a running sum over the buffer in row order gives each cell's
// coverage as |sum|. Closed outlines add as much as they take away on every
// row, so the sum returns to zero at the end of each row.
//
// The buffer covers a window of rows [0, rows) and columns [0, width);
// points outside it are allowed: rows above and below are skipped, and a
// piece of line left of column 0 (right of `width`) is moved onto that edge,
// which leaves the coverage of the window's cells unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvella::render::text::raster {

struct Point {
    float x = 0, y = 0;
};

class Accumulator {
  public:
    Accumulator(std::uint32_t width, std::uint32_t rows);

    void line(Point p0, Point p1);
    void quad(Point p0, Point p1, Point p2);
    void cubic(Point p0, Point p1, Point p2, Point p3);

    std::uint32_t width() const { return width_; }
    std::uint32_t rows() const { return rows_; }
    // Calls f(column, row, coverage) for every cell in row order.
    template <class F>
    void for_each_cell(F&& f) const {
        float acc = 0;
        const float* cell = cells_.data();
        for (std::uint32_t row = 0; row < rows_; ++row) {
            for (std::uint32_t col = 0; col < width_; ++col) {
                acc += *cell++;
                f(col, row, acc < 0 ? -acc : acc);
            }
        }
    }

  private:
    // A line already inside [0, width] horizontally.
    void line_inside(Point p0, Point p1);

    std::uint32_t width_;
    std::uint32_t rows_;
    // One row's worth of spare cells after the last row: a line on the right
    // edge of the window puts its share into the cell after the row.
    std::vector<float> cells_;
};

// The points a curve is flattened into, in order, its end included (the
// start is not repeated). The same flattening as Accumulator::quad and
// Accumulator::cubic.
void flatten_quad(Point p0, Point p1, Point p2, std::vector<Point>& out);
void flatten_cubic(Point p0, Point p1, Point p2, Point p3, std::vector<Point>& out);

}  // namespace orvella::render::text::raster
