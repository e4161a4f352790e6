#include "data/shp/records.hpp"

#include <utility>

#include "base/saturate.hpp"
#include "data/shp/record.hpp"

namespace orvella::data::shp {

// ---- files ----

RecordFiles::RecordFiles(base::ReadHandle shp_handle, base::ReadHandle dbf_handle)
    : shp_handle_(std::move(shp_handle)),
      dbf_handle_(std::move(dbf_handle)),
      // A record follows on when no more than its 8-byte header, or its own
      // length, lies between it and the one before.
      shp_(shp_handle_.fd(), kRecordBufferBytes, 8, false),
      dbf_(dbf_handle_.fd(), kRecordBufferBytes, 8, false) {}

base::Outcome<RecordFiles, DataError> RecordFiles::open(const std::filesystem::path& shp,
                                                        const std::filesystem::path& dbf) {
    auto shp_handle = base::ReadHandle::open(shp);
    if (!shp_handle) return DataError::io(shp_handle.error());
    auto dbf_handle = base::ReadHandle::open(dbf);
    if (!dbf_handle) return DataError::io(dbf_handle.error());
    return RecordFiles(std::move(*shp_handle), std::move(*dbf_handle));
}

// ---- reading one record ----

RecordReader::RecordReader(RecordFiles& files, const dbf::DbfLayout& layout,
                           const ShpEncoding& encoding, const source_crs::SourceCrs& crs)
    : files_(files), layout_(layout), encoding_(encoding), crs_(crs), row_(layout.record_length) {}

std::optional<Feature> RecordReader::read(std::uint32_t id, std::uint32_t offset,
                                          std::uint32_t len) {
    // The place comes from the index, which may be damaged: the buffer is
    // sized only for bytes the file holds.
    if (std::uint64_t{offset} + len > files_.shp_size()) {
        ++skipped_;
        return std::nullopt;
    }
    record_.resize(len);
    if (files_.shp().read_at(offset, record_)) {
        ++skipped_;
        return std::nullopt;
    }
    DecodedRecord decoded = decode_record(record_);
    if (decoded.kind == DecodedRecord::Kind::Unreadable) {
        ++skipped_;
        return std::nullopt;
    }
    std::optional<geom::Geometry> geometry;
    if (decoded.geometry) {
        // Longitude/latitude data is taken as it is: only converted
        // coordinates are tested for being finite.
        geometry = source_crs::geometry_to_lonlat(crs_, std::move(*decoded.geometry));
        if (!geometry) {
            ++skipped_;
            return std::nullopt;
        }
    }

    std::vector<Value> values;
    if (id < layout_.record_count) {
        const std::uint64_t at =
            std::uint64_t{layout_.header_length} + std::uint64_t{id} * layout_.record_length;
        if (files_.dbf().read_at(at, row_)) {
            ++skipped_;
            return std::nullopt;
        }
        if (!row_.empty() && row_[0] == '*')
            return std::nullopt;  // deleted: dropped, not unreadable
        values = dbf::row_values(row_, layout_.fields, encoding_);
    } else {
        // The table ran out of rows before the .shp ran out of shapes.
        values.assign(layout_.fields.size(), Value::null());
    }
    return Feature{std::uint64_t{id} + 1, std::move(geometry), std::move(values)};
}

// ---- chunks ----

RecordChunkSink::RecordChunkSink(RecordReader& reader, std::uint64_t budget,
                                 const ChunkCallback& consumer)
    : reader_(reader), budget_(budget), consumer_(consumer) {}

std::optional<DataError> RecordChunkSink::push(std::uint32_t id, std::uint32_t offset,
                                               std::uint32_t len) {
    std::optional<Feature> feature = reader_.read(id, offset, len);
    if (!feature) return std::nullopt;
    return take(std::move(*feature));
}

std::optional<DataError> RecordChunkSink::hand_over() {
    chunk_.shrink_to_fit();
    std::vector<Feature> full = std::exchange(chunk_, {});
    chunk_bytes_ = 0;
    return consumer_(std::move(full));
}

std::optional<DataError> RecordChunkSink::take(Feature feature) {
    // 64 bytes for the feature record itself beside what it holds.
    const std::uint64_t size = base::sat_add_u64(feature_heap_size(feature), 64);
    if (!chunk_.empty() && base::sat_add_u64(chunk_bytes_, size) > budget_) {
        if (auto e = hand_over()) return e;
    }
    if (size > budget_) {
        std::vector<Feature> alone;
        alone.push_back(std::move(feature));
        return consumer_(std::move(alone));
    }
    chunk_.push_back(std::move(feature));
    chunk_bytes_ = base::sat_add_u64(chunk_bytes_, size);
    return std::nullopt;
}

std::optional<DataError> RecordChunkSink::finish() {
    if (chunk_.empty()) return std::nullopt;
    return hand_over();
}

// ---- one list ----

std::optional<DataError> RecordListSink::push(std::uint32_t id, std::uint32_t offset,
                                              std::uint32_t len) {
    if (std::optional<Feature> feature = reader_.read(id, offset, len))
        features_.push_back(std::move(*feature));
    return std::nullopt;
}

}  // namespace orvella::data::shp
