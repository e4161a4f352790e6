// Hostile input to routing over a line layer. The bytes give a few features
// (mostly lines on a 0.001 degree lattice near (0, 0) so that they meet, now
// and then a raw double: NaN, infinite or huge), a cost value of each kind per
// feature, two route ends and a snap distance. Nothing crashes; a route runs
// from the snapped start to the snapped end (as the graph's own snapping
// places them), with a finite length and cost, no less than zero, and
// features of the layer; an error is one of the four, short.
#include "analysis/network/route.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace data = orvella::data;
namespace geom = orvella::geom;
namespace network = orvella::analysis::network;

namespace {

constexpr std::size_t kLongestError = 512;

// Reads the bytes front to back; zeros once they run out.
struct RouteBytes {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    std::uint8_t byte() { return at < bytes.size() ? bytes[at++] : 0; }
    double raw() {
        std::uint8_t b[8] = {};
        for (auto& x : b) x = byte();
        double v = 0.0;
        std::memcpy(&v, b, sizeof v);
        return v;
    }
    // A lattice coordinate, or after 0xff a raw double.
    double coordinate() {
        const std::uint8_t b = byte();
        return b == 0xff ? raw() : (static_cast<int>(b) - 128) * 1e-3;
    }
    double snap_distance() {
        static const double kChoices[] = {
            0.0,          1.0, 50.0, 500.0, 20000.0, 1e7, std::numeric_limits<double>::infinity(),
            std::nan(""), -1.0};
        const std::uint8_t b = byte();
        return b < 9 * 25 ? kChoices[b % 9] : raw();
    }
    data::Value cost() {
        switch (byte() % 7) {
            case 0:
                return data::Value::null();
            case 1:
                return data::Value::integer(static_cast<std::int8_t>(byte()));
            case 2:
                return data::Value::real(coordinate() * 1000.0);
            case 3: {
                std::string text(byte() % 6, ' ');
                for (char& c : text) c = static_cast<char>(byte());
                return data::Value::text(std::move(text));
            }
            case 4:
                return data::Value::boolean(byte() & 1);
            default:
                return data::Value::real(1.0 + byte() % 4);
        }
    }
};

data::Dataset layer_of(RouteBytes& in) {
    data::Dataset ds("lines", geom::GeometryType::Polyline,
                     {{"cost", data::FieldType::Double, std::nullopt}});
    const int features = 1 + in.byte() % 8;
    for (int f = 0; f < features; ++f) {
        const std::uint8_t shape = in.byte();
        std::vector<data::Value> attrs;
        if (shape & 0x40) attrs.push_back(in.cost());
        if ((shape & 0x30) == 0x30) {
            ds.add_feature(geom::Geometry::point(in.coordinate(), in.coordinate()),
                           std::move(attrs));
            continue;
        }
        geom::MultiLineString lines;
        const int parts = 1 + (shape & 1);
        for (int p = 0; p < parts; ++p) {
            geom::Line line(in.byte() % 7);
            for (geom::Coord& c : line) c = {in.coordinate(), in.coordinate()};
            lines.lines.push_back(std::move(line));
        }
        ds.add_feature(geom::Geometry(std::move(lines)), std::move(attrs));
    }
    return ds;
}

bool same_position(geom::Coord a, geom::Coord b) {
    return a.x == b.x && a.y == b.y;
}

void check_error(const network::RouteError& error) {
    const std::string text = error.text();
    if (text.empty() || text.size() > kLongestError) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RouteBytes in{std::span<const std::uint8_t>(data, size)};
    const std::uint8_t flags = in.byte();
    const data::Dataset layer = layer_of(in);
    std::vector<std::size_t> indices(layer.feature_count());
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    if (flags & 2) indices.push_back(layer.feature_count() + (flags >> 4));
    const std::optional<std::size_t> cost_field =
        flags & 1 ? std::optional<std::size_t>(0) : std::nullopt;
    const geom::Coord start{in.coordinate(), in.coordinate()};
    const geom::Coord end{in.coordinate(), in.coordinate()};
    const double snap = in.snap_distance();

    const auto route =
        network::route_on_network(layer, indices, start.x, start.y, end.x, end.y, cost_field, snap);

    // The same steps one by one.
    auto graph = network::NetworkGraph::from_lines(layer, indices, cost_field);
    if (!graph) __builtin_trap();  // a few lines never pass the limits
    const auto from = graph->snap(start.x, start.y, snap);
    const auto to = from ? graph->snap(end.x, end.y, snap) : from;
    if (!route) {
        check_error(route.error());
        if (route.error().kind == network::RouteError::Kind::NoLines && !graph->segments().empty())
            __builtin_trap();
        if (route.error().kind != network::RouteError::Kind::NotConnected && (from && to))
            __builtin_trap();
        return 0;
    }
    if (!from || !to) __builtin_trap();
    const network::Route& found = *route;
    if (found.points.empty() || !same_position(found.points.front(), graph->position(from->node)) ||
        !same_position(found.points.back(), graph->position(to->node)))
        __builtin_trap();
    for (const geom::Coord& p : found.points) {
        if (!geom::is_finite(p)) __builtin_trap();
    }
    if (!std::isfinite(found.length) || found.length < 0.0 || !std::isfinite(found.cost) ||
        found.cost < 0.0)
        __builtin_trap();
    // At most one feature per step, each a feature of the layer, no two
    // alike in a row.
    if (found.features.size() >= found.points.size()) __builtin_trap();
    for (std::size_t i = 0; i < found.features.size(); ++i) {
        if (found.features[i] >= layer.feature_count()) __builtin_trap();
        if (i && found.features[i] == found.features[i - 1]) __builtin_trap();
    }
    if (found.points.size() == 1 &&
        (found.length != 0.0 || found.cost != 0.0 || !found.features.empty()))
        __builtin_trap();
    return 0;
}
