#pragma once
// The two hosts a geoprocessing tool runs over: the session host, which
// answers from the project and the active map (with whole copies of the
// streamed layers the run names and the rows the environment's extent leaves
// to the tool), and the point host of a single clicked point.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/tool.hpp"
#include "data/dataset.hpp"
#include "engine/gp/shared.hpp"

namespace orvella::map {
class Projection;
struct Map;
}  // namespace orvella::map

namespace orvella::engine {
class Session;
}

namespace orvella::engine::gp {

// The session as one run sees it. Reads the session only while the run goes
// on; the projection and the view are worked out on first use only.
class SessionToolHost final : public analysis::ToolHost {
  public:
    SessionToolHost(const Session& session, ExtentCandidates extent_rows,
                    OverrideDatasets whole_copies);
    ~SessionToolHost() override;

    const data::Dataset* layer_by_name(std::string_view name) override;
    const data::Dataset* layer_by_id(std::uint32_t id) override;
    std::span<const std::uint64_t> selected_ids(std::string_view layer) override;
    std::optional<std::span<const std::uint64_t>> extent_rows(std::string_view layer) override;
    std::optional<analysis::RasterRecord> raster_by_name(std::string_view name) override;
    std::optional<std::string> map_projection_text() override;
    std::optional<std::pair<double, double>> project_lonlat(double lon, double lat) override;
    analysis::MapView map_view() override;

    // Hands the whole copies back (the host keeps none afterwards).
    OverrideDatasets take_whole_copies();

  private:
    struct ProjectionFacts {
        std::string title;
        std::shared_ptr<const map::Projection> projection;  // none for Web Mercator
        double unit_scale = 1.0;
    };
    // None inside: the active map shows the globe.
    const std::optional<ProjectionFacts>& projection_facts();
    // The active map, the first when the index is out of range; none
    // without maps.
    const map::Map* active_map() const;

    const Session& session_;
    ExtentCandidates extent_rows_;
    OverrideDatasets whole_copies_;
    std::optional<std::optional<ProjectionFacts>> projection_;
    std::optional<analysis::MapView> view_;
};

// The host of a single dataset (the clicked point of a point buffer): finds
// it under its exact name and knows nothing else.
class PointToolHost final : public analysis::EmptyToolHost {
  public:
    explicit PointToolHost(data::Dataset dataset) : dataset_(std::move(dataset)) {}

    const data::Dataset* layer_by_name(std::string_view name) override;

  private:
    data::Dataset dataset_;
};

}  // namespace orvella::engine::gp
