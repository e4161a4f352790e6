#include "tiles/fetch/client_routines.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/text.hpp"
#include "tiles/fetch/entry.hpp"
#include "tiles/fetch/forms.hpp"

namespace orvella::tiles {

namespace text = base::text;
using Json = nlohmann::json;

namespace {

// The text of a member when it is one.
const std::string* text_member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

namespace geoboundaries {

base::Result<std::string> check_country(std::string_view code) {
    std::string upper = text::ascii_uppercase(code);
    if (upper.size() == 3 && std::all_of(upper.begin(), upper.end(), text::is_ascii_letter))
        return upper;
    return base::fail("'" + std::string(code) +
                      "': a country is its three-letter ISO code (such as CHE or KEN)");
}

std::optional<std::pair<std::string, std::string>> read_boundary(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const std::string* iso = text_member(element, "boundaryISO");
    const std::string* name = text_member(element, "boundaryName");
    if (!iso || !name) return std::nullopt;
    auto code = check_country(*iso);
    if (!code) return std::nullopt;
    return std::pair{std::move(*code), std::string(text::first_chars(*name, 100))};
}

}  // namespace geoboundaries

namespace source_coop {

base::Result<std::string> check_name(std::string_view name) {
    const bool ok = !name.empty() && name.size() <= 100 && name.front() != '.' &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                        return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '-' ||
                               c == '.' || c == '_';
                    });
    if (ok) return std::string(name);
    return base::fail("'" + std::string(name) + "' isn't a Source Cooperative account or product");
}

std::optional<SourceCoopProduct> read_product(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const std::string* account = text_member(element, "account_id");
    const std::string* product = text_member(element, "product_id");
    if (!account || !product || !check_name(*account) || !check_name(*product)) return std::nullopt;

    SourceCoopProduct out;
    out.account_id = *account;
    out.product_id = *product;
    if (const auto meta = element.find("metadata"); meta != element.end() && meta->is_object()) {
        if (const auto tags = meta->find("tags"); tags != meta->end() && tags->is_array()) {
            for (const auto& tag : *tags) {
                if (out.tags.size() == 20) break;
                if (tag.is_string())
                    out.tags.emplace_back(text::first_chars(tag.get_ref<const std::string&>(), 40));
            }
        }
    }
    out.title = *product;
    if (const std::string* title = text_member(element, "title")) {
        const std::string_view head = text::first_chars(*title, 200);
        if (!text::trim(head).empty()) out.title = std::string(head);
    }
    if (const std::string* description = text_member(element, "description"))
        out.description = std::string(text::first_chars(*description, 600));
    return out;
}

}  // namespace source_coop

namespace fetch {

std::vector<Json> json_with_geometry(const Json& array) {
    std::vector<Json> out;
    if (!array.is_array()) return out;
    for (const auto& element : array) {
        if (!element.is_object()) continue;
        const auto geometry = element.find("geometry");
        if (geometry != element.end() && geometry->is_object()) out.push_back(element);
    }
    return out;
}

const Json* json_link_with_rel(std::string_view rel, const Json& value) {
    if (!value.is_object()) return nullptr;
    const std::string* got = text_member(value, "rel");
    return got && *got == rel ? &value : nullptr;
}

std::vector<DocumentFetch> fetch_documents_in_parallel(const std::vector<std::string>& addresses,
                                                       std::uint64_t budget) {
    return fetch_documents_in_parallel(addresses, budget,
                                       [](const std::string& address, std::uint64_t cap) {
                                           return bytes_for_command(address, cap);
                                       });
}

std::vector<DocumentFetch> fetch_documents_in_parallel(const std::vector<std::string>& addresses,
                                                       std::uint64_t budget,
                                                       const DocumentFetcher& fetch) {
    std::vector<DocumentFetch> results;
    results.reserve(addresses.size());
    for (const auto& address : addresses)
        results.push_back(DocumentFetch{address, base::fail("the document was not fetched")});

    const std::string over_budget =
        "the documents together are larger than " + std::to_string(budget) + " bytes";
    const std::size_t workers = std::min(kDocumentWorkers, addresses.size());
    if (workers == 0) return results;

    // Every fetch reserves the most it may hold before it starts and hands
    // back what its body did not take, so the bodies kept and the bodies in
    // flight together stay within the budget. A fetch in parallel first gets
    // an even share of the budget; a document larger than its share is
    // fetched again alone with all that is left, so parallel fetching never
    // fails a document that would fit on its own.
    std::atomic<std::size_t> next{0};
    std::mutex budget_mutex;
    std::condition_variable refunded;
    std::uint64_t committed = 0;  // bytes kept plus bytes reserved in flight
    std::uint64_t kept = 0;       // bytes of the bodies kept so far
    std::size_t in_flight = 0;
    std::size_t alone_waiting = 0;  // fetches waiting to run alone
    const std::uint64_t share = std::max<std::uint64_t>(1, budget / workers);

    auto is_cut_short = [](const base::Result<Bytes>& body, std::uint64_t cap) {
        return !body && passed_limit(body.error(), cap);
    };
    // Reserves what one fetch may hold (alone: with nothing else in flight);
    // 0 when the budget is spent. `whole` tells whether that is all the
    // budget has left for it, not only a share.
    auto reserve = [&](bool alone, bool& whole) -> std::uint64_t {
        std::unique_lock lock(budget_mutex);
        if (alone) ++alone_waiting;
        refunded.wait(lock, [&] {
            if (alone) return in_flight == 0;
            if (alone_waiting > 0) return false;
            return in_flight == 0 || committed + std::min(share, budget - kept) <= budget;
        });
        if (alone) --alone_waiting;
        const std::uint64_t left = budget - committed;
        std::uint64_t cap = std::min(kDocumentLimit, left);
        whole = true;
        if (!alone && in_flight > 0 && share < cap) {
            cap = share;
            whole = false;
        }
        if (cap == 0) {
            refunded.notify_all();
            return 0;
        }
        committed += cap;
        ++in_flight;
        return cap;
    };
    // Hands back what the body did not take; false when the body does not
    // fit in what is left (it is then dropped).
    auto settle = [&](std::uint64_t cap, const base::Result<Bytes>& body) {
        std::lock_guard lock(budget_mutex);
        --in_flight;
        committed -= cap;
        bool keep = false;
        if (body && body->size() <= cap) {
            committed += body->size();
            kept += body->size();
            keep = true;
        }
        refunded.notify_all();
        return keep || !body;
    };

    auto work = [&] {
        while (true) {
            const std::size_t i = next.fetch_add(1);
            if (i >= addresses.size()) return;
            DocumentFetch& slot = results[i];
            try {
                bool alone = false;
                while (true) {
                    bool whole = false;
                    const std::uint64_t cap = reserve(alone, whole);
                    if (cap == 0) {
                        slot.body = base::fail(over_budget);
                        break;
                    }
                    base::Result<Bytes> body = base::fail("the fetch failed");
                    try {
                        body = fetch(slot.address, cap);
                    } catch (...) {
                        settle(cap, body);
                        throw;
                    }
                    if (!settle(cap, body)) {
                        slot.body = base::fail(over_budget);
                        break;
                    }
                    if (cap < kDocumentLimit && is_cut_short(body, cap)) {
                        // Cut short by the budget, not by the document's own
                        // limit: once more alone, then it is over the budget.
                        if (whole) {
                            slot.body = base::fail(over_budget);
                            break;
                        }
                        alone = true;
                        continue;
                    }
                    slot.body = std::move(body);
                    break;
                }
            } catch (const std::exception& e) {
                slot.body = base::fail(std::string(e.what()));
            } catch (...) {
                slot.body = base::fail("the fetch failed");
            }
        }
    };

    // The calling thread is one of the workers.
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break;  // fewer workers; the calling thread still works below
        }
    }
    work();
    for (auto& thread : threads) thread.join();
    return results;
}

}  // namespace fetch

namespace embeddings {

std::vector<std::vector<double>> component_projections(
    std::span<const float> samples, std::size_t bands_per_pixel, std::size_t pixel_count,
    std::span<const double> means, const std::vector<std::vector<double>>& components) {
    std::vector<std::vector<double>> out;
    out.reserve(components.size());
    for (const auto& weights : components) {
        const std::size_t bands = std::min({bands_per_pixel, means.size(), weights.size()});
        std::vector<double> values(pixel_count, 0.0);
        for (std::size_t p = 0; p < pixel_count; ++p) {
            std::size_t start = 0, end = 0;
            if (__builtin_mul_overflow(p, bands_per_pixel, &start) ||
                __builtin_add_overflow(start, bands_per_pixel, &end) || end > samples.size()) {
                values[p] = -0.0;
                continue;
            }
            double sum = 0.0;
            for (std::size_t k = 0; k < bands; ++k)
                sum += (static_cast<double>(samples[start + k]) - means[k]) * weights[k];
            values[p] = sum;
        }
        out.push_back(std::move(values));
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> stretch_to_bytes(
    const std::vector<std::vector<double>>& components) {
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(components.size());
    for (const auto& values : components) {
        double lo = 0.0, hi = 0.0;
        if (!values.empty()) {
            // Only the two percentiles are needed: select them, no full sort.
            // A total order, so NaN values go to the ends instead of breaking
            // the selection.
            std::vector<double> sorted = values;
            const auto before = [](double a, double b) { return std::strong_order(a, b) < 0; };
            const std::size_t last = sorted.size() - 1;
            const auto lo_at =
                static_cast<std::ptrdiff_t>(std::floor(static_cast<double>(last) * 0.02));
            const auto hi_at =
                static_cast<std::ptrdiff_t>(std::floor(static_cast<double>(last) * 0.98));
            std::nth_element(sorted.begin(), sorted.begin() + lo_at, sorted.end(), before);
            lo = sorted[static_cast<std::size_t>(lo_at)];
            // Everything after lo_at is not before it, so hi is selected there.
            std::nth_element(sorted.begin() + lo_at, sorted.begin() + hi_at, sorted.end(), before);
            hi = sorted[static_cast<std::size_t>(hi_at)];
        }
        const double span = lo < hi ? hi - lo : 1.0;
        std::vector<std::uint8_t> bytes;
        bytes.reserve(values.size());
        for (const double v : values) {
            double x = (v - lo) / span;
            if (!(x > 0.0)) x = 0.0;  // NaN too
            if (x > 1.0) x = 1.0;
            bytes.push_back(static_cast<std::uint8_t>(std::round(x * 255.0)));
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

}  // namespace embeddings

namespace routing {

std::vector<Json> locations_json(std::span<const std::pair<double, double>> points) {
    auto rounded = [](double v) -> Json {
        const double r = std::round(v * 1'000'000.0) / 1'000'000.0;
        if (!std::isfinite(r)) return nullptr;
        return r;
    };
    std::vector<Json> out;
    out.reserve(points.size());
    for (const auto& [lon, lat] : points) {
        Json point = Json::object();
        point["lon"] = rounded(lon);
        point["lat"] = rounded(lat);
        out.push_back(std::move(point));
    }
    return out;
}

}  // namespace routing

}  // namespace orvella::tiles
