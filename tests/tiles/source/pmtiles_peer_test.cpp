// Our fixture writer's archives read by an independent reader, the npm
// `pmtiles` package under node: what it finds must be what was written and
// what our reader answers, tile for tile.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "temp_dir.hpp"
#include "tiles/source/pmtiles.hpp"
#include "tiles/source/pmtiles_writer.hpp"

namespace orvella::tiles::pmtiles {
namespace pmtiles_peer_cases {

namespace fx = pmtiles_fixture;
using Bytes = std::vector<std::uint8_t>;

// Only tested for existence, to decide whether to skip; the script isn't passed this path.
const char* kPackage = "/opt/orvella-node/node_modules/pmtiles/dist/cjs/index.cjs";

// The script is found beside this source through `__FILE__`, so the source tree must still be in
// place when the test runs.
std::string script_path() {
    return (std::filesystem::path(__FILE__).parent_path() / "pmtiles_peer.js").string();
}

// The command's standard output, and whether it exited with 0.
std::pair<std::string, bool> run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", false};
    std::array<char, 65536> buf;
    // Reads until end of file before `pclose`, which waits for the command to exit. Only standard
    // output is captured; error text goes wherever the test's own goes.
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    return {out, ::pclose(p) == 0};
}

// Two lowercase digits a byte, high half first, so 0x0a gives "0a" and no bytes give "". The
// script's tile strings must have the same form to compare equal.
std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Our reader's answer for one tile. A tile the archive lacks comes back as empty bytes; nullopt
// means an error or no answer within 60 s.
std::optional<Bytes> ours(const std::string& archive, const fx::Key& k) {
    // Shared with the callback, so a reply that comes after the timeout still has a live promise
    // to set.
    auto promise = std::make_shared<std::promise<fetch::FetchReply>>();
    auto future = promise->get_future();
    fetch_tile("pmtiles:" + std::to_string(k.z) + "/" + std::to_string(k.x) + "/" +
                   std::to_string(k.y) + "@" + archive,
               [promise](fetch::FetchReply r) { promise->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
    auto r = future.get();
    if (auto* b = std::get_if<Bytes>(&r)) return *b;
    ADD_FAILURE() << std::get<std::string>(r);
    return std::nullopt;
}

TEST(PmtilesPeer, NpmReaderAgreesWithWriterAndReader) {
    if (std::system("node --version >/dev/null 2>&1") != 0 || !std::filesystem::exists(kPackage))
        GTEST_SKIP() << "node or the npm pmtiles package is missing";
    const bool have_zstd = std::system("zstd --version >/dev/null 2>&1") == 0;
    testing::reset();
    tests::TempDir temp;
    fx::Tiles tiles = fx::pyramid(0, 4);
    // A run of equal tiles and an empty tile among them.
    for (std::uint32_t x = 0; x < 2; ++x)
        for (std::uint32_t y = 0; y < 2; ++y) tiles[{1, x, y}] = fx::bytes_of("shared");
    // Leaves 340 of the pyramid's 341 tiles. The missing position has no entry, and both readers
    // must report that without an error.
    tiles.erase({2, 1, 1});
    // `leaf_entries` is the number of entries per leaf directory, 0 for a root without leaves;
    // `levels` is how deep the leaves nest. The four equal zoom 1 tiles share one entry, so 340
    // tiles make 337 entries: at 64 a leaf, five full leaves and one of 17.
    struct Case {
        fx::Compress internal, tiles;
        std::size_t leaf_entries, levels;
    };
    std::vector<Case> cases = {{fx::Compress::Gzip, fx::Compress::None, 0, 1},
                               {fx::Compress::Gzip, fx::Compress::Gzip, 9, 1},
                               {fx::Compress::Brotli, fx::Compress::Brotli, 4, 2},
                               {fx::Compress::None, fx::Compress::None, 2, 3}};
    // The peer decodes Zstandard by running the zstd program once a piece:
    // directories only, to keep the test quick.
    if (have_zstd) cases.push_back({fx::Compress::Zstd, fx::Compress::None, 64, 1});
    int n = 0;
    for (const Case& c : cases) {
        fx::Options o = fx::layout(c.internal, c.tiles, c.leaf_entries, c.levels);
        o.tile_type = 2;
        // Both numbers are exact in binary, so the header checks below can compare doubles with
        // plain equality.
        o.min_lon = -20.5;
        o.max_lat = 70.25;
        o.metadata = R"({"attribution":"peer","vector_layers":[{"id":"a"}]})";
        // A new name for each case: our reader remembers headers by path, so a reused one could be
        // answered from the previous archive.
        const std::string path = temp.at("peer" + std::to_string(n++) + ".pmtiles");
        fx::write(path, tiles, o);
        auto [out, ok] = run("node '" + script_path() + "' '" + path + "'");
        // Stops before parsing, since a failed run may have printed something that isn't JSON and
        // `parse` would throw.
        ASSERT_TRUE(ok) << out;
        const auto doc = nlohmann::json::parse(out);
        const auto& h = doc["header"];
        EXPECT_EQ(h["specVersion"], 3);
        EXPECT_EQ(h["minZoom"], 0);
        EXPECT_EQ(h["maxZoom"], 4);
        EXPECT_EQ(h["tileType"], 2);
        // The enum's values must be the very codes stored in the header, as they are compared
        // without any mapping.
        EXPECT_EQ(h["internalCompression"], static_cast<int>(c.internal));
        EXPECT_EQ(h["tileCompression"], static_cast<int>(c.tiles));
        EXPECT_EQ(h["minLon"], -20.5);
        EXPECT_EQ(h["maxLat"], 70.25);
        // Counts positions, not entries: the run of four counts as four, giving 340.
        EXPECT_EQ(h["numAddressedTiles"], tiles.size());
        EXPECT_EQ(doc["metadata"]["attribution"], "peer");

        auto header = wait_for_header(path, std::chrono::seconds(60));
        ASSERT_TRUE(header) << header.error();
        // From here the two readers are compared with each other, so a wrong offset in either
        // shows even where the tiles still read.
        EXPECT_EQ((*header)->leaf_directories_offset,
                  h["leafDirectoryOffset"].get<std::uint64_t>());
        EXPECT_EQ((*header)->leaf_directories_length,
                  h["leafDirectoryLength"].get<std::uint64_t>());
        EXPECT_EQ((*header)->tile_data_offset, h["tileDataOffset"].get<std::uint64_t>());
        EXPECT_EQ((*header)->tile_data_length, h["tileDataLength"].get<std::uint64_t>());
        EXPECT_EQ((*header)->min_lon, h["minLon"].get<double>());
        EXPECT_EQ((*header)->max_lat, h["maxLat"].get<double>());
        EXPECT_EQ(attribution((*header)->metadata), "peer");

        // Every position of zooms 0 to 4: written, npm's and ours agree.
        std::size_t compared = 0;
        for (std::uint8_t z = 0; z <= 4; ++z)
            for (std::uint32_t x = 0; x < (1u << z); ++x)
                for (std::uint32_t y = 0; y < (1u << z); ++y) {
                    const fx::Key k{z, x, y};
                    const std::string name =
                        std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
                    // `doc` is const, so `[]` can't add a missing key: the script has to list
                    // every position, with null where it finds no tile.
                    const auto& theirs = doc["tiles"][name];
                    auto mine = ours(path, k);
                    // Ends the test on an error or timeout, because `mine` is dereferenced below.
                    ASSERT_TRUE(mine) << name;
                    auto written = tiles.find(k);
                    if (written == tiles.end()) {
                        EXPECT_TRUE(theirs.is_null()) << name;
                        EXPECT_TRUE(mine->empty()) << name;
                        continue;
                    }
                    EXPECT_EQ(theirs, hex(written->second)) << name;
                    EXPECT_EQ(*mine, written->second) << name;
                    ++compared;
                }
        // Shows that the loop met every written tile; one stored outside zooms 0 to 4 would
        // otherwise go unchecked.
        EXPECT_EQ(compared, tiles.size());
    }
    testing::reset();
}

}  // namespace pmtiles_peer_cases
}  // namespace orvella::tiles::pmtiles
