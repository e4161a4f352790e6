#include "data/io/sources.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "data/external/gdal_vector.hpp"
#include "data/io/registry.hpp"
#include "data/io/vector_io.hpp"
#include "data/parquet/source.hpp"
#include "data/provider.hpp"
#include "data/read/rules.hpp"
#include "data/remote/remote.hpp"
#include "data/s3_address.hpp"

namespace orvella::data {

namespace {

// The address before its query or fragment.
std::string_view before_query(std::string_view address) {
    const std::size_t cut = address.find_first_of("?#");
    return cut == std::string_view::npos ? address : address.substr(0, cut);
}

// The format read by byte ranges whose extension, after a full stop, ends
// the lower-cased path of an address.
const FormatDescriptor* remote_format(std::string_view path) {
    for (const FormatDescriptor* f : io::registry().formats()) {
        if (!f->source_remote) continue;
        for (std::string_view ext : f->extensions)
            if (path.size() > ext.size() && path.ends_with(ext) &&
                path[path.size() - ext.size() - 1] == '.')
                return f;
    }
    return nullptr;
}

ProviderResult unsupported(std::optional<std::string> extension) {
    return DataError::unsupported_file_type(extension.value_or(""));
}

// How long a caller waits for a job of the remote read driver.
constexpr std::chrono::seconds kRemoteWait{120};

}  // namespace

bool has_indexed_extension(std::string_view path) {
    const FormatDescriptor* f = io::registry().by_name(path);
    return f && f->source_bytes;
}

bool is_streamable_address(std::string_view address) {
    std::string inner(address);
    if (auto saved = S3Address::parse(address); saved && *saved)
        inner = std::string((*saved)->address);
    const std::string text = base::text::ascii_lowercase(inner);
    if (text.size() < 5) return false;
    if (!text.starts_with("https://") && !text.starts_with("http://") && !text.starts_with("s3://"))
        return false;
    return remote_format(before_query(text)) != nullptr;
}

std::string address_file_name(std::string_view address) {
    const std::string_view path = before_query(address);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string address_layer_name(std::string_view address) {
    std::string name = address_file_name(address);
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    return name.empty() ? std::string("layer") : name;
}

// The formats read in place from the whole file held in memory.
ProviderResult open_indexed_source(std::string_view file_name,
                                   std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                   const std::optional<std::string>& table) {
    const FormatDescriptor* f = io::registry().by_name(file_name);
    if (f && f->source_bytes) {
        // The openers read the bytes they are given: none is no file.
        if (!bytes) return DataError::message("no bytes");
        format::OpenOptions options;
        options.layer = table;
        return f->source_bytes(file_name, std::move(bytes), options);
    }
    return unsupported(name_extension(file_name));
}

// The formats read in place from a file on disk. A shapefile set is several
// files, so it is read in place from disk only, never from bytes.
ProviderResult open_chunked_source(const std::string& path,
                                   const std::optional<std::string>& table) {
    const FormatDescriptor* f = io::registry().by_name(path);
    if (f && f->source_path) {
        format::OpenOptions options;
        options.layer = table;
        return f->source_path(path, options);
    }
    return unsupported(name_extension(path));
}

// The formats laid out for reading by byte ranges, by the address's path
// ending (before any query or fragment).
ProviderResult open_remote_source(const std::shared_ptr<RemoteFile>& file) {
    const std::string& address = file->address();
    const std::string path = base::text::ascii_lowercase(before_query(address));
    if (const FormatDescriptor* f = remote_format(path))
        return f->source_remote(file, address_layer_name(address));
    return DataError::unsupported_file_type(
        address + ": only FlatGeobuf and GeoParquet are read in place by address");
}

namespace {

// The opener as a job of the remote read driver: it runs again whenever the
// bytes it was waiting for arrive.
remote::RemoteResult<std::shared_ptr<FeatureProvider>> open_remote_job(
    const std::shared_ptr<RemoteFile>& file) {
    auto opened = open_remote_source(file);
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    return std::shared_ptr<FeatureProvider>(
        std::get<std::unique_ptr<FeatureProvider>>(std::move(opened)));
}

// Runs `job` through the remote read driver and waits for its answer. The
// answer comes back on a fetch thread; a late one after the wait has given up
// lands in the shared box and is dropped with it.
template <class T>
std::variant<T, DataError> run_and_wait(const std::shared_ptr<RemoteFile>& file,
                                        std::function<remote::RemoteResult<T>()> job) {
    struct Box {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<std::variant<T, DataError>> answer;
    };
    auto box = std::make_shared<Box>();
    remote::read_with<T>(
        file, std::move(job),
        [box](remote::RemoteResult<T> r) {
            std::lock_guard lock(box->mutex);
            box->answer.emplace(std::move(r));
            box->ready.notify_all();
        },
        remote::next_read_id(), 0);
    std::unique_lock lock(box->mutex);
    if (!box->ready.wait_for(lock, kRemoteWait, [&] { return box->answer.has_value(); }))
        return DataError::message(file->address() + ": no answer in two minutes");
    return std::move(*box->answer);
}

}  // namespace

void start_address_source_open(const std::string& address,
                               std::function<void(SharedProviderResult)> done) {
    auto file = remote::file(address);
    using Shared = std::shared_ptr<FeatureProvider>;
    remote::read_with<Shared>(
        file, [file]() { return open_remote_job(file); },
        [done = std::move(done)](remote::RemoteResult<Shared> r) mutable { done(std::move(r)); },
        remote::next_read_id(), 0);
}

SharedProviderResult open_address_source(const std::string& address) {
    auto file = remote::file(address);
    return run_and_wait<std::shared_ptr<FeatureProvider>>(
        file, [file]() { return open_remote_job(file); });
}

std::variant<RemoteParquetRows, DataError> remote_parquet_query(
    const std::string& address, const std::vector<std::string>& columns,
    const FeatureQuery& query) {
    auto file = remote::file(address);
    const std::string name = address_layer_name(address);
    return run_and_wait<RemoteParquetRows>(
        file, [file, name, columns, query]() -> remote::RemoteResult<RemoteParquetRows> {
            auto opened = parquet::open_remote(file, name);
            if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
            const auto& source = std::get<std::shared_ptr<parquet::GeoParquetSource>>(opened);
            parquet::add_columns(*source, columns);
            auto read = source->query(query);
            if (auto* e = std::get_if<DataError>(&read)) return std::move(*e);
            return RemoteParquetRows{source->info().fields,
                                     std::get<FeatureQueryResult>(std::move(read))};
        });
}

std::variant<parquet::PointVectors, DataError> remote_parquet_point_vectors(
    const std::string& address, const geom::Extent& box, const std::string& list_column,
    std::uint64_t max_row_groups, std::uint64_t max_points) {
    auto file = remote::file(address);
    return run_and_wait<parquet::PointVectors>(
        file, [file, box, list_column, max_row_groups, max_points]() {
            return parquet::read_point_vectors(file, box, list_column, max_row_groups, max_points);
        });
}

std::variant<std::vector<std::string>, DataError> list_file_layers(const std::string& path) {
    // A GeoPackage lists its feature tables on a connection of its own.
    const FormatDescriptor* f = io::registry().by_name(path);
    if (f && f->source_path && f->list_layers) {
        auto names = f->list_layers(path);
        if (!names) return std::move(names.error());
        return std::move(*names);
    }
    auto opened = open_chunked_source(path, std::nullopt);
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    return std::vector<std::string>{
        std::get<std::unique_ptr<FeatureProvider>>(opened)->info().name};
}

namespace provider {

std::variant<FeatureQueryResult, DataError> query_with_remote_wait(
    const std::shared_ptr<FeatureProvider>& source, const FeatureQuery& query) {
    auto file = source->remote_file();
    if (!file) return source->query(query);
    return run_and_wait<FeatureQueryResult>(file,
                                            [source, query]() { return source->query(query); });
}

}  // namespace provider

bool chunked_source_has_features(const std::filesystem::path& path) {
    auto opened = open_chunked_source(path.string(), std::nullopt);
    auto* provider = std::get_if<std::unique_ptr<FeatureProvider>>(&opened);
    return provider != nullptr && has_any_feature(std::move(*provider));
}

}  // namespace orvella::data
