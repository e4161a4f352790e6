// The tool provider of the geoprocessing tests: one tool per kind of answer a
// tool can give, so the run driver and the output step are tried on each
// without the built-in tools' run functions. Registered once per process
// under its own name (the registry never forgets a provider).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "data/raster.hpp"
#include "data/raster/cogwrite.hpp"
#include "engine/session.hpp"

namespace orvella::engine::gp_testing {

using nlohmann::json;

inline constexpr const char* kProvider = "engine-gp-test";

// What the tools saw of the host in the last run.
struct Seen {
    std::size_t features = 0;  // of the "input" layer
    std::vector<std::uint64_t> selected;
    std::size_t runs = 0;
};
inline Seen& seen() {
    static Seen s;
    return s;
}

// A north-up grid of w x h cells over [10, 20] x [40, 50] as GeoTIFF bytes.
inline std::vector<std::uint8_t> tiff_bytes(std::uint32_t w, std::uint32_t h) {
    data::GridParts p;
    p.name = "cells";
    p.width = w;
    p.height = h;
    std::vector<float> v(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 50);
    p.bands.push_back(std::move(v));
    p.georef = {10.0, 50.0, 10.0 / w, -10.0 / h};
    p.sample_type = "UInt8";
    auto g = data::RasterGrid::make(std::move(p));
    EXPECT_TRUE(g) << g.error();
    if (!g) return {};
    auto bytes = data::export_geotiff(*g, 0);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

inline analysis::ParamSpec param(analysis::ParamKindTag tag, std::string name, std::string label,
                                 bool required, std::string fallback = {}) {
    analysis::ParamSpec p;
    p.kind.tag = tag;
    p.name = std::move(name);
    p.label = std::move(label);
    p.required = required;
    p.fallback = std::move(fallback);
    return p;
}

inline std::vector<analysis::ToolSpec> tool_list() {
    using analysis::ParamKindTag;
    auto tool = [](std::string id, std::string name, std::vector<analysis::ParamSpec> params) {
        analysis::ToolSpec t;
        t.id = std::move(id);
        t.name = std::move(name);
        t.toolbox = "Tests › Answers";
        t.summary = "Answers with one kind of result.";
        t.params = std::move(params);
        return t;
    };
    const auto input = [] { return param(ParamKindTag::Layer, "input", "Input", true); };
    return {
        tool("gpTestCopy", "Test Copy",
             {input(), param(ParamKindTag::Layer, "other", "Other", false),
              param(ParamKindTag::Text, "output", "Output", false, "\"copied\""),
              param(ParamKindTag::Text, "password", "Password", false),
              param(ParamKindTag::Path, "file", "File", false)}),
        tool("gpTestSelect", "Test Select", {input()}),
        tool("gpTestUpdate", "Test Update", {input()}),
        tool("gpTestTable", "Test Table", {}),
        tool("gpTestMany", "Test Many", {input()}),
        tool("gpTestFail", "Test Fail", {}),
    };
}

inline base::Result<analysis::ToolOutput> run_test_tool(const analysis::ToolSpec& spec,
                                                        analysis::ToolHost& host,
                                                        const json& params) {
    Seen& s = seen();
    ++s.runs;
    const std::string input = params.value("input", std::string());
    const data::Dataset* layer = input.empty() ? nullptr : host.layer_by_name(input);
    s.features = layer ? layer->feature_count() : 0;
    const auto selected = host.selected_ids(input);
    s.selected.assign(selected.begin(), selected.end());
    if (!input.empty() && !layer) return base::fail(spec.name + ": no layer " + input);

    analysis::ToolOutput out;
    if (spec.id == "gpTestCopy") {
        data::Dataset copy = *layer;
        copy.name = params.value("output", std::string("copied"));
        out.messages.push_back("copied " + std::to_string(copy.feature_count()) + " features");
        if (params.contains("password")) {
            out.messages.push_back("connected to host=db password=" +
                                   params["password"].get<std::string>());
        }
        out.result = analysis::NewLayer{std::move(copy)};
    } else if (spec.id == "gpTestSelect") {
        // Positions as the run's rows say, plus one beyond the layer.
        analysis::Selection sel{input, {}};
        for (const auto r : selected) sel.rows.push_back(r);
        if (sel.rows.empty()) sel.rows = {0, 2};
        sel.rows.push_back(layer->feature_count() + 5);
        out.result = std::move(sel);
    } else if (spec.id == "gpTestUpdate") {
        data::Dataset changed = *layer;
        changed.name = input;
        auto& features = changed.features_mut();
        if (!features.empty()) features.erase(features.begin());
        out.result = analysis::UpdateLayer{std::move(changed)};
    } else if (spec.id == "gpTestTable") {
        data::Dataset table("stats", geom::GeometryType::None,
                            {data::Field{"n", data::FieldType::Integer, {}}});
        table.push_feature(std::nullopt, {data::Value::integer(7)});
        out.result = analysis::NewTable{std::move(table)};
    } else if (spec.id == "gpTestMany") {
        data::Dataset copy = *layer;
        copy.name = "part";
        data::Dataset table("counts", geom::GeometryType::None, {});
        analysis::Many many;
        many.items.push_back(analysis::LayerItem{std::move(copy)});
        many.items.push_back(analysis::TableItem{std::move(table)});
        many.items.push_back(analysis::RasterItem{"cells", "cells.tif", tiff_bytes(6, 4)});
        many.items.push_back(analysis::RasterItem{"broken", "broken.tif", {'n', 'o', 'p', 'e'}});
        out.result = std::move(many);
    } else {
        return base::fail("Test Fail: it broke");
    }
    return out;
}

// Registers the provider once for the process.
inline void use_test_tools() {
    static const bool registered = [] {
        analysis::register_provider(kProvider, tool_list, run_test_tool);
        return true;
    }();
    (void)registered;
    seen() = Seen{};
}

// A layer of `n` points at (i, i) for i = 0 .. n-1 in the active map.
inline std::uint32_t add_points(Session& s, std::string name, std::size_t n) {
    data::Dataset ds(std::move(name), geom::GeometryType::Point,
                     {data::Field{"v", data::FieldType::Integer, {}}});
    for (std::size_t i = 0; i < n; ++i) {
        ds.push_feature(geom::Geometry::point(static_cast<double>(i), static_cast<double>(i)),
                        {data::Value::integer(static_cast<std::int64_t>(i))});
    }
    return s.add_layer(std::move(ds));
}

}  // namespace orvella::engine::gp_testing
