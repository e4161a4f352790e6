// Hostile input to ordinary kriging. The bytes up to the first NUL are the
// parameters of the Ordinary Kriging tool over a small layer whose points
// come from the bytes after it (three doubles each: x, y, value); the same
// doubles also go straight to a small kriging_grid (the first five give the
// extent and the cell size) and to kriging_predict. Nothing crashes, an error
// stays short, a grid has the cells it names and a tool run answers two
// GeoTIFFs. Grids are held to 256 cells a side so that runs stay quick.
#include "analysis/raster/kriging.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/tools.hpp"
#include "analysis/vector/params.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"

namespace an = orvella::analysis;
namespace data = orvella::data;
namespace geom = orvella::geom;

namespace {

constexpr std::size_t kLongestError = 1024;
constexpr std::size_t kMostSamples = 48;
constexpr double kMostCellsAcross = 256.0;
// The tool's points lie within this many degrees of (0, 0) (the grid's own
// points do not).
constexpr double kBound = 8.0;

// A finite coordinate held within the bound; others as they are.
double held(double v) {
    return std::isfinite(v) ? std::fmax(-kBound, std::fmin(kBound, v)) : v;
}

std::vector<double> doubles_of(std::span<const std::uint8_t> bytes) {
    std::vector<double> out(bytes.size() / sizeof(double));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
    return out;
}

data::Dataset layer_of(const std::vector<double>& numbers) {
    data::Dataset ds("samples", geom::GeometryType::Point,
                     {{"v", data::FieldType::Double, std::nullopt}});
    // A few fixed points so that most runs get past the sample count.
    ds.add_feature(geom::Geometry::point(0.5, 0.5), {data::Value::real(1)});
    ds.add_feature(geom::Geometry::point(2, 1), {data::Value::text(" 7 ")});
    ds.add_feature(geom::Geometry(geom::MultiLineString{{{{0, 2}, {1, 3}}}}),
                   {data::Value::integer(4)});
    for (std::size_t i = 0; i + 2 < numbers.size() && i / 3 < kMostSamples; i += 3)
        ds.add_feature(geom::Geometry::point(held(numbers[i]), held(numbers[i + 1])),
                       {data::Value::real(numbers[i + 2])});
    return ds;
}

class SamplesHost : public an::EmptyToolHost {
  public:
    explicit SamplesHost(data::Dataset ds) : layer(std::move(ds)) {}
    const data::Dataset* layer_by_name(std::string_view name) override {
        return orvella::base::text::eq_ignore_ascii_case(name, layer.name) ? &layer : nullptr;
    }
    data::Dataset layer;
};

void check_error(const std::string& error) {
    if (error.size() > kLongestError || !orvella::base::text::is_valid_utf8(error))
        __builtin_trap();
}

// A given extent with a given positive cell size gets a cell at least
// 1/256 of the extent's larger side.
void bound_cells(nlohmann::json& params) {
    if (!params.is_object()) return;
    const std::optional<double> cell = an::param_number(params, "pixelSize");
    if (!cell || !(*cell > 0.0)) return;
    // Without an extent of its own the run covers the points' box, within
    // the bounds the layer keeps them in.
    const auto extent = an::extent_param(params, geom::Extent{-kBound, -kBound, kBound, kBound});
    double side = 2 * kBound;
    if (extent) side = std::fmax(extent->max_x - extent->min_x, extent->max_y - extent->min_y);
    if (!(side / *cell <= kMostCellsAcross)) params["pixelSize"] = side / kMostCellsAcross;
}

void run_tool(std::string_view text, const std::vector<double>& numbers) {
    auto params = orvella::base::json::parse(text);
    if (!params) return;
    bound_cells(*params);
    SamplesHost host(layer_of(numbers));
    if (params->is_object()) (*params)["input"] = "samples", (*params)["field"] = "v";
    const auto out = an::run("kriging", host, *params);
    if (!out) return check_error(out.error());
    if (out->messages.size() != 1 || out->messages[0].rfind("Ordinary Kriging (", 0) != 0)
        __builtin_trap();
    const auto* many = std::get_if<an::Many>(&out->result);
    if (!many || many->items.size() != 2) __builtin_trap();
    for (const an::OutputItem& item : many->items) {
        const auto* raster = std::get_if<an::RasterItem>(&item);
        if (!raster || raster->file_name != raster->name + ".tif" || raster->bytes.size() < 8)
            __builtin_trap();
    }
}

void run_grid(const std::vector<double>& numbers) {
    if (numbers.size() < 5) return;
    const geom::Extent extent{numbers[0], numbers[1], numbers[2], numbers[3]};
    const double cell = numbers[4];
    const double across = std::fmax(extent.max_x - extent.min_x, extent.max_y - extent.min_y);
    if (!(across / cell <= kMostCellsAcross)) return;
    std::vector<an::KrigingSample> samples;
    for (std::size_t i = 5; i + 2 < numbers.size() && samples.size() < kMostSamples; i += 3)
        samples.push_back({numbers[i], numbers[i + 1], numbers[i + 2]});
    const an::VariogramModel model{static_cast<an::VariogramModel::Kind>(samples.size() % 3)};
    const an::Variogram variogram = an::Variogram::defaults(samples, extent, model);
    // Requests of 0 (the default) to 4 neighbours.
    const std::size_t k = samples.size() % 5;
    const auto grid = an::kriging_grid(samples, extent, cell, variogram, k, "g");
    if (!grid) return check_error(grid.error());
    const std::size_t cells = std::size_t{grid->width} * grid->height;
    if (grid->bands.size() != 2 || grid->bands[0].samples.size() != cells ||
        grid->bands[1].samples.size() != cells)
        __builtin_trap();

    // The solver on its own, every number a neighbour's field.
    std::vector<an::KrigingNeighbour> neighbours;
    for (std::size_t i = 0; i + 3 < numbers.size() && neighbours.size() < 40; i += 4)
        neighbours.push_back({numbers[i], numbers[i + 1], numbers[i + 2], numbers[i + 3]});
    an::KrigingWorkspace workspace;
    const an::Variogram wild{numbers[0], numbers[1], numbers[2], model};
    (void)an::kriging_predict(numbers[3], numbers[4], neighbours, wild, numbers[2], workspace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t split = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::vector<double> numbers =
        doubles_of(split < size ? bytes.subspan(split + 1) : std::span<const std::uint8_t>());
    run_tool(std::string_view(reinterpret_cast<const char*>(data), split), numbers);
    run_grid(numbers);
    return 0;
}
