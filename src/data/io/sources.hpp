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
#include "data/parquet/source.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {

class FeatureProvider;
class RemoteFile;
struct FeatureQuery;
struct FeatureQueryResult;

using ProviderResult = std::variant<std::unique_ptr<FeatureProvider>, DataError>;
using SharedProviderResult = std::variant<std::shared_ptr<FeatureProvider>, DataError>;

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
ProviderResult open_indexed_source(std::string_view file_name,
                                   std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                   const std::optional<std::string>& table);
// A file on disk read in place by its extension.
ProviderResult open_chunked_source(const std::string& path,
                                   const std::optional<std::string>& table);
// A remote file read by byte ranges, by its address's extension. Fails with
// "waiting for the file's bytes" while bytes are missing.
ProviderResult open_remote_source(const std::shared_ptr<RemoteFile>& file);
// The same through the remote read driver; `done` gets the provider or the
// error once the bytes it needed have arrived.
void start_address_source_open(const std::string& address,
                               std::function<void(SharedProviderResult)> done);
// The same, waited for: the provider or the error, or "{address}: no answer
// in two minutes" when the bytes have not come by then.
SharedProviderResult open_address_source(const std::string& address);

// The rows of a GeoParquet file by web address with the named columns (dotted
// paths) added as fields: the source's fields and the query's answer. Waits
// at most two minutes like open_address_source.
struct RemoteParquetRows {
    std::vector<Field> fields;
    FeatureQueryResult result;
};
std::variant<RemoteParquetRows, DataError> remote_parquet_query(
    const std::string& address, const std::vector<std::string>& columns, const FeatureQuery& query);
// The points of a box with the vectors of a list column of a GeoParquet file
// by web address. Waits at most two minutes like open_address_source.
std::variant<parquet::PointVectors, DataError> remote_parquet_point_vectors(
    const std::string& address, const geom::Extent& box, const std::string& list_column,
    std::uint64_t max_row_groups, std::uint64_t max_points);

// The layers of a file: a GeoPackage's feature tables, sorted by name; for a
// format with one layer, the one name its source gives; the opener's error
// otherwise.
std::variant<std::vector<std::string>, DataError> list_file_layers(const std::string& path);

namespace provider {
// The provider's query; for a provider reading a remote file, run through the
// remote read driver and waited for at most two minutes.
std::variant<FeatureQueryResult, DataError> query_with_remote_wait(
    const std::shared_ptr<FeatureProvider>& provider, const FeatureQuery& query);
}  // namespace provider

}  // namespace orvella::data
