// Both readers of MBTiles archives (the SQLite library over a file, our own
// page reader over bytes) against the library's own reading of the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "data/mbtiles/mbtiles.hpp"
#include "data/mbtiles/mbtiles_fixtures.hpp"
#include "data/read/limits.hpp"
#include "temp_dir.hpp"

namespace orvella::data::mbtiles {
namespace {

namespace mf = tests::mbtiles_fixtures;
namespace so = tests::sqlite_oracle;
using Bytes = std::vector<std::uint8_t>;

// TMS counts rows from the south, the readers from the north. At zoom 3 row 0 becomes 8 - 1 - 0 =
// 7, and the same sum turns 7 back into 0. The shift is done in 64 bits.
std::uint32_t xyz_row(std::int64_t z, std::int64_t tms_row) {
    return static_cast<std::uint32_t>((std::int64_t{1} << z) - 1 - tms_row);
}

// A missing tile gives two marker bytes instead of an empty vector, because an empty tile is a
// valid stored tile and the two must not compare equal.
Bytes tile_of(const MbtilesReader& r, std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    const auto found = r.tiles.find(TileKey{z, x, y});
    return found == r.tiles.end() ? Bytes{0xEE, 0xEE} : *found->second;
}

// A failed read is recorded without ending the test, and the caller gets a reader with no tiles.
// The file image dies when this function returns, while callers go on using the tiles, so the
// reader has to own its bytes.
MbtilesReader read_bytes(const std::string& path) {
    const Bytes image = so::file_bytes(path);
    auto r = MbtilesReader::from_bytes(image);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : MbtilesReader{};
}

// Every stored tile read by both readers equals the library's bytes.
void expect_every_tile(const std::string& path, const std::vector<mf::StoredTile>& stored,
                       const MbtilesReader& bytes) {
    // The loop below finds missing or altered tiles; only this count finds tiles the reader made
    // up.
    EXPECT_EQ(bytes.tiles.size(), stored.size());
    for (const auto& t : stored) {
        const auto z = static_cast<std::uint8_t>(t.z);
        const auto x = static_cast<std::uint32_t>(t.column);
        const std::uint32_t y = xyz_row(t.z, t.row);
        EXPECT_EQ(tile_of(bytes, z, x, y), t.bytes);
        auto read = read_tile(path, z, x, y);
        // An ASSERT in a helper leaves the helper alone, and the calling test carries on after it.
        ASSERT_TRUE(read) << read.error();
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ(**read, t.bytes);
    }
}

// Clears the pool and restores the defaults the tests change.
struct PoolReset {
    // Idle connections left by an earlier test would upset the counts, so the pool starts empty.
    PoolReset() { close_all(); }
    ~PoolReset() {
        // A failed ASSERT can leave a test before it clears its own hook. The hook may hold
        // references to that test's locals, so it is dropped here before another test reads a
        // tile.
        testing::set_taken_hook({});
        testing::set_query_time_limit(orvella::data::kQueryTimeBase);
        close_all();
    }
};

TEST(MbtilesRead, ReadsEveryTileOfAGdalArchiveLikeTheLibrary) {
    for (const char* format : {"PNG", "JPEG"}) {
        SCOPED_TRACE(format);
        PoolReset reset;
        tests::TempDir dir;
        const std::string path = dir.at("grey.mbtiles");
        ASSERT_EQ(mf::gdal_archive(dir.dir, path, format), "");
        const auto stored = mf::stored_tiles(path);
        // A floor on the count keeps the comparisons below from passing on an archive that is
        // nearly empty.
        ASSERT_GE(stored.size(), 10u);

        const MbtilesReader bytes = read_bytes(path);
        expect_every_tile(path, stored, bytes);

        auto described = describe(path);
        ASSERT_TRUE(described) << described.error();
        const TileFormat want = std::string(format) == "PNG" ? TileFormat::Png : TileFormat::Jpeg;
        // Both readers must describe the archive alike, so one set of expectations runs over the
        // two results.
        for (const MbtilesInfo* info : std::vector<const MbtilesInfo*>{&*described, &bytes.info}) {
            EXPECT_EQ(info->name, "grey");
            EXPECT_EQ(info->format, want);
            EXPECT_NEAR(info->bounds[0], 0.0, 1e-9);
            EXPECT_NEAR(info->bounds[3], 40.0, 1e-6);
            // GDAL chooses the zoom levels, so the expected range is taken from the stored rows.
            // The start values lie outside it on the wrong sides, so the first tile sets both.
            std::int64_t lo = 99, hi = -1;
            for (const auto& t : stored) {
                lo = std::min(lo, t.z);
                hi = std::max(hi, t.z);
            }
            EXPECT_EQ(info->min_zoom, lo);
            EXPECT_EQ(info->max_zoom, hi);
        }
    }
}

TEST(MbtilesRead, TurnsTmsRowsIntoRowsFromTheNorth) {
    PoolReset reset;
    tests::TempDir dir;
    const std::string path = dir.at("one.MBTILES");
    // Row 0 at zoom 3 is the southernmost of eight rows, so it must be found at y = 7.
    mf::plain_archive(path, {{3, 2, 0, {1, 2, 3}}}, {});
    auto tile = read_tile(path, 3, 2, 7);
    ASSERT_TRUE(tile) << tile.error();
    EXPECT_EQ(*tile, std::optional<Bytes>(Bytes{1, 2, 3}));
    // y = 0 stands for TMS row 7, which isn't stored. That is a success without a value, not an
    // error.
    EXPECT_EQ(read_tile(path, 3, 2, 0).value(), std::nullopt);
    // Rows outside the zoom level and zooms above 63 are no tile, and no
    // connection is taken for them: a missing file does not matter.
    const std::string missing = dir.at("missing.mbtiles");
    // Zoom 3 has rows 0 to 7 and zoom 0 has row 0 alone, so 8 and 1 are each one past the end.
    // Zoom 33 gets the same answer as 64, although its row 0 turns into TMS row 8589934591, which
    // still fits 64 bits.
    for (auto [z, y] : {std::pair<int, std::uint32_t>{3, 8}, {0, 1}, {64, 0}, {33, 0}}) {
        auto none = read_tile(missing, static_cast<std::uint8_t>(z), 0, y);
        ASSERT_TRUE(none) << none.error();
        EXPECT_EQ(*none, std::nullopt);
    }
    // The same missing file with a valid address does need a connection and fails. This shows that
    // the loop above passed because it never tried to open one.
    auto error = read_tile(missing, 3, 0, 0);
    ASSERT_FALSE(error);
    EXPECT_TRUE(error.error().starts_with(missing + ": ")) << error.error();
    EXPECT_FALSE(std::filesystem::exists(missing));  // opened read-only, never created

    const MbtilesReader bytes = read_bytes(path);
    ASSERT_EQ(bytes.tiles.size(), 1u);
    EXPECT_EQ(tile_of(bytes, 3, 2, 7), (Bytes{1, 2, 3}));
}

TEST(MbtilesRead, RefusesOversizedTilesAndSkipsBadRows) {
    PoolReset reset;
    tests::TempDir dir;
    const std::string path = dir.at("mixed.mbtiles");
    mf::plain_archive(path,
                      {{0, 0, 0, {9}},
                       {1, 1, 1, {}},    // an empty tile is a tile
                       {2, 4, 0, {1}},   // column outside zoom 2
                       {2, 0, 4, {1}},   // row outside zoom 2
                       {25, 0, 0, {1}},  // zoom above 24
                       {-1, 0, 0, {1}},
                       {3, -1, 0, {1}}},
                      {{"minzoom", "0"}, {"maxzoom", "3"}, {"format", "pbf"}});
    {
        // These rows need types that the fixture can't write, hence plain SQL. The integer
        // affinity of the columns turns 2.0 into 2 but leaves 2.5 a real. The block ends the
        // writing connection before the readers open the file.
        so::Db db(path);
        db.exec(
            "INSERT INTO tiles VALUES (2, 1, 1, zeroblob(20000000));"
            "INSERT INTO tiles VALUES (2, 2, 2, 'text, not a blob');"
            "INSERT INTO tiles VALUES (2.0, 3.0, 0.0, x'0102');"  // stored as integers
            "INSERT INTO tiles VALUES (2, 2.5, 0, x'03');"        // not whole: skipped
            "INSERT INTO tiles VALUES (1, 0, 0, NULL);");
    }
    // TMS row 1 at zoom 2 is y = 4 - 1 - 1 = 2. The oversized tile is refused with its length in
    // the message.
    auto big = read_tile(path, 2, 1, 2);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "a tile of 20000000 bytes is too large");
    // A row that exists with NULL data is an error, unlike a row that doesn't exist, which is no
    // tile.
    auto null_tile = read_tile(path, 1, 0, 1);
    ASSERT_FALSE(null_tile);
    EXPECT_TRUE(null_tile.error().starts_with(path + ": ")) << null_tile.error();
    // TMS row 1 at zoom 1 is y = 0. The result holds a value that is an empty vector, which is not
    // the same as no value.
    auto empty = read_tile(path, 1, 1, 0);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, std::optional<Bytes>(Bytes{}));

    const MbtilesReader bytes = read_bytes(path);
    // The keys are sorted so that the comparison doesn't depend on the order in which the map
    // yields them.
    std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> keys;
    for (const auto& [k, v] : bytes.tiles) keys.emplace_back(k.z, k.x, k.y);
    std::sort(keys.begin(), keys.end());
    // Three of the twelve rows survive in the byte reader. It skips the bad ones, the oversized,
    // text and NULL tiles included, where read_tile reports an error for the one tile asked for.
    EXPECT_EQ(keys, (std::vector<std::tuple<int, std::uint32_t, std::uint32_t>>{
                        {0, 0, 0}, {1, 1, 0}, {2, 3, 3}}));
    EXPECT_EQ(tile_of(bytes, 2, 3, 3), (Bytes{1, 2}));
    EXPECT_EQ(bytes.info.format, TileFormat::Vector);
    // The maximum comes from the metadata, although the highest tile kept is at zoom 2.
    EXPECT_EQ(bytes.info.max_zoom, 3);
}

TEST(MbtilesRead, ReadsTheMapAndImagesLayout) {
    PoolReset reset;
    tests::TempDir dir;
    const std::string path = dir.at("dedup.mbtiles");
    std::vector<mf::StoredTile> tiles;
    for (int z = 0; z <= 4; ++z) {
        for (int x = 0; x < (1 << z); ++x) {
            // The sum of column and row modulo 3 picks one of three images of 200, 1200 and 2200
            // bytes, shared by 341 tiles. Keys (1,0,0) and (1,1,1), compared by address further
            // down, are TMS rows 1 and 0, so both have the sum 1 and one image.
            for (int y = 0; y < (1 << z); ++y) {
                // Many tiles share the same few images.
                tiles.push_back({z, x, y, so::pattern(200 + (x + y) % 3 * 1000, (x + y) % 3)});
            }
        }
    }
    mf::map_images_archive(path, tiles);
    {
        so::Db db(path);
        // The metadata columns of this layout have no type, so 1 and 42 stay integers; a TEXT
        // column would turn them into text. If the integer 1 were used, the minimum zoom would be
        // 1 and not the 0 found in the tiles.
        db.exec(
            "INSERT INTO metadata VALUES ('name', ' Shared '), ('minzoom', 1), ('format', 42);");
    }
    const MbtilesReader bytes = read_bytes(path);
    expect_every_tile(path, tiles, bytes);
    // Equal images are one buffer.
    EXPECT_EQ(bytes.tiles.at(TileKey{1, 0, 0}).get(), bytes.tiles.at(TileKey{1, 1, 1}).get());
    // Numeric metadata values are left out by both readers.
    auto described = describe(path);
    ASSERT_TRUE(described) << described.error();
    for (const MbtilesInfo* info : std::vector<const MbtilesInfo*>{&*described, &bytes.info}) {
        EXPECT_EQ(info->name, "Shared");
        EXPECT_EQ(info->min_zoom, 0);
        EXPECT_EQ(info->max_zoom, 4);
        EXPECT_EQ(info->format, TileFormat::Vector);  // random bytes: no picture signature
    }
}

TEST(MbtilesRead, ExplainsFilesThatAreNoArchive) {
    PoolReset reset;
    tests::TempDir dir;
    struct Case {
        const char* setup;
        std::string bytes_error;
    };
    // The page reader tells a file without a usable tiles table from one that has a map but no
    // images. A tiles table without tile_data counts as no tiles table.
    const Case cases[] = {
        {"CREATE TABLE other(a);", "no tiles table: not an MBTiles file"},
        {"CREATE TABLE map(zoom_level, tile_column, tile_row, tile_id);",
         "no table of tile data: not an MBTiles file"},
        {"CREATE TABLE tiles(zoom_level, tile_column, tile_row);",
         "no tiles table: not an MBTiles file"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir.at("no" + std::to_string(n++) + ".mbtiles");
        // The temporary connection ends with this statement, before either reader opens the file.
        so::Db(path).exec(c.setup);
        auto r = MbtilesReader::from_bytes(so::file_bytes(path));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.bytes_error);
        auto d = describe(path);
        ASSERT_FALSE(d);
        // The prefix alone is compared, because the text in the brackets differs from case to
        // case.
        EXPECT_TRUE(d.error().starts_with(path + ": not a readable MBTiles file (")) << d.error();
    }
    // Eight bytes are far fewer than the 100-byte header of an SQLite file, so the reader has to
    // check the length before it reads header fields.
    const Bytes junk{'n', 'o', 't', ' ', 'a', ' ', 'd', 'b'};
    auto r = MbtilesReader::from_bytes(junk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not an SQLite database");
}

TEST(MbtilesRead, TakesAFormatWordOrSamplesTheFirstTile) {
    PoolReset reset;
    tests::TempDir dir;
    const std::string path = dir.at("words.mbtiles");
    mf::plain_archive(path, {}, {{"format", "JPG "}, {"minzoom", "2"}, {"maxzoom", "5"}});
    struct Step {
        const char* change;
        std::optional<TileFormat> format;  // none: describe fails
    };
    // The steps build on one another in the same file, so their order matters. The text tile of
    // the first step is harmless while the format word is known; once the word is "tiff" the tile
    // must be sampled, and the same row makes describe fail. Removing zoom 2 at the end makes the
    // PNG tile at zoom 3 the first one.
    const Step steps[] = {
        // A text tile_data would fail the sample query, were it run.
        {"INSERT INTO tiles VALUES (2, 0, 0, 'text');", TileFormat::Jpeg},
        {"UPDATE metadata SET value = 'tiff' WHERE name = 'format';", std::nullopt},
        {"UPDATE tiles SET tile_data = x'1f8b0800';", TileFormat::Vector},
        // A first tile past the size cap gives no sample, and no error either.
        {"UPDATE tiles SET tile_data = zeroblob(20000000);"
         "INSERT INTO tiles VALUES (3, 0, 0, x'89504e470d0a1a0a0000');",
         TileFormat::Undetermined},
        {"DELETE FROM tiles WHERE zoom_level = 2;", TileFormat::Png},
    };
    for (const auto& step : steps) {
        so::Db(path).exec(step.change);
        auto described = describe(path);
        if (!step.format) {
            ASSERT_FALSE(described) << step.change;
            EXPECT_TRUE(described.error().starts_with(path + ": not a readable MBTiles file ("))
                << described.error();
            continue;
        }
        ASSERT_TRUE(described) << step.change << ": " << described.error();
        EXPECT_EQ(described->format, *step.format) << step.change;
    }
}

TEST(MbtilesRead, StopsHostileViews) {
    struct Case {
        const char* view;
        std::string why;  // the error of both readers
    };
    // In the first two views the WHERE clause is never true, so no row ever comes back and a check
    // made between rows would never run. The cross join goes through 1000 * 1000 * 1000
    // combinations. The blob of 900000000 bytes is under SQLite's default limit of 1000000000, so
    // its error needs a lower limit on the connection.
    const Case cases[] = {
        // A runaway recursive query would hold a fetcher thread for ever.
        {"CREATE VIEW tiles AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
         " SELECT n % 3 AS zoom_level, n % 5 AS tile_column, n % 7 AS tile_row, x'00' AS tile_data "
         "FROM r"
         " WHERE n < 0;",
         "a query ran too long and was stopped"},
        // A cross join of a small table ends, long after anyone waits.
        {"CREATE TABLE t(x INTEGER);"
         "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1000) INSERT "
         "INTO t SELECT n FROM r;"
         "CREATE VIEW tiles AS SELECT 1 + (a.x + b.x + c.x) * 0 AS zoom_level, (a.x + b.x + c.x) * "
         "0 AS tile_column,"
         " 1 + (a.x + b.x + c.x) * 0 AS tile_row, x'00' AS tile_data FROM t a, t b, t c WHERE a.x "
         "+ b.x + c.x < 0;",
         "a query ran too long and was stopped"},
        // Each read would otherwise make a 900 MB blob twice (length and value).
        {"CREATE TABLE metadata(name TEXT, value TEXT);"
         "CREATE VIEW tiles AS SELECT 1 AS zoom_level, 0 AS tile_column, 1 AS tile_row,"
         " randomblob(900000000) AS tile_data;",
         "string or blob too big"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each case starts with an empty pool and the normal time
        // limit comes back after it.
        PoolReset reset;
        tests::TempDir dir;
        const std::string path = dir.at("hostile.mbtiles");
        // The setup runs before the time limit is shortened and over its own connection. Creating
        // a view doesn't run its query.
        so::Db(path).exec(c.view);
        testing::set_query_time_limit(std::chrono::milliseconds(100));
        auto d = describe(path);
        ASSERT_FALSE(d) << c.why;
        EXPECT_EQ(d.error(), path + ": not a readable MBTiles file (" + c.why + ")");
        // The address is TMS row 1 at zoom 1, the one that the second and third views name in
        // their constant columns.
        auto t = read_tile(path, 1, 0, 0);
        ASSERT_FALSE(t) << c.why;
        EXPECT_EQ(t.error(), path + ": " + c.why);
    }
}

TEST(MbtilesRead, PoolsConnectionsPerPath) {
    PoolReset reset;
    tests::TempDir dir;
    std::vector<std::string> paths;
    // Seventeen files are one more than the sixteen paths the pool holds. Each tile contains its
    // file's number, so a connection to the wrong file would show in the bytes.
    for (int i = 0; i < 17; ++i) {
        paths.push_back(dir.at("p" + std::to_string(i) + ".mbtiles"));
        mf::plain_archive(paths.back(), {{0, 0, 0, {static_cast<std::uint8_t>(i)}}}, {});
    }
    // Paths compare as paths: "a//b" is "a/b".
    const std::string doubled = (dir.dir / "").string() + "/p0.mbtiles";
    ASSERT_TRUE(read_tile(doubled, 0, 0, 0));
    // The read went through the doubled spelling, yet its connection is counted under the plain
    // one.
    EXPECT_EQ(testing::idle_connections(paths[0]), 1u);
    ASSERT_TRUE(read_tile(paths[0], 0, 0, 0));
    // Still one: the second read took the idle connection and gave it back, where a new one would
    // have made two.
    EXPECT_EQ(testing::idle_connections(paths[0]), 1u);

    // Six reads of one path at once (nested through the hook): four stay idle.
    int depth = 0;
    // The hook runs while a read holds its connection, so each nested read needs another one. The
    // outer read makes depth 1 and the sixth stops nesting, which leaves six connections out at
    // once. As the calls unwind four are kept and two are closed.
    testing::set_taken_hook([&] {
        if (++depth < 6) {
            EXPECT_TRUE(read_tile(paths[1], 0, 0, 0));
        }
    });
    ASSERT_TRUE(read_tile(paths[1], 0, 0, 0));
    // The hook must go before the next reads, which would otherwise raise depth further and start
    // nested reads of their own.
    testing::set_taken_hook({});
    EXPECT_EQ(depth, 6);
    EXPECT_EQ(testing::idle_connections(paths[1]), 4u);

    // A 17th path empties the pool of every other path.
    for (int i = 2; i < 16; ++i) ASSERT_TRUE(read_tile(paths[i], 0, 0, 0));
    // Paths 0 to 15 make sixteen, so this one still fits.
    EXPECT_EQ(testing::idle_connections(paths[15]), 1u);
    auto last = read_tile(paths[16], 0, 0, 0);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, std::optional<Bytes>(Bytes{16}));
    EXPECT_EQ(testing::idle_connections(paths[16]), 1u);
    // The oldest and the newest of the earlier paths are both gone, which a pool that dropped only
    // its least recently used path would not show.
    EXPECT_EQ(testing::idle_connections(paths[0]), 0u);
    EXPECT_EQ(testing::idle_connections(paths[15]), 0u);
}

TEST(MbtilesRead, ClosesConnectionsThatComeBackAfterCloseAll) {
    PoolReset reset;
    tests::TempDir dir;
    const std::string path = dir.at("reload.mbtiles");
    mf::plain_archive(path, {{0, 0, 0, {4, 2}}}, {});
    ASSERT_TRUE(read_tile(path, 0, 0, 0));
    EXPECT_EQ(testing::idle_connections(path), 1u);
    close_all();
    EXPECT_EQ(testing::idle_connections(path), 0u);

    // A read running while the pool is closed completes; its connection is
    // then closed instead of pooled.
    testing::set_taken_hook([] { close_all(); });
    // The hook closes the pool after this read has taken its connection, so close_all can't find
    // that connection among the idle ones. The read must still finish with the right bytes.
    auto during = read_tile(path, 0, 0, 0);
    testing::set_taken_hook({});
    ASSERT_TRUE(during) << during.error();
    EXPECT_EQ(*during, std::optional<Bytes>(Bytes{4, 2}));
    // Zero means the pool knew on return that the connection was taken before the close. Keeping
    // it would leave an old connection open after a reload.
    EXPECT_EQ(testing::idle_connections(path), 0u);

    // The file changed on disk: a fresh connection sees the new bytes.
    {
        so::Db db(path);
        db.exec("UPDATE tiles SET tile_data = x'0707';");
    }
    close_all();
    EXPECT_EQ(read_tile(path, 0, 0, 0).value(), std::optional<Bytes>(Bytes{7, 7}));
    // Closing is not final: a connection opened after it is pooled as usual.
    EXPECT_EQ(testing::idle_connections(path), 1u);
}

TEST(MbtilesRead, ServesManyThreadsAtOnce) {
    PoolReset reset;
    tests::TempDir dir;
    const std::string path = dir.at("threads.mbtiles");
    std::vector<mf::StoredTile> tiles;
    for (int x = 0; x < 16; ++x) {
        // The lengths run from 100 to 355 bytes and no two tiles share one, so a tile handed to
        // the wrong thread can't pass as the right one.
        for (int y = 0; y < 16; ++y)
            tiles.push_back({4, x, y, so::pattern(100 + x * 16 + y, x * 16 + y)});
    }
    mf::plain_archive(path, tiles, {});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied because the loop variable changes while threads start. The
        // other captures are references, valid because the threads are joined before those locals
        // end.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (const auto& tile : tiles) {
                    auto r = read_tile(path, 4, static_cast<std::uint32_t>(tile.column),
                                       xyz_row(4, tile.row));
                    // The workers only count failures, and the test thread judges the total after
                    // the join. The order of the checks matters: the bytes may be read only when
                    // there is a result and it holds a tile.
                    if (!r || !r->has_value() || **r != tile.bytes) ++wrong;
                }
                // One thread empties the pool between its rounds while the others may be in the
                // middle of a read, so connections come back to a pool that has been closed since.
                if (t == 0 && round == 1) close_all();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // How many connections stay idle depends on timing, so only the limit of four per path is
    // checked.
    EXPECT_LE(testing::idle_connections(path), 4u);
}

}  // namespace
}  // namespace orvella::data::mbtiles
