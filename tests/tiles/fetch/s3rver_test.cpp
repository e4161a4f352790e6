// Signed reads and listings against a local fake S3 service (s3rver, node),
// started as a child of the test on a loopback port. The service checks the
// access key and the shape of the Authorization header (it does not
// recompute Signature Version 4 signatures; those are checked against the
// published examples and botocore elsewhere).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/fetch/s3.hpp"

extern char** environ;

namespace s3rver_test {

namespace s3 = orvella::tiles::s3;
namespace fetch = orvella::tiles::fetch;
using orvella::tests::ScopedEnv;
using orvella::tests::TempDir;

constexpr const char* kS3rver = "/opt/orvella-node/node_modules/s3rver/bin/s3rver.js";

// A file that cannot be opened reads as an empty string, which lets the constructor below poll the
// log before the shell has created it.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An outcome without a body and one with an empty body both give "", so callers check ok() first.
std::string body_text(const fetch::FetchOutcome& outcome) {
    return outcome.body ? std::string(outcome.body->begin(), outcome.body->end()) : std::string();
}

// One s3rver process with one bucket, "test-bucket"; killed when the value goes.
class FakeS3 {
  public:
    explicit FakeS3(const TempDir& dir) : log_(dir.dir / "s3rver.log") {
        std::filesystem::create_directories(dir.dir / "data");
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The exec
        // replaces the shell with node, so pid_ is the service itself and the SIGTERM in the
        // destructor reaches it rather than a shell in between.
        const std::string command =
            "exec node " + std::string(kS3rver) + " -d '" + (dir.dir / "data").string() +
            "' -a 127.0.0.1 -p 0 --configure-bucket test-bucket > '" + log_.string() + "' 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        // After a failed spawn the content of pid_ is not defined. Setting it to -1 skips the
        // polling loop and keeps the destructor from signalling some other process.
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0)
            pid_ = -1;
        // The service tells its port once it listens.
        for (int i = 0; i < 300 && pid_ > 0 && !port_; ++i) {
            const std::string log = read_file(log_);
            const auto at = log.find("listening on 127.0.0.1:");
            if (at != std::string::npos) {
                // The marker searched for is 23 characters long, so rest starts at the first digit
                // of the port.
                const std::string rest = log.substr(at + 23);
                const auto end = rest.find_first_not_of("0123456789");
                // A character after the digits is required because the log may be read while it is
                // half written: "41234\n" gives end 5 and port 41234, while "412" alone gives npos
                // and is read again in the next round. The check for end > 0 keeps std::stoi from
                // getting an empty string.
                if (end != std::string::npos && end > 0) port_ = std::stoi(rest.substr(0, end));
            }
            // 300 rounds of 50 ms bound the wait at about 15 seconds; after that port_ stays empty
            // and the tests fail on it, printing the log.
            if (!port_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~FakeS3() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting after the signal reaps the child and ensures it has ended before the
            // destructor returns.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // A copy would signal and wait for the same process a second time.
    FakeS3(const FakeS3&) = delete;
    FakeS3& operator=(const FakeS3&) = delete;

    std::optional<int> port() const { return port_; }
    // Without a port this yields port 0, so the tests assert port() before they use it.
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_.value_or(0)); }
    std::string log() const { return read_file(log_); }

    // Stores an object through the service itself (curl signs the PUT).
    bool put(const std::string& encoded_key, const std::filesystem::path& file) const {
        // The key goes into the URL as given, so the caller percent-encodes it. With -f curl exits
        // non-zero on an HTTP error, which is what turns a refused PUT into false.
        const std::string command =
            "curl -s -f -o /dev/null --noproxy '*' -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' "
            "--aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER -T '" +
            file.string() + "' '" + endpoint() + "/test-bucket/" + encoded_key + "'";
        return std::system(command.c_str()) == 0;
    }

  private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::optional<int> port_;
};

class S3rverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registry outlives a single test, so leftovers are removed before as well as after;
        // this runs ahead of the skips below.
        clear();
        if (!std::filesystem::exists(kS3rver) || std::system("node --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "node or s3rver is not installed";
        if (std::system("curl --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "curl is not installed";
    }
    void TearDown() override { clear(); }
    static void clear() {
        for (const auto& c : s3::saved_connections()) s3::S3Connection::registry_remove(c.name);
    }
    // Every connection made here has the same name, and only the access key differs between
    // callers.
    static s3::S3Connection connection(const FakeS3& server, std::string key) {
        s3::S3Connection c;
        c.name = "local-s3";
        c.endpoint = server.endpoint();
        c.buckets = {"test-bucket"};
        c.credentials = s3::S3Credentials{key, "S3RVER", std::nullopt};
        return c;
    }

    // As a fixture member it is built before SetUp and destroyed after TearDown, so it covers the
    // whole test.
    orvella::tests::NoProxies no_proxies_;
};

TEST_F(S3rverTest, SignedObjectReadsAndListings) {
    TempDir dir;
    // Declared after dir, so it is destroyed first: the service has stopped before the directory
    // holding its data and log goes.
    FakeS3 server(dir);
    ASSERT_TRUE(server.port().has_value()) << server.log();
    const std::string content = "hello from a fake S3 service\n";
    // The unnamed stream closes at the end of the statement, so the content is on disk before curl
    // reads it.
    std::ofstream(dir.dir / "object.txt") << content;
    ASSERT_TRUE(server.put("dir/a%20b.txt", dir.dir / "object.txt")) << server.log();
    ASSERT_TRUE(server.put("top.txt", dir.dir / "object.txt")) << server.log();

    ASSERT_TRUE(s3::S3Connection::register_unbound(connection(server, "S3RVER")).has_value());
    const auto registered = *s3::S3Connection::registry_get("local-s3");
    const fetch::FetchClient client(fetch::ClientSettings{});

    // The request for the s3:// address is signed for the local endpoint.
    auto request = s3::request_for("s3://test-bucket/dir/a b.txt");
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_TRUE(request->is_signed);
    EXPECT_EQ(request->url, server.endpoint() + "/test-bucket/dir/a%20b.txt");

    auto object = fetch::fetch_url(client, "s3://test-bucket/dir/a b.txt");
    ASSERT_TRUE(object.ok()) << object.error.message;
    EXPECT_EQ(body_text(object), content);

    // ListObjectsV2, one folder level at a time.
    auto top =
        fetch::fetch_url(client, s3::listing_url("test-bucket", "", std::nullopt, &registered));
    ASSERT_TRUE(top.ok()) << top.error.message;
    auto top_listing = s3::parse_listing(body_text(top));
    ASSERT_TRUE(top_listing.has_value()) << top_listing.error() << "\n" << body_text(top);
    // "dir/a b.txt" is folded into the prefix "dir/", leaving only "top.txt" as an object at this
    // level.
    EXPECT_EQ(top_listing->prefixes, std::vector<std::string>{"dir/"});
    ASSERT_EQ(top_listing->objects.size(), 1u);
    EXPECT_EQ(top_listing->objects[0].key, "top.txt");
    EXPECT_EQ(top_listing->objects[0].size, content.size());
    EXPECT_FALSE(top_listing->objects[0].last_modified.empty());

    auto inner =
        fetch::fetch_url(client, s3::listing_url("test-bucket", "dir/", std::nullopt, &registered));
    ASSERT_TRUE(inner.ok()) << inner.error.message;
    auto inner_listing = s3::parse_listing(body_text(inner));
    ASSERT_TRUE(inner_listing.has_value()) << inner_listing.error();
    ASSERT_EQ(inner_listing->objects.size(), 1u);
    // Keys come back whole, with the folder prefix and a decoded space.
    EXPECT_EQ(inner_listing->objects[0].key, "dir/a b.txt");
    EXPECT_TRUE(inner_listing->prefixes.empty());

    // The connection's buckets, from the service address.
    auto service = fetch::fetch_url(client, s3::service_url(registered));
    ASSERT_TRUE(service.ok()) << service.error.message;
    auto names = s3::parse_bucket_names(body_text(service));
    ASSERT_TRUE(names.has_value()) << names.error();
    EXPECT_EQ(*names, std::vector<std::string>{"test-bucket"});

    // An access key the service does not know is refused: the signature did
    // reach it, in the Authorization header.
    ASSERT_TRUE(s3::S3Connection::register_unbound(connection(server, "NOBODY")).has_value());
    auto refused = fetch::fetch_url(client, "s3://test-bucket/dir/a b.txt");
    ASSERT_FALSE(refused.ok());
    // The same address was read successfully above, so the status 403 comes from the changed key
    // and not from a missing object.
    EXPECT_EQ(refused.error.status, 403) << refused.error.message;
}

TEST_F(S3rverTest, SavedAddressReadThroughItsToken) {
    TempDir dir;
    FakeS3 server(dir);
    ASSERT_TRUE(server.port().has_value()) << server.log();
    std::ofstream(dir.dir / "object.bin") << "0123456789";
    ASSERT_TRUE(server.put("k.bin", dir.dir / "object.bin")) << server.log();

    const std::string token = s3::new_token().value();
    ASSERT_TRUE(s3::S3Connection::register_saved(connection(server, "S3RVER"), token, "saved-id")
                    .has_value());
    auto address = s3::connection_address(std::string_view(token), "s3://test-bucket/k.bin");
    ASSERT_TRUE(address.has_value()) << address.error();
    const fetch::FetchClient client(fetch::ClientSettings{});
    auto whole = fetch::fetch_url(client, *address);
    ASSERT_TRUE(whole.ok()) << whole.error.message;
    EXPECT_EQ(body_text(whole), "0123456789");

    // Once the registration is gone the saved address cannot be read.
    ASSERT_TRUE(s3::S3Connection::registry_remove("local-s3"));
    // Client and address are the ones that just succeeded, so a failure here shows that the
    // registration is looked up again for each fetch.
    auto gone = fetch::fetch_url(client, *address);
    ASSERT_FALSE(gone.ok());
    // The message is compared word for word, so rewording it in the fetch code means changing it
    // here too.
    EXPECT_EQ(gone.error.message, "Choose a saved S3 connection before opening this source.");
}

}  // namespace s3rver_test
