// The colour stretch of cloud-optimised GeoTIFFs: which bands are drawn, and
// the value range spread over 0..255 for each, from the address, from a small
// sample of the file (2nd and 98th percentiles), or from the sample type.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "tiles/fetch/forms.hpp"
#include "tiles/source/cog.hpp"
#include "tiles/source/guarded_call.hpp"

namespace orvella::tiles::cog {

namespace cog_stretch_impl {

// Answers a stretch request from the cheapest source that has one: the range given in the address,
// the file's result cache, the sample type, and last a read of file tiles. Requests for a key
// already being sampled join a waiter list, and finish answers the whole list when the read ends.
// Results, running samplings and failures live in three maps on the shared file, each under its
// own lock, which is released before a callback runs.
constexpr std::size_t kMaxKeys = 64;
constexpr std::uint64_t kMaxSampleTiles = 16;
constexpr std::uint32_t kSampleSide = 256;
constexpr auto kFailureMemory = std::chrono::seconds(60);

// Only the first three bands enter the key: {0, 1, 2, 3} becomes {0, 1, 2}, so the alpha band gets
// no stretch of its own.
StretchKey key_of(const std::vector<std::uint64_t>& bands, bool dequantize) {
    StretchKey key;
    key.bands.assign(bands.begin(), bands.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min<std::size_t>(bands.size(), 3)));
    key.dequantize = dequantize;
    return key;
}

Stretch repeated(std::pair<float, float> range, std::size_t n) {
    return Stretch(n, range);
}

// `remember_failure` is false for a sampling the native queue dropped: a job
// not done, so the next request samples again.
void finish(const SharedFile& file, const StretchKey& key, std::optional<Stretch> sampled,
            Stretch fallback, bool remember_failure = true) {
    // Stored before the waiters are taken, so that a request arriving in
    // between finds the result instead of sampling again.
    if (sampled) {
        store_stretch(*file, key, *sampled);
    } else if (remember_failure) {
        std::lock_guard lock(file->failures_mutex);
        if (file->failures.size() >= kMaxKeys) file->failures.clear();
        file->failures[key] = now();
    }
    // The list is moved out and its entry erased under the lock, but called after it: a callback
    // may ask for a stretch again, which takes the same non-recursive mutex.
    std::vector<StretchCallback> waiters;
    {
        std::lock_guard lock(file->progress_mutex);
        if (auto it = file->in_progress.find(key); it != file->in_progress.end()) {
            waiters = std::move(it->second);
            file->in_progress.erase(it);
        }
    }
    const Stretch& answer = sampled ? *sampled : fallback;
    for (auto& w : waiters) tiles::call_guarded("orvella_tiles::cog", w, answer);
}

// views is indexed by file tile, then by position in key.bands. Each band pools its samples from
// all the tiles into one list; a band without a single plane ends as {0, 1} through
// percentile_range.
std::optional<Stretch> sampled_stretch(const StretchKey& key,
                                       const std::vector<std::vector<BandView>>& views) {
    Stretch s;
    for (std::size_t k = 0; k < key.bands.size(); ++k) {
        std::size_t total = 0;
        for (const auto& tile : views)
            if (k < tile.size() && tile[k].tile && tile[k].plane < tile[k].tile->planes.size())
                total += tile[k].tile->planes[tile[k].plane].size();
        std::vector<float> values;
        values.reserve(total);
        for (const auto& tile : views) {
            if (k >= tile.size() || !tile[k].tile || tile[k].plane >= tile[k].tile->planes.size())
                continue;
            const auto& plane = tile[k].tile->planes[tile[k].plane];
            // Percentiles are taken after dequantizing because colour_tile compares dequantized
            // values with the range.
            if (key.dequantize)
                for (const float v : plane) values.push_back(dequantize(v));
            else
                values.insert(values.end(), plane.begin(), plane.end());
        }
        s.push_back(percentile_range(std::move(values)));
    }
    return s;
}

}  // namespace cog_stretch_impl

// A requested choice counts only if it has exactly one or three bands and the file has them all.
// For a four-band file {0, 1, 9} keeps two of three and so falls back to the default, as does a
// request for two bands.
std::vector<std::uint64_t> effective_bands(const CogFile& file, const DisplayParams& params) {
    const std::uint64_t limit = std::max<std::uint64_t>(file.layout.bands, 1);
    std::vector<std::uint64_t> kept;
    for (const auto b : params.bands)
        if (b < limit) kept.push_back(b);
    if ((params.bands.size() == 1 && kept.size() == 1) ||
        (params.bands.size() == 3 && kept.size() == 3))
        return kept;
    if (file.layout.bands < 3) return {0};
    if (file.alpha_fourth) return {0, 1, 2, 3};
    return {0, 1, 2};
}

// Squares value / 127.5 and puts the sign back: 127.5 gives 1, -63.75 gives -0.25. The result
// rises with the value, which lets type_range convert just the two ends.
float dequantize(float value) {
    if (std::isnan(value)) return value;
    const float q = value / 127.5f;
    const float sign = std::signbit(value) ? -1.0f : 1.0f;
    return sign * (q * q);
}

std::pair<float, float> type_range(std::string_view sample_type, bool dequantize_ends) {
    std::pair<float, float> r{0.0f, 255.0f};
    if (sample_type == "Int8")
        r = {-128.0f, 127.0f};
    else if (sample_type == "Int16")
        r = {-32768.0f, 32767.0f};
    else if (sample_type == "Int32")
        r = {-2147483648.0f, 2147483648.0f};
    else if (sample_type == "UInt16")
        r = {0.0f, 65535.0f};
    else if (sample_type == "UInt32")
        r = {0.0f, 4294967296.0f};
    if (dequantize_ends) r = {dequantize(r.first), dequantize(r.second)};
    return r;
}

// Takes its own copy because the selections reorder it. For 1000 finite values the positions are
// floor(19.98) = 19 and floor(979.02) = 979 in ascending order.
std::pair<float, float> percentile_range(std::vector<float> values) {
    std::erase_if(values, [](float v) { return !std::isfinite(v); });
    if (values.empty()) return {0.0f, 1.0f};
    // Two selections instead of a sort: the same two values in linear time.
    const std::size_t n = values.size();
    const auto low_at =
        values.begin() + static_cast<std::ptrdiff_t>(std::floor(0.02 * static_cast<double>(n - 1)));
    const auto high_at =
        values.begin() + static_cast<std::ptrdiff_t>(std::floor(0.98 * static_cast<double>(n - 1)));
    std::nth_element(values.begin(), low_at, values.end());
    // Everything after the low value is at least it: the high one is found
    // among those, leaving the low one in place.
    if (high_at != low_at) std::nth_element(low_at + 1, high_at, values.end());
    const float low = *low_at, high = *high_at;
    // Equal ends would make channel divide by zero, so a constant plane of 7 gives {7, 8}.
    if (low < high) return {low, high};
    // Beyond 2^24 adding one changes nothing in f32: the next float keeps
    // the pair ordered.
    const float above = low + 1.0f;
    return {low, above > low ? above : std::nextafter(low, std::numeric_limits<float>::infinity())};
}

void store_stretch(const CogFile& file, const StretchKey& key, const Stretch& stretch) {
    std::lock_guard lock(file.results_mutex);
    // Replacing a known key evicts nothing. For a new one at the limit the first key in map order
    // goes, not the oldest.
    if (file.results.size() >= cog_stretch_impl::kMaxKeys && !file.results.contains(key)) {
        for (auto it = file.results.begin(); it != file.results.end(); ++it)
            if (it->first != key) {
                file.results.erase(it);
                break;
            }
    }
    file.results[key] = stretch;
}

void stretch(const SharedFile& file, const std::string& address, const DisplayParams& params,
             StretchCallback callback) {
    using namespace cog_stretch_impl;
    const StretchKey key = key_of(effective_bands(*file, params), params.dequantize);
    const std::size_t n = key.bands.size();
    // The given range serves each band as it stands, without dequantizing, and is not cached.
    if (params.range) return callback(repeated(*params.range, n));
    {
        std::unique_lock lock(file->results_mutex);
        if (auto it = file->results.find(key); it != file->results.end()) {
            Stretch copy = it->second;
            lock.unlock();
            return callback(std::move(copy));
        }
    }
    const auto& levels = file->layout.levels;
    std::size_t level = 0;
    // Walks from the last level back to the first and stops at one with both sides at least 256:
    // of 4096, 1024, 256 and 128 square it takes 256. With none, level 0 stays.
    for (std::size_t i = levels.size(); i-- > 0;)
        if (levels[i].width >= kSampleSide && levels[i].height >= kSampleSide) {
            level = i;
            break;
        }
    const Stretch fallback = repeated(type_range(file->layout.sample_type, key.dequantize), n);
    std::uint64_t count = 0;
    if (!levels.empty()) {
        const auto& l = levels[level];
        const std::uint64_t tw = std::max<std::uint32_t>(l.tile_width, 1),
                            th = std::max<std::uint32_t>(l.tile_height, 1);
        // Both divisions round up to count partial tiles: 1000 wide with tiles of 256 gives 1255 /
        // 256 = 4 across.
        count = ((l.width + tw - 1) / tw) * ((l.height + th - 1) / th);
    }
    // Stored as a result, not a failure: the count follows from the layout and would be the same
    // on a retry.
    if (count < 1 || count > kMaxSampleTiles) {
        store_stretch(*file, key, fallback);
        return callback(fallback);
    }
    {
        std::unique_lock lock(file->failures_mutex);
        if (auto it = file->failures.find(key); it != file->failures.end()) {
            const auto t = now();
            if (t < it->second || t - it->second < kFailureMemory) {
                lock.unlock();
                return callback(fallback);
            }
        }
    }
    {
        // The request that creates the entry does the read; later ones leave their callback and
        // go. The callback must be in the list before the read starts, because the read may finish
        // at once.
        std::lock_guard lock(file->progress_mutex);
        auto [it, fresh] = file->in_progress.try_emplace(key);
        it->second.push_back(std::move(callback));
        if (!fresh) return;
    }
    std::vector<std::uint32_t> tiles(static_cast<std::size_t>(count));
    for (std::uint32_t i = 0; i < tiles.size(); ++i) tiles[i] = i;
    read_file_tiles(file, address, level, std::move(tiles), key.bands,
                    [file, key, fallback](base::Result<std::vector<std::vector<BandView>>> views) {
                        if (!views)
                            return finish(file, key, std::nullopt, fallback,
                                          !fetch::is_dropped(views.error()));
                        // An exception escaping here would skip finish, leaving the waiters
                        // unanswered and the key in progress, so that later requests would wait
                        // too.
                        std::optional<Stretch> s;
                        try {
                            s = sampled_stretch(key, *views);
                        } catch (const std::exception&) {
                            s.reset();  // kept as a failure: the type range stands in
                        }
                        finish(file, key, std::move(s), fallback);
                    });
}

}  // namespace orvella::tiles::cog
