#pragma once
// The one TLS setup of the database connectors that encrypt through OpenSSL
// (MySQL through libmariadb, PostgreSQL through libpq; Debian's FreeTDS, under
// the SQL Server connector, uses GnuTLS and keeps its own list). This fixes, once for the process,
// what every such connection offers: nine cipher suites and three key-exchange groups in a fixed
// order, and nothing older than TLS 1.2. Whether certificates and host names are checked, and
// against which roots, is each connector's own choice.
//
// The client libraries take these as texts: libmariadb its cipher and
// TLS-version options, libpq its minimum protocol version; a connector that
// holds an OpenSSL context of its own applies them with `configure`.
#include <array>
#include <string_view>

struct ssl_ctx_st;

namespace orvella::data::db::tls {

// The suites in the order offered, in OpenSSL's names: the TLS 1.3 ones
// (AES-256-GCM, AES-128-GCM, ChaCha20-Poly1305), then the TLS 1.2 ECDHE ones,
// those for ECDSA certificates before those for RSA, each in that AEAD order.
inline constexpr std::array<std::string_view, 3> kTls13Suites = {
    "TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"};
inline constexpr std::array<std::string_view, 6> kTls12Suites = {
    "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES128-GCM-SHA256",
    "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-AES256-GCM-SHA384",
    "ECDHE-RSA-AES128-GCM-SHA256",   "ECDHE-RSA-CHACHA20-POLY1305"};
// X25519, then the NIST curves P-256 and P-384.
inline constexpr std::array<std::string_view, 3> kGroups = {"X25519", "P-256", "P-384"};

// Makes OpenSSL ready for the connectors (its TLS part, and its default
// cryptographic provider: signature checks, the secure random source, key
// loading). Any thread, any number of times: the first call does the work,
// later ones change nothing. Never fails; a library that cannot be made ready
// shows at the first handshake.
void install_default_provider();

// The texts the client libraries take, ':'-separated in the order above.
// The TLS 1.2 cipher list (OpenSSL's cipher-list syntax).
std::string_view tls12_cipher_list();
// The TLS 1.3 suites (OpenSSL's ciphersuites syntax).
std::string_view tls13_ciphersuites();
std::string_view groups_list();
// "TLSv1.2", as libpq's ssl_min_protocol_version takes it.
inline constexpr std::string_view kMinimumVersion = "TLSv1.2";
// The versions allowed, as libmariadb's TLS-version option takes them.
inline constexpr std::string_view kVersions = "TLSv1.2,TLSv1.3";

// Installs the provider, then sets the context's minimum version, suites and
// groups. False when the library refused any of them (the context is then
// not to be used).
bool configure(ssl_ctx_st* ctx);

}  // namespace orvella::data::db::tls
