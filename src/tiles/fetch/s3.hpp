#pragma once
// S3 and S3-compatible object stores: the session's registered connections
// and the tokens that tie saved connections to them, the requests (which URL,
// which headers, signed with AWS Signature Version 4 or not), and the
// listings the connection commands browse. Credentials live in memory only.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace orvella::tiles::s3 {

// The public S3 service's domain.
inline constexpr std::string_view kDomain = "amazonaws.com";

struct S3Credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> session_token;
    bool operator==(const S3Credentials&) const = default;
};

struct S3Connection {
    std::string name;
    std::string region = "us-east-1";
    std::vector<std::string> buckets;
    std::optional<std::string> endpoint;
    std::optional<S3Credentials> credentials;
    bool operator==(const S3Connection&) const = default;

    // Trimmed and normalised, or the first error.
    static base::Result<S3Connection> validate(S3Connection connection);
    static base::Result<void> register_unbound(
        S3Connection connection);  // `S3Connection::register`
    static base::Result<void> register_saved(S3Connection connection, std::string_view token,
                                             std::string_view saved_id);
    static std::optional<S3Connection> registry_get(std::string_view name);
    static bool registry_remove(std::string_view name);
    static std::optional<S3Connection> find_for_bucket(std::string_view bucket);
    static bool serves_bucket(const S3Connection& connection, std::string_view bucket);
    // The connection bound to the token and whether the bucket is granted to it.
    static base::Result<std::pair<S3Connection, bool>> by_token(
        std::string_view token, std::optional<std::string_view> bucket);
    // Members in byte order: buckets, endpoint, name, region, signed.
    static nlohmann::json to_json(const S3Connection& connection);
};

struct S3ProfileSettings {
    std::optional<S3Credentials> credentials;
    std::optional<std::string> region;
    std::optional<std::string> endpoint;
};

bool is_bucket_name(std::string_view name);
base::Result<void> check_credentials(const S3Credentials& credentials);
base::Result<std::string> normalize_endpoint(std::string_view endpoint);
// The credentials of an access key id and a secret key (no session token),
// when both are well formed as `check_credentials` judges them. The error
// never repeats either text.
base::Result<S3Credentials> check_keys(std::string_view access_key_id,
                                       std::string_view secret_access_key);
std::string origin(std::string_view scheme, std::string_view host);
base::Result<std::string> new_token();
std::vector<S3Connection> saved_connections();
base::Result<void> allow_bucket(std::string_view token, std::string_view bucket);
void remember_bucket(std::string_view connection_name, std::string_view bucket);
std::optional<std::string> connection_token(std::string_view connection_name);
base::Result<std::string> connection_address(std::optional<std::string_view> token,
                                             std::string_view address);
bool is_registered(std::optional<std::string_view> token, std::string_view saved_id,
                   std::string_view connection_name);
std::vector<std::pair<std::string, std::string>> ini_section(std::string_view text,
                                                             std::string_view section);
S3ProfileSettings profile_settings(std::string_view credentials_text, std::string_view config_text,
                                   std::string_view profile);

// What `fetch_url` sends for an address.
struct S3Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    bool is_signed = false;
};

base::Result<S3Request> request_for(std::string_view address);
base::Result<std::pair<std::string, S3Connection>> resolve_saved(std::string_view address);
std::string object_url(std::string_view bucket, std::string_view key,
                       const S3Connection* connection);
base::Result<std::pair<std::string, std::string>> parse_s3_url(std::string_view address);
std::optional<std::string> bucket_from_host(std::string_view host, std::string_view rest);
std::string region_from_host(std::string_view address, std::string_view fallback);
bool is_service_host(std::string_view scheme, std::string_view origin, std::string_view host);
// None: not a saved S3 address.
base::Result<std::optional<std::string>> web_address(std::string_view address);
base::Result<std::string> object_address(std::string_view address);
std::optional<std::string> bucket_of(std::string_view address, bool path_style);
std::string uri_decode(std::string_view text);
base::Result<std::string> canonical_url(std::string_view url);
std::string amz_date(std::int64_t seconds);
base::Result<std::vector<std::pair<std::string, std::string>>> signed_headers(
    std::string_view url, std::string_view region, const S3Credentials& credentials,
    std::string_view date);
struct SignParts {
    std::string_view method;
    std::string_view path;
    std::string_view query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view payload_hash;
};
std::string sign(const SignParts& parts, std::string_view region, std::string_view service,
                 std::string_view date, const S3Credentials& credentials);
std::vector<std::uint8_t> hmac_sha256(std::string_view key, std::string_view message);

namespace testing {
// Requests are dated by this many seconds since 1970 instead of the system
// clock while set; nullopt goes back to the clock.
void set_clock_seconds(std::optional<std::int64_t> seconds);
}  // namespace testing

struct S3Object {
    std::string key;
    std::string last_modified;
    std::uint64_t size = 0;
    bool operator==(const S3Object&) const = default;
};
struct S3Listing {
    std::vector<std::string> prefixes;
    std::vector<S3Object> objects;
    std::optional<std::string> continuation_token;
};

std::string listing_url(std::string_view bucket, std::string_view prefix,
                        std::optional<std::string_view> token, const S3Connection* connection);
std::string service_url(const S3Connection& connection);
base::Result<S3Listing> parse_listing(std::string_view bytes);
base::Result<std::vector<std::string>> parse_bucket_names(std::string_view bytes);

}  // namespace orvella::tiles::s3
