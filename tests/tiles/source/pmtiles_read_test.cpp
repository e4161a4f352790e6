// PMTiles archives read through the tile fetchers: local files by
// "local-file:" ranges and web archives from a loopback server, with the
// header map, the leaf directory cache and their bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <nlohmann/json.hpp>

#include "temp_dir.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/fetch/pool.hpp"
#include "tiles/source/pmtiles.hpp"
#include "tiles/source/pmtiles_writer.hpp"

namespace orvella::tiles::pmtiles {
namespace pmtiles_read_cases {

namespace fx = pmtiles_fixture;
using Bytes = std::vector<std::uint8_t>;

// "bytes:<text>" or "error:<message>" of a reply, for readable comparisons.
std::string shown(const fetch::FetchReply& r) {
    if (auto* b = std::get_if<Bytes>(&r)) return "bytes:" + std::string(b->begin(), b->end());
    return "error:" + std::get<std::string>(r);
}

// Asks for a tile and waits for its one answer.
std::future<fetch::FetchReply> ask(std::string address) {
    auto promise = std::make_shared<std::promise<fetch::FetchReply>>();
    auto future = promise->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    fetch_tile(std::move(address), [promise, calls](fetch::FetchReply r) {
        // A second call would throw here and show up as a broken promise.
        if (calls->fetch_add(1) == 0)
            promise->set_value(std::move(r));
        else
            ADD_FAILURE() << "a reply called twice";
    });
    return future;
}
std::string wait(std::future<fetch::FetchReply> f) {
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "<no answer>";
    return shown(f.get());
}
std::string tile(const std::string& archive, int z, int x, int y) {
    return wait(ask("pmtiles:" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                    std::to_string(y) + "@" + archive));
}
std::string text_of(const Bytes& b) {
    return "bytes:" + std::string(b.begin(), b.end());
}

class PmtilesRead : public ::testing::Test {
  protected:
    void SetUp() override { testing::reset(); }
    void TearDown() override { testing::reset(); }
    tests::TempDir temp;
};

TEST_F(PmtilesRead, EveryTileOfEveryCompressionWithLeaves) {
    const fx::Tiles tiles = fx::pyramid(0, 4);
    struct Case {
        fx::Compress internal, tiles;
        std::size_t leaf_entries, levels;
    };
    const std::vector<Case> cases = {
        {fx::Compress::None, fx::Compress::None, 0, 1},
        {fx::Compress::Gzip, fx::Compress::Gzip, 16, 1},
        {fx::Compress::Brotli, fx::Compress::Brotli, 7, 2},
        {fx::Compress::Zstd, fx::Compress::Zstd, 5, 3},
        {fx::Compress::Gzip, fx::Compress::Zstd, 3, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        fx::Options o = fx::layout(c.internal, c.tiles, c.leaf_entries, c.levels);
        const std::string path = temp.at("world" + std::to_string(n++) + ".pmtiles");
        fx::write(path, tiles, o);
        for (const auto& [key, bytes] : tiles)
            ASSERT_EQ(tile(path, key.z, key.x, key.y), text_of(bytes))
                << path << " " << int(key.z) << "/" << key.x << "/" << key.y;
        // Outside the zoom range or the grid: no tile, no error.
        EXPECT_EQ(tile(path, 5, 0, 0), "bytes:");
        EXPECT_EQ(tile(path, 2, 4, 0), "bytes:");
        EXPECT_EQ(tile(path, 2, 0, 4), "bytes:");
        if (c.leaf_entries > 0) EXPECT_GT(leaf_count(), 0u);
    }
}

TEST_F(PmtilesRead, TileAddresses) {
    fx::Tiles tiles = fx::pyramid(0, 3);
    const std::string path = temp.at("a.pmtiles");
    fx::write(path, tiles);
    // Pieces after the third are ignored; a "+" may lead a number.
    EXPECT_EQ(wait(ask("pmtiles:3/1/2/9@" + path)), "bytes:tile 3/1/2");
    EXPECT_EQ(wait(ask("pmtiles:+3/+1/+2@" + path)), "bytes:tile 3/1/2");
    for (const std::string address :
         {"pmtiles:31/0/0@" + path, std::string("pmtiles:3/1/2@"), "pmtiles:3/1@" + path,
          "pmtiles:3/1/2" + path, "pmtiles:3/-1/2@" + path, "pmtiles:3//2@" + path,
          "pmtiles:256/0/0@" + path, "pmtiles:3/1/4294967296@" + path, "pmtiles:a/1/2@" + path,
          "mbtiles:3/1/2@" + path})
        EXPECT_EQ(wait(ask(address)), "error:" + address + ": not a PMTiles tile address");
}

TEST_F(PmtilesRead, RunsSparseTilesAndEmptyTiles) {
    fx::Tiles tiles;
    for (std::uint32_t x = 0; x < 2; ++x)
        for (std::uint32_t y = 0; y < 2; ++y) tiles[{1, x, y}] = fx::bytes_of("sea");
    tiles[{2, 3, 3}] = fx::bytes_of("island");
    tiles[{2, 0, 0}] = {};  // an entry of length 0
    // An empty Brotli stream is not valid Brotli: the entry of no bytes must
    // be answered before any decompression.
    for (const fx::Compress c : {fx::Compress::None, fx::Compress::Brotli}) {
        fx::Options o;
        o.min_zoom = 0;
        o.tile_compression = c;
        const std::string path = temp.at("runs" + std::to_string(static_cast<int>(c)) + ".pmtiles");
        const Bytes archive = fx::write(path, tiles, o);
        auto header = parse_header(archive);
        ASSERT_TRUE(header);
        // The four zoom-1 tiles are one entry of run length 4 (ids 1 to 4).
        ASSERT_GE(header->root->size(), 2u);
        EXPECT_EQ((*header->root)[0].tile_id, 1u);
        EXPECT_EQ((*header->root)[0].run_length, 4u);
        EXPECT_EQ((*header->root)[1], (Entry{5, (*header->root)[0].length, 0, 1}));
        for (auto [x, y] : {std::pair{0, 0}, {0, 1}, {1, 1}, {1, 0}})
            EXPECT_EQ(tile(path, 1, x, y), "bytes:sea");
        EXPECT_EQ(tile(path, 2, 3, 3), "bytes:island");
        EXPECT_EQ(tile(path, 2, 0, 0), "bytes:");  // id 5, just past the run, is the empty tile
        EXPECT_EQ(tile(path, 2, 1, 1), "bytes:");  // no entry at all
        EXPECT_EQ(tile(path, 0, 0, 0), "bytes:");  // below the first entry
    }
}

TEST_F(PmtilesRead, LeafDepthLimit) {
    const fx::Tiles tiles = fx::pyramid(0, 2);
    fx::Options o;
    o.leaf_entries = 1;
    o.leaf_levels = 4;
    const std::string four = temp.at("four.pmtiles");
    fx::write(four, tiles, o);
    EXPECT_EQ(tile(four, 2, 3, 1), "bytes:tile 2/3/1");
    o.leaf_levels = 5;
    const std::string five = temp.at("five.pmtiles");
    fx::write(five, tiles, o);
    EXPECT_EQ(tile(five, 2, 3, 1), "error:PMTiles directories nested too deep");
}

TEST_F(PmtilesRead, EntriesOutsideTheArchive) {
    fx::Tiles tiles;
    tiles[{0, 0, 0}] = Bytes(17825792, 7);  // 17 MiB
    tiles[{1, 0, 0}] = fx::bytes_of("ok");
    fx::Options o;
    o.internal_compression = fx::Compress::None;
    const std::string path = temp.at("big.pmtiles");
    Bytes archive = fx::write(path, tiles, o);
    EXPECT_EQ(tile(path, 0, 0, 0), "error:17825792 bytes is too large to read from an archive");
    EXPECT_EQ(tile(path, 1, 0, 0), "bytes:ok");

    // A tile data section shorter than its entries, a leaf section shorter
    // than its leaf entries.
    const std::string shortened = temp.at("short.pmtiles");
    fx::Tiles small = fx::pyramid(0, 2);
    o.leaf_entries = 4;
    Bytes b = fx::build(small, o);
    auto h = parse_header(b);
    ASSERT_TRUE(h);
    fx::put_u64(b, 64, 5);  // tile data length
    fx::save(shortened, b);
    EXPECT_EQ(tile(shortened, 2, 3, 3), "error:a tile outside the archive");
    fx::put_u64(b, 48, 0);  // leaf directories length
    const std::string no_leaves = temp.at("noleaves.pmtiles");
    fx::save(no_leaves, b);
    EXPECT_EQ(tile(no_leaves, 2, 3, 3), "error:a leaf directory outside the archive");

    // An archive cut inside its tile data: the short read is no tile.
    Bytes cut = fx::build(small, fx::Options{});
    cut.resize(cut.size() - 3);
    const std::string cut_path = temp.at("cut.pmtiles");
    fx::save(cut_path, cut);
    // The tile with the highest id is stored last.
    fx::Key highest;
    for (const auto& [key, bytes] : small)
        if (fx::tile_id(key.z, key.x, key.y) > fx::tile_id(highest.z, highest.x, highest.y))
            highest = key;
    const std::string last = tile(cut_path, highest.z, highest.x, highest.y);
    EXPECT_TRUE(last.starts_with("error:")) << last;
}

TEST_F(PmtilesRead, HeadersMetadataAndFailureMemory) {
    fx::Options o;
    o.metadata =
        R"({"attribution":"<a>Example</a>","vector_layers":[{"id":"land"},{"id":"water"}]})";
    o.min_lon = -10;
    o.max_lat = 60.5;
    const std::string path = temp.at("meta.pmtiles");
    fx::write(path, fx::pyramid(0, 1), o);
    auto header = wait_for_header(path, std::chrono::seconds(60));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(attribution((*header)->metadata), "<a>Example</a>");
    EXPECT_EQ(vector_layer_ids((*header)->metadata), (std::vector<std::string>{"land", "water"}));
    EXPECT_EQ((*header)->min_lon, -10);
    EXPECT_EQ((*header)->max_lat, 60.5);
    ASSERT_TRUE(std::holds_alternative<SharedHeader>(header_state(path)));
    EXPECT_EQ(std::get<SharedHeader>(header_state(path)), *header);

    // Metadata that is not JSON leaves a valid header without metadata.
    o.metadata = "{not json";
    const std::string broken = temp.at("broken.pmtiles");
    fx::write(broken, fx::pyramid(0, 1), o);
    auto without = wait_for_header(broken, std::chrono::seconds(60));
    ASSERT_TRUE(without) << without.error();
    EXPECT_TRUE((*without)->metadata.is_null());
    EXPECT_EQ(attribution((*without)->metadata), "");
    EXPECT_TRUE(vector_layer_ids((*without)->metadata).empty());

    // A failure is answered from the map for 60 s, then read again.
    auto t = std::make_shared<std::atomic<std::int64_t>>(0);
    const auto start = std::chrono::steady_clock::now();
    testing::set_clock([t, start] { return start + std::chrono::seconds(t->load()); });
    const std::string later = temp.at("later.pmtiles");
    auto missing = wait_for_header(later, std::chrono::seconds(60));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("later.pmtiles"), std::string::npos) << missing.error();
    fx::write(later, fx::pyramid(0, 1), o);
    t->store(59);
    auto again = wait_for_header(later, std::chrono::seconds(60));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), missing.error());
    ASSERT_TRUE(std::holds_alternative<Failed>(header_state(later)));
    EXPECT_EQ(std::get<Failed>(header_state(later)).message, missing.error());
    EXPECT_EQ(tile(later, 0, 0, 0), "error:" + missing.error());
    t->store(60);
    EXPECT_EQ(tile(later, 0, 0, 0), "bytes:tile 0/0/0");

    // Local paths are checked before anything is read.
    EXPECT_EQ(tile("maps/a.pmtiles", 0, 0, 0),
              "error:'maps/a.pmtiles': a PMTiles file is given by its full path on this computer");
    EXPECT_EQ(tile(temp.at("a.mbtiles"), 0, 0, 0),
              "error:'" + temp.at("a.mbtiles") + "' isn't a .pmtiles file");
    const std::string not_pm = temp.at("text.pmtiles");
    fx::save(not_pm, fx::bytes_of("hello, this is not an archive"));
    auto not_archive = wait_for_header(not_pm, std::chrono::seconds(60));
    ASSERT_FALSE(not_archive);
    EXPECT_EQ(not_archive.error(), not_pm + ": not a PMTiles archive");
}

TEST_F(PmtilesRead, LeafCacheBoundedByCountAndBytes) {
    // 341 tiles, one leaf each.
    const fx::Tiles tiles = fx::pyramid(0, 4);
    fx::Options o;
    o.leaf_entries = 1;
    const std::string path = temp.at("leaves.pmtiles");
    fx::write(path, tiles, o);
    std::vector<fx::Key> keys;
    for (const auto& [key, bytes] : tiles) keys.push_back(key);
    for (std::size_t i = 0; i < kMaxLeafEntries; ++i)
        ASSERT_EQ(tile(path, keys[i].z, keys[i].x, keys[i].y), text_of(tiles.at(keys[i])));
    EXPECT_EQ(leaf_count(), kMaxLeafEntries);
    EXPECT_EQ(leaf_bytes(), kMaxLeafEntries * sizeof(Entry));
    // One more leaf evicts exactly one.
    const fx::Key next = keys[kMaxLeafEntries];
    EXPECT_EQ(tile(path, next.z, next.x, next.y), text_of(tiles.at(next)));
    EXPECT_EQ(leaf_count(), kMaxLeafEntries);

    // A byte bound of five entries keeps at most five one-entry leaves,
    // and every tile still reads.
    testing::reset();
    testing::set_leaf_byte_limit(5 * sizeof(Entry));
    for (const auto& [key, bytes] : tiles) {
        ASSERT_EQ(tile(path, key.z, key.x, key.y), text_of(bytes));
        ASSERT_LE(leaf_bytes(), 5 * sizeof(Entry));
        ASSERT_LE(leaf_count(), 5u);
    }
    // Leaves of 64 entries: each alone is within a bound of 100 entries, two
    // are not.
    testing::reset();
    testing::set_leaf_byte_limit(100 * sizeof(Entry));
    o.leaf_entries = 64;
    const std::string wide = temp.at("wide.pmtiles");
    fx::write(wide, tiles, o);
    for (const auto& [key, bytes] : tiles) {
        ASSERT_EQ(tile(wide, key.z, key.x, key.y), text_of(bytes));
        ASSERT_LE(leaf_bytes(), 100 * sizeof(Entry));
    }
    // Of the six leaves (five of 64 entries, one of 21) at most two fit.
    EXPECT_LE(leaf_count(), 2u);
    EXPECT_GE(leaf_count(), 1u);
}

TEST_F(PmtilesRead, ForgetClearAndTheHeaderBound) {
    const fx::Tiles tiles = fx::pyramid(0, 3);
    fx::Options o;
    o.leaf_entries = 4;
    const std::string a = temp.at("a.pmtiles"), b = temp.at("b.pmtiles");
    fx::write(a, tiles, o);
    fx::write(b, tiles, o);
    EXPECT_EQ(tile(a, 3, 5, 5), "bytes:tile 3/5/5");
    EXPECT_EQ(tile(b, 3, 5, 5), "bytes:tile 3/5/5");
    EXPECT_EQ(testing::header_count(), 2u);
    const std::size_t both = leaf_count();
    ASSERT_GE(both, 2u);
    forget(a);
    EXPECT_EQ(testing::header_count(), 1u);
    EXPECT_EQ(leaf_count(), both / 2);
    EXPECT_TRUE(std::holds_alternative<SharedHeader>(header_state(b)));
    // A forgotten archive is read again, changed contents and all.
    fx::Tiles changed = tiles;
    changed[{3, 5, 5}] = fx::bytes_of("new");
    fx::write(a, changed, o);
    EXPECT_EQ(tile(a, 3, 5, 5), "bytes:new");
    clear_caches();
    EXPECT_EQ(testing::header_count(), 0u);
    EXPECT_EQ(leaf_count(), 0u);
    EXPECT_EQ(leaf_bytes(), 0u);

    // At most 256 settled archives are kept.
    for (int i = 0; i < 300; ++i) {
        auto r = wait_for_header(temp.at("missing" + std::to_string(i) + ".pmtiles"),
                                 std::chrono::seconds(60));
        ASSERT_FALSE(r);
    }
    EXPECT_EQ(testing::header_count(), kMaxSettledHeaders);
}

TEST_F(PmtilesRead, HeaderMapBoundedByBytes) {
    // Each archive's root and metadata are accounted; past the byte bound
    // the oldest settled headers go, the one just settled never.
    const fx::Tiles tiles = fx::pyramid(0, 2);
    fx::Options o;
    o.metadata = R"({"attribution":")" + std::string(1000, 'a') + R"("})";
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(temp.at("m" + std::to_string(i) + ".pmtiles"));
        fx::write(paths.back(), tiles, o);
    }
    auto first = wait_for_header(paths[0], std::chrono::seconds(60));
    ASSERT_TRUE(first) << first.error();
    const std::uint64_t one = testing::header_bytes();
    EXPECT_EQ(one, (*first)->root->size() * sizeof(Entry) + o.metadata.size());
    testing::set_header_byte_limit(3 * one);
    for (const std::string& p : paths) ASSERT_TRUE(wait_for_header(p, std::chrono::seconds(60)));
    EXPECT_EQ(testing::header_count(), 3u);
    EXPECT_EQ(testing::header_bytes(), 3 * one);
    EXPECT_TRUE(std::holds_alternative<SharedHeader>(header_state(paths[5])));
    // A bound below one header keeps the one just settled alone.
    testing::set_header_byte_limit(1);
    const std::string last = temp.at("m6.pmtiles");
    fx::write(last, tiles, o);
    ASSERT_TRUE(wait_for_header(last, std::chrono::seconds(60)));
    EXPECT_EQ(testing::header_count(), 1u);
    EXPECT_EQ(testing::header_bytes(), one);
    forget(last);
    EXPECT_EQ(testing::header_count(), 0u);
    EXPECT_EQ(testing::header_bytes(), 0u);
}

// ---- Archives on a web server ----

class PmtilesWeb : public PmtilesRead {
  protected:
    tests::NoProxies no_proxy;
    tests::LoopbackServer server;
};

std::size_t ranged_requests(const tests::LoopbackServer& server, const std::string& path,
                            const std::string& range) {
    std::size_t n = 0;
    for (const auto& r : server.log())
        if (r.path == path && r.range == range) ++n;
    return n;
}

TEST_F(PmtilesWeb, OneReadPerHeaderAndLeafHoweverManyAsk) {
    const fx::Tiles tiles = fx::pyramid(0, 4);
    fx::Options o;
    o.leaf_entries = 32;
    o.metadata = R"({"attribution":"web"})";
    o.internal_compression = fx::Compress::Zstd;
    o.tile_compression = fx::Compress::Gzip;
    const Bytes archive = fx::build(tiles, o);
    server.serve_bytes("/w.pmtiles", std::string(archive.begin(), archive.end()));
    // Capital letters in the scheme: still a web archive.
    const std::string url = "HTTP" + server.url("/w.pmtiles").substr(4);
    std::vector<std::pair<fx::Key, std::future<fetch::FetchReply>>> asked;
    for (const auto& [key, bytes] : tiles)
        asked.emplace_back(
            key, ask("pmtiles:" + std::to_string(key.z) + "/" + std::to_string(key.x) + "/" +
                     std::to_string(key.y) + "@" + url));
    for (auto& [key, f] : asked) EXPECT_EQ(wait(std::move(f)), text_of(tiles.at(key)));
    EXPECT_EQ(ranged_requests(server, "/w.pmtiles", "bytes=0-16383"), 1u);
    auto header = wait_for_header(url, std::chrono::seconds(60));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(attribution((*header)->metadata), "web");
    // One read per leaf, one per tile, the header and the metadata.
    const std::size_t leaves = (tiles.size() + 31) / 32;
    EXPECT_EQ(server.count("/w.pmtiles"), 2 + leaves + tiles.size());
    EXPECT_EQ(leaf_count(), leaves);
}

TEST_F(PmtilesWeb, WaitingHeadersAndEmptyTilesWithoutReads) {
    fx::Tiles tiles;
    tiles[{0, 0, 0}] = {};
    tiles[{1, 1, 1}] = fx::bytes_of("x");
    const Bytes archive = fx::build(tiles, fx::Options{});
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    server.get("/slow.pmtiles", [&, body = std::string(archive.begin(), archive.end())](
                                    const httplib::Request& q, httplib::Response& r) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
        tests::LoopbackServer::answer_range(q, r, body);
    });
    const std::string url = server.url("/slow.pmtiles");
    auto late = wait_for_header(url, std::chrono::milliseconds(20));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), url + ": no answer in 0.02 s");
    EXPECT_TRUE(std::holds_alternative<Pending>(header_state(url)));
    auto first = ask("pmtiles:0/0/0@" + url);
    // A header being read stays through clears; its read still settles it.
    clear_caches();
    forget(url);
    EXPECT_EQ(testing::header_count(), 1u);
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    EXPECT_EQ(wait(std::move(first)), "bytes:");
    EXPECT_EQ(tile(url, 1, 1, 1), "bytes:x");
    // The header, the metadata and the one tile of bytes: nothing for the
    // empty tile.
    EXPECT_EQ(server.count("/slow.pmtiles"), 3u);
}

TEST_F(PmtilesWeb, RemoteFailuresAndLoadingLeavesNeverEvicted) {
    server.serve_text("/gone.pmtiles", "", 404);
    const std::string gone = server.url("/gone.pmtiles");
    EXPECT_EQ(tile(gone, 0, 0, 0), "error:http status: 404");
    EXPECT_EQ(tile(gone, 0, 0, 0), "error:http status: 404");
    EXPECT_EQ(server.count("/gone.pmtiles"), 1u);  // remembered, not asked again
    // S3 addresses are never read as local files.
    for (const std::string s3 : {"s3://bucket/a.pmtiles", "orvella-s3:nobody/bucket/a.pmtiles"}) {
        const std::string r = tile(s3, 0, 0, 0);
        EXPECT_TRUE(r.starts_with("error:")) << r;
        EXPECT_EQ(r.find("full path"), std::string::npos) << r;
    }

    // Leaves whose reads are under way are never evicted: the cache goes
    // past 256 entries while they load.
    const fx::Tiles tiles = fx::pyramid(0, 4);
    fx::Options o;
    o.leaf_entries = 1;
    const Bytes archive = fx::build(tiles, o);
    auto header = parse_header(archive);
    ASSERT_TRUE(header);
    const std::uint64_t leaves_end =
        header->leaf_directories_offset + header->leaf_directories_length;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    server.get("/held.pmtiles", [&, body = std::string(archive.begin(), archive.end())](
                                    const httplib::Request& q, httplib::Response& r) {
        const std::string range = q.get_header_value("Range");
        const auto first = std::stoull(range.substr(6, range.find('-') - 6));
        if (first >= header->leaf_directories_offset && first < leaves_end) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return open; });
        }
        tests::LoopbackServer::answer_range(q, r, body);
    });
    const std::string url = server.url("/held.pmtiles");
    ASSERT_TRUE(wait_for_header(url, std::chrono::seconds(60)));
    std::vector<std::pair<fx::Key, std::future<fetch::FetchReply>>> asked;
    std::size_t n = 0;
    for (const auto& [key, bytes] : tiles) {
        if (n++ == 300) break;
        asked.emplace_back(
            key, ask("pmtiles:" + std::to_string(key.z) + "/" + std::to_string(key.x) + "/" +
                     std::to_string(key.y) + "@" + url));
    }
    EXPECT_EQ(leaf_count(), 300u);
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    for (auto& [key, f] : asked) EXPECT_EQ(wait(std::move(f)), text_of(tiles.at(key)));
    EXPECT_EQ(leaf_count(), 300u);  // settled entries stay until a new one comes
    const fx::Key last = std::prev(tiles.end())->first;
    EXPECT_EQ(tile(url, last.z, last.x, last.y), text_of(tiles.at(last)));
    EXPECT_EQ(leaf_count(), 300u);  // one in, one out
}

// The count drops a moment after the last answer is handed over.
bool cache_goes_idle() {
    for (int i = 0; i < 2000; ++i) {
        if (cache::pending() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(PmtilesWeb, RangeReadsCountAsFetchesInFlight) {
    // The server holds the header read until the test lets it go: while it
    // waits the read is among the cache's fetches in flight, and the count
    // comes back down once every read of the chain has been answered.
    const Bytes archive = fx::build(fx::pyramid(0, 1), fx::Options{});
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    server.get("/late.pmtiles", [&, body = std::string(archive.begin(), archive.end())](
                                    const httplib::Request& q, httplib::Response& r) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
        tests::LoopbackServer::answer_range(q, r, body);
    });
    ASSERT_EQ(cache::pending(), 0u);
    const std::string url = server.url("/late.pmtiles");
    auto asked = ask("pmtiles:1/1/0@" + url);
    EXPECT_GE(cache::pending(), 1u);
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_GE(cache::pending(), 1u);
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    EXPECT_EQ(wait(std::move(asked)), "bytes:tile 1/1/0");
    EXPECT_TRUE(cache_goes_idle()) << cache::pending();
    // A local archive's reads are counted the same way.
    const std::string path = temp.at("counted.pmtiles");
    fx::write(path, fx::pyramid(0, 1), fx::Options{});
    EXPECT_EQ(tile(path, 1, 0, 1), "bytes:tile 1/0/1");
    EXPECT_TRUE(cache_goes_idle()) << cache::pending();
}

TEST_F(PmtilesWeb, DroppedHeaderReadIsReadAgain) {
    // Sixteen reads held by the server fill the host's slots, so the header
    // read waits in the fetchers' queue; 512 more jobs push it out.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    server.get("/held", [&](const httplib::Request&, httplib::Response& r) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
        r.set_content("x", "text/plain");
    });
    const Bytes archive = fx::build(fx::pyramid(0, 1), fx::Options{});
    server.serve_bytes("/d.pmtiles", std::string(archive.begin(), archive.end()));
    const std::string url = server.url("/d.pmtiles");
    auto answered = std::make_shared<std::atomic<int>>(0);
    const auto hold = [&] {
        fetch::enqueue(server.url("/held"),
                       [answered](fetch::FetchReply) { answered->fetch_add(1); });
    };
    for (int i = 0; i < 16; ++i) hold();
    while (fetch::queued_count() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto first = std::make_shared<std::promise<std::string>>();
    with_header(
        url, [first](base::Result<SharedHeader> h) { first->set_value(h ? "header" : h.error()); });
    EXPECT_EQ(fetch::queued_count(), 1u);
    EXPECT_TRUE(std::holds_alternative<Pending>(header_state(url)));
    for (int i = 0; i < 512; ++i) hold();
    // The waiter hears of the drop, and nothing of it is remembered.
    auto heard = first->get_future();
    ASSERT_EQ(heard.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(heard.get(), "dropped: the view moved on");
    EXPECT_EQ(testing::header_count(), 0u);
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    EXPECT_EQ(tile(url, 1, 1, 0), "bytes:tile 1/1/0");
    while (answered->load() != 16 + 512) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace pmtiles_read_cases
}  // namespace orvella::tiles::pmtiles
