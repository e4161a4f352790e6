#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/sqlserver/tds/ntlm.hpp"
#include "data/sqlserver/tds/wire.hpp"

namespace orvella::data::sqlserver::tds::ntlm {
namespace {

std::string ntl_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> ntl_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::uint16_t ntl_get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t ntl_get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// The bytes a field of an AUTHENTICATE message points at.
std::vector<std::uint8_t> ntl_field(const std::vector<std::uint8_t>& m, std::size_t at) {
    const std::uint16_t len = ntl_get16(m, at);
    const std::uint32_t offset = ntl_get32(m, at + 4);
    return {m.begin() + offset, m.begin() + offset + len};
}

// The AV pairs of the worked example: domain "Domain", computer "Server".
std::vector<std::uint8_t> ntl_example_target_info() {
    std::vector<std::uint8_t> info = {0x02, 0x00, 0x0c, 0x00};
    const auto domain = utf16le("Domain");
    info.insert(info.end(), domain.begin(), domain.end());
    info.insert(info.end(), {0x01, 0x00, 0x0c, 0x00});
    const auto server = utf16le("Server");
    info.insert(info.end(), server.begin(), server.end());
    info.insert(info.end(), {0x00, 0x00, 0x00, 0x00});
    return info;
}

// A CHALLENGE message as a server writes it.
std::vector<std::uint8_t> ntl_challenge_message(const std::vector<std::uint8_t>& info,
                                                std::uint32_t flags) {
    std::vector<std::uint8_t> m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
    m.insert(m.end(), {0, 0, 0, 0, 48, 0, 0, 0});  // no target name
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(flags >> (8 * i)));
    m.insert(m.end(), {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef});
    m.insert(m.end(), 8, 0);
    const auto len = static_cast<std::uint16_t>(info.size());
    m.insert(m.end(),
             {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
              static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8), 48, 0, 0, 0});
    m.insert(m.end(), info.begin(), info.end());
    return m;
}

TEST(SqlServerTdsNtlm, Md4MatchesTheReferenceVectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(ntl_hex(md4(ntl_bytes(text))), digest) << text;
    // The NT hash of "Password" (MD4 of its UTF-16LE form).
    EXPECT_EQ(ntl_hex(md4(utf16le("Password"))), "a4f49c406510bdcab6824ee7c30fd852");
}

TEST(SqlServerTdsNtlm, Ntlmv2ResponseMatchesTheWorkedExample) {
    const Digest key = ntowf_v2("Password", "User", "Domain");
    EXPECT_EQ(ntl_hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");

    Challenge challenge;
    challenge.flags = kNegotiateUnicode | kNegotiateNtlm | kNegotiateTargetInfo;
    challenge.server_challenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    challenge.target_info = ntl_example_target_info();
    std::array<std::uint8_t, 8> client{};
    client.fill(0xaa);
    const Response r = ntlmv2_response(key, challenge, client, 0);

    EXPECT_EQ(ntl_hex(std::span(r.nt_response).first(16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(ntl_hex(r.lm_response), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(ntl_hex(r.session_base_key), "8de40ccadbc14a82f15cb0ad0de95ca3");
    // The blob after the proof: header, time 0, the client challenge, the AV pairs.
    EXPECT_EQ(ntl_hex(std::span(r.nt_response).subspan(16, 32)),
              "0101000000000000"
              "0000000000000000"
              "aaaaaaaaaaaaaaaa"
              "00000000"
              "02000c00");
    EXPECT_EQ(r.nt_response.size(), 16 + 28 + challenge.target_info.size() + 4);
}

TEST(SqlServerTdsNtlm, AccountsSplitAtTheFirstBackslash) {
    EXPECT_EQ(split_account("CORP\\jane").domain, "CORP");
    EXPECT_EQ(split_account("CORP\\jane").user, "jane");
    EXPECT_EQ(split_account("jane").domain, "");
    EXPECT_EQ(split_account("jane").user, "jane");
    EXPECT_EQ(split_account("A\\b\\c").user, "b\\c");
}

TEST(SqlServerTdsNtlm, NegotiateAsksForUnicodeNtlmAndTargetInfo) {
    const auto m = negotiate_message();
    ASSERT_EQ(m.size(), 32u);
    EXPECT_EQ(std::string(m.begin(), m.begin() + 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(ntl_get32(m, 8), 1u);
    const std::uint32_t flags = ntl_get32(m, 12);
    EXPECT_NE(flags & kNegotiateUnicode, 0u);
    EXPECT_NE(flags & kNegotiateNtlm, 0u);
    EXPECT_NE(flags & kNegotiateTargetInfo, 0u);
}

TEST(SqlServerTdsNtlm, AuthenticateCarriesAResponseTheServerCanCheck) {
    auto info = ntl_example_target_info();
    auto challenge = parse_challenge(
        ntl_challenge_message(info, kNegotiateUnicode | kNegotiateNtlm | kNegotiateTargetInfo));
    ASSERT_TRUE(challenge) << challenge.error().text;
    EXPECT_EQ(challenge->target_info, info);

    auto message = authenticate_message(*challenge, {"CORP", "jane"}, "pw", "WS1");
    ASSERT_TRUE(message) << message.error().text;
    const std::vector<std::uint8_t>& m = *message;
    EXPECT_EQ(ntl_get32(m, 8), 3u);
    EXPECT_EQ(ntl_field(m, 28), utf16le("CORP"));
    EXPECT_EQ(ntl_field(m, 36), utf16le("jane"));
    EXPECT_EQ(ntl_field(m, 44), utf16le("WS1"));
    // The server's check: the proof is HMAC-MD5 of its challenge and the blob
    // under the account's key; the wrong password gives another one.
    const auto nt = ntl_field(m, 20);
    ASSERT_GT(nt.size(), 16u);
    std::vector<std::uint8_t> signed_part(challenge->server_challenge.begin(),
                                          challenge->server_challenge.end());
    signed_part.insert(signed_part.end(), nt.begin() + 16, nt.end());
    const std::vector<std::uint8_t> proof(nt.begin(), nt.begin() + 16);
    const Digest right = hmac_md5(ntowf_v2("pw", "jane", "CORP"), signed_part);
    const Digest wrong = hmac_md5(ntowf_v2("pW", "jane", "CORP"), signed_part);
    EXPECT_EQ(proof, std::vector<std::uint8_t>(right.begin(), right.end()));
    EXPECT_NE(proof, std::vector<std::uint8_t>(wrong.begin(), wrong.end()));
    // The password itself is nowhere in the message.
    const auto pw16 = utf16le("pw");
    EXPECT_EQ(std::search(m.begin(), m.end(), pw16.begin(), pw16.end()), m.end());
}

TEST(SqlServerTdsNtlm, ServerTimeIsUsedAndTheLmResponseIsThenZero) {
    auto info = ntl_example_target_info();
    info.resize(info.size() - 4);  // before the end marker: a timestamp pair
    info.insert(info.end(), {0x07, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0});
    auto challenge =
        parse_challenge(ntl_challenge_message(info, kNegotiateUnicode | kNegotiateTargetInfo));
    ASSERT_TRUE(challenge);
    auto message = authenticate_message(*challenge, {"D", "u"}, "p", "W");
    ASSERT_TRUE(message);
    EXPECT_EQ(ntl_field(*message, 12), std::vector<std::uint8_t>(24, 0));
    const auto nt = ntl_field(*message, 20);
    EXPECT_EQ(ntl_hex(std::span(nt).subspan(24, 8)), "0102030405060708");
}

TEST(SqlServerTdsNtlm, DamagedChallengesAreProtocolErrors) {
    const auto good = ntl_challenge_message(ntl_example_target_info(), kNegotiateUnicode);
    std::vector<std::vector<std::uint8_t>> cases;
    cases.emplace_back(good.begin(), good.begin() + 40);  // too short
    auto bad_sig = good;
    bad_sig[0] = 'X';
    cases.push_back(bad_sig);
    auto bad_type = good;
    bad_type[8] = 3;
    cases.push_back(bad_type);
    auto outside = good;
    outside[44] = 0xF0;  // the AV pairs beyond the message
    cases.push_back(outside);
    auto no_unicode = ntl_challenge_message(ntl_example_target_info(), kNegotiateNtlm);
    cases.push_back(no_unicode);
    for (const auto& c : cases) {
        auto r = parse_challenge(c);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Error::Kind::Protocol);
    }
}

}  // namespace
}  // namespace orvella::data::sqlserver::tds::ntlm
