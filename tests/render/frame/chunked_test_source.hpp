#pragma once
// Streamed sources for frame tests: one over features held in memory and
// one whose walks fail.
#include <cstdint>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "data/provider.hpp"

namespace orvella::render::vector_test_support {

// A source over features held in memory, walked in chunks of a fixed number
// of features, that records every query it is asked and every feature it
// hands over. It can ignore the query box (every walk answers every
// feature) or hand its first walk's features without geometry (so nothing
// is counted as dense).
class RecordingSource : public data::FeatureProvider {
  public:
    RecordingSource(std::vector<data::Feature> features, std::size_t per_chunk)
        : features_(std::move(features)), per_chunk_(per_chunk) {
        info_.geometry_type = geom::GeometryType::Polygon;
        info_.feature_count = features_.size();
    }
    bool ignore_box = false;
    bool blank_first_walk = false;
    // Whether `query` answers the features meeting its box, as a reader of
    // the layer's view asks; otherwise it answers none of them, incomplete,
    // so that frames walk the source.
    bool answer_queries = false;
    mutable int query_calls = 0;
    mutable std::vector<data::FeatureQuery> queries;
    mutable std::map<std::uint64_t, int> handed;  // times each id was handed over

    bool supports_chunks() const override { return true; }
    std::variant<data::FeatureQueryResult, data::DataError> for_each_chunk(
        const data::FeatureQuery& query, std::uint64_t,
        const data::ChunkCallback& each) const override {
        queries.push_back(query);
        const bool blank = blank_first_walk && queries.size() == 1;
        const data::FeatureQuery asked = ignore_box ? data::FeatureQuery{} : query;
        std::vector<data::Feature> chunk;
        for (const data::Feature& f : features_) {
            if (!f.geometry || !data::FeatureQuery::matches(*f.geometry, asked)) continue;
            chunk.push_back(f);
            if (blank) chunk.back().geometry.reset();
            ++handed[f.id];
            if (chunk.size() == per_chunk_) {
                if (auto error = each(std::exchange(chunk, {}))) return *error;
            }
        }
        if (!chunk.empty())
            if (auto error = each(std::move(chunk))) return *error;
        return data::FeatureQueryResult{};
    }
    const data::SourceInfo& info() const override { return info_; }
    std::variant<data::FeatureQueryResult, data::DataError> query(
        const data::FeatureQuery& query) const override {
        ++query_calls;
        data::FeatureQueryResult answer;
        if (!answer_queries) {
            answer.complete = false;
            return answer;
        }
        for (const data::Feature& f : features_)
            if (f.geometry && data::FeatureQuery::matches(*f.geometry, query))
                answer.features.push_back(f);
        answer.estimated_total = answer.features.size();
        return answer;
    }
    void forget() {
        queries.clear();
        handed.clear();
        query_calls = 0;
    }

  private:
    std::vector<data::Feature> features_;
    std::size_t per_chunk_;
    data::SourceInfo info_;
};

// A chunk-capable source whose every walk fails with "the disk went away";
// its queries answer nothing. `fields` are the fields its layer has.
class FailingSource : public data::FeatureProvider {
  public:
    explicit FailingSource(std::vector<data::Field> fields = {}) {
        info_.name = "broken";
        info_.geometry_type = geom::GeometryType::Polygon;
        info_.fields = std::move(fields);
    }
    bool supports_chunks() const override { return true; }
    std::variant<data::FeatureQueryResult, data::DataError> for_each_chunk(
        const data::FeatureQuery&, std::uint64_t, const data::ChunkCallback&) const override {
        return data::DataError::message("the disk went away");
    }
    const data::SourceInfo& info() const override { return info_; }
    std::variant<data::FeatureQueryResult, data::DataError> query(
        const data::FeatureQuery&) const override {
        return data::FeatureQueryResult{};
    }

  private:
    data::SourceInfo info_;
};

}  // namespace orvella::render::vector_test_support
