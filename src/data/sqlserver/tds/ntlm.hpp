#pragma once
// NTLMv2 for a Windows account's sign-in ("DOMAIN\user" and its password):
// the NEGOTIATE message carried by LOGIN7, the server's CHALLENGE read from
// its SSPI token, and the AUTHENTICATE message with the NTLMv2 response sent
// back. No signing or sealing: TDS protects the session with TLS, so no
// session key is exchanged (and RC4 is not needed).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/sqlserver/tds/client.hpp"

namespace orvella::data::sqlserver::tds::ntlm {

using Digest = std::array<std::uint8_t, 16>;

// RSA's MD4 (OpenSSL 3 keeps it only in its legacy provider, so it is ours).
Digest md4(std::span<const std::uint8_t> bytes);
// HMAC-MD5 (OpenSSL's).
Digest hmac_md5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// NTOWFv2: HMAC-MD5 keyed by MD4 of the UTF-16LE password over the UTF-16LE
// of the upper-cased user name followed by the domain.
Digest ntowf_v2(std::string_view password, std::string_view user, std::string_view domain);

// "DOMAIN\user" split at its first backslash (no backslash: no domain).
struct Account {
    std::string domain;
    std::string user;
};
Account split_account(std::string_view windows_user);

// The negotiation flags this client asks for and accepts.
inline constexpr std::uint32_t kNegotiateUnicode = 0x00000001;
inline constexpr std::uint32_t kRequestTarget = 0x00000004;
inline constexpr std::uint32_t kNegotiateNtlm = 0x00000200;
inline constexpr std::uint32_t kAlwaysSign = 0x00008000;
inline constexpr std::uint32_t kExtendedSessionSecurity = 0x00080000;
inline constexpr std::uint32_t kNegotiateTargetInfo = 0x00800000;
inline constexpr std::uint32_t kNegotiate128 = 0x20000000;
inline constexpr std::uint32_t kNegotiate56 = 0x80000000;

std::vector<std::uint8_t> negotiate_message();

struct Challenge {
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 8> server_challenge{};
    std::vector<std::uint8_t> target_info;  // the AV pairs, as sent
};
// A CHALLENGE message; a Protocol error when it is not one or its fields
// point outside it.
base::Outcome<Challenge, Error> parse_challenge(std::span<const std::uint8_t> message);

// The NTLMv2 response and what it is made of.
struct Response {
    std::vector<std::uint8_t> nt_response;  // NTProofStr followed by the client blob
    std::array<std::uint8_t, 24> lm_response{};
    Digest session_base_key{};
};
// `timestamp` in 100 ns units since 1601 (little-endian on the wire).
Response ntlmv2_response(const Digest& response_key, const Challenge& challenge,
                         const std::array<std::uint8_t, 8>& client_challenge,
                         std::uint64_t timestamp);

// The AUTHENTICATE message of `account` for `challenge`, with a random
// client challenge and the current time (or the server's own time, when its
// target information carries one).
base::Outcome<std::vector<std::uint8_t>, Error> authenticate_message(const Challenge& challenge,
                                                                     const Account& account,
                                                                     std::string_view password,
                                                                     std::string_view workstation);

}  // namespace orvella::data::sqlserver::tds::ntlm
