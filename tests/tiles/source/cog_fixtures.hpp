// Cloud-optimised GeoTIFFs written by gdal_translate at test time, served by a
// loopback server that honours byte ranges, and blocking wrappers over the
// reader's callbacks.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/source/cog.hpp"

namespace orvella::tests::cog_fixtures {

namespace cog = orvella::tiles::cog;

// Values that change smoothly, without wrapping: 0..255 and back.
inline std::uint8_t triangle(std::uint32_t v) {
    const std::uint32_t m = v % 512;
    return static_cast<std::uint8_t>(m < 256 ? m : 511 - m);
}

// The bytes of a COG made from the given bands (row-major planes) by
// gdal_translate; empty with a test failure when gdal-bin is missing.
template <class T>
std::string make_cog(const TempDir& dir, const std::string& stem, std::uint32_t width,
                     std::uint32_t height, std::uint32_t bands, const std::vector<T>& samples,
                     int envi_type, std::vector<std::string> options) {
    const std::string src = write_envi(dir.dir, stem, width, height, bands, samples, envi_type);
    const std::string out = dir.at(stem + ".tif");
    std::vector<std::string> args = {"-of", "COG"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(src);
    args.push_back(out);
    const std::string problem = gdal_translate(args);
    EXPECT_EQ(problem, "");
    return problem.empty() ? TempDir::read(out) : std::string();
}

// An RGB UInt8 image of smooth gradients, `side` pixels square, in UTM
// zone 33N with 10 m pixels from (500000, 5000000).
inline std::vector<std::uint8_t> rgb_gradient(std::uint32_t side) {
    std::vector<std::uint8_t> s(static_cast<std::size_t>(side) * side * 3);
    const std::size_t plane = static_cast<std::size_t>(side) * side;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * side + x;
            s[at] = triangle(x);
            s[plane + at] = triangle(y);
            s[2 * plane + at] = triangle((x + y) / 2);
        }
    return s;
}

inline std::vector<std::string> utm_placement(std::uint32_t side) {
    return {"-a_srs",
            "EPSG:32633",
            "-a_ullr",
            "500000",
            "5000000",
            std::to_string(500000 + side * 10),
            std::to_string(5000000 - static_cast<double>(side) * 10)};
}

template <class T>
T wait_for(std::future<T>& f) {
    // The reader always answers: a hung test is a fault worth a failure,
    // not an endless wait.
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        std::abort();
    }
    return f.get();
}

inline base::Result<cog::SharedFile> open_now(const std::string& address) {
    auto p = std::make_shared<std::promise<base::Result<cog::SharedFile>>>();
    auto f = p->get_future();
    cog::open(address, [p](base::Result<cog::SharedFile> r) { p->set_value(std::move(r)); });
    return wait_for(f);
}

using Views = base::Result<std::vector<std::vector<cog::BandView>>>;
inline Views read_tiles_now(const cog::SharedFile& file, const std::string& address,
                            std::size_t level, std::vector<std::uint32_t> tiles,
                            std::vector<std::uint64_t> bands) {
    auto p = std::make_shared<std::promise<Views>>();
    auto f = p->get_future();
    cog::read_file_tiles(file, address, level, std::move(tiles), std::move(bands),
                         [p](Views v) { p->set_value(std::move(v)); });
    return wait_for(f);
}

inline tiles::fetch::FetchReply fetch_tile_now(const std::string& tile_address) {
    auto p = std::make_shared<std::promise<tiles::fetch::FetchReply>>();
    auto f = p->get_future();
    cog::fetch_tile(tile_address, [p](tiles::fetch::FetchReply r) { p->set_value(std::move(r)); });
    return wait_for(f);
}

inline cog::Stretch stretch_now(const cog::SharedFile& file, const std::string& address,
                                const tiles::DisplayParams& params) {
    auto p = std::make_shared<std::promise<cog::Stretch>>();
    auto f = p->get_future();
    cog::stretch(file, address, params, [p](cog::Stretch s) { p->set_value(std::move(s)); });
    return wait_for(f);
}

// The pending count settles a moment after the last answer is handed over.
inline bool pending_settles() {
    for (int i = 0; i < 2000; ++i) {
        if (tiles::cache::pending() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A file of `width` x `height` pixels in tiles, without any bytes behind it:
// the layout alone, for the steps that never read.
inline cog::SharedFile layout_only(std::vector<data::CogInfoLevel> levels, std::uint64_t bands = 1,
                                   std::string sample_type = "UInt8") {
    data::CogInfo info;
    info.levels = std::move(levels);
    info.bands = bands;
    info.sample_type = std::move(sample_type);
    info.crs = data::Crs::web_mercator();
    info.georef = data::GeoTransform{
        -20037508.342789244, 20037508.342789244,
        40075016.685578488 / std::max<std::uint32_t>(info.levels.at(0).width, 1),
        -40075016.685578488 / std::max<std::uint32_t>(info.levels.at(0).height, 1)};
    data::geotiff::KeptPartsReader reader(std::nullopt,
                                          std::make_shared<data::geotiff::KeptParts>(),
                                          std::make_shared<data::geotiff::MissRecord>());
    auto file = std::make_shared<cog::CogFile>(std::move(info), std::move(reader));
    file->transform = data::CrsTransform::web_mercator();
    file->web_mercator = true;
    file->lonlat_bounds = {-180, -85.05, 180, 85.05};
    file->mercator_bounds = {-20037508.342789244, -20037508.342789244, 20037508.342789244,
                             20037508.342789244};
    return file;
}

// A level of square tiles; offsets/counts given or all sparse.
inline data::CogInfoLevel level_of(std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                                   std::size_t chunks) {
    data::CogInfoLevel l;
    l.width = width;
    l.height = height;
    l.tile_width = tile;
    l.tile_height = tile;
    l.tile_offsets.assign(chunks, 0);
    l.tile_byte_counts.assign(chunks, 0);
    return l;
}

}  // namespace orvella::tests::cog_fixtures
