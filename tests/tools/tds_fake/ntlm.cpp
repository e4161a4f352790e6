// The server half of NTLMv2: the CHALLENGE message and the check of the
// client's response against the known password. MD4 is written out here
// (OpenSSL 3 keeps it in its legacy provider).
#include <openssl/hmac.h>

#include <cstring>
#include <ctime>

#include "fake.hpp"

namespace tdsfake {

// Returns the 16-byte digest as raw bytes, not hex. The message is padded to whole 64-byte blocks,
// and each block runs three rounds of 16 steps over the state left by the block before it.
// ntlmv2_valid feeds it the UTF-16 password.
Bytes md4(std::string_view data) {
    auto f = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); };
    auto g = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return (x & y) | (x & z) | (y & z);
    };
    auto h = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };
    auto rotl = [](std::uint32_t v, int s) { return (v << s) | (v >> (32 - s)); };
    std::string msg(data);
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // The 0x80 byte is added even when the length already fits, then zeros leave exactly 8 bytes
    // for the bit count. A 3-byte message pads to 64 bytes, but a 56-byte one spills over and pads
    // to 128.
    msg.push_back(static_cast<char>(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    put_u64(msg, bits);
    std::uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    for (std::size_t off = 0; off < msg.size(); off += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = get_u32(msg, off + 4 * i);
        std::uint32_t a = a0, b = b0, c = c0, d = d0;
        static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = rotl(a + f(b, c, d) + x[i], r1[i % 4]);
            // The order matters: each register takes its neighbour's old value before that
            // neighbour is overwritten, and t was computed from all four beforehand.
            a = d, d = c, c = b, b = t;
        }
        for (int i = 0; i < 16; ++i) {
            // Round two reads the block as a 4x4 table by columns: i = 0 to 3 gives words 0, 4, 8,
            // 12, then i = 4 gives 1 and i = 5 gives 5.
            const int k = (i % 4) * 4 + i / 4;
            const std::uint32_t t = rotl(a + g(b, c, d) + x[k] + 0x5a827999, r2[i % 4]);
            a = d, d = c, c = b, b = t;
        }
        // Each entry is its index with the four bits reversed: 1 (0001) gives 8 (1000), 3 (0011)
        // gives 12 (1100).
        static const int order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = rotl(a + h(b, c, d) + x[order[i]] + 0x6ed9eba1, r3[i % 4]);
            a = d, d = c, c = b, b = t;
        }
        a0 += a, b0 += b, c0 += c, d0 += d;
    }
    Bytes out;
    put_u32(out, a0);
    put_u32(out, b0);
    put_u32(out, c0);
    put_u32(out, d0);
    return out;
}

namespace {

Bytes hmac_md5(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
    return Bytes(reinterpret_cast<char*>(out), n);
}

// The length counts the bytes of the value alone, without the 4-byte header, and has to fit 16
// bits.
void put_av(Bytes& b, unsigned id, std::string_view value) {
    put_u16(b, id);
    put_u16(b, value.size());
    b += value;
}

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

// Builds a fixed 56-byte header followed by the target name and the info list. The same 8
// challenge bytes must later go to ntlmv2_valid, or a correct password fails.
Bytes ntlm_challenge(const unsigned char server_challenge[8], std::string_view domain) {
    const Bytes target = utf16(domain);
    Bytes info;
    put_av(info, 2, target);            // NetBIOS domain
    put_av(info, 1, utf16("TDSFAKE"));  // NetBIOS computer
    put_av(info, 4, utf16(upper_ascii(std::string(domain)) + ".TEST"));
    put_av(info, 3, utf16("tdsfake.test"));
    Bytes stamp;
    // Converts Unix seconds to 100 ns ticks since 1601, so Unix time 0 becomes 116444736000000000.
    put_u64(stamp, (static_cast<std::uint64_t>(std::time(nullptr)) + 11644473600ULL) * 10000000ULL);
    put_av(info, 7, stamp);
    // The empty pair with id 0 ends the list, so it has to stay last.
    put_av(info, 0, "");
    const std::uint32_t flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 |
                                0x00080000 | 0x00800000 | 0x02000000 | 0x20000000 | 0x80000000;
    // The explicit length keeps the trailing zero byte, which is part of the signature.
    Bytes m("NTLMSSP\0", 8);
    put_u32(m, 2);
    put_u16(m, target.size());
    put_u16(m, target.size());
    put_u32(m, 56);
    put_u32(m, flags);
    m.append(reinterpret_cast<const char*>(server_challenge), 8);
    m.append(8, '\0');
    put_u16(m, info.size());
    put_u16(m, info.size());
    // The info list starts right after the target: a four-letter domain takes 8 bytes in UTF-16,
    // giving offset 64.
    put_u32(m, 56 + static_cast<std::uint32_t>(target.size()));
    m += std::string("\x0a\x00\x63\x45\x00\x00\x00\x0f", 8);  // version 10.0.17763, NTLM 15
    m += target;
    m += info;
    return m;
}

NtlmAuth parse_ntlm_authenticate(std::string_view msg) {
    // The size test comes first so that the fixed header reads below, up to byte 63, stay inside
    // the message.
    if (msg.size() < 64 || msg.substr(0, 8) != std::string_view("NTLMSSP\0", 8) ||
        get_u32(msg, 8) != 3)
        throw std::runtime_error("not an NTLM AUTHENTICATE message");
    auto field = [&](std::size_t at) {
        const std::size_t len = get_u16(msg, at), off = get_u32(msg, at + 4);
        // Checking the offset first keeps the subtraction from wrapping. In a 100-byte message,
        // offset 90 with length 20 throws, since only 10 bytes remain.
        if (off > msg.size() || len > msg.size() - off)
            throw std::runtime_error("NTLM field out of range");
        return msg.substr(off, len);
    };
    const bool unicode = (get_u32(msg, 60) & 1) != 0;
    auto text = [&](std::string_view raw) { return unicode ? utf8(raw) : std::string(raw); };
    NtlmAuth a;
    a.nt_response = Bytes(field(20));
    // tedious declares only the 16-byte proof and appends the NTLMv2 blob
    // after it, at the end of the message: read the blob from there.
    if (a.nt_response.size() == 16 && get_u32(msg, 24) + 16u < msg.size())
        a.nt_response = Bytes(msg.substr(get_u32(msg, 24)));
    a.domain = text(field(28));
    a.user = text(field(36));
    a.workstation = text(field(44));
    return a;
}

// Recomputes the proof from the known password and compares it with the first 16 bytes of the
// response. The key mixes the password hash with the user and domain the client sent; only the
// user is upper-cased.
bool ntlmv2_valid(const NtlmAuth& auth, std::string_view password,
                  const unsigned char server_challenge[8]) {
    if (auth.nt_response.size() < 16 + 28) return false;  // NTLMv1 or truncated
    // Upper-cases ASCII only: enough for the names of the tests.
    const Bytes key = hmac_md5(md4(utf16(password)), utf16(upper_ascii(auth.user) + auth.domain));
    const std::string_view blob = std::string_view(auth.nt_response).substr(16);
    // The challenge must precede the blob, as the client hashed them in that order.
    Bytes data(reinterpret_cast<const char*>(server_challenge), 8);
    data += blob;
    const Bytes proof = hmac_md5(key, data);
    return proof == auth.nt_response.substr(0, 16);
}

}  // namespace tdsfake
