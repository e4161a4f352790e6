// Wiring of the archive tile readers into the fetch layer: the fetch cache
// hands "pmtiles:", "mbtiles:" and "cog:" tiles to their readers, the web
// fetch reads MBTiles file tiles, and reloading or forgetting web layers
// reaches the caches of this module.
#include <mutex>

#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/source/cog.hpp"
#include "tiles/source/pmtiles.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/sprite.hpp"
#include "tiles/vector/vector_tile.hpp"

namespace orvella::tiles {
namespace install_detail {

// The web fetch's reader of "mbtiles:" addresses: a tile the archive lacks
// is an empty body.
fetch::FetchOutcome read_archive_tile(std::string_view address) {
    fetch::FetchOutcome out;
    auto tile = mbtiles::read_tile_now(address);
    if (tile) {
        out.body = std::move(*tile);
    } else {
        out.error = fetch::FetchError::from_message(std::move(tile.error()));
    }
    return out;
}

}  // namespace install_detail

void install_sources() {
    // Readers are set by prefix: setting them again changes nothing, and puts
    // them back after a test seam replaced them.
    cache::set_tile_reader("pmtiles:", [](std::string address, fetch::ReplyFn reply) {
        pmtiles::fetch_tile(std::move(address), std::move(reply));
    });
    cache::set_tile_reader("mbtiles:", [](std::string address, fetch::ReplyFn reply) {
        mbtiles::fetch_tile(std::move(address), std::move(reply));
    });
    cache::set_tile_reader("cog:", [](std::string address, fetch::ReplyFn reply) {
        cog::fetch_tile(std::move(address), std::move(reply));
    });
    fetch::set_mbtiles_reader(install_detail::read_archive_tile);
    vector_tile::install_decoder();
    // Reload and forget steps add up: registered once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        cache::on_reload([] { tile_source::clear_cache(); });
        cache::on_reload([] { pmtiles::clear_caches(); });
        cache::on_reload([] { mbtiles::clear_caches(); });
        cache::on_reload([] { cog::reset(); });
        cache::on_reload([] { clear_sprite_cache(); });
        cache::on_forget([](const std::string& file) { pmtiles::forget(file); });
        cache::on_forget([](const std::string& file) { cog::forget(file); });
    });
}

}  // namespace orvella::tiles
