#pragma once
// Release names of the Overture Maps catalogue, read from its child links:
// the release a link names, and the latest release among a document's links.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::tiles::overture {

// The catalogue's base address (https, one host, no trailing slash); the
// setting ORVELLA_OVERTURE_CATALOGUE overrides the default.
std::string catalogue_base();
// The release a link object's "href" names below the base address.
std::optional<std::string> release_of_link(const nlohmann::json& link);
// 1 to 32 of A-Z, a-z, 0-9, "-" and ".", without "..".
bool check_release(std::string_view name);

// The walk over a document's links, at most `left` items in all.
struct ReleaseWalk {
    std::size_t left = 1000;
    std::optional<std::string> release;  // the greatest so far
    bool done = false;                   // the item limit is reached
};
// Before a release is found: takes one link; sets `release` when it names
// an acceptable one.
void first_release_link(ReleaseWalk& walk, const nlohmann::json& link);
// After: keeps the greater of the kept release and this link's.
void latest_release_link(ReleaseWalk& walk, const nlohmann::json& link);
// The latest release among the first 1000 items of a "links" array.
std::optional<std::string> latest_release(const nlohmann::json& links);

}  // namespace orvella::tiles::overture
