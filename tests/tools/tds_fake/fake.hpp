// The loopback TDS server of the SQL Server tests: its shared pieces.
// Written apart from the product's client on purpose, so that the tests
// compare two independent readings of the protocol (and the peers tsql and
// tedious check this one).
#pragma once
#include <openssl/ssl.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tdsfake {

using json = nlohmann::json;
using Bytes = std::string;

// Little-endian (and big-endian where the protocol says so) writers.
inline void put_u8(Bytes& b, unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
}
inline void put_u16(Bytes& b, unsigned v) {
    put_u8(b, v);
    put_u8(b, v >> 8);
}
inline void put_u32(Bytes& b, std::uint32_t v) {
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}
inline void put_u64(Bytes& b, std::uint64_t v) {
    put_u32(b, static_cast<std::uint32_t>(v));
    put_u32(b, static_cast<std::uint32_t>(v >> 32));
}
inline void put_u16be(Bytes& b, unsigned v) {
    put_u8(b, v >> 8);
    put_u8(b, v);
}
inline unsigned get_u8(std::string_view s, std::size_t at) {
    if (at >= s.size()) throw std::runtime_error("message too short");
    return static_cast<unsigned char>(s[at]);
}
inline unsigned get_u16(std::string_view s, std::size_t at) {
    return get_u8(s, at) | (get_u8(s, at + 1) << 8);
}
inline std::uint32_t get_u32(std::string_view s, std::size_t at) {
    return get_u16(s, at) | (static_cast<std::uint32_t>(get_u16(s, at + 2)) << 16);
}
inline std::uint64_t get_u64(std::string_view s, std::size_t at) {
    return get_u32(s, at) | (static_cast<std::uint64_t>(get_u32(s, at + 4)) << 32);
}

// UTF-8 <-> UTF-16LE (invalid input becomes U+FFFD).
Bytes utf16(std::string_view utf8);
std::string utf8(std::string_view utf16le);
// UTF-8 text as code page 1252 ('?' for what it cannot hold), and back.
Bytes cp1252(std::string_view utf8);
std::string from_cp1252(std::string_view bytes);
std::string hex(std::string_view bytes);
Bytes unhex(std::string_view text);
// The first `n` code points of UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t n);

// --- Tokens -----------------------------------------------------------------
enum class Kind { Int, Float, Bit, NVarChar, VarChar, VarBinary, Guid, DateTime2, Decimal };
struct Column {
    std::string name;
    Kind kind = Kind::Int;
    int size = 4;      // bytes of ints and floats; characters of (n) types
    bool max = false;  // nvarchar(max) / varbinary(max): values as PLP
    int precision = 18, scale = 0;
};
Column parse_column(const json& c);
std::vector<Column> parse_columns(const json& cols);
// COLMETADATA, then one ROW (NBCROW when the row has a null) per row.
Bytes encode_metadata(const std::vector<Column>& cols);
void encode_row(Bytes& out, const std::vector<Column>& cols, const json& row);
// A PLP value in up to three chunks (`even`: chunks of whole UTF-16 units).
void put_plp(Bytes& b, std::string_view v, bool even);

enum : unsigned {
    kDoneMore = 0x01,
    kDoneError = 0x02,
    kDoneCount = 0x10,
    kDoneAttention = 0x20,
};
void put_done(Bytes& b, unsigned token, unsigned status, std::uint64_t count);
// ERROR (0xAA) or INFO (0xAB).
void put_message(Bytes& b, unsigned token, std::uint32_t number, unsigned state, unsigned severity,
                 std::string_view text, std::string_view server = "tds_fake");
void put_env_text(Bytes& b, unsigned type, std::string_view now, std::string_view before);
inline constexpr unsigned char kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// --- Certificates -----------------------------------------------------------
struct Certs {
    std::string ca_pem, other_ca_pem, cert_pem, key_pem;
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
};
// A CA and a server certificate it signs for "localhost", 127.0.0.1 and
// `host`; or, with `self_signed`, a server certificate that signs itself.
Certs make_certs(const std::string& host, bool self_signed);

// --- NTLM -------------------------------------------------------------------
// A CHALLENGE message for the NEGOTIATE of a login (domain in the target info).
Bytes ntlm_challenge(const unsigned char server_challenge[8], std::string_view domain);
struct NtlmAuth {
    std::string domain, user, workstation;
    Bytes nt_response;
};
NtlmAuth parse_ntlm_authenticate(std::string_view msg);
// Checks an NTLMv2 response against a known password.
bool ntlmv2_valid(const NtlmAuth& auth, std::string_view password,
                  const unsigned char server_challenge[8]);
Bytes md4(std::string_view data);

}  // namespace tdsfake
