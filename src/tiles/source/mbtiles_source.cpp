// MBTiles archives as tile sources: files on this computer, opened through the
// SQLite library and described once (failures remembered for a minute), and
// uploads, read whole from their bytes and held in memory (at most 16).
#include <chrono>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/io/paths.hpp"
#include "tiles/fetch/pool.hpp"
#include "tiles/source/archive_address.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::tiles::mbtiles {
namespace mbtiles_source_detail {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUploadPrefix = "upload:";
constexpr std::string_view kTilePrefix = "mbtiles:";
constexpr std::string_view kFilePrefix = "file://";
// The bound check_address puts on an upload's name, counted without the "upload:" prefix.
constexpr std::size_t kMaxNameBytes = 512;
// A further upload under a new name pushes out the oldest one.
constexpr std::size_t kMaxUploads = 16;
// When the map holds this many, open_source empties it whole before adding the next entry, rather
// than choosing one to drop.
constexpr std::size_t kMaxSources = 64;
constexpr auto kFailureMemory = std::chrono::seconds(60);

// One remembered answer of open_source. With info set, the entry has no expiry and stays until the
// map is cleared; with info null, message and failed_at say what went wrong and when.
struct SourceEntry {
    data::mbtiles::SharedInfo info;  // null: failed
    std::string message;
    Clock::time_point failed_at{};
};

// Each mutex guards the field or fields declared right after it. The one nesting is sources_mutex
// and then clock_mutex, when open_source calls now() under its lock; taking them the other way
// round could deadlock.
struct State {
    std::mutex sources_mutex;
    std::unordered_map<std::string, SourceEntry> sources;
    std::mutex uploads_mutex;
    // Oldest at the front, newest at the back. The readers are shared, so one that is pushed out
    // lives on while a caller still holds it.
    std::deque<std::pair<std::string, std::shared_ptr<const data::mbtiles::MbtilesReader>>> uploads;
    std::mutex clock_mutex;
    std::function<Clock::time_point()> clock;
};
// Never destroyed: fetcher threads may still ask for tiles while the process ends.
State& state() {
    static auto* s = new State;
    return *s;
}

// The clock function is copied under its mutex and called after the mutex is released, so a
// replaced clock runs without clock_mutex held.
Clock::time_point now() {
    auto& s = state();
    std::function<Clock::time_point()> clock;
    {
        std::lock_guard lock(s.clock_mutex);
        clock = s.clock;
    }
    return clock ? clock() : Clock::now();
}

// Needed before a path goes to the MBTiles reader. The key in the sources map keeps the prefix, so
// the same file asked for with and without it has two entries.
std::string_view without_file_prefix(std::string_view address) {
    if (address.starts_with(kFilePrefix)) address.remove_prefix(kFilePrefix.size());
    return address;
}

// The tile of an upload: its bytes, none (an empty body) when the upload
// lacks it, or "{archive}: no such upload".
base::Result<fetch::Bytes> upload_tile(const ArchiveTile& parsed) {
    // The shared pointer keeps the upload alive while the tile is copied, even if store_upload
    // replaces it meanwhile.
    const auto upload = find_upload(parsed.archive);
    if (!upload) return base::fail(parsed.archive + ": no such upload");
    const auto tile = upload->tiles.find({parsed.tile.z, parsed.tile.x, parsed.tile.y});
    if (tile == upload->tiles.end() || !tile->second) return fetch::Bytes{};
    // A copy, because the stored bytes stay shared with other requests.
    return fetch::Bytes(*tile->second);
}
}  // namespace mbtiles_source_detail

// For an upload this judges the name alone, not whether such an upload is held; find_upload tells
// that. For other addresses it judges the path, and the message is chosen by the kind of problem
// found.
base::Result<void> check_address(std::string_view address) {
    using namespace mbtiles_source_detail;
    if (address.starts_with(kUploadPrefix)) {
        const std::string_view name = address.substr(kUploadPrefix.size());
        if (name.empty() || name.size() > kMaxNameBytes || base::text::has_control(name)) {
            return base::fail("an uploaded MBTiles file needs a name");
        }
        return {};
    }
    const auto problem = data::archive_path_problem(address, ".mbtiles");
    if (!problem) return {};
    const std::string path(problem->path);
    if (problem->kind == data::ArchivePathProblem::Kind::WrongExtension) {
        return base::fail("'" + path + "' isn't an .mbtiles file");
    }
    return base::fail("'" + path + "': an MBTiles file is given by its full path on this computer");
}

std::optional<ArchiveTile> parse_tile_address(std::string_view address) {
    // A fourth piece is refused: an MBTiles address names one tile exactly.
    auto parsed = address::parse_archive_tile(address, mbtiles_source_detail::kTilePrefix,
                                              address::ExtraPieces::Refuse);
    if (!parsed) return std::nullopt;
    return ArchiveTile{parsed->tile, std::move(parsed->archive)};
}

// Compares the full address, "upload:" included. The search is linear, over at most 16 entries,
// and the returned pointer stays valid after the lock is gone.
std::shared_ptr<const data::mbtiles::MbtilesReader> find_upload(std::string_view address) {
    auto& s = mbtiles_source_detail::state();
    std::lock_guard lock(s.uploads_mutex);
    for (const auto& [stored, upload] : s.uploads) {
        if (stored == address) return upload;
    }
    return nullptr;
}

// Uploads are answered from memory and don't enter the sources map. Files are described without
// the lock, so a slow file doesn't hold up others; two first requests for one file may therefore
// both describe it, and the later result replaces the earlier.
base::Result<data::mbtiles::SharedInfo> open_source(std::string_view address) {
    using namespace mbtiles_source_detail;
    if (auto checked = check_address(address); !checked) return base::fail(checked.error());
    if (address.starts_with(kUploadPrefix)) {
        if (auto upload = find_upload(address))
            return std::make_shared<const data::mbtiles::MbtilesInfo>(upload->info);
        // Repeated prefixes are stripped as well, so "upload:upload:a" is named "a" in the
        // message.
        std::string_view name = address;
        while (name.starts_with(kUploadPrefix)) name.remove_prefix(kUploadPrefix.size());
        return base::fail(std::string(name) + ": add the MBTiles file again (uploads aren't kept)");
    }
    auto& s = state();
    const std::string key(address);
    {
        std::lock_guard lock(s.sources_mutex);
        const auto it = s.sources.find(key);
        if (it != s.sources.end()) {
            if (it->second.info) return it->second.info;
            // A file that failed at second 0 gives its old message at second 59 and is described
            // again from second 60. The expired entry isn't erased here; the new result overwrites
            // it below.
            const auto t = now();
            // A clock that reads earlier than the failure still remembers it.
            if (t < it->second.failed_at || t - it->second.failed_at < kFailureMemory) {
                return base::fail(it->second.message);
            }
        }
    }
    auto described = data::mbtiles::describe(std::string(without_file_prefix(address)));
    SourceEntry entry;
    if (described) {
        entry.info = std::make_shared<const data::mbtiles::MbtilesInfo>(std::move(*described));
    } else {
        entry.message = described.error();
        // Taken after the attempt, so the minute counts from when the failure was known, not from
        // when the file was first tried.
        entry.failed_at = now();
    }
    {
        std::lock_guard lock(s.sources_mutex);
        // Callers that already hold an info keep it through their shared pointer; for the rest,
        // clearing costs one more describe per file.
        if (s.sources.size() >= kMaxSources) s.sources.clear();
        s.sources[key] = entry;
    }
    if (entry.info) return entry.info;
    return base::fail(entry.message);
}

void fetch_tile(std::string address, fetch::ReplyFn reply) {
    using namespace mbtiles_source_detail;
    const auto parsed = parse_tile_address(address);
    if (!parsed) {
        reply(address + ": not an MBTiles tile address");
        return;
    }
    if (auto checked = check_address(parsed->archive); !checked) {
        reply(checked.error());
        return;
    }
    if (!parsed->archive.starts_with(kUploadPrefix)) {
        fetch::enqueue(std::move(address), std::move(reply));
        return;
    }
    auto tile = upload_tile(*parsed);
    if (!tile) {
        reply(std::move(tile.error()));
        return;
    }
    reply(std::move(*tile));
}

// Reads on the calling thread and waits for the result. It repeats the checks of fetch_tile
// because it can be reached with an address that didn't pass through there.
base::Result<fetch::Bytes> read_tile_now(std::string_view address) {
    using namespace mbtiles_source_detail;
    const auto parsed = parse_tile_address(address);
    if (!parsed) return base::fail(std::string(address) + ": not an MBTiles tile address");
    if (auto checked = check_address(parsed->archive); !checked) return base::fail(checked.error());
    if (parsed->archive.starts_with(kUploadPrefix)) return upload_tile(*parsed);
    auto read = data::mbtiles::read_tile(std::string(without_file_prefix(parsed->archive)),
                                         parsed->tile.z, parsed->tile.x, parsed->tile.y);
    if (!read) return base::fail(read.error());
    // Two layers: the result says whether the read worked, the optional inside it whether the
    // archive has the tile. A missing tile becomes an empty body, not an error.
    return read->has_value() ? std::move(**read) : fetch::Bytes{};
}

// The bytes are read before anything is stored, so a file that can't be read leaves an earlier
// upload of the same name in place. The returned address is what other functions here expect for
// the upload.
base::Result<std::string> store_upload(std::string_view name, std::span<const std::uint8_t> bytes) {
    using namespace mbtiles_source_detail;
    auto read = data::mbtiles::MbtilesReader::from_bytes(bytes);
    if (!read) return base::fail(std::string(name) + ": " + read.error());

    // The first 512 characters that are not control characters.
    std::string stored;
    std::size_t characters = 0;
    // Goes one decoded character at a time so that a multi-byte character isn't split. Control
    // characters are skipped without being counted, so "a", tab, "b" is stored as "ab"; bytes that
    // don't decode are kept and counted.
    for (std::string_view rest = name; !rest.empty() && characters < kMaxNameBytes;) {
        const auto d = base::text::decode_one(rest);
        if (!(d.valid && base::text::is_control(d.cp))) {
            stored.append(rest.substr(0, d.len));
            ++characters;
        }
        rest.remove_prefix(d.len);
    }
    std::string address = std::string(kUploadPrefix) + stored;
    // A name that was empty or made of control characters alone has nothing left by now and is
    // refused here.
    if (auto checked = check_address(address); !checked) return base::fail(checked.error());

    auto upload = std::make_shared<const data::mbtiles::MbtilesReader>(std::move(*read));
    {
        auto& s = state();
        std::lock_guard lock(s.uploads_mutex);
        // The old upload of this name goes first: replacing one of 16 then leaves 15, so no other
        // upload is pushed out, and the new one counts as the newest.
        std::erase_if(s.uploads, [&](const auto& entry) { return entry.first == address; });
        if (s.uploads.size() >= kMaxUploads) s.uploads.pop_front();
        s.uploads.emplace_back(address, std::move(upload));
    }
    // Done after uploads_mutex is released, so that the two modules' locks aren't held together.
    tile_source::clear_cache();
    return address;
}

// Uploads stay, since their bytes were handed over once and can't be read again from here. The
// files themselves are released by close_all, after the lock is gone.
void clear_caches() {
    auto& s = mbtiles_source_detail::state();
    {
        std::lock_guard lock(s.sources_mutex);
        s.sources.clear();
    }
    data::mbtiles::close_all();
}

// Counts remembered failures as well as described files.
std::size_t source_cache_size() {
    auto& s = mbtiles_source_detail::state();
    std::lock_guard lock(s.sources_mutex);
    return s.sources.size();
}

std::size_t upload_count() {
    auto& s = mbtiles_source_detail::state();
    std::lock_guard lock(s.uploads_mutex);
    return s.uploads.size();
}

namespace testing {
// An empty function brings the steady clock back.
void set_clock(std::function<std::chrono::steady_clock::time_point()> now) {
    auto& s = mbtiles_source_detail::state();
    std::lock_guard lock(s.clock_mutex);
    s.clock = std::move(now);
}
// Drops uploads too, unlike clear_caches, and leaves a clock set by set_clock in place.
void reset() {
    auto& s = mbtiles_source_detail::state();
    {
        std::lock_guard lock(s.sources_mutex);
        s.sources.clear();
    }
    std::lock_guard lock(s.uploads_mutex);
    s.uploads.clear();
}
}  // namespace testing

}  // namespace orvella::tiles::mbtiles
