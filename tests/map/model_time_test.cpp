/*
 * Checks how attribute values become times and how those times decide what a map shows. Values are
 * converted under one time encoding, which can be detected from a sample, then compared with a
 * window to give one visibility flag per feature. A layer keeps the converted times and the flags
 * on its time binding, and the tests change the data, the field or the window to see which of the
 * two is made again. The map derives one window from its slider and hands it to feature layers and
 * tile layers, which pick an address by time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data/dates.hpp"
#include "map/map.hpp"
#include "testing.hpp"

namespace {

using namespace orvella;
using data::TimeEncoding;
using data::Value;
using Times = std::vector<std::optional<double>>;
using Flags = std::vector<std::uint8_t>;

// Midnight at the start of a civil day, in the milliseconds that the time code works with.
double ymd(int y, int m, int d) {
    return data::civil_to_ms(y, m, d, 0, 0, 0.0);
}

// Adds one feature per value in order, so a feature's position equals its value's position in the
// list. The declared type does not limit the values: other tests store integers and reals in a
// Text field.
data::Dataset one_field(data::FieldType ty, const std::vector<Value>& values) {
    data::Dataset ds("t", geom::GeometryType::Point, {data::Field{"When", ty, std::nullopt}});
    for (const Value& v : values) ds.push_feature(geom::Geometry::point(0, 0), {v});
    return ds;
}

TEST(LayerTimeValues, ReadsEachPositionUnderTheMode) {
    data::Dataset ds = one_field(data::FieldType::Integer,
                                 {Value::integer(2001), Value::null(), Value::integer(1999)});
    // A feature whose values stop short of the field.
    ds.features_mut().push_back(data::Feature{9, std::nullopt, {}});
    // Six positions are asked for but there are four features. Position 1 is null, position 3 has
    // no attributes, and 4 and 5 are past the end; each gives an empty entry, so the result keeps
    // the length of the range.
    const Times got = map::Layer::time_values(ds, 0, TimeEncoding::Year, 0, 6);
    const Times want = {ymd(2001, 1, 1), std::nullopt, ymd(1999, 1, 1),
                        std::nullopt,    std::nullopt, std::nullopt};
    EXPECT_EQ(got, want);
    // A sub-range, a field past the end, an empty range.
    EXPECT_EQ(map::Layer::time_values(ds, 0, TimeEncoding::Year, 2, 3), (Times{ymd(1999, 1, 1)}));
    // The dataset has a single field, so index 5 matches nothing, yet the result still has one
    // empty entry per position.
    EXPECT_EQ(map::Layer::time_values(ds, 5, TimeEncoding::Year, 0, 2),
              (Times{std::nullopt, std::nullopt}));
    EXPECT_TRUE(map::Layer::time_values(ds, 0, TimeEncoding::Year, 3, 3).empty());
    // The mode is used as given: years read as milliseconds are out of range.
    EXPECT_EQ(map::Layer::time_values(ds, 0, TimeEncoding::EpochMilliseconds, 0, 1),
              (Times{std::nullopt}));
}

TEST(TimeEncodingDetection, PicksTheMajorityEncoding) {
    struct Case {
        const char* name;
        std::vector<Value> values;
        // Empty when no encoding should be found; the share is not compared then.
        std::optional<TimeEncoding> encoding;
        double share;
    };
    const Value blank = Value::text("   ");
    // The share is the number of values that fit the encoding divided by the non-empty values
    // looked at. In the date text case the text and the year 1990 both count for DateText, giving
    // 2/3, while 1.6e12 alone gives milliseconds 1/3. With one text against two second counts,
    // DateText reaches only 1/3 and seconds win.
    const std::vector<Case> cases = {
        {"years", {Value::integer(1990), Value::integer(2000)}, TimeEncoding::Year, 1.0},
        {"nulls and blanks are not looked at",
         {Value::null(), blank, Value::integer(1990), Value::text("x")},
         TimeEncoding::Year,
         0.5},
        {"seconds",
         {Value::integer(1'000'000'000), Value::integer(1'100'000'000)},
         TimeEncoding::EpochSeconds,
         1.0},
        {"milliseconds beat one year",
         {Value::real(1.6e12), Value::real(1.7e12), Value::integer(1990)},
         TimeEncoding::EpochMilliseconds,
         2.0 / 3.0},
        {"date texts count the years too",
         {Value::text("2001-02-03"), Value::integer(1990), Value::real(1.6e12)},
         TimeEncoding::DateText,
         2.0 / 3.0},
        {"epoch numbers beat fewer texts",
         {Value::text("2001-02-03"), Value::integer(1'000'000'000), Value::integer(1'100'000'000)},
         TimeEncoding::EpochSeconds,
         2.0 / 3.0},
        {"no time at all", {Value::text("abc"), Value::real(5.5e9)}, std::nullopt, 0.0},
        {"only empty values", {Value::null(), blank}, std::nullopt, 0.0},
    };
    for (const Case& c : cases) {
        const auto ds = one_field(data::FieldType::Text, c.values);
        const auto got = map::detect_time_encoding(ds, 0, 500);
        // Presence must agree before either optional is dereferenced below, so a mismatch ends the
        // test here.
        ASSERT_EQ(got.has_value(), c.encoding.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->first, *c.encoding) << c.name;
        EXPECT_DOUBLE_EQ(got->second, c.share) << c.name;
    }
    // The sample stops after that many non-empty values.
    const auto ds = one_field(data::FieldType::Text, {Value::null(), Value::integer(1990),
                                                      Value::text("y"), Value::text("z")});
    // With a limit of 1 the leading null is skipped without being counted and 1990 is the only
    // value sampled, so the share is 1/1. Sampling all three non-empty values would give 1/3.
    const auto got = map::detect_time_encoding(ds, 0, 1);
    ASSERT_TRUE(got);
    EXPECT_DOUBLE_EQ(got->second, 1.0);
}

TEST(TimeVisibility, WindowRules) {
    using orvella::tests::kNaN;
    const Times times = {10.0, 20.0, std::nullopt, 30.0};
    struct Case {
        const char* name;
        // An absent list means no time information and shows everything. A list with an empty
        // entry hides just that feature.
        std::optional<Times> times;
        std::size_t count;
        double start, end;
        Flags want;
    };
    // A time is shown when start <= time < end, so in the window 10 to 30 the 10 is in and the 30
    // is out. Equal bounds would make that range empty, so they match the exact instant instead.
    // Positions beyond the list count as having no time: a count of 5 over four times ends in 0.
    const std::vector<Case> cases = {
        {"no times shows all", std::nullopt, 3, 0, 1, {1, 1, 1}},
        {"half-open window", times, 4, 10, 30, {1, 1, 0, 0}},
        {"single instant", times, 4, 20, 20, {0, 1, 0, 0}},
        {"NaN start shows nothing", times, 4, kNaN, 40, {0, 0, 0, 0}},
        {"missing times past the list", times, 5, 0, 100, {1, 1, 0, 1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map::time_visibility(c.times, c.count, c.start, c.end), c.want) << c.name;
}

// Only positions 0 and 3 fall in 2001; position 1 is in 2002 and position 2 has no date. The flags
// for a 2001 window are therefore 1, 0, 0, 1.
map::Layer dated_layer() {
    auto ds =
        one_field(data::FieldType::Text, {Value::text("2001-03-01"), Value::text("2002-06-01"),
                                          Value::null(), Value::text("2001-12-31")});
    map::Layer l = map::Layer::from_dataset(1, ds);
    // The binding says "when" while the field is called "When", so the lookup has to ignore case.
    // Without a match every feature would be shown.
    l.time = map::TimeBinding{"when", std::nullopt, nullptr, nullptr};
    return l;
}

TEST(LayerTimeFilter, RebuildsFlagsFromTheBoundField) {
    map::Layer l = dated_layer();
    const std::pair window{ymd(2001, 1, 1), ymd(2002, 1, 1)};
    l.refresh_time_filter(window);
    ASSERT_TRUE(l.time->flags);
    EXPECT_EQ(*l.time->flags, (Flags{1, 0, 0, 1}));
    EXPECT_EQ(l.feature_visibility_mask(1000), (Flags{1, 0, 0, 1}));
    // Only the address is kept, to tell later whether the converted times were made again.
    const auto* table = l.time->table.get();

    // A new window reuses the converted times.
    l.refresh_time_filter(std::pair{ymd(2002, 1, 1), ymd(2003, 1, 1)});
    EXPECT_EQ(*l.time->flags, (Flags{0, 1, 0, 0}));
    EXPECT_EQ(l.time->table.get(), table);

    // Changed features are read again.
    l.dataset.features_mut()[1].attrs[0] = Value::text("2001-07-07");
    // The window equals the first one, so the flags can only come out right if the edit itself is
    // noticed.
    l.refresh_time_filter(window);
    EXPECT_NE(l.time->table.get(), table);
    EXPECT_EQ(*l.time->flags, (Flags{1, 1, 0, 1}));

    // A field that holds no times shows every feature; no window, no flags.
    l.time->field = "missing";
    l.refresh_time_filter(window);
    // Position 2 is shown here although its value is null: a field without times filters nothing,
    // whereas a missing time in a usable field hides the feature.
    EXPECT_EQ(*l.time->flags, (Flags{1, 1, 1, 1}));
    l.refresh_time_filter(std::nullopt);
    EXPECT_FALSE(l.time->flags);
    EXPECT_EQ(l.feature_visibility_mask(1000), (Flags{1, 1, 1, 1}));
}

TEST(LayerTimeFilter, FlagsFollowTheFeatureListTheyWereMadeFor) {
    const std::pair window{ymd(2001, 1, 1), ymd(2002, 1, 1)};
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(map::Layer&);
        Flags want;
    };
    const Case cases[] = {
        {"unchanged: the kept flags", [](map::Layer&) {}, {1, 0, 0, 1}},
        {"an edited value",
         [](map::Layer& l) { l.dataset.features_mut()[1].attrs[0] = Value::text("2001-07-07"); },
         {1, 1, 0, 1}},
        {"an added feature outside the window",
         [](map::Layer& l) {
             // The new feature needs a fifth flag, so the four kept flags no longer fit the list.
             l.dataset.push_feature(geom::Geometry::point(0, 0), {Value::text("1990-01-01")});
         },
         {1, 0, 0, 1, 0}},
        {"the bound field renamed away",
         [](map::Layer& l) { l.dataset.fields[0].name = "Other"; },
         {1, 1, 1, 1}},
        {"flags dropped, times kept: made from the kept times",
         [](map::Layer& l) { l.time->flags.reset(); },
         {1, 0, 0, 1}},
        {"a window without flags yet",
         [](map::Layer& l) {
             // Dropping both leaves just the field name and the window, from which the mask has to
             // be worked out.
             l.time->flags.reset();
             l.time->table.reset();
         },
         {1, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        map::Layer l = dated_layer();
        l.refresh_time_filter(window);
        c.change(l);
        // There is no refresh between the change and this call, so the mask itself must notice
        // that the kept flags are out of date.
        EXPECT_EQ(l.feature_visibility_mask(1000), c.want) << c.what;
    }
}

TEST(LayerTimeFilter, MapAppliesTheSliderWindow) {
    map::Map m("m");
    m.layers.push_back(dated_layer());
    map::Layer unbound = dated_layer();
    // A layer without a binding must come through the map's update still without one.
    unbound.time.reset();
    m.layers.push_back(unbound);
    map::TimeSlider s;
    s.unit = map::TimeUnit::Day;
    s.dates = {ymd(2001, 12, 31), ymd(2002, 6, 1)};
    s.start = ymd(2001, 1, 1);
    s.end = ymd(2003, 1, 1);
    s.current = ymd(2001, 12, 31);
    m.time = s;
    m.apply_time_window();
    const auto w = m.time_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(m.layers[0].time->window, w);
    ASSERT_TRUE(m.layers[0].time->flags);
    // The expected flags come from reading the field directly with the same window, independent of
    // the times kept on the layer.
    EXPECT_EQ(*m.layers[0].time->flags,
              map::field_time_visibility(m.layers[0].dataset, "When", w->first, w->second));
    // The window holds the last date of 2001 but not mid-2002.
    EXPECT_EQ((*m.layers[0].time->flags)[3], 1);
    EXPECT_EQ((*m.layers[0].time->flags)[1], 0);
    EXPECT_FALSE(m.layers[1].time);

    m.time.reset();
    // Without a slider the update must clear the old window and flags, or the layer would stay
    // filtered.
    m.apply_time_window();
    EXPECT_FALSE(m.layers[0].time->window);
    EXPECT_FALSE(m.layers[0].time->flags);
}

TEST(TileLayerTimeWindow, PerTimeAddressTable) {
    using Window = std::optional<std::pair<double, double>>;
    // Two entries share the time 20, so the later one in the list, "c", must win.
    const std::vector<std::pair<double, std::string>> entries = {{10, "a"}, {20, "b"}, {20, "c"}};
    struct Case {
        const char* what;
        Window window;
        bool out_of_time;
        std::string url;
        double time_at;
    };
    // The window is half-open here too, but equal bounds match nothing, unlike in time_visibility.
    // When no entry fits, the address and time stay as they were and only the flag is raised.
    const Case cases[] = {
        {"last entry in the window", std::pair{15.0, 25.0}, false, "c", 20},
        {"start included, end excluded", std::pair{10.0, 20.0}, false, "a", 10},
        {"an instant window at an entry", std::pair{10.0, 10.0}, true, "old", 1},
        {"nothing in the window", std::pair{30.0, 40.0}, true, "old", 1},
        {"no window: the last entry", std::nullopt, false, "c", 20},
    };
    for (const auto& c : cases) {
        map::TileLayer t;
        t.url = "old";
        t.time_at = 1;
        t.time_urls = entries;
        // A per-time list takes precedence over a template.
        t.time_url = "https://tiles.example/{YYYY}/{z}/{x}/{y}.png";
        t.apply_time_window(c.window, 12345.0);
        EXPECT_EQ(t.out_of_time, c.out_of_time) << c.what;
        EXPECT_EQ(t.url, c.url) << c.what;
        EXPECT_EQ(t.time_at, c.time_at) << c.what;
    }
    // Coming back into the window clears the flag.
    map::TileLayer t;
    t.time_urls = entries;
    t.apply_time_window(std::pair{30.0, 40.0}, std::nullopt);
    ASSERT_TRUE(t.out_of_time);
    // The window from 0 to 11 holds just the entry at 10, so "a" is chosen.
    t.apply_time_window(std::pair{0.0, 11.0}, std::nullopt);
    EXPECT_FALSE(t.out_of_time);
    EXPECT_EQ(t.url, "a");
}

TEST(TileLayerTimeWindow, AddressTemplateTable) {
    // Two different dates, so time_at reveals whether the slider's time or the layer's own was
    // used.
    const double feb3 = ymd(2001, 2, 3);
    const double jul4 = ymd(1999, 7, 4);
    struct Case {
        const char* what;
        std::optional<std::string> time_url;
        std::optional<double> current;
        std::string url;
        double time_at;
    };
    const Case cases[] = {
        {"slider time", std::string("https://t.example/{YYYY-MM-DD}/{z}.png"), feb3,
         "https://t.example/2001-02-03/{z}.png", feb3},
        {"own time without a slider", std::string("HTTP://t.example/{YYYY}{MM}{DD}.png"),
         std::nullopt, "HTTP://t.example/19990704.png", jul4},
        {"not a web address", std::string("file:///tiles/{YYYY}.png"), feb3, "old", jul4},
        {"no template", std::nullopt, feb3, "old", jul4},
    };
    for (const auto& c : cases) {
        map::TileLayer t;
        t.url = "old";
        t.time_at = jul4;
        t.time_url = c.time_url;
        // The window plays no part for a template.
        t.apply_time_window(std::pair{0.0, 1.0}, c.current);
        EXPECT_EQ(t.url, c.url) << c.what;
        EXPECT_EQ(t.time_at, c.time_at) << c.what;
        // Neither date lies in the window from 0 to 1, yet the layer is not marked out of time.
        EXPECT_FALSE(t.out_of_time) << c.what;
    }
}

TEST(TileLayerTimeWindow, MapPassesItsSlider) {
    map::Map m("m");
    map::TileLayer t;
    t.time_urls = {{ymd(2001, 1, 1), "early"}, {ymd(2001, 6, 1), "late"}};
    m.tiles.push_back(t);
    map::TileLayer templ;
    templ.time_url = "https://t.example/{YYYY}-{MM}.png";
    m.tiles.push_back(templ);
    map::TimeSlider s;
    s.unit = map::TimeUnit::Month;
    s.start = ymd(2001, 1, 1);
    s.end = ymd(2001, 12, 1);
    s.current = ymd(2001, 6, 1);
    m.time = s;
    m.apply_time_window();
    // "late" is the last entry inside the slider's window, whereas the template layer below is
    // filled from the slider's current time.
    EXPECT_EQ(m.tiles[0].url, "late");
    EXPECT_EQ(m.tiles[1].url, "https://t.example/2001-06.png");
    EXPECT_EQ(m.tiles[1].time_at, ymd(2001, 6, 1));
}

}  // namespace
