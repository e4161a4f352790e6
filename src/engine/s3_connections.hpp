#pragma once
// The remembered keys of saved S3 connections: the access key id and secret
// key of a connection handed to the session's secret store, so that a later
// session can sign in without typing them again, and read back for that
// connection only. Nothing here writes the keys anywhere else, and no answer
// carries a text that could repeat them.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/project/saved_keys.hpp"
#include "tiles/fetch/s3.hpp"

namespace orvella::engine {
class SecretStore;
}

namespace orvella::engine::s3_connections {

// What reading the keys back found.
enum class KeysState : std::uint8_t {
    Keys,         // the keys, checked, for this connection
    NotSaved,     // the store holds nothing for the connection
    Unavailable,  // no secret store, or it did not answer
    Unusable,     // an entry is there but cannot serve this connection
};

struct SavedKeys {
    KeysState state = KeysState::Unavailable;
    // The stored record; only with `Keys` (empty otherwise).
    Loaded keys;
};

// The store's key of a saved connection's entry: "connection/" + its id.
std::string entry_key(std::string_view saved_id);

// Stores the keys of the saved connection `saved_id` (its endpoint setting
// from `connection`) in `store`: the endpoint normalised (none when the
// setting is blank), then the two keys. False without a store, when the
// endpoint setting does not normalise, when the keys are not well formed,
// when the entry would exceed `saved_keys::kMaxStoredBytes`, or when the
// store fails.
bool remember_keys(SecretStore* store, std::string_view saved_id,
                   const tiles::s3::S3Connection& connection, std::string_view access_key_id,
                   std::string_view secret_access_key);

// The keys remembered for the saved connection `saved_id`. They serve only
// a connection whose endpoint (normalised; none when blank) equals the one
// they were stored with.
SavedKeys saved_keys(SecretStore* store, std::string_view saved_id,
                     const tiles::s3::S3Connection& connection);

}  // namespace orvella::engine::s3_connections
