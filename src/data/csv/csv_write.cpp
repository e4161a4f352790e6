#include <cmath>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/csv/csv.hpp"
#include "data/wkt/wkt_write.hpp"

namespace orvella::data::csv {

namespace {

void append_record(std::string& out, const std::vector<std::string>& cells) {
    // A record that would be an empty line is written as an empty quoted field.
    if (cells.empty() || (cells.size() == 1 && cells[0].empty())) {
        out += "\"\"\n";
        return;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += ',';
        append_field(out, cells[i]);
    }
    out += '\n';
}

// `base`, or base_1, base_2 ... : the first name not equal (ASCII case
// ignored) to any name already in the header.
std::string free_name(const std::vector<std::string>& header, const std::string& base) {
    auto taken = [&](std::string_view name) {
        for (const auto& h : header) {
            if (base::text::eq_ignore_ascii_case(h, name)) return true;
        }
        return false;
    };
    if (!taken(base)) return base;
    for (std::size_t n = 1;; ++n) {
        std::string candidate = base + "_" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace

std::string cell_text(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            return {};
        case Value::Kind::Int:
            return std::to_string(*value.as_int());
        case Value::Kind::Float:
            return base::plain_number(*value.as_float());
        case Value::Kind::Bool:
            return *value.as_bool() ? "True" : "False";
        case Value::Kind::Text:
            return guarded(*value.as_text(), false);
    }
    return {};
}

base::Result<std::string> write_table(const Dataset& dataset) {
    const bool points = dataset.geometry_type == geom::GeometryType::Point;
    // Lines and polygons have no coordinate pair: their geometry goes as
    // well-known text in a first column, where GDAL's AS_WKT layout puts it
    // and where readers (this one and GDAL's) find it by its name.
    const bool shapes = dataset.geometry_type == geom::GeometryType::Polyline ||
                        dataset.geometry_type == geom::GeometryType::Polygon;
    std::vector<std::string> header = header_names(dataset.fields);
    const std::size_t field_count = header.size();
    if (points) {
        header.push_back(free_name(header, "longitude"));
        header.push_back(free_name(header, "latitude"));
    }
    if (shapes) header.insert(header.begin(), free_name(header, "WKT"));
    const std::size_t first_field = shapes ? 1 : 0;
    std::string out;
    out.reserve(64 + dataset.feature_count() * 32);
    {
        // Field names are user text too: a name starting like a formula is
        // guarded the same way as a cell (readers strip the guard again).
        std::vector<std::string> cells;
        cells.reserve(header.size());
        for (std::size_t i = 0; i < header.size(); ++i)
            cells.push_back(i >= first_field && i < first_field + field_count
                                ? guarded(header[i], false)
                                : header[i]);
        append_record(out, cells);
    }
    std::vector<std::string> cells;
    std::size_t record = 1;
    for (const Feature& f : dataset.features()) {
        ++record;
        if (f.attrs.size() != field_count) {
            return base::fail("record " + std::to_string(record) + " has " +
                              std::to_string(f.attrs.size() + (points   ? 2
                                                               : shapes ? 1
                                                                        : 0)) +
                              " fields, but the header has " + std::to_string(header.size()));
        }
        cells.clear();
        if (shapes) cells.push_back(f.geometry ? wkt::write_geometry(*f.geometry) : std::string());
        for (const Value& v : f.attrs) cells.push_back(cell_text(v));
        if (points) {
            std::optional<geom::Coord> at;
            if (f.geometry) at = f.geometry->label_point();
            if (at) {
                cells.push_back(base::plain_number(at->x));
                cells.push_back(base::plain_number(at->y));
            } else {
                cells.emplace_back();
                cells.emplace_back();
            }
        }
        append_record(out, cells);
    }
    return out;
}

}  // namespace orvella::data::csv
