/*
 * Fits and applies the transforms that tie image positions to map positions through control
 * points. fit_transform collects the switched-on points as (column, -row) and (x, y) pairs, and
 * fit_both turns them into a forward and an inverse Transform. Each fitter centres and scales both
 * point sets first, then hands a linear system to the Householder solver or, for the spline, to
 * its own elimination. leave_one_out builds on this: it fits once, measures residuals through both
 * directions, then refits with one point switched off at a time. Degenerate input shows up as an
 * empty optional in the numeric code and becomes a message only in fit_transform.
 */
#include "analysis/georef/transform.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/text.hpp"

namespace orvella::analysis::georef {
namespace {

using Point = std::pair<double, double>;
using Matrix3 = std::array<double, 9>;

// Pivots of the spline's elimination no larger than this share of the
// system's largest entry are taken as zero.
constexpr double kPivotShare = 1e-13;
// The largest |R_kk| share below which a least-squares column counts as
// dependent on the others.
constexpr double kRankShare = 1e-10;
// A spline solution must reproduce its right-hand sides this closely.
constexpr double kSplineCheck = 1e-6;
// |det H| / |H|^3 below this: the fitted matrix is too near a singular one.
constexpr double kConditioning = 1e-10;
// Projective points this close to the line at infinity have no image.
constexpr double kInfinityW = 1e-12;

// Several words may name one kind, and TransformKind::name gives back just one of them: text
// parsed from "polynomial1" is reported as "affine", and "tps" as "spline".
constexpr std::pair<std::string_view, TransformKind::Kind> kKindNames[] = {
    {"similarity", TransformKind::Similarity},
    {"helmert", TransformKind::Similarity},
    {"affine", TransformKind::Affine},
    {"polynomial1", TransformKind::Affine},
    {"projective", TransformKind::Projective},
    {"polynomial2", TransformKind::Polynomial2},
    {"polynomial3", TransformKind::Polynomial3},
    {"spline", TransformKind::Spline},
    {"tps", TransformKind::Spline},
    {"thinplatespline", TransformKind::Spline},
};

// The terms of `polynomial_terms` written into `out` (room for ten); their
// count.
std::size_t fill_terms(int order, double x, double y, double* out) {
    // The order of the terms is a contract: fit_polynomial stores its coefficients by these
    // positions and Transform::apply multiplies them back by the same positions, so both must go
    // through this function.
    out[0] = 1.0;
    out[1] = x;
    out[2] = y;
    out[3] = x * x;
    out[4] = x * y;
    out[5] = y * y;
    // Anything below order 3 stops at the six quadratic terms, order 1 included.
    if (order < 3) return 6;
    out[6] = x * x * x;
    out[7] = x * x * y;
    out[8] = x * y * y;
    out[9] = y * y * y;
    return 10;
}

// The thin plate kernel of a squared distance q: q ln q / 2, 0 at q <= 0.
double kernel(double q) {
    // Equal to r^2 ln r without taking a root: for r = 2, q = 4 and 0.5 * 4 * ln 4 = 4 ln 2, about
    // 2.77. The test on q keeps log away from 0, where the product would be NaN instead of its
    // limit 0; a point measured against its own centre lands here.
    return q > 0.0 ? 0.5 * q * std::log(q) : 0.0;
}

bool finite_pair(double a, double b) {
    return std::isfinite(a) && std::isfinite(b);
}

// Transform::apply returns through this, so an overflow or a NaN in any form of transform reads as
// "no image" and not as a coordinate.
std::optional<Point> finite_point(double a, double b) {
    if (!finite_pair(a, b)) return std::nullopt;
    return Point{a, b};
}

// Matrices are row by row, entry (r, c) at r * 3 + c. The product a b applies b to a point first
// and a second, which is the order to_raw depends on.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += a[r * 3 + k] * b[k * 3 + c];
            out[r * 3 + c] = sum;
        }
    }
    return out;
}

// Expanded along the first row; shared by the conditioning test and the inversion.
double determinant(const Matrix3& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The normalised matrix H carried back to raw coordinates: D^-1 H S, with S
// normalising the source and D^-1 restoring the target.
Matrix3 to_raw(const Matrix3& h, const PointNormalization& source,
               const PointNormalization& target) {
    // The divisions rely on normalize_points never leaving a scale of 0. With a source centre of
    // 100 and scale of 50, x = 150 becomes 1; an identity H keeps it, and a target centre of 1000
    // with scale 20 brings it out at 1020.
    const double s = source.scale;
    const Matrix3 normalise{1.0 / s, 0.0, -source.cx / s, 0.0, 1.0 / s, -source.cy / s, 0.0,
                            0.0,     1.0};
    const double t = target.scale;
    const Matrix3 restore{t, 0.0, target.cx, 0.0, t, target.cy, 0.0, 0.0, 1.0};
    return multiply(restore, multiply(h, normalise));
}

// The similarity and projective fits solve for one matrix and keep it only
// when it is far enough from a singular one.
bool well_conditioned(const Matrix3& h) {
    // The determinant grows with the cube of the entries, so dividing by the cubed norm makes the
    // measure independent of the matrix's overall size. The identity gives 1 / sqrt(3)^3, about
    // 0.19, far above the limit.
    double squares = 0.0;
    for (const double v : h) squares += v * v;
    const double norm = std::sqrt(squares);
    // isnormal turns away a zero, subnormal, infinite or NaN norm before it is used as a divisor.
    if (!std::isnormal(norm)) return false;
    const double det = determinant(h);
    if (!std::isfinite(det)) return false;
    return std::abs(det) / (norm * norm * norm) >= kConditioning;
}

// A matrix fit in both directions: the forward matrix and its inverse.
std::optional<std::pair<Transform, Transform>> matrix_pair(const Matrix3& h,
                                                           const PointNormalization& source,
                                                           const PointNormalization& target) {
    // The test runs on the normalised matrix, because in raw coordinates large offsets would swell
    // the norm and make a sound fit look nearly singular.
    if (!well_conditioned(h)) return std::nullopt;
    const Matrix3 forward = to_raw(h, source, target);
    // The inverse comes from the raw forward matrix itself, so the two directions undo each other
    // up to rounding, unlike the kinds fitted separately each way.
    const auto inverse = invert_matrix3(forward);
    if (!inverse) return std::nullopt;
    return std::pair{Transform{Transform::Projective{forward}},
                     Transform{Transform::Projective{*inverse}}};
}

// Solves for four numbers in tx = s0 x - s1 y + s2 and ty = s1 x + s0 y + s3. Rotation and uniform
// scale share s0 and s1, so the two axes can't be solved apart: each point adds two rows to one
// system. The determinant s0^2 + s1^2 is never negative, so this form can't mirror, and the sign
// given to the image rows matters.
std::optional<std::pair<Transform, Transform>> fit_similarity(std::span<const Point> source,
                                                              std::span<const Point> target) {
    if (source.size() != target.size()) return std::nullopt;
    const NormalizedPoints n = normalize_points(source, target);
    const std::size_t rows = 2 * source.size();
    std::vector<double> a(rows * 4);
    std::vector<double> b(rows);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto [x, y] = n.source_points[i];
        const auto [tx, ty] = n.target_points[i];
        double* first = &a[(2 * i) * 4];
        first[0] = x;
        first[1] = -y;
        first[2] = 1.0;
        first[3] = 0.0;
        double* second = &a[(2 * i + 1) * 4];
        second[0] = y;
        second[1] = x;
        second[2] = 0.0;
        second[3] = 1.0;
        b[2 * i] = tx;
        b[2 * i + 1] = ty;
    }
    const auto solved = solve_least_squares(a, rows, 4, b, 1);
    if (!solved || solved->size() != 4) return std::nullopt;
    const auto& s = *solved;
    // With s0 = 0 and s1 = 1 this is a quarter turn anticlockwise: (1, 0) goes to (0, 1).
    const Matrix3 h{s[0], -s[1], s[2], s[1], s[0], s[3], 0.0, 0.0, 1.0};
    return matrix_pair(h, n.source, n.target);
}

// Solves for eight numbers with the ninth entry of the matrix fixed at 1. The equation tx = (h0 x
// + h1 y + h2) / (h6 x + h7 y + 1) is multiplied out by its denominator to become linear, which is
// where the -tx * x and -tx * y entries come from. With more than four points the least squares
// therefore weigh that multiplied-out error, not the plain distance on the target.
std::optional<std::pair<Transform, Transform>> fit_projective(std::span<const Point> source,
                                                              std::span<const Point> target) {
    if (source.size() != target.size()) return std::nullopt;
    const NormalizedPoints n = normalize_points(source, target);
    const std::size_t rows = 2 * source.size();
    std::vector<double> a(rows * 8, 0.0);
    std::vector<double> b(rows);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto [x, y] = n.source_points[i];
        const auto [tx, ty] = n.target_points[i];
        double* first = &a[(2 * i) * 8];
        // Entries 3 to 5 of this row, and 0 to 2 of the second, are left at the zero the vector
        // was filled with.
        first[0] = x;
        first[1] = y;
        first[2] = 1.0;
        first[6] = -tx * x;
        first[7] = -tx * y;
        double* second = &a[(2 * i + 1) * 8];
        second[3] = x;
        second[4] = y;
        second[5] = 1.0;
        second[6] = -ty * x;
        second[7] = -ty * y;
        b[2 * i] = tx;
        b[2 * i + 1] = ty;
    }
    const auto solved = solve_least_squares(a, rows, 8, b, 1);
    if (!solved || solved->size() != 8) return std::nullopt;
    const auto& h = *solved;
    const Matrix3 matrix{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0};
    return matrix_pair(matrix, n.source, n.target);
}

// One direction of a fit that is made separately each way.
std::optional<Transform> fit_direction(TransformKind kind, std::span<const Point> source,
                                       std::span<const Point> target) {
    switch (kind.kind) {
        case TransformKind::Affine:
            return fit_affine(source, target);
        case TransformKind::Polynomial2:
            return fit_polynomial(2, source, target);
        case TransformKind::Polynomial3:
            return fit_polynomial(3, source, target);
        case TransformKind::Spline:
            return fit_spline(source, target);
        // Similarity and projective never come this far, since fit_both returns their matrix pairs
        // first.
        default:
            return std::nullopt;
    }
}

std::optional<std::pair<Transform, Transform>> fit_both(TransformKind kind,
                                                        std::span<const Point> image,
                                                        std::span<const Point> map) {
    switch (kind.kind) {
        case TransformKind::Similarity:
            return fit_similarity(image, map);
        case TransformKind::Projective:
            return fit_projective(image, map);
        default:
            break;
    }
    // These kinds are fitted twice with the roles of the point sets swapped. With more points than
    // the minimum the two results are separate best fits and need not undo each other exactly. The
    // second fit also refuses map points that all fall on one line, which the forward affine fit
    // alone would accept.
    auto forward = fit_direction(kind, image, map);
    if (!forward) return std::nullopt;
    auto inverse = fit_direction(kind, map, image);
    if (!inverse) return std::nullopt;
    return std::pair{std::move(*forward), std::move(*inverse)};
}

// Where a transform sends a point, and the four differences from what the
// point says, when both directions map it and all four are finite.
std::optional<PointResidual> residual_of(const FittedTransform& fit, const ControlPoint& p) {
    // The image side is passed and returned as (column, -row), the convention fit_transform fits
    // with. A point at row 200 that comes back with a second coordinate of -201 thus has a row
    // error of 201 - 200 = 1.
    const auto back = fit.inverse.apply(p.x, p.y);
    const auto ahead = fit.forward.apply(p.column, -p.row);
    if (!back || !ahead) return std::nullopt;
    PointResidual r;
    r.column_error = back->first - p.column;
    r.row_error = -back->second - p.row;
    r.x_error = ahead->first - p.x;
    r.y_error = ahead->second - p.y;
    if (!finite_pair(r.column_error, r.row_error) || !finite_pair(r.x_error, r.y_error))
        return std::nullopt;
    // Set last, so a record marked valid has all four differences filled in and finite.
    r.valid = true;
    return r;
}

// row[j] -= f * top[j] for j below count: the elimination's whole cost. The
// rows never overlap, which lets the compiler run the loop over several
// elements at once (each element's arithmetic stays that of one at a time).
void subtract_scaled(double* __restrict row, const double* __restrict top, double f,
                     std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) row[j] -= f * top[j];
}

// A sum of squares kept as scale^2 * sum, so that large errors do not
// overflow on the way to a root mean square.
struct SquareSum {
    double scale = 0.0;
    double sum = 0.0;
    void add(double v) {
        const double a = std::abs(v);
        // A zero adds nothing, and while scale is still 0 it would otherwise reach the division
        // below as 0 / 0.
        if (a == 0.0) return;
        if (a > scale) {
            // A new largest value becomes the unit, and the old sum is rescaled to it. Adding 3
            // gives scale 3 and sum 1; adding 4 then gives sum 1 + 9/16 = 1.5625 at scale 4, and
            // 16 * 1.5625 = 25 = 3^2 + 4^2.
            sum = 1.0 + sum * (scale / a) * (scale / a);
            scale = a;
        } else {
            sum += (a / scale) * (a / scale);
        }
    }
    // sqrt(sum of squares / count).
    double root_mean(double count) const { return scale * std::sqrt(sum / count); }
};

// The positions (from 1) of the points that could not be left out, ten at
// most and the count of the others.
std::string position_list(std::span<const std::string> positions) {
    constexpr std::size_t kListed = 10;
    std::string out;
    for (std::size_t i = 0; i < positions.size() && i < kListed; ++i) {
        if (i) out += ", ";
        out += positions[i];
    }
    // Twelve positions give the first ten followed by " and 2 more".
    if (positions.size() > kListed)
        out += " and " + std::to_string(positions.size() - kListed) + " more";
    return out;
}

}  // namespace

std::optional<TransformKind> TransformKind::parse(std::string_view text) {
    const auto kind = base::text::lookup_word(text, kKindNames);
    if (!kind) return std::nullopt;
    return TransformKind{*kind};
}

// Each point gives one equation per axis, so the count follows from the unknowns: four shared by
// both axes for a similarity (2 points), eight for a projective (4), and three, six or ten per
// axis for affine and the polynomials. The spline needs three points to settle its affine part.
// Reaching this count is necessary but not enough, as the points may still be collinear or
// coincide.
std::size_t TransformKind::min_points() const {
    switch (kind) {
        case Similarity:
            return 2;
        case Affine:
            return 3;
        case Projective:
            return 4;
        case Polynomial2:
            return 6;
        case Polynomial3:
            return 10;
        case Spline:
            return 3;
    }
    // Reached only by a value outside the enumeration.
    return 3;
}

const char* TransformKind::name() const {
    switch (kind) {
        case Similarity:
            return "similarity";
        case Affine:
            return "affine";
        case Projective:
            return "projective";
        case Polynomial2:
            return "polynomial2";
        case Polynomial3:
            return "polynomial3";
        case Spline:
            return "spline";
    }
    return "affine";
}

std::vector<double> polynomial_terms(int order, double x, double y) {
    double terms[10];
    const std::size_t count = fill_terms(order, x, y, terms);
    return std::vector<double>(terms, terms + count);
}

// Maps one point by whichever form the variant holds. Matrices work directly in raw coordinates,
// while polynomials and splines normalise the input with the source centre and scale, evaluate
// there, and restore the result with the target's. An affine fit is stored as a matrix whose last
// row is 0, 0, 1, so its w is 1.
std::optional<std::pair<double, double>> Transform::apply(double u, double v) const {
    if (const auto* p = std::get_if<Projective>(&form)) {
        const auto& m = p->m;
        const double w = m[6] * u + m[7] * v + m[8];
        if (std::abs(w) < kInfinityW) return std::nullopt;
        return finite_point((m[0] * u + m[1] * v + m[2]) / w, (m[3] * u + m[4] * v + m[5]) / w);
    }
    if (const auto* p = std::get_if<Polynomial>(&form)) {
        const double nu = (u - p->source.cx) / p->source.scale;
        const double nv = (v - p->source.cy) / p->source.scale;
        double terms[10];
        const std::size_t count = fill_terms(p->order, nu, nv, terms);
        // The coefficient vectors are checked against the order before they are indexed, so a
        // transform with too few of them maps nothing.
        if (p->x_coefficients.size() < count || p->y_coefficients.size() < count)
            return std::nullopt;
        double gx = 0.0;
        double gy = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            gx += p->x_coefficients[i] * terms[i];
            gy += p->y_coefficients[i] * terms[i];
        }
        return finite_point(p->target.cx + p->target.scale * gx,
                            p->target.cy + p->target.scale * gy);
    }
    const auto& s = std::get<Spline>(form);
    const std::size_t n = s.centres.size();
    // Each axis holds one weight per centre, then three for the affine part in the order constant,
    // x, y; with 5 centres that makes 8.
    if (s.x_weights.size() != n + 3 || s.y_weights.size() != n + 3) return std::nullopt;
    const double hx = (u - s.source.cx) / s.source.scale;
    const double hy = (v - s.source.cy) / s.source.scale;
    double gx = 0.0;
    double gy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = hx - s.centres[i].first;
        const double dy = hy - s.centres[i].second;
        // The centres are stored normalised, so the distance must be taken from the normalised
        // input. Each point mapped costs one logarithm per centre.
        const double k = kernel(dx * dx + dy * dy);
        gx += s.x_weights[i] * k;
        gy += s.y_weights[i] * k;
    }
    gx += s.x_weights[n] + s.x_weights[n + 1] * hx + s.x_weights[n + 2] * hy;
    gy += s.y_weights[n] + s.y_weights[n + 1] * hx + s.y_weights[n + 2] * hy;
    return finite_point(s.target.cx + s.target.scale * gx, s.target.cy + s.target.scale * gy);
}

// Moves each set to its mean and divides by the root mean square distance from it, so that the
// columns of the fitted systems have comparable sizes even for large map coordinates. Points (0,
// 0) and (10, 0) have centre (5, 0) and scale sqrt(50 / 2) = 5, and become (-1, 0) and (1, 0). The
// two sets are treated independently.
NormalizedPoints normalize_points(std::span<const std::pair<double, double>> source,
                                  std::span<const std::pair<double, double>> target) {
    const auto one = [](std::span<const Point> points, PointNormalization& norm,
                        std::vector<Point>& out) {
        // An empty set is divided by 1, which avoids 0 / 0 and leaves the centre at the origin.
        const double count = points.empty() ? 1.0 : static_cast<double>(points.size());
        double sx = 0.0;
        double sy = 0.0;
        for (const auto& [x, y] : points) {
            sx += x;
            sy += y;
        }
        norm.cx = sx / count;
        norm.cy = sy / count;
        double squares = 0.0;
        for (const auto& [x, y] : points) {
            const double dx = x - norm.cx;
            const double dy = y - norm.cy;
            squares += dx * dx + dy * dy;
        }
        norm.scale = std::sqrt(squares / count);
        // Points that all coincide have no spread; a scale of 1 keeps the later divisions defined
        // and leaves the refusal to the fit itself.
        if (!std::isnormal(norm.scale)) norm.scale = 1.0;
        out.reserve(points.size());
        for (const auto& [x, y] : points)
            out.emplace_back((x - norm.cx) / norm.scale, (y - norm.cy) / norm.scale);
    };
    NormalizedPoints n;
    one(source, n.source, n.source_points);
    one(target, n.target, n.target_points);
    return n;
}

// Least squares by Householder reflections, without forming the normal equations, which would
// square the condition number. Matrix and right-hand sides are stored row by row, and so is the
// solution: the value for unknown k and right-hand side j is at k * rhs_count + j. An empty result
// means mismatched shapes, fewer rows than columns, dependent columns or numbers out of range.
std::optional<std::vector<double>> solve_least_squares(std::span<const double> matrix,
                                                       std::size_t rows, std::size_t columns,
                                                       std::span<const double> rhs,
                                                       std::size_t rhs_count) {
    if (columns == 0 || rows < columns) return std::nullopt;
    // Shapes are compared by division because rows * columns could overflow.
    if (matrix.size() / columns != rows || matrix.size() % columns != 0) return std::nullopt;
    if (rhs_count == 0 ? !rhs.empty()
                       : rhs.size() % rhs_count != 0 || rhs.size() / rhs_count != rows)
        return std::nullopt;
    std::vector<double> a(matrix.begin(), matrix.end());
    std::vector<double> b(rhs.begin(), rhs.end());
    std::vector<double> diagonal(columns);
    const auto at = [&](std::size_t r, std::size_t c) -> double& { return a[r * columns + c]; };
    for (std::size_t k = 0; k < columns; ++k) {
        double squares = 0.0;
        for (std::size_t r = k; r < rows; ++r) squares += at(r, k) * at(r, k);
        const double sigma = std::sqrt(squares);
        if (!std::isnormal(sigma)) return std::nullopt;
        // alpha takes the sign opposite to the pivot, so the subtraction below adds magnitudes and
        // can't cancel. For a column (3, 4), sigma is 5 and alpha -5, the reflection vector is (8,
        // 4) and beta 80; the column itself would get f = 2 * 40 / 80 = 1 and end as (-5, 0).
        const double alpha = at(k, k) > 0.0 ? -sigma : sigma;
        // From here column k, from row k down, holds the reflection vector and no longer the
        // matrix. The diagonal entry of the triangular factor is therefore kept apart in
        // `diagonal`, while the entries above it stay in place.
        at(k, k) -= alpha;
        double beta = 0.0;
        for (std::size_t r = k; r < rows; ++r) beta += at(r, k) * at(r, k);
        if (!std::isnormal(beta)) return std::nullopt;
        for (std::size_t j = k + 1; j < columns; ++j) {
            double w = 0.0;
            for (std::size_t r = k; r < rows; ++r) w += at(r, k) * at(r, j);
            const double f = 2.0 * w / beta;
            for (std::size_t r = k; r < rows; ++r) at(r, j) -= f * at(r, k);
        }
        // The right-hand sides go through the same reflections as they are made, so the orthogonal
        // factor never has to be stored or multiplied out.
        for (std::size_t j = 0; j < rhs_count; ++j) {
            double w = 0.0;
            for (std::size_t r = k; r < rows; ++r) w += at(r, k) * b[r * rhs_count + j];
            const double f = 2.0 * w / beta;
            for (std::size_t r = k; r < rows; ++r) b[r * rhs_count + j] -= f * at(r, k);
        }
        diagonal[k] = alpha;
    }
    double largest = 0.0;
    for (const double d : diagonal) largest = std::max(largest, std::abs(d));
    for (const double d : diagonal) {
        // Written as a negated comparison so that a NaN on the diagonal is refused too.
        if (!(std::abs(d) > kRankShare * largest)) return std::nullopt;
    }
    std::vector<double> solution(columns * rhs_count);
    for (std::size_t j = 0; j < rhs_count; ++j) {
        // Back substitution from the last unknown up; the test k-- > 0 lets the unsigned index run
        // down to 0 and stop without wrapping.
        for (std::size_t k = columns; k-- > 0;) {
            double sum = b[k * rhs_count + j];
            for (std::size_t c = k + 1; c < columns; ++c)
                sum -= at(k, c) * solution[c * rhs_count + j];
            const double value = sum / diagonal[k];
            if (!std::isfinite(value)) return std::nullopt;
            solution[k * rhs_count + j] = value;
        }
    }
    return solution;
}

// Both target axes share the same three columns, so one factorisation serves two right-hand sides.
// Source points on one line make those columns dependent, and the solver refuses them.
std::optional<Transform> fit_affine(std::span<const std::pair<double, double>> source,
                                    std::span<const std::pair<double, double>> target) {
    if (source.size() != target.size()) return std::nullopt;
    const NormalizedPoints n = normalize_points(source, target);
    const std::size_t rows = source.size();
    std::vector<double> a(rows * 3);
    std::vector<double> b(rows * 2);
    for (std::size_t i = 0; i < rows; ++i) {
        a[i * 3] = n.source_points[i].first;
        a[i * 3 + 1] = n.source_points[i].second;
        a[i * 3 + 2] = 1.0;
        b[i * 2] = n.target_points[i].first;
        b[i * 2 + 1] = n.target_points[i].second;
    }
    const auto solved = solve_least_squares(a, rows, 3, b, 2);
    if (!solved) return std::nullopt;
    const auto& s = *solved;
    // The solution alternates x and y values, so the even entries form the first row of the matrix
    // and the odd ones the second.
    const Matrix3 h{s[0], s[2], s[4], s[1], s[3], s[5], 0.0, 0.0, 1.0};
    return Transform{Transform::Projective{to_raw(h, n.source, n.target)}};
}

// Fits both axes at once against the shared terms. Orders other than 2 and 3 are refused, which
// keeps the row width chosen here equal to the number of terms fill_terms writes straight into
// each row.
std::optional<Transform> fit_polynomial(int order,
                                        std::span<const std::pair<double, double>> source,
                                        std::span<const std::pair<double, double>> target) {
    if (source.size() != target.size() || (order != 2 && order != 3)) return std::nullopt;
    const NormalizedPoints n = normalize_points(source, target);
    const std::size_t rows = source.size();
    const std::size_t columns = order == 2 ? 6 : 10;
    std::vector<double> a(rows * columns);
    std::vector<double> b(rows * 2);
    for (std::size_t i = 0; i < rows; ++i) {
        fill_terms(order, n.source_points[i].first, n.source_points[i].second, &a[i * columns]);
        b[i * 2] = n.target_points[i].first;
        b[i * 2 + 1] = n.target_points[i].second;
    }
    const auto solved = solve_least_squares(a, rows, columns, b, 2);
    if (!solved) return std::nullopt;
    Transform::Polynomial p;
    p.order = order;
    // The coefficients only make sense in normalised coordinates, so both normalisations travel
    // with them; they are not expanded back to raw coordinates as the matrices are.
    p.source = n.source;
    p.target = n.target;
    for (std::size_t k = 0; k < columns; ++k) {
        p.x_coefficients.push_back((*solved)[k * 2]);
        p.y_coefficients.push_back((*solved)[k * 2 + 1]);
    }
    return Transform{std::move(p)};
}

// Builds and solves the thin plate system of count + 3 equations: one per point asking the surface
// to pass through it, and three asking the kernel weights to sum to zero, both plainly and
// multiplied by x and by y. The two axes share the matrix and are eliminated together. Coinciding
// points give equal rows and collinear ones dependent columns, and both end in a refusal. The work
// grows with the cube of the point count.
std::optional<Transform> fit_spline(std::span<const std::pair<double, double>> source,
                                    std::span<const std::pair<double, double>> target) {
    if (source.size() != target.size()) return std::nullopt;
    NormalizedPoints n = normalize_points(source, target);
    const std::size_t count = source.size();
    const std::size_t size = count + 3;
    // The system, its right-hand sides (x then y) and the copies the solution
    // is checked against, in one block.
    std::vector<double> block(2 * size * size + 4 * size, 0.0);
    // Six areas follow one another: two matrices of size * size, then four vectors of size. The
    // block must not be resized while these pointers are in use.
    double* a = block.data();
    double* kept = a + size * size;
    double* bx = kept + size * size;
    double* by = bx + size;
    double* kept_x = by + size;
    double* kept_y = kept_x + size;
    const auto& c = n.source_points;
    for (std::size_t i = 0; i < count; ++i) {
        double* row = a + i * size;
        for (std::size_t j = 0; j < count; ++j) {
            const double dx = c[i].first - c[j].first;
            const double dy = c[i].second - c[j].second;
            row[j] = kernel(dx * dx + dy * dy);
        }
        row[count] = 1.0;
        row[count + 1] = c[i].first;
        row[count + 2] = c[i].second;
        // The lower three rows mirror the three right-hand columns. Their last three entries and
        // their right-hand sides stay at the zero the block was filled with.
        a[count * size + i] = 1.0;
        a[(count + 1) * size + i] = c[i].first;
        a[(count + 2) * size + i] = c[i].second;
        bx[i] = n.target_points[i].first;
        by[i] = n.target_points[i].second;
    }
    // The elimination overwrites the system, so the copies have to be taken before it starts.
    std::copy(a, a + size * size, kept);
    std::copy(bx, bx + size, kept_x);
    std::copy(by, by + size, kept_y);

    double largest = 0.0;
    for (std::size_t i = 0; i < size * size; ++i) {
        const double v = std::abs(a[i]);
        if (v > largest) largest = v;  // NaN never compares greater
    }
    // With no points at all the matrix is entirely zero and is refused here.
    if (!std::isnormal(largest)) return std::nullopt;
    const double tiny = kPivotShare * largest;

    // Row exchanges are essential and not just a matter of accuracy: the kernel is 0 at distance
    // 0, so the diagonal starts out as zeros.
    for (std::size_t k = 0; k < size; ++k) {
        std::size_t pivot = k;
        double best = std::abs(a[k * size + k]);
        for (std::size_t r = k + 1; r < size; ++r) {
            const double v = std::abs(a[r * size + k]);
            if (v >= best) {  // the later row wins a tie
                best = v;
                pivot = r;
            }
        }
        // As a negated test it also stops on a NaN pivot.
        if (!(best > tiny)) return std::nullopt;
        if (pivot != k) {
            std::swap_ranges(a + k * size, a + (k + 1) * size, a + pivot * size);
            std::swap(bx[k], bx[pivot]);
            std::swap(by[k], by[pivot]);
        }
        const double* top = a + k * size;
        const double diagonal = top[k];
        for (std::size_t i = k + 1; i < size; ++i) {
            double* row = a + i * size;
            const double f = row[k] / diagonal;
            if (f == 0.0) continue;
            // Columns left of k are already eliminated, so the update starts at k; both right-hand
            // sides must follow with the same factor.
            subtract_scaled(row + k, top + k, f, size - k);
            bx[i] -= f * bx[k];
            by[i] -= f * by[k];
        }
    }
    std::vector<double> wx(size);
    std::vector<double> wy(size);
    for (std::size_t k = size; k-- > 0;) {
        const double* row = a + k * size;
        double sx = bx[k];
        double sy = by[k];
        for (std::size_t j = k + 1; j < size; ++j) {
            sx -= row[j] * wx[j];
            sy -= row[j] * wy[j];
        }
        wx[k] = sx / row[k];
        wy[k] = sy / row[k];
        if (!finite_pair(wx[k], wy[k])) return std::nullopt;
    }
    // The weights are put back into the untouched equations, which catches a solution that passed
    // the pivot test but lost its accuracy. The tolerance is in normalised units: with a target
    // scale of 500, 1e-6 stands for 0.0005 raw units.
    for (std::size_t r = 0; r < size; ++r) {
        const double* row = kept + r * size;
        double sx = 0.0;
        double sy = 0.0;
        for (std::size_t j = 0; j < size; ++j) {
            sx += row[j] * wx[j];
            sy += row[j] * wy[j];
        }
        if (!finite_pair(sx, sy)) return std::nullopt;
        if (!(std::abs(sx - kept_x[r]) <= kSplineCheck) ||
            !(std::abs(sy - kept_y[r]) <= kSplineCheck))
            return std::nullopt;
    }
    Transform::Spline s;
    // `c` refers to this same vector, so it must not be read after the move.
    s.centres = std::move(n.source_points);
    s.x_weights = std::move(wx);
    s.y_weights = std::move(wy);
    s.source = n.source;
    s.target = n.target;
    return Transform{std::move(s)};
}

// The adjugate (the cofactors transposed) divided by the determinant. For a diagonal of 2, 4, 1
// the determinant is 8 and the inverse diagonal is 4/8, 2/8 and 8/8. A zero, subnormal or
// non-finite determinant, or an entry that overflows, gives none.
std::optional<std::array<double, 9>> invert_matrix3(const std::array<double, 9>& m) {
    const double det = determinant(m);
    if (!std::isnormal(det)) return std::nullopt;
    const Matrix3 adjugate{
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
    };
    Matrix3 out{};
    for (std::size_t i = 0; i < 9; ++i) {
        out[i] = adjugate[i] / det;
        if (!std::isfinite(out[i])) return std::nullopt;
    }
    return out;
}

// The limit counts all points handed in, switched off or not, while the minimum and the finiteness
// test look only at those taken into the fit.
base::Result<FittedTransform> fit_transform(TransformKind kind,
                                            std::span<const ControlPoint> points) {
    if (points.size() > kMaxControlPoints)
        return base::fail("a fit takes at most " + std::to_string(kMaxControlPoints) +
                          " control points");
    std::vector<Point> image;
    std::vector<Point> map;
    for (const ControlPoint& p : points_on(points)) {
        // Negating the row here fixes the sign for every later use: the forward transform expects
        // (column, -row) and the inverse returns it.
        image.emplace_back(p.column, -p.row);
        map.emplace_back(p.x, p.y);
    }
    if (image.size() < kind.min_points())
        return base::fail(std::string("a ") + kind.name() + " fit needs at least " +
                          std::to_string(kind.min_points()) + " points switched on, not " +
                          std::to_string(image.size()));
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (!finite_pair(image[i].first, image[i].second) ||
            !finite_pair(map[i].first, map[i].second))
            return base::fail("control point coordinates must be finite numbers");
    }
    auto both = fit_both(kind, image, map);
    if (!both)
        return base::fail(std::string("the points can't fix a ") + kind.name() +
                          " fit: some sit on top of each other or too many fall on a line");
    return FittedTransform{std::move(both->first), std::move(both->second), kind};
}

// One record per point in the order given, switched-off points included, so index i matches the
// input; a point that can't be mapped both ways gets a default record.
std::vector<PointResidual> point_residuals(const FittedTransform& fit,
                                           std::span<const ControlPoint> points) {
    std::vector<PointResidual> out;
    out.reserve(points.size());
    for (const ControlPoint& p : points)
        out.push_back(residual_of(fit, p).value_or(PointResidual{}));
    return out;
}

// Despite its name this always makes the full fit and its residual figures; the refits run only on
// request. When the full fit fails, its error is passed on. When only the leave-one-out part can't
// be done, the report is still returned, with a message saying why.
base::Result<FitReport> leave_one_out(TransformKind kind, std::span<const ControlPoint> points,
                                      bool run_leave_one_out) {
    auto fitted = fit_transform(kind, points);
    if (!fitted) return base::fail(std::move(fitted.error()));
    FitReport report;
    report.transform = std::move(*fitted);
    report.residuals = point_residuals(report.transform, points);
    report.minimum = kind.min_points();
    SquareSum pixel_squares;
    SquareSum map_squares;
    std::size_t valid = 0;
    // Switched-off points keep their residuals in the report but do not enter the averages.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!points[i].on) continue;
        ++report.points_on;
        const PointResidual& r = report.residuals[i];
        if (!r.valid) continue;
        ++valid;
        pixel_squares.add(r.column_error);
        pixel_squares.add(r.row_error);
        map_squares.add(r.x_error);
        map_squares.add(r.y_error);
    }
    if (valid > 0) {
        const double k = static_cast<double>(valid);
        // Both components of a point are summed but the division is by points, so this is the root
        // mean square distance: a single point off by 3 columns and 4 rows gives 5.
        report.rms = {pixel_squares.root_mean(k), map_squares.root_mean(k)};
    }
    // The divisor is the number of points beyond the minimum, so the figure exists only with at
    // least one to spare. Six points in an affine fit divide by 6 - 3 = 3.
    if (report.points_on > report.minimum) {
        const double spare = static_cast<double>(report.points_on - report.minimum);
        report.standard_error = {pixel_squares.root_mean(spare), map_squares.root_mean(spare)};
    }
    if (!run_leave_one_out) return report;
    // With one point left out the rest must still reach the minimum.
    if (report.points_on <= report.minimum) {
        report.leave_one_out_message = "leaving a point out needs at least " +
                                       std::to_string(report.minimum + 1) + " points switched on";
        return report;
    }
    // Every point left out means solving two dense systems anew, so the total work grows with
    // about the fourth power of the point count.
    if (kind.kind == TransformKind::Spline && report.points_on > kMaxSplineLeaveOneOut) {
        report.leave_one_out_message = "the spline's leave-one-out error is worked out for up to " +
                                       std::to_string(kMaxSplineLeaveOneOut) +
                                       " points switched on";
        return report;
    }
    // A private copy, so the switches can be flipped without touching the caller's points.
    std::vector<ControlPoint> without(points.begin(), points.end());
    std::vector<LeaveOneOutError> records(points.size());
    std::vector<std::optional<double>> figured(points.size());
    SquareSum pixel_sum;
    SquareSum map_sum;
    std::size_t figures = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!points[i].on) continue;
        without[i].on = false;
        const auto refit = fit_transform(kind, without);
        // Switched back on before any `continue`, so that exactly one point is missing from each
        // refit.
        without[i].on = true;
        // The error is measured at the point the refit has not seen. For a spline this tells far
        // more than the ordinary residuals, which are close to zero because the surface passes
        // through its own points.
        const auto r = refit ? residual_of(*refit, points[i]) : std::nullopt;
        if (!r) continue;
        // Two errors near the largest double can make a distance that is not.
        const double pixel_error = std::hypot(r->column_error, r->row_error);
        const double map_error = std::hypot(r->x_error, r->y_error);
        if (!finite_pair(pixel_error, map_error)) continue;
        LeaveOneOutError& record = records[i];
        record.valid = true;
        record.pixel_error = pixel_error;
        record.map_error = map_error;
        pixel_sum.add(record.pixel_error);
        map_sum.add(record.map_error);
        figured[i] = record.pixel_error;
        ++figures;
    }
    // The records are handed over even when some points have no figure; what is withheld in that
    // case is the combined error below.
    report.leave_one_out = std::move(records);
    const std::vector<std::string> missing = unfit_point_numbers(points, figured);
    if (!missing.empty()) {
        report.leave_one_out_message = "the fit can't be made without point " +
                                       position_list(missing) +
                                       ", so it can't be checked against them";
        return report;
    }
    const double f = static_cast<double>(figures);
    report.leave_one_out_rms = ErrorPair{pixel_sum.root_mean(f), map_sum.root_mean(f)};
    return report;
}

}  // namespace orvella::analysis::georef
