// An MBTiles archive held only as bytes, read whole by our own page reader:
// either a `tiles` table, or a table of tile addresses with image ids (the
// `map` of the common deduplicating layout) beside a table of images.
#include <cmath>
#include <limits>
#include <map>

#include "base/text.hpp"
#include "data/mbtiles/mbtiles.hpp"
#include "data/sqlite/sqlite_file.hpp"

namespace orvella::data::mbtiles {

namespace {

namespace text = base::text;
using sqlite::RecordValue;
using sqlite::SqliteFileReader;
using sqlite::SqliteTable;

// Loads the usable tiles of an archive into memory, keyed by address. from_bytes collects the
// metadata first, then walks either one table holding addresses and data, or a table of images
// followed by the table of addresses that refers to them. Rows that can't be used are skipped,
// while missing tile tables, a failed walk or too many tiles end the read with an error. A walk's
// callback returns true to stop, and `full` tells a stop at the limit from a normal end. The zoom
// range and format sample are taken last, from the tiles kept.
constexpr std::string_view kTooMany = "more than 4000000 tiles";

std::optional<std::size_t> column_index(const SqliteTable& table, std::string_view name) {
    const auto& columns = table.schema.columns;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (text::eq_ignore_ascii_case(columns[c].name, name)) return c;
    }
    return std::nullopt;
}

const SqliteTable* table_named(const std::vector<SqliteTable>& tables, std::string_view name) {
    for (const auto& t : tables) {
        if (text::eq_ignore_ascii_case(t.name, name)) return &t;
    }
    return nullptr;
}

// An Integer, or a Real holding a finite whole number (saturated to 64 bits).
std::optional<std::int64_t> whole_number(const std::vector<RecordValue>& row,
                                         std::optional<std::size_t> at) {
    if (!at || *at >= row.size()) return std::nullopt;
    const RecordValue& v = row[*at];
    if (const auto* i = v.integer()) return *i;
    if (const auto* d = v.real()) {
        if (!std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
        // As a double, 9223372036854775807.0 rounds to 2^63, one above the largest int64_t, so the
        // test must be >= to keep the cast below in range.
        if (*d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

struct AddressColumns {
    std::optional<std::size_t> zoom;
    std::optional<std::size_t> column;
    std::optional<std::size_t> row;
};

AddressColumns address_columns(const SqliteTable& table) {
    return {column_index(table, "zoom_level"), column_index(table, "tile_column"),
            column_index(table, "tile_row")};
}

// Stores one tile under its XYZ key when its address and size are usable.
// Returns false when the archive is full (the read then fails).
bool store_tile(MbtilesReader& reader, const std::vector<RecordValue>& row,
                const AddressColumns& at, const SharedBytes& bytes) {
    const auto z = whole_number(row, at.zoom);
    const auto column = whole_number(row, at.column);
    const auto tms_row = whole_number(row, at.row);
    if (!z || !column || !tms_row) return true;
    if (*z < 0 || *z > 24 || bytes->size() > kMaxTileBytes) return true;
    constexpr std::int64_t kLimit = std::int64_t{1} << 32;
    if (*column < 0 || *column >= kLimit || *tms_row < 0 || *tms_row >= kLimit) return true;
    const std::int64_t side = std::int64_t{1} << *z;
    if (*tms_row > side - 1 || *column >= side) return true;
    // Tested before the insert, so once kMaxTiles tiles are held the next usable row ends the
    // read, even if it repeats a stored address.
    if (reader.tiles.size() >= kMaxTiles) return false;
    // At zoom 3 the side is 8, so TMS row 2 is stored as y = 7 - 2 = 5. The checks above keep
    // column and row within 0..side-1, so neither the subtraction nor the casts can wrap.
    const TileKey key{static_cast<std::uint8_t>(*z), static_cast<std::uint32_t>(*column),
                      static_cast<std::uint32_t>(side - 1 - *tms_row)};
    // A repeated address keeps the last row's bytes, unlike metadata, where the first entry wins.
    reader.tiles.insert_or_assign(key, bytes);
    return true;
}

using ImageId = std::variant<std::int64_t, std::string, RecordValue::Blob>;

// Text and blob ids are moved out of the row, so that column must not be read afterwards. The
// variant compares the kind before the value, so integer 1 and text "1" are different ids; an id
// of another kind gives none.
std::optional<ImageId> image_id(RecordValue& v) {
    if (const auto* i = v.integer()) return ImageId(*i);
    if (auto* s = std::get_if<std::string>(&v.value)) return ImageId(std::move(*s));
    if (auto* b = v.blob()) return ImageId(std::move(*b));
    return std::nullopt;
}

bool has_address(const AddressColumns& at) {
    return at.zoom && at.column && at.row;
}

}  // namespace

base::Result<MbtilesReader> MbtilesReader::from_bytes(std::span<const std::uint8_t> image) {
    auto file = SqliteFileReader::open(image);
    if (!file) return base::fail(file.error());
    auto tables = file->tables();
    if (!tables) return base::fail(tables.error());

    Metadata metadata;
    // Without this table or its two columns the metadata stays empty and the read goes on with
    // defaults.
    if (const SqliteTable* meta = table_named(*tables, "metadata")) {
        const auto name_at = column_index(*meta, "name");
        const auto value_at = column_index(*meta, "value");
        if (name_at && value_at) {
            auto walked = file->for_each_row(*meta, [&](std::vector<RecordValue>& row) {
                auto* name = std::get_if<std::string>(&row[*name_at].value);
                auto* value = std::get_if<std::string>(&row[*value_at].value);
                if (name && value) metadata.emplace_back(std::move(*name), std::move(*value));
                return metadata.size() >= 1000;
            });
            if (!walked) return base::fail(walked.error());
        }
    }

    MbtilesReader reader;
    bool full = false;
    const SqliteTable* tiles = table_named(*tables, "tiles");
    const auto data_at = tiles ? column_index(*tiles, "tile_data") : std::nullopt;
    if (tiles && data_at) {
        // Missing address columns aren't an error here: whole_number then gives none, store_tile
        // skips the rows, and the result is an archive without tiles.
        const AddressColumns at = address_columns(*tiles);
        auto walked = file->for_each_row(*tiles, [&](std::vector<RecordValue>& row) {
            auto* blob = row[*data_at].blob();
            if (blob == nullptr || blob->size() > kMaxTileBytes) return false;
            // The blob leaves the row here; store_tile still finds the address columns it needs.
            auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*blob));
            full = !store_tile(reader, row, at, bytes);
            return full;
        });
        if (!walked) return base::fail(walked.error());
    } else {
        // A table of addresses with image ids (M) and a table of images (I).
        const SqliteTable* map = nullptr;
        std::string id_name;
        for (const auto& t : *tables) {
            std::string id = column_index(t, "tile_id")        ? "tile_id"
                             : column_index(t, "tile_data_id") ? "tile_data_id"
                                                               : "";
            // A table that also holds tile_data isn't taken as the map. When a table has both id
            // columns tile_id wins, and the image table below must have a column of the same name.
            if (!id.empty() && has_address(address_columns(t)) && !column_index(t, "tile_data")) {
                map = &t;
                id_name = std::move(id);
                break;
            }
        }
        if (map == nullptr) return base::fail("no tiles table: not an MBTiles file");
        const SqliteTable* images = nullptr;
        for (const auto& t : *tables) {
            if (!text::eq_ignore_ascii_case(t.name, map->name) && column_index(t, id_name) &&
                column_index(t, "tile_data")) {
                images = &t;
                break;
            }
        }
        if (images == nullptr) return base::fail("no table of tile data: not an MBTiles file");

        // Images are read before addresses so that each address can be resolved at once. Addresses
        // with the same id share one buffer, and a repeated id keeps its last image.
        std::map<ImageId, SharedBytes> by_id;
        const std::size_t image_id_at = *column_index(*images, id_name);
        const std::size_t image_data_at = *column_index(*images, "tile_data");
        auto walked = file->for_each_row(*images, [&](std::vector<RecordValue>& row) {
            auto* blob = row[image_data_at].blob();
            if (blob == nullptr || blob->size() > kMaxTileBytes) return false;
            auto id = image_id(row[image_id_at]);
            if (!id) return false;
            by_id.insert_or_assign(
                std::move(*id),
                std::make_shared<const std::vector<std::uint8_t>>(std::move(*blob)));
            // Tested after the insert, so exactly kMaxTiles images still pass and one more stops
            // the walk.
            full = by_id.size() > kMaxTiles;
            return full;
        });
        if (!walked) return base::fail(walked.error());
        // This has to come before the second walk, whose callback overwrites `full`; otherwise a
        // stop at the image limit could go unnoticed.
        if (full) return base::fail(std::string(kTooMany));

        const AddressColumns at = address_columns(*map);
        const std::size_t map_id_at = *column_index(*map, id_name);
        walked = file->for_each_row(*map, [&](std::vector<RecordValue>& row) {
            auto id = image_id(row[map_id_at]);
            if (!id) return false;
            const auto found = by_id.find(*id);
            // An address whose image is absent or was skipped above is left out without an error.
            if (found == by_id.end()) return false;
            full = !store_tile(reader, row, at, found->second);
            return full;
        });
        if (!walked) return base::fail(walked.error());
    }
    if (full) return base::fail(std::string(kTooMany));

    std::optional<std::pair<std::uint8_t, std::uint8_t>> range;
    std::optional<std::span<const std::uint8_t>> sample;
    // The map has no set order, so which non-empty tile becomes the sample isn't fixed. Empty
    // tiles are passed over because format_from_sample can tell nothing from them. With no tiles,
    // both values stay unset and from_metadata uses its defaults.
    for (const auto& [key, bytes] : reader.tiles) {
        if (!range) {
            range = std::pair{key.z, key.z};
        } else {
            range->first = std::min(range->first, key.z);
            range->second = std::max(range->second, key.z);
        }
        if (!sample && !bytes->empty()) sample = std::span<const std::uint8_t>(*bytes);
    }
    // The sample points into a buffer owned by reader.tiles, so the description is made while the
    // reader still holds it.
    reader.info = MbtilesInfo::from_metadata(metadata, range, sample);
    return reader;
}

}  // namespace orvella::data::mbtiles
