// Resolution over real fetches: style documents from a loopback server, a
// cloud-optimised GeoTIFF read in place and a local PMTiles archive.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/json_answer.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/source/cog.hpp"
#include "tiles/source/pmtiles.hpp"
#include "tiles/source/pmtiles_writer.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::tiles {
namespace tile_source_network_test_h4 {

using namespace std::chrono_literals;

// Waits for the fetch cache's outstanding fetches to settle (they always do:
// a hung fetch is reported as a failure, not waited for forever).
bool settled() {
    // Polls 4000 times with 5 ms sleeps, so it gives up after at least 20 seconds. The false it
    // then returns stops the calling test through ASSERT_TRUE.
    for (int i = 0; i < 4000; ++i) {
        if (cache::pending() == 0) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Puts back process-wide state that would otherwise leak into the next test. Doing it in the
// destructor covers a failed ASSERT too, since that returns early from the test body. Each test
// declares it first, so it is destroyed last, after the server and the temporary directory.
struct Seams {
    ~Seams() {
        fetch::testing::set_resolve_overrides({});
        fetch::testing::set_loopback_public(false);
        cache::testing::reset();
        tile_source::clear_cache();
    }
};

TEST(TileSourceOverTheWeb, StyleDocumentAndTileJsonFromAServer) {
    Seams seams;
    tests::NoProxies no_proxies;
    // Both caches must start empty: a result kept from an earlier test could make the first
    // resolve return something other than Pending.
    cache::testing::reset();
    tile_source::clear_cache();
    tests::LoopbackServer server;
    // Entries have the form host:port:address. The port is known only once the server exists, so
    // this has to follow its construction.
    fetch::testing::set_resolve_overrides(
        {"tiles.test:" + std::to_string(server.port()) + ":127.0.0.1"});
    fetch::testing::set_loopback_public(true);
    // The source's url is relative, so it must resolve against the style's own address, giving
    // /s/tilejson.json.
    server.serve_text("/s/style.json", R"({"version": 8, "sources": {
        "v": {"type": "vector", "url": "tilejson.json"}},
        "layers": [{"id": "l", "type": "line", "source": "v", "source-layer": "roads"}]})");
    // The tile template is relative as well, here to the tile description, and the attribution
    // holds an HTML entity that should come out decoded.
    server.serve_text("/s/tilejson.json", R"({"tiles": ["t/{z}/{x}/{y}.pbf"], "maxzoom": 12,
        "attribution": "&copy; Tiles"})");

    TileSourceSpec layer;
    layer.kind = SourceKind::Style;
    layer.url = server.url_as("tiles.test", "/s/style.json");
    // The style document, then the tile description: Pending until each arrives.
    EXPECT_TRUE(std::holds_alternative<SourcePending>(resolve_tile_source(layer)));
    ASSERT_TRUE(settled());
    // This call finds the style document in the cache, learns of the tile description from it and
    // starts that second fetch, hence Pending once more.
    EXPECT_TRUE(std::holds_alternative<SourcePending>(resolve_tile_source(layer)));
    ASSERT_TRUE(settled());
    const auto r = resolve_tile_source(layer);
    ASSERT_TRUE(std::holds_alternative<SharedSource>(r))
        << (std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "pending");
    const auto& source = std::get<SharedSource>(r);
    ASSERT_EQ(source->style.sources.size(), 1u);
    const auto& v = source->style.sources[0].second;
    // The base address is joined on while the {z}/{x}/{y} placeholders stay unescaped.
    EXPECT_EQ(v.tiles,
              std::vector<std::string>{server.url_as("tiles.test", "/s/t/{z}/{x}/{y}.pbf")});
    EXPECT_EQ(v.max_zoom, 12);
    EXPECT_EQ(source->attributions, std::vector<std::string>{"\u00a9 Tiles"});
    // Three resolve calls led to one request per document, so the repeats were answered from the
    // cache.
    EXPECT_EQ(server.count("/s/style.json"), 1u);
    EXPECT_EQ(server.count("/s/tilejson.json"), 1u);

    // A document that is not JSON fails through the fetch cache's message.
    server.serve_text("/bad.json", "{\"layers\": [");
    TileSourceSpec bad = layer;
    bad.url = server.url_as("tiles.test", "/bad.json");
    EXPECT_TRUE(std::holds_alternative<SourcePending>(resolve_tile_source(bad)));
    ASSERT_TRUE(settled());
    const auto failed = resolve_tile_source(bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(failed));
    // Only the address prefix is compared; the text after it is left open.
    EXPECT_TRUE(std::get<std::string>(failed).starts_with(bad.url + ": "))
        << std::get<std::string>(failed);
}

TEST(TileSourceOverTheWeb, CloudOptimisedGeoTiff) {
    Seams seams;
    tests::NoProxies no_proxies;
    cache::testing::reset();
    cog::reset();
    tile_source::clear_cache();
    tests::TempDir dir;
    // One byte per pixel. Since 251 is not a multiple of the width 64, neighbouring rows differ:
    // row 4 starts at sample 256, which has the value 5.
    std::vector<std::uint8_t> samples(64 * 64);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i % 251);
    const std::string src = tests::write_envi(dir.dir, "g", 64, 64, 1, samples, 1);
    const std::string out = dir.at("g.tif");
    // The corners run from 10 east, 50 north to 11 east, 49 north, so a pixel covers 1/64 degree.
    // An empty string means success.
    ASSERT_EQ(tests::gdal_translate({"-of", "COG", "-a_srs", "EPSG:4326", "-a_ullr", "10", "50",
                                     "11", "49", src, out}),
              "");
    tests::LoopbackServer server;
    server.serve_bytes("/g.tif", tests::TempDir::read(out));

    TileSourceSpec layer;
    layer.kind = SourceKind::Cog;
    // The fragment stays part of the layer's address and is expected again in the tile template,
    // though the server knows only /g.tif.
    layer.url = server.url("/g.tif") + "#bands=1";
    EXPECT_TRUE(std::holds_alternative<SourcePending>(resolve_tile_source(layer)));
    // A Pending answer must not be stored, or later calls could keep returning it.
    EXPECT_EQ(tile_source::cache_size(), 0u);
    // Opening the same address directly gives the zoom range that the resolved source is compared
    // with below.
    const auto file = cog::open_remote(layer.url);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(settled());
    const auto r = resolve_tile_source(layer);
    ASSERT_TRUE(std::holds_alternative<SharedSource>(r))
        << (std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "pending");
    const auto& source = std::get<SharedSource>(r);
    ASSERT_EQ(source->style.sources.size(), 1u);
    const auto& raster = source->style.sources[0].second;
    EXPECT_EQ(raster.kind, StyleSourceKind::Raster);
    EXPECT_EQ(raster.tiles, std::vector<std::string>{"cog:{z}/{x}/{y}@" + layer.url});
    EXPECT_EQ(raster.min_zoom, (*file)->min_zoom);
    EXPECT_EQ(raster.max_zoom, (*file)->max_zoom);
    // Seams does not reset the COG state, so the test does it here.
    cog::reset();
}

TEST(TileSourceOverTheWeb, LocalPmtilesArchive) {
    Seams seams;
    cache::testing::reset();
    tile_source::clear_cache();
    tests::TempDir dir;
    ::pmtiles_fixture::Tiles tiles;
    tiles[{0, 0, 0}] = ::pmtiles_fixture::bytes_of("tile");
    ::pmtiles_fixture::Options options;
    options.metadata =
        R"({"attribution": "<i>Archive</i>", "vector_layers": [{"id": "water"}, {"id": "pois"}]})";
    options.min_zoom = 0;
    // The only tile is at zoom 0, so the writer would derive a maximum of 0. Setting 5 shows that
    // the source takes its range from the header.
    options.max_zoom = 5;
    const std::string path = dir.at("a.pmtiles");
    ::pmtiles_fixture::write(path, tiles, options);

    TileSourceSpec layer;
    layer.kind = SourceKind::PmTiles;
    layer.url = path;
    const auto first = resolve_tile_source(layer);
    // Either outcome is accepted on the first call: a finished source, or Pending while the header
    // is read. An error string fails the test.
    if (!std::holds_alternative<SharedSource>(first)) {
        ASSERT_TRUE(std::holds_alternative<SourcePending>(first)) << std::get<std::string>(first);
        ASSERT_TRUE(pmtiles::wait_for_header(path, 60s).has_value());
    }
    const auto r = resolve_tile_source(layer);
    ASSERT_TRUE(std::holds_alternative<SharedSource>(r))
        << (std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "pending");
    const auto& source = std::get<SharedSource>(r);
    // Two ids, one of them known: a palette style of both.
    ASSERT_EQ(source->style.layers.size(), 6u);
    EXPECT_EQ(source->style.layers[0].source_layer, "water");
    ASSERT_EQ(source->style.sources.size(), 1u);
    EXPECT_EQ(source->style.sources[0].second.tiles,
              std::vector<std::string>{"pmtiles:{z}/{x}/{y}@" + path});
    EXPECT_EQ(source->style.sources[0].second.max_zoom, 5);
    EXPECT_EQ(source->attributions, std::vector<std::string>{"Archive"});

    // No file is written at this path. The refusal comes on the first call, without a Pending
    // step, and must carry the path check's own message.
    layer.url = dir.at("a.mbtiles.pmtiles.txt");
    const auto refused = resolve_tile_source(layer);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), pmtiles::check_local_path(layer.url).error());
}

}  // namespace tile_source_network_test_h4
}  // namespace orvella::tiles
