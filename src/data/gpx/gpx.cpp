#include "data/gpx/gpx.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"
#include "data/value_convert.hpp"
#include "data/xml_lookups.hpp"

namespace orvella::data::gpx {
namespace {

using base::xml::XmlElement;

constexpr std::array<std::string_view, 7> kPointNames = {"name", "ele", "time", "desc",
                                                         "cmt",  "sym", "type"};
constexpr std::array<std::string_view, 5> kLineTextNames = {"name", "desc", "cmt", "type",
                                                            "number"};
constexpr std::array<std::string_view, 6> kLineFieldNames = {"name", "desc",   "cmt",
                                                             "type", "number", "points"};
// Descriptive texts and identifiers keep their text even when they look like
// numbers (a waypoint named 007 stays "007").
constexpr std::array<std::string_view, 7> kKeptAsText = {"name", "desc", "cmt",   "sym",
                                                         "type", "time", "number"};

std::vector<Field> text_fields(std::span<const std::string_view> names) {
    std::vector<Field> out;
    out.reserve(names.size());
    for (std::string_view n : names)
        out.push_back(Field{std::string(n), FieldType::Text, std::nullopt});
    return out;
}

std::vector<Field> track_point_fields() {
    std::vector<Field> out{Field{"track", FieldType::Integer, std::nullopt},
                           Field{"segment", FieldType::Integer, std::nullopt}};
    for (Field& f : text_fields(kPointNames)) out.push_back(std::move(f));
    return out;
}

// The children of `parent` with this local name, in document order.
template <class Visit>
void for_children(const XmlElement& parent, std::string_view name, Visit&& visit) {
    xml::for_each_child(parent, [&](const XmlElement& child) {
        if (child.name() == name) visit(child);
    });
}

// The children of a point, route or track's <extensions> element, kept as
// Text fields after the layer's own: a child holding text gives a field
// named by its local name, "{prefix}_{local}" when it has a namespace prefix
// (as GDAL names them); a child holding elements gives one field per element
// below it that holds text, named the same way. Each feature keeps the first
// value of each name; the fields appear in the order they are first met.
class ExtensionFields {
  public:
    // At most this many extension fields per layer, and elements this deep
    // below <extensions>.
    static constexpr std::size_t kMaxFields = 256;
    static constexpr int kMaxDepth = 8;

    explicit ExtensionFields(const Dataset& set) {
        for (const Field& f : set.fields) taken_.push_back(f.name);
        own_ = taken_.size();
    }

    // The extension values of `element`, the feature just pushed to the layer.
    void collect(const XmlElement& element) {
        rows_.emplace_back();
        for_children(element, "extensions", [&](const XmlElement& ext) {
            xml::for_each_child(ext, [&](const XmlElement& child) { visit(child, 0); });
        });
    }

    // The fields and values added to the layer, every feature padded with
    // Null to the full width.
    void finish(Dataset& set) {
        if (taken_.size() == own_) return;
        for (std::size_t i = own_; i < taken_.size(); ++i)
            set.fields.push_back(Field{taken_[i], FieldType::Text, std::nullopt});
        auto& features = set.features_mut();
        for (std::size_t i = 0; i < features.size() && i < rows_.size(); ++i) {
            auto& attrs = features[i].attrs;
            attrs.reserve(taken_.size());
            attrs.resize(taken_.size(), Value::null());
            for (auto& [column, text] : rows_[i])
                if (attrs[column].is_null()) attrs[column] = Value::text(std::move(text));
        }
    }

    bool over_limit() const { return over_limit_; }

  private:
    void visit(const XmlElement& e, int depth) {
        bool nested = false;
        xml::for_each_child(e, [&](const XmlElement& child) {
            nested = true;
            if (depth + 1 < kMaxDepth) visit(child, depth + 1);
        });
        if (nested) return;
        std::string text = xml::node_text(e);
        if (text.empty()) return;
        std::string name = e.prefix().empty()
                               ? std::string(e.name())
                               : std::string(e.prefix()) + "_" + std::string(e.name());
        const auto column = column_of(std::move(name));
        if (column) rows_.back().emplace_back(*column, std::move(text));
    }

    // The column of an extension name; a name that is one of the layer's
    // own fields is told apart as "ext_{name}".
    std::optional<std::size_t> column_of(std::string name) {
        for (std::size_t i = 0; i < own_; ++i)
            if (taken_[i] == name) {
                name = "ext_" + name;
                break;
            }
        for (std::size_t i = own_; i < taken_.size(); ++i)
            if (taken_[i] == name) return i;
        if (taken_.size() - own_ >= kMaxFields) {
            over_limit_ = true;
            return std::nullopt;
        }
        taken_.push_back(std::move(name));
        return taken_.size() - 1;
    }

    std::vector<std::string> taken_;
    std::size_t own_ = 0;
    std::vector<std::vector<std::pair<std::size_t, std::string>>> rows_;
    bool over_limit_ = false;
};

geom::Geometry lines(std::vector<geom::Line> parts) {
    return geom::Geometry(geom::MultiLineString{std::move(parts)});
}

// A route's or track's number: GPX types it as a non-negative integer, and
// other readers take it so ("07" is 7). When every value is written as one,
// the field is Integer; otherwise it keeps its texts.
void type_numbers(Dataset& set) {
    const auto fi = set.field_index("number");
    if (!fi) return;
    const auto whole = [](std::string_view t) {
        return !t.empty() && t.size() <= 18 && base::text::all_ascii_digits(t);
    };
    for (const Feature& f : set.features()) {
        const auto* t = *fi < f.attrs.size() ? f.attrs[*fi].as_text() : nullptr;
        if (t && !whole(*t)) return;
    }
    set.fields[*fi].ty = FieldType::Integer;
    for (Feature& f : set.features_mut()) {
        if (*fi >= f.attrs.size()) continue;
        const auto* t = f.attrs[*fi].as_text();
        if (!t) continue;
        std::int64_t n = 0;
        std::from_chars(t->data(), t->data() + t->size(), n);
        f.attrs[*fi] = Value::integer(n);
    }
}

std::vector<Value> line_values(const XmlElement& element, std::int64_t points) {
    std::vector<Value> values = child_values(element, kLineTextNames);
    values.push_back(Value::integer(points));
    return values;
}

}  // namespace

std::optional<geom::Coord> lon_lat(const XmlElement& element) {
    const auto number = [&](std::string_view name) -> std::optional<double> {
        const std::optional<std::string_view> text = element.attr(name);
        if (!text) return std::nullopt;
        return base::parse_f64(base::text::trim(*text));
    };
    const std::optional<double> lon = number("lon");
    const std::optional<double> lat = number("lat");
    // NaN fails both comparisons, and so does an infinity.
    if (!lon || !lat || !(std::fabs(*lon) <= 180.0) || !(std::fabs(*lat) <= 90.0))
        return std::nullopt;
    return geom::Coord{*lon, *lat};
}

std::vector<Field> line_fields(std::span<const std::string_view> names) {
    std::vector<Field> out = text_fields(names);
    for (Field& f : out) {
        if (f.name == "points") f.ty = FieldType::Integer;
    }
    return out;
}

void append_child_values(const XmlElement& element, std::span<const std::string_view> names,
                         std::vector<Value>& out) {
    const std::size_t first = out.size();
    if (names.size() > 64) {
        for (std::string_view name : names) {
            std::optional<std::string> text = xml::child_text(element, name);
            out.push_back(text ? Value::text(std::move(*text)) : Value::null());
        }
        return;
    }
    // One pass over the children: each name takes the first child so named.
    out.resize(first + names.size(), Value::null());
    std::size_t left = names.size();
    std::uint64_t seen = 0;
    xml::for_each_child(element, [&](const XmlElement& child) {
        if (left == 0) return;
        const std::string_view name = child.name();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::uint64_t bit = std::uint64_t{1} << i;
            if ((seen & bit) != 0 || names[i] != name) continue;
            seen |= bit;
            --left;
            std::string text = xml::node_text(child);
            if (!text.empty()) out[first + i] = Value::text(std::move(text));
            break;
        }
    });
}

std::vector<Value> child_values(const XmlElement& element,
                                std::span<const std::string_view> names) {
    std::vector<Value> out;
    out.reserve(names.size() + 1);
    append_child_values(element, names, out);
    return out;
}

base::Result<std::vector<OpenedLayer>> GpxReader::read(std::string_view path,
                                                       std::span<const std::uint8_t> bytes) {
    const std::string base = file_stem(path).value_or("gpx");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!base::text::is_valid_utf8(text))
        return base::fail(std::string(path) + " is not UTF-8 text");
    auto doc = base::xml::parse_document(text, base::xml::XmlLimits{25'000'000, false});
    if (!doc) return base::fail(std::string(path) + ": " + doc.error());
    const XmlElement root = doc->root();
    if (root.name() != "gpx") return base::fail(std::string(path) + ": not a GPX file");

    std::array<Dataset, 4> sets = {
        Dataset(base + " waypoints", geom::GeometryType::Point, text_fields(kPointNames)),
        Dataset(base + " routes", geom::GeometryType::Polyline, line_fields(kLineFieldNames)),
        Dataset(base + " tracks", geom::GeometryType::Polyline, line_fields(kLineFieldNames)),
        Dataset(base + " track points", geom::GeometryType::Point, track_point_fields()),
    };
    Dataset& waypoints = sets[0];
    Dataset& routes = sets[1];
    Dataset& tracks = sets[2];
    Dataset& track_points = sets[3];
    std::uint64_t skipped = 0;
    std::array<ExtensionFields, 4> extensions = {ExtensionFields(waypoints),
                                                 ExtensionFields(routes), ExtensionFields(tracks),
                                                 ExtensionFields(track_points)};

    for_children(root, "wpt", [&](const XmlElement& wpt) {
        const std::optional<geom::Coord> at = lon_lat(wpt);
        if (!at) {
            ++skipped;
            return;
        }
        waypoints.push_feature(geom::Geometry::point(at->x, at->y), child_values(wpt, kPointNames));
        extensions[0].collect(wpt);
    });

    for_children(root, "rte", [&](const XmlElement& rte) {
        geom::Line line;
        for_children(rte, "rtept", [&](const XmlElement& pt) {
            if (const std::optional<geom::Coord> at = lon_lat(pt)) {
                line.push_back(*at);
            } else {
                ++skipped;
            }
        });
        if (line.size() < 2) {
            ++skipped;
            return;
        }
        const auto points = static_cast<std::int64_t>(line.size());
        routes.push_feature(lines({std::move(line)}), line_values(rte, points));
        extensions[1].collect(rte);
    });

    // Track and segment numbers count every trk and trkseg element, so the
    // points of a track keep their number whether or not earlier tracks made
    // a feature.
    std::int64_t track_number = 0;
    for_children(root, "trk", [&](const XmlElement& trk) {
        ++track_number;
        std::int64_t segment_number = 0;
        std::uint64_t total = 0;
        std::vector<geom::Line> parts;
        for_children(trk, "trkseg", [&](const XmlElement& seg) {
            ++segment_number;
            geom::Line line;
            for_children(seg, "trkpt", [&](const XmlElement& pt) {
                const std::optional<geom::Coord> at = lon_lat(pt);
                if (!at) {
                    ++skipped;
                    return;
                }
                line.push_back(*at);
                std::vector<Value> values;
                values.reserve(2 + kPointNames.size());
                values.push_back(Value::integer(track_number));
                values.push_back(Value::integer(segment_number));
                append_child_values(pt, kPointNames, values);
                track_points.push_feature(geom::Geometry::point(at->x, at->y), std::move(values));
                extensions[3].collect(pt);
            });
            total += line.size();
            // A lone point is no line; it stays in the track points layer.
            if (line.size() >= 2) parts.push_back(std::move(line));
        });
        if (parts.empty()) {
            ++skipped;
            return;
        }
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const auto points = static_cast<std::int64_t>(total > kMax ? kMax : total);
        tracks.push_feature(lines(std::move(parts)), line_values(trk, points));
        extensions[2].collect(trk);
    });

    std::vector<OpenedLayer> out;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        Dataset& set = sets[k];
        if (set.feature_count() == 0) continue;
        extensions[k].finish(set);
        type_numbers(set);
        io::infer_field_types(set, kKeptAsText);
        OpenedLayer layer;
        layer.read.dataset = std::move(set);
        if (extensions[k].over_limit())
            layer.read.warnings.push_back(layer.read.dataset.name + ": only the first " +
                                          std::to_string(ExtensionFields::kMaxFields) +
                                          " extension fields are kept");
        out.push_back(std::move(layer));
    }
    if (out.empty()) return base::fail(std::string(path) + ": no waypoints, routes or tracks");
    out.front().read.skipped = static_cast<std::size_t>(skipped);
    if (skipped != 0) {
        out.front().read.warnings.push_back(
            base + ": " + std::to_string(skipped) +
            " points, routes or tracks without usable coordinates were skipped");
    }
    return out;
}

}  // namespace orvella::data::gpx
