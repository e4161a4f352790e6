#pragma once
// Vector data as a zip archive that a plain web server serves as a read-only
// OGC API - Features service: a landing page, the conformance declaration,
// one collection per dataset with its items as GeoJSON, and extra files.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvella::data {
class Dataset;
}

namespace orvella::engine::ogc_features {

// A file added to the archive as it is.
struct ExtraFile {
    std::string name;
    std::string bytes;
};

// The archive of `datasets` (one collection each, in order) under `title`,
// with `extras` after the service's own documents.
base::Result<std::vector<std::uint8_t>> build_archive(
    std::string_view title, std::span<const data::Dataset* const> datasets,
    std::span<const ExtraFile> extras);

// The collection ids of datasets with these names, in order: each name's
// file stem in lower case, made unique with "_2", "_3", ...
std::vector<std::string> collection_ids(std::span<const std::string_view> names);

}  // namespace orvella::engine::ogc_features
