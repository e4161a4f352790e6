// Shared helpers of the map tests that make layer sources.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data/provider.hpp"
#include "map/source.hpp"

namespace orvella {

// A source read in place from `path`, not yet open.
inline map::SourceLayer source_at(std::string path) {
    map::SourceLayer s;
    s.path = std::move(path);
    return s;
}

// A provider of the map tests answering each query from a script. It records
// every query it was asked (readers may ask from other threads) and may claim
// to read a remote file.
class MapScriptedProvider final : public data::FeatureProvider {
  public:
    using Answer = std::variant<data::FeatureQueryResult, data::DataError>;
    using Script = std::function<Answer(const data::FeatureQuery&)>;

    explicit MapScriptedProvider(Script script, data::SourceInfo info = {},
                                 std::shared_ptr<data::RemoteFile> remote = nullptr)
        : info_(std::move(info)), script_(std::move(script)), remote_(std::move(remote)) {}

    const data::SourceInfo& info() const override { return info_; }
    Answer query(const data::FeatureQuery& q) const override {
        {
            std::lock_guard lock(mutex_);
            queries_.push_back(q);
        }
        return script_(q);
    }
    std::shared_ptr<data::RemoteFile> remote_file() const override { return remote_; }
    bool supports_chunks() const override { return chunks; }
    bool chunks = false;  // claims to walk itself in chunks

    std::vector<std::uint64_t> limits() const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> out;
        for (const auto& q : queries_) out.push_back(q.limit);
        return out;
    }
    std::vector<data::FeatureQuery> queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

  private:
    data::SourceInfo info_;
    Script script_;
    std::shared_ptr<data::RemoteFile> remote_;
    mutable std::mutex mutex_;
    mutable std::vector<data::FeatureQuery> queries_;
};

// `n` point features with ids 1..n at (id / 1000, 0), in a list of exactly
// `n` slots.
inline std::vector<data::Feature> map_point_features(std::size_t n) {
    std::vector<data::Feature> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        data::Feature f;
        f.id = i + 1;
        f.geometry = geom::Geometry::point(static_cast<double>(i + 1) / 1000.0, 0);
        out.push_back(std::move(f));
    }
    return out;
}

// A script over `n` point features: the first ones up to the limit, complete
// when every one was given.
inline MapScriptedProvider::Script map_first_points(std::size_t n) {
    return [n](const data::FeatureQuery& q) -> MapScriptedProvider::Answer {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(q.limit, n));
        data::FeatureQueryResult r;
        r.features = map_point_features(take);
        r.estimated_total = n;
        r.complete = take == n;
        return r;
    };
}

}  // namespace orvella
