#include "data/db/tls.hpp"

#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <mutex>
#include <string>

namespace orvella::data::db::tls {

namespace {

const std::string& cipher_list_text() {
    static const std::string s = base::text::join(kTls12Suites, ":");
    return s;
}
const std::string& ciphersuites_text() {
    static const std::string s = base::text::join(kTls13Suites, ":");
    return s;
}
const std::string& groups_text() {
    static const std::string s = base::text::join(kGroups, ":");
    return s;
}

}  // namespace

void install_default_provider() {
    static std::once_flag once;
    // The handle is held for the whole process: a client library that
    // cleans OpenSSL up at exit (libmariadb does) leaves our reference to it
    // behind, which stays reachable from here.
    static OSSL_PROVIDER* kept = nullptr;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        // Loaded and kept for the process; another part of the program (or a
        // client library) that loaded it first keeps its own, and the
        // fallback stays as it was.
        kept = OSSL_PROVIDER_try_load(nullptr, "default", 1);
    });
}

std::string_view tls12_cipher_list() {
    return cipher_list_text();
}

std::string_view tls13_ciphersuites() {
    return ciphersuites_text();
}

std::string_view groups_list() {
    return groups_text();
}

bool configure(ssl_ctx_st* ctx) {
    if (!ctx) return false;
    install_default_provider();
    return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(ctx, cipher_list_text().c_str()) == 1 &&
           SSL_CTX_set_ciphersuites(ctx, ciphersuites_text().c_str()) == 1 &&
           SSL_CTX_set1_groups_list(ctx, groups_text().c_str()) == 1;
}

}  // namespace orvella::data::db::tls
