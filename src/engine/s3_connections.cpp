#include "engine/s3_connections.hpp"

#include <optional>
#include <utility>

#include "base/text.hpp"
#include "engine/project/doc_catalogue.hpp"
#include "engine/secret_store.hpp"

namespace orvella::engine::s3_connections {

namespace {

// The connection's endpoint setting in canonical form: none when it has
// none or it is blank; an error when it does not normalise.
base::Result<std::optional<std::string>> canonical_endpoint(
    const tiles::s3::S3Connection& connection) {
    if (!connection.endpoint) return std::optional<std::string>();
    const std::string_view setting = base::text::trim(*connection.endpoint);
    if (setting.empty()) return std::optional<std::string>();
    auto normal = tiles::s3::normalize_endpoint(setting);
    if (!normal) return base::fail(std::move(normal.error()));
    return std::optional<std::string>(std::move(*normal));
}

SavedKeys answer(KeysState state) {
    return SavedKeys{state, {}};
}

}  // namespace

std::string entry_key(std::string_view saved_id) {
    std::string key = "connection/";
    key += saved_id;
    return key;
}

bool remember_keys(SecretStore* store, std::string_view saved_id,
                   const tiles::s3::S3Connection& connection, std::string_view access_key_id,
                   std::string_view secret_access_key) {
    if (!store) return false;
    auto endpoint = canonical_endpoint(connection);
    if (!endpoint) return false;
    // Keys that could never sign a request are not worth keeping.
    if (!tiles::s3::check_keys(access_key_id, secret_access_key)) return false;
    auto text = doc::write_saved_keys(
        Loaded{std::move(*endpoint), std::string(access_key_id), std::string(secret_access_key)});
    if (!text) return false;
    return store->set(entry_key(saved_id), *text).has_value();
}

SavedKeys saved_keys(SecretStore* store, std::string_view saved_id,
                     const tiles::s3::S3Connection& connection) {
    if (!store) return answer(KeysState::Unavailable);
    auto stored = store->get(entry_key(saved_id));
    if (!stored) return answer(KeysState::Unavailable);
    if (!*stored) return answer(KeysState::NotSaved);
    const auto endpoint = canonical_endpoint(connection);
    if (!endpoint) return answer(KeysState::Unusable);
    // The reader's fault text may quote the entry: it is never passed on.
    auto keys = doc::read_saved_keys(**stored);
    if (!keys) return answer(KeysState::Unusable);
    if (keys->endpoint != *endpoint) return answer(KeysState::Unusable);
    if (!tiles::s3::check_keys(keys->access_key_id, keys->secret_access_key))
        return answer(KeysState::Unusable);
    return SavedKeys{KeysState::Keys, std::move(*keys)};
}

}  // namespace orvella::engine::s3_connections
