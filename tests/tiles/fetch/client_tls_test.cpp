// The fetch over https against a loopback TLS server with a certificate made
// for the test: redirects that leave https, the Earthdata token on its hosts
// and off others, Earthdata sign-in failures and signed S3 redirects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "temp_dir.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/earthdata.hpp"
#include "tiles/fetch/keyed_store.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace orvella::tiles::fetch {
namespace client_tls_test_cases {

using tests::LoopbackServer;
using tests::NoProxies;

constexpr const char* kEarthdataHost = "data.lpdaac.earthdatacloud.nasa.gov";

// A self-signed certificate for the test names, made in a temporary folder.
struct Certificate {
    // The folder is declared before the two paths because members are initialised in that order
    // and both paths are built from it. It is also destroyed last, after the strings that point
    // into it.
    tests::TempDir dir;
    std::string cert = (dir.dir / "cert.pem").string();
    std::string key = (dir.dir / "key.pem").string();
    bool made = false;
    // Runs openssl through the shell, so the paths stand in single quotes. The alternative names
    // cover the four names that resolve_all maps, so host name checks pass for them and a failed
    // fetch has another cause. If the command fails or leaves no files, `made` stays false and
    // SetUp reports it.
    Certificate() {
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tiles.test -keyout '" +
            key + "' -out '" + cert +
            "' -addext 'subjectAltName=DNS:tiles.test,DNS:other.test,DNS:s3.test,DNS:" +
            kEarthdataHost + ",IP:127.0.0.1' >/dev/null 2>&1";
        made = std::system(command.c_str()) == 0 && std::filesystem::exists(cert) &&
               std::filesystem::exists(key);
    }
};

// Made once per test process and removed with its folder when the process
// ends (the servers that read it are gone by then).
Certificate& certificate() {
    // A function-local static is built on the first call and shared by later ones, so the RSA key
    // is generated once rather than for each test.
    static Certificate c;
    return c;
}

// The setters are free functions whose effect outlasts a single test object, so the destructor
// puts them back. As a fixture member it also runs when SetUp or the test body stops at a failed
// ASSERT.
struct TlsSeams {
    ~TlsSeams() {
        testing::set_resolve_overrides({});
        testing::set_loopback_public(false);
        testing::set_ca_file("");
        earthdata::clear_token();
    }
};

// Gives the error text in place of a missing body, so a failed comparison prints why the fetch
// failed.
std::string text_of(const FetchOutcome& out) {
    return out.body ? std::string(out.body->begin(), out.body->end())
                    : "<error: " + out.error.message + ">";
}

class FetchTls : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order: the client goes first, then the seams are reset.
    // Keep `client` last, so that it never outlives the settings it was used with.
    NoProxies no_proxies;
    TlsSeams seams;
    FetchClient client{ClientSettings{.seconds = 10}};

    void SetUp() override {
        ASSERT_TRUE(certificate().made) << "openssl could not make the test certificate";
        testing::set_ca_file(certificate().cert);
        testing::set_loopback_public(true);
    }
    // Every name below resolves to the server at its port.
    void resolve_all(int port) {
        std::vector<std::string> entries;
        for (const char* name : {"tiles.test", "other.test", "s3.test", kEarthdataHost})
            entries.push_back(std::string(name) + ":" + std::to_string(port) + ":127.0.0.1");
        testing::set_resolve_overrides(std::move(entries));
    }
};

TEST_F(FetchTls, HttpsIsFetchedWithTheGivenAuthority) {
    LoopbackServer server(certificate().cert, certificate().key);
    ASSERT_NE(server.port(), 0);
    resolve_all(server.port());
    server.serve_text("/f", "secure");
    EXPECT_EQ(text_of(fetch_url(client, server.url_as("tiles.test", "/f"))), "secure");
    // Without the test authority the certificate is not trusted.
    testing::set_ca_file((certificate().dir.dir / "none.pem").string());
    // This asks for a host that no earlier request used, so a connection kept from the first fetch
    // does not serve it. The count below stays at 1 because the handshake fails before a request
    // is sent.
    EXPECT_FALSE(fetch_url(client, server.url_as("other.test", "/f")).ok());
    EXPECT_EQ(server.count("/f"), 1u);
}

TEST_F(FetchTls, RedirectFromHttpsToHttpIsRefusedWhateverTheCase) {
    LoopbackServer server(certificate().cert, certificate().key);
    LoopbackServer plain;
    ASSERT_NE(server.port(), 0);
    resolve_all(server.port());
    plain.serve_text("/x", "clear");
    // The message is expected to keep the scheme as the redirect spelled it, but to replace the
    // query `key=s` with an ellipsis, so that query values don't end up in error texts.
    for (const std::string scheme : {"http", "HTTP", "Http"}) {
        const std::string target =
            scheme + "://other.test:" + std::to_string(plain.port()) + "/x?key=s";
        server.redirect("/up", target);
        auto out = fetch_url(client, server.url_as("tiles.test", "/up"));
        EXPECT_EQ(out.error.message, scheme + "://other.test:" + std::to_string(plain.port()) +
                                         "/x?\u2026: a redirect from https to http");
    }
    EXPECT_EQ(plain.count(), 0u);
    // https to https is followed.
    server.serve_text("/there", "ok");
    // The upper-case scheme shows that the comparison ignores case in this direction too: HTTPS
    // counts as https and the redirect is followed.
    server.redirect("/up", "HTTPS://other.test:" + std::to_string(server.port()) + "/there");
    EXPECT_EQ(text_of(fetch_url(client, server.url_as("tiles.test", "/up"))), "ok");
}

// Earthdata hosts are recognised only on the default https port, so these
// tests need port 443 of the test's own network namespace.
class FetchEarthdata : public FetchTls {
  protected:
    // Held by pointer because it can only be made once SetUp has checked the certificate. As a
    // member of the derived class it is destroyed before the client and the seams.
    std::unique_ptr<LoopbackServer> server;
    void SetUp() override {
        FetchTls::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one has to
        // stop by itself before it uses the certificate.
        if (HasFatalFailure()) return;
        server = std::make_unique<LoopbackServer>(certificate().cert, certificate().key, 443);
        if (server->port() == 0)
            GTEST_SKIP() << "port 443 can't be listened on here (no network namespace as root)";
        resolve_all(443);
    }
    // The URL names no port, which makes it the default 443 that recognition of the host depends
    // on.
    std::string earthdata(const std::string& path) {
        return "https://" + std::string(kEarthdataHost) + path;
    }
};

// Both names lead to the same server and port, so one log shows both hops and only the host name
// can explain why the second carries no token.
TEST_F(FetchEarthdata, TokenReachesTheEarthdataHostButNotWhereItRedirects) {
    earthdata::set_token("tok-123");
    server->redirect("/f.hdf", "https://other.test/g.hdf");
    server->serve_text("/g.hdf", "granule");
    EXPECT_EQ(text_of(fetch_url(client, earthdata("/f.hdf"))), "granule");
    const auto log = server->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/f.hdf");
    EXPECT_EQ(log[0].authorization, "Bearer tok-123");
    EXPECT_EQ(log[1].path, "/g.hdf");
    EXPECT_EQ(log[1].authorization, "");
}

TEST_F(FetchEarthdata, SignInFailuresGiveTheLoginMessageWithStatus401) {
    server->serve_text("/a/f.hdf", "denied", 401);
    // This is a redirect rather than a 401, yet the fetch is expected to report it as a sign-in
    // failure with status 401.
    server->redirect("/b/g.nc", "https://urs.earthdata.nasa.gov/oauth/authorize?client_id=x");
    const std::string asks =
        ": NASA asks for an Earthdata Login token for this file: give one in Web Data \u203a NASA "
        "Earthaccess (or earthdata.login)";
    const std::string refused =
        ": Earthdata Login didn't accept the token (it may have expired, or the dataset needs "
        "its EULA accepted on Earthdata Login)";
    // No token is set yet, so the message asks for one; after set_token below, the same paths give
    // the refused message. The file name in the message leaves out the folder and the query
    // `?sig=1`.
    auto out = fetch_url(client, earthdata("/a/f.hdf?sig=1"));
    EXPECT_EQ(out.error.message, "f.hdf" + asks);
    EXPECT_EQ(out.error.status, std::optional<std::uint16_t>(401));
    out = fetch_url(client, earthdata("/b/g.nc"));
    EXPECT_EQ(out.error.message, "g.nc" + asks);
    EXPECT_EQ(out.error.status, std::optional<std::uint16_t>(401));
    earthdata::set_token("expired");
    out = fetch_url(client, earthdata("/a/f.hdf"));
    EXPECT_EQ(out.error.message, "f.hdf" + refused);
    EXPECT_EQ(out.error.status, std::optional<std::uint16_t>(401));
    out = fetch_url(client, earthdata("/b/g.nc"));
    EXPECT_EQ(out.error.message, "g.nc" + refused);
    // The login host itself was never asked.
    for (const auto& l : server->log()) EXPECT_NE(l.path, "/oauth/authorize");
    // A 401 from another host is an ordinary status.
    out = fetch_url(client, server->url_as("other.test", "/a/f.hdf"));
    EXPECT_EQ(out.error.message, "http status: 401");
}

TEST_F(FetchTls, SignedS3RequestsDontFollowRedirects) {
    LoopbackServer server(certificate().cert, certificate().key);
    ASSERT_NE(server.port(), 0);
    resolve_all(server.port());
    // The store and the requested URL share this endpoint, port included; that is what gets the
    // request signed.
    const std::string endpoint = "https://s3.test:" + std::to_string(server.port());
    tests::KeyedStore store("tls-store", endpoint);
    server.redirect("/bucket/key.tif", endpoint + "/elsewhere/key.tif", 301);
    auto out = fetch_url(client, endpoint + "/bucket/key.tif?versionId=7");
    EXPECT_EQ(out.error.message,
              endpoint +
                  "/bucket/key.tif?\u2026: the S3 endpoint answered with a redirect (HTTP 301), "
                  "which a signed request doesn't follow: check the connection's region and "
                  "endpoint");
    // One logged request means that the redirect was not followed and the request was not
    // repeated. The rfind from position 0 is a prefix test: the header must begin with the AWS
    // signature scheme.
    ASSERT_EQ(server.log().size(), 1u);
    EXPECT_EQ(server.log()[0].authorization.rfind("AWS4-HMAC-SHA256 ", 0), 0u);
    EXPECT_EQ(server.count("/elsewhere/key.tif"), 0u);
}

}  // namespace client_tls_test_cases
}  // namespace orvella::tiles::fetch
