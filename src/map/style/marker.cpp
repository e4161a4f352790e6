#include "map/style/marker.hpp"

#include <nlohmann/json.hpp>

namespace orvella::map {

namespace {

std::string unknown_variant(std::string_view text) {
    std::string msg = "unknown variant `";
    msg += text;
    msg += "`, expected one of ";
    for (std::size_t i = 0; i < kMarkerShapes.size(); ++i) {
        if (i > 0) msg += ", ";
        msg += '`';
        msg += marker_shape_name(kMarkerShapes[i]);
        msg += '`';
    }
    return msg;
}

base::Result<MarkerShape> shape_named(base::json::Reader& reader, std::string_view name) {
    if (auto s = marker_shape_from_name(name)) return *s;
    return base::fail(reader.error(unknown_variant(name)));
}

}  // namespace

std::string_view marker_shape_name(MarkerShape shape) {
    switch (shape) {
        case MarkerShape::Circle: return "Circle";
        case MarkerShape::Square: return "Square";
        case MarkerShape::Triangle: return "Triangle";
        case MarkerShape::Diamond: return "Diamond";
        case MarkerShape::Star: return "Star";
    }
    return "Circle";
}

std::optional<MarkerShape> marker_shape_from_name(std::string_view name) {
    for (const MarkerShape s : kMarkerShapes) {
        if (marker_shape_name(s) == name) return s;
    }
    return std::nullopt;
}

std::string write_marker_shape(MarkerShape shape) {
    std::string out = "\"";
    out += marker_shape_name(shape);
    out += '"';
    return out;
}

nlohmann::json marker_shape_to_json(MarkerShape shape) { return nlohmann::json(std::string(marker_shape_name(shape))); }

base::Result<MarkerShape> read_marker_shape(base::json::Reader& reader) {
    const auto first = reader.peek_after_whitespace();
    if (!first) return base::fail(reader.peek_error("EOF while parsing a value"));
    if (*first == '"') {
        reader.eat();
        auto s = reader.read_string();
        if (!s) return base::fail(std::move(s.error()));
        return shape_named(reader, *s);
    }
    if (*first != '{') return base::fail(reader.peek_error("expected value"));

    if (auto r = reader.enter_level(); !r) return base::fail(std::move(r.error()));
    reader.eat();
    const auto key_start = reader.peek_after_whitespace();
    if (!key_start) return base::fail(reader.peek_error("EOF while parsing a value"));
    if (*key_start != '"') return base::fail(reader.peek_error("key must be a string"));
    reader.eat();
    auto key = reader.read_string();
    if (!key) return base::fail(std::move(key.error()));
    auto shape = shape_named(reader, *key);
    if (!shape) return shape;

    const auto colon = reader.peek_after_whitespace();
    if (!colon) return base::fail(reader.peek_error("EOF while parsing an object"));
    if (*colon != ':') return base::fail(reader.peek_error("expected `:`"));
    reader.eat();
    const auto value_start = reader.peek_after_whitespace();
    if (!value_start) return base::fail(reader.peek_error("EOF while parsing a value"));
    if (*value_start == 'n') {
        reader.eat();
        if (auto r = reader.read_literal("ull"); !r) return base::fail(std::move(r.error()));
    } else {
        auto other = reader.read_value();
        if (!other) return base::fail(std::move(other.error()));
        return base::fail(reader.error("invalid type: " + base::json::describe(*other) + ", expected unit"));
    }
    reader.leave_level();

    const auto close = reader.peek_after_whitespace();
    if (!close) return base::fail(reader.peek_error("EOF while parsing an object"));
    if (*close != '}') return base::fail(reader.peek_error("expected value"));
    reader.eat();
    return shape;
}

base::Result<MarkerShape> parse_marker_shape(std::string_view json_text) {
    base::json::Reader reader(json_text);
    auto shape = read_marker_shape(reader);
    if (!shape) return shape;
    if (auto r = reader.finish(); !r) return base::fail(std::move(r.error()));
    return shape;
}

base::Result<MarkerShape> marker_shape_from_json(const nlohmann::json& value) {
    return parse_marker_shape(value.dump());
}

}  // namespace orvella::map
