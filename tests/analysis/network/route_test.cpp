/*
 * Checks the routing over line layers: how the two ends are snapped, which lines make up the
 * network, what a cost value does, and which points, features, length and cost a route reports.
 * Most tests build a tiny layer whose answer can be worked out by hand and send it through
 * route_over to route_on_network. Others drive NetworkGraph directly, where node identity, edge
 * order or the size limits can't be seen from a route. The last test builds a jittered street
 * grid, hands the same streets and end pairs to a Python script as JSON, and expects equal costs
 * and lengths.
 */
#include "analysis/network/route.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "data/dataset.hpp"
#include "geom/bodies.hpp"
#include "geom/geometry.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::network::route_test {
namespace {

using geom::Coord;
using Kind = RouteError::Kind;

// A layer with one cost column "cost" (Double).
data::Dataset street_layer() {
    // The column sits at index 0, which is the cost column route_over reads by default. Its
    // declared type doesn't limit the tests: they also store integers, text, booleans and nulls in
    // it.
    return data::Dataset("streets", geom::GeometryType::Polyline,
                         {{"cost", data::FieldType::Double, std::nullopt}});
}

// The geometry has one part holding all the points, so consecutive points become the segments of
// one feature. A single point is allowed and gives a line without a segment.
geom::Geometry line_of(std::vector<Coord> points) {
    return geom::Geometry(geom::MultiLineString{{std::move(points)}});
}

// Indices run from 0 to the feature count less one and are empty for an empty layer. Features that
// aren't lines are included too, so the network building has to pass over them itself.
std::vector<std::size_t> every_feature(const data::Dataset& layer) {
    std::vector<std::size_t> out(layer.feature_count());
    std::iota(out.begin(), out.end(), std::size_t{0});
    return out;
}

// The route between two points over every line of the layer, read by cost.
base::Outcome<Route, RouteError> route_over(const data::Dataset& layer, Coord from, Coord to,
                                            double snap = 1000.0,
                                            std::optional<std::size_t> cost = 0) {
    // With the default arguments an end may lie up to 1000 m from a line, and column 0 scales the
    // costs. Passing std::nullopt as the cost leaves the column unread.
    return route_on_network(layer, every_feature(layer), from.x, from.y, to.x, to.y, cost, snap);
}

// x is the longitude and y the latitude, in degrees. Several tests compare this result with a
// route's length by EXPECT_EQ, so it has to stay the same formula, down to the last bit, as the
// one the network measures with.
double metres(Coord a, Coord b) {
    return geom::haversine_distance(a.x, a.y, b.x, b.y);
}

// The success case gets fixed words because error() may only be read from an outcome that failed.
// The result goes into the failure messages of the tests.
std::string error_of(const base::Outcome<Route, RouteError>& route) {
    return route ? std::string("a route") : route.error().text();
}

// ---- the snap distance and its message ----

TEST(RouteOnNetwork, DistanceTextRoundsToMetresTenthsOrWholeKilometres) {
    // The unit is chosen after rounding, not before: 999.4 gives "999 m", but 999.5 would round to
    // 1000 m and so becomes "1.0 km". In the same way 99949 keeps its tenth as "99.9 km", while
    // 99950 turns into "100 km" and not "100.0 km".
    const struct {
        double metres;
        const char* text;
    } cases[] = {
        {500, "500 m"},    {999.4, "999 m"},   {999.5, "1.0 km"}, {1000, "1.0 km"},
        {1049, "1.0 km"},  {1050, "1.1 km"},   {2500, "2.5 km"},  {99949, "99.9 km"},
        {99950, "100 km"}, {150000, "150 km"}, {0, "0 m"},        {12345678, "12346 km"},
    };
    for (const auto& c : cases) EXPECT_EQ(distance_text(c.metres), c.text) << c.metres;
}

// A line along the equator and an end north of its middle, `away` metres
// from it once measured.
struct OffEnd {
    // The members are initialised before the constructor's body runs, so the body can add the line
    // to a finished layer.
    data::Dataset layer = street_layer();
    Coord end;
    double away = 0.0;
    explicit OffEnd(double wanted) {
        layer.add_feature(line_of({{0.0, 0.0}, {1.0, 0.0}}), {data::Value::null()});
        // Dividing metres by the sphere's radius gives an angle in radians, which becomes degrees
        // of latitude: 1200 m is roughly 0.0108 degrees on an Earth-sized sphere. At longitude 0.5
        // the nearest point of the line is its middle, (0.5, 0).
        end = {0.5, wanted / geom::kSphereRadius * geom::kRadToDeg};
        // The distance is measured again because the conversion to degrees and back can round. A
        // test of the exact limit needs this value and not the one asked for.
        away = metres(end, {0.5, 0.0});
    }
};

TEST(RouteOnNetwork, AnEndBeyondTheSnapDistanceNamesTheDistanceGiven) {
    // The message carries the snap distance and not how far away the end really is: 1200 m against
    // a limit of 1199.9 reads "1.2 km", the limit rounded. Negative limits keep the unit of metres
    // however large they are, so -2500 isn't written as kilometres.
    const struct {
        double away;
        double snap;
        const char* error;  // empty: accepted
    } cases[] = {
        {1200, 500, "a route end is more than 500 m from the network"},
        {1200, 1000, "a route end is more than 1.0 km from the network"},
        {1200, 1199.9, "a route end is more than 1.2 km from the network"},
        {1200, 2500, ""},
        {300000, 2500, "a route end is more than 2.5 km from the network"},
        {300000, 99950, "a route end is more than 100 km from the network"},
        {300000, 150000, "a route end is more than 150 km from the network"},
        {300000, 300500, ""},
        // Every distance exceeds one below zero, even for an end on the line;
        // one without a number counts as 0.
        {1200, -5, "a route end is more than -5 m from the network"},
        {0, -5, "a route end is more than -5 m from the network"},
        {0, -2500, "a route end is more than -2500 m from the network"},
        {1200, std::nan(""), "a route end is more than 0 m from the network"},
        {0, std::nan(""), ""},
    };
    // Each case runs twice, since the start and the end are snapped separately and both have to
    // obey the limit. The other end lies on a vertex of the line, at distance 0, so with a limit
    // of zero or more only the far end can fail.
    for (const auto& c : cases) {
        const OffEnd off(c.away);
        // The far end as the start, then as the end.
        const auto as_start = route_over(off.layer, off.end, {0.0, 0.0}, c.snap);
        const auto as_end = route_over(off.layer, {1.0, 0.0}, off.end, c.snap);
        // A first character of 0 is the terminator of an empty string, which marks the accepted
        // cases.
        if (*c.error == 0) {
            EXPECT_TRUE(as_start) << c.away << " " << c.snap << ": " << error_of(as_start);
            EXPECT_TRUE(as_end) << c.away << " " << c.snap << ": " << error_of(as_end);
            continue;
        }
        for (const auto* route : {&as_start, &as_end}) {
            ASSERT_FALSE(*route) << c.away << " " << c.snap;
            EXPECT_EQ(route->error().kind, Kind::EndTooFar);
            EXPECT_EQ(route->error().text(), c.error) << c.away << " " << c.snap;
        }
    }
}

// The limit is inclusive. The layer and end come from OffEnd, and the two assertions first confirm
// that the measured distance is within a centimetre of 1200 m before it is used as the limit.
TEST(RouteOnNetwork, AnEndExactlyAtTheSnapDistanceIsAccepted) {
    const OffEnd off(1200);
    ASSERT_GT(off.away, 1199.99);
    ASSERT_LT(off.away, 1200.01);
    const auto at = route_over(off.layer, off.end, {1.0, 0.0}, off.away);
    ASSERT_TRUE(at) << error_of(at);
    // The route starts at the foot on the line and not at the point that was asked for, so the
    // 1200 m to the network are not part of its points.
    EXPECT_EQ(at->points.front().x, 0.5);
    EXPECT_EQ(at->points.front().y, 0.0);
    EXPECT_EQ(at->points.back().x, 1.0);
    // std::nextafter towards 0 gives the largest double below the distance. With that limit the
    // same end has to be refused, which pins the comparison to the last bit.
    const auto short_of = route_over(off.layer, off.end, {1.0, 0.0}, std::nextafter(off.away, 0.0));
    ASSERT_FALSE(short_of);
    EXPECT_EQ(short_of.error().kind, Kind::EndTooFar);
}

TEST(RouteOnNetwork, EndsAndLinesWithoutNumbersAreNeverSnappedTo) {
    // NaN makes every ordered comparison false, and infinity isn't greater than infinity. A bare
    // test of "distance > snap" would therefore let these ends through with an infinite snap
    // distance, so they have to be refused for not being finite.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    data::Dataset wild = street_layer();
    wild.add_feature(line_of({{nan, 0.0}, {0.01, 1e300}}), {data::Value::null()});
    data::Dataset plain = street_layer();
    plain.add_feature(line_of({{0.0, 0.0}, {0.01, 0.0}}), {data::Value::null()});
    const struct {
        const char* what;
        const data::Dataset* layer;
        Coord from;
    } cases[] = {
        {"a line through a NaN vertex", &wild, {0.0, 0.0}},
        {"a start of NaN", &plain, {nan, 0.0}},
        {"an infinite start", &plain, {0.0, -inf}},
    };
    for (const auto& c : cases) {
        // Not even an infinite snap distance takes them.
        const auto route = route_over(*c.layer, c.from, {0.01, 0.0}, inf);
        ASSERT_FALSE(route) << c.what;
        EXPECT_EQ(route.error().kind, Kind::EndTooFar) << c.what;
    }
}

// ---- what the network is made of ----

TEST(RouteOnNetwork, VerticesThatAreNotFiniteStandAlone) {
    // A NaN coordinate keys as 0 and an infinite one saturates like 1e300. Without special
    // treatment the wild vertex would share a node with its twin, and routes through the real
    // vertex would run into a position that isn't a number.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Coord wild;
        Coord twin;  // a finite vertex with the key the wild one would have
    } cases[] = {
        {{nan, 0.0}, {0.0, 0.0}},         {{0.0, nan}, {0.0, 0.0}},   {{inf, 0.0}, {1e300, 0.0}},
        {{-inf, -inf}, {-1e300, -1e300}}, {{nan, inf}, {0.0, 1e300}},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.wild.x) + " " + std::to_string(c.wild.y);
        data::Dataset layer = street_layer();
        // The wild line is added first on purpose. A node keeps the first position it sees, so if
        // the two vertices shared one, the check of the twin's position below would find the wild
        // coordinates.
        layer.add_feature(line_of({c.wild, {5.0, 5.0}}), {data::Value::null()});
        layer.add_feature(line_of({c.twin, {6.0, 6.0}}), {data::Value::null()});
        auto built = NetworkGraph::from_lines(layer, every_feature(layer), 0);
        ASSERT_TRUE(built) << what;
        const NetworkGraph& graph = *built;
        ASSERT_EQ(graph.segments().size(), 2u) << what;
        // Two segments with nothing in common have four end nodes. A count of 3 would mean that
        // the wild vertex and its twin were merged.
        EXPECT_EQ(graph.node_count(), 4u) << what;
        const Coord twin = graph.position(graph.segments()[1].from);
        EXPECT_EQ(twin.x, c.twin.x) << what;
        EXPECT_EQ(twin.y, c.twin.y) << what;
        // The wild vertex's segment is never taken.
        const auto edges = graph.edges_of(graph.segments()[0].from);
        EXPECT_EQ(edges.size(), 1u) << what;
        // EXPECT_EQ doesn't end the test when it fails, so an empty list has to be skipped here
        // before its first edge is read.
        if (edges.empty()) continue;
        EXPECT_TRUE(std::isnan(edges[0].cost)) << what;
        EXPECT_TRUE(std::isnan(edges[0].length)) << what;
    }

    // A route over real lines through (0, 0) is the same with or without a
    // line from a vertex without a number read before them.
    const std::vector<std::vector<Coord>> real = {
        {{0.001, 0.0}, {0.0, 0.0}, {0.0, 0.001}},
        {{0.001, 0.0}, {0.002, 0.0}},
        {{0.0, 0.001}, {0.0, 0.002}},
    };
    data::Dataset plain = street_layer();
    for (const auto& line : real) plain.add_feature(line_of(line), {data::Value::null()});
    const auto expected = route_over(plain, {0.0015, 0.0}, {0.0, 0.0015});
    ASSERT_TRUE(expected) << error_of(expected);
    // The start lies half-way along feature 1 and the end half-way along feature 2. The five
    // points are (0.0015, 0), (0.001, 0), (0, 0), (0, 0.001) and (0, 0.0015), and the features are
    // 1, 0, 2.
    ASSERT_EQ(expected->points.size(), 5u);
    for (const Coord wild : {Coord{nan, 0.0}, Coord{0.0, nan}, Coord{nan, nan}}) {
        data::Dataset layer = street_layer();
        layer.add_feature(line_of({wild, {5.0, 5.0}}), {data::Value::null()});
        for (const auto& line : real) layer.add_feature(line_of(line), {data::Value::null()});
        const auto route = route_over(layer, {0.0015, 0.0}, {0.0, 0.0015});
        ASSERT_TRUE(route) << error_of(route);
        ASSERT_EQ(route->points.size(), expected->points.size());
        for (std::size_t i = 0; i < route->points.size(); ++i) {
            EXPECT_EQ(route->points[i].x, expected->points[i].x) << i;
            EXPECT_EQ(route->points[i].y, expected->points[i].y) << i;
        }
        // Exact equality is meant: the extra line must not change the path nor the order in which
        // its lengths are summed.
        EXPECT_EQ(route->length, expected->length);
        // Features counted from the wild line, one ahead of the plain layer's.
        std::vector<std::size_t> shifted = expected->features;
        for (std::size_t& f : shifted) ++f;
        EXPECT_EQ(route->features, shifted);
    }
}

TEST(RouteOnNetwork, LayersWithoutUsableLinesHaveNoLines) {
    data::Dataset points = street_layer();
    points.add_feature(geom::Geometry::point(0, 0), {data::Value::null()});
    points.add_feature(geom::Geometry(geom::MultiPoint{{{0, 0}, {1, 1}}}), {data::Value::null()});
    data::Dataset polygons = street_layer();
    polygons.add_feature(geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}}),
                         {data::Value::null()});
    polygons.add_feature(std::nullopt, {data::Value::null()});
    data::Dataset lines = street_layer();
    // A cost of 0 closes this line, and the next feature has a single vertex and so no segment.
    // Only feature 2 is usable, although it has the same points as feature 0.
    lines.add_feature(line_of({{0, 0}, {0.01, 0}}), {data::Value::integer(0)});
    lines.add_feature(line_of({{0.5, 0.5}}), {data::Value::null()});
    lines.add_feature(line_of({{0, 0}, {0.01, 0}}), {data::Value::null()});

    const struct {
        const char* what;
        const data::Dataset* layer;
        std::vector<std::size_t> indices;
    } cases[] = {
        {"points only", &points, {0, 1}},
        {"polygons and no geometry", &polygons, {0, 1}},
        {"no features given", &lines, {}},
        {"indices past the end", &lines, {3, 99}},
        {"an impassable line and a single vertex", &lines, {0, 1}},
    };
    for (const auto& c : cases) {
        // After the indices come the start (0, 0), the end (0.01, 0), cost column 0 and a snap
        // distance of 1000 m. Both ends lie on the lines of the third layer, so a refusal there
        // can't come from the snapping.
        const auto route = route_on_network(*c.layer, c.indices, 0, 0, 0.01, 0, 0, 1000);
        ASSERT_FALSE(route) << c.what;
        EXPECT_EQ(route.error().kind, Kind::NoLines) << c.what;
        EXPECT_EQ(route.error().text(), "the layer has no lines");
    }
    // The last line alone makes a network.
    EXPECT_TRUE(route_on_network(lines, std::vector<std::size_t>{0, 1, 2}, 0, 0, 0.01, 0, 0, 1000));
}

TEST(RouteOnNetwork, LinesJoinOnlyWhereTheirVerticesRoundToOneNode) {
    // Node keys are whole steps of 1e-7 degrees. The first line ends at step 100000; a gap of 3e-8
    // gives 100000.3 and one of -4e-8 gives 99999.6, which both round to 100000 and join. A gap of
    // 2e-7 gives 100002, a node of its own.
    const struct {
        double gap;  // degrees between the first line's end and the second's start
        bool joined;
    } cases[] = {
        {0.0, true}, {3e-8, true}, {-4e-8, true}, {2e-7, false}, {1e-6, false}, {-2e-7, false},
    };
    for (const auto& c : cases) {
        data::Dataset layer = street_layer();
        layer.add_feature(line_of({{0.0, 0.0}, {0.01, 0.0}}), {data::Value::null()});
        layer.add_feature(line_of({{0.01 + c.gap, 0.0}, {0.02, 0.0}}), {data::Value::null()});
        const auto route = route_over(layer, {0.0, 0.0}, {0.02, 0.0});
        if (c.joined) {
            ASSERT_TRUE(route) << c.gap << ": " << error_of(route);
            EXPECT_EQ(route->features, (std::vector<std::size_t>{0, 1}));
            // The shared vertex appears once, so two segments give three points and not four.
            EXPECT_EQ(route->points.size(), 3u);
            // The node keeps the first position seen.
            EXPECT_EQ(route->points[1].x, 0.01);
        } else {
            ASSERT_FALSE(route) << c.gap;
            // Both ends snap without trouble, each to its own line. The failure comes from the
            // search, since even a gap of some centimetres is not bridged.
            EXPECT_EQ(route.error().kind, Kind::NotConnected);
            EXPECT_EQ(route.error().text(), "the two points aren't connected by the network");
        }
    }
}

TEST(RouteOnNetwork, NodeKeysOfCoordinatesThatAreNotNumbersOrHugeAreSafe) {
    NetworkGraph graph;
    const double nan = std::nan("");
    const double huge = 1e300;
    // Called directly, node_at does merge NaN with 0. It is from_lines that keeps vertices without
    // a finite position apart, as the test of the wild vertices shows.
    const std::uint32_t a = graph.node_at(nan, 1.0);
    EXPECT_EQ(graph.node_at(0.0, 1.0), a);  // NaN keys as 0
    const std::uint32_t b = graph.node_at(huge, -huge);
    EXPECT_EQ(graph.node_at(2e300, -3e300), b);  // both saturate
    EXPECT_NE(a, b);
    // In steps of 1e-7 these coordinates are 0.4 and 10000000.4, which round to the key of the
    // first node, 0 and 10000000.
    EXPECT_EQ(graph.node_at(0.00000004, 1.00000004), a);
    EXPECT_NE(graph.node_at(0.00000005, 1.0), a);  // half a step rounds away from zero
    EXPECT_EQ(graph.node_at(-0.00000004, 1.0), a);
    EXPECT_NE(graph.node_at(-0.00000005, 1.0), a);
    // The four nodes are a, b and one each for the keys 1 and -1 in x. A lookup that finds its key
    // adds nothing.
    EXPECT_EQ(graph.node_count(), 4u);
    // The later lookups with finite coordinates return this node but leave its stored position as
    // it was first given.
    EXPECT_TRUE(std::isnan(graph.position(a).x));
}

// ---- costs ----

// A direct line (feature 0, carrying the cost value) from (0, 0) to
// (0.01, 0) and a detour about four times as long (feature 1, plain).
struct TwoWays {
    data::Dataset layer = street_layer();
    double direct = 0.0;
    double detour = 0.0;
    // An empty vector gives a feature without any value, which is a case of its own beside a null.
    // The direct line wins as long as its factor stays below the ratio of the two ways, about 4.1,
    // so a case with a larger factor would take the detour although its line is open.
    TwoWays(std::vector<data::Value> direct_cost) {
        const std::vector<Coord> way = {{0.0, 0.0}, {0.005, 0.02}, {0.01, 0.0}};
        layer.add_feature(line_of({{0.0, 0.0}, {0.01, 0.0}}), std::move(direct_cost));
        layer.add_feature(line_of(way), {data::Value::null()});
        direct = metres({0.0, 0.0}, {0.01, 0.0});
        detour = metres(way[0], way[1]) + metres(way[1], way[2]);
    }
};

TEST(RouteOnNetwork, CostFieldValuesScaleOrCloseTheirLines) {
    // Zero and anything below it closes a line, whatever type carries it, including false and the
    // text "0". What can't be read as a number, such as a null, "fast" or NaN, counts as 1 and
    // leaves the plain length as the cost.
    const struct {
        const char* what;
        std::vector<data::Value> value;
        double factor;  // 0: impassable
    } cases[] = {
        {"Int 0", {data::Value::integer(0)}, 0},
        {"Int -4", {data::Value::integer(-4)}, 0},
        {"Float -0.5", {data::Value::real(-0.5)}, 0},
        {"Bool false", {data::Value::boolean(false)}, 0},
        {"Text 0", {data::Value::text("0")}, 0},
        {"Null", {data::Value::null()}, 1},
        {"no value", {}, 1},
        {"empty text", {data::Value::text("")}, 1},
        {"unreadable text", {data::Value::text("fast")}, 1},
        {"Float NaN", {data::Value::real(std::nan(""))}, 1},
        {"Bool true", {data::Value::boolean(true)}, 1},
        {"Int 2", {data::Value::integer(2)}, 2},
        {"Text 3 with blanks", {data::Value::text(" 3 ")}, 3},
        {"Float 2.5", {data::Value::real(2.5)}, 2.5},
        {"Float 0.25", {data::Value::real(0.25)}, 0.25},
    };
    for (const auto& c : cases) {
        const TwoWays ways(c.value);
        const auto route = route_over(ways.layer, {0.0, 0.0}, {0.01, 0.0});
        ASSERT_TRUE(route) << c.what << ": " << error_of(route);
        // A closed direct line forces the detour, whose own value is null, so its cost equals its
        // length. The detour is a sum of two segments and is compared with a relative tolerance.
        if (c.factor == 0) {
            EXPECT_EQ(route->features, std::vector<std::size_t>{1}) << c.what;
            EXPECT_EQ(route->points.size(), 3u) << c.what;
            EXPECT_NEAR(route->length, ways.detour, 1e-9 * ways.detour) << c.what;
            EXPECT_NEAR(route->cost, ways.detour, 1e-9 * ways.detour) << c.what;
        } else {
            EXPECT_EQ(route->features, std::vector<std::size_t>{0}) << c.what;
            // The direct way is one segment, so no sum can round and both numbers are compared
            // exactly. The factor changes the cost only: with "Int 2" the length stays the same
            // and the cost is twice that.
            EXPECT_EQ(route->length, ways.direct) << c.what;
            EXPECT_EQ(route->cost, ways.direct * c.factor) << c.what;
        }
    }
    // Without a cost field every value is ignored.
    const TwoWays closed({data::Value::integer(0)});
    const auto plain = route_over(closed.layer, {0.0, 0.0}, {0.01, 0.0}, 1000, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->features, std::vector<std::size_t>{0});
    EXPECT_EQ(plain->cost, closed.direct);
}

// ---- the shape of a route ----

TEST(RouteOnNetwork, BothEndsOnOneSegmentAreJoinedDirectly) {
    // The ends need a direct edge between their feet. If each foot were joined only to the
    // segment's ends, the shortest way from 0.02 to 0.07 would go back over 0 and measure 0.09
    // degrees in place of 0.05.
    data::Dataset layer = street_layer();
    layer.add_feature(line_of({{0.0, 0.0}, {0.1, 0.0}}), {data::Value::integer(2)});
    const auto route = route_over(layer, {0.02, 0.0001}, {0.07, -0.0001});
    ASSERT_TRUE(route) << error_of(route);
    ASSERT_EQ(route->points.size(), 2u);
    EXPECT_NEAR(route->points[0].x, 0.02, 1e-12);
    EXPECT_EQ(route->points[0].y, 0.0);
    EXPECT_NEAR(route->points[1].x, 0.07, 1e-12);
    EXPECT_EQ(route->points[1].y, 0.0);
    EXPECT_EQ(route->length, metres(route->points[0], route->points[1]));
    // The part of a segment between two feet keeps the factor of its line, here 2.
    EXPECT_EQ(route->cost, 2 * route->length);
    EXPECT_EQ(route->features, std::vector<std::size_t>{0});
}

TEST(RouteOnNetwork, BothEndsAtOneVertexGiveARouteOfOnePoint) {
    data::Dataset layer = street_layer();
    layer.add_feature(line_of({{0.0, 0.0}, {0.01, 0.0}}), {data::Value::null()});
    layer.add_feature(line_of({{0.01, 0.0}, {0.02, 0.0}}), {data::Value::null()});
    // Both points lie about 56 m from the vertex that the two lines share, one on each side, and
    // snap to the same node. Nothing is travelled, so the route is that point alone and names no
    // feature.
    const auto route = route_over(layer, {0.01, 0.0005}, {0.01, -0.0005});
    ASSERT_TRUE(route) << error_of(route);
    EXPECT_EQ(route->points, (std::vector<Coord>{Coord{0.01, 0.0}}));
    EXPECT_EQ(route->length, 0.0);
    EXPECT_EQ(route->cost, 0.0);
    EXPECT_TRUE(route->features.empty());
}

TEST(RouteOnNetwork, ARouteThatLeavesAFeatureAndComesBackListsItTwice) {
    data::Dataset layer = street_layer();
    // Feature 0 bulges north between 0.01 and 0.02; feature 1 cuts across.
    layer.add_feature(
        line_of({{0.0, 0.0}, {0.01, 0.0}, {0.01, 0.05}, {0.02, 0.05}, {0.02, 0.0}, {0.03, 0.0}}),
        {data::Value::null()});
    layer.add_feature(line_of({{0.01, 0.0}, {0.02, 0.0}}), {data::Value::null()});
    // Staying on feature 0 between 0.01 and 0.02 would cost 0.05 + 0.01 + 0.05 = 0.11 degrees
    // against 0.01 over feature 1. The features are listed in the order of travel, with a new
    // entry at each change of feature, so 0 shows up again.
    const auto route = route_over(layer, {0.0, 0.0}, {0.03, 0.0});
    ASSERT_TRUE(route) << error_of(route);
    EXPECT_EQ(route->features, (std::vector<std::size_t>{0, 1, 0}));
    EXPECT_EQ(route->points,
              (std::vector<Coord>{{0.0, 0.0}, {0.01, 0.0}, {0.02, 0.0}, {0.03, 0.0}}));
    EXPECT_NEAR(route->length, metres({0.0, 0.0}, {0.03, 0.0}), 1e-6);
}

TEST(RouteOnNetwork, SnappingAddsOneNodeJoinedToTheSegmentsEnds) {
    NetworkGraph graph;
    const std::uint32_t a = graph.node_at(0.0, 0.0);
    const std::uint32_t b = graph.node_at(0.01, 0.0);
    // The arguments after the nodes are the length, the cost factor 3 and the feature number 7.
    // The edges made by snapping must take over the last two, which is checked below.
    graph.add_segment(a, b, metres({0, 0}, {0.01, 0}), 3.0, 7);
    const auto between = graph.snap(0.004, 0.001, 1000);
    ASSERT_TRUE(between);
    EXPECT_EQ(between->segment, 0u);
    // Nodes are numbered in the order they are made: a is 0, b is 1 and the foot becomes 2. t is
    // the share of the way from a to b, here 0.004 / 0.01 = 0.4.
    EXPECT_EQ(between->node, 2u);
    EXPECT_NEAR(between->t, 0.4, 1e-12);
    const auto from_foot = graph.edges_of(between->node);
    ASSERT_EQ(from_foot.size(), 2u);
    EXPECT_EQ(from_foot[0].target, a);
    EXPECT_EQ(from_foot[1].target, b);
    EXPECT_EQ(from_foot[0].feature, 7u);
    EXPECT_EQ(from_foot[0].cost, 3.0 * from_foot[0].length);
    EXPECT_EQ(from_foot[0].length, metres(graph.position(2), {0, 0}));
    // The segment's own edges first, the joins after them.
    const auto from_a = graph.edges_of(a);
    ASSERT_EQ(from_a.size(), 2u);
    EXPECT_EQ(from_a[0].target, b);
    EXPECT_EQ(from_a[1].target, between->node);
    // Past the segment's ends the end is the end node, and the segment list
    // is as read.
    const auto before = graph.snap(-0.001, 0.0, 1000);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->node, a);
    EXPECT_EQ(graph.snap(0.02, 0.0, 2000)->node, b);
    // Snapping joins the foot with additional edges and doesn't split the segment. Only the first
    // of the three calls made a node.
    EXPECT_EQ(graph.segments().size(), 1u);
    EXPECT_EQ(graph.node_count(), 3u);
}

// ---- the limits ----

TEST(RouteOnNetwork, NetworksPastTheLimitsAreTooLarge) {
    // kMaxNodes distinct vertices pass; one more does not.
    {
        data::Dataset layer = street_layer();
        // The vertices fill rows of 2000, spaced 1e-4 degrees. That is 1000 steps of the node key,
        // so no two of them round to the same node and the line has exactly kMaxNodes nodes.
        std::vector<Coord> line(kMaxNodes);
        for (std::size_t i = 0; i < line.size(); ++i)
            line[i] = {static_cast<double>(i % 2000) * 1e-4, static_cast<double>(i / 2000) * 1e-4};
        layer.add_feature(line_of(std::move(line)), {data::Value::null()});
        // This line lies away from the rows, so its vertices can't reuse one of their nodes and
        // the limit is passed.
        layer.add_feature(line_of({{-1.0, -1.0}, {-1.0, -2.0}}), {data::Value::null()});
        // One network at a time, each some hundreds of megabytes.
        {
            const auto fits = NetworkGraph::from_lines(layer, std::vector<std::size_t>{0}, 0);
            ASSERT_TRUE(fits);
            EXPECT_EQ(fits->node_count(), kMaxNodes);
        }
        const auto over = NetworkGraph::from_lines(layer, std::vector<std::size_t>{0, 1}, 0);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().kind, Kind::TooLarge);
        EXPECT_EQ(over.error().text(), "the network is too large");
    }
    // kMaxSegments segments between two nodes pass; one more does not.
    {
        data::Dataset layer = street_layer();
        // A line of n vertices has n - 1 segments, so each of the two copies brings kMaxSegments /
        // 2, and together they reach the limit exactly.
        std::vector<Coord> line(kMaxSegments / 2 + 1);
        // The line runs back and forth between x = 0 and x = 0.001. It needs only two nodes, so
        // the node limit can't be what refuses the network; segments between the same two nodes
        // are each counted.
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = {(i % 2) * 1e-3, 0.0};
        layer.add_feature(line_of(line), {data::Value::null()});
        layer.add_feature(line_of(std::move(line)), {data::Value::null()});
        layer.add_feature(line_of({{0.0, 0.0}, {0.0, 1e-3}}), {data::Value::null()});
        {
            const auto fits = NetworkGraph::from_lines(layer, std::vector<std::size_t>{0, 1}, 0);
            ASSERT_TRUE(fits);
            EXPECT_EQ(fits->segments().size(), kMaxSegments);
        }
        const auto over = NetworkGraph::from_lines(layer, std::vector<std::size_t>{0, 1, 2}, 0);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().kind, Kind::TooLarge);
    }
}

// ---- against NetworkX ----

// A deterministic stream of numbers in [0, 1).
struct RouteTestStream {
    std::uint64_t state;
    double next() {
        // The unsigned product wraps modulo 2^64, which is well defined, so the stream is the same
        // on every platform. Shifting by 11 leaves 53 bits, which a double holds exactly, and
        // dividing by 2^53 keeps the result below 1.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// A street grid of 30 x 30 jittered crossings about 150 m apart near
// (10 E, 45 N): every street split into features of one to four blocks,
// their cost values of every kind (some closing the street), a few streets
// doubled by a second feature of another cost, and a point and a polygon
// that play no part.
struct StreetGrid {
    static constexpr int kSide = 30;
    data::Dataset layer = street_layer();
    nlohmann::json lines = nlohmann::json::array();
    std::vector<Coord> crossings;

    // Crossings are stored row by row, so column 3 of row 17 is at 17 * 30 + 3 = 513.
    Coord crossing(int col, int row) const { return crossings[row * kSide + col]; }

    StreetGrid() {
        // A fixed seed makes the grid the same on every run. All draws come from this one stream
        // in order, so adding or removing a draw anywhere changes every street after it.
        RouteTestStream random{20261220};
        for (int row = 0; row < kSide; ++row) {
            // The draw for x comes before the one for y, since a braced list is evaluated from
            // left to right. At 45 degrees north 0.0019 degrees of longitude and 0.00135 of
            // latitude are both about 150 m, and the jitter of at most 0.0003 and 0.0002 keeps
            // neighbours in order.
            for (int col = 0; col < kSide; ++col)
                crossings.push_back({10.0 + col * 0.0019 + (random.next() - 0.5) * 0.0006,
                                     45.0 + row * 0.00135 + (random.next() - 0.5) * 0.0004});
        }
        std::size_t n = 0;
        for (int street = 0; street < kSide; ++street) {
            for (int across = 0; across < 2; ++across) {
                int at = 0;
                while (at < kSide - 1) {
                    // A draw gives 1 to 4 blocks, cut to what is left of the street: from crossing
                    // 27 only 2 blocks remain before the last crossing, 29.
                    const int blocks =
                        std::min(1 + static_cast<int>(random.next() * 4), kSide - 1 - at);
                    std::vector<Coord> points;
                    // The upper bound is included because a run of blocks has one more crossing
                    // than blocks. The next feature starts at this last crossing, and the equal
                    // vertex is what joins the two in the network.
                    for (int i = at; i <= at + blocks; ++i)
                        points.push_back(across ? crossing(street, i) : crossing(i, street));
                    // n has to match the feature's index in the layer. It does because add_street
                    // adds one feature per call and nothing else is added until all the streets
                    // are in.
                    add_street(points, n++, random);
                    if (random.next() < 0.08) add_street(points, n++, random);
                    at += blocks;
                }
            }
        }
        // These two come after the streets so that they don't shift the numbering of the lines.
        // They aren't written to the JSON.
        layer.add_feature(geom::Geometry::point(10.01, 45.01), {data::Value::integer(1)});
        layer.add_feature(geom::Geometry(geom::MultiPolygon{
                              {{{{10.0, 45.0}, {10.02, 45.0}, {10.02, 45.02}, {10.0, 45.0}}}}}),
                          {data::Value::integer(1)});
    }

    // Each street is written twice, as a feature of the layer and as a JSON entry with the same
    // points and cost. The entry names the kind of the value and doesn't give a factor, so the
    // script has to apply the cost rules on its own and the comparison covers them too.
    void add_street(const std::vector<Coord>& points, std::size_t feature,
                    RouteTestStream& random) {
        std::vector<data::Value> value;
        nlohmann::json cost;
        // The pick is 0 to 11. The number is one of eight values from 0.5 to 3.125 in steps of
        // 0.375, all exact in binary, and it is drawn even when the chosen case has no use for it.
        const int pick = static_cast<int>(random.next() * 12);
        const double number = 0.5 + std::floor(random.next() * 8) * 0.375;
        switch (pick) {
            case 0:
                // The value vector stays empty here, so the feature has no value at all, unlike
                // the null of the next case.
                cost = {{"kind", "missing"}};
                break;
            case 1:
                value.push_back(data::Value::null());
                cost = {{"kind", "null"}};
                break;
            case 2:
            case 3: {
                const auto whole = static_cast<std::int64_t>(1 + random.next() * 3);
                value.push_back(data::Value::integer(whole));
                cost = {{"kind", "int"}, {"value", whole}};
                break;
            }
            case 4:
            case 5:
            case 6:
                value.push_back(data::Value::real(number));
                cost = {{"kind", "float"}, {"value", number}};
                break;
            case 7: {
                // The blanks around the number have to be ignored on reading, as in the " 3 " case
                // of the cost test.
                const std::string text = " " + tests::exact_text(number) + "  ";
                value.push_back(data::Value::text(text));
                cost = {{"kind", "text"}, {"value", text}};
                break;
            }
            case 8:
                value.push_back(data::Value::text("n/a"));
                cost = {{"kind", "text"}, {"value", "n/a"}};
                break;
            case 9: {
                const bool open = random.next() < 0.8;
                value.push_back(data::Value::boolean(open));
                cost = {{"kind", "bool"}, {"value", open}};
                break;
            }
            case 10:
                // A closed street now and then.
                value.push_back(data::Value::integer(random.next() < 0.5 ? 0 : -1));
                cost = {{"kind", "int"}, {"value", value.back().as_int().value()}};
                break;
            default:
                value.push_back(data::Value::real(1.0));
                cost = {{"kind", "float"}, {"value", 1.0}};
                break;
        }
        // The value is moved away here, so the JSON cost has to be complete before this line; the
        // closed street reads it back from the vector.
        layer.add_feature(line_of(points), std::move(value));
        nlohmann::json coords = nlohmann::json::array();
        for (Coord c : points) coords.push_back({c.x, c.y});
        lines.push_back({{"feature", feature}, {"cost", cost}, {"points", coords}});
    }
};

// NetworkX's cost and length per pair of ends; none where it finds no path.
std::vector<std::optional<std::pair<double, double>>> networkx_routes(
    const StreetGrid& grid, const std::vector<std::pair<Coord, Coord>>& pairs) {
    // The pairs are written in the order given, and the results are matched to them by position
    // alone.
    nlohmann::json job = {{"lines", grid.lines}, {"pairs", nlohmann::json::array()}};
    for (const auto& [from, to] : pairs) job["pairs"].push_back({from.x, from.y, to.x, to.y});
    tests::TempDir dir;
    const auto input = dir.put("routes.json", job.dump());
    const std::string script = (std::filesystem::path(ORVELLA_TEST_DATA).parent_path() /
                                "analysis/network/networkx_routes.py")
                                   .string();
    std::vector<std::optional<std::pair<double, double>>> out;
    auto ran = tests::run_peer("python3", {script, input.string()});
    EXPECT_TRUE(ran) << ran.error();
    // An empty list makes the caller's size check fail, so a script that didn't run can't pass for
    // one that found no paths.
    if (!ran) return out;
    std::istringstream lines(*ran);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<double> numbers = tests::numbers_in(line);
        // Two numbers on a line are the cost and the length of a route. Any other count stands for
        // a pair without a path, but still takes its place in the list.
        if (numbers.size() == 2)
            out.emplace_back(std::pair{numbers[0], numbers[1]});
        else
            out.emplace_back(std::nullopt);
    }
    return out;
}

TEST(RouteOnNetwork, StreetGridRoutesCostWhatNetworkXFinds) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    const StreetGrid grid;
    const int last = StreetGrid::kSide - 1;
    // Two routes run across the whole grid and one between inner crossings, one joins neighbours,
    // and one starts and ends at the same crossing.
    std::vector<std::pair<Coord, Coord>> pairs = {
        {grid.crossing(0, 0), grid.crossing(last, last)},
        {grid.crossing(0, last), grid.crossing(last, 0)},
        {grid.crossing(3, 17), grid.crossing(26, 4)},
        {grid.crossing(12, 12), grid.crossing(13, 12)},
        {grid.crossing(5, 5), grid.crossing(5, 5)},
    };
    // Ends off the network, between the streets, and two on one block.
    RouteTestStream random{77};
    // The ranges match the extent of the grid, 29 * 0.0019 and 29 * 0.00135 degrees. The ends fall
    // between streets about 150 m apart, well within the default snap distance of 1000 m.
    for (int i = 0; i < 10; ++i) {
        const auto anywhere = [&] {
            return Coord{10.0 + random.next() * 0.055, 45.0 + random.next() * 0.039};
        };
        pairs.push_back({anywhere(), anywhere()});
    }
    // The ends lie at 20 and 70 percent of the block between two neighbouring crossings, moved
    // about 11 m to either side of it. Both snap between the same two crossings, so this pair
    // covers the direct join of two feet on real data.
    const Coord a = grid.crossing(8, 9), b = grid.crossing(9, 9);
    pairs.push_back({{a.x + 0.2 * (b.x - a.x), a.y + 0.2 * (b.y - a.y) + 0.0001},
                     {a.x + 0.7 * (b.x - a.x), a.y + 0.7 * (b.y - a.y) - 0.0001}});

    const auto expected = networkx_routes(grid, pairs);
    // This has to end the test on a mismatch, because the loop reads expected by the index of the
    // pair.
    ASSERT_EQ(expected.size(), pairs.size());
    int routed = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [from, to] = pairs[i];
        const auto route = route_over(grid.layer, from, to);
        if (!expected[i]) {
            ASSERT_FALSE(route) << "pair " << i;
            EXPECT_EQ(route.error().kind, Kind::NotConnected) << "pair " << i;
            continue;
        }
        ASSERT_TRUE(route) << "pair " << i << ": " << error_of(route);
        ++routed;
        const auto [cost, length] = *expected[i];
        // The tolerance is one millionth of the value but never less than 1e-6, so that the pair
        // with equal ends, whose cost and length are 0, doesn't ask for a tolerance of zero.
        EXPECT_NEAR(route->cost, cost, 1e-6 * std::max(cost, 1.0)) << "pair " << i;
        EXPECT_NEAR(route->length, length, 1e-6 * std::max(length, 1.0)) << "pair " << i;
        // The length is also checked against the route's own points. Matching numbers from the
        // script wouldn't show a point left out of the list or listed twice out of place.
        double along = 0.0;
        for (std::size_t p = 1; p < route->points.size(); ++p)
            along += metres(route->points[p - 1], route->points[p]);
        EXPECT_NEAR(route->length, along, 1e-6 * std::max(along, 1.0)) << "pair " << i;
    }
    // Most pairs find a way through the closed streets.
    EXPECT_GE(routed, 12);
}

}  // namespace
}  // namespace orvella::analysis::network::route_test
