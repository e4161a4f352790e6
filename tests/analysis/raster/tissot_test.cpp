// Projection distortion at a point: the edge cases of the finite differences
// (wrapped longitudes, poles, seams, failing projections) and the figures
// themselves against PROJ's own `proj -S` for several projections, ours
// computed through the same projections built by the tree's PROJ layer.
#include "analysis/raster/tissot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "base/words.hpp"
#include "data/crs/proj_adapter.hpp"
#include "geom/web_mercator.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis {
namespace tissot_test {

using geom::Coord;

// The projection from WGS 84 longitude/latitude to `target`, in degrees.
data::proj::Transformer to_map(const std::string& target) {
    const auto from = data::proj::Definition::parse("+proj=longlat +ellps=WGS84");
    const auto to = data::proj::Definition::parse(target);
    EXPECT_TRUE(from && to) << target;
    auto made = data::proj::Transformer::create(*from, *to, data::proj::AngleUnit::Degrees);
    EXPECT_TRUE(made) << target;
    return std::move(*made);
}

LonLatProjection through(const data::proj::Transformer& t) {
    return [&t](double lon, double lat) -> std::optional<std::pair<double, double>> {
        double x = lon;
        double y = lat;
        if (!t.transform(x, y)) return std::nullopt;
        return std::pair{x, y};
    };
}

// Plate carrée in metres on the WGS 84 semi-major axis: defined everywhere.
std::optional<std::pair<double, double>> plate(double lon, double lat) {
    constexpr double kMetres = 6378137.0 * 0.017453292519943295;
    return std::pair{lon * kMetres, lat * kMetres};
}

TEST(TissotIndicatrix, MercatorEquatorIsTrueScaleEverywhere) {
    const auto merc = to_map("+proj=merc +ellps=WGS84");
    for (const double lon : {-179.9, -30.0, 0.0, 45.0, 179.0}) {
        SCOPED_TRACE(lon);
        const auto got = tissot_indicatrix(through(merc), lon, 0.0);
        ASSERT_TRUE(got);
        for (const double scale : {got->h, got->k, got->a, got->b, got->area_scale})
            EXPECT_NEAR(scale, 1.0, 1e-8);
        EXPECT_NEAR(got->max_angular_distortion, 0.0, 1e-4);
        EXPECT_GE(got->max_angular_distortion, 0.0);
    }
    // -180 is on Mercator's seam: the step west lands on the far side.
    EXPECT_FALSE(tissot_indicatrix(through(merc), -180, 0));
}

TEST(TissotIndicatrix, LongitudesAreWrappedBeforeProjecting) {
    std::vector<Coord> asked;
    const LonLatProjection recording = [&asked](double lon, double lat) {
        asked.push_back({lon, lat});
        return plate(lon, lat);
    };
    struct Case {
        double lon;
        double centre;
    };
    for (const Case c : {Case{190, -170}, Case{-180, -180}, Case{180, -180}, Case{540, -180},
                         Case{-190, 170}, Case{359.5, -0.5}}) {
        SCOPED_TRACE(c.lon);
        asked.clear();
        ASSERT_TRUE(tissot_indicatrix(recording, c.lon, 10));
        ASSERT_EQ(asked.size(), 5u);
        const std::array<Coord, 5> want = {Coord{c.centre, 10},
                                           {c.centre + 1e-4, 10},
                                           {c.centre - 1e-4, 10},
                                           {c.centre, 10 + 1e-4},
                                           {c.centre, 10 - 1e-4}};
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_NEAR(asked[i].x, want[i].x, 1e-12) << i;
            EXPECT_NEAR(asked[i].y, want[i].y, 1e-12) << i;
        }
    }
    // 190 and -170 are one point, so one indicatrix.
    const auto robin = to_map("+proj=robin +ellps=WGS84");
    const auto east = tissot_indicatrix(through(robin), 190, 35);
    const auto west = tissot_indicatrix(through(robin), -170, 35);
    ASSERT_TRUE(east && west);
    EXPECT_EQ(east->h, west->h);
    EXPECT_EQ(east->max_angular_distortion, west->max_angular_distortion);
}

TEST(TissotIndicatrix, NoneAtPolesSeamsAndFailingProjections) {
    // A pole: every probe projects, the parallel has no length.
    EXPECT_FALSE(tissot_indicatrix(plate, 0, 90));
    EXPECT_FALSE(tissot_indicatrix(plate, 25, -90));
    EXPECT_TRUE(tissot_indicatrix(plate, 25, 89.99));

    // Robinson's wrap seam at 180: -180 steps west onto +180's side.
    const auto robin = to_map("+proj=robin +ellps=WGS84");
    EXPECT_FALSE(tissot_indicatrix(through(robin), 180, 20));
    EXPECT_FALSE(tissot_indicatrix(through(robin), -180, -40));
    EXPECT_TRUE(tissot_indicatrix(through(robin), 179.9, 20));

    // A hand-made jump between the centre and either neighbour, in x or y.
    const auto jumping = [](double jump_lon, double jump_lat) -> LonLatProjection {
        return [=](double lon, double lat) {
            auto at = plate(lon, lat);
            if (lon > jump_lon) at->first += 1e5;
            if (lat > jump_lat) at->second -= 1e5;
            return at;
        };
    };
    EXPECT_FALSE(tissot_indicatrix(jumping(10.00005, 99), 10, 0));
    EXPECT_FALSE(tissot_indicatrix(jumping(9.99995, 99), 10, 0));
    EXPECT_FALSE(tissot_indicatrix(jumping(999, 0.00005), 10, 0));
    EXPECT_FALSE(tissot_indicatrix(jumping(999, -0.00005), 10, 0));
    EXPECT_TRUE(tissot_indicatrix(jumping(999, 99), 10, 0));

    // Any one of the five probes failing.
    for (int failing = 0; failing < 5; ++failing) {
        SCOPED_TRACE(failing);
        int call = 0;
        const LonLatProjection one_fails =
            [&](double lon, double lat) -> std::optional<std::pair<double, double>> {
            if (call++ == failing) return std::nullopt;
            return plate(lon, lat);
        };
        EXPECT_FALSE(tissot_indicatrix(one_fails, 10, 20));
    }
    // A figure that is not finite.
    const LonLatProjection blowing = [](double lon, double lat) {
        return std::optional(std::pair{lon * 1e308, lat});
    };
    EXPECT_FALSE(tissot_indicatrix(blowing, 10, 20));
}

TEST(TissotIndicatrix, LocallyLinearHalfTheLongerStep) {
    struct Case {
        const char* what;
        Coord p0, p1, p2;
        bool linear;
    };
    const Case cases[] = {
        {"straight", {0, 0}, {1, 0}, {-1, 0}, true},
        {"uneven steps", {0, 0}, {1.5, 0}, {-1, 0}, true},
        {"bend of half the longer step", {0, 0}, {2, 0}, {-1, 0}, true},
        {"bend past half", {0, 0}, {2.1, 0}, {-1, 0}, false},
        {"sideways bend past half", {0, 0}, {1, 0}, {-1, -0.6}, false},
        {"folded back", {0, 0}, {1, 0}, {1, 0}, false},
        {"jump", {0, 0}, {1, 0}, {-100, 0}, false},
        {"all equal", {3, 4}, {3, 4}, {3, 4}, true},
        {"within the rounding allowance", {0, 0}, {0, 0}, {0, 1e-9}, true},
        {"beyond it", {0, 0}, {0, 0}, {0, 3e-9}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_locally_linear(c.p0, c.p1, c.p2), c.linear) << c.what;
}

// proj -S's factors "<h k s omega a b>" of each point, in that order.
std::vector<std::array<double, 6>> proj_factors(const std::string& target,
                                                const std::vector<Coord>& points) {
    tests::TempDir dir;
    std::string input;
    for (const Coord c : points)
        input += tests::exact_text(c.x) + " " + tests::exact_text(c.y) + "\n";
    std::vector<std::string> args = {"-S"};
    for (const std::string_view word : base::text::white_space_words(target))
        args.emplace_back(word);
    args.push_back(dir.put("points.txt", input).string());
    const auto out = tests::run_peer("proj", args);
    EXPECT_TRUE(out) << out.error();
    std::string text = out ? *out : "";
    std::replace(text.begin(), text.end(), '<', ' ');
    std::replace(text.begin(), text.end(), '>', ' ');
    const std::vector<double> numbers = tests::numbers_in(text);
    std::vector<std::array<double, 6>> rows;
    for (std::size_t i = 0; i + 8 <= numbers.size(); i += 8) {
        rows.push_back({numbers[i + 2], numbers[i + 3], numbers[i + 4], numbers[i + 5],
                        numbers[i + 6], numbers[i + 7]});
    }
    return rows;
}

TEST(TissotIndicatrix, FiguresEqualProjsOwnFactors) {
    if (!std::filesystem::exists("/usr/bin/proj"))
        GTEST_SKIP() << "PROJ's proj is missing (Debian package proj-bin)";
    // Projections PROJ computes on the ellipsoid. Those it only has on a
    // sphere (Robinson, Mollweide, plate carrée) it measures against that
    // sphere rather than the WGS 84 ellipsoid the indicatrix measures on.
    const std::vector<std::string> projections = {
        "+proj=webmerc +ellps=WGS84",
        "+proj=merc +ellps=WGS84",
        "+proj=laea +lat_0=52 +lon_0=10 +ellps=WGS84",
        "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +ellps=WGS84",
        "+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=37.5 +lon_0=-96 +ellps=WGS84",
        "+proj=cea +lat_ts=30 +ellps=WGS84",
        "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +ellps=WGS84",
        "+proj=utm +zone=33 +ellps=WGS84",
    };
    const std::vector<Coord> points = {{0, 0},     {30, 60},   {60, 30},   {10, 20},  {-75, 40},
                                       {120, -35}, {15, 52.5}, {-100, 45}, {170, 70}, {-20, -80.5}};
    for (const std::string& target : projections) {
        SCOPED_TRACE(target);
        const auto map = to_map(target);
        const auto want = proj_factors(target, points);
        ASSERT_EQ(want.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            SCOPED_TRACE(i);
            const auto got = tissot_indicatrix(through(map), points[i].x, points[i].y);
            ASSERT_TRUE(got);
            // proj prints six significant digits: h k s omega a b.
            const std::array<double, 6> ours = {
                got->h, got->k, got->area_scale, got->max_angular_distortion, got->a, got->b};
            for (std::size_t f = 0; f < 6; ++f)
                EXPECT_NEAR(ours[f], want[i][f], 1e-4 + 5e-6 * std::fabs(want[i][f])) << f;
        }
    }
}

}  // namespace tissot_test
}  // namespace orvella::analysis
