/*
 * Encodes Parquet files into a buffer in memory. FileWriter::create checks the schema and lists
 * its leaf columns; after that each row group takes start_row_group, one write_column per leaf in
 * schema order, and end_row_group, and finish appends the footer and hands the bytes over.
 * write_column checks a batch, cuts it into pages that write_page encodes, compresses and appends
 * to out_, and records offsets, sizes and statistics in meta_, which becomes the footer. ThriftOut
 * provides the Thrift compact encoding for page headers and footer. Errors are returned as text,
 * and calls out of order are refused.
 */
#include "data/parquet/writer.hpp"

#include <snappy.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "data/parquet/codec_internal.hpp"

namespace orvella::data::parquet {

namespace {

// ---- Thrift compact protocol ----

using namespace detail::thrift;

// Appends compact-protocol data to a vector it does not own. Field headers store the distance from
// the previous field id, so last_ follows the current struct and stack_ keeps the ids of the
// enclosing ones. Each begin_struct or struct_field needs its own end_struct.
class ThriftOut {
  public:
    explicit ThriftOut(std::vector<std::uint8_t>& out) : out_(out) {}

    void begin_struct() {
        stack_.push_back(last_);
        last_ = 0;
    }
    void end_struct() {
        out_.push_back(0);  // stop
        // Brings back the outer struct's last id; otherwise the next outer field would be measured
        // from an id of the struct just closed.
        last_ = stack_.back();
        stack_.pop_back();
    }
    void field(std::int16_t id, std::uint8_t type) {
        const int delta = int(id) - int(last_);
        // The short form packs the distance and the type into one byte: id 4 after id 1 gives 3 <<
        // 4 | type. Ids that go backwards, repeat or jump by more than 15 take the long form with
        // the id written out.
        if (delta > 0 && delta <= 15) {
            out_.push_back(std::uint8_t(delta << 4 | type));
        } else {
            out_.push_back(type);
            varint(zigzag(id));
        }
        last_ = id;
    }
    void i32_field(std::int16_t id, std::int32_t v) {
        field(id, kI32);
        varint(zigzag(v));
    }
    void i64_field(std::int16_t id, std::int64_t v) {
        field(id, kI64);
        varint(zigzag(v));
    }
    void i16_field(std::int16_t id, std::int16_t v) {
        field(id, kI16);
        varint(zigzag(v));
    }
    void byte_field(std::int16_t id, std::int8_t v) {
        field(id, kByte);
        out_.push_back(std::uint8_t(v));
    }
    // A boolean field has no value byte; the type in its header already says true or false.
    void bool_field(std::int16_t id, bool v) { field(id, v ? kTrue : kFalse); }
    void binary_field(std::int16_t id, std::string_view s) {
        field(id, kBinary);
        binary(s);
    }
    // Writes the header and opens the struct in one go. List elements have no field header, so
    // they call begin_struct directly.
    void struct_field(std::int16_t id) {
        field(id, kStruct);
        begin_struct();
    }
    void list_field(std::int16_t id, std::uint8_t elem, std::size_t n) {
        field(id, kList);
        list_header(elem, n);
    }
    void list_header(std::uint8_t elem, std::size_t n) {
        // Sizes up to 14 share the byte with the element type. A size nibble of 15 is the mark
        // that the real size follows as a varint.
        if (n < 15) {
            out_.push_back(std::uint8_t(n << 4 | elem));
        } else {
            out_.push_back(std::uint8_t(0xF0 | elem));
            varint(n);
        }
    }
    void binary(std::string_view s) {
        varint(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void i32(std::int32_t v) { varint(zigzag(v)); }

  private:
    // Puts the sign in the lowest bit so that small negative numbers stay short as varints: 0, -1,
    // 1 and -2 become 0, 1, 2 and 3.
    static std::uint64_t zigzag(std::int64_t v) {
        return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63);
    }
    // Seven bits per byte, lowest first, with the top bit set on all but the last byte: 300 goes
    // out as 0xAC 0x02.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(std::uint8_t(v | 0x80));
            v >>= 7;
        }
        out_.push_back(std::uint8_t(v));
    }

    std::vector<std::uint8_t>& out_;
    std::int16_t last_ = 0;
    std::vector<std::int16_t> stack_;
};

// The Thrift member id of a logical type, or 0 when it cannot be written
// from what the type holds (times and timestamps need a unit).
std::int16_t logical_member(LogicalKind k) {
    struct Row {
        LogicalKind kind;
        std::int16_t id;
    };
    static constexpr Row kRows[] = {
        {LogicalKind::String, 1},   {LogicalKind::Map, 2},      {LogicalKind::List, 3},
        {LogicalKind::Enum, 4},     {LogicalKind::Decimal, 5},  {LogicalKind::Date, 6},
        {LogicalKind::Integer, 10}, {LogicalKind::Unknown, 11}, {LogicalKind::Json, 12},
        {LogicalKind::Bson, 13},    {LogicalKind::Uuid, 14},    {LogicalKind::Float16, 15},
    };
    for (const Row& r : kRows) {
        if (r.kind == k) return r.id;
    }
    return 0;
}

// A logical type is a union, written as a struct with one field whose id names the kind. Most
// kinds have an empty struct as that field; only decimals and integers put parameters in it. The
// two end_struct calls close the member first and then the union.
void write_logical(ThriftOut& t, const LogicalType& lt) {
    t.begin_struct();
    const std::int16_t id = logical_member(lt.kind);
    t.struct_field(id);
    if (lt.kind == LogicalKind::Decimal) {
        t.i32_field(1, lt.scale);
        t.i32_field(2, lt.precision);
    } else if (lt.kind == LogicalKind::Integer) {
        t.byte_field(1, lt.bit_width);
        t.bool_field(2, lt.is_signed);
    }
    t.end_struct();
    t.end_struct();
}

// The id is a parameter because the same struct sits at different ids in column metadata and in
// page headers. Fields 1 and 2 are the older form of the bounds, 5 and 6 the current one.
void write_statistics(ThriftOut& t, std::int16_t id, const Statistics& s) {
    t.struct_field(id);
    if (s.max) t.binary_field(1, *s.max);
    if (s.min) t.binary_field(2, *s.min);
    if (s.null_count) t.i64_field(3, *s.null_count);
    if (s.distinct_count) t.i64_field(4, *s.distinct_count);
    if (s.max_value) t.binary_field(5, *s.max_value);
    if (s.min_value) t.binary_field(6, *s.min_value);
    t.end_struct();
}

void write_key_values(ThriftOut& t, std::int16_t id, const std::vector<KeyValue>& kvs) {
    t.list_field(id, kStruct, kvs.size());
    for (const KeyValue& kv : kvs) {
        t.begin_struct();
        t.binary_field(1, kv.key);
        // A key without a value stays distinct from a key with an empty value, since the field is
        // then left out.
        if (kv.value) t.binary_field(2, *kv.value);
        t.end_struct();
    }
}

void write_schema_element(ThriftOut& t, const SchemaElement& e) {
    t.begin_struct();
    if (e.type) t.i32_field(1, std::int32_t(*e.type));
    if (e.type_length) t.i32_field(2, *e.type_length);
    if (e.repetition) t.i32_field(3, std::int32_t(*e.repetition));
    t.binary_field(4, e.name);
    if (e.num_children) t.i32_field(5, *e.num_children);
    if (e.converted_type) t.i32_field(6, std::int32_t(*e.converted_type));
    if (e.scale) t.i32_field(7, *e.scale);
    if (e.precision) t.i32_field(8, *e.precision);
    if (e.field_id) t.i32_field(9, *e.field_id);
    if (e.logical_type && e.logical_type->kind != LogicalKind::None &&
        logical_member(e.logical_type->kind) != 0) {
        // Only the header is written here, because write_logical opens the struct itself;
        // struct_field would open it twice.
        t.field(10, kStruct);
        write_logical(t, *e.logical_type);
    }
    t.end_struct();
}

// Written as field 3 of the column chunk that the caller has open. The ids rise from call to call,
// which keeps the headers in their one-byte form.
void write_column_meta(ThriftOut& t, const ColumnMetaData& m) {
    t.struct_field(3);
    t.i32_field(1, std::int32_t(m.type));
    t.list_field(2, kI32, m.encodings.size());
    for (Encoding e : m.encodings) t.i32(std::int32_t(e));
    t.list_field(3, kBinary, m.path_in_schema.size());
    for (const std::string& p : m.path_in_schema) t.binary(p);
    t.i32_field(4, std::int32_t(m.codec));
    t.i64_field(5, m.num_values);
    t.i64_field(6, m.total_uncompressed_size);
    t.i64_field(7, m.total_compressed_size);
    if (!m.key_value_metadata.empty()) write_key_values(t, 8, m.key_value_metadata);
    t.i64_field(9, m.data_page_offset);
    if (m.index_page_offset) t.i64_field(10, *m.index_page_offset);
    if (m.dictionary_page_offset) t.i64_field(11, *m.dictionary_page_offset);
    if (m.statistics) write_statistics(t, 12, *m.statistics);
    t.end_struct();
}

// ---- values ----

template <class T>
void put_le(std::vector<std::uint8_t>& out, T v) {
    // The bytes are copied straight from memory, which matches the file's little-endian layout
    // only on a little-endian machine; others must fail to compile.
    static_assert(std::endian::native == std::endian::little);
    const std::size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

template <class T>
void append_plain(std::vector<std::uint8_t>& out, std::span<const T> values) {
    static_assert(std::endian::native == std::endian::little);
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (values.empty()) return;
    const std::size_t at = out.size();
    out.resize(at + values.size_bytes());
    std::memcpy(out.data() + at, values.data(), values.size_bytes());
}

template <class T>
std::string le_bytes(T v) {
    std::string s(sizeof v, '\0');
    std::memcpy(s.data(), &v, sizeof v);
    return s;
}

// Bytes per value for the fixed-width types. Booleans and byte arrays get 0, as write_column
// measures those on its own.
std::size_t physical_width(PhysicalType t) {
    switch (t) {
        case PhysicalType::Int32:
        case PhysicalType::Float:
            return 4;
        case PhysicalType::Int64:
        case PhysicalType::Double:
            return 8;
        default:
            return 0;
    }
}

// Minimum and maximum of a chunk's numeric values, NaN left out; for floating
// point a zero minimum is written as -0 and a zero maximum as +0 so that
// readers comparing either sign stay correct.
template <class T>
void numeric_stats(std::span<const T> values, Statistics& s) {
    bool any = false;
    T lo{}, hi{};
    for (T v : values) {
        if constexpr (std::is_floating_point_v<T>) {
            // NaN compares false with everything, so if it came first it would stay as both
            // bounds.
            if (std::isnan(v)) continue;
        }
        if (!any) {
            lo = hi = v;
            any = true;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    // With no values, or nothing but NaN, the bounds stay unset, so that no made-up zero is taken
    // for a real minimum.
    if (!any) return;
    if constexpr (std::is_floating_point_v<T>) {
        // The comparison holds for either sign of zero. The values 0.0 and 3.5 therefore get the
        // bounds -0.0 and 3.5.
        if (lo == T(0)) lo = -T(0);
        if (hi == T(0)) hi = T(0);
    }
    s.min_value = le_bytes(lo);
    s.max_value = le_bytes(hi);
    // The older pair of bounds repeats the current one for readers that know only the former.
    s.min = s.min_value;
    s.max = s.max_value;
}

// The number of values handed over for the leaf's type, which write_column compares with the
// number of present rows. Byte arrays count their ends, since the length of bytes says nothing
// about how many values there are.
std::size_t batch_value_count(const LeafColumn& leaf, const ColumnBatch& b) {
    switch (leaf.type) {
        case PhysicalType::Boolean:
            return b.bools.size();
        case PhysicalType::Int32:
            return b.int32s.size();
        case PhysicalType::Int64:
            return b.int64s.size();
        case PhysicalType::Float:
            return b.floats.size();
        case PhysicalType::Double:
            return b.doubles.size();
        case PhysicalType::ByteArray:
            return b.ends.size();
        default:
            return 0;
    }
}

// With ends 3, 3, 7 the values cover bytes 0 to 3, nothing, and 3 to 7. An index equal to the
// number of values is allowed and gives the end of the last one, which write_page uses to size its
// buffer.
std::uint64_t byte_value_start(const ColumnBatch& b, std::size_t i) {
    return i == 0 ? 0 : b.ends[i - 1];
}

}  // namespace

// Writes the footer structure. Lists need their length up front, so each header takes the size of
// the vector that is then written out in full. Optional members that are unset are left out
// altogether.
std::vector<std::uint8_t> serialize_file_metadata(const FileMetaData& meta) {
    std::vector<std::uint8_t> out;
    ThriftOut t(out);
    t.begin_struct();
    t.i32_field(1, meta.version);
    t.list_field(2, kStruct, meta.schema.size());
    for (const SchemaElement& e : meta.schema) write_schema_element(t, e);
    t.i64_field(3, meta.num_rows);
    t.list_field(4, kStruct, meta.row_groups.size());
    for (const RowGroup& g : meta.row_groups) {
        t.begin_struct();
        t.list_field(1, kStruct, g.columns.size());
        for (const ColumnChunk& c : g.columns) {
            t.begin_struct();
            if (c.file_path) t.binary_field(1, *c.file_path);
            t.i64_field(2, c.file_offset);
            if (c.meta_data) write_column_meta(t, *c.meta_data);
            t.end_struct();
        }
        t.i64_field(2, g.total_byte_size);
        t.i64_field(3, g.num_rows);
        // Id 4 is skipped because nothing is written for it; the header's distance of two tells
        // the reader so.
        if (g.file_offset) t.i64_field(5, *g.file_offset);
        if (g.total_compressed_size) t.i64_field(6, *g.total_compressed_size);
        if (g.ordinal) t.i16_field(7, *g.ordinal);
        t.end_struct();
    }
    if (!meta.key_value_metadata.empty()) write_key_values(t, 5, meta.key_value_metadata);
    if (meta.created_by) t.binary_field(6, *meta.created_by);
    t.end_struct();
    return out;
}

// Only the headers that are set are written. The two page sizes count the body after the header
// and not the header itself.
std::vector<std::uint8_t> serialize_page_header(const PageHeader& h) {
    std::vector<std::uint8_t> out;
    ThriftOut t(out);
    t.begin_struct();
    t.i32_field(1, std::int32_t(h.type));
    t.i32_field(2, h.uncompressed_page_size);
    t.i32_field(3, h.compressed_page_size);
    if (h.crc) t.i32_field(4, *h.crc);
    if (h.data_page_header) {
        const DataPageHeader& d = *h.data_page_header;
        t.struct_field(5);
        t.i32_field(1, d.num_values);
        t.i32_field(2, std::int32_t(d.encoding));
        t.i32_field(3, std::int32_t(d.definition_level_encoding));
        t.i32_field(4, std::int32_t(d.repetition_level_encoding));
        if (d.statistics) write_statistics(t, 5, *d.statistics);
        t.end_struct();
    }
    if (h.dictionary_page_header) {
        const DictionaryPageHeader& d = *h.dictionary_page_header;
        t.struct_field(7);
        t.i32_field(1, d.num_values);
        t.i32_field(2, std::int32_t(d.encoding));
        if (d.is_sorted) t.bool_field(3, *d.is_sorted);
        t.end_struct();
    }
    if (h.data_page_header_v2) {
        const DataPageHeaderV2& d = *h.data_page_header_v2;
        t.struct_field(8);
        t.i32_field(1, d.num_values);
        t.i32_field(2, d.num_nulls);
        t.i32_field(3, d.num_rows);
        t.i32_field(4, std::int32_t(d.encoding));
        t.i32_field(5, d.definition_levels_byte_length);
        t.i32_field(6, d.repetition_levels_byte_length);
        t.bool_field(7, d.is_compressed);
        if (d.statistics) write_statistics(t, 8, *d.statistics);
        t.end_struct();
    }
    t.end_struct();
    return out;
}

// Encodes one-bit levels in Parquet's hybrid of runs and bit-packed groups; any non-zero input
// counts as 1. Three ones and twenty zeros become 03 07, a packed group of eight filled up with
// five of the zeros, and then 1E 00, a run of the remaining fifteen. No total length is written
// here; write_page puts it in front.
void encode_bit_levels(std::span<const std::uint8_t> levels, std::vector<std::uint8_t>& out) {
    auto varint = [&out](std::uint64_t v) {
        while (v >= 0x80) {
            out.push_back(std::uint8_t(v | 0x80));
            v >>= 7;
        }
        out.push_back(std::uint8_t(v));
    };
    // Values waiting to go out bit-packed, in groups of eight.
    std::vector<std::uint8_t> literal;
    auto flush_literal = [&] {
        if (literal.empty()) return;
        // Rounds up to whole groups of eight with zeros. Literals are flushed before a run only
        // when their groups are full, so padding can occur only at the very end, where the reader
        // stops at the page's value count.
        literal.resize((literal.size() + 7) / 8 * 8, 0);
        // The lowest bit tells the two forms apart: 1 for packed groups, with the number of groups
        // above it, and 0 for a run, with its length above it.
        varint((std::uint64_t(literal.size() / 8) << 1) | 1);
        for (std::size_t i = 0; i < literal.size(); i += 8) {
            std::uint8_t byte = 0;
            // The first level of a group goes into the lowest bit.
            for (std::size_t k = 0; k < 8; ++k) byte |= std::uint8_t((literal[i + k] & 1) << k);
            out.push_back(byte);
        }
        literal.clear();
    };
    std::size_t i = 0;
    const std::size_t n = levels.size();
    while (i < n) {
        const std::uint8_t v = levels[i] ? 1 : 0;
        std::size_t run = 1;
        while (i + run < n && (levels[i + run] ? 1 : 0) == v) ++run;
        // Fill the open literal group first so that a run never splits one.
        if (run >= 8 && literal.size() % 8 != 0) {
            // At most seven values are taken from a run of eight or more, so at least one is left.
            // A remainder under eight joins the literals below.
            const std::size_t fill = 8 - literal.size() % 8;
            literal.insert(literal.end(), fill, v);
            i += fill;
            run -= fill;
        }
        if (run >= 8) {
            // Literals collected earlier stand before this run, so they have to go out first.
            flush_literal();
            varint(std::uint64_t(run) << 1);
            out.push_back(v);
        } else {
            literal.insert(literal.end(), run, v);
        }
        i += run;
    }
    flush_literal();
}

// Validates everything that the later steps rely on: no repeated columns, at most one optional
// level, no INT96 or fixed-length arrays, and logical types that can be written. A schema that
// passes gives one entry in leaves_ per column, in depth-first order.
std::variant<FileWriter, std::string> FileWriter::create(std::vector<SchemaElement> schema,
                                                         WriterSettings settings) {
    if (settings.codec != Codec::Uncompressed && settings.codec != Codec::Snappy) {
        return std::string("the writer compresses with Snappy or not at all");
    }
    if (schema.empty()) return std::string("the schema has no root");
    FileWriter w;
    // Walk the schema depth first, keeping the path and definition level of
    // every open group.
    struct Open {
        std::size_t children_left;
        std::int16_t def;
    };
    std::vector<Open> open;
    std::vector<std::string> path;
    const SchemaElement& root = schema[0];
    if (root.type) return std::string("the schema root is not a group");
    // The root is required, hence definition level 0. A missing or negative child count is taken
    // as zero.
    open.push_back({std::size_t(std::max(root.num_children.value_or(0), 0)), 0});
    for (std::size_t i = 1; i < schema.size(); ++i) {
        // Closes the groups whose children have all been seen before the next element is placed.
        // The root is in open but not in path, so path may already be empty when the root is
        // popped.
        while (!open.empty() && open.back().children_left == 0) {
            open.pop_back();
            if (!path.empty()) path.pop_back();
        }
        if (open.empty()) return std::string("the schema has elements past its root's children");
        --open.back().children_left;
        const SchemaElement& e = schema[i];
        const Repetition rep = e.repetition.value_or(Repetition::Required);
        if (rep == Repetition::Repeated)
            return std::string("the writer writes no repeated column ('" + e.name + "')");
        const std::int16_t def =
            std::int16_t(open.back().def + (rep == Repetition::Optional ? 1 : 0));
        // Levels are written as single bits, so none may exceed 1. A required member of an
        // optional group has level 1 and passes; an optional member of an optional group would
        // have 2 and is refused.
        if (def > 1)
            return std::string("column '" + e.name + "' is nested below two optional levels");
        if (!e.type) {
            const int children = e.num_children.value_or(0);
            if (children <= 0) return std::string("group '" + e.name + "' has no children");
            path.push_back(e.name);
            open.push_back({std::size_t(children), def});
            continue;
        }
        const PhysicalType pt = *e.type;
        if (pt == PhysicalType::Int96 || pt == PhysicalType::FixedLenByteArray) {
            return std::string("the writer writes no INT96 or FIXED_LEN_BYTE_ARRAY column ('" +
                               e.name + "')");
        }
        if (e.logical_type && e.logical_type->kind != LogicalKind::None &&
            logical_member(e.logical_type->kind) == 0) {
            return std::string("the writer cannot write the logical type of column '" + e.name +
                               "'");
        }
        LeafColumn leaf;
        leaf.path = path;
        leaf.path.push_back(e.name);
        // A leaf keeps its whole path below the root, such as bbox and xmin, which the column
        // metadata repeats.
        leaf.type = pt;
        leaf.converted_type = e.converted_type;
        leaf.logical_type = e.logical_type;
        leaf.max_definition_level = def;
        leaf.max_repetition_level = 0;
        leaf.schema_index = i;
        w.leaves_.push_back(std::move(leaf));
    }
    while (!open.empty() && open.back().children_left == 0) open.pop_back();
    // Some group announced more children than the list holds.
    if (!open.empty()) return std::string("the schema ended early");
    w.meta_.version = 1;
    w.meta_.schema = std::move(schema);
    // Copied out before settings is moved below.
    w.meta_.key_value_metadata = settings.key_value_metadata;
    w.meta_.created_by = settings.created_by;
    w.settings_ = std::move(settings);
    // With a limit of 0 the loop that cuts pages in write_column would never take a row and so
    // never end.
    if (w.settings_.page_bytes == 0) w.settings_.page_bytes = 1;
    const char magic[4] = {'P', 'A', 'R', '1'};
    // The file starts with the magic, so the first row group begins at offset 4.
    w.out_.insert(w.out_.end(), magic, magic + 4);
    return w;
}

std::optional<std::string> FileWriter::start_row_group(std::int64_t rows) {
    if (finished_) return std::string("the file is already finished");
    if (group_) return std::string("a row group is already open");
    if (rows < 0) return std::string("a row group cannot have a negative row count");
    // Keeps the ordinal, which is the index of the group, within 16 signed bits.
    if (meta_.row_groups.size() >= std::size_t(std::numeric_limits<std::int16_t>::max())) {
        return std::string("too many row groups");
    }
    group_.emplace();
    group_->num_rows = rows;
    group_->file_offset = std::int64_t(out_.size());
    group_->ordinal = std::int16_t(meta_.row_groups.size());
    // Must hold a value from the start, as write_column adds to it through the optional.
    group_->total_compressed_size = 0;
    next_column_ = 0;
    return std::nullopt;
}

bool FileWriter::has_next_column() const {
    return group_ && next_column_ < leaves_.size();
}

// Writes the whole chunk of the next leaf. All checks on the batch come before the first byte is
// appended, so a batch refused by them leaves the writer unchanged.
std::optional<std::string> FileWriter::write_column(const ColumnBatch& batch) {
    if (!group_) return std::string("no row group is open");
    if (next_column_ >= leaves_.size()) return std::string("the schema ended early");
    const LeafColumn& leaf = leaves_[next_column_];
    const std::size_t rows = std::size_t(group_->num_rows);
    const std::string name = leaf.path.back();
    std::size_t present = rows;
    if (leaf.max_definition_level == 0) {
        // A required column has no nulls to mark, so flags would mean that the caller has the
        // wrong column in mind.
        if (!batch.defined.empty())
            return "column '" + name + "' is required but was given definition flags";
    } else {
        if (batch.defined.size() != rows)
            return "column '" + name + "' was given a flag count other than its rows";
        present = std::size_t(std::count_if(batch.defined.begin(), batch.defined.end(),
                                            [](std::uint8_t f) { return f != 0; }));
    }
    // Values are packed without gaps for nulls: five rows with two nulls need exactly three
    // values.
    if (batch_value_count(leaf, batch) != present) {
        return "column '" + name + "' was given a value count other than its present rows";
    }
    if (leaf.type == PhysicalType::ByteArray) {
        std::uint64_t prev = 0;
        for (std::uint64_t e : batch.ends) {
            // Ends must not decrease and must stay within bytes, since write_page copies the
            // ranges between them without checking again.
            if (e < prev || e > batch.bytes.size())
                return "column '" + name + "' has value ends out of order";
            // Each value's length is stored in front of it as 32 bits.
            if (e - prev > std::numeric_limits<std::uint32_t>::max())
                return "a value of column '" + name + "' exceeds 4 GiB";
            prev = e;
        }
    }

    ColumnMetaData meta;
    meta.type = leaf.type;
    // Plain for the values, Rle for the definition levels.
    meta.encodings = {Encoding::Plain, Encoding::Rle};
    meta.path_in_schema = leaf.path;
    meta.codec = settings_.codec;
    // Counts rows, nulls included, and not only the values stored.
    meta.num_values = std::int64_t(rows);
    meta.data_page_offset = std::int64_t(out_.size());
    const std::size_t chunk_start = out_.size();

    // Cut pages at about page_bytes of encoded values.
    const std::size_t width = physical_width(leaf.type);
    // row counts all rows and value only the present ones; the two drift apart with each null and
    // are carried from page to page.
    std::size_t row = 0, value = 0;
    while (row < rows) {
        std::size_t row_end = row, value_end = value, bytes = 0;
        // The size is tested before a row is added, so each page takes at least one row and may
        // pass the limit by its last value. With a limit of 20, doubles go three to a page: 0, 8
        // and 16 are below it, 24 is not. Nulls add nothing to the size.
        while (row_end < rows && bytes < settings_.page_bytes) {
            const bool has = leaf.max_definition_level == 0 || batch.defined[row_end] != 0;
            if (has) {
                if (leaf.type == PhysicalType::ByteArray) {
                    bytes +=
                        4 + std::size_t(batch.ends[value_end] - byte_value_start(batch, value_end));
                } else if (leaf.type == PhysicalType::Boolean) {
                    bytes += 1;  // a bit, counted as a byte: boolean pages stay small anyway
                } else {
                    bytes += width;
                }
                ++value_end;
            }
            ++row_end;
        }
        // Required columns have no flags to cut from, so they pass an empty span.
        const std::span<const std::uint8_t> defined =
            leaf.max_definition_level == 0 ? std::span<const std::uint8_t>()
                                           : batch.defined.subspan(row, row_end - row);
        if (auto err = write_page(leaf, defined, row_end - row, value, value_end, batch, meta))
            return err;
        row = row_end;
        value = value_end;
    }

    // Statistics cover the whole chunk and not single pages. Booleans and byte arrays get only the
    // null count.
    Statistics stats;
    stats.null_count = std::int64_t(rows - present);
    switch (leaf.type) {
        case PhysicalType::Int64:
            numeric_stats(batch.int64s, stats);
            break;
        case PhysicalType::Int32:
            numeric_stats(batch.int32s, stats);
            break;
        case PhysicalType::Double:
            numeric_stats(batch.doubles, stats);
            break;
        case PhysicalType::Float:
            numeric_stats(batch.floats, stats);
            break;
        default:
            break;
    }
    meta.statistics = std::move(stats);
    // Measured from the bytes appended, so page headers are included; write_page adds them to the
    // uncompressed total as well.
    meta.total_compressed_size = std::int64_t(out_.size() - chunk_start);

    ColumnChunk chunk;
    chunk.file_offset = std::int64_t(chunk_start);
    group_->total_byte_size += meta.total_uncompressed_size;
    *group_->total_compressed_size += meta.total_compressed_size;
    chunk.meta_data = std::move(meta);
    group_->columns.push_back(std::move(chunk));
    // Moves on only once the chunk is recorded, so that the columns of the group line up with
    // leaves_.
    ++next_column_;
    return std::nullopt;
}

// Encodes one page, given rows by count and values by the half-open range from values_begin to
// values_end, and appends header and body to out_. The buffers page_, levels_ and compressed_ are
// members so that their memory serves the next page too.
std::optional<std::string> FileWriter::write_page(const LeafColumn& leaf,
                                                  std::span<const std::uint8_t> defined,
                                                  std::size_t rows, std::size_t values_begin,
                                                  std::size_t values_end, const ColumnBatch& batch,
                                                  ColumnMetaData& meta) {
    page_.clear();
    if (leaf.max_definition_level > 0) {
        levels_.clear();
        encode_bit_levels(defined, levels_);
        // The levels are preceded by their length in bytes, since the reader needs it to find
        // where the values start.
        put_le(page_, std::uint32_t(levels_.size()));
        page_.insert(page_.end(), levels_.begin(), levels_.end());
    }
    switch (leaf.type) {
        // Fixed-width values are laid out as they sit in memory (little-endian).
        case PhysicalType::Int64:
            append_plain(page_, batch.int64s.subspan(values_begin, values_end - values_begin));
            break;
        case PhysicalType::Int32:
            append_plain(page_, batch.int32s.subspan(values_begin, values_end - values_begin));
            break;
        case PhysicalType::Double:
            append_plain(page_, batch.doubles.subspan(values_begin, values_end - values_begin));
            break;
        case PhysicalType::Float:
            append_plain(page_, batch.floats.subspan(values_begin, values_end - values_begin));
            break;
        case PhysicalType::Boolean: {
            const std::size_t n = values_end - values_begin;
            const std::size_t at = page_.size();
            // The new bytes have to be zero because bits are only ever set below. Ten booleans
            // take two bytes, and the last, k = 9, goes into bit 1 of the second.
            page_.resize(at + (n + 7) / 8, 0);
            for (std::size_t k = 0; k < n; ++k) {
                if (batch.bools[values_begin + k]) page_[at + k / 8] |= std::uint8_t(1u << (k % 8));
            }
            break;
        }
        case PhysicalType::ByteArray:
            // Room for all prefixes and bytes at once; the two starts bracket exactly this page's
            // part of bytes.
            page_.reserve(page_.size() + 4 * (values_end - values_begin) +
                          std::size_t(byte_value_start(batch, values_end) -
                                      byte_value_start(batch, values_begin)));
            for (std::size_t i = values_begin; i < values_end; ++i) {
                const std::uint64_t start = byte_value_start(batch, i);
                const std::uint64_t len = batch.ends[i] - start;
                put_le(page_, std::uint32_t(len));
                page_.insert(page_.end(), batch.bytes.begin() + std::ptrdiff_t(start),
                             batch.bytes.begin() + std::ptrdiff_t(batch.ends[i]));
            }
            break;
        default:
            return std::string("the writer cannot write this column type");
    }
    constexpr std::size_t kMaxPage = std::size_t(std::numeric_limits<std::int32_t>::max());
    // Sizes and row counts are signed 32-bit numbers in the page header, so larger ones must stop
    // here before the casts.
    if (page_.size() > kMaxPage || rows > kMaxPage) {
        return "a page of column '" + leaf.path.back() + "' exceeds 2 GiB";
    }
    std::span<const std::uint8_t> body(page_);
    if (settings_.codec == Codec::Snappy) {
        // Snappy needs an output buffer of its worst-case size, which is larger than the input.
        // Only the first n bytes are used afterwards.
        compressed_.resize(snappy::MaxCompressedLength(page_.size()));
        std::size_t n = 0;
        snappy::RawCompress(reinterpret_cast<const char*>(page_.data()), page_.size(),
                            compressed_.data(), &n);
        // Data that does not compress can grow a little, so the result is checked again.
        if (n > kMaxPage) return "a page of column '" + leaf.path.back() + "' exceeds 2 GiB";
        body = std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(compressed_.data()), n);
    }
    PageHeader header;
    header.type = PageType::DataPage;
    // Levels and values are compressed together as one body, so both sizes include the levels.
    header.uncompressed_page_size = std::int32_t(page_.size());
    header.compressed_page_size = std::int32_t(body.size());
    DataPageHeader dp;
    // Rows and not stored values: the reader learns from the levels which of them are null.
    dp.num_values = std::int32_t(rows);
    dp.encoding = Encoding::Plain;
    dp.definition_level_encoding = Encoding::Rle;
    dp.repetition_level_encoding = Encoding::Rle;
    header.data_page_header = dp;
    const std::vector<std::uint8_t> head = serialize_page_header(header);
    out_.insert(out_.end(), head.begin(), head.end());
    out_.insert(out_.end(), body.begin(), body.end());
    meta.total_uncompressed_size += std::int64_t(head.size() + page_.size());
    return std::nullopt;
}

std::optional<std::string> FileWriter::end_row_group() {
    if (!group_) return std::string("no row group is open");
    // The columns of a group must all be there, as readers match chunks to schema leaves by
    // position.
    if (next_column_ != leaves_.size())
        return std::string("a row group was closed before all its columns were written");
    meta_.num_rows += group_->num_rows;
    meta_.row_groups.push_back(std::move(*group_));
    // Moving the content out leaves the optional engaged, so it needs an explicit reset before
    // another group can start.
    group_.reset();
    return std::nullopt;
}

void FileWriter::reserve(std::size_t total) {
    // Only a hint: room that cannot be had now is simply not reserved.
    try {
        out_.reserve(total);
    } catch (const std::exception&) {
    }
}

// Ends the file with the footer, its length and the magic. A reader starts from the last eight
// bytes, and the length, which counts the footer alone, leads it back to where the metadata
// begins.
std::variant<std::vector<std::uint8_t>, std::string> FileWriter::finish() {
    if (finished_) return std::string("the file is already finished");
    if (group_) return std::string("a row group is still open");
    const std::vector<std::uint8_t> footer = serialize_file_metadata(meta_);
    if (footer.size() > std::numeric_limits<std::uint32_t>::max())
        return std::string("the footer exceeds 4 GiB");
    out_.insert(out_.end(), footer.begin(), footer.end());
    put_le(out_, std::uint32_t(footer.size()));
    const char magic[4] = {'P', 'A', 'R', '1'};
    out_.insert(out_.end(), magic, magic + 4);
    // The buffer is moved out to the caller, so from here on start_row_group and a second finish
    // are refused.
    finished_ = true;
    return std::move(out_);
}

}  // namespace orvella::data::parquet
