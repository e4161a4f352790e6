#include "data/io/sources.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "data/fgb/source.hpp"
#include "data/geojson/geojson.hpp"
#include "data/io/vector_io.hpp"
#include "data/provider.hpp"
#include "data/remote/remote.hpp"
#include "data/s3_address.hpp"

namespace orvella::data {

namespace {

// The address before its query or fragment.
std::string_view before_query(std::string_view address) {
    const std::size_t cut = address.find_first_of("?#");
    return cut == std::string_view::npos ? address : address.substr(0, cut);
}

ProviderResult unsupported(std::optional<std::string> extension) {
    return DataError::unsupported_file_type(extension.value_or(""));
}

// An opened source as a provider, or the error that stopped it.
template <class Source>
ProviderResult boxed(std::variant<Source, DataError> opened) {
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    return std::make_unique<Source>(std::get<Source>(std::move(opened)));
}

ProviderResult open_geojson(const std::string& path, const std::optional<std::string>&) {
    return boxed(geojson::GeoJsonSource::open(path, layer_name_of(path)));
}

ProviderResult open_flatgeobuf(const std::string& path, const std::optional<std::string>&) {
    return boxed(fgb::FlatGeobufSource::open_file(path, layer_name_of(path)));
}

ProviderResult open_flatgeobuf_bytes(std::string_view file_name, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                     const std::optional<std::string>&) {
    return boxed(fgb::FlatGeobufSource::open_bytes(std::move(bytes), layer_name_of(file_name)));
}

// The formats read in place from a file on disk. Recognised formats whose
// reader is not part of this build answer "unsupported file type".
struct ChunkedOpener {
    std::string_view extension;
    ProviderResult (*open)(const std::string& path, const std::optional<std::string>& table);
};
constexpr std::array<ChunkedOpener, 3> kChunkedOpeners{{
    {"fgb", open_flatgeobuf},
    {"json", open_geojson},
    {"geojson", open_geojson},
}};

// The formats read in place from the whole file held in memory.
struct IndexedOpener {
    std::string_view extension;
    ProviderResult (*open)(std::string_view file_name, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                           const std::optional<std::string>& table);
};
constexpr std::array<IndexedOpener, 1> kIndexedOpeners{{
    {"fgb", open_flatgeobuf_bytes},
}};

constexpr std::array<std::string_view, 6> kIndexedExtensions{"fgb", "las", "laz", "gpkg", "parquet", "geoparquet"};

}  // namespace

bool has_indexed_extension(std::string_view path) {
    const auto ext = name_extension(path);
    if (!ext) return false;
    for (std::string_view e : kIndexedExtensions)
        if (*ext == e) return true;
    return false;
}

bool is_streamable_address(std::string_view address) {
    std::string inner(address);
    if (auto saved = S3Address::parse(address); saved && *saved) inner = std::string((*saved)->address);
    const std::string text = base::text::ascii_lowercase(inner);
    if (text.size() < 5) return false;
    if (!text.starts_with("https://") && !text.starts_with("http://") && !text.starts_with("s3://")) return false;
    const std::string_view path = before_query(text);
    return path.ends_with(".fgb") || path.ends_with(".parquet") || path.ends_with(".geoparquet");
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

ProviderResult open_indexed_source(std::string_view file_name, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                   const std::optional<std::string>& table) {
    const auto ext = name_extension(file_name);
    if (ext) {
        for (const auto& o : kIndexedOpeners)
            if (*ext == o.extension) return o.open(file_name, std::move(bytes), table);
    }
    return unsupported(ext);
}

ProviderResult open_chunked_source(const std::string& path, const std::optional<std::string>& table) {
    const auto ext = name_extension(path);
    if (ext) {
        for (const auto& o : kChunkedOpeners)
            if (*ext == o.extension) return o.open(path, table);
    }
    return unsupported(ext);
}

ProviderResult open_remote_source(const std::shared_ptr<RemoteFile>& file) {
    const std::string& address = file->address();
    const std::string path = base::text::ascii_lowercase(before_query(address));
    // FlatGeobuf and GeoParquet are the formats laid out for reading by byte
    // ranges; their readers are not part of this build yet.
    if (path.ends_with(".fgb")) return DataError::unsupported_file_type("fgb");
    if (path.ends_with(".parquet") || path.ends_with(".geoparquet"))
        return DataError::unsupported_file_type(path.ends_with(".parquet") ? "parquet" : "geoparquet");
    return DataError::unsupported_file_type(address + ": only FlatGeobuf and GeoParquet are read in place by address");
}

void start_address_source_open(const std::string& address,
                               std::function<void(std::variant<std::shared_ptr<FeatureProvider>, DataError>)> done) {
    auto file = remote::file(address);
    using Shared = std::shared_ptr<FeatureProvider>;
    remote::read_with<Shared>(
        file,
        [file]() -> remote::RemoteResult<Shared> {
            auto opened = open_remote_source(file);
            if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
            return Shared(std::get<std::unique_ptr<FeatureProvider>>(std::move(opened)));
        },
        [done = std::move(done)](remote::RemoteResult<Shared> r) mutable {
            if (auto* e = std::get_if<DataError>(&r)) return done(std::move(*e));
            done(std::get<Shared>(std::move(r)));
        },
        remote::next_read_id(), 0);
}

namespace provider {

std::variant<FeatureQueryResult, DataError> query_with_remote_wait(const std::shared_ptr<FeatureProvider>& source,
                                                                   const FeatureQuery& query) {
    auto file = source->remote_file();
    if (!file) return source->query(query);
    // The answer comes back on a fetch thread; a late one after the wait has
    // given up lands in this shared box and is dropped with it.
    struct Box {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<std::variant<FeatureQueryResult, DataError>> answer;
    };
    auto box = std::make_shared<Box>();
    remote::read_with<FeatureQueryResult>(
        file, [source, query]() { return source->query(query); },
        [box](remote::RemoteResult<FeatureQueryResult> r) {
            std::lock_guard lock(box->mutex);
            box->answer.emplace(std::move(r));
            box->ready.notify_all();
        },
        remote::next_read_id(), 0);
    std::unique_lock lock(box->mutex);
    if (!box->ready.wait_for(lock, std::chrono::minutes(2), [&] { return box->answer.has_value(); }))
        return DataError::message(file->address() + ": no answer in two minutes");
    return std::move(*box->answer);
}

}  // namespace provider

}  // namespace orvella::data
