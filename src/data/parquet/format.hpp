#pragma once
// The Apache Parquet file metadata as the codec reads and writes it: the
// footer's FileMetaData, its schema elements, row groups and column chunks,
// and the page headers, with the Thrift field values of the format. The
// reader (`reader.hpp`) fills these from the Thrift compact protocol and the
// writer (`writer.hpp`) serialises them; neither keeps any field the format
// does not define here (unknown fields are skipped on reading).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvella::data::parquet {

enum class PhysicalType : std::int32_t {
    Boolean = 0,
    Int32 = 1,
    Int64 = 2,
    Int96 = 3,
    Float = 4,
    Double = 5,
    ByteArray = 6,
    FixedLenByteArray = 7,
};

enum class Repetition : std::int32_t { Required = 0, Optional = 1, Repeated = 2 };

// The legacy converted types (Thrift values).
enum class ConvertedType : std::int32_t {
    Utf8 = 0,
    Map = 1,
    MapKeyValue = 2,
    List = 3,
    Enum = 4,
    Decimal = 5,
    Date = 6,
    TimeMillis = 7,
    TimeMicros = 8,
    TimestampMillis = 9,
    TimestampMicros = 10,
    Uint8 = 11,
    Uint16 = 12,
    Uint32 = 13,
    Uint64 = 14,
    Int8 = 15,
    Int16 = 16,
    Int32 = 17,
    Int64 = 18,
    Json = 19,
    Bson = 20,
    Interval = 21,
};

// The logical type union, by the Thrift field id of its member (STRING 1,
// MAP 2, LIST 3, ENUM 4, DECIMAL 5, DATE 6, TIME 7, TIMESTAMP 8, INTEGER 10,
// UNKNOWN 11, JSON 12, BSON 13, UUID 14, FLOAT16 15, VARIANT 16, GEOMETRY 17,
// GEOGRAPHY 18); Other for a member this reader does not know.
enum class LogicalKind : std::uint8_t {
    None = 0,
    String,
    Map,
    List,
    Enum,
    Decimal,
    Date,
    Time,
    Timestamp,
    Integer,
    Unknown,
    Json,
    Bson,
    Uuid,
    Float16,
    Variant,
    Geometry,
    Geography,
    Other,
};

struct LogicalType {
    LogicalKind kind = LogicalKind::None;
    std::int32_t scale = 0;      // Decimal
    std::int32_t precision = 0;  // Decimal
    std::int8_t bit_width = 0;   // Integer
    bool is_signed = true;       // Integer
    bool operator==(const LogicalType&) const = default;
};

struct SchemaElement {
    std::optional<PhysicalType> type;  // none for a group
    std::optional<std::int32_t> type_length;
    std::optional<Repetition> repetition;
    std::string name;
    std::optional<std::int32_t> num_children;
    std::optional<ConvertedType> converted_type;
    std::optional<std::int32_t> scale;
    std::optional<std::int32_t> precision;
    std::optional<std::int32_t> field_id;
    std::optional<LogicalType> logical_type;
};

enum class Encoding : std::int32_t {
    Plain = 0,
    PlainDictionary = 2,
    Rle = 3,
    BitPacked = 4,
    DeltaBinaryPacked = 5,
    DeltaLengthByteArray = 6,
    DeltaByteArray = 7,
    RleDictionary = 8,
    ByteStreamSplit = 9,
};

enum class Codec : std::int32_t {
    Uncompressed = 0,
    Snappy = 1,
    Gzip = 2,
    Lzo = 3,
    Brotli = 4,
    Lz4 = 5,  // the Hadoop framing (or, in older writers, raw blocks)
    Zstd = 6,
    Lz4Raw = 7,
};

// Statistics keep their values as the plain-encoded bytes of the column's
// physical type.
struct Statistics {
    std::optional<std::string> max;  // deprecated fields 1 and 2
    std::optional<std::string> min;
    std::optional<std::int64_t> null_count;
    std::optional<std::int64_t> distinct_count;
    std::optional<std::string> max_value;  // fields 5 and 6
    std::optional<std::string> min_value;
};

struct KeyValue {
    std::string key;
    std::optional<std::string> value;
};

struct ColumnMetaData {
    PhysicalType type = PhysicalType::Boolean;
    std::vector<Encoding> encodings;
    std::vector<std::string> path_in_schema;
    Codec codec = Codec::Uncompressed;
    std::int64_t num_values = 0;
    std::int64_t total_uncompressed_size = 0;
    std::int64_t total_compressed_size = 0;
    std::vector<KeyValue> key_value_metadata;
    std::int64_t data_page_offset = 0;
    std::optional<std::int64_t> index_page_offset;
    std::optional<std::int64_t> dictionary_page_offset;
    std::optional<Statistics> statistics;
};

struct ColumnChunk {
    std::optional<std::string> file_path;
    std::int64_t file_offset = 0;
    std::optional<ColumnMetaData> meta_data;
};

struct RowGroup {
    std::vector<ColumnChunk> columns;
    std::int64_t total_byte_size = 0;
    std::int64_t num_rows = 0;
    std::optional<std::int64_t> file_offset;
    std::optional<std::int64_t> total_compressed_size;
    std::optional<std::int16_t> ordinal;
};

struct FileMetaData {
    std::int32_t version = 1;
    std::vector<SchemaElement> schema;  // depth first, the root first
    std::int64_t num_rows = 0;
    std::vector<RowGroup> row_groups;
    std::vector<KeyValue> key_value_metadata;
    std::optional<std::string> created_by;
};

enum class PageType : std::int32_t {
    DataPage = 0,
    IndexPage = 1,
    DictionaryPage = 2,
    DataPageV2 = 3
};

struct DataPageHeader {
    std::int32_t num_values = 0;
    Encoding encoding = Encoding::Plain;
    Encoding definition_level_encoding = Encoding::Rle;
    Encoding repetition_level_encoding = Encoding::Rle;
    std::optional<Statistics> statistics;
};

struct DictionaryPageHeader {
    std::int32_t num_values = 0;
    Encoding encoding = Encoding::Plain;
    std::optional<bool> is_sorted;
};

struct DataPageHeaderV2 {
    std::int32_t num_values = 0;
    std::int32_t num_nulls = 0;
    std::int32_t num_rows = 0;
    Encoding encoding = Encoding::Plain;
    std::int32_t definition_levels_byte_length = 0;
    std::int32_t repetition_levels_byte_length = 0;
    bool is_compressed = true;
    std::optional<Statistics> statistics;
};

struct PageHeader {
    PageType type = PageType::DataPage;
    std::int32_t uncompressed_page_size = 0;
    std::int32_t compressed_page_size = 0;
    std::optional<std::int32_t> crc;
    std::optional<DataPageHeader> data_page_header;
    std::optional<DictionaryPageHeader> dictionary_page_header;
    std::optional<DataPageHeaderV2> data_page_header_v2;
};

// A leaf (primitive) column of the schema with what reading it needs.
struct LeafColumn {
    std::vector<std::string> path;  // names from below the root down to the leaf
    PhysicalType type = PhysicalType::Boolean;
    std::int32_t type_length = 0;  // FIXED_LEN_BYTE_ARRAY
    std::optional<ConvertedType> converted_type;
    std::optional<LogicalType> logical_type;
    std::int32_t scale = 0;  // Decimal (from the logical type, else the element)
    std::int16_t max_definition_level = 0;
    std::int16_t max_repetition_level = 0;
    std::size_t schema_index = 0;  // position in FileMetaData::schema

    // The path's names joined with ".".
    std::string dotted_path() const;
};

}  // namespace orvella::data::parquet
