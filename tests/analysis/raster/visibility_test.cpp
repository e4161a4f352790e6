#include "analysis/raster/visibility.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/peer_rasters.hpp"
#include "analysis/raster/pixels.hpp"
#include "analysis/rasterops/segments.hpp"
#include "data/raster/geotiff.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::rasterops {
namespace visibility_test {

using geom::Coord;

// A north-up grid of `cell` metre cells in UTM zone 33N (EPSG:32633), its
// corner at (500000, 5400000).
data::RasterGrid utm_dem(std::uint32_t width, std::uint32_t height, double cell,
                         std::vector<float> samples, std::optional<double> nodata = std::nullopt) {
    return tests::made_grid("dem", width, height, {std::move(samples)},
                            {500000.0, 5400000.0, cell, -cell}, nodata, data::Crs::epsg(32633));
}

// The longitude/latitude of the centre of cell (col, row).
Coord cell_centre(const data::RasterGrid& grid, double col, double row) {
    const data::GeoTransform& g = grid.georef;
    const auto c = grid.transform.to_lonlat(g.x0 + (col + 0.5) * g.dx, g.y0 + (row + 0.5) * g.dy);
    EXPECT_TRUE(c);
    return c.value_or(Coord{});
}

// The viewshed, worked out cell by cell exactly as written down, with no
// shortcut: what the fast ray walk must reproduce to the bit. Step i of a
// ray moves i cells along its longer axis (the columns on a tie); across it
// the ray lies i m / steps cells out, q whole cells and r / steps of one, and
// the ground there blends the cells q and q + 1 out (the valid one alone
// when the other is not; skipped when neither is).
std::vector<float> viewshed_as_written(const data::RasterGrid& grid, std::int64_t col0,
                                       std::int64_t row0, double height, double radius) {
    const std::vector<float>& z = grid.bands[0].samples;
    const std::int64_t w = grid.width, h = grid.height;
    const auto nodata = grid.nodata_f32();
    const auto valid = [&](float v) { return std::isfinite(v) && !(nodata && v == *nodata); };
    const auto [cx, cy] = grid.cell_size_m();
    const auto kx = static_cast<std::int64_t>(std::ceil(radius / cx));
    const auto ky = static_cast<std::int64_t>(std::ceil(radius / cy));
    const double D = EARTH_CURVATURE_DIVISOR;
    const double e = double{z[col0 + row0 * w]} + height;
    std::vector<float> out(z.size(), ANALYSIS_NODATA);
    for (std::int64_t row = std::max<std::int64_t>(row0 - ky, 0); row <= std::min(row0 + ky, h - 1);
         ++row) {
        for (std::int64_t col = std::max<std::int64_t>(col0 - kx, 0);
             col <= std::min(col0 + kx, w - 1); ++col) {
            const std::int64_t dc = col - col0, dr = row - row0;
            const double d = std::sqrt((cx * dc) * (cx * dc) + (cy * dr) * (cy * dr));
            const float zc = z[col + row * w];
            if (d > radius || !valid(zc)) continue;
            const std::int64_t steps = std::max(std::abs(dc), std::abs(dr));
            if (d == 0 || steps < 2) {
                out[col + row * w] = 1;
                continue;
            }
            const bool along_columns = std::abs(dc) >= std::abs(dr);
            const std::int64_t m = along_columns ? std::abs(dr) : std::abs(dc);
            const std::int64_t sign_c = dc < 0 ? -1 : 1, sign_r = dr < 0 ? -1 : 1;
            const double A = (zc - d * d / D - e) / d;
            float seen = 1;
            for (std::int64_t i = 1; i < steps; ++i) {
                const double s = static_cast<double>(i) / static_cast<double>(steps);
                const std::int64_t q = i * m / steps, r = i * m % steps;
                const std::int64_t c = col0 + sign_c * (along_columns ? i : q);
                const std::int64_t rr = row0 + sign_r * (along_columns ? q : i);
                const float near = z[c + rr * w];
                const bool near_ok = valid(near);
                bool far_ok = false;
                float far = near;
                if (r != 0) {
                    far = along_columns ? z[c + (rr + sign_r) * w] : z[(c + sign_c) + rr * w];
                    far_ok = valid(far);
                }
                double zi = 0;
                if (near_ok && far_ok) {
                    zi = double{near} + (double{far} - double{near}) * (double(r) / double(steps));
                } else if (near_ok) {
                    zi = near;
                } else if (far_ok) {
                    zi = far;
                } else {
                    continue;
                }
                if ((zi - (s * d) * (s * d) / D - e) / (s * d) > A) {
                    seen = 0;
                    break;
                }
            }
            out[col + row * w] = seen;
        }
    }
    return out;
}

// The cells of `values` equal to `v`.
std::size_t visibility_count(const std::vector<float>& values, float v) {
    return static_cast<std::size_t>(std::count(values.begin(), values.end(), v));
}

// ---- Profiles ----

TEST(SampleLine, TakesTwoToTenThousandEvenlySpacedSamples) {
    const data::RasterGrid dem = utm_dem(50, 50, 100.0, std::vector<float>(2500, 7.0f));
    const std::vector<Coord> line = {cell_centre(dem, 3, 3), cell_centre(dem, 30, 10),
                                     cell_centre(dem, 40, 45)};
    const std::vector<double> lengths = segment_lengths(line);
    const double total = lengths[0] + lengths[1];
    struct Case {
        std::size_t asked, taken;
    };
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{7, 7}, Case{20000, 10000}}) {
        const std::vector<ProfileSample> samples = sample_line(dem, 0, line, c.asked);
        ASSERT_EQ(samples.size(), c.taken) << c.asked;
        EXPECT_EQ(samples.front().distance, 0.0);
        EXPECT_EQ(samples.front().lon, line[0].x);
        EXPECT_EQ(samples.front().lat, line[0].y);
        EXPECT_NEAR(samples.back().distance, total, 1e-6);
        EXPECT_NEAR(samples.back().lon, line[2].x, 1e-12);
        EXPECT_NEAR(samples.back().lat, line[2].y, 1e-12);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const ProfileSample& s = samples[k];
            EXPECT_DOUBLE_EQ(s.distance, k * total / (c.taken - 1));
            ASSERT_TRUE(s.value) << k;
            EXPECT_NEAR(*s.value, 7.0, 1e-12);
            // Each point lies on its own segment, as far from the segment's
            // start (in the blend of its ends) as the distance says.
            const std::size_t seg = s.distance <= lengths[0] ? 0 : 1;
            const double from = seg == 0 ? 0.0 : lengths[0];
            const double f = (s.distance - from) / lengths[seg];
            EXPECT_NEAR(s.lon, line[seg].x + f * (line[seg + 1].x - line[seg].x), 1e-9);
            EXPECT_NEAR(s.lat, line[seg].y + f * (line[seg + 1].y - line[seg].y), 1e-9);
        }
    }
}

TEST(SampleLine, ReadsTheBandBilinearlyAndMissesOffTheRaster) {
    std::vector<float> ramp(40 * 40);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 40) * 2.0f;
    const data::RasterGrid dem = utm_dem(40, 40, 100.0, ramp);
    // From the centre of column 5 eastwards past the raster's edge.
    const std::vector<Coord> line = {cell_centre(dem, 5, 20), cell_centre(dem, 60, 20)};
    const std::vector<ProfileSample> samples = sample_line(dem, 0, line, 12);
    ASSERT_EQ(samples.size(), 12u);
    EXPECT_NEAR(*samples.front().value, 10.0, 1e-6);
    EXPECT_FALSE(samples.back().value);
    for (const ProfileSample& s : samples)
        EXPECT_EQ(s.value, sample_bilinear(dem, 0, s.lon, s.lat)) << s.distance;
    EXPECT_FALSE(sample_line(dem, 1, line, 5).front().value);
}

TEST(SampleLine, ALineWithoutLengthGivesOneSampleAndAnEmptyLineNone) {
    const data::RasterGrid dem = utm_dem(10, 10, 100.0, std::vector<float>(100, 3.0f));
    const Coord p = cell_centre(dem, 4, 4);
    for (const std::vector<Coord>& line :
         {std::vector<Coord>{p}, std::vector<Coord>{p, p}, std::vector<Coord>{p, p, p}}) {
        const std::vector<ProfileSample> samples = sample_line(dem, 0, line, 50);
        ASSERT_EQ(samples.size(), 1u) << line.size();
        EXPECT_EQ(samples[0].distance, 0.0);
        EXPECT_EQ(samples[0].lon, p.x);
        EXPECT_EQ(samples[0].lat, p.y);
        EXPECT_EQ(samples[0].value, 3.0);
    }
    EXPECT_TRUE(sample_line(dem, 0, std::vector<Coord>{}, 50).empty());
}

// ---- Line of sight ----

// Flat ground at 100 m with a wall of 150 m across column 20.
data::RasterGrid walled_dem() {
    std::vector<float> z(60 * 20, 100.0f);
    for (std::size_t r = 0; r < 20; ++r) z[20 + r * 60] = 150.0f;
    return utm_dem(60, 20, 10.0, std::move(z));
}

TEST(LineOfSight, TheWallHidesWhatLiesBehindItAndTheTargetHeightRaisesTheLastSample) {
    const data::RasterGrid dem = walled_dem();
    const Coord observer = cell_centre(dem, 5, 10);
    const Coord target = cell_centre(dem, 55, 10);
    const auto low =
        line_of_sight(dem, 0, observer.x, observer.y, target.x, target.y, 2.0, 0.0, 101);
    ASSERT_TRUE(low);
    ASSERT_EQ(low->samples.size(), 101u);
    EXPECT_FALSE(low->target_visible);
    EXPECT_TRUE(low->samples.front().visible);
    EXPECT_EQ(low->samples.front().distance, 0.0);
    bool behind = false;
    for (const SightSample& s : low->samples) {
        ASSERT_TRUE(s.has_value);
        if (s.value > 120.0) behind = true;
        // Before the wall the flat ground is seen; behind it nothing is.
        if (s.distance > 0 && s.value == 100.0) {
            EXPECT_EQ(s.visible, !behind) << s.distance;
        }
    }
    EXPECT_TRUE(behind);

    // A target raised far above the wall is seen; every other sample keeps
    // its flag.
    const auto raised =
        line_of_sight(dem, 0, observer.x, observer.y, target.x, target.y, 2.0, 500.0, 101);
    ASSERT_TRUE(raised);
    EXPECT_TRUE(raised->target_visible);
    EXPECT_TRUE(raised->samples.back().visible);
    EXPECT_EQ(raised->samples.back().value, low->samples.back().value);
    for (std::size_t i = 0; i + 1 < raised->samples.size(); ++i)
        EXPECT_EQ(raised->samples[i].visible, low->samples[i].visible) << i;
}

TEST(LineOfSight, NoValueIsUnseenAndHidesNothingAndAMissingObserverGivesNothing) {
    std::vector<float> z(60 * 20, 100.0f);
    for (std::size_t r = 0; r < 20; ++r) z[20 + r * 60] = -9999.0f;
    const data::RasterGrid dem = utm_dem(60, 20, 10.0, std::move(z), -9999.0);
    const Coord observer = cell_centre(dem, 5, 10);
    const Coord target = cell_centre(dem, 55, 10);
    const auto sight =
        line_of_sight(dem, 0, observer.x, observer.y, target.x, target.y, 2.0, 0.0, 51);
    ASSERT_TRUE(sight);
    EXPECT_TRUE(sight->target_visible);
    std::size_t missing = 0;
    for (const SightSample& s : sight->samples) {
        if (s.has_value) {
            EXPECT_TRUE(s.visible) << s.distance;
        } else {
            ++missing;
            EXPECT_FALSE(s.visible) << s.distance;
        }
    }
    EXPECT_GT(missing, 0u);
    // Beyond the raster the target has no value and is not seen.
    const Coord away = cell_centre(dem, 80, 10);
    const auto off = line_of_sight(dem, 0, observer.x, observer.y, away.x, away.y, 2.0, 0.0, 51);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->target_visible);
    EXPECT_FALSE(off->samples.back().has_value);

    const Coord on_hole = cell_centre(dem, 20, 10);
    EXPECT_FALSE(line_of_sight(dem, 0, on_hole.x, on_hole.y, target.x, target.y, 2.0, 0.0, 51));
    EXPECT_FALSE(line_of_sight(dem, 1, observer.x, observer.y, target.x, target.y, 2.0, 0.0, 51));
    // One point: the observer alone, seen.
    const auto alone =
        line_of_sight(dem, 0, observer.x, observer.y, observer.x, observer.y, 2.0, 9.0, 51);
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->samples.size(), 1u);
    EXPECT_TRUE(alone->target_visible);
}

// ---- Viewshed ----

TEST(Viewshed, RefusesInOrder) {
    std::vector<float> z(30 * 30, 10.0f);
    z[4 + 4 * 30] = -9999.0f;
    const data::RasterGrid dem = utm_dem(30, 30, 1.0, z, -9999.0);
    const Coord inside = cell_centre(dem, 10, 10);
    const Coord hole = cell_centre(dem, 4, 4);
    const Coord outside = cell_centre(dem, -3, 10);
    data::RasterGrid shapeless = dem;
    shapeless.lonlat_bounds = {0.0, std::nan(""), 1.0, std::nan("")};
    shapeless.crs = data::Crs::lonlat();
    shapeless.transform = data::CrsTransform::identity();
    shapeless.georef = {0.0, 1.0, 1.0 / 30, -1.0 / 30};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const data::RasterGrid* grid;
        std::size_t band;
        Coord at;
        double radius;
        const char* error;
    };
    const std::vector<Case> cases = {
        {&dem, 0, outside, 0.0, "the observer is outside the raster"},
        {&dem, 0, {std::nan(""), 0.0}, 5.0, "the observer is outside the raster"},
        {&dem, 0, hole, 0.0, "the observer stands on no-data"},
        {&dem, 1, inside, 5.0, "the observer stands on no-data"},
        {&dem, 0, inside, 0.0, "the raster's cells or the radius have no size"},
        {&dem, 0, inside, -5.0, "the raster's cells or the radius have no size"},
        {&dem, 0, inside, std::nan(""), "the raster's cells or the radius have no size"},
        {&dem, 0, inside, inf, "the raster's cells or the radius have no size"},
        {&shapeless, 0, {0.5, 0.5}, 5.0, "the raster's cells or the radius have no size"},
        {&dem, 0, inside, 200000.0, "the radius covers too many cells; use a smaller radius"},
    };
    for (const Case& c : cases) {
        const auto out = viewshed(*c.grid, c.band, c.at.x, c.at.y, 1.7, c.radius);
        ASSERT_FALSE(out) << c.error;
        EXPECT_EQ(out.error(), c.error);
    }
}

TEST(Viewshed, TheWorkLimitIsCountedOnTheWindowClippedToTheRaster) {
    // A strip of n x 1 cells of 1 m, seen from its first cell: the window
    // holds n cells and the longest ray n - 1 steps, n ((n - 1) / 2 + 1)
    // visits: 400,000,000 allows n = 28,284. Only the observer's cell holds an
    // elevation, so that the window is counted in full but hardly walked.
    const auto cost = [](std::uint64_t n) { return n * ((n - 1) / 2 + 1); };
    ASSERT_LE(cost(28284), 400000000u);
    ASSERT_GT(cost(28285), 400000000u);
    const auto strip = [](std::uint32_t n) {
        std::vector<float> z(n, -9999.0f);
        z[0] = 5.0f;
        z[1] = 6.0f;
        return utm_dem(n, 1, 1.0, std::move(z), -9999.0);
    };
    const std::string too_many = "the radius covers too many cells; use a smaller radius";
    struct Case {
        std::uint32_t n;
        double radius;
        bool runs;
    };
    // A radius far beyond the strip's ends: the window is the strip. Cut
    // back to 28,283 m, it ends at the cell 28,283 and holds 28,284 cells.
    for (const Case c : {Case{28284, 90000.0, true}, Case{28285, 90000.0, false},
                         Case{28285, 28283.0, true}, Case{28285, 28284.0, false}}) {
        const data::RasterGrid dem = strip(c.n);
        const Coord at = cell_centre(dem, 0, 0);
        const auto out = viewshed(dem, 0, at.x, at.y, 1.7, c.radius);
        if (!c.runs) {
            ASSERT_FALSE(out) << c.n << " " << c.radius;
            EXPECT_EQ(out.error(), too_many);
            continue;
        }
        ASSERT_TRUE(out) << c.n << " " << c.radius << ": " << out.error();
        EXPECT_EQ((*out)[0], 1.0f);
        EXPECT_EQ((*out)[1], 1.0f);
        EXPECT_EQ(visibility_count(*out, ANALYSIS_NODATA), c.n - 2u);
    }
    // However small the raster, a reach beyond 100,000 cells is refused: a
    // radius of 200,000 m on 1 m cells.
    const data::RasterGrid small = strip(10);
    const Coord at = cell_centre(small, 0, 0);
    for (const double radius : {100000.0, 100000.5, 200000.0}) {
        const auto out = viewshed(small, 0, at.x, at.y, 1.7, radius);
        EXPECT_EQ(out.has_value(), radius == 100000.0) << radius;
        if (!out) {
            EXPECT_EQ(out.error(), too_many) << radius;
        }
    }
}

TEST(Viewshed, OnFlatGroundAtHeightZeroOnlyTheObserversBlockIsSeen) {
    // Twice an earth radius of 4/3 x 6,371,000 m.
    EXPECT_EQ(EARTH_CURVATURE_DIVISOR, 16989333.333333332);
    const data::RasterGrid dem = utm_dem(41, 31, 10.0, std::vector<float>(41 * 31, 250.0f));
    const std::int64_t col0 = 17, row0 = 12;
    const Coord at = cell_centre(dem, col0, row0);
    const double radius = 150.0;
    const auto out = viewshed(dem, 0, at.x, at.y, 0.0, radius, {1});
    ASSERT_TRUE(out) << out.error();
    for (std::int64_t row = 0; row < 31; ++row) {
        for (std::int64_t col = 0; col < 41; ++col) {
            const double d = 10.0 * std::hypot(col - col0, row - row0);
            const bool block = std::abs(col - col0) <= 1 && std::abs(row - row0) <= 1;
            const float want = d > radius ? ANALYSIS_NODATA : block ? 1.0f : 0.0f;
            EXPECT_EQ((*out)[col + row * 41], want) << col << ", " << row;
        }
    }
}

TEST(Viewshed, AWallHidesWhatLiesBehindItAndNoDataHidesNothing) {
    struct Case {
        float wall;
        std::optional<double> nodata;
        bool hides;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case c : {Case{150.0f, std::nullopt, true}, Case{-9999.0f, -9999.0, false},
                         Case{nan, std::nullopt, false}}) {
        std::vector<float> z(60 * 20, 100.0f);
        for (std::size_t r = 0; r < 20; ++r) z[20 + r * 60] = c.wall;
        const data::RasterGrid dem = utm_dem(60, 20, 10.0, std::move(z), c.nodata);
        const Coord at = cell_centre(dem, 18, 10);
        const auto out = viewshed(dem, 0, at.x, at.y, 2.0, 1000.0);
        ASSERT_TRUE(out) << out.error();
        for (std::int64_t row = 0; row < 20; ++row) {
            for (std::int64_t col = 0; col < 60; ++col) {
                const float got = (*out)[col + row * 60];
                if (col == 20) {
                    // The wall's own cells further along it hide behind its
                    // nearer ones.
                    if (!c.hides) {
                        EXPECT_EQ(got, ANALYSIS_NODATA) << row;
                    } else if (std::abs(row - 10) <= 3) {
                        EXPECT_EQ(got, 1.0f) << row;
                    }
                } else if (col < 20 || !c.hides) {
                    EXPECT_EQ(got, 1.0f) << col << ", " << row;
                } else if (col <= 23 && std::abs(row - 10) <= 2) {
                    EXPECT_EQ(got, 0.0f) << col << ", " << row;
                }
            }
        }
        // The cells beside the observer are seen whatever stands there.
        EXPECT_EQ((*out)[19 + 10 * 60], 1.0f);
    }
}

// The distance in metres between the centres of two cells (dc, dr) cells
// apart on a UTM grid.
double cell_distance(const data::RasterGrid& grid, std::int64_t dc, std::int64_t dr) {
    return std::hypot(dc * grid.georef.dx, dr * grid.georef.dy);
}

TEST(Viewshed, OnATiltedPlaneEverythingIsSeenUpToTheHorizon) {
    // Along any straight line a plane rises (or falls) evenly, so that the
    // sight angle to it at distance t is its slope along the line less
    // 1.7 / t and t / D: growing up to t = sqrt(1.7 D), 5.37 km, falling
    // beyond. Everything nearer is seen, whichever way the plane tilts;
    // farther off the ground sinks behind the horizon.
    const std::int64_t n = 481, c0 = 240;
    struct Plane {
        float along_cols, along_rows;
    };
    for (const Plane p : {Plane{0.3f, 0.2f}, Plane{-2.5f, 1.5f}, Plane{0.0f, -4.0f}}) {
        std::vector<float> z(n * n);
        for (std::int64_t r = 0; r < n; ++r)
            for (std::int64_t c = 0; c < n; ++c)
                z[c + r * n] = 1000.0f + p.along_cols * c + p.along_rows * r;
        const data::RasterGrid dem = utm_dem(n, n, 30.0, z);
        const Coord at = cell_centre(dem, c0, c0);
        const auto out = viewshed(dem, 0, at.x, at.y, 1.7, 7000.0, {4});
        ASSERT_TRUE(out) << out.error();
        std::size_t near = 0, far = 0;
        for (std::int64_t r = 0; r < n; ++r) {
            for (std::int64_t c = 0; c < n; ++c) {
                const double d = cell_distance(dem, c - c0, r - c0);
                const float got = (*out)[c + r * n];
                if (d <= 5100.0) {
                    ++near;
                    ASSERT_EQ(got, 1.0f)
                        << p.along_cols << " " << p.along_rows << ": " << c << ", " << r;
                } else if (d >= 5700.0 && d <= 7000.0) {
                    ++far;
                    ASSERT_EQ(got, 0.0f)
                        << p.along_cols << " " << p.along_rows << ": " << c << ", " << r;
                }
            }
        }
        EXPECT_GT(near, 90000u);
        EXPECT_GT(far, 30000u);
    }
}

TEST(Viewshed, InABowlAroundTheObserverEveryCellIsSeen) {
    // Ground rising away from the observer faster than the earth bends
    // (a t^2 with a above 1 / D): every angle grows along every ray.
    const std::int64_t n = 401, c0 = 200;
    std::vector<float> z(n * n);
    for (std::int64_t r = 0; r < n; ++r) {
        for (std::int64_t c = 0; c < n; ++c) {
            const double t = std::hypot(30.0 * (c - c0), 30.0 * (r - c0));
            z[c + r * n] = static_cast<float>(50.0 + 1e-4 * t * t);
        }
    }
    const data::RasterGrid dem = utm_dem(n, n, 30.0, z);
    const Coord at = cell_centre(dem, c0, c0);
    const auto out = viewshed(dem, 0, at.x, at.y, 1.7, 6000.0);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(visibility_count(*out, 0.0f), 0u);
    EXPECT_GT(visibility_count(*out, 1.0f), 3u * 6000 * 6000 / 900);
}

TEST(Viewshed, TiltingTheGroundChangesAlmostNothing) {
    // A plane added to the ground adds its slope along a ray to every angle
    // on that ray alike, the target's too: what is seen stays seen, but for
    // ties the rounding of the heights may break either way.
    const std::int64_t w = 241, h = 221, c0 = 100, r0 = 120;
    std::vector<float> rough(w * h), tilted(w * h);
    for (std::int64_t r = 0; r < h; ++r) {
        for (std::int64_t c = 0; c < w; ++c) {
            const double across = (c - r + 10.0) / 9.0;
            const double ground = 300.0 + 40.0 * std::sin(c / 17.0) * std::cos(r / 23.0) +
                                  70.0 * std::exp(-across * across);
            rough[c + r * w] = static_cast<float>(ground);
            tilted[c + r * w] = static_cast<float>(ground + 2.5 * c - 1.5 * r);
        }
    }
    const data::RasterGrid a = utm_dem(w, h, 30.0, rough);
    const data::RasterGrid b = utm_dem(w, h, 30.0, tilted);
    const Coord at = cell_centre(a, c0, r0);
    const auto seen = viewshed(a, 0, at.x, at.y, 1.7, 3300.0);
    const auto seen_tilted = viewshed(b, 0, at.x, at.y, 1.7, 3300.0);
    ASSERT_TRUE(seen) << seen.error();
    ASSERT_TRUE(seen_tilted) << seen_tilted.error();
    EXPECT_GT(visibility_count(*seen, 0.0f), 5000u);
    EXPECT_GT(visibility_count(*seen, 1.0f), 5000u);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < seen->size(); ++i) differ += (*seen)[i] != (*seen_tilted)[i];
    EXPECT_LE(differ, 10u);
}

// Rough ground, with and without holes: every cell as the plain cell by
// cell working gives it, on any thread count.
TEST(Viewshed, EqualsTheCellByCellWorkingOnEveryThreadCount) {
    std::mt19937 random(59);
    std::uniform_real_distribution<float> bump(0.0f, 40.0f);
    const std::uint32_t w = 97, h = 83;
    // Holes below every sight line, and holes above them (a no-data value of
    // a million metres), which the walk must pass over all the same.
    for (const std::optional<float> hole :
         {std::optional<float>(), std::optional<float>(-1.0f), std::optional<float>(1.0e6f)}) {
        const bool holes = hole.has_value();
        std::vector<float> z(w * h);
        for (std::uint32_t r = 0; r < h; ++r) {
            for (std::uint32_t c = 0; c < w; ++c) {
                z[c + r * w] = 300.0f + 60.0f * std::sin(c / 11.0f) * std::cos(r / 13.0f) +
                               0.05f * bump(random);
                // A flat stretch, where the ray cells lie close under the
                // target's angle.
                if (c >= 50 && c < 70 && r >= 30 && r < 60) z[c + r * w] = 300.0f;
                if (holes && (c * 7 + r * 3) % 29 == 0) z[c + r * w] = *hole;
            }
        }
        const data::RasterGrid dem =
            utm_dem(w, h, 25.0, z, holes ? std::optional<double>(*hole) : std::nullopt);
        for (const auto& [col0, row0, radius] :
             {std::tuple{17, 41, 900.0}, std::tuple{2, 80, 3000.0}, std::tuple{60, 45, 1500.0}}) {
            ASSERT_GE(dem.bands[0].samples[col0 + row0 * w], 0.0f);
            ASSERT_LT(dem.bands[0].samples[col0 + row0 * w], 1.0e5f);
            const Coord at = cell_centre(dem, col0, row0);
            const std::vector<float> want = viewshed_as_written(dem, col0, row0, 1.7, radius);
            const auto one = viewshed(dem, 0, at.x, at.y, 1.7, radius, {1});
            const auto many = viewshed(dem, 0, at.x, at.y, 1.7, radius, {8});
            ASSERT_TRUE(one) << one.error();
            ASSERT_TRUE(many) << many.error();
            EXPECT_GT(visibility_count(want, 0.0f), 100u);
            EXPECT_GT(visibility_count(want, 1.0f), 100u);
            EXPECT_EQ(std::memcmp(one->data(), want.data(), want.size() * sizeof(float)), 0)
                << col0 << ", " << row0;
            EXPECT_EQ(std::memcmp(many->data(), want.data(), want.size() * sizeof(float)), 0)
                << col0 << ", " << row0;
        }
    }
}

TEST(Viewshed, MeasuresLongitudeLatitudeCellsInMetres) {
    // 0.001 degree cells at 60 degrees north: about 55.7 m by 110.6 m.
    data::GridParts parts;
    parts.name = "dem";
    parts.width = 61;
    parts.height = 41;
    std::vector<float> z(61 * 41);
    for (std::size_t i = 0; i < z.size(); ++i)
        z[i] = 50.0f + 20.0f * std::sin(static_cast<float>(i % 61) / 5.0f) +
               15.0f * std::cos(static_cast<float>(i / 61) / 4.0f);
    parts.bands = {z};
    parts.georef = {10.0, 60.02, 0.001, -0.001};
    auto dem = data::RasterGrid::make(std::move(parts));
    ASSERT_TRUE(dem) << dem.error();
    const auto [cx, cy] = dem->cell_size_m();
    EXPECT_NEAR(cx, 55.66, 0.05);
    EXPECT_NEAR(cy, 110.574, 1e-9);
    const Coord at = cell_centre(*dem, 30, 20);
    const auto out = viewshed(*dem, 0, at.x, at.y, 1.7, 1500.0);
    ASSERT_TRUE(out) << out.error();
    const std::vector<float> want = viewshed_as_written(*dem, 30, 20, 1.7, 1500.0);
    EXPECT_EQ(std::memcmp(out->data(), want.data(), want.size() * sizeof(float)), 0);
    // The window reaches further across the columns than down the rows.
    EXPECT_NE((*out)[(30 + 26) + 20 * 61], ANALYSIS_NODATA);
    EXPECT_EQ((*out)[30 + (20 + 14) * 61], ANALYSIS_NODATA);
}

// ---- Against gdal_viewshed ----

// A DEM written as a GeoTIFF by gdal_translate (EPSG:32633) and read back.
struct ViewshedPeerDem {
    tests::TempDir dir;
    std::string tif;
    data::RasterGrid grid;
};

std::unique_ptr<ViewshedPeerDem> peer_dem(std::uint32_t w, std::uint32_t h, double cell,
                                          const std::vector<float>& z, std::string& why) {
    auto dem = std::make_unique<ViewshedPeerDem>();
    dem->tif = dem->dir.at("dem.tif");
    auto grid = tests::peer_grid(dem->dir, "dem", w, h, z, "EPSG:32633",
                                 {500000, 5400000, 500000 + w * cell, 5400000 - h * cell}, {}, why);
    if (!grid) return nullptr;
    dem->grid = std::move(*grid);
    return dem;
}

// gdal_viewshed's answer on our grid's cells: 1 seen, 0 hidden, 7 beyond its
// reach; none (with `why`) when it fails.
std::optional<std::vector<float>> gdal_viewshed_cells(const ViewshedPeerDem& dem, std::int64_t col0,
                                                      std::int64_t row0, double height,
                                                      double radius, std::string& why) {
    const data::GeoTransform& g = dem.grid.georef;
    const std::string out = dem.dir.at("seen.tif");
    auto ran =
        tests::run_peer("gdal_viewshed", {"-q", "-cc", "0.75", "-oz", tests::exact_text(height),
                                          "-md", tests::exact_text(radius), "-ox",
                                          tests::exact_text(g.x0 + (col0 + 0.5) * g.dx), "-oy",
                                          tests::exact_text(g.y0 + (row0 + 0.5) * g.dy), "-vv", "1",
                                          "-iv", "0", "-ov", "7", dem.tif, out});
    if (!ran) {
        why = ran.error();
        return std::nullopt;
    }
    auto seen = data::geotiff::read_file(out, "seen");
    if (!seen) {
        why = seen.error();
        return std::nullopt;
    }
    // Its output covers the window around the observer only.
    const std::int64_t w = dem.grid.width, h = dem.grid.height;
    const auto dc = std::llround((seen->georef.x0 - g.x0) / g.dx);
    const auto dr = std::llround((seen->georef.y0 - g.y0) / g.dy);
    std::vector<float> cells(w * h, 7.0f);
    for (std::int64_t r = 0; r < seen->height; ++r) {
        for (std::int64_t c = 0; c < seen->width; ++c) {
            if (c + dc >= 0 && c + dc < w && r + dr >= 0 && r + dr < h)
                cells[(c + dc) + (r + dr) * w] = seen->bands[0].samples[c + r * seen->width];
        }
    }
    return cells;
}

// The share of our cells within the radius (not no-data) where gdal_viewshed
// says the same.
double viewshed_agreement(const std::vector<float>& ours, const std::vector<float>& gdal) {
    std::size_t within = 0, same = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == ANALYSIS_NODATA) continue;
        ++within;
        if (ours[i] == gdal[i]) ++same;
    }
    return within == 0 ? 0.0 : static_cast<double>(same) / static_cast<double>(within);
}

// Ours and gdal_viewshed's viewshed of an observer 1.7 m above cell (col0,
// row0) of a DEM written by gdal_translate; none (with `why`) when either
// fails.
struct ViewshedPair {
    std::vector<float> ours;
    std::vector<float> gdal;
};
std::optional<ViewshedPair> both_viewsheds(std::uint32_t w, std::uint32_t h, double cell,
                                           const std::vector<float>& z, std::int64_t col0,
                                           std::int64_t row0, double radius, std::string& why) {
    const auto dem = peer_dem(w, h, cell, z, why);
    if (!dem) return std::nullopt;
    const Coord at = cell_centre(dem->grid, col0, row0);
    auto ours = viewshed(dem->grid, 0, at.x, at.y, 1.7, radius);
    if (!ours) {
        why = ours.error();
        return std::nullopt;
    }
    auto gdal = gdal_viewshed_cells(*dem, col0, row0, 1.7, radius, why);
    if (!gdal) return std::nullopt;
    return ViewshedPair{std::move(*ours), std::move(*gdal)};
}

TEST(ViewshedPeer, OnFlatGroundTheHorizonFallsWhereGdalViewshedPutsIt) {
    if (!tests::gdal_program("gdal_viewshed")) GTEST_SKIP() << "gdal_viewshed is not installed";
    const std::uint32_t n = 301;
    std::string why;
    const auto seen =
        both_viewsheds(n, n, 40.0, std::vector<float>(n * n, 120.0f), 150, 150, 7000.0, why);
    ASSERT_TRUE(seen) << why;
    // The farthest cell each sees: the horizon of an eye 1.7 m up on an
    // earth of 4/3 its radius lies about 5.37 km away.
    double ours_far = 0, gdal_far = 0;
    for (std::int64_t r = 0; r < n; ++r) {
        for (std::int64_t c = 0; c < n; ++c) {
            const double d = 40.0 * std::hypot(c - 150, r - 150);
            if (seen->ours[c + r * n] == 1.0f) ours_far = std::max(ours_far, d);
            if (seen->gdal[c + r * n] == 1.0f) gdal_far = std::max(gdal_far, d);
        }
    }
    EXPECT_NEAR(ours_far, 5374.0, 40.0);
    EXPECT_NEAR(ours_far, gdal_far, 2 * 40.0);
    EXPECT_GE(viewshed_agreement(seen->ours, seen->gdal), 0.99);
}

TEST(ViewshedPeer, OnARidgeAgreesWithGdalViewshedOnNineteenCellsInTwenty) {
    if (!tests::gdal_program("gdal_viewshed")) GTEST_SKIP() << "gdal_viewshed is not installed";
    const std::uint32_t w = 301, h = 261;
    std::vector<float> z(w * h);
    for (std::uint32_t r = 0; r < h; ++r) {
        for (std::uint32_t c = 0; c < w; ++c) {
            const double x = (c - 150.0) * 30.0, y = r * 30.0;
            // Ridges running north to south 3 km apart, the observer's in
            // the middle, their crests rising and falling gently.
            z[c + r * w] =
                static_cast<float>(400.0 + 150.0 * std::cos(2.0 * std::numbers::pi * x / 3000.0) +
                                   30.0 * std::sin(y / 700.0));
        }
    }
    std::string why;
    const auto seen = both_viewsheds(w, h, 30.0, z, 150, 130, 3900.0, why);
    ASSERT_TRUE(seen) << why;
    EXPECT_GT(visibility_count(seen->ours, 0.0f), 2000u);
    EXPECT_GT(visibility_count(seen->ours, 1.0f), 2000u);
    EXPECT_GE(viewshed_agreement(seen->ours, seen->gdal), 0.95);
}

TEST(ViewshedPeer, OnSlopesAndWavesAgreesWithGdalViewshedOnNinetySevenCellsInAHundred) {
    if (!tests::gdal_program("gdal_viewshed")) GTEST_SKIP() << "gdal_viewshed is not installed";
    // Ground tilted across most lines of view, waved, with a ridge running
    // from north-west to south-east: where the ray passes between two
    // cells the ground's height there matters.
    const std::uint32_t w = 361, h = 341;
    std::vector<float> z(w * h);
    for (std::uint32_t r = 0; r < h; ++r) {
        for (std::uint32_t c = 0; c < w; ++c) {
            const double x = c, y = r;
            const double across = (x - y - 40.0) / 12.0;
            z[c + r * w] = static_cast<float>(200.0 + 0.3 * x + 0.2 * y +
                                              40.0 * std::sin(x / 23.0) * std::cos(y / 31.0) +
                                              90.0 * std::exp(-across * across));
        }
    }
    struct Observer {
        std::int64_t col, row;
        double radius;
    };
    std::string why;
    for (const Observer o :
         {Observer{180, 170, 5000.0}, Observer{60, 250, 4500.0}, Observer{300, 60, 5200.0}}) {
        const auto seen = both_viewsheds(w, h, 30.0, z, o.col, o.row, o.radius, why);
        ASSERT_TRUE(seen) << why;
        EXPECT_GT(visibility_count(seen->ours, 0.0f), 2000u) << o.col << ", " << o.row;
        EXPECT_GT(visibility_count(seen->ours, 1.0f), 2000u) << o.col << ", " << o.row;
        EXPECT_GE(viewshed_agreement(seen->ours, seen->gdal), 0.97) << o.col << ", " << o.row;
    }
}

}  // namespace visibility_test
}  // namespace orvella::analysis::rasterops
