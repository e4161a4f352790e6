// Test helpers for the fetch cache and the tile fetcher pool: a tile reader
// that holds every job's reply until the test answers it, a clock the test
// moves by hand, and a small HTTP server on 127.0.0.1 whose "/gate/" paths
// wait until the test opens the gate.
#pragma once
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tiles/fetch/cache.hpp"

namespace orvella::tests::held {

// Replies held by a reader installed for one address prefix.
class HeldReplies {
  public:
    struct Held {
        std::string address;
        tiles::fetch::ReplyFn reply;
    };

    // Installs (or re-points) the reader of `prefix` at this object. The
    // object must outlive every job handed to it.
    void install(const std::string& prefix) {
        tiles::cache::set_tile_reader(prefix,
                                      [this](std::string address, tiles::fetch::ReplyFn reply) {
                                          std::unique_lock l(mu_);
                                          order_.push_back(address);
                                          if (on_job_) {
                                              auto hook = on_job_;
                                              l.unlock();
                                              hook(std::move(address), std::move(reply));
                                              return;
                                          }
                                          held_.push_back({std::move(address), std::move(reply)});
                                      });
    }
    // Jobs go to `hook` instead of being held (synchronous readers).
    void set_hook(std::function<void(std::string, tiles::fetch::ReplyFn&&)> hook) {
        std::lock_guard l(mu_);
        on_job_ = std::move(hook);
    }
    std::size_t size() {
        std::lock_guard l(mu_);
        return held_.size();
    }
    std::vector<std::string> order() {
        std::lock_guard l(mu_);
        return order_;
    }
    // Answers the held job of `address` (the oldest when several).
    bool answer(const std::string& address, tiles::fetch::FetchReply reply) {
        auto fn = take(address);
        if (!fn) return false;
        fn(std::move(reply));
        return true;
    }
    // Drops the held job of `address` without calling its reply.
    bool discard(const std::string& address) { return static_cast<bool>(take(address)); }
    // Answers every held job with no bytes (loops: answers may start more).
    void drain() {
        for (;;) {
            std::string address;
            {
                std::lock_guard l(mu_);
                if (held_.empty()) return;
                address = held_.front().address;
            }
            answer(address, tiles::fetch::Bytes{});
        }
    }
    void clear() {
        std::vector<Held> gone;
        {
            std::lock_guard l(mu_);
            gone.swap(held_);
            order_.clear();
            on_job_ = nullptr;
        }
    }

  private:
    // Takes the held reply of `address` out (empty when none is held).
    tiles::fetch::ReplyFn take(const std::string& address) {
        std::lock_guard l(mu_);
        auto it = std::find_if(held_.begin(), held_.end(),
                               [&](const Held& h) { return h.address == address; });
        if (it == held_.end()) return nullptr;
        tiles::fetch::ReplyFn fn = std::move(it->reply);
        held_.erase(it);
        return fn;
    }

    std::mutex mu_;
    std::vector<Held> held_;
    std::vector<std::string> order_;
    std::function<void(std::string, tiles::fetch::ReplyFn&&)> on_job_;
};

// A monotonic clock moved by hand, installed into the cache.
class ManualClock {
  public:
    ManualClock() {
        tiles::cache::testing::set_clock([this] { return now(); });
    }
    ~ManualClock() { tiles::cache::testing::set_clock({}); }
    tiles::Instant now() const { return base_ + std::chrono::nanoseconds(offset_.load()); }
    void advance(std::chrono::nanoseconds d) { offset_ += d.count(); }

  private:
    tiles::Instant base_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offset_{0};
};

// Proxies would take loopback fetches elsewhere: they are unset once, before
// any fetcher thread reads the environment.
inline void unset_proxies_once() {
    static const bool done = [] {
        for (const char* name :
             {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        return true;
    }();
    (void)done;
}

// An HTTP server on 127.0.0.1 with enough worker threads for every fetcher:
// "/gate/..." waits until `open()`, every other path answers `body_for`.
class GatedServer {
  public:
    explicit GatedServer(std::function<std::string(const std::string& path)> body_for)
        : body_for_(std::move(body_for)) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(96); };
        // Headers and body go out in separate writes: without this, Nagle and
        // delayed acknowledgements hold every answer back by tens of ms.
        server_.set_tcp_nodelay(true);
        // Stopping waits for connections kept alive: keep that short.
        server_.set_keep_alive_timeout(1);
        server_.Get(".*", [this](const httplib::Request& q, httplib::Response& r) {
            if (q.path.rfind("/gate/", 0) == 0) {
                std::unique_lock l(mu_);
                ++waiting_;
                cv_.notify_all();
                cv_.wait(l, [this] { return open_; });
            }
            served_.fetch_add(1);
            r.set_content(body_for_(q.path), "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~GatedServer() {
        open();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string url_as(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }
    // Waits (at most `limit`) until `n` requests wait at the gate.
    bool wait_gated(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock l(mu_);
        return cv_.wait_for(l, limit, [&] { return waiting_ >= n; });
    }
    std::size_t gated() {
        std::lock_guard l(mu_);
        return waiting_;
    }
    void open() {
        std::lock_guard l(mu_);
        open_ = true;
        cv_.notify_all();
    }
    std::size_t served() const { return served_.load(); }

  private:
    std::function<std::string(const std::string&)> body_for_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t waiting_ = 0;
    bool open_ = false;
    std::atomic<std::size_t> served_{0};
};

// Waits (at most `limit`) until `done()` holds, polling.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace orvella::tests::held
