// The web fetch of running plugins (`host.fetch`).
#include "engine/cmd/plugin_fetch.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/json.hpp"
#include "base/text.hpp"
#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/entry.hpp"
#include "tiles/fetch/forms.hpp"

namespace orvella::engine::plugin_fetch {

namespace {

namespace text = orvella::base::text;
namespace web = orvella::tiles::fetch;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUrlRequired = "url is required";
constexpr std::string_view kNotPublic =
    ": plugins fetch only from the internet, not this computer or the local network";
constexpr std::size_t kShownStartChars = 80;

// An answer object or the error text, as the plugin is answered.
using Held = std::variant<nlohmann::json, std::string>;

struct CachedFetch {
    std::string key;
    Clock::time_point fetched_at;
    Held held;
    std::uint64_t size = 0;
};

struct PluginFetchCache {
    std::mutex mutex;
    std::deque<CachedFetch> entries;  // oldest first
    std::uint64_t bytes = 0;          // the entries' sizes added up
};

PluginFetchCache& cache() {
    static PluginFetchCache c;
    return c;
}

// The key's length and, for an answer, its text twice (an answer holds the
// text and, for a JSON document, about as much again as its parsed value),
// or the error's length.
std::uint64_t accounted(const std::string& key, const Held& held) {
    std::uint64_t size = key.size();
    if (const auto* a = std::get_if<nlohmann::json>(&held)) {
        const auto t = a->find("text");
        if (t != a->end() && t->is_string()) size += 2 * t->get_ref<const std::string&>().size();
    } else {
        size += std::get<std::string>(held).size();
    }
    return size;
}

// Removes the entries `gone` holds for, their sizes subtracted.
template <class Pred>
void remove_where(PluginFetchCache& c, Pred gone) {
    for (auto it = c.entries.begin(); it != c.entries.end();) {
        if (gone(*it)) {
            c.bytes -= std::min(c.bytes, it->size);
            it = c.entries.erase(it);
        } else {
            ++it;
        }
    }
}

// Removes the entries that are too old; an entry stored "after" now (the
// clock went back) has no age and stays.
void expire(PluginFetchCache& c, Clock::time_point now) {
    remove_where(c, [now](const CachedFetch& e) {
        if (now < e.fetched_at) return false;
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - e.fetched_at);
        const std::uint64_t keep =
            std::holds_alternative<std::string>(e.held) ? kErrorSeconds : kAnswerSeconds;
        return static_cast<std::uint64_t>(age.count()) >= keep;
    });
}

void forget(PluginFetchCache& c, std::string_view key) {
    remove_where(c, [key](const CachedFetch& e) { return e.key == key; });
}

base::Result<nlohmann::json> result_of(const Held& held) {
    if (const auto* e = std::get_if<std::string>(&held)) return base::fail(*e);
    return std::get<nlohmann::json>(held);
}

// A cached answer or error for the key, moved to the newest end (its time
// kept); none on a miss.
std::optional<base::Result<nlohmann::json>> look_up(const std::string& key) {
    PluginFetchCache& c = cache();
    std::lock_guard lock(c.mutex);
    expire(c, Clock::now());
    auto it = std::find_if(c.entries.begin(), c.entries.end(),
                           [&](const CachedFetch& e) { return e.key == key; });
    if (it == c.entries.end()) return std::nullopt;
    CachedFetch hit = std::move(*it);
    c.entries.erase(it);
    c.entries.push_back(std::move(hit));
    return result_of(c.entries.back().held);
}

void store(std::string key, Held held) {
    PluginFetchCache& c = cache();
    std::lock_guard lock(c.mutex);
    forget(c, key);
    const std::uint64_t size = accounted(key, held);
    c.entries.push_back(CachedFetch{std::move(key), Clock::now(), std::move(held), size});
    c.bytes += size;
    while (!c.entries.empty() &&
           (c.entries.size() > kMaxCacheEntries || c.bytes > kMaxCacheBytes)) {
        c.bytes -= std::min(c.bytes, c.entries.front().size);
        c.entries.pop_front();
    }
}

// One anonymous GET of the cleaned address within `left`.
Held fetch_from_web(const std::string& url, Clock::duration left) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole);
    web::FetchOutcome out = web::outcome_with_client(
        std::string(web::kAnonymousPrefix) + url, kMaxDocumentBytes,
        static_cast<std::uint64_t>(whole.count()), static_cast<std::uint32_t>(nanos.count()));
    if (!out.ok()) {
        if (out.error.refused_reach) return url + std::string(kNotPublic);
        return url + ": " + out.error.message;
    }
    auto a = answer(url, *out.body);
    if (!a) return std::move(a.error());
    return std::move(*a);
}

}  // namespace

base::Result<nlohmann::json> fetch(PluginCallContext& context, const nlohmann::json& params) {
    if (!params.is_object()) return base::fail(std::string(kUrlRequired));
    const auto member = params.find("url");
    if (member == params.end() || !member->is_string())
        return base::fail(std::string(kUrlRequired));
    auto url = check_url(member->get_ref<const std::string&>());
    if (!url) return base::fail(std::move(url.error()));

    if (context.fetch_count >= kMaxFetchesPerCall)
        return base::fail("a plugin call may fetch at most " + std::to_string(kMaxFetchesPerCall) +
                          " documents");
    ++context.fetch_count;

    std::string key = context.plugin_id + " " + *url;
    if (auto hit = look_up(key)) return std::move(*hit);

    const auto now = Clock::now();
    if (!context.fetch_start) context.fetch_start = now;
    const auto budget = std::chrono::seconds(kCallSeconds);
    const auto used = now - *context.fetch_start;
    if (used >= budget)
        return base::fail(*url + ": this plugin call's fetches took longer than " +
                          std::to_string(kCallSeconds) + " s in all");
    const Clock::duration left =
        std::min<Clock::duration>(budget - used, std::chrono::seconds(kFetchSeconds));

    Held held = fetch_from_web(*url, left);
    auto result = result_of(held);
    store(std::move(key), std::move(held));
    return result;
}

base::Result<std::string> check_url(std::string_view address) {
    const std::string_view trimmed = text::trim(address);
    if (trimmed.empty()) return base::fail(std::string(kUrlRequired));
    if (trimmed.size() > kMaxAddressBytes)
        return base::fail("the address is longer than " + std::to_string(kMaxAddressBytes) +
                          " characters");
    if (!text::starts_with_ignore_case(trimmed, "https://") &&
        !text::starts_with_ignore_case(trimmed, "http://"))
        return base::fail(std::string(text::first_chars(trimmed, kShownStartChars)) +
                          ": plugins fetch only http:// and https:// addresses");
    const std::string cut(trimmed.substr(0, trimmed.find('#')));
    if (auto refused = web::check_address(cut)) return base::fail(std::move(*refused));
    if (web::host_reach(cut) != web::HostReach::Public)
        return base::fail(cut + std::string(kNotPublic));
    return cut;
}

base::Result<nlohmann::json> answer(std::string_view url, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxDocumentBytes)
        return base::fail(std::string(url) + ": larger than " + std::to_string(kMaxDocumentBytes) +
                          " bytes");
    std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    if (!text::is_valid_utf8(body))
        return base::fail(std::string(url) + ": the answer isn't UTF-8 text");
    nlohmann::json out = nlohmann::json::object();
    out["url"] = std::string(url);
    out["text"] = std::string(body);
    const std::string_view start = text::trim_start(body);
    if (start.starts_with('[') || start.starts_with('{')) {
        if (auto parsed = base::json::parse(body)) out["json"] = std::move(*parsed);
    }
    return out;
}

namespace testing {

void clear_cache() {
    PluginFetchCache& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
    c.bytes = 0;
}

std::size_t cache_entries() {
    PluginFetchCache& c = cache();
    std::lock_guard lock(c.mutex);
    return c.entries.size();
}

std::uint64_t cache_bytes() {
    PluginFetchCache& c = cache();
    std::lock_guard lock(c.mutex);
    return c.bytes;
}

void age_entries(std::chrono::steady_clock::duration by) {
    PluginFetchCache& c = cache();
    std::lock_guard lock(c.mutex);
    for (auto& e : c.entries) e.fetched_at -= by;
}

}  // namespace testing

}  // namespace orvella::engine::plugin_fetch
