/*
 * Builds and reads the three NTLM messages of a Windows sign-in and computes the NTLMv2 proof
 * inside the last one. The NEGOTIATE message is a constant; the server's CHALLENGE is checked and
 * cut into its flags, its challenge and its target information. The AUTHENTICATE message is then
 * made from those parts, the account and its password: the password is hashed to a key, the key
 * signs the server's challenge together with a client blob, and the results are laid out behind a
 * fixed header. The functions keep no state between calls, so the caller carries the parsed
 * challenge from one to the next.
 */
#include "data/sqlserver/tds/ntlm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "data/sqlserver/tds/wire.hpp"

namespace orvella::data::sqlserver::tds::ntlm {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
// These flags are sent in the NEGOTIATE message and later mask the server's flags, so the
// AUTHENTICATE message claims no feature that was not asked for.
constexpr std::uint32_t kOurFlags = kNegotiateUnicode | kRequestTarget | kNegotiateNtlm |
                                    kAlwaysSign | kExtendedSessionSecurity | kNegotiateTargetInfo |
                                    kNegotiate128 | kNegotiate56;
// The walk over the AV pairs acts on these two ids; a pair with another id is skipped by its
// length.
constexpr std::uint16_t kAvEol = 0;
constexpr std::uint16_t kAvTimestamp = 7;
// Seconds from 1601-01-01 (the Windows epoch) to 1970-01-01.
constexpr std::uint64_t kEpochOffsetSeconds = 11644473600ULL;

// `s` must lie between 1 and 31, because with 0 the right shift would be by 32, which is undefined
// for a 32-bit value. The callers pass 3 to 19.
std::uint32_t rotl(std::uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

Error protocol(std::string text) {
    Error e;
    e.kind = Error::Kind::Protocol;
    e.text = std::move(text);
    return e;
}

// The server's own time from the AV pairs, when it sent one.
std::optional<std::uint64_t> av_timestamp(std::span<const std::uint8_t> info) {
    std::size_t at = 0;
    // Each pair is a 2-byte id, a 2-byte length and then the value, so at least 4 bytes must be
    // left to read a header.
    while (at + 4 <= info.size()) {
        const std::uint16_t id = base::load_le<std::uint16_t>(info.data() + at);
        const std::uint16_t len = base::load_le<std::uint16_t>(info.data() + at + 2);
        at += 4;
        // The header has been read but the value has not: a length that runs past the end stops
        // the walk before any byte of the value is touched. The caller then falls back to the
        // local clock.
        if (id == kAvEol || at + len > info.size()) break;
        if (id == kAvTimestamp && len == 8) {
            std::uint64_t v = 0;
            // The value is little-endian, so the bytes are taken from the last to the first, and
            // the first one ends up lowest.
            for (int i = 7; i >= 0; --i) v = (v << 8) | info[at + static_cast<std::size_t>(i)];
            return v;
        }
        at += len;
    }
    return std::nullopt;
}

}  // namespace

// The message is padded with 0x80, zeros and its length in bits to a multiple of 64 bytes. Three
// bytes become 3 + 1 + 52 + 8 = 64, one block; 56 bytes leave no room for the length after the
// 0x80 and grow to 128, two blocks.
Digest md4(std::span<const std::uint8_t> bytes) {
    std::uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    std::vector<std::uint8_t> m(bytes.begin(), bytes.end());
    const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    base::append_le<std::uint64_t>(m, bit_length);
    // The three round functions work bit by bit: `f` takes y where x is set and z elsewhere, `g`
    // takes the majority of the three, and `h` their parity.
    const auto f = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return (x & y) | (~x & z);
    };
    const auto g = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return (x & y) | (x & z) | (y & z);
    };
    const auto h = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = base::load_le<std::uint32_t>(m.data() + block + 4 * static_cast<std::size_t>(i));
        std::uint32_t a = a0, b = b0, c = c0, d = d0;
        static constexpr int r1[4] = {3, 7, 11, 19};
        for (int i = 0; i < 16; ++i) {
            // The sums are meant to wrap at 32 bits, which the unsigned type guarantees. Each step
            // replaces one register and moves the other three along by one place.
            const std::uint32_t t = a + f(b, c, d) + x[i];
            a = d;
            d = c;
            c = b;
            b = rotl(t, r1[i % 4]);
        }
        // Rounds two and three read the same 16 words again, in the order of their own tables and
        // with an added constant.
        static constexpr int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
        static constexpr int r2[4] = {3, 5, 9, 13};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = a + g(b, c, d) + x[order2[i]] + 0x5a827999;
            a = d;
            d = c;
            c = b;
            b = rotl(t, r2[i % 4]);
        }
        static constexpr int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        static constexpr int r3[4] = {3, 9, 11, 15};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = a + h(b, c, d) + x[order3[i]] + 0x6ed9eba1;
            a = d;
            d = c;
            c = b;
            b = rotl(t, r3[i % 4]);
        }
        // The block's result is added to the running state rather than replacing it, so every
        // block depends on those before it.
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    Digest out{};
    const std::uint32_t words[4] = {a0, b0, c0, d0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[static_cast<std::size_t>(4 * i + j)] =
                static_cast<std::uint8_t>(words[i] >> (8 * j));
    // The message is the UTF-16 password: its copy goes.
    OPENSSL_cleanse(m.data(), m.size());
    return out;
}

Digest hmac_md5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Digest out{};
    unsigned int len = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
         &len);
    return out;
}

Digest ntowf_v2(std::string_view password, std::string_view user, std::string_view domain) {
    // The password's copies and its hash are wiped as soon as they are used.
    std::vector<std::uint8_t> wide = utf16le(password);
    Digest nt_hash = md4(wide);
    OPENSSL_cleanse(wide.data(), wide.size());
    // Only the user name is upper-cased; the domain goes in as typed. User "user" in domain "Dom"
    // is hashed as "USERDom", so a domain in another letter case gives another key.
    std::string identity = base::text::to_upper(user);
    identity += domain;
    const Digest out = hmac_md5(nt_hash, utf16le(identity));
    OPENSSL_cleanse(nt_hash.data(), nt_hash.size());
    return out;
}

Account split_account(std::string_view windows_user) {
    // Only the first backslash splits: "A\b\c" gives domain "A" and user "b\c".
    const auto slash = windows_user.find('\\');
    if (slash == std::string_view::npos) return Account{"", std::string(windows_user)};
    return Account{std::string(windows_user.substr(0, slash)),
                   std::string(windows_user.substr(slash + 1))};
}

// The message is 32 bytes: the signature (8), the type (4), the flags (4) and two empty 8-byte
// field descriptors.
std::vector<std::uint8_t> negotiate_message() {
    std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
    base::append_le<std::uint32_t>(out, 1);
    base::append_le<std::uint32_t>(out, kOurFlags);
    // No domain and no workstation are supplied.
    for (int i = 0; i < 16; ++i) out.push_back(0);
    return out;
}

base::Outcome<Challenge, Error> parse_challenge(std::span<const std::uint8_t> message) {
    // The size test must come first, since the signature, the type and every fixed field below are
    // read without a further check. The last of them is the 4-byte offset at 44, which ends at
    // byte 48.
    if (message.size() < 48 || !std::equal(kSignature.begin(), kSignature.end(), message.begin()) ||
        base::load_le<std::uint32_t>(message.data() + 8) != 2)
        return protocol("the server's NTLM challenge is not an NTLM CHALLENGE message");
    Challenge c;
    c.flags = base::load_le<std::uint32_t>(message.data() + 20);
    std::memcpy(c.server_challenge.data(), message.data() + 24, 8);
    const std::uint16_t info_len = base::load_le<std::uint16_t>(message.data() + 40);
    const std::uint32_t info_at = base::load_le<std::uint32_t>(message.data() + 44);
    if (info_len > 0) {
        // Written as a subtraction so that a large offset cannot overflow a sum; the first test
        // keeps the subtraction from wrapping. In a message of 100 bytes, offset 90 with length 20
        // is refused, because 20 > 10.
        if (info_at > message.size() || info_len > message.size() - info_at)
            return protocol("the server's NTLM challenge points outside itself");
        c.target_info.assign(message.begin() + info_at, message.begin() + info_at + info_len);
    }
    if ((c.flags & kNegotiateUnicode) == 0)
        return protocol("the server's NTLM challenge does not offer Unicode");
    return c;
}

Response ntlmv2_response(const Digest& response_key, const Challenge& challenge,
                         const std::array<std::uint8_t, 8>& client_challenge,
                         std::uint64_t timestamp) {
    // The client blob: version 1.1, reserved words, the time, the client
    // challenge, the server's target information and a closing zero word.
    std::vector<std::uint8_t> blob = {0x01, 0x01, 0, 0, 0, 0, 0, 0};
    base::append_le<std::uint64_t>(blob, timestamp);
    blob.insert(blob.end(), client_challenge.begin(), client_challenge.end());
    base::append_le<std::uint32_t>(blob, 0);
    blob.insert(blob.end(), challenge.target_info.begin(), challenge.target_info.end());
    base::append_le<std::uint32_t>(blob, 0);

    std::vector<std::uint8_t> signed_part(challenge.server_challenge.begin(),
                                          challenge.server_challenge.end());
    // The proof covers the server's challenge followed by the whole blob. The server repeats the
    // calculation over the blob it receives, so the bytes signed here must be the bytes appended
    // to the response below.
    signed_part.insert(signed_part.end(), blob.begin(), blob.end());
    const Digest proof = hmac_md5(response_key, signed_part);

    Response r;
    r.nt_response.assign(proof.begin(), proof.end());
    r.nt_response.insert(r.nt_response.end(), blob.begin(), blob.end());

    std::vector<std::uint8_t> lm_part(challenge.server_challenge.begin(),
                                      challenge.server_challenge.end());
    lm_part.insert(lm_part.end(), client_challenge.begin(), client_challenge.end());
    const Digest lm = hmac_md5(response_key, lm_part);
    std::copy(lm.begin(), lm.end(), r.lm_response.begin());
    // The 24-byte LM response is the 16-byte digest followed by the 8-byte client challenge.
    std::copy(client_challenge.begin(), client_challenge.end(), r.lm_response.begin() + 16);
    r.session_base_key = hmac_md5(response_key, proof);
    return r;
}

base::Outcome<std::vector<std::uint8_t>, Error> authenticate_message(const Challenge& challenge,
                                                                     const Account& account,
                                                                     std::string_view password,
                                                                     std::string_view workstation) {
    std::array<std::uint8_t, 8> client_challenge{};
    // The client challenge must be unpredictable, so a failed draw ends the sign-in instead of
    // going on with the zeros the array starts with.
    if (RAND_bytes(client_challenge.data(), static_cast<int>(client_challenge.size())) != 1) {
        Error e;
        e.text = "the NTLM sign-in could not draw a random client challenge";
        return e;
    }
    const auto server_time = av_timestamp(challenge.target_info);
    std::uint64_t timestamp = 0;
    if (server_time) {
        timestamp = *server_time;
    } else {
        const auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        // Microseconds since 1970 are moved to the 1601 epoch and multiplied by 10 to give units
        // of 100 ns. The start of 1970 comes out as 116444736000000000.
        timestamp =
            (static_cast<std::uint64_t>(since_1970.count()) + kEpochOffsetSeconds * 1000000ULL) *
            10ULL;
    }
    Digest key = ntowf_v2(password, account.user, account.domain);
    Response r = ntlmv2_response(key, challenge, client_challenge, timestamp);
    // The keys are not needed past the responses (no session key is sent).
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(r.session_base_key.data(), r.session_base_key.size());
    // With the server's time in the challenge, the LM response is all zeros.
    if (server_time) r.lm_response.fill(0);

    const std::vector<std::uint8_t> domain = utf16le(account.domain);
    const std::vector<std::uint8_t> user = utf16le(account.user);
    const std::vector<std::uint8_t> host = utf16le(workstation);
    // The descriptors hold 16-bit lengths, so anything longer would be cut silently. The NT
    // response is 48 bytes longer than the target information, so target information of 65488
    // bytes is already one byte too much.
    if (r.nt_response.size() > 0xFFFF || domain.size() > 0xFFFF || user.size() > 0xFFFF ||
        host.size() > 0xFFFF)
        return protocol("the server's NTLM challenge is too large to answer");

    // The header takes 8 bytes of signature, 4 of type, six descriptors of 8 and 4 of flags: 64.
    // The payload starts right behind it, so a field added to the header must be added here too.
    constexpr std::uint32_t kFixed = 64;
    std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
    base::append_le<std::uint32_t>(out, 3);
    std::uint32_t at = kFixed;
    // Writes one descriptor (length, allocated length, offset) and moves `at` past the field. The
    // LM response of 24 bytes is placed at 64, so the NT response starts at 88.
    const auto field = [&](std::size_t len) {
        base::append_le<std::uint16_t>(out, static_cast<std::uint16_t>(len));
        base::append_le<std::uint16_t>(out, static_cast<std::uint16_t>(len));
        base::append_le<std::uint32_t>(out, at);
        at += static_cast<std::uint32_t>(len);
    };
    field(r.lm_response.size());
    field(r.nt_response.size());
    field(domain.size());
    field(user.size());
    field(host.size());
    field(0);  // no encrypted session key: key exchange is not negotiated
    base::append_le<std::uint32_t>(out, challenge.flags & kOurFlags);
    // The payloads must follow in the order of the descriptors above, because the offsets were
    // computed from that order.
    out.insert(out.end(), r.lm_response.begin(), r.lm_response.end());
    out.insert(out.end(), r.nt_response.begin(), r.nt_response.end());
    out.insert(out.end(), domain.begin(), domain.end());
    out.insert(out.end(), user.begin(), user.end());
    out.insert(out.end(), host.begin(), host.end());
    return out;
}

}  // namespace orvella::data::sqlserver::tds::ntlm
