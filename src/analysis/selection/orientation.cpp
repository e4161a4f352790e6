#include "analysis/selection/orientation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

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

// The rounded product of two parts leaves its error exactly to the fused
// multiply-add while the sum of their binary exponents stays well above the
// subnormal range; well below the top of the range, sixteen such products
// also add up without overflowing.
constexpr int kLowestExponentSum = -960;
constexpr int kHighestExponentSum = 1000;
constexpr double kError = 3.3306690621773724e-16;

bool exact_product(double a, double b) {
    if (a == 0.0 || b == 0.0) return true;
    const int sum = std::ilogb(a) + std::ilogb(b);
    return sum >= kLowestExponentSum && sum <= kHighestExponentSum;
}

// A signed integer of 32 kLimbs bits in two's complement, little end first: wide
// enough for the product of two differences of any doubles, each an integer
// count of 2^-1074 below 2^2100.
constexpr std::size_t kLimbs = 136;

using Wide = std::array<std::uint32_t, kLimbs>;

Wide negated(const Wide& v) {
    Wide out{};
    std::uint64_t carry = 1;
    for (std::size_t i = 0; i < kLimbs; ++i) {
        carry += static_cast<std::uint32_t>(~v[i]);
        out[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    return out;
}

// A finite double as a count of 2^-1074.
Wide wide_of(double d) {
    Wide out{};
    if (d == 0.0) return out;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(d), &exponent);
    // d = mantissa * 2^(exponent - 53); below the normal range the low bits
    // of the mantissa are zeros, dropped to make d a count of 2^-1074.
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    int above_least = exponent - 53 + 1074;
    if (above_least < 0) {
        mantissa >>= -above_least;
        above_least = 0;
    }
    const auto shift = static_cast<std::size_t>(above_least);
    const std::size_t limb = shift / 32;
    const std::size_t bit = shift % 32;
    const unsigned __int128 placed = static_cast<unsigned __int128>(mantissa) << bit;
    for (std::size_t i = 0; i < 3 && limb + i < kLimbs; ++i)
        out[limb + i] = static_cast<std::uint32_t>(placed >> (32 * i));
    return d < 0 ? negated(out) : out;
}

Wide minus(const Wide& a, const Wide& b) {
    Wide out{};
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < kLimbs; ++i) {
        const std::int64_t v = static_cast<std::int64_t>(a[i]) - b[i] - borrow;
        out[i] = static_cast<std::uint32_t>(v);
        borrow = v < 0 ? 1 : 0;
    }
    return out;
}

// The product modulo 2^(32 kLimbs), which is the signed product whenever
// that fits.
Wide times(const Wide& a, const Wide& b) {
    Wide out{};
    for (std::size_t i = 0; i < kLimbs; ++i) {
        std::uint64_t carry = 0;
        if (a[i] == 0) continue;
        for (std::size_t j = 0; i + j < kLimbs; ++j) {
            const std::uint64_t v = static_cast<std::uint64_t>(a[i]) * b[j] + out[i + j] + carry;
            out[i + j] = static_cast<std::uint32_t>(v);
            carry = v >> 32;
        }
    }
    return out;
}

int sign_of(const Wide& v) {
    if (v[kLimbs - 1] >> 31) return -1;
    return std::any_of(v.begin(), v.end(), [](std::uint32_t limb) { return limb != 0; }) ? 1 : 0;
}

// The sign in integers wide enough for any finite coordinates: slow, and so
// kept for inputs whose products would leave the range of doubles.
int orientation_wide(geom::Coord p, geom::Coord q, geom::Coord t) {
    const Wide tx = wide_of(t.x);
    const Wide ty = wide_of(t.y);
    const Wide px = minus(wide_of(p.x), tx);
    const Wide py = minus(wide_of(p.y), ty);
    const Wide qx = minus(wide_of(q.x), tx);
    const Wide qy = minus(wide_of(q.y), ty);
    return sign_of(minus(times(px, qy), times(py, qx)));
}

// A rounded product below the smallest normal double may have lost more
// than the error bound allows; an exact zero from a zero factor has not.
bool rounded_well(double product, double a, double b) {
    return std::fabs(product) >= std::numeric_limits<double>::min() || a == 0.0 || b == 0.0;
}

}  // namespace

int orientation_exact(geom::Coord p, geom::Coord q, geom::Coord t) {
    const Pair px = two_diff(p.x, t.x);
    const Pair py = two_diff(p.y, t.y);
    const Pair qx = two_diff(q.x, t.x);
    const Pair qy = two_diff(q.y, t.y);
    const auto exact = [](Pair a, Pair b) {
        return std::isfinite(a.hi) && std::isfinite(b.hi) && exact_product(a.hi, b.hi) &&
               exact_product(a.hi, b.lo) && exact_product(a.lo, b.hi) && exact_product(a.lo, b.lo);
    };
    if (!(exact(px, qy) && exact(py, qx))) return orientation_wide(p, q, t);
    Expansion sum;
    add_product(sum, px, qy, 1.0);
    add_product(sum, py, qx, -1.0);
    return sum.sign();
}

int orientation(geom::Coord p, geom::Coord q, geom::Coord t) {
    const double px = p.x - t.x;
    const double py = p.y - t.y;
    const double qx = q.x - t.x;
    const double qy = q.y - t.y;
    const double left = px * qy;
    const double right = py * qx;
    if (rounded_well(left, px, qy) && rounded_well(right, py, qx)) {
        const double value = left - right;
        const double bound = kError * std::fabs(left + right);
        if (value > bound) return 1;
        if (-value > bound) return -1;
    }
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
