#include "data/fgb/source.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "base/saturate.hpp"
#include "base/text.hpp"
#include "data/fgb/reader_internal.hpp"
#include "data/fgb/remote_internal.hpp"
#include "data/read/limits.hpp"

namespace orvella::data::fgb {

namespace {

using detail::Bytes;

constexpr const char* kKind = "FlatGeobuf";

template <class Storage>
std::variant<Bytes, DataError> open_storage(const Storage& storage) {
    if (const auto* path = std::get_if<std::string>(&storage)) return Bytes::open_file(*path);
    if (const auto* remote = std::get_if<std::shared_ptr<RemoteFile>>(&storage))
        return Bytes::remote(*remote);
    return Bytes::over(std::get<1>(storage));
}

// The file's system from the header's coordinate-system table. Problems
// become warnings and the file is read as longitude/latitude.
source_crs::SourceCrs header_crs(const detail::Header& header, std::vector<std::string>& warnings) {
    if (!header.crs) return {};
    const detail::CrsEntry& crs = *header.crs;
    const bool epsg =
        !crs.org || (crs.org->size() == 4 && base::text::eq_ignore_ascii_case(*crs.org, "epsg"));
    // The authority's name is the file's text: only its start reaches the log.
    if (!epsg)
        warnings.push_back("its coordinate system is defined by " +
                           base::text::quoted_prefix(*crs.org) +
                           ", not EPSG; read as longitude/latitude");
    if (epsg && crs.code > 0)
        return source_crs::from_code(true, static_cast<std::uint32_t>(crs.code), warnings);
    if (crs.wkt && crs.wkt->find("WGS 84") == std::string::npos &&
        crs.wkt->find("WGS84") == std::string::npos)
        warnings.push_back("its coordinate system has no EPSG code; read as longitude/latitude");
    return {};
}

// The kind of the first of the first 16 features whose geometry reads.
// `pending` is set when a feature's bytes are still being fetched (a file
// read by web address): the probe stopped short and its answer is not final.
geom::GeometryType detect_kind(Bytes& bytes, const detail::Header& header,
                               bool* pending = nullptr) {
    detail::FeatureCursor cursor;
    std::uint64_t position = header.features_start;
    for (std::uint64_t i = 0; i < kKindProbeFeatures && position < bytes.size(); ++i) {
        if (header.features_count != 0 && i >= header.features_count) break;
        std::uint64_t next = 0;
        if (auto e = cursor.read(bytes, position, next)) {
            if (pending && remote_read::is_pending(*e)) *pending = true;
            break;
        }
        if (auto g = cursor.geometry(header)) return g->layer_kind();
        position = next;
    }
    return geom::GeometryType::None;
}

// What reading every feature from the first to the end of the file finds:
// how many there are and, when asked, the box of their geometries (in the
// file's system). Stops at the first feature that cannot be read.
struct FeatureScan {
    std::uint64_t count = 0;
    geom::Extent extent = geom::Extent::empty();
};

FeatureScan scan_features(Bytes& bytes, const detail::Header& header, bool with_extent) {
    FeatureScan out;
    detail::FeatureCursor cursor;
    for (std::uint64_t at = header.features_start, next = 0; at < bytes.size(); at = next) {
        if (with_extent) {
            if (cursor.read(bytes, at, next)) break;
            if (auto g = cursor.geometry(header)) out.extent.include(g->extent());
        } else if (cursor.skip(bytes, at, next)) {
            break;
        }
        ++out.count;
    }
    return out;
}

// The first 12 bytes of the opened file; none when unreadable.
std::optional<std::array<std::uint8_t, 12>> lead_of(Bytes& bytes) {
    std::array<std::uint8_t, 12> lead{};
    if (bytes.size() < lead.size() || bytes.read(0, lead)) return std::nullopt;
    return lead;
}

// ---- reads that walk the features in file order ----

struct ScanCounts {
    std::uint64_t seen = 0;     // features walked over
    std::uint64_t matches = 0;  // features meeting the box
    std::uint64_t unreadable = 0;
};

// The features from the first on, read a block at a time: framed by their
// length prefixes and looked at where they lie, in file order as when read
// one by one. Features the stride passes over are framed but not decoded.
std::optional<DataError> scan_blocks(Bytes& bytes, const detail::Header& header,
                                     const source_crs::SourceCrs& crs,
                                     std::span<const Field> fields, const FeatureQuery& q,
                                     ThinningCollector& kept, ScanCounts& counts) {
    const std::uint64_t count = header.features_count;
    detail::FeatureBlock block;
    detail::FeatureCursor cursor;
    std::uint64_t seq = 0;
    for (std::uint64_t position = header.features_start;
         position < bytes.size() && (count == 0 || seq < count); position = block.end()) {
        block.fill(bytes, position,
                   count == 0 ? std::numeric_limits<std::uint64_t>::max() : count - seq);
        for (std::size_t i = 0; i < block.size(); ++i, ++seq) {
            if (!q.extent && seq % kept.stride != 0) continue;
            if (auto e = cursor.adopt(block.feature(i))) return e;
            auto g = cursor.geometry(header);
            if (g) g = source_crs::geometry_to_lonlat(crs, std::move(*g));
            if (!g) {
                ++counts.unreadable;
                continue;
            }
            if (q.extent) {
                if (!FeatureQuery::matches(*g, q)) continue;
                if (counts.matches++ % kept.stride != 0) continue;
            }
            std::vector<Value> values;
            if (!cursor.values(header, fields, values)) {
                ++counts.unreadable;
                continue;
            }
            kept.push(Feature{seq + 1, std::move(g), std::move(values)});
        }
        counts.seen = seq;
        if (block.fault) return std::move(block.fault);
        if (block.size() == 0) break;
    }
    return std::nullopt;
}

}  // namespace

std::variant<FlatGeobufSource, DataError> FlatGeobufSource::open_file(const std::string& path,
                                                                      std::string name) {
    return open(Storage(path), std::move(name));
}

std::variant<FlatGeobufSource, DataError> FlatGeobufSource::open_bytes(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string name) {
    if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
    return open(Storage(std::move(bytes)), std::move(name));
}

std::variant<FlatGeobufSource, DataError> FlatGeobufSource::open_remote(
    std::shared_ptr<RemoteFile> file, std::string name) {
    if (!file) return DataError::message("FlatGeobuf: no remote file");
    auto opened = open(Storage(std::move(file)), std::move(name));
    if (auto* source = std::get_if<FlatGeobufSource>(&opened);
        source && !source->description_.has_index)
        return DataError::unsupported_file_type(
            "a FlatGeobuf without a spatial index can't be read in place");
    return opened;
}

std::variant<FlatGeobufSource, DataError> FlatGeobufSource::open(Storage storage,
                                                                 std::string name) {
    auto opened = open_storage(storage);
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    Bytes& bytes = std::get<Bytes>(opened);
    auto read = detail::read_header(bytes);
    if (auto* e = std::get_if<DataError>(&read)) return std::move(*e);
    auto header = std::make_shared<const detail::Header>(std::get<detail::Header>(std::move(read)));
    // read_header has read the first 12 bytes already. A remote file is not
    // stamped: its length may become known only later.
    const bool remote = std::holds_alternative<std::shared_ptr<RemoteFile>>(storage);
    const Stamp stamp =
        remote ? Stamp{}
               : Stamp{bytes.size(), lead_of(bytes).value_or(std::array<std::uint8_t, 12>{})};

    SourceInfo d;
    source_crs::SourceCrs crs = header_crs(*header, d.warnings);
    d.crs = crs.crs.code_text();
    d.fields.reserve(header->columns.size());
    for (const detail::Column& c : header->columns)
        d.fields.push_back(column_field(c.name, c.type));
    if (header->envelope.size() >= 4) {
        const auto& e = header->envelope;
        d.extent = source_crs::extent_to_lonlat(crs, geom::Extent{e[0], e[1], e[2], e[3]});
    }
    if (header->features_count != 0) d.feature_count = header->features_count;
    // A header without a count (streaming writers leave it at 0, and an
    // untrue one is cleared) means the features run to the end of the file.
    // A file at hand is read through once for the count, and for the extent
    // when the header gives none; one read by web address is counted as its
    // features are read.
    const bool has_envelope = header->envelope.size() >= 4;
    if (header->features_count == 0 && !remote) {
        const FeatureScan scan = scan_features(bytes, *header, !has_envelope);
        d.feature_count = scan.count;
        if (!has_envelope && !scan.extent.is_empty())
            d.extent = source_crs::extent_to_lonlat(crs, scan.extent);
    }
    if (header->untrue_count != 0) {
        std::string told = untrue_count("the header", header->untrue_count, "features");
        told += remote ? ": they are counted as they are read"
                       : ": it holds " + std::to_string(d.feature_count.value_or(0));
        d.warnings.push_back(std::move(told));
    }
    d.name = base::text::trim(header->name).empty() ? std::move(name) : header->name;
    if (auto kind = header_geometry_kind(header->geometry_type)) {
        d.geometry_type = *kind;
    } else {
        // A remote file's first features may not have arrived: the open waits
        // for them (and is run again) rather than calling the layer a table.
        bool pending = false;
        d.geometry_type = detect_kind(bytes, *header, &pending);
        if (pending) return remote_read::pending_error();
    }
    d.has_index = header->features_count != 0 && header->index_node_size == kSearchNodeSize;
    d.kind = kKind;
    return FlatGeobufSource(std::move(d), std::move(storage), std::move(crs), std::move(header),
                            stamp);
}

std::shared_ptr<RemoteFile> FlatGeobufSource::remote_file() const {
    if (const auto* remote = std::get_if<std::shared_ptr<RemoteFile>>(&storage_)) return *remote;
    return nullptr;
}

std::variant<Bytes, DataError> FlatGeobufSource::reopen() const {
    auto opened = open_storage(storage_);
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    if (std::holds_alternative<std::shared_ptr<RemoteFile>>(storage_)) return opened;
    Bytes& bytes = std::get<Bytes>(opened);
    const auto lead = lead_of(bytes);
    if (!lead || !(Stamp{bytes.size(), *lead} == stamp_))
        return detail::codec_error("the file changed since it was opened");
    return opened;
}

geom::GeometryType FlatGeobufSource::detect_geometry_type() const {
    auto opened = reopen();
    if (std::holds_alternative<DataError>(opened)) return geom::GeometryType::None;
    return detect_kind(std::get<Bytes>(opened), *header_);
}

std::variant<FeatureQueryResult, DataError> FlatGeobufSource::query(const FeatureQuery& q) const {
    if (const auto* remote = std::get_if<std::shared_ptr<RemoteFile>>(&storage_))
        return detail::query_remote(*remote, *header_, crs_, description_.fields, q);
    auto opened = reopen();
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    Bytes& bytes = std::get<Bytes>(opened);
    const detail::Header& header = *header_;

    const std::uint64_t n = std::min(q.limit, kMaxQueryFeatures);
    ThinningCollector kept;
    kept.limit = q.limit == 0 ? 1 : n;
    FeatureQueryResult result;
    detail::FeatureCursor cursor;
    std::vector<Value> values;
    std::uint64_t matches = 0;

    // The feature last read in longitude/latitude; none when it is unreadable
    // (counted).
    auto decode = [&]() -> std::optional<geom::Geometry> {
        auto g = cursor.geometry(header);
        if (g) g = source_crs::geometry_to_lonlat(crs_, std::move(*g));
        if (!g) ++result.unreadable;
        return g;
    };
    auto take = [&](std::uint64_t id, geom::Geometry g) {
        if (!cursor.values(header, description_.fields, values)) {
            ++result.unreadable;
            return;
        }
        kept.push(Feature{id, std::move(g), std::move(values)});
        values = {};
    };

    // An index of node size 16 over a non-zero count always has its levels.
    if (q.extent && description_.has_index) {
        const geom::Extent box = source_crs::box_from_lonlat(crs_, *q.extent);
        // Each hit is decoded as the search finds it.
        auto searched = detail::index_visit(
            bytes, header, box, [&](const detail::Hit& hit) -> std::optional<DataError> {
                std::uint64_t next = 0;
                const std::uint64_t expected = hit.end > hit.offset ? hit.end - hit.offset : 0;
                if (auto e = cursor.read_exact(bytes,
                                               base::sat_add_u64(header.features_start, hit.offset),
                                               expected, next))
                    return e;
                auto g = decode();
                if (!g || !FeatureQuery::matches(*g, q)) return std::nullopt;
                if (matches++ % kept.stride == 0) take(hit.item + 1, std::move(*g));
                return std::nullopt;
            });
        if (searched) return *std::move(searched);
        result.estimated_total = matches;
    } else {
        const std::uint64_t count = header.features_count;
        if (!q.extent && count != 0) {
            kept.stride =
                std::max<std::uint64_t>(1, count / kept.limit + (count % kept.limit != 0));
            // Every feature the stride keeps fits the limit: room for them all.
            kept.features.reserve(
                static_cast<std::size_t>(count / kept.stride + (count % kept.stride != 0)));
        }
        ScanCounts counts;
        if (auto e = scan_blocks(bytes, header, crs_, description_.fields, q, kept, counts))
            return *std::move(e);
        result.unreadable += counts.unreadable;
        result.estimated_total = q.extent ? counts.matches : count != 0 ? count : counts.seen;
    }
    result.complete = kept.stride == 1;
    result.features = std::move(kept.features);
    return result;
}

}  // namespace orvella::data::fgb
