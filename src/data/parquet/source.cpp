/*
 * Opens GeoParquet files from memory, from disk or through a remote file's cached ranges, and
 * answers feature queries on them. Each open ends in GeoParquetSource::build, which describes the
 * schema and may run one query to learn the layer kind. A query narrows step by step: row groups
 * by statistics, rows by covering values, then a stride that keeps the answer near its limit, and
 * only then are geometry and fields decoded. Remote reads never wait: when bytes are absent the
 * call returns a pending error, and the caller repeats it from the start.
 */
#include "data/parquet/source.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/bytes.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"
#include "data/parquet/steps.hpp"
#include "data/remote/remote.hpp"
#include "geom/wkb.hpp"

namespace orvella::data::parquet {

namespace {

DataError codec_error(const std::string& text) {
    return DataError::message("GeoParquet: " + text);
}

// Adding the remainder test avoids the overflow that a + b - 1 could cause near the top of the
// range. The divisor must not be 0; callers clamp it to at least 1. For example, 7 over 3 gives 3.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// The rows of a group that are read: its value count of the geometry chunk,
// limited to its rows and to the most read of one group.
std::uint64_t readable_rows(const ParquetFile& pq, std::size_t rg, std::size_t geometry_leaf) {
    const RowGroup& group = pq.metadata().row_groups[rg];
    // A group declaring 100 rows whose geometry chunk has 80 values yields 80. A negative count or
    // a missing chunk yields 0, so the group plans no rows.
    std::uint64_t rows = group.num_rows > 0 ? static_cast<std::uint64_t>(group.num_rows) : 0;
    std::uint64_t values = 0;
    if (geometry_leaf < group.columns.size() && group.columns[geometry_leaf].meta_data &&
        group.columns[geometry_leaf].meta_data->num_values > 0) {
        values = static_cast<std::uint64_t>(group.columns[geometry_leaf].meta_data->num_values);
    }
    return std::min({rows, values, kMaxRowGroupRows});
}

std::uint64_t chunk_compressed(const RowGroup& group, std::size_t leaf) {
    // A missing chunk or a negative size counts as 0, so it adds nothing to the byte estimate in
    // query.
    if (leaf >= group.columns.size() || !group.columns[leaf].meta_data) return 0;
    const std::int64_t s = group.columns[leaf].meta_data->total_compressed_size;
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// Per slot of a flat column: the index of its value, or none for a null.
std::vector<std::optional<std::size_t>> slot_values(const ColumnValues& v) {
    std::vector<std::optional<std::size_t>> out;
    const std::size_t slots = v.slot_count();
    out.reserve(slots);
    // Values are stored packed, without gaps for nulls, so the index moves on only at defined
    // slots. Levels 1, 0, 1 with a maximum of 1 give value 0, none, value 1. A column without
    // levels has no nulls.
    std::size_t next = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        const bool defined =
            v.definition_levels.empty() || v.definition_levels[s] == v.max_definition_level;
        out.push_back(defined ? std::optional<std::size_t>(next++) : std::nullopt);
    }
    return out;
}

// A text value: as is when it is UTF-8, else with the bad bytes replaced.
Value text_value(std::string_view bytes) {
    if (base::text::is_valid_utf8(bytes)) return Value::text(std::string(bytes));
    return Value::text(base::text::decode_lossy(bytes));
}

double pow10_neg(std::int32_t scale) {
    // A scale of 2 gives a factor of 0.01, so a stored 12345 reads as about 123.45.
    return std::pow(10.0, -static_cast<double>(scale));
}

// The field values of one column for the rows read, in slot order.
std::vector<Value> field_values(const ColumnValues& v, const LeafColumn& leaf) {
    const auto slots = slot_values(v);
    std::optional<double> factor;
    if (is_decimal_integer(leaf)) factor = pow10_neg(leaf.scale);
    // Unsigned integers of up to 32 bits share the signed 32-bit storage, where 4294967295 has the
    // same bits as -1. Without this flag, large values would come out negative.
    const bool unsigned32 =
        leaf.type == PhysicalType::Int32 &&
        ((leaf.logical_type && leaf.logical_type->kind == LogicalKind::Integer &&
          !leaf.logical_type->is_signed) ||
         leaf.converted_type == ConvertedType::Uint32 ||
         leaf.converted_type == ConvertedType::Uint16 ||
         leaf.converted_type == ConvertedType::Uint8);
    // The switch goes by the type of the decoded values. Byte arrays leave it through the default
    // and are handled below; any other type left over yields a null for each slot.
    switch (v.type) {
        case PhysicalType::Boolean:
            return boolean_values(slots, v.booleans);
        case PhysicalType::Int32:
            return int32_values(slots, v.int32s, factor, unsigned32);
        case PhysicalType::Int64:
            return int64_values(slots, v.int64s, factor);
        case PhysicalType::Float:
            return float_values(slots, v.floats);
        case PhysicalType::Double:
            return double_values(slots, v.doubles);
        default:
            break;
    }
    std::vector<Value> out;
    out.reserve(slots.size());
    for (const auto& slot : slots) {
        // A value that can't be located becomes a null and is not left out, because query expects
        // exactly one entry per selected row.
        if (!slot || v.type != PhysicalType::ByteArray || *slot >= v.ends.size()) {
            out.push_back(Value::null());
            continue;
        }
        const std::size_t i = *slot;
        // The ends are running totals, so each value starts where the previous one stops. Ends of
        // 3, 3 and 8 mean three bytes, an empty text, then five bytes.
        const std::uint64_t start = i == 0 ? 0 : v.ends[i - 1];
        const std::uint64_t end = v.ends[i];
        if (start > end || end > v.bytes.size()) {
            out.push_back(Value::null());
            continue;
        }
        out.push_back(
            text_value(std::string_view(reinterpret_cast<const char*>(v.bytes.data()) + start,
                                        static_cast<std::size_t>(end - start))));
    }
    return out;
}

// Walks the first `rows` slots of a flat number column without a copy:
// `start(slots)` once, then `each(slot, value)`, NaN for a missing value (a
// column of another type reads as all missing).
template <class Start, class Each>
std::optional<DataError> walk_numbers(const ParquetFile& pq, std::size_t row_group,
                                      std::size_t leaf, std::uint64_t rows, Start&& start,
                                      Each&& each) {
    // No mask is passed, so slot numbers are row numbers of the group. Callers depend on that to
    // line up the four covering columns.
    auto read = pq.read_column(row_group, leaf, {}, rows);
    if (auto* e = std::get_if<std::string>(&read)) return codec_error(*e);
    const ColumnValues& v = std::get<ColumnValues>(read);
    if (!v.repetition_levels.empty())
        return DataError::message("GeoParquet: a covering column is repeated");
    const std::size_t slots =
        static_cast<std::size_t>(std::min<std::uint64_t>(v.slot_count(), rows));
    start(slots);
    const bool numbers = v.type == PhysicalType::Float || v.type == PhysicalType::Double;
    std::size_t next = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        const bool defined =
            v.definition_levels.empty() || v.definition_levels[s] == v.max_definition_level;
        double x = std::numeric_limits<double>::quiet_NaN();
        if (defined && numbers) {
            // The index moves on for each defined slot, even if the value turns out to be absent.
            // Such a slot reports NaN, and the slots after it keep their places.
            const std::size_t i = next++;
            if (v.type == PhysicalType::Float && i < v.floats.size())
                x = static_cast<double>(v.floats[i]);
            if (v.type == PhysicalType::Double && i < v.doubles.size()) x = v.doubles[i];
        }
        each(s, x);
    }
    return std::nullopt;
}

// Which of the first `rows` rows of a group its covering values select: a
// row with a missing or inverted box is kept (its geometry decides), one with
// a proper box is kept when it meets `box`. One byte per decoded row; rows
// past every column's values are not in it. The columns are read one at a
// time, at most one column of numbers held at once.
std::variant<std::vector<std::uint8_t>, DataError> covering_hits(const ParquetFile& pq,
                                                                 std::size_t rg,
                                                                 const CoveringColumns& covering,
                                                                 const geom::Extent& box,
                                                                 std::uint64_t rows) {
    // Per row: bit 0 x pair proper, bit 1 x meets the box, bits 2 and 3 the same of y.
    std::vector<std::uint8_t> state;
    std::size_t decoded = 0;
    for (std::size_t axis = 0; axis < 2; ++axis) {
        // Axis 0 pairs covering columns 0 and 2, and axis 1 pairs columns 1 and 3, following the
        // order xmin, ymin, xmax, ymax.
        const double box_min = axis == 0 ? box.min_x : box.min_y;
        const double box_max = axis == 0 ? box.max_x : box.max_y;
        std::vector<double> lo;
        // The low sides have to be kept, because both tests need low and high of the same row and
        // the columns arrive one after the other. The high sides are used as they stream past.
        auto e = walk_numbers(
            pq, rg, covering[axis], rows, [&](std::size_t n) { lo.reserve(n); },
            [&](std::size_t, double x) { lo.push_back(x); });
        if (e) return std::move(*e);
        decoded = std::max(decoded, lo.size());
        const unsigned shift = static_cast<unsigned>(2 * axis);
        e = walk_numbers(
            pq, rg, covering[axis + 2], rows,
            [&](std::size_t n) {
                // The list only grows, because on the second axis it already carries the x bits.
                // It is sized before the first value is handed over, so the writes below stay in
                // range.
                if (n > state.size()) state.resize(n, 0);
            },
            [&](std::size_t s, double hi) {
                const double low = s < lo.size() ? lo[s] : std::numeric_limits<double>::quiet_NaN();
                // NaN compares false: a NaN value counts as missing.
                const bool proper = low <= hi;
                const bool meets = low <= box_max && hi >= box_min;
                // The new bits are merged in with an or, which leaves those of the other axis
                // alone. A row whose x range is proper and meets the box has 3; if its y range is
                // proper but lies outside, 4 is added, and the 7 is later judged a miss.
                state[s] = static_cast<std::uint8_t>(state[s] | ((proper ? 1u : 0u) << shift) |
                                                     ((meets ? 2u : 0u) << shift));
            });
        if (e) return std::move(*e);
        decoded = std::max(decoded, state.size());
    }
    // An inverted query box meets nothing.
    const bool box_proper = box.min_x <= box.max_x && box.min_y <= box.max_y;
    // Rows that only a low column reached get no bits here. They count as having no proper box and
    // are kept.
    state.resize(decoded, 0);
    for (std::uint8_t& st : state) {
        const bool proper = (st & 1u) != 0 && (st & 4u) != 0;
        const bool meets = (st & 2u) != 0 && (st & 8u) != 0;
        // The bits give way to a plain 0 or 1. query adds these bytes up to count the hits, so no
        // other value may remain.
        st = (!proper || (box_proper && meets)) ? 1 : 0;
    }
    return state;
}

// The byte source of a remote file: exact reads of cached ranges.
class RemoteChunkReader final : public ByteSource {
  public:
    explicit RemoteChunkReader(std::shared_ptr<RemoteFile> file) : file_(std::move(file)) {}
    std::uint64_t size() const override {
        // With the length unknown, the largest value is reported, so that a comparison with the
        // size refuses nothing. A range past the real end then shows up as a short read below.
        return file_->known_length().value_or(std::numeric_limits<std::uint64_t>::max());
    }
    std::variant<SourceBytes, std::string> read(std::uint64_t offset,
                                                std::uint64_t length) const override {
        auto got = file_->read(offset, length, true);
        // Errors of a byte source are plain strings, so the pending state travels as an agreed
        // text. query and the open ask for their ranges beforehand, so that decoding finds them
        // present.
        if (!got) return std::string(remote_read::kPending);
        // A partial result is refused, because the decoder was promised the full length.
        if (got->size < length) return std::string("the file ends early");
        auto span = got->bytes();
        return SourceBytes{got->buffer, span};
    }

  private:
    std::shared_ptr<RemoteFile> file_;
};

}  // namespace

std::shared_ptr<const ByteSource> remote_chunk_reader(std::shared_ptr<RemoteFile> file) {
    return std::make_shared<RemoteChunkReader>(std::move(file));
}

std::variant<std::shared_ptr<const ParquetFile>, DataError> read_remote_footer(
    const std::shared_ptr<RemoteFile>& file) {
    // The footer sits at the end of the file and its length is not known yet, so a tail of fixed
    // size is fetched first. For most purposes one request is enough if the footer fits in it.
    auto tail = file->tail(kRemoteTailBytes);
    if (!tail) return remote_read::pending_error();
    const std::vector<std::uint8_t>* held = tail->bytes.get();
    // Twelve bytes are the least a file can have: the four-byte mark at the start, the footer
    // length and the mark at the end. The size test runs first so that the comparison stays within
    // the buffer.
    if (!held || held->size() < 12 ||
        std::memcmp(held->data() + held->size() - 4, "PAR1", 4) != 0) {
        return DataError::message("not a Parquet file");
    }
    const std::uint8_t* len_at = held->data() + held->size() - 8;
    // The length is 32 bits in the file and is widened at once, so adding the 8 trailing bytes
    // can't wrap.
    const std::uint64_t footer = base::load_le<std::uint32_t>(len_at);
    auto too_long = [&] {
        return DataError::message("GeoParquet: a footer of " + std::to_string(footer + 8) +
                                  " bytes, longer than the file or too long to read");
    };
    if (footer + 8 > held->size()) {
        // When the tail already is the whole file, a longer request can't bring more, so the
        // declared length is wrong. The upper limit keeps a false length from causing a huge
        // fetch.
        if (tail->whole_file || footer >= kMaxRemoteFooter) return too_long();
        tail = file->tail(footer + 8);
        if (!tail) return remote_read::pending_error();
        // The tail was replaced, so the pointer must be taken again; the old one, and the length
        // pointer derived from it, belong to the earlier buffer. The size is checked once more,
        // since the new tail can still be too short.
        held = tail->bytes.get();
        if (!held || footer + 8 > held->size()) return too_long();
    }
    // Counting back from the end works for either tail. With 1000 bytes held and a footer of 200,
    // the metadata runs from byte 792 to byte 992.
    std::span<const std::uint8_t> meta(held->data() + held->size() - 8 - footer,
                                       static_cast<std::size_t>(footer));
    auto parsed = parse_file_metadata(meta);
    if (auto* e = std::get_if<std::string>(&parsed)) return codec_error(*e);
    auto opened = ParquetFile::from_metadata(std::get<FileMetaData>(std::move(parsed)),
                                             remote_chunk_reader(file));
    if (auto* e = std::get_if<std::string>(&opened)) return codec_error(*e);
    return std::get<0>(std::move(opened));
}

std::variant<bool, DataError> prefetch_column_chunks(const std::shared_ptr<RemoteFile>& file,
                                                     const ParquetFile& pq,
                                                     std::span<const std::size_t> row_groups,
                                                     std::span<const std::size_t> columns) {
    bool all = true;
    for (std::size_t rg : row_groups) {
        for (std::size_t col : columns) {
            // The range the column reader reads, so the bytes asked for are
            // the bytes it needs.
            auto range = pq.chunk_range(rg, col);
            if (auto* e = std::get_if<std::string>(&range)) return codec_error(*e);
            const auto [start, size] = std::get<std::pair<std::uint64_t, std::uint64_t>>(range);
            if (size > kMaxRemoteChunk) {
                return DataError::message("GeoParquet: a column chunk of " + std::to_string(size) +
                                          " bytes is too large to read in place");
            }
            // A missing chunk clears the flag but doesn't end the loop, so the ranges after it are
            // passed to the file as well. An error does end it at once.
            if (!file->has(start, size)) all = false;
        }
    }
    return all;
}

std::optional<std::span<const std::uint8_t>> BinaryColumn::row(std::size_t i) const {
    // The index counts the rows that were read, not the rows of the group. Nulls, rows past the
    // end and offsets that don't fit the bytes all give none, so callers need a single test.
    if (i >= row_values.size() || row_values[i] == kNoValue) return std::nullopt;
    const std::size_t at = row_values[i];
    const std::uint64_t start = at == 0 ? 0 : values.ends[at - 1];
    const std::uint64_t end = values.ends[at];
    if (start > end || end > values.bytes.size()) return std::nullopt;
    return std::span<const std::uint8_t>(values.bytes.data() + start,
                                         static_cast<std::size_t>(end - start));
}

std::variant<BinaryColumn, DataError> read_geometry_column(const ParquetFile& pq,
                                                           std::size_t row_group, std::size_t leaf,
                                                           std::span<const std::uint8_t> mask,
                                                           std::uint64_t max_rows) {
    // A repeated column holds many values per row: its slots are no rows.
    if (leaf >= pq.leaves().size() || pq.leaves()[leaf].max_repetition_level > 0) {
        return DataError::message("GeoParquet: the geometry column is repeated");
    }
    // With a mask, the result has one slot for each selected row, and that is what row() indexes.
    auto read = pq.read_column(row_group, leaf, mask, max_rows);
    if (auto* e = std::get_if<std::string>(&read)) return codec_error(*e);
    BinaryColumn out;
    out.values = std::get<ColumnValues>(std::move(read));
    if (out.values.type != PhysicalType::ByteArray) {
        return DataError::message("GeoParquet: the geometry column is not binary");
    }
    if (out.values.max_repetition_level > 0 || !out.values.repetition_levels.empty()) {
        return DataError::message("GeoParquet: the geometry column is repeated");
    }
    const std::size_t slots = out.values.slot_count();
    const auto& def = out.values.definition_levels;
    const std::size_t value_count = out.values.ends.size();
    out.row_values.reserve(slots);
    std::size_t next = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        const bool defined = def.empty() || def[s] == out.values.max_definition_level;
        // The value index must stay below the number of stored ends, and below the marker, or a
        // real value would be taken for a null. A level that promises a value the column doesn't
        // hold gives a row without one.
        if (!defined || next >= value_count || next >= BinaryColumn::kNoValue) {
            out.row_values.push_back(BinaryColumn::kNoValue);
        } else {
            out.row_values.push_back(static_cast<std::uint32_t>(next));
        }
        if (defined) ++next;
    }
    return out;
}

namespace {

// The geometries of the rows of a group that a mask selects, in row order
// (none for a null, empty or unreadable one): WKB values parsed, or the
// nested lists of x and y assembled.
std::variant<std::vector<std::optional<geom::Geometry>>, DataError> read_geometries(
    const ParquetFile& pq, const GeoParquetSchema& schema, std::size_t row_group,
    std::span<const std::uint8_t> mask, std::uint64_t rows) {
    std::vector<std::optional<geom::Geometry>> out;
    if (schema.encoding == GeometryEncoding::Wkb) {
        auto geoms = read_geometry_column(pq, row_group, schema.geometry_column, mask, rows);
        if (auto* e = std::get_if<DataError>(&geoms)) return std::move(*e);
        const BinaryColumn& g = std::get<BinaryColumn>(geoms);
        out.reserve(g.size());
        for (std::size_t i = 0; i < g.size(); ++i) {
            // Nulls and unparsable values keep their place as none. Dropping them would shift the
            // later geometries against the attribute columns.
            const auto bytes = g.row(i);
            out.push_back(bytes ? geom::wkb::parse(*bytes) : std::nullopt);
        }
        return out;
    }
    auto x = pq.read_column(row_group, schema.geometry_column, mask, rows);
    if (auto* e = std::get_if<std::string>(&x)) return codec_error(*e);
    // Both coordinates are read with the same mask and row limit, since the assembly pairs them
    // and they must describe the same rows.
    auto y = pq.read_column(row_group, schema.geometry_y_column, mask, rows);
    if (auto* e = std::get_if<std::string>(&y)) return codec_error(*e);
    auto assembled = assemble_geometries(schema.encoding, schema.levels, std::get<ColumnValues>(x),
                                         std::get<ColumnValues>(y));
    if (auto* e = std::get_if<std::string>(&assembled)) return codec_error(*e);
    return std::get<0>(std::move(assembled));
}

}  // namespace

std::variant<std::shared_ptr<GeoParquetSource>, DataError> GeoParquetSource::build(
    std::shared_ptr<const ParquetFile> file, const std::string& name,
    std::shared_ptr<RemoteFile> remote) {
    auto described = describe_schema(file->metadata(), file->leaves(), name);
    if (auto* e = std::get_if<DataError>(&described)) return std::move(*e);
    std::shared_ptr<GeoParquetSource> source(new GeoParquetSource());
    source->schema_ = std::get<GeoParquetSchema>(std::move(described));
    source->file_ = std::move(file);
    // A local file passes null here, and every remote-only step below and in query tests this
    // pointer first.
    source->remote_ = std::move(remote);
    if (source->remote_ && !source->schema_.has_covering) {
        // Refused before the probe, which would fetch bytes for nothing.
        return DataError::unsupported(std::string("a GeoParquet without a bbox covering ") +
                                      "can't be read in place");
    }
    if (source->schema_.needs_probe) {
        // The kind is undeclared: the first feature with a geometry among an
        // even sample tells it (a first row without one decides nothing).
        geom::GeometryType kind = geom::GeometryType::None;
        // The probe runs on the source under construction, so file, remote handle and schema must
        // already be in place. The published info isn't, and query doesn't use it.
        auto probed = source->query(FeatureQuery{std::nullopt, kProbeFeatures});
        if (auto* e = std::get_if<DataError>(&probed);
            e && source->remote_ && remote_read::is_pending(*e)) {
            // The bytes are on their way: the open is tried again once they
            // are here, instead of settling on a table for good.
            return std::move(*e);
        }
        // A probe that fails for a reason other than pending bytes doesn't fail the open; the kind
        // simply stays None. The same happens when no sampled feature has a geometry.
        if (auto* r = std::get_if<FeatureQueryResult>(&probed)) {
            for (const Feature& f : r->features) {
                if (!f.geometry) continue;
                switch (f.geometry->tag()) {
                    case 0:
                    case 1:
                        kind = geom::GeometryType::Point;
                        break;
                    case 2:
                        kind = geom::GeometryType::Polyline;
                        break;
                    default:
                        kind = geom::GeometryType::Polygon;
                        break;
                }
                break;
            }
        }
        source->schema_.geometry_type = kind;
    }
    const GeoParquetSchema& s = source->schema_;
    // The info is a copy of the schema's values, so it has to be made after the probe has stored
    // the kind. Later changes to the schema must be copied over again, as add_columns does for the
    // fields.
    source->info_ =
        SourceInfo{s.feature_count, s.name,   s.fields,       s.crs_text,     s.warnings,
                   s.kind,          s.extent, s.has_covering, s.geometry_type};
    return source;
}

// Planning and reading are separate passes. The first counts rows and picks groups, and the second
// decodes just those, so that the stride is known before any geometry is touched. Each step that
// needs remote bytes can return early with a pending error; no progress is kept, and a repeated
// call plans afresh.
std::variant<FeatureQueryResult, DataError> GeoParquetSource::query(const FeatureQuery& q) const {
    const ParquetFile& pq = *file_;
    const auto& groups = pq.metadata().row_groups;
    const auto& leaves = pq.leaves();
    const std::uint64_t n_limit = std::min(q.limit, kMaxQueryFeatures);
    const std::size_t geometry = schema_.geometry_column;
    const auto& covering = schema_.covering_columns;

    std::optional<geom::Extent> box;
    // The box is in the file's own coordinate system, where statistics and covering values live.
    // The final test on a geometry uses the longitude/latitude extent instead, because geometries
    // are converted by then.
    if (q.extent) box = source_crs::box_from_lonlat(schema_.crs, *q.extent);

    // Row groups that can hold features of the box.
    std::vector<std::size_t> candidates = candidate_row_groups(box, covering, groups);

    // A remote file reads a sample of row groups when the whole would be
    // too many values or bytes for one answer.
    std::uint64_t thin = 1;
    if (remote_) {
        std::uint64_t values = 0;
        for (std::size_t rg : candidates)
            values = base::sat_add_u64(values, readable_rows(pq, rg, geometry));
        // Groups are sampled only when they hold more than eight times the limit, and then enough
        // remain for about four times. With a limit of 100 and 2000 values, the factor is 2000
        // over 400, so 5. A limit of 0 would make the divisor 0, hence the clamp.
        if (values > base::sat_mul_u64(8, n_limit)) {
            thin = std::max<std::uint64_t>(
                2, ceil_div(values, std::max<std::uint64_t>(base::sat_mul_u64(4, n_limit), 1)));
        }
        std::vector<std::size_t> columns = schema_.geometry_leaves();
        if (covering) columns.insert(columns.end(), covering->begin(), covering->end());
        columns.insert(columns.end(), schema_.field_columns.begin(), schema_.field_columns.end());
        std::uint64_t bytes = 0;
        // The size is summed over the groups that survive the first thinning, as the others won't
        // be read. It includes the covering columns, which are fetched ahead of the geometry.
        for (std::size_t rg : thin_row_groups(candidates, thin)) {
            for (std::size_t c : columns)
                bytes = base::sat_add_u64(bytes, chunk_compressed(groups[rg], c));
        }
        // The second factor multiplies the first because the bytes were measured on the already
        // thinned list. At two and a half times the limit, a factor of 5 becomes 15, and it is
        // then applied to the full candidate list.
        if (bytes > kMaxRemoteChunk)
            thin = base::sat_mul_u64(thin,
                                     std::max<std::uint64_t>(2, ceil_div(bytes, kMaxRemoteChunk)));
        candidates = thin_row_groups(candidates, thin);
    }

    // Groups not wholly inside the box are tested row by row on their
    // covering values before any geometry is read.
    const std::vector<std::size_t> tested =
        partly_covered_row_groups(candidates, box, covering, groups);
    // The dereferences of covering here and of box further down hold only because groups are
    // listed as tested solely when both exist. partly_covered_row_groups has to keep to that.
    if (remote_ && !tested.empty()) {
        auto ready = prefetch_column_chunks(remote_, pq, tested, *covering);
        if (auto* e = std::get_if<DataError>(&ready)) return std::move(*e);
        if (!std::get<bool>(ready)) return remote_read::pending_error();
    }

    // Per candidate group: its rows, and for a tested group which rows its
    // covering values select. Rows past the decoded covering values count
    // as missing values, so nothing is sized by a declared count alone.
    struct Plan {
        std::size_t rg = 0;
        std::uint64_t rows = 0;
        bool tested = false;
        std::vector<std::uint8_t> hits;  // tested: one per decoded row
        std::uint64_t first_count = 0;   // the running counter at its first row
        bool any_set = false;
        bool hit(std::uint64_t r) const { return !tested || r >= hits.size() || hits[r] != 0; }
    };
    std::vector<Plan> plans;
    plans.reserve(candidates.size());
    std::uint64_t total = 0;
    std::size_t next_tested = 0;
    for (std::size_t rg : candidates) {
        Plan plan;
        plan.rg = rg;
        plan.rows = readable_rows(pq, rg, geometry);
        // The tested groups are walked in step with the candidates, so they must be a part of that
        // list in the same order. A group out of order would be planned as untested.
        if (next_tested < tested.size() && tested[next_tested] == rg) {
            ++next_tested;
            plan.tested = true;
            auto hits_read = covering_hits(pq, rg, *covering, *box, plan.rows);
            if (auto* e = std::get_if<DataError>(&hits_read)) return std::move(*e);
            plan.hits = std::get<0>(std::move(hits_read));
            // Rows without decoded covering values start as hits, since their geometry will
            // decide. With 100 rows, 90 decoded and 30 of those set, the group counts 10 + 30 =
            // 40.
            std::uint64_t hits = plan.rows - std::min<std::uint64_t>(plan.hits.size(), plan.rows);
            for (std::uint8_t h : plan.hits) hits += h;
            total = base::sat_add_u64(total, hits);
        } else {
            total = base::sat_add_u64(total, plan.rows);
        }
        plans.push_back(std::move(plan));
    }

    // Row selection: every planned row in exact mode (a box without a
    // covering); otherwise every S-th planned row of the whole query, by a
    // counter running over the planned rows in file order.
    const bool exact = box.has_value() && !covering.has_value();
    // With 1000 planned rows and a limit of 300, the stride is 4 and about 250 rows are read.
    // Rounding up keeps the selection within the limit, and the clamp avoids a division by 0.
    const std::uint64_t stride =
        exact ? 1
              : std::max<std::uint64_t>(1, ceil_div(total, std::max<std::uint64_t>(n_limit, 1)));
    std::uint64_t counter = 0;
    std::vector<std::size_t> to_read;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        Plan& plan = plans[p];
        // The counter at the group's start is stored so that mask_of can repeat the count later
        // without walking the groups before it.
        plan.first_count = counter;
        if (!plan.tested) {
            // Whole group: a multiple of the stride among its counter values?
            const std::uint64_t next_multiple =
                base::sat_mul_u64(ceil_div(counter, stride), stride);
            plan.any_set =
                plan.rows > 0 && (exact || next_multiple < base::sat_add_u64(counter, plan.rows));
            counter = base::sat_add_u64(counter, plan.rows);
        } else {
            // The loop runs on after the first selected row, because each hit must advance the
            // counter for the groups that follow.
            for (std::uint64_t r = 0; r < plan.rows; ++r) {
                if (!plan.hit(r)) continue;
                if (exact || counter % stride == 0) plan.any_set = true;
                ++counter;
            }
        }
        // What is stored is the position in plans, not the row group number; the plan carries both
        // the group and its hits.
        if (plan.any_set) to_read.push_back(p);
    }
    // The mask of one group, made when it is read.
    auto mask_of = [&](const Plan& plan) {
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(plan.rows), 0);
        // This count must follow the same rules as the planning loop above. If the two drifted
        // apart, a group could be read for an empty mask, or selected rows could sit in a group
        // that was passed over.
        std::uint64_t c = plan.first_count;
        for (std::uint64_t r = 0; r < plan.rows; ++r) {
            if (!plan.hit(r)) continue;
            if (exact || c % stride == 0) mask[static_cast<std::size_t>(r)] = 1;
            ++c;
        }
        return mask;
    };

    if (remote_ && !to_read.empty()) {
        std::vector<std::size_t> rgs;
        for (std::size_t p : to_read) rgs.push_back(plans[p].rg);
        std::vector<std::size_t> columns = schema_.geometry_leaves();
        // The covering columns are left out here, as their work was finished during planning. All
        // groups are asked for together, so a repeated call doesn't uncover one missing group at a
        // time.
        columns.insert(columns.end(), schema_.field_columns.begin(), schema_.field_columns.end());
        auto ready = prefetch_column_chunks(remote_, pq, rgs, columns);
        if (auto* e = std::get_if<DataError>(&ready)) return std::move(*e);
        if (!std::get<bool>(ready)) return remote_read::pending_error();
    }

    // Where each row group starts in the file, for the features' ids.
    std::vector<std::uint64_t> first_row(groups.size(), 0);
    for (std::size_t i = 1; i < groups.size(); ++i) {
        const std::int64_t n = groups[i - 1].num_rows;
        first_row[i] =
            base::sat_add_u64(first_row[i - 1], n > 0 ? static_cast<std::uint64_t>(n) : 0);
    }

    ThinningCollector collector;
    // The collector needs a limit of at least 1, even for a query that asks for nothing; that case
    // is settled after the loop.
    collector.limit = std::max<std::uint64_t>(n_limit, 1);
    collector.stride = stride;
    std::uint64_t unreadable = 0;
    std::uint64_t exact_counter = 0;
    for (std::size_t p : to_read) {
        const Plan& plan = plans[p];
        const std::vector<std::uint8_t> mask = mask_of(plan);
        auto geoms = read_geometries(pq, schema_, plan.rg, mask, plan.rows);
        if (auto* e = std::get_if<DataError>(&geoms)) return std::move(*e);
        auto& g = std::get<std::vector<std::optional<geom::Geometry>>>(geoms);
        std::vector<std::vector<Value>> columns;
        columns.reserve(schema_.field_columns.size());
        // This is the number of slots each column must return for the mask. Both checks below
        // compare against it, which keeps the slot lookups in the row loop within range.
        std::uint64_t set_rows = 0;
        for (std::uint8_t m : mask) set_rows += m ? 1 : 0;
        for (std::size_t leaf : schema_.field_columns) {
            auto read = pq.read_column(plan.rg, leaf, mask, plan.rows);
            if (auto* e = std::get_if<std::string>(&read)) return codec_error(*e);
            columns.push_back(field_values(std::get<ColumnValues>(read), leaves[leaf]));
            if (columns.back().size() != set_rows) {
                return DataError::message("GeoParquet: row group " + std::to_string(plan.rg) +
                                          " has columns shorter than its rows");
            }
        }
        if (g.size() != set_rows) {
            return DataError::message("GeoParquet: row group " + std::to_string(plan.rg) +
                                      " has columns shorter than its rows");
        }
        std::size_t k = 0;
        for (std::uint64_t r = 0; r < plan.rows; ++r) {
            if (!mask[r]) continue;
            // The slot moves on as soon as a selected row is met, before any of the skips below.
            // Otherwise one row without a geometry would pair all later rows with the wrong
            // attributes.
            const std::size_t slot = k++;
            std::optional<geom::Geometry> geometry_value = std::move(g[slot]);
            if (geometry_value)
                geometry_value =
                    source_crs::geometry_to_lonlat(schema_.crs, std::move(*geometry_value));
            // A null, a value that didn't parse and a geometry that couldn't be converted all end
            // up here and are counted together.
            if (!geometry_value) {
                ++unreadable;
                continue;
            }
            // Covering boxes only narrow the choice, and rows without a proper one were let
            // through, so the geometry itself is tested here.
            if (q.extent && !FeatureQuery::matches(*geometry_value, q)) continue;
            if (exact) {
                // Matches are counted before the thinning test, so the count covers those left out
                // as well and serves as the total. The stride is read from the collector each
                // time, so a change made while collecting applies to the rows after it.
                const std::uint64_t m = exact_counter++;
                if (m % collector.stride != 0) continue;
            }
            Feature f;
            // Ids start at 1: the row at index 4 of a group starting at 100 gets 105. The addition
            // saturates, because declared row counts can be very large.
            f.id = base::sat_add_u64(first_row[plan.rg], r + 1);
            f.geometry = std::move(geometry_value);
            f.attrs.reserve(columns.size());
            // Each slot is visited once, so its values can be moved out. The attributes follow the
            // order of the columns, which is that of the schema's fields.
            for (auto& c : columns) f.attrs.push_back(std::move(c[slot]));
            collector.push(std::move(f));
        }
    }

    FeatureQueryResult out;
    // Outside exact mode this is an estimate: planned rows times the group thinning, so 500 rows
    // at a factor of 5 give 2500. Rows are counted there before their geometry is tested.
    out.estimated_total = exact ? exact_counter : base::sat_mul_u64(total, thin);
    out.unreadable = unreadable;
    // Both kinds of thinning must be off for the answer to be complete: no group was left out, and
    // no row was passed over by the stride.
    out.complete = thin == 1 && collector.stride == 1;
    out.features = std::move(collector.features);
    // With a limit of 0 the selection ran as if the limit were 1. The features found tell whether
    // anything matched, so completeness is settled before they are cleared.
    if (n_limit == 0) {
        out.complete = out.features.empty() && out.complete;
        out.features.clear();
    }
    return out;
}

std::variant<std::shared_ptr<GeoParquetSource>, DataError> open_local(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& name) {
    auto opened = ParquetFile::open(memory_source(std::move(bytes)));
    if (auto* e = std::get_if<std::string>(&opened)) return codec_error(*e);
    // The null remote handle marks the file as local: no ranges are requested, and a missing
    // covering is no reason to refuse it.
    return GeoParquetSource::build(std::get<0>(std::move(opened)), name, nullptr);
}

std::variant<std::shared_ptr<GeoParquetSource>, DataError> open_local_chunked(
    const std::string& path, const std::string& name) {
    auto source = file_source(path);
    // Failing to open the path is reported as an input/output error, while a file that opens but
    // isn't readable Parquet gets the format error below.
    if (auto* e = std::get_if<std::string>(&source)) return DataError::io(*e);
    auto opened = ParquetFile::open(std::get<0>(std::move(source)));
    if (auto* e = std::get_if<std::string>(&opened)) return codec_error(*e);
    return GeoParquetSource::build(std::get<0>(std::move(opened)), name, nullptr);
}

std::variant<std::shared_ptr<GeoParquetSource>, DataError> open_remote(
    const std::shared_ptr<RemoteFile>& file, const std::string& name) {
    // A pending footer comes back as an error like any other, and build can return one too when it
    // probes. The caller repeats the whole open, and the file handle goes on to the source for
    // later queries.
    auto footer = read_remote_footer(file);
    if (auto* e = std::get_if<DataError>(&footer)) return std::move(*e);
    return GeoParquetSource::build(std::get<0>(std::move(footer)), name, file);
}

// Appends fields by dotted path, which also reaches members of structs that describe_schema leaves
// out. Entries that don't qualify are skipped without an error. Existing fields keep their
// positions; results of later queries have the new attributes at the end.
void add_columns(GeoParquetSource& source, std::span<const std::string> paths) {
    const auto& leaves = source.file_->leaves();
    GeoParquetSchema& s = source.schema_;
    // The cap applies to the paths looked at, so skipped ones use it up too.
    const std::size_t n = std::min(paths.size(), kMaxAddedColumns);
    for (std::size_t p = 0; p < n; ++p) {
        const std::string& path = paths[p];
        // The list grows during the loop, so this also catches a path given twice in the same
        // call.
        if (std::any_of(s.fields.begin(), s.fields.end(),
                        [&](const Field& f) { return f.name == path; }))
            continue;
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            if (leaves[i].dotted_path() == path) {
                found = i;
                break;
            }
        }
        const auto geometry = s.geometry_leaves();
        // The geometry's own leaves can't double as attributes, and a repeated leaf has no single
        // value per row to offer.
        if (!found || std::find(geometry.begin(), geometry.end(), *found) != geometry.end() ||
            leaves[*found].max_repetition_level > 0)
            continue;
        if (s.covering_columns && std::find(s.covering_columns->begin(), s.covering_columns->end(),
                                            *found) != s.covering_columns->end()) {
            continue;
        }
        auto ty = field_type_of(leaves[*found]);
        if (!ty) continue;
        // The field is named by its full path, which keeps members of different structs apart and
        // lets the duplicate test above work on a second call. Both lists must be extended
        // together, as queries pair them by position.
        s.fields.push_back(Field{path, *ty, std::nullopt});
        s.field_columns.push_back(*found);
    }
    // The info holds its own copy of the field list, and without this line it would still show the
    // old one.
    source.info_.fields = s.fields;
}

}  // namespace orvella::data::parquet
