/*
 * Feeds short hand-made lists to the map model's filters and converters and compares what comes
 * back, from tile layer texts and EXIF bytes to class breaks, legend rows and projection
 * overrides. Some of the functions edit the vector they are given, so the test passes a mutable
 * list and then looks at what is left; others return a new list or an empty result when they
 * refuse the input. The inputs sit on the edges of the rules: a length at its limit and one past
 * it, duplicates, non-finite numbers, and positions past the end. No fixture or variable is shared
 * between tests, so each one builds its own input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "map/model_filters.hpp"
#include "testing.hpp"

namespace {

using namespace orvella;
using Strings = std::vector<std::string>;
using TimeUrls = std::vector<std::pair<double, std::string>>;

using orvella::tests::kInf;
using orvella::tests::kNaN;
// The kept positions equal k * n / keep rounded up: for 10 and 3 that is 0, 3.33 to 4 and 6.67 to
// 7. Rounding down would give 0, 3, 6 and fail the first row. Asking for as many as there are, or
// more, leaves the list whole.
TEST(ListFilters, KeepEvenly) {
    struct Case {
        std::size_t n, keep;
        std::vector<std::uint64_t> kept;
    };
    const Case cases[] = {
        {10, 3, {0, 4, 7}}, {5, 1, {0}},       {4, 2, {0, 2}},
        {3, 0, {}},         {3, 3, {0, 1, 2}}, {3, 7, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        std::vector<data::Feature> fs(c.n);
        // The id records the starting position, so the survivors show which places were kept and
        // in what order.
        for (std::size_t i = 0; i < c.n; ++i) fs[i].id = i;
        map::features::keep_evenly(fs, c.keep);
        std::vector<std::uint64_t> got;
        for (const auto& f : fs) got.push_back(f.id);
        EXPECT_EQ(got, c.kept) << c.n << " keep " << c.keep;
    }
}

TEST(ListFilters, FinitePoints) {
    // One bad coordinate is enough to drop a point, whether it is x or y, and the rest keep their
    // order.
    const std::vector<geom::Coord> pts = {{0, 0}, {kNaN, 1}, {1, kInf}, {2, 2}, {-kInf, 0}};
    EXPECT_EQ(map::geometry::finite_points(pts), (std::vector<geom::Coord>{{0, 0}, {2, 2}}));
}

TEST(ListFilters, TileLayerTexts) {
    // Blank names, names with control characters and a name of 201 characters go, while 200 still
    // passes. The bytes C2 85 are the UTF-8 form of the control character U+0085, so a check of
    // ASCII controls alone would let it through. " roads " must come back with its spaces:
    // blankness is tested without trimming the stored name.
    Strings names = {" roads ",   "   ",        std::string(201, 'a'), std::string(200, 'b'),
                     "with\ttab", "c1\xc2\x85", "caf\xc3\xa9"};
    map::tile_layer::keep_layer_names(names);
    EXPECT_EQ(names, (Strings{" roads ", std::string(200, 'b'), "caf\xc3\xa9"}));

    // Letters, digits and hyphens pass, up to 32 characters. A dot, an underscore or an empty text
    // drops the entry.
    Strings subs = {"a", "tile-1", std::string(32, 'x'), std::string(33, 'x'), "", "a.b", "a_b"};
    map::tile_layer::keep_subdomains(subs);
    EXPECT_EQ(subs, (Strings{"a", "tile-1", std::string(32, 'x')}));

    // An entry needs a finite time and an http or https address, with the scheme matched in either
    // case. The last address is 8 + 4090 = 4098 characters and is dropped for its length.
    TimeUrls urls = {{1, "https://a"},   {kInf, "https://b"},
                     {2, "ftp://c"},     {3, "HTTP://d"},
                     {kNaN, "http://e"}, {4, "https://" + std::string(4090, 'f')}};
    map::tile_layer::keep_time_urls(urls);
    EXPECT_EQ(urls, (TimeUrls{{1, "https://a"}, {3, "HTTP://d"}}));

    // The first address given for a time wins, so the order of the input decides which one is
    // kept.
    TimeUrls times = {{1, "first"}, {1, "second"}, {2, "third"}, {2, "fourth"}, {3, "fifth"}};
    map::tile_layer::dedup_times(times);
    EXPECT_EQ(times, (TimeUrls{{1, "first"}, {2, "third"}, {3, "fifth"}}));
}

TEST(ListFilters, SourceTexts) {
    // The key is matched in lower case as written, so LAYERID=4 stays.
    Strings parts = {"a.gpkg", "layername=roads", "layerid=3", "LAYERID=4"};
    map::qgis::drop_layerid_parts(parts);
    EXPECT_EQ(parts, (Strings{"a.gpkg", "layername=roads", "LAYERID=4"}));

    // The band value is the largest unsigned 64-bit number; going through a double or a signed
    // type would change its digits. The skipped key is compared exactly, so "Time" is still
    // written.
    const std::vector<std::pair<std::string, std::uint64_t>> pairs = {
        {"time", 3}, {"band", 18446744073709551615ull}, {"Time", 1}};
    // Starts with an entry to show that the pairs are appended and the list is not cleared.
    Strings out = {"keep"};
    map::raster_source::query_pairs(pairs, "time", out);
    EXPECT_EQ(out, (Strings{"keep", "band=18446744073709551615", "Time=1"}));
}

TEST(ListFilters, NumbersFromTexts) {
    const Strings good = {" 1.5", "2 ", "-3e2", "INF", "nan", ".5"};
    const auto r = map::numbers_from_texts(good);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 6u);
    EXPECT_EQ((*r)[0], 1.5);
    EXPECT_EQ((*r)[1], 2.0);
    EXPECT_EQ((*r)[2], -300.0);
    EXPECT_EQ((*r)[3], kInf);
    EXPECT_TRUE(std::isnan((*r)[4]));
    EXPECT_EQ((*r)[5], 0.5);
    // One bad text refuses the whole list, even between good ones. Empty texts, decimal commas and
    // hexadecimal are refused.
    for (const Strings& bad :
         {Strings{"1", "x", "3"}, Strings{""}, Strings{"1,5"}, Strings{"0x10"}}) {
        EXPECT_FALSE(map::numbers_from_texts(bad).has_value()) << bad.front();
    }
}

TEST(ListFilters, ExifAscii) {
    // The bytes from 10 to 14 hold "Canon" and those from 15 to 19 are zero; the rest is 'z', so a
    // read that strays outside its range shows up in the result.
    std::vector<std::uint8_t> buf(400, 'z');
    const std::string canon = "Canon";
    std::copy(canon.begin(), canon.end(), buf.begin() + 10);
    std::fill(buf.begin() + 15, buf.begin() + 20, 0);
    using E = map::photos::ExifEntry;
    // The entry is type, byte count, offset. Ten bytes from 10 take in the five zeros, which must
    // not end up in the text.
    EXPECT_EQ(map::photos::exif_ascii(buf, E{2, 10, 10}), "Canon");
    EXPECT_EQ(map::photos::exif_ascii(buf, E{3, 10, 10}), std::nullopt);        // not ASCII
    // Offset 100 plus 300 bytes ends exactly at 400, the buffer's size, so the range is valid and
    // just the length limit cuts it.
    EXPECT_EQ(map::photos::exif_ascii(buf, E{2, 300, 100})->size(), 256u);      // at most 256 bytes
    EXPECT_EQ(map::photos::exif_ascii(buf, E{2, 10, 395}), std::nullopt);       // past the end
    // The offset is 2^64 - 3, so adding 5 wraps round to 2. A bounds check on the plain sum would
    // accept it and read far outside the buffer.
    EXPECT_EQ(map::photos::exif_ascii(buf, E{2, 5, ~0ull - 2}), std::nullopt);  // offset overflow
    EXPECT_EQ(map::photos::exif_ascii(buf, E{2, 5, 15}), std::nullopt);         // empty text
    std::vector<std::uint8_t> odd = {' ', 'A', 0xFF, 'B', ' '};
    // The outer spaces are trimmed and the byte FF becomes U+FFFD. The expected literal is split
    // because the B would otherwise be read as another digit of the hex escape.
    EXPECT_EQ(map::photos::exif_ascii(odd, E{2, 5, 0}),
              "A\xEF\xBF\xBD"
              "B");  // invalid UTF-8 replaced
}

TEST(ClassBreaks, SamplingAndBreaks) {
    std::vector<double> sorted(2000);
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = static_cast<double>(i);
    const auto s = map::symbology::sample_evenly(sorted, 0, 1000);
    ASSERT_EQ(s.size(), 1000u);
    // Sample i comes from position i * 2000 / 1000, which is 2i, and the values equal their
    // positions.
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], 2.0 * i);
    // Fewer values than samples: positions repeat, none past the end.
    const std::vector<double> few = {1, 2, 3};
    // With three values, sample 999 falls on 999 * 3 / 1000 = 2.997, rounded down to position 2,
    // the last one.
    const auto f = map::symbology::sample_evenly(few, 0, 1000);
    EXPECT_EQ(f.size(), 1000u);
    EXPECT_EQ(f.back(), 3.0);
    EXPECT_TRUE(map::symbology::sample_evenly(few, 1000, 2000).empty());

    const std::vector<double> mixed = {1, kInf, kNaN, -2};
    // The order of the input is kept; the result is not sorted.
    EXPECT_EQ(map::symbology::finite_values(mixed), (std::vector<double>{1, -2}));

    // The last two arguments are the first and last break wanted, counted from 1. The width is (10
    // - 0) / 4 = 2.5, so break 2 is 5; a first break after the last gives an empty list.
    EXPECT_EQ(map::symbology::equal_interval_breaks(0, 10, 4, 1, 4),
              (std::vector<double>{2.5, 5, 7.5, 10}));
    EXPECT_TRUE(map::symbology::equal_interval_breaks(0, 10, 4, 3, 2).empty());
}

TEST(LegendRows, UniqueRows) {
    using C = map::Renderer::UniqueClass;
    map::Symbol s0, s1, s2;
    s0.size = 1;
    s1.size = 2;
    s2.size = 3;
    const std::vector<C> classes = {C{"a", s0}, C{"b", s1}, C{"c", s2}};
    const std::map<std::string, std::string> labels = {{"a", "Alpha"}, {"c", ""}};

    // Position 7 is past the three classes and is skipped, and the rows follow the order of the
    // list, so "c" comes before "a".
    const auto rows = map::symbology::unique_rows_in_order(classes, labels, {2, 7, 0});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "");  // mapped to an empty text
    EXPECT_EQ(rows[0].symbol.size, 3.0f);
    EXPECT_EQ(rows[1].label, "Alpha");
    EXPECT_FALSE(rows[0].is_other);

    const std::vector<std::uint8_t> flags = {1, 1, 0};
    // Class "c" has flag 0 and drops out. The final 1 also leaves out "a"; with 0 both flagged
    // classes are returned.
    const auto present = map::symbology::rows_of_present_classes(classes, labels, flags, 1);
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].label, "b");  // no label: the value itself
    EXPECT_EQ(present[0].symbol.size, 2.0f);
    EXPECT_EQ(map::symbology::rows_of_present_classes(classes, labels, flags, 0).size(), 2u);
}

TEST(RasterMaskTest, ShowsTable) {
    // The mask itself lives with the raster style; this pins the rules the
    // colour keys rely on.
    struct Case {
        const char* what;
        std::vector<double> values;
        std::optional<double> min, max;
        bool inside;
        double v;
        bool hidden;
    };
    // Values, bounds and the tested number are compared as 32-bit floats. The double just below
    // 0.1 rounds to the same float as 0.1 and so meets the bound, and 1e39 is beyond the float
    // range and becomes infinity. NaN needs its own rule: it fails both range comparisons, so
    // simply negating "within" would hide it when the mask hides the outside.
    const Case cases[] = {
        {"inside hides within", {}, 0, 10, true, 5, true},
        {"inside shows below", {}, 0, 10, true, -1, false},
        {"inside shows above", {}, 0, 10, true, 11, false},
        {"outside shows within", {}, 0, 10, false, 5, false},
        {"outside hides below", {}, 0, 10, false, -1, true},
        {"outside hides above", {}, 0, 10, false, 11, true},
        {"empty mask shows", {}, {}, {}, false, 5, false},
        {"listed value at 32-bit precision", {static_cast<double>(0.1f)}, {}, {}, false, 0.1, true},
        {"negative zero listed", {0.0}, {}, {}, false, -0.0, true},
        {"NaN never hidden", {}, 0, 10, false, kNaN, false},
        {"NaN never hidden by a list", {0.0}, {}, {}, false, kNaN, false},
        {"listed 0.1 hides 0.1", {0.1}, {}, {}, false, 0.1, true},
        {"infinity outside the range", {}, 0, 10, false, kInf, true},
        {"minus infinity outside the range", {}, 0, 10, false, -kInf, true},
        {"infinity matches an overflowing listed value", {1e39}, {}, {}, false, kInf, true},
        {"range tested at 32-bit precision", {}, 0.1, {}, true, std::nextafter(0.1, 0.0), true},
        {"a bound that is not a number excludes nothing", {}, kNaN, {}, true, 5, true},
    };
    for (const auto& c : cases) {
        map::RasterMask m;
        m.values = c.values;
        m.min = c.min;
        m.max = c.max;
        m.inside = c.inside;
        EXPECT_EQ(m.hides(c.v), c.hidden) << c.what;
    }
}

}  // namespace

namespace {

using orvella::map::Override;

TEST(ProjectionLists, KeptOverrides) {
    const auto params = map::projection::preset_params("albers");
    ASSERT_EQ(params.size(), 3u);
    // lon_0 is given twice and the first value is kept.
    const std::vector<Override> given = {{"lat_1", 20}, {"lon_0", 10}, {"lon_0", 20}, {"k", 2}};
    EXPECT_EQ(map::projection::kept_overrides("albers", params, given),
              (std::vector<Override>{{"lon_0", 10}}));
    const std::vector<Override> nan = {{"lat_2", kNaN}};
    const auto kept = map::projection::kept_overrides("albers", params, nan);
    ASSERT_EQ(kept.size(), 1u);
    // NaN is unequal to itself, so comparing whole vectors would fail here even when the override
    // was kept.
    EXPECT_TRUE(std::isnan(kept[0].second));
    EXPECT_TRUE(map::projection::kept_overrides("albers", params, {}).empty());
}

TEST(ProjectionLists, SubstituteAndTexts) {
    // The name must match in full and be followed by a value: +lon_00=5 and the bare +lon_0 are
    // left alone. Tabs, repeated spaces and U+2003, written as E2 80 83, separate the parts too.
    const std::vector<Override> o = {{"lon_0", 10}};
    EXPECT_EQ(map::projection::substitute_overrides(
                  "+proj=aea  +lon_0=0\t+lon_0 +lon_00=5\xE2\x80\x83+x=1", o),
              (Strings{"+proj=aea", "+lon_0=10", "+lon_0", "+lon_00=5", "+x=1"}));
    EXPECT_TRUE(map::projection::substitute_overrides("", o).empty());
    // Numbers are written in plain decimal form, with no exponent for 1e21 and no trailing ".0"
    // for 30.
    const std::vector<Override> values = {{"a", 0.1}, {"b", 1e21}, {"c", -96}, {"d", 30.0}};
    EXPECT_EQ(map::projection::override_texts(values),
              (Strings{"a=0.1", "b=1000000000000000000000", "c=-96", "d=30"}));
}

TEST(ProjectionLists, SeamProbe) {
    const auto p = map::Projection::from_spec("robinson");
    ASSERT_TRUE(p.has_value()) << p.error();
    const std::vector<double> lats = {-89.9, 0.0, 45.0, 89.9};
    const auto flags = map::projection::seam_projects_at(**p, 0.0, lats);
    ASSERT_EQ(flags.size(), lats.size());
    for (std::size_t i = 0; i < lats.size(); ++i) {
        EXPECT_EQ(flags[i], (*p)->forward(-180.0, lats[i]).has_value() ? 1 : 0);
    }
    // Pins one known answer, since the loop would also pass if both sides failed at every
    // latitude.
    EXPECT_EQ(flags[1], 1);
}

TEST(SeamRuns, CutAtNonFiniteCoordinates) {
    auto margin = [](double) { return 0.0; };
    // NaN and infinity cut the first line into three runs. The lone {4, 4} and the one-point
    // second line are dropped, as a run needs two points.
    const std::vector<geom::Line> lines = {
        {{0, 0}, {1, 1}, {kNaN, 5}, {2, 2}, {3, 3}, {kInf, 0}, {4, 4}},
        {{5, 5}},
    };
    const auto runs = map::antimeridian::split_finite_runs(lines, -180.0, margin);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (geom::Line{{0, 0}, {1, 1}}));
    EXPECT_EQ(runs[1], (geom::Line{{2, 2}, {3, 3}}));
    // A run crossing the seam comes back in pieces.
    const std::vector<geom::Line> crossing = {{{170, 0}, {190, 0}}};
    // 190 lies past 180, which is the same meridian as the seam at -180.
    EXPECT_EQ(map::antimeridian::split_finite_runs(crossing, -180.0, margin).size(), 2u);
}

}  // namespace
