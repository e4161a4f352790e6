// The address forms: markers, statuses, plain addresses, host keys and the
// redaction of addresses quoted in messages.
#include "tiles/fetch/forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace orvella::tiles::fetch {
namespace forms_test_cases {

TEST(FetchForms, StatusOf) {
    // A status needs one of two exact prefixes, case included, and then just three digits. Blanks
    // around the whole text are dropped, but a second blank inside is not. "HTTP 000" is a status
    // of 0, which differs from having none.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"http status: 404", 404},
        {"  http status: 404 \n", 404},
        {"HTTP 503", 503},
        {"HTTP 000", 0},
        {"http status: 4040", {}},
        {"http status: 40", {}},
        {"http status: 4a4", {}},
        {"HTTP  503", {}},
        {"Http status: 404", {}},
        {"http status: 404 x", {}},
        {"", {}},
        {"HTTP 50", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(status_of(text), want) << text;
}

TEST(FetchForms, ErrorFromMessageKeepsStatusesFrom400) {
    // status_of would read 302 and 101 as well, but an error keeps a status from 400 up. The
    // message is kept as it came either way.
    EXPECT_EQ(FetchError::from_message("http status: 404").status,
              std::optional<std::uint16_t>(404));
    EXPECT_EQ(FetchError::from_message("HTTP 500").status, std::optional<std::uint16_t>(500));
    EXPECT_FALSE(FetchError::from_message("http status: 302").status);
    EXPECT_FALSE(FetchError::from_message("HTTP 101").status);
    EXPECT_FALSE(FetchError::from_message("too many redirects").status);
    EXPECT_EQ(FetchError::from_message("HTTP 500").message, "HTTP 500");
}

TEST(FetchForms, ErrorKindsOfTheQueuesAndServersAnswers) {
    const std::string no_ranges(kNoRanges);
    // Dropped and Stopped need the whole text to match, so a prefix or a trailing blank gives
    // Other. NoRanges is the reverse: its wording counts after an address and not on its own.
    // Status 416 is HTTP's answer to a range that can't be satisfied, read here as past the end.
    const std::pair<std::string, ErrorKind> cases[] = {
        {std::string(kDropped), ErrorKind::Dropped},
        {std::string(kStopped), ErrorKind::Stopped},
        {"upstream: " + std::string(kDropped), ErrorKind::Other},
        {std::string(kDropped) + " ", ErrorKind::Other},
        {"http status: 416", ErrorKind::PastEnd},
        {"HTTP 416", ErrorKind::PastEnd},
        {"http status: 404", ErrorKind::Other},
        {"https://h/a.tif: " + no_ranges, ErrorKind::NoRanges},
        {no_ranges, ErrorKind::Other},
        {"", ErrorKind::Other},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(error_kind(text), kind) << text;
    EXPECT_TRUE(is_dropped(kDropped));
    EXPECT_FALSE(is_dropped(kStopped));
}

TEST(FetchForms, PassedLimitNamesTheExactLimit) {
    EXPECT_EQ(larger_than(100), "larger than 100 bytes");
    // The wording for the given limit has to end the text, with anything before it allowed. The
    // number is compared whole, so 1000 isn't taken for 100, and a closing full stop is enough to
    // break the match.
    const std::tuple<std::string, std::uint64_t, bool> cases[] = {
        {larger_than(100), 100, true},
        {"https://h/a.json: " + larger_than(100), 100, true},
        {larger_than(100), 10, false},
        {larger_than(1000), 100, false},
        {"the documents together are " + larger_than(100), 100, true},
        {"larger than 100 bytes.", 100, false},
    };
    for (const auto& [text, limit, passed] : cases)
        EXPECT_EQ(passed_limit(text, limit), passed) << text << " / " << limit;
}

TEST(FetchForms, ParseU64) {
    EXPECT_EQ(parse_u64("0"), 0u);
    EXPECT_EQ(parse_u64("+17"), 17u);
    // The largest 64-bit value is still read. One more is refused below instead of wrapping round
    // to 0.
    EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
    // One plus sign is accepted but needs digits after it. Signs below zero, blanks, exponents and
    // hex are refused, not read up to the first odd character.
    for (const char* bad :
         {"", "+", "-", "-1", " 1", "1 ", "18446744073709551616", "1e3", "0x10", "++1"})
        EXPECT_FALSE(parse_u64(bad)) << bad;
}

TEST(FetchForms, DownloadMarkers) {
    using R = std::pair<std::string, std::optional<std::uint64_t>>;
    // A limit above 536870912 is lowered to it, which is also what the form without a number
    // gives. If the number or its closing colon is missing, the text comes back whole with no
    // limit. The marker counts at the very start, so a leading blank hides it.
    const std::pair<const char*, R> cases[] = {
        {"orvella-download:https://h/x", {"https://h/x", 536870912}},
        {"orvella-download-limit:100:https://h/x", {"https://h/x", 100}},
        {"orvella-download-limit:+100:https://h/x", {"https://h/x", 100}},
        {"orvella-download-limit:999999999999:https://h/x", {"https://h/x", 536870912}},
        {"orvella-download-limit:abc:https://h/x", {"orvella-download-limit:abc:https://h/x", {}}},
        {"orvella-download-limit:100", {"orvella-download-limit:100", {}}},
        {"https://h/x", {"https://h/x", {}}},
        {" orvella-download:https://h/x", {" orvella-download:https://h/x", {}}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(strip_download(text), want) << text;
}

TEST(FetchForms, TailAndRangeMarkers) {
    using T = std::pair<std::string, std::optional<std::uint64_t>>;
    // One marker is taken off, the last one, so tail=5 stays in the address when tail=6 follows
    // it. A tail of 0 is not a marker and is left where it is.
    const std::pair<const char*, T> tails[] = {
        {"https://h/f#orvella-tail=100", {"https://h/f", 100}},
        {"https://h/f#orvella-tail=+7", {"https://h/f", 7}},
        {"https://h/f#orvella-tail=0", {"https://h/f#orvella-tail=0", {}}},
        {"https://h/f#orvella-tail=+", {"https://h/f#orvella-tail=+", {}}},
        {"https://h/f#orvella-tail=5#orvella-tail=6", {"https://h/f#orvella-tail=5", 6}},
    };
    for (const auto& [text, want] : tails) EXPECT_EQ(strip_tail(text), want) << text;

    using P = std::pair<std::uint64_t, std::uint64_t>;
    using R = std::pair<std::string, std::optional<P>>;
    // The start may equal the end but not pass it, and both numbers must be there. A range that
    // breaks this stays in the address as plain text, so a caller must look at the optional to
    // know whether one was read.
    const std::pair<const char*, R> ranges[] = {
        {"https://h/f#orvella-range=0-99", {"https://h/f", P{0, 99}}},
        {"https://h/f#orvella-range=5-5", {"https://h/f", P{5, 5}}},
        {"https://h/f#orvella-range=9-5", {"https://h/f#orvella-range=9-5", {}}},
        {"https://h/f#orvella-range=-5", {"https://h/f#orvella-range=-5", {}}},
        {"https://h/f#orvella-range=5-", {"https://h/f#orvella-range=5-", {}}},
        {"https://h/f#orvella-range=1-2#orvella-range=3-4",
         {"https://h/f#orvella-range=1-2", P{3, 4}}},
    };
    for (const auto& [text, want] : ranges) EXPECT_EQ(strip_range(text), want) << text;
}

TEST(FetchForms, PlainAddress) {
    // The download marker, the tile form up to its @ and the fragment are taken off, together
    // where they occur together. A query is part of what the server is asked for and stays.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/f.tif#orvella-range=10-20", "https://h/f.tif"},
        {"orvella-download:https://h/f.tif#orvella-tail=16", "https://h/f.tif"},
        {"pmtiles:{z}/{x}/{y}@https://h/a.pmtiles#bands=1", "https://h/a.pmtiles"},
        {"cog:3/2/1@https://h/c.tif", "https://h/c.tif"},
        {"https://h/x?y=1", "https://h/x?y=1"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(plain_address(text), want) << text;
}

TEST(FetchForms, HostKey) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:pw@Tiles.Example.COM:8443/a/b?c=d", "tiles.example.com:8443"},
        {"http://h.test/x", "h.test"},
        {"s3://My-Bucket/key", "my-bucket"},
        {"mbtiles:1/2/3@/data/x.mbtiles", ""},
        {"local-file:/data/x.pmtiles#orvella-range=0-9", ""},
        {"no scheme here", ""},
        {"orvella-download:https://A.test/x", "a.test"},
        {"https://a@b@C.test#frag", "c.test"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(host_key(text), want) << text;
}

// One reading of an authority for host keys, redaction, the proxy choice
// and the reach rules.
TEST(FetchForms, AuthorityOf) {
    struct Case {
        const char* address;
        const char* scheme;
        const char* authority;
        const char* host;
        const char* port;
        const char* rest;
    };
    // Case is kept here, unlike in a host key. The brackets of an IPv6 address stay in the
    // authority and are left out of the host, which keeps its inner colons from being read as a
    // port. A missing closing bracket or an empty host still gives a result, so callers have to
    // judge the host themselves.
    const Case cases[] = {
        {"HTTPS://u:p@Tiles.Test:8080/a/b?q=1#f", "HTTPS", "Tiles.Test:8080", "Tiles.Test", "8080",
         "/a/b?q=1#f"},
        {"http://h", "http", "h", "h", "", ""},
        {"http://h?x", "http", "h", "h", "", "?x"},
        {"http://a@b@h:1#x", "http", "h:1", "h", "1", "#x"},
        {"http://[::1]:443/p", "http", "[::1]:443", "::1", "443", "/p"},
        {"http://[fe80::1%25eth0]/", "http", "[fe80::1%25eth0]", "fe80::1%25eth0", "", "/"},
        {"http://[::1", "http", "[::1", "::1", "", ""},
        {"http:///p", "http", "", "", "", "/p"},
    };
    for (const auto& c : cases) {
        const auto a = authority_of(c.address);
        ASSERT_TRUE(a) << c.address;
        EXPECT_EQ(a->scheme, c.scheme) << c.address;
        EXPECT_EQ(a->authority, c.authority) << c.address;
        EXPECT_EQ(a->host, c.host) << c.address;
        EXPECT_EQ(a->port, c.port) << c.address;
        EXPECT_EQ(a->rest, c.rest) << c.address;
    }
    EXPECT_FALSE(authority_of("local-file:/x"));
    EXPECT_FALSE(authority_of(""));
}

TEST(FetchForms, RedactDropsUserInformationQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://u:p@h/x?key=s", "https://h/x?\u2026"},
        {"https://h:8080/a/b", "https://h:8080/a/b"},
        {"https://h/a#orvella-range=1-2", "https://h/a"},
        {"https://h?token=1", "https://h?\u2026"},
        {"https://tok@h", "https://h"},
        {"not an address?x=1", "not an address?x=1"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(redact(text), want) << text;
    // Long addresses are cut after 200 characters and odd bytes escaped;
    // one of exactly 200 stays whole.
    const std::string exact = "https://h/" + std::string(190, 'a');
    EXPECT_EQ(redact(exact), exact);
    EXPECT_EQ(redact(exact + "b"), exact + "\u2026");
    // The cut is made after the user information is gone, so it doesn't use up part of the 200.
    // The query lies beyond the cut, and one ellipsis stands for both.
    EXPECT_EQ(redact("https://u:p@h/" + std::string(300, 'a') + "?key=s"),
              "https://h/" + std::string(190, 'a') + "\u2026");
    // The newline counts as one character of the 200 although it is written as two: 10 characters
    // up to and including it, then 190 of the rest.
    EXPECT_EQ(redact("no scheme\n" + std::string(300, 'x')),
              "no scheme\\n" + std::string(190, 'x') + "\u2026");
}

}  // namespace forms_test_cases
}  // namespace orvella::tiles::fetch
