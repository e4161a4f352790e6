// A small scripted HTTP server on 127.0.0.1 for the fetch tests: a random
// port, its own accept thread, handlers set per path at any time (before or
// while it runs), and a log of what it was asked. Stopped and joined when the
// value goes.
//
//   tests::LoopbackServer server;
//   server.serve_bytes("/file.bin", body);          // honours byte ranges
//   server.get("/x", [](auto& q, auto& r) { r.status = 204; });
//   auto bytes = fetch(server.url("/file.bin"));
//   EXPECT_EQ(server.count("/file.bin"), 1u);
#pragma once
#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "scoped_env.hpp"

namespace orvella::tests {

// No proxy from the environment for the life of the value: loopback tests
// talk to their server directly.
struct NoProxies {
    ScopedEnv http_lower{"http_proxy", std::nullopt};
    ScopedEnv http_upper{"HTTP_PROXY", std::nullopt};
    ScopedEnv https_lower{"https_proxy", std::nullopt};
    ScopedEnv https_upper{"HTTPS_PROXY", std::nullopt};
    ScopedEnv all_lower{"all_proxy", std::nullopt};
    ScopedEnv all_upper{"ALL_PROXY", std::nullopt};
};

class LoopbackServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // One request as the server saw it.
    struct Logged {
        std::string method;         // "GET", "HEAD", "POST"
        std::string path;           // without the query string
        std::string query;          // the raw query string ("" when none)
        std::string range;          // the Range header ("" when none)
        std::string authorization;  // the Authorization header ("" when none)
        std::string accept_encoding;
        std::string body;  // the request's body ("" when none)
        // Every header as the server parsed them: grouped by name (in
        // ASCII-case-blind order), values of one name in arrival order.
        std::vector<std::pair<std::string, std::string>> headers;
    };

    LoopbackServer() : server_(std::make_unique<httplib::Server>()) { start(); }
    // An https server with the given certificate and key (PEM files), on a
    // random port or the one given; port() is 0 when it could not listen.
    LoopbackServer(const std::string& cert_file, const std::string& key_file, int port = 0)
        : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())),
          scheme_("https") {
        start(port);
    }
    ~LoopbackServer() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (path starts with "/").
    std::string url(std::string_view path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // The same server under another host name (for resolve overrides).
    std::string url_as(std::string_view host, std::string_view path) const {
        return scheme_ + "://" + std::string(host) + ":" + std::to_string(port_) +
               std::string(path);
    }

    // The handler of every request no path handler takes (any method);
    // without it such requests answer 404.
    void fallback(Handler h) {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(h);
    }

    // GET (and HEAD) / POST handlers by exact path; unknown paths answer 404.
    void get(std::string path, Handler h) {
        std::lock_guard lock(mutex_);
        gets_[std::move(path)] = std::move(h);
    }
    void post(std::string path, Handler h) {
        std::lock_guard lock(mutex_);
        posts_[std::move(path)] = std::move(h);
    }

    // A fixed answer.
    void serve_text(std::string path, std::string body, int status = 200,
                    std::string content_type = "application/octet-stream") {
        get(std::move(path),
            [body = std::move(body), status, content_type = std::move(content_type)](
                const httplib::Request&, httplib::Response& r) {
                r.status = status;
                r.set_content(body, content_type.c_str());
            });
    }
    // A file that honours one byte range per request ("bytes=a-b", "bytes=a-",
    // "bytes=-n"): 206 with Content-Range, 416 when the range starts past the
    // end, 200 with the whole body without a Range header.
    void serve_bytes(std::string path, std::string body) {
        get(std::move(path),
            [body = std::move(body)](const httplib::Request& q, httplib::Response& r) {
                answer_range(q, r, body);
            });
    }
    // A redirect to `location` (absolute or relative, sent as is).
    void redirect(std::string path, std::string location, int status = 302) {
        get(std::move(path), [location = std::move(location), status](const httplib::Request&,
                                                                      httplib::Response& r) {
            r.status = status;
            r.set_header("Location", location);
        });
    }

    // The byte-range answer of `body` to the request `q` (usable inside any
    // handler). The Range header is read from the raw header, so handlers
    // see the request exactly as sent.
    static void answer_range(const httplib::Request& q, httplib::Response& r,
                             const std::string& body) {
        const std::uint64_t size = body.size();
        const std::string range = q.get_header_value("Range");
        std::uint64_t first = 0;
        std::uint64_t last = size == 0 ? 0 : size - 1;
        if (!parse_range(range, size, first, last)) {
            r.status = 200;
            r.set_content(body, "application/octet-stream");
            return;
        }
        if (first >= size) {
            r.status = 416;
            r.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        r.status = 206;
        r.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(size));
        r.set_content(body.substr(first, last - first + 1), "application/octet-stream");
    }

    // The requests seen so far, oldest first.
    std::vector<Logged> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // How many requests asked for `path`.
    std::size_t count(std::string_view path) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            log_.begin(), log_.end(), [&](const Logged& l) { return l.path == path; }));
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return log_.size();
    }
    void clear_log() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

  private:
    void start(int port = 0) {
        // Every request goes through one dispatcher so handlers can be
        // added while the server runs.
        auto dispatch = [this](const httplib::Request& q, httplib::Response& r) { answer(q, r); };
        server_->Get(".*", dispatch);
        server_->Post(".*", dispatch);
        server_->Put(".*", dispatch);
        server_->Patch(".*", dispatch);
        server_->Delete(".*", dispatch);
        server_->set_keep_alive_timeout(2);
        // Small answers otherwise wait for the delayed ACK of loopback TCP.
        server_->set_tcp_nodelay(true);
        if (!server_->is_valid()) return;  // a certificate that can't be read
        if (port == 0)
            port_ = server_->bind_to_any_port("127.0.0.1");
        else
            port_ = server_->bind_to_port("127.0.0.1", port) ? port : 0;
        if (port_ <= 0) {
            port_ = 0;
            return;
        }
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // A stop() before the accept loop runs would be lost.
        while (!server_->is_running()) std::this_thread::yield();
    }

    // "bytes=a-b" / "bytes=a-" / "bytes=-n" to the first and last byte
    // (last clamped to the end). False: no single range asked.
    static bool parse_range(const std::string& text, std::uint64_t size, std::uint64_t& first,
                            std::uint64_t& last) {
        constexpr std::string_view prefix = "bytes=";
        if (text.rfind(prefix, 0) != 0) return false;
        std::string spec = text.substr(prefix.size());
        auto dash = spec.find('-');
        if (dash == std::string::npos || spec.find(',') != std::string::npos) return false;
        std::string a = spec.substr(0, dash);
        std::string b = spec.substr(dash + 1);
        auto digits = [](const std::string& s) {
            return !s.empty() && s.size() < 20 &&
                   std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (a.empty()) {
            if (!digits(b)) return false;
            std::uint64_t n = std::stoull(b);
            first = size - std::min(n, size);
            last = size == 0 ? 0 : size - 1;
            if (n == 0) first = size;  // nothing can be served
            return true;
        }
        if (!digits(a)) return false;
        first = std::stoull(a);
        if (b.empty()) {
            last = size == 0 ? 0 : size - 1;
            return true;
        }
        if (!digits(b)) return false;
        last = std::stoull(b);
        if (last < first) return false;
        if (size > 0) last = std::min(last, size - 1);
        return true;
    }

    void answer(const httplib::Request& q, httplib::Response& r) {
        Handler h;
        {
            std::lock_guard lock(mutex_);
            Logged l{q.method,
                     q.path,
                     "",
                     q.get_header_value("Range"),
                     q.get_header_value("Authorization"),
                     q.get_header_value("Accept-Encoding"),
                     q.body,
                     {q.headers.begin(), q.headers.end()}};
            auto qpos = q.target.find('?');
            if (qpos != std::string::npos) l.query = q.target.substr(qpos + 1);
            log_.push_back(std::move(l));
            const bool post = q.method == "POST";
            if (post || q.method == "GET" || q.method == "HEAD") {
                auto& table = post ? posts_ : gets_;
                auto it = table.find(q.path);
                if (it != table.end()) h = it->second;
            }
            if (!h) h = fallback_;
        }
        // The library would cut the body again by the request's ranges; the
        // handlers make their answers whole themselves.
        const_cast<httplib::Request&>(q).ranges.clear();
        if (!h) {
            r.status = 404;
            r.set_content("not found", "text/plain");
            return;
        }
        h(q, r);
    }

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler, std::less<>> gets_;
    std::map<std::string, Handler, std::less<>> posts_;
    Handler fallback_;
    std::vector<Logged> log_;
};

}  // namespace orvella::tests
