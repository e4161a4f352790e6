/*
 * Tests for the time slider of a map and for finding the time fields of a dataset. A TimeSlider
 * takes its steps from its list of dates or, when that is empty, from start, end, unit and
 * interval; step moves current along them and window gives the span shown around it. normalize
 * brings loose settings into range, and for_span picks a unit and a start for a given span. The
 * last tests read times out of attribute values, using small datasets made by ts_dataset, and rank
 * the fields that could drive a slider.
 */
#include "map/time_steps.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/dates.hpp"
#include "testing.hpp"

namespace {

using orvella::data::Value;
using orvella::map::TimeSlider;
using orvella::map::TimeUnit;

double ts_ms(int y, int m, int d, int h = 0, int mi = 0) {
    return orvella::data::civil_to_ms(y, m, d, h, mi, 0.0);
}

// Each row gives its values in the order of the names. The fields are declared as text whatever
// the rows hold, so the time functions are tested on the values themselves and not on the declared
// type. No row has a geometry.
orvella::data::Dataset ts_dataset(const std::vector<std::string>& names,
                                  const std::vector<std::vector<Value>>& rows) {
    std::vector<orvella::data::Field> fields;
    for (const auto& n : names) fields.push_back({n, orvella::data::FieldType::Text, std::nullopt});
    orvella::data::Dataset ds("t", orvella::geom::GeometryType::None, fields);
    for (const auto& r : rows) ds.push_feature(std::nullopt, r);
    return ds;
}

TEST(TimeSliderSteps, RegularStepsTable) {
    TimeSlider monthly;
    monthly.unit = TimeUnit::Month;
    // Each step is counted from the start, not from the step before. Chaining would carry
    // February's 28 into March, but the expected list returns to the 31st. The next step, 30 June,
    // lies past the end of 1 June and is left out.
    monthly.start = ts_ms(2001, 1, 31);
    monthly.end = ts_ms(2001, 6, 1);
    EXPECT_EQ(monthly.step_times(),
              (std::vector<double>{ts_ms(2001, 1, 31), ts_ms(2001, 2, 28), ts_ms(2001, 3, 31),
                                   ts_ms(2001, 4, 30), ts_ms(2001, 5, 31)}));

    TimeSlider daily;
    daily.unit = TimeUnit::Day;
    daily.start = 0;
    // A span of 30,000 days would give 30,001 steps. The list stops at 20,000, and since it begins
    // at day 0 the last one is day 19,999.
    daily.end = 30'000.0 * 86'400'000.0;
    const auto steps = daily.step_times();
    ASSERT_EQ(steps.size(), 20'000u);
    EXPECT_EQ(steps.back(), 19'999.0 * 86'400'000.0);

    // An end before the start, or one that isn't finite, leaves the start as the single step.
    for (const double end : {-1.0, orvella::tests::kNaN, orvella::tests::kInf}) {
        TimeSlider s;
        s.start = 100;
        s.end = end;
        EXPECT_EQ(s.step_times(), std::vector<double>{100}) << end;
    }
}

TEST(TimeSliderSteps, StepTable) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* what;
        double current;
        std::int64_t steps;
        bool wrap;
        double after;
        bool changed;
    };
    // The position is the index of the last date not after current, or the first index when
    // current lies before them all. Wrapping works modulo the 4 dates: 30 is index 2, and 2 + 7 =
    // 9 leaves 1, which is 20. Without wrapping the index stops at either end. The return value
    // tells whether current changed, so zero steps from 25 still returns true because it snaps to
    // 20.
    const Case cases[] = {
        {"before the first step counts as the first", 5, 1, false, 20, true},
        {"forward", 20, 1, false, 30, true},
        {"between steps counts from the lower", 25, 1, false, 30, true},
        {"back at the start stays", 10, -1, false, 10, false},
        {"back at the start wraps to the end", 10, -1, true, 40, true},
        {"past the end stops", 30, 7, false, 40, true},
        {"past the end wraps", 30, 7, true, 20, true},
        {"zero steps snaps to a step", 25, 0, false, 20, true},
        {"huge forward", 10, kMax, false, 40, true},
        {"huge back", 40, kMin, false, 10, true},
        // kMin = -2305843009213693952 * 4, so it wraps to the same index.
        {"huge back wraps", 20, kMin, true, 20, false},
    };
    for (const auto& c : cases) {
        TimeSlider s;
        s.dates = {10, 20, 30, 40};
        s.current = c.current;
        EXPECT_EQ(s.step(c.steps, c.wrap), c.changed) << c.what;
        EXPECT_EQ(s.current, c.after) << c.what;
    }

    TimeSlider hours;
    hours.unit = TimeUnit::Hour;
    // The steps are 0, 2, 4 and so on up to 10 hours. Hour 3 counts from the lower step, 2, so one
    // step forward gives 4, not 5.
    hours.interval = 2;
    hours.start = 0;
    hours.end = 10 * 3'600'000.0;
    hours.current = 3 * 3'600'000.0;
    EXPECT_TRUE(hours.step(1, false));
    EXPECT_EQ(hours.current, 4 * 3'600'000.0);
}

TEST(TimeSliderSteps, WindowTable) {
    TimeSlider d;
    d.dates = {10, 20, 30, 40};
    d.current = 30;
    d.before = 5;
    d.after = 9;
    // Five steps back from 30 stop at the first date. Nine steps ahead run past the last one, and
    // the window then ends at 40 + 1 so that the last date still lies inside it.
    EXPECT_EQ(d.window(), (std::pair<double, double>{10, 41}));

    TimeSlider r;
    r.unit = TimeUnit::Month;
    // Both ends are counted in months from 31 March: one back is shortened to 28 February, two
    // ahead reach 31 May. A cumulative window has no lower end.
    r.current = ts_ms(2001, 3, 31);
    r.before = 1;
    r.after = 2;
    EXPECT_EQ(r.window(), (std::pair<double, double>{ts_ms(2001, 2, 28), ts_ms(2001, 5, 31)}));
    r.cumulative = true;
    EXPECT_EQ(r.window().first, -orvella::tests::kInf);

    // Counts not yet brought into range must not overflow.
    TimeSlider wild;
    wild.unit = TimeUnit::Hour;
    wild.interval = std::numeric_limits<std::uint32_t>::max();
    wild.before = std::numeric_limits<std::uint32_t>::max();
    wild.after = std::numeric_limits<std::uint32_t>::max();
    // normalize hasn't run here. The product of two such counts is about 1.8e19, above the 9.2e18
    // a signed 64-bit integer can hold, so a wrapped result could turn up on the wrong side of
    // zero. The signs alone are checked.
    const auto [from, to] = wild.window();
    EXPECT_LT(from, 0.0);
    EXPECT_GT(to, 0.0);
}

TEST(TimeSliderSteps, NormalizeTable) {
    TimeSlider n;
    n.start = orvella::tests::kNaN;
    n.end = 1e20;
    n.interval = 0;
    n.after = 0;
    n.before = 20'000;
    n.speed_ms = 100'000;
    // The NaN is removed, the rest sorted and the double 20 merged. current then snaps down to a
    // date of the cleaned list, from 25 to 20; a value before the first date, as in the case
    // below, moves up to that date.
    n.dates = {30, orvella::tests::kNaN, 10, 20, 20};
    n.current = 25;
    n.normalize();
    EXPECT_EQ(n.start, 0.0);
    EXPECT_EQ(n.end, 3e16);
    EXPECT_EQ(n.interval, 1u);
    EXPECT_EQ(n.after, 1u);
    EXPECT_EQ(n.before, 10'000u);
    EXPECT_EQ(n.speed_ms, 60'000u);
    EXPECT_EQ(n.dates, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(n.current, 20.0);

    TimeSlider early;
    early.dates = {10, 20};
    early.current = -5;
    early.speed_ms = 5;
    early.normalize();
    EXPECT_EQ(early.current, 10.0);
    EXPECT_EQ(early.speed_ms, 16u);
}

TEST(TimeSliderForSpan, UnitTable) {
    struct Case {
        double a;
        double b;
        TimeUnit unit;
        double start;
    };
    // Exactly two days still gives hours, and one minute more gives days. 15 March to 13 July is
    // 120 days and still gives days, 366 days gives months and four years gives years. The start
    // is rounded down to the unit while the end stays as given, and the two times may come in
    // either order.
    const Case cases[] = {
        {ts_ms(2001, 1, 1, 10, 30), ts_ms(2001, 1, 3, 10, 30), TimeUnit::Hour,
         ts_ms(2001, 1, 1, 10)},
        {ts_ms(2001, 1, 3, 10, 30), ts_ms(2001, 1, 1, 10, 30), TimeUnit::Hour,
         ts_ms(2001, 1, 1, 10)},
        {ts_ms(2001, 1, 1, 10, 30), ts_ms(2001, 1, 3, 10, 31), TimeUnit::Day, ts_ms(2001, 1, 1)},
        {ts_ms(2001, 3, 15), ts_ms(2001, 7, 13), TimeUnit::Day, ts_ms(2001, 3, 15)},
        {ts_ms(2001, 3, 15), ts_ms(2002, 3, 16), TimeUnit::Month, ts_ms(2001, 3, 1)},
        {ts_ms(2001, 3, 15), ts_ms(2005, 3, 15), TimeUnit::Year, ts_ms(2001, 1, 1)},
    };
    for (const auto& c : cases) {
        const TimeSlider s = TimeSlider::for_span(c.a, c.b);
        EXPECT_EQ(s.unit, c.unit) << c.a << " " << c.b;
        EXPECT_EQ(s.start, c.start) << c.a << " " << c.b;
        EXPECT_EQ(s.end, std::max(c.a, c.b));
        EXPECT_EQ(s.current, s.start);
    }
    const TimeSlider s = TimeSlider::for_span(0, 1);
    EXPECT_EQ(s.interval, 1u);
    EXPECT_EQ(s.before, 0u);
    EXPECT_EQ(s.after, 1u);
    EXPECT_FALSE(s.cumulative);
    EXPECT_EQ(s.speed_ms, 800u);
    EXPECT_TRUE(s.loop);
    EXPECT_FALSE(s.format);
    EXPECT_TRUE(s.dates.empty());
}

TEST(FieldTimeSpan, Table) {
    // Nulls and texts that aren't dates are skipped, and the span is the smallest and largest time
    // whatever the row order. The field name matches without regard to case.
    const auto ds = ts_dataset({"When", "Name"}, {{Value::text("2001-05-01"), Value::text("a")},
                                                  {Value::null(), Value::text("b")},
                                                  {Value::text("1999-12-31"), Value::text("c")},
                                                  {Value::text("not a date"), Value::text("d")},
                                                  {Value::text("2001-06-01"), Value::text("e")}});
    EXPECT_EQ(orvella::map::field_time_span(ds, "when"),
              (std::optional<std::pair<double, double>>{{ts_ms(1999, 12, 31), ts_ms(2001, 6, 1)}}));
    EXPECT_EQ(orvella::map::field_time_span(ds, "Name"), std::nullopt);
    EXPECT_EQ(orvella::map::field_time_span(ds, "missing"), std::nullopt);
}

TEST(TimeFieldCandidates, ShareRankAndOrder) {
    // Ten rows; per field: the values of each row.
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 10; ++i) {
        // Pads the day to two digits, giving 2001-01-01 to 2001-01-10.
        const std::string day = "2001-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1);
        rows.push_back({
            Value::integer(2000 + i % 3),                 // years: rank 2
            Value::real(1e12 + i),                        // milliseconds: rank 1
            i < 8 ? Value::text(day) : Value::text("x"),  // dates, share 0.8
            Value::text(day),                             // dates, share 1, 10 distinct
            Value::text("2001-01-01"),                    // dates, share 1, 1 distinct
            i < 6 ? Value::text(day) : Value::text("x"),  // share 0.6: still a candidate
            i < 5 ? Value::text(day)
                  : Value::integer(1'000'000'000'000 + i),  // 5 texts, 5 ms: DateText 0.5
            Value::text("plain"),                           // no times
        });
    }
    const auto ds = ts_dataset({"year", "ms", "d80", "d100", "same", "d60", "mixed", "text"}, rows);

    const auto year = orvella::map::time_field_candidate(ds, 0);
    ASSERT_TRUE(year);
    EXPECT_EQ(*year, (orvella::map::TimeFieldCandidate{"year", 1.0, 2, 3}));
    const auto d60 = orvella::map::time_field_candidate(ds, 5);
    ASSERT_TRUE(d60);
    EXPECT_EQ(d60->share, 0.6);
    EXPECT_EQ(d60->rank, 0);
    // Six different days and the repeated "x" make 7, so values that aren't dates count as
    // distinct values too.
    EXPECT_EQ(d60->distinct, 7u);
    // Half date texts and half milliseconds: the shares of two kinds aren't added up, and 0.5
    // alone is too small for a candidate. Index 8 below is past the last field and gives no value
    // instead of failing.
    EXPECT_FALSE(orvella::map::time_field_candidate(ds, 6));
    EXPECT_FALSE(orvella::map::time_field_candidate(ds, 7));
    EXPECT_FALSE(orvella::map::time_field_candidate(ds, 8));

    // Rank comes before share: date texts lead even at 0.6, ahead of milliseconds and years with a
    // full share. Within a rank the larger share goes first.
    const std::vector<std::pair<std::string, double>> expected = {
        {"d100", 1.0}, {"same", 1.0}, {"d80", 0.8}, {"d60", 0.6}, {"ms", 1.0}, {"year", 1.0}};
    EXPECT_EQ(orvella::map::time_field_candidates(ds), expected);
}

}  // namespace
