// PMTiles tile reads through our reader, timed inside the process (see
// pmtiles_vs_npm.sh, which runs the npm reader over the same reads).
//   bench_pmtiles_read_tool write ARCHIVE        writes the test archive and ARCHIVE.list
//   bench_pmtiles_read_tool read ARCHIVE N MODE  reads the first N tiles of the list,
//                                                MODE seq (one at a time) or window
//                                                (64 outstanding)
#define PMTILES_FIXTURE_NO_BROTLI
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../../../tests/tiles/source/pmtiles_writer.hpp"
#include "tiles/source/pmtiles.hpp"

namespace {

namespace fx = pmtiles_fixture;
namespace pm = orvella::tiles::pmtiles;

// Everything derives from one fixed seed, so each run writes the same tile bodies and the same
// read order. The order goes to ARCHIVE.list, which `read_tiles` needs beside the archive.
int write_archive(const std::string& path) {
    // Zooms 0 to 7 (21,845 tiles) of a few hundred bytes each, gzip tiles,
    // leaf directories of 512 entries.
    fx::Tiles tiles;
    std::uint64_t seed = 12345;
    for (std::uint8_t z = 0; z <= 7; ++z)
        for (std::uint32_t x = 0; x < (1u << z); ++x)
            for (std::uint32_t y = 0; y < (1u << z); ++y) {
                std::string body = "tile " + std::to_string(z) + "/" + std::to_string(x) + "/" +
                                   std::to_string(y) + " ";
                for (int i = 0; i < 60; ++i) {
                    // A linear congruential step that relies on unsigned wraparound. The low bits
                    // of such a generator repeat quickly, so the draws below shift them away.
                    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                    body += "abcdefgh"[(seed >> 33) % 8];
                    body += std::to_string((seed >> 40) % 100);
                }
                tiles[{z, x, y}] = fx::bytes_of(body);
            }
    fx::Options o;
    o.internal_compression = fx::Compress::Gzip;
    o.tile_compression = fx::Compress::Gzip;
    o.leaf_entries = 512;
    fx::write(path, tiles, o);
    // The read order: zoom 7 tiles shuffled, then the rest.
    std::vector<fx::Key> keys;
    for (const auto& [k, b] : tiles) keys.push_back(k);
    // Zoom 7 has 128 x 128 = 16384 tiles, which now fill indices 0 to 16383; the other zooms keep
    // their order behind them.
    std::stable_partition(keys.begin(), keys.end(), [](const fx::Key& k) { return k.z == 7; });
    // Fisher-Yates over those first 16384 keys only, from index 16383 down. The bound must follow
    // the deepest zoom if that changes.
    for (std::size_t i = (1u << 14) - 1; i > 0; --i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(keys[i], keys[(seed >> 33) % (i + 1)]);
    }
    std::ofstream list(path + ".list");
    // A byte-sized zoom would stream as a character, hence the int.
    for (const auto& k : keys) list << int(k.z) << "/" << k.x << "/" << k.y << "\n";
    std::printf("wrote %zu tiles\n", tiles.size());
    return 0;
}

// Keeps up to `window` fetches outstanding and returns 1 if any reply carried no bytes. Addresses
// are built before the clock starts, so reading the list is not timed.
int read_tiles(const std::string& path, std::size_t n, const std::string& mode) {
    std::vector<std::string> addresses;
    std::ifstream list(path + ".list");
    // A line "7/3/5" becomes "pmtiles:7/3/5@ARCHIVE". A list shorter than n just gives fewer
    // reads.
    for (std::string line; addresses.size() < n && std::getline(list, line);)
        addresses.push_back("pmtiles:" + line + "@" + path);
    // Any mode other than "seq" gets the window of 64.
    const std::size_t window = mode == "seq" ? 1 : 64;
    std::mutex m;
    std::condition_variable cv;
    std::size_t outstanding = 0, failed = 0;
    std::uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& a : addresses) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return outstanding < window; });
        ++outstanding;
        // The callback takes the same mutex, so holding it across `fetch_tile` would deadlock if
        // the reply came on this thread.
        lock.unlock();
        pm::fetch_tile(a, [&](orvella::tiles::fetch::FetchReply r) {
            std::lock_guard g(m);
            if (auto* b = std::get_if<std::vector<std::uint8_t>>(&r))
                bytes += b->size();
            else
                ++failed;
            --outstanding;
            // Notified under the lock, so the final wait cannot return and destroy `cv` during
            // this call.
            cv.notify_all();
        });
    }
    std::unique_lock lock(m);
    // The callbacks refer to locals of this function, so it must not return before the last reply.
    cv.wait(lock, [&] { return outstanding == 0; });
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("ours %s tiles %zu bytes %llu failed %zu ms %.1f tiles/s %.0f\n", mode.c_str(),
                addresses.size(), static_cast<unsigned long long>(bytes), failed, ms,
                addresses.size() / (ms / 1000.0));
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "write") return write_archive(argv[2]);
    // `std::stoul` throws on a count that is not a number, and nothing here catches it.
    if (argc >= 5 && std::string(argv[1]) == "read")
        return read_tiles(argv[2], std::stoul(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: %s write ARCHIVE | read ARCHIVE N seq|window\n", argv[0]);
    return 2;
}
