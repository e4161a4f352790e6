// The raster readers of the build and the host's fetch hook, as the services
// a raster layer loads its source through.
#include <memory>

#include "data/raster/open.hpp"
#include "data/remote/remote.hpp"
#include "data/s3_address.hpp"
#include "map/style/raster_source.hpp"

namespace orvella::map {

// Built once, on the first call, and shared by every later caller; a function-local static makes
// that first build safe across threads. The changed hook is not set here, so a load completed
// through these services notifies nobody.
std::shared_ptr<const RasterSourceServices> standard_raster_services() {
    static const std::shared_ptr<const RasterSourceServices> services = [] {
        auto s = std::make_shared<RasterSourceServices>();
        s->open = [](std::string_view name, std::span<const std::uint8_t> bytes) {
            return data::raster::open(name, bytes);
        };
        s->open_source = [](std::string_view path, const std::optional<std::string>& subdataset,
                            const std::optional<std::string>& crs) {
            return data::raster::open_source(std::string(path), subdataset, crs);
        };
        // The grid is moved into the locating call and written back only on success. After a
        // failure the caller's grid may be emptied and must be dropped.
        s->locate = [](data::RasterGrid& grid) -> base::Result<void> {
            auto located = data::picture::locate(std::move(grid));
            if (!located) return base::fail(std::move(located.error()));
            grid = std::move(*located);
            return {};
        };
        s->place_in_box = [](data::RasterGrid& grid, const PlacementBox& box) {
            return grid.place_in_box(box);
        };
        // A parse error and a text that is not such an address both come back as nothing, and
        // remote_raster_name then keeps the text it was given.
        s->s3_object_address = [](std::string_view text) -> std::optional<std::string> {
            auto parsed = data::S3Address::parse(text);
            if (!parsed || !*parsed) return std::nullopt;
            return std::string((*parsed)->address);
        };
        s->fetch_bytes = [](std::string address, FetchDone done) {
            data::remote::fetch_whole(
                address, [done = std::move(done)](data::FetchReply reply) mutable {
                    // The reply is owned here, so a whole raster's bytes are moved on, not copied.
                    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&reply)) {
                        done(FetchResult(std::move(*bytes)));
                    } else {
                        done(base::fail(std::get<data::FetchFailure>(reply).message));
                    }
                });
        };
        return s;
    }();
    return services;
}

}  // namespace orvella::map
