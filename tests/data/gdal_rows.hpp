// A dataset a reader made, row by row against GDAL's reading of the same file
// (ogr2ogr to GeoJSON): the same rows in the same order, each with the same
// attribute values by field name and the same geometry.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "data/geojson/geojson.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::tests {

// A closed ring of `vertices` points around a place that `seed` picks, each
// coordinate as six-decimal text: the same text for every format a test
// writes, so that both readers parse the very same numbers.
inline std::vector<std::pair<std::string, std::string>> ring_texts(std::size_t seed,
                                                                   std::size_t vertices) {
    std::vector<std::pair<std::string, std::string>> out;
    const double cx = -170.0 + double(seed * 37 % 340), cy = -80.0 + double(seed * 11 % 160);
    char x[32], y[32];
    for (std::size_t j = 0; j <= vertices; ++j) {
        const std::size_t k = j % vertices;  // the last point closes the ring
        const double a = 2.0 * M_PI * double(k) / double(vertices);
        const double r = 0.2 + 0.1 * double((seed + k) % 5);
        std::snprintf(x, sizeof x, "%.6f", cx + r * std::cos(a));
        std::snprintf(y, sizeof y, "%.6f", cy + r * std::sin(a));
        out.emplace_back(x, y);
    }
    return out;
}

// GDAL's features of `path`, opened with the `-oo` options given; what went
// wrong when ogr2ogr fails. The GeoJSON it writes goes to `dir`.
inline std::expected<nlohmann::json, std::string> gdal_features(
    const std::string& path, const TempDir& dir, const std::vector<std::string>& open_options) {
    const std::string out = dir.at("gdal_reading.geojson");
    std::vector<std::string> args = {"-f", "GeoJSON", out, path};
    for (const std::string& o : open_options) {
        args.push_back("-oo");
        args.push_back(o);
    }
    if (auto run = run_gdal("ogr2ogr", args); !run) return std::unexpected(run.error());
    auto parsed = nlohmann::json::parse(TempDir::read(out), nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("features"))
        return std::unexpected("ogr2ogr wrote no features");
    return std::move(parsed["features"]);
}

// Every row of `ours` as GDAL's feature of the same place: its properties
// hold exactly our fields with equal values, and its geometry reads as ours.
// Stops at the first row that differs.
inline void expect_rows_as_gdal(const data::Dataset& ours, const nlohmann::json& gdal) {
    const auto& rows = ours.features();
    ASSERT_EQ(rows.size(), gdal.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const nlohmann::json& theirs = gdal[i];
        const nlohmann::json& props = theirs.at("properties");
        ASSERT_EQ(props.size(), ours.fields.size()) << props.dump().substr(0, 200);
        for (std::size_t k = 0; k < ours.fields.size(); ++k) {
            const std::string& name = ours.fields[k].name;
            ASSERT_TRUE(props.contains(name)) << name;
            ASSERT_EQ(rows[i].attrs[k], data::Value::from_json(props[name]))
                << name << ": ours " << rows[i].attrs[k].to_text().substr(0, 80) << ", GDAL's "
                << props[name].dump().substr(0, 80);
        }
        const nlohmann::json& g = theirs.at("geometry");
        if (g.is_null()) {
            ASSERT_FALSE(rows[i].geometry.has_value());
            continue;
        }
        const auto expected = data::geojson::parse_geometry(g);
        ASSERT_TRUE(expected.has_value()) << g.dump().substr(0, 200);
        ASSERT_TRUE(rows[i].geometry.has_value());
        ASSERT_TRUE(*rows[i].geometry == *expected);
    }
}

}  // namespace orvella::tests
