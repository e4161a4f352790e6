#pragma once
// Reading back a file a bridge to an outside program converted, through the
// system's own streamed readers: tests of a shared folder check what it made
// without including a format folder themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "data/io/sources.hpp"
#include "data/provider.hpp"

namespace orvella::tests {

// The features of a converted FlatGeobuf file, read by the system's reader.
inline std::vector<orvella::data::Feature> features_of(const std::filesystem::path& fgb) {
    auto opened = orvella::data::open_chunked_source(fgb.string(), std::nullopt);
    auto* provider = std::get_if<std::unique_ptr<orvella::data::FeatureProvider>>(&opened);
    if (!provider) {
        ADD_FAILURE() << std::get<orvella::data::DataError>(opened).to_text();
        return {};
    }
    auto read = (*provider)->query(orvella::data::FeatureQuery{std::nullopt, 1000});
    if (auto* e = std::get_if<orvella::data::DataError>(&read)) {
        ADD_FAILURE() << e->to_text();
        return {};
    }
    return std::get<orvella::data::FeatureQueryResult>(std::move(read)).features;
}

}  // namespace orvella::tests
