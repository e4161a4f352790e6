// The web fetch of running plugins (`host.fetch`).
#include "engine/cmd/plugin_fetch.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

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

// An answer object or the error text, as the plugin is answered. The answer
// is shared, so a hit copies a pointer under the cache's lock and the
// document outside it.
using Answer = std::shared_ptr<const nlohmann::json>;
using Held = std::variant<Answer, std::string>;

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

// The memory a JSON value holds, walked once without recursion (a parsed
// document may nest deeply). A document's text says little of it: in
// "[{},{}]" every three bytes make a value, a map and the map's allocation.
// So every value counts its own node; a string its object and characters; an
// object its map and, per member, the tree node, the key's object and
// characters; an array its vector and the unused slots it reserved (the
// used ones are the elements' own nodes); binary data its bytes.
std::uint64_t json_weight(const nlohmann::json& root) {
    // Per map node: the tree's links and colour, beside the key and value.
    constexpr std::uint64_t kMapNode = 4 * sizeof(void*);
    std::uint64_t weight = 0;
    std::vector<const nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        const nlohmann::json* v = pending.back();
        pending.pop_back();
        weight += sizeof(nlohmann::json);
        switch (v->type()) {
            case nlohmann::json::value_t::string:
                weight += sizeof(nlohmann::json::string_t) +
                          v->get_ref<const nlohmann::json::string_t&>().size();
                break;
            case nlohmann::json::value_t::object: {
                const auto& members = v->get_ref<const nlohmann::json::object_t&>();
                weight += sizeof(nlohmann::json::object_t);
                for (const auto& [key, value] : members) {
                    weight += kMapNode + sizeof(nlohmann::json::string_t) + key.size();
                    // The value's node lives inside the map node.
                    pending.push_back(&value);
                }
                break;
            }
            case nlohmann::json::value_t::array: {
                const auto& items = v->get_ref<const nlohmann::json::array_t&>();
                weight += sizeof(nlohmann::json::array_t) +
                          (items.capacity() - items.size()) * sizeof(nlohmann::json);
                for (const auto& item : items) pending.push_back(&item);
                break;
            }
            case nlohmann::json::value_t::binary:
                weight += sizeof(nlohmann::json::binary_t) +
                          v->get_ref<const nlohmann::json::binary_t&>().size();
                break;
            default:
                break;
        }
    }
    return weight;
}

// The key's length and the answer object's weight (its text, address and
// parsed document), or the error's length.
std::uint64_t accounted(const std::string& key, const Held& held) {
    std::uint64_t size = key.size();
    if (const auto* a = std::get_if<Answer>(&held)) {
        size += json_weight(**a);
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

// The plugin's copy of what is held; made outside the cache's lock.
base::Result<nlohmann::json> result_of(const Held& held) {
    if (const auto* e = std::get_if<std::string>(&held)) return base::fail(*e);
    return nlohmann::json(*std::get<Answer>(held));
}

// The cached answer or error for the key, moved to the newest end (its time
// kept); none on a miss. Only the pointer or the short error text is copied
// under the lock.
std::optional<Held> look_up(const std::string& key) {
    PluginFetchCache& c = cache();
    std::lock_guard lock(c.mutex);
    expire(c, Clock::now());
    auto it = std::find_if(c.entries.begin(), c.entries.end(),
                           [&](const CachedFetch& e) { return e.key == key; });
    if (it == c.entries.end()) return std::nullopt;
    CachedFetch hit = std::move(*it);
    c.entries.erase(it);
    c.entries.push_back(std::move(hit));
    return c.entries.back().held;
}

void store(std::string key, Held held) {
    // Walked before the lock is taken: the weight depends on the entry alone.
    const std::uint64_t size = accounted(key, held);
    PluginFetchCache& c = cache();
    std::lock_guard lock(c.mutex);
    forget(c, key);
    // An entry heavier than the whole cache is not kept: making room for it
    // would drop every other plugin's answers and then the entry itself.
    if (size > kMaxCacheBytes) return;
    c.entries.push_back(CachedFetch{std::move(key), Clock::now(), std::move(held), size});
    c.bytes += size;
    while (!c.entries.empty() &&
           (c.entries.size() > kMaxCacheEntries || c.bytes > kMaxCacheBytes)) {
        c.bytes -= std::min(c.bytes, c.entries.front().size);
        c.entries.pop_front();
    }
}

// One anonymous GET of the cleaned address within `left`. Error texts show
// the address redacted (shortened, query hidden); the fetch layer's messages
// always get it in front, even the few that name an address themselves
// (range and signed-S3 failures, which an anonymous whole-document GET does
// not meet), since nothing in a FetchError says which address they name.
Held fetch_from_web(const std::string& url, Clock::duration left) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole);
    web::FetchOutcome out = web::outcome_with_client(
        std::string(web::kAnonymousPrefix) + url, kMaxDocumentBytes,
        static_cast<std::uint64_t>(whole.count()), static_cast<std::uint32_t>(nanos.count()));
    if (!out.ok()) {
        if (out.error.refused_reach) return web::redact(url) + std::string(kNotPublic);
        return web::redact(url) + ": " + out.error.message;
    }
    auto a = answer(url, *out.body);
    if (!a) return std::move(a.error());
    return std::make_shared<const nlohmann::json>(std::move(*a));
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
    if (auto hit = look_up(key)) return result_of(*hit);

    const auto now = Clock::now();
    if (!context.fetch_start) context.fetch_start = now;
    const auto budget = std::chrono::seconds(kCallSeconds);
    const auto used = now - *context.fetch_start;
    if (used >= budget)
        return base::fail(web::redact(*url) + ": this plugin call's fetches took longer than " +
                          std::to_string(kCallSeconds) + " s in all");
    const Clock::duration left =
        std::min<Clock::duration>(budget - used, std::chrono::seconds(kFetchSeconds));

    Held held = fetch_from_web(*url, left);
    store(std::move(key), held);  // shares the answer: no copy of it here
    return result_of(held);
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
    // A host never fetched (a cloud metadata host) is refused for where it
    // leads, in the same words as this computer and the local network.
    if (auto refused = web::address_refusal(cut)) {
        if (refused->reach) return base::fail(web::redact(cut) + std::string(kNotPublic));
        return base::fail(std::move(refused->message));
    }
    if (web::host_reach(cut) != web::HostReach::Public)
        return base::fail(web::redact(cut) + std::string(kNotPublic));
    return cut;
}

base::Result<nlohmann::json> answer(std::string_view url, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxDocumentBytes)
        return base::fail(web::redact(url) + ": larger than " + std::to_string(kMaxDocumentBytes) +
                          " bytes");
    std::string_view body = base::text::as_chars(bytes);
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    if (!text::is_valid_utf8(body))
        return base::fail(web::redact(url) + ": the answer isn't UTF-8 text");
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
