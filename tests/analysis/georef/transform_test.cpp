// Control-point fits: the six kinds, the solvers they are built from, the
// residuals and the leave-one-out report. The polynomial and spline fits are
// held to gdaltransform with the same control points (forward and with -i),
// point by point and with each point left out; the least-squares solver to
// NumPy's lstsq.
#include "analysis/georef/transform.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/inputs.hpp"
#include "gdal_fixtures.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::georef::transform_test {
namespace {

using Point = std::pair<double, double>;

// The map of a made-up 800 x 600 image: smooth, not polynomial, about
// 0.0012 degrees a column and 0.001 a row.
Point image_to_lonlat(double column, double row) {
    const double lon = 5.0 + 0.0012 * column + 0.00002 * row + 3e-8 * column * row -
                       2e-8 * column * column + 1e-11 * column * column * column;
    // Longitude is a cubic in column and row, which a third-order fit could match; the sine here
    // is the part that no polynomial reproduces exactly.
    const double lat = 45.0 - 0.001 * row - 0.00003 * column + 1.5e-8 * row * row +
                       5e-5 * std::sin(column / 150.0);
    return {lon, lat};
}
// Map tolerances are written as multiples of this, so 1e-6 * kPixelSize is 1e-9 degrees, the same
// millionth of a pixel that is asked for on the image side.
constexpr double kPixelSize = 0.001;  // the smaller pixel side, in degrees

// Twenty control points on a jittered 5 x 4 grid over the image, their
// positions a little off the map above (a few metres of noise).
std::vector<ControlPoint> image_control_points() {
    std::vector<ControlPoint> out;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 5; ++i) {
            // k is also the point's index in the result, counted along each row of the grid. Tests
            // that switch off points[4] or points[7] drop the right end of the first row or the
            // middle of the second.
            const int k = j * 5 + i;
            // The jitter is at most 17 columns and 11 rows against spacings of 180 and 175, so
            // neighbours can't swap or meet, and the points stay inside the image: columns 23 to
            // 777, rows 19 to 566.
            const double column = 40.0 + 180.0 * i + 17.0 * std::sin(3.0 * k + 1.0);
            const double row = 30.0 + 175.0 * j + 11.0 * std::cos(5.0 * k);
            const auto [lon, lat] = image_to_lonlat(column, row);
            out.push_back({column, row, lon + 3e-5 * std::sin(12.9898 * k),
                           lat + 3e-5 * std::cos(78.233 * k), true});
        }
    }
    return out;
}

// Pixels to map, over the image and a little past its edges.
std::vector<Point> test_pixels() {
    // Gives 42 pixels, from (-20, -15) up to (836.25, 619) for j = 5, i = 6. The outer ones lie
    // beyond the control points, so the fits are compared where they extrapolate too.
    std::vector<Point> out;
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i < 7; ++i)
            out.emplace_back(-20.0 + 140.0 * i + 3.25 * j, -15.0 + 125.0 * j + 1.5 * i);
    }
    return out;
}

// Writes one -gcp option for each switched-on point, as column, row, x, y. The row goes in with
// its own sign, while the fits in these tests are called with -row, so callers have to turn the
// sign before they compare image positions.
std::string gcp_arguments(const std::vector<ControlPoint>& points) {
    std::string out;
    for (const ControlPoint& p : points) {
        if (!p.on) continue;
        out += " -gcp " + tests::exact_text(p.column) + " " + tests::exact_text(p.row) + " " +
               tests::exact_text(p.x) + " " + tests::exact_text(p.y);
    }
    return out;
}

// gdaltransform with the switched-on points as GCPs and `options` on the
// input points: the first two numbers of each output line.
std::vector<Point> gdaltransform_points(const std::vector<ControlPoint>& points,
                                        const std::string& options,
                                        const std::vector<Point>& input) {
    const auto program = tests::gdal_program("gdaltransform");
    if (!program) {
        ADD_FAILURE() << "gdaltransform is not installed";
        return {};
    }
    // The points file is put in this directory, so dir has to stay in scope until the program has
    // run.
    tests::TempDir dir;
    std::string lines;
    for (const auto& [a, b] : input)
        lines += tests::exact_text(a) + " " + tests::exact_text(b) + "\n";
    const std::string file = dir.put("points.txt", lines).string();
    // A shell is needed for the input redirection. It also splits the options, which are left
    // unquoted for that reason: "-order 2 -i" has to arrive as three arguments.
    const tests::ProgramRun run = tests::run_program(
        "/bin/sh", {"-c", *program + gcp_arguments(points) + " " + options + " < '" + file + "'"});
    EXPECT_TRUE(run.exited) << run.output;
    const std::vector<double> numbers = tests::numbers_in(run.output);
    std::vector<Point> out;
    // Each output line holds three numbers, and the third, the height, is skipped. Testing i + 2 <
    // size drops an incomplete last line and also holds for empty output, where size - 2 would
    // wrap round.
    for (std::size_t i = 0; i + 2 < numbers.size(); i += 3)
        out.emplace_back(numbers[i], numbers[i + 1]);
    // A wrong count is recorded as a failure but the points are still returned, since a function
    // with a return value can't use ASSERT. Callers then stop on their own size check, or at(0)
    // throws when the list is empty.
    EXPECT_EQ(out.size(), input.size()) << run.output;
    return out;
}

struct PeerKind {
    TransformKind::Kind kind;
    const char* options;
};
// The leave-one-out test picks entries 1 and 3 by index, so the order matters. Similarity and
// projective fits are not in this table; they are checked further down against matrices that are
// known in advance.
constexpr PeerKind kPeerKinds[] = {
    {TransformKind::Affine, "-order 1"},
    {TransformKind::Polynomial2, "-order 2"},
    {TransformKind::Polynomial3, "-order 3"},
    {TransformKind::Spline, "-tps"},
};

TEST(GeorefTransform, FitsMapPixelsBothWaysAsGdaltransformDoes) {
    if (!tests::gdal_program("gdaltransform")) GTEST_SKIP() << "gdal-bin is not installed";
    const std::vector<ControlPoint> points = image_control_points();
    const std::vector<Point> pixels = test_pixels();
    std::vector<Point> map_points;
    // These positions come from the map without the control points' noise, so the inverse is asked
    // about places close to, but not exactly on, what the fits give for the same pixels.
    for (const auto& [column, row] : pixels) map_points.push_back(image_to_lonlat(column, row));

    for (const PeerKind& c : kPeerKinds) {
        const TransformKind kind{c.kind};
        SCOPED_TRACE(kind.name());
        const auto fit = fit_transform(kind, points);
        ASSERT_TRUE(fit) << fit.error();

        const std::vector<Point> forward = gdaltransform_points(points, c.options, pixels);
        ASSERT_EQ(forward.size(), pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The fits see the image as (column, -row), so that its second axis runs upwards as
            // the map's does. Row 100 goes in as -100, and the inverse gives -100 back, which is
            // why the check of the inverse below negates its second number.
            const auto ours = fit->forward.apply(pixels[i].first, -pixels[i].second);
            ASSERT_TRUE(ours) << i;
            EXPECT_NEAR(ours->first, forward[i].first, 1e-6 * kPixelSize) << i;
            EXPECT_NEAR(ours->second, forward[i].second, 1e-6 * kPixelSize) << i;
        }

        // With -i gdaltransform takes map positions and prints pixels. The numbers compared are
        // therefore columns and rows, and the tolerance of 1e-6 is in pixels without kPixelSize.
        const std::vector<Point> back =
            gdaltransform_points(points, std::string(c.options) + " -i", map_points);
        ASSERT_EQ(back.size(), map_points.size());
        for (std::size_t i = 0; i < map_points.size(); ++i) {
            const auto ours = fit->inverse.apply(map_points[i].first, map_points[i].second);
            ASSERT_TRUE(ours) << i;
            EXPECT_NEAR(ours->first, back[i].first, 1e-6) << i;
            EXPECT_NEAR(-ours->second, back[i].second, 1e-6) << i;
        }
    }
}

// Each point's leave-one-out error is where gdaltransform, given the other
// points, puts it, both ways.
TEST(GeorefTransform, LeaveOneOutErrorsAreGdaltransformsWithoutThePoint) {
    if (!tests::gdal_program("gdaltransform")) GTEST_SKIP() << "gdal-bin is not installed";
    std::vector<ControlPoint> points = image_control_points();
    points[4].on = false;  // a switched-off point gets no record and no refit
    // One least-squares kind, order 2, and the interpolating spline. Each of the 19 points needs
    // two gdaltransform runs, so a kind costs 38 of them.
    for (const PeerKind& c : {kPeerKinds[1], kPeerKinds[3]}) {
        const TransformKind kind{c.kind};
        SCOPED_TRACE(kind.name());
        const auto report = leave_one_out(kind, points, true);
        ASSERT_TRUE(report) << report.error();
        ASSERT_TRUE(report->leave_one_out);
        // The records run parallel to the input list, with an invalid one kept for a switched-off
        // point, so index i means the same point in both.
        ASSERT_EQ(report->leave_one_out->size(), points.size());
        EXPECT_FALSE(report->leave_one_out_message);
        ASSERT_TRUE(report->leave_one_out_rms);
        EXPECT_FALSE((*report->leave_one_out)[4].valid);

        double pixel_squares = 0.0;
        double map_squares = 0.0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (!points[i].on) continue;
            std::vector<ControlPoint> others = points;
            // Only the copy loses the point; p is still read from the full list, since its own
            // position is what the prediction is measured against.
            others[i].on = false;
            const ControlPoint& p = points[i];
            const Point ahead = gdaltransform_points(others, c.options, {{p.column, p.row}}).at(0);
            const Point back =
                gdaltransform_points(others, std::string(c.options) + " -i", {{p.x, p.y}}).at(0);
            const LeaveOneOutError& record = (*report->leave_one_out)[i];
            ASSERT_TRUE(record.valid) << i;
            // Both errors are straight distances, not separate offsets by axis: pixels for the
            // inverse fit, degrees for the forward one. The root mean squares below are taken over
            // these distances.
            const double pixel_error = std::hypot(back.first - p.column, back.second - p.row);
            const double map_error = std::hypot(ahead.first - p.x, ahead.second - p.y);
            EXPECT_NEAR(record.pixel_error, pixel_error, 1e-6) << i;
            EXPECT_NEAR(record.map_error, map_error, 1e-6 * kPixelSize) << i;
            pixel_squares += pixel_error * pixel_error;
            map_squares += map_error * map_error;
        }
        // 19 is the twenty control points less points[4]; the switched-off point counts neither in
        // the sum nor in the divisor.
        EXPECT_NEAR(report->leave_one_out_rms->pixels, std::sqrt(pixel_squares / 19.0), 1e-6);
        EXPECT_NEAR(report->leave_one_out_rms->map, std::sqrt(map_squares / 19.0),
                    1e-6 * kPixelSize);
    }
}

TEST(GeorefTransform, KindNamesParseTrimmedAndCaseFolded) {
    struct Case {
        const char* text;
        std::optional<TransformKind::Kind> kind;
    };
    // Trimming takes off Unicode white space such as U+3000 and U+00A0 as well as ASCII blanks,
    // but only at the ends: a name with blanks inside is not joined up, so "thin plate spline" is
    // refused while "ThinPlateSpline" is taken.
    const Case cases[] = {
        {"similarity", TransformKind::Similarity},
        {"Helmert", TransformKind::Similarity},
        {"affine", TransformKind::Affine},
        {"polynomial1", TransformKind::Affine},
        {"PROJECTIVE", TransformKind::Projective},
        {"polynomial2", TransformKind::Polynomial2},
        {"Polynomial3", TransformKind::Polynomial3},
        {"spline", TransformKind::Spline},
        {"  TPS \t", TransformKind::Spline},
        {"\u3000tps\u00a0", TransformKind::Spline},
        {"ThinPlateSpline", TransformKind::Spline},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"polynomial", std::nullopt},
        {"thin plate spline", std::nullopt},
        {"tps\u200b", std::nullopt},  // a zero-width space is not white space
        {"\xc4\xb0tps", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto kind = TransformKind::parse(c.text);
        // This has to stop the test on a mismatch, because the comparison below dereferences
        // c.kind when only the parsed kind has been checked.
        ASSERT_EQ(kind.has_value(), c.kind.has_value()) << c.text;
        if (kind) {
            EXPECT_EQ(kind->kind, *c.kind) << c.text;
        }
    }
}

TEST(GeorefTransform, KindsHaveTheirMinimumsAndNames) {
    struct Case {
        TransformKind::Kind kind;
        std::size_t minimum;
        std::string name;
    };
    // Each point gives two equations. A similarity has 4 unknowns, an affine map 6 and a
    // projective one 8, hence 2, 3 and 4 points. The polynomials need a point for each term, 6 or
    // 10, and the spline needs three to fix its plane part.
    const Case cases[] = {
        {TransformKind::Similarity, 2, "similarity"},
        {TransformKind::Affine, 3, "affine"},
        {TransformKind::Projective, 4, "projective"},
        {TransformKind::Polynomial2, 6, "polynomial2"},
        {TransformKind::Polynomial3, 10, "polynomial3"},
        {TransformKind::Spline, 3, "spline"},
    };
    for (const Case& c : cases) {
        const TransformKind kind{c.kind};
        EXPECT_EQ(kind.min_points(), c.minimum) << c.name;
        EXPECT_EQ(kind.name(), c.name);
        // name() has to be a spelling that parse() takes back to the same kind. Aliases such as
        // "Helmert" are accepted on input but are not what name() returns.
        EXPECT_EQ(TransformKind::parse(c.name), kind);
    }
}

TEST(GeorefTransform, PolynomialTermsOfOrdersTwoAndThree) {
    // The order of the terms is 1, x, y, xx, xy, yy, then xxx, xxy, xyy, yyy for the third order.
    // With x = 2 and y = 3 the cubic ones are 8, 12, 18 and 27, all different, so a swapped pair
    // would show.
    EXPECT_EQ(polynomial_terms(2, 2.0, 3.0), (std::vector<double>{1, 2, 3, 4, 6, 9}));
    EXPECT_EQ(polynomial_terms(3, 2.0, 3.0),
              (std::vector<double>{1, 2, 3, 4, 6, 9, 8, 12, 18, 27}));
}

TEST(GeorefTransform, NormalizesEachListOnItsOwn) {
    struct Case {
        std::vector<Point> points;
        PointNormalization expected;
    };
    // The centre is the mean and the scale measures the distance from it: (0, 0) and (4, 0) have
    // centre (2, 0) and both lie 2 away. The 1e-320 in the fourth case is only a tiny coordinate,
    // and its spread of 0.5 is still used. In the last case the spread itself is about 5e-311, so
    // the scale falls back to 1.
    const Case cases[] = {
        {{}, {0.0, 0.0, 1.0}},
        {{{5.0, -2.0}}, {5.0, -2.0, 1.0}},  // no spread: scale 1
        {{{0.0, 0.0}, {4.0, 0.0}}, {2.0, 0.0, 2.0}},
        {{{1.0, 1.0}, {1.0, 1e-320}}, {1.0, 0.5, 0.5}},
        {{{0.0, 0.0}, {1e-310, 0.0}}, {5e-311, 0.0, 1.0}},  // a spread too small to scale by
    };
    for (const Case& c : cases) {
        // The target list is the same in every case, with centre (2, 1) and scale 1. It has to
        // come out so whatever the source holds, even when the source is empty and the lengths
        // differ.
        const NormalizedPoints n = normalize_points(c.points, {{{1.0, 1.0}, {3.0, 1.0}}});
        EXPECT_DOUBLE_EQ(n.source.cx, c.expected.cx);
        EXPECT_DOUBLE_EQ(n.source.cy, c.expected.cy);
        EXPECT_DOUBLE_EQ(n.source.scale, c.expected.scale);
        ASSERT_EQ(n.source_points.size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_DOUBLE_EQ(n.source_points[i].first,
                             (c.points[i].first - c.expected.cx) / c.expected.scale);
            EXPECT_DOUBLE_EQ(n.source_points[i].second,
                             (c.points[i].second - c.expected.cy) / c.expected.scale);
        }
        EXPECT_DOUBLE_EQ(n.target.cx, 2.0);
        EXPECT_DOUBLE_EQ(n.target.cy, 1.0);
        EXPECT_DOUBLE_EQ(n.target.scale, 1.0);
    }
}

// A number in [-0.5, 0.5) that looks random in n.
double transform_test_noise(double n) {
    // The large factor makes the fractional part jump about from one n to the next, yet the same n
    // gives the same number, so the test matrices repeat from run to run.
    const double v = std::sin(n * 12.9898 + 0.5) * 43758.5453;
    return v - std::floor(v) - 0.5;
}

// NumPy's answer (the solution, or "rank r" when the matrix is rank
// deficient) for a row-order matrix and right-hand sides.
std::vector<double> numpy_lstsq(const std::vector<double>& a, std::size_t rows, std::size_t columns,
                                const std::vector<double>& b, std::size_t rhs_count, int& rank) {
    tests::TempDir dir;
    std::string text;
    for (const double v : a) text += tests::exact_text(v) + "\n";
    const std::string a_file = dir.put("a.txt", text).string();
    text.clear();
    for (const double v : b) text += tests::exact_text(v) + "\n";
    const std::string b_file = dir.put("b.txt", text).string();
    // The files hold one number to a line, and the shape is passed as arguments for NumPy to
    // restore. The solution is printed row by row: all right-hand sides for the first unknown,
    // then for the second, which is the layout solve_least_squares is compared in.
    const std::string script =
        "import sys, numpy\n"
        "r, c, k = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])\n"
        "a = numpy.loadtxt(sys.argv[1]).reshape(r, c)\n"
        "b = numpy.loadtxt(sys.argv[2]).reshape(r, k)\n"
        "x, _, rank, _ = numpy.linalg.lstsq(a, b, rcond=None)\n"
        "print(rank)\n"
        "print(' '.join(repr(float(v)) for v in x.reshape(-1)))\n";
    const auto out =
        tests::run_peer("python3", {"-c", script, a_file, b_file, std::to_string(rows),
                                    std::to_string(columns), std::to_string(rhs_count)});
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    std::vector<double> numbers = tests::numbers_in(*out);
    if (numbers.empty()) return {};
    // The first number printed is the rank; the rest is the solution. On the early returns above,
    // rank keeps the value the caller gave it.
    rank = static_cast<int>(numbers.front());
    numbers.erase(numbers.begin());
    return numbers;
}

TEST(GeorefTransform, LeastSquaresSolvesAsNumpyDoes) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    struct Case {
        std::size_t rows, columns, rhs_count;
        bool dependent;  // the last column repeats the first two's sum
    };
    const Case cases[] = {
        {12, 4, 2, false}, {7, 7, 1, false}, {30, 10, 3, false}, {9, 5, 2, true}, {5, 1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        std::vector<double> a(c.rows * c.columns);
        for (std::size_t r = 0; r < c.rows; ++r) {
            // The factor k + 1 gives the columns different sizes, up to ten times the first in the
            // 30 x 10 case.
            for (std::size_t k = 0; k < c.columns; ++k)
                a[r * c.columns + k] = transform_test_noise(31.0 * r + 17.0 * k) * (k + 1.0);
            if (c.dependent)
                a[r * c.columns + c.columns - 1] = a[r * c.columns] + a[r * c.columns + 1];
        }
        std::vector<double> b(c.rows * c.rhs_count);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::cos(0.9 * i) * 10.0 + i;
        int rank = -1;
        const std::vector<double> theirs = numpy_lstsq(a, c.rows, c.columns, b, c.rhs_count, rank);
        const auto ours = solve_least_squares(a, c.rows, c.columns, b, c.rhs_count);
        // NumPy's rank checks the test data before the solver is judged: only the 9 x 5 case, with
        // its repeated sum, should have a rank below its column count. The solver has to refuse
        // that one, although NumPy still prints a solution for it.
        EXPECT_EQ(rank < static_cast<int>(c.columns), c.dependent) << rank;
        if (c.dependent) {
            EXPECT_FALSE(ours);
            continue;
        }
        ASSERT_TRUE(ours);
        ASSERT_EQ(ours->size(), theirs.size());
        // The tolerance is about 1e-10 for answers near zero and grows with larger ones: an answer
        // of 1000 is allowed about 1e-7.
        for (std::size_t i = 0; i < theirs.size(); ++i)
            EXPECT_NEAR((*ours)[i], theirs[i], 1e-10 * (1.0 + std::abs(theirs[i]))) << i;
    }
}

TEST(GeorefTransform, LeastSquaresRefusesWrongShapesAndZeroColumns) {
    const std::vector<double> six = {1, 2, 3, 4, 5, 7};
    const std::vector<double> three = {1, 2, 3};
    struct Case {
        const char* what;
        std::vector<double> matrix;
        std::size_t rows, columns;
        std::vector<double> rhs;
        std::size_t rhs_count;
    };
    // The list called six has the right count for both 2 x 3 and 3 x 2, but only the second has
    // enough rows; 3 x 3 would need nine numbers. With a right-hand side count of 0 the list has
    // to be empty too, so three numbers are refused.
    const Case cases[] = {
        {"fewer rows than columns", six, 2, 3, {1, 2}, 1},
        {"no column", {}, 3, 0, three, 1},
        {"matrix of the wrong size", six, 3, 3, three, 1},
        {"right-hand sides of the wrong size", six, 3, 2, {1, 2}, 1},
        {"numbers but no right-hand side", six, 3, 2, three, 0},
        {"a zero column", {0, 1, 0, 2, 0, 3}, 3, 2, three, 1},
        {"a NaN entry", {1, 2, 3, std::nan(""), 5, 7}, 3, 2, three, 1},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(solve_least_squares(c.matrix, c.rows, c.columns, c.rhs, c.rhs_count))
            << c.what;
    // No right-hand side: nothing to solve for, once the matrix passes.
    const auto nothing = solve_least_squares(six, 3, 2, {}, 0);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    // The second column is twice the first, so the rank is 1 of 2. The matrix is refused even
    // though there is no right-hand side to solve for.
    EXPECT_FALSE(solve_least_squares(std::vector<double>{1, 2, 2, 4, 3, 6}, 3, 2, {}, 0));
    // The same system, well shaped, is solved.
    const auto solved = solve_least_squares(six, 3, 2, three, 1);
    ASSERT_TRUE(solved);
    EXPECT_EQ(solved->size(), 2u);
}

TEST(GeorefTransform, DirectionFitsRefuseWhatCannotBeFitted) {
    const std::vector<Point> five = {{0, 0}, {10, 1}, {3, 8}, {9, 12}, {-4, 5}};
    const std::vector<Point> six = {{0, 0}, {10, 1}, {3, 8}, {9, 12}, {-4, 5}, {6, -7}};
    const std::vector<Point> six_moved = {{1, 2}, {21, 4}, {7, 18}, {19, 26}, {-7, 12}, {13, -12}};
    const std::vector<Point> on_a_line = {{0, 0}, {1, 2}, {2, 4}, {3, 6}, {5, 10}};
    const std::vector<Point> two = {{0, 0}, {1, 1}};
    struct Case {
        const char* what;
        std::optional<Transform> fitted;
    };
    // Order 1 gets six pairs, more than its three terms need, so it is the order and not the count
    // that is refused. In the two line cases only the source points are collinear, on y = 2x; the
    // targets are spread out.
    const Case cases[] = {
        {"affine, lists of two lengths", fit_affine(five, six)},
        {"affine, two points", fit_affine(two, two)},
        {"affine, a line", fit_affine(on_a_line, five)},
        {"polynomial of order 1", fit_polynomial(1, six, six_moved)},
        {"polynomial of order 4", fit_polynomial(4, six, six_moved)},
        {"polynomial2, five points", fit_polynomial(2, five, five)},
        {"polynomial2, lists of two lengths", fit_polynomial(2, six, five)},
        {"spline, lists of two lengths", fit_spline(six, five)},
        {"spline, a line", fit_spline(on_a_line, five)},
        {"spline, two points", fit_spline(two, two)},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.fitted) << c.what;

    // The affine matrix is in raw coordinates and keeps its last row 0, 0, 1.
    const auto affine = fit_affine(six, six_moved);
    ASSERT_TRUE(affine);
    // An affine fit is stored in the projective form. With a last row of exactly 0, 0, 1 the
    // divisor is 1 at every point, which is what keeps the map affine.
    const auto& m = std::get<Transform::Projective>(affine->form).m;
    EXPECT_EQ(m[6], 0.0);
    EXPECT_EQ(m[7], 0.0);
    EXPECT_EQ(m[8], 1.0);
    const auto polynomial = fit_polynomial(2, six, six_moved);
    ASSERT_TRUE(polynomial);
    EXPECT_EQ(std::get<Transform::Polynomial>(polynomial->form).x_coefficients.size(), 6u);
    // six_moved is 2 * six + (1, 2): both fits find it.
    for (const Transform* t : {&*affine, &*polynomial}) {
        // The expected values are 2 * 100 + 1 = 201 and 2 * -50 + 2 = -98. The point lies far
        // outside the six, where a leftover second-order coefficient would be multiplied by
        // thousands and show.
        const auto p = t->apply(100.0, -50.0);
        ASSERT_TRUE(p);
        EXPECT_NEAR(p->first, 201.0, 1e-9);
        EXPECT_NEAR(p->second, -98.0, 1e-9);
    }
}

TEST(GeorefTransform, InvertsThreeByThreeMatricesByTheAdjugate) {
    const std::array<double, 9> m{2.0, 0.5, 10.0, -0.25, 3.0, -4.0, 1e-4, 2e-4, 1.5};
    const auto inverse = invert_matrix3(m);
    ASSERT_TRUE(inverse);
    // Multiplies the matrix by its inverse, both in row order, and expects the identity: 1 on the
    // diagonal and 0 elsewhere.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += m[r * 3 + k] * (*inverse)[k * 3 + c];
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-14) << r << c;
        }
    }
    // Singular, subnormal and not finite determinants have no inverse.
    EXPECT_FALSE(invert_matrix3({1, 2, 3, 2, 4, 6, 0, 0, 1}));
    // The determinant is 1e-320. It is not zero, but it is below the smallest normal double, and
    // its reciprocal would overflow.
    EXPECT_FALSE(invert_matrix3({1e-160, 0, 0, 0, 1e-160, 0, 0, 0, 1}));
    // Here 1e200 * 1e200 overflows to infinity, though each entry is finite.
    EXPECT_FALSE(invert_matrix3({1e200, 0, 0, 0, 1e200, 0, 0, 0, 1}));
    EXPECT_FALSE(invert_matrix3({std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(GeorefTransform, ProjectiveApplyGivesNothingAtTheLineAtInfinity) {
    // The last row makes w = x - 2, whatever y is. At (4, 6) w is 2, so the answer is (2, 3).
    const Transform t{Transform::Projective{{1, 0, 0, 0, 1, 0, 1, 0, -2}}};
    EXPECT_FALSE(t.apply(2.0, 5.0));          // w = 0
    EXPECT_FALSE(t.apply(2.0 + 5e-13, 5.0));  // |w| < 1e-12
    const auto near = t.apply(2.0 + 4e-12, 5.0);
    ASSERT_TRUE(near);
    // Doubles near 2 are about 4.4e-16 apart, so 2 + 4e-12 is itself off by up to roughly 0.005
    // percent of the small part. That is why the tolerance is as wide as 1e-3.
    EXPECT_NEAR(near->first * 4e-12, 2.0, 1e-3);
    const auto plain = t.apply(4.0, 6.0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (Point{2.0, 3.0}));
    EXPECT_FALSE(t.apply(std::nan(""), 1.0));
    // A default transform maps nothing.
    EXPECT_FALSE(Transform{}.apply(1.0, 1.0));
}

std::vector<ControlPoint> line_of_points(std::size_t count) {
    std::vector<ControlPoint> out;
    for (std::size_t i = 0; i < count; ++i) {
        // The points follow a straight trend, but the sines and the cosine bend them off it in the
        // image and on the map. Three or more therefore don't count as collinear until a test
        // changes them.
        const double t = static_cast<double>(i);
        out.push_back({t * 3.0 + std::sin(t), t * 2.0 + std::cos(t * 1.3), 100.0 + t,
                       50.0 - 0.5 * t + 0.1 * std::sin(t * 2.1), true});
    }
    return out;
}

// The refusal of points that leave a fit of the kind open.
std::string cant_fix(const std::string& name) {
    return "the points can't fix a " + name +
           " fit: some sit on top of each other or too many fall on a line";
}

TEST(GeorefTransform, RefusesInTheGivenOrder) {
    const double nan = std::nan("");
    std::vector<ControlPoint> many = line_of_points(1001);
    // Only ten points stay on, yet the list is refused: the limit of 1000 counts the points given,
    // not those switched on.
    for (std::size_t i = 10; i < many.size(); ++i) many[i].on = false;
    many[0].x = nan;  // the count is tested first
    std::vector<ControlPoint> one = line_of_points(3);
    one[1].on = false;
    one[2].on = false;
    one[2].row = nan;  // switched off: not tested
    std::vector<ControlPoint> unfinite = line_of_points(4);
    unfinite[3].y = std::numeric_limits<double>::infinity();
    // Two points are too few for a projective fit and one has a NaN. The message expected below is
    // the one about the count, so the minimum is tested before the coordinates are.
    std::vector<ControlPoint> too_few_unfinite = line_of_points(2);
    too_few_unfinite[0].column = nan;
    // The two points share a pixel but keep different map positions, which leaves rotation and
    // scale open.
    std::vector<ControlPoint> same_place = line_of_points(2);
    same_place[1].column = same_place[0].column;
    same_place[1].row = same_place[0].row;
    // The fourth point is off the line but switched off, so it can't rescue the fit.
    std::vector<ControlPoint> collinear = {
        {0, 0, 10, 10, true}, {1, 1, 20, 15, true}, {2, 2, 30, 20, true}, {7, 3, 0, 0, false}};
    // The pixels are well spread and would fix the forward fit, but the map positions all lie on x
    // = y. The inverse is fitted from those, and a fit is refused when either direction fails.
    std::vector<ControlPoint> collinear_map = {
        {0, 0, 10, 10, true}, {5, 1, 20, 20, true}, {2, 7, 30, 30, true}};
    // Four points are enough by count, but the first three lie on one line in both planes, and a
    // projective map needs four with no three in line.
    std::vector<ControlPoint> projective_three_on_a_line = {
        {0, 0, 0, 0, true}, {1, 0, 2, 0, true}, {2, 0, 4, 0, true}, {0, 1, 0, 3, true}};
    std::vector<ControlPoint> spline_twice = line_of_points(5);
    // Two centres now share a pixel but have different map positions, and no spline can pass
    // through both.
    spline_twice[4].column = spline_twice[1].column;
    spline_twice[4].row = spline_twice[1].row;

    struct Case {
        TransformKind::Kind kind;
        std::vector<ControlPoint> points;
        std::string message;
    };
    const Case cases[] = {
        {TransformKind::Affine, many, "a fit takes at most 1000 control points"},
        {TransformKind::Similarity, one,
         "a similarity fit needs at least 2 points switched on, not 1"},
        {TransformKind::Polynomial3, line_of_points(9),
         "a polynomial3 fit needs at least 10 points switched on, not 9"},
        {TransformKind::Projective, too_few_unfinite,
         "a projective fit needs at least 4 points switched on, not 2"},
        {TransformKind::Affine, unfinite, "control point coordinates must be finite numbers"},
        {TransformKind::Similarity, same_place, cant_fix("similarity")},
        {TransformKind::Affine, collinear, cant_fix("affine")},
        {TransformKind::Affine, collinear_map, cant_fix("affine")},
        {TransformKind::Projective, projective_three_on_a_line, cant_fix("projective")},
        {TransformKind::Spline, spline_twice, cant_fix("spline")},
    };
    for (const Case& c : cases) {
        const auto fit = fit_transform(TransformKind{c.kind}, c.points);
        ASSERT_FALSE(fit) << c.message;
        EXPECT_EQ(fit.error(), c.message);
        // The report starts from the same fit, so it has to refuse with the same message, not one
        // about leaving points out.
        const auto report = leave_one_out(TransformKind{c.kind}, c.points, true);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), c.message);
    }
    // A thousand points are taken.
    std::vector<ControlPoint> thousand(many.begin(), many.begin() + 1000);
    // Undoes the NaN put in above, which would now be reached: 100 is the x that line_of_points
    // gives its first point. Ten of the thousand are switched on, enough for an affine fit.
    thousand[0].x = 100.0;
    EXPECT_TRUE(fit_transform(TransformKind{TransformKind::Affine}, thousand));
}

// (column, -row) through a matrix, as the matrix fits see it.
ControlPoint through_matrix(const std::array<double, 9>& m, double column, double row) {
    const double u = column;
    const double v = -row;
    // w is 1 when the last row is 0, 0, 1. For the homography used below it changes from pixel to
    // pixel: at column 100, row 50 it is 0.01 + 0.01 + 1 = 1.02.
    const double w = m[6] * u + m[7] * v + m[8];
    return {column, row, (m[0] * u + m[1] * v + m[2]) / w, (m[3] * u + m[4] * v + m[5]) / w, true};
}

TEST(GeorefTransform, SimilarityAndProjectiveReproduceTheirOwnKind) {
    const double s = 2.5;
    const double a = s * std::cos(0.3);
    const double b = s * std::sin(0.3);
    // A rotation by 0.3 radians times 2.5, then a shift. The pattern a, -b, b, a is what makes it
    // a similarity: it turns and scales both axes alike.
    const std::array<double, 9> similarity{a, -b, 3510.0, b, a, 5600.0, 0, 0, 1};
    const std::array<double, 9> homography{1.2, 0.1, 300.0, -0.05, 0.9, 200.0, 1e-4, -2e-4, 1.0};
    struct Case {
        TransformKind::Kind kind;
        std::array<double, 9> m;
        std::size_t count;
    };
    constexpr double tolerance = 1e-9;
    // Each kind is tried with its minimum count, where the points fix the matrix exactly, and with
    // more, where least squares has to find the same matrix.
    const Case cases[] = {{TransformKind::Similarity, similarity, 2},
                          {TransformKind::Similarity, similarity, 7},
                          {TransformKind::Projective, homography, 4},
                          {TransformKind::Projective, homography, 9}};
    for (const Case& c : cases) {
        const TransformKind kind{c.kind};
        SCOPED_TRACE(std::string(kind.name()) + " " + std::to_string(c.count));
        std::vector<ControlPoint> points;
        // The remainders scatter the points so that they don't line up: i = 1 gives column 37 +
        // 211 - 13 = 235 and row 55 + 485 + 31 = 571.
        for (std::size_t i = 0; i < c.count; ++i)
            points.push_back(through_matrix(c.m, 37.0 + 211.0 * i - 13.0 * (i % 3) * i,
                                            55.0 + 97.0 * ((i * 5) % 7) + 31.0 * (i == 1)));
        const auto fit = fit_transform(kind, points);
        ASSERT_TRUE(fit) << fit.error();
        EXPECT_TRUE(std::holds_alternative<Transform::Projective>(fit->forward.form));
        EXPECT_TRUE(std::holds_alternative<Transform::Projective>(fit->inverse.form));
        for (int j = 0; j < 12; ++j) {
            // These pixels, from (-50, 700) to (940, 29), are not the control points, so the whole
            // matrix is tested and not just the places it was fitted to.
            const ControlPoint p = through_matrix(c.m, -50.0 + 90.0 * j, 700.0 - 61.0 * j);
            const auto ahead = fit->forward.apply(p.column, -p.row);
            ASSERT_TRUE(ahead);
            EXPECT_NEAR(ahead->first, p.x, tolerance);
            EXPECT_NEAR(ahead->second, p.y, tolerance);
            const auto back = fit->inverse.apply(p.x, p.y);
            ASSERT_TRUE(back);
            EXPECT_NEAR(back->first, p.column, 1e-9);
            EXPECT_NEAR(-back->second, p.row, 1e-9);
        }
        const auto report = leave_one_out(kind, points, false);
        ASSERT_TRUE(report);
        EXPECT_NEAR(report->rms.pixels, 0.0, 1e-9);
        EXPECT_NEAR(report->rms.map, 0.0, tolerance);
        // The standard error divides by the points beyond the minimum. Here that is 0, and the
        // report has to give exactly 0, not a NaN or an infinity.
        if (c.count == kind.min_points()) {
            // Nothing is left over to estimate the error from.
            EXPECT_EQ(report->standard_error.pixels, 0.0);
            EXPECT_EQ(report->standard_error.map, 0.0);
        }
        EXPECT_FALSE(report->leave_one_out);
        EXPECT_FALSE(report->leave_one_out_message);
    }
}

TEST(GeorefTransform, SplinePassesThroughItsPointsEachWay) {
    std::vector<ControlPoint> points = image_control_points();
    // With one point off, 19 are fitted, and the point left over shows what the spline does away
    // from its centres.
    points[7].on = false;
    const auto fit = fit_transform(TransformKind{TransformKind::Spline}, points);
    ASSERT_TRUE(fit) << fit.error();
    ASSERT_TRUE(std::holds_alternative<Transform::Spline>(fit->forward.form));
    ASSERT_TRUE(std::holds_alternative<Transform::Spline>(fit->inverse.form));
    EXPECT_EQ(std::get<Transform::Spline>(fit->inverse.form).centres.size(), 19u);
    // There is one weight for each of the 19 centres and three more for the plane part, a constant
    // and two slopes.
    EXPECT_EQ(std::get<Transform::Spline>(fit->inverse.form).x_weights.size(), 22u);
    const std::vector<PointResidual> residuals = point_residuals(*fit, points);
    ASSERT_EQ(residuals.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Switched-off points get residuals too; only the checks for an exact hit pass over this
        // one.
        ASSERT_TRUE(residuals[i].valid) << i;
        if (i == 7) continue;
        EXPECT_NEAR(residuals[i].column_error, 0.0, 1e-9) << i;
        EXPECT_NEAR(residuals[i].row_error, 0.0, 1e-9) << i;
        EXPECT_NEAR(residuals[i].x_error, 0.0, 1e-12) << i;
        EXPECT_NEAR(residuals[i].y_error, 0.0, 1e-12) << i;
    }
    // The switched-off point is off the noisy spline, in both directions.
    EXPECT_GT(std::hypot(residuals[7].column_error, residuals[7].row_error), 1e-3);
    EXPECT_GT(std::hypot(residuals[7].x_error, residuals[7].y_error), 1e-6);
    // The inverse is a spline of its own: through a point between the
    // control points, forward then inverse does not come back exactly.
    const auto there = fit->forward.apply(400.0, -300.0);
    ASSERT_TRUE(there);
    const auto back = fit->inverse.apply(there->first, there->second);
    ASSERT_TRUE(back);
    // The inverse returns -row, about -300, so adding 300 leaves the error in rows.
    EXPECT_GT(std::hypot(back->first - 400.0, back->second + 300.0), 1e-6);
}

TEST(GeorefTransform, ResidualsAndErrorsOfALeastSquaresFit) {
    std::vector<ControlPoint> points = image_control_points();
    points[2].on = false;
    // A second-order fit squares the coordinates, and 1e300 squared overflows. The point has to
    // end up with an invalid residual, without spoiling the sums or failing the fit.
    points.push_back({1e300, 1e300, 1.0, 1.0, false});  // switched off, maps out of range
    const TransformKind kind{TransformKind::Polynomial2};
    const auto report = leave_one_out(kind, points, false);
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->residuals.size(), points.size());
    EXPECT_EQ(report->points_on, 19u);
    EXPECT_EQ(report->minimum, 6u);
    EXPECT_FALSE(report->residuals.back().valid);
    // Each residual is the fit's value minus the point's.
    double pixel_squares = 0.0;
    double map_squares = 0.0;
    // Stops one short of the end, since the last point is the one without a valid residual.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const PointResidual& r = report->residuals[i];
        ASSERT_TRUE(r.valid) << i;
        const auto back = report->transform.inverse.apply(points[i].x, points[i].y);
        const auto ahead = report->transform.forward.apply(points[i].column, -points[i].row);
        ASSERT_TRUE(back && ahead) << i;
        // Equality is exact here: the report has to hold the very numbers that its own transform
        // gives, in the order fit minus point, with the row's sign turned back.
        EXPECT_EQ(r.column_error, back->first - points[i].column);
        EXPECT_EQ(r.row_error, -back->second - points[i].row);
        EXPECT_EQ(r.x_error, ahead->first - points[i].x);
        EXPECT_EQ(r.y_error, ahead->second - points[i].y);
        // A switched-off point has its residual checked like the others but stays out of both
        // sums.
        if (!points[i].on) continue;
        pixel_squares += r.column_error * r.column_error + r.row_error * r.row_error;
        map_squares += r.x_error * r.x_error + r.y_error * r.y_error;
    }
    EXPECT_GT(report->rms.pixels, 1e-3);
    EXPECT_NEAR(report->rms.pixels, std::sqrt(pixel_squares / 19.0), 1e-12);
    EXPECT_NEAR(report->rms.map, std::sqrt(map_squares / 19.0), 1e-15);
    // 13 is the 19 points switched on less the 6 that a second-order polynomial needs. The root
    // mean square above divides the same sum by 19, so the standard error is the larger of the
    // two.
    EXPECT_NEAR(report->standard_error.pixels, std::sqrt(pixel_squares / 13.0), 1e-12);
    EXPECT_NEAR(report->standard_error.map, std::sqrt(map_squares / 13.0), 1e-15);
    EXPECT_FALSE(report->leave_one_out);
    EXPECT_FALSE(report->leave_one_out_rms);
    EXPECT_FALSE(report->leave_one_out_message);
}

// Twelve points, ten distinct places in each plane: in the image, 9 and 10
// share a place, and 11 and 12; on the map 1 and 2, and 3 and 4. Leaving out
// any one leaves nine places in one of the planes, too few for a cubic.
std::vector<ControlPoint> twelve_needed_points() {
    std::vector<Point> image;
    std::vector<Point> map;
    // Ten distinct places are just what a cubic's ten terms need, so losing one in either plane
    // leaves the fit open.
    for (int i = 0; i < 10; ++i) {
        image.emplace_back(50.0 + 70.0 * i + 13.0 * std::sin(i * 2.7),
                           40.0 + 50.0 * i + 200.0 * std::sin(i * 1.9));
        map.emplace_back(10.0 + 0.1 * i + 0.3 * std::cos(i * 2.2), 40.0 + 0.4 * std::sin(i * 3.1));
    }
    // The shared places in the two tables must not fall on the same points. Index 8 shares image
    // place 8 with index 9, but it is alone at map place 6; index 0 shares map place 0 but is
    // alone at image place 0. Dropping either one still loses a place.
    const int image_place[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 9};
    const int map_place[12] = {0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<ControlPoint> out;
    for (int i = 0; i < 12; ++i) {
        const Point p = image[image_place[i]];
        const Point q = map[map_place[i]];
        out.push_back({p.first, p.second, q.first, q.second, true});
    }
    return out;
}

TEST(GeorefTransform, LeaveOneOutMessages) {
    const TransformKind affine{TransformKind::Affine};
    const TransformKind spline{TransformKind::Spline};
    std::vector<ControlPoint> three = {{0, 0, 10, 10, true},
                                       {100, 0, 20, 10, true},
                                       {0, 100, 10, 0, true},
                                       {50, 50, 15, 5, false}};
    // Without the third point the other three stand on a line, in both planes.
    std::vector<ControlPoint> third_needed = {{0, 0, 10, 10, true},
                                              {100, 0, 20, 10, true},
                                              {40, 80, 14, 2, true},
                                              {300, 0, 40, 10, true}};
    std::vector<ControlPoint> many_spline;
    // The remainders spread 251 points over the 800 x 600 image without a grid, one more than the
    // spline's leave-one-out limit.
    for (int i = 0; i < 251; ++i) {
        const double column = std::fmod(i * 37.3, 800.0);
        const double row = std::fmod(i * 91.7 + 0.5 * i, 600.0);
        const auto [lon, lat] = image_to_lonlat(column, row);
        many_spline.push_back({column, row, lon, lat, true});
    }
    std::vector<ControlPoint> spline_250 = many_spline;
    // 251 points are still listed but 250 are on, which is allowed: this limit counts the points
    // switched on, unlike the limit of 1000 on a fit.
    spline_250[100].on = false;

    // refitted tells whether records are expected at all. It is false when the counts rule the
    // refits out beforehand, and true when they were tried, even if some of them failed and a
    // message says so.
    struct Case {
        const char* what;
        TransformKind kind;
        std::vector<ControlPoint> points;
        std::optional<std::string> message;
        bool refitted;
    };
    // Messages number the points from 1, so index 2 is "point 3". At most ten are named and the
    // rest are counted: twelve failures read as 1 to 10 "and 2 more".
    const Case cases[] = {
        {"three affine points", affine, three,
         "leaving a point out needs at least 4 points switched on", false},
        {"the third needed", affine, third_needed,
         "the fit can't be made without point 3, so it can't be checked against them", true},
        {"twelve needed", TransformKind{TransformKind::Polynomial3}, twelve_needed_points(),
         "the fit can't be made without point 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 2 more, so it "
         "can't be checked against them",
         true},
        {"251 spline points", spline, many_spline,
         "the spline's leave-one-out error is worked out for up to 250 points switched on", false},
        {"250 spline points", spline, spline_250, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto report = leave_one_out(c.kind, c.points, true);
        ASSERT_TRUE(report) << report.error();
        // The fit and its residuals are there whatever leave-one-out says.
        EXPECT_EQ(report->transform.kind, c.kind);
        EXPECT_EQ(report->residuals.size(), c.points.size());
        EXPECT_TRUE(report->residuals[0].valid);
        EXPECT_EQ(report->leave_one_out_message, c.message);
        // The root mean square is given only when every refit worked; one over the surviving
        // points alone would pass for the whole. The records themselves are still there.
        EXPECT_EQ(report->leave_one_out_rms.has_value(), !c.message);
        ASSERT_EQ(report->leave_one_out.has_value(), c.refitted);
        if (!c.refitted) continue;
        ASSERT_EQ(report->leave_one_out->size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            const LeaveOneOutError& record = (*report->leave_one_out)[i];
            if (!c.points[i].on) {
                EXPECT_FALSE(record.valid) << i;
            }
            // Points that are on may still have an invalid record, as in the case where all twelve
            // are needed, so the errors are read only where the record is valid.
            if (record.valid) {
                EXPECT_TRUE(std::isfinite(record.pixel_error)) << i;
                EXPECT_TRUE(std::isfinite(record.map_error)) << i;
            }
        }
    }
    const auto third = leave_one_out(affine, third_needed, true);
    ASSERT_TRUE(third);
    const std::vector<LeaveOneOutError>& records = *third->leave_one_out;
    // Leaving out any other point keeps the third, which is off the line of the rest, so those
    // three refits succeed and only the third's own fails.
    EXPECT_TRUE(records[0].valid && records[1].valid && records[3].valid);
    EXPECT_FALSE(records[2].valid);
}

}  // namespace
}  // namespace orvella::analysis::georef::transform_test
