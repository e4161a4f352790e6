// The interface of streamed layer sources: a reader that keeps its file (or
// service) open and answers box queries instead of loading every feature.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {

// What to read: the features meeting a box (none: all of them), at most
// `max_features` of them.
struct FeatureQuery {
    std::optional<geom::Extent> box;
    std::uint64_t max_features = 0;
};

struct QueryResult {
    std::vector<Feature> features;
    std::uint64_t matched = 0;  // features matching the query
    std::uint64_t skipped = 0;  // matches passed over as unreadable
    bool complete = true;       // every match is in `features`
};

// The description every provider starts with.
struct SourceInfo {
    std::optional<std::uint64_t> feature_count;
    std::string name;
    std::vector<Field> fields;
    std::optional<std::string> crs;
    std::vector<std::string> warnings;
    std::string kind;  // "GeoJSON", "FlatGeobuf", ...
    geom::Extent extent;
    bool remote = false;
    geom::GeometryType geometry_type = geom::GeometryType::None;
};

class FeatureProvider {
public:
    virtual ~FeatureProvider() = default;

    virtual bool supports_chunks() const { return false; }
    // Calls `each` with successive chunks of all features; a source that
    // cannot walk itself in chunks refuses.
    virtual std::optional<DataError> for_each_chunk(const std::function<bool(std::vector<Feature>&&)>& each);
    virtual const SourceInfo& info() const = 0;
    virtual std::variant<QueryResult, DataError> query(const FeatureQuery& q) const = 0;
    // A view within a byte budget: by default a query of the box with a
    // feature cap the budget affords.
    virtual std::variant<QueryResult, DataError> load_view(const std::optional<geom::Extent>& box,
                                                           std::uint64_t byte_budget) const;
    // The remote address the source reads, when it reads one.
    virtual std::optional<std::string> remote_file() const { return std::nullopt; }
};

// The refusal of sources that cannot be walked in chunks.
inline constexpr const char* kNoChunkTraversal = "this provider does not support chunk traversal";

// No view ever asks a source for more features than this.
inline constexpr std::uint64_t kMaxViewFeatures = 2000000;
// The refusal of a view whose single feature is larger than the whole budget.
inline constexpr const char* kFeatureOverBudget =
    "one feature exceeds the view memory budget; load it explicitly for full processing";

// Keeps the features at indexes 0, 2, 4, ... and shrinks the list's capacity
// to its new length.
void thin_features(std::vector<Feature>& features);

// The features of `q` within `byte_budget` bytes (feature slots and their heap
// estimates): a small probe sizes one real read meant to fill about half the
// budget, and a batch still over the budget is thinned by halves (and marked
// incomplete). A source error is passed on unchanged; a single feature over
// the budget fails with kFeatureOverBudget.
std::variant<QueryResult, DataError> budgeted_chunk_read(const FeatureProvider& source, const FeatureQuery& q,
                                                         std::uint64_t byte_budget);

}  // namespace orvella::data
