// Reading remembered S3 keys back from a store that answers with any bytes:
// never throws, keys are handed out only when well formed and for the
// connection's own endpoint, and keys handed out store and read back the
// same.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "check.hpp"
#include "engine/project/doc_catalogue.hpp"
#include "engine/s3_connections.hpp"
#include "engine/secret_store.hpp"

namespace eng = orvella::engine;
namespace s3c = orvella::engine::s3_connections;

namespace {

class BytesStore final : public eng::SecretStore {
  public:
    std::map<std::string, std::string, std::less<>> entries;
    bool failing = false;

    orvella::base::Result<std::optional<std::string>> get(std::string_view key) override {
        if (failing) return orvella::base::fail("store failed");
        const auto it = entries.find(key);
        if (it == entries.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    orvella::base::Result<void> set(std::string_view key, std::string_view value) override {
        if (failing) return orvella::base::fail("store failed");
        entries[std::string(key)] = std::string(value);
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 16384) return 0;
    const std::uint8_t mode = data[0];
    const std::string entry(reinterpret_cast<const char*>(data + 1), size - 1);

    orvella::tiles::s3::S3Connection connection;
    connection.name = "fuzz";
    switch (mode % 4) {
        case 0:
            break;
        case 1:
            connection.endpoint = "https://s3.example.com";
            break;
        case 2:
            connection.endpoint = "  http://127.0.0.1:9000/ ";
            break;
        default:
            connection.endpoint = "not an endpoint";
            break;
    }

    BytesStore store;
    store.failing = (mode & 0x10) != 0;
    if ((mode & 0x20) == 0) store.entries["connection/id"] = entry;

    const s3c::SavedKeys got = s3c::saved_keys(&store, "id", connection);
    if (store.failing) fuzz::check(got.state == s3c::KeysState::Unavailable);
    if (got.state != s3c::KeysState::Keys) {
        fuzz::check(got.keys == eng::Loaded{});
        return 0;
    }
    fuzz::check(entry.size() <= eng::saved_keys::kMaxStoredBytes);
    fuzz::check(orvella::tiles::s3::check_keys(got.keys.access_key_id, got.keys.secret_access_key)
                    .has_value());
    fuzz::check(got.keys.endpoint.has_value() == (mode % 4 == 1 || mode % 4 == 2));

    // Keys handed out store again and come back the same.
    BytesStore again;
    if (s3c::remember_keys(&again, "id", connection, got.keys.access_key_id,
                           got.keys.secret_access_key)) {
        const s3c::SavedKeys back = s3c::saved_keys(&again, "id", connection);
        fuzz::check(back.state == s3c::KeysState::Keys);
        fuzz::check(back.keys == got.keys);
    } else {
        // Only keys whose written entry would pass the limit are refused.
        fuzz::check(!eng::doc::write_saved_keys(got.keys).has_value());
    }
    return 0;
}
