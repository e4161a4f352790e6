// The world projections computed here rather than by the projection library:
// Robinson, Equal Earth, Natural Earth, Winkel Tripel and Eckert IV, on the unit
// sphere, with one Newton inverse shared by all five.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "map/projection/projection.hpp"

namespace orvella::map::analytic {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2.0;
constexpr double kRadToDeg = 57.29577951308232;

// Robinson's table at 5 degree steps from the equator to the pole: the length
// of the parallel (X) and its distance from the equator (Y).
constexpr double kRobinX[19] = {1.0000, 0.9986, 0.9954, 0.9900, 0.9822, 0.9730, 0.9600,
                                0.9427, 0.9216, 0.8962, 0.8679, 0.8350, 0.7986, 0.7597,
                                0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
constexpr double kRobinY[19] = {0.0000, 0.0620, 0.1240, 0.1860, 0.2480, 0.3100, 0.3720,
                                0.4340, 0.4958, 0.5571, 0.6176, 0.6769, 0.7346, 0.7903,
                                0.8435, 0.8936, 0.9394, 0.9761, 1.0000};

// Rows -1 and 19, mirrored and extrapolated, so every interval has four rows.
double robin_row(const double* table, double below, double above, int i) {
    if (i < 0) return below;
    if (i > 18) return above;
    return table[i];
}

double catmull_rom(double p0, double p1, double p2, double p3, double f) {
    return 0.5 * (2.0 * p1 + f * (p2 - p0) + f * f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) +
                  f * f * f * (3.0 * p1 - p0 - 3.0 * p2 + p3));
}

geom::Coord robinson(double lam, double phi) {
    // fmin keeps the number when phi is NaN, as the table walk needs a row.
    double t = std::fmin(std::fabs(phi * kRadToDeg) / 5.0, 18.0);
    double fl = std::floor(t);
    int i = static_cast<int>(std::fmin(std::isnan(fl) ? 0.0 : fl, 17.0));
    double f = t - i;
    auto X = [&](int k) { return robin_row(kRobinX, 0.9986, 0.4922, k); };
    auto Y = [&](int k) { return robin_row(kRobinY, -0.062, 1.0239, k); };
    double xf = catmull_rom(X(i - 1), X(i), X(i + 1), X(i + 2), f);
    double yf = catmull_rom(Y(i - 1), Y(i), Y(i + 1), Y(i + 2), f);
    double x = lam * 0.8487 * xf;
    double y = 1.3523 * yf;
    if (std::isnan(phi)) {
        y = phi;
    } else if (std::signbit(phi)) {
        y = -y;
    }
    return {x, y};
}

geom::Coord equal_earth(double lam, double phi) {
    constexpr double A1 = 1.340264, A2 = -0.081106, A3 = 0.000893, A4 = 0.003796;
    const double m = std::sqrt(3.0) / 2.0;
    double theta = std::asin(m * std::sin(phi));
    double t2 = theta * theta;
    double t6 = t2 * t2 * t2;
    double x = 2.0 * std::sqrt(3.0) * lam * std::cos(theta) /
               (3.0 * (9.0 * A4 * t6 * t2 + 7.0 * A3 * t6 + 3.0 * A2 * t2 + A1));
    double y = theta * (A4 * t6 * t2 + A3 * t6 + A2 * t2 + A1);
    return {x, y};
}

geom::Coord natural_earth(double lam, double phi) {
    double p2 = phi * phi;
    double p4 = p2 * p2;
    double p6 = p4 * p2;
    double p8 = p4 * p4;
    double p10 = p8 * p2;
    double p12 = p6 * p6;
    double x = lam * (0.8707 - 0.131979 * p2 - 0.013791 * p4 + 0.003971 * p10 - 0.001529 * p12);
    double y = phi * (1.007226 + 0.015085 * p2 - 0.044475 * p6 + 0.028874 * p8 - 0.005916 * p10);
    return {x, y};
}

geom::Coord winkel_tripel(double lam, double phi) {
    const double cos_phi1 = 2.0 / kPi;
    double cp = std::cos(phi);
    double half = lam / 2.0;
    double alpha = std::acos(std::clamp(cp * std::cos(half), -1.0, 1.0));
    double sinc = alpha < 1e-12 ? 1.0 : std::sin(alpha) / alpha;
    double x = 0.5 * (lam * cos_phi1 + 2.0 * cp * std::sin(half) / sinc);
    double y = 0.5 * (phi + std::sin(phi) / sinc);
    return {x, y};
}

geom::Coord eckert_iv(double lam, double phi) {
    const double k = (2.0 + kHalfPi) * std::sin(phi);
    double theta = phi / 2.0;
    for (int n = 0; n < 30; ++n) {
        double d = 1.0 + std::cos(2.0 * theta) + 2.0 * std::cos(theta);
        if (!(std::fabs(d) >= 1e-12)) break;
        double f = theta + std::sin(theta) * std::cos(theta) + 2.0 * std::sin(theta) - k;
        double step = f / d;
        theta -= step;
        if (std::fabs(step) < 1e-14) break;
    }
    double x = 0.42223820031577125 * lam * (1.0 + std::cos(theta));
    double y = 1.3265004281770023 * std::sin(theta);
    return {x, y};
}

}  // namespace

geom::Coord forward(AnalyticKind kind, double lam, double phi) {
    switch (kind) {
        case AnalyticKind::Robinson:
            return robinson(lam, phi);
        case AnalyticKind::EqualEarth:
            return equal_earth(lam, phi);
        case AnalyticKind::NaturalEarth:
            return natural_earth(lam, phi);
        case AnalyticKind::WinkelTripel:
            return winkel_tripel(lam, phi);
        case AnalyticKind::EckertIV:
            return eckert_iv(lam, phi);
    }
    return {std::nan(""), std::nan("")};
}

std::optional<geom::Coord> inverse(const AnalyticParams& p, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    const double u = x / p.radius;
    const double v = y / p.radius;
    double lam = std::clamp(u / 0.85, -kPi, kPi);
    double phi = std::clamp(v / 1.2, -kHalfPi, kHalfPi);
    if (std::isnan(lam) || std::isnan(phi)) return std::nullopt;
    constexpr double h = 1e-7;
    // Once the residual is below 1e-12, a few more steps are taken while they
    // still improve it: where a projection is flat in latitude (toward the poles
    // of the equal-area ones) that last stretch decides the latitude's accuracy.
    constexpr int kPolishSteps = 3;
    int polish = 0;
    double best_lam = lam, best_phi = phi;
    double best_err = std::numeric_limits<double>::infinity();
    for (int n = 0; n < 40; ++n) {
        geom::Coord f = forward(p.kind, lam, phi);
        double dx = u - f.x;
        double dy = v - f.y;
        double err = std::fabs(dx) + std::fabs(dy);
        if (err < best_err) {
            best_err = err;
            best_lam = lam;
            best_phi = phi;
        } else if (polish > 0) {
            break;  // polishing stopped helping
        }
        if (err < 1e-12 && (err == 0 || ++polish > kPolishSteps)) break;
        double hl = lam + h > kPi ? -h : h;
        double hp = phi + h > kHalfPi ? -h : h;
        geom::Coord fl = forward(p.kind, lam + hl, phi);
        geom::Coord fp = forward(p.kind, lam, phi + hp);
        double a = (fl.x - f.x) / hl, b = (fp.x - f.x) / hp;
        double c = (fl.y - f.y) / hl, d = (fp.y - f.y) / hp;
        double det = a * d - b * c;
        if (!std::isfinite(det) || std::fabs(det) < 1e-15) break;
        double step_lam = (d * dx - b * dy) / det;
        double step_phi = (a * dy - c * dx) / det;
        // A step that leaves the map's bounds in one coordinate is taken only
        // up to the bound there, and the other coordinate is solved again with
        // that one held: otherwise a point on a pole line or the outer meridian
        // never reaches the other coordinate it needs.
        double next_phi = std::clamp(phi + step_phi, -kHalfPi, kHalfPi);
        double next_lam = std::clamp(lam + step_lam, -kPi, kPi);
        if (next_phi != phi + step_phi && a != 0) {
            next_lam = std::clamp(lam + (dx - b * (next_phi - phi)) / a, -kPi, kPi);
        } else if (next_lam != lam + step_lam && d != 0) {
            next_phi = std::clamp(phi + (dy - c * (next_lam - lam)) / d, -kHalfPi, kHalfPi);
        }
        lam = next_lam;
        phi = next_phi;
    }
    geom::Coord f = forward(p.kind, lam, phi);
    double err = std::fabs(u - f.x) + std::fabs(v - f.y);
    if (err > best_err) {
        lam = best_lam;
        phi = best_phi;
        err = best_err;
    }
    if (!(err <= 1e-9)) return std::nullopt;
    double lon = std::fmod(lam * kRadToDeg + p.central_meridian + 540.0, 360.0);
    if (lon < 0) lon += 360.0;
    lon -= 180.0;
    double lat = phi * kRadToDeg;
    if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
    return geom::Coord{lon, lat};
}

}  // namespace orvella::map::analytic
