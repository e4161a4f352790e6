// Cloud-optimised GeoTIFFs read in place: the open-file map, the header read
// by growing byte ranges, the decoded-tile cache shared by every map tile,
// stretch and window, and the blocking forms commands use.
#include "tiles/source/cog.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <numbers>
#include <tuple>

#include "base/saturate.hpp"
#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/forms.hpp"
#include "tiles/source/guarded_call.hpp"

namespace orvella::tiles::cog {

namespace cog_files {

namespace gt = data::geotiff;

// How long a failed open is answered from memory before the next caller starts a fresh read.
constexpr auto kFailureMemory = std::chrono::seconds(60);
constexpr std::uint64_t kFurtherReadStart = 262144;
// Counts the reads after the first one; parse_header gives up when attempt reaches this, so
// attempts 0 to 11 may each fetch one more range.
constexpr unsigned kMaxFurtherReads = 12;
constexpr std::uint64_t kMaxHeaderBegin = 2147483647;
constexpr double kEarthRadius = data::CrsTransform::kWebMercatorRadius;
// Web Mercator's y grows without limit towards the poles, so latitudes are cut here before they
// are projected.
constexpr double kMaxLat = 85.05;
constexpr std::string_view kLogTarget = "orvella_tiles::cog";

// Being noexcept, this lets a loop over waiters go on to the next one after a callback has thrown.
// An exception that got past call_guarded would end the program.
template <class F, class... Args>
void guarded(F& f, Args&&... args) noexcept {
    tiles::call_guarded(kLogTarget, f, std::forward<Args>(args)...);
}

// The text of what was thrown, for a failure answer.
std::string thrown_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}

// The replaceable time source. now() runs the function while holding mu, so a clock set here must
// not itself call now() or set_clock().
struct ClockSlot {
    std::mutex mu;
    std::function<Clock::time_point()> now;
};
ClockSlot& clock_slot() {
    static auto* s = new ClockSlot;  // left alive: fetcher threads may outlive statics
    return *s;
}

// One address of the open-file map.
struct OpenEntry {
    enum class State : std::uint8_t { Loading, Ready, Failed } state = State::Loading;
    std::vector<FileCallback> waiters;
    SharedFile file;
    std::string message;
    Clock::time_point failed_at{};
};

// The mutex guards the map and its entries. The clock's mutex is taken while this one is held
// (failed_recently, settle), so the two must never be locked in the opposite order.
struct OpenMap {
    std::mutex mu;
    std::map<std::string, OpenEntry> entries;
};
OpenMap& open_map() {
    static auto* m = new OpenMap;  // left alive: fetcher threads may outlive statics
    return *m;
}

using ChunkKey = std::tuple<std::string, std::size_t, std::uint32_t>;
using SlotFn = std::move_only_function<void(base::Result<SharedTile>)>;
// While ready is false a read is under way, waiters holds those to be answered and size is 0. Once
// ready, tile and size are set and waiters is empty.
struct ChunkEntry {
    bool ready = false;
    SharedTile tile;
    std::uint64_t size = 0;
    std::vector<SlotFn> waiters;
};
// The total is the sum of the sizes of the ready entries, counted in samples and not in bytes.
// Code that adds, drops or clears ready entries has to keep it in step, under mu.
struct DecodedCache {
    std::mutex mu;
    std::map<ChunkKey, ChunkEntry> entries;
    std::uint64_t total = 0;
    std::uint64_t budget = kDecodedBudget;
};
DecodedCache& decoded() {
    static auto* c = new DecodedCache;  // left alive: fetcher threads may outlive statics
    return *c;
}

// Removes one Ready chunk and its samples; with the lock held.
auto drop_chunk(DecodedCache& c, decltype(DecodedCache::entries)::iterator it) {
    // The min keeps the unsigned total from wrapping round to a huge number, which would make each
    // later arrival empty the cache.
    c.total -= std::min(c.total, it->second.size);
    return c.entries.erase(it);
}

// A failure at second 100 still holds at second 159 and has lapsed at 160. If the clock now stands
// before the failure, the subtraction would be negative, so that case counts as recent.
bool failed_recently(Clock::time_point at) {
    const auto t = now();
    return t < at || t - at < kFailureMemory;
}

// Keeps the settled entries within their bound, never touching `keep`.
void evict_settled(OpenMap& m, const std::string& keep) {
    // Loading entries aren't counted or removed, because their waiters live in them, so the map as
    // a whole can exceed the bound. Removal goes in address order, not by age. An evicted file
    // lives on for whoever still holds its shared pointer.
    std::size_t settled = 0;
    for (const auto& [a, e] : m.entries)
        if (e.state != OpenEntry::State::Loading) ++settled;
    for (auto it = m.entries.begin(); settled > kMaxSettledFiles && it != m.entries.end();) {
        if (it->second.state != OpenEntry::State::Loading && it->first != keep) {
            it = m.entries.erase(it);
            --settled;
        } else {
            ++it;
        }
    }
}

// A read the native queue dropped is a job not done: the Loading entry goes
// (the next open reads again) and its waiters get the drop text unchanged.
void settle(const std::string& address, const base::Result<SharedFile>& result) {
    std::vector<FileCallback> waiters;
    {
        auto& m = open_map();
        std::lock_guard lock(m.mu);
        auto it = m.entries.find(address);
        // The first settle wins. A second one for the same open finds the entry gone or no longer
        // Loading and does nothing, so no waiter is answered twice.
        if (it == m.entries.end() || it->second.state != OpenEntry::State::Loading) return;
        OpenEntry& e = it->second;
        // The waiters are moved out under the lock and called after it is released: one that opens
        // a file again would otherwise lock the same mutex twice.
        waiters = std::move(e.waiters);
        e.waiters.clear();
        if (!result && fetch::is_dropped(result.error())) {
            m.entries.erase(it);
        } else if (result) {
            e.state = OpenEntry::State::Ready;
            e.file = *result;
        } else {
            e.state = OpenEntry::State::Failed;
            e.message = result.error();
            // Starts the period during which open and cached_info repeat this message instead of
            // reading again.
            e.failed_at = now();
        }
        evict_settled(m, address);
    }
    for (auto& w : waiters) guarded(w, result);
    cache::answer_arrived();
}

void fail_open(const std::string& address, std::string message) {
    settle(address, base::fail(std::move(message)));
}

// A TIFF starts with "II" for little-endian or "MM" for big-endian, then 42 for the classic form
// or 43 for BigTIFF in that byte order. The bytes 49 49 2A 00 give 0x2A | 0 = 42, and 4D 4D 00 2B
// give 43.
bool tiff_signature(const std::vector<std::uint8_t>& b) {
    if (b.size() < 4) return false;
    const bool little = b[0] == 'I' && b[1] == 'I';
    const bool big = b[0] == 'M' && b[1] == 'M';
    if (!little && !big) return false;
    const unsigned v = little ? (b[2] | (b[3] << 8)) : ((b[2] << 8) | b[3]);
    return v == 42 || v == 43;
}

// The sum parse_header holds against kHeaderBudget. A null part counts as nothing, and the
// addition saturates so that it can't wrap to a small number.
std::uint64_t held_bytes(const gt::KeptPartsReader& reader) {
    std::uint64_t n = 0;
    for (const auto& [at, bytes] : reader.kept().parts)
        n = base::sat_add_u64(n, bytes ? bytes->size() : 0);
    return n;
}

base::Result<SharedFile> build_file(const std::string& address, gt::KeptPartsReader reader,
                                    data::CogInfo info);

// Tries to read the header from the bytes kept so far. When bytes are lacking it asks for one
// further range and calls itself with the larger reader and attempt + 1, until the header is
// complete or a limit is met. Each path either calls done or hands it on, which is what gets the
// entry out of Loading.
void parse_header(const std::string& address, gt::KeptPartsReader reader, unsigned attempt,
                  RangeReader more, FileCallback done) {
    // The header is outside bytes: whatever its reading throws settles the
    // open as a failure rather than leaving it Loading.
    std::optional<base::Result<SharedFile>> settled;
    gt::NeedsBytes need;
    try {
        auto outcome = data::open_geotiff(reader);
        if (!outcome)
            settled = base::fail(address + ": " + outcome.error());
        else if (const auto* whole = outcome->read_whole())
            settled = base::fail("not a cloud-optimised GeoTIFF: " + whole->reason);
        else if (auto* info = outcome->ready())
            settled = build_file(address, reader, std::move(*info));
        else
            need = *outcome->needs_bytes();
    } catch (...) {
        settled = base::fail(address + ": " + thrown_text());
    }
    if (settled) return done(std::move(*settled));

    const std::uint64_t held = held_bytes(reader);
    const std::uint64_t span = need.end > need.start ? need.end - need.start : 0;
    // The order matters: held is compared with the budget first, so that kHeaderBudget - held in
    // the last test can't wrap below zero.
    if (attempt >= kMaxFurtherReads || held >= kHeaderBudget || need.start > kMaxHeaderBegin ||
        span > kHeaderBudget - held)
        return done(base::fail(
            address + ": the GeoTIFF's header is too large or too scattered to read in place"));
    const std::uint64_t budget = kHeaderBudget - held;
    // Reads more than was asked for, doubling each time, so that a scattered header needs few
    // round trips: at least 262144 bytes on attempt 0 and 2097152 on attempt 3. A longer span
    // wins, so 500000 needed bytes on attempt 0 ask for 500000. The steps below only shorten this.
    std::uint64_t length = std::max(kFurtherReadStart << attempt, span);
    length = std::min(length, budget);
    const auto& parts = reader.kept().parts;
    // Stops where the next kept part begins, so that bytes already held aren't fetched again. With
    // need.start at 20000 and a part kept from 50000, at most 30000 bytes are read.
    if (auto next = parts.upper_bound(need.start); next != parts.end())
        length = std::min(length, next->first - need.start);
    length = std::min(length, kMaxRead);

    const std::uint64_t begin = need.start;
    // The reader and done move into the continuation, but more is copied, because it is still
    // called below to start this very read.
    auto step = [address, reader = std::move(reader), begin, attempt, more,
                 done = std::move(done)](base::Result<std::vector<std::uint8_t>> r) mutable {
        // A dropped read keeps its text without the address in front, since settle applies the
        // same is_dropped test to it and would otherwise risk remembering it as a failure.
        if (!r && fetch::is_dropped(r.error())) return done(base::fail(std::move(r.error())));
        if (!r) return done(base::fail(address + ": " + r.error()));
        // An empty answer means there is nothing at that position. Going on would ask for the same
        // missing bytes again until the attempts ran out.
        if (r->empty()) return done(base::fail(address + ": the GeoTIFF is cut short"));
        std::optional<gt::KeptPartsReader> grown;
        try {
            grown = gt::KeptParts::insert(
                reader, begin, std::make_shared<const std::vector<std::uint8_t>>(std::move(*r)));
        } catch (...) {
            return done(base::fail(address + ": " + thrown_text()));
        }
        parse_header(address, std::move(*grown), attempt + 1, std::move(more), std::move(done));
    };
    more(begin, length, std::move(step));
}

// Turns a parsed header into the shared file object: works out its bounds in degrees and in Web
// Mercator metres, and the zoom range from its pixel size. It fails if the coordinate system can't
// be used, there are no levels or no edge point can be placed.
base::Result<SharedFile> build_file(const std::string& address, gt::KeptPartsReader reader,
                                    data::CogInfo info) {
    auto transform = data::CrsTransform::make(info.crs);
    if (!transform) return base::fail(address + ": " + transform.error());
    if (info.levels.empty()) return base::fail(address + ": no image");

    const double w = info.levels.front().width, h = info.levels.front().height;
    const data::GeoTransform g = info.georef;
    // Starting from infinities turned inside out lets the first usable point set all four sides.
    // If there is none, any stays false and the open fails below.
    double west = std::numeric_limits<double>::infinity(), east = -west, south = west,
           north = -west;
    bool any = false;
    // Nine points along each edge are projected, not just the corners, because a straight edge in
    // the file's own projection may bulge beyond its corners in degrees. With w = 800 the columns
    // are 0, 100, 200 and so on to 800.
    for (int i = 0; i <= 8; ++i) {
        const double f = i / 8.0;
        const std::array<std::pair<double, double>, 4> edge{
            {{f * w, 0}, {f * w, h}, {0, f * h}, {w, f * h}}};
        for (const auto& [col, row] : edge) {
            const auto ll = transform->to_lonlat(g.x0 + col * g.dx, g.y0 + row * g.dy);
            // A point outside the projection's reach is skipped, so a file that lies partly off
            // the globe still gets bounds from its other points.
            if (!ll || std::isnan(ll->x) || std::isnan(ll->y)) continue;
            any = true;
            west = std::min(west, ll->x);
            east = std::max(east, ll->x);
            south = std::min(south, ll->y);
            north = std::max(north, ll->y);
        }
    }
    if (!any || west > east || south > north)
        return base::fail(address + ": the GeoTIFF's corners aren't on the globe");

    // These flags are read before info is moved into the file just below; afterwards info must not
    // be used.
    const bool rgba = info.interpretation.kind == data::BandInterpretation::Kind::Rgb &&
                      info.interpretation.alpha;
    const bool colour = info.bands >= 3;
    auto file = std::make_shared<CogFile>(std::move(info), std::move(reader));
    file->transform = *transform;
    file->web_mercator =
        std::holds_alternative<data::CrsTransform::WebMercator>(transform->variant());
    // Clamping comes before the projection: a north edge of 90 degrees becomes 85.05, which has a
    // finite Mercator y.
    west = std::clamp(west, -180.0, 180.0);
    east = std::clamp(east, -180.0, 180.0);
    south = std::clamp(south, -kMaxLat, kMaxLat);
    north = std::clamp(north, -kMaxLat, kMaxLat);
    file->lonlat_bounds = {west, south, east, north};
    // Spherical Web Mercator: mx turns degrees into radians times the radius, and my takes the log
    // of the tangent, so the equator gives 0 and equal steps in latitude grow towards the poles.
    const auto mx = [](double lon) { return lon * std::numbers::pi / 180.0 * kEarthRadius; };
    const auto my = [](double lat) {
        return std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 180.0 / 2)) *
               kEarthRadius;
    };
    file->mercator_bounds = {mx(west), my(south), mx(east), my(north)};
    // Average metres per pixel across the first level, the one the bounds were worked out from.
    // The max keeps a width of zero from dividing by zero.
    const double m =
        std::abs(file->mercator_bounds[2] - file->mercator_bounds[0]) / std::max(w, 1.0);
    // The zoom at which a map pixel is at least as fine as a file pixel. For m = 10 the quotient
    // is about 15654, its log2 about 13.93, and rounding up gives 14. The clamp keeps the value
    // within 0 to 24 before it is narrowed to 8 bits; a box without width gets 18.
    file->max_zoom = m > 0 ? static_cast<std::uint8_t>(std::clamp(
                                 std::ceil(std::log2(156543.03392804097 / m)), 0.0, 24.0))
                           : 18;
    file->min_zoom = 0;
    file->has_colour = colour;
    file->alpha_fourth = rgba;
    return SharedFile(std::move(file));
}

// The open settles once the file's default colours are known.
void settle_with_stretch(const std::string& address, base::Result<SharedFile> file) {
    if (!file) return settle(address, file);
    SharedFile f = *file;
    // Eight-bit colour already spans 0 to 255, so its stretch is stored as it stands and the open
    // settles without reading any samples.
    if (f->layout.sample_type == "UInt8" && f->has_colour) {
        store_stretch(*f, StretchKey{{0, 1, 2}, false}, Stretch(3, {0.0f, 255.0f}));
        return settle(address, f);
    }
    try {
        // The entry stays Loading until the stretch answers, so callers that come in the meantime
        // keep waiting. The callback ignores the value it receives and settles with the file,
        // which it keeps alive.
        stretch(f, address, DisplayParams{}, [address, f](Stretch) { settle(address, f); });
    } catch (...) {
        settle(address, base::fail(address + ": " + thrown_text()));
    }
}

// ---- file tiles ----

struct Job {
    std::uint32_t chunk = 0;
    std::size_t plane = 0;
};

// Gathers the chunks of one read_file_tiles call. The jobs stand in request order, tile by tile
// and band by band within it; chunks holds the sorted distinct chunk numbers and slots runs
// parallel to it. All but slots, outstanding and error are filled in before the first slot is
// answered.
struct Join {
    std::mutex mu;
    std::vector<SharedTile> slots;
    std::size_t outstanding = 0;
    std::optional<std::string> error;
    std::vector<std::uint32_t> chunks;
    std::vector<Job> jobs;
    std::size_t tile_count = 0;
    std::size_t band_count = 0;
    TilesCallback callback;
};

// Maps the decoded chunks back to the order of the request. For tiles {7, 4} and bands {0, 1} of
// an interleaved file, t = 1 and b = 0 pick job 2, which is chunk 4; in the sorted chunks {4, 7}
// that is slot 0. The search works only because chunks is sorted.
base::Result<std::vector<std::vector<BandView>>> joined_views(const Join& j) {
    if (j.error) return base::fail(*j.error);
    std::vector<std::vector<BandView>> out(j.tile_count);
    for (std::size_t t = 0; t < j.tile_count; ++t) {
        out[t].reserve(j.band_count);
        for (std::size_t b = 0; b < j.band_count; ++b) {
            const Job& job = j.jobs[t * j.band_count + b];
            const auto at =
                std::lower_bound(j.chunks.begin(), j.chunks.end(), job.chunk) - j.chunks.begin();
            const SharedTile& tile = j.slots[static_cast<std::size_t>(at)];
            if (!tile) return base::fail("a GeoTIFF tile went missing");
            out[t].push_back(BandView{tile, job.plane});
        }
    }
    return out;
}

// Runs once, after the last slot is in, so it reads the join without the lock. A throw while
// building the views becomes a failure answer, so the callback is still called.
void finish_join(Join& j) {
    base::Result<std::vector<std::vector<BandView>>> views = base::fail("");
    try {
        views = joined_views(j);
    } catch (...) {
        views = base::fail(thrown_text());
    }
    guarded(j.callback, std::move(views));
}

// Call it exactly once per slot: the count, lowered under the lock, decides which caller is last
// and delivers the result. One failed slot fails the whole request, and if several fail the last
// one to arrive gives the message.
void fill_slot(const std::shared_ptr<Join>& j, std::size_t slot, base::Result<SharedTile> r) {
    bool done = false;
    {
        std::lock_guard lock(j->mu);
        if (r)
            j->slots[slot] = std::move(*r);
        else
            j->error = r.error();
        done = --j->outstanding == 0;
    }
    // Outside the lock, because the callback is foreign code that may take long or start further
    // reads.
    if (done) finish_join(*j);
}

// Rounds up so that a partly filled last column counts: a width of 1000 with tiles of 256 gives
// (1000 + 255) / 256 = 4. The sum is done in 64 bits, and a tile width of zero is treated as 1 to
// avoid dividing by it.
std::uint64_t tiles_across(const data::CogInfoLevel& l) {
    const std::uint64_t tw = std::max<std::uint32_t>(l.tile_width, 1);
    return (l.width + tw - 1) / tw;
}
std::uint64_t tiles_down(const data::CogInfoLevel& l) {
    const std::uint64_t th = std::max<std::uint32_t>(l.tile_height, 1);
    return (l.height + th - 1) / th;
}

// Planes in one decoded chunk: a single one when the bands are stored separately, otherwise one
// per band, and at least one.
std::uint64_t chunk_planes(const CogFile& file) {
    return file.layout.separate ? 1 : std::max<std::uint64_t>(file.layout.bands, 1);
}

// Decodes one fetched chunk with no lock held, then stores it and answers those who queued for it.
// A failure isn't remembered: its entry is erased, so the next request reads the chunk again.
void chunk_arrived(const SharedFile& file, const ChunkKey& key,
                   base::Result<std::vector<std::uint8_t>> bytes) {
    const auto& [address, level, chunk] = key;
    base::Result<SharedTile> tile = base::fail("");
    std::uint64_t size = 0;
    if (!bytes) {
        tile = base::fail(bytes.error());
    } else {
        // Decoding outside bytes may throw (a length error, memory): that is
        // this chunk's failure, so its entry goes and its waiters are answered.
        try {
            auto planes = data::cog::read_tile(file->header, file->layout, level, chunk, *bytes);
            if (!planes) {
                tile = base::fail(planes.error());
            } else {
                auto t = std::make_shared<DecodedTile>();
                t->planes = std::move(*planes);
                for (const auto& p : t->planes) size += p.size();
                tile = SharedTile(std::move(t));
            }
        } catch (...) {
            tile = base::fail(thrown_text());
            size = 0;
        }
    }
    std::vector<SlotFn> waiters;
    {
        auto& c = decoded();
        std::lock_guard lock(c.mu);
        auto it = c.entries.find(key);
        if (it != c.entries.end() && !it->second.ready) {
            waiters = std::move(it->second.waiters);
            if (tile) {
                // Makes room by dropping ready tiles from the lowest key up, in order of address,
                // level and chunk and not by age. With a budget of 100, a total of 90 and a size
                // of 20, dropping a tile of 15 leaves 75 + 20 = 95, which fits. With nothing left
                // to drop, the tile is stored even above the budget.
                while (c.total + size > c.budget) {
                    auto victim = std::find_if(c.entries.begin(), c.entries.end(),
                                               [](const auto& e) { return e.second.ready; });
                    if (victim == c.entries.end()) break;
                    drop_chunk(c, victim);
                }
                it = c.entries.find(key);
                it->second.ready = true;
                it->second.tile = *tile;
                it->second.size = size;
                it->second.waiters.clear();
                c.total += size;
            } else {
                c.entries.erase(it);
            }
        }
    }
    // Called after the lock is released, since filling a last slot runs a callback that may ask
    // for more tiles and lock this cache again.
    for (auto& w : waiters) guarded(w, tile);
}

// ---- blocking forms ----

template <class T>
struct OneShot {
    std::promise<T> promise;
    std::once_flag once;
    void send(T v) {
        std::call_once(once, [&] { promise.set_value(std::move(v)); });
    }
};

}  // namespace cog_files

using namespace cog_files;

Clock::time_point now() {
    std::lock_guard lock(clock_slot().mu);
    return clock_slot().now ? clock_slot().now() : Clock::now();
}

void read_range(const std::string& address, std::uint64_t offset, std::uint64_t length,
                BytesCallback callback) {
    // Answered at once, as length - 1 below would wrap round to the largest number.
    if (length == 0) return callback(std::vector<std::uint8_t>{});
    if (length > kMaxRead)
        return callback(
            base::fail(std::to_string(length) + " bytes is too large to read from a GeoTIFF"));
    // The range names its last byte, not the one after it: offset 1000 and length 500 ask for
    // 1000-1499. Near the top of the 64-bit range the sum saturates instead of wrapping.
    const std::uint64_t last = base::sat_add_u64(offset, length - 1);
    std::string ranged = address + std::string(fetch::kRangeMarker) + std::to_string(offset) + "-" +
                         std::to_string(last);
    // Counted before the submit, so that a reply arriving at once can't lower the count before it
    // was raised.
    cache::add_pending();
    fetch::submit(std::move(ranged),
                  [callback = std::move(callback)](fetch::FetchReply reply) mutable {
                      // The count drops only once the continuation has run, so a read it
                      // starts is counted before this one stops being counted.
                      struct Finished {
                          ~Finished() { cache::request_finished(); }
                      } finished;
                      if (auto* b = std::get_if<fetch::Bytes>(&reply))
                          guarded(callback, std::move(*b));
                      else
                          guarded(callback, base::fail(std::get<std::string>(reply)));
                  });
}

// Gives the file to the callback, from the map if it can. Callers that arrive during a read join
// its waiters, so one address has one open under way. The callback may run before open returns,
// when the entry is Ready, has failed recently or the address is refused.
void open(const std::string& address_in, FileCallback callback) {
    const std::string address = address::split_fragment(address_in).first;
    {
        auto& m = open_map();
        std::unique_lock lock(m.mu);
        auto it = m.entries.find(address);
        if (it != m.entries.end()) {
            OpenEntry& e = it->second;
            switch (e.state) {
                case OpenEntry::State::Ready: {
                    SharedFile f = e.file;
                    // Unlocked before the callback runs, as it may open files itself; the copy
                    // taken above stays valid even if the entry is evicted meanwhile.
                    lock.unlock();
                    return callback(f);
                }
                case OpenEntry::State::Loading:
                    e.waiters.push_back(std::move(callback));
                    return;
                case OpenEntry::State::Failed:
                    if (failed_recently(e.failed_at)) {
                        std::string message = e.message;
                        lock.unlock();
                        return callback(base::fail(std::move(message)));
                    }
                    break;
            }
        }
        // The Loading entry goes in before the read starts, so later callers find it and wait. It
        // also replaces a failure whose time has lapsed.
        OpenEntry fresh;
        fresh.waiters.push_back(std::move(callback));
        m.entries.insert_or_assign(address, std::move(fresh));
    }
    // Checked only once the entry exists and the lock is released: fail_open needs a Loading entry
    // to settle and takes the same mutex. A refusal is thus remembered like any other failure.
    if (auto refused = fetch::check_address(address)) return fail_open(address, *refused);
    read_range(address, 0, kFirstRead, [address](base::Result<std::vector<std::uint8_t>> r) {
        if (!r && fetch::is_dropped(r.error())) return fail_open(address, std::move(r.error()));
        if (!r) return fail_open(address, address + ": " + r.error());
        try {
            read_header(
                address, std::move(*r),
                [address](std::uint64_t offset, std::uint64_t length, BytesCallback cb) {
                    read_range(address, offset, length, std::move(cb));
                },
                [address](base::Result<SharedFile> file) {
                    settle_with_stretch(address, std::move(file));
                });
        } catch (...) {
            // Settles only an entry still Loading.
            fail_open(address, address + ": " + thrown_text());
        }
    });
}

// The first bytes must start at offset 0 of the file, because they are kept as the part at 0 and
// tested for the signature. Further ranges come through more, so the header can be read from any
// source that can answer a range.
void read_header(const std::string& address, std::vector<std::uint8_t> first, RangeReader more,
                 FileCallback done) {
    if (!tiff_signature(first)) return done(base::fail(address + ": not a GeoTIFF"));
    gt::KeptPartsReader reader(std::nullopt, std::make_shared<gt::KeptParts>(),
                               std::make_shared<gt::MissRecord>());
    reader = gt::KeptParts::insert(
        std::move(reader), 0, std::make_shared<const std::vector<std::uint8_t>>(std::move(first)));
    parse_header(address, std::move(reader), 0, std::move(more), std::move(done));
}

// Answers from the map without waiting for the file. If nothing is known, or a failure has lapsed,
// it starts an open and reports Loading, so the caller has to ask again later.
Info cached_info(const std::string& address_in) {
    const std::string address = address::split_fragment(address_in).first;
    {
        auto& m = open_map();
        std::lock_guard lock(m.mu);
        if (auto it = m.entries.find(address); it != m.entries.end()) {
            const OpenEntry& e = it->second;
            if (e.state == OpenEntry::State::Ready) return e.file;
            if (e.state == OpenEntry::State::Loading) return Loading{};
            if (failed_recently(e.failed_at)) return Failed{e.message};
        }
    }
    // Another thread may have settled the entry since the lock was released. Then open answers
    // directly, without passing through settle, and this callback gives the signal itself.
    open(address, [](base::Result<SharedFile>) { cache::answer_arrived(); });
    return Loading{};
}

namespace {
// Blocks the calling thread, which therefore must not be the one the answer has to arrive on.
// After a timeout the open carries on; its callback shares ownership of the shot, so a late answer
// lands there harmlessly unread.
base::Result<SharedFile> open_waiting(const std::string& address, std::chrono::seconds limit,
                                      std::string late) {
    auto shot = std::make_shared<OneShot<base::Result<SharedFile>>>();
    auto answer = shot->promise.get_future();
    open(address, [shot](base::Result<SharedFile> r) { shot->send(std::move(r)); });
    if (answer.wait_for(limit) != std::future_status::ready) return base::fail(address + late);
    return answer.get();
}
}  // namespace

base::Result<SharedFile> open_remote(const std::string& address_in) {
    const std::string address = address::split_fragment(address_in).first;
    return open_waiting(address, std::chrono::seconds(120), ": no answer in two minutes");
}

base::Result<bool> probe_remote(const std::string& address_in) {
    const std::string address = address::split_fragment(address_in).first;
    auto r = open_waiting(address, std::chrono::seconds(60), ": no answer in a minute");
    if (r) return true;
    // The two texts are those parse_header and read_header give for a file of the wrong kind.
    // Rewording them there would turn a plain "no" into an error here.
    if (r.error().find("not a cloud-optimised GeoTIFF") != std::string::npos ||
        r.error().find("not a GeoTIFF") != std::string::npos)
        return false;
    return base::fail(r.error());
}

// Delivers, for each tile, one view per band, in the order asked for. Chunks come from the decoded
// cache, from a read already under way or from a new read. The address is used as it stands, as
// cache key and for the reads, so pass it without a fragment: forget looks chunks up in that form.
void read_file_tiles(const SharedFile& file, const std::string& address, std::size_t level,
                     std::vector<std::uint32_t> tiles, std::vector<std::uint64_t> bands,
                     TilesCallback callback) {
    const data::CogInfo& info = file->layout;
    if (level >= info.levels.size()) return callback(base::fail("no such overview"));
    const data::CogInfoLevel& l = info.levels[level];
    const std::uint64_t band_limit = std::max<std::uint64_t>(info.bands, 1);
    // Capped to 32 bits because tile numbers are 32 bits wide; the saturating product keeps a huge
    // level from wrapping to a small count.
    const std::uint64_t per_level =
        std::min<std::uint64_t>(base::sat_mul_u64(tiles_across(l), tiles_down(l)), 0xFFFFFFFFull);

    auto join = std::make_shared<Join>();
    join->tile_count = tiles.size();
    join->band_count = bands.size();
    join->jobs.reserve(tiles.size() * bands.size());
    for (const std::uint32_t tile : tiles) {
        for (const std::uint64_t band : bands) {
            const auto refuse = [&] {
                callback(base::fail("no band " + std::to_string(band + 1) + " in tile " +
                                    std::to_string(tile)));
            };
            if (band >= band_limit || tile >= per_level) return refuse();
            if (info.separate) {
                // With separate planes, each band's tiles follow those of the band before: with 12
                // tiles per level, tile 5 of band 2 is chunk 2 * 12 + 5 = 29. The product may
                // wrap, so the division in the test below decides whether the chunk number really
                // fits 32 bits.
                const std::uint64_t chunk = band * per_level + tile;
                if (band > 0xFFFFFFFFull ||
                    (per_level != 0 && band > (0xFFFFFFFFull - tile) / per_level) ||
                    chunk > 0xFFFFFFFFull)
                    return refuse();
                join->jobs.push_back(Job{static_cast<std::uint32_t>(chunk), 0});
            } else {
                join->jobs.push_back(Job{tile, static_cast<std::size_t>(band)});
            }
        }
    }
    for (const Job& j : join->jobs) join->chunks.push_back(j.chunk);
    // Sorting and removing duplicates means each chunk is handled once: bands 0, 1 and 2 of tile 7
    // in an interleaved file need a single read. The lookup in joined_views relies on this order.
    std::sort(join->chunks.begin(), join->chunks.end());
    join->chunks.erase(std::unique(join->chunks.begin(), join->chunks.end()), join->chunks.end());
    // With no tiles or no bands there is no slot whose filling could trigger the callback, so it
    // is answered here with an empty list for each tile.
    if (join->chunks.empty()) return callback(std::vector<std::vector<BandView>>(tiles.size()));
    join->slots.resize(join->chunks.size());
    // The full count must be set before any slot is filled. Slots can be filled within the loop
    // below, and a smaller count would deliver the result too early.
    join->outstanding = join->chunks.size();
    join->callback = std::move(callback);

    const std::uint64_t tw = l.tile_width, th = l.tile_height;
    const std::uint64_t planes = chunk_planes(*file);
    // Saturating, so an absurd tile size ends up above the limit and is refused instead of
    // wrapping to a small number that passes.
    const std::uint64_t samples = base::sat_mul_u64(base::sat_mul_u64(tw, th), planes);
    const std::vector<std::uint32_t> chunks = join->chunks;
    for (std::size_t slot = 0; slot < chunks.size(); ++slot) {
        const std::uint32_t chunk = chunks[slot];
        if (chunk >= l.tile_offsets.size() || chunk >= l.tile_byte_counts.size()) {
            fill_slot(join, slot, base::fail("no such tile"));
            continue;
        }
        // One chunk never holds more than the reader allows a tile.
        if (samples > data::kMaxTileSamples) {
            fill_slot(join, slot,
                      base::fail("GeoTIFF: a tile of " + std::to_string(samples) +
                                 " samples; one tile holds " +
                                 std::to_string(data::kMaxTileSamples) + " at most"));
            continue;
        }
        const std::uint64_t count = l.tile_byte_counts[chunk], offset = l.tile_offsets[chunk];
        // A byte count of zero marks a tile that isn't stored. It becomes planes full of NaN, with
        // no read and no cache entry; the sample limit above has already bounded this allocation.
        if (count == 0) {
            auto empty = std::make_shared<DecodedTile>();
            empty->planes.assign(static_cast<std::size_t>(planes),
                                 std::vector<float>(static_cast<std::size_t>(tw * th),
                                                    std::numeric_limits<float>::quiet_NaN()));
            fill_slot(join, slot, SharedTile(std::move(empty)));
            continue;
        }
        // Offset 0 is where the TIFF's own header lies, so no stored tile can begin there.
        if (offset == 0) {
            fill_slot(join, slot,
                      base::fail("tile " + std::to_string(chunk) + " of level " +
                                 std::to_string(level) + " has bytes but no offset"));
            continue;
        }
        ChunkKey key{address, level, chunk};
        SharedTile ready;
        bool start = false;
        {
            auto& c = decoded();
            std::lock_guard lock(c.mu);
            // Whoever inserts the entry starts the read; others that find it unfinished only
            // queue. Two requests for one chunk thus cost one read. Looking up and queueing under
            // the same lock means an arriving chunk can't slip in between and miss a waiter.
            auto [it, inserted] = c.entries.try_emplace(key);
            if (!inserted && it->second.ready) {
                ready = it->second.tile;
            } else {
                it->second.waiters.push_back([join, slot](base::Result<SharedTile> r) {
                    fill_slot(join, slot, std::move(r));
                });
                start = inserted;
            }
        }
        // The slot is filled only now, with the cache unlocked, because filling the last one runs
        // the caller's callback.
        if (ready) {
            fill_slot(join, slot, std::move(ready));
        } else if (start) {
            // The closure holds the file, so its header and layout are there for decoding even if
            // the file is evicted or forgotten during the read.
            read_range(address, offset, count,
                       [file, key](base::Result<std::vector<std::uint8_t>> r) {
                           chunk_arrived(file, key, std::move(r));
                       });
        }
    }
}

// Reads one band of a window into a row-major grid; the ends are exclusive. Columns 100 to 300 and
// rows 0 to 100 give 200 * 100 = 20000 values. Cells outside the image, without data or not finite
// stay NaN. It blocks, so don't call it on the thread that has to deliver the tiles.
base::Result<std::vector<float>> read_window(const SharedFile& file, const std::string& address_in,
                                             std::size_t level, std::uint64_t band,
                                             std::uint32_t column_start, std::uint32_t column_end,
                                             std::uint32_t row_start, std::uint32_t row_end) {
    const std::string address = address::split_fragment(address_in).first;
    const data::CogInfo& info = file->layout;
    if (level >= info.levels.size()) return base::fail("no such overview");
    if (band >= std::max<std::uint64_t>(info.bands, 1))
        return base::fail("the file has " + std::to_string(info.bands) + " band(s)");
    const std::uint64_t w = column_end > column_start ? column_end - column_start : 0;
    const std::uint64_t h = row_end > row_start ? row_end - row_start : 0;
    // Both sides are below 2^32, so their product fits in 64 bits and the limit is tested before
    // the grid is allocated.
    if (w * h > kWindowLimit)
        return base::fail("a window of " + std::to_string(w) + " \u00d7 " + std::to_string(h) +
                          " values; one read takes " + std::to_string(kWindowLimit) + " at most");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> grid(static_cast<std::size_t>(w * h), nan);
    const data::CogInfoLevel& l = info.levels[level];
    // Only the reading is clipped to the level; the grid keeps the size asked for. A window wholly
    // outside the image returns all NaN and is not an error.
    const std::uint32_t c_end = std::min(column_end, l.width), r_end = std::min(row_end, l.height);
    if (column_start >= c_end || row_start >= r_end) return grid;

    const std::uint32_t tw = std::max<std::uint32_t>(l.tile_width, 1),
                        th = std::max<std::uint32_t>(l.tile_height, 1);
    // First and last tile touched. With tiles 256 wide, columns 300 to 600 give c0 = 1 and c1 =
    // 599 / 256 = 2; the - 1 is there because the end is exclusive, else an end of 512 would pull
    // in one tile too many.
    const std::uint64_t c0 = column_start / tw, c1 = (c_end - 1) / tw, r0 = row_start / th,
                        r1 = (r_end - 1) / th;
    const std::uint64_t count = (c1 - c0 + 1) * (r1 - r0 + 1);
    if (count > kWindowTileLimit)
        return base::fail(std::to_string(count) + " tiles of the file for one read; at most " +
                          std::to_string(kWindowTileLimit) +
                          ": take a coarser level or a smaller area");
    const std::uint64_t across = tiles_across(l);
    std::vector<std::uint32_t> all;
    all.reserve(static_cast<std::size_t>(count));
    // Tiles are numbered row by row: in a level 4 tiles across, column 2 of row 1 is tile 2 + 1 *
    // 4 = 6.
    for (std::uint64_t r = r0; r <= r1; ++r)
        for (std::uint64_t c = c0; c <= c1; ++c)
            all.push_back(static_cast<std::uint32_t>(c + r * across));

    // Tiles are taken in batches so that the decoded samples held at once
    // stay bounded, however large the file's tiles are.
    const std::uint64_t chunk_samples =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(tw) * th * chunk_planes(*file), 1);
    // At least one tile per batch, or a tile larger than the batch allowance would give a step of
    // zero and the loop would never end.
    const std::size_t batch =
        static_cast<std::size_t>(std::max<std::uint64_t>(kWindowBatchSamples / chunk_samples, 1));
    // One deadline for all batches together, so the whole call waits two minutes at most, not two
    // minutes per batch.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Narrowed to float because the samples are floats: a nodata value of 0.1 held as a double
    // would never equal its float sample.
    const std::optional<float> nodata =
        info.nodata ? std::optional<float>(static_cast<float>(*info.nodata)) : std::nullopt;
    for (std::size_t first = 0; first < all.size(); first += batch) {
        std::vector<std::uint32_t> part(
            all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), first + batch)));
        using Views = base::Result<std::vector<std::vector<BandView>>>;
        auto shot = std::make_shared<OneShot<Views>>();
        auto answer = shot->promise.get_future();
        read_file_tiles(file, address, level, part, {band},
                        [shot](Views v) { shot->send(std::move(v)); });
        if (answer.wait_until(deadline) != std::future_status::ready)
            return base::fail(address + ": tiles not read in two minutes");
        Views views = answer.get();
        if (!views) return base::fail(views.error());
        for (std::size_t k = 0; k < part.size(); ++k) {
            // Only one band was requested, so each tile has a single view at index 0.
            const BandView& v = (*views)[k].at(0);
            if (!v.tile || v.plane >= v.tile->planes.size()) continue;
            const std::vector<float>& plane = v.tile->planes[v.plane];
            // The tile's top-left pixel, undoing the numbering above: tile 6 in a level 4 across
            // with 256-pixel tiles starts at column 2 * 256 = 512 and row 1 * 256 = 256.
            const std::uint64_t left = static_cast<std::uint64_t>(part[k] % across) * tw;
            const std::uint64_t top = static_cast<std::uint64_t>(part[k] / across) * th;
            // The overlap of tile, window and image. The max calls also keep y - row_start and x -
            // column_start below from going negative in unsigned arithmetic.
            const std::uint64_t x0 = std::max<std::uint64_t>(left, column_start);
            const std::uint64_t x1 = std::min<std::uint64_t>(left + tw, c_end);
            const std::uint64_t y0 = std::max<std::uint64_t>(top, row_start);
            const std::uint64_t y1 = std::min<std::uint64_t>(top + th, r_end);
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = x0; x < x1; ++x) {
                    // The position inside the tile counts full tile widths, even for tiles that
                    // overhang the image's right edge. A plane shorter than expected leaves the
                    // remaining cells NaN.
                    const std::uint64_t at =
                        (x - left) + static_cast<std::uint64_t>(tw) * (y - top);
                    if (at >= plane.size()) continue;
                    const float s = plane[static_cast<std::size_t>(at)];
                    if (!std::isfinite(s) || (nodata && s == *nodata)) continue;
                    grid[static_cast<std::size_t>((y - row_start) * w + (x - column_start))] = s;
                }
        }
    }
    return grid;
}

// Drops what is settled for one address. Entries still loading stay, in both maps, because settle
// and chunk_arrived find the waiters they must answer there.
void forget(const std::string& address_in) {
    const std::string address = address::split_fragment(address_in).first;
    {
        auto& m = open_map();
        std::lock_guard lock(m.mu);
        if (auto it = m.entries.find(address);
            it != m.entries.end() && it->second.state != OpenEntry::State::Loading)
            m.entries.erase(it);
    }
    auto& c = decoded();
    std::lock_guard lock(c.mu);
    // The chunks of one file lie together in the ordered map.
    for (auto it = c.entries.lower_bound(ChunkKey{address, 0, 0});
         it != c.entries.end() && std::get<0>(it->first) == address;) {
        if (it->second.ready) {
            it = drop_chunk(c, it);
        } else {
            ++it;
        }
    }
}

void reset() {
    {
        auto& m = open_map();
        std::lock_guard lock(m.mu);
        std::erase_if(m.entries,
                      [](const auto& e) { return e.second.state != OpenEntry::State::Loading; });
    }
    auto& c = decoded();
    std::lock_guard lock(c.mu);
    std::erase_if(c.entries, [](const auto& e) { return e.second.ready; });
    // Correct although unfinished entries remain, since those have added nothing to the total yet.
    c.total = 0;
}

// Counts float samples of finished tiles, not bytes; tiles still being read aren't included.
std::uint64_t decoded_samples() {
    auto& c = decoded();
    std::lock_guard lock(c.mu);
    return c.total;
}

namespace testing {
void set_clock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(clock_slot().mu);
    // An empty function brings back the real clock, since now() tests the slot before calling it.
    clock_slot().now = std::move(clock);
}
void set_decoded_budget(std::uint64_t samples) {
    auto& c = decoded();
    std::lock_guard lock(c.mu);
    // Zero restores the default. Lowering the budget drops nothing by itself; tiles are evicted
    // when the next chunk arrives.
    c.budget = samples == 0 ? kDecodedBudget : samples;
}
// Includes entries still loading, so it can exceed the bound on settled files.
std::size_t open_entries() {
    auto& m = open_map();
    std::lock_guard lock(m.mu);
    return m.entries.size();
}
}  // namespace testing

}  // namespace orvella::tiles::cog
