#pragma once
// Data sources a user or an agent can go back to: the saved, favourite and
// recently opened ones, and the address rules that decide how a source's
// address may be shown and what an unnamed source is called.
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace orvella::engine {

// Texts beside a source's address, keys in byte order, each key once.
using SourceExtra = std::vector<std::pair<std::string, std::string>>;

// One data source: its kind ("file", "url", "tiles", "service", "database",
// "zarr", "stac", "sample", "s3"), its name, its (redacted) address and the
// texts its command needs beside the address. Extra holds texts only: members
// of a given extra object that are not texts can never be kept, so they are
// not carried; empty stands for null.
struct DataSource {
    std::string kind;
    std::string name;
    std::string address;
    SourceExtra extra;
    bool operator==(const DataSource&) const = default;

    // {"kind", "name", "address", "extra" (left out when empty), "addWith"}:
    // "addWith" tells which commands open a source of this kind.
    nlohmann::json to_json() const;
    // The source that command parameters describe, not yet normalised: "kind"
    // (a text, trimmed), "address" (a text, as written), "name" (a text, else
    // empty) and the text members of "extra". Fails with "kind is required
    // (...)" or "address is required".
    static base::Result<DataSource> from_params(const nlohmann::json& params);
};

// The session's three lists. They live in the session only; changing them is
// no change of the project.
struct SourceLists {
    static constexpr std::size_t kMaxKept = 200;  // saved, favourites
    static constexpr std::size_t kMaxRecent = 20;

    std::vector<DataSource> favourites;  // oldest first, at most 200
    std::vector<DataSource> recent;      // newest first, at most 20
    std::vector<DataSource> saved;       // oldest first, at most 200
    std::uint64_t revision = 0;          // counted up on every change

    // The list named exactly "saved", "recent" or "favourites"; else
    // "unknown list '{}' (favourites, saved or recent)".
    base::Result<std::vector<DataSource>*> list_mut(std::string_view list);
    // Normalises the source and stores it in the named list: an entry with the
    // same kind and address is replaced in its place, else the source is
    // appended ("up to 200 sources in {}" when the list is full). Gives the
    // source as stored.
    base::Result<DataSource> add(std::string_view list, DataSource source);
    // Normalises the source and puts it first in the recent list (an equal
    // source moves there); a source that cannot be normalised is dropped.
    void push_recent(DataSource source);
};

// Whether a text looks like a key or a token: at least 20 characters without
// white space, in which changes between lower-case letters, upper-case letters
// and digits (an upper-case letter before a lower-case one not counted) make
// up at least 30 % of the letters and digits.
bool looks_like_secret(std::string_view text);

namespace sources {

// The kinds, in the order messages list them.
inline constexpr std::array<std::string_view, 9> kKinds = {
    "file", "url", "tiles", "service", "database", "zarr", "stac", "sample", "s3"};
// The STAC API that stac.addCube searches when it is given none.
inline constexpr std::string_view kDefaultStacApi = "https://earth-search.aws.element84.com/v1";

inline constexpr std::size_t kMaxAddressBytes = 2048;
inline constexpr std::size_t kMaxNameChars = 200;
inline constexpr std::size_t kMaxExtraMembers = 8;
inline constexpr std::size_t kMaxExtraKeyBytes = 32;
inline constexpr std::size_t kMaxExtraValueBytes = 512;

// The checked and cleaned source: a known kind; the address trimmed and
// redacted, not empty, at most 2,048 bytes (a saved S3 address counted by the
// address it wraps), free of control characters; the name trimmed, without
// control characters, at most 200 characters, else named after the address;
// at most eight extra texts with short keys that name no secret.
base::Result<DataSource> normalize(DataSource source);

// The address as it may be shown, listed or kept: passwords, user information,
// secret query parameters and fragments taken out (a MySQL address keeps its
// user; a saved S3 address keeps its form). An unreadable PostgreSQL address
// gives the empty text. White space around the address is dropped.
std::string redact_address(std::string_view address);
// The form of an address that may travel in a shared or saved file: the same
// cleaning as `redact_address` (user information, passwords, secret query
// parameters and fragments out, a saved S3 address or an archive prefix kept
// around its cleaned address). None when the address carries nothing to take
// out, white space around it not counted.
std::optional<std::string> shareable_address(std::string_view address);
// Replaces each text by its shareable form where it has one; one element per
// text, holding the full text that was replaced (none where the text stayed).
std::vector<std::optional<std::string>> make_shareable(const std::vector<std::string*>& addresses);

// The default name of a source: the last path segment without query,
// fragment and extension, at most 80 characters.
std::string name_from_address(std::string_view address);
// A "pmtiles:" or "cog:" address with an "@" after the prefix: the head up to
// and including that first "@", and the rest after it.
std::optional<std::pair<std::string_view, std::string_view>> split_archive_prefix(
    std::string_view address);

// The trimmed text of a parameter that holds a text.
std::optional<std::string> param_str(const nlohmann::json& params, std::string_view key);
// Puts the trimmed text of a parameter into the extra texts under the same key
// when it is a text that is not blank.
void copy_param(SourceExtra& extra, const nlohmann::json& params, std::string_view key);

}  // namespace sources

}  // namespace orvella::engine
