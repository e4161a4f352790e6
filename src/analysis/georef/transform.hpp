#pragma once
// Control-point transforms: the relation between an image's (column, row) and
// map (x, y) fitted from pairs of points, in six kinds from a four-parameter
// similarity to an interpolating thin plate spline, in both directions, with
// each point's residual and the leave-one-out error. Every fit works on the
// image plane (column, -row): the row is negated, so a caller with (column,
// row) passes (column, -row) forward and reads the row back as the negated
// second coordinate of the inverse. All arithmetic is 64-bit; nothing keeps
// state between calls.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/raster/inputs.hpp"  // ControlPoint, points_on, unfit_point_numbers
#include "base/result.hpp"

namespace orvella::analysis::georef {

// The points of a fit are `ControlPoint`s (analysis/raster/inputs.hpp): the
// whole list is always passed, switched-off points included.

// Most points in one fit's list, switched-off points included.
inline constexpr std::size_t kMaxControlPoints = 1000;
// Most switched-on points the spline's leave-one-out refits.
inline constexpr std::size_t kMaxSplineLeaveOneOut = 250;

struct TransformKind {
    enum Kind : std::uint8_t {
        Similarity = 0,
        Affine = 1,
        Projective = 2,
        Polynomial2 = 3,
        Polynomial3 = 4,
        Spline = 5,
    };
    Kind kind = Affine;

    // The kind a name gives: trimmed of Unicode white space, ASCII letters
    // folded, one of "similarity"/"helmert", "affine"/"polynomial1",
    // "projective", "polynomial2", "polynomial3", "spline"/"tps"/
    // "thinplatespline"; nothing for any other text, the empty one included.
    static std::optional<TransformKind> parse(std::string_view text);
    // The fewest switched-on points a fit of this kind takes: 2, 3, 4, 6, 10, 3.
    std::size_t min_points() const;
    // The name messages use: "similarity", "affine", "projective",
    // "polynomial2", "polynomial3" or "spline".
    const char* name() const;

    bool operator==(const TransformKind&) const = default;
};

// Where a point set is centred and how far it spreads: the normalised form of
// p is (p - centre) / scale, and the way back centre + scale * q.
struct PointNormalization {
    double cx = 0.0;
    double cy = 0.0;
    double scale = 1.0;
};

// 1, x, y, x^2, x*y, y^2 and, from order 3 on, x^3, x^2*y, x*y^2, y^3.
std::vector<double> polynomial_terms(int order, double x, double y);

// One direction of a fit, in one of three forms.
struct Transform {
    // A 3 x 3 matrix in row order over raw coordinates (similarity, affine
    // and projective fits), kept as computed (the last element not rescaled).
    struct Projective {
        std::array<double, 9> m{};
    };
    // Coefficients over `polynomial_terms` of the normalised source point;
    // the result is carried back through the target normalisation.
    struct Polynomial {
        int order = 2;
        std::vector<double> x_coefficients;
        std::vector<double> y_coefficients;
        PointNormalization source;
        PointNormalization target;
    };
    // The normalised source points as centres; n + 3 weights per output
    // coordinate (one per centre, then the constant, x and y terms).
    struct Spline {
        std::vector<std::pair<double, double>> centres;
        std::vector<double> x_weights;
        std::vector<double> y_weights;
        PointNormalization source;
        PointNormalization target;
    };
    // A default transform is the zero matrix, which maps no point.
    std::variant<Projective, Polynomial, Spline> form = Projective{};

    // The transform at (u, v); nothing when a projective point falls on the
    // line at infinity (|w| < 1e-12) or a coordinate comes out not finite.
    std::optional<std::pair<double, double>> apply(double u, double v) const;
};

struct FittedTransform {
    Transform forward;  // image plane (column, -row) to x, y
    Transform inverse;  // x, y to the image plane
    TransformKind kind;
};

// Fits the switched-on points. Refuses, in this order: "a fit takes at most
// 1000 control points" (the whole list counts), "a {kind} fit needs at least
// {minimum} points switched on, not {count}", "control point coordinates must
// be finite numbers", "the points can't fix a {kind} fit: some sit on top of
// each other or too many fall on a line".
base::Result<FittedTransform> fit_transform(TransformKind kind,
                                            std::span<const ControlPoint> points);

// Each error is the value the fit gives minus the value in the point.
struct PointResidual {
    bool valid = false;
    double column_error = 0.0;  // pixels
    double row_error = 0.0;
    double x_error = 0.0;  // the points' units
    double y_error = 0.0;
};

// One residual per point, switched on or not, in input order: the inverse of
// (x, y) against (column, row) and the forward of (column, -row) against
// (x, y); valid when both map and all four differences are finite.
std::vector<PointResidual> point_residuals(const FittedTransform& fit,
                                           std::span<const ControlPoint> points);

struct LeaveOneOutError {
    bool valid = false;
    double pixel_error = 0.0;  // straight-line distance in pixels
    double map_error = 0.0;    // straight-line distance in the points' units
};

// A pair of figures: in pixels and in the points' units.
struct ErrorPair {
    double pixels = 0.0;
    double map = 0.0;
};

struct FitReport {
    FittedTransform transform;
    std::vector<PointResidual> residuals;  // one per input point
    std::size_t points_on = 0;
    std::size_t minimum = 0;
    ErrorPair rms;
    ErrorPair standard_error;  // 0, 0 unless points_on exceeds minimum
    // One record per input point when leave-one-out ran.
    std::optional<std::vector<LeaveOneOutError>> leave_one_out;
    // Present only when every switched-on point could be left out.
    std::optional<ErrorPair> leave_one_out_rms;
    // Why no leave-one-out RMS can be given, when it was asked for.
    std::optional<std::string> leave_one_out_message;
};

// The fit of all switched-on points with its residuals, RMS and standard
// error and, when `run_leave_one_out`, each point's error when it is left out
// of the fit. The full fit's refusal comes back unchanged. A left-out point's
// record is valid when the fit without it maps it both ways with finite
// differences and finite distances; the RMS figures are the root mean
// squares of the valid figures, summed so that large errors do not overflow.
base::Result<FitReport> leave_one_out(TransformKind kind, std::span<const ControlPoint> points,
                                      bool run_leave_one_out);

// ---- the building blocks of the fits ----

struct NormalizedPoints {
    PointNormalization source;
    PointNormalization target;
    std::vector<std::pair<double, double>> source_points;
    std::vector<std::pair<double, double>> target_points;
};

// Each list centred on its mean and scaled by the root mean square distance
// from it (a scale that is not a normal number becomes 1).
NormalizedPoints normalize_points(std::span<const std::pair<double, double>> source,
                                  std::span<const std::pair<double, double>> target);

// Householder least squares of a rows x columns matrix (row order) against
// `rhs_count` right-hand sides (rows x rhs_count, row order): the solution as
// columns x rhs_count numbers, row by row; nothing when the shapes are wrong,
// a column is degenerate, the rank test (|R_kk| > 1e-10 max |R_ii|) fails or
// a value comes out not finite.
std::optional<std::vector<double>> solve_least_squares(std::span<const double> matrix,
                                                       std::size_t rows, std::size_t columns,
                                                       std::span<const double> rhs,
                                                       std::size_t rhs_count);

std::optional<Transform> fit_affine(std::span<const std::pair<double, double>> source,
                                    std::span<const std::pair<double, double>> target);
std::optional<Transform> fit_polynomial(int order,
                                        std::span<const std::pair<double, double>> source,
                                        std::span<const std::pair<double, double>> target);
std::optional<Transform> fit_spline(std::span<const std::pair<double, double>> source,
                                    std::span<const std::pair<double, double>> target);
// The inverse by the adjugate; nothing when the determinant is not a normal
// number or an element comes out not finite.
std::optional<std::array<double, 9>> invert_matrix3(const std::array<double, 9>& m);

}  // namespace orvella::analysis::georef
