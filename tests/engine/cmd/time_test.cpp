// Taking layers off the time slider, and the summary of the bound layers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/session.hpp"
#include "engine/time_layers.hpp"

namespace orvella::engine {
namespace time_test_h5 {

using nlohmann::json;

// Milliseconds since 1970 at midnight UTC of a day in 2001.
double tt_day2001(int day_of_year) {
    // Days count from 1: tt_day2001(1) is 1 January, and tt_day2001(32) is 1 February, since
    // 978307200 + 31 * 86400 = 980985600 seconds, times 1000.
    return (978307200.0 + (day_of_year - 1) * 86400.0) * 1000.0;
}

// Builds a point layer with one feature per entry of `dates`, stored as text in the field "when".
// An empty `bound` leaves the layer without a time binding.
std::uint32_t tt_add_layer(Session& s, const std::string& name, std::vector<std::string> dates,
                           std::optional<std::string> bound) {
    data::Dataset ds(name, geom::GeometryType::Point, {{"when", data::FieldType::Text, {}}});
    for (const auto& d : dates)
        ds.push_feature(geom::Geometry::point(0, 0), {data::Value::text(d)});
    map::Map& m = s.map_mut().first;
    const auto id = m.take_next_layer_id();
    map::Layer layer = map::Layer::from_dataset(id, std::move(ds));
    layer.name = name;
    if (bound) layer.time = map::TimeBinding{*bound, std::nullopt, nullptr, nullptr};
    m.layers.push_back(std::move(layer));
    // The new layer becomes the active one, which lets a later time.unbind find it without a
    // "layer" parameter.
    s.selection.active_layer = id;
    return id;
}

TEST(TimeUnbind, ReturnsTheFieldOnceThenNull) {
    Session s(Project::create("P"));
    const auto id = tt_add_layer(s, "Quakes", {"2001-01-05"}, "when");
    const auto first = s.run("time.unbind", {{"layer", id}});
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, (json{{"unbound", "when"}}));
    EXPECT_FALSE(s.map().find_layer(id)->time.has_value());
    // With no "layer" given the command falls back to the active layer. That layer is no longer
    // bound, which is answered with null and not refused.
    const auto again = s.run("time.unbind", json::object());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, (json{{"unbound", nullptr}}));
}

TEST(TimeUnbind, RefusesWithoutALayer) {
    Session s(Project::create("P"));
    const auto none = s.run("time.unbind", json::object());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "Unbind from Time Slider: select a layer in the Layers pane first");
}

TEST(TimeSummary, CountsFeaturesInsideTheWindow) {
    Session s(Project::create("P"));
    // This layer has dates but no binding, so three layers give two rows in the summary.
    tt_add_layer(s, "Plain", {"2001-01-05"}, std::nullopt);
    tt_add_layer(s, "Inside", {"2001-01-02", "2001-01-03"}, "when");
    // One date falls in January, one on 1 March and one is empty text, so the window below leaves
    // 1 of 3 shown.
    tt_add_layer(s, "Half", {"2001-01-02", "2001-03-01", ""}, "when");
    map::Map& m = s.map_mut().first;

    // Without a slider every feature counts as shown.
    json before = time_layers::bound_layer_summary(m);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0],
              (json{{"layer", "Inside"}, {"field", "when"}, {"shown", 2}, {"features", 2}}));
    EXPECT_EQ(before[1]["shown"], 3);

    // The window runs from 1 January to 1 February. Unbound layers are passed over, having no
    // filter to refresh.
    for (auto& layer : m.layers) {
        if (layer.time) layer.refresh_time_filter(std::pair{tt_day2001(1), tt_day2001(32)});
    }
    const json after = time_layers::bound_layer_summary(m);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["shown"], 2);
    EXPECT_EQ(after[0]["features"], 2);
    EXPECT_EQ(after[1],
              (json{{"layer", "Half"}, {"field", "when"}, {"shown", 1}, {"features", 3}}));
}

}  // namespace time_test_h5
}  // namespace orvella::engine
