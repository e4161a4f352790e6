// locator.find: the place search in a locator file, which may move the map
// to the best match.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/cmd/share_stores.hpp"
#include "engine/items.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/share/locator.hpp"

namespace orvella::engine::cmd {

namespace {

constexpr std::string_view kLocatorKind = "locator";
constexpr std::size_t kDefaultMatches = 10;
constexpr std::size_t kMaxMatches = 100;

// The file to search: the newest shared locator of the name "locator" gives
// (ASCII case ignored), else that text as a path; without one, the newest
// shared locator.
base::Result<std::string> locator_path(const Session& s, const nlohmann::json& params) {
    const auto named = params::get_str(params, "locator");
    const auto& items = s.project.shared;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->kind != kLocatorKind) continue;
        if (named && !base::text::eq_ignore_ascii_case(it->name, *named)) continue;
        return it->path;
    }
    if (named) return std::string(*named);
    return base::fail(std::string("share a locator first (Share As › Locator)"));
}

// A whole number from 0 held to 1 ... 100; anything else the default.
std::size_t match_limit(const nlohmann::json& params) {
    if (!params.is_object()) return kDefaultMatches;
    const auto it = params.find("limit");
    if (it == params.end()) return kDefaultMatches;
    const auto n = params::whole_number(*it);
    if (!n) return kDefaultMatches;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*n, 1, kMaxMatches));
}

// The best `limit` matches as they stream in: by level, then by the text's
// length in bytes, then by file order. Only that many are ever kept.
class BestMatches {
  public:
    explicit BestMatches(std::size_t limit) : limit_(limit) {}

    void offer(locator::Match m) {
        Ranked r{m.level, m.entry.text.size(), seen_++, std::move(m)};
        if (heap_.size() < limit_) {
            heap_.push_back(std::move(r));
            std::push_heap(heap_.begin(), heap_.end(), before);
        } else if (before(r, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), before);
            heap_.back() = std::move(r);
            std::push_heap(heap_.begin(), heap_.end(), before);
        }
    }

    std::vector<locator::Match> take() {
        std::sort_heap(heap_.begin(), heap_.end(), before);
        std::vector<locator::Match> out;
        out.reserve(heap_.size());
        for (auto& r : heap_) out.push_back(std::move(r.match));
        heap_.clear();
        return out;
    }

  private:
    struct Ranked {
        int level;
        std::size_t bytes;
        std::size_t order;
        locator::Match match;
    };
    static bool before(const Ranked& a, const Ranked& b) {
        return std::tie(a.level, a.bytes, a.order) < std::tie(b.level, b.bytes, b.order);
    }

    std::size_t limit_;
    std::size_t seen_ = 0;
    std::vector<Ranked> heap_;  // a max-heap: the worst kept match at the front
};

}  // namespace

CommandResult locator_find(Session& s, const nlohmann::json& params) {
    const auto given = params::get_str(params, "text");
    const std::string_view query = given ? base::text::trim(*given) : std::string_view();
    if (query.empty()) return base::fail(std::string("text is required"));

    auto path = locator_path(s, params);
    if (!path) return base::fail(std::move(path.error()));
    auto text = items::read_file_param(nlohmann::json{{"path", *path}});
    if (!text) return base::fail(std::move(text.error()));

    const std::string lowered = base::text::to_lower(query);
    BestMatches best(match_limit(params));
    Locator head;
    auto read = locator::read_file(*text, head, [&](LocatorEntry&& e) {
        if (auto m = locator::rank_match(lowered, std::move(e))) best.offer(std::move(*m));
    });
    if (!read) return base::fail("not a Orvella locator: " + read.error());
    const std::vector<locator::Match> matches = best.take();

    if (params::get_bool(params, "zoom").value_or(false) && !matches.empty()) {
        const LocatorEntry& top = matches.front().entry;
        if (std::isfinite(top.lon) && std::isfinite(top.lat)) {
            auto moved = go_to_xy(s, nlohmann::json{{"lat", top.lat}, {"lon", top.lon}});
            if (!moved) return base::fail(std::move(moved.error()));
        }
    }

    nlohmann::json list = nlohmann::json::array();
    locator::match_json(matches, list);
    return nlohmann::json{{"matches", std::move(list)}};
}

}  // namespace orvella::engine::cmd
