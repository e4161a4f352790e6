/*
 * Answers tile commands about the active map's layers and moves the camera to the ground or view a
 * layer's source gives. The coverage lookup has three outcomes (a box, not known yet, or an error
 * text), and its callers treat them differently: the direct zoom turns "not known yet" into an
 * error, while the pending zoom looks again until its time runs out. The pending zoom also handles
 * style layers, whose view goes through the same camera move as an explicit place and zoom. Zooms
 * and view changes end in the session's camera, so a pending zoom is given up once that camera
 * differs from the one it recorded.
 */
#include "engine/tile_layers.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/describe.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/sources.hpp"
#include "geom/bodies.hpp"
#include "geom/web_mercator.hpp"
#include "map/tile_check.hpp"
#include "render/tiles/web_tiles.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/source/cog.hpp"
#include "tiles/source/pmtiles.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::tiles {

namespace {

using nlohmann::json;

// The latitude limit tile coverage is clamped to: a little beyond the Web
// Mercator edge (85.0511), so that a world archive stays "the world".
constexpr double kCoverageLatLimit = 85.06;

}  // namespace

std::string_view kind_label(map::TileKind kind) {
    switch (kind) {
        case map::TileKind::Raster:
            return "Raster tiles (XYZ)";
        case map::TileKind::Vector:
            return "Vector tiles (MVT)";
        case map::TileKind::Style:
            return "Map style (JSON)";
        case map::TileKind::Mbtiles:
            return "MBTiles archive";
        // These kinds fall out to the empty label. With no default case, a compiler can warn when
        // a new kind is added without a decision here.
        case map::TileKind::Pmtiles:
        case map::TileKind::Cog:
            break;
    }
    return "";
}

base::Result<std::optional<std::size_t>> target_index(const engine::Session& s,
                                                      const nlohmann::json& params) {
    // Parameters that are not an object name no layer, which is a success holding nothing, not an
    // error. Callers must test both the result and the optional inside it.
    if (!params.is_object()) return std::optional<std::size_t>{};
    const auto& tiles = s.map().tiles;
    // A present "index" decides alone: if it can't be used the call fails, even when a good "name"
    // or "id" stands beside it. A "name" or "id" that is not a string is passed over instead.
    if (params.contains("index")) {
        const auto v = engine::params::get_f64(params, "index");
        // These tests must come before the cast, since converting a negative or too large double
        // to an unsigned integer is undefined. With three layers 2 passes, 2.5 fails the floor
        // test and 3 fails the size test. NaN fails too, as it differs from its own floor.
        if (!v || *v < 0.0 || std::floor(*v) != *v || *v >= static_cast<double>(tiles.size())) {
            return base::fail("no tile layer at that index");
        }
        return std::optional<std::size_t>(static_cast<std::size_t>(*v));
    }
    if (const auto it = params.find("name"); it != params.end() && it->is_string()) {
        const auto& given = it->get_ref<const std::string&>();
        const std::string_view wanted = base::text::trim(given);
        // Names may repeat, and the first match in list order wins. Only "index" reaches a later
        // layer of the same name.
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            if (base::text::eq_ignore_ascii_case(tiles[i].name, wanted))
                return std::optional<std::size_t>(i);
        }
        return base::fail("no tile layer '" + given + "'");
    }
    if (const auto it = params.find("id"); it != params.end() && it->is_string()) {
        const auto& given = it->get_ref<const std::string&>();
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            if (tiles[i].id == given) return std::optional<std::size_t>(i);
        }
        return base::fail("no tile layer '" + given + "'");
    }
    return std::optional<std::size_t>{};
}

void layer_json(std::span<const map::TileLayer> layers, std::size_t first, bool redact,
                nlohmann::json& out) {
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const map::TileLayer& t = layers[i];
        json o = json::object();
        // `layers` may be a slice of the list, so the caller gives the position of its first
        // element: with `first` 3, the second layer of the span is listed as 4.
        o["index"] = first + i;
        o["name"] = t.name;
        o["id"] = t.id;
        o["kind"] = map::tile_kind_name(t.kind);
        o["url"] = redact ? engine::sources::redact_address(t.url) : t.url;
        o["visible"] = t.visible;
        o["opacity"] = engine::number_or_null(static_cast<double>(t.opacity));
        o["blend"] = map::blend_mode_name(t.blend);
        o["overlay"] = t.overlay;
        o["attribution"] = t.attribution;
        o["minZoom"] = t.min_zoom;
        o["maxZoom"] = t.max_zoom;
        out.push_back(std::move(o));
    }
}

nlohmann::json list_json(const engine::Session& s, bool redact) {
    json out = json::array();
    // Starting at 0 over the full list makes each "index" the number that `target_index` accepts,
    // until the list changes.
    layer_json(s.map().tiles, 0, redact, out);
    return out;
}

// Bounds set on the layer itself win, and then no source is opened. Otherwise the kind decides
// which reader is asked. Whatever box comes out passes the same checks and clamping below, so
// callers get finite numbers in order or one of the other two answers.
GeoBounds geographic_bounds(const map::TileLayer& layer) {
    std::array<double, 4> b{};
    if (layer.bounds) {
        b = *layer.bounds;
    } else if (layer.kind == map::TileKind::Pmtiles) {
        const auto state = pmtiles::header_state(layer.url);
        if (std::holds_alternative<pmtiles::Pending>(state)) return BoundsUnknown{};
        if (const auto* f = std::get_if<pmtiles::Failed>(&state)) return f->message;
        const auto& h = std::get<pmtiles::SharedHeader>(state);
        // An empty header pointer is answered like a pending one, which keeps the dereferences
        // below valid.
        if (!h) return BoundsUnknown{};
        b = {h->min_lon, h->min_lat, h->max_lon, h->max_lat};
    } else if (layer.kind == map::TileKind::Mbtiles) {
        auto info = mbtiles::open_source(layer.url);
        if (!info) return std::move(info.error());
        // An archive can open well and still state no bounds. That is a final answer, so it gives
        // a text and not `BoundsUnknown`, which would make a caller wait.
        if (!(*info)->bounds_given) {
            return layer.name + ": a " + std::string(kind_label(layer.kind)) +
                   " doesn't say what it covers";
        }
        b = (*info)->bounds;
    } else if (layer.kind == map::TileKind::Cog) {
        const auto info = cog::cached_info(layer.url);
        if (std::holds_alternative<cog::Loading>(info)) return BoundsUnknown{};
        if (const auto* f = std::get_if<cog::Failed>(&info)) return f->message;
        const auto& file = std::get<cog::SharedFile>(info);
        if (!file) return BoundsUnknown{};
        b = file->lonlat_bounds;
    } else {
        // Raster, vector and style layers without bounds of their own end here. PMTiles and COG
        // layers, whose label is empty, are handled above.
        return layer.name + ": a " + std::string(kind_label(layer.kind)) +
               " doesn't say what it covers";
    }
    const auto unusable = [&] { return layer.name + ": no usable geographic bounds are known"; };
    for (double v : b) {
        if (!std::isfinite(v)) return unusable();
    }
    // A box needs width and height. One that crosses the antimeridian with west above east, such
    // as 170 to -170, is refused here as well and is not split.
    if (!(b[0] < b[2]) || !(b[1] < b[3])) return unusable();
    b[0] = std::max(b[0], -180.0);
    b[1] = std::max(b[1], -kCoverageLatLimit);
    b[2] = std::min(b[2], 180.0);
    b[3] = std::min(b[3], kCoverageLatLimit);
    // Clamping can turn a box around: latitudes 86 to 89 become 86 to 85.06, which means nothing
    // is left inside the limits. South -90 with north 10 just becomes -85.06 to 10.
    if (b[1] > b[3] || b[0] > b[2]) return unusable();
    return b;
}

// Reads the archive and ignores bounds set on the layer. The outcomes match `geographic_bounds`:
// `BoundsUnknown` is worth asking again, a text is final.
ArchiveAnswer archive_facts(const map::TileLayer& layer) {
    if (layer.kind == map::TileKind::Pmtiles) {
        const auto state = pmtiles::header_state(layer.url);
        if (std::holds_alternative<pmtiles::Pending>(state)) return BoundsUnknown{};
        if (const auto* f = std::get_if<pmtiles::Failed>(&state)) return f->message;
        const auto& h = std::get<pmtiles::SharedHeader>(state);
        if (!h) return BoundsUnknown{};
        ArchiveFacts facts{h->min_zoom, h->max_zoom, std::nullopt};
        if (h->center)
            facts.center = ArchiveCenter{h->center->lon, h->center->lat, h->center->zoom};
        return facts;
    }
    if (layer.kind == map::TileKind::Mbtiles) {
        auto info = mbtiles::open_source(layer.url);
        if (!info) return std::move(info.error());
        ArchiveFacts facts{(*info)->min_zoom, (*info)->max_zoom, std::nullopt};
        if (const auto& c = (*info)->center) facts.center = ArchiveCenter{c->lon, c->lat, c->zoom};
        return facts;
    }
    return layer.name + ": a " + std::string(kind_label(layer.kind)) + " is no tile archive";
}

// Nothing returned means either that the file could be read or that the layer was not looked at,
// so it is no proof that an archive exists.
std::optional<std::string> local_archive_problem(const map::TileLayer& layer,
                                                 std::chrono::nanoseconds limit) {
    if (layer.kind == map::TileKind::Pmtiles) {
        // Web archives leave before the wait, so only a local file can hold the caller for up to
        // `limit`.
        if (!pmtiles::is_local(layer.url)) return std::nullopt;
        auto header = pmtiles::wait_for_header(layer.url, limit);
        if (!header) return std::move(header.error());
        return std::nullopt;
    }
    if (layer.kind == map::TileKind::Mbtiles) {
        if (!map::is_local_archive_address(layer.url)) return std::nullopt;
        // The opened archive is dropped again; only its error matters. `limit` plays no part in
        // this branch.
        auto info = mbtiles::open_source(layer.url);
        if (!info) return std::move(info.error());
    }
    return std::nullopt;
}

std::optional<std::size_t> find_equal_near(const engine::Session& s, const map::TileLayer& record,
                                           std::size_t expected) {
    const auto& tiles = s.map().tiles;
    std::optional<std::size_t> best;
    std::size_t best_distance = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (!(tiles[i] == record)) continue;
        // The indexes are unsigned, so the smaller is taken from the larger to avoid wrapping:
        // `expected` 5 and `i` 2 give 3. `expected` may also lie past the end of a list that has
        // shrunk.
        const std::size_t d = i > expected ? i - expected : expected - i;
        // Scanning from the top, a later match must be strictly nearer.
        if (!best || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace orvella::tiles

namespace orvella::engine {

namespace {

// A pending zoom to an archive that covers (nearly) the whole world would
// only lose the user's view: the world is no place to zoom to.
constexpr double kWorldLonSpan = 350.0;
constexpr double kWorldLatSpan = 160.0;
// Caps the looks whatever the time limit is. Nine looks have at most eight waits between them.
constexpr int kMaxSettleLooks = 9;
constexpr auto kSettleSleep = std::chrono::milliseconds(15);

// "{address}: {error}" for the log, the address's secrets taken out of both
// parts (a fetch error tells the address it failed on).
std::string tile_address_error(const std::string& address, const std::string& error) {
    const std::string shown = sources::redact_address(address);
    return shown + ": " + base::text::replace_all(error, address, shown);
}

bool same_camera(const CameraEntry& a, const CameraEntry& b) {
    // NaN never equals anything, so an unreadable camera always counts as moved.
    return a.x == b.x && a.y == b.y && a.res == b.res && a.bearing == b.bearing &&
           a.pitch == b.pitch;
}

}  // namespace

// Makes one attempt and never waits. The box returned is the clamped one in degrees that was
// handed to the zoom, not the extent the view ends up showing.
base::Result<std::array<double, 4>> Session::zoom_to_tile_layer(std::size_t index) {
    const auto& tiles = map().tiles;
    if (index >= tiles.size()) return base::fail("no tile layer at that index");
    const map::TileLayer& layer = tiles[index];
    auto answer = orvella::tiles::geographic_bounds(layer);
    if (auto* err = std::get_if<std::string>(&answer)) return base::fail(std::move(*err));
    if (std::holds_alternative<orvella::tiles::BoundsUnknown>(answer)) {
        return base::fail(layer.name + ": still being read; try again in a moment");
    }
    const auto b = std::get<std::array<double, 4>>(answer);
    zoom_to_extent(geom::Extent{b[0], b[1], b[2], b[3]});
    return b;
}

// Each part left out keeps its present value: the centre, the ground resolution, the bearing and
// the pitch. All the failing checks come before the map is written, so an error leaves the view as
// it was.
base::Result<void> Session::go_to_view(std::optional<std::pair<double, double>> place,
                                       std::optional<double> zoom, std::optional<double> bearing,
                                       std::optional<double> pitch) {
    const map::Map& m = map();
    if (!place) {
        const auto c = m.unproject(m.camera.center[0], m.camera.center[1]);
        if (!c || !std::isfinite(c->x) || !std::isfinite(c->y)) {
            return base::fail("the view shows no part of the Earth");
        }
        place = std::pair{c->x, c->y};
    }
    const auto [lon, lat] = *place;
    // The ground scale's own body factor is taken out: web zoom levels speak
    // of the pyramid, not of the body the map is on.
    const auto& body = geom::find_body(m.body);
    // Is 1 on Earth. On a body with half the sphere's radius it is 0.5, and both uses of the
    // ground scale below divide by it, so that they stay in the same measure as the zoom formula.
    const double body_factor =
        body.id == geom::earth_body().id ? 1.0 : body.mean_radius() / geom::kSphereRadius;
    double ground;
    if (zoom) {
        // The clamp keeps the cosine away from zero. At a pole it would nearly vanish and ask for
        // an absurdly fine resolution.
        const double phi =
            std::clamp(lat, -geom::kWebMercatorMaxLat, geom::kWebMercatorMaxLat) * geom::kDegToRad;
        // The world's side is spread over 512 pixels at zoom 0 and over twice as many at each
        // further level: 2048 at zoom 2. The cosine then shrinks it to the ground at that
        // latitude, by half at 60 degrees.
        ground = orvella::tiles::kWorldSide / (512.0 * std::exp2(*zoom)) * std::fabs(std::cos(phi));
    } else {
        // Without a zoom the ground size of a pixel at the present centre is kept. `res` itself
        // may change, because the projection's scale can differ at the new place.
        ground =
            m.camera.res * m.ground_scale_at(m.camera.center[0], m.camera.center[1]) / body_factor;
    }
    // Also catches an unusable zoom: NaN fails the comparison, and an infinite one gives a ground
    // size of zero or infinity.
    if (!(ground > 0.0) || !std::isfinite(ground))
        return base::fail("that place is outside the map's projection");
    const auto xy = m.project_lon_lat(lon, lat);
    if (!xy || !std::isfinite(xy->x) || !std::isfinite(xy->y)) {
        return base::fail("that place is outside the map's projection");
    }
    // The floor prevents a division by zero. A NaN scale gets through `std::max`, whose comparison
    // is then false, and is caught by the finite test on `res`.
    const double scale = std::max(m.ground_scale_at(xy->x, xy->y) / body_factor, 1e-9);
    double res = ground / scale;
    if (!std::isfinite(res)) res = 30000.0;
    map::Camera camera = m.camera;
    camera.center = {xy->x, xy->y};
    camera.res = std::clamp(res, 0.15, 160000.0);
    if (bearing) camera.set_bearing(*bearing);
    if (pitch) camera.set_pitch(*pitch);
    camera.normalize();
    // The camera is built as a copy and stored in one step, then the view change is noted, so the
    // note comes when the new camera is already in place.
    map_mut().first.camera = camera;
    note_view_change();
    return {};
}

// True only when the view was moved. The pending zoom is cleared on success, on failure and when
// it no longer applies. It stays set only when time or looks run out, so that a later call can go
// on with it.
bool Session::settle_tile_zoom(std::chrono::nanoseconds limit) {
    if (!pending_tile_zoom) return false;
    // A copy, because the resets below destroy the original while its address is still needed for
    // messages.
    const PendingTileZoom pending = *pending_tile_zoom;
    if (!same_camera(CameraEntry::of(map().camera), pending.camera)) {
        pending_tile_zoom.reset();
        return false;
    }
    // The layer is found again by kind and address, since its position may have changed since the
    // zoom was asked for. If it is gone, so is the request.
    const auto& tiles = map().tiles;
    const auto it = std::find_if(tiles.begin(), tiles.end(), [&](const map::TileLayer& t) {
        return (t.kind == map::TileKind::Style || t.kind == map::TileKind::Pmtiles) &&
               t.url == pending.url;
    });
    if (it == tiles.end()) {
        pending_tile_zoom.reset();
        return false;
    }
    // Read in place: the view changes only on the way out of the loop.
    const map::TileLayer& layer = *it;
    const auto start = std::chrono::steady_clock::now();
    for (int tries = 0;; ++tries) {
        if (layer.kind == map::TileKind::Pmtiles) {
            auto answer = orvella::tiles::geographic_bounds(layer);
            // A failed archive header ends the request without a message, unlike the style branch
            // below.
            if (std::holds_alternative<std::string>(answer)) {
                pending_tile_zoom.reset();
                return false;
            }
            if (const auto* b = std::get_if<std::array<double, 4>>(&answer)) {
                pending_tile_zoom.reset();
                // Both spans must be reached: 360 by 170 degrees is skipped, while a band of 360
                // by 100 is still zoomed to.
                if ((*b)[2] - (*b)[0] >= kWorldLonSpan && (*b)[3] - (*b)[1] >= kWorldLatSpan)
                    return false;
                zoom_to_extent(geom::Extent{(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
                return true;
            }
        } else {
            auto answer = render::style_view(layer);
            if (auto* err = std::get_if<std::string>(&answer)) {
                pending_tile_zoom.reset();
                message(tile_address_error(pending.url, *err), MessageLevel::Error);
                return false;
            }
            if (const auto* view = std::get_if<orvella::tiles::StyleView>(&answer)) {
                pending_tile_zoom.reset();
                // A style that loaded but names no view is a finished answer: the camera stays and
                // nothing is left pending.
                if (view->empty()) return false;
                if (auto moved = go_to_view(view->center, view->zoom, view->bearing, view->pitch);
                    !moved) {
                    message(tile_address_error(pending.url, moved.error()), MessageLevel::Error);
                    return false;
                }
                return true;
            }
        }
        // Still loading: wait for the fetchers, within the limit.
        if (tries + 1 >= kMaxSettleLooks) break;
        const auto spent = std::chrono::steady_clock::now() - start;
        // The check comes after a look, so a limit of zero still gives one look and no sleep.
        if (spent >= limit) break;
        // Archive headers read outside the fetch cache do not show in its
        // count of fetches in flight, so every wait sleeps at least once.
        const auto wait_start = std::chrono::steady_clock::now();
        // Waits while fetches are in flight and time remains, and can overrun the limit by about
        // one sleep. With none in flight it returns after a single sleep, so the eight waits can
        // end after about 120 ms even under a long limit.
        do {
            std::this_thread::sleep_for(kSettleSleep);
        } while (orvella::tiles::cache::pending() != 0 &&
                 std::chrono::steady_clock::now() - wait_start < limit - spent);
    }
    base::log::debug(
        "tiles", "zoom to " + sources::redact_address(pending.url) + " still waits for its source");
    return false;
}

}  // namespace orvella::engine
