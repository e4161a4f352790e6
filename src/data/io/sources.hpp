// Opening streamed sources: by the name's extension from bytes in memory or a
// file on disk, or by web address through the remote read driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/dataset.hpp"

namespace orvella::data {

class FeatureProvider;
class RemoteFile;
struct FeatureQuery;
struct FeatureQueryResult;

using ProviderResult = std::variant<std::unique_ptr<FeatureProvider>, DataError>;

// The extensions of the formats read in place from bytes ("fgb", "las", "laz",
// "gpkg", "parquet", "geoparquet").
bool has_indexed_extension(std::string_view path);
// An http(s) or s3 address (a saved S3 address tested by the one it wraps)
// whose path ends in .fgb, .parquet or .geoparquet, case ignored.
bool is_streamable_address(std::string_view address);
// The last path segment of an address, before any "?" or "#".
std::string address_file_name(std::string_view address);
// That segment without its extension; "layer" when nothing is left.
std::string address_layer_name(std::string_view address);

// The whole file held in memory, read in place by its name's extension.
ProviderResult open_indexed_source(std::string_view file_name, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                   const std::optional<std::string>& table);
// A file on disk read in place by its extension.
ProviderResult open_chunked_source(const std::string& path, const std::optional<std::string>& table);
// A remote file read by byte ranges, by its address's extension. Fails with
// "waiting for the file's bytes" while bytes are missing.
ProviderResult open_remote_source(const std::shared_ptr<RemoteFile>& file);
// The same through the remote read driver; `done` gets the provider or the
// error once the bytes it needed have arrived.
void start_address_source_open(const std::string& address,
                               std::function<void(std::variant<std::shared_ptr<FeatureProvider>, DataError>)> done);

namespace provider {
// The provider's query; for a provider reading a remote file, run through the
// remote read driver and waited for at most two minutes.
std::variant<FeatureQueryResult, DataError> query_with_remote_wait(const std::shared_ptr<FeatureProvider>& provider,
                                                                   const FeatureQuery& query);
}  // namespace provider

}  // namespace orvella::data
