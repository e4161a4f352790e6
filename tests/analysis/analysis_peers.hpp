// What the analysis tests share: a small tool host over a few datasets, and
// the outside programs (PROJ's proj and geod, GEOS's geosop) their results
// are compared with.
#pragma once
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/planar/geos.hpp"
#include "analysis/planar/shapes.hpp"
#include "analysis/tool.hpp"
#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"
#include "data/raster.hpp"
#include "data/wkt/wkt.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::tests {

// A polygon of one box ring, closed.
inline geom::Polygon box(double x0, double y0, double x1, double y1) {
    return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
}
inline geom::Geometry polygons(std::vector<geom::Polygon> parts) {
    return geom::Geometry(geom::MultiPolygon{std::move(parts)});
}

// A host over named layers, standalone tables by id, selections by layer
// name and rasters by their grid's name (the name as given, case ignored like
// the session's lookup).
class FakeToolHost : public analysis::EmptyToolHost {
  public:
    std::vector<data::Dataset> layers;
    std::map<std::uint32_t, data::Dataset> tables;
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> selections;
    std::vector<std::string> asked_selections;  // every name selected_ids was asked for
    std::vector<analysis::RasterRecord> rasters;

    const data::Dataset* layer_by_name(std::string_view name) override {
        for (const data::Dataset& layer : layers) {
            if (base::text::eq_ignore_ascii_case(layer.name, name)) return &layer;
        }
        for (const auto& [id, table] : tables) {
            if (base::text::eq_ignore_ascii_case(table.name, name)) return &table;
        }
        return nullptr;
    }
    const data::Dataset* layer_by_id(std::uint32_t id) override {
        const auto it = tables.find(id);
        return it == tables.end() ? nullptr : &it->second;
    }
    std::span<const std::uint64_t> selected_ids(std::string_view layer) override {
        asked_selections.emplace_back(layer);
        for (const auto& [name, rows] : selections) {
            if (base::text::eq_ignore_ascii_case(name, layer)) return rows;
        }
        return {};
    }
    std::optional<analysis::RasterRecord> raster_by_name(std::string_view name) override {
        for (const analysis::RasterRecord& record : rasters) {
            if (record.raster && base::text::eq_ignore_ascii_case(record.raster->name, name))
                return record;
        }
        return std::nullopt;
    }
    std::optional<std::pair<double, double>> project_lonlat(double lon, double lat) override {
        return std::pair{lon, lat};
    }
};

// A tool's messages and the new layer it made.
struct NewLayerRun {
    std::vector<std::string> messages;
    data::Dataset layer;
};

// The tool run through analysis::run; what went wrong when it fails or makes
// anything but a new layer.
inline std::expected<NewLayerRun, std::string> run_new_layer(analysis::ToolHost& host,
                                                             std::string_view tool,
                                                             const nlohmann::json& params) {
    auto out = analysis::run(tool, host, params);
    if (!out) return std::unexpected(out.error());
    auto* made = std::get_if<analysis::NewLayer>(&out->result);
    if (!made) return std::unexpected(std::string(tool) + " made no new layer");
    return NewLayerRun{std::move(out->messages), std::move(made->dataset)};
}

// The new layer a tool makes; a test failure, and an empty run, when it
// makes none.
inline NewLayerRun new_layer_of(analysis::ToolHost& host, std::string_view tool,
                                const nlohmann::json& params) {
    auto ran = run_new_layer(host, tool, params);
    EXPECT_TRUE(ran) << ran.error();
    return ran ? std::move(*ran) : NewLayerRun{};
}

// Runs /usr/bin/{program} with `args`: its standard output, or what went wrong.
inline std::expected<std::string, std::string> run_peer(const std::string& program,
                                                        const std::vector<std::string>& args) {
    const std::string path = "/usr/bin/" + program;
    if (!std::filesystem::exists(path)) return std::unexpected(program + " is not installed");
    ProgramRun run = run_program(path, args);
    if (!run.exited) return std::unexpected(program + " failed: " + run.output);
    return std::move(run.output);
}

// The numbers of a peer's output, in order, read as white space separated
// words (words that are not numbers are skipped).
inline std::vector<double> numbers_in(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        double value = 0;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (ec == std::errc() && end == word.data() + word.size()) out.push_back(value);
    }
    return out;
}

// A double written so that it reads back exactly.
inline std::string exact_text(double v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

// The planar area of every WKT line of a peer's output (geosop writes areas
// to six digits only), in order: GEOS's area of its polygons, 0 for an
// empty geometry or one without area.
inline std::expected<std::vector<double>, std::string> wkt_areas(const std::string& wkt_lines) {
    std::vector<double> out;
    std::istringstream in(wkt_lines);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto read = data::wkt::parse_ewkt(line);
        if (!read) return std::unexpected(read.error());
        const auto* polygons =
            read->geometry ? std::get_if<geom::MultiPolygon>(&read->geometry->value) : nullptr;
        analysis::planar::MultiPolygon plane;
        for (const geom::Polygon& p : polygons ? polygons->polygons : std::vector<geom::Polygon>{})
            plane.polygons.push_back({p.front(), {p.begin() + 1, p.end()}});
        auto made = analysis::planar::to_geos(plane);
        if (!made) return std::unexpected(made.error());
        auto area = analysis::planar::area(*made);
        if (!area) return std::unexpected(area.error());
        out.push_back(*area);
    }
    return out;
}

// The points as PROJ's `proj` with `args` puts them (one "x y" line each,
// read from a file), as many as it wrote.
inline std::expected<std::vector<geom::Coord>, std::string> proj_points(
    std::vector<std::string> args, const std::vector<geom::Coord>& points) {
    TempDir dir;
    std::string input;
    for (geom::Coord c : points) input += exact_text(c.x) + " " + exact_text(c.y) + "\n";
    args.push_back(dir.put("points.txt", input).string());
    auto out = run_peer("proj", args);
    if (!out) return std::unexpected(out.error());
    const std::vector<double> numbers = numbers_in(*out);
    std::vector<geom::Coord> coords;
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
        coords.push_back({numbers[i], numbers[i + 1]});
    return coords;
}

inline void append_ring_wkt(std::string& out, const std::vector<geom::Coord>& ring) {
    out += "(";
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (i) out += ", ";
        out += exact_text(ring[i].x) + " " + exact_text(ring[i].y);
    }
    out += ")";
}

// The planar polygons as one MULTIPOLYGON text, every ring as given.
inline std::string multipolygon_wkt(const std::vector<analysis::planar::Polygon>& polygons) {
    if (polygons.empty()) return "MULTIPOLYGON EMPTY";
    std::string out = "MULTIPOLYGON (";
    for (std::size_t p = 0; p < polygons.size(); ++p) {
        if (p) out += ", ";
        out += "(";
        append_ring_wkt(out, polygons[p].outer);
        for (const auto& hole : polygons[p].holes) {
            out += ", ";
            append_ring_wkt(out, hole);
        }
        out += ")";
    }
    return out + ")";
}

}  // namespace orvella::tests
