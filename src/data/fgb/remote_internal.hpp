#pragma once
// The box query of a FlatGeobuf file read by web address: the packed R-tree
// is searched level by level over byte ranges fetched on demand, the thinning
// is planned from the hits before any feature byte is fetched, and only the
// chosen features are read. Until the remote file holds the bytes a step
// needs, the answer is the pending error ("waiting for the file's bytes"),
// with every range of that step queued at once.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "data/fgb/reader_internal.hpp"
#include "data/provider.hpp"
#include "data/source_crs.hpp"

namespace orvella::data::fgb::detail {

// Most entries (each up to 16 sibling nodes) read on one level.
inline constexpr std::uint64_t kMaxLevelEntries = 13107;
// Entries are sampled in runs of this many, to keep reads contiguous.
inline constexpr std::uint64_t kSampleRun = 32;
// Feature bytes one answer plans for, and the estimates it uses.
inline constexpr std::uint64_t kFeatureBudget = 25165824;     // 24 MiB
inline constexpr std::uint64_t kLoneFeatureEstimate = 16384;  // 16 KiB
inline constexpr std::uint64_t kMaxFeatureEstimate = 268435456;

// The entries of a level kept by sampling: all of them up to 13,107;
// otherwise, with f = ceil(count / 13,107), the runs of 32 whose run number
// is a multiple of f. `factor` is f (1 when nothing is dropped).
std::vector<std::uint64_t> sample_entries(std::span<const std::uint64_t> entries,
                                          std::uint64_t& factor);

// How the hits are thinned: hit i is selected when (i / group) % stride == 0.
struct ThinningPlan {
    std::uint64_t stride = 1;
    std::uint64_t group = 1;
    std::vector<std::uint64_t> estimates;  // bytes per hit
    bool selected(std::uint64_t i) const { return (i / group) % stride == 0; }
};

// The plan for reading at most `n` of the hits (`limit_zero`: a limit of 0,
// only the first group). Strides double while the selected features'
// estimated bytes pass 24 MiB.
ThinningPlan plan_thinning(std::span<const Hit> hits, std::uint64_t n, bool limit_zero);

// The query itself; `fields` are the source's fields.
std::variant<FeatureQueryResult, DataError> query_remote(const std::shared_ptr<RemoteFile>& file,
                                                         const Header& header,
                                                         const source_crs::SourceCrs& crs,
                                                         std::span<const Field> fields,
                                                         const FeatureQuery& q);

}  // namespace orvella::data::fgb::detail
