// Byte sources, the schema's leaf columns, the file's footer and the column
// reader that walks one chunk's pages for the rows a mask selects.
#include "data/parquet/reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/bytes.hpp"
#include "base/read_file.hpp"
#include "base/saturate.hpp"
#include "data/parquet/codec_internal.hpp"

namespace orvella::data::parquet {

using detail::fail;

// Opens a Parquet file from a byte source and decodes single columns of its row groups.
// ParquetFile::open reads the tail and the footer, and from_metadata flattens the schema into
// leaves, whose order also indexes the columns of each row group. read_column looks up a chunk,
// reads its bytes and lets a ChunkReader walk the pages, appending the selected rows to a
// ColumnValues. The reader keeps its dictionary and row position from page to page, so pages must
// be taken in file order. Decoding failures are thrown inside the reader, and read_column turns
// them into error strings.
std::string LeafColumn::dotted_path() const {
    std::string s;
    for (const auto& name : path) {
        if (!s.empty()) s += '.';
        s += name;
    }
    return s;
}

std::size_t ColumnValues::value_count() const {
    return detail::values_held(*this, type);
}

// A slot is a value, a null or an empty list. The definition levels have one entry for each slot,
// so they are counted first; without any levels every slot holds a value. The rows [1,2], null,
// [3] make 4 slots but 3 values.
std::size_t ColumnValues::slot_count() const {
    if (max_definition_level > 0) return definition_levels.size();
    if (max_repetition_level > 0) return repetition_levels.size();
    return value_count();
}

// ---------------------------------------------------------------- sources

namespace {

const std::string kEndsEarly = "the file ends early";

// Reads hand out views into the shared vector instead of filling a new buffer. The vector's shared
// pointer goes along with each view to keep the bytes alive.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
        : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_->size(); }
    std::variant<SourceBytes, std::string> read(std::uint64_t offset,
                                                std::uint64_t length) const override {
        // Subtracting after the offset check avoids `offset + length`, which could wrap. Of 100
        // bytes, offset 90 with length 10 passes and length 11 fails; offset 100 with length 0 is
        // still a valid empty read.
        if (offset > bytes_->size() || length > bytes_->size() - offset) return kEndsEarly;
        return SourceBytes{bytes_, std::span<const std::uint8_t>(bytes_->data() + offset,
                                                                 static_cast<std::size_t>(length))};
    }

  private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

class FileSource final : public ByteSource {
  public:
    explicit FileSource(base::ReadHandle handle) : handle_(std::move(handle)) {}
    std::uint64_t size() const override { return handle_.size(); }
    std::variant<SourceBytes, std::string> read(std::uint64_t offset,
                                                std::uint64_t length) const override {
        if (offset > handle_.size() || length > handle_.size() - offset) return kEndsEarly;
        auto buf = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(length));
        std::size_t done = 0;
        // pread may deliver less than was asked for, so the loop goes on from `done`. It takes its
        // own offset and leaves the descriptor's file position alone, so one read does not shift
        // where another starts.
        while (done < length) {
            ssize_t got =
                ::pread(handle_.fd(), buf->data() + done, static_cast<std::size_t>(length) - done,
                        static_cast<off_t>(offset + done));
            if (got < 0) {
                // A signal that arrives before any data is no failure: the same range is asked for
                // again.
                if (errno == EINTR) continue;
                return std::system_category().message(errno);
            }
            // The range was checked against the handle's size, so an end of file here means fewer
            // bytes are there than that size promised.
            if (got == 0) return kEndsEarly;
            done += static_cast<std::size_t>(got);
        }
        // The view is taken before `buf` is moved from in the next line. Moving the shared pointer
        // leaves the vector where it is, so the view still points at its bytes.
        std::span<const std::uint8_t> view(buf->data(), buf->size());
        return SourceBytes{std::move(buf), view};
    }

  private:
    base::ReadHandle handle_;
};

}  // namespace

std::shared_ptr<const ByteSource> memory_source(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    return std::make_shared<MemorySource>(std::move(bytes));
}

std::variant<std::shared_ptr<const ByteSource>, std::string> file_source(const std::string& path) {
    auto h = base::ReadHandle::open(path);
    if (!h) return h.error().message;
    return std::shared_ptr<const ByteSource>(std::make_shared<FileSource>(std::move(*h)));
}

// ---------------------------------------------------------------- schema

namespace {

// The schema is a flat list in depth-first order, each group followed by its children. An explicit
// stack of open groups rebuilds the tree, and a leaf is emitted with the path and levels gathered
// from the groups above it.
std::variant<std::vector<LeafColumn>, std::string> walk_schema(
    const std::vector<SchemaElement>& schema) {
    if (schema.empty()) return std::string("the schema is empty");
    // One open group: its children still to come, the levels reached at the group, and the length
    // of its path, to which the shared `path` is cut back before each child.
    struct Frame {
        std::uint64_t remaining;
        std::int16_t def;
        std::int16_t rep;
        std::size_t path_len;
    };
    std::vector<LeafColumn> leaves;
    // Every leaf keeps its whole path, so a few footer bytes per leaf under
    // a deep path would cost kilobytes each: the names are counted.
    std::uint64_t path_names = 0, path_bytes = 0, here_bytes = 0;
    std::vector<std::string> path;
    std::vector<Frame> stack;
    const auto root_children = schema[0].num_children.value_or(0);
    if (root_children < 0) return std::string("the schema has a negative child count");
    // The root counts as open from the start with an empty path and zero levels, so its own name
    // appears in no leaf's path.
    stack.push_back({static_cast<std::uint64_t>(root_children), 0, 0, 0});
    std::size_t idx = 1;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.remaining == 0) {
            stack.pop_back();
            continue;
        }
        // `top` refers into the stack's storage, which the push_back below may reallocate.
        // Everything needed from it has to be read or changed before that push.
        --top.remaining;
        if (idx >= schema.size()) return std::string("the schema's children run past its end");
        const SchemaElement& e = schema[idx];
        std::int16_t def = top.def, rep = top.rep;
        const auto r = e.repetition.value_or(Repetition::Required);
        // A repeated element raises both levels, since an empty list has to be told apart from one
        // with an element. An optional list holding a repeated group with an optional leaf gives
        // that leaf definition level 3 and repetition level 1.
        if (r == Repetition::Optional || r == Repetition::Repeated) ++def;
        if (r == Repetition::Repeated) ++rep;
        if (r != Repetition::Required && r != Repetition::Optional && r != Repetition::Repeated) {
            return std::string("a schema element with an unknown repetition");
        }
        // Cuts off what the previous sibling and its descendants left behind. After "a.b.c", a
        // second child of "a" goes back to length 1 and becomes "a.d".
        path.resize(top.path_len);
        path.push_back(e.name);
        here_bytes = 0;
        for (const auto& name : path) here_bytes += name.size();
        const auto children = e.num_children.value_or(0);
        if (children < 0) return std::string("the schema has a negative child count");
        // An element with no child count, or a count of 0, is treated as a leaf. An empty group
        // therefore ends in the missing type error unless it names a type.
        if (children > 0) {
            if (stack.size() >= kMaxSchemaDepth) return std::string("the schema nests too deeply");
            stack.push_back({static_cast<std::uint64_t>(children), def, rep, path.size()});
        } else {
            if (!e.type) return std::string("a leaf of the schema without a type");
            // The type is compared as a number because an enum read from a file can hold a value
            // that none of its names stands for.
            const auto t = static_cast<std::int32_t>(*e.type);
            if (t < 0 || t > static_cast<std::int32_t>(PhysicalType::FixedLenByteArray)) {
                return std::string("a leaf of the schema with an unknown type");
            }
            path_names += path.size();
            path_bytes += here_bytes;
            if (path_names > kMaxSchemaPathNames || path_bytes > kMaxSchemaPathBytes) {
                return std::string("the schema is too large to read");
            }
            LeafColumn lc;
            lc.path = path;
            lc.type = *e.type;
            lc.type_length = e.type_length.value_or(0);
            if (lc.type == PhysicalType::FixedLenByteArray && lc.type_length <= 0) {
                return std::string("a fixed-length column without a positive length");
            }
            lc.converted_type = e.converted_type;
            lc.logical_type = e.logical_type;
            // The scale inside a decimal logical type wins over the element's own scale field,
            // which is used only when there is no such logical type and counts as 0 when absent.
            lc.scale = (e.logical_type && e.logical_type->kind == LogicalKind::Decimal)
                           ? e.logical_type->scale
                           : e.scale.value_or(0);
            lc.max_definition_level = def;
            lc.max_repetition_level = rep;
            lc.schema_index = idx;
            leaves.push_back(std::move(lc));
        }
        ++idx;
    }
    // The stack can run empty before the list does, when the child counts add up to fewer elements
    // than are stored. The leftovers belong to no group, so the schema is refused.
    if (idx != schema.size()) return std::string("the schema has elements outside its tree");
    return leaves;
}

}  // namespace

std::variant<std::vector<LeafColumn>, std::string> leaf_columns(
    const std::vector<SchemaElement>& schema) {
    try {
        return walk_schema(schema);
    } catch (const std::bad_alloc&) {
        return std::string("out of memory reading the schema");
    }
}

// ---------------------------------------------------------------- file

std::variant<std::shared_ptr<const ParquetFile>, std::string> ParquetFile::open(
    std::shared_ptr<const ByteSource> source) {
    // Twelve bytes are the least a Parquet file can have: the 4-byte magic in front, then the
    // footer length and the closing magic, 4 bytes each. The check also keeps `size - 8` from
    // wrapping.
    const std::uint64_t size = source->size();
    if (size < 12) return std::string("not a Parquet file (too short)");
    auto tail = source->read(size - 8, 8);
    if (auto* e = std::get_if<std::string>(&tail)) return *e;
    const auto& t = std::get<SourceBytes>(tail).bytes;
    if (std::memcmp(t.data() + 4, "PARE", 4) == 0)
        return std::string("encrypted Parquet files are not supported");
    if (std::memcmp(t.data() + 4, "PAR1", 4) != 0)
        return std::string("not a Parquet file (no PAR1 at its end)");
    // The length is a 32-bit number widened to 64 bits, so adding 8 cannot overflow. Once it is
    // known to fit, the footer's start cannot go below zero: in a file of 1000 bytes a footer of
    // 200 starts at 792 and ends where the 8-byte tail begins.
    const std::uint64_t len = base::load_le<std::uint32_t>(t.data());
    if (len + 8 > size || len > kMaxFooterBytes) {
        return "a footer of " + std::to_string(len + 8) +
               " bytes, longer than the file or too long to read";
    }
    auto footer = source->read(size - 8 - len, len);
    if (auto* e = std::get_if<std::string>(&footer)) return *e;
    auto md = parse_file_metadata(std::get<SourceBytes>(footer).bytes);
    if (auto* e = std::get_if<std::string>(&md)) return *e;
    return from_metadata(std::move(std::get<FileMetaData>(md)), std::move(source));
}

std::variant<std::shared_ptr<const ParquetFile>, std::string> ParquetFile::from_metadata(
    FileMetaData metadata, std::shared_ptr<const ByteSource> source) {
    try {
        // The leaves are derived before the metadata is moved into the file object, because the
        // schema they are read from moves with it.
        auto leaves = leaf_columns(metadata.schema);
        if (auto* e = std::get_if<std::string>(&leaves)) return *e;
        std::shared_ptr<ParquetFile> f(new ParquetFile());
        f->metadata_ = std::move(metadata);
        f->leaves_ = std::move(std::get<std::vector<LeafColumn>>(leaves));
        f->source_ = std::move(source);
        return std::shared_ptr<const ParquetFile>(std::move(f));
    } catch (const std::bad_alloc&) {
        return std::string("out of memory reading the schema");
    }
}

namespace {
std::string no_column(std::size_t rg, std::size_t leaf) {
    return "row group " + std::to_string(rg) + " has no column " + std::to_string(leaf);
}
}  // namespace

// Finds the metadata of one column chunk, or says that there is none. The pointer leads into this
// object's own metadata, so it must not be used after the ParquetFile is gone.
std::variant<const ColumnMetaData*, std::string> ParquetFile::chunk(std::size_t row_group,
                                                                    std::size_t leaf) const {
    if (row_group >= metadata_.row_groups.size()) return no_column(row_group, leaf);
    const auto& cols = metadata_.row_groups[row_group].columns;
    if (leaf >= cols.size() || !cols[leaf].meta_data) return no_column(row_group, leaf);
    return &*cols[leaf].meta_data;
}

std::variant<std::pair<std::uint64_t, std::uint64_t>, std::string> ParquetFile::chunk_range(
    std::size_t row_group, std::size_t leaf) const {
    auto c = chunk(row_group, leaf);
    if (auto* e = std::get_if<std::string>(&c)) return *e;
    const ColumnMetaData& m = *std::get<const ColumnMetaData*>(c);
    // The range has to begin at the dictionary page if there is one, because the reader needs it
    // before the data pages that refer to it. With data at 1000 and a dictionary at 400 it starts
    // at 400; a dictionary offset of 0, or one behind the data, is ignored.
    std::int64_t start = m.data_page_offset;
    // Some writers put 0 here for "no dictionary"; a dictionary comes first.
    if (m.dictionary_page_offset && *m.dictionary_page_offset > 0 &&
        *m.dictionary_page_offset < start) {
        start = *m.dictionary_page_offset;
    }
    if (start < 0 || m.total_compressed_size < 0) return no_column(row_group, leaf);
    return std::pair<std::uint64_t, std::uint64_t>{
        static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(m.total_compressed_size)};
}

// ---------------------------------------------------------------- column reader

namespace {

// Closes the gaps in place and keeps the order. The write index never overtakes the read index, so
// no value is overwritten before it was looked at. With `before` 2, the values a,b,c,d,e and the
// flags 1,0,1 leave a,b,c,e.
template <class T>
void compact_array(std::vector<T>& v, std::size_t before, const std::uint8_t* keep) {
    std::size_t w = before;
    for (std::size_t j = before; j < v.size(); ++j) {
        if (keep[j - before]) v[w++] = v[j];
    }
    v.resize(w);
}

// Drops the values appended since `before` whose keep flag is clear.
void compact(ColumnValues& out, std::size_t before, const std::uint8_t* keep) {
    switch (out.type) {
        case PhysicalType::Boolean:
            return compact_array(out.booleans, before, keep);
        case PhysicalType::Int32:
            return compact_array(out.int32s, before, keep);
        case PhysicalType::Int64:
            return compact_array(out.int64s, before, keep);
        case PhysicalType::Float:
            return compact_array(out.floats, before, keep);
        case PhysicalType::Double:
            return compact_array(out.doubles, before, keep);
        default:
            break;
    }
    // The remaining types store their values back to back in `bytes`, with the running end of each
    // in `ends`. With ends 3,5,9 and the flags 1,0,1 the last value's 4 bytes move from 5 down to
    // 3, and the ends become 3,7.
    std::uint64_t prev_old = before == 0 ? 0 : out.ends[before - 1];
    std::uint64_t wpos = prev_old;
    std::size_t w = before;
    for (std::size_t j = before; j < out.ends.size(); ++j) {
        std::uint64_t src = prev_old;
        std::uint64_t len = out.ends[j] - src;
        // The old end is saved before `ends` is written below: the slot written may be this very
        // one, and the next value's start depends on the old number.
        prev_old = out.ends[j];
        if (!keep[j - before]) continue;
        // Source and target can overlap when a long value moves down by a few bytes, which memmove
        // allows and memcpy does not.
        if (wpos != src) std::memmove(out.bytes.data() + wpos, out.bytes.data() + src, len);
        wpos += len;
        out.ends[w++] = wpos;
    }
    out.ends.resize(w);
    out.bytes.resize(wpos);
}

// The state of decoding one column chunk. It only refers to the leaf, the metadata, the mask and
// the output, so all of them must outlive it. The row counters and the dictionary carry over from
// page to page; the level and flag vectors are scratch space refilled for each decoded page.
struct ChunkReader {
    ChunkReader(const LeafColumn& l, const ColumnMetaData& m, std::span<const std::uint8_t> mk,
                std::uint64_t lim, ColumnValues& o)
        : lc(l), meta(m), mask(mk), limit(lim), out(o) {}
    const LeafColumn& lc;
    const ColumnMetaData& meta;
    std::span<const std::uint8_t> mask;
    std::uint64_t limit;  // rows looked at
    ColumnValues& out;

    ColumnValues dict;
    std::size_t dict_size = 0;
    bool have_dict = false;
    std::uint64_t row_next = 0;  // flat: row of the next slot
    // Starts at -1 because the first slot with repetition level 0 raises it to row 0. While it is
    // negative no row has begun.
    std::int64_t row = -1;       // repeated: row of the last slot
    std::vector<std::int16_t> def, rep;
    // `slot_sel` has a flag for each slot of the page, nulls included, while `keep` has one only
    // for each slot that holds a value, in step with the decoded values.
    std::vector<std::uint8_t> slot_sel, keep;

    // The limit is tested before the mask is indexed. read_column lowers the limit to the size of
    // a mask that is not empty, so a row under the limit has an entry there.
    bool row_selected(std::uint64_t r) const { return r < limit && (mask.empty() || mask[r] != 0); }

    // Lets a page be skipped without decoding it. The range is cut to the limit, so rows past it
    // count as unselected: with a limit of 100, a page of 50 rows from row 80 is judged by rows 80
    // to 99.
    bool any_selected(std::uint64_t from, std::uint64_t count) const {
        std::uint64_t to = std::min(base::sat_add_u64(from, count), limit);
        if (from >= to) return false;
        if (mask.empty()) return true;
        return std::any_of(mask.begin() + static_cast<std::ptrdiff_t>(from),
                           mask.begin() + static_cast<std::ptrdiff_t>(to),
                           [](std::uint8_t b) { return b != 0; });
    }

    // Rows wholly done: nothing further can be selected.
    bool finished() const {
        // In a repeated column `row` is a row that has begun and may go on in the next page. With
        // a limit of 10 the reader therefore cannot stop at row 9, only once row 10 has begun.
        if (lc.max_repetition_level == 0) return row_next >= limit;
        return row >= 0 && static_cast<std::uint64_t>(row) >= limit;
    }

    void read_dictionary(const PageHeader& h, std::span<const std::uint8_t> data) {
        if (!h.dictionary_page_header) fail("a dictionary page without its header");
        const auto& d = *h.dictionary_page_header;
        if (d.num_values < 0) fail("a dictionary with a negative size");
        // Dictionary pages may carry the older PlainDictionary label; their entries are plain
        // values all the same, so both labels lead to one decoder.
        if (d.encoding != Encoding::Plain && d.encoding != Encoding::PlainDictionary) {
            fail("a dictionary in an unsupported encoding");
        }
        auto raw = page_bytes(data, h.uncompressed_page_size);
        dict = ColumnValues{};
        dict.type = lc.type;
        detail::decode_plain(raw, lc.type, lc.type_length, static_cast<std::size_t>(d.num_values),
                             dict);
        dict_size = static_cast<std::size_t>(d.num_values);
        have_dict = true;
    }

    // Decodes `ndef` values in `encoding` from `values`, keeping those
    // whose flag in `keep` is set (all when `all_kept`).
    void decode_values(Encoding encoding, std::span<const std::uint8_t> values, std::size_t ndef,
                       bool all_kept) {
        // A page of nulls only holds no values, whatever its encoding.
        if (ndef == 0) return;
        // Marks where this page's values begin, so that the compaction at the end leaves those of
        // earlier pages alone.
        const std::size_t before = out.value_count();
        const std::uint8_t* kp = all_kept ? nullptr : keep.data();
        bool compacted = false;
        switch (encoding) {
            case Encoding::Plain:
                if (kp != nullptr) {
                    detail::decode_plain_kept(values, lc.type, lc.type_length, ndef, kp, out);
                    compacted = true;
                } else {
                    detail::decode_plain(values, lc.type, lc.type_length, ndef, out);
                }
                break;
            case Encoding::PlainDictionary:
            case Encoding::RleDictionary: {
                if (ndef == 0) break;
                if (!have_dict) fail("a dictionary-encoded page without a dictionary");
                if (values.empty()) fail("a dictionary-encoded page without its bit width");
                // The first byte of the values gives the bit width of the indexes, and the runs
                // start behind it. Indexes are unpacked into 32-bit numbers, hence the upper
                // bound.
                const int bw = values[0];
                if (bw > 32) fail("a dictionary index bit width above 32");
                detail::RleHybridDecoder dec(values.subspan(1), bw);
                std::uint32_t buf[1024];
                // Indexes pass through a fixed buffer, so memory for them does not grow with the
                // page: 2500 values go in batches of 1024, 1024 and 452. The keep flags advance by
                // `done` as well, to stay lined up with the batch.
                for (std::size_t done = 0; done < ndef;) {
                    std::size_t k = std::min<std::size_t>(ndef - done, std::size(buf));
                    dec.get(buf, k);
                    detail::gather_dictionary(dict, dict_size, buf, k, kp ? kp + done : nullptr,
                                              out);
                    done += k;
                }
                compacted = true;
                break;
            }
            case Encoding::Rle:
                if (lc.type != PhysicalType::Boolean) fail("RLE values of a non-boolean column");
                detail::decode_rle_booleans(values, ndef, out);
                break;
            case Encoding::DeltaBinaryPacked:
                detail::decode_delta_integers(values, lc.type, ndef, out);
                break;
            case Encoding::DeltaLengthByteArray:
                if (lc.type != PhysicalType::ByteArray)
                    fail("DELTA_LENGTH_BYTE_ARRAY values of a non-binary column");
                detail::decode_delta_length_byte_array(values, ndef, out);
                break;
            // Each value may reuse the beginning of the one before it, so unselected values have
            // to be decoded too and can only be dropped afterwards.
            case Encoding::DeltaByteArray:
                if (lc.type != PhysicalType::ByteArray &&
                    lc.type != PhysicalType::FixedLenByteArray) {
                    fail("DELTA_BYTE_ARRAY values of a non-binary column");
                }
                detail::decode_delta_byte_array(values, lc.type, lc.type_length, ndef, out);
                break;
            case Encoding::ByteStreamSplit:
                detail::decode_byte_stream_split(values, lc.type, lc.type_length, ndef, out);
                break;
            default:
                fail("a page in an unsupported encoding");
        }
        // Only decoders that were not given the flags still have unselected values in the output.
        // Compacting after the others would apply the flags a second time to values already
        // filtered.
        if (!compacted && !all_kept) compact(out, before, keep.data());
    }

    // The levels are in `def` / `rep` (n slots); picks the selected slots,
    // decodes the values and appends the selected levels.
    void take_slots(std::size_t n, Encoding encoding, std::span<const std::uint8_t> values) {
        decoded += n;
        slot_sel.resize(n);
        std::size_t ndef = 0;
        bool all_sel = true;
        const std::int16_t maxd = lc.max_definition_level;
        if (lc.max_repetition_level == 0) {
            // In a flat column each slot is one row, nulls included, so the slot's place in the
            // page gives its row directly.
            for (std::size_t i = 0; i < n; ++i) slot_sel[i] = row_selected(row_next + i);
            row_next += n;
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                // Level 0 opens a row and anything higher continues the current one: after row 4
                // the levels 0,1,1,0 belong to rows 5,5,5,6. A page may begin in the middle of a
                // row, but the chunk's first slot may not, as there is no row to continue.
                if (rep[i] == 0)
                    ++row;
                else if (row < 0)
                    fail("a repeated column starting inside a row");
                slot_sel[i] = row_selected(static_cast<std::uint64_t>(row));
            }
        }
        keep.clear();
        for (std::size_t i = 0; i < n; ++i) {
            all_sel = all_sel && slot_sel[i];
            // Only slots at the maximum definition level have a stored value. With a maximum of 2,
            // levels 2,1,2 and selection 1,1,0 there are 2 values to decode and the flags are 1,0.
            if (maxd == 0 || def[i] == maxd) {
                ++ndef;
                keep.push_back(slot_sel[i]);
            }
        }
        decode_values(encoding, values, ndef, all_sel);
        // Selected nulls keep their levels although they add no value. That is how the caller can
        // tell a null from a row that was not selected.
        for (std::size_t i = 0; i < n; ++i) {
            if (!slot_sel[i]) continue;
            if (maxd > 0) out.definition_levels.push_back(def[i]);
            if (lc.max_repetition_level > 0) out.repetition_levels.push_back(rep[i]);
        }
        if (out.definition_levels.size() > kMaxColumnSlots ||
            out.repetition_levels.size() > kMaxColumnSlots) {
            fail("a column chunk with too many values to read");
        }
    }

    // Slots of the pages decoded so far: pages of runs cost a few bytes for
    // any count, so their total is capped, not only each page's.
    std::uint64_t decoded = 0;

    void check_slots(std::int64_t n) {
        if (n < 0) fail("a page with a negative value count");
        // `decoded` grows only by counts that passed this check, so it stays within the limit and
        // the subtraction cannot wrap.
        if (static_cast<std::uint64_t>(n) > kMaxColumnSlots - decoded)
            fail("a column chunk with too many values to read");
    }

    // The bytes of a page as declared: its own bytes when stored
    // uncompressed, else decompressed into `buffer`.
    std::span<const std::uint8_t> page_bytes(std::span<const std::uint8_t> data,
                                             std::int32_t declared) {
        if (declared < 0) fail("a page with a negative size");
        const auto expected = static_cast<std::uint64_t>(declared);
        // The result points either into the chunk's own bytes or into `buffer`, so it must be used
        // up before the next page is unpacked.
        if (meta.codec == Codec::Uncompressed && data.size() == expected &&
            expected <= kMaxPageBytes)
            return data;
        auto raw = decompress(meta.codec, data, expected);
        if (auto* e = std::get_if<std::string>(&raw)) fail(*e);
        buffer = std::move(std::get<std::vector<std::uint8_t>>(raw));
        return buffer;
    }

    // When every slot holds a value, the values' least size is known from
    // the count alone: a page too small for it is refused before anything
    // is sized from that count.
    void check_value_room(Encoding encoding, std::size_t n, std::uint64_t value_bytes) const {
        // Where nulls are possible the slot count says nothing about how many values are stored,
        // so there is no minimum to hold the page to.
        if (lc.max_definition_level != 0) return;
        std::uint64_t width = 0;
        switch (lc.type) {
            case PhysicalType::Boolean:
                width = 0;
                break;
            case PhysicalType::Int32:
            case PhysicalType::Float:
            case PhysicalType::ByteArray:
                // A byte array takes at least the 4 bytes of its length prefix, even when the
                // value itself is empty.
                width = 4;
                break;  // a length each
            case PhysicalType::Int64:
            case PhysicalType::Double:
                width = 8;
                break;
            case PhysicalType::Int96:
                width = 12;
                break;
            case PhysicalType::FixedLenByteArray:
                width = static_cast<std::uint64_t>(std::max(lc.type_length, 0));
                break;
        }
        std::uint64_t need = 0;
        // Plain booleans are packed as bits, so 9 of them need 2 bytes, while 1000 Int64 values
        // need 8000. Run-length, dictionary and delta encodings can hold many values in a few
        // bytes, so their minimum stays 0.
        if (encoding == Encoding::Plain) {
            need = lc.type == PhysicalType::Boolean ? (std::uint64_t{n} + 7) / 8
                                                    : base::sat_mul_u64(n, width);
        } else if (encoding == Encoding::ByteStreamSplit && lc.type != PhysicalType::ByteArray) {
            need = base::sat_mul_u64(n, width);
        }
        if (need > value_bytes) fail("a page holds fewer values than it declares");
    }

    // Levels of `n` slots; none are kept for a level whose maximum is 0.
    std::size_t read_levels(std::span<const std::uint8_t> bytes, Encoding encoding,
                            std::int16_t max_level, std::size_t n, bool prefixed,
                            std::vector<std::int16_t>& into) {
        // Returns 0 and leaves `into` alone, so the caller's offset does not move past levels that
        // were never stored.
        if (max_level == 0) return 0;
        into.resize(n);
        return detail::decode_levels(bytes, encoding, max_level, n, prefixed, into.data());
    }

    void data_page_v1(const PageHeader& h, std::span<const std::uint8_t> data) {
        if (!h.data_page_header) fail("a data page without its header");
        const auto& d = *h.data_page_header;
        check_slots(d.num_values);
        const auto n = static_cast<std::size_t>(d.num_values);
        // One slot is one row here, so the header alone tells which rows the page covers. A
        // version 1 header has no row count, so in a repeated column the levels must be decoded to
        // learn that. A skipped page still has to advance `row_next`, or all later pages would be
        // matched to the wrong rows.
        if (lc.max_repetition_level == 0 && !any_selected(row_next, n)) {
            row_next += n;
            return;
        }
        if (h.uncompressed_page_size < 0) fail("a page with a negative size");
        check_value_room(d.encoding, n, static_cast<std::uint64_t>(h.uncompressed_page_size));
        // In this page version the levels are compressed together with the values, so the whole
        // page is unpacked before the levels are read. Repetition levels come first, then
        // definition levels, then values, and `at` moves over each in turn.
        std::span<const std::uint8_t> page = page_bytes(data, h.uncompressed_page_size);
        std::size_t at =
            read_levels(page, d.repetition_level_encoding, lc.max_repetition_level, n, true, rep);
        at += read_levels(page.subspan(at), d.definition_level_encoding, lc.max_definition_level, n,
                          true, def);
        take_slots(n, d.encoding, page.subspan(at));
    }

    void data_page_v2(const PageHeader& h, std::span<const std::uint8_t> data) {
        if (!h.data_page_header_v2) fail("a data page without its header");
        const auto& d = *h.data_page_header_v2;
        check_slots(d.num_values);
        if (d.num_rows < 0) fail("a page with a negative row count");
        const auto n = static_cast<std::size_t>(d.num_values);
        // In a flat column every value is a row, whatever the row count says.
        const bool flat = lc.max_repetition_level == 0;
        // `row` is the last row begun, so this page's rows start one after it. The header's row
        // count makes it possible to skip pages of a repeated column too.
        const std::uint64_t rows_first = flat ? row_next : static_cast<std::uint64_t>(row + 1);
        if (!any_selected(rows_first,
                          flat ? std::uint64_t{n} : static_cast<std::uint64_t>(d.num_rows))) {
            if (lc.max_repetition_level == 0)
                row_next += n;
            else
                row += d.num_rows;
            return;
        }
        if (d.repetition_levels_byte_length < 0 || d.definition_levels_byte_length < 0) {
            fail("a page with negative level lengths");
        }
        const std::uint64_t rl = static_cast<std::uint64_t>(d.repetition_levels_byte_length);
        const std::uint64_t dl = static_cast<std::uint64_t>(d.definition_levels_byte_length);
        // The level lengths are held against both the stored and the unpacked size. The first
        // check keeps the subspans below inside the page, the second keeps `body_size` from
        // wrapping: of 1000 bytes unpacked, levels of 20 and 30 leave 950 for the values.
        if (rl + dl > data.size()) fail("levels longer than their page");
        if (h.uncompressed_page_size < 0 ||
            rl + dl > static_cast<std::uint64_t>(h.uncompressed_page_size)) {
            fail("levels longer than their page");
        }
        const std::uint64_t body_size =
            static_cast<std::uint64_t>(h.uncompressed_page_size) - rl - dl;
        check_value_room(d.encoding, n, body_size);
        // Version 2 levels lie uncompressed in front of the body and their lengths are in the
        // header, so they are read straight from the page and without a length prefix.
        read_levels(data.subspan(0, rl), Encoding::Rle, lc.max_repetition_level, n, false, rep);
        read_levels(data.subspan(rl, dl), Encoding::Rle, lc.max_definition_level, n, false, def);
        auto body = data.subspan(rl + dl);
        // A page can opt out of the chunk's codec through its own flag. The body is then used as
        // stored, and its size has to match the declared one exactly.
        if (d.is_compressed && meta.codec != Codec::Uncompressed) {
            auto raw = decompress(meta.codec, body, body_size);
            if (auto* e = std::get_if<std::string>(&raw)) fail(*e);
            buffer = std::move(std::get<std::vector<std::uint8_t>>(raw));
            take_slots(n, d.encoding, buffer);
        } else {
            if (body.size() != body_size) fail("a page of another size than declared");
            take_slots(n, d.encoding, body);
        }
    }
    // Holds the unpacked bytes of the current page for both page versions. It is replaced when
    // another page is unpacked, so spans into it do not last beyond one page.
    std::vector<std::uint8_t> buffer;

    void run(std::span<const std::uint8_t> bytes) {
        if (meta.num_values < 0) fail("a column chunk with a negative value count");
        std::uint64_t seen = 0;
        std::size_t pos = 0;
        // The walk ends when the bytes run out, when the declared number of values has been seen,
        // or when no later row can be selected. The last case saves decoding the rest of a chunk
        // if only early rows are wanted.
        while (pos < bytes.size() && seen < static_cast<std::uint64_t>(meta.num_values) &&
               !finished()) {
            std::size_t used = 0;
            auto hv = parse_page_header(bytes.subspan(pos), used);
            if (auto* e = std::get_if<std::string>(&hv)) fail(*e);
            const PageHeader& h = std::get<PageHeader>(hv);
            pos += used;
            // The sign is tested before the cast, since a negative size would turn into a huge
            // one. What is left is counted from behind the page header, whose length
            // parse_page_header put into `used`.
            if (h.compressed_page_size < 0 ||
                static_cast<std::size_t>(h.compressed_page_size) > bytes.size() - pos) {
                fail("a page runs past its column chunk");
            }
            auto data = bytes.subspan(pos, static_cast<std::size_t>(h.compressed_page_size));
            // The position moves on before the page is handled, so skipped pages and unknown kinds
            // are stepped over like any other.
            pos += data.size();
            switch (h.type) {
                case PageType::DictionaryPage:
                    read_dictionary(h, data);
                    break;
                case PageType::DataPage:
                    data_page_v1(h, data);
                    // The call above has already refused a missing header and a negative count, so
                    // both can be relied on here. Skipped pages count as well; dictionary entries
                    // do not, as they are not slots of the column.
                    seen += static_cast<std::uint64_t>(h.data_page_header->num_values);
                    break;
                case PageType::DataPageV2:
                    data_page_v2(h, data);
                    seen += static_cast<std::uint64_t>(h.data_page_header_v2->num_values);
                    break;
                default:
                    break;  // index pages and kinds unknown here carry no values
            }
        }
    }
};

}  // namespace

std::variant<ColumnValues, std::string> ParquetFile::read_column(
    std::size_t row_group, std::size_t leaf, std::span<const std::uint8_t> row_mask,
    std::uint64_t max_rows) const {
    auto c = chunk(row_group, leaf);
    if (auto* e = std::get_if<std::string>(&c)) return *e;
    if (leaf >= leaves_.size()) return no_column(row_group, leaf);
    const ColumnMetaData& meta = *std::get<const ColumnMetaData*>(c);
    const LeafColumn& lc = leaves_[leaf];
    // The decoders choose the output array and value width by the schema's type, so a chunk that
    // declares another type would be read with the wrong layout.
    if (meta.type != lc.type)
        return std::string("a column chunk of another type than its schema column");
    ColumnValues out;
    // Type and level maxima are set before any early return, so that slot_count and value_count
    // work on an empty result too.
    out.type = lc.type;
    out.max_definition_level = lc.max_definition_level;
    out.max_repetition_level = lc.max_repetition_level;
    const std::int64_t group_rows = metadata_.row_groups[row_group].num_rows;
    // The smallest bound wins: a group of 1000 rows, a `max_rows` of 800 and a mask of 500 entries
    // give a limit of 500. A negative row count is taken as 0.
    std::uint64_t limit = std::min<std::uint64_t>(
        group_rows < 0 ? 0 : static_cast<std::uint64_t>(group_rows), max_rows);
    if (!row_mask.empty()) limit = std::min<std::uint64_t>(limit, row_mask.size());
    // With no rows to look at, the result is an empty column and the source is not read at all.
    if (limit == 0) return out;
    auto range = chunk_range(row_group, leaf);
    if (auto* e = std::get_if<std::string>(&range)) return *e;
    auto [start, size] = std::get<std::pair<std::uint64_t, std::uint64_t>>(range);
    // A source that reports size 0 is not held to this check; its own read decides whether the
    // range can be served.
    if (size > source_->size() && source_->size() != 0)
        return std::string("a column chunk runs past the file's end");
    auto bytes = source_->read(start, size);
    if (auto* e = std::get_if<std::string>(&bytes)) return *e;
    const SourceBytes& sb = std::get<SourceBytes>(bytes);
    ChunkReader reader(lc, meta, row_mask, limit, out);
    // Whatever was decoded before a failure is dropped with `out`: the caller gets either the
    // whole column or an error, never a part.
    try {
        reader.run(sb.bytes);
    } catch (const detail::DecodeError& e) {
        return std::string(e.what());
    } catch (const std::bad_alloc&) {
        return std::string("out of memory reading a column");
    }
    return out;
}

}  // namespace orvella::data::parquet
