// MBTiles archives for the tests: one written by GDAL (gdal_translate -of
// MBTILES, then gdaladdo for the lower zooms) and small ones written through
// the SQLite library.
#pragma once
#include <string>
#include <tuple>
#include <vector>

#include "data/sqlite/sqlite_oracle.hpp"
#include "gdal_fixtures.hpp"

namespace orvella::tests::mbtiles_fixtures {

namespace so = sqlite_oracle;

// One stored tile as the file numbers it (TMS rows).
struct StoredTile {
    std::int64_t z = 0;
    std::int64_t column = 0;
    std::int64_t row = 0;
    std::vector<std::uint8_t> bytes;
};

// A 1024 x 1024 grey raster over 0..40 degrees east and north, tiled by GDAL
// into `path` with overviews. Empty text on success, else what failed.
inline std::string gdal_archive(const std::filesystem::path& dir, const std::string& path,
                                const std::string& tile_format = "PNG") {
    constexpr std::size_t kSide = 1024;
    std::vector<std::uint8_t> samples(kSide * kSide);
    for (std::size_t y = 0; y < kSide; ++y) {
        for (std::size_t x = 0; x < kSide; ++x) {
            samples[y * kSide + x] = static_cast<std::uint8_t>((x * 7 + y * 3) ^ (x * y));
        }
    }
    const std::string bin = write_envi(dir, "grey", kSide, kSide, 1, samples, 1);
    std::string failed =
        gdal_translate({"-of", "MBTILES", "-co", "TILE_FORMAT=" + tile_format, "-a_ullr", "0", "40",
                        "40", "0", "-a_srs", "EPSG:4326", bin, path});
    if (!failed.empty()) return failed;
    auto addo = gdal_program("gdaladdo");
    if (!addo) return "gdaladdo is not installed";
    auto run = run_program(*addo, {"-q", path, "2", "4", "8", "16"});
    return run.exited ? std::string() : "gdaladdo failed: " + run.output;
}

// Every row of the file's tiles table, as the library reads it.
inline std::vector<StoredTile> stored_tiles(const std::string& path) {
    so::Db db(path, SQLITE_OPEN_READONLY);
    std::vector<StoredTile> out;
    for (auto& row : db.rows("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles")) {
        out.push_back({*row[0].integer(), *row[1].integer(), *row[2].integer(), *row[3].blob()});
    }
    return out;
}

// A tiles table and a metadata table filled with the rows given.
inline void plain_archive(const std::string& path, const std::vector<StoredTile>& tiles,
                          const std::vector<std::pair<std::string, std::string>>& metadata,
                          int page_size = 4096) {
    so::Db db(path);
    db.exec("PRAGMA page_size = " + std::to_string(page_size) +
            "; CREATE TABLE metadata(name TEXT, value TEXT);"
            "CREATE TABLE tiles(zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
            "tile_data BLOB);"
            "CREATE UNIQUE INDEX tile_index ON tiles(zoom_level, tile_column, tile_row); BEGIN;");
    for (const auto& [name, value] : metadata)
        db.run("INSERT INTO metadata VALUES (?, ?)", {so::text(name), so::text(value)});
    for (const auto& t : tiles) {
        db.run("INSERT INTO tiles VALUES (?, ?, ?, ?)",
               {so::integer(t.z), so::integer(t.column), so::integer(t.row), so::blob(t.bytes)});
    }
    db.exec("COMMIT");
}

// The deduplicating layout: `map` of addresses with image ids, `images` of
// bytes, and a `tiles` view joining them. Tiles whose bytes are equal share
// one image.
inline void map_images_archive(const std::string& path, const std::vector<StoredTile>& tiles) {
    so::Db db(path);
    db.exec(
        "CREATE TABLE map(zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_id TEXT);"
        "CREATE TABLE images(tile_data BLOB, tile_id TEXT);"
        "CREATE TABLE metadata(name, value);"
        "CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level, map.tile_column AS tile_column,"
        " map.tile_row AS tile_row, images.tile_data AS tile_data FROM map JOIN images"
        " ON images.tile_id = map.tile_id; BEGIN;");
    std::vector<std::vector<std::uint8_t>> seen;
    for (const auto& t : tiles) {
        std::size_t id = 0;
        while (id < seen.size() && seen[id] != t.bytes) ++id;
        if (id == seen.size()) {
            seen.push_back(t.bytes);
            db.run("INSERT INTO images VALUES (?, ?)",
                   {so::blob(t.bytes), so::text("img" + std::to_string(id))});
        }
        db.run("INSERT INTO map VALUES (?, ?, ?, ?)",
               {so::integer(t.z), so::integer(t.column), so::integer(t.row),
                so::text("img" + std::to_string(id))});
    }
    db.exec("COMMIT");
}

}  // namespace orvella::tests::mbtiles_fixtures
