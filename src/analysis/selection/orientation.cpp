#include "analysis/selection/orientation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace orvella::analysis::selection {
namespace {

// A value as the unrounded sum hi + lo.
struct Pair {
    double hi;
    double lo;
};

Pair two_sum(double a, double b) {
    const double s = a + b;
    const double b_virtual = s - a;
    const double a_virtual = s - b_virtual;
    return {s, (a - a_virtual) + (b - b_virtual)};
}

Pair two_diff(double a, double b) {
    const double s = a - b;
    const double b_virtual = a - s;
    const double a_virtual = s + b_virtual;
    return {s, (a - a_virtual) + (b_virtual - b)};
}

// The fused multiply-add rounds once, so it gives the product's rounding
// error exactly.
Pair two_product(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

// A sum of up to 16 doubles kept exactly: the parts do not overlap and grow
// in magnitude, so the last part that is not zero carries the sum's sign.
class Expansion {
  public:
    void add(double b) {
        double q = b;
        for (std::size_t i = 0; i < size_; ++i) {
            const Pair s = two_sum(q, parts_[i]);
            parts_[i] = s.lo;
            q = s.hi;
        }
        parts_[size_++] = q;
    }
    int sign() const {
        for (std::size_t i = size_; i-- > 0;) {
            if (parts_[i] > 0) return 1;
            if (parts_[i] < 0) return -1;
        }
        return 0;
    }

  private:
    std::array<double, 16> parts_{};
    std::size_t size_ = 0;
};

// Adds sign * (a.hi + a.lo) * (b.hi + b.lo), four exact products of two parts.
void add_product(Expansion& sum, Pair a, Pair b, double sign) {
    for (const double x : {a.hi, a.lo}) {
        for (const double y : {b.hi, b.lo}) {
            const Pair p = two_product(x, y);
            sum.add(sign * p.lo);
            sum.add(sign * p.hi);
        }
    }
}

// Magnitudes above this could overflow a product of two differences.
constexpr double kLargest = 0x1p500;
constexpr double kError = 3.3306690621773724e-16;

}  // namespace

int orientation_exact(geom::Coord p, geom::Coord q, geom::Coord t) {
    const double largest = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(q.x), std::fabs(q.y),
                                     std::fabs(t.x), std::fabs(t.y)});
    if (largest > kLargest) {
        // A power of two scales every coordinate without rounding and keeps
        // the sign.
        const auto down = [](geom::Coord c) {
            return geom::Coord{std::ldexp(c.x, -600), std::ldexp(c.y, -600)};
        };
        p = down(p);
        q = down(q);
        t = down(t);
    }
    const Pair px = two_diff(p.x, t.x);
    const Pair py = two_diff(p.y, t.y);
    const Pair qx = two_diff(q.x, t.x);
    const Pair qy = two_diff(q.y, t.y);
    Expansion sum;
    add_product(sum, px, qy, 1.0);
    add_product(sum, py, qx, -1.0);
    return sum.sign();
}

int orientation(geom::Coord p, geom::Coord q, geom::Coord t) {
    const double left = (p.x - t.x) * (q.y - t.y);
    const double right = (p.y - t.y) * (q.x - t.x);
    const double value = left - right;
    const double bound = kError * std::fabs(left + right);
    if (value > bound) return 1;
    if (-value > bound) return -1;
    return orientation_exact(p, q, t);
}

namespace {

// Whether c lies in the closed box of a and b.
bool in_box(geom::Coord a, geom::Coord b, geom::Coord c) {
    return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
           c.y <= std::max(a.y, b.y);
}

}  // namespace

bool segments_meet(geom::Coord a, geom::Coord b, geom::Coord c, geom::Coord d) {
    const int c_side = orientation(a, b, c);
    const int d_side = orientation(a, b, d);
    const int a_side = orientation(c, d, a);
    const int b_side = orientation(c, d, b);
    if (c_side * d_side < 0 && a_side * b_side < 0) return true;
    return (c_side == 0 && in_box(a, b, c)) || (d_side == 0 && in_box(a, b, d)) ||
           (a_side == 0 && in_box(c, d, a)) || (b_side == 0 && in_box(c, d, b));
}

}  // namespace orvella::analysis::selection
