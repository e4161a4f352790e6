#pragma once
// Small routines the catalogue clients (geoBoundaries, Source Cooperative,
// static STAC catalogues, satellite embeddings) and the web service clients
// (hydrography, routing) call while they build requests or read answers. The
// readers drop an element that does not read instead of reporting it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "tiles/fetch/client.hpp"

namespace orvella::tiles {

namespace geoboundaries {
// The code upper-cased when it is exactly three letters A to Z, else
// "'{text}': a country is its three-letter ISO code (such as CHE or KEN)".
base::Result<std::string> check_country(std::string_view text);
// One element of the country-list answer as (code, name), or nothing.
std::optional<std::pair<std::string, std::string>> read_boundary(const nlohmann::json& element);
}  // namespace geoboundaries

namespace source_coop {
struct SourceCoopProduct {
    std::string account_id;
    std::string product_id;
    std::string title;
    std::string description;
    std::vector<std::string> tags;
    bool operator==(const SourceCoopProduct&) const = default;
};
// The name unchanged when it is 1 to 100 bytes of A-Z, a-z, 0-9, "-", "."
// and "_", not beginning with "."; else "'{text}' isn't a Source Cooperative
// account or product".
base::Result<std::string> check_name(std::string_view text);
// One element of the products answer, or nothing.
std::optional<SourceCoopProduct> read_product(const nlohmann::json& element);
}  // namespace source_coop

namespace fetch {

// Copies of the array's elements that are objects with an object "geometry".
std::vector<nlohmann::json> json_with_geometry(const nlohmann::json& array);
// The value itself when it is an object whose "rel" is exactly `rel`, else null.
const nlohmann::json* json_link_with_rel(std::string_view rel, const nlohmann::json& value);

// One address of a parallel fetch with its body or its error text.
struct DocumentFetch {
    std::string address;
    base::Result<Bytes> body;
};
// The size cap of each document, and the total all documents of one call may
// take together: once that is spent, the remaining addresses fail.
inline constexpr std::uint64_t kDocumentLimit = 512ull << 20;
inline constexpr std::uint64_t kDocumentsBudget = 1ull << 30;
inline constexpr std::size_t kDocumentWorkers = 8;
// Fetches every address (blocking, 60 s each) on at most 8 threads, the
// calling one among them; the answers come back in the order of the
// addresses. The bytes the fetches in flight may hold are reserved from the
// budget before they start, so memory stays within the budget too.
std::vector<DocumentFetch> fetch_documents_in_parallel(const std::vector<std::string>& addresses,
                                                       std::uint64_t budget = kDocumentsBudget);
// The same with the fetch of one address given: `fetch(address, cap)` returns
// the body or an error ending in "larger than {cap} bytes" when the body
// does not fit in `cap`.
using DocumentFetcher =
    std::function<base::Result<Bytes>(const std::string& address, std::uint64_t cap)>;
std::vector<DocumentFetch> fetch_documents_in_parallel(const std::vector<std::string>& addresses,
                                                       std::uint64_t budget,
                                                       const DocumentFetcher& fetch);

}  // namespace fetch

namespace embeddings {
// For each principal component, one value per pixel: the sum over the bands
// of (sample - mean) x weight. Pixel p's samples are
// samples[p * bands_per_pixel ...]; a pixel whose samples lie outside the
// buffer gets -0.0.
std::vector<std::vector<double>> component_projections(
    std::span<const float> samples, std::size_t bands_per_pixel, std::size_t pixel_count,
    std::span<const double> means, const std::vector<std::vector<double>>& components);
// Each list stretched from its 2nd to its 98th percentile onto 0 ... 255.
std::vector<std::vector<std::uint8_t>> stretch_to_bytes(
    const std::vector<std::vector<double>>& components);
}  // namespace embeddings

namespace routing {
// {"lon": .., "lat": ..} per point, rounded to 6 decimals (null when not finite).
std::vector<nlohmann::json> locations_json(std::span<const std::pair<double, double>> points);
}  // namespace routing

}  // namespace orvella::tiles
