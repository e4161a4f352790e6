#pragma once
// An HTTP server for the command-line tests that fetch tiles over the web.
// It listens on the public address the test namespace gives its loopback
// interface (tests/tools/netns_public.sh): the program rightly refuses to
// fetch from loopback or local-network hosts and has no switch to allow it,
// so outside such a namespace there is no server and the tests skip.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "temp_dir.hpp"

namespace orvella::tests {

inline constexpr const char* kNoPublicNamespace =
    "no network namespace with a public address here (run through tests/tools/netns_public.sh)";

class PublicTileServer {
  public:
    // A server without routes (add them through `http()`); none outside a
    // namespace with a public address.
    static std::unique_ptr<PublicTileServer> start() {
        const char* address = std::getenv("ORVELLA_TEST_PUBLIC_ADDRESS");
        if (!address || !*address) return nullptr;
        auto s = std::unique_ptr<PublicTileServer>(new PublicTileServer(address));
        s->server_.set_tcp_nodelay(true);
        s->server_.set_keep_alive_timeout(2);
        s->port_ = s->server_.bind_to_any_port(s->address_);
        if (s->port_ <= 0) return nullptr;
        s->thread_ = std::thread([p = s.get()] { p->server_.listen_after_bind(); });
        for (int i = 0; i < 5000 && !s->server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return s;
    }
    // A server of the files in a folder (404 for anything else).
    static std::unique_ptr<PublicTileServer> serving(std::filesystem::path root) {
        auto s = start();
        if (!s) return nullptr;
        s->server_.Get(R"(/(.*))", [root = std::move(root)](const httplib::Request& q,
                                                            httplib::Response& r) {
            const std::string path = q.matches[1].str();
            const std::filesystem::path file = root / path;
            if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
                r.status = 404;
                return;
            }
            r.set_content(TempDir::read(file), "application/octet-stream");
        });
        return s;
    }
    ~PublicTileServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    PublicTileServer(const PublicTileServer&) = delete;
    PublicTileServer& operator=(const PublicTileServer&) = delete;

    httplib::Server& http() { return server_; }
    std::string url(std::string_view path) const {
        return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
    }
    // Requests counted by the routes that call `count`.
    int requests() const { return requests_.load(); }
    void count() { ++requests_; }

  private:
    explicit PublicTileServer(std::string address) : address_(std::move(address)) {}
    std::string address_;
    int port_ = 0;
    httplib::Server server_;
    std::thread thread_;
    std::atomic<int> requests_{0};
};

}  // namespace orvella::tests
