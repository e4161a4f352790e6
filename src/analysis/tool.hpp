#pragma once
// The records every geoprocessing tool is described by and answers with, and
// the host through which a running tool sees the project. A tool never holds
// the session: it reads layers, tables, selections, rasters, the map's
// projection and the view through a `ToolHost` and hands back a `ToolOutput`
// that the engine puts into the project.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data {
struct RasterGrid;
}

namespace orvella::analysis {

// What a parameter holds, in the order listings name the kinds. Only Choice
// is checked before a run; each run function reads its own values.
enum class ParamKindTag : std::uint8_t {
    Layer,
    PolygonLayer,
    PointLayer,
    Field,
    NumericField,
    CoordinateField,
    Number,
    Text,
    Choice,
    RasterLayer,
    VectorLayer,
    RasterLayers,
    VectorLayers,
    Bool,
    Path,
};

struct ParamKind {
    ParamKindTag tag = ParamKindTag::Text;
    std::vector<std::string> choices;  // the allowed texts of a Choice, in order

    bool operator==(const ParamKind&) const = default;
    // Whether a parameter of this kind names a vector layer or table, so the
    // run driver reads the layer it names.
    bool names_layer() const;
};

struct ParamSpec {
    ParamKind kind;
    std::string name;      // the key in the tool's params object
    std::string label;     // for people, and in parameter errors
    std::string fallback;  // the default as JSON text; empty: none
    std::string help;      // empty: none
    bool required = false;

    bool operator==(const ParamSpec&) const = default;
};

class ToolHost;
struct ToolOutput;
struct ToolSpec;

// A tool's own run: the host and the parameters as the check completed them.
using ToolRunFn = base::Result<ToolOutput> (*)(ToolHost& host, const nlohmann::json& params);

struct ToolSpec {
    std::string id;       // unique; built-ins in lower camel case
    std::string name;     // the title, also accepted by the lookup
    std::string toolbox;  // levels joined by " › "
    std::string summary;
    std::vector<ParamSpec> params;
    ToolRunFn run = nullptr;

    bool operator==(const ToolSpec&) const = default;
};

// ---- what a run answers ----

struct NewLayer {
    data::Dataset dataset;
};
// Row positions (0-based places in the layer's feature list) to select in the
// active map's layer of that name.
struct Selection {
    std::string layer;
    std::vector<std::uint64_t> rows;
};
// New data for the active map's layer whose name is the dataset's, else for
// the standalone table of that name; for the table of number `table` when
// the tool read its input by number.
struct UpdateLayer {
    data::Dataset dataset;
    std::optional<std::uint32_t> table;
};
struct NewTable {
    data::Dataset dataset;
};

struct LayerItem {
    data::Dataset dataset;
};
// A raster file the run wrote: opened by its file name's extension and added
// as a layer under `name`.
struct RasterItem {
    std::string name;
    std::string file_name;
    std::vector<std::uint8_t> bytes;
};
struct TableItem {
    data::Dataset dataset;
};
using OutputItem = std::variant<LayerItem, RasterItem, TableItem>;
struct Many {
    std::vector<OutputItem> items;
};

using ToolResult = std::variant<NewLayer, Selection, UpdateLayer, NewTable, Many>;

struct ToolOutput {
    std::vector<std::string> messages;
    ToolResult result;
};

// ---- the host ----

// A raster layer as a tool sees it.
struct RasterRecord {
    std::shared_ptr<const data::RasterGrid> raster;
    std::optional<std::string> source_path;
    // When the raster's file is kept inside the project: its name and bytes.
    std::optional<std::string> embedded_name;
    std::shared_ptr<const std::vector<std::uint8_t>> embedded_bytes;
};

// The part of the world the active map shows, in degrees.
struct MapView {
    bool usable = false;
    double min_lon = 0.0;
    double min_lat = 0.0;
    double max_lon = 0.0;
    double max_lat = 0.0;
};

// The session as a running tool sees it: read-only, built for one run. What
// it hands out stays valid until it is dropped; tools copy what they keep.
class ToolHost {
  public:
    virtual ~ToolHost() = default;
    // A layer of the active map (ASCII case ignored), else a standalone table.
    virtual const data::Dataset* layer_by_name(std::string_view name) = 0;
    // A standalone table by its number.
    virtual const data::Dataset* layer_by_id(std::uint32_t id) = 0;
    // The row positions the tool should work on when given, else empty.
    virtual std::span<const std::uint64_t> selected_ids(std::string_view layer) = 0;
    // The rows of the layer (ascending positions in its whole dataset) that
    // the processing extent leaves the run when it limits that layer; none
    // when nothing limits it. Unlike `selected_ids` this is never the user's
    // selection, so a tool that starts a selection afresh still keeps to it.
    virtual std::optional<std::span<const std::uint64_t>> extent_rows(std::string_view) {
        return std::nullopt;
    }
    virtual std::optional<RasterRecord> raster_by_name(std::string_view name) = 0;
    // The title of the active map's projection; none for the globe.
    virtual std::optional<std::string> map_projection_text() = 0;
    // A point in the active map's projected units; none when it cannot go there.
    virtual std::optional<std::pair<double, double>> project_lonlat(double lon, double lat) = 0;
    virtual MapView map_view() = 0;
};

// A host that knows nothing: no layers, tables or rasters, no projection, no
// usable view. A host of a single thing overrides what it knows.
class EmptyToolHost : public ToolHost {
  public:
    const data::Dataset* layer_by_name(std::string_view) override { return nullptr; }
    const data::Dataset* layer_by_id(std::uint32_t) override { return nullptr; }
    std::span<const std::uint64_t> selected_ids(std::string_view) override { return {}; }
    std::optional<RasterRecord> raster_by_name(std::string_view) override { return std::nullopt; }
    std::optional<std::string> map_projection_text() override { return std::nullopt; }
    std::optional<std::pair<double, double>> project_lonlat(double, double) override {
        return std::nullopt;
    }
    MapView map_view() override { return {}; }
};

}  // namespace orvella::analysis
