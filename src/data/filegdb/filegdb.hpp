#pragma once
// Esri file geodatabase folders: the system catalogue, the coordinate
// systems of its items, and every plain table and feature class read whole
// into a dataset (uncompressed tables only). Files are reached through a
// callback, so a geodatabase kept elsewhere than in a folder reads the same.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "data/filegdb/table.hpp"
#include "data/read/opened.hpp"

namespace orvella::data::filegdb {

// Most catalogue entries considered by one read, and most names listed.
inline constexpr std::size_t kMaxCatalogEntries = 512;
// Largest file the folder callback reads (2 GiB).
inline constexpr std::uint64_t kMaxFileBytes = 2147483648ULL;

inline constexpr std::string_view kCatalogTable = "a00000001.gdbtable";
inline constexpr std::string_view kCatalogIndex = "a00000001.gdbtablx";

// A file's bytes, none when it is missing, or the failure of reading it.
using FileAccess =
    std::function<DataResult<std::optional<std::string>>(std::string_view file_name)>;

struct CatalogEntry {
    std::string name;
    std::uint64_t number = 0;  // the catalogue row, which names the table's files
    std::optional<double> file_format;
    bool operator==(const CatalogEntry&) const = default;
};

struct Item {
    std::string name;
    std::uint32_t wkid = 0;
    bool operator==(const Item&) const = default;
};

// One table read: its dataset, its notes (`warnings`) and the count of rows
// and shapes that could not be decoded (`skipped`).
using TableRead = data::TableRead;

struct LeftOut {
    std::string table;
    std::string reason;
    bool operator==(const LeftOut&) const = default;
};

struct FileGdbRead {
    std::vector<TableRead> tables;
    std::vector<LeftOut> left_out;
};

class FileGdbReader {
  public:
    // `name` is used in messages; `layer`, when given, is the one table read
    // (ASCII case ignored).
    static DataResult<FileGdbRead> read(std::string_view name, const FileAccess& files,
                                        std::optional<std::string_view> layer);
};

// A folder whose name has the extension gdb (any case) holding the catalogue
// table as a regular file.
bool is_geodatabase_folder(std::string_view path);
// The names of the tables a user can add.
DataResult<std::vector<std::string>> list_layers(std::string_view path);
// Every table of the folder (or the one named), each dataset's source the folder.
DataResult<FileGdbRead> read_folder(std::string_view path, std::optional<std::string_view> layer);
// The callback that reads files inside a folder, each through
// `read_optional_file`.
FileAccess folder_access(std::string path);
// One file of a folder read whole: none when it does not exist, an
// input/output error when it cannot be looked at or read, and an unsupported
// file "{name} is too large to read here" when it holds more than
// `max_bytes` (the reader's limit, 2 GiB, unless a test asks for less).
DataResult<std::optional<std::string>> read_optional_file(std::string_view folder,
                                                          std::string_view name,
                                                          std::uint64_t max_bytes = kMaxFileBytes);
// The folder's file stem, or "geodatabase".
std::string geodatabase_name(std::string_view path);

DataResult<std::vector<CatalogEntry>> read_catalog(std::string_view gdb_name,
                                                   std::span<const std::uint8_t> table,
                                                   std::span<const std::uint8_t> index);
// (item name, WKID) of every item whose definition names a WKID, in row
// order. None when one of the table's two files is missing or cannot be
// read; an empty list when they do not parse or the table lacks a Name or a
// Definition field (ASCII case ignored). The coordinate systems are a help,
// so nothing here fails the read.
std::optional<std::vector<Item>> read_items(const FileAccess& files,
                                            const CatalogEntry& items_table);
// None when the table has neither rows nor fields.
DataResult<std::optional<TableRead>> read_table(std::string_view name,
                                                std::span<const std::uint8_t> table,
                                                std::span<const std::uint8_t> index,
                                                std::optional<std::uint32_t> wkid);

// ---- the steps the reading is made of ----

// "a" and the table number in eight lower-case hexadecimal digits.
std::string table_base_name(std::uint64_t number);
// The catalogue entry of one decoded row; none when its name is not text.
std::optional<CatalogEntry> catalog_entry(std::uint64_t row_number, std::span<const Value> values,
                                          std::size_t name_pos,
                                          std::optional<std::size_t> format_pos);
// The item of a GDB_Items row: LatestWKID, else WKID, of its definition.
std::optional<Item> item_wkid(std::span<const Value> values, std::size_t name_pos,
                              std::size_t definition_pos);
// The items of the rows of a GDB_Items table (`item_wkid` of each row that
// reads), in row order; rows that do not read or name no WKID are left out.
std::vector<Item> item_wkids(const TableHeader& header, std::span<const std::uint8_t> table,
                             std::span<const RowEntry> rows, std::size_t name_pos,
                             std::size_t definition_pos);
// The name a new attribute field of a table gets, so that no two fields of a
// layer share a name (ASCII case ignored): `Dataset::unique_field_name`.
inline std::string unique_field_name(std::span<const Field> fields, std::string_view name) {
    return Dataset::unique_field_name(fields, name);
}
// The number inside the first <tag>...< of a definition text.
std::optional<std::uint32_t> definition_number(std::string_view definition, std::string_view tag);
// "{base}.gdbtable" and/or "{base}.gdbtablx", for those missing.
std::vector<std::string> missing_file_names(std::string_view base, bool table_missing,
                                            bool index_missing);
// Each note kept only with the first table that raised it.
void drop_repeated_notes(std::vector<TableRead>& tables);

}  // namespace orvella::data::filegdb
