#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/s3.hpp"

namespace s3req_test {

using namespace orvella::tiles::s3;
using Headers = std::vector<std::pair<std::string, std::string>>;

class S3Requests : public ::testing::Test {
  protected:
    void SetUp() override {
        clear();
        orvella::tiles::s3::testing::set_clock_seconds(1704164645);  // 2024-01-02T03:04:05Z
    }
    void TearDown() override {
        clear();
        orvella::tiles::s3::testing::set_clock_seconds(std::nullopt);
    }
    static void clear() {
        for (const auto& c : saved_connections()) S3Connection::registry_remove(c.name);
    }
};

S3Connection keyed(std::string name, std::vector<std::string> buckets = {},
                   std::string region = "us-east-1",
                   std::optional<std::string> endpoint = std::nullopt,
                   std::optional<std::string> token = std::nullopt) {
    S3Connection c;
    c.name = std::move(name);
    c.buckets = std::move(buckets);
    c.region = std::move(region);
    c.endpoint = std::move(endpoint);
    c.credentials =
        S3Credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::move(token)};
    return c;
}

std::string header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return {};
}

// --- Signature Version 4 against published and reference values ---

TEST(S3Signing, PublishedGetObjectExample) {
    const S3Credentials credentials{"AKIAIOSFODNN7EXAMPLE",
                                    "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::nullopt};
    const std::string empty_hash =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const SignParts parts{"GET",
                          "/test.txt",
                          "",
                          {{"Host", "examplebucket.s3.amazonaws.com"},
                           {"Range", "bytes=0-9"},
                           {"x-amz-content-sha256", empty_hash},
                           {"x-amz-date", "20130524T000000Z"}},
                          empty_hash};
    EXPECT_EQ(
        sign(parts, "us-east-1", "s3", "20130524T000000Z", credentials),
        "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
        "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
        "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(S3Signing, PublishedSigningKeyDerivation) {
    const auto as_text = [](const std::vector<std::uint8_t>& b) {
        return std::string(b.begin(), b.end());
    };
    std::string key =
        as_text(hmac_sha256("AWS4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215"));
    key = as_text(hmac_sha256(key, "us-east-1"));
    key = as_text(hmac_sha256(key, "iam"));
    const auto signing_key = hmac_sha256(key, "aws4_request");
    EXPECT_EQ(orvella::base::hex_lower(signing_key),
              "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(S3Signing, HmacRfc4231) {
    // Test case 2 of RFC 4231, and an empty key.
    EXPECT_EQ(orvella::base::hex_lower(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(orvella::base::hex_lower(hmac_sha256("", "")),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(S3Signing, CanonicalHeadersTrimAndFoldBlanks) {
    const S3Credentials c{"AK", "SK", std::nullopt};
    const SignParts messy{
        "GET", "/", "", {{"X-Custom", "  a   b\t c "}, {"HOST", "h"}}, "UNSIGNED-PAYLOAD"};
    const SignParts clean{
        "GET", "/", "", {{"host", "h"}, {"x-custom", "a b c"}}, "UNSIGNED-PAYLOAD"};
    EXPECT_EQ(sign(messy, "r", "s3", "20240102T030405Z", c),
              sign(clean, "r", "s3", "20240102T030405Z", c));
}

TEST(S3Signing, QuerySortedAndEmptyPiecesDropped) {
    const S3Credentials c{"AK", "SK", std::nullopt};
    const auto with_query = [&](std::string_view q) {
        return sign(SignParts{"GET", "/", q, {{"host", "h"}}, "UNSIGNED-PAYLOAD"}, "r", "s3",
                    "20240102T030405Z", c);
    };
    EXPECT_EQ(with_query("b=2&a=1&&c"), with_query("a=1&b=2&c="));
    EXPECT_EQ(with_query("x=a%2fb"), with_query("x=a%2Fb"));
    EXPECT_EQ(with_query("x=a b"), with_query("x=a%20b"));
    EXPECT_NE(with_query("b=2&a=1&&c"), with_query("a=1&b=2"));
}

// Runs botocore's S3 signer with a frozen clock over one URL; none when
// python3 or botocore is missing.
std::optional<std::string> botocore_authorization(const std::string& url, const std::string& region,
                                                  const S3Credentials& c) {
    if (std::system("/usr/bin/python3 -c 'import botocore.auth' >/dev/null 2>&1") != 0)
        return std::nullopt;
    orvella::tests::TempDir dir;
    const auto script = dir.dir / "sign.py";
    std::ofstream(script) << R"(import sys, datetime
import botocore.auth as A
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
url, region, key, secret, token = sys.argv[1:6]
class Frozen(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return cls(2024, 1, 2, 3, 4, 5)
    @classmethod
    def now(cls, tz=None):
        return cls(2024, 1, 2, 3, 4, 5, tzinfo=tz)
A.datetime.datetime = Frozen
auth = A.S3SigV4Auth(Credentials(key, secret, token or None), 's3', region)
auth._should_sha256_sign_payload = lambda request: False
request = AWSRequest(method='GET', url=url)
auth.add_auth(request)
print(request.headers['Authorization'])
)";
    const auto out = dir.dir / "out.txt";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + url + "' '" +
                                region + "' '" + c.access_key_id + "' '" + c.secret_access_key +
                                "' '" + c.session_token.value_or("") + "' > '" + out.string() +
                                "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::ifstream err(out);
        ADD_FAILURE() << "botocore failed: "
                      << std::string(std::istreambuf_iterator<char>(err), {});
        return std::nullopt;
    }
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(S3Signing, SameAuthorizationAsBotocore) {
    struct Case {
        std::string url;
        std::string region;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"https://my-bucket.s3.eu-west-1.amazonaws.com/folder/a key with spaces.tif", "eu-west-1",
         std::nullopt},
        {"https://my-bucket.s3.amazonaws.com/a+b/c%2Fd/%41.txt", "us-east-1", std::nullopt},
        {"https://s3.us-west-2.amazonaws.com/my.bucket/?prefix=a%2Fb&list-type=2&delimiter=%2F",
         "us-west-2", std::nullopt},
        {"http://127.0.0.1:9000/bucket/k%C3%A9y", "us-east-1", "FwoGZXIvYXdzEXAMPLE//token+/="},
        {"https://S3.Example.COM:443/b/x?z=1&a=2", "auto", "session"},
    };
    for (const auto& c : cases) {
        const S3Credentials credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                        c.token};
        auto url = canonical_url(c.url);
        ASSERT_TRUE(url.has_value()) << url.error();
        const auto expected = botocore_authorization(*url, c.region, credentials);
        if (!expected) GTEST_SKIP() << "botocore is not installed";
        auto headers = signed_headers(*url, c.region, credentials, "20240102T030405Z");
        ASSERT_TRUE(headers.has_value()) << headers.error();
        EXPECT_EQ(header(*headers, "authorization"), *expected) << *url;
    }
}

// --- Building blocks ---

TEST(S3RequestParts, UriDecode) {
    const std::pair<std::string_view, std::string_view> decodes[] = {
        {"a%2Fb", "a/b"}, {"a%2fb", "a/b"},        {"a+b", "a b"},   {"%zz%4", "%zz%4"},
        {"%C3%A9", "é"},  {"%FF", "\xef\xbf\xbd"}, {"100%", "100%"},
    };
    for (const auto& [in, out] : decodes) EXPECT_EQ(uri_decode(in), out) << in;
}

TEST(S3RequestParts, CanonicalUrl) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://h/a%2Fb/c", "https://h/a%2Fb/c"},
        {"https://h/a+b", "https://h/a%2Bb"},
        {"https://h/%41", "https://h/A"},
        {"https://h/a b/ü", "https://h/a%20b/%C3%BC"},
        {"https://h", "https://h/"},
        {"https://h?x=1", "https://h/?x=1"},
        {"https://h/k?b=2&a=1&&c#frag", "https://h/k?b=2&a=1&&c"},
        {"https://h/k#x?y", "https://h/k"},
        {"https://h/a//b/", "https://h/a//b/"},
    };
    for (const auto& [in, out] : cases) {
        auto r = canonical_url(in);
        ASSERT_TRUE(r.has_value()) << in;
        EXPECT_EQ(*r, out) << in;
    }
    EXPECT_EQ(canonical_url("no-scheme/x").error(), "no-scheme/x: not a web address");
}

TEST(S3RequestParts, AmzDate) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "19700101T000000Z"},         {1369353600, "20130524T000000Z"},
        {951827459, "20000229T123059Z"}, {253402300799, "99991231T235959Z"},
        {-1, "19691231T235959Z"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(amz_date(seconds), text) << seconds;
}

TEST(S3RequestParts, ObjectUrls) {
    S3Connection regional;
    regional.name = "r";
    regional.region = "eu-west-1";
    S3Connection custom;
    custom.name = "c";
    custom.endpoint = "http://127.0.0.1:9000";
    struct Case {
        std::string bucket;
        std::string key;
        const S3Connection* connection;
        std::string url;
    };
    const Case cases[] = {
        {"my-bucket", "a b/c.tif", nullptr, "https://my-bucket.s3.amazonaws.com/a%20b/c.tif"},
        {"my-bucket", "", nullptr, "https://my-bucket.s3.amazonaws.com/"},
        {"my.bucket", "k", nullptr, "https://s3.amazonaws.com/my.bucket/k"},
        {"my-bucket", "k", &regional, "https://my-bucket.s3.eu-west-1.amazonaws.com/k"},
        {"my.bucket", "k", &regional, "https://s3.eu-west-1.amazonaws.com/my.bucket/k"},
        {"my-bucket", "dir/k", &custom, "http://127.0.0.1:9000/my-bucket/dir/k"},
        {"my-bucket", "", &custom, "http://127.0.0.1:9000/my-bucket/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(object_url(c.bucket, c.key, c.connection), c.url) << c.bucket << c.key;
}

TEST(S3RequestParts, ParseS3Url) {
    auto ok = parse_s3_url("S3://my-bucket/a/b c");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->first, "my-bucket");
    EXPECT_EQ(ok->second, "a/b c");
    EXPECT_EQ(parse_s3_url("s3://my-bucket")->second, "");
    const std::pair<std::string, std::string> errors[] = {
        {"s3://My-Bucket/k", "s3://My-Bucket/k: 'My-Bucket' isn't a bucket name"},
        {"https://my-bucket/k", "https://my-bucket/k: not an s3:// address"},
        {"s3://my-bucket/" + std::string(1025, 'k'),
         "s3://my-bucket/" + std::string(1025, 'k') + ": the key isn't one S3 takes"},
        {"s3://my-bucket/a\x01", "s3://my-bucket/a\x01: the key isn't one S3 takes"},
        {"s3://my-bucket/a\xc2\x9f", "s3://my-bucket/a\xc2\x9f: the key isn't one S3 takes"},
    };
    for (const auto& [address, message] : errors) EXPECT_EQ(parse_s3_url(address).error(), message);
    EXPECT_TRUE(parse_s3_url("s3://my-bucket/" + std::string(1024, 'k')).has_value());
}

TEST(S3RequestParts, HostsBucketsAndRegions) {
    const std::tuple<std::string_view, std::string_view, std::optional<std::string>> buckets[] = {
        {"my-bucket.s3.amazonaws.com", "my-bucket.s3.amazonaws.com/k", "my-bucket"},
        {"my-bucket.s3-eu-west-1.amazonaws.com", "x/k", "my-bucket"},
        {"s3.amazonaws.com", "s3.amazonaws.com/my.bucket/k", "my.bucket"},
        {"s3.amazonaws.com", "s3.amazonaws.com/Bad/k", std::nullopt},
        {"s3.amazonaws.com", "s3.amazonaws.com", std::nullopt},
        {"s3.amazonaws.com", "s3.amazonaws.com/my-bucket?x", "my-bucket"},
    };
    for (const auto& [host, rest, bucket] : buckets)
        EXPECT_EQ(bucket_from_host(host, rest), bucket) << host << rest;

    const std::pair<std::string_view, std::string_view> regions[] = {
        {"https://my-bucket.s3.eu-west-1.amazonaws.com/k", "eu-west-1"},
        {"https://s3.us-west-2.amazonaws.com/b/k", "us-west-2"},
        {"https://my-bucket.s3-ap-south-1.amazonaws.com/k", "ap-south-1"},
        {"https://s3-sa-east-1.amazonaws.com:443/b", "sa-east-1"},
        {"https://my-bucket.s3.amazonaws.com/k", "fallback"},
        {"https://my-bucket.s3.dualstack.us-east-2.amazonaws.com/k", "fallback"},
        {"https://example.com/k", "fallback"},
        {"my-bucket.s3.eu-central-1.amazonaws.com", "eu-central-1"},
    };
    for (const auto& [address, region] : regions)
        EXPECT_EQ(region_from_host(address, "fallback"), region) << address;

    const std::tuple<std::string_view, std::string_view, std::string_view, bool> services[] = {
        {"https", "https://my-bucket.s3.amazonaws.com", "my-bucket.s3.amazonaws.com", true},
        {"https", "https://s3-eu-west-1.amazonaws.com", "s3-eu-west-1.amazonaws.com", true},
        {"http", "http://my-bucket.s3.amazonaws.com", "my-bucket.s3.amazonaws.com", false},
        {"https", "https://my-bucket.s3.amazonaws.com:8443", "my-bucket.s3.amazonaws.com", false},
        {"https", "https://my-bucket.amazonaws.com", "my-bucket.amazonaws.com", false},
        {"https", "https://s3.amazonaws.com.evil.test", "s3.amazonaws.com.evil.test", false},
    };
    for (const auto& [scheme, org, host, expected] : services)
        EXPECT_EQ(is_service_host(scheme, org, host), expected) << org;
}

TEST(S3RequestParts, BucketOf) {
    const std::tuple<std::string_view, bool, std::optional<std::string>> cases[] = {
        {"s3://my-bucket/k", false, "my-bucket"},
        {"S3://Bad_Bucket/k", true, std::nullopt},
        {"http://127.0.0.1:9000/my-bucket/k", true, "my-bucket"},
        {"http://127.0.0.1:9000//my-bucket/k", true, "my-bucket"},
        {"http://127.0.0.1:9000/My-Bucket/k", true, std::nullopt},
        {"http://127.0.0.1:9000?my-bucket", true, std::nullopt},
        {"https://My-Bucket.S3.amazonaws.com/k", false, "my-bucket"},
        {"https://s3.amazonaws.com:443/dotted.bucket/k", false, "dotted.bucket"},
        {"no scheme", false, std::nullopt},
    };
    for (const auto& [address, path_style, bucket] : cases)
        EXPECT_EQ(bucket_of(address, path_style), bucket) << address;
}

TEST(S3RequestParts, WebAddress) {
    EXPECT_EQ(web_address("https://x/y").value(), std::nullopt);
    EXPECT_EQ(web_address("orvella-s3:0000000000000000:0::s3://my-bucket/a b").value(),
              "https://my-bucket.s3.us-east-1.amazonaws.com/a%20b");
    EXPECT_EQ(web_address("orvella-s3:00000000000000a1:22:http://127.0.0.1:9000/:s3://my-bucket/k")
                  .value(),
              "http://127.0.0.1:9000/my-bucket/k");
    EXPECT_EQ(web_address("orvella-s3:00000000000000a1:0::https://h/x").value(), "https://h/x");
    EXPECT_EQ(web_address("orvella-s3:00000000000000a1:0::s3://BAD/x").error(),
              "s3://BAD/x: 'BAD' isn't a bucket name");
    EXPECT_EQ(web_address("orvella-s3:zz:0::s3://my-bucket/x").error(), "not a saved S3 address");
}

// --- Which requests are signed ---

TEST_F(S3Requests, S3AddressesSignedOnlyThroughAServingConnection) {
    ASSERT_TRUE(
        S3Connection::register_unbound(keyed("main", {"listed-bucket"}, "eu-west-1")).has_value());
    auto signed_request = request_for("s3://listed-bucket/dir/a b.tif");
    ASSERT_TRUE(signed_request.has_value()) << signed_request.error();
    EXPECT_TRUE(signed_request->is_signed);
    EXPECT_EQ(signed_request->url,
              "https://listed-bucket.s3.eu-west-1.amazonaws.com/dir/a%20b.tif");
    ASSERT_EQ(signed_request->headers.size(), 4u);
    EXPECT_EQ(signed_request->headers[0], (std::pair<std::string, std::string>{
                                              "host", "listed-bucket.s3.eu-west-1.amazonaws.com"}));
    EXPECT_EQ(header(signed_request->headers, "x-amz-date"), "20240102T030405Z");
    EXPECT_EQ(header(signed_request->headers, "x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    EXPECT_TRUE(
        header(signed_request->headers, "authorization")
            .starts_with(
                "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240102/eu-west-1/s3/aws4_request, "
                "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature="));

    // Anonymous: the region-less host, never signed.
    auto anonymous = request_for("orvella-anonymous:s3://listed-bucket/k");
    ASSERT_TRUE(anonymous.has_value());
    EXPECT_FALSE(anonymous->is_signed);
    EXPECT_TRUE(anonymous->headers.empty());
    EXPECT_EQ(anonymous->url, "https://listed-bucket.s3.amazonaws.com/k");
    EXPECT_EQ(request_for("orvella-anonymous:orvella-s3::0::s3://x/y").error(),
              "not a saved S3 address");

    // A bucket nobody serves: unsigned, the region-less host.
    auto other = request_for("s3://other-bucket/k");
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->is_signed);
    EXPECT_EQ(other->url, "https://other-bucket.s3.amazonaws.com/k");
    EXPECT_EQ(request_for("s3://Other/k").error(), "s3://Other/k: 'Other' isn't a bucket name");
}

TEST_F(S3Requests, SessionTokenSignsFourHeadersAndSendsFive) {
    ASSERT_TRUE(S3Connection::register_unbound(
                    keyed("t", {"tok-bucket"}, "us-east-1", std::nullopt, "TOKEN"))
                    .has_value());
    auto r = request_for("s3://tok-bucket/k");
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->headers.size(), 5u);
    EXPECT_EQ(header(r->headers, "x-amz-security-token"), "TOKEN");
    EXPECT_NE(header(r->headers, "authorization")
                  .find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
              std::string::npos);
}

TEST_F(S3Requests, WebAddressesOnThePublicService) {
    ASSERT_TRUE(S3Connection::register_unbound(keyed("main", {}, "us-west-2")).has_value());
    const std::string object = "https://later-bucket.s3.eu-west-1.amazonaws.com/k";
    // Neither listed nor remembered: unsigned.
    auto before = request_for(object);
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(before->is_signed);
    EXPECT_EQ(before->url, object);
    // Once listed through the connection, it signs, with the host's region.
    remember_bucket("main", "later-bucket");
    auto after = request_for(object);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->is_signed);
    EXPECT_NE(header(after->headers, "authorization").find("/eu-west-1/s3/aws4_request"),
              std::string::npos);

    // A port other than 443, or a user part: never signed.
    for (const std::string address : {"https://later-bucket.s3.amazonaws.com:8443/k",
                                      "https://user@later-bucket.s3.amazonaws.com/k",
                                      "http://later-bucket.s3.amazonaws.com/k"}) {
        auto r = request_for(address);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->is_signed) << address;
        EXPECT_EQ(r->url, address);
    }
    // Port 443 is the same origin, and the address is signed as given.
    auto port443 = request_for("HTTPS://later-bucket.s3.amazonaws.com:443/A+B");
    ASSERT_TRUE(port443.has_value());
    EXPECT_TRUE(port443->is_signed);
    EXPECT_EQ(port443->url, "HTTPS://later-bucket.s3.amazonaws.com:443/A%2BB");
    EXPECT_EQ(header(port443->headers, "host"), "later-bucket.s3.amazonaws.com");

    // The service address of a region lists buckets with a connection of that region.
    auto service = request_for("https://s3.us-west-2.amazonaws.com/");
    ASSERT_TRUE(service.has_value());
    EXPECT_TRUE(service->is_signed);
    auto other_region = request_for("https://s3.eu-west-3.amazonaws.com/");
    ASSERT_TRUE(other_region.has_value());
    EXPECT_FALSE(other_region->is_signed);
}

TEST_F(S3Requests, QueryKeptAsGivenButSignedCanonically) {
    ASSERT_TRUE(
        S3Connection::register_unbound(keyed("local", {}, "us-east-1", "http://127.0.0.1:9000"))
            .has_value());
    auto r = request_for("http://127.0.0.1:9000/b/k?b=2&a=1&&c");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_signed);
    EXPECT_EQ(r->url, "http://127.0.0.1:9000/b/k?b=2&a=1&&c");
    const S3Credentials c = *keyed("x").credentials;
    const Headers expected =
        *signed_headers("http://127.0.0.1:9000/b/k?a=1&b=2&c=", "us-east-1", c, "20240102T030405Z");
    EXPECT_EQ(header(r->headers, "authorization"), header(expected, "authorization"));
    // Another port of the same host is another origin.
    EXPECT_FALSE(request_for("http://127.0.0.1:9001/b/k")->is_signed);
}

TEST_F(S3Requests, ClockBefore1970) {
    ASSERT_TRUE(S3Connection::register_unbound(keyed("main", {"some-bucket"})).has_value());
    orvella::tiles::s3::testing::set_clock_seconds(-86400 * 400);
    auto r = request_for("s3://some-bucket/k");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(header(r->headers, "x-amz-date"), "19700101T000000Z");
}

TEST_F(S3Requests, SavedAddresses) {
    const std::string choose = "Choose a saved S3 connection before opening this source.";
    const std::string changed = "The saved S3 connection no longer matches this source.";
    const std::string token = new_token().value();
    ASSERT_TRUE(
        S3Connection::register_saved(keyed("saved", {"own-bucket"}, "eu-west-1"), token, "id")
            .has_value());
    ASSERT_TRUE(allow_bucket(token, "granted-bucket").has_value());
    const auto saved = [&](std::string_view endpoint, std::string_view inner) {
        return "orvella-s3:" + token + ":" + std::to_string(endpoint.size()) + ":" +
               std::string(endpoint) + ":" + std::string(inner);
    };
    remember_bucket("saved", "mapped-bucket");

    struct Case {
        std::string address;
        std::optional<std::string> url;  // none: refused with `message`
        std::string message;
    };
    const Case cases[] = {
        {saved("", "s3://own-bucket/k"), "https://own-bucket.s3.eu-west-1.amazonaws.com/k", ""},
        {saved("", "s3://granted-bucket/k"), "https://granted-bucket.s3.eu-west-1.amazonaws.com/k",
         ""},
        // Remembered in the bucket map only: not enough for a saved address.
        {saved("", "s3://mapped-bucket/k"), std::nullopt, changed},
        {saved("https://s3.example.com", "s3://own-bucket/k"), std::nullopt, changed},
        {saved("", "s3://Bad/k"), std::nullopt, changed},
        {saved("", "https://own-bucket.s3.eu-west-1.amazonaws.com/k"),
         "https://own-bucket.s3.eu-west-1.amazonaws.com/k", ""},
        {saved("", "https://s3.amazonaws.com/granted-bucket/k"),
         "https://s3.amazonaws.com/granted-bucket/k", ""},
        {saved("", "https://s3.eu-west-1.amazonaws.com/"), "https://s3.eu-west-1.amazonaws.com/",
         ""},
        {saved("", "https://s3.eu-west-2.amazonaws.com/"), std::nullopt, changed},
        {saved("", "https://other.example.com/own-bucket/k"), std::nullopt, changed},
        {saved("", "https://user@own-bucket.s3.amazonaws.com/k"), std::nullopt, changed},
        {saved("", "https://own-bucket.s3.amazonaws.com:8443/k"), std::nullopt, changed},
        {"orvella-s3::0::s3://own-bucket/k", std::nullopt, choose},
        {"orvella-s3:00000000000000ff:0::s3://own-bucket/k", std::nullopt, choose},
        {"orvella-s3:broken", std::nullopt, "not a saved S3 address"},
    };
    for (const auto& c : cases) {
        auto r = request_for(c.address);
        if (c.url) {
            ASSERT_TRUE(r.has_value()) << c.address << ": " << r.error();
            EXPECT_EQ(r->url, *c.url) << c.address;
            EXPECT_TRUE(r->is_signed) << c.address;
            EXPECT_EQ(object_address(c.address).value_or(""), *c.url);
        } else {
            ASSERT_FALSE(r.has_value()) << c.address;
            EXPECT_EQ(r.error(), c.message) << c.address;
        }
    }

    // The connection removed: choose again.
    const std::string address = saved("", "s3://own-bucket/k");
    ASSERT_TRUE(S3Connection::registry_remove("saved"));
    EXPECT_EQ(request_for(address).error(), choose);
}

TEST_F(S3Requests, SavedAddressWithEndpoint) {
    const std::string token = new_token().value();
    ASSERT_TRUE(S3Connection::register_saved(
                    keyed("minio", {"data"}, "us-east-1", "http://127.0.0.1:9000"), token, "id")
                    .has_value());
    const std::string endpoint = "http://127.0.0.1:9000";
    const auto saved = [&](std::string_view inner) {
        return "orvella-s3:" + token + ":" + std::to_string(endpoint.size()) + ":" + endpoint +
               ":" + std::string(inner);
    };
    auto object = request_for(saved("s3://data/a/b.tif"));
    ASSERT_TRUE(object.has_value()) << object.error();
    EXPECT_EQ(object->url, "http://127.0.0.1:9000/data/a/b.tif");
    EXPECT_EQ(header(object->headers, "host"), "127.0.0.1:9000");
    auto web = request_for(saved("http://127.0.0.1:9000/data/a/b.tif"));
    ASSERT_TRUE(web.has_value()) << web.error();
    EXPECT_TRUE(web->is_signed);
    auto service = request_for(saved("http://127.0.0.1:9000//"));
    ASSERT_TRUE(service.has_value()) << service.error();
    EXPECT_FALSE(request_for(saved("http://127.0.0.1:9001/data/k")).has_value());
    EXPECT_FALSE(request_for(saved("http://127.0.0.1:9000/elsewhere/k")).has_value());

    // The connection moved to another endpoint: the saved address no longer matches.
    ASSERT_TRUE(S3Connection::register_saved(
                    keyed("minio", {"data"}, "us-east-1", "http://127.0.0.1:9100"), token, "id")
                    .has_value());
    EXPECT_EQ(request_for(saved("s3://data/k")).error(),
              "The saved S3 connection no longer matches this source.");
}

TEST_F(S3Requests, AnonymousConnectionGivesUnsignedRequest) {
    S3Connection anonymous;
    anonymous.name = "open";
    anonymous.buckets = {"open-data"};
    anonymous.region = "eu-west-1";
    ASSERT_TRUE(S3Connection::register_unbound(anonymous).has_value());
    auto r = request_for("s3://open-data/k");
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->is_signed);
    EXPECT_EQ(r->url, "https://open-data.s3.eu-west-1.amazonaws.com/k");
    EXPECT_EQ(object_address("s3://open-data/k").value(),
              "https://open-data.s3.eu-west-1.amazonaws.com/k");
    EXPECT_EQ(object_address("orvella-anonymous:s3://open-data/k").value(),
              "https://open-data.s3.amazonaws.com/k");
}

TEST_F(S3Requests, PlainWebAddressesPassUnchanged) {
    for (const std::string address :
         {"https://tiles.example.com/1/2/3.png", "not a url", "file:///x"}) {
        auto r = request_for(address);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->is_signed);
        EXPECT_EQ(r->url, address);
    }
}

}  // namespace s3req_test
