// Remembered S3 keys over a store of the tests: what is stored, what serves
// which connection, the size limit both ways, and the answers without a
// store or with a store that fails.
#include "engine/s3_connections.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/project.hpp"
#include "engine/secret_store.hpp"
#include "engine/session.hpp"

namespace orvella::engine {
namespace {

using s3_connections::KeysState;

class MemoryStore final : public SecretStore {
  public:
    std::map<std::string, std::string, std::less<>> entries;
    bool failing = false;

    base::Result<std::optional<std::string>> get(std::string_view key) override {
        if (failing) return base::fail("the keyring is locked");
        const auto it = entries.find(key);
        if (it == entries.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    base::Result<void> set(std::string_view key, std::string_view value) override {
        if (failing) return base::fail("the keyring is locked");
        entries[std::string(key)] = std::string(value);
        return {};
    }
};

tiles::s3::S3Connection s3c_connection(std::optional<std::string> endpoint) {
    tiles::s3::S3Connection c;
    c.name = "Archive";
    c.endpoint = std::move(endpoint);
    return c;
}

constexpr const char* kKeyId = "AKIAEXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

TEST(S3Connections, KeysGoUnderTheConnectionIdInOrderAndComeBack) {
    MemoryStore store;
    const auto with = s3c_connection("  HTTPS://Minio.Example.com:443/  ");
    ASSERT_TRUE(s3_connections::remember_keys(&store, "c7", with, kKeyId, kSecret));
    ASSERT_EQ(store.entries.size(), 1u);
    const auto& [key, value] = *store.entries.begin();
    EXPECT_EQ(key, "connection/c7");
    EXPECT_EQ(value, std::string(R"({"endpoint":"https://minio.example.com","accessKeyId":")") +
                         kKeyId + R"(","secretAccessKey":")" + kSecret + R"("})");

    // The same setting written another way still matches its normal form.
    const auto back =
        s3_connections::saved_keys(&store, "c7", s3c_connection("https://minio.example.com"));
    ASSERT_EQ(back.state, KeysState::Keys);
    EXPECT_EQ(back.keys.endpoint, "https://minio.example.com");
    EXPECT_EQ(back.keys.access_key_id, kKeyId);
    EXPECT_EQ(back.keys.secret_access_key, kSecret);
    EXPECT_EQ(s3_connections::saved_keys(&store, "other", with).state, KeysState::NotSaved);

    // Without endpoint: null is stored and only a connection without one
    // (or with a blank setting) is served.
    ASSERT_TRUE(s3_connections::remember_keys(&store, "aws", s3c_connection(std::nullopt), kKeyId,
                                              kSecret));
    EXPECT_EQ(nlohmann::json::parse(store.entries.at("connection/aws"))["endpoint"], nullptr);
    EXPECT_EQ(s3_connections::saved_keys(&store, "aws", s3c_connection("   ")).state,
              KeysState::Keys);
    EXPECT_EQ(s3_connections::saved_keys(&store, "aws", s3c_connection(std::nullopt)).state,
              KeysState::Keys);
}

TEST(S3Connections, KeysServeOnlyTheEndpointTheyWereStoredWith) {
    MemoryStore store;
    ASSERT_TRUE(s3_connections::remember_keys(&store, "none", s3c_connection(std::nullopt), kKeyId,
                                              kSecret));
    ASSERT_TRUE(s3_connections::remember_keys(
        &store, "one", s3c_connection("https://a.example.com"), kKeyId, kSecret));
    struct Case {
        const char* id;
        std::optional<std::string> endpoint;
        KeysState state;
    };
    const std::vector<Case> cases = {
        {"none", "https://a.example.com", KeysState::Unusable},
        {"one", std::nullopt, KeysState::Unusable},
        {"one", "https://b.example.com", KeysState::Unusable},
        {"one", "http://a.example.com", KeysState::Unusable},
        {"one", "https://a.example.com:8443", KeysState::Unusable},
        {"one", "ftp://a.example.com", KeysState::Unusable},  // does not normalise
        {"one", "https://A.EXAMPLE.com/", KeysState::Keys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.endpoint.value_or("(none)"));
        EXPECT_EQ(s3_connections::saved_keys(&store, c.id, s3c_connection(c.endpoint)).state,
                  c.state);
    }
}

TEST(S3Connections, StoredEntriesThatCannotServeAreUnusable) {
    const std::string good_head = R"({"endpoint":null,"accessKeyId":"AKID","secretAccessKey":")";
    struct Case {
        const char* name;
        std::string entry;
        KeysState state;
    };
    const std::vector<Case> cases = {
        {"not JSON", "not json at all", KeysState::Unusable},
        {"no accessKeyId", R"({"endpoint":null,"secretAccessKey":"s"})", KeysState::Unusable},
        {"an unknown key", R"({"endpoint":null,"accessKeyId":"a","secretAccessKey":"s","x":1})",
         KeysState::Unusable},
        {"an empty key id", R"({"endpoint":null,"accessKeyId":"","secretAccessKey":"s"})",
         KeysState::Unusable},
        {"a control character",
         R"({"endpoint":null,"accessKeyId":"a\u0007","secretAccessKey":"s"})", KeysState::Unusable},
        {"keys in another order", R"({"secretAccessKey":"s","accessKeyId":"a","endpoint":null})",
         KeysState::Keys},
        {"a secret of 257 bytes", good_head + std::string(257, 's') + "\"}", KeysState::Unusable},
        {"a secret of 256 bytes", good_head + std::string(256, 's') + "\"}", KeysState::Keys},
        {"an endpoint stored for none",
         R"({"endpoint":"https://a.example.com","accessKeyId":"a","secretAccessKey":"s"})",
         KeysState::Unusable},
        {"empty", "", KeysState::Unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore store;
        store.entries["connection/x"] = c.entry;
        EXPECT_EQ(s3_connections::saved_keys(&store, "x", s3c_connection(std::nullopt)).state,
                  c.state);
    }
}

TEST(S3Connections, TheSizeLimitHoldsBothWays) {
    MemoryStore store;
    // Keys that are well formed but make an entry over 8192 bytes: the
    // endpoint is what grows (hosts of up to 8 KiB normalise).
    const std::string long_host = "https://" + std::string(8100, 'a') + ".example.com";
    ASSERT_TRUE(tiles::s3::normalize_endpoint(long_host));
    EXPECT_FALSE(
        s3_connections::remember_keys(&store, "big", s3c_connection(long_host), kKeyId, kSecret));
    EXPECT_TRUE(store.entries.empty());

    // A well-formed entry padded with blanks: served at 8192 bytes, not at 8193.
    const std::string entry = R"({"endpoint":null,"accessKeyId":"AKID","secretAccessKey":"S"})";
    for (const std::size_t size : {std::size_t{8192}, std::size_t{8193}}) {
        store.entries["connection/pad"] = std::string(size - entry.size(), ' ') + entry;
        EXPECT_EQ(s3_connections::saved_keys(&store, "pad", s3c_connection(std::nullopt)).state,
                  size == 8192 ? KeysState::Keys : KeysState::Unusable)
            << size;
    }
}

TEST(S3Connections, BadKeysOrEndpointsAreNotStored) {
    MemoryStore store;
    EXPECT_FALSE(s3_connections::remember_keys(&store, "c", s3c_connection("s3.example.com"),
                                               kKeyId, kSecret));
    EXPECT_FALSE(
        s3_connections::remember_keys(&store, "c", s3c_connection(std::nullopt), "", kSecret));
    EXPECT_FALSE(s3_connections::remember_keys(&store, "c", s3c_connection(std::nullopt), kKeyId,
                                               "line\nbreak"));
    EXPECT_TRUE(store.entries.empty());
}

TEST(S3Connections, WithoutAWorkingStoreNothingIsRemembered) {
    Session s(Project::create("P"));
    ASSERT_EQ(s.secret_store, nullptr);
    EXPECT_FALSE(s3_connections::remember_keys(s.secret_store.get(), "c",
                                               s3c_connection(std::nullopt), kKeyId, kSecret));
    EXPECT_EQ(
        s3_connections::saved_keys(s.secret_store.get(), "c", s3c_connection(std::nullopt)).state,
        KeysState::Unavailable);

    auto store = std::make_shared<MemoryStore>();
    s.secret_store = store;
    ASSERT_TRUE(s3_connections::remember_keys(s.secret_store.get(), "c",
                                              s3c_connection(std::nullopt), kKeyId, kSecret));
    store->failing = true;
    EXPECT_FALSE(s3_connections::remember_keys(s.secret_store.get(), "c",
                                               s3c_connection(std::nullopt), kKeyId, kSecret));
    const auto failed =
        s3_connections::saved_keys(s.secret_store.get(), "c", s3c_connection(std::nullopt));
    EXPECT_EQ(failed.state, KeysState::Unavailable);
    EXPECT_TRUE(failed.keys.access_key_id.empty());
}

TEST(S3Connections, CheckKeysBuildsCredentialsWithoutRepeatingThem) {
    const auto ok = tiles::s3::check_keys(kKeyId, kSecret);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (tiles::s3::S3Credentials{kKeyId, kSecret, std::nullopt}));
    const std::string secret = "top-secret\x01value";
    const auto bad = tiles::s3::check_keys("AKID", secret);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().find("top-secret"), std::string::npos);
    EXPECT_FALSE(tiles::s3::check_keys(std::string(129, 'a'), "s"));
    EXPECT_TRUE(tiles::s3::check_keys(std::string(128, 'a'), std::string(256, 's')));
    EXPECT_FALSE(tiles::s3::check_keys("a", std::string(257, 's')));
}

}  // namespace
}  // namespace orvella::engine
