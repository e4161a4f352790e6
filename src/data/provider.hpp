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

class RemoteFile;

// What to read: the features meeting `extent` (longitude/latitude; none: all
// of them), at most `limit` of them.
struct FeatureQuery {
    std::optional<geom::Extent> extent;
    std::uint64_t limit = 0;

    // Whether a geometry's extent meets the query box, edges counting. A
    // geometry without a finite, ordered extent never does; neither does an
    // inverted box. Without a box every geometry does.
    static bool matches(const geom::Geometry& geometry, const FeatureQuery& query);
};

struct FeatureQueryResult {
    std::vector<Feature> features;
    std::uint64_t estimated_total = 0;  // features matching the query (sampling sources estimate)
    std::uint64_t unreadable = 0;       // matches left out as unreadable
    bool complete = true;               // every match is in `features`
};

// The description every provider fills when it opens and never changes.
struct SourceInfo {
    std::optional<std::uint64_t> feature_count;
    std::string name;
    std::vector<Field> fields;
    std::string crs;                    // a text the coordinate-system parser reads ("EPSG:4326")
    std::vector<std::string> warnings;  // without the layer-name lead
    std::string kind;                   // "GeoJSON", "FlatGeobuf", ...
    geom::Extent extent;                // longitude/latitude; empty when unknown
    bool has_index = false;             // box queries are answered from an index of its own
    // None (a table): not known before reading features.
    geom::GeometryType geometry_type = geom::GeometryType::None;
};

// A chunk of features handed to `for_each_chunk`'s callback; an error stops
// the walk and is returned.
using ChunkCallback = std::function<std::optional<DataError>(std::vector<Feature>&&)>;

// A streamed source: keeps its file (or service) and answers box queries.
// Providers are shared between threads (the layer readers and the session),
// so every operation is const and a provider guards its own caches.
class FeatureProvider {
  public:
    virtual ~FeatureProvider() = default;

    virtual bool supports_chunks() const { return false; }
    virtual std::variant<FeatureQueryResult, DataError> for_each_chunk(
        const FeatureQuery& query, std::uint64_t byte_budget, const ChunkCallback& each) const {
        (void)query, (void)byte_budget, (void)each;
        return unsupported_chunks();
    }
    virtual const SourceInfo& info() const = 0;
    virtual std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const = 0;
    // A view within a byte budget: `budgeted_chunk_read` over `query`.
    virtual std::variant<FeatureQueryResult, DataError> load_view(const FeatureQuery& q,
                                                                  std::uint64_t byte_budget) const;
    // The file the source reads by byte ranges, when it reads one.
    virtual std::shared_ptr<RemoteFile> remote_file() const { return nullptr; }

    // "this provider does not support chunk traversal".
    static DataError unsupported_chunks();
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

// The features a streamed read takes, kept within `limit` by even halving:
// whenever they pass it they are thinned and the stride doubles, so that
// later matches are taken as sparsely as the kept ones. The reader takes the
// match numbered m (0-based) when m % stride == 0.
struct ThinningCollector {
    std::vector<Feature> features;
    std::uint64_t limit = 1;
    std::uint64_t stride = 1;

    void push(Feature f);
};

// The features of `q` within `byte_budget` bytes (feature slots and their heap
// estimates): a small probe sizes one real read meant to fill about half the
// budget, and a batch still over the budget is thinned by halves (and marked
// incomplete). A source error is passed on unchanged; a single feature over
// the budget fails with kFeatureOverBudget.
std::variant<FeatureQueryResult, DataError> budgeted_chunk_read(const FeatureProvider& source,
                                                                const FeatureQuery& q,
                                                                std::uint64_t byte_budget);

namespace provider {

// The notes of a source's description, each labelled "{name}: {note}".
std::vector<std::string> source_notes(const SourceInfo& info);

// A whole read of up to kMaxViewFeatures features into a dataset, with the
// source's warnings (named after the layer, and a note when only a sample was
// read) and the count of unreadable features.
struct LoadedDataset {
    Dataset dataset;
    std::vector<std::string> warnings;
    std::uint64_t unreadable = 0;
};
std::variant<LoadedDataset, DataError> load_dataset(const FeatureProvider& source);

}  // namespace provider

}  // namespace orvella::data
