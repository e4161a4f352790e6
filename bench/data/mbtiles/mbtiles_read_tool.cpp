// Reads every tile of an MBTiles file and reports how fast, for
// bench/data/mbtiles/mbtiles_vs_sqlite3.sh.
//
//   bench_mbtiles_read_tool bytes|library FILE [THREADS]
//
// bytes: reads the file into memory, builds the archive with our own page
//   reader (`MbtilesReader::from_bytes`) and looks every tile up by its key;
//   prints the time of the whole read and of the look-ups.
// library: reads every tile (keys taken from a read of the bytes, untimed)
//   through the SQLite library with `mbtiles::read_tile`, the tiles shared out
//   over THREADS threads (default 1), as the tile fetchers do.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "data/mbtiles/mbtiles.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace mb = orvella::data::mbtiles;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The file's bytes in a buffer that is not zeroed first: the read fills it.
struct Image {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

Image slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Image out;
    out.size = static_cast<std::size_t>(in.tellg());
    out.data.reset(new std::uint8_t[out.size]);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data.get()), static_cast<std::streamsize>(out.size));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s bytes|library FILE [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;

    const auto loading = Clock::now();
    const Image image = slurp(path);
    const auto start = Clock::now();
    auto archive = mb::MbtilesReader::from_bytes(image.bytes());
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.error().c_str());
        return 1;
    }
    const auto built = Clock::now();
    std::vector<mb::TileKey> keys;
    keys.reserve(archive->tiles.size());
    for (const auto& [key, bytes] : archive->tiles) keys.push_back(key);

    std::uint64_t total = 0;
    if (mode == "bytes") {
        for (const auto& key : keys) total += archive->tiles.at(key)->size();
        const auto done = Clock::now();
        std::printf(
            "bytes: %zu tiles, %llu bytes; file read %.3f s, build %.3f s, look-ups %.4f s, "
            "%.0f tiles/s (build and look-ups)\n",
            keys.size(), static_cast<unsigned long long>(total), seconds(start - loading),
            seconds(built - start), seconds(done - built), keys.size() / seconds(done - start));
        return 0;
    }
    if (mode != "library") {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<int> failures{0};
    const auto begin = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < keys.size(); i = next++) {
                auto tile = mb::read_tile(path, keys[i].z, keys[i].x, keys[i].y);
                if (!tile || !tile->has_value()) {
                    ++failures;
                    continue;
                }
                bytes += (*tile)->size();
            }
        });
    }
    for (auto& t : pool) t.join();
    const auto done = Clock::now();
    std::printf("library (%d threads): %zu tiles, %llu bytes, %d failures; %.3f s, %.0f tiles/s\n",
                threads, keys.size(), static_cast<unsigned long long>(bytes.load()),
                failures.load(), seconds(done - begin), keys.size() / seconds(done - begin));
    mb::close_all();
    return failures.load() == 0 ? 0 : 1;
}
