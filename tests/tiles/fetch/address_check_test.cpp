#include "tiles/fetch/address_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/s3_address.hpp"

namespace orvella::tiles::fetch {
namespace address_check_tests {

constexpr const char* kNever = ": that address is never fetched";
constexpr const char* kLocal = ": a document on the web can't point into the local network";
constexpr const char* kScheme = ": only http:// and https:// addresses are fetched";
constexpr const char* kBlanks = ": the address has spaces in it";

std::string reach_name(HostReach r) {
    switch (r) {
        case HostReach::Public:
            return "Public";
        case HostReach::LocalNetwork:
            return "LocalNetwork";
        case HostReach::Never:
            return "Never";
    }
    return "?";
}

template <std::size_t N>
void expect_reaches(const std::pair<const char*, HostReach> (&cases)[N]) {
    for (const auto& [address, want] : cases) {
        EXPECT_EQ(reach_name(host_reach(address)), reach_name(want)) << address;
    }
}

TEST(AddressCheckReach, HostTable) {
    using R = HostReach;
    const std::pair<const char*, HostReach> cases[] = {
        // Never: unspecified, broadcast, link-local, metadata, unreadable.
        {"http://169.254.169.254/latest", R::Never},
        {"http://[fe80::1]/", R::Never},
        {"http://0.0.0.0/", R::Never},
        {"http://0.0.0.0:8080/", R::Never},
        {"http://[::]/", R::Never},
        {"http://[::ffff:169.254.1.1]/", R::Never},
        {"http://255.255.255.255/", R::Never},
        {"http://metadata/computeMetadata", R::Never},
        {"http://instance-data/", R::Never},
        {"http://metadata.google.internal/", R::Never},
        {"http://METADATA.google.internal./", R::Never},
        {"no-scheme.example/x", R::Never},
        // Numeric hosts that do not read are never fetched.
        {"http://1.2.3.4.5/", R::Never},
        {"http://256.1.2.3/", R::Never},
        {"http://1.2.65536/", R::Never},
        {"http://1.2.0xzz/", R::Never},
        {"http://1.2.0x/", R::Public},  // "0x" alone is 0: 1.2.0.0
        {"http://127.0x/", R::LocalNetwork},
        {"http://08.1/", R::Never},
        {"http://1..2/", R::Never},
        {"http://99999999999999999999999/", R::Never},
        // Local network.
        {"http://127.0.0.1:8080/", R::LocalNetwork},
        {"http://localhost/", R::LocalNetwork},
        {"http://LOCALHOST./", R::LocalNetwork},
        {"http://printer.local/", R::LocalNetwork},
        {"http://db.internal/", R::LocalNetwork},
        {"http://a.localhost/", R::LocalNetwork},
        {"http://[::1]/", R::LocalNetwork},
        {"http://10.1.2.3/", R::LocalNetwork},
        {"http://[fd00::1]/", R::LocalNetwork},
        {"http://0x7f.1/", R::LocalNetwork},
        {"http://0177.0.0.1/", R::LocalNetwork},
        {"http://127.1/", R::LocalNetwork},
        {"http://2130706433/", R::LocalNetwork},
        {"http://192.168.1/", R::LocalNetwork},
        {"http://0xC0A80001/", R::LocalNetwork},
        {"http://100.64.0.1/", R::LocalNetwork},
        {"http://172.31.255.255/", R::LocalNetwork},
        {"http://172.16.0.1/", R::LocalNetwork},
        {"http://192.168.255.1/", R::LocalNetwork},
        // Public.
        {"http://100.128.0.1/", R::Public},
        {"http://100.63.255.255/", R::Public},
        {"http://172.32.0.1/", R::Public},
        {"http://172.15.0.1/", R::Public},
        {"http://8.8.8.8/", R::Public},
        {"http://224.0.0.1/", R::Public},
        {"https://example.com/a", R::Public},
        {"https://[2001:db8::1]/", R::Public},
        {"http:///path", R::Public},
        {"http://1.2.3.4a/", R::Public},  // last label not numeric: a name
        // User information: the host after the last "@" counts.
        {"http://a@b@127.0.0.1/", R::LocalNetwork},
        {"http://user:pw@169.254.169.254/", R::Never},
        {"http://example.com#@127.0.0.1/", R::Public},
        {"http://example.com/?x=@127.0.0.1", R::Public},
    };
    expect_reaches(cases);
}

// Mended classification: IPv4 carried inside IPv6, zone ids, the whole of
// 0.0.0.0/8 and 240.0.0.0/4, and hosts the HTTP client would percent-decode.
TEST(AddressCheckReach, EmbeddedIpv4AndReservedRanges) {
    using R = HostReach;
    const std::pair<const char*, HostReach> cases[] = {
        {"http://0.1.2.3/", R::Never},
        {"http://240.0.0.1/", R::Never},
        {"http://250.1.1.1/", R::Never},
        {"http://239.255.255.255/", R::Public},
        {"http://[::ffff:127.0.0.1]/", R::LocalNetwork},
        {"http://[::ffff:8.8.8.8]/", R::Public},
        {"http://[::ffff:7f00:1]/", R::LocalNetwork},
        {"http://[::127.0.0.1]/", R::LocalNetwork},  // IPv4-compatible
        {"http://[::169.254.169.254]/", R::Never},
        {"http://[::8.8.8.8]/", R::Public},
        {"http://[64:ff9b::169.254.169.254]/", R::Never},  // NAT64
        {"http://[64:ff9b::10.0.0.1]/", R::LocalNetwork},
        {"http://[64:ff9b::8.8.8.8]/", R::Public},
        {"http://[2002:a9fe:a9fe::1]/", R::Never},  // 6to4 of 169.254.169.254
        {"http://[2002:c0a8:0101::]/", R::LocalNetwork},
        {"http://[2002:0808:0808::1]/", R::Public},
        {"http://[fe80::1%25eth0]/", R::Never},  // zone id as written in an address
        {"http://[fe80::1%eth0]/", R::Never},
        {"http://[fd00::1%25eth0]:80/", R::LocalNetwork},
        {"http://[febf::1]/", R::Never},
        {"http://[fec0::1]/", R::LocalNetwork},  // the old site-local range
        {"http://[feff::1]/", R::LocalNetwork},
        {"http://[::ffff:0:127.0.0.1]/", R::LocalNetwork},  // IPv4-translated
        {"http://[::ffff:0:169.254.169.254]/", R::Never},
        {"http://[::ffff:0:8.8.8.8]/", R::Public},
        {"http://[64:ff9b:1::8.8.8.8]/", R::LocalNetwork},  // NAT64 for local use
        {"http://[64:ff9b:2::1]/", R::Public},
        {"http://[ff02::1]/", R::Never},  // multicast
        {"http://[ff0e::101]/", R::Never},
        {"http://[2001:db8::1]/", R::Public},
        {"http://[not:an:address]/", R::Never},
        {"http://[127.0.0.1]/", R::LocalNetwork},
        {"http://127%2e0%2e0%2e1/", R::LocalNetwork},
        {"http://169%2E254%2E169%2E254/", R::Never},
    };
    expect_reaches(cases);
}

TEST(AddressCheckIp, ParseAndReach) {
    EXPECT_EQ(IpAddress::parse("127.0.0.1"), IpAddress::v4(127, 0, 0, 1));
    EXPECT_FALSE(IpAddress::parse("127.1"));
    EXPECT_FALSE(IpAddress::parse("0177.0.0.1"));  // not the standard form
    EXPECT_FALSE(IpAddress::parse(""));
    EXPECT_FALSE(IpAddress::parse("1.2.3.4 "));
    const auto v6 = IpAddress::parse("fe80::1%25eth0");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->v6);
    EXPECT_EQ(v6->bytes[0], 0xfe);
    EXPECT_EQ(v6->bytes[15], 1);
    EXPECT_EQ(ip_reach(IpAddress::v4(169, 254, 0, 1)), HostReach::Never);
    EXPECT_EQ(ip_reach(IpAddress::v4(192, 168, 0, 1)), HostReach::LocalNetwork);
    EXPECT_EQ(ip_reach(IpAddress::v4(1, 1, 1, 1)), HostReach::Public);
    EXPECT_EQ(ip_reach(*IpAddress::parse("::")), HostReach::Never);
    EXPECT_EQ(ip_reach(*IpAddress::parse("::1")), HostReach::LocalNetwork);
    EXPECT_EQ(ip_reach(*IpAddress::parse("fc00::")), HostReach::LocalNetwork);
    EXPECT_EQ(ip_reach(*IpAddress::parse("2606:4700::1111")), HostReach::Public);
}

struct CheckCase {
    std::string address;
    std::optional<std::string> referrer;
    std::optional<std::string> want;  // none: passes
};

TEST(AddressCheck, MessagesTable) {
    const std::string pub = "https://tiles.example.org/style.json";
    const std::vector<CheckCase> cases = {
        {"HTTPS://example.com/a", std::nullopt, std::nullopt},
        {"Http://example.com/a", pub, std::nullopt},
        {"", std::nullopt, kScheme},
        {"ftp://example.com/f", std::nullopt, std::string("ftp://example.com/f") + kScheme},
        {"file:///etc/passwd", std::nullopt, std::string("file:///etc/passwd") + kScheme},
        {"ftp://example.com/a b", std::nullopt, std::string("ftp://example.com/a b") + kScheme},
        {"https://example.com/a b", std::nullopt, std::string("https://example.com/a b") + kBlanks},
        // Control characters are written out in the message.
        {"https://example.com/a\tb", std::nullopt,
         std::string("https://example.com/a\\tb") + kBlanks},
        {"https://example.com/a\xC2\xA0"
         "b",
         std::nullopt,
         std::string("https://example.com/a\xC2\xA0"
                     "b") +
             kBlanks},
        {"https://example.com/a#frag ment", std::nullopt,
         std::string("https://example.com/a") + kBlanks},
        {"https://example.com/\x7f", std::nullopt,
         std::string("https://example.com/\\x7f") + kBlanks},
        {"https://example.com/\xC2\x85", std::nullopt,
         std::string("https://example.com/\\u0085") + kBlanks},
        {"https://example.com/\xE3\x80\x80", std::nullopt,
         std::string("https://example.com/\xE3\x80\x80") + kBlanks},
        {"https://example.com/\xFF", std::nullopt, std::nullopt},  // invalid UTF-8 is no blank
        {"http://169.254.169.254/latest/meta-data", std::nullopt,
         std::string("http://169.254.169.254/latest/meta-data") + kNever},
        {"http://0.0.0.0:80/", pub, std::string("http://0.0.0.0:80/") + kNever},
        {"http://[::ffff:169.254.1.1]/", std::nullopt,
         std::string("http://[::ffff:169.254.1.1]/") + kNever},
        // Local network: fine alone or from local documents, not from the web.
        {"http://127.0.0.1:8080/t", std::nullopt, std::nullopt},
        {"http://127.0.0.1:8080/t", pub, std::string("http://127.0.0.1:8080/t") + kLocal},
        {"http://127.0.0.1:8080/t", std::string("http://192.168.1.5/style.json"), std::nullopt},
        {"http://127.0.0.1:8080/t", std::string("/home/me/style.json"), std::nullopt},
        {"http://localhost/t", pub, std::string("http://localhost/t") + kLocal},
        {"http://LOCALHOST./t", std::nullopt, std::nullopt},
        {"http://nas.local/t", pub, std::string("http://nas.local/t") + kLocal},
        {"http://svc.internal/t", pub, std::string("http://svc.internal/t") + kLocal},
        {"http://[::1]/t", pub, std::string("http://[::1]/t") + kLocal},
        {"http://10.1.2.3/t", pub, std::string("http://10.1.2.3/t") + kLocal},
        {"http://[fd00::1]/t", std::string("http://[fd00::2]/s.json"), std::nullopt},
        {"http://[fd00::1]/t", pub, std::string("http://[fd00::1]/t") + kLocal},
        // The empty host passes here; the fetch itself fails later.
        {"http:///x", std::nullopt, std::nullopt},
        // Anonymous prefix.
        {"orvella-anonymous:https://example.com/a", std::nullopt, std::nullopt},
        {"orvella-anonymous:orvella-anonymous:http://10.0.0.1/a", pub,
         std::string("http://10.0.0.1/a") + kLocal},
        {"orvella-anonymous:orvella-s3:x", std::nullopt, std::string("not a saved S3 address")},
        {"orvella-anonymous:ftp://x/y", std::nullopt, std::string("ftp://x/y") + kScheme},
        // Messages never show user information or query strings.
        {"http://user:secret@169.254.169.254/x?token=abc", std::nullopt,
         std::string("http://169.254.169.254/x?\u2026") + kNever},
        {"http://u:p@10.0.0.1/x?key=k", pub, std::string("http://10.0.0.1/x?\u2026") + kLocal},
        // A long address is quoted by its first 200 characters.
        {"http://10.0.0.1/" + std::string(300, 'l'), pub,
         "http://10.0.0.1/" + std::string(184, 'l') + "\u2026" + kLocal},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> ref;
        if (c.referrer) ref = *c.referrer;
        EXPECT_EQ(check_address(c.address, ref), c.want) << c.address;
    }
}

TEST(AddressCheck, S3FormsAreCheckedAsTheirWebAddress) {
    // A public bucket's object is a public https address.
    EXPECT_EQ(check_address("s3://my-bucket/a/b.tif"), std::nullopt);
    EXPECT_EQ(check_address("S3://my-bucket/a/b.tif"), std::nullopt);
    EXPECT_EQ(check_address("orvella-anonymous:s3://my-bucket/k"), std::nullopt);
    // An S3 address that does not read reports the S3 reader's message.
    const auto bad = check_address("s3://No_Such_Bucket!/k");
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->find("bucket"), std::string::npos) << *bad;

    // A saved address is checked through the endpoint it carries.
    const auto local =
        data::S3Address::format("0123456789abcdef", "http://127.0.0.1:9000", "s3://bkt/key.tif");
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(check_address(*local), std::nullopt);
    const auto refused =
        check_address(*local, std::string_view("https://example.com/catalog.json"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, std::string("http://127.0.0.1:9000/bkt/key.tif") + kLocal);
    // A saved address around a plain web address is that address.
    const auto wrapped =
        data::S3Address::format("0123456789abcdef", "", "http://169.254.169.254/x");
    ASSERT_TRUE(wrapped) << wrapped.error();
    EXPECT_EQ(check_address(*wrapped), std::string("http://169.254.169.254/x") + kNever);
    EXPECT_EQ(check_address("orvella-s3:damaged"), std::string("not a saved S3 address"));
}

TEST(AddressCheck, DeepPrefixNestingEnds) {
    std::string address;
    for (int i = 0; i < 20000; ++i) address += "orvella-anonymous:";
    address += "http://10.0.0.1/";
    EXPECT_EQ(check_address(address), std::nullopt);
    EXPECT_EQ(check_address(address, std::string_view("https://example.com/")),
              std::string("http://10.0.0.1/") + kLocal);
}

}  // namespace address_check_tests
}  // namespace orvella::tiles::fetch
