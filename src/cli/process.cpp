// The process's start and the end of its background work: the web fetchers
// and the layer readers run on threads of their own, and each exit road stops
// and joins them before the program's objects are torn down.
#include <cstdlib>
#include <mutex>

#include "cli/cli.hpp"
#include "map/source.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/pool.hpp"

namespace orvella::cli {

namespace {

// An exit that skips the end of `main` (`std::exit` from anywhere) still
// stops the fetchers before the exit handlers registered ahead of this one
// (libcurl's TLS library among them) and the static objects made before it.
// The layer readers are left to their own list's end, which joins them; by
// then that list may be gone, so it is not called from here. After a normal
// end of `main` there is nothing left to stop.
void stop_at_exit() {
    tiles::fetch::stop_fetchers();
}

}  // namespace

void start_process() {
    // libcurl and its TLS library are set up here, on the main thread, before
    // any fetcher exists; a fetcher doing it first could race the exit
    // handlers that the set-up registers.
    tiles::fetch::init_transfers();
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&stop_at_exit); });
}

void stop_background_work() noexcept {
    // Fetchers first: a layer reader blocked on a transfer is freed by the
    // stop, so the readers' join that follows cannot wait on a silent server.
    tiles::fetch::stop_fetchers();
    map::join_layer_readers();
}

}  // namespace orvella::cli
