/*
 * Checks how S3 connections are validated, kept in the process-wide registry, found again by token
 * or bucket, and written as JSON, and how profile files are read for keys and settings. Most tests
 * build a connection with named(), which checks nothing, and pass it to validate or to one of the
 * two register calls, where it is normalized or refused with an exact message. An unbound
 * connection is known by its name alone, while a saved one is also tied to a token and a saved id.
 * Buckets reach a connection by three ways that the tests keep apart: its own list, grants made
 * under its token, and remembered bucket pairs. Tests that change the registry use the S3Registry
 * fixture, and a connection has to be registered before buckets are granted to it or remembered
 * for it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/s3_address.hpp"
#include "tiles/fetch/s3.hpp"

namespace s3conn_test {

using namespace orvella::tiles::s3;

// Every test starts and ends with an empty registry (the registry is one per
// process and the tests share it).
class S3Registry : public ::testing::Test {
  protected:
    // Clearing here as well as in TearDown keeps a test independent of whatever ran earlier in the
    // same process.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const auto& c : saved_connections()) S3Connection::registry_remove(c.name);
    }
};

// Leaves the region at the type's own default and checks nothing, so a test can hand over names,
// buckets and endpoints that must be refused. With keys set it adds a fixed pair without a session
// token.
S3Connection named(std::string name, std::vector<std::string> buckets = {},
                   std::optional<std::string> endpoint = std::nullopt, bool keys = false) {
    S3Connection c;
    c.name = std::move(name);
    c.buckets = std::move(buckets);
    c.endpoint = std::move(endpoint);
    if (keys) c.credentials = S3Credentials{"AKID", "SECRET", std::nullopt};
    return c;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so can't be used in a
// function that returns a string. On failure the test is marked failed and goes on with an empty
// token.
std::string must_token() {
    auto t = new_token();
    EXPECT_TRUE(t.has_value());
    return t.value_or("");
}

// The result is n times the byte length of s, so it stands for a character count only when s is a
// single-byte character.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The limit counts characters and not bytes: 64 letters plus the accented one make 65 characters
// and are refused. Trimming comes before the checks, so a name made of spaces fails just like an
// empty one, while a control character inside the name can't be trimmed and is refused.
TEST(S3ConnectionValidate, Names) {
    struct Case {
        std::string name;
        std::optional<std::string> stored;  // none: refused
    };
    // One character in two UTF-8 bytes, written as escapes so that the test doesn't depend on the
    // encoding of the source file.
    const std::string e_acute = "\xc3\xa9";
    const Case cases[] = {
        {repeat("a", 63) + e_acute, repeat("a", 63) + e_acute},  // 64 characters, 65 bytes
        {repeat("a", 64) + e_acute, std::nullopt},
        {"  spaced\xe3\x80\x80", "spaced"},  // ideographic space trimmed too
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"tab\tinside", std::nullopt},
        {"c1\xc2\x85x", std::nullopt},  // U+0085 inside
    };
    for (const auto& c : cases) {
        auto v = S3Connection::validate(named(c.name));
        if (c.stored) {
            // gtest evaluates the streamed text only when the assertion fails, so error() is read
            // only when there is no value.
            ASSERT_TRUE(v.has_value()) << c.name << ": " << v.error();
            EXPECT_EQ(v->name, *c.stored);
        } else {
            ASSERT_FALSE(v.has_value()) << c.name;
            EXPECT_EQ(v.error(), "a connection needs a name of up to 64 characters");
        }
    }
}

// Accepted endpoints are brought to one form: blanks trimmed, scheme and host in lower case,
// trailing slashes removed, and the port dropped when it is the default of that scheme. So 443
// goes from an https address but stays on an http one, and 80 the other way round.
TEST(S3ConnectionValidate, Endpoints) {
    // Both messages follow the offending endpoint, so each expected error is the endpoint's text
    // plus one of these endings.
    const std::string scheme_message = ": an endpoint is an https:// (or http://) address";
    const std::string shape_message =
        ": an endpoint is a scheme and a host (and port), such as https://s3.example.com";
    struct Case {
        std::string endpoint;
        std::string result;  // the stored endpoint, or the error
        bool ok;
    };
    const Case cases[] = {
        {"  HTTPS://S3.Example.COM:443///  ", "https://s3.example.com", true},
        {"https://minio.example.com:9000", "https://minio.example.com:9000", true},
        {"http://127.0.0.1:80/", "http://127.0.0.1", true},
        {"http://127.0.0.1:443", "http://127.0.0.1:443", true},
        {"https://host:80", "https://host:80", true},
        {"ftp://s3.example.com", "ftp://s3.example.com" + scheme_message, false},
        {"s3.example.com", "s3.example.com" + scheme_message, false},
        {"https://s3.example.com/bucket", "https://s3.example.com/bucket" + shape_message, false},
        {"https://user@s3.example.com", "https://user@s3.example.com" + shape_message, false},
        {"https://s3.example.com?x=1", "https://s3.example.com?x=1" + shape_message, false},
        {"https://", "https:" + scheme_message, false},  // the slashes go first
    };
    for (const auto& c : cases) {
        auto n = normalize_endpoint(c.endpoint);
        if (c.ok) {
            ASSERT_TRUE(n.has_value()) << c.endpoint << ": " << n.error();
            EXPECT_EQ(*n, c.result);
            // validate has to store the same normal form that normalize_endpoint gives, since
            // later comparisons of endpoints rest on it.
            auto v = S3Connection::validate(named("x", {}, c.endpoint));
            ASSERT_TRUE(v.has_value()) << v.error();
            EXPECT_EQ(v->endpoint, c.result);
        } else {
            ASSERT_FALSE(n.has_value()) << c.endpoint;
            EXPECT_EQ(n.error(), c.result);
        }
    }
    // A blank endpoint means the public service.
    auto blank = S3Connection::validate(named("x", {}, std::string(" \t ")));
    ASSERT_TRUE(blank.has_value());
    EXPECT_FALSE(blank->endpoint.has_value());
    // The address check has the last word: link-local metadata hosts never.
    EXPECT_FALSE(normalize_endpoint("http://169.254.169.254").has_value());
}

// The same connection is reused with only its region changed, so each result depends on the region
// alone. A blank region falls back to us-east-1, others are trimmed, and 32 characters is the
// longest allowed. Underscores and hyphens pass but a dot doesn't.
TEST(S3ConnectionValidate, RegionsAndBuckets) {
    auto c = named("x");
    c.region = "  ";
    auto v = S3Connection::validate(c);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->region, "us-east-1");
    c.region = " eu_west-3 ";
    EXPECT_EQ(S3Connection::validate(c)->region, "eu_west-3");
    c.region = repeat("a", 33);
    EXPECT_EQ(S3Connection::validate(c).error(), "'" + repeat("a", 33) + "' isn't a region name");
    c.region = repeat("a", 32);
    EXPECT_TRUE(S3Connection::validate(c).has_value());
    c.region = "us.east";
    EXPECT_EQ(S3Connection::validate(c).error(), "'us.east' isn't a region name");

    // An empty entry is dropped, a two-letter one refused.
    EXPECT_EQ(S3Connection::validate(named("x", {"", " ab "})).error(), "'ab' isn't a bucket name");
    // Blank entries vanish without an error, and the remaining names are trimmed and keep their
    // order.
    auto kept = S3Connection::validate(named("x", {" ", " my-bucket ", "", "other.bucket"}));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->buckets, (std::vector<std::string>{"my-bucket", "other.bucket"}));
    // A list that is too long is cut and not refused: of bucket-0 to bucket-69 the first 64 stay,
    // so the last one kept is bucket-63.
    std::vector<std::string> seventy;
    for (int i = 0; i < 70; ++i) seventy.push_back("bucket-" + std::to_string(i));
    auto cut = S3Connection::validate(named("x", seventy));
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->buckets.size(), 64u);
    EXPECT_EQ(cut->buckets.back(), "bucket-63");
}

// The two long rows are 63 and 64 characters, the last accepted length and the first refused one;
// at the short end the step lies between two and three. A digit may begin a name, but a hyphen or
// dot may not, and upper case, underscores and spaces are refused anywhere.
TEST(S3ConnectionValidate, BucketNameRule) {
    const std::pair<std::string_view, bool> cases[] = {
        {"abc", true},
        {"ab", false},
        {std::string_view("a23456789012345678901234567890123456789012345678901234567890123"), true},
        {"a234567890123456789012345678901234567890123456789012345678901234", false},
        {"my.bucket-1", true},
        {"-abc", false},
        {"abc-", false},
        {".abc", false},
        {"Abc", false},
        {"ab_c", false},
        {"a c", false},
        {"9ab", true},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(is_bucket_name(name), ok) << name;
}

// The longest accepted sizes are 128 for the key id, 256 for the secret and 4096 for the session
// token, each tested at the limit and one past it. Unlike names and regions, credentials aren't
// trimmed: a trailing newline makes the secret invalid. A session token may be absent, but one
// that is present must not be empty.
TEST(S3ConnectionValidate, Credentials) {
    // The same message serves for all three parts, and it doesn't repeat the value that was
    // refused.
    const std::string bad = "the access key, secret or session token isn't well formed";
    struct Case {
        S3Credentials credentials;
        bool ok;
    };
    const Case cases[] = {
        {{"AKID", "secret", std::nullopt}, true},
        {{repeat("k", 128), repeat("s", 256), repeat("t", 4096)}, true},
        {{repeat("k", 129), "s", std::nullopt}, false},
        {{"k", repeat("s", 257), std::nullopt}, false},
        {{"k", "s", repeat("t", 4097)}, false},
        {{"", "s", std::nullopt}, false},
        {{"k", "", std::nullopt}, false},
        {{"k", "s", std::string()}, false},
        {{"k y", "s", std::nullopt}, false},
        {{"k", "s\n", std::nullopt}, false},
        {{"k", "s", "t\xc2\xa0t"}, false},               // no-break space
        {{"k", "s\xe2\x80\xafs", std::nullopt}, false},  // narrow no-break space
        {{"k", "s\x7f", std::nullopt}, false},
    };
    for (const auto& c : cases) {
        auto r = check_credentials(c.credentials);
        EXPECT_EQ(r.has_value(), c.ok)
            << c.credentials.access_key_id.size() << " " << c.credentials.secret_access_key;
        // error() is read only when there is one; a bad row that was wrongly accepted has already
        // been reported by the comparison above.
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), bad);
        }
        // This connection has no endpoint, so the rule about keys over plain http can't be the
        // reason for a refusal; only the credentials decide.
        auto con = named("x");
        con.credentials = c.credentials;
        EXPECT_EQ(S3Connection::validate(con).has_value(), c.ok);
    }
}

// Keys never travel over plain http to a host on the public network; this
// computer and the local network may take them.
TEST(S3ConnectionValidate, KeysOnlyOverHttpsOrLocally) {
    // The first two rows differ only in the keys: the same public http address is fine for
    // anonymous use and refused with keys. The local rows cover loopback, a private address range
    // and a .local name.
    struct Case {
        std::string endpoint;
        bool keys;
        bool ok;
    };
    const Case cases[] = {
        {"http://s3.example.com", true, false},   {"http://s3.example.com", false, true},
        {"https://s3.example.com", true, true},   {"http://127.0.0.1:9000", true, true},
        {"http://192.168.1.20:9000", true, true}, {"http://minio.local:9000", true, true},
        {"http://203.0.113.9:9000", true, false},
    };
    for (const auto& c : cases) {
        auto v = S3Connection::validate(named("x", {}, c.endpoint, c.keys));
        EXPECT_EQ(v.has_value(), c.ok) << c.endpoint;
        if (!c.ok && !v) {
            // Only the leading endpoint and the key phrase are compared, so the rest of the
            // message may change without breaking the test.
            EXPECT_NE(v.error().find("S3 keys are sent only over https"), std::string::npos)
                << v.error();
            EXPECT_TRUE(v.error().starts_with(c.endpoint + ": ")) << v.error();
        }
    }
}

// Scheme and host are put in lower case, and 443 is dropped only for https. The ftp row shows that
// origin doesn't refuse a scheme, which normalize_endpoint does, and that port 80 is left out
// there as well.
TEST(S3ConnectionOrigin, DefaultPortsAndCase) {
    EXPECT_EQ(origin("HTTPS", "Host.Example:443"), "https://host.example");
    EXPECT_EQ(origin("https", "host:80"), "https://host:80");
    EXPECT_EQ(origin("http", "HOST:80"), "http://host");
    EXPECT_EQ(origin("http", "host:443"), "http://host:443");
    EXPECT_EQ(origin("ftp", "host:80"), "ftp://host");
}

// A single set collects the 50 tokens made here and the 800 made by the threads, so a token
// repeated between the two groups is caught too.
TEST(S3ConnectionToken, FreshTokensAreSixteenHexDigitsAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string t = must_token();
        ASSERT_EQ(t.size(), 16u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_NE(t, "0000000000000000");
        EXPECT_TRUE(seen.insert(t).second);
    }
    // From several threads at once, still all distinct.
    std::vector<std::vector<std::string>> per_thread(4);
    std::vector<std::thread> threads;
    // Each thread appends only to its own vector, so no lock is needed. The captured reference
    // stays valid because per_thread isn't resized after the threads start.
    for (auto& out : per_thread)
        threads.emplace_back([&out] {
            for (int i = 0; i < 200; ++i) out.push_back(new_token().value_or(""));
        });
    // The vectors may be read only after every thread has been joined.
    for (auto& t : threads) t.join();
    for (const auto& out : per_thread)
        for (const auto& t : out) EXPECT_TRUE(seen.insert(t).second) << t;
}

TEST_F(S3Registry, RegisterReplaceAndLimit) {
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(S3Connection::register_unbound(named("c" + std::to_string(i))).has_value());
    // The names c0 to c31 fill the registry, so c32 would be the 33rd connection.
    EXPECT_EQ(S3Connection::register_unbound(named("c32")).error(), "up to 32 connections");
    // One of the 32 names again replaces it, at the end of the order.
    auto again = named(" c5 ", {"new-bucket"});
    // The name is trimmed before it is looked up, so " c5 " matches c5 and replaces it. That is
    // why it succeeds although the registry is full.
    ASSERT_TRUE(S3Connection::register_unbound(again).has_value());
    const auto all = saved_connections();
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(all.back().name, "c5");
    EXPECT_EQ(all.back().buckets, std::vector<std::string>{"new-bucket"});
    EXPECT_EQ(S3Connection::registry_get("c5")->buckets, std::vector<std::string>{"new-bucket"});
    // The return value tells whether something was removed, so the second call for the same name
    // gives false.
    EXPECT_TRUE(S3Connection::registry_remove("c5"));
    EXPECT_FALSE(S3Connection::registry_remove("c5"));
    EXPECT_FALSE(S3Connection::registry_get("c5").has_value());
    // A failing registration leaves the registry as it was.
    EXPECT_FALSE(S3Connection::register_unbound(named("c0", {"x"})).has_value());
    EXPECT_TRUE(S3Connection::registry_get("c0")->buckets.empty());
}

// Tokens must be exactly 16 lower-case hex digits: one with a capital A and one of 15 digits are
// both refused. The saved id must be 1 to 64 characters long.
TEST_F(S3Registry, RegisterSavedChecksTokenAndId) {
    const std::string token = must_token();
    const std::pair<std::string, std::string> bad_tokens[] = {
        {"", "not a saved S3 connection token"},
        {"0000000000000000", "not a saved S3 connection token"},
        {"00000000000000A1", "not a saved S3 connection token"},
        {"000000000000001", "not a saved S3 connection token"},
    };
    // The connection and the id are valid in this loop, so only the token can cause the error.
    for (const auto& [t, message] : bad_tokens)
        EXPECT_EQ(S3Connection::register_saved(named("a"), t, "id").error(), message) << t;
    EXPECT_EQ(S3Connection::register_saved(named("a"), token, "").error(),
              "a saved connection needs an id");
    EXPECT_EQ(S3Connection::register_saved(named("a"), token, repeat("i", 65)).error(),
              "a saved connection needs an id");
    EXPECT_TRUE(S3Connection::register_saved(named("a"), token, repeat("i", 64)).has_value());
}

// A grant belongs to the token, the saved id and the endpoint together. Registering again with the
// same three keeps it, while a change of endpoint or id drops it, so a bucket allowed for one
// server isn't carried over to another.
TEST_F(S3Registry, GrantedBucketsSurviveOnlyAnUnchangedEndpoint) {
    const std::string token = must_token();
    ASSERT_TRUE(
        S3Connection::register_saved(named("a", {}, "https://s3.example.com"), token, "saved-1")
            .has_value());
    ASSERT_TRUE(allow_bucket(token, "granted-one").has_value());
    // Written differently but equal once normalized, so this counts as the same endpoint and the
    // grant stays.
    ASSERT_TRUE(
        S3Connection::register_saved(named("a", {}, "https://S3.example.com/"), token, "saved-1")
            .has_value());
    // The second member of the pair tells whether the connection may use the bucket; the first is
    // the connection itself.
    EXPECT_TRUE(S3Connection::by_token(token, "granted-one")->second);
    ASSERT_TRUE(
        S3Connection::register_saved(named("a", {}, "https://other.example.com"), token, "saved-1")
            .has_value());
    EXPECT_FALSE(S3Connection::by_token(token, "granted-one")->second);
    // Another saved id under the same token starts afresh too.
    ASSERT_TRUE(allow_bucket(token, "granted-one").has_value());
    // The endpoint is the same as in the registration before, so the new id alone is what clears
    // the grant.
    ASSERT_TRUE(
        S3Connection::register_saved(named("a", {}, "https://other.example.com"), token, "saved-2")
            .has_value());
    EXPECT_FALSE(S3Connection::by_token(token, "granted-one")->second);
}

// Registering B under A's token takes A out of the registry, even though the names differ and
// nobody removed A explicitly. Lookups from token to connection and from name to token must both
// follow the change.
TEST_F(S3Registry, ATokenBindsOneConnection) {
    const std::string token = must_token();
    ASSERT_TRUE(S3Connection::register_saved(named("A"), token, "s").has_value());
    remember_bucket("A", "remembered");
    ASSERT_TRUE(S3Connection::register_saved(named("B"), token, "s").has_value());
    EXPECT_FALSE(S3Connection::registry_get("A").has_value());
    // Without a bucket, by_token looks up just the connection.
    EXPECT_EQ(S3Connection::by_token(token, std::nullopt)->first.name, "B");
    EXPECT_EQ(connection_token("B"), token);
    EXPECT_FALSE(connection_token("A").has_value());
    // A's bucket pair went with it: a new A does not serve the bucket.
    ASSERT_TRUE(S3Connection::register_unbound(named("A")).has_value());
    // The new A lists no buckets, so it could serve this one only through a pair left over from
    // the old A.
    EXPECT_FALSE(S3Connection::serves_bucket(*S3Connection::registry_get("A"), "remembered"));
}

TEST_F(S3Registry, AllowBucket) {
    const std::string token = must_token();
    EXPECT_EQ(allow_bucket(token, "some-bucket").error(),
              "Choose a saved S3 connection before opening this source.");
    ASSERT_TRUE(S3Connection::register_saved(named("a"), token, "s").has_value());
    EXPECT_EQ(allow_bucket(token, "BAD").error(), "'BAD' isn't a bucket name");
    EXPECT_EQ(allow_bucket("", "some-bucket").error(),
              "Choose a saved S3 connection before opening this source.");
    // These 256 grants fill the connection's allowance, so bucket-256 is one too many. Granting
    // bucket-0 again still works when full, because it adds nothing.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(allow_bucket(token, "bucket-" + std::to_string(i)).has_value());
    // Already granted: no second entry, no error.
    EXPECT_TRUE(allow_bucket(token, "bucket-0").has_value());
    EXPECT_EQ(allow_bucket(token, "bucket-256").error(), "too many buckets for one connection");
    EXPECT_TRUE(S3Connection::by_token(token, "bucket-255")->second);
    // The refused grant must leave no trace behind.
    EXPECT_FALSE(S3Connection::by_token(token, "bucket-256")->second);
}

// A bucket is remembered for one connection at a time: the latest call wins and the earlier
// connection stops serving it.
TEST_F(S3Registry, RememberBucketMovesAndFindForBucketSkipsBound) {
    ASSERT_TRUE(S3Connection::register_unbound(named("one")).has_value());
    ASSERT_TRUE(S3Connection::register_unbound(named("two")).has_value());
    // An empty bucket list doesn't mean every bucket: neither connection is offered until one of
    // them has been remembered for it.
    EXPECT_FALSE(S3Connection::find_for_bucket("shared-bucket").has_value());
    remember_bucket("one", "shared-bucket");
    EXPECT_EQ(S3Connection::find_for_bucket("shared-bucket")->name, "one");
    remember_bucket("two", "shared-bucket");
    EXPECT_EQ(S3Connection::find_for_bucket("shared-bucket")->name, "two");
    EXPECT_FALSE(S3Connection::serves_bucket(*S3Connection::registry_get("one"), "shared-bucket"));
    // Silently nothing: unknown connection, invalid bucket.
    remember_bucket("nobody", "other-bucket");
    EXPECT_FALSE(S3Connection::find_for_bucket("other-bucket").has_value());
    remember_bucket("one", "NO");
    EXPECT_FALSE(S3Connection::serves_bucket(*S3Connection::registry_get("one"), "NO"));

    // A bound connection is never chosen for a bucket, even one it lists.
    const std::string token = must_token();
    ASSERT_TRUE(
        S3Connection::register_saved(named("bound", {"listed-bucket"}), token, "s").has_value());
    EXPECT_FALSE(S3Connection::find_for_bucket("listed-bucket").has_value());
    // Lists the same bucket as the bound connection but has no token, so the search can now return
    // it.
    ASSERT_TRUE(S3Connection::register_unbound(named("free", {"listed-bucket"})).has_value());
    EXPECT_EQ(S3Connection::find_for_bucket("listed-bucket")->name, "free");
}

// The calls run from bucket-0 to bucket-4096, which is 4097 pairs. The 4096th, bucket-4095, still
// fits, and the one after it is dropped without an error.
TEST_F(S3Registry, BucketMapHoldsAtMost4096Pairs) {
    ASSERT_TRUE(S3Connection::register_unbound(named("big")).has_value());
    for (int i = 0; i < 4097; ++i) remember_bucket("big", "bucket-" + std::to_string(i));
    // This connection lists no buckets of its own, so the answers below come from the remembered
    // pairs.
    const auto big = *S3Connection::registry_get("big");
    EXPECT_TRUE(S3Connection::serves_bucket(big, "bucket-4095"));
    EXPECT_FALSE(S3Connection::serves_bucket(big, "bucket-4096"));
}

// Token, saved id and name must all belong to the same connection. For an unbound one that means
// no token and an empty id, so leaving out the token of a saved connection doesn't match it.
TEST_F(S3Registry, IsRegisteredAndConnectionAddress) {
    const std::string token = must_token();
    ASSERT_TRUE(
        S3Connection::register_saved(named("saved", {}, "https://s3.example.com"), token, "id-1")
            .has_value());
    ASSERT_TRUE(S3Connection::register_unbound(named("plain")).has_value());
    struct Case {
        std::optional<std::string> token;
        std::string saved_id;
        std::string name;
        bool expected;
    };
    const Case cases[] = {
        {token, "id-1", "saved", true},         {token, "id-2", "saved", false},
        {std::nullopt, "id-1", "saved", false}, {std::nullopt, "", "plain", true},
        {token, "id-1", "plain", false},        {std::nullopt, "", "missing", false},
    };
    for (const auto& c : cases) {
        // Only a view of the string held in the case table, which outlives the call.
        std::optional<std::string_view> t;
        if (c.token) t = *c.token;
        EXPECT_EQ(is_registered(t, c.saved_id, c.name), c.expected) << c.name << " " << c.saved_id;
    }

    auto address = connection_address(std::string_view(token), "s3://my-bucket/key.tif");
    ASSERT_TRUE(address.has_value()) << address.error();
    EXPECT_EQ(*address,
              "orvella-s3:" + token + ":22:https://s3.example.com:s3://my-bucket/key.tif");
    EXPECT_EQ(connection_address(std::nullopt, "s3://my-bucket/k").error(),
              "Choose a saved S3 connection before opening this source.");
    // A well-formed token that no connection is registered under gets the same message as no token
    // at all.
    EXPECT_EQ(connection_address(std::string_view("00000000000000ff"), "s3://my-bucket/k").error(),
              "Choose a saved S3 connection before opening this source.");
    EXPECT_FALSE(connection_address(std::string_view(token), "ftp://x/y").has_value());
}

// The exact text is compared, so the order of the members counts; nlohmann's default object type
// sorts them by key. Whether there are credentials shows only in "signed", and a missing endpoint
// is written as null instead of being left out.
TEST(S3ConnectionJson, MembersInByteOrderWithoutSecrets) {
    auto anonymous = named("anon");
    EXPECT_EQ(
        S3Connection::to_json(anonymous).dump(),
        R"({"buckets":[],"endpoint":null,"name":"anon","region":"us-east-1","signed":false})");
    auto keyed = named("k", {"b-one"}, "https://s3.example.com", true);
    const std::string dumped = S3Connection::to_json(keyed).dump();
    EXPECT_EQ(
        dumped,
        R"({"buckets":["b-one"],"endpoint":"https://s3.example.com","name":"k","region":"us-east-1","signed":true})");
    // Looks for the secret value that named() puts in, so the rule still stands if the expected
    // text above is changed.
    EXPECT_EQ(dumped.find("SECRET"), std::string::npos);
}

// Lines before the first header belong to no section, and both kinds of line ending are accepted.
// A pair is split at its first equals sign, so the value may contain more of them. The header with
// a capital P ends the wanted section, and the later one with inner spaces opens it again, so the
// result joins pairs from both places.
TEST(S3ConnectionIni, Sections) {
    const std::string text =
        "key0 = outside\r\n"
        "[[profile dev]]\n"
        "  aws_access_key_id = AK = with equals  \r\n"
        "# comment = no\n"
        "; comment = no\n"
        "no equals sign\n"
        "\n"
        "[Profile dev]\n"
        "other = case counts\n"
        "[ profile dev ]\n"
        "region=eu-west-1\n";
    const auto pairs = ini_section(text, "profile dev");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"aws_access_key_id", "AK = with equals"}, {"region", "eu-west-1"}};
    EXPECT_EQ(pairs, expected);

    // The 10,001st line is never read.
    std::string long_text = "[s]\n";
    for (int i = 0; i < 9'998; ++i) long_text += "\n";
    long_text += "line10000=yes\nline10001=no\n";
    const auto cut = ini_section(long_text, "s");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].first, "line10000");
}

// Each setting is looked up on its own, first in the credentials text and then in the config text,
// so region and endpoint can be found while the keys are not. Credentials are given only when both
// key id and secret are there: the last case has a secret but no key id, and so has none.
TEST(S3ConnectionIni, ProfileSettings) {
    struct Case {
        std::string credentials;
        std::string config;
        std::string profile;
        std::optional<S3Credentials> expected_credentials;
        std::optional<std::string> region;
        std::optional<std::string> endpoint;
    };
    // The default profile has the plain header [default] in both texts, while any other is headed
    // [NAME] in the credentials and [profile NAME] in the config. In the fourth case neither
    // header fits, so nothing is found.
    const Case cases[] = {
        {"[default]\naws_access_key_id=AK\naws_secret_access_key=SK\n",
         "[default]\nregion=eu-north-1\n", "default", S3Credentials{"AK", "SK", std::nullopt},
         "eu-north-1", std::nullopt},
        // The first pair decides even when empty: no key.
        {"[dev]\naws_access_key_id=\naws_secret_access_key=SK\n",
         "[profile dev]\naws_access_key_id=AK\n", "dev", std::nullopt, std::nullopt, std::nullopt},
        // Keys match whatever their letter case; doubled brackets name the same section.
        {"[dev]\nAWS_ACCESS_KEY_ID=AK\nAws_Secret_Access_Key=SK\naws_session_token=TOK\n",
         "[[profile dev]]\nREGION=ap-south-1\nendpoint_url=http://127.0.0.1:9000\n", "dev",
         S3Credentials{"AK", "SK", "TOK"}, "ap-south-1", "http://127.0.0.1:9000"},
        // Section names do count letter case; the config uses "profile NAME".
        {"[Dev]\naws_access_key_id=AK\naws_secret_access_key=SK\n", "[dev]\nregion=x\n", "dev",
         std::nullopt, std::nullopt, std::nullopt},
        // The credentials file wins over the config file.
        {"[p]\nregion=from-credentials\n",
         "[profile p]\nregion=from-config\naws_secret_access_key=SK\n", "p", std::nullopt,
         "from-credentials", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = profile_settings(c.credentials, c.config, c.profile);
        // These compare optionals, so a setting that should be absent must really be absent and
        // not an empty string.
        EXPECT_EQ(s.credentials, c.expected_credentials) << c.credentials;
        EXPECT_EQ(s.region, c.region) << c.credentials;
        EXPECT_EQ(s.endpoint, c.endpoint) << c.credentials;
    }
}

}  // namespace s3conn_test
