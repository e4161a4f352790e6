/*
 * Checks the text form that saves an S3 address together with a token and an endpoint. The form is
 * a lower-case "orvella-s3:" prefix, the token, the endpoint's length in decimal, the endpoint
 * itself and the address, with colons between them. The table tests flatten a parse result through
 * outcome, so that values, errors and texts of another kind share one column of expected strings.
 * Further tests format fields and parse them back, and check tokens, address schemes and the
 * display form.
 */
#include "data/s3_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvella::data::display_address;
using orvella::data::is_web_or_s3_address;
using orvella::data::S3Address;

// Sixteen lower-case hex digits. The parse table also tries it one digit short, one digit long and
// in upper case, and expects an error each time.
const std::string kToken = "0123456789abcdef";

// "-" when the text is not a saved address, "!<error>" on an error, else the
// three fields joined by "|".
std::string outcome(std::string_view text) {
    auto r = S3Address::parse(text);
    // The outer result comes first: only a successful parse has an optional to look into, and that
    // optional is empty for a text without the saved form's prefix.
    if (!r) return "!" + r.error();
    if (!r->has_value()) return "-";
    const S3Address& a = **r;
    return std::string(a.token) + "|" + std::string(a.endpoint) + "|" + std::string(a.address);
}

TEST(S3Address, ParseTable) {
    const std::string bad = "!not a saved S3 address";
    const std::string p = "orvella-s3:";
    const std::vector<std::pair<std::string, std::string>> table = {
        {"orvella-s3::0::s3://bucket/key", "||s3://bucket/key"},
        {"ORVELLA-S3::0::s3://bucket/key", "-"},
        {"orvella-s3", "-"},
        {"s3://bucket/key", "-"},
        {p + kToken + ":0005:a.b:c:https://x/y", kToken + "|a.b:c|https://x/y"},
        {p + kToken + "::a:https://x", bad},
        {p + kToken + ":00005:abcde:https://x", bad},
        {p + kToken + ":+5:abcde:https://x", bad},
        {p + kToken + ":2049:" + std::string(2049, 'e') + ":https://x", bad},
        {p + kToken + ":2048:" + std::string(2048, 'e') + ":https://x",
         kToken + "|" + std::string(2048, 'e') + "|https://x"},
        {p + kToken.substr(1) + ":0::s3://b", bad},
        {p + kToken + "0:0::s3://b", bad},
        {p + "0123456789ABCDEF:0::s3://b", bad},
        // The declared length ends inside "é", then finds no ":".
        {p + kToken + ":2:h\xC3\xA9:https://x", bad},
        {p + kToken + ":3:h\xC3\xA9:https://x", kToken + "|h\xC3\xA9|https://x"},
        {p + kToken + ":3:abcd:https://x", bad},
        {p + kToken + ":5:abcde", bad},
        {p + kToken + ":22:https://minio.lan:9000:S3://b/k",
         kToken + "|https://minio.lan:9000|S3://b/k"},
        {p + ":0::HTTPS://host/a", "||HTTPS://host/a"},
        {p + ":0::ftp://host/a", bad},
        {p + ":0::orvella-s3::0::s3://b", bad},
        {p + ":0:", bad},
        {p + "0000000000000000:0::s3://b/k", "0000000000000000||s3://b/k"},
        {p + "0000000000000000:4:host:s3://b/k", bad},
        {p + "0000000000000000:0::http://b/k", bad},
        {p + ":0::s3://b/\tk", bad},
        {p + ":0::s3://b/\xC2\x85k", bad},
        {p + ":0::s3://b/\xC2\xA0k", "||s3://b/\xC2\xA0k"},
    };
    for (const auto& [text, want] : table) EXPECT_EQ(outcome(text), want) << text;
}

TEST(S3Address, LengthLimitComesFirst) {
    // The tab and the length "x" would each make this text malformed, so the "too long" answer
    // shows that the size is checked before the content. It is cut to 8193 bytes, one over the
    // limit.
    std::string text = "orvella-s3:\t:x:" + std::string(8192, 'a');
    text.resize(8193);
    EXPECT_EQ(outcome(text), "!the saved S3 address is too long");
    std::string fits = "orvella-s3::0::s3://" + std::string(8192 - 20, 'k');
    ASSERT_EQ(fits.size(), 8192u);
    EXPECT_EQ(outcome(fits), "||" + fits.substr(15));
}

TEST(S3Address, FormatRoundTrips) {
    const std::vector<std::tuple<std::string, std::string, std::string>> fields = {
        {"", "", "s3://bucket/key"},
        {kToken, "https://minio.lan:9000", "s3://b/k:1"},
        {kToken, std::string(2048, 'x'), "https://host/path?q=1"},
        {"0000000000000000", "", "S3://b/k"},
    };
    for (const auto& [token, endpoint, address] : fields) {
        auto text = S3Address::format(token, endpoint, address);
        ASSERT_TRUE(text.has_value()) << text.error();
        auto back = S3Address::parse(*text);
        ASSERT_TRUE(back.has_value() && back->has_value()) << *text;
        EXPECT_EQ((*back)->token, token);
        EXPECT_EQ((*back)->endpoint, endpoint);
        EXPECT_EQ((*back)->address, address);
    }
    // A round trip would still pass if format and parse changed together, so one exact text is
    // pinned too; the length of "abc" is written as a bare 3.
    EXPECT_EQ(*S3Address::format("", "abc", "s3://b"), "orvella-s3::3:abc:s3://b");
}

// format refuses what parse would refuse. In the last row each field is acceptable alone, but 2048
// bytes of endpoint and 6205 of address make 8253, already over 8192 before the prefix and token
// are added.
TEST(S3Address, FormatFailures) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> table = {
        {kToken, std::string(2049, 'x'), "s3://b", "not a saved S3 address"},
        {"0123456789ABCDEF", "", "s3://b", "not a saved S3 address"},
        {kToken, "", "ftp://b", "not a saved S3 address"},
        {"0000000000000000", "e", "s3://b", "not a saved S3 address"},
        {kToken, std::string(2048, 'x'), "s3://" + std::string(6200, 'k'),
         "the saved S3 address is too long"},
    };
    for (const auto& [token, endpoint, address, error] : table) {
        auto r = S3Address::format(token, endpoint, address);
        ASSERT_FALSE(r.has_value()) << token;
        EXPECT_EQ(r.error(), error);
    }
}

TEST(S3Address, TokensAndAddressKinds) {
    EXPECT_TRUE(S3Address::is_valid_token(""));
    EXPECT_TRUE(S3Address::is_valid_token(kToken));
    EXPECT_FALSE(S3Address::is_valid_token("0123456789abcdeg"));
    EXPECT_FALSE(S3Address::is_valid_token("0123456789abcdeF"));
    EXPECT_TRUE(is_web_or_s3_address("HtTp://a"));
    EXPECT_TRUE(is_web_or_s3_address("s3://"));
    EXPECT_FALSE(is_web_or_s3_address("s3:/b"));
    EXPECT_FALSE(is_web_or_s3_address("/data/x.shp"));
}

TEST(S3Address, DisplayedForm) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"orvella-s3::0::s3://bucket/key", "s3://bucket/key"},
        {"alice@orvella-s3::0::s3://bucket/key", "s3://bucket/key"},
        {"orvella-s3::5:ab:s3://bucket/key", "orvella-s3::5:ab:s3://bucket/key"},
        {"alice@orvella-s3::x::s3://b", "alice@orvella-s3::x::s3://b"},
        {"a@b@orvella-s3::0::s3://b", "a@b@orvella-s3::0::s3://b"},
        {"https://example.com/a@b", "https://example.com/a@b"},
        {"/data/roads.shp", "/data/roads.shp"},
    };
    for (const auto& [text, want] : table) EXPECT_EQ(display_address(text), want) << text;
}

}  // namespace
