#pragma once
// Relating the features of one layer to those of another by their shapes:
// the spatial join, which gives each target feature the attributes of the
// join features it meets, and the count of the points within each polygon.
// Shapes are tested in the plane (spherical Web Mercator) by GEOS; a shape
// GEOS refuses, or a test it cannot answer, relates to nothing.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <vector>

#include "analysis/planar/geos.hpp"
#include "analysis/tool.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {}  // namespace orvella::analysis

namespace orvella::analysis::spatial_join {

enum class Relation : std::uint8_t { Intersects, Contains, Within };

// The most rows one join writes: a one-to-many join of two large layers can
// ask for more rows than memory holds, and is refused once it passes this.
inline constexpr std::uint64_t kMaxRows = 50'000'000;
// The most vertices and values the rows of one join copy: each row holds its
// own copy of the target's shape and attributes, so a few large shapes with
// many matches fill memory long before the row limit.
inline constexpr std::uint64_t kMaxCopied = 200'000'000;

struct Limits {
    std::uint64_t rows = kMaxRows;
    std::uint64_t copied = kMaxCopied;
};

// One side of a test: the longitude/latitude extent, the planar shape
// prepared for repeated tests (none when GEOS refused it) and its vertex
// count, which picks the side whose prepared form does the work.
struct Side {
    geom::Extent extent;
    const planar::Prepared* shape = nullptr;
    std::uint64_t vertices = 0;
};

// Within: the target's extent lies in the join's (edges may touch) and the
// join shape contains the target's. Contains: the other way round.
// Intersects: the extents meet (touching counts) and the shapes intersect.
// An empty extent, a missing shape or a failed test never matches.
bool matches(Relation relation, const Side& target, const Side& join);

// Appends one row: the target's values, the match count, the join feature's
// values (Null for each of the `join_fields` when there is none) and a copy
// of the target's geometry; counts it in `rows`.
void write_row(data::Dataset& out, const data::Feature& target, std::uint64_t match_count,
               const data::Feature* join, std::size_t join_fields, std::uint64_t& rows);

// A uniform grid over the candidates' extents, so a target meets only the
// candidates of the cells its extent covers. Candidates are numbered by
// their place in the list it was built from.
class GridIndex {
  public:
    // None when the grid is not worth it (16 candidates or fewer, nothing
    // with an extent) or would hold more than a million cell entries.
    static std::optional<GridIndex> build(std::span<const geom::Extent> extents);

    // The candidates whose cells the extent covers, ascending without
    // repeats; none for an empty extent or one outside every candidate's.
    void candidates(const geom::Extent& extent, std::vector<std::uint32_t>& out) const;

    std::size_t cells_per_axis() const { return size_; }

  private:
    struct Range {
        std::size_t first_column = 0, last_column = 0, first_row = 0, last_row = 0;
    };
    Range range_of(const geom::Extent& extent) const;

    geom::Extent overall_;
    std::size_t size_ = 0;
    double cell_width_ = 0;
    double cell_height_ = 0;
    // (size_ + 1) x (size_ + 1) lists: an extent reaching the far edge of
    // the overall one falls in the column or row past the last.
    std::vector<std::vector<std::uint32_t>> cells_;
};

// The tool with limits of the caller's choosing (the tool's own are the
// defaults); the second form limits the rows alone.
base::Result<ToolOutput> run(ToolHost& host, const nlohmann::json& params, Limits limits);
base::Result<ToolOutput> run(ToolHost& host, const nlohmann::json& params, std::uint64_t row_limit);

}  // namespace orvella::analysis::spatial_join

namespace orvella::analysis::count_points {

// The tool on that many threads (0: every usable core); the counts do not
// depend on the number.
base::Result<ToolOutput> run(ToolHost& host, const nlohmann::json& params, unsigned threads);

}  // namespace orvella::analysis::count_points
