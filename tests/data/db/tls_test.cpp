// The TLS setup of the database connectors, read back from real OpenSSL
// contexts and shown in handshakes over an in-memory pair of BIOs.
#include "data/db/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tls_test_ns {

namespace tls = orvella::data::db::tls;

using CtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// The deleter is a function pointer, so it has to be handed over together with the context; the
// unique_ptr type alone would not know what to call.
CtxPtr tls_ctx(const SSL_METHOD* method) {
    return CtxPtr(SSL_CTX_new(method), &SSL_CTX_free);
}

TEST(TlsProvider, TextsListTheSuitesAndGroupsInOrder) {
    EXPECT_EQ(tls::tls13_ciphersuites(),
              "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256");
    EXPECT_EQ(tls::tls12_cipher_list(),
              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
              "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305");
    EXPECT_EQ(tls::groups_list(), "X25519:P-256:P-384");
}

TEST(TlsProvider, InstallingFromManyThreadsIsOneInstallation) {
    std::vector<std::thread> threads;
    // Eight threads race for the first call and the main thread calls once more after the join, so
    // a repeated or simultaneous call must do no harm. The configured context below then shows
    // that the setup still works.
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { tls::install_default_provider(); });
    for (auto& t : threads) t.join();
    tls::install_default_provider();
    CtxPtr ctx = tls_ctx(TLS_client_method());
    EXPECT_TRUE(tls::configure(ctx.get()));
    EXPECT_FALSE(tls::configure(nullptr));
}

TEST(TlsProvider, ContextOffersTheNineSuitesAndThreeGroupsInOrder) {
    CtxPtr ctx = tls_ctx(TLS_client_method());
    // Whatever the system's configuration or an earlier setting allowed.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
    // The minimum was just lowered to TLS 1.0, so reading back TLS 1.2 afterwards proves that
    // configure itself raises it and does not lean on a default.
    ASSERT_TRUE(tls::configure(ctx.get()));
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx.get()), TLS1_2_VERSION);
    std::vector<std::string> offered;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
        offered.emplace_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    // OpenSSL lists the TLS 1.3 suites ahead of the TLS 1.2 ones, so the expected list joins the
    // two tables in that order: three and then six names.
    std::vector<std::string> wanted(tls::kTls13Suites.begin(), tls::kTls13Suites.end());
    wanted.insert(wanted.end(), tls::kTls12Suites.begin(), tls::kTls12Suites.end());
    EXPECT_EQ(offered, wanted);
}

// A server context with a self-signed P-256 certificate made here.
CtxPtr tls_server(int max_version, const char* groups) {
    CtxPtr ctx = tls_ctx(TLS_server_method());
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equal to subject makes the certificate self-signed. The name is copied here, so the
    // CN entry has to be added first.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    // The signature covers the fields set above, so signing comes last; a field changed later
    // would no longer match it.
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx.get(), cert);
    SSL_CTX_use_PrivateKey(ctx.get(), key);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), max_version);
    // Level 0 lets the server side agree to protocols older than TLS 1.2, so that a refused TLS
    // 1.1 handshake is owed to the client's settings and not to the server's.
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set1_groups_list(ctx.get(), groups);
    // The context holds its own references to the certificate and the key, so the local ones are
    // released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// What one handshake ended with. The suite, version and group are filled only after success and
// otherwise stay empty or 0, while the hello lists are filled by the server's callback as soon as
// it sees the hello, even if the handshake fails later.
struct TlsDeal {
    bool done = false;
    std::string suite;
    int version = 0;
    int group = 0;
    // What the client's hello offered, as wire code points.
    std::vector<unsigned> hello_groups;
    std::vector<unsigned> hello_suites;
};

int tls_read_hello(SSL* ssl, int*, void* arg) {
    auto* deal = static_cast<TlsDeal*>(arg);
    const unsigned char* p = nullptr;
    std::size_t n = 0;
    // supported_groups: a two-byte length, then two bytes per group.
    if (SSL_client_hello_get0_ext(ssl, 10, &p, &n) == 1 && n >= 2)
        for (std::size_t i = 2; i + 1 < n; i += 2)
            deal->hello_groups.push_back(p[i] << 8 | p[i + 1]);
    // Unlike the extension, this list comes without a length prefix, so reading starts at byte 0.
    // Each suite is two bytes, high byte first: 0x13 0x02 gives 0x1302.
    n = SSL_client_hello_get0_ciphers(ssl, &p);
    for (std::size_t i = 0; i + 1 < n; i += 2) deal->hello_suites.push_back(p[i] << 8 | p[i + 1]);
    return SSL_CLIENT_HELLO_SUCCESS;
}

// Drives both ends of a handshake until both are through or one gives up.
TlsDeal tls_handshake(int server_max_version, const char* server_groups = "P-521:X25519") {
    CtxPtr server_ctx = tls_server(server_max_version, server_groups);
    CtxPtr client_ctx = tls_ctx(TLS_client_method());
    EXPECT_TRUE(tls::configure(client_ctx.get()));
    SslPtr server(SSL_new(server_ctx.get()), &SSL_free);
    SslPtr client(SSL_new(client_ctx.get()), &SSL_free);
    BIO* client_end = nullptr;
    BIO* server_end = nullptr;
    BIO_new_bio_pair(&client_end, 0, &server_end, 0);
    // Each SSL takes over its end of the pair and frees it, so the BIOs are not freed here. One
    // BIO serves for both reading and writing.
    SSL_set_bio(client.get(), client_end, client_end);
    SSL_set_bio(server.get(), server_end, server_end);
    TlsDeal deal;
    // The context keeps only the address of deal, so deal has to outlive the handshake calls
    // below.
    SSL_CTX_set_client_hello_cb(server_ctx.get(), tls_read_hello, &deal);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());
    // Neither end blocks: a call that lacks input returns, and the other end then gets its turn.
    // With TLS 1.2 the client sends its hello and the server answers in round one, the server
    // finishes in round two and the client in round three. An end that is through returns 1 again,
    // so both can report 1 in the same round. The limit of 20 keeps a stalled pair from looping
    // forever.
    for (int round = 0; round < 20 && !deal.done; ++round) {
        const int c = SSL_do_handshake(client.get());
        const int s = SSL_do_handshake(server.get());
        const auto stuck = [](SSL* ssl, int r) {
            const int e = SSL_get_error(ssl, r);
            return r != 1 && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
        };
        // Wanting to read or write only means waiting for the other end; another error is final,
        // and leaving here keeps done false.
        if (stuck(client.get(), c) || stuck(server.get(), s)) break;
        deal.done = c == 1 && s == 1;
    }
    if (deal.done) {
        deal.suite = SSL_CIPHER_get_name(SSL_get_current_cipher(client.get()));
        deal.version = SSL_version(client.get());
        deal.group = SSL_get_negotiated_group(client.get());
    }
    return deal;
}

TEST(TlsProvider, HandshakesTakeTheFirstSuiteAndGroupAndNothingBelowTls12) {
    const TlsDeal tls13 = tls_handshake(TLS1_3_VERSION);
    ASSERT_TRUE(tls13.done);
    EXPECT_EQ(tls13.version, TLS1_3_VERSION);
    EXPECT_EQ(tls13.suite, "TLS_AES_256_GCM_SHA384");
    EXPECT_EQ(tls13.group, NID_X25519);

    // The server's key is an elliptic curve one, so only the ECDSA suites can be used, and the
    // first of them in the client's order is expected.
    const TlsDeal tls12 = tls_handshake(TLS1_2_VERSION);
    ASSERT_TRUE(tls12.done);
    EXPECT_EQ(tls12.version, TLS1_2_VERSION);
    EXPECT_EQ(tls12.suite, "ECDHE-ECDSA-AES256-GCM-SHA384");

    // A server that goes no higher than TLS 1.1 is refused.
    EXPECT_FALSE(tls_handshake(TLS1_1_VERSION).done);
}

TEST(TlsProvider, HelloOffersTheSuitesAndGroupsInOrder) {
    const TlsDeal deal = tls_handshake(TLS1_3_VERSION);
    ASSERT_TRUE(deal.done);
    // X25519, P-256, P-384.
    EXPECT_EQ(deal.hello_groups, (std::vector<unsigned>{0x001d, 0x0017, 0x0018}));
    // The three TLS 1.3 suites, then ECDHE-ECDSA and ECDHE-RSA with AES-256-GCM,
    // AES-128-GCM and ChaCha20-Poly1305, then the renegotiation signal.
    EXPECT_EQ(deal.hello_suites, (std::vector<unsigned>{0x1302, 0x1301, 0x1303, 0xc02c, 0xc02b,
                                                        0xcca9, 0xc030, 0xc02f, 0xcca8, 0x00ff}));
}

TEST(TlsProvider, GroupsTheServerMayChoose) {
    struct Case {
        const char* server_groups;
        int group;  // 0: no handshake
    };
    const Case cases[] = {
        {"P-384:P-256:X25519", NID_X25519},  // the client's key share is X25519
        {"P-256", NID_X9_62_prime256v1},
        {"P-521:P-384", NID_secp384r1},
        {"P-521", 0},
    };
    // A group of 0 stands for a failed handshake, which leaves deal.group at its initial 0, so
    // both checks hold for the refused case too. P-521 alone fails because the client does not
    // offer it; next to P-384 it is passed over.
    for (const Case& c : cases) {
        const TlsDeal deal = tls_handshake(TLS1_3_VERSION, c.server_groups);
        EXPECT_EQ(deal.done, c.group != 0) << c.server_groups;
        EXPECT_EQ(deal.group, c.group) << c.server_groups;
    }
}

}  // namespace tls_test_ns
